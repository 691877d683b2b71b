// The add-on's capture controller, its notification queue and the notifications it sends.
//
// Capture runs inside the browser's own process: while it runs, the hooks (addon/WinINetHooks.h) build
// the request records in place and every change of a request's stage becomes a notification. It goes
// through the add-on's own queue (addon/AddinQueue.h), named after the browser process, whose handler
// threads hand it to the view manager; the views find the record in the request registry by its GUID.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cv/ViewManager.h"
#include "wi/Notify.h"
#include "wi/OmbrixType.h"
#include "wi/Request.h"

namespace addon {

using vx::Ref;

// The first part of the add-on's queue name; the browser's process id follows. // verbatim
inline constexpr char kAddinQueueBaseName[] = "Ombrix_AddinV3";
// "Ombrix_AddinV3" directly followed by the process id in decimal.
std::string AddinQueueName(int64_t pid);

// The name of the queue the add-on creates and sends to: AddinQueueName(getpid()) unless the add-on's
// start-up set another. Thread-safe.
std::string NotifyIPCQueueName();
void SetNotifyIPCQueueName(std::string name);

// Handler threads and length of the add-on's queue.
inline constexpr int kAddinQueueThreads = 16;
inline constexpr size_t kAddinQueueLength = 4096;

// The controller (wi::IwiOmbrixType) of the add-on. Start and Stop ignore the owner: the add-on only
// ever captures its own process. The exchanges of the capture view's own HTTP client (the request
// builder, the grid's reissue), which no hook sees, come to it from the views.
class TwiAddinOmbrixType : public vx::TInterfacedObject,
                           public virtual wi::IwiOmbrixType,
                           public virtual cv::IOwnExchangeCapture {
 public:
  // The add-on's request registry (made on first use).
  Ref<wi::IwiRequestMgr> GetRequestMgr() override;
  // Creates the queue (a queue that exists already is traced and kept), then installs the hooks in one
  // batch. Errors of the installation reach the caller.
  void Start(int32_t owner) override;
  // Gives every replaced status callback back, removes the hooks, then removes the queue (errors of
  // that last step are traced).
  void Stop(int32_t owner) override;
  // Clears the current request store.
  void Clear() override;
  // Records the exchange as a request of the browser process (TwiRequestTrans::OwnExchange).
  void CaptureOwnExchange(const plat::HttpExchange& exchange) override;
  std::string GetIPCName() const { return NotifyIPCQueueName(); }
};

// The name of a stage as the enumeration spells it ("re_REQUEST_COMPLETE"). // verbatim names
std::string_view RequestEventName(wi::TwiRequestEvent event);

// Builds the add-on's notification of the stage (type 2, ApiName the stage's name, the request's
// GUID, connect handle 0, no child), stores the stage in the request and sends the notification.
void NotifyRequestEvent(wi::TwiRequestEvent event, const Ref<wi::IwiRequest>& request);

// Sends the notification to NotifyIPCQueueName without waiting for its handling, stamped with the
// process name, thread id and tick; nothing while the view manager is not capturing.
void SendNotifyIPCMsg(const Ref<wi::IwiNotify>& notify);

// The queue's handler: drops the message while the view manager's notifications are suspended, else
// reads it and hands it to the view manager. A message that cannot be read is traced and dropped.
void OnAddinCaptureNotify(std::string_view message);

}  // namespace addon
