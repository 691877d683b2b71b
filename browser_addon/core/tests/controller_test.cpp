// The add-on's capture controller with its in-process queue: the queue's name, the notifications it
// carries to the views, the drops (suspended, unreadable), and what Start and Stop put in place and
// take back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addon/AddinOmbrixType.h"
#include "addon/AddinQueue.h"
#include "addon/Registries.h"
#include "cv/ViewManager.h"
#include "plat/hook/Hooking.h"
#include "vx/HashMap.h"
#include "vx/Trace.h"
#include "wi/ProcessFiles.h"

extern "C" {
HINTERNET app_open(DWORD flags);
BOOL app_close(HINTERNET handle);
INTERNET_STATUS_CALLBACK app_set_callback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
}

namespace addon {
namespace {

// Trace lines, kept while a test runs.
struct Traces {
  static inline std::mutex mu;
  static inline std::vector<std::string> lines;
  static void Sink(std::string_view line) {
    std::lock_guard g(mu);
    lines.emplace_back(line);
  }
  static bool Has(std::string_view part) {
    std::lock_guard g(mu);
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

class RecordingView : public cv::IViewSink {
 public:
  void WMNotifyReceived(const Ref<wi::IwiNotify>& notify) override {
    std::lock_guard g(mu_);
    received_.push_back(notify);
  }
  bool IsVisible() override { return true; }
  void ClearView() override {}
  void RemoveRequest(const Ref<wi::IwiRequest>&) override {}
  void SetCaptureButtons(bool) override {}
  void SetPauseButton(bool) override {}
  void LocateURL(const std::string&) override {}
  void BeginGridUpdate() override {}
  void GridDataChanged() override {}
  void EndGridUpdate() override {}
  void SetGridTimerEnabled(bool) override {}

  // Waits until count notifications arrived (or a second passed); all of them.
  std::vector<Ref<wi::IwiNotify>> WaitFor(size_t count) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard g(mu_);
        if (received_.size() >= count) return received_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard g(mu_);
    return received_;
  }

 private:
  std::mutex mu_;
  std::vector<Ref<wi::IwiNotify>> received_;
};

void AppCallback(HINTERNET, DWORD_PTR, DWORD, void*, DWORD) {}

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink_ = vx::SetTraceSink(&Traces::Sink);
    cv::GetViewManager().SetEdition(cv::Edition::AddOn);
    cv::GetViewManager().RegisterView(&view_);
    wi::SetOmbrixType(controller_);
    cv::GetViewManager().SetCaptureController(controller_);
  }
  void TearDown() override {
    cv::GetViewManager().StopCapture();
    cv::GetViewManager().ResumeNotifications(false);
    cv::GetViewManager().UnregisterView(&view_);
    cv::GetViewManager().SetCaptureController(nullptr);
    wi::SetOmbrixType(nullptr);
    vx::SetTraceSink(previousSink_);
    std::lock_guard g(Traces::mu);
    Traces::lines.clear();
  }

