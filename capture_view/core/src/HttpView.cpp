#include "cv/HttpView.h"

#include <algorithm>

#include "cv/RequestBuilder.h"
#include "vx/CaseFold.h"
#include "vx/IntfList.h"
#include "vx/Trace.h"
#include "vx/Variant.h"
#include "wi/Notify.h"
#include "wi/OmbrixType.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"
#include "wi/WinInetUtil.h"

namespace cv {

namespace {

// One flush at a time in the process, whichever view runs it.
bool g_flushRunning = false;

// Clears the flush's marks however the flush ends.
class FlushScope {
 public:
  FlushScope(IGridPresenter& grid, bool& flushing) : grid_(grid), flushing_(flushing) {
    g_flushRunning = true;
    grid_.SetClearEnabled(false);
  }
  // Resets flushing_ and the process-wide flag and re-enables clearing even when the flush throws.
  // An exception from the grid here is only traced, because a destructor must not throw.
  ~FlushScope() {
    flushing_ = false;
    g_flushRunning = false;
    try {
      grid_.SetClearEnabled(true);
    } catch (...) {
      vx::TraceException("THttpViewFrame.FlushTodoRequests");
    }
  }
  FlushScope(const FlushScope&) = delete;
  FlushScope& operator=(const FlushScope&) = delete;

