/*
 * Implements a binary value stream. A writer turns integers, floats, strings, objects, variants
 * and variant arrays into tagged elements on an inner output stream, and a reader parses the same
 * elements back from an inner input stream. Each simple value is a one-byte tag, present only in
 * tagged mode, followed by its little-endian payload. Strings are counted byte runs, and objects
 * are a persist name plus a record the object writes itself. Between the outermost BeginContext
 * and its matching EndContext, both sides number every non-empty string written in full and every
 * object in the same order, so a repeat can travel as a short back-reference. The writer finds
 * repeats through a byte-budgeted recency cache of strings.
 */
#include "vx/TypedStreams.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "FlagScope.h"
#include "vx/ChunkedStreams.h"
#include "vx/ExceptionStreams.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"

namespace vx {

// Payloads and raw array blocks are the platform's little-endian memory layout.
static_assert(std::endian::native == std::endian::little, "typed streams need a little-endian platform");

namespace {

constexpr const char* kOut = "vxTypedStreams.TTypedOutputStream";
constexpr const char* kIn = "vxTypedStreams.TTypedInputStream";

// Looked up by tag value in ValTypeName, so each entry's position is the number of the tag it
// names.
constexpr const char* kTagNames[kValTypeCount] = {
    "False",        "True",          "Short",        "Small",        "LongInt",      "Int64",
    "Byte",         "Word",          "LongWord",     "Char",         "WideChar",     "AnsiStr",
    "AnsiStr255",   "Single",        "Double",       "Extended",     "Currency",     "DateTime",
    "Nil",          "Interface",     "ObjectEnd",    "Null",         "Empty",        "StreamEnd",
    "ObjRef8",      "ObjRef16",      "ObjRef32",     "AnsiStrRef8",  "AnsiStrRef16", "AnsiStrRef32",
    "VarArray",     "VarError",      "WideStr",      "WideStr255",   "WideStrRef8",  "WideStrRef16",
    "WideStrRef32", "ChunkedStream", "CustomVariant",
};

// Every stream-format error in this file is raised as EvxTypedStream; only the raw size checks
// throw EvxValidation.
[[noreturn]] void Fail(std::string message) { throw EvxTypedStream(std::move(message)); }

// Builds the "Class.Method" prefix used in fault messages, e.g.
// "vxTypedStreams.TTypedOutputStream.Create".
std::string Where(std::string_view cls, std::string_view method) {
  std::string s(cls);
  s += '.';
  s += method;
  return s;
}

[[noreturn]] void FailNil(std::string_view cls, std::string_view method, std::string_view param) {
  Fail(fault::IsNil(Where(cls, method), param));
}

using detail::FlagScope;

// Counts nesting of objects and arrays and refuses to go deeper than kMaxNestingDepth.
class NestingScope {
 public:
  // The limit check runs before the increment, so a refused level leaves the shared counter
  // unchanged and no destructor runs for it. Because it is non-copyable, each successful scope
  // decrements exactly once, even when the nested read or write throws.
  NestingScope(int& depth, std::string_view cls, std::string_view method) : depth_(depth) {
    if (depth_ >= kMaxNestingDepth)
      Fail(Format("%s: nesting deeper than %d levels", Where(cls, method), kMaxNestingDepth));
    ++depth_;
  }
  ~NestingScope() { --depth_; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  // Refers to the stream's own nesting_ field, so recursive writes of objects, arrays and custom
  // variants share one count.
  int& depth_;
};

// Byte size of an array element type that is streamed as one block, or 0.
int FixedElementSize(uint16_t type) {
  switch (type) {
    case varByte: return 1;
    case varSmallint:
    // Booleans travel as 16-bit values; the writer stores -1 for true and 0 for false.
    case varBoolean: return 2;
    case varInteger:
    case varSingle:
    case varError: return 4;
    case varDouble:
    case varCurrency:
    case varDate: return 8;
    default: return 0;
  }
}

// Element types streamed one by one.
bool IsElementWiseType(uint16_t type) {
  return type == varOleStr || type == varDispatch || type == varUnknown || type == varVariant;
}

// Array element types that have neither form; each side raises its own message for them.
void CheckArrayElementType(uint16_t type, const char* otherMessageClass) {
  // Types varShortInt, varWord, varLongWord and varInt64 always get the ReadVariant wording,
  // whichever side calls. Any other unsupported type gets a WriteVarArray message under the class
  // name passed in.
  if (FixedElementSize(type) || IsElementWiseType(type)) return;
  if (type == varShortInt || type == varWord || type == varLongWord || type == varInt64)
    Fail(Format("vxTypedStreams.TTypedInputStream.ReadVariant: unable to stream variant (VarType=%d)", type));
  Fail(Format("%s.WriteVarArray: unable to stream variant (VarType=%d)", otherMessageClass, type));
}

template <class T>
T ItemAs(const Variant& item, uint16_t type) {
  // Uses the stored alternative directly when it already is T, and converts through VarAsType to
  // the array's element type only otherwise.
  return item.Is<T>() ? item.Get<T>() : VarAsType(item, type).Get<T>();
}

// Reads until the source ends.
std::string ReadToEnd(IInputStream& in) {
  std::string s;
  char buf[65536];
  // Reads in 64 KiB steps until ReadBytes returns 0; a negative count also ends the loop, keeping
  // what was read so far.
  while (int32_t n = in.ReadBytes(buf, sizeof buf)) {
    if (n < 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

}  // namespace

std::string ValTypeName(int tag) {
  // A tag outside the table yields text such as "[Invalid Tag #200]" rather than an error, so
  // fault messages can always name what was found.
  if (tag >= 0 && tag < kValTypeCount) return kTagNames[tag];
  return Format("[Invalid Tag #%d]", tag);
}

// ---- 80-bit extended float ----------------------------------------------------------------------

void DoubleToExtended(double value, uint8_t out[10]) {
  // Converts an IEEE double into the 10-byte extended layout: an 8-byte mantissa with an explicit
  // integer bit at bit 63, then 2 bytes holding the sign in bit 15 and a 15-bit exponent biased by
  // 16383 instead of 1023.
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 63) << 15);
  const int exp = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mant = 0;
  uint16_t e = 0;
  if (exp == 0x7FF) {  // infinity, or a quiet NaN keeping its payload
    e = 0x7FFF;
    // Infinity keeps only the integer bit. A NaN also sets bit 62, the quiet bit, and shifts its
    // 52 fraction bits up by 11 so they sit right under it.
    mant = (uint64_t{1} << 63) | (frac ? (uint64_t{1} << 62) | (frac << 11) : 0);
  } else if (exp != 0) {
    // Example: 1.0 has exponent field 1023, giving e = 16383 and mant = 2^63.
    e = static_cast<uint16_t>(exp - 1023 + 16383);
    mant = (uint64_t{1} << 63) | (frac << 11);
  } else if (frac != 0) {  // a subnormal double is a normal extended value
    // A subnormal double is frac * 2^-1074. Shifting frac left until bit 63 is set gives mant /
    // 2^63 * 2^(-1011 - shift), so the biased exponent is 16383 - 1011 - shift = 15372 - shift.
    const int shift = std::countl_zero(frac);
    mant = frac << shift;
    e = static_cast<uint16_t>(15372 - shift);
  }
  // Zero falls through with mant 0 and e 0, so only the sign survives and -0.0 stays negative.
  std::memcpy(out, &mant, 8);
  const uint16_t se = sign | e;
  std::memcpy(out + 8, &se, 2);
}

double ExtendedToDouble(const uint8_t in[10]) {
  uint64_t mant;
  uint16_t se;
  std::memcpy(&mant, in, 8);
  std::memcpy(&se, in + 8, 2);
  const uint64_t sign = static_cast<uint64_t>(se >> 15) << 63;
  const int e = se & 0x7FFF;
  constexpr uint64_t kFracMask = (uint64_t{1} << 52) - 1;
  if (e == 0x7FFF) {
    // Shifting left by one drops the integer bit, so the infinity test looks only at the fraction
    // bits.
    const uint64_t payload = (mant << 1) >> 12;  // fraction bits below the integer bit
    if ((mant << 1) == 0) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
    // Any NaN comes back quiet: bit 51 is forced on and the top 51 payload bits below it are kept.
    return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52) | (uint64_t{1} << 51) | (payload & kFracMask));
  }
  // A zero mantissa is a signed zero whatever the exponent field holds.
  if (mant == 0) return std::bit_cast<double>(sign);
  // value = mant / 2^63 * 2^exp2 with mant normalised to bit 63.
  const int shift = std::countl_zero(mant);
  mant <<= shift;
  // An exponent field of 0 counts as 1, as for denormal extended values, and the left shift also
  // normalises unnormal inputs. Example: 1.0 gives e 16383 and shift 0, so exp2 is 0.
  int exp2 = (e == 0 ? 1 : e) - 16383 - shift;
  // Values at or above 2^1024 become a signed infinity.
  if (exp2 > 1023) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
  // Keep 53 bits (fewer for a subnormal result) and round to nearest, ties to even.
  const int drop = 11 + (exp2 < -1022 ? -1022 - exp2 : 0);
  uint64_t q;
  bool up;
  // The whole mantissa is under half of the lowest kept unit, so the result rounds to zero.
  if (drop > 64) {
    q = 0;
    up = false;
  } else if (drop == 64) {
    q = 0;
    up = mant > (uint64_t{1} << 63);
  } else {
    q = mant >> drop;
    const uint64_t rem = mant & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    // Rounds to nearest; on an exact half it rounds up only when q is odd.
    up = rem > half || (rem == half && (q & 1));
  }
  if (up) ++q;
  // The subnormal fraction is stored with a zero exponent field, so a carry that makes q equal to
  // 2^52 lands in bit 52 and reads as the smallest normal double.
  if (exp2 < -1022) return std::bit_cast<double>(sign | q);  // q == 2^52 is the smallest normal
  // Rounding an all-ones mantissa carries to 2^53; halving it and raising the exponent keeps 53
  // bits, and the carry can still overflow to infinity.
  if (q >> 53) {
    q >>= 1;
    if (++exp2 > 1023) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
  }
  // The mask removes the implicit bit 52 before the biased exponent is placed.
  return std::bit_cast<double>(sign | (static_cast<uint64_t>(exp2 + 1023) << 52) | (q & kFracMask));
}

// ---- String cache -------------------------------------------------------------------------------

TStringCacheEx::~TStringCacheEx() {
  DestructorGuard([&] { Clear(); });
}

// A key already present keeps its first value and, if not constant, only moves to the front of the
// recency list. Empty strings are never cached. A non-constant entry larger than the whole budget
// is refused.
void TStringCacheEx::AddKey(Key key, int32_t size, int32_t value, bool isConstant) {
  if (key.Bytes.empty()) return;
  if (!isConstant && size > maxBytes_) return;
  auto it = map_.find(key);
  if (it != map_.end()) {
    if (!it->second->Constant) recent_.splice(recent_.begin(), recent_, it->second);
    return;
  }
  List& list = isConstant ? constants_ : recent_;
  // Trims the budget by the larger of the new size and half the budget. Example: budget 1000, used
  // 900, size 200 trims to 500 bytes; size 600 trims to 400, leaving exactly room for it.
  // Constants are never counted or evicted.
  if (!isConstant && usedBytes_ + size > maxBytes_) Purge(maxBytes_ - std::max<int64_t>(size, maxBytes_ / 2));
  list.push_front(Entry{std::string(key.Bytes), key.Wide, value, size, isConstant});
  // The map key is built from the entry's own stored copy, not from the caller's key, whose bytes
  // may belong to a temporary (AddWide passes a local string).
  map_.emplace(Key{list.front().Bytes, key.Wide}, list.begin());
  if (!isConstant) usedBytes_ += size;
}

// A hit on a non-constant entry makes it the most recently used, so strings still being repeated
// survive Purge.
bool TStringCacheEx::FindKey(Key key, int32_t& value) {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  if (!it->second->Constant) recent_.splice(recent_.begin(), recent_, it->second);
  value = it->second->Value;
  return true;
}

void TStringCacheEx::Add(std::string_view s, int32_t value, bool isConstant) {
  AddKey(Key{s, false}, EntrySize(s), value, isConstant);
}

void TStringCacheEx::AddWide(std::u16string_view s, int32_t value) {
  // A wide string whose characters all fit 8 bits is keyed as an 8-bit string, so it shares an
  // entry with the same 8-bit text, as it does in the written stream. Its size comes from the
  // UTF-16 length through WideEntrySize.
  if (WideFitsAnsi(s)) {
    std::string a = WideToAnsi(s);
    AddKey(Key{a, false}, WideEntrySize(s.size()), value, false);
  } else {
    std::string u = WideToUtf8(s);
    AddKey(Key{u, true}, WideEntrySize(s.size()), value, false);
  }
}

bool TStringCacheEx::Find(std::string_view s, int32_t& value) { return FindKey(Key{s, false}, value); }

bool TStringCacheEx::FindWide(std::u16string_view s, int32_t& value) {
  if (WideFitsAnsi(s)) return FindKey(Key{WideToAnsi(s), false}, value);
  return FindKey(Key{WideToUtf8(s), true}, value);
}

void TStringCacheEx::Clear() {
  map_.clear();
  recent_.clear();
  constants_.clear();
  usedBytes_ = 0;
}

// Evicts from the back of the recency list, the least recently used entry, until usedBytes_ is
// within maxBytes; the map entry is erased before the list node it refers to.
void TStringCacheEx::Purge(int64_t maxBytes) {
  if (maxBytes < 0) Fail(fault::CannotBeNegative("vxTypedStreams.TStringCacheEx.Purge", "MaxBytes"));
  while (usedBytes_ > maxBytes && !recent_.empty()) {
    Entry& e = recent_.back();
    map_.erase(Key{e.Bytes, e.Wide});
    usedBytes_ -= e.Size;
    recent_.pop_back();
  }
}

Ref<IStringCacheEx> NewStringCacheEx(int64_t maxBytes) { return MakeRef<TStringCacheEx>(maxBytes); }

// ---- Writer -------------------------------------------------------------------------------------

namespace {

// Shared by both stream classes, since context handling is the same on each side.
const char* const kNeedContext =
    "vxTypedStreams.TTypedStreamBase.NeedContext: the typed stream does not have an active context";

// Writes the elements that TTypedInputStream reads; tagged_ chooses whether simple values carry
// their tag, and depth_, cache_, objects_ and stringCount_ hold the back-reference state of the
// current context.
class TTypedOutputStream : public TInterfacedObject, public virtual ITypedOutputStream {
 public:
  explicit TTypedOutputStream(const Ref<IOutputStream>& stream) : out_(stream) {
    if (!stream) FailNil(kOut, "Create", "Stream");
  }

