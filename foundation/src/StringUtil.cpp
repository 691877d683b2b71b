/*
 * String helpers for the foundation: unquoting, case-insensitive comparisons, path splitting and
 * joining, name/value parsing, a CSV line parser, Base64 coding, and joining and splitting of
 * string sequences. Most errors go through Fail as a plain Exception; CSV parse errors throw
 * EParseCSV instead, carrying the line and a 1-based position. The overloads that fill an
 * IStringList first run the vector-returning version and then pass its result to the list.
 * RegisterStringUtil registers EParseCSV's class with the exception registry.
 */
#include "vx/StringUtil.h"

#include <algorithm>
#include <array>
#include <bitset>

#include "vx/CaseFold.h"
#include "vx/StringList.h"
#include "vx/Trim.h"

namespace vx {

// Built once on first call as a function-local static. It names the class, links it to Exception's
// class as parent, and holds a maker that throws an EParseCSV from just a message.
const ExceptionClass& EParseCSV::StaticClass() {
  static const ExceptionClass c{"EParseCSV", &Exception::StaticClass(),
                                [](const std::string& m) { throw EParseCSV(m); }};
  return c;
}

void RegisterStringUtil() { RegisterExceptionClass(EParseCSV::StaticClass()); }

namespace {

[[noreturn]] void Fail(std::string message) { throw Exception(std::move(message)); }

bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string UnquoteStr(std::string_view s, char quote) {
  // Text shorter than two characters, or not both opened and closed by quote, comes back unchanged
  // and is not checked for stray quotes.
  if (s.size() < 2 || s.front() != quote || s.back() != quote) return std::string(s);
  std::string out;
  out.reserve(s.size() - 2);
  // A quote inside must be doubled; one directly before the closing quote pairs with it.
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == quote) {
      if (s[i + 1] != quote)
        Fail(Format("QVStringUtil.UnquoteStr: parameter \"s\" contains a single quote character (%s)",
                    std::string(1, quote)));
      ++i;
    }
    out += s[i];
  }
  return out;
}

// Compares by ASCII case rules, whereas StartsWithText uses Latin-1 ones, so the two can disagree
// on bytes above 127.
bool TextEqual(std::string_view a, std::string_view b) noexcept { return SameTextAscii(a, b); }

bool EndsWith(std::string_view s, std::string_view suffix) noexcept { return s.ends_with(suffix); }

bool StartsWithText(std::string_view s, std::string_view prefix) noexcept {
  // The size test keeps substr from returning a short prefix that could compare equal to a longer
  // one.
  return s.size() >= prefix.size() && SameTextLatin1(s.substr(0, prefix.size()), prefix);
}

bool IsAnsiCompatible(std::u16string_view w) noexcept { return WideFitsAnsi(w); }

// Blanks are trimmed first. A path is relative unless it starts with '\' or '/' or holds a ':'
// anywhere, so "C:x" and "/x" are absolute and "a/b" is relative. Only an all-blank or empty path
// throws.
bool PathIsRelative(std::string_view path) {
  const std::string_view p = TrimBlanks(path);
  if (p.empty()) Fail("QVStringUtil.PathIsRelative: the empty string is not a valid path");
  return !IsPathDelimiter(p.front()) && p.find(':') == std::string_view::npos;
}

// One trailing delimiter of first is dropped, and a separator is added only when second does not
// start with one. '/' is chosen only when the inputs hold '/' and no '\'. Examples: "a/b"+"c"
// gives "a/b/c", "a"+"c" gives "a\c", and "a/"+"/c" gives "a/c".
std::string JoinPath(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  std::string result(first);
  if (IsPathDelimiter(result.back())) result.pop_back();
  if (!IsPathDelimiter(second.front())) {
    auto has = [&](char c) { return first.find(c) != std::string_view::npos || second.find(c) != std::string_view::npos; };
    result += has('/') && !has('\\') ? '/' : '\\';
  }
  result += second;
  return result;
}

