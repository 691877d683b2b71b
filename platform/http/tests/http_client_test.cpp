// The HTTP client against the local test server (127.0.0.1, and 127.0.0.2 for a redirection to
// another host): what goes on the wire, byte for byte where it matters, and how each way a transfer
// ends is reported.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "https_server.h"
#include "plat/HttpClient.h"
#include "vxtest/TempDir.h"

namespace plat {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Work posted by the client runs on the test's thread while it waits, as a GUI thread would run it.
class TestDispatcher {
 public:
  std::function<void(std::function<void()>)> Poster() {
    return [this](std::function<void()> work) {
      {
        std::lock_guard g(mutex_);
        queue_.push_back(std::move(work));
      }
      ready_.notify_one();
    };
  }
  // Runs posted work until done() holds; false after 20 s without it.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
    }
    return true;
  }
  size_t Pending() {
    std::lock_guard g(mutex_);
    return queue_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

struct Seen {
  std::vector<std::string> headerBlocks;
  std::vector<std::string> redirects;
  std::vector<HttpUploadProgress> progress;
  std::optional<HttpResult> result;
  int ended = 0;
};

HttpHandlers Record(Seen& seen) {
  return {.headerInfo = [&seen](const std::string& b) { seen.headerBlocks.push_back(b); },
          .redirected = [&seen](const std::string& u) { seen.redirects.push_back(u); },
          .uploadProgress = [&seen](const HttpUploadProgress& p) { seen.progress.push_back(p); },
          .ended = [&seen](const HttpResult& r) {
            seen.result = r;
            ++seen.ended;
          }};
}

// The body the echo route answers: the request as the server received it.
std::string RequestBody(const std::string& echoed) { return echoed.substr(echoed.find("\r\n\r\n") + 4); }
std::string RequestHead(const std::string& echoed) { return echoed.substr(0, echoed.find("\r\n\r\n") + 2); }

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Running()); }

  std::unique_ptr<HttpClient> NewClient(HttpClientOptions o = {}) {
    o.post = dispatcher_.Poster();
    if (o.extraCaFile.empty()) o.extraCaFile = server_.CertificatePath();
    return std::make_unique<HttpClient>(std::move(o));
  }
  std::string Http(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server_.HttpPort()) + path; }
  std::string Https(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(server_.HttpsPort()) + path;
  }
  Seen Send(HttpClient& client, HttpCall call) {
    Seen seen;
    client.Start(std::move(call), Record(seen));
    EXPECT_TRUE(dispatcher_.RunUntil([&] { return seen.ended > 0; }));
    return seen;
  }
  Seen Send(HttpCall call) { return Send(*client_, std::move(call)); }

  vxtest::TempDir dir_;
  taplin::test::HttpsTestServer server_{dir_.Path()};
  TestDispatcher dispatcher_;
  std::unique_ptr<HttpClient> client_ = NewClient();
};

