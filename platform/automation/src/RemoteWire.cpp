// Frames and tagged values of the automation transport (format in RemoteWire.h).
#include "RemoteWire.h"

#include <cmath>
#include <limits>

#include "vx/StringUtil.h"

namespace plat::remote {

namespace {

// Every value-shape failure goes through here, so callers of DecodeValue see one error code,
// DISP_E_BADVARTYPE, with the reason appended to a fixed prefix.
[[noreturn]] void BadValue(const char* why) {
  throw EOleError(std::string("Malformed value: ") + why, DISP_E_BADVARTYPE);
}

// Message-field failures raise E_INVALIDARG and quote the field name, so a bad request reads as:
// Malformed message: "obj" is missing.
[[noreturn]] void BadMessage(const char* name, const char* why) {
  throw EOleError(std::string("Malformed message: \"") + name + "\" " + why, E_INVALIDARG);
}

// Reads a JSON integer into T and refuses floats or anything outside T's range, so the cast never
// wraps. Unsigned JSON values are compared with T's maximum only. Signed ones are compared with
// both ends, and the upper test is done in uint64_t. For T = uint8_t, -1 fails the minimum (0) and
// 256 fails the maximum; for T = int8_t, -129 fails the minimum.
template <class T>
T TaggedInt(const Json& v) {
  if (!v.is_number_integer()) BadValue("an integer type without an integer");
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) BadValue("an integer out of range");
    return static_cast<T>(u);
  }
  const auto i = v.get<int64_t>();
  if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
    BadValue("an integer out of range");
  return static_cast<T>(i);
}

// Accepts any JSON number, integral ones included, plus the three spellings PutDouble writes for
// values JSON has no literal for. Any other string raises.
double TaggedDouble(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  BadValue("a floating value without a number");
}

// The inverse of TaggedDouble's string cases: NaN and the infinities become text, and finite
// values stay numbers.
Json PutDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return d;
}

Json Tagged(uint16_t vt, Json v) { return Json{{"vt", vt}, {"v", std::move(v)}}; }

// Checks the text before decoding: its length must be a multiple of four and it may use only the
// standard alphabet and '='. "QUJD" passes, while a 3-character text or URL-safe "-_" characters
// raise.
std::string Bytes(const Json& text) {
  if (!text.is_string()) BadValue("bytes without Base64 text");
  const auto& s = text.get_ref<const std::string&>();
  if (s.size() % 4 != 0 || s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                               std::string::npos)
    BadValue("malformed Base64");
  return vx::Base64Decode(s);
}

}  // namespace

// Reads the 4-byte little-endian prefix at start_ but consumes nothing until the whole frame is
// buffered, so a partial frame leaves the reader unchanged for the next Append. Bytes 0x10 0x00
// 0x00 0x00 announce 16 bytes, so 20 must be buffered before a frame comes out.
std::optional<std::string> FrameReader::Next(std::error_code& error) {
  // Cleared first so a caller can test error after every call, including calls that return
  // nothing.
  error.clear();
  if (Buffered() < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data() + start_);
  const size_t length = static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8 | static_cast<size_t>(p[2]) << 16 |
                        static_cast<size_t>(p[3]) << 24;
  // Checked before waiting for the body, so an oversized announcement fails at once instead of
  // buffering toward it.
  if (length > kMaxFrame) {
    error = std::make_error_code(std::errc::message_size);
    return std::nullopt;
  }
  // Buffered() is at least 4 here, so the subtraction cannot underflow.
  if (Buffered() - 4 < length) return std::nullopt;
  std::string frame = buffer_.substr(start_ + 4, length);
  start_ += 4 + length;
  // Compact once the consumed part dominates, so a long-lived connection does not grow its buffer.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return frame;
}

// Gives a read size that never crosses the end of the next frame. With 2 bytes buffered it returns
// 2. When the prefix announces 100 and 10 bytes are buffered it returns 94, and with 104 buffered
// it returns 0.
size_t FrameReader::Room() const {
  const size_t have = Buffered();
  if (have < 4) return 4 - have;
  const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data() + start_);
  const size_t length = static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8 | static_cast<size_t>(p[2]) << 16 |
                        static_cast<size_t>(p[3]) << 24;
  // An oversized frame asks for nothing more, so Next can report its error without further reads.
  if (length > kMaxFrame) return 0;
  return have >= 4 + length ? 0 : 4 + length - have;
}