  Ref<IOutputStream> GetOutputStream() override { return out_; }
  void SetOutputStream(const Ref<IOutputStream>& value) override {
    if (!value) FailNil(kOut, "SetOutputStream", "Value");
    out_ = value;
  }
  bool GetTagged() override { return tagged_; }
  void SetTagged(bool value) override { tagged_ = value; }

  void BeginContext() override {
    // Contexts nest by count; only the outermost BeginContext resets numbering, and the cache is
    // created once with kStringCacheBudget and then reused.
    if (depth_++ > 0) return;
    if (!cache_) cache_ = MakeRef<TStringCacheEx>(kStringCacheBudget);
    objects_.clear();
    stringCount_ = 0;
  }
  void EndContext() override {
    // An EndContext without a matching begin does nothing; the outermost one clears the cache and
    // the numbering so the next context starts again at index 0.
    if (depth_ == 0 || --depth_ > 0) return;
    cache_->Clear();
    objects_.clear();
    stringCount_ = 0;
  }
  bool InContext() override { return depth_ > 0; }
  void NeedContext() override {
    if (depth_ == 0) Fail(kNeedContext);
  }
  // While the counter is above zero, strings are neither looked up nor cached but are still
  // numbered, which keeps the indices aligned with the reader, since the reader lists every
  // non-empty string it reads in full.
  void DisableStringRefs() override { ++refBlocker_; }
  void EnableStringRefs() override { --refBlocker_; }

