// Routines on 8-bit strings: quote removal, name=value splitting, CSV fields, Base64, joining and
// splitting lists, path joining. They raise the base exception with messages that begin with
// "QVStringUtil."; CSV parsing raises EParseCSV.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vx/Exceptions.h"
#include "vx/GenUtil.h"
#include "vx/Strings.h"
#include "vx/Variant.h"

namespace vx {

struct IStringList;

// A CSV line that could not be parsed: the line and the 1-based position in it where parsing
// failed (0 when it failed before reading).
class EParseCSV : public Exception {
 public:
  explicit EParseCSV(std::string message, std::string line = {}, int32_t position = 0)
      : Exception(std::move(message)), Line(std::move(line)), Position(position) {}
  static const ExceptionClass& StaticClass();
  const ExceptionClass& Class() const override { return StaticClass(); }
  [[noreturn]] void Raise() const override { throw *this; }

  std::string Line;
  int32_t Position;
};

// s without its outer quotes when it is at least 2 long and starts and ends with quote; each doubled
// quote inside becomes one. A single quote inside raises.
std::string UnquoteStr(std::string_view s, char quote);

// Equal ignoring ASCII letter case.
bool TextEqual(std::string_view a, std::string_view b) noexcept;
// Case-sensitive; false when suffix is longer than s.
bool EndsWith(std::string_view s, std::string_view suffix) noexcept;
// The first prefix.size() characters of s equal prefix ignoring letter case (Latin-1 fold).
bool StartsWithText(std::string_view s, std::string_view prefix) noexcept;
// Every code unit survives the trip to the 8-bit code page (ISO-8859-1) and back.
bool IsAnsiCompatible(std::u16string_view w) noexcept;

// On the trimmed path: false when it starts with "/" or a backslash or contains ":". An empty
// trimmed path raises.
bool PathIsRelative(std::string_view path);
// first and second joined by one delimiter: "/" when first + second contain "/" and no backslash,
// else a backslash. One trailing delimiter of first is dropped; a second that starts with one is
// appended as it is. An empty part gives the other.
std::string JoinPath(std::string_view first, std::string_view second);
// The text after the last backslash, ":" or "/".
std::string ExtractNameFromPath(std::string_view path);
// ExtractNameFromPath cut at its last ".".
std::string ExtractBaseName(std::string_view path);

struct NameAndValue {
  std::string Name;
  std::string Value;
};
// Split at the first separator; raises when separator is empty, absent, or first in s.
NameAndValue GetNameAndValue(std::string_view s, std::string_view separator);

// The fields of a line. Delimiters end a field (two in a row give an empty field); spaces end a
// field but collapse (runs of them, spaces next to a delimiter and leading spaces give no field);
// a quote character opens a quoted value that ends at the same character, a doubled one inside
// standing for one, and must be followed by a delimiter, a space or the end of the line. The three
// sets must not share a character.
std::vector<std::string> ParseCSV(std::string_view line, std::string_view delimiters, std::string_view spaces = {},
                                  std::string_view quotes = {});
// The same fields appended to target as one change (nothing is added when the line fails to
// parse); a null target raises.
void ParseCSV(std::string_view line, IStringList* target, std::string_view delimiters, std::string_view spaces = {},
              std::string_view quotes = {});

// Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// The length must be a multiple of 4; "=" counts as 0 wherever it stands, and one or two trailing
// "=" drop as many bytes at the end. No white space.
std::string Base64Decode(std::string_view text);

// Items joined by separator, each between openQuote and closeQuote, with every closeQuote inside an
// item replaced by escapedCloseQuote (when given and different). With skipEmpty, empty items are
// left out and a separator goes only after something.
std::string JoinStringArray(std::span<const std::string> strings, std::string_view separator, bool skipEmpty,
                            std::string_view openQuote = {}, std::string_view closeQuote = {},
                            std::string_view escapedCloseQuote = {});

// The same over the remaining items of an iterator, each as text. An optional filter keeps only
// the items it accepts; an optional mapping replaces each kept item by its image.
using JoinFilter = std::function<bool(const Variant& item)>;
using JoinMapping = std::function<Variant(const Variant& item)>;
std::string JoinIterator(IIterator* iterator, const JoinFilter& filter, const JoinMapping& mapping,
                         std::string_view separator, bool skipEmpty, std::string_view openQuote = {},
                         std::string_view closeQuote = {}, std::string_view escapedCloseQuote = {});
std::string JoinIterator(IIterator* iterator, std::string_view separator, bool skipEmpty,
                         std::string_view openQuote = {}, std::string_view closeQuote = {},
                         std::string_view escapedCloseQuote = {});

// The pieces of text between delimiters (found ignoring letter case when ignoreCase). An empty
// piece before a delimiter is never kept; the last piece is kept unless empty and skipEmpty.
std::vector<std::string> SplitString(std::string_view delimiter, std::string_view text, bool skipEmpty,
                                     bool ignoreCase);
// The same pieces replace the lines of list; a null list raises.
void SplitString(std::string_view delimiter, std::string_view text, IStringList* list, bool skipEmpty,
                 bool ignoreCase);

// The first string trimmed, then each further one after separator as it is; with skipBlank, strings
// that are blank after trimming are left out.
std::string JoinStrings(std::string_view separator, std::span<const std::string> strings, bool skipBlank);

// 0 for empty, null and empty text; else the value as a 32-bit integer (EConvertError when it is
// not one).
int32_t VariantToInt(const Variant& v);

}  // namespace vx
