// The capture view: the request grid over the capture pipeline's engine, the detail panel below a
// splitter, the flush timer and the status tip. The grid is a tree view while grouped and a flat
// table view while not: a tree view lays out every top-level row again after each insertion, which
// a million ungrouped rows would pay on every flush, while a table's rows are uniform sections. Only
// the shown view is attached to the model; both share one selection model, so the selection, focus
// and the connections to them outlive a switch, and the column header's state moves to the view
// shown. The pipeline itself (cv::THttpViewCore) holds every
// rule; this frame gives it the grid and shows its results. Menus, capture controls, filters and the
// detail view come from their own units through the seams below.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "cv/HttpView.h"
#include "cv/ViewSettings.h"

class QAction;
class QIcon;
class QLabel;
class QHeaderView;
class QItemSelectionModel;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolBar;
class QTreeView;
class QAbstractItemView;

namespace plat::browser {
struct IWebBrowser2;
}

namespace cvqt {

class THttpViewBrowserLink;
class RequestGridModel;
class TRequestViewFrame;
class THttpCaptureControls;
class TGridMenus;
class TViewLogTools;
class TCaptureViewFinder;

class THttpViewFrame : public QWidget, private cv::IGridPresenter {
  Q_OBJECT

 public:
  // Shows the requests of the setup's store and groups the grid by its edition's column; the host
  // registers the view with the manager (GetViewManager().RegisterView(&Core())).
  explicit THttpViewFrame(cv::ViewSetup setup, QWidget* parent = nullptr, cv::THttpViewManager* manager = nullptr);
  ~THttpViewFrame() override;

  cv::THttpViewCore& Core() noexcept { return *core_; }
  RequestGridModel& Model() noexcept { return *model_; }
  // Load, the Save and Filters menus, compare and the cache tools (cvqt/forms/ViewLogTools.h).
  TViewLogTools& LogTools() noexcept { return *logTools_; }
  // The request grid shown: the tree while grouped, the flat table while not.
  QAbstractItemView& RequestGrid() noexcept { return *activeGrid_; }
  // The two views: the tree is attached to the model only while grouped, the table only while not.
  QTreeView& GroupTree() noexcept { return *tree_; }
  QTableView& FlatGrid() noexcept { return *table_; }
  // One of the two request grid views.
  bool IsRequestGrid(const QAbstractItemView* view) const noexcept;
  // The column header of the grid shown (sizes, order, hidden columns, sort indicator).
  QHeaderView& GridHeader() const noexcept;
  // Sizes the column to the widths of the header and of the rows the header samples.
  void ResizeColumnToContents(int section);
  QWidget& DetailPanel() noexcept { return *detailPanel_; }
  QToolBar& ToolBar() noexcept { return *toolBar_; }
  QAction& AutoScrollAction() noexcept { return *autoScrollAction_; }
  QAction& ClearAction() noexcept { return *clearAction_; }
  QTimer& AddRequestToGridTimer() noexcept { return *flushTimer_; }
  // Start, Stop, Pause, Clear and the capture target (HttpViewCaptureControls.cpp).
  THttpCaptureControls& CaptureControls() noexcept { return *captureControls_; }
  QAction& HelpAction() noexcept { return *helpAction_; }

  // ---- Settings (HttpViewSettings.cpp) ----
  // The recent programs and the grid layout; the first four columns and the sort by "NO." are put
  // back whatever the stored layout says.
  void LoadSettings(const cv::ViewSettings& settings);
  std::error_code SaveSettings(cv::ViewSettings& settings);
  // The properties store's values: "Auto Scroll" and the grid's height (the hosts decide when).
  void RestoreProperties(const cv::ViewSettings& settings);
  std::error_code StoreProperties(cv::ViewSettings& settings);
  // The grid's layout as shown, and showing one (columns the layout does not name keep their place).
  cv::GridLayout CurrentGridLayout() const;
  void ApplyGridLayout(const cv::GridLayout& layout);
  // Opens the help (cv::HelpFilePath of DataDir) with the desktop's opener (ShellHooks); a tip says
  // when it is missing or cannot be opened.
  void OpenHelp();
  // The folder of the program's data: the install's for the running program (cv::DataDirForProgram),
  // unless one is set.
  std::string DataDir() const;
  void SetDataDir(std::string dir) { dataDir_ = std::move(dir); }
  // The record popup menu, the View, Tools and About menus, Find and the layout commands.
  TGridMenus& Menus() noexcept { return *menus_; }
  // Find: the options, the finder and the find dialog behind the Find action.
  TCaptureViewFinder& Finder() noexcept { return *finder_; }

  // The detail view shown in DetailPanel (borrowed); the panel shows once one is set.
  void SetDetailView(cv::IDetailView* detail, QWidget* widget);
  // The request detail view in DetailPanel, made on first call; it follows the grid's focused row.
  TRequestViewFrame& GetDetailFrame();
  bool HasDetailFrame() const noexcept { return detailFrame_ != nullptr; }
  // The summary card's double-click: the filter cleared and set to one condition, the status column
  // equal to that text, and made active.
  void FilterOnStatus(const QString& statusText);
  // The column filter drop-down opened or closed (the flush waits while it is open).
  void SetFilterDropDownShown(bool shown) { filterDropDownShown_ = shown; }

  // Groups by the columns (empty: no grouping), hiding the grouping columns, and rebuilds.
  void SetGrouping(const std::vector<cv::GridColumn>& columns);
  void SortBy(cv::GridColumn column, Qt::SortOrder order);

