/*
 * Holds grid filter criteria as a tree of and/or groups and column conditions. It evaluates that
 * tree against a grid record, renders it as bracketed display text, converts it to and from a
 * versioned JSON document, and lists, loads and saves such documents as files in a folder.
 * Evaluation recurses through Evaluate and EvaluateCondition, and LIKE patterns go to LikeMatch.
 * Loading runs from the file through FilterFromJson to NodeFromJson, and content errors there go
 * through Bad, so they surface as EFilterFile with an "Invalid filter:" prefix. Texts are
 * ISO-8859-1 bytes in memory and UTF-8 in JSON.
 */
#include "cv/FilterCriteria.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "LogStreams.h"
#include "vx/Format.h"
#include "wi/ProcessFiles.h"

namespace cv {

// EFilterFile is the one exception type this code throws, for unopenable files as well as for
// rejected content.
VX_DEFINE_EXCEPTION(EFilterFile, wi::EWiNetException);

using vx::Format;
using Json = nlohmann::ordered_json;

namespace {

// Every saved document carries this name and version, and FilterFromJson rejects any document
// whose name or integer version differs.
constexpr std::string_view kFormatName = "ombrix-grid-filter";
constexpr int kFormatVersion = 1;

struct OpInfo {
  FilterOperator op;
  std::string_view key;   // in files
  std::string_view text;  // in the filter panel
};
// The key is what JSON files store and the text is what the display string shows; NodeFromJson
// searches this table by key.
constexpr std::array<OpInfo, 18> kOps{{
    {FilterOperator::Equal, "equal", "="},
    {FilterOperator::NotEqual, "notEqual", "<>"},
    {FilterOperator::Less, "less", "<"},
    {FilterOperator::LessEqual, "lessEqual", "<="},
    {FilterOperator::Greater, "greater", ">"},
    {FilterOperator::GreaterEqual, "greaterEqual", ">="},
    {FilterOperator::Like, "like", "Like"},
    {FilterOperator::NotLike, "notLike", "Not Like"},
    {FilterOperator::Between, "between", "Between"},
    {FilterOperator::NotBetween, "notBetween", "Not Between"},
    {FilterOperator::InList, "in", "In"},
    {FilterOperator::NotInList, "notIn", "Not In"},
    {FilterOperator::IsNull, "isNull", "Is Null"},
    {FilterOperator::IsNotNull, "isNotNull", "Is Not Null"},
    {FilterOperator::Contains, "contains", "Contains"},
    {FilterOperator::NotContains, "notContains", "Does Not Contain"},
    {FilterOperator::BeginsWith, "beginsWith", "Begins With"},
    {FilterOperator::EndsWith, "endsWith", "Ends With"},
}};

// Indexes the table by the operator's numeric value, so the kOps entries must stay in the same
// order as the FilterOperator enumerators.
const OpInfo& InfoOf(FilterOperator op) { return kOps[static_cast<size_t>(op)]; }

// Marked noreturn so callers can use it as the last statement of a branch that must not fall
// through.
[[noreturn]] void Bad(const std::string& reason) { throw EFilterFile("Invalid filter: " + reason); }

// ISO-8859-1 upper case: ASCII letters and the Latin-1 letters (not the division sign).
constexpr std::array<unsigned char, 256> kUpper = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // Small letters move down by 0x20 onto their capitals, for example 0xE9 to 0xC9 and 'q' to
    // 'Q'; 0xFF has no capital in Latin-1 and stays as it is.
    const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
    t[static_cast<size_t>(c)] = static_cast<unsigned char>(lower ? c - 0x20 : c);
  }
  return t;
}();
unsigned char Up(char c) { return kUpper[static_cast<unsigned char>(c)]; }

// ---- LIKE ----

// One element of a pattern segment: a literal (folded) or any one character.
struct LikeElement {
  bool any;
  unsigned char c;
};

// Precondition: at + seg.size() must not exceed s.size(); every caller checks this before calling.
bool ElementsMatchAt(std::string_view s, size_t at, const std::vector<LikeElement>& seg) {
  for (size_t i = 0; i < seg.size(); ++i)
    if (!seg[i].any && Up(s[at + i]) != seg[i].c) return false;
  return true;
}

