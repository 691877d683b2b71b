// The notification intake of the stand-alone program: the capture queue's handler decodes each
// message, files it in the request store and hands it to the view manager.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

// The span of one capture on the clock the hook library stamps its notifications with (their
// TimeStamp: CLOCK_MONOTONIC's milliseconds as 32 bits, vx::GetTickCount, the same in every process
// of the machine). A notification made before the span opened or once it closed is not this
// capture's: a process hands over at the next Start what it made while no capture ran (it waited
// for a queue to appear, or its sender thread had not run before the Stop), and that is dropped.
// Until the span opens, notifications wait for it (the queue is open before capture starts).
// Stamps are compared modulo 2^32, so a span and the stamps held against it lie within 24 days.
// Thread-safe.
class TCaptureWindow {
 public:
  // Capture starts at tick `from` (once: later calls change nothing).
  void Open(uint32_t from);
  // Capture stopped at tick `until` (once): what was made after it is not taken; a window that never
  // opened takes nothing.
  void Close(uint32_t until);
  // Waits while the window is neither open nor closed, then whether a notification stamped `stamp`
  // belongs to the capture (one that does not is counted in Outside).
  bool Holds(uint32_t stamp);
  // Notifications that Holds found outside the window.
  uint64_t Outside() const noexcept { return outside_.load(std::memory_order_relaxed); }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool opened_ = false, closed_ = false;
  uint32_t from_ = 0, until_ = 0;
  std::atomic<uint64_t> outside_{0};
};

// OnCaptureNotify: one capture message from a captured process (outside input). Dropped while the
// view manager suspends notifications, and when a window is given and the message was made outside
// it. A message that does not decode, or whose filing fails, is traced and dropped (false); the
// caller goes on with the next one. *lost (when given) gets the number of notifications the sending
// process reported lost before this one (its key "Lost").
bool OnCaptureNotify(std::string_view message, IwiStdRequestMgr& store, cv::THttpViewManager& views,
                     uint32_t* lost = nullptr, TCaptureWindow* window = nullptr);

// The capture queue of the program and its handler thread. Thread-safe.
class TCaptureIntake {
 public:
  // Creates the queue under the name (the hook library's queue name for the capture) and starts
  // handling its messages with OnCaptureNotify, within the window when one is given. Errors are
  // those of plat::IpcQueueServer::Create.
  static std::unique_ptr<TCaptureIntake> Create(std::string_view queueName, Ref<IwiStdRequestMgr> store,
                                                cv::THttpViewManager& views, const plat::IpcQueueOptions& options,
                                                std::error_code& error,
                                                std::shared_ptr<TCaptureWindow> window = nullptr);
  ~TCaptureIntake();
  TCaptureIntake(const TCaptureIntake&) = delete;
  TCaptureIntake& operator=(const TCaptureIntake&) = delete;

  // Stops taking messages; returns after every message sent before the call was handled (a window
  // still open closes now). Idempotent.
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
  std::shared_ptr<TCaptureWindow> window_;
  std::unique_ptr<plat::IpcQueueServer> queue_;
};

}  // namespace sa
