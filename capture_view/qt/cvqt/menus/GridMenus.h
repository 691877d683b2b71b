// The capture view's menus: the record popup menu of the request grid and the detail view's grids,
// the View, Tools and About menus, Find, and the layout commands behind them. Items, captions and
// states come from the core's menu tables (cv/GridMenus.h); this unit makes the actions, prepares
// them when a menu opens and does what they say to the frame's grid.
//
// The main window copies these menus into its own ("&Grid", "&View"): the menus and their actions
// are public, and their preparation (GridRecordPopupMenuPopup, ViewPopupMenuPopup) can run without
// showing the popup, so the copies show the same captions and states.
//
// The compare items are the view's log tools' (cvqt/forms/ViewLogTools.h) and "View Raw Data..." is
// the detail view's action: both are handed in when the menus are made, and the detail view's grids
// open the record menu from then on. Items whose windows belong to other parts of the program
// (request builder, summary panel, encode/decode, cache tools, update check, about box, finder) are
// present and disabled until those windows are attached through the Available* switches.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "cv/GridMenus.h"
#include "cv/Reissue.h"
#include "cvqt/actions/GridActionsModule.h"
#include "vx/GenUtil.h"

namespace wi {
struct IwiRequest;
}

class QAbstractItemView;
class QAction;
class QLabel;
class QMenu;
class QToolBar;

namespace cv {
class IRequestBuilderWindow;
class THttpViewManager;
}

namespace cvqt {

class THttpViewFrame;
class TGridActionsModule;
class TRequestViewFrame;
class TViewLogTools;

class TGridMenus : public QObject {
  Q_OBJECT

 public:
  // Adds the Find, View, Filter (the log tools' filter menu), Tools and About buttons to the frame's
  // toolbar before Help, the group-by box above the grid, and the record popup menu to the request grid and to the
  // detail view's grids. The record menu's compare items are the log tools' actions, its "View Raw Data..." the detail
  // view's.
  TGridMenus(THttpViewFrame& frame, cv::THttpViewManager& manager, TViewLogTools& logTools, TRequestViewFrame& detail);
  ~TGridMenus() override;

  QMenu* GridRecordPopupMenu = nullptr;
  QMenu* ViewPopupMenu = nullptr;
  QMenu* ToolsPopupMenu = nullptr;
  QMenu* AboutPopupMenu = nullptr;
  // The frame's own menu: no items, so a right click outside the grids opens nothing.
  QMenu* EmptyPopupMenu = nullptr;
  QAction* FindAction = nullptr;
  QAction* EditorFindAction = nullptr;
  QAction* EditorFindNextAction = nullptr;
  QAction* EditFindPrevAction = nullptr;
  // The action (or submenu action) of a menu item by its component name; null when unknown.
  QAction* Action(std::string_view name) const;

  // What other windows offer once they exist.
  struct Availability {
    bool requestBuilder = false;
    bool reissue = false;
    bool summaryPanel = false;
    bool encodeDecode = false;
    bool cacheTools = false;
    bool updateCheck = false;
    bool aboutBox = false;
  };
  Availability Available;
  // Deletes the stored grid layout (the settings store sets it).
  std::function<void()> DeleteStoredLayout;

  // The record popup menu's preparation for the grid it opens on (the request grid or a grid of the
  // detail view).
  void GridRecordPopupMenuPopup(QAbstractItemView* grid);
  // The View menu's check marks read back from the grid.
  void ViewPopupMenuPopup();

  // ---- Find ----
  // What the finder supplies to a find over the request grid.
  struct FindHooks {
    std::function<bool(const vx::Ref<wi::IwiRequest>& request)> matches;
    // The next match inside the detail view of the request found last.
    std::function<bool()> findNextInDetail;
    // Shows the match in the detail view by the search's scope.
    std::function<void(const vx::Ref<wi::IwiRequest>& request)> showMatch;
  };
  // One "find next" from the focused row, down or up; the tip "Search string ... not found." when
  // no row matches. The find's state is the view's, kept between calls.
  bool FindNext(const QString& text, bool up, const FindHooks& hooks);
  cv::FindState& FindState() noexcept { return findState_; }

  // "Show Summary Panel": the detail view's summary panel shown or hidden and the check mark set.
  void SetSummaryPanelShown(bool shown);
  bool SummaryPanelShown() const noexcept { return summaryPanelShown_; }

  // ---- Reissue ----
  // "Reissue Selected Requests": the selected requests sent once more; a tip tells how it ended.
  void ReissueSelected();
  // The options of the reissue's client, made on first use (tests add their server's certificate).
  plat::HttpClientOptions ReissueClientOptions;
  // The reissue's client; null before the first reissue.
  cv::TReissuer* Reissuer() const noexcept { return reissuer_.get(); }

  // ---- Layout ----
  void ApplyLayout(const cv::ViewLayout& layout);
  // The layout the grid shows now.
  cv::ViewLayout CurrentLayout() const;
  void SetGrouping(cv::GridColumn column, bool on);
  void BestFit();
  void ShowColumnChooser();
  QDialog* ColumnChooser() const { return chooser_.data(); }
  QLabel* GroupByBox() const { return groupByBox_; }
  // "Show Group by box": the box shown or hidden and the check mark set.
  void SetGroupByBoxShown(bool shown);
  void CollapseAll();
  void ExpandAll();

 private:
  bool IsAddon() const;
  QMenu* BuildMenu(std::span<const cv::MenuItemDef> items, const char* name);
  void Apply(QMenu* menu, const cv::PreparedMenu& prepared);
  void Connect();
  void PopupOn(QAbstractItemView* grid, const QPoint& pos);
  void Navigate(bool clearFirst);
  // The request builder shown in the view window's style (normal or stay-on-top).
  cv::IRequestBuilderWindow& ShowRequestBuilder();
  // The detail view's text viewer's find actions (EditorFindAction, F3, Shift+F3).
  void ConnectEditorFind();
  void ExpandFirstRow();
  void UpdateGroupByBox();

  THttpViewFrame& frame_;
  cv::THttpViewManager& manager_;
  TViewLogTools& logTools_;
  TRequestViewFrame& detail_;
  // This thread's module, shared with the other views of the thread; ended with the last of them.
  GridActionsModuleUse module_;
  std::map<std::string, QPointer<QAction>, std::less<>> actions_;
  // The record menu was prepared for the grid it pops up on (a popup of a grid); other openings
  // (keyboard, the main window's copy of the menu) prepare it for the request grid.
  bool popupPrepared_ = false;
  QLabel* groupByBox_ = nullptr;
  QPointer<QDialog> chooser_;
  bool summaryPanelShown_ = true;
  cv::FindState findState_;
  // Last, so it goes first: its client's events, which reach this object, end with it.
  std::unique_ptr<cv::TReissuer> reissuer_;
};

}  // namespace cvqt
