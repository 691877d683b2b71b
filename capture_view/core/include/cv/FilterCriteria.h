// The grid's filter criteria: a tree of AND/OR groups (each may be negated) over conditions on a
// column, applied to the grid engine, shown as text, and kept in filter files (".flt") in a JSON form
// of our own:
//
//   {"format":"ombrix-grid-filter","version":1,"active":true,
//    "root":{"bool":"and","not":false,"items":[{"column":"URL","op":"like","values":["%.js"]}]}}
//
// Filter files are outside input (shared by people; automation loads any path): a file is read only
// up to kMaxFilterFileSize, groups nest at most kMaxFilterDepth levels, a tree holds at most
// kMaxFilterNodes nodes, and anything unknown (column, operator, field type) is refused as a whole,
// so a bad file never changes the filter in force. LIKE patterns are matched by a linear matcher of
// our own (never a regular expression engine: those recurse and backtrack on long URLs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cv/GridEngine.h"
#include "wi/Request.h"

namespace cv {

enum class FilterOperator : uint8_t {
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Like,
  NotLike,
  Between,
  NotBetween,
  InList,
  NotInList,
  IsNull,
  IsNotNull,
  Contains,
  NotContains,
  BeginsWith,
  EndsWith,
};

struct FilterNode {
  bool isGroup = false;
  // A group: its children joined by AND (or OR), negated as a whole when negate.
  bool orGroup = false;
  bool negate = false;
  std::vector<FilterNode> children;
  // A condition: the column's value against the values (one; two for Between; any number for In;
  // none for IsNull and IsNotNull).
  GridColumn column = GridColumn::URL;
  FilterOperator op = FilterOperator::Equal;
  std::vector<std::string> values;

  bool operator==(const FilterNode&) const = default;
};

struct FilterCriteria {
  bool active = true;
  FilterNode root = Group();

  static FilterNode Group(bool orGroup = false) {
    FilterNode n;
    n.isGroup = true;
    n.orGroup = orGroup;
    return n;
  }
  bool Empty() const { return root.children.empty(); }
  bool operator==(const FilterCriteria&) const = default;
};

// A filter file that cannot be used; the filter in force stays as it was.
VX_DECLARE_EXCEPTION(EFilterFile, wi::EWiNetException);

inline constexpr size_t kMaxFilterFileSize = 1 << 20;
inline constexpr int kMaxFilterDepth = 32;
inline constexpr size_t kMaxFilterNodes = 10000;

// The JSON form above (keys in that order, compact).
std::string FilterToJson(const FilterCriteria& criteria);
// The criteria of a JSON text; anything that does not follow the form raises EFilterFile with the
// reason.
FilterCriteria FilterFromJson(std::string_view text);

// SQL LIKE without regard to letter case (ASCII and ISO-8859-1 letters): '%' any run of characters,
// '_' one character, '\' makes the next character literal. Linear in the subject for a given pattern.
bool LikeMatch(std::string_view subject, std::string_view pattern);

// Whether the record passes the criteria (an inactive or empty filter passes everything).
bool FilterAccepts(const FilterCriteria& criteria, const GridEngine& engine, int32_t record);
// The engine's row filter for the criteria; empty when they pass everything.
RowFilter MakeRowFilter(FilterCriteria criteria);
// The text of the filter panel: "[URL] Like '%x%' And [Result] >= 400", groups in parentheses.
std::string FilterDisplayText(const FilterCriteria& criteria);

// ---- Filter files -------------------------------------------------------------------------------

inline constexpr std::string_view kFilterFileExtension = ".flt";
inline constexpr std::string_view kFilterNotFound = "Filter file \"%s\" not found";  // verbatim

// The documents data folder + "/Filter".
std::string FilterFolder();
// The names (no folder, no extension) of the "*.flt" files in the folder whose name is not blank,
// sorted; an absent folder lists nothing.
std::vector<std::string> ListFilterFiles(const std::string& folder);
// The path of a listed filter: folder + "/" + name + ".flt".
std::string FilterFilePath(const std::string& folder, std::string_view name);
// Reads a filter file: a missing file raises EFilterFile kFilterNotFound with the path; a file above
// kMaxFilterFileSize or not of the form raises EFilterFile.
FilterCriteria LoadFilterFile(const std::string& path);
// Writes the criteria as a new 0600 file (through a temporary file renamed over the target).
void SaveFilterFile(const std::string& path, const FilterCriteria& criteria);

}  // namespace cv
