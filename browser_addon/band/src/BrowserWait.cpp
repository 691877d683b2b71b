/*
 * Polls a browser's busy flag and ready state until the page is complete or a deadline passes. It
 * works through a platform interface that supplies the clock, message processing and sleeping.
 */
#include "ieband/BrowserWait.h"

#include <thread>

namespace ieband {

void TRealWaitPlatform::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

namespace {
// Runs the settle sleep on every way out, also when the state read fails.
struct Settle {
  IWaitPlatform& platform;
  ~Settle() { platform.Sleep(kWaitSettle); }
};
}  // namespace

bool WaitUntilComplete(const std::function<BrowserState()>& state, int timeoutSecs, IWaitPlatform& platform) {
  Settle settle{platform};
  using Clock = std::chrono::steady_clock;
  // A negative timeout means no deadline. A timeout of 0 still allows one step, since the state is
  // read before the deadline is checked.
  const bool limited = timeoutSecs >= 0;
  const Clock::time_point deadline = platform.Now() + std::chrono::seconds(limited ? timeoutSecs : 0);
  for (;;) {
    const BrowserState s = state();
    if (!s.Busy && s.ReadyState == READYSTATE_COMPLETE) return true;
    platform.ProcessMessages();
    platform.Sleep(kWaitStep);
    if (limited && platform.Now() > deadline) return false;
  }
}

}  // namespace ieband
