// An injector that records its calls and answers as told; optionally it holds each call until
// released, to see how many run at once.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ferrow/RequestHandler.h"

namespace ferrow::testing {

struct InjectCall {
  bool Inject = false;
  int Owner = 0;
  std::string Library;
  plat::InjectOptions Options;
};

class FakeInjector final : public Injector {
 public:
  plat::InjectResult Run(bool inject, int owner, const std::string& libraryPath,
                         const plat::InjectOptions& options) override {
    std::unique_lock lock(mutex_);
    calls_.push_back({inject, owner, libraryPath, options});
    ++running_;
    maxRunning_ = std::max(maxRunning_, running_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    --running_;
    plat::InjectResult result;
    if (fail_) result.Error = plat::InjectError::kAccessDenied;
    result.Message = fail_ ? "injected 0 of 1; 1 refused" : "injected 1 of 1; 0 refused";
    return result;
  }

  void Fail(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }
  // Waits until `count` calls run at the same time; false after `wait`.
  bool WaitRunning(int count, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return running_ >= count; });
  }
  std::vector<InjectCall> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int Running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }
  int MaxRunning() const {
    std::lock_guard lock(mutex_);
    return maxRunning_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InjectCall> calls_;
  bool fail_ = false, hold_ = false;
  int running_ = 0, maxRunning_ = 0;
};

}  // namespace ferrow::testing
