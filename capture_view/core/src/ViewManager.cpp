/*
 * Coordinates the views of the capture window with the capture controller and the request store.
 * Views register as IViewSink pointers, and each broadcast goes to a copy of that list, with each
 * view's exceptions traced and swallowed. Capture notifications are queued under pendingMutex_ and
 * coalesced per request GUID. They are drained once per posted dispatcher task, or at once when no
 * dispatcher is set. Starting and stopping capture keep isCapturing_ and the views' buttons in
 * step. Removing a request takes it out of the views, its page and process groups, the
 * all-requests summary and the store.
 */
#include "cv/ViewManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "vx/Format.h"
#include "vx/HashMap.h"
#include "vx/IntfList.h"
#include "wi/Notify.h"
#include "wi/OmbrixType.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"
#include "wi/WinInetUtil.h"

namespace cv {

using namespace vx;
using namespace wi;

namespace {

bool ProcRunning(int32_t pid) {
  // A process counts as running while its /proc entry exists; zero and negative ids never do.
  if (pid <= 0) return false;
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

// Runs f; the end runs also when f raises (the error goes on to the caller).
template <class F, class G>
void WithEnd(F&& f, G&& end) {
  // end runs exactly once on either path, and the original exception is rethrown.
  try {
    f();
  } catch (...) {
    end();
    throw;
  }
  end();
}

std::mutex instanceMutex;
std::unique_ptr<THttpViewManager> instance;  // the process-wide manager; freed by ShutdownViewManager

}  // namespace

THttpViewManager::THttpViewManager(Edition edition) : THttpViewManager(edition, nullptr) {}

THttpViewManager::THttpViewManager(Edition edition, Ref<IwiRequestMgr> store)
    : processRunning_(&ProcRunning), edition_(edition) {
  SetRequestStore(std::move(store));
}

THttpViewManager::~THttpViewManager() = default;

void THttpViewManager::SetRequestStore(Ref<IwiRequestMgr> store) {
  store_ = std::move(store);
  // The all-requests summary is rebuilt over each new store. A null store leaves no summary, and
  // Store() then throws.
  allRequests_ = store_ ? NewAllRequestsSummary(*store_) : nullptr;
}

void THttpViewManager::SetCaptureController(Ref<IwiOmbrixType> controller) {
  controller_ = std::move(controller);
  // A null controller keeps the current store.
  if (controller_) SetRequestStore(controller_->GetRequestMgr());
}

IwiRequestMgr& THttpViewManager::Store() const {
  if (!store_) throw EWiNetException("THttpViewManager: no request store is set");
  return *store_;
}

template <class F>
void THttpViewManager::ForEachView(const char* routine, F&& f) {
  // A copy: a view may unregister itself (or another) while it handles the call.
  const std::vector<IViewSink*> views = views_;
  for (IViewSink* view : views) {
    try {
      f(*view);
    } catch (...) {
      // One failing view does not stop the others; the error is only traced.
      TraceException(routine);
    }
  }
}

int32_t THttpViewManager::RegisterView(IViewSink* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  // A view that is already registered keeps its index. Indices are positions, so they shift down
  // when an earlier view is unregistered.
  if (it != views_.end()) return static_cast<int32_t>(it - views_.begin());
  views_.push_back(view);
  return static_cast<int32_t>(views_.size() - 1);
}

int32_t THttpViewManager::UnregisterView(IViewSink* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  // Returns -1 for a view that was not registered.
  if (it == views_.end()) return -1;
  const auto index = static_cast<int32_t>(it - views_.begin());
  views_.erase(it);
  return index;
}

int32_t THttpViewManager::GetViewCount() const { return static_cast<int32_t>(views_.size()); }

void THttpViewManager::SetDispatcher(std::shared_ptr<IGuiDispatcher> dispatcher) {
  // Takes the same lock that NotifyAll_RECEIVED holds when it reads the dispatcher.
  std::lock_guard g(pendingMutex_);
  dispatcher_ = std::move(dispatcher);
}

void THttpViewManager::NotifyAll_RECEIVED(const Ref<IwiNotify>& notify) {
  // While suspended, notifications are dropped, not held for later.
  if (suspended_.load() || !notify) return;
  std::shared_ptr<IGuiDispatcher> dispatcher;
  {
    std::lock_guard g(pendingMutex_);
    // Coalesced per request: a view looks the request up by its identity and shows its current
    // state, so one pending notification per identity is enough.
    std::string guid = notify->GetRequestGUID();
    // pendingIndex_ maps a GUID to its slot in pending_. A later notification for the same request
    // replaces the earlier one in place, keeping its position in the batch.
    auto [it, added] = pendingIndex_.try_emplace(std::move(guid), pending_.size());
    if (added)
      pending_.push_back(notify);
    else
      pending_[it->second] = notify;
    // A drain is already posted and will take this notification too, so only the first
    // notification of a batch posts.
    if (drainPosted_) return;
    drainPosted_ = true;
    dispatcher = dispatcher_;
  }
  // With no dispatcher, the batch is delivered at once on the calling thread.
  if (!dispatcher) {
    DeliverPending();
    return;
  }
  try {
    // The weak pointer keeps a drain that runs after the manager is gone from touching it.
    dispatcher->Post([this, alive = std::weak_ptr<char>(alive_)] {
      if (alive.lock()) DeliverPending();
    });
  } catch (...) {
    TraceException("THttpViewManager.NotifyAll_RECEIVED");
    std::lock_guard g(pendingMutex_);
    // The post failed, so clearing the flag lets the next notification post again; the queued
    // notifications stay for that drain.
    drainPosted_ = false;
  }
}

void THttpViewManager::DeliverPending() {
  std::vector<Ref<IwiNotify>> batch;
  {
    std::lock_guard g(pendingMutex_);
    // Taking the batch under the lock and delivering it after the lock is released lets a view
    // notify or drain again without deadlocking.
    batch.swap(pending_);
    pendingIndex_.clear();
    drainPosted_ = false;
  }
  const bool addon = edition_ == Edition::AddOn;
  for (const auto& notify : batch)
    ForEachView("THttpViewManager.NotifyAll_RECEIVED", [&](IViewSink& view) {
      // In the AddOn edition only visible views receive notifications; otherwise every view does.
      if (!addon || view.IsVisible()) view.WMNotifyReceived(notify);
    });
}

void THttpViewManager::SetProcessRunningTest(ProcessRunningTest test) {
  // An empty test restores the /proc check.
  processRunning_ = test ? std::move(test) : ProcessRunningTest(&ProcRunning);
}

void THttpViewManager::StartCapture(int32_t target, bool isSession) {
  // The buttons show capturing even when a capture already runs; a second start then returns
  // without touching the controller.
  ForEachView("THttpViewManager.StartCapture", [](IViewSink& v) { v.SetCaptureButtons(true); });
  if (isCapturing_.load()) return;
  captureTarget_ = target;
  captureIsSession_ = isSession;
  // Set before the checks, and reset by the handler below if any of them throws.
  isCapturing_.store(true);
  try {
    // A session target skips the process check; a process id must name a running process.
    if (!isSession && !processRunning_(target)) throw EWiNetException(Format("process %d is not running", target));
    if (!controller_) throw EWiNetException("wINetTypes.CurrentRequestMgr: no capture controller is set");
    controller_->Start(target);
  } catch (...) {
    // Nothing captures: say so, so that the next start is not taken for a second one.
    isCapturing_.store(false);
    ForEachView("THttpViewManager.StartCapture", [](IViewSink& v) { v.SetCaptureButtons(false); });
    throw;
  }
}

void THttpViewManager::StopCapture() {
  const auto pressStopButtons = [this] {
    ForEachView("THttpViewManager.StopCapture", [](IViewSink& v) { v.SetCaptureButtons(false); });
  };
  // exchange lets only one caller through to the controller's stop. With no capture running, only
  // the buttons are reset.
  if (isCapturing_.exchange(false)) {
    // The controller takes the session value or the process id alike. Its stop reads what is
    // still in the queue; that reaches the views before they stop taking notifications, so the
    // last requests of a capture are not lost for them. The manager no longer captures whatever
    // the controller's stop does, so the views say stopped even when it fails.
    try {
      if (controller_) controller_->Stop(captureTarget_);
    } catch (...) {
      DeliverPending();
      pressStopButtons();
      throw;
    }
    DeliverPending();
  }
  pressStopButtons();
}

void THttpViewManager::ClearAll() {
  // Views are cleared before the controller and the summary.
  ForEachView("THttpViewManager.ClearAll", [](IViewSink& v) { v.ClearView(); });
  if (controller_) controller_->Clear();
  if (allRequests_) allRequests_->Clear();
}

bool THttpViewManager::RemoveRequest(const Ref<IwiRequest>& request) {
  if (!request) return false;
  IwiRequestMgr& store = Store();
  // Looked up before anything is removed. The views and groups are still told to drop the request
  // even when the store did not hold it.
  const bool found = store.Find(request->GetObjGUID()) != nullptr;
  ForEachView("THttpViewManager.RemoveRequest", [&](IViewSink& v) { v.RemoveRequest(request); });
  // Pages are keyed by the id's 32 bits.
  if (auto pages = WebPageInfoMgr())
    if (auto page = pages->Find(Variant(static_cast<int32_t>(request->GetIE_PageID())))) page->Remove(request);
  if (auto processes = ProcessInfoMgr())
    if (auto group = processes->FindByName(request->GetProcessName())) group->Remove(request);
  if (allRequests_) allRequests_->Remove(request);
  store.Remove(request);
  return found;
}

void THttpViewManager::RefreshViews() {
  ForEachView("THttpViewManager.RefreshViews", [](IViewSink& v) {
    v.BeginGridUpdate();
    // EndGridUpdate runs even if GridDataChanged throws, which keeps each BeginGridUpdate paired.
    WithEnd([&] { v.GridDataChanged(); }, [&] { v.EndGridUpdate(); });
  });
}

bool THttpViewManager::RemoveRequestAndRefresh(const Ref<IwiRequest>& request) {
  const bool found = RemoveRequest(request);
  RefreshViews();
  return found;
}

void THttpViewManager::RemoveCompletedRequests() {
  auto map = Store().GetMap();
  std::vector<Ref<IwiRequest>> finished;
  auto values = map->GetValueList();
  // Finished requests are collected first and removed afterwards, so the store is not changed
  // while its value list is walked.
  for (int32_t i = 0, n = values->GetCount(); i < n; ++i)
    if (auto r = Query<IwiRequest>(values->GetIntf(i)); r && r->IsFinished()) finished.push_back(std::move(r));
  for (const auto& r : finished) RemoveRequest(r);
  RefreshViews();
}

void THttpViewManager::RemoveRequests(IIntfList* list) {
  // A null list removes nothing but still refreshes, and entries that are not requests are
  // skipped.
  if (list)
    for (int32_t i = 0, n = list->GetCount(); i < n; ++i)
      if (auto r = Query<IwiRequest>(list->GetIntf(i))) RemoveRequest(r);
  RefreshViews();
}

void THttpViewManager::SuspendNotifications(bool alsoPauseButtons) {
  // Only the flag changes; nothing already queued is cleared.
  suspended_.store(true);
  if (alsoPauseButtons)
    ForEachView("THttpViewManager.SuspendNotifications", [](IViewSink& v) { v.SetPauseButton(true); });
}

void THttpViewManager::ResumeNotifications(bool alsoPauseButtons) {
  suspended_.store(false);
  if (alsoPauseButtons)
    ForEachView("THttpViewManager.ResumeNotifications", [](IViewSink& v) { v.SetPauseButton(false); });
}

void THttpViewManager::StopGridTimers() {
  ForEachView("THttpViewManager.StopGridTimers", [](IViewSink& v) { v.SetGridTimerEnabled(false); });
}

void THttpViewManager::StartGridTimers() {
  ForEachView("THttpViewManager.StartGridTimers", [](IViewSink& v) { v.SetGridTimerEnabled(true); });
}

void THttpViewManager::SetRequestBuilderFactory(RequestBuilderFactory factory) { builderFactory_ = std::move(factory); }

IRequestBuilderWindow& THttpViewManager::GetRequestBuilderForm() {
  // The builder is made once by the factory and then reused. A missing factory or a null result
  // throws and leaves builder_ empty for the next try.
  if (!builder_) {
    if (!builderFactory_) throw EWiNetException("THttpViewManager.GetRequestBuilderForm: no request builder");
    builder_ = builderFactory_();
    if (!builder_) throw EWiNetException("THttpViewManager.GetRequestBuilderForm: no request builder");
  }
  return *builder_;
}

void THttpViewManager::CloseRequestBuilder() {
  if (!builder_) return;
  // builder_ is emptied before Close, so a Close that throws or re-enters finds no builder. The
  // window is freed when this method returns.
  auto window = std::move(builder_);
  window->Close();
}

plat::HttpClientOptions THttpViewManager::OwnClientOptions(plat::HttpClientOptions options) {
  // A hook the caller already set is kept. Ours captures this, so the options must not be used
  // after the manager is gone.
  if (!options.exchanged) options.exchanged = [this](const plat::HttpExchange& x) { OwnExchange(x); };
  return options;
}

void THttpViewManager::OwnExchange(const plat::HttpExchange& exchange) noexcept {
  try {
    // Own exchanges are captured only while capturing and not suspended, and only when the
    // controller offers IOwnExchangeCapture.
    if (!isCapturing_.load() || suspended_.load()) return;
    if (auto capture = Query<IOwnExchangeCapture>(controller_)) capture->CaptureOwnExchange(exchange);
  } catch (...) {
    TraceException("THttpViewManager.OwnExchange");
  }
}

void THttpViewManager::LocateRequestBuilderURL() {
  if (!builder_) return;
  const std::string url = builder_->CurrentURL();
  // The request just sent may be announced but not delivered yet: the views take it in first.
  DeliverPending();
  ForEachView("THttpViewManager.LocateRequestBuilderURL", [&](IViewSink& v) { v.LocateURL(url); });
}

void THttpViewManager::Shutdown() noexcept {
  try {
    // Each step has its own handler, so a failure in one does not skip the rest.
    if (isCapturing_.load()) StopCapture();
  } catch (...) {
    TraceException("uHTTPViewMgr.finalization");
  }
  try {
    CloseRequestBuilder();
  } catch (...) {
    TraceException("uHTTPViewMgr.finalization");
  }
  // Views are dropped without being told. The queue and dispatcher are cleared so no further drain
  // can be posted, and a drain already posted finds nothing to deliver.
  views_.clear();
  std::lock_guard g(pendingMutex_);
  pending_.clear();
  pendingIndex_.clear();
  dispatcher_.reset();
}

THttpViewManager& GetViewManager() {
  std::lock_guard g(instanceMutex);
  // Created on first use; the reference stays valid until ShutdownViewManager.
  if (!instance) instance = std::make_unique<THttpViewManager>();
  return *instance;
}

void ShutdownViewManager() noexcept {
  std::unique_ptr<THttpViewManager> old;
  {
    std::lock_guard g(instanceMutex);
    // The instance is swapped out under the lock and shut down outside it. A GetViewManager call
    // made after the swap creates a new manager.
    old.swap(instance);
  }
  if (old) old->Shutdown();
}

}  // namespace cv