TEST_F(HttpClientTest, RequestLineMethodAndBodyOnTheWire) {
  struct Case {
    const char* why;
    std::string method, version, body;
    std::string startLine;
  };
  const Case cases[] = {
      {"a GET with a body sends that body", "GET", "HTTP/1.1", "a=b", "GET /builder/echo HTTP/1.1\r\n"},
      {"HTTP/1.0 is asked per request", "GET", "HTTP/1.0", "", "GET /builder/echo HTTP/1.0\r\n"},
      {"any verb goes out as typed", "PROPFIND", "HTTP/1.1", "", "PROPFIND /builder/echo HTTP/1.1\r\n"},
      {"a custom verb may carry a body", "MKCOL", "HTTP/1.1", "<x/>", "MKCOL /builder/echo HTTP/1.1\r\n"},
      {"an empty POST says its length 0", "POST", "HTTP/1.1", "", "POST /builder/echo HTTP/1.1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Seen seen = Send({.url = Http("/builder/echo"), .method = c.method, .version = c.version, .body = c.body});
    ASSERT_TRUE(seen.result);
    EXPECT_EQ(seen.result->outcome, HttpOutcome::Done) << seen.result->error;
    const std::string& echoed = seen.result->content;
    EXPECT_EQ(echoed.substr(0, c.startLine.size()), c.startLine);
    EXPECT_EQ(RequestBody(echoed), c.body);
    const bool framed = !c.body.empty() || c.method == "POST";
    EXPECT_EQ(RequestHead(echoed).find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n") != std::string::npos,
              framed);
    // Nothing the caller did not ask for: no Accept, no form type, no Expect.
    for (const char* unasked : {"Accept:", "Content-Type:", "Expect:", "User-Agent:", "Transfer-Encoding:"})
      EXPECT_EQ(echoed.find(unasked), std::string::npos) << unasked;
  }
}

TEST_F(HttpClientTest, ContentLengthCountsTheBytesSentWhateverTheCallerSaid) {
  // A re-joined body under a stale captured length, with a chunked claim besides.
  const Seen seen = Send({.url = Http("/builder/echo"),
                          .method = "POST",
                          .headers = {"Content-Length: 3", "Transfer-Encoding: chunked", "X-Empty:", "Content-Type: text/x"},
                          .body = "a=b\r\n"});
  ASSERT_TRUE(seen.result);
  const std::string head = RequestHead(seen.result->content);
  EXPECT_NE(head.find("\r\nContent-Length: 5\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length: 3"), std::string::npos);
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos);
  EXPECT_NE(head.find("\r\nX-Empty:"), std::string::npos) << "an empty value is still sent";
  EXPECT_NE(head.find("\r\nContent-Type: text/x\r\n"), std::string::npos);
  EXPECT_EQ(RequestBody(seen.result->content), "a=b\r\n");
  // The server's own record agrees: the next request on the connection was not corrupted.
  const auto exchanges = server_.Exchanges();
  ASSERT_FALSE(exchanges.empty());
  EXPECT_EQ(RequestBody(exchanges.back().request), "a=b\r\n");
}