  void WriteStreamEnd() override { WriteTag(vtStreamEnd); }
  void WriteShortInt(int8_t v) override { WriteSimple(vtShort, v); }
  void WriteSmallInt(int16_t v) override { WriteSimple(vtSmall, v); }
  void WriteLongInt(int32_t v) override { WriteSimple(vtLongInt, v); }
  void WriteInt64(int64_t v) override { WriteSimple(vtInt64, v); }
  // No tag and no length: the reader must call ReadIntN with the same size.
  void WriteIntN(const void* buffer, int32_t size) override {
    CheckRawSize(size, "WriteIntN");
    Emit(buffer, static_cast<size_t>(size));
  }
  // Emits the low size bytes of value in little-endian order; e.g. size 2 with value 0x12345
  // writes 45 23.
  void WriteInt64N(int32_t size, int64_t value) override {
    CheckRawSize(size, "WriteInt64N");
    Emit(&value, static_cast<size_t>(size));
  }
  void WriteByte(uint8_t v) override { WriteSimple(vtByte, v); }
  void WriteWord(uint16_t v) override { WriteSimple(vtWord, v); }
  void WriteLongWord(uint32_t v) override { WriteSimple(vtLongWord, v); }
  void WriteChar(char v) override { WriteSimple(vtChar, v); }
  void WriteWideChar(char16_t v) override { WriteSimple(vtWideChar, v); }
  void WriteString(std::string_view s) override { WriteStringElement(s, false); }
  void WriteWideString(std::u16string_view w) override;
  // A null pointer is written as an empty string.
  void WritePChar(const char* text) override { WriteStringElement(text ? std::string_view(text) : "", false); }
  void WriteChars(const char* text, int32_t length) override {
    WriteStringElement(Bytes(text, length, "WriteChars", "Length"), false);
  }
  void WriteBuffer(const void* buffer, int32_t count) override {
    WriteStringElement(Bytes(buffer, count, "WriteBuffer", "Count"), false);
  }
  void WriteStreamAsString(IInputStream* stream, int64_t count) override;
  // Bytes go out with no tag and no length, so only ReadRaw with the same count can consume them.
  void WriteRaw(const void* buffer, int32_t count) override {
    std::string_view b = Bytes(buffer, count, "WriteRaw", "Count");
    Emit(b.data(), b.size());
  }
  void WriteAnsiString(std::string_view s) override { WriteStringElement(s, false); }
  void WriteChunkedStream(IInputStream* stream) override;
  void WriteSingle(float v) override { WriteSimple(vtSingle, v); }
  void WriteDouble(double v) override { WriteSimple(vtDouble, v); }
  void WriteExtended(double v) override {
    uint8_t x[10];
    DoubleToExtended(v, x);
    WriteSimple(vtExtended, x);
  }
  void WriteCurrency(Currency v) override { WriteSimple(vtCurrency, v.Scaled); }
  void WriteDateTime(DateTime v) override { WriteSimple(vtDateTime, v.Days); }
  // Even in untagged mode a boolean is a tag, since the tag itself is the value.
  void WriteBool(bool v) override { WriteTag(v ? vtTrue : vtFalse); }
  void WriteVariant(const Variant& v) override;
  void WriteNil() override { WriteTag(vtNil); }
  void WriteVarError(const Variant& v) override {
    if (!v.Is<ErrorCode>())
      Fail("vxTypedStreams.TTypedOutputStream.WriteVarError: parameter \"Value\" is not an error code");
    WriteTag(vtVarError);
    const int32_t code = v.Get<ErrorCode>().Code;
    // The code travels as a 4-byte string element, so inside a context a repeated code can become
    // a string back-reference; ReadErrorCode reads it back through ReadBuffer.
    WriteBuffer(&code, 4);
  }
  void WriteObject(IPersistObject* obj) override;
  // Interfaces are written through their persist object from GetPersist.
  void WriteInterface(IInterface* obj) override { WriteObject(GetPersist(obj).get()); }

 private:
  // Every byte goes out through the inner stream's write-everything operation.
  void Emit(const void* p, size_t n) {
    const auto* b = static_cast<const char*>(p);
    while (n > 0) {
      // WriteChecked takes an int32 count, so large blocks are sent in pieces of at most 2^30
      // bytes.
      const auto k = static_cast<int32_t>(std::min<size_t>(n, size_t{1} << 30));
      out_->WriteChecked(b, k);
      b += k;
      n -= static_cast<size_t>(k);
    }
  }
  void WriteTag(TValType tag) { Emit(&tag, 1); }

  // A simple value: its tag only in tagged mode, then the payload, in one write.
  template <class T>
  void WriteSimple(TValType tag, const T& payload) {
    // The 10-byte limit fits the largest payload, the extended float, into the stack buffer. Tag
    // and payload leave in a single write.
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 10);
    uint8_t buf[1 + sizeof(T)];
    size_t k = 0;
    if (tagged_) buf[k++] = tag;
    std::memcpy(buf + k, &payload, sizeof(T));
    Emit(buf, k + sizeof(T));
  }

  // Only 1, 2, 4 and 8 byte integers are allowed; anything else throws EvxValidation.
  static void CheckRawSize(int32_t size, std::string_view method) {
    if (size != 1 && size != 2 && size != 4 && size != 8)
      throw EvxValidation(fault::IsInvalid(Where(kOut, method), "Size"));
  }

  static std::string_view Bytes(const void* p, int32_t count, std::string_view method, std::string_view param) {
    if (count < 0) Fail(fault::IsNegative(Where(kOut, method), param));
    // A zero count yields an empty view without touching p, so a null buffer is accepted for count
    // 0.
    if (count == 0) return {};
    return {static_cast<const char*>(p), static_cast<size_t>(count)};
  }

  // Length (one byte up to 255, else four) after the short or long tag, then the bytes.
  void WriteCounted(std::string_view s, TValType shortTag, TValType longTag) {
    // Short form: tag, one length byte and the bytes, built in one stack buffer and sent in one
    // write.
    if (s.size() <= 255) {
      uint8_t buf[2 + 255];
      buf[0] = shortTag;
      buf[1] = static_cast<uint8_t>(s.size());
      if (!s.empty()) std::memcpy(buf + 2, s.data(), s.size());
      Emit(buf, 2 + s.size());
      return;
    }
    // Long form: tag and 4-byte length, then the bytes. Example: 300 bytes emit the long tag, 2C
    // 01 00 00, then the 300 bytes.
    uint8_t head[5];
    head[0] = longTag;
    const auto n = static_cast<uint32_t>(s.size());
    std::memcpy(head + 1, &n, 4);
    Emit(head, 5);
    Emit(s.data(), s.size());
  }

  static void CheckElementLength(size_t n) {
    // The long form's length field is 32 bits, which caps one string element at 4294967295 bytes.
    if (n > std::numeric_limits<uint32_t>::max())
      Fail("vxTypedStreams.TTypedOutputStream.WriteString: string too long for one element");
  }

  // Inside a context a non-empty string is looked up first (a hit becomes a back-reference), and is
  // counted whenever it is written in full, so the reader's numbering agrees.
  bool TryStringRef(TStringCacheEx::Key key, int32_t entrySize, bool isConstant, TValType ref8) {
    // Outside a context, and for empty strings, nothing is numbered, matching the reader, which
    // lists only non-empty strings read inside a context.
    if (depth_ == 0 || key.Bytes.empty()) return false;
    if (refBlocker_ == 0) {
      int32_t index;
      if (cache_->FindKey(key, index)) {
        WriteRef(ref8, index);
        return true;
      }
      // The index is the number the string gets now. Example: "a", "b", "a" write the first two in
      // full as 0 and 1, and the third as an 8-bit reference to 0. A string evicted from the cache
      // is written in full again and takes a new number, which the reader also lists.
      if (stringCount_ <= std::numeric_limits<int32_t>::max())
        cache_->AddKey(key, entrySize, static_cast<int32_t>(stringCount_), isConstant);
    }
    ++stringCount_;
    return false;
  }

