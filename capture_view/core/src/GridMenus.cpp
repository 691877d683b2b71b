/*
 * Builds the grid's context and main menus from fixed item tables, keeps the column layouts of the
 * view presets, and runs the delete, star and find commands on a capture view. Each Prepare
 * function copies a table into a PreparedMenu, whose states default from the table, and then
 * changes only what its facts struct decides, looking items up by name. The layout helpers edit a
 * GridLayout's column vector, where a column's index is its position. The commands act on the
 * view's selected requests and then refresh or clear the view. FindNext walks the grid's rows
 * through an IFindTarget and keeps its progress in a FindState between calls.
 */
#include "cv/GridMenus.h"

#include <algorithm>
#include <unordered_set>

#include "cv/HttpView.h"
#include "vx/CaseFold.h"
#include "vx/Exceptions.h"
#include "wi/Request.h"

namespace cv {

// ---- Texts ----

std::string ShortenCaptionText(std::string_view text) {
  // Characters are counted in UTF-8: a cut never splits one.
  size_t chars = 0;
  // Continuation bytes (top bits 10) are skipped, so only lead bytes are counted. When the lead
  // byte that would exceed kCaptionTextLength is reached at index i, the text before i is kept and
  // "..." is added. A text of exactly kCaptionTextLength characters comes back whole.
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++chars > kCaptionTextLength) return std::string(text.substr(0, i)) + "...";
  }
  return std::string(text);
}

// Only the first "%s" is replaced. A format without one comes back unchanged and the text is
// dropped.
std::string FormatCaption(std::string_view format, std::string_view text) {
  std::string out(format);
  if (const size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, text);
  return out;
}

bool IsOpenableUrl(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon), rest = url.substr(colon + 1);
  if (!vx::SameTextLatin1(scheme, "http") && !vx::SameTextLatin1(scheme, "https")) return false;
  // A host must follow; no blanks or control characters anywhere.
  if (rest.size() < 3 || rest.substr(0, 2) != "//") return false;
  // This check covers the scheme as well as the rest of the URL, so a space or tab anywhere
  // rejects it.
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// ---- Menus ----

const MenuItemState& PreparedMenu::operator[](std::string_view name) const {
  // items and states are parallel vectors, so the index of the matching name picks the state. This
  // is a linear scan, and a misspelled name throws at run time instead of failing to compile.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].name == name) return states[i];
  throw vx::EvxValidation("No menu item \"" + std::string(name) + "\"");
}

// Reuses the const lookup, so both overloads find items and throw in the same way.
MenuItemState& PreparedMenu::operator[](std::string_view name) {
  return const_cast<MenuItemState&>(static_cast<const PreparedMenu&>(*this)[name]);
}

