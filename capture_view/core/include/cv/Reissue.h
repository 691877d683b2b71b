// The grid's "Reissue Selected Requests": captured requests sent once more as they were captured,
// over one client of the request builder's kind. Display-free, so scripts and tests reach it.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "plat/HttpClient.h"
#include "vx/Interface.h"

namespace wi {
struct IwiRequest;
}

namespace cv {

// The call of one captured request: method and version from its first header line, the request's
// URL, the header lines after the first, and, when SR_OptionalLength is not 0, the post data bytes
// as captured (a body is not re-joined from lines, so binary and CR-only bodies go out unchanged).
// No redirection is followed, no cookie is sent or kept, no authentication challenge is answered.
// Raises the split's error when the first header line has fewer than three pieces.
plat::HttpCall ReissueCallOf(wi::IwiRequest& request);

struct ReissueSummary {
  int count = 0;           // requests given
  int failed = 0;          // not sent (no request line) or no response came back
  std::string firstError;  // the first failure's sentence
};

// The tip shown when a reissue has ended: "3 requests reissued." or "1 of 3 reissued requests
// failed: <first error>".
std::string ReissueTipText(const ReissueSummary& summary);

class TReissuer {
 public:
  // The transfers' events run through options.post, as the client's do.
  explicit TReissuer(plat::HttpClientOptions options);
  // Starts one transfer a request, in the order given; the transfers run side by side. `done` runs
  // once, after the last of them ended, on the thread of that last event (the caller's when none
  // was started). A request that cannot be sent is counted as failed and the others still go out.
  void Reissue(std::span<const vx::Ref<wi::IwiRequest>> requests, std::function<void(const ReissueSummary&)> done);
  bool Busy() const { return http_.Busy(); }

 private:
  plat::HttpClient http_;
};

}  // namespace cv
