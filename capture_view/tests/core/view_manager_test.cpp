#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScopedEdition.h"
#include "cv/ViewManager.h"
#include "vx/HashMap.h"
#include "vx/IntfList.h"
#include "wi/Notify.h"
#include "wi/OmbrixType.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"

namespace {

using namespace cv;
using vx::Ref;

// Records every call; throws from the calls named in failOn.
class FakeView : public IViewSink {
 public:
  explicit FakeView(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void WMNotifyReceived(const Ref<wi::IwiNotify>& n) override { Log("notify " + n->GetRequestGUID()); }
  bool IsVisible() override { return visible; }
  void ClearView() override { Log("clear"); }
  void RemoveRequest(const Ref<wi::IwiRequest>& r) override { Log("remove " + r->GetObjGUID()); }
  void SetCaptureButtons(bool started) override { Log(started ? "start-button" : "stop-button"); }
  void SetPauseButton(bool down) override { Log(down ? "pause-down" : "pause-up"); }
  void LocateURL(const std::string& url) override { Log("locate " + url); }
  void BeginGridUpdate() override { Log("begin"); }
  void GridDataChanged() override { Log("changed"); }
  void EndGridUpdate() override { Log("end"); }
  void SetGridTimerEnabled(bool enabled) override { Log(enabled ? "timer-on" : "timer-off"); }

  bool visible = true;
  std::string failOn;  // a call's first word

 private:
  void Log(const std::string& what) {
    log_->push_back(name_ + ": " + what);
    if (!failOn.empty() && what.rfind(failOn, 0) == 0) throw wi::EWiNetException("view failed");
  }
  std::string name_;
  std::vector<std::string>* log_;
};

// Holds posted work until the test runs it, as the GUI thread's event loop would.
class FakeDispatcher : public IGuiDispatcher {
 public:
  void Post(std::function<void()> work) override { posted.push_back(std::move(work)); }
  void RunAll() {
    auto now = std::move(posted);
    posted.clear();
    for (auto& w : now) w();
  }
  std::vector<std::function<void()>> posted;
};

class FakeController : public vx::TInterfacedObject, public virtual wi::IwiOmbrixType {
 public:
  Ref<wi::IwiRequestMgr> GetRequestMgr() override { return store; }
  void Start(int32_t owner) override {
    calls.push_back("Start " + std::to_string(owner));
    if (failStart) throw wi::EWiNetException("cannot start");
  }
  void Stop(int32_t owner) override {
    calls.push_back("Stop " + std::to_string(owner));
    if (onStop) onStop();
    if (failStop) throw wi::EWiNetException("cannot stop");
  }
  void Clear() override {
    calls.push_back("Clear");
    store->Clear();
  }
  bool failStop = false;
  Ref<wi::IwiRequestMgr> store = wi::NewMemoryRequestMgr();
  std::vector<std::string> calls;
  bool failStart = false;
  std::function<void()> onStop;  // the queue's last messages, read by the stop
};

// A controller whose capture does not see the program's own client: it takes its exchanges.
class OwnExchangeController : public FakeController, public virtual IOwnExchangeCapture {
 public:
  void CaptureOwnExchange(const plat::HttpExchange& exchange) override {
    urls.push_back(exchange.url);
    if (fail) throw wi::EWiNetException("cannot record");
  }
  std::vector<std::string> urls;
  bool fail = false;
};

class FakeBuilder : public IRequestBuilderWindow {
 public:
  explicit FakeBuilder(int* closed) : closed_(closed) {}
  std::string CurrentURL() override { return "http://server/built"; }
  void Close() override { ++*closed_; }

