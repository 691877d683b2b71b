// The fetcher over the layer's asynchronous session.
//
// The layer calls the status callback with the request's context value from its own threads, and a
// callback may still be running when the request is closed. So the context is a number, and the
// callback finds the fetch in a table under a lock (taking a counted reference): a fetch closed
// meanwhile is simply not found, or is found and told it completed, which only posts or signals.
#include "wh/Fetcher.h"

#include <map>
#include <utility>
#include <vector>

#include "ombrix/wininet.h"
#include "wh/HtmlScan.h"

namespace wh {

// Shared by its owner and the status callback; Mu guards Done, Success, Error and Completed, and
// Cv wakes Wait.
struct HttpFetcher::Fetch {
  uint64_t Id = 0;
  HINTERNET Connect = nullptr;
  HINTERNET Request = nullptr;
  std::mutex Mu;
  std::condition_variable Cv;
  bool Done = false;
  bool Success = false;
  uint32_t Error = 0;
  std::function<void()> Completed;
};

namespace {

struct FetchTable {
  std::mutex Mu;
  uint64_t Next = 1;
  std::map<uint64_t, std::weak_ptr<HttpFetcher::Fetch>> Live;
};

FetchTable& Table() {
  static auto* table = new FetchTable;  // outlives the layer's detached threads at exit
  return *table;
}

// Only the first completion counts; the callback is moved out and run outside the lock, so it runs
// at most once.
void Complete(const std::shared_ptr<HttpFetcher::Fetch>& f, bool success, uint32_t error) {
  std::function<void()> completed;
  {
    std::lock_guard lock(f->Mu);
    if (f->Done) return;
    f->Done = true;
    f->Success = success;
    f->Error = error;
    completed = std::move(f->Completed);
  }
  f->Cv.notify_all();
  if (completed) completed();
}

void StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, void* information, DWORD) {
  // Only request-complete notifications with a result are handled.
  if (status != INTERNET_STATUS_REQUEST_COMPLETE || !information) return;
  std::shared_ptr<HttpFetcher::Fetch> f;
  {
    FetchTable& t = Table();
    std::lock_guard lock(t.Mu);
    auto it = t.Live.find(static_cast<uint64_t>(context));
    if (it != t.Live.end()) f = it->second.lock();
  }
  if (!f) return;
  const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(information);
  Complete(f, result->dwResult != 0, result->dwError);
}

void Forget(uint64_t id) {
  FetchTable& t = Table();
  std::lock_guard lock(t.Mu);
  t.Live.erase(id);
}

// Tries once with 256 bytes, then once at the size the layer asks for, giving up above 1 << 20
// bytes.
std::string QueryText(HINTERNET request, DWORD level) {
  std::vector<char> buffer(256);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (HttpQueryInfoA(request, level, buffer.data(), &size, nullptr)) return std::string(buffer.data(), size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > (1u << 20)) return {};
    buffer.resize(size);
  }
  return {};
}

std::string QueryUrl(HINTERNET request) {
  std::vector<char> buffer(2048);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (InternetQueryOptionA(request, INTERNET_OPTION_URL, buffer.data(), &size)) return std::string(buffer.data(), size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > (1u << 20)) return {};
    buffer.resize(size);
  }
  return {};
}

}  // namespace

HttpFetcher::HttpFetcher(std::string agent, std::string caFile) {
  session_ = InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  if (!session_) return;
  if (!caFile.empty())
    InternetSetOptionA(session_, OMBRIX_OPTION_EXTRA_TRUSTED_CA_FILE, caFile.data(), static_cast<DWORD>(caFile.size()));
  // The session is asynchronous, so requests normally complete through StatusCallback.
  InternetSetStatusCallback(session_, &StatusCallback);
}

HttpFetcher::~HttpFetcher() {
  // Fetches still open belong to their owners, who abort them; the session goes here.
  if (session_) InternetCloseHandle(session_);
}

