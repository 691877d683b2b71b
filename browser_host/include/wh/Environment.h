// What the browsers of one host process share: the fetcher (one asynchronous session), the workers
// that fetch sub-resources, the type library, and the way back to the UI thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/automation/TypeLib.h"
#include "wh/Fetcher.h"

namespace wh {

struct BrowserOptions {
  std::string UserAgent = "OmbrixWebHost/1.0";
  std::string ExtraCaFile;  // tests: certificate authorities to trust besides the system's
  std::chrono::milliseconds ResourceLimit{30000};  // per sub-resource
  int Workers = 4;
};

// Fetches sub-resources on worker threads. Each task's done runs on a worker thread (it only posts).
class ResourcePool {
 public:
  ResourcePool(HttpFetcher& fetcher, int threads, std::chrono::milliseconds limit);
  ~ResourcePool();  // Stop()
  ResourcePool(const ResourcePool&) = delete;
  ResourcePool& operator=(const ResourcePool&) = delete;

  void Submit(std::string url, std::function<void(FetchResult)> done);
  // Drops queued tasks, aborts fetches in flight (their done does not run) and joins the workers.
  void Stop();

 private:
  void Run();

  HttpFetcher& fetcher_;
  std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<std::pair<std::string, std::function<void(FetchResult)>>> queue_;
  std::set<std::shared_ptr<HttpFetcher::Fetch>> inFlight_;
  std::vector<std::thread> threads_;
};

class BrowserEnvironment {
 public:
  // post: runs a function later on the UI thread; called from any thread.
  using Poster = std::function<void(std::function<void()>)>;
  BrowserEnvironment(BrowserOptions options, Poster post);
  ~BrowserEnvironment();  // Stop()

  // Runs fn later on the UI thread; dropped once stopped.
  void Post(std::function<void()> fn);
  // No more posts; the workers end. Call before the UI thread's loop goes.
  void Stop();

  HttpFetcher& Fetcher() { return fetcher_; }
  ResourcePool& Pool() { return pool_; }
  const vx::Ref<plat::ITypeLib>& TypeLib() const { return lib_; }
  vx::Ref<plat::ITypeInfo> InfoOf(const vx::Guid& iid) const;
  const BrowserOptions& Options() const { return options_; }

 private:
  BrowserOptions options_;
  std::mutex postMu_;
  Poster post_;
  HttpFetcher fetcher_;
  ResourcePool pool_;
  vx::Ref<plat::ITypeLib> lib_;
};

}  // namespace wh