 private:
  int* closed_;
};

Ref<wi::IwiNotify> Notify(const std::string& guid) {
  auto n = wi::NewNotify();
  n->SetRequestGUID(guid);
  return n;
}

class ViewManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller_ = vx::MakeRef<FakeController>();
    mgr_.SetCaptureController(controller_);
    mgr_.RegisterView(&a_);
    mgr_.RegisterView(&b_);
    mgr_.SetProcessRunningTest([](int32_t pid) { return pid == 4242; });
  }
  void TearDown() override {
    wi::WebPageInfoMgr()->Clear();
    wi::ProcessInfoMgr()->Clear();
  }
  std::vector<std::string> TakeLog() { return std::exchange(log_, {}); }
  Ref<wi::IwiRequest> Stored(wi::TwiRequestEvent stage) {
    auto r = wi::NewRequest(true);
    r->SetRequest_Stage(stage);
    controller_->store->Add(r);
    return r;
  }

  std::vector<std::string> log_;
  FakeView a_{"a", &log_}, b_{"b", &log_};
  Ref<FakeController> controller_;
  THttpViewManager mgr_;
};

using Log = std::vector<std::string>;

TEST_F(ViewManagerTest, RegistrationKeepsOneEntryPerView) {
  EXPECT_EQ(mgr_.RegisterView(&a_), 0);  // already listed: same index
  EXPECT_EQ(mgr_.GetViewCount(), 2);
  EXPECT_EQ(mgr_.UnregisterView(&a_), 0);
  EXPECT_EQ(mgr_.UnregisterView(&a_), -1);
  EXPECT_EQ(mgr_.RegisterView(&a_), 1);
  EXPECT_EQ(mgr_.GetMaxEntries(), 0);  // no limit until the automation object sets one
}

// Delivery happens on the dispatcher's drain; one pending notification per request.
TEST_F(ViewManagerTest, BroadcastIsQueuedAndCoalescedPerRequest) {
  auto dispatcher = std::make_shared<FakeDispatcher>();
  mgr_.SetDispatcher(dispatcher);
  mgr_.NotifyAll_RECEIVED(Notify("{1}"));
  mgr_.NotifyAll_RECEIVED(Notify("{2}"));
  mgr_.NotifyAll_RECEIVED(Notify("{1}"));
  EXPECT_EQ(dispatcher->posted.size(), 1u);  // one drain while one is pending
  EXPECT_TRUE(TakeLog().empty());            // nothing reached a view on the calling thread
  dispatcher->RunAll();
  EXPECT_EQ(TakeLog(), (Log{"a: notify {1}", "b: notify {1}", "a: notify {2}", "b: notify {2}"}));
  mgr_.NotifyAll_RECEIVED(Notify("{3}"));
  EXPECT_EQ(dispatcher->posted.size(), 1u);  // a new drain after the last one ran
}