// ---- Values ----

bool ParseNumber(const std::string& text, double& out) {
  // The boolean words count as 1 and 0, so a numeric cell can be compared with "true". Otherwise
  // strtod must consume the whole text, so "12abc" fails; an out-of-range value sets errno and
  // fails as well.
  if (text == "true" || text == "True" || text == "TRUE") return out = 1, true;
  if (text == "false" || text == "False" || text == "FALSE") return out = 0, true;
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && errno == 0;
}

// Whole values print without a fraction, so 3.0 becomes "3", while 2.5 goes through %.15g and
// stays "2.5".
std::string NumberText(double v) {
  if (v == static_cast<double>(static_cast<int64_t>(v))) return std::to_string(static_cast<int64_t>(v));
  return Format("%.15g", v);
}

// -1, 0, 1 against one filter value, or nothing when they cannot be compared.
std::optional<int> CompareTo(const CellView& cell, const std::string& value) {
  // A null cell compares with nothing. A text cell compares as text with CompareUpper, reduced to
  // -1, 0 or 1. A number cell first needs the filter value to parse as a number; "abc" against a
  // number cell yields nullopt.
  if (cell.kind == CellValue::Null) return std::nullopt;
  if (cell.kind == CellValue::Text) {
    const int c = CompareUpper(cell.text, value);
    return (c > 0) - (c < 0);
  }
  double v = 0;
  if (!ParseNumber(value, v)) return std::nullopt;
  return (cell.number > v) - (cell.number < v);
}

bool Evaluate(const FilterNode& node, const GridEngine& engine, int32_t record);

// With an uncomparable value, Equal is false and NotEqual is true, because nullopt never equals 0.
bool EvaluateCondition(const FilterNode& n, const GridEngine& engine, int32_t record) {
  const CellView cell = engine.Value(record, n.column);
  // A number's text is made only for the operators that match texts.
  std::string number;
  // Only the text-matching operators call textOf, so a number is formatted only when needed; the
  // string lives in the enclosing scope so the returned view stays valid.
  const auto textOf = [&]() -> std::string_view {
    if (cell.kind == CellValue::Text) return cell.text;
    number = NumberText(cell.number);
    return number;
  };
  const auto first = [&]() -> const std::string& { return n.values.front(); };
  const auto cmp = [&](const std::string& v) { return CompareTo(cell, v); };
  switch (n.op) {
    case FilterOperator::IsNull:
      // An empty text counts as null here, so "Is Null" also matches blank text cells.
      return cell.kind == CellValue::Null || (cell.kind == CellValue::Text && cell.text.empty());
    case FilterOperator::IsNotNull:
      return !(cell.kind == CellValue::Null || (cell.kind == CellValue::Text && cell.text.empty()));
    default:
      break;
  }
  // A null cell that reaches this point fails every operator except NotEqual and NotLike.
  if (cell.kind == CellValue::Null) return n.op == FilterOperator::NotEqual || n.op == FilterOperator::NotLike;
  switch (n.op) {
    case FilterOperator::Equal: return cmp(first()) == 0;
    case FilterOperator::NotEqual: return cmp(first()) != 0;
    case FilterOperator::Less: return cmp(first()) < 0;
    case FilterOperator::LessEqual: return cmp(first()) <= 0;
    case FilterOperator::Greater: return cmp(first()) > 0;
    case FilterOperator::GreaterEqual: return cmp(first()) >= 0;
    case FilterOperator::Between:
    case FilterOperator::NotBetween: {
      const auto lo = cmp(n.values[0]), hi = cmp(n.values[1]);
      // Both bounds are inclusive. If either bound cannot be compared, the cell counts as outside,
      // so Between fails and NotBetween passes.
      const bool in = lo && hi && *lo >= 0 && *hi <= 0;
      return (n.op == FilterOperator::Between) == in;
    }
    case FilterOperator::InList:
    case FilterOperator::NotInList: {
      const bool in = std::any_of(n.values.begin(), n.values.end(), [&](const std::string& v) { return cmp(v) == 0; });
      return (n.op == FilterOperator::InList) == in;
    }
    case FilterOperator::Like: return LikeMatch(textOf(), first());
    case FilterOperator::NotLike: return !LikeMatch(textOf(), first());
    case FilterOperator::Contains:
    case FilterOperator::NotContains: {
      // Both sides go through SortText before searching, so the needle and the cell text are
      // compared in the same form.
      const std::string needle = SortText(first());
      const bool found = SortText(textOf()).find(needle) != std::string::npos;
      return (n.op == FilterOperator::Contains) == found;
    }
    case FilterOperator::BeginsWith: return SortText(textOf()).starts_with(SortText(first()));
    case FilterOperator::EndsWith: return SortText(textOf()).ends_with(SortText(first()));
    default: return false;
  }
}

