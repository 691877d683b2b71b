/*
 * Tests THttpViewCore and THttpViewManager against a fake grid and a fake detail view. A
 * notification names a request by GUID. WMNotifyReceived queues that request at most once, and
 * OnFlushTimer moves queued requests into the grid engine as rows, firing OnNewRequest or
 * OnUpdateRequest, trimming to the manager's maximum and moving focus. The pause and capture
 * switches decide whether notifications are kept and whether flushes run. Each test adds a request
 * to the StoreScope's store before notifying about it.
 */
#include <gtest/gtest.h>

#include "GridFixture.h"
#include "ScopedEdition.h"
#include "cv/HttpView.h"
#include "wi/Notify.h"

namespace {

using namespace cv;
using cv::test::FakeGrid;
using cv::test::RequestFields;
using cv::test::StoreScope;

// Records what the view asks of the detail pane: the requests shown, in order, and how many Clear
// and ClearAll calls arrived.
class FakeDetail : public IDetailView {
 public:
  void ShowRequest(const Ref<wi::IwiRequest>& r) override { shown.push_back(r); }
  void Clear() override { ++clears; }
  void ClearAll() override { ++clearAlls; }
  bool ContentTabActive() override { return false; }
  std::vector<Ref<wi::IwiRequest>> shown;
  int clears = 0;
  int clearAlls = 0;
};

class HttpViewTest : public ::testing::Test {
 protected:
  // The wiring happens before any test step. The fake grid reads rows from the view's engine, and
  // the manager must know the view for its RemoveRequestAndRefresh and ClearAll to reach it.
  HttpViewTest() {
    grid_.engine = &view_.Engine();
    view_.SetDetailView(&detail_);
    view_.SetCaptureButtons(true);
    manager_.RegisterView(&view_);
  }
  void Notify(const Ref<wi::IwiRequest>& r) {
    auto n = wi::NewNotify();
    n->SetRequestGUID(r->GetObjGUID());
    view_.WMNotifyReceived(n);
  }
  std::vector<int32_t> RowSeqNos() {
    std::vector<int32_t> out;
    for (const auto& r : view_.Engine().Requests()) out.push_back(r->GetSeqNO());
    return out;
  }