  void WriteStringElement(std::string_view s, bool isConstant) {
    CheckElementLength(s.size());
    // isConstant is true only for persist names, which then stay in the cache for the whole
    // context.
    if (TryStringRef({s, false}, TStringCacheEx::EntrySize(s), isConstant, vtAnsiStrRef8)) return;
    WriteCounted(s, vtAnsiStr255, vtAnsiStr);
  }

  // A reference in the narrowest form: index < 256 one byte, > 65535 four bytes, else two.
  void WriteRef(TValType ref8, int64_t index) {
    // The 8-, 16- and 32-bit tags of each family are consecutive, so ref8 + 1 and ref8 + 2 select
    // the wider forms; e.g. index 300 becomes a 16-bit reference with bytes 2C 01.
    if (index < 256)
      WriteRef8(ref8, static_cast<uint8_t>(index));
    else if (index > 65535)
      WriteRef32(static_cast<TValType>(ref8 + 2), static_cast<int32_t>(index));
    else
      WriteRef16(static_cast<TValType>(ref8 + 1), static_cast<uint16_t>(index));
  }
  template <class T>
  void EmitRef(TValType tag, T index) {
    uint8_t buf[1 + sizeof(T)];
    buf[0] = tag;
    std::memcpy(buf + 1, &index, sizeof(T));
    Emit(buf, sizeof buf);
  }
  // Each width accepts only its own tag from the object, 8-bit string and wide string families.
  void WriteRef8(TValType tag, uint8_t index) {
    if (tag != vtObjRef8 && tag != vtAnsiStrRef8 && tag != vtWideStrRef8)
      Fail("vxTypedStreams.TTypedOutputStream.WriteRef8: invalid 8-bit tag");
    EmitRef(tag, index);
  }
  void WriteRef16(TValType tag, uint16_t index) {
    if (tag != vtObjRef16 && tag != vtAnsiStrRef16 && tag != vtWideStrRef16)
      Fail("vxTypedStreams.TTypedOutputStream.WriteRef16: invalid 16-bit tag");
    EmitRef(tag, index);
  }
  void WriteRef32(TValType tag, int32_t index) {
    if (tag != vtObjRef32 && tag != vtAnsiStrRef32 && tag != vtWideStrRef32)
      Fail("vxTypedStreams.TTypedOutputStream.WriteRef32: invalid 32-bit tag");
    EmitRef(tag, index);
  }

  void WriteVarArray(const VarArray& a);

  Ref<IOutputStream> out_;
  bool tagged_ = true;
  int depth_ = 0;
  Ref<TStringCacheEx> cache_;
  // Filled only inside a context, in the order objects are first written; the reader's objects_
  // vector follows the same order.
  std::unordered_map<int64_t, int32_t> objects_;  // object id -> index
  // Counts every string written in full inside a context, including ones not cached, and is reset
  // with the context.
  int64_t stringCount_ = 0;
  int refBlocker_ = 0;
  // Depth of nested objects and arrays, guarded by NestingScope.
  int nesting_ = 0;
};

void TTypedOutputStream::WriteWideString(std::u16string_view w) {
  // Text that fits 8 bits is written as an 8-bit element, which ReadWideString also accepts.
  if (WideFitsAnsi(w)) {
    WriteStringElement(WideToAnsi(w), false);
    return;
  }
  const std::string u = WideToUtf8(w);
  CheckElementLength(u.size());
  // Other text is stored as UTF-8 under wide tags; the wide flag keeps it apart in the cache from
  // 8-bit text with the same bytes.
  if (TryStringRef({u, true}, TStringCacheEx::WideEntrySize(w.size()), false, vtWideStrRef8)) return;
  WriteCounted(u, vtWideStr255, vtWideStr);
}

void TTypedOutputStream::WriteStreamAsString(IInputStream* stream, int64_t count) {
  if (!stream) FailNil(kOut, "WriteStreamAsString", "Stream");
  if (count < 0) Fail(fault::IsNegative(Where(kOut, "WriteStreamAsString"), "Count"));
  // A count of 0 means the rest of the source: a random-access stream's size minus position (never
  // below 0), or for any other source, everything up to its end.
  if (count == 0) {
    Ref<IRandomInputStream> random = Query<IRandomInputStream>(stream);
    if (!random) {
      // A source of unknown size is taken in whole first.
      WriteStringElement(ReadToEnd(*stream), false);
      return;
    }
    count = std::max<int64_t>(0, random->GetSize() - random->GetPosition());
  }
  // The length is checked before any bytes are read, so an oversized request fails without
  // consuming the source.
  CheckElementLength(static_cast<uint64_t>(count));
  Ref<IFixedInputStream> fixed = Query<IFixedInputStream>(stream);
  WriteStringElement(StreamReadExactly(*stream, fixed.get(), static_cast<uint64_t>(count)), false);
}

// The bytes in chunk framing right on the inner stream: a memory stream whole as one chunk, any other
// source chunk by chunk as its reads deliver. A source that fails to deliver has its error sent into
// the framing, so the reader raises it too, and then raised here.
void TTypedOutputStream::WriteChunkedStream(IInputStream* stream) {
  if (!stream) FailNil(kOut, "WriteChunkedStream", "Stream");
  // The tag is written only in tagged mode; the framed body follows right after on the inner
  // stream.
  if (tagged_) WriteTag(vtChunkedStream);
  Ref<IChunkedOutputStream> chunked = NewChunkedOutputStream(out_);
  // Wraps each call on the source. On failure it sends the source's exception into the framing, so
  // the reader raises it too, then rethrows the original. Errors from the output side are not
  // wrapped.
  auto fromSource = [&](auto read) {
    try {
      return read();
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      try {
        WithException(failure, [&](const Exception& e) { chunked->SendException(&e); });
      } catch (...) {
        // The output failed as well; the source's error is the one to report.
      }
      std::rethrow_exception(failure);
    }
  };
  // A memory stream's contents go out as one chunk straight from its buffer, without copying.
  if (Ref<IMemoryStream> mem = Query<IMemoryStream>(stream)) {
    const int64_t size = fromSource([&] { return mem->GetSize(); });
    const void* data = fromSource([&] { return mem->GetMemory(); });
    if (size > 0) chunked->WriteChecked(data, static_cast<int32_t>(size));
  } else {
    std::vector<char> buf(kCopyStepSize);
    // Other sources are copied kCopyStepSize bytes at a time until a read returns 0; a negative
    // count ends the loop.
    while (const int32_t n = fromSource([&] { return stream->ReadBytes(buf.data(), kCopyStepSize, false); })) {
      if (n < 0) break;
      chunked->WriteChecked(buf.data(), n);
    }
  }
  // Finalize closes the framing, so the reader sees where the body ends.
  chunked->Finalize();
}

void TTypedOutputStream::WriteObject(IPersistObject* obj) {
  // Object records are written untagged by default; FlagScope restores the caller's mode on every
  // exit, including exceptions.
  FlagScope untagged(tagged_, false);
  if (!obj) {
    WriteTag(vtNil);
    return;
  }
  if (depth_ > 0) {
    // Inside a context, the object is numbered by its ID in order of first appearance. The index
    // is taken before the record is written, so references to the object from inside its own
    // record resolve, matching the reader, which lists before reading.
    auto [it, isNew] = objects_.try_emplace(obj->GetID(), static_cast<int32_t>(objects_.size()));
    if (!isNew) {
      WriteRef(vtObjRef8, it->second);
      return;
    }
  }
  // Outside a context every occurrence is written in full, so a cycle ends only at the nesting
  // limit.
  NestingScope nesting(nesting_, kOut, "WriteObject");
  WriteTag(vtInterface);
  // The persist name is cached as a constant, so later records of the same class always reference
  // it.
  WriteStringElement(obj->GetPersistName(), true);
  obj->WriteObject(*this);
  // The record runs untagged, so the end marker is written only when the object's own WriteObject
  // left tagging switched on; the reader checks the same flag after its ReadObject.
  if (tagged_) WriteTag(vtObjectEnd);
}

void TTypedOutputStream::WriteVariant(const Variant& v) {
  FlagScope tagged(tagged_, true);
  // Variants are always written tagged so each value describes itself. ErrorCode goes out as a
  // plain LongInt rather than a VarError element, and DispatchRef and interface references both go
  // out as objects. The static_assert makes any unhandled stored type a compile error.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, EmptyValue>) WriteTag(vtEmpty);
        else if constexpr (std::is_same_v<T, NullValue>) WriteTag(vtNull);
        else if constexpr (std::is_same_v<T, int16_t>) WriteSmallInt(x);
        else if constexpr (std::is_same_v<T, int32_t>) WriteLongInt(x);
        else if constexpr (std::is_same_v<T, float>) WriteSingle(x);
        else if constexpr (std::is_same_v<T, double>) WriteDouble(x);
        else if constexpr (std::is_same_v<T, Currency>) WriteCurrency(x);
        else if constexpr (std::is_same_v<T, DateTime>) WriteDateTime(x);
        else if constexpr (std::is_same_v<T, WideString>) WriteWideString(x);
        else if constexpr (std::is_same_v<T, DispatchRef>) WriteInterface(x.Intf.get());
        else if constexpr (std::is_same_v<T, ErrorCode>) WriteLongInt(x.Code);
        else if constexpr (std::is_same_v<T, bool>) WriteBool(x);
        else if constexpr (std::is_same_v<T, Ref<IInterface>>) WriteInterface(x.get());
        else if constexpr (std::is_same_v<T, int8_t>) WriteShortInt(x);
        else if constexpr (std::is_same_v<T, uint8_t>) WriteByte(x);
        else if constexpr (std::is_same_v<T, uint16_t>) WriteWord(x);
        else if constexpr (std::is_same_v<T, uint32_t>) WriteLongWord(x);
        else if constexpr (std::is_same_v<T, int64_t>) WriteInt64(x);
        else if constexpr (std::is_same_v<T, AnsiString>) WriteString(x);
        else if constexpr (std::is_same_v<T, std::shared_ptr<VarArray>>) WriteVarArray(*x);
        else static_assert(sizeof(T) == 0, "every stored type has its element");
      },
      v.storage());
}

