// The view manager: the one process-wide object that knows every capture view of the process. The
// notification intake hands each captured notification to it; it starts and stops capture for all
// views through the capture controller handed in by the program's start-up, clears them, removes
// requests from every place that holds them (the store, its groups, the all-requests summary it keeps), keeps the row cap and the request builder window.
//
// Threads. NotifyAll_RECEIVED may be called on any thread (the intake's); every other operation runs
// on the GUI thread. Views are only ever touched on the GUI thread: the broadcast puts the
// notification into a pending list (one entry per request, the latest notification kept, in order of
// first arrival) and posts one drain to the GUI thread through the dispatcher while none is pending;
// the intake never waits for the GUI. IsCapturing, NotificationsSuspended and MaxEntries are atomics,
// so readers on other threads see whole values.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cv/Edition.h"
#include "plat/HttpClient.h"
#include "vx/GenUtil.h"
#include "vx/Interface.h"

namespace vx {
struct IIntfList;
}
namespace wi {
struct IwiNotify;
struct IwiOmbrixType;
struct IwiRequest;
struct IwiRequestMgr;
struct IwiSummaryInfo;
}  // namespace wi

namespace cv {

using vx::Ref;


// What the manager needs of a capture view. Every call comes on the GUI thread; an exception from
// one view is traced and the others still get the call.
class IViewSink {
 public:
  virtual ~IViewSink() = default;
  // One captured notification: the view finds the request by its identity and shows it.
  virtual void WMNotifyReceived(const Ref<wi::IwiNotify>& notify) = 0;
  // The view's window is shown (only asked in the browser add-on).
  virtual bool IsVisible() = 0;
  virtual void ClearView() = 0;
  // Drops the request's row (and the detail view when it showed it); the grid is not refreshed.
  virtual void RemoveRequest(const Ref<wi::IwiRequest>& request) = 0;
  // Presses the start button (started) or the stop button; the two share one group.
  virtual void SetCaptureButtons(bool started) = 0;
  virtual void SetPauseButton(bool down) = 0;
  virtual void LocateURL(const std::string& url) = 0;
  // The grid begins an update, its data source reports changed data, the grid ends the update.
  virtual void BeginGridUpdate() = 0;
  virtual void GridDataChanged() = 0;
  virtual void EndGridUpdate() = 0;
  // Enables or disables the timer that moves new requests into the grid.
  virtual void SetGridTimerEnabled(bool enabled) = 0;
};

// A capture controller whose capture does not see the sockets of the program's own HTTP client (the
// request builder's sends, the grid's reissue) records that client's exchanges through this: the
// add-on watches its browser's HTTP layer, not the client. The stand-alone program's controller
// has no need of it: its capture library sees the program's own sockets.
struct IOwnExchangeCapture : virtual vx::IInterface {
  VX_IID("{BA948BA8-03C6-4542-8310-3722129F2D56}");
  // One exchange of the program's own client, while capture runs (GUI thread).
  virtual void CaptureOwnExchange(const plat::HttpExchange& exchange) = 0;
};

// Runs work on the GUI thread later (Qt: a queued call on the application object). Post never
// waits for the work and may be called on any thread.
class IGuiDispatcher {
 public:
  virtual ~IGuiDispatcher() = default;
  virtual void Post(std::function<void()> work) = 0;
};

// The single request builder window, made by the GUI layer.
class IRequestBuilderWindow {
 public:
  virtual ~IRequestBuilderWindow() = default;
  // The URL currently entered in the builder.
  virtual std::string CurrentURL() = 0;
  // Closes the window (the manager frees it right after).
  virtual void Close() = 0;
  // Shows the window in front.
  virtual void Show() {}
  // Copies a captured request into the window's fields.
  virtual void LoadFromRequest(const Ref<wi::IwiRequest>& request) { (void)request; }
};
using RequestBuilderFactory = std::function<std::unique_ptr<IRequestBuilderWindow>()>;

// Whether a process id names a running process (default: /proc/<pid> exists).
using ProcessRunningTest = std::function<bool(int32_t pid)>;

class THttpViewManager {
 public:
  // The store is the one the views show (the capture controller's); requests are removed from it.
  explicit THttpViewManager(Edition edition = Edition::StandAlone);
  THttpViewManager(Edition edition, Ref<wi::IwiRequestMgr> store);
  Edition GetEdition() const noexcept { return edition_; }
  // The process-wide manager's edition, set by the program's start-up before any view is built.
  void SetEdition(Edition edition) noexcept { edition_ = edition; }
  // The process-wide manager's store, handed in by the program's start-up (GUI thread) before views
  // are built; a new all-requests summary goes with it. The removal calls raise EWiNetException
  // while no store is set.
  void SetRequestStore(Ref<wi::IwiRequestMgr> store);
  const Ref<wi::IwiRequestMgr>& RequestStore() const noexcept { return store_; }
  // The capture controller that starts, stops and clears capture, handed in by the program's
  // start-up (GUI thread); its request store becomes the manager's. Without one, a start raises
  // EWiNetException and stop and clear reach only the views.
  void SetCaptureController(Ref<wi::IwiOmbrixType> controller);
  const Ref<wi::IwiOmbrixType>& CaptureController() const noexcept { return controller_; }
  // The summary of every request of the store (its times are the views' to keep); empty while no
  // store is set.
  const Ref<wi::IwiSummaryInfo>& GetAllRequestsSummary() const noexcept { return allRequests_; }
  // Releases the views' list only; Shutdown does the work of the end (stop, close the builder).
  ~THttpViewManager();
  THttpViewManager(const THttpViewManager&) = delete;
  THttpViewManager& operator=(const THttpViewManager&) = delete;