TEST_F(HttpClientTest, HeadAndStatusOutcomes) {
  Seen head = Send({.url = Http("/builder/echo"), .method = "HEAD"});
  ASSERT_TRUE(head.result);
  EXPECT_EQ(head.result->outcome, HttpOutcome::Done);
  EXPECT_EQ(head.result->status, 200);
  EXPECT_EQ(head.result->content, "");
  ASSERT_EQ(head.headerBlocks.size(), 1u);
  EXPECT_EQ(head.headerBlocks[0].rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(head.headerBlocks[0].substr(head.headerBlocks[0].size() - 4), "\r\n\r\n");

  Seen missing = Send({.url = Http("/builder/status/404")});
  ASSERT_TRUE(missing.result);
  EXPECT_EQ(missing.result->outcome, HttpOutcome::HttpError);
  EXPECT_EQ(missing.result->status, 404);
  EXPECT_EQ(missing.result->content, "status 404\n");
  EXPECT_EQ(missing.result->contentType, "text/plain");

  Seen cut = Send({.url = Http("/builder/short")});
  ASSERT_TRUE(cut.result);
  EXPECT_EQ(cut.result->outcome, HttpOutcome::DoneInterrupted);
}

TEST_F(HttpClientTest, RedirectsFollowedOnlyWhenAsked) {
  Seen off = Send({.url = Http("/builder/redirect")});
  ASSERT_TRUE(off.result);
  EXPECT_EQ(off.result->outcome, HttpOutcome::Done);
  EXPECT_EQ(off.result->status, 302);
  EXPECT_EQ(off.result->content, "moved\n");
  EXPECT_TRUE(off.redirects.empty());

  Seen on = Send({.url = Http("/builder/redirect"), .autoRedirect = true});
  ASSERT_TRUE(on.result);
  EXPECT_EQ(on.result->status, 200);
  EXPECT_EQ(on.result->redirects, 1);
  EXPECT_EQ(on.redirects, std::vector<std::string>{Http("/builder/echo")});
  EXPECT_EQ(on.result->headers.rfind("HTTP/1.1 200 OK", 0), 0u) << "the last block is the response's";
}

TEST_F(HttpClientTest, CookiesKeptInMemoryOnlyWhenAsked) {
  Send({.url = Http("/builder/cookie"), .autoCookies = true});
  Seen with = Send({.url = Http("/builder/echo"), .autoCookies = true});
  ASSERT_TRUE(with.result);
  EXPECT_NE(with.result->content.find("\r\nCookie: session=abc\r\n"), std::string::npos) << with.result->content;
  Seen without = Send({.url = Http("/builder/echo")});
  ASSERT_TRUE(without.result);
  EXPECT_EQ(without.result->content.find("Cookie:"), std::string::npos);
}

// The Cookie lines of a request's head as the server received it.
std::vector<std::string> CookieLines(const std::string& request) {
  std::vector<std::string> lines;
  const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  for (size_t at = head.find("\r\nCookie:"); at != std::string::npos; at = head.find("\r\nCookie:", at + 2))
    lines.push_back(head.substr(at + 2, head.find("\r\n", at + 2) - at - 2));
  return lines;
}

// With the jar on, a call that carries its own Cookie line goes out with one Cookie line: the jar's
// cookies, then the call's that the jar does not send alike.
TEST_F(HttpClientTest, ACallsCookieLineJoinsTheJarsInOneLine) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* line;
    bool autoRedirect;
    Lines expected;
    const char* why;
  } cases[] = {
      {"Cookie: session=abc", false, {"Cookie: session=abc"}, "the jar's cookie, carried by the call too, goes once"},
      {"Cookie: session=abc", true, {"Cookie: session=abc"}, "also when redirects are followed"},
      {"Cookie: t=1", false, {"Cookie: session=abc; t=1"}, "the call's own cookie joins the jar's line"},
      {"Cookie: session=abc; t=1", false, {"Cookie: session=abc; t=1"}, "a pair of both once, the other after"},
      {"Cookie: session=other", false, {"Cookie: session=abc; session=other"}, "another value is the call's own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto client = NewClient();  // a jar of its own
    Send(*client, {.url = Http("/builder/cookie"), .autoCookies = true});
    const Seen seen =
        Send(*client,
             {.url = Http("/builder/echo"), .headers = {c.line}, .autoRedirect = c.autoRedirect, .autoCookies = true});
    ASSERT_TRUE(seen.result);
    EXPECT_EQ(CookieLines(seen.result->content), c.expected) << seen.result->content;
  }
}

// The lines of a request's head named name (letter case ignored), as the server received them.
std::vector<std::string> LinesNamed(const std::string& request, const std::string& name) {
  std::vector<std::string> lines;
  const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
    const size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end - at - 2);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      lines.push_back(line.substr(name.size() + 1));
    at = end;
  }
  return lines;
}

