#include "RevisionCell.h"

#include <memory>
#include <mutex>
#include <vector>

namespace wi {

namespace {

// 4,096 counters (32 KiB) a block.
constexpr size_t kBlockCounters = 4096;

struct CounterPool {
  std::mutex mu;
  std::vector<std::unique_ptr<std::atomic<uint64_t>[]>> blocks;
  size_t usedInLast = kBlockCounters;
  std::vector<std::atomic<uint64_t>*> returned;

  std::atomic<uint64_t>* Take() {
    std::lock_guard<std::mutex> lock(mu);
    if (!returned.empty()) {
      std::atomic<uint64_t>* c = returned.back();
      returned.pop_back();
      c->store(0, std::memory_order_relaxed);
      return c;
    }
    if (usedInLast == kBlockCounters) {
      blocks.push_back(std::make_unique<std::atomic<uint64_t>[]>(kBlockCounters));
      usedInLast = 0;
    }
    return &blocks.back()[usedInLast++];
  }
  void Give(std::atomic<uint64_t>* c) noexcept {
    std::lock_guard<std::mutex> lock(mu);
    try {
      returned.push_back(c);
    } catch (...) {
      // Out of memory: the counter stays unused.
    }
  }
};

// Never destroyed: requests held by static stores die after static destructors have run.
CounterPool& Pool() {
  static CounterPool* pool = new CounterPool;
  return *pool;
}

}  // namespace

RevisionCell::RevisionCell() : counter_(Pool().Take()) {}

RevisionCell::~RevisionCell() { Pool().Give(counter_); }

}  // namespace wi
