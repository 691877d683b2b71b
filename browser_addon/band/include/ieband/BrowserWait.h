// Waiting for a browser from an automation client: NavigateAndWait's loop. It keeps the calling
// thread's messages flowing while it waits (the connection that delivers the browser's events and
// the client's own calls are served on the same thread).
//
// The clock, the sleep and the message pump are a seam so tests run the loop on a fake clock.
#pragma once

#include <chrono>
#include <functional>

namespace ieband {

class IWaitPlatform {
 public:
  virtual ~IWaitPlatform() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Serves what is pending for the calling thread (window messages, events of connections).
  virtual void ProcessMessages() = 0;
};

// Steady clock, a real sleep, and the pump given (nothing when empty).
class TRealWaitPlatform final : public IWaitPlatform {
 public:
  explicit TRealWaitPlatform(std::function<void()> pump = nullptr) : pump_(std::move(pump)) {}
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::milliseconds duration) override;
  void ProcessMessages() override {
    if (pump_) pump_();
  }

 private:
  std::function<void()> pump_;
};

struct BrowserState {
  bool Busy = false;
  int ReadyState = 0;  // 4: complete
};
inline constexpr int READYSTATE_COMPLETE = 4;
inline constexpr std::chrono::milliseconds kWaitStep{50};
inline constexpr std::chrono::milliseconds kWaitSettle{150};

// NavigateAndWait's loop after the navigation began: true as soon as the browser is not busy and
// complete (tested before the first step), false when timeoutSecs >= 0 and the deadline passed
// after a step (messages, 50 ms). A negative timeoutSecs waits without limit. Every way out, a
// failure of state() included, sleeps 150 ms first.
bool WaitUntilComplete(const std::function<BrowserState()>& state, int timeoutSecs, IWaitPlatform& platform);

}  // namespace ieband
