// Fetching pages and their resources through the WinINet-shaped layer (ombrix/wininet.h), in one
// asynchronous session: a send answers at once and the layer's own thread does the exchange;
// completion is told through the session's status callback.
//
//   auto f = fetcher.Start(url, [] { /* on the layer's thread: only post or signal */ });
//   ... later, on any thread:  FetchResult r = fetcher.Finish(*f);   (reads complete at once)
//   or: fetcher.Abort(*f);  (no completion follows once Abort returned)
//   or, on a worker thread: FetchResult r = fetcher.FetchNow(url, limit);
//
// Every thread may use a fetcher; a Fetch belongs to the thread that finishes or aborts it.
// Bodies are capped at kMaxBody (the rest is read and dropped, Truncated set).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace wh {

inline constexpr size_t kMaxBody = size_t{32} << 20;

struct FetchResult {
  bool Ok = false;         // an answer arrived (any status)
  uint32_t Error = 0;      // the layer's error when not Ok (ERROR_INTERNET_...)
  int Status = 0;          // the HTTP status
  std::string Url;         // the final URL, after redirects
  std::string ContentType;
  std::string Body;
  bool Truncated = false;
};

class HttpFetcher {
 public:
  struct Fetch;

  // agent: the User-Agent text; caFile: a PEM file of extra certificate authorities (tests), or "".
  explicit HttpFetcher(std::string agent, std::string caFile = {});
  ~HttpFetcher();  // aborts every fetch still open
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // Starts a GET of url (http or https). completed runs once, on the layer's thread (or, when the
  // fetch fails at once, on this thread before Start returns). Never nullptr.
  std::shared_ptr<Fetch> Start(const std::string& url, std::function<void()> completed);
  // The answer of a completed fetch; closes its handles.
  FetchResult Finish(Fetch& fetch);
  // Closes the fetch; its completion will not run after this returns (it may be running now on the
  // layer's thread, which only posts or signals).
  void Abort(Fetch& fetch);
  // Waits until the fetch completed or was aborted (true), or limit passed (false).
  bool Wait(Fetch& fetch, std::chrono::milliseconds limit);
  // Start, wait for completion (at most limit, else Error ERROR_INTERNET_TIMEOUT), Finish.
  FetchResult FetchNow(const std::string& url, std::chrono::milliseconds limit);

 private:
  void* session_ = nullptr;
};

}  // namespace wh