void TTypedOutputStream::WriteVarArray(const VarArray& a) {
  // Flag bits above varTypeMask are dropped, so only the base element type is written.
  const uint16_t type = a.ElemType & varTypeMask;
  CheckArrayElementType(type, kOut);
  // The dimension count is written as one byte.
  if (a.Bounds.size() > 255) Fail(Format("%s.WriteVarArray: too many dimensions (%d)", kOut, a.Bounds.size()));
  const int64_t count = a.ElementCount();
  // The item count must equal the product of the bounds' counts, since the reader rebuilds the
  // items from the bounds alone.
  if (static_cast<int64_t>(a.Items.size()) != count)
    Fail(Format("%s.WriteVarArray: the array holds %d items for %d elements", kOut, a.Items.size(), count));
  const int size = FixedElementSize(type);
  std::string block;
  // The whole block is converted before anything is written, so a failing item conversion leaves
  // no partial element in the output. Example: a 2 by 3 varInteger array gives a 24-byte block.
  if (size) {
    CheckElementLength(static_cast<uint64_t>(count) * static_cast<uint64_t>(size));
    block.resize(static_cast<size_t>(count * size));
    char* p = block.data();
    for (const Variant& item : a.Items) {
      auto put = [&p](auto value) {
        std::memcpy(p, &value, sizeof value);
        p += sizeof value;
      };
      switch (type) {
        case varByte: put(ItemAs<uint8_t>(item, type)); break;
        case varSmallint: put(ItemAs<int16_t>(item, type)); break;
        // Any true value is stored as -1 and false as 0.
        case varBoolean: put(static_cast<int16_t>(ItemAs<bool>(item, type) ? -1 : 0)); break;
        case varInteger: put(ItemAs<int32_t>(item, type)); break;
        case varSingle: put(ItemAs<float>(item, type)); break;
        // Items that are not error codes are converted with VarToInt32.
        case varError: put(item.Is<ErrorCode>() ? item.Get<ErrorCode>().Code : VarToInt32(item)); break;
        case varDouble: put(ItemAs<double>(item, type)); break;
        case varCurrency: put(ItemAs<Currency>(item, type).Scaled); break;
        case varDate: put(ItemAs<DateTime>(item, type).Days); break;
      }
    }
  }
  NestingScope nesting(nesting_, kOut, "WriteVariant");
  WriteTag(vtVarArray);
  // Layout: VarArray tag, element type as SmallInt, dimension count as Byte, then Low and High of
  // each bound as LongInts, all tagged, since this runs inside WriteVariant.
  WriteSmallInt(static_cast<int16_t>(type));
  WriteByte(static_cast<uint8_t>(a.Bounds.size()));
  for (const VarBound& b : a.Bounds) {
    WriteLongInt(b.Low);
    WriteLongInt(b.High);
  }
  // A fixed-size block goes out as one 8-bit string element, so inside a context an identical
  // block can become a back-reference.
  if (size) {
    WriteStringElement(block, false);
    return;
  }
  // varVariant items recurse through WriteVariant, sharing the nesting count.
  for (const Variant& item : a.Items) {
    switch (type) {
      case varOleStr: WriteWideString(ItemAs<WideString>(item, type)); break;
      case varDispatch:
      case varUnknown: WriteInterface(item.Intf().get()); break;
      default: WriteVariant(item); break;
    }
  }
}

// ---- Reader -------------------------------------------------------------------------------------

class TTypedInputStream : public TInterfacedObject, public virtual ITypedInputStream {
 public:
  // Parses the elements TTypedOutputStream writes. A one-tag pushback slot lets a method peek at a
  // tag and hand it on, and context lists of strings and objects resolve back-references.
  explicit TTypedInputStream(const Ref<IInputStream>& stream) {
    if (!stream) FailNil(kIn, "Create", "Stream");
    Attach(stream);
  }

  Ref<IInputStream> GetInputStream() override { return in_; }
  void SetInputStream(const Ref<IInputStream>& value) override {
    if (!value) FailNil(kIn, "SetInputStream", "Value");
    Attach(value);
  }
  bool GetTagged() override { return tagged_; }
  void SetTagged(bool value) override { tagged_ = value; }

  void BeginContext() override {
    // Only the outermost BeginContext and the matching final EndContext clear the lists; an
    // unmatched EndContext is ignored.
    if (depth_++ == 0) ClearContext();
  }
  void EndContext() override {
    if (depth_ > 0 && --depth_ == 0) ClearContext();
  }
  bool InContext() override { return depth_ > 0; }
  void NeedContext() override {
    if (depth_ == 0) Fail(kNeedContext);
  }