bool Evaluate(const FilterNode& node, const GridEngine& engine, int32_t record) {
  if (!node.isGroup) return EvaluateCondition(node, engine, record);
  // An empty group imposes nothing.
  const auto passes = [&](const FilterNode& child) { return Evaluate(child, engine, record); };
  // An empty group passes every record, whether it is an and group or an or group. The negation is
  // applied after the group result, so an empty negated group fails every record.
  const bool result = node.children.empty() ? true
                      : node.orGroup        ? std::any_of(node.children.begin(), node.children.end(), passes)
                                            : std::all_of(node.children.begin(), node.children.end(), passes);
  return node.negate ? !result : result;
}

// ---- JSON ----

Json NodeToJson(const FilterNode& n) {
  Json j = Json::object();
  if (n.isGroup) {
    j["bool"] = n.orGroup ? "or" : "and";
    j["not"] = n.negate;
    Json items = Json::array();
    for (const FilterNode& c : n.children) items.push_back(NodeToJson(c));
    j["items"] = std::move(items);
  } else {
    j["column"] = std::string(ColumnInfoOf(n.column).name);
    j["op"] = std::string(InfoOf(n.op).key);
    Json values = Json::array();
    // Texts are bytes (ISO-8859-1): each byte goes into JSON as the character of that code.
    for (const std::string& v : n.values) {
      // Each byte of 0x80 or above becomes a two-byte UTF-8 sequence; for example 0xE9 becomes C3
      // A9.
      std::string utf8;
      for (unsigned char c : v) {
        if (c < 0x80) {
          utf8 += static_cast<char>(c);
        } else {
          utf8 += static_cast<char>(0xC0 | (c >> 6));
          utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      values.push_back(std::move(utf8));
    }
    j["values"] = std::move(values);
  }
  return j;
}

// Reverses the encoding of NodeToJson. Only lead bytes 0xC0 to 0xC3 followed by another byte are
// accepted, which covers code points below 0x100: C3 A9 becomes 0xE9. Any other non-ASCII byte, or
// a lead byte at the end of the text, is rejected.
std::string Latin1Of(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xE0) == 0xC0 && c <= 0xC3 && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      Bad("a value holds a character outside ISO-8859-1");
    }
  }
  return out;
}

// Returns a reference into j and throws through Bad when the member is absent, so callers never
// check for end().
const Json& Member(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) Bad(Format("\"%s\" is missing", name));
  return *it;
}

