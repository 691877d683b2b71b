// The notification intake of the stand-alone program: the capture queue's handler decodes each
// message, files it in the request store and hands it to the view manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include "sa/StdRequestMgr.h"

namespace cv {
class THttpViewManager;
}
namespace plat {
class IpcQueueServer;
struct IpcQueueOptions;
}  // namespace plat

namespace sa {

// OnCaptureNotify: one capture message from a captured process (outside input). Dropped while the
// view manager suspends notifications. A message that does not decode, or whose filing fails, is
// traced and dropped (false); the caller goes on with the next one. *lost (when given) gets the
// number of notifications the sending process reported lost before this one (its key "Lost").
bool OnCaptureNotify(std::string_view message, IwiStdRequestMgr& store, cv::THttpViewManager& views,
                     uint32_t* lost = nullptr);

// The capture queue of the program and its handler thread. Thread-safe.
class TCaptureIntake {
 public:
  // Creates the queue under the name (the hook library's queue name for the user) and starts
  // handling its messages with OnCaptureNotify. Errors are those of plat::IpcQueueServer::Create.
  static std::unique_ptr<TCaptureIntake> Create(std::string_view queueName, Ref<IwiStdRequestMgr> store,
                                                cv::THttpViewManager& views, const plat::IpcQueueOptions& options,
                                                std::error_code& error);
  ~TCaptureIntake();
  TCaptureIntake(const TCaptureIntake&) = delete;
  TCaptureIntake& operator=(const TCaptureIntake&) = delete;

  // Stops taking messages; returns after every message sent before the call was handled. Idempotent.
  void Stop();
  // Messages handled, and those dropped because they did not decode or failed.
  uint64_t Handled() const noexcept { return counters_->handled.load(); }
  uint64_t Dropped() const noexcept { return counters_->dropped.load(); }
  // Notifications the captured processes dropped (their reader had stalled) and reported.
  uint64_t Lost() const noexcept { return counters_->lost.load(); }

 private:
  struct Counters {
    std::atomic<uint64_t> handled{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> lost{0};
  };
  TCaptureIntake() = default;
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
  std::unique_ptr<plat::IpcQueueServer> queue_;
};

}  // namespace sa