  void ReadStreamEnd() override {
    // Stream end is a tag even in untagged mode.
    const uint8_t t = ReadTag();
    if (t != vtStreamEnd) TagError(vtStreamEnd, t);
  }
  int8_t ReadShortInt() override { return ReadSimple<int8_t>(vtShort); }
  int16_t ReadSmallInt() override { return ReadSimple<int16_t>(vtSmall); }
  int32_t ReadLongInt() override { return ReadSimple<int32_t>(vtLongInt); }
  int64_t ReadInt64() override { return ReadSimple<int64_t>(vtInt64); }
  // No tag is read: the matching write is WriteIntN with the same size.
  void ReadIntN(void* buffer, int32_t size) override {
    if (size != 1 && size != 2 && size != 4 && size != 8)
      throw EvxValidation(fault::IsInvalid(Where(kIn, "ReadIntN"), "Size"));
    Raw(buffer, size);
  }
  int64_t ReadInt64N(int32_t size, bool isSigned) override;
  uint8_t ReadByte() override { return ReadSimple<uint8_t>(vtByte); }
  uint16_t ReadWord() override { return ReadSimple<uint16_t>(vtWord); }
  uint32_t ReadLongWord() override { return ReadSimple<uint32_t>(vtLongWord); }
  char ReadChar() override { return ReadSimple<char>(vtChar); }
  char16_t ReadWideChar() override { return ReadSimple<char16_t>(vtWideChar); }
  // Accepts only the 8-bit string forms; wide text stored by reference is converted through
  // AsAnsi.
  AnsiString ReadAnsiString() override { return AsAnsi(ReadStringElement(ReadAnsiTag())); }
  WideString ReadWideString() override;
  void ReadBuffer(void* buffer, int32_t count) override {
    if (count < 0) Fail(fault::IsNegative(Where(kIn, "ReadBuffer"), "Count"));
    // A count of 0 still consumes one element, which must be empty.
    const std::string s = ReadBufferElement(count);
    if (count > 0) std::memcpy(buffer, s.data(), s.size());
  }
  void ReadRaw(void* buffer, int32_t count) override {
    if (count < 0) Fail(fault::IsNegative(Where(kIn, "ReadRaw"), "Count"));
    Raw(buffer, count);
  }
  AnsiString ReadString() override {
    // Peeks the tag to give a specific message for wide text, then pushes it back for
    // ReadAnsiString.
    const uint8_t t = ReadTag();
    if (t >= vtWideStr && t <= vtWideStrRef32)
      Fail("vxTypedStreams.TTypedInputStream.ReadString: expected AnsiString, but found WideString");
    PushTag(t);
    return ReadAnsiString();
  }
  void ReadChunkedStream(IOutputStream* target) override {
    if (!target) FailNil(kIn, "ReadChunkedStream", "Stream");
    CopyStream(OpenChunkedStream().get(), target);
  }
  // A reader of the framed body that follows; released before the end of the body, it skips the rest.
  Ref<IInputStream> OpenChunkedStream() override {
    // The tag is expected only in tagged mode, matching WriteChunkedStream.
    ExpectSimpleTag(vtChunkedStream);
    return NewChunkedInputStream(in_);
  }
  float ReadSingle() override { return ReadSimple<float>(vtSingle); }
  double ReadDouble() override { return ReadSimple<double>(vtDouble); }
  double ReadExtended() override {
    ExpectSimpleTag(vtExtended);
    return ReadExtendedPayload();
  }
  Currency ReadCurrency() override { return Currency{ReadSimple<int64_t>(vtCurrency)}; }
  DateTime ReadDateTime() override { return DateTime{ReadSimple<double>(vtDateTime)}; }
  bool ReadBool() override {
    // Read as a tag even in untagged mode, since the tag holds the value.
    const uint8_t t = ReadTag();
    if (t != vtFalse && t != vtTrue) TagError(vtTrue, t);
    return t == vtTrue;
  }
  Variant ReadVariant() override {
    Variant v;
    // Stream end is an error here; TryReadVariant reports it by returning false instead.
    if (!TryReadVariant(v)) TagErrorFor("a variant", vtStreamEnd);
    return v;
  }
  bool TryReadVariant(Variant& value) override;
  Variant ReadVarError() override {
    const uint8_t t = ReadTag();
    if (t != vtVarError) TagError(vtVarError, t);
    return Variant(ErrorCode{ReadErrorCode()});
  }
  Ref<IPersistObject> ReadObject() override { return ReadObjectInto(nullptr); }
  // An existing object is filled in place only when ReadObjectElement accepts it; otherwise a new
  // one is created.
  Ref<IPersistObject> ReadObjectInto(IPersistObject* existing) override {
    Ref<IPersistObject> obj;
    if (!TryReadObject(existing, obj)) TagErrorFor("Interface (or nil)", vtStreamEnd);
    return obj;
  }
  bool TryReadObject(IPersistObject* existing, Ref<IPersistObject>& obj) override {
    return ReadObjectElement(existing, obj, nullptr);
  }
  Ref<IPersistObject> ReadObjectOf(std::span<const std::string_view> allowedNames) override;
  Ref<IPersistObject> ReadObjectIntoOf(IPersistObject* existing,
                                       std::span<const std::string_view> allowedNames) override;
  bool ReadObjectElement(IPersistObject* existing, Ref<IPersistObject>& obj,
                         const std::span<const std::string_view>* allowedNames);

 private:
  // A string element's text: 8-bit bytes, or the UTF-8 bytes of a wide text.
  struct Text {
    // UTF-8 when Wide is set, otherwise 8-bit bytes.
    std::string Bytes;
    bool Wide = false;
  };
  struct ListedString {
    // Points into pool_, whose nodes do not move on rehash, so each listed occurrence costs one
    // pointer while repeated text is stored once.
    const std::string* Bytes;
    bool Wide;
  };

  void Attach(const Ref<IInputStream>& stream) {
    in_ = stream;
    // Cached so string reads can use the source's known size through StreamReadExactly.
    fixed_ = Query<IFixedInputStream>(stream);
  }
  void ClearContext() {
    // Strings, pool and objects are cleared together, since strings_ points into pool_.
    objects_.clear();
    strings_.clear();
    pool_.clear();
  }

  // Every byte comes in through the inner stream's read-exactly operation.
  void Raw(void* p, int32_t n) { in_->ReadChecked(p, n); }
  template <class T>
  T RawValue() {
    T v;
    Raw(&v, sizeof v);
    return v;
  }

  uint8_t ReadTag() {
    // A pushed-back tag is consumed before any new byte is read.
    if (hasPushed_) {
      hasPushed_ = false;
      return pushed_;
    }
    return RawValue<uint8_t>();
  }
  void PushTag(uint8_t tag) {
    // Only one tag can be pending; a second push is a format error.
    if (hasPushed_) Fail("vxTypedStreams.TTypedInputStream.PushTag: already pushed a tag");
    hasPushed_ = true;
    pushed_ = tag;
  }

  [[noreturn]] static void TagError(int expected, int found) {
    Fail(Format("vxTypedStreams.TTypedInputStream.TagError: expected element of type %s, but found one of type %s",
                ValTypeName(expected), ValTypeName(found)));
  }
  [[noreturn]] static void TagErrorFor(const char* expected, int found) {
    Fail(Format("vxTypedStreams.TTypedInputStream.TagError: expected %s, but found a tag of type %s", expected,
                ValTypeName(found)));
  }

  void ExpectSimpleTag(TValType expected) {
    // In untagged mode no tag is read or checked.
    if (!tagged_) return;
    const uint8_t t = ReadTag();
    if (t != expected) TagError(expected, t);
  }
  template <class T>
  T ReadSimple(TValType tag) {
    ExpectSimpleTag(tag);
    return RawValue<T>();
  }
  double ReadExtendedPayload() {
    uint8_t x[10];
    Raw(x, 10);
    return ExtendedToDouble(x);
  }
  int32_t ReadErrorCode() {
    int32_t code;
    // Reads a 4-byte 8-bit string element, so a back-referenced code written by WriteVarError is
    // accepted too.
    ReadBuffer(&code, 4);
    return code;
  }

  // The range tests rely on the tags being consecutive: AnsiStrRef8 to AnsiStrRef32, and WideStr,
  // WideStr255 and the three wide references.
  static bool IsAnsiForm(uint8_t t) { return t == vtAnsiStr || t == vtAnsiStr255 || IsAnsiRef(t); }
  static bool IsAnsiRef(uint8_t t) { return t >= vtAnsiStrRef8 && t <= vtAnsiStrRef32; }
  static bool IsWideRef(uint8_t t) { return t >= vtWideStrRef8 && t <= vtWideStrRef32; }
  static bool IsWideForm(uint8_t t) { return t >= vtWideStr && t <= vtWideStrRef32; }