 private:
  IGridPresenter& grid_;
  bool& flushing_;
};

}  // namespace

// Widens the group's span to cover the request: the earliest start (a group start of 0 counts as
// unset) and the latest completion. The ticks are read under the request's lock, and a request
// without timing leaves the group unchanged.
void UpdateGroupTimes(wi::IwiSummaryInfo& group, wi::IwiRequest& request) {
  uint32_t start = 0, complete = 0;
  {
    wi::RequestLock lock(&request);
    auto timing = request.GetTimingInfos();
    if (!timing) return;
    start = timing->GetStartTick();
    complete = timing->GetRequestComplete();
  }
  if (group.GetTimeStart() == 0 || start < group.GetTimeStart()) group.SetTimeStart(start);
  if (group.GetTimeEnd() < complete) group.SetTimeEnd(complete);
}

THttpViewCore::THttpViewCore(IGridPresenter& grid, THttpViewManager& manager, ViewSetup setup)
    : grid_(grid), manager_(manager), setup_(std::move(setup)), allRequests_(AllRequestsSummary()) {
  // Rows group by web page in the add-on and by process otherwise, sort by ascending sequence
  // number, and keep only the columns that edition shows.
  const bool addon = setup_.edition == Edition::AddOn;
  GridTextContext context;
  context.isAddon = addon;
  context.store = setup_.store.get();
  context.allRequests = allRequests_.get();
  engine_.SetTextContext(context);
  engine_.SetGrouping({addon ? GridColumn::WebPageID : GridColumn::Process});
  engine_.SetSort(GridColumn::SeqNO, /*ascending=*/true);
  std::vector<GridColumn> shown;
  for (GridColumn c : DefaultColumnOrder())
    if (ColumnShown(c, addon)) shown.push_back(c);
  engine_.SetKeptColumns(shown);
  engine_.Rebuild();
}

THttpViewCore::~THttpViewCore() = default;

Ref<wi::IwiSummaryInfo> THttpViewCore::AllRequestsSummary() const {
  return setup_.store ? manager_.GetAllRequestsSummary() : nullptr;
}

bool THttpViewCore::FlushRunning() noexcept { return g_flushRunning; }

void THttpViewCore::WMNotifyReceived(const Ref<wi::IwiNotify>& notify) {
  if (!notify) return;
  const std::string guid = notify->GetRequestGUID();
  // Notifications that come while stopped or paused are lost for this view; the store keeps them.
  if (guid.empty() || stopDown_ || pauseDown_) return;
  if (!setup_.store) return;
  if (auto request = setup_.store->Find(guid)) DoReceivedRequest(request);
}

// Group times are updated on every notification, but a request joins the pending list only once. A
// process group is created the first time its name is seen.
void THttpViewCore::DoReceivedRequest(const Ref<wi::IwiRequest>& request) {
  if (!request) return;
  if (auto pages = wi::WebPageInfoMgr())
    if (auto page = pages->Find(vx::Variant(request->GetIE_PageID()))) UpdateGroupTimes(*page, *request);
  if (auto procs = wi::ProcessInfoMgr()) {
    const std::string name = request->GetProcessName();
    auto group = procs->FindByName(name);
    if (!group) group = procs->AddByName(name);
    group->Add(request);
    UpdateGroupTimes(*group, *request);
  }
  if (auto all = AllRequestsSummary()) UpdateGroupTimes(*all, *request);
  if (!todoSet_.insert(request.get()).second) return;
  try {
    const int32_t seq = request->GetSeqNO();
    auto at = std::upper_bound(todo_.begin(), todo_.end(), seq,
                               [](int32_t s, const Ref<wi::IwiRequest>& r) { return s < r->GetSeqNO(); });
    todo_.insert(at, request);
  } catch (const std::exception& e) {
    todoSet_.erase(request.get());
    vx::Trace(std::string("THttpViewFrame.DoReceivedRequest  FTodoRequestList.AddSorted Raised:") + e.what());
  }
}

void THttpViewCore::OnFlushTimer() {
  if (pauseDown_ || stopDown_) return;
  FlushTodoRequests();
  TrimGridRows();
}

void THttpViewCore::FlushTodoRequests() {
  // An open filter drop-down or another view's running flush postpones the work to a later tick.
  // The timer's interval follows whether the window is active.
  if (grid_.FilterDropDownShown() || g_flushRunning || todo_.empty()) return;
  grid_.SetFlushInterval(grid_.WindowActive() ? kActiveFlushInterval : kInactiveFlushInterval);
  FlushScope scope(grid_, flushing_);

  const int32_t top = grid_.TopRecord();
  // Set after the scope exists, so the scope's destructor clears it however the flush ends;
  // FocusedRecordChanged ignores the grid meanwhile.
  flushing_ = true;
  grid_.BeginUpdate();
  const Ref<wi::IwiRequest> focused = GetFocusedRequest();
  int32_t lastNew = -1;
  bool seenFocused = false;
  std::vector<Ref<wi::IwiRequest>> discarded;
  GridChange change;
  // The batch leaves the list first: a request announced while the batch runs (from an event
  // handler) waits for the next flush instead of being lost or invalidating the loop.
  const std::vector<Ref<wi::IwiRequest>> batch = std::move(todo_);
  todo_.clear();
  // The set is emptied along with the list, so the batch's requests can be queued again by later
  // notifications.
  todoSet_.clear();
  for (const auto& r : batch) {
    if (FindRequestRow(r)) {
      change.refreshed.push_back(AddOrUpdateGridRow(r));
      if (OnUpdateRequest) OnUpdateRequest(r);
    } else {
      // OnNewRequest may refuse a new request. A refused request gets no row and is removed
      // through the manager only once the loop is done.
      bool discard = false;
      if (OnNewRequest) OnNewRequest(r, discard);
      if (discard) {
        discarded.push_back(r);
        continue;
      }
      lastNew = AddOrUpdateGridRow(r);
      change.appended.push_back(lastNew);
    }
    if (!seenFocused && r == focused) seenFocused = true;
  }
  for (const auto& r : discarded) manager_.RemoveRequest(r);
  ApplyGridChange(change);
  grid_.EndUpdate();
  // pendingFocus_ was set when the first request got a row. It is focused only after EndUpdate,
  // and only if the engine shows that record.
  if (pendingFocus_ >= 0) {
    if (engine_.IsShown(pendingFocus_)) grid_.FocusRecord(pendingFocus_);
    pendingFocus_ = -1;
  }

  // The newest row takes the focus: in the add-on always, in the stand-alone program only when it
  // belongs to the process of the row focused before.
  if ((autoScroll_ || engine_.RequestCount() == 1) && lastNew >= 0 && engine_.IsShown(lastNew)) {
    const auto newest = GetRequestAtRecord(lastNew);
    if (setup_.edition == Edition::AddOn ||
        (focused && newest && vx::SameTextLatin1(focused->GetProcessName(), newest->GetProcessName())))
      grid_.FocusRecord(lastNew);
  }
  // The previous top row comes back unless auto-scroll is on and the newest row lies at or below
  // it.
  if (!autoScroll_ || lastNew < top) grid_.SetTopRecord(top);
  if (grid_.FocusedRecord() < 0 && engine_.ShownCount() > 0) grid_.FocusRecord(engine_.FirstShownRecord());

  flushing_ = false;
  shown_ = GetFocusedRequest();
  // The detail pane reloads when the focus moved or the focused request was in the batch.
  // Otherwise, after a non-empty batch, only its group data is refreshed.
  if (shown_ != focused || seenFocused) {
    ShowInDetail(shown_);
  } else if (shown_ && detail_ && !batch.empty()) {
    detail_->GroupsChanged();
  }
  // A focus the flush moved (to the first row, to the newest) was not told while it ran.
  if (shown_ != focused && OnSelectedRequestChanged) OnSelectedRequestChanged(shown_);
  // The newest row's groups open; the grid does not scroll for it.
  if (lastNew >= 0 && engine_.IsShown(lastNew)) grid_.ExpandToRecord(lastNew);
}

void THttpViewCore::ShowInDetail(const Ref<wi::IwiRequest>& request) {
  if (!detail_) return;
  try {
    if (request)
      detail_->ShowRequest(request);
    else
      detail_->Clear();
  } catch (const vx::Exception& e) {
    vx::Trace(std::string(e.ClassName()) + ": " + e.what());
  } catch (const std::exception& e) {
    vx::Trace(std::string("std::exception: ") + e.what());
  }
}

// Removes requests from the lowest record numbers upward until the count fits: with a maximum of
// 1000 and 1005 requests, the first five records holding a request go. A maximum of zero or less
// means no limit.
void THttpViewCore::TrimGridRows() {
  const int32_t max = manager_.GetMaxEntries();
  if (max <= 0 || engine_.RequestCount() <= max) return;
  const int32_t excess = engine_.RequestCount() - max;
  auto list = vx::NewIntfList();
  for (int32_t record = 0, n = 0; record < engine_.RecordCount() && n < excess; ++record)
    if (auto r = engine_.RequestAt(record)) {
      list->Add(r);
      ++n;
    }
  manager_.RemoveRequests(list.get());
}

int32_t THttpViewCore::AddOrUpdateGridRow(const Ref<wi::IwiRequest>& request) {
  const int32_t known = engine_.RecordOf(request.get());
  if (known >= 0) return known;
  const int32_t record = engine_.AddRecord(request);
  if (engine_.RequestCount() == 1) pendingFocus_ = record;
  return record;
}

bool THttpViewCore::FindRequestRow(const Ref<wi::IwiRequest>& request) const {
  return engine_.RecordOf(request.get()) >= 0;
}

void THttpViewCore::RemoveRequest(const Ref<wi::IwiRequest>& request) {
  if (!request) return;
  engine_.RemoveRecord(request.get());
  if (todoSet_.erase(request.get()) != 0) todo_.erase(std::find(todo_.begin(), todo_.end(), request));
  if (shown_ == request) {
    // Nothing of it stays on show: neither its details nor its group's summary card.
    if (detail_) detail_->ClearAll();
    ForgetShown();
  }
}

void THttpViewCore::ClearView() {
  engine_.ClearRecords();
  GridChange change;
  change.rebuild = true;
  ApplyGridChange(change);
  if (detail_) detail_->ClearAll();
  ForgetShown();
}

void THttpViewCore::ForgetShown() {
  if (!shown_) return;
  shown_ = nullptr;
  // No request is selected any more: what named it (the main window's title) forgets it too.
  if (OnSelectedRequestChanged) OnSelectedRequestChanged(nullptr);
}

void THttpViewCore::GridDataChanged() {
  GridChange change;
  change.rebuild = true;
  ApplyGridChange(change);
}

void THttpViewCore::RefreshTextContext() {
  GridTextContext context = engine_.TextContext();
  // Rebuilt before each grid update from the store's start tick, an all-requests summary fetched
  // afresh and the grid's decimal point.
  context.baseTick = setup_.store ? setup_.store->GetStartTick() : 0;
  allRequests_ = AllRequestsSummary();
  context.allRequests = allRequests_.get();
  context.decimalPoint = grid_.DecimalPoint();
  engine_.SetTextContext(context);
}

void THttpViewCore::ApplyGridChange(const GridChange& change) {
  RefreshTextContext();
  // The shown texts of new and changed rows go to the grid's buffers while the requests are at hand.
  engine_.ReadKeptColumns(change.appended);
  engine_.ReadKeptColumns(change.refreshed);
  // A forced rebuild, or an append the engine cannot do, rebuilds the whole grid.
  if (change.rebuild || !engine_.Append(change.appended, &grid_)) RebuildGrid();
  // Refreshed rows and group texts are read again.
  engine_.Invalidate();
  grid_.ChangeApplied(change);
}

void THttpViewCore::RebuildGrid() {
  RefreshTextContext();
  grid_.BeforeRebuild();
  engine_.Rebuild();
  grid_.AfterRebuild();
}

void THttpViewCore::SetGrouping(std::vector<GridColumn> columns) {
  engine_.SetGrouping(std::move(columns));
  RebuildGrid();
}

void THttpViewCore::SortBy(GridColumn column, bool ascending) {
  engine_.SetSort(column, ascending);
  RebuildGrid();
}

void THttpViewCore::SetFilter(RowFilter filter) {
  engine_.SetFilter(std::move(filter));
  RebuildGrid();
}

// Only the engine's state changes; no rebuild follows.
void THttpViewCore::SetExpanded(const std::string& path, bool expanded) { engine_.SetExpanded(path, expanded); }

void THttpViewCore::RefreshGrid() {
  grid_.BeginUpdate();
  GridDataChanged();
  grid_.EndUpdate();
}

void THttpViewCore::SetCaptureButtons(bool started) {
  stopDown_ = !started;
  grid_.CaptureButtonsChanged();
}

void THttpViewCore::SetPauseButton(bool down) {
  pauseDown_ = down;
  grid_.CaptureButtonsChanged();
}

// Yields null for a row whose GUID is empty or no longer found in the store. Without a store, the
// engine's request is returned as it is.
Ref<wi::IwiRequest> THttpViewCore::GetRequestAtRecord(int32_t record) const {
  if (record < 0) return nullptr;
  auto r = engine_.RequestAt(record);
  if (!r || !setup_.store) return r;
  // The store decides: a request it no longer knows has no row any more.
  const std::string guid = r->GetObjGUID();
  return guid.empty() ? nullptr : setup_.store->Find(guid);
}

Ref<wi::IwiRequest> THttpViewCore::GetFocusedRequest() { return GetRequestAtRecord(grid_.FocusedRecord()); }

std::vector<Ref<wi::IwiRequest>> THttpViewCore::GetSelectedRequests() {
  std::vector<Ref<wi::IwiRequest>> out;
  for (int32_t record : grid_.SelectedRecords())
    if (auto r = GetRequestAtRecord(record)) out.push_back(std::move(r));
  return out;
}

std::vector<Ref<wi::IwiRequest>> THttpViewCore::GetVisibleRequests() const {
  std::vector<Ref<wi::IwiRequest>> out;
  for (int32_t record : engine_.ShownRecords())
    if (auto r = engine_.RequestAt(record)) out.push_back(std::move(r));
  // The stable sort puts the shown requests in capture order, whatever the grid's sort.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->GetSeqNO() < b->GetSeqNO(); });
  return out;
}

void THttpViewCore::LocateURL(const std::string& url) {
  // Pending requests are flushed first, unless capture is paused or stopped, so a request captured
  // a moment ago can be found. Among shown rows with the URL, the highest sequence number wins.
  if (!pauseDown_ && !stopDown_) FlushTodoRequests();
  int32_t newest = -1, newestSeq = 0;
  for (int32_t record : engine_.ShownRecords()) {
    auto r = engine_.RequestAt(record);
    if (!r || !SameRequestURL(url, r->GetURL())) continue;
    if (const int32_t seq = r->GetSeqNO(); newest < 0 || seq > newestSeq) {
      newest = record;
      newestSeq = seq;
    }
  }
  if (newest < 0) return;
  grid_.ExpandToRecord(newest);
  grid_.FocusRecord(newest);
  // A grid that was focused on the row already tells of no change.
  if (shown_ != GetRequestAtRecord(newest)) FocusedRecordChanged(newest);
}

void THttpViewCore::FocusedRecordChanged(int32_t record) {
  // Ignored while a flush runs and for records outside the engine. Switching to another request
  // clears the detail pane before it shows the new one.
  if (flushing_ || record < 0 || record >= engine_.RecordCount()) return;
  auto request = GetRequestAtRecord(record);
  if (!request) return;
  if (request != shown_ && detail_) detail_->Clear();
  shown_ = request;
  if (detail_) detail_->ShowRequest(request);
  if (OnSelectedRequestChanged) OnSelectedRequestChanged(request);
}

}  // namespace cv