// The pairs of a Cookie line's value, sorted (the jar orders its own by rules of its own).
std::vector<std::string> SortedPairs(const std::string& value) {
  std::vector<std::string> pairs;
  for (size_t start = 0; start < value.size();) {
    const size_t semi = std::min(value.find(';', start), value.size());
    std::string pair = value.substr(start, semi - start);
    pair.erase(0, pair.find_first_not_of(' '));
    if (!pair.empty()) pairs.push_back(pair);
    start = semi + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// A request the builder sends with the jar on, its own Host and Cookie lines and redirects followed:
// the first server sets a cookie on the redirection and sends the call on to itself, to another port
// of its host or to another host. Each hop carries one Host line, naming the server it goes to, and
// at most one Cookie line, holding only what that server may have: the jar's cookies of its host and
// path, and the call's own pairs only on the server the call was sent to.
TEST_F(HttpClientTest, EachHopCarriesTheHostAndCookiesOfItsOwnServer) {
  using Pairs = std::vector<std::string>;
  const std::string first = "127.0.0.1:" + std::to_string(server_.HttpPort());
  const std::string otherPort = "127.0.0.1:" + std::to_string(server_.SecondHttpPort());
  const std::string otherHost = "127.0.0.2:" + std::to_string(server_.OtherHostPort());
  ASSERT_NE(server_.OtherHostPort(), 0) << "127.0.0.2 cannot be had";
  const struct {
    std::string to;
    Pairs cookies;
    const char* why;
  } cases[] = {
      {first, {"manual=1", "rc=fromredir", "session=abc"}, "the same server: the jar's and the call's in one line"},
      {otherPort, {"rc=fromredir", "session=abc"}, "another port: its host's cookies, not the call's line nor Host"},
      {otherHost, {}, "another host: none of the first host's cookies"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto client = NewClient();  // a jar of its own
    Send(*client, {.url = Http("/builder/cookie"), .autoCookies = true});
    const size_t before = server_.Exchanges().size();
    const Seen seen = Send(*client, {.url = Http("/builder/hop?to=http://" + c.to + "/builder/echo&set=rc=fromredir"),
                                     .headers = {"Host: " + first, "Cookie: manual=1"},
                                     .autoRedirect = true,
                                     .autoCookies = true});
    ASSERT_TRUE(seen.result);
    ASSERT_EQ(seen.result->outcome, HttpOutcome::Done) << seen.result->error;
    EXPECT_EQ(seen.result->redirects, 1);
    const auto exchanges = server_.Exchanges();
    ASSERT_EQ(exchanges.size(), before + 2);
    const std::string& hop1 = exchanges[before].request;
    EXPECT_EQ(LinesNamed(hop1, "Host"), std::vector<std::string>{" " + first});
    const auto firstCookies = LinesNamed(hop1, "Cookie");
    EXPECT_EQ(firstCookies.size(), 1u) << hop1;
    if (firstCookies.size() == 1) EXPECT_EQ(SortedPairs(firstCookies[0]), (Pairs{"manual=1", "session=abc"}));
    const std::string& hop2 = exchanges[before + 1].request;
    EXPECT_EQ(hop2, seen.result->content) << "the echo is the last hop's request";
    EXPECT_EQ(LinesNamed(hop2, "Host"), std::vector<std::string>{" " + c.to}) << hop2;
    const auto cookieLines = LinesNamed(hop2, "Cookie");
    EXPECT_EQ(cookieLines.size(), c.cookies.empty() ? 0u : 1u) << hop2;
    if (cookieLines.size() == 1) EXPECT_EQ(SortedPairs(cookieLines[0]), c.cookies) << hop2;
  }
}

TEST_F(HttpClientTest, MultipartBodyWrittenWithTheGivenBoundary) {
  const std::vector<HttpUploadField> fields = {{"file", "up.txt", "file\0bytes"s},
                                               {"p", "", "text value"}};
  const Seen seen = Send({.url = Http("/builder/echo"),
                          .method = "POST",
                          .headers = {"Content-Type: multipart/form-data; boundary=XyZ"},
                          .multipart = true,
                          .boundary = "XyZ",
                          .fields = fields});
  ASSERT_TRUE(seen.result);
  const std::string expected =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"up.txt\"\r\n\r\n"
      "file\0bytes\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"p\"\r\n\r\n"
      "text value\r\n"
      "--XyZ--\r\n"s;
  EXPECT_EQ(RequestBody(seen.result->content), expected);
  EXPECT_NE(seen.result->content.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos);
}

TEST(MultipartBody, NamesAreQuotedSafelyAndNoFieldsGiveNothing) {
  EXPECT_EQ(WriteMultipartBody({}, "b"), "");
  EXPECT_EQ(WriteMultipartBody({{"a\"b\r\n", "c\"d", "x"}}, "b"),
            "--b\r\nContent-Disposition: form-data; name=\"a%22b%0D%0A\"; filename=\"c%22d\"\r\n\r\nx\r\n--b--\r\n");
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSent) {
  for (const char* url : {"file:///etc/passwd", "dict://127.0.0.1/x", "FTP://127.0.0.1/", "127.0.0.1/x", ""}) {
    SCOPED_TRACE(url);
    const Seen seen = Send({.url = url});
    ASSERT_TRUE(seen.result);
    EXPECT_EQ(seen.result->outcome, HttpOutcome::AnyError);
    EXPECT_EQ(seen.result->content, "");
    EXPECT_NE(seen.result->error.find("http"), std::string::npos);
  }
  // Nor is a redirection to another scheme followed.
  const Seen redirected = Send({.url = Http("/builder/hop?to=file:///etc/passwd"), .autoRedirect = true});
  ASSERT_TRUE(redirected.result);
  EXPECT_EQ(redirected.result->outcome, HttpOutcome::AnyError);
  EXPECT_EQ(redirected.result->status, 302);
  EXPECT_EQ(redirected.result->redirects, 0);
  EXPECT_NE(redirected.result->error.find("http"), std::string::npos);
}

// The method goes into the request line as it is: one that is no token would end the method early
// or the line itself and write a request of its own choosing. Nothing is sent; the transfer ends
// with the reason.
TEST_F(HttpClientTest, AMethodThatIsNoTokenIsNotSent) {
  const std::string methods[] = {"GET /x HTTP/1.1\r\nX:",
                                 "GE T",
                                 "GET ",
                                 " GET",
                                 "GET\t",
                                 "GET\r\nX-Injected: 1",
                                 "GET\nX",
                                 "GET\x7f",
                                 "GET\x01",
                                 "G\xc3\x89T",
                                 "GET(",
                                 "GET/",
                                 "GET:",
                                 "",
                                 std::string("GE\0T", 4)};
  for (const std::string& method : methods) {
    SCOPED_TRACE(::testing::PrintToString(method));
    const Seen seen = Send({.url = Http("/builder/echo"), .method = method});
    ASSERT_TRUE(seen.result);
    EXPECT_EQ(seen.result->outcome, HttpOutcome::AnyError);
    EXPECT_EQ(seen.result->error, "the request method is not a valid HTTP token");
    EXPECT_EQ(seen.result->content, "") << "nothing reached the server";
  }
}

// A header line holding a CR or an LF would end the line on the wire and start a header (or a
// request) of the line's choosing: such a line is not sent, the others are.
TEST_F(HttpClientTest, AHeaderLineWithALineBreakIsNotSent) {
  const Seen seen = Send({.url = Http("/builder/echo"),
                          .headers = {"X-Kept: yes", "X-Bare: a\rX-Injected: 1", "X-Line: a\nX-Injected: 2",
                                      "X-Both: a\r\nX-Injected: 3"}});
  ASSERT_TRUE(seen.result);
  EXPECT_EQ(seen.result->outcome, HttpOutcome::Done) << seen.result->error;
  const std::string head = RequestHead(seen.result->content);
  EXPECT_NE(head.find("\r\nX-Kept: yes\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Bare"), std::string::npos) << head;
}

TEST_F(HttpClientTest, TlsVerifiesTheCertificateAndTheHostName) {
  Seen ok = Send({.url = Https("127.0.0.1", "/builder/echo")});
  ASSERT_TRUE(ok.result);
  EXPECT_EQ(ok.result->outcome, HttpOutcome::Done) << ok.result->error;
  EXPECT_EQ(ok.result->content.rfind("GET /builder/echo HTTP/1.1\r\n", 0), 0u);

  // The certificate names 127.0.0.1, not localhost.
  Seen wrongHost = Send({.url = Https("localhost", "/builder/echo")});
  ASSERT_TRUE(wrongHost.result);
  EXPECT_EQ(wrongHost.result->outcome, HttpOutcome::AnyError);
  EXPECT_EQ(wrongHost.result->content, "");

  // Without the test CA the server is not trusted.
  auto plain = std::make_unique<HttpClient>(HttpClientOptions{.post = dispatcher_.Poster(), .extraCaFile = "/nonexistent.pem"});
  Seen untrusted = Send(*plain, {.url = Https("127.0.0.1", "/builder/echo")});
  ASSERT_TRUE(untrusted.result);
  EXPECT_EQ(untrusted.result->outcome, HttpOutcome::AnyError);
}

TEST_F(HttpClientTest, UnreachableHost) {
  // A port that was free a moment ago.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(fd);
  const Seen seen = Send({.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/"});
  ASSERT_TRUE(seen.result);
  EXPECT_EQ(seen.result->outcome, HttpOutcome::HostUnreachable);
}

TEST_F(HttpClientTest, AbortMidTransfer) {
  Seen seen;
  const HttpTransferId id = client_->Start({.url = Http("/builder/slow")}, Record(seen));
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return !seen.headerBlocks.empty(); }));
  EXPECT_TRUE(client_->Busy());
  client_->Abort(id);
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return seen.ended > 0; }));
  EXPECT_EQ(seen.result->outcome, HttpOutcome::Aborted);
  EXPECT_FALSE(client_->Busy());
  client_->Abort(id);  // ended already: nothing
}