  uint8_t ReadAnsiTag() {
    const uint8_t t = ReadTag();
    if (!IsAnsiForm(t)) TagError(vtAnsiStr, t);
    return t;
  }

  // The declared length of a string element written in full.
  uint32_t ReadLength(uint8_t tag) {
    // The 255 forms carry a one-byte length, the others a four-byte one.
    if (tag == vtAnsiStr255 || tag == vtWideStr255) return RawValue<uint8_t>();
    return RawValue<uint32_t>();
  }

  // The text of a string element written in full; inside a context a non-empty one is listed.
  Text ReadCounted(uint8_t tag, uint32_t length) {
    Text t{StreamReadExactly(*in_, fixed_.get(), length), tag == vtWideStr || tag == vtWideStr255};
    // Lists each non-empty string read in full inside a context, in stream order, the same rule
    // the writer uses to number them, so reference indices agree.
    if (depth_ > 0 && !t.Bytes.empty()) {
      auto it = pool_.insert(t.Bytes).first;
      strings_.push_back(ListedString{&*it, t.Wide});
    }
    return t;
  }

  Text ReadStringElement(uint8_t tag) {
    if (IsAnsiRef(tag)) return ReadAnsiStrRef(tag);
    if (IsWideRef(tag)) return ReadWideStrRef(tag);
    return ReadCounted(tag, ReadLength(tag));
  }

  Text ReadAnsiStrRef(uint8_t tag) {
    if (!IsAnsiRef(tag)) Fail("vxTypedStreams.TTypedInputStream.ReadAnsiStrRef: invalid string reference");
    // The tag's offset from the 8-bit form selects the index width: 0, 1 or 2.
    return ListedText(tag - vtAnsiStrRef8,
                      "vxTypedStreamsTTypedInputStream.ReadAnsiStrRef: string reference out of bounds");
  }
  Text ReadWideStrRef(uint8_t tag) {
    if (!IsWideRef(tag)) Fail("vxTypedStreams.TTypedInputStream.ReadWideStrRef: invalid wide string reference");
    return ListedText(tag - vtWideStrRef8,
                      "vxTypedStreams.TTypedInputStream.ReadWideStrRef: wide string reference out of bounds");
  }
  Text ListedText(int width, const char* outOfBounds) {
    // A reference outside a context is an error, since there is no list to resolve it against.
    NeedContext();
    const int64_t index = ReadIndex(width);
    // The index must name a string already read in this context.
    if (index < 0 || index >= static_cast<int64_t>(strings_.size())) Fail(outOfBounds);
    const ListedString& s = strings_[static_cast<size_t>(index)];
    return Text{*s.Bytes, s.Wide};
  }

  // A reference index of width 0 (one byte, unsigned), 1 (two bytes, unsigned) or 2 (four, signed).
  int64_t ReadIndex(int width) {
    if (width == 0) return RawValue<uint8_t>();
    if (width == 1) return RawValue<uint16_t>();
    // The 32-bit form is signed; a negative index fails the caller's bounds check.
    return RawValue<int32_t>();
  }

  // Wide text becomes 8-bit by way of UTF-16; 8-bit text becomes wide through AnsiToWide.
  static AnsiString AsAnsi(Text t) { return t.Wide ? WideToAnsi(Utf8ToWide(t.Bytes)) : std::move(t.Bytes); }
  static WideString AsWide(const Text& t) { return t.Wide ? Utf8ToWide(t.Bytes) : AnsiToWide(t.Bytes); }

  // One 8-bit string element of exactly count bytes; the length is checked before the bytes are read.
  std::string ReadBufferElement(int64_t count) {
    const uint8_t tag = ReadAnsiTag();
    if (IsAnsiRef(tag)) {
      std::string s = AsAnsi(ReadAnsiStrRef(tag));
      CheckBufferSize(count, static_cast<int64_t>(s.size()));
      return s;
    }
    // For a full element the declared length is checked before the bytes are read, so a wrong size
    // fails without reading the body.
    const uint32_t length = ReadLength(tag);
    CheckBufferSize(count, length);
    return ReadCounted(tag, length).Bytes;
  }
  static void CheckBufferSize(int64_t expected, int64_t found) {
    if (expected != found)
      Fail(Format("vxTypedStreams.TTypedInputStream.ReadBuffer: expected element of size %d, but found one of size %d",
                  expected, found));
  }

  Variant ReadVarArray();

  Ref<IInputStream> in_;
  // Null when the source does not offer IFixedInputStream.
  Ref<IFixedInputStream> fixed_;  // set when the source knows its size
  bool tagged_ = true;
  int depth_ = 0;
  bool hasPushed_ = false;
  uint8_t pushed_ = 0;
  // Every object read in full inside a context, in order; index = position.
  std::vector<Ref<IPersistObject>> objects_;
  std::vector<ListedString> strings_;
  std::unordered_set<std::string> pool_;  // one copy of each distinct string of the context
  int nesting_ = 0;
};

int64_t TTypedInputStream::ReadInt64N(int32_t size, bool isSigned) {
  switch (size) {
    // Sign- or zero-extends: bytes FF FF read as -1 when signed and 65535 when unsigned.
    case 1: return isSigned ? int64_t{RawValue<int8_t>()} : int64_t{RawValue<uint8_t>()};
    case 2: return isSigned ? int64_t{RawValue<int16_t>()} : int64_t{RawValue<uint16_t>()};
    case 4: return isSigned ? int64_t{RawValue<int32_t>()} : int64_t{RawValue<uint32_t>()};
    case 8:
      // An unsigned 8-byte value may not fit int64, so that pairing is refused.
      if (!isSigned)
        throw EvxValidation(
            "vxTypedStreams.TTypedInputStream.ReadInt64N: parameters \"Size\" and \"Signed\" are incompatible");
      return RawValue<int64_t>();
    default: throw EvxValidation(fault::IsInvalid(Where(kIn, "ReadInt64N"), "Size"));
  }
}

WideString TTypedInputStream::ReadWideString() {
  const uint8_t t = ReadTag();
  // Both 8-bit and wide forms are accepted, since the writer sends wide text that fits 8 bits as
  // an 8-bit element.
  if (!IsAnsiForm(t) && !IsWideForm(t)) TagError(vtAnsiStr, t);
  return AsWide(ReadStringElement(t));
}

bool TTypedInputStream::TryReadVariant(Variant& value) {
  // Variant elements always carry tags, whatever the caller's mode; the mode is restored on exit.
  FlagScope tagged(tagged_, true);
  const uint8_t t = ReadTag();
  switch (t) {
    case vtFalse: value = false; break;
    case vtTrue: value = true; break;
    case vtShort: value = RawValue<int8_t>(); break;
    case vtSmall: value = RawValue<int16_t>(); break;
    case vtLongInt: value = RawValue<int32_t>(); break;
    case vtInt64: value = RawValue<int64_t>(); break;
    case vtByte: value = RawValue<uint8_t>(); break;
    case vtWord: value = RawValue<uint16_t>(); break;
    case vtLongWord: value = RawValue<uint32_t>(); break;
    // A Char element becomes a one-character AnsiString.
    case vtChar: value = AnsiString(1, RawValue<char>()); break;
    // A WideChar becomes its 16-bit code as an unsigned number, not a string.
    case vtWideChar: value = RawValue<uint16_t>(); break;
    case vtAnsiStr:
    case vtAnsiStr255:
    case vtAnsiStrRef8:
    case vtAnsiStrRef16:
    case vtAnsiStrRef32:
      PushTag(t);
      value = ReadAnsiString();
      break;
    case vtWideStr:
    case vtWideStr255:
    case vtWideStrRef8:
    case vtWideStrRef16:
    case vtWideStrRef32:
      PushTag(t);
      value = ReadWideString();
      break;
    // Single values are widened to double.
    case vtSingle: value = static_cast<double>(RawValue<float>()); break;
    case vtDouble: value = RawValue<double>(); break;
    case vtExtended: value = ReadExtendedPayload(); break;
    case vtCurrency: value = Currency{RawValue<int64_t>()}; break;
    case vtDateTime: value = DateTime{RawValue<double>()}; break;
    case vtNil:
    case vtInterface:
    case vtObjRef8:
    case vtObjRef16:
    case vtObjRef32: {
      // The tag is pushed back so TryReadObject sees the whole element, and the object comes back
      // as an interface reference.
      PushTag(t);
      Ref<IPersistObject> obj;
      TryReadObject(nullptr, obj);
      value = Ref<IInterface>(obj.get());
      break;
    }
    case vtNull: value = Variant::Null(); break;
    case vtEmpty: value = Variant(); break;
    case vtVarArray: value = ReadVarArray(); break;
    case vtVarError: value = ErrorCode{ReadErrorCode()}; break;
    // A named custom type: the type name, then a nested variant, which PersistManager turns into
    // the stored value.
    case vtCustomVariant: {
      NestingScope nesting(nesting_, kIn, "ReadVariant");
      const std::string typeName = ReadAnsiString();
      const Variant converted = ReadVariant();
      value = PersistManager()->LoadCustomVariant(typeName, converted);
      break;
    }
    // Stream end yields an empty value and false, so callers can stop without an exception.
    case vtStreamEnd: value = Variant(); return false;
    default: TagErrorFor("a variant", t);
  }
  return true;
}

