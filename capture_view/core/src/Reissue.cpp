/*
 * Resends captured requests as they were sent. ReissueCallOf builds a call from a request's start
 * line, header lines and body; TReissuer::Reissue starts one call per request on its HTTP client,
 * counts failures in a shared State and calls done once with the summary after every transfer has
 * ended. ReissueTipText turns that summary into a message.
 */
#include "cv/Reissue.h"

#include <exception>
#include <mutex>
#include <utility>

#include "vx/Format.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "wi/HttpStartLines.h"
#include "wi/Request.h"

namespace cv {

// The URL comes from the request, not the start line; only method and version are taken from the
// first header line, and every later line is copied as a header. Redirects, cookies and
// authentication are off so nothing is added to the replayed request.
plat::HttpCall ReissueCallOf(wi::IwiRequest& request) {
  vx::Ref<vx::IStringList> headers = request.GetRequestHeaders();
  const wi::StartLineParts start = wi::SplitStartLine(headers->GetCount() > 0 ? headers->Get(0) : std::string());
  plat::HttpCall call;
  call.url = request.GetURL();
  call.method = start.Part1;
  call.version = start.Part3;
  for (int32_t i = 1; i < headers->GetCount(); ++i) call.headers.push_back(headers->Get(i));
  if (request.GetSR_OptionalLength() != 0) call.body = request.GetPostData()->AsString();
  call.autoRedirect = false;
  call.autoCookies = false;
  call.autoAuthentication = false;
  return call;
}

// E.g. count 3 and failed 1 give "1 of 3 reissued requests failed: " followed by the first error.
std::string ReissueTipText(const ReissueSummary& s) {
  if (s.failed == 0) return s.count == 1 ? "1 request reissued." : vx::Format("%d requests reissued.", s.count);
  return vx::Format("%d of %d reissued requests failed: %s", s.failed, s.count, s.firstError);
}

TReissuer::TReissuer(plat::HttpClientOptions options) : http_(std::move(options)) {}

void TReissuer::Reissue(std::span<const vx::Ref<wi::IwiRequest>> requests,
                        std::function<void(const ReissueSummary&)> done) {
  // Without a dispatcher the transfers end on the client's worker thread while this loop still
  // starts others, so the tally is guarded; `done` is called outside the lock.
  struct State {
    std::mutex lock;
    ReissueSummary summary;
    int running = 0;
    bool allStarted = false;
    std::function<void(const ReissueSummary&)> done;
    void Fail(const std::string& why) {
      if (summary.failed++ == 0) summary.firstError = why;
    }
    // The call to make once everything has ended (empty otherwise); taken under the lock.
    std::function<void()> TakeEndLocked() {
      // allStarted keeps done from firing while the loop can still start transfers, and done is
      // exchanged for null so it runs only once. With no requests, done runs at the end of Reissue
      // with count 0.
      if (!allStarted || running != 0 || !done) return nullptr;
      return [done = std::exchange(done, nullptr), summary = summary] { done(summary); };
    }
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  state->summary.count = static_cast<int>(requests.size());
  for (const auto& request : requests) {
    plat::HttpCall call;
    try {
      call = ReissueCallOf(*request);
    } catch (const std::exception& e) {
      std::lock_guard guard(state->lock);
      state->Fail(vx::Format("%s: %s", request->GetURL(), e.what()));
      continue;
    }
    plat::HttpHandlers handlers;
    handlers.ended = [state, url = call.url](const plat::HttpResult& r) {
      std::function<void()> end;
      {
        std::lock_guard guard(state->lock);
        --state->running;
        // Only a result with status 0 counts as failed; a reply with an HTTP error status counts
        // as reissued.
        if (r.status == 0) state->Fail(url + ": " + (r.error.empty() ? std::string("no response") : r.error));
        end = state->TakeEndLocked();
      }
      if (end) end();
    };
    {
      std::lock_guard guard(state->lock);
      // running is raised before Start so a transfer that ends at once cannot bring it to zero
      // early.
      ++state->running;
    }
    http_.Start(std::move(call), std::move(handlers));
  }
  std::function<void()> end;
  {
    std::lock_guard guard(state->lock);
    state->allStarted = true;
    end = state->TakeEndLocked();
  }
  if (end) end();
}

}  // namespace cv
