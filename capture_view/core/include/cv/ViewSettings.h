// The capture view's settings: the key of each edition in the settings store, what lies under it
// (the properties the hosts restore, the grid layout, the "COMMON" section), the grid layout as
// JSON, and the view's help file.
//
// Under the settings key K:
//   K                           the properties store's values (kAutoScrollChecked, ...)
//   K\RequestGridTableView      value "Layout": the grid layout (GridLayoutToJson)
//   K\COMMON                    "ProcessesMRU" (recent programs), "COMPARE_UTILITY" (compare program)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cv/Edition.h"
#include "cv/GridColumns.h"
#include "cv/ViewManager.h"

namespace plat {
class SettingsStore;
}

namespace cv {

inline constexpr std::string_view kStandaloneEditionKey = "\\Software\\KestrovaSoft\\OmbrixStd\\3.x";  // verbatim
inline constexpr std::string_view kAddonEditionKey = "\\Software\\KestrovaSoft\\IEOmbrix\\3.x";        // verbatim
inline constexpr std::string_view kPropertiesSubKey = "\\Properties";                                // verbatim
inline constexpr std::string_view kGridLayoutSubKey = "RequestGridTableView";                        // verbatim
inline constexpr std::string_view kGridLayoutValue = "Layout";
inline constexpr std::string_view kCommonSection = "COMMON";               // verbatim
inline constexpr std::string_view kProcessesMRUValue = "ProcessesMRU";     // verbatim
inline constexpr std::string_view kCompareUtilityValue = "COMPARE_UTILITY";  // verbatim
// The properties store's values (component name "." property).
inline constexpr std::string_view kAutoCheckUpdateChecked = "AutoCheckUpdateAction.Checked";
inline constexpr std::string_view kAutoScrollChecked = "AutoScrollAction.Checked";
inline constexpr std::string_view kRequestGridHeight = "RequestGrid.Height";
inline constexpr std::string_view kShowSummaryPanelChecked = "ShowSummaryPanelAction.Checked";

inline constexpr char kDeleteGridLayoutTrace[] = "THttpViewFrame.RestoreToV2ViewActionExecute RegDeleteKey Raised.";  // verbatim
inline constexpr std::string_view kHelpFileName = "Ombrix.chm";  // verbatim

// The edition's key ("\Software\KestrovaSoft\OmbrixStd\3.x") and its settings key (+ "\Properties").
std::string EditionKey(Edition edition);
std::string GetSettingsKey(Edition edition);

// ---- Grid layout ----
struct GridLayoutColumn {
  GridColumn column;
  int position = 0;  // place among the columns, 0 first
  int width = 0;     // pixels; 0 keeps the default
  bool visible = true;
  bool operator==(const GridLayoutColumn&) const = default;
};
struct GridLayout {
  std::vector<GridLayoutColumn> columns;  // by component name in the JSON
  std::optional<GridColumn> sortColumn;
  bool sortAscending = true;
  std::vector<GridColumn> grouping;
  bool groupByBoxShown = false;
  bool operator==(const GridLayout&) const = default;
};
// {"format":"ombrix-grid-layout","version":1,"columns":[{"name":"SeqNO","position":0,"width":70,
//  "visible":true},...],"sort":{"column":"SeqNO","ascending":true},"grouping":["Process"],
//  "groupByBox":false}
std::string GridLayoutToJson(const GridLayout& layout);
// Nothing for text that is not such a layout. Columns of unknown names, and unknown fields, are
// left out; columns the text does not name are not in the result (they keep their place).
std::optional<GridLayout> GridLayoutFromJson(std::string_view json);
// Puts "NO.", "Starred", "OffSet" and "Timeline" first (in that order, the others after them in
// their order) and sorts by "NO." ascending: what every start re-imposes on the stored layout.
void ApplyDefaultColumnPositions(GridLayout& layout);
// A layout listing every column in order, missing ones from `defaults` appended after.
GridLayout CompleteLayout(const GridLayout& stored, const GridLayout& defaults);

// ---- The settings of one view in the store ----
class ViewSettings {
 public:
  ViewSettings(plat::SettingsStore& store, Edition edition);
  const std::string& Key() const noexcept { return key_; }

  std::optional<bool> ReadProperty(std::string_view name) const;
  std::optional<int64_t> ReadIntegerProperty(std::string_view name) const;
  std::error_code WriteProperty(std::string_view name, bool value);
  std::error_code WriteIntegerProperty(std::string_view name, int64_t value);

  // Nothing when the key or value is missing or the text is not a layout.
  std::optional<GridLayout> LoadGridLayout() const;
  std::error_code SaveGridLayout(const GridLayout& layout);
  // Deletes the edition's key + "\Properties\RequestGridTableView"; a failure other than a missing
  // key is traced (kDeleteGridLayoutTrace + class + ":" + message) and answered.
  std::error_code DeleteGridLayoutKey();

  // Values of the "COMMON" section.
  std::optional<std::string> ReadCommon(std::string_view name) const;
  std::error_code WriteCommon(std::string_view name, std::string_view value);

 private:
  plat::SettingsStore& store_;
  Edition edition_;
  std::string key_;
};

// ---- Help ----
// The HTML help of "Ombrix.chm": <dataDir>/help/index.html, a topic as its anchor.
std::string HelpFilePath(std::string_view dataDir);
std::string HelpTopicUrl(std::string_view dataDir, std::string_view topic);
// The install's data folder for a program in <prefix>/bin: <prefix>/share/ombrix. The build puts
// the help in the same place: <build>/share/ombrix for <build>/standalone/OmbrixStdV3.
std::string DataDirForProgram(std::string_view programDir);
// The tips of the Help command: the help file is missing, or no program could open it.
std::string HelpMissingTip(std::string_view helpFile);
std::string HelpNotOpenedTip(std::string_view helpFile);

}  // namespace cv