Variant TTypedInputStream::ReadVarArray() {
  NestingScope nesting(nesting_, kIn, "ReadVariant");
  // Read with tags: element type, dimension count, then Low and High per dimension, as
  // WriteVarArray emits them.
  const auto type = static_cast<uint16_t>(ReadSmallInt());
  const int dims = ReadByte();
  VarArray a;
  a.ElemType = type;
  int64_t count = 1;
  for (int i = 0; i < dims; ++i) {
    VarBound b;
    b.Low = ReadLongInt();
    b.High = ReadLongInt();
    a.Bounds.push_back(b);
    // The running product is checked after each dimension, so an overflow is caught before it
    // grows. Example: counts 10 and 3 give 30; a negative count or a product above int32 max
    // fails.
    count = b.Count() < 0 ? -1 : count * b.Count();
    if (count < 0 || count > std::numeric_limits<int32_t>::max())
      Fail("vxTypedStreams.TTypedInputStream.ReadVariant: invalid array bounds");
  }
  // With no dimensions the array has no items.
  if (dims == 0) count = 0;
  // The element type is checked only after the bounds have been read.
  CheckArrayElementType(type, "vxTypedStreamsTTypedOutputStream");
  if (const int size = FixedElementSize(type)) {
    // count is at most int32 max and size at most 8, so the product fits; the block must have
    // exactly that many bytes.
    const std::string block = ReadBufferElement(count * size);
    a.Items.reserve(static_cast<size_t>(count));
    const char* p = block.data();
    auto take = [&p](auto value) {
      std::memcpy(&value, p, sizeof value);
      p += sizeof value;
      return value;
    };
    for (int64_t i = 0; i < count; ++i) {
      switch (type) {
        case varByte: a.Items.emplace_back(take(uint8_t{})); break;
        case varSmallint: a.Items.emplace_back(take(int16_t{})); break;
        // Any non-zero 16-bit value reads as true.
        case varBoolean: a.Items.emplace_back(take(int16_t{}) != 0); break;
        case varInteger: a.Items.emplace_back(take(int32_t{})); break;
        case varSingle: a.Items.emplace_back(take(float{})); break;
        case varError: a.Items.emplace_back(ErrorCode{take(int32_t{})}); break;
        case varDouble: a.Items.emplace_back(take(double{})); break;
        case varCurrency: a.Items.emplace_back(Currency{take(int64_t{})}); break;
        case varDate: a.Items.emplace_back(DateTime{take(double{})}); break;
      }
    }
  } else {
    // Items are added as they arrive, so memory follows the bytes actually present.
    for (int64_t i = 0; i < count; ++i) {
      switch (type) {
        case varOleStr: a.Items.emplace_back(ReadWideString()); break;
        // varDispatch items are wrapped as DispatchRef, while varUnknown items stay plain
        // interface references.
        case varDispatch: a.Items.emplace_back(DispatchRef{Ref<IInterface>(ReadObject().get())}); break;
        case varUnknown: a.Items.emplace_back(Ref<IInterface>(ReadObject().get())); break;
        default: a.Items.push_back(ReadVariant()); break;
      }
    }
  }
  return Variant(std::move(a));
}

// Objects whose persist name is not in allowedNames are refused before any object is created.
Ref<IPersistObject> TTypedInputStream::ReadObjectOf(std::span<const std::string_view> allowedNames) {
  Ref<IPersistObject> obj;
  if (!ReadObjectElement(nullptr, obj, &allowedNames)) TagErrorFor("Interface (or nil)", vtStreamEnd);
  return obj;
}

Ref<IPersistObject> TTypedInputStream::ReadObjectIntoOf(IPersistObject* existing,
                                                        std::span<const std::string_view> allowedNames) {
  Ref<IPersistObject> obj;
  if (!ReadObjectElement(existing, obj, &allowedNames)) TagErrorFor("Interface (or nil)", vtStreamEnd);
  return obj;
}

bool TTypedInputStream::ReadObjectElement(IPersistObject* existing, Ref<IPersistObject>& obj,
                                          const std::span<const std::string_view>* allowedNames) {
  // Object records are read untagged by default, mirroring WriteObject; the caller's mode is
  // restored on exit.
  FlagScope untagged(tagged_, false);
  obj = nullptr;
  const uint8_t t = ReadTag();
  switch (t) {
    // Nil gives a null object and counts as a successful read.
    case vtNil: return true;
    case vtStreamEnd: return false;
    case vtObjRef8:
    case vtObjRef16:
    case vtObjRef32: {
      // Object references need a context and must name an object already listed.
      NeedContext();
      const int64_t index = ReadIndex(t - vtObjRef8);
      if (index < 0 || index >= static_cast<int64_t>(objects_.size()))
        Fail("vxTypedStreams.TTypedInputStream.ReadObject: object reference out of bounds");
      obj = objects_[static_cast<size_t>(index)];
      return true;
    }
    case vtInterface: break;
    default: TagErrorFor("Interface (or nil)", t);
  }
  NestingScope nesting(nesting_, kIn, "ReadObject");
  const std::string name = ReadAnsiString();
  // Names are compared with SamePersistName, the same test used to match an existing object.
  if (allowedNames &&
      std::none_of(allowedNames->begin(), allowedNames->end(), [&](std::string_view n) { return SamePersistName(n, name); }))
    Fail(Format("vxTypedStreams.TTypedInputStream.ReadObject: unexpected object type: \"%s\"", name));
  Ref<IPersistObject> o;
  if (existing) {
    // An existing object is reused only if its name matches and it either lacks IPersistInPlace or
    // reports that it can read in place.
    Ref<IPersistInPlace> inPlace = Query<IPersistInPlace>(existing);
    if ((!inPlace || inPlace->CanReadInPlace()) && SamePersistName(existing->GetPersistName(), name))
      o = existing;
  }
  // Otherwise PersistManager creates a new object from the name.
  if (!o) o = PersistManager()->NewObject(name);
  // Listed before its record, so references from inside the record resolve to it.
  if (depth_ > 0) objects_.push_back(o);
  o->ReadObject(*this);
  // The end marker is expected only if the object's ReadObject left tagging switched on, mirroring
  // the writer.
  if (tagged_) {
    const uint8_t end = ReadTag();
    if (end != vtObjectEnd) TagError(vtObjectEnd, end);
  }
  obj = std::move(o);
  return true;
}

}  // namespace

// Creation fails at once if the stream is null.
Ref<ITypedOutputStream> NewTypedOutputStream(const Ref<IOutputStream>& stream) {
  return MakeRef<TTypedOutputStream>(stream);
}

Ref<ITypedInputStream> NewTypedInputStream(const Ref<IInputStream>& stream) {
  return MakeRef<TTypedInputStream>(stream);
}

}  // namespace vx
