/*
 * Keeps a web request's form fields as an ordered list of items, each with a name, a value, a file
 * name and a header; names are matched through TextEqual and may repeat. The list is filled from a
 * URL-encoded query string, from name=value lines, from other queries, or from a multipart body
 * read part by part. A nested multipart part becomes a nested query. The list can be written back
 * as a query string, which is also its persisted form. Typed getters go through one lookup that
 * throws when a name has several items, and any conversion failure is wrapped in a validation
 * error naming the item and the target type.
 */
#include "wi/WebQuery.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

#include "vx/CaseFold.h"
#include "vx/FilterStreams.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"
#include "vx/StringList.h"
#include "vx/StringUtil.h"
#include "vx/SysUtil.h"
#include "wi/HtmlUtil.h"
#include "wi/HttpHeader.h"
#include "wi/UserDateFormat.h"

namespace wi {

using namespace vx;

namespace {

constexpr std::string_view kMultipartWhere = "vxWebServer.TWebQuery.LoadFromMultipartStream: ";
// verbatim: the routine's name runs into the message without a separator
constexpr std::string_view kNoItemToSet =
    "vxWebServer.TWebQuery.%sunable to set the %s for the item named '%s' because there is no such item";
// The multipart reader's buffer.
constexpr int32_t kLineBufferSize = 4096;

// GetValueDef, HasValue and CheckRequiredFields all rely on this notion of an empty value.
bool IsEmptyValue(const Variant& v) {
  if (v.IsEmpty() || v.IsNull()) return true;
  if (v.Is<AnsiString>()) return v.Get<AnsiString>().empty();
  if (v.IsInterface()) return !v.Intf();
  return false;
}

// ASCII letters are folded so that GetNames counts names differing only in that case as one.
std::string FoldedName(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = FoldAscii(c);
  return key;
}

[[noreturn]] void RaiseMultipart(std::string_view message) {
  throw EvxValidation(std::string(kMultipartWhere) + std::string(message));
}

// The "boundary" parameter among the parameters of a content type ("charset=x; boundary="b""): names
// in any letter case, values as tokens or quoted strings (a backslash escapes the next character
// inside quotes). Nothing when it is absent.
std::optional<std::string> FindBoundary(std::string_view params) {
  size_t pos = 0;
  const size_t n = params.size();
  auto skipBlanks = [&] {
    while (pos < n && (params[pos] == ' ' || params[pos] == '\t')) ++pos;
  };
  while (pos < n) {
    skipBlanks();
    const size_t nameStart = pos;
    while (pos < n && params[pos] != '=' && params[pos] != ';') ++pos;
    const std::string name = TrimText(params.substr(nameStart, pos - nameStart));
    std::string value;
    if (pos < n && params[pos] == '=') {
      ++pos;
      skipBlanks();
      // In a quoted value, whatever follows the closing quote up to the next ';' is dropped. An
      // unclosed quote runs to the end, and a trailing backslash is kept as itself.
      if (pos < n && params[pos] == '"') {
        for (++pos; pos < n && params[pos] != '"'; ++pos) {
          if (params[pos] == '\\' && pos + 1 < n) ++pos;
          value += params[pos];
        }
        if (pos < n) ++pos;  // the closing quote
        while (pos < n && params[pos] != ';') ++pos;
      } else {
        const size_t valueStart = pos;
        while (pos < n && params[pos] != ';') ++pos;
        value = TrimText(params.substr(valueStart, pos - valueStart));
      }
      // The first boundary parameter wins. An empty value gives an empty string rather than
      // nothing; `charset=x; boundary="a\"b"` gives a"b.
      if (TextEqual(name, "boundary")) return value;
    }
    if (pos < n) ++pos;  // the ';'
  }
  return std::nullopt;
}

// The value of one disposition parameter ("name="f""), which must be named expected.
std::string DispositionValue(std::string_view piece, std::string_view expected) {
  const NameAndValue nv = GetNameAndValue(piece, "=");
  const std::string found = TrimText(nv.Name);
  // The parameter must be the expected one in its place, so a disposition that lists filename
  // before name fails here.
  if (!TextEqual(found, expected))
    RaiseMultipart(Format("Missing item named \"%s\"; Found item named \"%s\"", std::string(expected), found));
  return UnquoteStr(TrimText(nv.Value), '"');
}

std::string ReadAll(IInputStream* stream) {
  std::string out;
  // A stream that knows how much is left is read into a string of that size: a large body is not
  // copied again each time the string grows.
  if (const auto fixed = Query<IFixedInputStream>(stream)) {
    const int64_t left = fixed->GetSize() - fixed->GetPosition();
    if (left > 0 && left <= int64_t{std::numeric_limits<int32_t>::max()}) out.reserve(static_cast<size_t>(left));
  }
  char buf[65536];
  for (;;) {
    // Reading stops at the first call that returns no bytes, so a stream without a known size is
    // still read to its end.
    const int32_t got = stream->ReadBytes(buf, sizeof buf, /*readAll=*/true);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

Ref<IInterface> VarToIntf(const Variant& v) {
  if (v.IsInterface()) return v.Intf();
  // An empty value becomes a null reference; any other non-interface value throws, naming its
  // type.
  if (v.IsEmpty()) return {};
  throw EConvertError(
      Format("Could not convert variant of type (%s) into type (%s)", VarTypeName(v.Type()), VarTypeName(varUnknown)));
}

// The date-time of a value: text under the user's date format, other values by the variant
// conversion (a date-time stays exact).
DateTime ValueToDateTime(const Variant& v) {
  if (v.IsString()) return TextToDateTime(VarToAnsi(v));
  return VarToDateTime(v);
}

class TWebQuery : public TIdentityObject, public virtual IPersistObject, public virtual IWebQuery {
 public:
  // ---- Persistence ----
  std::string_view GetPersistName() override { return kWebQueryPersistName; }
  // Only names and values persist, as query-string text. File names and headers are not written,
  // and every value is read back as a string.
  void WriteObject(ITypedOutputStream& stream) override { stream.WriteString(GetQueryString()); }
  void ReadObject(ITypedInputStream& stream) override { SetQueryString(stream.ReadString()); }

  // ---- Query string ----
  // Both directions work as QueryListToString and QueryStringToList do (a line split at its first
  // '=', pieces split at '&' and decoded whole), without a string list in between: a large form
  // post is copied once, and no list of all its pieces is made beside the items.
  std::string GetQueryString() override {
    std::string out;
    for (size_t i = 0; i < items_.size(); ++i) {
      const TWebQueryPair& item = items_[i];
      if (i > 0) out += '&';
      // The name and value are joined and split again at the first '=', so a name holding '='
      // moves its tail to the value side. For example, name "a=b" with value "c" is encoded as the
      // parts "a" and "b=c".
      const std::string line = item.Name + "=" + VarToAnsi(item.Value);
      const size_t eq = line.find('=');
      out += HTTPEncode(std::string_view(line).substr(0, eq));
      out += '=';
      out += HTTPEncode(std::string_view(line).substr(eq + 1));
    }
    return out;
  }
  void SetQueryString(std::string_view text) override {
    items_.clear();
    if (text.empty()) return;
    // Every '&' ends a piece (two in a row give an empty one). The items are counted first and made
    // aside: one allocation of the list, and a broken escape leaves the query empty.
    std::vector<TWebQueryPair> items;
    items.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '&')) + 1);
    // For example, "a=1&&b" gives the items ("a","1"), ("","") and ("b","").
    for (size_t start = 0;;) {
      const size_t amp = text.find('&', start);
      // The whole piece is decoded before '=' is looked for, so an encoded '=' inside a name also
      // splits it.
      std::string piece = HTTPDecode(text.substr(start, amp == std::string_view::npos ? amp : amp - start));
      const size_t eq = piece.find('=');
      if (eq == std::string::npos) {
        items.push_back({std::move(piece), Variant(AnsiString()), {}, {}});
      } else {
        std::string value = piece.substr(eq + 1);
        piece.resize(eq);
        items.push_back({std::move(piece), Variant(std::move(value)), {}, {}});
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
    items_ = std::move(items);
  }

  // ---- Typed access ----
  std::string GetAsString(std::string_view name) override { return Get(name, "String", VarToAnsi); }
  void SetAsString(std::string_view name, std::string_view value) override {
    SetValue(name, Variant(AnsiString(value)));
  }
  std::vector<std::string> GetAsStrings(std::string_view name) override { return GetAll(name, "String", VarToAnsi); }
  bool GetAsBoolean(std::string_view name) override { return Get(name, "Boolean", VarToBool); }
  void SetAsBoolean(std::string_view name, bool value) override { SetValue(name, Variant(value)); }
  std::vector<bool> GetAsBooleans(std::string_view name) override { return GetAll(name, "Boolean", VarToBool); }
  Currency GetAsCurrency(std::string_view name) override { return Get(name, "Currency", VarToCurrency); }
  void SetAsCurrency(std::string_view name, Currency value) override { SetValue(name, Variant(value)); }
  std::vector<Currency> GetAsCurrencies(std::string_view name) override {
    return GetAll(name, "Currency", VarToCurrency);
  }
  DateTime GetAsDateTime(std::string_view name) override {
    return Get(name, "TDateTime", [](const Variant& v) {
      if (!v.IsString()) return VarToDateTime(v);
      std::string text = VarToAnsi(v);
      // Dashes become slashes before parsing, so with '/' as the user's separator "2024-05-01"
      // reads as a date.
      std::replace(text.begin(), text.end(), '-', '/');
      return TextToDateTime(text);
    });
  }
  void SetAsDateTime(std::string_view name, DateTime value) override { SetValue(name, Variant(value)); }
  std::vector<DateTime> GetAsDateTimes(std::string_view name) override {
    return GetAll(name, "TDateTime", ValueToDateTime);
  }
  double GetAsFloat(std::string_view name) override { return Get(name, "floating-point", VarToDouble); }
  void SetAsFloat(std::string_view name, double value) override { SetValue(name, Variant(value)); }
  std::vector<double> GetAsFloats(std::string_view name) override {
    return GetAll(name, "floating-point", VarToDouble);
  }
  int32_t GetAsInteger(std::string_view name) override { return Get(name, "Integer", VarToInt32); }
  void SetAsInteger(std::string_view name, int32_t value) override { SetValue(name, Variant(value)); }
  std::vector<int32_t> GetAsIntegers(std::string_view name) override { return GetAll(name, "Integer", VarToInt32); }
  Ref<IInterface> GetAsInterface(std::string_view name) override { return Get(name, "Interface", VarToIntf); }
  void SetAsInterface(std::string_view name, const Ref<IInterface>& value) override { SetValue(name, Variant(value)); }
  std::vector<Ref<IInterface>> GetAsInterfaces(std::string_view name) override {
    return GetAll(name, "Interface", VarToIntf);
  }

  // The Def getters fall back to def when the name is absent or its value is empty, and still
  // throw when the name repeats.
  std::string GetAsStringDef(std::string_view name, std::string_view def) override {
    return Convert(GetValueDef(name, Variant(AnsiString(def))), name, "String", VarToAnsi);
  }
  bool GetAsBooleanDef(std::string_view name, bool def) override {
    return Convert(GetValueDef(name, Variant(def)), name, "Boolean", VarToBool);
  }
  Currency GetAsCurrencyDef(std::string_view name, Currency def) override {
    return Convert(GetValueDef(name, Variant(def)), name, "Currency", VarToCurrency);
  }
  DateTime GetAsDateTimeDef(std::string_view name, DateTime def) override {
    return Convert(GetValueDef(name, Variant(def)), name, "TDateTime", ValueToDateTime);
  }
  double GetAsFloatDef(std::string_view name, double def) override {
    return Convert(GetValueDef(name, Variant(def)), name, "floating-point", VarToDouble);
  }
  int32_t GetAsIntegerDef(std::string_view name, int32_t def) override {
    return Convert(GetValueDef(name, Variant(def)), name, "Integer", VarToInt32);
  }
  Ref<IInterface> GetAsInterfaceDef(std::string_view name, const Ref<IInterface>& def) override {
    return Convert(GetValueDef(name, Variant(def)), name, "Interface", VarToIntf);
  }
  Variant GetValueDef(std::string_view name, const Variant& def) override {
    if (FindName(name, 0) < 0) return def;
    Variant v = GetValue(name);
    return IsEmptyValue(v) ? def : v;
  }

  // ---- Values by name ----
  Variant GetValue(std::string_view name) override {
    const int32_t i = IndexOfName(name);
    return i < 0 ? Variant(AnsiString()) : items_[i].Value;
  }
  void SetValue(std::string_view name, const Variant& value) override {
    // The first item keeps its place, file name and header and takes the new value; any later
    // items of the name are removed. An absent name is appended as a new item.
    const int32_t first = FindName(name, 0);
    if (first < 0) {
      items_.push_back({std::string(name), value, {}, {}});
      return;
    }
    items_[first].Value = value;
    DeleteName(name, first + 1);
  }
  // Returns every value of the name in list order, with no duplicate check; an absent name gives
  // an empty list.
  std::vector<Variant> GetValues(std::string_view name) override {
    std::vector<Variant> out;
    for (const TWebQueryPair& item : items_)
      if (TextEqual(item.Name, name)) out.push_back(item.Value);
    return out;
  }
  // An absent name gives an empty file name; a repeated name throws.
  std::string GetFileName(std::string_view name) override {
    const int32_t i = IndexOfName(name);
    return i < 0 ? std::string() : items_[i].FileName;
  }
  void SetFileName(std::string_view name, std::string_view fileName) override {
    ItemToSet(name, "SetFileName", "filename").FileName = fileName;
  }
  Ref<IHttpHeader> GetHeader(std::string_view name) override {
    const int32_t i = IndexOfName(name);
    return i < 0 ? Ref<IHttpHeader>() : items_[i].Header;
  }
  void SetHeader(std::string_view name, const Ref<IHttpHeader>& header) override {
    ItemToSet(name, "SetHeader", "header").Header = header;
  }
  bool HasName(std::string_view name) override { return FindName(name, 0) >= 0; }
  bool HasValue(std::string_view name) override {
    const int32_t i = FindName(name, 0);
    // True only when the name has exactly one item and its value is not empty.
    return i >= 0 && FindName(name, i + 1) < 0 && !IsEmptyValue(items_[i].Value);
  }

  void CheckRequired(std::string_view names) override {
    // Names are ';'-separated, as in "email; name"; the blanks around each one are trimmed below.
    const std::vector<std::string> list = ParseCSV(names, ";");
    CheckRequiredFields(list);
  }
  void CheckRequiredFields(std::span<const std::string> names) override {
    std::string report;
    auto line = [&](const std::string& text) {
      if (!report.empty()) report += "\r\n";
      report += text;
    };
    // Every problem is gathered first and thrown once, one per CRLF-separated line. With "a"
    // absent and "b" present twice, the message is "Missing required field: a" followed by
    // "Duplicated field: b (2 values)".
    for (const std::string& raw : names) {
      const std::string name = TrimText(raw);
      if (name.empty()) continue;
      const int32_t count = CountOfName(name);
      if (count == 0)
        line(Format("Missing required field: %s", name));
      else if (count > 1)
        line(Format("Duplicated field: %s (%d values)", name, count));
      else if (IsEmptyValue(items_[FindName(name, 0)].Value))
        line(Format("Empty value for required field: %s", name));
    }
    if (!report.empty()) throw EvxValidation(report);
  }

  // ---- Whole lists ----
  void Assign(IWebQuery* query) override {
    ValidateNotNil(query, "vxWebServer.TWebQuery.Assign", "Query");
    // The copy is taken before items_ changes. Assigning a query to itself therefore keeps its
    // items, and a failing GetItem leaves this query as it was.
    std::vector<TWebQueryPair> copy = ItemsOf(query);
    items_ = std::move(copy);
  }
  void LoadFromStrings(std::span<const std::string> lines) override {
    Clear();
    AddStrings(lines);
  }
  void Append(IWebQuery* query) override {
    ValidateNotNil(query, "vxWebServer.TWebQuery.Append", "Query");
    // The copy is taken first, so appending a query to itself reads no item while the vector
    // grows; the result holds each item twice.
    std::vector<TWebQueryPair> copy = ItemsOf(query);
    items_.insert(items_.end(), std::make_move_iterator(copy.begin()), std::make_move_iterator(copy.end()));
  }
  void AddStrings(std::span<const std::string> lines) override {
    for (const std::string& line : lines) {
      // Each line splits at its first '=': "a=b=c" gives name "a" and value "b=c". A line with no
      // '=' is a name with an empty value. A line starting with '=' has an empty name, which Add
      // rejects, and the lines before it stay added.
      const size_t eq = line.find('=');
      if (eq == std::string::npos)
        Add(line, Variant(AnsiString()));
      else
        Add(std::string_view(line).substr(0, eq), Variant(line.substr(eq + 1)));
    }
  }

  // ---- Items ----
  void Add(std::string_view name, const Variant& value) override { Add(name, value, {}, {}); }
  // The name is checked even when the span is empty; each value then adds one item under that
  // name.
  void Add(std::string_view name, std::span<const Variant> values) override {
    CheckName(name);
    for (const Variant& v : values) items_.push_back({std::string(name), v, {}, {}});
  }
  void Add(std::string_view name, const Variant& value, const Ref<IHttpHeader>& header,
           std::string_view fileName) override {
    CheckName(name);
    items_.push_back({std::string(name), value, std::string(fileName), header});
  }
  void Insert(int32_t index, std::string_view name, std::string_view value) override {
    const std::string one(value);
    Insert(index, name, std::span<const std::string>(&one, 1));
  }
  void Insert(int32_t index, std::string_view name, std::span<const std::string> values) override {
    // Out-of-range indexes are clamped rather than rejected: -5 inserts at the front and any index
    // past the end appends. Names are not checked here.
    const auto at = static_cast<size_t>(std::clamp<int64_t>(index, 0, static_cast<int64_t>(items_.size())));
    std::vector<TWebQueryPair> added;
    added.reserve(values.size());
    for (const std::string& v : values) added.push_back({std::string(name), Variant(v), {}, {}});
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
  }
  void Delete(int32_t index) override {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
  }
  void DeleteName(std::string_view name, int32_t startIndex) override {
    // Only items at or after startIndex are removed, and the rest keep their order; SetValue uses
    // this to drop the duplicates after the first.
    const auto from = items_.begin() + std::clamp<int64_t>(startIndex, 0, static_cast<int64_t>(items_.size()));
    items_.erase(
        std::remove_if(from, items_.end(), [&](const TWebQueryPair& item) { return TextEqual(item.Name, name); }),
        items_.end());
  }
  void Clear() override { items_.clear(); }
  int32_t IndexOfName(std::string_view name) override {
    const int32_t i = FindName(name, 0);
    // An absent name gives -1, and a name with more than one item is an error rather than a pick
    // of the first.
    if (i >= 0 && FindName(name, i + 1) >= 0)
      throw EvxValidation(
          Format("vxWebServer.TWebQuery.IndexOfName: unable to return one value for \"%s\" because there are multiple "
                 "values for it in the query.",
                 std::string(name)));
    return i;
  }
  int32_t GetCount() override { return static_cast<int32_t>(items_.size()); }
  TWebQueryPair GetItem(int32_t index) override {
    CheckIndex(index);
    return items_[index];
  }
  int32_t FindName(std::string_view name, int32_t startIndex) override {
    // A negative startIndex searches from the start.
    for (size_t i = static_cast<size_t>(std::max(startIndex, 0)); i < items_.size(); ++i)
      if (TextEqual(items_[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
  }
  std::vector<std::string> GetNames() override {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const TWebQueryPair& item : items_)
      if (seen.insert(FoldedName(item.Name)).second) names.push_back(item.Name);
    return names;
  }
  int32_t CountOfName(std::string_view name) override {
    // An empty name counts as absent, although SetQueryString can make items with an empty name.
    if (name.empty()) return 0;
    return static_cast<int32_t>(std::count_if(items_.begin(), items_.end(),
                                              [&](const TWebQueryPair& item) { return TextEqual(item.Name, name); }));
  }

  // ---- Bodies ----
  void ReadContentIntoQuery(IInputStream* stream, std::string_view contentType) override {
    ReadContent(stream, contentType, 0);
  }
  void LoadFromMultipartStream(IInputStream* stream, std::string_view boundary) override {
    LoadMultipart(stream, boundary, 0);
  }

 private:
  template <class Conv>
  static auto Convert(const Variant& v, std::string_view name, const char* typeWord, Conv conv) -> decltype(conv(v)) {
    try {
      return conv(v);
    } catch (const Exception&) {
      throw EvxValidation(Format("vxWebServer: unable to convert %s, in item named \"%s\", to type %s",
                                 VariantToDebugText(v), std::string(name), typeWord));
    }
  }
  template <class Conv>
  auto Get(std::string_view name, const char* typeWord, Conv conv) -> decltype(conv(Variant())) {
    return Convert(GetValue(name), name, typeWord, conv);
  }
  template <class Conv>
  auto GetAll(std::string_view name, const char* typeWord, Conv conv) -> std::vector<decltype(conv(Variant()))> {
    std::vector<decltype(conv(Variant()))> out;
    for (const Variant& v : GetValues(name)) out.push_back(Convert(v, name, typeWord, conv));
    return out;
  }

  // The one item of the name, which the setter of a part of it needs.
  TWebQueryPair& ItemToSet(std::string_view name, const char* routine, const char* part) {
    // Needs exactly one item of the name: a repeated name throws in IndexOfName, and an absent one
    // fails the validation below.
    const int32_t i = IndexOfName(name);
    ValidateFmt(i >= 0, kNoItemToSet, routine, part, std::string(name));
    return items_[i];
  }

  static std::vector<TWebQueryPair> ItemsOf(IWebQuery* query) {
    std::vector<TWebQueryPair> items;
    const int32_t n = query->GetCount();
    // A negative count reserves nothing and copies nothing.
    items.reserve(static_cast<size_t>(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i) items.push_back(query->GetItem(i));
    return items;
  }
  static void CheckName(std::string_view name) {
    if (name.empty()) throw EvxValidation(fault::IsBlank("vxWebServer.TWebQuery.Add", "Name"));
  }
  void CheckIndex(int32_t index) const {
    ValidateIndex(index, static_cast<int64_t>(items_.size()), "vxWebServer.TWebQuery.GetItem", "Index");
  }

  void ReadContent(IInputStream* stream, std::string_view contentType, int depth) {
    ValidateNotNil(stream, "vxWebServer.TWebQuery.ReadContentIntoQuery", "Stream");
    const auto [mediaType, params] = SplitContentType(contentType);
    // A missing or URL-encoded media type replaces the items with the whole body parsed as a query
    // string.
    if (mediaType.empty() || TextEqual(mediaType, "application/x-www-form-urlencoded")) {
      SetQueryString(ReadAll(stream));
      return;
    }
    // Any media type other than these is ignored and leaves the items as they were.
    if (!TextEqual(mediaType, "multipart/form-data") && !TextEqual(mediaType, "multipart/mixed")) return;
    // params holds the parameter text after the media type; a multipart type without a boundary is
    // an error.
    const std::optional<std::string> boundary = FindBoundary(params);
    if (!boundary)
      throw EvxValidation("vxWebServer.TWebRequest.ReadContentIntoQuery: Invalid content type: " +
                          std::string(contentType));
    LoadMultipart(stream, *boundary, depth);
  }

  // One part's disposition line into its name and file name.
  static void ReadDisposition(const std::string& line, std::string& name, std::string& fileName) {
    // Expects "Content-Disposition: form-data; name="f"", optionally followed by "; filename="x"",
    // in that order.
    const std::vector<std::string> pieces = ParseCSV(line, ";");
    if (pieces.size() != 2 && pieces.size() != 3)
      RaiseMultipart("Invalid stream format: invalid \"Content-Disposition\"");
    if (!TextEqual(TrimText(pieces[0]), "Content-Disposition: form-data"))
      RaiseMultipart("Invalid stream format: missing \"Content-Disposition: form-data\"");
    name = DispositionValue(pieces[1], "name");
    fileName = pieces.size() == 3 ? DispositionValue(pieces[2], "filename") : std::string();
  }

  // Parts are read piece by piece up to each CR, so the work is linear in the body size; a nested
  // multipart part is parsed from its own data one level deeper. A part with an empty name is kept
  // (as the query string keeps an empty name): a form may send one, and the parts after it matter.
  void LoadMultipart(IInputStream* stream, std::string_view boundary, int depth) {
    ValidateNotNil(stream, "vxWebServer.TWebQuery.LoadFromMultipartStream", "Stream");
    // Each nested multipart part adds one level, so a body nested deeper than kMaxMultipartDepth
    // stops here instead of recursing further.
    if (depth > kMaxMultipartDepth)
      RaiseMultipart(Format("multipart parts nested more than %d levels deep", kMaxMultipartDepth));
    // Items are cleared before the body is checked, so a body that fails partway leaves the parts
    // read before the failure.
    Clear();
    // Always through a buffer of our own: the line reading of memory streams goes byte by byte,
    // which a large upload must not pay for. The bytes after the closing boundary are not used.
    const Ref<IBufInStream> in = NewBufInStream(Ref<IInputStream>(stream), kLineBufferSize);
    const std::string start = "--" + std::string(boundary);
    if (in->ReadLine() != start) RaiseMultipart("Invalid stream format: missing boundary at start");
    // Reading stops after each CR, which the piece keeps, so a boundary line arrives as one piece:
    // LF, dashes, boundary and its own CR. b2 is the closing form with a trailing "--".
    const std::string b1 = "\n--" + std::string(boundary) + "\r";
    const std::string b2 = "\n--" + std::string(boundary) + "--\r";
    const ByteSet cr = MakeByteSet("\r");
    for (;;) {
      std::string name, fileName;
      // Each part starts with its disposition line, then the header that ReadHttpHeader reads,
      // then the data.
      ReadDisposition(in->ReadLine(), name, fileName);
      Ref<IHttpHeader> header = ReadHttpHeader(in.get());
      std::string data;
      bool last;
      for (;;) {
        // A body that ends before any boundary line fails here instead of looping forever.
        if (in->Eof()) RaiseMultipart("missing boundary at end");
        std::string piece = in->ReadUntil(cr);
        if (piece == b1 || piece == b2) {
          last = piece == b2;
          break;
        }
        // Any piece that is not a boundary line, together with its CR, belongs to the data.
        data += piece;
      }
      uint8_t lf = 0;
      // Consumes the LF that follows the boundary's CR, so the next read starts at the next part's
      // disposition line.
      if (in->ReadBytes(&lf, 1) != 1 || lf != '\n')
        RaiseMultipart("Invalid stream format: boundary not terminated by CR-LF");
      // For example, "hello\r" is stored as "hello", and an empty part, which arrives as a lone
      // "\r", is stored empty.
      if (!data.empty()) data.pop_back();  // the CR before the boundary
      const std::string partType = header ? header->GetValues()->GetValue("Content-Type") : std::string();
      // A multipart part becomes a nested query parsed from its own data under its own content
      // type, which must carry that part's boundary. Every other part keeps its data as a string.
      if (StartsWithText(partType, "multipart/form-data") || StartsWithText(partType, "multipart/mixed")) {
        auto nested = MakeRef<TWebQuery>();
        auto partStream = NewStrStream(std::move(data));
        nested->ReadContent(partStream.get(), partType, depth + 1);
        items_.push_back({std::move(name), Variant(Ref<IWebQuery>(nested)), std::move(fileName), header});
      } else {
        items_.push_back({std::move(name), Variant(std::move(data)), std::move(fileName), header});
      }
      if (last) break;
    }
  }

  // Items in insertion order; a name may repeat, and lookups compare names with TextEqual.
  std::vector<TWebQueryPair> items_;
};

}  // namespace

// Each call makes a new, empty query.
Ref<IWebQuery> NewWebQuery() { return MakeRef<TWebQuery>(); }

void RegisterWebQuery() { RegisterInterface<IWebQuery>("IWebQuery"); }

}  // namespace wi