// Cuts after the last '\', ':' or '/', so "C:file.txt" and "d/file.txt" both give "file.txt".
std::string ExtractNameFromPath(std::string_view path) {
  const size_t p = path.find_last_of("\\:/");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

// The name is taken from the path first, so dots in folder names are ignored. The last dot ends
// it: "d/a.tar.gz" gives "a.tar" and ".profile" gives "".
std::string ExtractBaseName(std::string_view path) {
  std::string name = ExtractNameFromPath(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

// Splits at the first separator only: "a=b=c" gives {"a","b=c"}. An empty value is allowed ("a="
// gives {"a",""}), but an empty name (separator at position 0) throws, as a missing separator
// does.
NameAndValue GetNameAndValue(std::string_view s, std::string_view separator) {
  if (separator.empty()) Fail("QVStringUtil.GetNameAndValue: parameter \"Separator\" is blank");
  const size_t p = s.find(separator);
  if (p == std::string_view::npos || p == 0)
    Fail(Format("QVStringUtil.GetNameAndValue: separator '%s' not found in name/value pair '%s'",
                std::string(separator), std::string(s)));
  return {std::string(s.substr(0, p)), std::string(s.substr(p + separator.size()))};
}

// ---- CSV ----------------------------------------------------------------------------------------

std::vector<std::string> ParseCSV(std::string_view line, std::string_view delimiters, std::string_view spaces,
                                  std::string_view quotes) {
  std::vector<std::string> fields;
  if (line.empty()) return fields;
  std::bitset<256> isDelimiter, isSpace, isQuote;
  for (char c : delimiters) isDelimiter.set(static_cast<unsigned char>(c));
  for (char c : spaces) isSpace.set(static_cast<unsigned char>(c));
  for (char c : quotes) isQuote.set(static_cast<unsigned char>(c));
  // The three character sets must not share a character; otherwise the line is rejected with
  // position 0 before any parsing.
  if ((isDelimiter & isSpace).any() || (isDelimiter & isQuote).any() || (isSpace & isQuote).any())
    throw EParseCSV("Ambiguous operator", std::string(line), 0);

  // The position is 1-based; a line beyond the 32-bit range reports its last position.
  auto fail = [&](const char* message, size_t position) {
    throw EParseCSV(message, std::string(line), static_cast<int32_t>(std::min<size_t>(position, INT32_MAX)));
  };
  enum class Last { Delimiter, InField, Spaces };  // the start of the line counts as a delimiter
  std::string field;
  field.reserve(128);
  // Set while a field has begun that is not yet emitted; a closed quoted field clears it, since
  // that field is emitted at once.
  bool fieldPending = true;
  bool inQuotes = false;
  bool keepQuotes = false;  // a quote inside a field stays in it, with its closing quote
  char openQuote = 0;
  Last last = Last::Delimiter;
  auto emit = [&] {
    fields.push_back(field);
    field.clear();
  };

  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const auto b = static_cast<unsigned char>(c);
    // Inside quotes only the opening quote character closes; other quote characters and delimiters
    // are ordinary text.
    if (inQuotes) {
      if (c != openQuote) {
        field += c;
      } else if (i + 1 < line.size() && line[i + 1] == openQuote) {
        field += c;  // a doubled quote stands for one
        ++i;
      } else {
        // The closing quote. The character after it must end the field, and goes with it.
        if (keepQuotes) field += c;
        inQuotes = false;
        if (i + 1 < line.size()) {
          const auto next = static_cast<unsigned char>(line[i + 1]);
          // Example "x",z: the closing quote at index 2 sees ',', skips it, and emits x. In "x"y,
          // 'y' is neither delimiter nor space, so the error reports position 4, the 1-based place
          // of 'y'.
          if (isDelimiter[next])
            last = Last::Delimiter;
          else if (isSpace[next])
            last = Last::Spaces;
          else
            fail("Missing delimiter", i + 2);
          ++i;
        }
        emit();
        fieldPending = false;
      }
    } else if (isSpace[b]) {
      // Spaces end an unquoted field: "a b" gives a and b, and leading spaces before a field are
      // dropped.
      if (!field.empty()) emit();
      if (last == Last::InField) last = Last::Spaces;
    } else if (isDelimiter[b]) {
      // After spaces the field was already emitted, so "a ,b" gives a and b. A delimiter right
      // after another, or at the line start, emits an empty field: ",x" gives "" and x.
      if (last != Last::Spaces) emit();
      fieldPending = true;
      last = Last::Delimiter;
    } else if (isQuote[b]) {
      inQuotes = true;
      openQuote = c;
      // The choice is made when the quote opens. Mid-field, as in ab"c", both quotes stay and the
      // whole text is one field; at a field start the quotes are stripped.
      keepQuotes = !field.empty();
      if (keepQuotes) field += c;
      fieldPending = true;  // an opened quote is a field, so an unclosed one is never lost
    } else {
      field += c;
      fieldPending = true;
      last = Last::InField;
    }
  }
  if (fieldPending) {
    if (inQuotes) fail("Unterminated quoted value", line.size() + 1);
    // A field still pending at the end is emitted unless only spaces followed it: "a," ends with
    // an empty field, while "a " does not.
    if (last != Last::Spaces) emit();
  }
  return fields;
}

void ParseCSV(std::string_view line, IStringList* target, std::string_view delimiters, std::string_view spaces,
              std::string_view quotes) {
  // Fields are appended to target through AddStrings; what it already held stays.
  if (!target) Fail(fault::IsNil("QVStringUtil.ParseCSV", "ls"));
  TStringList fields;
  fields.AssignLines(ParseCSV(line, delimiters, spaces, quotes));
  target->AddStrings(fields);
}

// ---- Base64 -------------------------------------------------------------------------------------

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each character, -1 outside the alphabet; "=" counts as 0.
constexpr auto kBase64Values = [] {
  std::array<int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  // Padding decodes as zero bits; Base64Decode then drops the bytes it produced by the trailing
  // '=' count.
  v['='] = 0;
  return v;
}();
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // The output length is 4 per started group of 3 bytes: 4 bytes reserve (4+2)/3*4 = 8 characters,
  // one full group plus two characters and "==".
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Alphabet[(v >> shift) & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    // With one byte left, two characters and "==" follow; with two bytes, three characters and
    // "=".
    const uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  if (text.empty()) return {};
  // Padded text only: the length must be a multiple of 4, so 8 characters first decode to 6 bytes.
  if (text.size() % 4 != 0)
    Fail("QVStringUtil.Base64Decode: parameter \"Value\" has an invalid length (not a multiple of 4)");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int8_t d = kBase64Values[static_cast<unsigned char>(text[i + k])];
      if (d < 0) Fail("QVStringUtil.Base64Decode: parameter \"Value\" is invalid");
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
  }
  // Removes the bytes that the padding produced: "QQ==" decodes to 3 bytes and keeps 1.
  out.resize(out.size() - (text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0));
  return out;
}

// ---- Joining and splitting ----------------------------------------------------------------------

namespace {

// Appends one item by the joining rules.
void AppendJoined(std::string& out, std::string_view item, std::string_view separator, bool skipEmpty,
                  bool first, std::string_view openQuote, std::string_view closeQuote,
                  std::string_view escapedCloseQuote) {
  // With skipEmpty, empty items vanish and the separator depends on whether anything was written
  // yet; without it, every item after the first gets a separator, even an empty one.
  if (skipEmpty) {
    if (item.empty()) return;
    if (!out.empty()) out += separator;
  } else if (!first) {
    out += separator;
  }
  out += openQuote;
  // Each occurrence of closeQuote inside the item is replaced by escapedCloseQuote. With '"' and
  // '""', a"b becomes "a""b". openQuote inside the item is never escaped.
  if (!closeQuote.empty() && !escapedCloseQuote.empty() && escapedCloseQuote != closeQuote) {
    for (size_t pos = 0;;) {
      const size_t hit = item.find(closeQuote, pos);
      // When no hit remains, hit - pos overflows to a huge count, and substr clamps it to the rest
      // of the item.
      out += item.substr(pos, hit - pos);
      if (hit == std::string_view::npos) break;
      out += escapedCloseQuote;
      pos = hit + closeQuote.size();
    }
  } else {
    out += item;
  }
  out += closeQuote;
}

}  // namespace

std::string JoinStringArray(std::span<const std::string> strings, std::string_view separator, bool skipEmpty,
                            std::string_view openQuote, std::string_view closeQuote,
                            std::string_view escapedCloseQuote) {
  std::string out;
  for (size_t i = 0; i < strings.size(); ++i)
    AppendJoined(out, strings[i], separator, skipEmpty, i == 0, openQuote, closeQuote, escapedCloseQuote);
  return out;
}

// Advances the iterator to Eof, so it is used up. Items the filter rejects are skipped without
// clearing first; kept items go through mapping and then VarToAnsi.
std::string JoinIterator(IIterator* iterator, const JoinFilter& filter, const JoinMapping& mapping,
                         std::string_view separator, bool skipEmpty, std::string_view openQuote,
                         std::string_view closeQuote, std::string_view escapedCloseQuote) {
  if (!iterator) Fail(fault::IsNil("QVStringUtil.JoinIterator", "Iterator"));
  std::string out;
  for (bool first = true; !iterator->Eof(); iterator->Next()) {
    const Variant item = iterator->Value();
    if (filter && !filter(item)) continue;
    const std::string text = VarToAnsi(mapping ? mapping(item) : item);
    AppendJoined(out, text, separator, skipEmpty, first, openQuote, closeQuote, escapedCloseQuote);
    first = false;
  }
  return out;
}

std::string JoinIterator(IIterator* iterator, std::string_view separator, bool skipEmpty,
                         std::string_view openQuote, std::string_view closeQuote,
                         std::string_view escapedCloseQuote) {
  return JoinIterator(iterator, nullptr, nullptr, separator, skipEmpty, openQuote, closeQuote, escapedCloseQuote);
}

std::vector<std::string> SplitString(std::string_view delimiter, std::string_view text, bool skipEmpty,
                                     bool ignoreCase) {
  std::vector<std::string> pieces;
  // Folding keeps every position, so the delimiter is searched in folded copies.
  const std::string foldedText = ignoreCase ? LowerCaseLatin1(text) : std::string();
  const std::string foldedDelimiter = ignoreCase ? LowerCaseLatin1(delimiter) : std::string();
  const std::string_view haystack = ignoreCase ? std::string_view(foldedText) : text;
  const std::string_view needle = ignoreCase ? std::string_view(foldedDelimiter) : delimiter;
  size_t pos = 0;
  if (!needle.empty()) {
    // Empty pieces between adjacent delimiters are always dropped, whatever skipEmpty says: "a,,b"
    // gives a and b. Pieces are cut from the unfolded text, so their case is kept.
    for (size_t hit; (hit = haystack.find(needle, pos)) != std::string_view::npos; pos = hit + needle.size())
      if (hit > pos) pieces.emplace_back(text.substr(pos, hit - pos));
  }
  // skipEmpty rules only the last piece: "a," gives a and "" unless skipEmpty is set, and "" gives
  // one empty piece. An empty delimiter leaves the whole text as one piece.
  if (pos < text.size() || !skipEmpty) pieces.emplace_back(text.substr(pos));
  return pieces;
}

void SplitString(std::string_view delimiter, std::string_view text, IStringList* list, bool skipEmpty,
                 bool ignoreCase) {
  if (!list) Fail(fault::IsNil("QVStringUtil.SplitString", "List"));
  // The pieces reach the list through its AssignArray.
  list->AssignArray(SplitString(delimiter, text, skipEmpty, ignoreCase));
}

// Only the first string is trimmed and it is never skipped; later ones are kept as they are. With
// separator ",", the strings "  a" and " b " give "a, b ".
std::string JoinStrings(std::string_view separator, std::span<const std::string> strings, bool skipBlank) {
  if (strings.empty()) return {};
  std::string out(TrimBlanks(strings[0]));
  for (size_t i = 1; i < strings.size(); ++i) {
    if (skipBlank && TrimBlanks(strings[i]).empty()) continue;
    out += separator;
    out += strings[i];
  }
  return out;
}

// Empty, null and empty Ansi or wide strings give 0 without calling VarToInt32; every other value
// goes to it.
int32_t VariantToInt(const Variant& v) {
  if (v.IsEmpty() || v.IsNull()) return 0;
  if (v.Is<AnsiString>() ? v.Get<AnsiString>().empty() : v.Is<WideString>() && v.Get<WideString>().empty()) return 0;
  return VarToInt32(v);
}

}  // namespace vx