namespace {

// One pass over the text counts what parsing would build: containers and the values in them
// (every comma and every opening bracket adds at most one), skipping the inside of strings.
bool BuildsWithinLimits(std::string_view frame) {
  // Closing brackets decrement depth without checking balance; malformed nesting is left for the
  // parser to reject.
  int depth = 0;
  // Starts at 1 for the top-level value. "[1,2]" counts 1, plus 1 for '[', plus 1 for ',', which
  // is 3.
  size_t values = 1;
  bool inString = false;
  for (size_t i = 0; i < frame.size(); ++i) {
    const char c = frame[i];
    if (inString) {
      // A backslash skips the escaped character, so \" inside a string does not end it.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        // An opening bracket counts as a level and, by falling through, also as a value.
        if (++depth > kMaxJsonDepth) return false;
        [[fallthrough]];
      case ',':
        if (++values > kMaxJsonValues) return false;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

}  // namespace

// The text scan runs first, so a frame that would exceed the limits is never parsed. A parse error
// comes back as a discarded value, which is not an object and so also yields nothing.
std::optional<Json> ParseFrame(std::string_view frame) {
  if (!BuildsWithinLimits(frame)) return std::nullopt;
  Json message = Json::parse(frame, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;
  return message;
}

std::string EncodeFrame(const Json& message) {
  // Writes compact text with no indentation. The replace handler substitutes invalid UTF-8 in
  // strings instead of throwing while dumping.
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto n = static_cast<uint32_t>(text.size());
  std::string frame;
  frame.reserve(4 + text.size());
  frame.push_back(static_cast<char>(n & 0xFF));
  frame.push_back(static_cast<char>((n >> 8) & 0xFF));
  frame.push_back(static_cast<char>((n >> 16) & 0xFF));
  frame.push_back(static_cast<char>((n >> 24) & 0xFF));
  frame += text;
  return frame;
}

bool Receivable(std::string_view frame) {
  // Applies the receiver's checks to a frame EncodeFrame built: it skips the 4-byte prefix, then
  // applies the same size limit and text scan.
  return frame.size() >= 4 && frame.size() - 4 <= kMaxFrame && BuildsWithinLimits(frame.substr(4));
}

// Maps each alternative of the Variant storage to its wire shape. Only empty, bool, wide string,
// int32 and non-integral finite doubles travel untagged, which are exactly the cases DecodeValue
// reads back without a tag.
Json EncodeValue(const vx::Variant& value, ObjectTable& objects) {
  using namespace vx;
  struct Visitor {
    ObjectTable& objects;
    Json operator()(const EmptyValue&) const { return nullptr; }
    Json operator()(const NullValue&) const { return Json{{"vt", varNull}}; }
    Json operator()(int16_t v) const { return Tagged(varSmallint, v); }
    // Untagged, because DecodeValue turns a plain JSON integer back into int32_t.
    Json operator()(int32_t v) const { return v; }
    // Widened to double so PutDouble spells NaN and infinities as text; decoding narrows it back
    // to float.
    Json operator()(float v) const { return Tagged(varSingle, PutDouble(v)); }
    Json operator()(double v) const {
      if (std::isfinite(v)) {
        // An integral double would read back as an integer: tag it.
        if (v == std::trunc(v)) return Tagged(varDouble, v);
        return v;
      }
      return Tagged(varDouble, PutDouble(v));
    }
    // Currency travels as its scaled 64-bit integer, so it never passes through a double.
    Json operator()(const Currency& v) const { return Tagged(varCurrency, v.Scaled); }
    Json operator()(const DateTime& v) const { return Tagged(varDate, PutDouble(v.Days)); }
    Json operator()(const WideString& v) const { return WideToUtf8(v); }
    Json operator()(const DispatchRef& v) const { return Object(varDispatch, v.Intf.get()); }
    Json operator()(const ErrorCode& v) const { return Tagged(varError, v.Code); }
    Json operator()(bool v) const { return v; }
    Json operator()(const Ref<IInterface>& v) const { return Object(varUnknown, v.get()); }
    Json operator()(int8_t v) const { return Tagged(varShortInt, v); }
    Json operator()(uint8_t v) const { return Tagged(varByte, v); }
    Json operator()(uint16_t v) const { return Tagged(varWord, v); }
    Json operator()(uint32_t v) const { return Tagged(varLongWord, v); }
    Json operator()(int64_t v) const { return Tagged(varInt64, v); }
    Json operator()(const AnsiString& v) const { return Json{{"vt", varString}, {"b64", Base64Encode(v)}}; }
    // Byte arrays send their low bound and one Base64 text instead of one JSON number per byte,
    // which keeps them far below the JSON value limit.
    Json operator()(const std::shared_ptr<const vx::detail::ByteArrayCell>& cell) const {
      const ByteArray& b = cell->Bytes;
      const std::string_view bytes(reinterpret_cast<const char*>(b.Data.data()), b.Data.size());
      return Json{{"vt", varArray | varByte}, {"lo", b.Low}, {"b64", Base64Encode(bytes)}};
    }
    Json operator()(const std::shared_ptr<VarArray>& a) const {
      // A one-dimensional byte VarArray takes the same compact form as ByteArray; an item that is
      // not a byte is sent as 0.
      if (a->ElemType == varByte && a->DimCount() == 1) {
        std::string bytes;
        bytes.reserve(a->Items.size());
        for (const Variant& item : a->Items) bytes.push_back(static_cast<char>(item.Is<uint8_t>() ? item.Get<uint8_t>() : 0));
        return Json{{"vt", varArray | varByte}, {"lo", a->Bounds[0].Low}, {"b64", Base64Encode(bytes)}};
      }
      // General arrays carry each dimension as a [low, high] pair and the items flattened in
      // storage order, each encoded recursively.
      Json bounds = Json::array();
      for (const VarBound& b : a->Bounds) bounds.push_back(Json::array({b.Low, b.High}));
      Json items = Json::array();
      for (const Variant& item : a->Items) items.push_back(EncodeValue(item, objects));
      return Json{{"vt", varArray | a->ElemType}, {"bounds", std::move(bounds)}, {"items", std::move(items)}};
    }
    Json Object(uint16_t vt, IInterface* p) const {
      Json j{{"vt", vt}};
      if (p) objects.PutObject(p, j);
      return j;
    }
  };
  return std::visit(Visitor{objects}, value.storage());
}

// depth counts array nesting from the caller's 0. Each level of items adds one, and going past
// kMaxValueDepth raises before anything is built.
vx::Variant DecodeValue(const Json& value, ObjectTable& objects, int depth) {
  using namespace vx;
  if (depth > kMaxValueDepth) BadValue("nested too deep");
  switch (value.type()) {
    case Json::value_t::null:
      return Variant();
    case Json::value_t::boolean:
      return Variant(value.get<bool>());
    case Json::value_t::string:
      return Variant(Utf8ToWide(value.get_ref<const std::string&>()));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // Untagged integers must fit 32 bits; 3000000000 raises rather than becoming another type.
      return Variant(TaggedInt<int32_t>(value));
    case Json::value_t::number_float:
      return Variant(value.get<double>());
    case Json::value_t::object:
      break;
    default:
      BadValue("not a value");
  }
  auto vtIt = value.find("vt");
  // A tagged object needs a non-negative integer "vt"; a negative or floating code is rejected
  // here.
  if (vtIt == value.end() || !vtIt->is_number_unsigned()) BadValue("an object without a type code");
  const uint64_t vt = vtIt->get<uint64_t>();
  auto field = [&](const char* name) -> const Json& {
    auto it = value.find(name);
    if (it == value.end()) BadValue("a tagged value without its field");
    return *it;
  };
  switch (vt) {
    case varNull:
      return Variant::Null();
    case varSmallint:
      return Variant(TaggedInt<int16_t>(field("v")));
    case varInteger:
      return Variant(TaggedInt<int32_t>(field("v")));
    case varSingle:
      return Variant(static_cast<float>(TaggedDouble(field("v"))));
    case varDouble:
      return Variant(TaggedDouble(field("v")));
    case varCurrency:
      return Variant(Currency{TaggedInt<int64_t>(field("v"))});
    case varDate:
      return Variant(DateTime{TaggedDouble(field("v"))});
    case varOleStr: {
      const Json& v = field("v");
      if (!v.is_string()) BadValue("a string without text");
      return Variant(Utf8ToWide(v.get_ref<const std::string&>()));
    }
    case varError:
      return Variant(ErrorCode{TaggedInt<int32_t>(field("v"))});
    case varBoolean: {
      const Json& v = field("v");
      if (!v.is_boolean()) BadValue("a Boolean without true or false");
      return Variant(v.get<bool>());
    }
    case varShortInt:
      return Variant(TaggedInt<int8_t>(field("v")));
    case varByte:
      return Variant(TaggedInt<uint8_t>(field("v")));
    case varWord:
      return Variant(TaggedInt<uint16_t>(field("v")));
    case varLongWord:
      return Variant(TaggedInt<uint32_t>(field("v")));
    case varInt64:
      return Variant(TaggedInt<int64_t>(field("v")));
    case varString:
      return Variant(AnsiString(Bytes(field("b64"))));
    case varDispatch:
    case varUnknown: {
      Ref<IInterface> object;
      // Only an object naming a handle consults the table; {"vt":9} alone decodes to a nil
      // reference.
      if (value.contains("obj") || value.contains("yours")) object = objects.GetObject(value);
      if (vt == varDispatch) return Variant(DispatchRef{std::move(object)});
      return Variant(object);
    }
    default:
      break;
  }
  // Anything not handled above must be an array code, with the array flag above the element type.
  // The byte-array code 8209 splits into 0x2000 and element code 17.
  if ((vt & ~uint64_t{varTypeMask}) != varArray) BadValue("an unknown type code");
  const auto elem = static_cast<uint16_t>(vt & varTypeMask);
  // Allowed element codes run from just above null through varUnknown, plus the 8- to 64-bit
  // integers and 8-bit text. Empty and null elements are refused.
  if (elem == varEmpty || elem == varNull || (elem > varUnknown && (elem < varShortInt || elem > varInt64) &&
                                              elem != varString))
    BadValue("an array of an unknown element type");
  // The Base64 form is taken only for byte arrays, and it needs "lo" beside it.
  if (value.contains("b64")) {
    if (elem != varByte) BadValue("Base64 items of an array that is not of bytes");
    const std::string bytes = Bytes(value["b64"]);
    const int32_t lo = TaggedInt<int32_t>(field("lo"));
    // The high bound lo + size - 1 is computed in 64 bits and must still fit int32. With lo =
    // 2147483647, two bytes give 2147483648 and raise, while one byte is accepted.
    if (static_cast<int64_t>(lo) + static_cast<int64_t>(bytes.size()) - 1 > std::numeric_limits<int32_t>::max())
      BadValue("array bounds out of range");
    return Variant(ByteArray{lo, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  const Json& bounds = field("bounds");
  const Json& items = field("items");
  if (!bounds.is_array() || !items.is_array() || bounds.size() > 60) BadValue("array without bounds and items");
  VarArray a;
  a.ElemType = elem;
  // With no dimensions the product is 0, so only an empty item list matches.
  int64_t count = bounds.empty() ? 0 : 1;
  for (const Json& b : bounds) {
    if (!b.is_array() || b.size() != 2) BadValue("array bounds that are not pairs");
    VarBound vb{TaggedInt<int32_t>(b[0]), TaggedInt<int32_t>(b[1])};
    if (vb.Count() < 0) BadValue("array bounds out of order");
    count *= vb.Count();
    // Testing after every multiply keeps the running product no larger than the item count before
    // the next factor, so it stays far from int64 overflow even across 60 dimensions.
    if (count > static_cast<int64_t>(items.size())) BadValue("array bounds that do not match its items");
    a.Bounds.push_back(vb);
  }
  // The product of the per-dimension counts must equal the number of items exactly. Having fewer
  // items than the product is caught here.
  if (count != static_cast<int64_t>(items.size())) BadValue("array bounds that do not match its items");
  a.Items.reserve(items.size());
  for (const Json& item : items) {
    Variant v = DecodeValue(item, objects, depth + 1);
    // varVariant arrays take mixed items. Every other array needs each item to decode to its
    // element type, so an int32 array can hold plain JSON integers while an int16 array needs
    // tagged ones.
    if (elem != varVariant && v.Type() != elem) BadValue("an array item of another type than the array's");
    a.Items.push_back(std::move(v));
  }
  return Variant(std::move(a));
}

// Turns absent fields and non-object messages into "Malformed message" errors that name the field,
// so handlers need not test JSON types themselves.
const Json& Field(const Json& message, const char* name) {
  if (!message.is_object()) BadMessage(name, "in a message that is not an object");
  auto it = message.find(name);
  if (it == message.end()) BadMessage(name, "is missing");
  return *it;
}

int64_t IntField(const Json& message, const char* name) {
  const Json& v = Field(message, name);
  // Unsigned values above INT64_MAX are refused because get<int64_t> would turn them into negative
  // numbers.
  if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t{INT64_MAX}))
    BadMessage(name, "is not an integer");
  return v.get<int64_t>();
}

std::string TextField(const Json& message, const char* name) {
  const Json& v = Field(message, name);
  if (!v.is_string()) BadMessage(name, "is not text");
  return v.get<std::string>();
}

vx::Guid GuidField(const Json& message, const char* name) {
  // A text that does not parse as a GUID raises here; a missing or non-text field has already
  // raised in TextField.
  auto g = vx::Guid::TryParse(TextField(message, name));
  if (!g) BadMessage(name, "is not a GUID");
  return *g;
}

}  // namespace plat::remote
