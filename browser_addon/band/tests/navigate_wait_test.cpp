// NavigateAndWait's loop on a fake clock.
#include <gtest/gtest.h>

#include "ieband/BrowserWait.h"

namespace ieband {
namespace {

using namespace std::chrono_literals;

class FakeWait final : public IWaitPlatform {
 public:
  std::chrono::steady_clock::time_point Now() override { return now; }
  void Sleep(std::chrono::milliseconds d) override {
    now += d;
    sleeps.push_back(d);
  }
  void ProcessMessages() override { ++pumps; }
  std::chrono::milliseconds Elapsed() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now - start); }

  std::chrono::steady_clock::time_point start{std::chrono::hours(1)};
  std::chrono::steady_clock::time_point now = start;
  std::vector<std::chrono::milliseconds> sleeps;
  int pumps = 0;
};

TEST(NavigateAndWait, AlreadyCompleteReturnsTrueAfterTheSettleOnly) {
  FakeWait w;
  EXPECT_TRUE(WaitUntilComplete([] { return BrowserState{false, READYSTATE_COMPLETE}; }, 0, w));
  EXPECT_EQ(w.Elapsed(), 150ms);
  EXPECT_EQ(w.pumps, 0);
}

TEST(NavigateAndWait, TimeoutZeroOnASlowPageGivesFalseAfterOneStep) {
  FakeWait w;
  EXPECT_FALSE(WaitUntilComplete([] { return BrowserState{true, 1}; }, 0, w));
  EXPECT_EQ(w.Elapsed(), 200ms) << "one 50 ms step, then the 150 ms settle";
  EXPECT_EQ(w.pumps, 1);
}

TEST(NavigateAndWait, NoLimitWaitsUntilThePageIsComplete) {
  FakeWait w;
  int reads = 0;
  EXPECT_TRUE(WaitUntilComplete(
      [&] {
        ++reads;
        // Busy for 20 minutes of fake time, then not busy but still interactive once, then complete.
        if (w.Elapsed() < 20min) return BrowserState{true, 3};
        if (reads % 2) return BrowserState{false, 3};
        return BrowserState{false, READYSTATE_COMPLETE};
      },
      -1, w));
  EXPECT_GE(w.Elapsed(), 20min);
}

TEST(NavigateAndWait, DeadlineIsCheckedAfterEachStep) {
  FakeWait w;
  EXPECT_FALSE(WaitUntilComplete([] { return BrowserState{false, 3}; }, 1, w));
  // 21 steps pass 1 s (the deadline is "later than", so 20 steps at exactly 1000 ms do not end it).
  EXPECT_EQ(w.Elapsed(), 21 * 50ms + 150ms);
}

TEST(NavigateAndWait, AFailingBrowserStillSettles) {
  FakeWait w;
  EXPECT_THROW(WaitUntilComplete([]() -> BrowserState { throw std::runtime_error("gone"); }, 5, w), std::runtime_error);
  EXPECT_EQ(w.Elapsed(), 150ms);
}

}  // namespace
}  // namespace ieband
