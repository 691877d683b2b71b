/*
 * Tests that captured requests are sent out again exactly as captured. `Captured` builds a request
 * from a URL, raw header text, body bytes and an optional length. `ReissueCallOf` turns one such
 * request into a `plat::HttpCall`, and `ReissueTipText` words the outcome. `TReissuer` sends a
 * whole list and reports one `ReissueSummary` to a `done` callback. `SummaryWait` records that
 * summary under a mutex, so the test thread can block until it arrives and then check what a local
 * HTTPS test server received.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "cv/Reissue.h"
#include "https_server.h"
#include "vx/Exceptions.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vxtest/TempDir.h"
#include "wi/Request.h"

namespace cv {
namespace {

// The first line of `head` is the request line and the rest are headers. `body` goes into the
// post-data stream. The tests below show that an `optionalLength` of 0 yields no body even when
// the stream holds bytes.
vx::Ref<wi::IwiRequest> Captured(const std::string& url, const std::string& head, const std::string& body,
                                 uint32_t optionalLength) {
  auto r = wi::NewRequest(true);
  r->GetRequestHeaders()->SetTextStr(head);
  r->SetURL(url);
  r->GetPostData()->WriteString(body);
  r->SetSR_OptionalLength(optionalLength);
  return r;
}

TEST(Reissue, TheCallIsTheCapturedRequest) {
  // A body with a lone CR, a NUL and no final line end: re-joining lines would change it.
  const std::string body("a=b\rc\0d\r\n", 9);
  auto post = Captured("http://a.test/form?x=1",
                       "POST /form?x=1 HTTP/1.0\r\nHost: a.test\r\nContent-Type: text/plain\r\nCookie: s=1\r\n", body, 9);
  // The position is left off the start so the test shows that all 9 bytes are still read and that
  // the position is restored afterwards.
  post->GetPostData()->SetPosition(4);
  const plat::HttpCall call = ReissueCallOf(*post);
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.url, "http://a.test/form?x=1");
  EXPECT_EQ(call.version, "HTTP/1.0");
  EXPECT_EQ(call.headers, (std::vector<std::string>{"Host: a.test", "Content-Type: text/plain", "Cookie: s=1"}));
  EXPECT_EQ(call.body, body);
  // With every automatic behaviour off, the client adds no redirect hops, cookies or
  // authentication to what was captured.
  EXPECT_FALSE(call.autoRedirect || call.autoCookies || call.autoAuthentication);
  EXPECT_EQ(post->GetPostData()->GetPosition(), 4) << "the stream's position is kept";

  // No optional length: no body, even with a stream.
  EXPECT_TRUE(ReissueCallOf(*Captured("http://a.test/", "POST / HTTP/1.1\r\n", "a=b", 0)).body.empty());
  // A first line of fewer than three pieces raises.
  EXPECT_THROW(ReissueCallOf(*Captured("http://a.test/", "GET /\r\nHost: a\r\n", "", 0)), vx::Exception);
}

TEST(Reissue, TipText) {
  // A count of 1 takes the singular wording.
  EXPECT_EQ(ReissueTipText({1, 0, ""}), "1 request reissued.");
  EXPECT_EQ(ReissueTipText({3, 0, ""}), "3 requests reissued.");
  // A failure names how many of the total failed, followed by the first error text.
  EXPECT_EQ(ReissueTipText({3, 1, "http://x/: Host unreachable"}),
            "1 of 3 reissued requests failed: http://x/: Host unreachable");
}

// Waits for the summary handed to `done`.
class SummaryWait {
 public:
  // The callback captures `this`, so this object must outlive any call to it. Each call counts
  // itself, replaces the stored summary and wakes waiters.
  std::function<void(const ReissueSummary&)> Done() {
    return [this](const ReissueSummary& s) {
      std::lock_guard guard(lock_);
      ++calls_;
      summary_ = s;
      changed_.notify_all();
    };
  }
  // The predicate covers a summary delivered before the wait starts and any spurious wakeup. A 30
  // s timeout returns false, so the ASSERT fails instead of the test hanging.
  bool Wait() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [this] { return calls_ > 0; });
  }
  int Calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  ReissueSummary Summary() {
    std::lock_guard guard(lock_);
    return summary_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  // Tests expect exactly one call per `Reissue`, whatever fails.
  int calls_ = 0;
  ReissueSummary summary_;
};

TEST(Reissue, EachRequestGoesOutOnceAsCapturedAndFailuresAreCounted) {
  vxtest::TempDir dir;
  taplin::test::HttpsTestServer server(dir.Path());
  ASSERT_TRUE(server.Running());
  // Only the server's plain-HTTP port is used, so none of these requests needs TLS.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.HttpPort());
  const std::vector<vx::Ref<wi::IwiRequest>> requests{
      Captured(base + "/builder/echo", "POST /builder/echo HTTP/1.1\r\nX-Mark: one\r\n", "k=v&x=1", 7),
      // A redirection is not followed.
      Captured(base + "/builder/redirect", "GET /builder/redirect HTTP/1.1\r\nX-Mark: two\r\n", "", 0),
      // No request line: not sent, the others still go out.
      Captured(base + "/builder/echo", "garbage\r\n", "", 0),
      // Nobody listens on port 1.
      Captured("http://127.0.0.1:1/", "GET / HTTP/1.1\r\n", "", 0),
  };
  SummaryWait wait;
  TReissuer reissuer({.connectTimeoutSeconds = 10});
  reissuer.Reissue(requests, wait.Done());
  // `Reissue` may return before `done` runs, so the result is awaited here.
  ASSERT_TRUE(wait.Wait());
  const ReissueSummary s = wait.Summary();
  EXPECT_EQ(s.count, 4);
  // The two failures are the unparseable head and port 1. The redirect counts as a success, and so
  // does the echo post.
  EXPECT_EQ(s.failed, 2);
  // The unparseable request is the only failing one whose URL is the echo path.
  EXPECT_NE(s.firstError.find(base + "/builder/echo: "), std::string::npos) << s.firstError;

  // Exactly two exchanges prove that the 302 was not followed and that nothing was sent twice.
  const auto exchanges = server.Exchanges();
  ASSERT_EQ(exchanges.size(), 2u) << "the redirection was followed or a request went out twice";
  std::string echo, redirect;
  // The two exchanges may arrive in either order, so they are told apart by the X-Mark header.
  for (const auto& e : exchanges) (e.request.find("X-Mark: one") != std::string::npos ? echo : redirect) = e.request;
  EXPECT_EQ(echo.rfind("POST /builder/echo HTTP/1.1\r\n", 0), 0u) << echo;
  // The captured head has no Content-Length, so this line, with the 7 bytes of "k=v&x=1", was
  // added on the way out.
  EXPECT_NE(echo.find("\r\nContent-Length: 7\r\n"), std::string::npos) << echo;
  EXPECT_EQ(echo.substr(echo.size() - 7), "k=v&x=1");
  EXPECT_EQ(redirect.rfind("GET /builder/redirect HTTP/1.1\r\n", 0), 0u) << redirect;
  EXPECT_NE(redirect.find("X-Mark: two"), std::string::npos);
  EXPECT_EQ(wait.Calls(), 1);
}

TEST(Reissue, NothingToSendEndsAtOnce) {
  SummaryWait wait;
  TReissuer reissuer({});
  reissuer.Reissue({}, wait.Done());
  // There is no `Wait` here: with an empty list, `done` must already have run by the time
  // `Reissue` returns.
  EXPECT_EQ(wait.Calls(), 1);
  EXPECT_EQ(wait.Summary().count, 0);
}

}  // namespace
}  // namespace cv