// The nodes counter is shared across the whole tree and counts groups and conditions alike. Any
// object that has "items" is read as a group, even if it also has "column". The root has depth 0,
// and a group is refused once depth reaches kMaxFilterDepth.
FilterNode NodeFromJson(const Json& j, int depth, size_t& nodes) {
  if (!j.is_object()) Bad("an item is not an object");
  if (++nodes > kMaxFilterNodes) Bad("too many conditions");
  FilterNode n;
  if (j.contains("items")) {
    if (depth >= kMaxFilterDepth) Bad("groups nest too deeply");
    n.isGroup = true;
    const Json& b = Member(j, "bool");
    if (!b.is_string() || (b != "and" && b != "or")) Bad("\"bool\" is neither \"and\" nor \"or\"");
    n.orGroup = b == "or";
    // "not" is optional; when it is absent, negate keeps its default from FilterNode.
    if (auto it = j.find("not"); it != j.end()) {
      if (!it->is_boolean()) Bad("\"not\" is not a boolean");
      n.negate = it->get<bool>();
    }
    const Json& items = Member(j, "items");
    if (!items.is_array()) Bad("\"items\" is not an array");
    for (const Json& item : items) n.children.push_back(NodeFromJson(item, depth + 1, nodes));
    return n;
  }
  const Json& column = Member(j, "column");
  if (!column.is_string()) Bad("\"column\" is not a text");
  bool found = false;
  // Compares the text against every column's name, not against its caption; the match is exact and
  // case-sensitive.
  for (int c = 0; c < kGridColumnCount; ++c)
    if (ColumnInfoOf(static_cast<GridColumn>(c)).name == column.get_ref<const std::string&>()) {
      n.column = static_cast<GridColumn>(c);
      found = true;
    }
  if (!found) Bad(Format("unknown column \"%s\"", column.get<std::string>()));
  const Json& op = Member(j, "op");
  if (!op.is_string()) Bad("\"op\" is not a text");
  const auto info = std::find_if(kOps.begin(), kOps.end(), [&](const OpInfo& o) { return o.key == op.get_ref<const std::string&>(); });
  if (info == kOps.end()) Bad(Format("unknown operator \"%s\"", op.get<std::string>()));
  n.op = info->op;
  const Json& values = Member(j, "values");
  if (!values.is_array()) Bad("\"values\" is not an array");
  for (const Json& v : values) {
    if (!v.is_string()) Bad("a value is not a text");
    n.values.push_back(Latin1Of(v.get<std::string>()));
  }
  // Between operators take exactly two values and null tests take none. List operators take any
  // positive number, because want copies the count but never drops below 1, so an empty "in" list
  // fails with "takes 1 value(s)". Every other operator takes exactly one value.
  size_t want = 1;
  switch (n.op) {
    case FilterOperator::Between:
    case FilterOperator::NotBetween: want = 2; break;
    case FilterOperator::IsNull:
    case FilterOperator::IsNotNull: want = 0; break;
    case FilterOperator::InList:
    case FilterOperator::NotInList: want = std::max<size_t>(n.values.size(), 1); break;
    default: break;
  }
  if (n.values.size() != want) Bad(Format("operator \"%s\" takes %d value(s)", info->key, static_cast<int>(want)));
  return n;
}

// Wraps a value in single quotes and doubles each embedded quote, so O'Neil becomes 'O''Neil'.
std::string Quoted(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Joins children with " And " or " Or ". A negated group is always written as Not (...). An
// un-negated group is bracketed only when it is below the top and has two or more children, for
// example [A] = '1' Or ([B] < '2' And [C] Is Null).
void AppendText(std::string& out, const FilterNode& n, bool top) {
  if (n.isGroup) {
    std::string inner;
    for (const FilterNode& c : n.children) {
      if (!inner.empty()) inner += n.orGroup ? " Or " : " And ";
      AppendText(inner, c, false);
    }
    if (n.negate)
      out += "Not (" + inner + ")";
    else if (top || n.children.size() < 2)
      out += inner;
    else
      out += "(" + inner + ")";
    return;
  }
  // Uses the column's caption and the operator's panel text, not the keys stored in files.
  out += "[" + std::string(ColumnInfoOf(n.column).caption) + "] " + std::string(InfoOf(n.op).text);
  switch (n.op) {
    case FilterOperator::IsNull:
    case FilterOperator::IsNotNull:
      break;
    case FilterOperator::Between:
    case FilterOperator::NotBetween:
      out += " " + Quoted(n.values[0]) + " And " + Quoted(n.values[1]);
      break;
    case FilterOperator::InList:
    case FilterOperator::NotInList: {
      out += " (";
      for (size_t i = 0; i < n.values.size(); ++i) out += (i ? ", " : "") + Quoted(n.values[i]);
      out += ")";
      break;
    }
    default:
      out += " " + Quoted(n.values[0]);
  }
}

}  // namespace

