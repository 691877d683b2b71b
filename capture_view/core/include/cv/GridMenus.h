// The capture view's menus without a display: the items of the record popup menu, the View, Tools and
// About menus in their order, and what each item shows when its menu opens (caption, shown, enabled,
// checked), worked out from a few facts of the grid. The Qt menus and the main window's copies of
// them are built from these tables and prepared by these functions, so both show the same.
//
// Also here: the short forms of cell texts and URLs in captions, which URLs may be opened, the
// layouts "Restore to Default View" and "Version 2.x View" as transforms of a layout description,
// and the find walk over the request grid's rows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/GridColumns.h"
#include "cv/ViewSettings.h"

namespace cv {

class THttpViewCore;

// ---- Texts ----
inline constexpr std::string_view kNavigateCaption = "Navigate to \"%s\"";                  // verbatim
inline constexpr std::string_view kClearAndNavigateCaption = "Clear And Navigate to \"%s\"";  // verbatim
inline constexpr std::string_view kCopyCellCaption = "Copy Cell \"%s\"";                    // verbatim
inline constexpr std::string_view kNotFoundTip = "Search string \"%s\" not found.";         // verbatim
inline constexpr std::string_view kOnlyHttpUrlsTip = "Only http and https URLs can be opened";
// Longest text a caption shows whole.
inline constexpr size_t kCaptionTextLength = 50;

// The text (UTF-8) as a caption shows it: whole up to 50 characters, else its first 50 and "...".
std::string ShortenCaptionText(std::string_view text);
// The format with its one "%s" replaced by the text.
std::string FormatCaption(std::string_view format, std::string_view text);
// Only http and https URLs are opened from the grid: URLs of loaded logs are outside input, and other
// schemes (file:, custom handlers) would start local programs.
bool IsOpenableUrl(std::string_view url);

// ---- Menus ----

// One item of a menu table, in menu order. A separator has no caption; an item with a submenu lists
// its items right after it with the submenu's name as parent.
struct MenuItemDef {
  std::string_view name;     // component name (object name of the Qt action)
  std::string_view caption;  // as the form shows it before preparation
  std::string_view parent;   // the submenu holding it; empty for the menu itself
  bool separator = false;
  bool submenu = false;
  bool checkable = false;
  std::string_view shortcut = {};
};

// What an item shows once its menu is prepared.
struct MenuItemState {
  std::string caption;
  bool visible = true;
  bool enabled = true;
  bool checked = false;
};

// A prepared menu: the state of each item of its table, in the same order.
struct PreparedMenu {
  std::span<const MenuItemDef> items;
  std::vector<MenuItemState> states;
  // The item's state by component name; throws for an unknown name.
  const MenuItemState& operator[](std::string_view name) const;
  MenuItemState& operator[](std::string_view name);
};

// The grids a record popup menu opens on.
enum class GridKind : uint8_t {
  Request,      // the request grid
  DetailCache,  // the detail view's cache grid
  DetailTiming, // the detail view's timing grid
  Detail,       // any other grid of the detail view (headers, cookies, query string...)
};

// The record popup menu's items ("GridRecordPopupMenu").
std::span<const MenuItemDef> RecordMenuItems();

// What the record popup menu's preparation reads.
struct RecordMenuFacts {
  GridKind grid = GridKind::Request;
  std::string focusedCellText;            // the target grid's focused cell (UTF-8)
  std::optional<std::string> shownUrl;    // URL of the request the detail view shows, if any (UTF-8)
  int selectedCount = 0;                  // selected data rows of the request grid
  bool requestFocused = false;            // a request row of the request grid is focused
  bool requestBuilderAvailable = false;   // the request builder window can be shown
  bool reissueAvailable = false;          // the request builder's client can send requests
};
PreparedMenu PrepareRecordMenu(const RecordMenuFacts& facts);

// The View menu ("ViewPopupMenu").
std::span<const MenuItemDef> ViewMenuItems();
struct ViewMenuFacts {
  bool isAddon = false;
  bool groupedByProcess = false;
  bool groupedByWebPage = false;
  bool timelineShown = true;
  bool summaryPanelShown = false;
  bool summaryPanelAvailable = false;  // the detail view has its summary panel
  bool groupByBoxShown = false;
};
PreparedMenu PrepareViewMenu(const ViewMenuFacts& facts);

// The Tools menu ("ToolsPopupMenu") and the About button's drop-down ("AboutPopupMenu").
std::span<const MenuItemDef> ToolsMenuItems();
struct ToolsMenuFacts {
  bool requestBuilderAvailable = false;
  bool encodeDecodeAvailable = false;
  bool jsonViewerAvailable = false;
  bool cacheToolsAvailable = false;
};
PreparedMenu PrepareToolsMenu(const ToolsMenuFacts& facts);
std::span<const MenuItemDef> AboutMenuItems();
struct AboutMenuFacts {
  bool updateCheckAvailable = false;
  bool automaticUpdate = true;
  bool aboutBoxAvailable = false;
};
PreparedMenu PrepareAboutMenu(const AboutMenuFacts& facts);

// ---- Layouts ----

// What the layout commands set: the grid's layout (columns in display order with visibility and
// width, sort, grouping, group-by box; the Timeline column's visibility is "Show Timeline Column")
// and the detail view's summary panel.
struct ViewLayout {
  GridLayout grid;
  bool summaryPanelShown = true;
};

// Where the column is in the layout's display order, -1 when absent.
int ColumnPosition(const GridLayout& layout, GridColumn column);
// Moves the column to the position (positions renumbered); shows or hides it.
void MoveColumn(GridLayout& layout, GridColumn column, int position);
void ShowColumn(GridLayout& layout, GridColumn column, bool visible);
bool ColumnVisible(const GridLayout& layout, GridColumn column);

// The grid's layout as built: the default columns in the default order and widths, grouped by the
// edition's column (Process; WebPage in the add-on) and sorted by NO.; every default column readable
// in a window 1280 pixels wide.
ViewLayout DefaultViewLayout(bool isAddon);
// "Restore to Default View": the built layout with NO./Starred/OffSet/Timeline first, grouped by the
// edition's column (hidden), timeline and summary panel on, TimeStart hidden, OffSet and Starred shown.
ViewLayout RestoreToDefaultView(bool isAddon);
// "Version 2.x View": the built layout without grouping, timeline, summary panel and group-by box;
// Starred second and TimeStart third, both shown; OffSet hidden; the edition's column hidden.
ViewLayout Version2View(bool isAddon);
// "Group By Process" / "Group By Webpage": drops both groupings, then with on groups by the column
// after the other grouping columns.
void SetGrouping(std::vector<GridColumn>& grouping, GridColumn column, bool on);

// ---- Commands of the record menu ----

// "Delete Selected Records": the selected rows leave the view (the requests stay in the store and in
// their groups; one notified again comes back as a new row); the detail view is cleared when no row
// is left.
void DeleteSelectedRecords(THttpViewCore& view);
// "Delete All UnSelected Records": every row but the selected ones leaves the view, in one update.
void DeleteAllUnselectedRecords(THttpViewCore& view);
// "Add Star" / "Remove Star" on every selected request; nothing when no row is selected.
void SetStarredOfSelected(THttpViewCore& view, bool starred);

// ---- Find ----

// What the find walk needs of the grid and the finder. Rows are the grid's visible rows in display
// order (group rows included, every group expanded for the walk).
class IFindTarget {
 public:
  virtual ~IFindTarget() = default;
  virtual void ExpandAll() = 0;
  virtual int RowCount() = 0;
  // The record of a data row, -1 for a group row.
  virtual int32_t RecordAtRow(int row) = 0;
  virtual int RowOfRecord(int32_t record) = 0;  // -1 when not shown
  virtual int32_t FocusedRecord() = 0;          // -1 when none
  virtual void FocusRecord(int32_t record) = 0;
  virtual void MakeVisible(int32_t record) = 0;
  // The finder: whether the record's request matches the search.
  virtual bool Matches(int32_t record) = 0;
  // The next match inside the detail view of the request found last; true when there was one.
  virtual bool FindNextInDetail() = 0;
  // Shows the match of the found record in the detail view by the search's scope.
  virtual void ShowMatch(int32_t record) = 0;
  virtual void NotFound(const std::string& tip) = 0;
};

// The find's state between calls: the record found last (-1: none yet) and the record focused when
// the search began.
struct FindState {
  int32_t foundRecord = -1;
  int32_t initialRecord = -1;
};

// One "find next": first the detail view of the request found last, then the rows from the focused
// one (the next one when it is the found one) down (up = false) or up, the first match focused and
// shown; else the tip "Search string \"<text>\" not found.". True when something was found.
bool FindNext(IFindTarget& target, FindState& state, std::string_view text, bool up);

}  // namespace cv