namespace {

// These helpers fill MenuItemDef by position. An empty parent means top level, and a parent name
// must match a Submenu entry in the same table.
constexpr MenuItemDef Item(std::string_view name, std::string_view caption, std::string_view parent = {}) {
  return {name, caption, parent};
}
constexpr MenuItemDef Separator(std::string_view name, std::string_view parent = {}) {
  return {name, {}, parent, true};
}
constexpr MenuItemDef Submenu(std::string_view name, std::string_view caption) {
  return {name, caption, {}, false, true};
}
constexpr MenuItemDef Check(std::string_view name, std::string_view caption) {
  return {name, caption, {}, false, false, true};
}

// Table order is menu order. The Prepare functions refer to entries by these names, so renaming an
// entry here means changing every lookup too.
constexpr std::array kRecordMenu{
    Item("AddStarAction", "Add Star"),
    Item("RemoveStarAction", "Remove Star"),
    Separator("Seperator21"),
    Item("GrdCopyCellAction", "Copy cell"),
    Item("GrdCopyRowAction", "Copy selected rows"),
    Item("GrdCopyAllRowAction", "Copy all rows"),
    Separator("SeparatorNavigate"),
    Item("ClearAndNavigateURLAction", "Clear And Navigate URL"),
    Item("NavigateURLAction", "Navigate To URL"),
    Separator("SeparatorExport"),
    Submenu("ExportGridMenu", "Export Grid"),
    Item("GrdExportToExcelAction", "Export To Excel...", "ExportGridMenu"),
    Item("GrdExportToXMLAction", "Export To XML...", "ExportGridMenu"),
    Item("GrdExportToHTMLAction", "Export To HTML...", "ExportGridMenu"),
    Item("GrdExportToTextAction", "Export To Text...", "ExportGridMenu"),
    Separator("SeparatorCompare"),
    Submenu("CompareMenu", "Compare"),
    Item("CompareDecompressedAction", "Compare(Decompression and No Chunked)", "CompareMenu"),
    Item("CompareRawAction", "Compare(Raw Data)", "CompareMenu"),
    Item("CompareHeadersAction", "Compare(Only Headers)", "CompareMenu"),
    Separator("SeparatorCompareReset", "CompareMenu"),
    Item("ResetCompareProgramAction", "Reset Compare Program...", "CompareMenu"),
    Separator("SeparatorBuilder"),
    Item("SendToRequestBuilderAction", "Send It to Request Builder"),
    Item("ReissueSelectedAction", "Reissue Selected Requests"),
    Separator("SeparatorDelete"),
    Item("DeleteSelectedAction", "Delete Selected Records"),
    Item("DeleteUnselectedAction", "Delete All UnSelected Records"),
    Separator("SeparatorSelect"),
    Item("GrdSelectAllRowAction", "Select all rows"),
    Separator("SeparatorRawData"),
    Item("ViewRawDataAction", "View Raw Data..."),
};

constexpr std::array kViewMenu{
    Check("GroupByProcessAction", "Group By Process"),
    Check("GroupByWebPageAction", "Group By Webpage"),
    Check("ShowTimelineColumnAction", "Show Timeline Column"),
    Check("ShowSummaryPanelAction", "Show Summary Panel"),
    Check("ShowGroupByBoxAction", "Show Group by box"),
    Separator("SeparatorLayouts"),
    Item("RestoreDefaultViewAction", "Restore to Default View"),
    Item("Version2ViewAction", "Classic View (Version 2)"),
    Separator("SeparatorColumns"),
    Item("BestFitAction", "Best Fit (all columns)"),
    Item("CustomizeColumnsAction", "Customize Columns..."),
    Separator("SeparatorExpand"),
    Item("CollapseAllAction", "Collapse All"),
    Item("ExpandAllAction", "Expand All"),
};

constexpr std::array kToolsMenu{
    Item("RequestBuilderAction", "HTTP Request Builder..."),
    Separator("SeparatorTools"),
    Item("EncodeDecodeAction", "Text Encode/Decode..."),
    Item("JsonViewerAction", "JSON Viewer..."),
    Separator("SeparatorCache"),
    Submenu("ClearCacheMenu", "Clear Cache"),
    Submenu("ClearCookieMenu", "Clear Cookie"),
};

constexpr std::array kAboutMenu{
    Item("CheckUpdateAction", "Check Update..."),
    Check("AutoCheckUpdateAction", "Enable Automatic Update"),
    Separator("SeparatorAbout"),
    Item("AboutAction", "About"),
};

// Each state starts from the item's own caption with fixed flag values, so a Prepare function only
// has to set what its facts change.
PreparedMenu Fresh(std::span<const MenuItemDef> items) {
  PreparedMenu m{items, {}};
  m.states.reserve(items.size());
  for (const auto& i : items) m.states.push_back({std::string(i.caption), true, true, false});
  return m;
}

}  // namespace

// These return views of the constant tables, which live for the whole program.
std::span<const MenuItemDef> RecordMenuItems() { return kRecordMenu; }
std::span<const MenuItemDef> ViewMenuItems() { return kViewMenu; }
std::span<const MenuItemDef> ToolsMenuItems() { return kToolsMenu; }
std::span<const MenuItemDef> AboutMenuItems() { return kAboutMenu; }

