// The update check's fetch over libcurl. The information file is outside input fetched from the
// network: only https, the peer's certificate and host name verified, redirects only to https, the
// body capped, and a status other than 200 is a failure.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "cv/AutoUpdate.h"
#include "cv/ProductInfo.h"
#include "vx/Format.h"

namespace cv {

namespace {

// Per-transfer state shared with the two libcurl callbacks through their user pointer. cancel
// points at the caller's flag and must stay valid for the whole transfer.
struct Transfer {
  std::string body;
  size_t maxBytes = 0;
  // Set only by Write, so a size-cap failure can be told apart from other write errors.
  bool tooLarge = false;
  const std::atomic<bool>* cancel = nullptr;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Compared against the room left so the sum is never formed. With maxBytes 1000 and 900 bytes
  // held, a 200-byte chunk is refused.
  if (n > t.maxBytes - t.body.size()) {
    t.tooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t.body.append(data, n);
  return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which Fetch reports as
  // cancelled.
  return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

class CurlUpdateFetcher final : public IUpdateFetcher {
 public:
  explicit CurlUpdateFetcher(CurlFetchOptions options) : options_(std::move(options)) {
    // libcurl's global set-up is not thread-safe everywhere: once, before any transfer.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  FetchResult Fetch(const std::string& url, const std::atomic<bool>& cancel) override {
    FetchResult r;
    // rfind at position 0 tests only the prefix, and the test is case-sensitive.
    if (url.rfind("https://", 0) != 0) {
      r.error = "only https addresses are checked: " + url;
      return r;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) {
      r.error = "libcurl could not start a transfer";
      return r;
    }
    Transfer t;
    t.maxBytes = options_.maxBytes;
    t.cancel = &cancel;
    // libcurl writes a readable message here on failure. The buffer is zeroed so that an empty
    // message can be detected.
    char errors[CURL_ERROR_SIZE] = {};
    const std::string agent = "OmbrixStdV3/" + std::string(BuildFileVersion());
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options_.timeoutSeconds);
    // Refuses the transfer early when the server announces a larger size. Write still enforces the
    // cap when no size is announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // The progress callback runs only with NOPROGRESS off; without it, cancel would go unseen.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    // The loopback never goes through a proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");

    const CURLcode code = curl_easy_perform(c);
    // Checked before the other codes because Write's refusal surfaces as a write error, not as a
    // size error.
    if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      r.error = vx::Format("the update information is larger than %d bytes", static_cast<int64_t>(options_.maxBytes));
      return r;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
      r.error = "the update check was cancelled";
      return r;
    }
    if (code != CURLE_OK) {
      r.error = errors[0] ? std::string(errors) : std::string(curl_easy_strerror(code));
      return r;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // libcurl returns CURLE_OK for error statuses as well, so the status is checked separately.
    if (status != 200) {
      r.error = vx::Format("the update server answered with status %d", static_cast<int64_t>(status));
      return r;
    }
    r.ok = true;
    r.body = std::move(t.body);
    return r;
  }

 private:
  CurlFetchOptions options_;
};

}  // namespace

std::unique_ptr<IUpdateFetcher> NewCurlUpdateFetcher(CurlFetchOptions options) {
  return std::make_unique<CurlUpdateFetcher>(std::move(options));
}

}  // namespace cv