  // The status tip: kind 1 red (errors), others maroon; hidden after the milliseconds.
  void ShowInfoTip(const QString& text, int kind, int milliseconds);
  QLabel& TipStaticText() noexcept { return *tip_; }
  // The system's errors as a red tip, anything else only traced (no dialog).
  void ApplicationException(const std::exception& e);
  // The hourglass and the wait window while the view is shown (WaitOperationForm.h).
  void BeginWaitOperation();
  void EndWaitOperation();

  // ---- The browser add-on (HttpViewAddon.cpp) ----
  // Shows (active) or hides the view in the add-on's band: the first view of the process that
  // becomes active starts capture, the last one that goes stops it; the start and stop buttons
  // follow the manager's capture state.
  void SetViewActive(bool active);
  bool ViewActive() const noexcept { return viewActive_; }
  // The browser whose pages the view tracks (HostBrowser; nil: none). Marks the calling thread as
  // the browser's window thread. A failure to connect to the browser's events is traced.
  void SetIE(plat::browser::IWebBrowser2* browser);
  plat::browser::IWebBrowser2* HostBrowser() const noexcept;
  // The request grid's height, which the view keeps (the band keeps it within its own height): the
  // grid is a top panel of that height and the detail panel fills the rest, so a window that grows
  // or shrinks gives or takes the room from the detail panel, and the stored height comes back as
  // it was stored. A height set before the first show waits for it (the splitter has no height of
  // its own until then); a view shown without one gives the grid its first share of the room. The
  // user's drag of the splitter sets it too.
  int RequestGridHeight() const;
  void SetRequestGridHeight(int height);

 signals:
  // The grid shown changed (grouping turned on or off): menus and actions follow it.
  void GridViewChanged(QAbstractItemView* view);
  // The grid is grouped by other columns (or no longer grouped), whoever changed it.
  void GroupingChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // ---- cv::IGridPresenter ----
  bool FilterDropDownShown() override { return filterDropDownShown_; }
  bool WindowActive() override;
  // Shown within its own window: a band in a browser window that is itself hidden (a browser made
  // for a script) still takes requests.
  bool IsVisible() override { return isVisibleTo(window()); }
  void SetFlushInterval(int milliseconds) override;
  void SetFlushTimerEnabled(bool enabled) override;
  void SetClearEnabled(bool enabled) override;
  void CaptureButtonsChanged() override;
  void BeginUpdate() override {}
  void BeforeInsert(const cv::GridGroup& parent, int32_t first, int32_t last) override;
  void AfterInsert() override;
  void BeforeRebuild() override;
  void AfterRebuild() override;
  void ChangeApplied(const cv::GridChange& change) override;
  char DecimalPoint() override;
  void EndUpdate() override {}
  int32_t TopRecord() override;
  void SetTopRecord(int32_t record) override;
  int32_t FocusedRecord() override;
  void FocusRecord(int32_t record) override;
  void ExpandToRecord(int32_t record) override;
  std::vector<int32_t> SelectedRecords() override;

  void Guard(const char* routine, const std::function<void()>& f) noexcept;
  void ApplyGroupRows();
  // Sets up a request grid view (both views look and act alike).
  void SetUpGridView(QAbstractItemView& view, QHeaderView& header);
  // Attaches the view to the model with the shared selection, or detaches it.
  void AttachGridView(QAbstractItemView& view);
  void DetachGridView(QAbstractItemView& view);
  // Shows the flat table or the tree around the change of grouping, the header's state carried over.
  void SwitchGridView(bool flat, const std::function<void()>& change);
  // The engine keeps the texts of the shown columns as rows come in.
  void UpdateKeptColumns();
  void PlaceTip();
  // Gives the grid the height the view keeps and the detail panel the rest of the splitter's room
  // (nothing before the first show, nor while the detail panel is hidden or collapsed).
  void ApplyGridHeight();

  std::unique_ptr<cv::THttpViewCore> core_;
  RequestGridModel* model_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QStackedWidget* gridStack_ = nullptr;
  QTreeView* tree_ = nullptr;
  QTableView* table_ = nullptr;
  QAbstractItemView* activeGrid_ = nullptr;
  QItemSelectionModel* selection_ = nullptr;
  QWidget* detailPanel_ = nullptr;
  QLabel* tip_ = nullptr;
  QTimer* flushTimer_ = nullptr;
  QTimer* tipTimer_ = nullptr;
  QAction* autoScrollAction_ = nullptr;
  QAction* clearAction_ = nullptr;
  QAction* helpAction_ = nullptr;
  THttpCaptureControls* captureControls_ = nullptr;
  TGridMenus* menus_ = nullptr;
  TCaptureViewFinder* finder_ = nullptr;
  cv::IDetailView* detail_ = nullptr;
  TRequestViewFrame* detailFrame_ = nullptr;
  bool filterDropDownShown_ = false;
  bool shownOnce_ = false;
  // The grid's height the view keeps; none until one is given or the view shows.
  std::optional<int> gridHeight_;
  std::string dataDir_;
  TViewLogTools* logTools_ = nullptr;
  cv::THttpViewManager* manager_ = nullptr;
  bool viewActive_ = false;
  // The browser and the connection of its events (shared_ptr: complete only in HttpViewAddon.cpp).
  std::shared_ptr<THttpViewBrowserLink> browserLink_;
};

// Shows the action's button on the toolbar as its glyph only (the caption is its tooltip unless it
// has a hint of its own); menus that share the action keep showing its caption without the glyph.
void ShowGlyphOnly(QToolBar& toolBar, QAction& action, const QIcon& glyph);

}  // namespace cvqt