// The order of steps is free: each one sets different fields, apart from the request-only
// visibility loop, which sets visible and nothing else.
PreparedMenu PrepareRecordMenu(const RecordMenuFacts& f) {
  PreparedMenu m = Fresh(kRecordMenu);
  const bool request = f.grid == GridKind::Request;
  // Rows of the request grid only: stars, navigation, compare, the request builder, deletion.
  for (const auto name : {"AddStarAction", "RemoveStarAction", "Seperator21", "SeparatorNavigate",
                          "ClearAndNavigateURLAction", "NavigateURLAction", "SeparatorCompare", "CompareMenu",
                          "SeparatorBuilder", "SendToRequestBuilderAction", "ReissueSelectedAction",
                          "SeparatorDelete", "DeleteSelectedAction", "DeleteUnselectedAction"})
    m[name].visible = request;
  // Starring and deleting both act on the selection, so with no rows selected they stay visible on
  // the request grid but are disabled.
  m["AddStarAction"].enabled = m["RemoveStarAction"].enabled = f.selectedCount > 0;
  m["DeleteSelectedAction"].enabled = m["DeleteUnselectedAction"].enabled = f.selectedCount > 0;
  // Raw data: every detail grid but the cache and timing grids.
  const bool raw = f.grid == GridKind::Detail;
  m["SeparatorRawData"].visible = m["ViewRawDataAction"].visible = raw;

  // The URL is shortened once and reused in both navigation captions. Without a shown URL the two
  // items keep their table captions and are disabled.
  const std::string url = f.shownUrl ? ShortenCaptionText(*f.shownUrl) : std::string();
  m["NavigateURLAction"].enabled = m["ClearAndNavigateURLAction"].enabled = f.shownUrl.has_value();
  if (f.shownUrl) {
    m["NavigateURLAction"].caption = FormatCaption(kNavigateCaption, url);
    m["ClearAndNavigateURLAction"].caption = FormatCaption(kClearAndNavigateCaption, url);
  }
  m["GrdCopyCellAction"].caption = FormatCaption(kCopyCellCaption, ShortenCaptionText(f.focusedCellText));

  // The compare asks for a program when none is set: its items wait for exactly two rows only.
  const bool pair = f.selectedCount == 2;
  // On any grid other than the request grid the compare items are disabled as well as hidden. For
  // example, three selected rows, or two on a detail grid, leave them disabled.
  for (const auto name : {"CompareDecompressedAction", "CompareRawAction", "CompareHeadersAction"})
    m[name].enabled = request && pair;
  m["SendToRequestBuilderAction"].enabled = f.requestBuilderAvailable && f.requestFocused;
  m["ReissueSelectedAction"].enabled = f.reissueAvailable && f.requestFocused;
  return m;
}

// Checked states mirror the facts directly. Only the process grouping can be hidden, and only the
// summary panel can be disabled.
PreparedMenu PrepareViewMenu(const ViewMenuFacts& f) {
  PreparedMenu m = Fresh(kViewMenu);
  // The add-on has no process column to group by.
  m["GroupByProcessAction"].visible = !f.isAddon;
  m["GroupByProcessAction"].checked = f.groupedByProcess;
  m["GroupByWebPageAction"].checked = f.groupedByWebPage;
  m["ShowTimelineColumnAction"].checked = f.timelineShown;
  m["ShowSummaryPanelAction"].checked = f.summaryPanelShown;
  m["ShowSummaryPanelAction"].enabled = f.summaryPanelAvailable;
  m["ShowGroupByBoxAction"].checked = f.groupByBoxShown;
  return m;
}

// Both cache submenus share one availability flag.
PreparedMenu PrepareToolsMenu(const ToolsMenuFacts& f) {
  PreparedMenu m = Fresh(kToolsMenu);
  m["RequestBuilderAction"].enabled = f.requestBuilderAvailable;
  m["EncodeDecodeAction"].enabled = f.encodeDecodeAvailable;
  m["JsonViewerAction"].enabled = f.jsonViewerAvailable;
  m["ClearCacheMenu"].enabled = m["ClearCookieMenu"].enabled = f.cacheToolsAvailable;
  return m;
}

// The update check and the automatic update toggle are enabled together, and the toggle's tick
// follows f.automaticUpdate.
PreparedMenu PrepareAboutMenu(const AboutMenuFacts& f) {
  PreparedMenu m = Fresh(kAboutMenu);
  m["CheckUpdateAction"].enabled = m["AutoCheckUpdateAction"].enabled = f.updateCheckAvailable;
  m["AutoCheckUpdateAction"].checked = f.automaticUpdate;
  m["AboutAction"].enabled = f.aboutBoxAvailable;
  return m;
}

// ---- Layouts ----

int ColumnPosition(const GridLayout& layout, GridColumn column) {
  // The index in layout.columns is the position. -1 means the column is not in the layout.
  auto it = std::ranges::find(layout.columns, column, &GridLayoutColumn::column);
  return it == layout.columns.end() ? -1 : static_cast<int>(it - layout.columns.begin());
}