TEST_F(ViewManagerTest, BroadcastRules) {
  struct Case {
    const char* why;
    bool addon, bVisible, suspended, noViews;
    Log expected;
  };
  const Case cases[] = {
      {"stand-alone: every view, hidden too", false, false, false, false, {"a: notify {1}", "b: notify {1}"}},
      {"add-on: a hidden view gets nothing", true, false, false, false, {"a: notify {1}"}},
      {"suspended: nobody", false, true, true, false, {}},
      {"no views: nothing and no failure", false, true, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    THttpViewManager mgr(c.addon ? Edition::AddOn : Edition::StandAlone);
    b_.visible = c.bVisible;
    if (!c.noViews) {
      mgr.RegisterView(&a_);
      mgr.RegisterView(&b_);
    }
    if (c.suspended) mgr.SuspendNotifications(false);
    mgr.NotifyAll_RECEIVED(Notify("{1}"));
    EXPECT_EQ(TakeLog(), c.expected);
  }
}

TEST_F(ViewManagerTest, SuspendAndResumeWithPauseButtons) {
  mgr_.SuspendNotifications(true);
  EXPECT_TRUE(mgr_.NotificationsSuspended());
  mgr_.NotifyAll_RECEIVED(Notify("{1}"));
  EXPECT_EQ(TakeLog(), (Log{"a: pause-down", "b: pause-down"}));
  mgr_.ResumeNotifications(false);
  mgr_.NotifyAll_RECEIVED(Notify("{2}"));
  EXPECT_EQ(TakeLog(), (Log{"a: notify {2}", "b: notify {2}"}));
}

TEST_F(ViewManagerTest, FailingViewDoesNotStopDeliveryToOthers) {
  a_.failOn = "notify";
  mgr_.NotifyAll_RECEIVED(Notify("{1}"));
  EXPECT_EQ(TakeLog(), (Log{"a: notify {1}", "b: notify {1}"}));
}

TEST_F(ViewManagerTest, SecondStartKeepsTheFirstTarget) {
  mgr_.StartCapture(wi::CURRENT_SESSION, true);
  mgr_.StartCapture(4242, false);  // only presses the start buttons
  EXPECT_TRUE(mgr_.IsCapturing());
  EXPECT_EQ(mgr_.CaptureTarget(), wi::CURRENT_SESSION);
  mgr_.StopCapture();
  mgr_.StopCapture();  // idle: only the buttons
  EXPECT_FALSE(mgr_.IsCapturing());
  EXPECT_EQ(controller_->calls, (Log{"Start -20", "Stop -20"}));
  EXPECT_EQ(TakeLog(), (Log{"a: start-button", "b: start-button", "a: start-button", "b: start-button",
                            "a: stop-button", "b: stop-button", "a: stop-button", "b: stop-button"}));
}

// The stop reads what is still in the queue: those notifications reach the views before their
// buttons say stopped (a stopped view drops what comes), also when delivery goes through the GUI
// thread's queue.
TEST_F(ViewManagerTest, WhatTheStopDrainsReachesTheViews) {
  auto dispatcher = std::make_shared<FakeDispatcher>();
  mgr_.SetDispatcher(dispatcher);
  controller_->onStop = [&] { mgr_.NotifyAll_RECEIVED(Notify("{last}")); };
  mgr_.StartCapture(4242, false);
  TakeLog();
  mgr_.StopCapture();
  EXPECT_EQ(TakeLog(), (Log{"a: notify {last}", "b: notify {last}", "a: stop-button", "b: stop-button"}));
  dispatcher->RunAll();  // the drain posted meanwhile finds nothing left
  EXPECT_TRUE(TakeLog().empty());
}

// A controller whose stop fails still leaves every view stopped, with what it drained delivered,
// and the error reaches the caller.
TEST_F(ViewManagerTest, FailingStopStillStopsTheViews) {
  controller_->onStop = [&] { mgr_.NotifyAll_RECEIVED(Notify("{last}")); };
  controller_->failStop = true;
  mgr_.StartCapture(4242, false);
  TakeLog();
  EXPECT_THROW(mgr_.StopCapture(), wi::EWiNetException);
  EXPECT_FALSE(mgr_.IsCapturing());
  EXPECT_EQ(TakeLog(), (Log{"a: notify {last}", "b: notify {last}", "a: stop-button", "b: stop-button"}));
}

TEST_F(ViewManagerTest, ProcessTargetStartsAndStopsByPid) {
  mgr_.StartCapture(4242, false);
  EXPECT_FALSE(mgr_.CaptureIsSession());
  mgr_.StopCapture();
  EXPECT_EQ(controller_->calls, (Log{"Start 4242", "Stop 4242"}));
}

// A failed start leaves nothing capturing, so the next start is a real one.
TEST_F(ViewManagerTest, FailingStartLeavesManagerIdle) {
  try {
    mgr_.StartCapture(77, false);
    FAIL() << "no error";
  } catch (const wi::EWiNetException& e) {
    EXPECT_EQ(e.Message(), "process 77 is not running");
  }
  EXPECT_FALSE(mgr_.IsCapturing());
  EXPECT_EQ(TakeLog(), (Log{"a: start-button", "b: start-button", "a: stop-button", "b: stop-button"}));
  controller_->failStart = true;
  EXPECT_THROW(mgr_.StartCapture(wi::ALL_SESSIONS, true), wi::EWiNetException);
  EXPECT_FALSE(mgr_.IsCapturing());
  controller_->failStart = false;
  mgr_.StartCapture(wi::ALL_SESSIONS, true);
  EXPECT_TRUE(mgr_.IsCapturing());
  EXPECT_EQ(controller_->calls, (Log{"Start -19", "Start -19"}));
  mgr_.Shutdown();  // stops the running capture
  EXPECT_EQ(controller_->calls.back(), "Stop -19");
}

TEST_F(ViewManagerTest, RemoveRequestTakesItOutEverywhere) {
  auto r = Stored(wi::re_REQUEST_CLOSE);
  r->SetProcessName("curl[42]");
  auto page = wi::WebPageInfoMgr()->NewPage("http://server/");
  r->SetIE_PageID(static_cast<uint32_t>(page->GetPageID()));
  page->Add(r);
  auto group = wi::ProcessInfoMgr()->AddByName("curl[42]");
  group->Add(r);
  mgr_.GetAllRequestsSummary()->Add(r);

  EXPECT_TRUE(mgr_.RemoveRequest(r));
  EXPECT_EQ(page->GetCount(), 0);
  EXPECT_EQ(group->GetCount(), 0);
  EXPECT_FALSE(controller_->store->Find(r->GetObjGUID()));
  EXPECT_EQ(TakeLog(), (Log{"a: remove " + r->GetObjGUID(), "b: remove " + r->GetObjGUID()}));

  // Not in the store any more: still taken out of the views and groups, and the answer is false.
  group->Add(r);
  EXPECT_FALSE(mgr_.RemoveRequest(r));
  EXPECT_EQ(group->GetCount(), 0);
  EXPECT_EQ(TakeLog().size(), 2u);

  // The store is the one handed in, never found through the process-wide controller.
  THttpViewManager storeless;
  EXPECT_THROW(storeless.RemoveRequest(r), wi::EWiNetException);
  EXPECT_EQ(storeless.RequestStore(), nullptr);
}

TEST_F(ViewManagerTest, RemoveCompletedRequestsLeavesRunningOnes) {
  std::vector<Ref<wi::IwiRequest>> running;
  for (int i = 0; i < 10; ++i) Stored(i % 2 ? wi::re_REQUEST_CLOSE : wi::re_REQUEST_REDIRECT);
  for (int i = 0; i < 3; ++i) running.push_back(Stored(wi::re_REQUEST_SENT));
  mgr_.RemoveCompletedRequests();
  EXPECT_EQ(controller_->store->GetMap()->GetCount(), 3);
  for (const auto& r : running) EXPECT_TRUE(controller_->store->Find(r->GetObjGUID()));
  const Log log = TakeLog();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(Log(log.end() - 6, log.end()),
            (Log{"a: begin", "a: changed", "a: end", "b: begin", "b: changed", "b: end"}));
}

TEST_F(ViewManagerTest, RemoveRequestsInListOrderThenRefresh) {
  auto r1 = Stored(wi::re_REQUEST_CLOSE), r2 = Stored(wi::re_REQUEST_CLOSE);
  auto list = vx::NewIntfList();
  list->Add(r2);
  list->Add(r1);
  b_.failOn = "changed";  // the grid's update still ends
  mgr_.RemoveRequests(list.get());
  EXPECT_EQ(TakeLog(), (Log{"a: remove " + r2->GetObjGUID(), "b: remove " + r2->GetObjGUID(),
                            "a: remove " + r1->GetObjGUID(), "b: remove " + r1->GetObjGUID(), "a: begin", "a: changed",
                            "a: end", "b: begin", "b: changed", "b: end"}));
  EXPECT_EQ(controller_->store->GetMap()->GetCount(), 0);
}

TEST_F(ViewManagerTest, ClearAllEmptiesViewsStoreAndSummary) {
  Stored(wi::re_REQUEST_CLOSE);
  mgr_.ClearAll();
  EXPECT_EQ(TakeLog(), (Log{"a: clear", "b: clear"}));
  EXPECT_EQ(controller_->calls, (Log{"Clear"}));
  EXPECT_EQ(controller_->store->GetMap()->GetCount(), 0);
}

// The clients that send for the user report their exchanges to a controller that records them,
// while capture runs and is not paused; a client's own handler stays; a failing record is traced.
TEST_F(ViewManagerTest, OwnClientExchangesGoToAControllerThatRecordsThem) {
  auto own = vx::MakeRef<OwnExchangeController>();
  mgr_.SetCaptureController(own);
  const plat::HttpClientOptions options = mgr_.OwnClientOptions({.extraCaFile = "ca.pem"});
  EXPECT_EQ(options.extraCaFile, "ca.pem");
  ASSERT_TRUE(options.exchanged);
  const auto exchange = [&](const std::string& url) {
    plat::HttpExchange x;
    x.url = url;
    options.exchanged(x);
  };
  exchange("http://idle/");
  mgr_.StartCapture(wi::CURRENT_SESSION, true);
  exchange("http://capturing/");
  mgr_.SuspendNotifications(false);
  exchange("http://paused/");
  mgr_.ResumeNotifications(false);
  own->fail = true;
  exchange("http://failing/");
  mgr_.StopCapture();
  exchange("http://stopped/");
  EXPECT_EQ(own->urls, (std::vector<std::string>{"http://capturing/", "http://failing/"}));

  int kept = 0;
  const auto mine = mgr_.OwnClientOptions({.exchanged = [&](const plat::HttpExchange&) { ++kept; }});
  mine.exchanged({});
  EXPECT_EQ(kept, 1);

  // Under a controller that does not record them (the stand-alone one: its capture library sees the
  // program's sockets) they go nowhere.
  mgr_.SetCaptureController(controller_);
  mgr_.StartCapture(wi::CURRENT_SESSION, true);
  exchange("http://elsewhere/");
  mgr_.StopCapture();
  EXPECT_EQ(own->urls.size(), 2u);
}

TEST_F(ViewManagerTest, GridTimersAndRequestBuilder) {
  mgr_.StopGridTimers();
  mgr_.StartGridTimers();
  EXPECT_EQ(TakeLog(), (Log{"a: timer-off", "b: timer-off", "a: timer-on", "b: timer-on"}));

  mgr_.LocateRequestBuilderURL();  // no builder: nothing
  EXPECT_FALSE(mgr_.RequestBuilderExists());
  EXPECT_THROW(mgr_.GetRequestBuilderForm(), wi::EWiNetException);
  int closed = 0, made = 0;
  mgr_.SetRequestBuilderFactory([&] {
    ++made;
    return std::make_unique<FakeBuilder>(&closed);
  });
  IRequestBuilderWindow* first = &mgr_.GetRequestBuilderForm();
  EXPECT_EQ(&mgr_.GetRequestBuilderForm(), first);
  EXPECT_EQ(made, 1);
  mgr_.LocateRequestBuilderURL();
  EXPECT_EQ(TakeLog(), (Log{"a: locate http://server/built", "b: locate http://server/built"}));
  // A notification still waiting for the GUI thread reaches the views before they look.
  auto dispatcher = std::make_shared<FakeDispatcher>();
  mgr_.SetDispatcher(dispatcher);
  auto n = wi::NewNotify();
  n->SetRequestGUID("{sent}");
  mgr_.NotifyAll_RECEIVED(n);
  mgr_.LocateRequestBuilderURL();
  EXPECT_EQ(TakeLog(), (Log{"a: notify {sent}", "b: notify {sent}", "a: locate http://server/built",
                            "b: locate http://server/built"}));
  dispatcher->RunAll();  // the posted delivery finds nothing left
  EXPECT_TRUE(TakeLog().empty());
  mgr_.CloseRequestBuilder();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(mgr_.RequestBuilderExists());
  mgr_.GetRequestBuilderForm();
  mgr_.RequestBuilderClosed();  // the user closed it
  EXPECT_FALSE(mgr_.RequestBuilderExists());
  EXPECT_EQ(closed, 1);
}

TEST(ViewManagerSingleton, ShutdownFreesAndANewOneFollows) {
  THttpViewManager* first = &GetViewManager();
  EXPECT_EQ(&GetViewManager(), first);
  ShutdownViewManager();
  ShutdownViewManager();  // nothing left: nothing happens
  GetViewManager().SetMaxEntries(5);
  EXPECT_EQ(GetViewManager().GetMaxEntries(), 5);
  ShutdownViewManager();
}

}  // namespace