  // Members are built in declaration order, so store_ exists before manager_ and view_ call its
  // Setup.
  StoreScope store_;
  FakeGrid grid_;
  FakeDetail detail_;
  THttpViewManager manager_{Edition::StandAlone, store_.Setup().store};
  THttpViewCore view_{grid_, manager_, store_.Setup()};
};

// Three notifications of one request collapse into one queue entry. The first flush adds one row
// and one OnNewRequest, and a later flush only updates that row, refreshing row 0 once.
TEST_F(HttpViewTest, ManyNotificationsInOneTickGiveOneRowAndOneEvent) {
  auto r = store_.Add();
  int news = 0, updates = 0;
  view_.OnNewRequest = [&](const Ref<wi::IwiRequest>&, bool&) { ++news; };
  view_.OnUpdateRequest = [&](const Ref<wi::IwiRequest>&) { ++updates; };
  for (int i = 0; i < 3; ++i) Notify(r);
  EXPECT_EQ(view_.TodoCount(), 1u);
  view_.OnFlushTimer();
  EXPECT_EQ(news, 1);
  EXPECT_EQ(view_.Engine().RequestCount(), 1);
  for (int i = 0; i < 3; ++i) Notify(r);
  view_.OnFlushTimer();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(view_.Engine().RequestCount(), 1);
  EXPECT_EQ(grid_.refreshed, std::vector<int32_t>{0});
  EXPECT_EQ(view_.TodoCount(), 0u);
}

// Within one flush, rows are added by sequence number, so NO. 7, 5 and 6 become rows in the order
// 5, 6, 7. A later flush appends its NO. 2 after them.
TEST_F(HttpViewTest, RowsFollowSequenceNumbersWithinAFlushAndFlushOrderAcross) {
  std::vector<Ref<wi::IwiRequest>> r;
  for (int i = 0; i < 9; ++i) r.push_back(store_.Add());
  Notify(r[6]);  // NO. 7, 5, 6
  Notify(r[4]);
  Notify(r[5]);
  view_.OnFlushTimer();
  Notify(r[1]);  // a later flush appends after them
  view_.OnFlushTimer();
  EXPECT_EQ(RowSeqNos(), (std::vector<int32_t>{5, 6, 7, 2}));
  // Shown sorted by NO.: the engine appended without rebuilding up to the out-of-order row.
  EXPECT_EQ(view_.Engine().FirstShownRecord(), 3);
}

TEST_F(HttpViewTest, PauseAndStopLoseNotificationsAndSkipTheTimer) {
  auto a = store_.Add(), b = store_.Add();
  Notify(a);
  view_.SetPauseButton(true);
  // Because it arrives while paused, b's notification is dropped, so the queue still holds only a.
  Notify(b);
  EXPECT_EQ(view_.TodoCount(), 1u);
  view_.OnFlushTimer();  // paused: nothing moves
  EXPECT_EQ(view_.Engine().RequestCount(), 0);
  view_.SetPauseButton(false);
  view_.OnFlushTimer();
  EXPECT_EQ(RowSeqNos(), std::vector<int32_t>{1});  // b shows only when notified again
  // With capture off, notifications are not even queued.
  view_.SetCaptureButtons(false);
  Notify(b);
  EXPECT_EQ(view_.TodoCount(), 0u);
  view_.SetCaptureButtons(true);
  Notify(b);
  view_.OnFlushTimer();
  EXPECT_EQ(RowSeqNos(), (std::vector<int32_t>{1, 2}));
}

TEST_F(HttpViewTest, DiscardedRequestsLeaveTheStoreAndGetNoRow) {
  auto keep = store_.Add(), drop = store_.Add();
  // Setting discard in OnNewRequest removes the request from the store and keeps it out of the
  // grid.
  view_.OnNewRequest = [&](const Ref<wi::IwiRequest>& r, bool& discard) { discard = r == drop; };
  Notify(keep);
  Notify(drop);
  view_.OnFlushTimer();
  EXPECT_EQ(RowSeqNos(), std::vector<int32_t>{1});
  EXPECT_FALSE(store_.controller->store->Find(drop->GetObjGUID()));
  EXPECT_TRUE(store_.controller->store->Find(keep->GetObjGUID()));
}

// With a limit of three, all five notified requests still raise OnNewRequest. The two oldest rows,
// NO. 1 and 2, are then trimmed, and their requests are removed from the store.
TEST_F(HttpViewTest, TrimmingDropsTheOldestRowsAndTheirRequests) {
  manager_.SetMaxEntries(3);
  std::vector<Ref<wi::IwiRequest>> r;
  for (int i = 0; i < 5; ++i) {
    r.push_back(store_.Add());
    Notify(r.back());
  }
  int news = 0;
  view_.OnNewRequest = [&](const Ref<wi::IwiRequest>&, bool&) { ++news; };
  view_.OnFlushTimer();
  EXPECT_EQ(news, 5);
  EXPECT_EQ(RowSeqNos(), (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(view_.Engine().ShownCount(), 3);
  EXPECT_FALSE(store_.controller->store->Find(r[0]->GetObjGUID()));
  EXPECT_FALSE(store_.controller->store->Find(r[1]->GetObjGUID()));
  EXPECT_TRUE(store_.controller->store->Find(r[2]->GetObjGUID()));
}

// The first row is focused and shown, and the selection's change is told (the main window's title
// follows it); a flush that moves no focus tells nothing.
TEST_F(HttpViewTest, FirstRowIsFocusedAndShown) {
  std::vector<Ref<wi::IwiRequest>> selected;
  view_.OnSelectedRequestChanged = [&](const Ref<wi::IwiRequest>& request) { selected.push_back(request); };
  auto r = store_.Add();
  Notify(r);
  view_.OnFlushTimer();
  EXPECT_EQ(grid_.focused, 0);
  EXPECT_EQ(view_.ShownRequest(), r);
  EXPECT_EQ(selected, std::vector<Ref<wi::IwiRequest>>{r});
  ASSERT_EQ(detail_.shown.size(), 1u);
  EXPECT_EQ(detail_.shown[0], r);
  EXPECT_EQ(grid_.expandedTo, std::vector<int32_t>{0});  // the newest row's group opens
  // A second row from another process leaves focus on row 0, so OnSelectedRequestChanged is not
  // called again.
  Notify(store_.Add({.process = "other[2]"}));
  view_.OnFlushTimer();
  EXPECT_EQ(grid_.focused, 0);
  EXPECT_EQ(selected.size(), 1u);
}

// Each case starts from rows 0 and 1 of app[1], then appends row 2 (x[3]) and row 3 (the case's
// process) in one flush. With AutoScroll on, focus and the top row jump to row 3 when its process
// matches app[1] ignoring case, or in the add-on edition. With AutoScroll off, they stay put.
TEST_F(HttpViewTest, AutoScrollFocusesTheNewestRowOfTheSameProcess) {
  struct Case {
    bool autoScroll, addon;
    std::string newProcess;
    int32_t focused, top;
  };
  // The grid starts with rows 0 and 1 of "app[1]", row 0 focused, top row 0.
  const Case cases[] = {
      {true, false, "APP[1]", 3, 3},  // same process (letter case ignored): focused and scrolled
      {true, false, "other[2]", 0, 0},
      {true, true, "other[2]", 3, 3},  // the add-on follows every new row
      {false, false, "APP[1]", 0, 0},  // AutoScroll off: neither focus nor top row move
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newProcess + (c.autoScroll ? " on" : " off") + (c.addon ? " add-on" : ""));
    // Each case needs its own store, manager and view because the edition is fixed when they are
    // built.
    StoreScope store;
    FakeGrid grid;
    const Edition edition = c.addon ? Edition::AddOn : Edition::StandAlone;
    THttpViewManager manager(edition);
    THttpViewCore view(grid, manager, store.Setup(edition));
    grid.engine = &view.Engine();
    view.SetCaptureButtons(true);
    view.SetAutoScroll(c.autoScroll);
    auto notify = [&](const Ref<wi::IwiRequest>& r) {
      auto n = wi::NewNotify();
      n->SetRequestGUID(r->GetObjGUID());
      view.WMNotifyReceived(n);
    };
    notify(store.Add());
    view.OnFlushTimer();
    notify(store.Add());
    view.OnFlushTimer();
    grid.focused = 0;
    grid.top = 0;
    notify(store.Add({.process = "x[3]"}));
    notify(store.Add({.process = c.newProcess}));
    view.OnFlushTimer();
    EXPECT_EQ(grid.focused, c.focused);
    EXPECT_EQ(grid.top, c.top);
  }
}

TEST_F(HttpViewTest, AnOpenFilterDropDownDefersTheFlush) {
  Notify(store_.Add());
  // An open filter drop-down postpones the whole flush: the queue keeps its entry and the grid
  // gets no update.
  grid_.dropDown = true;
  view_.OnFlushTimer();
  EXPECT_EQ(view_.TodoCount(), 1u);
  EXPECT_EQ(grid_.updates, 0);
  grid_.dropDown = false;
  view_.OnFlushTimer();
  EXPECT_EQ(view_.Engine().RequestCount(), 1);
}

// The fake grid's interval stays at 0 after a flush with no work. After a flush that had work, it
// is the active or the inactive interval, depending on grid_.active.
TEST_F(HttpViewTest, IntervalFollowsTheActiveWindowAndTheFlushBlocksNestingAndClear) {
  EXPECT_EQ(kFirstFlushInterval, 200);
  view_.OnFlushTimer();  // no work: the interval stays
  EXPECT_EQ(grid_.interval, 0);
  bool nestedRan = false, clearDuring = true;
  view_.OnNewRequest = [&](const Ref<wi::IwiRequest>&, bool&) {
    // Inside the handler the flush counts as running and the grid's Clear action is disabled. A
    // request notified here stays queued, and a nested FlushTodoRequests leaves the queue as it
    // was.
    EXPECT_TRUE(THttpViewCore::FlushRunning());
    clearDuring = grid_.clearEnabled;
    Notify(store_.Add());
    const size_t before = view_.TodoCount();
    view_.FlushTodoRequests();  // nested: does nothing
    nestedRan = view_.TodoCount() != before;
  };
  Notify(store_.Add());
  view_.OnFlushTimer();
  EXPECT_EQ(grid_.interval, kActiveFlushInterval);
  EXPECT_FALSE(nestedRan);
  EXPECT_EQ(view_.TodoCount(), 1u);  // announced during the flush: kept for the next one
  EXPECT_FALSE(clearDuring);
  EXPECT_TRUE(grid_.clearEnabled);
  EXPECT_FALSE(THttpViewCore::FlushRunning());
  grid_.active = false;
  view_.OnNewRequest = nullptr;
  Notify(store_.Add());
  view_.OnFlushTimer();
  EXPECT_EQ(grid_.interval, kInactiveFlushInterval);
}

TEST_F(HttpViewTest, VisibleAndSelectedRequests) {
  std::vector<Ref<wi::IwiRequest>> r;
  for (const char* p : {"b[2]", "a[1]", "b[2]", "a[1]"}) {
    r.push_back(store_.Add({.process = p}));
    Notify(r.back());
  }
  view_.OnFlushTimer();
  // Grouped by process: display order differs from NO. order; visible requests follow NO.
  view_.SetFilter([](const GridEngine& e, int32_t rec) { return e.Value(rec, GridColumn::SeqNO).number != 3; });
  std::vector<int32_t> seqs;
  for (const auto& v : view_.GetVisibleRequests()) seqs.push_back(v->GetSeqNO());
  EXPECT_EQ(seqs, (std::vector<int32_t>{1, 2, 4}));
  store_.controller->store->Remove(r[1]);  // the store no longer knows it
  // Records 3, 1 and 0 hold NO. 4, 2 and 1. NO. 2 is gone from the store, so it is left out, and
  // the rest keep the selection's order.
  grid_.selected = {3, 1, 0};
  seqs.clear();
  for (const auto& v : view_.GetSelectedRequests()) seqs.push_back(v->GetSeqNO());
  EXPECT_EQ(seqs, (std::vector<int32_t>{4, 1}));
}

TEST_F(HttpViewTest, RemovingTheShownRequestClearsTheDetailView) {
  auto a = store_.Add(), b = store_.Add();
  Notify(a);
  Notify(b);
  view_.OnFlushTimer();
  view_.FocusedRecordChanged(1);
  EXPECT_EQ(view_.ShownRequest(), b);
  Ref<wi::IwiRequest> selected;
  view_.OnSelectedRequestChanged = [&](const Ref<wi::IwiRequest>& r) { selected = r; };
  view_.FocusedRecordChanged(0);
  EXPECT_EQ(selected, a);
  const int clearAlls = detail_.clearAlls;
  // Removing the shown request empties the detail view with ClearAll, forgets the shown request
  // and drops its row.
  manager_.RemoveRequestAndRefresh(a);
  EXPECT_EQ(detail_.clearAlls, clearAlls + 1) << "the summary card kept the removed request's group";
  EXPECT_FALSE(view_.ShownRequest());
  EXPECT_EQ(RowSeqNos(), std::vector<int32_t>{2});
}

// The request builder's result link: the newest shown row of the URL it sent to is focused and
// shown, whatever the letter case of the host or a default port in the typed URL.
TEST_F(HttpViewTest, LocateURLFocusesAndShowsTheNewestShownRowOfThatURL) {
  auto older = store_.Add({.process = "a[1]", .url = "http://example.test/p"});
  auto newer = store_.Add({.process = "b[2]", .url = "http://example.test/p"});
  auto other = store_.Add({.process = "a[1]", .url = "http://example.test/q"});
  for (const auto& r : {older, newer, other}) Notify(r);
  view_.OnFlushTimer();
  // Focus starts on another row so that LocateURL has to move it.
  view_.FocusedRecordChanged(view_.Engine().RecordOf(other.get()));
  detail_.shown.clear();
  grid_.expandedTo.clear();

  // The host's letter case, the default port 80 and the fragment are all ignored. Of the two rows
  // for /p, NO. 2 is the newest, so it wins over NO. 1.
  view_.LocateURL("http://Example.test:80/p#top");
  const int32_t record = view_.Engine().RecordOf(newer.get());
  EXPECT_EQ(grid_.focused, record);
  EXPECT_EQ(grid_.expandedTo, std::vector<int32_t>{record}) << "its group opens";
  EXPECT_EQ(view_.ShownRequest(), newer);
  EXPECT_EQ(detail_.shown, std::vector<Ref<wi::IwiRequest>>{newer});
  view_.LocateURL("http://example.test/p");  // focused and shown already: not shown again
  EXPECT_EQ(detail_.shown.size(), 1u);

  // No such row: nothing moves.
  view_.LocateURL("http://example.test/none");
  EXPECT_EQ(grid_.focused, record);
  EXPECT_EQ(view_.ShownRequest(), newer);

  // A request announced since the last tick is taken in first, unless the view is paused.
  auto sent = store_.Add({.process = "c[3]", .url = "http://example.test/p"});
  Notify(sent);
  // While the view is paused, the queued request is not taken in, so focus stays on NO. 2.
  view_.SetPauseButton(true);
  view_.LocateURL("http://example.test/p");
  EXPECT_EQ(grid_.focused, record);
  view_.SetPauseButton(false);
  // Once unpaused, LocateURL flushes first, and the new row becomes the newest match.
  view_.LocateURL("http://example.test/p");
  EXPECT_EQ(view_.ShownRequest(), sent);
  EXPECT_EQ(grid_.focused, view_.Engine().RecordOf(sent.get()));

  // A row the filter hides is not one to go to.
  view_.SetFilter([](const GridEngine& e, int32_t rec) { return e.Value(rec, GridColumn::SeqNO).number != 4; });
  view_.LocateURL("http://example.test/p");
  EXPECT_EQ(view_.ShownRequest(), newer);
}

TEST_F(HttpViewTest, ClearingTheViewsEmptiesTheDetailViewWithWhatItKeepsAcrossRequests) {
  Notify(store_.Add());
  view_.OnFlushTimer();
  view_.FocusedRecordChanged(0);
  manager_.ClearAll();
  EXPECT_EQ(detail_.clearAlls, 1) << "the summary card must not keep the cleared figures";
  EXPECT_FALSE(view_.ShownRequest());
}

// Ticks are compared as unsigned 32-bit values. 0x7FFFFFF0 is the earlier start, even though
// 0x80000000 would be negative as a signed value, and 0xFFFFFFF0 is the latest end.
TEST(GroupTimesTest, EarliestStartAndLatestCompletionAsUnsignedTicks) {
  StoreScope store;
  auto group = wi::ProcessInfoMgr()->AddByName("group[1]");
  auto r1 = store.Add({.startTick = 0x80000000u, .completeTick = 0x80000010u});
  auto r2 = store.Add({.startTick = 0x7FFFFFF0u, .completeTick = 0xFFFFFFF0u});
  UpdateGroupTimes(*group, *r1);
  UpdateGroupTimes(*group, *r2);
  EXPECT_EQ(group->GetTimeStart(), 0x7FFFFFF0u);
  EXPECT_EQ(group->GetTimeEnd(), 0xFFFFFFF0u);
}

TEST(InfoTipTest, ErrorsAreRedOtherKindsMaroon) {
  EXPECT_EQ(InfoTipColor(1), (Rgb{0xFF, 0, 0}));
  for (int kind : {0, 2, 7}) EXPECT_EQ(InfoTipColor(kind), (Rgb{0x80, 0, 0}));
}

}  // namespace