TEST_F(HttpClientTest, AbortAllLeavesATransferStartedAfterIt) {
  Seen old, fresh;
  client_->Start({.url = Http("/builder/slow")}, Record(old));
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return !old.headerBlocks.empty(); }));
  client_->AbortAll();
  client_->Start({.url = Http("/builder/echo")}, Record(fresh));
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return old.ended > 0 && fresh.ended > 0; }));
  EXPECT_EQ(old.result->outcome, HttpOutcome::Aborted);
  EXPECT_EQ(fresh.result->outcome, HttpOutcome::Done);
}

TEST_F(HttpClientTest, UploadProgressReachesAHundredPercent) {
  const Seen seen = Send({.url = Http("/builder/echo"), .method = "PUT", .body = std::string(300000, 'u')});
  ASSERT_TRUE(seen.result);
  EXPECT_EQ(seen.result->outcome, HttpOutcome::Done);
  EXPECT_EQ(RequestBody(seen.result->content).size(), 300000u);
  ASSERT_FALSE(seen.progress.empty());
  EXPECT_EQ(seen.progress.back().percent, 100);
  EXPECT_EQ(seen.progress.back().secondsLeft, 0);
}

// With an `exchanged` handler the client tells what went over each connection: every request it
// sent and the answer to it, byte for byte as the server saw them (plaintext also over TLS, a
// chunked body as framed, an interim answer before the final one), one exchange a request sent, each
// handed on before its transfer ends.
TEST_F(HttpClientTest, ExchangesAreTheBytesOnTheConnection) {
  const std::string port = std::to_string(server_.HttpPort());
  const std::string continued = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    const char* why;
    HttpCall call;
    std::vector<std::string> urls;  // of the exchanges, in order
    std::string interim;            // sent by the server before the answer it logs
  };
  const Case cases[] = {
      {"one request", {.url = Http("/builder/echo")}, {Http("/builder/echo")}, ""},
      {"a body", {.url = Http("/builder/echo"), .method = "PUT", .body = "a=b"}, {Http("/builder/echo")}, ""},
      {"a chunked answer as framed", {.url = Http("/__addon/chunked")}, {Http("/__addon/chunked")}, ""},
      {"over TLS", {.url = Https("127.0.0.1", "/builder/echo")}, {Https("127.0.0.1", "/builder/echo")}, ""},
      {"a followed redirection",
       {.url = Http("/builder/redirect"), .autoRedirect = true},
       {Http("/builder/redirect"), Http("/builder/echo")},
       ""},
      {"an answered challenge, its URL without the credentials",
       {.url = "http://user:pass@127.0.0.1:" + port + "/__addon/auth", .autoAuthentication = true},
       {Http("/__addon/auth"), Http("/__addon/auth")},
       ""},
      {"an interim answer",
       {.url = Http("/__addon/post"), .method = "POST", .headers = {"Expect: 100-continue"}, .body = "x=1"},
       {Http("/__addon/post")},
       continued},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<HttpExchange> exchanges;
    bool endedFirst = false;
    HttpClientOptions o{.exchanged = [&](const HttpExchange& x) { exchanges.push_back(x); }};
    auto client = NewClient(o);
    const size_t before = server_.Exchanges().size();
    Seen seen;
    HttpHandlers handlers = Record(seen);
    handlers.ended = [&, record = handlers.ended](const HttpResult& r) {
      endedFirst = exchanges.size() < c.urls.size();
      record(r);
    };
    client->Start(c.call, handlers);
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return seen.ended > 0; }));
    EXPECT_FALSE(endedFirst) << "every exchange comes before the end of its transfer";
    ASSERT_TRUE(seen.result);
    EXPECT_EQ(seen.result->outcome, HttpOutcome::Done) << seen.result->error;
    const auto logged = server_.Exchanges();
    ASSERT_EQ(exchanges.size(), c.urls.size());
    ASSERT_EQ(logged.size(), before + c.urls.size());
    for (size_t i = 0; i < exchanges.size(); ++i) {
      const HttpExchange& x = exchanges[i];
      const auto& server = logged[before + i];
      EXPECT_EQ(x.url, c.urls[i]);
      EXPECT_EQ(x.method, c.call.method);
      EXPECT_EQ(x.secure, server.tls);
      EXPECT_EQ(x.sent, server.request);
      EXPECT_EQ(x.received, c.interim + server.response);
      EXPECT_EQ(x.error, "");
      EXPECT_EQ(x.remoteAddress, "127.0.0.1:" + std::to_string(x.secure ? server_.HttpsPort() : server_.HttpPort()));
      EXPECT_EQ(x.localAddress.rfind("127.0.0.1:", 0), 0u) << x.localAddress;
      // An interim answer comes before the body goes out.
      EXPECT_LE(x.started, x.sendStarted);
      EXPECT_LE(x.sendStarted, x.sendEnded);
      EXPECT_LE(x.sendStarted, x.receiveStarted);
      EXPECT_LE(x.receiveStarted, x.receiveEnded);
      EXPECT_LE(x.sendEnded, x.receiveEnded);
      if (i > 0) {
        EXPECT_LE(exchanges[i - 1].receiveEnded, x.started);
      }
    }
    // The client's first connection is made for its first request, between its start and its send.
    EXPECT_LE(exchanges[0].started, exchanges[0].connectStarted);
    EXPECT_LE(exchanges[0].connectStarted, exchanges[0].sendStarted);
  }
}