std::shared_ptr<HttpFetcher::Fetch> HttpFetcher::Start(const std::string& url, std::function<void()> completed) {
  auto f = std::make_shared<Fetch>();
  f->Completed = std::move(completed);
  {
    FetchTable& t = Table();
    std::lock_guard lock(t.Mu);
    // Ids start at 1 and only grow, so an id that was forgotten is never found again.
    f->Id = t.Next++;
    t.Live[f->Id] = f;
  }
  auto parts = SplitUrl(url);
  // No session gives an internal error and a bad URL an invalid-URL error; either completes before
  // Start returns, running the callback on the caller's thread.
  if (!session_ || !parts) {
    Complete(f, false, session_ ? ERROR_INTERNET_INVALID_URL : ERROR_INTERNET_INTERNAL_ERROR);
    return f;
  }
  // The context handed to the layer is the fetch's id, not a pointer.
  const auto context = static_cast<DWORD_PTR>(f->Id);
  f->Connect = InternetConnectA(session_, parts->Host.c_str(), parts->Port, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                parts->Secure ? INTERNET_FLAG_SECURE : 0, context);
  if (f->Connect)
    f->Request = HttpOpenRequestA(f->Connect, "GET", parts->PathQuery.c_str(), nullptr, nullptr, nullptr,
                                  INTERNET_FLAG_KEEP_CONNECTION | (parts->Secure ? INTERNET_FLAG_SECURE : 0), context);
  if (!f->Request) {
    Complete(f, false, GetLastError());
    return f;
  }
  // A synchronous success completes at once; ERROR_IO_PENDING leaves completion to the status
  // callback.
  if (HttpSendRequestA(f->Request, nullptr, 0, nullptr, 0)) {
    Complete(f, true, 0);
  } else if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING) {
    Complete(f, false, error);
  }
  return f;
}

FetchResult HttpFetcher::Finish(Fetch& f) {
  FetchResult r;
  {
    std::lock_guard lock(f.Mu);
    r.Ok = f.Done && f.Success;
    // A fetch not yet done reports an incorrect handle state.
    r.Error = f.Done ? f.Error : ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  }
  if (r.Ok && f.Request) {
    DWORD status = 0, size = sizeof status;
    if (HttpQueryInfoA(f.Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
      r.Status = static_cast<int>(status);
    r.ContentType = QueryText(f.Request, HTTP_QUERY_CONTENT_TYPE);
    r.Url = QueryUrl(f.Request);
    char buffer[16384];
    for (DWORD n = 0; InternetReadFile(f.Request, buffer, sizeof buffer, &n) && n > 0;) {
      // The body is capped at kMaxBody and reading still runs to the end; any dropped bytes set
      // Truncated.
      const size_t room = kMaxBody - std::min(kMaxBody, r.Body.size());
      r.Body.append(buffer, std::min<size_t>(n, room));
      if (n > room) r.Truncated = true;
    }
  }
  // Finish always ends by aborting, which closes the handles.
  Abort(f);
  return r;
}

void HttpFetcher::Abort(Fetch& f) {
  // The id is forgotten first so a late status callback no longer finds this fetch; Completed is
  // cleared so it never runs after an abort.
  Forget(f.Id);
  {
    std::lock_guard lock(f.Mu);
    f.Completed = nullptr;
    if (!f.Done) {
      f.Done = true;
      f.Error = ERROR_INTERNET_OPERATION_CANCELLED;
    }
  }
  f.Cv.notify_all();
  if (f.Request) InternetCloseHandle(std::exchange(f.Request, nullptr));
  if (f.Connect) InternetCloseHandle(std::exchange(f.Connect, nullptr));
}

// True when the fetch is done within the limit.
bool HttpFetcher::Wait(Fetch& f, std::chrono::milliseconds limit) {
  std::unique_lock lock(f.Mu);
  return f.Cv.wait_for(lock, limit, [&] { return f.Done; });
}

// A blocking fetch: on timeout the fetch is aborted and only ERROR_INTERNET_TIMEOUT is returned.
FetchResult HttpFetcher::FetchNow(const std::string& url, std::chrono::milliseconds limit) {
  auto f = Start(url, nullptr);
  if (!Wait(*f, limit)) {
    Abort(*f);
    FetchResult r;
    r.Error = ERROR_INTERNET_TIMEOUT;
    return r;
  }
  return Finish(*f);
}

}  // namespace wh
