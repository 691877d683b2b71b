#include "addon/AddinQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vx/Trace.h"

namespace addon {
namespace {

// One queue. Invariants (under mu): messages holds at most maxLength entries; idle counts handler
// threads waiting for a message; a thread is added only when a message arrives and none is idle,
// up to maxThreads; after stopping is set no message is taken in, the threads empty the queue and end.
class TQueue {
 public:
  TQueue(std::string name, AddinQueueHandler handler, int maxThreads, size_t maxLength)
      : name_(std::move(name)),
        handler_(handler),
        maxThreads_(maxThreads < 1 ? 1 : maxThreads),
        maxLength_(maxLength < 1 ? 1 : maxLength) {}

  bool Push(std::string_view message) {
    std::unique_lock g(mu_);
    if (!notFull_.wait_for(g, std::chrono::milliseconds(kFullWaitMs),
                           [&] { return stopping_ || messages_.size() < maxLength_; })) {
      if (!fullTraced_) {
        fullTraced_ = true;
        TraceLine("AddinQueue: the queue stayed full; notifications are dropped: " + name_);
      }
      return false;
    }
    if (stopping_) return false;
    messages_.emplace_back(message);
    if (idle_ == 0 && threads_.size() < static_cast<size_t>(maxThreads_)) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (...) {
        vx::TraceException("AddinQueue: a handler thread cannot start");
      }
    }
    notEmpty_.notify_one();
    return true;
  }

  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard g(mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
    for (auto& t : threads) t.join();
    // A queue without a thread yet (none could start) still owes its messages.
    std::deque<std::string> rest;
    {
      std::lock_guard g(mu_);
      rest.swap(messages_);
    }
    for (const std::string& m : rest) Handle(m);
  }

 private:
  static void TraceLine(const std::string& line) noexcept {
    try {
      if (vx::TraceEnabled()) vx::Trace(line);
    } catch (...) {
    }
  }

  void Handle(const std::string& message) noexcept {
    try {
      handler_(message);
    } catch (...) {
      vx::TraceException("AddinQueue handler");
    }
  }

  void Run() {
    std::unique_lock g(mu_);
    for (;;) {
      ++idle_;
      notEmpty_.wait(g, [&] { return stopping_ || !messages_.empty(); });
      --idle_;
      if (messages_.empty()) return;  // stopping and nothing left
      std::string message = std::move(messages_.front());
      messages_.pop_front();
      notFull_.notify_one();
      g.unlock();
      Handle(message);
      g.lock();
    }
  }

  const std::string name_;
  const AddinQueueHandler handler_;
  const int maxThreads_;
  const size_t maxLength_;
  std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<std::string> messages_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  bool stopping_ = false;
  bool fullTraced_ = false;
};

std::mutex queuesMutex;
std::map<std::string, std::shared_ptr<TQueue>, std::less<>>& Queues() {
  static auto* queues = new std::map<std::string, std::shared_ptr<TQueue>, std::less<>>;
  return *queues;
}

std::shared_ptr<TQueue> FindQueue(std::string_view name) {
  std::lock_guard g(queuesMutex);
  auto it = Queues().find(name);
  return it == Queues().end() ? nullptr : it->second;
}

}  // namespace

bool CreateIpcQueueEx(const std::string& name, AddinQueueHandler handler, int maxThreads, size_t maxLength) {
  if (!handler) return false;
  std::lock_guard g(queuesMutex);
  return Queues().emplace(name, std::make_shared<TQueue>(name, handler, maxThreads, maxLength)).second;
}

bool DestroyIpcQueue(const std::string& name) {
  std::shared_ptr<TQueue> queue;
  {
    std::lock_guard g(queuesMutex);
    auto it = Queues().find(name);
    if (it == Queues().end()) return false;
    queue = std::move(it->second);
    Queues().erase(it);
  }
  queue->Stop();
  return true;
}

bool SendIpcMessage(const std::string& name, std::string_view message) {
  const std::shared_ptr<TQueue> queue = FindQueue(name);
  return queue && queue->Push(message);
}

}  // namespace addon