// Matching is case-insensitive through Up. '%' matches any run of characters, including none, and
// '_' matches exactly one character. A backslash makes the next character literal, while a
// backslash at the end of the pattern is itself literal.
bool LikeMatch(std::string_view subject, std::string_view pattern) {
  // The pattern as segments of elements between runs of '%'.
  std::vector<std::vector<LikeElement>> segments(1);
  bool leadingStar = false, trailingStar = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%') {
      // A new segment starts only when the current one is non-empty, so "a%%b" gives the same
      // segments as "a%b".
      if (segments.size() == 1 && segments[0].empty()) leadingStar = true;
      if (!segments.back().empty()) segments.emplace_back();
      trailingStar = true;
      continue;
    }
    trailingStar = false;
    if (c == '_') {
      segments.back().push_back({true, 0});
    } else if (c == '\\' && i + 1 < pattern.size()) {
      segments.back().push_back({false, Up(pattern[++i])});
    } else {
      segments.back().push_back({false, Up(c)});
    }
  }
  // Drops the empty segment that a trailing '%' leaves behind. A pattern of "%" alone keeps its
  // single empty segment, which the middle loop then matches at position 0, so it accepts any
  // subject, including an empty one.
  if (segments.back().empty() && segments.size() > 1) segments.pop_back();
  const bool anyStar = leadingStar || trailingStar || segments.size() > 1;
  if (!anyStar) {
    const auto& seg = segments[0];
    // Without any '%', the subject must have exactly the pattern's length and match element by
    // element; "a_c" accepts "ABC" but rejects "abcd".
    return subject.size() == seg.size() && ElementsMatchAt(subject, 0, seg);
  }
  size_t from = 0, to = subject.size();
  size_t first = 0, last = segments.size();
  // The first segment is anchored at the start unless the pattern starts with '%'.
  if (!leadingStar) {
    const auto& seg = segments[0];
    if (seg.size() > to || !ElementsMatchAt(subject, 0, seg)) return false;
    from = seg.size();
    first = 1;
  }
  // The last segment is anchored at the end unless the pattern ends with '%'.
  if (!trailingStar && last > first) {
    const auto& seg = segments[last - 1];
    // Checking against to - from stops the end segment from overlapping the start segment. For
    // "ab%ba" against "aba", from becomes 2 and to stays 3, so the two-element end segment does
    // not fit and the match fails.
    if (seg.size() > to - from || !ElementsMatchAt(subject, to - seg.size(), seg)) return false;
    to -= seg.size();
    --last;
  }
  // The middle segments in order, each at its leftmost place: leftmost is never worse.
  for (size_t s = first; s < last; ++s) {
    const auto& seg = segments[s];
    bool found = false;
    // Scans only the range between the two anchors. For "a%b%c" against "axbyc", "a" and "c" are
    // anchored first, and then "b" is found at index 2.
    for (size_t at = from; at + seg.size() <= to; ++at)
      if (ElementsMatchAt(subject, at, seg)) {
        from = at + seg.size();
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

bool FilterAccepts(const FilterCriteria& criteria, const GridEngine& engine, int32_t record) {
  // Inactive or empty criteria accept every record without walking the tree.
  if (!criteria.active || criteria.Empty()) return true;
  return Evaluate(criteria.root, engine, record);
}

RowFilter MakeRowFilter(FilterCriteria criteria) {
  if (!criteria.active || criteria.Empty()) return {};
  // The closure owns the moved criteria, so it stays valid after the caller's object goes away.
  // Inactive or empty criteria yield a default-constructed RowFilter instead of a closure.
  return [c = std::move(criteria)](const GridEngine& engine, int32_t record) { return Evaluate(c.root, engine, record); };
}

std::string FilterDisplayText(const FilterCriteria& criteria) {
  std::string out;
  if (!criteria.Empty()) AppendText(out, criteria.root, true);
  return out;
}

std::string FilterToJson(const FilterCriteria& criteria) {
  Json j = Json::object();
  j["format"] = std::string(kFormatName);
  j["version"] = kFormatVersion;
  j["active"] = criteria.active;
  j["root"] = NodeToJson(criteria.root);
  return j.dump();
}

FilterCriteria FilterFromJson(std::string_view text) {
  // The size limit is checked before parsing, the same limit LoadFilterFile applies to the file.
  if (text.size() > kMaxFilterFileSize) Bad("the file is too large");
  // Nesting is checked while parsing, before a deep document is built: each group level takes two
  // (its object and its items), the document and its root three.
  const Json::parser_callback_t limit = [](int depth, nlohmann::json::parse_event_t, Json&) {
    // With the root at depth 0 and two levels per group, this admits the same nesting NodeFromJson
    // allows, and throws before deeper parts are built. Bad throws EFilterFile, which the catch
    // below does not intercept.
    if (depth > 2 * kMaxFilterDepth + 4) Bad("groups nest too deeply");
    return true;
  };
  Json j;
  try {
    j = Json::parse(text.begin(), text.end(), limit);
  } catch (const Json::exception& e) {
    // Turns JSON syntax errors into EFilterFile with the library's message.
    Bad(e.what());
  }
  if (!j.is_object()) Bad("not a filter document");
  const Json& format = Member(j, "format");
  if (format != kFormatName) Bad("not a filter document");
  const Json& version = Member(j, "version");
  // The version must be an integer; 1.0 or "1" is rejected.
  if (!version.is_number_integer() || version.get<int64_t>() != kFormatVersion) Bad("unknown version");
  FilterCriteria c;
  // "active" is optional; when it is absent, c.active keeps the default of FilterCriteria.
  if (auto it = j.find("active"); it != j.end()) {
    if (!it->is_boolean()) Bad("\"active\" is not a boolean");
    c.active = it->get<bool>();
  }
  size_t nodes = 0;
  c.root = NodeFromJson(Member(j, "root"), 0, nodes);
  // A lone condition at the root is refused, so root is always a group and the display and JSON
  // code can rely on that.
  if (!c.root.isGroup) Bad("the root is not a group");
  return c;
}

// ---- Files ----

std::string FilterFolder() { return wi::GetDocumentsDataFolder() + "/Filter"; }

std::vector<std::string> ListFilterFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Errors, including a missing folder, end the listing quietly and leave the names gathered so
  // far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // A file named only the extension is skipped, and the extension is compared in SortText form,
    // so a differently cased extension still qualifies.
    if (file.size() <= kFilterFileExtension.size()) continue;
    const std::string ext = file.substr(file.size() - kFilterFileExtension.size());
    if (SortText(ext) != SortText(kFilterFileExtension)) continue;
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    std::string name = file.substr(0, file.size() - kFilterFileExtension.size());
    // Names made only of spaces and tabs are left out.
    if (name.find_first_not_of(" \t") == std::string::npos) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // CompareUpper orders the names first; byte order breaks ties, so names that differ only in
    // case still get a fixed order.
    const int c = CompareUpper(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

std::string FilterFilePath(const std::string& folder, std::string_view name) {
  return folder + "/" + std::string(name) + std::string(kFilterFileExtension);
}

FilterCriteria LoadFilterFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO. The regular-file check after fstat then
  // refuses anything that is not a plain file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A missing file gets the kFilterNotFound message; any other open error reports the system's
    // message.
    if (errno == ENOENT) throw EFilterFile(Format(kFilterNotFound, path));
    throw EFilterFile(Format("Cannot open file \"%s\". %s", path, vx::SysErrorMessage(errno)));
  }
  // Closes the descriptor on every exit, including the throws from Bad below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) Bad("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxFilterFileSize) Bad("the file is too large");
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t have = 0;
  // Interrupted reads are retried. Reading stops at end of file or on an error, and the text is
  // cut back to what was actually read.
  while (have < text.size()) {
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  text.resize(have);
  return FilterFromJson(text);
}

// The JSON is written with a trailing newline, and Commit is reached only if writing did not
// throw.
void SaveFilterFile(const std::string& path, const FilterCriteria& criteria) {
  detail::TempTargetFile file(path);
  file.Stream()->WriteString(FilterToJson(criteria) + "\n");
  file.Commit();
}

}  // namespace cv