  // ---- Views (GUI thread) ----
  // Lists the view (borrowed: the host owns it); a listed view keeps its index.
  int32_t RegisterView(IViewSink* view);
  // The former index, or -1 when it was not listed.
  int32_t UnregisterView(IViewSink* view);
  int32_t GetViewCount() const;

  // ---- Broadcast ----
  // Any thread. Nothing while notifications are suspended, else the notification reaches every view
  // (in the browser add-on only the visible ones) on the GUI thread, soon after. Without a
  // dispatcher it is delivered at once on the calling thread (tests, console use).
  void NotifyAll_RECEIVED(const Ref<wi::IwiNotify>& notify);
  void SetDispatcher(std::shared_ptr<IGuiDispatcher> dispatcher);
  // Delivers what is pending now (the posted drain calls it; GUI thread).
  void DeliverPending();

  // ---- Capture (GUI thread) ----
  // Presses every start button; when not capturing yet, starts the controller for the target
  // (wi::CURRENT_SESSION, wi::ALL_SESSIONS or, without isSession, a process id). A target process
  // that does not run raises "process %d is not running"; any failure leaves the manager not
  // capturing with the stop buttons pressed, and reaches the caller.
  void StartCapture(int32_t target, bool isSession);
  // Presses every stop button; when capturing, stops the controller for the running target.
  void StopCapture();
  bool IsCapturing() const noexcept { return isCapturing_.load(); }
  int32_t CaptureTarget() const noexcept { return captureTarget_; }
  bool CaptureIsSession() const noexcept { return captureIsSession_; }
  void SetProcessRunningTest(ProcessRunningTest test);

  // ---- Clearing and removal (GUI thread) ----
  // Every view's ClearView, then the controller's Clear, then the all-requests summary's.
  void ClearAll();
  // Removes the request from the views, its page group, its process group, the all-requests summary
  // and the request store, in that order; true when the store held it. Grids are not refreshed.
  bool RemoveRequest(const Ref<wi::IwiRequest>& request);
  void RefreshViews();
  bool RemoveRequestAndRefresh(const Ref<wi::IwiRequest>& request);
  // Removes every request that is finished when the call starts, then refreshes.
  void RemoveCompletedRequests();
  // Removes each request of the list in order, then refreshes.
  void RemoveRequests(vx::IIntfList* list);

  // ---- Flags ----
  void SuspendNotifications(bool alsoPauseButtons);
  void ResumeNotifications(bool alsoPauseButtons);
  bool NotificationsSuspended() const noexcept { return suspended_.load(); }
  // The most rows a view keeps; 0 keeps every row.
  int32_t GetMaxEntries() const noexcept { return maxEntries_.load(); }
  void SetMaxEntries(int32_t value) noexcept { maxEntries_.store(value); }

  void StopGridTimers();
  void StartGridTimers();

  // ---- The program's own HTTP client (GUI thread) ----
  // The options of a client that sends for the user (the request builder, the grid's reissue): its
  // exchanges reach OwnExchange, unless options already has a handler. The manager outlives the
  // client.
  plat::HttpClientOptions OwnClientOptions(plat::HttpClientOptions options);
  // An exchange of such a client goes to the capture controller while capture runs and
  // notifications are not suspended, when the controller records them (IOwnExchangeCapture). Its
  // errors are traced.
  void OwnExchange(const plat::HttpExchange& exchange) noexcept;

  // ---- Request builder window (GUI thread) ----
  void SetRequestBuilderFactory(RequestBuilderFactory factory);
  // The window, made on first call; raises when no factory was set.
  IRequestBuilderWindow& GetRequestBuilderForm();
  bool RequestBuilderExists() const noexcept { return builder_ != nullptr; }
  // Whether a window can be made (a factory is set).
  bool RequestBuilderAvailable() const noexcept { return static_cast<bool>(builderFactory_); }
  // Closes and frees the window when it exists.
  void CloseRequestBuilder();
  // The window closed itself (the user closed it): it is freed.
  void RequestBuilderClosed() noexcept { builder_.reset(); }
  // When the builder exists: what is pending is delivered, then every view locates the builder's URL.
  void LocateRequestBuilderURL();

  // The end of the program's view side: stops a running capture and closes the builder. Errors are
  // traced. Called by the host before the application ends.
  void Shutdown() noexcept;

 private:
  template <class F>
  void ForEachView(const char* routine, F&& f);
  wi::IwiRequestMgr& Store() const;

  std::vector<IViewSink*> views_;
  std::atomic<bool> isCapturing_{false};
  std::atomic<bool> suspended_{false};
  std::atomic<int32_t> maxEntries_{0};
  int32_t captureTarget_ = 0;
  bool captureIsSession_ = false;
  ProcessRunningTest processRunning_;
  Edition edition_;
  Ref<wi::IwiRequestMgr> store_;
  Ref<wi::IwiSummaryInfo> allRequests_;
  Ref<wi::IwiOmbrixType> controller_;
  RequestBuilderFactory builderFactory_;
  std::unique_ptr<IRequestBuilderWindow> builder_;

  // The broadcast's hand-over: guarded by pendingMutex_. pending_ holds one notification per request
  // identity in first-arrival order; drainPosted_ is true from a Post until its drain took the list.
  std::mutex pendingMutex_;
  std::shared_ptr<IGuiDispatcher> dispatcher_;
  std::vector<Ref<wi::IwiNotify>> pending_;
  std::unordered_map<std::string, size_t> pendingIndex_;
  bool drainPosted_ = false;
  // A posted drain runs only while this manager lives (both happen on the GUI thread).
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// The process-wide manager, made on first call.
THttpViewManager& GetViewManager();
// Shuts the manager down and frees it (the next GetViewManager makes a new one). The host calls it
// before the application ends; nothing is left for static destructors.
void ShutdownViewManager() noexcept;

}  // namespace cv