// A transfer that ends during an exchange ends it with its error; one that sent nothing has none.
TEST_F(HttpClientTest, ExchangesEndWithTheTransfersError) {
  std::vector<HttpExchange> exchanges;
  auto client = NewClient({.exchanged = [&](const HttpExchange& x) { exchanges.push_back(x); }});
  const Seen cut = Send(*client, {.url = Http("/builder/short")});
  ASSERT_TRUE(cut.result);
  EXPECT_EQ(cut.result->outcome, HttpOutcome::DoneInterrupted);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].error, cut.result->error);
  EXPECT_FALSE(exchanges[0].error.empty());
  EXPECT_EQ(exchanges[0].received.substr(exchanges[0].received.size() - 14), "\r\n\r\nxxxxxxxxxx");

  const Seen refused = Send(*client, {.url = "file:///etc/passwd"});
  ASSERT_TRUE(refused.result);
  EXPECT_EQ(exchanges.size(), 1u) << "nothing was sent";
}

TEST_F(HttpClientTest, NoEventRunsOnceTheClientIsGone) {
  Seen seen;
  client_->Start({.url = Http("/builder/slow")}, Record(seen));
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return !seen.headerBlocks.empty(); }));
  client_.reset();
  dispatcher_.RunUntil([&] { return dispatcher_.Pending() == 0; });
  EXPECT_EQ(seen.ended, 0);
}

}  // namespace
}  // namespace plat
