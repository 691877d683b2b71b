/*
 * Reads and writes the capture view's per-edition settings and converts grid layouts to and from
 * JSON. Every ViewSettings call goes through one SettingsStore under a key fixed at construction
 * from the edition: plain properties at that key, the layout text and the common values under
 * subkeys of it. A stored layout is read back by GridLayoutFromJson, which accepts partial or
 * foreign data and renumbers column positions. CompleteLayout and ApplyDefaultColumnPositions then
 * patch it against the defaults. The help helpers build file paths, URLs and tip texts from a data
 * folder derived from the program's folder.
 */
#include "cv/ViewSettings.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "plat/Settings.h"
#include "vx/Trace.h"

namespace cv {
namespace {

// Tag written as "format" and required on read; text with any other tag is rejected as a whole.
constexpr std::string_view kLayoutFormat = "ombrix-grid-layout";

// Linear search over every column's info name; unknown names give nullopt, which callers use to
// drop entries.
std::optional<GridColumn> ColumnNamed(std::string_view name) {
  for (int i = 0; i < kGridColumnCount; ++i)
    if (ColumnInfoOf(static_cast<GridColumn>(i)).name == name) return static_cast<GridColumn>(i);
  return std::nullopt;
}

std::string NameOf(GridColumn c) { return std::string(ColumnInfoOf(c).name); }

}  // namespace

std::string EditionKey(Edition edition) {
  // Only AddOn selects the add-on key; every other edition falls to the standalone key.
  return std::string(edition == Edition::AddOn ? kAddonEditionKey : kStandaloneEditionKey);
}

std::string GetSettingsKey(Edition edition) { return EditionKey(edition) + std::string(kPropertiesSubKey); }

// ---- Grid layout ---------------------------------------------------------------------------------

std::string GridLayoutToJson(const GridLayout& layout) {
  // ordered_json keeps insertion order, so the fields always come out as format, version, columns,
  // sort, grouping, groupByBox.
  nlohmann::ordered_json j;
  j["format"] = kLayoutFormat;
  j["version"] = 1;
  auto columns = nlohmann::ordered_json::array();
  for (const auto& c : layout.columns)
    columns.push_back({{"name", NameOf(c.column)}, {"position", c.position}, {"width", c.width}, {"visible", c.visible}});
  j["columns"] = std::move(columns);
  // "sort" is left out entirely when no sort column is set.
  if (layout.sortColumn) j["sort"] = {{"column", NameOf(*layout.sortColumn)}, {"ascending", layout.sortAscending}};
  auto grouping = nlohmann::ordered_json::array();
  for (GridColumn c : layout.grouping) grouping.push_back(NameOf(c));
  j["grouping"] = std::move(grouping);
  j["groupByBox"] = layout.groupByBoxShown;
  return j.dump();
}

std::optional<GridLayout> GridLayoutFromJson(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which fails the object test
  // below.
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto format = j.find("format");
  if (format == j.end() || !format->is_string() || format->get<std::string>() != kLayoutFormat) return std::nullopt;
  GridLayout layout;
  // A missing or non-array "columns" leaves the layout without columns rather than failing.
  if (auto columns = j.find("columns"); columns != j.end() && columns->is_array()) {
    for (const auto& c : *columns) {
      if (!c.is_object()) continue;
      auto name = c.find("name");
      if (name == c.end() || !name->is_string()) continue;
      auto column = ColumnNamed(name->get<std::string>());
      if (!column) continue;  // a column of another version
      // The first entry of a column wins; a later duplicate is dropped with all its fields.
      if (std::ranges::any_of(layout.columns, [&](const auto& e) { return e.column == *column; })) continue;
      // Fields missing or of the wrong JSON type keep the GridLayoutColumn defaults.
      GridLayoutColumn entry{*column};
      if (auto p = c.find("position"); p != c.end() && p->is_number_integer()) entry.position = p->get<int>();
      if (auto w = c.find("width"); w != c.end() && w->is_number_integer())
        entry.width = std::clamp(w->get<int>(), 0, 10000);
      if (auto v = c.find("visible"); v != c.end() && v->is_boolean()) entry.visible = v->get<bool>();
      layout.columns.push_back(entry);
    }
  }
  // Positions as given, ties in listed order, renumbered from 0.
  std::ranges::stable_sort(layout.columns, {}, &GridLayoutColumn::position);
  // After the sort, positions become 0..n-1; e.g. A at 3, B at 1, C at 1 become B 0, C 1, A 2.
  for (size_t i = 0; i < layout.columns.size(); ++i) layout.columns[i].position = static_cast<int>(i);
  if (auto sort = j.find("sort"); sort != j.end() && sort->is_object()) {
    // An unknown column name sets sortColumn to nullopt.
    if (auto c = sort->find("column"); c != sort->end() && c->is_string()) layout.sortColumn = ColumnNamed(c->get<std::string>());
    if (auto a = sort->find("ascending"); a != sort->end() && a->is_boolean()) layout.sortAscending = a->get<bool>();
  }
  // Unknown grouping names are dropped and repeats keep only their first place.
  if (auto grouping = j.find("grouping"); grouping != j.end() && grouping->is_array())
    for (const auto& g : *grouping)
      if (g.is_string())
        if (auto c = ColumnNamed(g.get<std::string>()); c && std::ranges::find(layout.grouping, *c) == layout.grouping.end())
          layout.grouping.push_back(*c);
  if (auto box = j.find("groupByBox"); box != j.end() && box->is_boolean()) layout.groupByBoxShown = box->get<bool>();
  return layout;
}

// Expects DefaultColumnOrder to hold at least four columns, because its first four are indexed
// directly.
void ApplyDefaultColumnPositions(GridLayout& layout) {
  const auto& order = DefaultColumnOrder();
  std::vector<GridLayoutColumn> first, rest;
  for (size_t i = 0; i < 4; ++i) {
    auto it = std::ranges::find(layout.columns, order[i], &GridLayoutColumn::column);
    // A leading default column absent from the layout is added as a fresh entry.
    first.push_back(it != layout.columns.end() ? *it : GridLayoutColumn{order[i], 0, 0, true});
  }
  for (const auto& c : layout.columns)
    if (std::find(order.begin(), order.begin() + 4, c.column) == order.begin() + 4) rest.push_back(c);
  layout.columns = std::move(first);
  layout.columns.insert(layout.columns.end(), rest.begin(), rest.end());
  for (size_t i = 0; i < layout.columns.size(); ++i) layout.columns[i].position = static_cast<int>(i);
  // The sort is reset to ascending SeqNO whatever the layout had.
  layout.sortColumn = GridColumn::SeqNO;
  layout.sortAscending = true;
}

// Appends each default column the stored layout lacks, at the next position after the stored ones;
// stored sort, grouping and column order are kept.
GridLayout CompleteLayout(const GridLayout& stored, const GridLayout& defaults) {
  GridLayout full = stored;
  for (const auto& d : defaults.columns)
    if (std::ranges::find(full.columns, d.column, &GridLayoutColumn::column) == full.columns.end()) {
      full.columns.push_back(d);
      full.columns.back().position = static_cast<int>(full.columns.size()) - 1;
    }
  return full;
}

// ---- ViewSettings --------------------------------------------------------------------------------

ViewSettings::ViewSettings(plat::SettingsStore& store, Edition edition)
    : store_(store), edition_(edition), key_(GetSettingsKey(edition)) {}

// Every property read and write uses key_, computed once in the constructor from the edition.
std::optional<bool> ViewSettings::ReadProperty(std::string_view name) const { return store_.ReadBool(key_, name); }

std::optional<int64_t> ViewSettings::ReadIntegerProperty(std::string_view name) const {
  return store_.ReadInteger(key_, name);
}

std::error_code ViewSettings::WriteProperty(std::string_view name, bool value) { return store_.Write(key_, name, value); }

std::error_code ViewSettings::WriteIntegerProperty(std::string_view name, int64_t value) {
  return store_.Write(key_, name, value);
}

std::optional<GridLayout> ViewSettings::LoadGridLayout() const {
  // A missing value and unreadable text both come back as nullopt.
  auto text = store_.ReadString(plat::SubKeyPath(key_, kGridLayoutSubKey), kGridLayoutValue);
  if (!text) return std::nullopt;
  return GridLayoutFromJson(*text);
}

std::error_code ViewSettings::SaveGridLayout(const GridLayout& layout) {
  return store_.Write(plat::SubKeyPath(key_, kGridLayoutSubKey), kGridLayoutValue, GridLayoutToJson(layout));
}

std::error_code ViewSettings::DeleteGridLayoutKey() {
  // The key is the same path as the layout's subkey, joined with a backslash.
  const std::string key = EditionKey(edition_) + std::string(kPropertiesSubKey) + "\\" + std::string(kGridLayoutSubKey);
  auto ec = store_.DeleteKey(key);
  // Deleting a key that does not exist counts as success.
  if (ec == std::errc::no_such_file_or_directory) return {};
  // Other errors are traced with the store's message and still returned.
  if (ec) vx::Trace(std::string(kDeleteGridLayoutTrace) + "ESettingsError:" + ec.message());
  return ec;
}

std::optional<std::string> ViewSettings::ReadCommon(std::string_view name) const {
  return store_.ReadString(plat::SubKeyPath(key_, kCommonSection), name);
}

std::error_code ViewSettings::WriteCommon(std::string_view name, std::string_view value) {
  return store_.Write(plat::SubKeyPath(key_, kCommonSection), name, std::string(value));
}

// ---- Help ----------------------------------------------------------------------------------------

std::string HelpFilePath(std::string_view dataDir) { return std::string(dataDir) + "/help/index.html"; }

// Builds a file URL to the help page, with the topic as its anchor when one is given.
std::string HelpTopicUrl(std::string_view dataDir, std::string_view topic) {
  std::string url = "file://" + HelpFilePath(dataDir);
  if (!topic.empty()) {
    url += '#';
    // Anchors are the topic's letters, digits and '-'.
    for (char c : topic) url += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '-';
  }
  return url;
}

std::string HelpMissingTip(std::string_view helpFile) {
  return "The help was not found: " + std::string(helpFile) +
         "\nIt comes with the installed program; a build copies it to share/ombrix/help in its build folder.";
}

std::string HelpNotOpenedTip(std::string_view helpFile) { return "Cannot open the help: " + std::string(helpFile); }

// Takes the parent of the program folder as the install prefix, e.g. "/opt/app/bin/" gives the
// share folder under "/opt/app".
std::string DataDirForProgram(std::string_view programDir) {
  std::string dir(programDir);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  auto slash = dir.rfind('/');
  // A folder with no slash, or directly under the root like "/bin", gives an empty prefix, so the
  // result starts at the root.
  std::string prefix = slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
  return prefix + "/share/ombrix";
}

}  // namespace cv
