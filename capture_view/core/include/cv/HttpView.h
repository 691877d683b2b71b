// The capture view's pipeline without a display: the intake of notifications, the to-do list of
// requests announced since the last flush, the flush that moves them into the grid in one batch per
// timer tick, trimming to the row cap, the request accessors and the view's events. The Qt frame
// gives it the grid (IGridPresenter) and the detail view (IDetailView); everything runs on the GUI
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "cv/GridEngine.h"
#include "cv/ViewManager.h"

namespace wi {
struct IwiRequestMgr;
struct IwiSummaryInfo;
}

namespace cv {

// What a flush changed in the row list: records added (in order), records whose request changed,
// or everything (holes closed, rows removed).
struct GridChange {
  std::vector<int32_t> appended;
  std::vector<int32_t> refreshed;
  bool rebuild = false;
};

// What the pipeline needs of the grid widget. Records are the engine's record indexes; -1 is none.
// The view core is the grid engine's only writer; the presenter observes each change it makes: the
// insertions of an append (IGridAppendObserver), a rebuild, and the end of every change.
class IGridPresenter : public IGridAppendObserver {
 public:
  virtual ~IGridPresenter() = default;
  // The grid's column filter drop-down is open.
  virtual bool FilterDropDownShown() = 0;
  // The window that holds the view is the application's active window.
  virtual bool WindowActive() = 0;
  virtual bool IsVisible() = 0;
  virtual void SetFlushInterval(int milliseconds) = 0;
  virtual void SetFlushTimerEnabled(bool enabled) = 0;
  virtual void SetClearEnabled(bool enabled) = 0;
  // The start, stop or pause button changed.
  virtual void CaptureButtonsChanged() {}
  // A grid update: inside it the core changes the engine and tells the presenter.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  void BeforeInsert(const GridGroup& /*parent*/, int32_t /*first*/, int32_t /*last*/) override {}
  void AfterInsert() override {}
  // Around a rebuild of the shown tree (records renumbered, groups remade).
  virtual void BeforeRebuild() {}
  virtual void AfterRebuild() {}
  // The engine holds the change now (appended rows shown, refreshed rows to be read again).
  virtual void ChangeApplied(const GridChange& /*change*/) {}
  // The decimal point of the user's locale, for the grid's texts.
  virtual char DecimalPoint() { return '.'; }
  // The record of the top row in view (-1 for a group row or an empty grid), and scrolling back to it.
  virtual int32_t TopRecord() = 0;
  virtual void SetTopRecord(int32_t record) = 0;
  virtual int32_t FocusedRecord() = 0;
  // Focuses the record's row and scrolls it into view.
  virtual void FocusRecord(int32_t record) = 0;
  // Opens the groups that hold the record, without scrolling.
  virtual void ExpandToRecord(int32_t record) = 0;
  // Records of the selected data rows in selection order (group rows are not records).
  virtual std::vector<int32_t> SelectedRecords() = 0;
};

// The detail view below the grid.
class IDetailView {
 public:
  virtual ~IDetailView() = default;
  virtual void ShowRequest(const Ref<wi::IwiRequest>& request) = 0;
  virtual void Clear() = 0;
  // The view was cleared: Clear, and what the detail view keeps across requests (the summary card)
  // emptied too.
  virtual void ClearAll() = 0;
  // New requests joined the groups while the shown request stayed: what the detail view shows of the
  // groups (the summary card) follows them.
  virtual void GroupsChanged() {}
  // Its Content tab is the active page (the grid takes the focus back after a focus change).
  virtual bool ContentTabActive() = 0;
};

// The group times: the earliest start and the latest completion, as unsigned 32-bit ticks.
void UpdateGroupTimes(wi::IwiSummaryInfo& group, wi::IwiRequest& request);

// The first interval of the flush timer, and the intervals after a flush with work.
inline constexpr int kFirstFlushInterval = 200;
inline constexpr int kActiveFlushInterval = 250;
inline constexpr int kInactiveFlushInterval = 500;

class IProgramStarter;

// What a view is built with: the request store whose requests it shows (null: none; a row then
// stands for its request as it is), the edition, and the program's launcher that its capture
// controls start programs with (borrowed, outlives the view; null in the add-on, whose Start has no
// targets, and in views that only show logs).
struct ViewSetup {
  Ref<wi::IwiRequestMgr> store;
  Edition edition = Edition::StandAlone;
  IProgramStarter* programStarter = nullptr;
};

class THttpViewCore : public IViewSink {
 public:
  using NewRequestEvent = std::function<void(const Ref<wi::IwiRequest>& request, bool& discard)>;
  using RequestEvent = std::function<void(const Ref<wi::IwiRequest>& request)>;

  // The engine is grouped by the edition's column (Process; WebPage in the add-on) and sorted by NO.
  THttpViewCore(IGridPresenter& grid, THttpViewManager& manager, ViewSetup setup);
  ~THttpViewCore() override;