// For columns [A,B,C,D], moving D to 1 erases it to give [A,B,C], clamps 1 into 0..3, inserts to
// give [A,D,B,C], and renumbers the positions 0..3. An unknown column leaves the layout as it was.
void MoveColumn(GridLayout& layout, GridColumn column, int position) {
  const int from = ColumnPosition(layout, column);
  if (from < 0) return;
  const GridLayoutColumn moved = layout.columns[static_cast<size_t>(from)];
  layout.columns.erase(layout.columns.begin() + from);
  position = std::clamp(position, 0, static_cast<int>(layout.columns.size()));
  layout.columns.insert(layout.columns.begin() + position, moved);
  for (size_t i = 0; i < layout.columns.size(); ++i) layout.columns[i].position = static_cast<int>(i);
}

// Columns not in the layout are ignored, and ColumnVisible reports them as hidden.
void ShowColumn(GridLayout& layout, GridColumn column, bool visible) {
  if (const int at = ColumnPosition(layout, column); at >= 0) layout.columns[static_cast<size_t>(at)].visible = visible;
}

bool ColumnVisible(const GridLayout& layout, GridColumn column) {
  const int at = ColumnPosition(layout, column);
  return at >= 0 && layout.columns[static_cast<size_t>(at)].visible;
}

namespace {

// Starting widths at the default font: each default column shows its usual texts whole, and the
// default columns of the stand-alone program fit 1,280 pixels together.
int DefaultWidth(GridColumn c) {
  // Any column not listed below gets 110 pixels.
  switch (c) {
    case GridColumn::SeqNO:
      return 56;
    case GridColumn::Starred:
      return 26;
    case GridColumn::StartTick:
      return 84;
    case GridColumn::TimeLine:
      return 160;  // the phases of short requests stay a few pixels wide
    case GridColumn::Duration:
      return 64;
    case GridColumn::Verb:
      return 56;
    case GridColumn::HttpResult:
      return 270;  // error names such as "ERROR_INTERNET_CONNECTION_RESET", in bold
    case GridColumn::Received:
    case GridColumn::Sent:
    case GridColumn::BodySize:
      return 66;
    case GridColumn::Type:
      return 140;  // "application/javascript"
    case GridColumn::URL:
      return 230;
    case GridColumn::RedirectURL:
      return 78;
    case GridColumn::Process:
      return 130;
    case GridColumn::TimeStart:
    case GridColumn::TimeEnd:
      return 104;  // "hh:nn:ss:zzz" in bold
    default:
      return 110;
  }
}

// The add-on groups by web page and the stand-alone program groups by process.
GridColumn EditionGrouping(bool isAddon) { return isAddon ? GridColumn::WebPageID : GridColumn::Process; }

}  // namespace

// Each column's position is its index in DefaultColumnOrder. The edition's grouping column is
// grouped and then hidden as a column, and rows sort by SeqNO.
ViewLayout DefaultViewLayout(bool isAddon) {
  ViewLayout l;
  GridLayout& g = l.grid;
  for (const GridColumn c : DefaultColumnOrder())
    g.columns.push_back({c, static_cast<int>(g.columns.size()), DefaultWidth(c), ColumnShown(c, isAddon)});
  g.grouping = {EditionGrouping(isAddon)};
  ShowColumn(g, EditionGrouping(isAddon), false);
  g.sortColumn = GridColumn::SeqNO;
  return l;
}

// Starts from the defaults and then forces the preset: grouped by edition, timeline, summary
// panel, tick offset and star column shown, start time hidden.
ViewLayout RestoreToDefaultView(bool isAddon) {
  ViewLayout l = DefaultViewLayout(isAddon);
  GridLayout& g = l.grid;
  ApplyDefaultColumnPositions(g);
  SetGrouping(g.grouping, EditionGrouping(isAddon), true);
  ShowColumn(g, GridColumn::TimeLine, true);
  l.summaryPanelShown = true;
  ShowColumn(g, GridColumn::TimeStart, false);
  ShowColumn(g, GridColumn::StartTick, true);
  ShowColumn(g, GridColumn::Starred, true);
  ShowColumn(g, EditionGrouping(isAddon), false);
  return l;
}