  vx::TraceSink previousSink_ = nullptr;
  RecordingView view_;
  Ref<TwiAddinOmbrixType> controller_ = vx::MakeRef<TwiAddinOmbrixType>();
};

TEST(AddinQueueName, IsThePrefixAndTheProcessId) {
  EXPECT_EQ(AddinQueueName(4711), "Ombrix_AddinV3" "4711");
  EXPECT_EQ(NotifyIPCQueueName(), AddinQueueName(getpid()));
  EXPECT_EQ(vx::MakeRef<TwiAddinOmbrixType>()->GetIPCName(), NotifyIPCQueueName());
}

TEST_F(Controller, ANotificationReachesTheViewsThroughTheQueue) {
  cv::GetViewManager().StartCapture(wi::CURRENT_SESSION, true);
  ASSERT_TRUE(controller_->GetRequestMgr());
  auto request = IPCRequestMgr()->NewRequest(12);
  ASSERT_TRUE(request);
  NotifyRequestEvent(wi::re_REQUEST_COMPLETE, request);
  EXPECT_EQ(request->GetRequest_Stage(), wi::re_REQUEST_COMPLETE);
  const auto received = view_.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  const auto& n = received[0];
  EXPECT_EQ(n->GetNotifyType(), wi::ntRequestNotify);
  EXPECT_EQ(n->GetApiName(), "re_REQUEST_COMPLETE");
  EXPECT_EQ(n->GetApiParams(), "");
  EXPECT_EQ(n->GetApiResult(), "");
  EXPECT_EQ(n->GetRequestGUID(), request->GetObjGUID());
  EXPECT_EQ(n->GetConnectHandle(), 0u);
  EXPECT_FALSE(n->GetNotifyParams());
  EXPECT_EQ(n->GetProcessName(), wi::ProcessNameWithPID());
  EXPECT_NE(n->GetCurrentThreadID(), 0u);
}

TEST_F(Controller, EveryStageHasItsEnumerationName) {
  const char* names[] = {"re_REQUEST_OPEN",     "re_REQUEST_SEND",  "re_REQUEST_SENT",
                         "re_REQUEST_COMPLETE", "re_REQUEST_CLOSE", "re_REQUEST_REDIRECT"};
  for (uint8_t i = 0; i <= wi::kLastRequestStage; ++i)
    EXPECT_EQ(RequestEventName(static_cast<wi::TwiRequestEvent>(i)), names[i]);
}

TEST_F(Controller, NotCapturingSetsTheStageAndSendsNothing) {
  std::atomic<int>* handled = new std::atomic<int>(0);
  static std::atomic<int>* counter;
  counter = handled;
  ASSERT_TRUE(CreateIpcQueueEx(NotifyIPCQueueName(), [](std::string_view) { ++*counter; }, 1, 16));
  auto request = wi::NewRequest(true);
  NotifyRequestEvent(wi::re_REQUEST_SENT, request);
  EXPECT_EQ(request->GetRequest_Stage(), wi::re_REQUEST_SENT);
  DestroyIpcQueue(NotifyIPCQueueName());
  EXPECT_EQ(handled->load(), 0);
  delete handled;
}

TEST_F(Controller, WhileSuspendedMessagesAreDroppedUnread) {
  cv::GetViewManager().StartCapture(wi::CURRENT_SESSION, true);
  cv::GetViewManager().SuspendNotifications(false);
  EXPECT_TRUE(SendIpcMessage(NotifyIPCQueueName(), "not a capture message"));
  NotifyRequestEvent(wi::re_REQUEST_OPEN, wi::NewRequest(true));
  cv::GetViewManager().StopCapture();  // the queue hands over what it holds, then goes
  EXPECT_TRUE(view_.WaitFor(0).empty());
  EXPECT_FALSE(Traces::Has("cannot be read"));
}

TEST_F(Controller, AnUnreadableMessageIsTracedAndDropped) {
  cv::GetViewManager().StartCapture(wi::CURRENT_SESSION, true);
  const std::string good = wi::WriteCaptureMessage(wi::NewNotify().get());
  const std::string bad[] = {"", "garbage", good.substr(0, good.size() / 2), std::string(64, '\xff')};
  for (const std::string& message : bad) EXPECT_TRUE(SendIpcMessage(NotifyIPCQueueName(), message));
  NotifyRequestEvent(wi::re_REQUEST_OPEN, wi::NewRequest(true));
  cv::GetViewManager().StopCapture();
  // The queue carried on: the good notification after the bad ones still arrived.
  EXPECT_EQ(view_.WaitFor(1).size(), 1u);
  EXPECT_TRUE(Traces::Has("OnAddinCaptureNotify: a message that cannot be read is dropped"));
}

TEST_F(Controller, StartTwiceIsTracedAndKeepsTheHooks) {
  cv::GetViewManager().StartCapture(wi::CURRENT_SESSION, true);
  const int hooks = plat::hook::InstalledHookCount();
  EXPECT_GE(hooks, 9);
  controller_->Start(0);
  EXPECT_TRUE(Traces::Has("CreateIPCQueueEx, please don't start me twice"));
  EXPECT_EQ(plat::hook::InstalledHookCount(), hooks);
}

TEST_F(Controller, StopGivesCallbacksBackAndRemovesHooksAndQueue) {
  HINTERNET session = app_open(0);
  app_set_callback(session, &AppCallback);
  cv::GetViewManager().StartCapture(wi::CURRENT_SESSION, true);
  IPCInternet_Status_CallBackMgr()->InstallCallback(static_cast<uint32_t>(HandleKey(session)));
  cv::GetViewManager().StopCapture();
  // The application's callback is the handle's again.
  EXPECT_EQ(app_set_callback(session, &AppCallback), &AppCallback);
  EXPECT_EQ(plat::hook::InstalledHookCount(), 3);  // the connect and name-lookup hooks stay
  EXPECT_FALSE(SendIpcMessage(NotifyIPCQueueName(), "x"));
  app_close(session);
}

TEST_F(Controller, ClearEmptiesTheRegistryAndNumberingStartsAgain) {
  auto requests = controller_->GetRequestMgr();
  IPCRequestMgr()->NewRequest(1);
  controller_->Clear();
  EXPECT_EQ(requests->GetMap()->GetCount(), 0);
  EXPECT_EQ(IPCRequestMgr()->NewRequest(2)->GetSeqNO(), 1);
}

TEST(AddinQueue, DeliversEveryMessageOnItsThreadsAndDrainsAtDestroy) {
  static std::atomic<int> handled{0};
  handled = 0;
  const std::string name = "addin-queue-test";
  ASSERT_TRUE(CreateIpcQueueEx(name, [](std::string_view m) { handled += m == "m" ? 1 : 1000; }, 16, 64));
  EXPECT_FALSE(CreateIpcQueueEx(name, [](std::string_view) {}, 1, 1));
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 500; ++i) EXPECT_TRUE(SendIpcMessage(name, "m"));
    });
  for (auto& s : senders) s.join();
  EXPECT_TRUE(DestroyIpcQueue(name));
  EXPECT_EQ(handled.load(), 2000);
  EXPECT_FALSE(DestroyIpcQueue(name));
  EXPECT_FALSE(SendIpcMessage(name, "m"));
}

}  // namespace
}  // namespace addon