  // The grid engine, to read: every change goes through the core.
  const GridEngine& Engine() const noexcept { return engine_; }
  const ViewSetup& Setup() const noexcept { return setup_; }
  // The manager's all-requests summary when the view shows a store (its times follow the requests
  // this view takes in); empty otherwise.
  Ref<wi::IwiSummaryInfo> AllRequestsSummary() const;
  void SetDetailView(IDetailView* detail) noexcept { detail_ = detail; }

  NewRequestEvent OnNewRequest;
  RequestEvent OnUpdateRequest;
  // The request the grid focuses, as it changes; none once the view was cleared or lost it.
  RequestEvent OnSelectedRequestChanged;

  // ---- Intake and flush ----
  void DoReceivedRequest(const Ref<wi::IwiRequest>& request);
  // The flush timer's tick: flush and trim unless paused or stopped.
  void OnFlushTimer();
  void FlushTodoRequests();
  void TrimGridRows();
  size_t TodoCount() const noexcept { return todo_.size(); }
  // Forgets the requests announced since the last flush (Clear).
  void ClearTodoRequests() noexcept {
    todo_.clear();
    todoSet_.clear();
  }
  bool Flushing() const noexcept { return flushing_; }
  // A flush of some view of the process is running.
  static bool FlushRunning() noexcept;

  // ---- Rows ----
  // The record of a known request, else a new record (focused when it is the grid's only row).
  int32_t AddOrUpdateGridRow(const Ref<wi::IwiRequest>& request);
  bool FindRequestRow(const Ref<wi::IwiRequest>& request) const;
  void RefreshGrid();
  // Layout changes, each followed by a rebuild.
  void SetGrouping(std::vector<GridColumn> columns);
  void SortBy(GridColumn column, bool ascending);
  void SetFilter(RowFilter filter);
  // The columns the grid shows: their texts are read as rows come in (GridEngine::SetKeptColumns).
  void SetKeptColumns(std::span<const GridColumn> columns) { engine_.SetKeptColumns(columns); }
  // The user opened or closed a group (kept by path across rebuilds).
  void SetExpanded(const std::string& path, bool expanded);

  // ---- Requests ----
  Ref<wi::IwiRequest> GetRequestAtRecord(int32_t record) const;
  Ref<wi::IwiRequest> GetFocusedRequest();
  std::vector<Ref<wi::IwiRequest>> GetSelectedRequests();
  // The requests of every row that passes the filter, by sequence number.
  std::vector<Ref<wi::IwiRequest>> GetVisibleRequests() const;
  Ref<wi::IwiRequest> ShownRequest() const { return shown_; }
  // The grid's focused row moved.
  void FocusedRecordChanged(int32_t record);

  // ---- Buttons and actions ----
  bool StopDown() const noexcept { return stopDown_; }
  bool PauseDown() const noexcept { return pauseDown_; }
  bool AutoScroll() const noexcept { return autoScroll_; }
  void SetAutoScroll(bool on) noexcept { autoScroll_ = on; }

  // ---- IViewSink ----
  void WMNotifyReceived(const Ref<wi::IwiNotify>& notify) override;
  bool IsVisible() override { return grid_.IsVisible(); }
  void ClearView() override;
  void RemoveRequest(const Ref<wi::IwiRequest>& request) override;
  void SetCaptureButtons(bool started) override;
  void SetPauseButton(bool down) override;
  // The request the builder sent to url: the newest shown row whose URL names it (SameRequestURL)
  // takes the focus, its groups open and the detail view shows it. Requests announced since the
  // last tick are taken in first, unless the view is paused or stopped. No such row: nothing moves.
  void LocateURL(const std::string& url) override;
  void BeginGridUpdate() override { grid_.BeginUpdate(); }
  void GridDataChanged() override;
  void EndGridUpdate() override { grid_.EndUpdate(); }
  void SetGridTimerEnabled(bool enabled) override { grid_.SetFlushTimerEnabled(enabled); }

 private:
  void ShowInDetail(const Ref<wi::IwiRequest>& request);
  // The shown request is gone (cleared, removed): OnSelectedRequestChanged with none.
  void ForgetShown();
  // The engine's one way to change: appended rows when they fit, else a rebuild; then the presenter.
  void ApplyGridChange(const GridChange& change);
  void RebuildGrid();
  void RefreshTextContext();

  IGridPresenter& grid_;
  THttpViewManager& manager_;
  const ViewSetup setup_;
  Ref<wi::IwiSummaryInfo> allRequests_;  // held while the text context points at it
  IDetailView* detail_ = nullptr;
  GridEngine engine_;
  // Requests announced since the last flush, by sequence number, each once.
  std::vector<Ref<wi::IwiRequest>> todo_;
  std::unordered_set<const wi::IwiRequest*> todoSet_;
  Ref<wi::IwiRequest> shown_;
  int32_t pendingFocus_ = -1;
  bool flushing_ = false;
  bool stopDown_ = false;
  bool pauseDown_ = false;
  bool autoScroll_ = true;
};

}  // namespace cv