// With the default widths, the URL gains 160 (timeline) + 84 (tick offset) - 104 (start time) =
// 140 pixels, going from 230 to 370.
ViewLayout Version2View(bool isAddon) {
  ViewLayout l = DefaultViewLayout(isAddon);
  GridLayout& g = l.grid;
  ApplyDefaultColumnPositions(g);
  SetGrouping(g.grouping, EditionGrouping(isAddon), false);
  ShowColumn(g, GridColumn::TimeLine, false);
  l.summaryPanelShown = false;
  g.groupByBoxShown = false;
  // Starred is moved before TimeStart, so the start time lands at index 2 after the star column at
  // 1.
  MoveColumn(g, GridColumn::Starred, 1);
  ShowColumn(g, GridColumn::Starred, true);
  MoveColumn(g, GridColumn::TimeStart, 2);
  ShowColumn(g, GridColumn::TimeStart, true);
  ShowColumn(g, GridColumn::StartTick, false);
  ShowColumn(g, EditionGrouping(isAddon), false);
  // The URL takes the room the timeline and the offset leave.
  const auto width = [&](GridColumn c) { return g.columns[static_cast<size_t>(ColumnPosition(g, c))].width; };
  g.columns[static_cast<size_t>(ColumnPosition(g, GridColumn::URL))].width +=
      width(GridColumn::TimeLine) + width(GridColumn::StartTick) - width(GridColumn::TimeStart);
  return l;
}

// Web-page and process grouping exclude each other: both are always removed, and other grouping
// columns stay. With on false this only clears them.
void SetGrouping(std::vector<GridColumn>& grouping, GridColumn column, bool on) {
  std::erase_if(grouping, [](GridColumn c) { return c == GridColumn::WebPageID || c == GridColumn::Process; });
  if (on) grouping.push_back(column);
}

// ---- Commands ----

namespace {

// Rows removed from the view: the engine closes up, the grid lays itself out again, and an empty
// view clears the detail view too.
void AfterRemoval(THttpViewCore& view) {
  if (view.Engine().RequestCount() == 0)
    view.ClearView();
  else
    view.RefreshGrid();
}

}  // namespace

// An empty selection returns before any refresh.
void DeleteSelectedRecords(THttpViewCore& view) {
  const auto selected = view.GetSelectedRequests();
  if (selected.empty()) return;
  for (const auto& r : selected) view.RemoveRequest(r);
  AfterRemoval(view);
}

// Requests are matched to the selection by object address. The walk runs from the last request to
// the first.
void DeleteAllUnselectedRecords(THttpViewCore& view) {
  const auto selected = view.GetSelectedRequests();
  std::unordered_set<const wi::IwiRequest*> keep;
  for (const auto& r : selected) keep.insert(r.get());
  const auto all = view.Engine().Requests();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (!keep.count(it->get())) view.RemoveRequest(*it);
  AfterRemoval(view);
}

// Stars are set on each request object, and then the grid is redrawn once.
void SetStarredOfSelected(THttpViewCore& view, bool starred) {
  const auto selected = view.GetSelectedRequests();
  if (selected.empty()) return;
  for (const auto& r : selected) r->SetStarred(starred);
  view.RefreshGrid();
}

// ---- Find ----

bool FindNext(IFindTarget& t, FindState& state, std::string_view text, bool up) {
  // Every group is expanded before the search, whether or not a match is found.
  t.ExpandAll();
  // A negative foundRecord marks a new search: the starting record is remembered. On later calls,
  // further matches inside the focused record's detail come before moving to another row.
  if (state.foundRecord < 0) {
    state.initialRecord = t.FocusedRecord();
  } else if (t.FindNextInDetail()) {
    state.foundRecord = t.FocusedRecord();
    t.MakeVisible(state.foundRecord);
    return true;
  }
  const int rows = t.RowCount();
  const int32_t focused = t.FocusedRecord();
  // If the focused record has no row, RowOfRecord's negative result is raised to row 0.
  int start = focused >= 0 ? std::max(t.RowOfRecord(focused), 0) : 0;
  // When the focus is still on the last match, the walk starts one row past it in the search
  // direction. For example, a match at row 4 searched downward resumes at row 5.
  if (focused >= 0 && focused == state.foundRecord) start += up ? -1 : 1;
  // Rows with no record (RecordAtRow < 0) and rows that do not match are passed over. The first
  // match gets focus, is scrolled into view and is reported through ShowMatch.
  for (int row = start; row >= 0 && row < rows; row += up ? -1 : 1) {
    const int32_t record = t.RecordAtRow(row);
    if (record < 0 || !t.Matches(record)) continue;
    t.FocusRecord(record);
    t.MakeVisible(record);
    state.foundRecord = record;
    t.ShowMatch(record);
    return true;
  }
  // With nothing further found, the earlier match is scrolled back into view before the not-found
  // tip is shown.
  if (state.foundRecord >= 0) t.MakeVisible(state.foundRecord);
  t.NotFound(FormatCaption(kNotFoundTip, text));
  return false;
}

}  // namespace cv
