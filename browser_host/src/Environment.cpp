/*
 * Runs sub-resource fetches on a fixed pool of worker threads and bundles what a browser shares:
 * the fetcher, the pool, the loaded type library and a poster to the UI thread. Submit queues a
 * URL with its callback; a worker starts the fetch, waits up to the limit, and calls back with the
 * result or a timeout error. Stop refuses new work, drops the queue, aborts fetches in flight and
 * joins the workers.
 */
#include "wh/Environment.h"

#include "ombrix/wininet.h"
#include "wh/Document.h"

namespace wh {

ResourcePool::ResourcePool(HttpFetcher& fetcher, int threads, std::chrono::milliseconds limit)
    : fetcher_(fetcher), limit_(limit) {
  // At least one worker starts, even for zero or a negative count.
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { Run(); });
}

ResourcePool::~ResourcePool() { Stop(); }

void ResourcePool::Submit(std::string url, std::function<void(FetchResult)> done) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    queue_.emplace_back(std::move(url), std::move(done));
  }
  cv_.notify_one();
}

void ResourcePool::Stop() {
  std::set<std::shared_ptr<HttpFetcher::Fetch>> inFlight;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
    inFlight = inFlight_;
  }
  cv_.notify_all();
  for (const auto& f : inFlight) fetcher_.Abort(*f);
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void ResourcePool::Run() {
  for (;;) {
    std::pair<std::string, std::function<void(FetchResult)>> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // A stopping pool ends the worker even if tasks were queued; Stop clears them anyway.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    auto f = fetcher_.Start(task.first, nullptr);
    {
      std::lock_guard lock(mu_);
      // A Stop that ran between dequeuing and registering did not see this fetch, so the worker
      // aborts it itself.
      if (stopping_) {
        fetcher_.Abort(*f);
        return;
      }
      inFlight_.insert(f);
    }
    const bool completed = fetcher_.Wait(*f, limit_);
    FetchResult result;
    if (completed) {
      result = fetcher_.Finish(*f);
    } else {
      fetcher_.Abort(*f);
      result.Error = ERROR_INTERNET_TIMEOUT;
    }
    {
      std::lock_guard lock(mu_);
      inFlight_.erase(f);
      if (stopping_) return;
    }
    // The callback runs on the worker thread, outside the lock, and never after Stop was seen.
    task.second(std::move(result));
  }
}

BrowserEnvironment::BrowserEnvironment(BrowserOptions options, Poster post)
    : options_(std::move(options)),
      post_(std::move(post)),
      fetcher_(options_.UserAgent, options_.ExtraCaFile),
      pool_(fetcher_, options_.Workers, options_.ResourceLimit),
      lib_(LoadWebHostTypeLib()) {}

BrowserEnvironment::~BrowserEnvironment() { Stop(); }

void BrowserEnvironment::Post(std::function<void()> fn) {
  std::lock_guard lock(postMu_);
  if (post_) post_(std::move(fn));
}

void BrowserEnvironment::Stop() {
  {
    std::lock_guard lock(postMu_);
    // The poster is cleared before the pool stops, so callbacks posted from then on are dropped.
    post_ = nullptr;
  }
  pool_.Stop();
}

vx::Ref<plat::ITypeInfo> BrowserEnvironment::InfoOf(const vx::Guid& iid) const {
  vx::Ref<plat::ITypeInfo> info;
  if (lib_) lib_->GetTypeInfoOfGuid(iid, &info);
  return info;
}

}  // namespace wh
