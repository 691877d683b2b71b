// The HTTP client layer against the local test server: what each call answers, what the server
// received, and the status callbacks each kind of session gives.
#include "ombrix/wininet.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "https_server.h"
#include "ombrix/WinInetUrlCache.h"

namespace {

using taplin::test::HttpsTestServer;

// Records the status callbacks of the handles whose context points to it.
struct Recorder {
  // One callback as the test saw it. The text and number are copied out of info, so the event
  // keeps no pointer into the layer's memory.
  struct Event {
    HINTERNET handle;
    DWORD status;
    std::string text;  // the information as text, for 20/21/110
    DWORD number = 0;  // the information as a number, for 31/41/120
    INTERNET_ASYNC_RESULT result{};
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;

  // context is the Recorder pointer that OpenRequest passed as the request's context; handles
  // opened with context 0 give null and are ignored. Numbers are taken only when length is exactly
  // a DWORD, and the async result only when length matches its struct.
  static void Callback(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    auto* self = reinterpret_cast<Recorder*>(context);
    if (!self) return;
    // number and result stay zero unless one of the branches below fills them.
    Event e{handle, status, {}};
    if ((status == 20 || status == 21 || status == 110) && info) e.text = static_cast<const char*>(info);
    if ((status == 31 || status == 41 || status == 120) && info && length == sizeof(DWORD))
      std::memcpy(&e.number, info, sizeof(DWORD));
    if (status == 100 && info && length == sizeof(INTERNET_ASYNC_RESULT)) std::memcpy(&e.result, info, length);
    // Asynchronous sessions call back from another thread, so events are guarded and every push
    // wakes WaitFor.
    std::lock_guard lock(self->mu);
    self->events.push_back(e);
    self->cv.notify_all();
  }
  std::vector<DWORD> Statuses() {
    std::lock_guard lock(mu);
    std::vector<DWORD> s;
    for (const Event& e : events) s.push_back(e.status);
    return s;
  }
  // True as soon as any recorded event has that status, including ones from before the call; false
  // after ms milliseconds, 20 s by default. Callers reuse the recorder only after Clear.
  bool WaitFor(DWORD status, int ms = 20000) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const Event& e : events)
        if (e.status == status) return true;
      return false;
    });
  }
  // Returns the newest event with that status, or a default Event (status 0, null handle) when
  // there is none.
  Event Last(DWORD status) {
    std::lock_guard lock(mu);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->status == status) return *it;
    return {};
  }
  void Clear() {
    std::lock_guard lock(mu);
    events.clear();
  }
};

// Closes a handle when its Handle goes out of scope; unique_ptr skips the deleter for null, so
// failed opens are not closed.
struct HandleCloser {
  void operator()(void* h) const { InternetCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

class WinInetTest : public ::testing::Test {
 protected:
  // One temporary folder and one server for the whole suite.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/ombrix-wininet-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Kept as static pointers so TearDownTestSuite controls when they are destroyed.
    dir_ = new std::string(pattern);
    // The layer's cache lives in the test's folder, never in the user's.
    setenv("OMBRIX_WININET_CACHE_DIR", (*dir_ + "/cache").c_str(), 1);
    // The environment variable is set before the server starts and before any test touches the
    // cache, and CacheFolder reads it on each call.
    server_ = new HttpsTestServer(*dir_);
  }
  static void TearDownTestSuite() {
    // The server stops before its folder is removed.
    delete server_;
    std::system(("rm -rf '" + *dir_ + "'").c_str());
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(server_->Running()) << "the test server did not start"; }

  // flags passes INTERNET_FLAG_ASYNC for asynchronous sessions.
  Handle Open(DWORD flags = 0) { return Handle(InternetOpenA("ombrix-test/1.0", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, flags)); }
  Handle Connect(HINTERNET session, bool tls = false, const char* user = nullptr, const char* password = nullptr) {
    const auto port = static_cast<INTERNET_PORT>(tls ? server_->HttpsPort() : server_->HttpPort());
    return Handle(InternetConnectA(session, "127.0.0.1", port, user, password, INTERNET_SERVICE_HTTP,
                                   tls ? INTERNET_FLAG_SECURE : 0, 0));
  }
  Handle OpenRequest(HINTERNET connect, const char* verb, const char* path, DWORD flags = 0, Recorder* rec = nullptr) {
    return Handle(HttpOpenRequestA(connect, verb, path, nullptr, nullptr, nullptr, flags, reinterpret_cast<DWORD_PTR>(rec)));
  }
  static std::string ReadAll(HINTERNET request) {
    std::string body;
    // 22 bytes of "hello from /plain.txt\n" come as reads of 7, 7, 7 and 1, then a read of 0 ends
    // the loop.
    char buffer[7];  // small on purpose: reads in pieces
    for (DWORD n = 0; InternetReadFile(request, buffer, sizeof buffer, &n) && n > 0;) body.append(buffer, n);
    return body;
  }
  static DWORD Status(HINTERNET request) {
    DWORD status = 0, length = sizeof status;
    // 0 means the query failed; no real status is 0.
    return HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr) ? status : 0;
  }
  static std::string Query(HINTERNET request, DWORD level) {
    char buffer[5000] = {};
    DWORD length = sizeof buffer;
    return HttpQueryInfoA(request, level, buffer, &length, nullptr) ? std::string(buffer, length) : std::string("<none>");
  }
  static std::string Url(HINTERNET request) {
    char buffer[2000] = {};
    DWORD length = sizeof buffer;
    return InternetQueryOptionA(request, INTERNET_OPTION_URL, buffer, &length) ? std::string(buffer, length) : "";
  }
  // The server logs an exchange just after it answered: wait for the log line of the last one.
  static HttpsTestServer::Exchange LastExchange(std::string_view path) {
    // Polls up to 200 times 10 ms, 2 s in all. An empty Exchange on timeout makes the caller's
    // comparison fail instead of hanging.
    for (int i = 0; i < 200; ++i) {
      const auto all = server_->Exchanges();
      if (!all.empty() && all.back().request.find(path) != std::string::npos) return all.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  // The HTTP port only; the TLS tests build their origin by hand.
  std::string Origin() const { return "127.0.0.1:" + std::to_string(server_->HttpPort()); }

  static inline std::string* dir_ = nullptr;
  static inline HttpsTestServer* server_ = nullptr;
};

TEST_F(WinInetTest, GetAnswersTheBodyAndBothHeaderBlocks) {
  Handle session = Open();
  Handle connect = Connect(session.get());
  Handle request = OpenRequest(connect.get(), "GET", "/plain.txt");
  ASSERT_TRUE(request);
  // A length of -1 means the header text is null-terminated.
  ASSERT_TRUE(HttpSendRequestA(request.get(), "X-Test: one\r\n", static_cast<DWORD>(-1), nullptr, 0)) << GetLastError();
  EXPECT_EQ(Status(request.get()), 200u);
  EXPECT_EQ(ReadAll(request.get()), "hello from /plain.txt\n");
  // Content-Length 22 is the size of the body read above.
  EXPECT_EQ(Query(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\n");
  const std::string sent = Query(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS);
  // Host, then User-Agent from InternetOpenA's agent, then the caller's header, in that order.
  EXPECT_EQ(sent, "GET /plain.txt HTTP/1.1\r\nHost: " + Origin() + "\r\nUser-Agent: ombrix-test/1.0\r\nX-Test: one\r\n\r\n");
  EXPECT_EQ(LastExchange(" /plain.txt ").request, sent);  // exactly what went out
  EXPECT_EQ(Query(request.get(), HTTP_QUERY_CONTENT_TYPE), "text/plain");
  EXPECT_EQ(Query(request.get(), HTTP_QUERY_STATUS_TEXT), "OK");
  EXPECT_EQ(Url(request.get()), "http://" + Origin() + "/plain.txt");
  DWORD flags = 99, length = sizeof flags;
  ASSERT_TRUE(InternetQueryOptionA(request.get(), INTERNET_OPTION_REQUEST_FLAGS, &flags, &length));
  // No INTERNET_REQFLAG_FROM_CACHE, so the body came over the network.
  EXPECT_EQ(flags, 0u);  // from the network
  DWORD available = 1;
  ASSERT_TRUE(InternetQueryDataAvailable(request.get(), &available, 0, 0));
  // The body was read to its end above, so nothing is left.
  EXPECT_EQ(available, 0u);
}

TEST_F(WinInetTest, AnswersOfEveryShapeReadAsTheServerMeantThem) {
  struct Case {
    const char* path;
    DWORD status;
    std::string body;
    const char* why;
  };
  // The two bytes every gzip stream starts with.
  const std::string gzipBody = "\x1f\x8b";
  const Case cases[] = {
      {"/__addon/chunked", 200, "hello chunked world\n", "chunked body, trailer skipped"},
      {"/__addon/status/600", 600, "status 600\n", "a status no HTTP version defines"},
      {"/__addon/status/299", 299, "status 299\n", "an unknown success code"},
      {"/__addon/raw", 200, "no status line here\n", "an answer without status line is all body"},
      {"/__addon/redirect/3", 200, "arrived\n", "a chain of redirects ends at the target"},
  };
  Handle session = Open();
  Handle connect = Connect(session.get());
  // Every case goes through the same connect handle.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Handle request = OpenRequest(connect.get(), "GET", c.path);
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(Status(request.get()), c.status);
    EXPECT_EQ(ReadAll(request.get()), c.body);
  }
  // gzip passes through untouched: the caller decodes.
  Handle request = OpenRequest(connect.get(), "GET", "/__addon/gzip");
  ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(Query(request.get(), HTTP_QUERY_CONTENT_ENCODING), "gzip");
  // The body starts with the gzip bytes, so the layer did not decode it.
  EXPECT_EQ(ReadAll(request.get()).substr(0, 2), gzipBody);
}

TEST_F(WinInetTest, RedirectsFireStatus110AndEndAtTheFinalUrl) {
  Recorder rec;
  Handle session = Open();
  // Set on the session; requests under it report to the recorder given as their context.
  InternetSetStatusCallback(session.get(), &Recorder::Callback);
  Handle connect = Connect(session.get());
  Handle request = OpenRequest(connect.get(), "GET", "/__addon/redirect/2", 0, &rec);
  ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  std::vector<std::string> targets;
  for (const auto& e : rec.events)
    if (e.status == INTERNET_STATUS_REDIRECT) targets.push_back(e.text);
  const std::string base = "http://" + Origin() + "/__addon/redirect/";
  // redirect/2 goes to 1, then to 0. Each status-110 text is the absolute URL of the next hop.
  EXPECT_EQ(targets, (std::vector<std::string>{base + "1", base + "0"}));
  EXPECT_EQ(Url(request.get()), base + "0");
  EXPECT_EQ(ReadAll(request.get()), "arrived\n");

  // Without automatic redirects the caller gets the 3xx itself.
  Handle manual = OpenRequest(connect.get(), "GET", "/__addon/redirect/2", INTERNET_FLAG_NO_AUTO_REDIRECT);
  ASSERT_TRUE(HttpSendRequestA(manual.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(manual.get()), 302u);
  // The Location value is as the server sent it, relative.
  EXPECT_EQ(Query(manual.get(), HTTP_QUERY_LOCATION), "/__addon/redirect/1");
}

// Text the layer puts into a request head: a line break in it would start a header of the caller's
// choosing (or a second request). The verb and the referrer are refused, a header line holding a
// bare CR (or another control byte) is not sent.
TEST_F(WinInetTest, LineBreaksInTheRequestHeadAreRefused) {
  Handle session = Open();
  Handle connect = Connect(session.get());
  const struct {
    const char* why;
    const char* verb;
    const char* referrer;
  } refused[] = {
      {"a CR LF in the verb", "GET /x HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", nullptr},
      {"an LF in the verb", "GET\nX-Injected: 1", nullptr},
      {"a CR LF in the referrer", "GET", "http://a.example/\r\nX-Injected: 1"},
      {"a bare CR in the referrer", "GET", "http://a.example/\rX-Injected: 1"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    // Refused when the handle is opened, before anything is sent.
    Handle request(HttpOpenRequestA(connect.get(), c.verb, "/plain", nullptr, c.referrer, nullptr, 0, 0));
    EXPECT_FALSE(request);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  Handle request = OpenRequest(connect.get(), "GET", "/head-check");
  // The first line is sound; the second holds a bare CR, so the whole line is withheld, and
  // X-Injected with it.
  const char headers[] = "X-Kept: yes\r\nX-Bare: a\rX-Injected: 1\r\n";
  ASSERT_TRUE(HttpSendRequestA(request.get(), headers, static_cast<DWORD>(std::strlen(headers)), nullptr, 0));
  const auto exchange = LastExchange(" /head-check ");
  EXPECT_NE(exchange.request.find("X-Kept: yes\r\n"), std::string::npos) << exchange.request;
  EXPECT_EQ(exchange.request.find("X-Injected"), std::string::npos) << exchange.request;
  // The first CR after X-Kept begins a CRLF, so no bare CR reached the server.
  EXPECT_EQ(exchange.request.find('\r', exchange.request.find("X-Kept")),
            exchange.request.find("\r\n", exchange.request.find("X-Kept")));
}

// What a server sent is shown as received: a response header line holding a bare CR is kept (only
// the lines the layer sends are held to the stricter rule).
TEST_F(WinInetTest, AResponseHeaderLineWithABareCRIsKept) {
  Handle session = Open();
  Handle connect = Connect(session.get());
  Handle request = OpenRequest(connect.get(), "GET", "/__addon/barecr");
  ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(request.get()), 200u);
  // The raw block keeps the bare CR exactly as received.
  EXPECT_NE(Query(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF).find("\r\nX-Bare: a\rb\r\n"), std::string::npos);
  char value[64] = "X-Bare";  // the name in, the value out
  DWORD length = sizeof value;
  ASSERT_TRUE(HttpQueryInfoA(request.get(), HTTP_QUERY_CUSTOM, value, &length, nullptr));
  EXPECT_EQ(std::string(value, length), "a\rb");
}

// The cache's index is a file in the user's cache folder; a line of it naming a file that is not
// one of the cache's own (a path, "..") is dropped, so the cache never hands out or deletes it.
TEST_F(WinInetTest, ACacheIndexLineNamingAFileOutsideTheCacheIsDropped) {
  // The folder the test suite's environment variable names, written directly as another process
  // could.
  const std::string folder = *dir_ + "/cache";
  std::filesystem::create_directories(folder);
  // The remaining 11 tab-separated fields, making the 13 a line needs; a line of any other length
  // would be dropped for that reason alone.
  const std::string rest = "\t1\t0\t0\t5\t0\t0\t0\t0\t\t\t0\n";
  const struct {
    const char* url;
    const char* file;
    bool kept;
  } lines[] = {
      {"http://own.example/a", "own1.bin", true},
      {"http://evil.example/up", "..%2F..%2Fsecret", false},
      {"http://evil.example/abs", "%2Fetc%2Fpasswd", false},
      {"http://evil.example/dots", "..", false},
  };
  {
    std::ofstream index(folder + "/index", std::ios::binary | std::ios::trunc);
    // File names go in escaped: "%2F" unescapes to '/', so "..%2F..%2Fsecret" becomes
    // "../../secret" and fails the own-name check. ".." fails because it starts with a dot.
    for (const auto& l : lines) index << l.url << '\t' << l.file << rest;
  }
  for (const auto& l : lines) {
    SCOPED_TRACE(l.url);
    DWORD size = 0;
    // A size query with no buffer: a kept line reports too small a buffer, a dropped one reports
    // that no such entry exists.
    EXPECT_FALSE(GetUrlCacheEntryInfoExA(l.url, nullptr, &size, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(l.kept ? ERROR_INSUFFICIENT_BUFFER : ERROR_FILE_NOT_FOUND));
  }
  // Removed so later tests start with an empty index.
  std::filesystem::remove(folder + "/index");
}

TEST_F(WinInetTest, PostSendsTheBodyWholeOrInPieces) {
  Handle session = Open();
  Handle connect = Connect(session.get());
  Handle request = OpenRequest(connect.get(), "POST", "/echo");
  char form[] = "a=1&b=2";
  // The 7 is the length of "a=1&b=2"; /echo answers with the body it received.
  ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, form, 7));
  EXPECT_EQ(ReadAll(request.get()), "a=1&b=2");
  // The body text picks out this request in the server's log.
  EXPECT_NE(LastExchange("a=1&b=2").request.find("\r\nContent-Length: 7\r\n"), std::string::npos);

  // Piecewise: 100 and 50 bytes written after HttpSendRequestExA make one body of 150.
  Handle pieces = OpenRequest(connect.get(), "POST", "/echo");
  INTERNET_BUFFERSA in{};
  in.dwStructSize = sizeof in;
  in.dwBufferTotal = 150;
  ASSERT_TRUE(HttpSendRequestExA(pieces.get(), &in, nullptr, 0, 0));
  const std::string a(100, 'a'), b(50, 'b');
  DWORD written = 0;
  ASSERT_TRUE(InternetWriteFile(pieces.get(), a.data(), 100, &written));
  EXPECT_EQ(written, 100u);
  ASSERT_TRUE(InternetWriteFile(pieces.get(), b.data(), 50, &written));
  // Ends the request after the two writes, which together reach the announced 150 bytes.
  ASSERT_TRUE(HttpEndRequestA(pieces.get(), nullptr, 0, 0)) << GetLastError();
  EXPECT_EQ(ReadAll(pieces.get()), a + b);
  // Writing past the announced total is refused.
  Handle over = OpenRequest(connect.get(), "POST", "/echo");
  in.dwBufferTotal = 4;
  ASSERT_TRUE(HttpSendRequestExA(over.get(), &in, nullptr, 0, 0));
  // 5 bytes against an announced total of 4.
  EXPECT_FALSE(InternetWriteFile(over.get(), a.data(), 5, &written));
}

TEST_F(WinInetTest, RequestsOfOneConnectHandleShareTheConnection) {
  Handle session = Open();
  Handle connect = Connect(session.get());
  INTERNET_DIAGNOSTIC_SOCKET_INFO first{}, second{};
  for (auto* info : {&first, &second}) {
    // Each body is read to its end before the next request goes out.
    Handle request = OpenRequest(connect.get(), "GET", "/keep");
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
    ReadAll(request.get());
    DWORD length = sizeof *info;
    ASSERT_TRUE(InternetQueryOptionA(request.get(), INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO, info, &length));
  }
  // The same source port and socket mean the second request reused the first's connection.
  EXPECT_EQ(first.SourcePort, second.SourcePort);
  EXPECT_EQ(first.Socket, second.Socket);
  EXPECT_EQ(first.DestPort, static_cast<DWORD>(server_->HttpPort()));
  EXPECT_EQ(first.Flags & IDSI_FLAG_SECURE, 0u);
}

TEST_F(WinInetTest, AChallengeIsAnsweredWithTheConnectHandlesCredentials) {
  Handle session = Open();
  // Credentials on the connect handle answer the 401 without the caller seeing it.
  Handle with = Connect(session.get(), false, "user", "pass");
  Handle request = OpenRequest(with.get(), "GET", "/__addon/auth");
  ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(request.get()), 200u);
  EXPECT_EQ(ReadAll(request.get()), "welcome\n");

  // Without credentials the 401 reaches the caller, who may set them and send the same handle again.
  Handle without = Connect(session.get());
  Handle again = OpenRequest(without.get(), "GET", "/__addon/auth");
  ASSERT_TRUE(HttpSendRequestA(again.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(again.get()), 401u);
  EXPECT_EQ(ReadAll(again.get()), "who are you\n");
  char user[] = "user", pass[] = "pass";
  // Set on the request handle itself; the 4 is the name's length without a terminator.
  ASSERT_TRUE(InternetSetOptionA(again.get(), INTERNET_OPTION_USERNAME, user, 4));
  ASSERT_TRUE(InternetSetOptionA(again.get(), INTERNET_OPTION_PASSWORD, pass, 4));
  ASSERT_TRUE(HttpSendRequestA(again.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(again.get()), 200u);
  EXPECT_EQ(ReadAll(again.get()), "welcome\n");
}

TEST_F(WinInetTest, ABodyWaitsForContinueAndTheInterimAnswerIsReported) {
  Recorder rec;
  Handle session = Open();
  InternetSetStatusCallback(session.get(), &Recorder::Callback);
  Handle connect = Connect(session.get());
  Handle request = OpenRequest(connect.get(), "POST", "/__addon/continue", 0, &rec);
  char body[] = "after continue";
  // 14 is the length of "after continue"; the body goes only after the interim answer.
  ASSERT_TRUE(HttpSendRequestA(request.get(), "Expect: 100-continue\r\n", static_cast<DWORD>(-1), body, 14));
  EXPECT_EQ(ReadAll(request.get()), "after continue");
  // Status 120 carries a DWORD, which the recorder stores as number; here it is the interim status
  // 100.
  EXPECT_EQ(rec.Last(INTERNET_STATUS_INTERMEDIATE_RESPONSE).number, 100u);
}

TEST_F(WinInetTest, ASlowServerTimesOut) {
  Handle session = Open();
  DWORD timeout = 300;
  // Set on the session, so the request under it inherits the 300 ms limit.
  ASSERT_TRUE(InternetSetOptionA(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout));
  Handle connect = Connect(session.get());
  Handle request = OpenRequest(connect.get(), "GET", "/__addon/slow/3000");
  EXPECT_FALSE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  char text[256];
  EXPECT_GT(InternetFormatErrorTextA(GetLastError(), text, sizeof text), 0u);
  // Error texts end in CRLF.
  EXPECT_STREQ(text, "The operation timed out.\r\n");
}

TEST_F(WinInetTest, QueryInfoTellsTheSizeItNeeds) {
  Handle session = Open();
  Handle connect = Connect(session.get());
  Handle request = OpenRequest(connect.get(), "GET", "/q");
  char small[4];
  DWORD length = sizeof small;
  EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE, small, &length, nullptr));
  // Nothing was sent yet, so there are no response headers to query.
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);  // nothing sent yet
  ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  // 17 + 26 + 20 + 2 = 65 bytes.
  const std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n\r\n";
  length = sizeof small;
  EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, small, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A failed query reports 66 bytes, the terminator included; after success, length is 65 without
  // it.
  EXPECT_EQ(length, raw.size() + 1);  // the terminator counts
  length = 0;
  // A null buffer with length 0 also reports the needed size.
  EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &length, nullptr));
  EXPECT_EQ(length, raw.size() + 1);
  // Filled with 0xff, so the comparison proves that exactly the text and one terminator were
  // written.
  std::string exact(raw.size() + 1, '\xff');
  ASSERT_TRUE(HttpQueryInfoA(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, exact.data(), &length, nullptr));
  EXPECT_EQ(length, raw.size());
  EXPECT_EQ(exact, raw + '\0');
  DWORD number = 0, two = 2;
  EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number, &two, nullptr));
  // A numeric query reports the DWORD size it needs.
  EXPECT_EQ(two, 4u);
  length = sizeof small;
  EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_LOCATION, small, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  // Lines separated by zero bytes, in order.
  char lines[200];
  length = sizeof lines;
  ASSERT_TRUE(HttpQueryInfoA(request.get(), HTTP_QUERY_RAW_HEADERS, lines, &length, nullptr));
  // 15 + 1 + 24 + 1 + 18 + 1 = 60: each line ends in a zero byte, and there is no blank last line.
  EXPECT_EQ(std::string(lines, length), std::string("HTTP/1.1 200 OK\0Content-Type: text/plain\0Content-Length: 14\0", 60));
}

TEST_F(WinInetTest, ASynchronousSessionReportsEachStepOnTheCallersThread) {
  Recorder rec;
  Handle session = Open();
  // nullptr means no callback was set before.
  ASSERT_EQ(InternetSetStatusCallback(session.get(), &Recorder::Callback), nullptr);
  Handle connect = Connect(session.get());
  Handle request = OpenRequest(connect.get(), "GET", "/sync", 0, &rec);
  ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  // Released so Handle does not close it a second time; the close is part of the recorded
  // sequence.
  InternetCloseHandle(request.release());
  const std::vector<DWORD> expected = {60, 20, 21, 30, 31, 40, 41, 70};
  EXPECT_EQ(rec.Statuses(), expected);
  // The second event (status 20) carries the server's address as text.
  EXPECT_EQ(rec.events[1].text, "127.0.0.1");
  EXPECT_GT(rec.Last(INTERNET_STATUS_REQUEST_SENT).number, 20u);
  // Matches the number of bytes the server logged for its answer.
  EXPECT_EQ(rec.Last(INTERNET_STATUS_RESPONSE_RECEIVED).number,
            static_cast<DWORD>(LastExchange(" /sync ").response.size()));
}

TEST_F(WinInetTest, AnAsynchronousSessionCompletesWithStatus100) {
  Recorder rec;
  Handle session = Open(INTERNET_FLAG_ASYNC);
  InternetSetStatusCallback(session.get(), &Recorder::Callback);
  Handle connect = Connect(session.get());
  Handle request = OpenRequest(connect.get(), "GET", "/async", 0, &rec);
  // An asynchronous send returns at once with ERROR_IO_PENDING; the outcome comes in status 100.
  EXPECT_FALSE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(rec.WaitFor(INTERNET_STATUS_REQUEST_COMPLETE));
  const auto done = rec.Last(INTERNET_STATUS_REQUEST_COMPLETE);
  // dwResult 1 with error 0 is success.
  EXPECT_EQ(done.result.dwResult, 1u);
  EXPECT_EQ(done.result.dwError, 0u);
  EXPECT_EQ(rec.Statuses(), (std::vector<DWORD>{60, 20, 21, 30, 31, 40, 41, 100}));
  EXPECT_EQ(ReadAll(request.get()), "hello from /async\n");

  // A failure completes too, with the error.
  rec.Clear();
  DWORD timeout = 200;
  Handle slow = OpenRequest(connect.get(), "GET", "/__addon/slow/3000", 0, &rec);
  // Set on the request handle, not the session.
  ASSERT_TRUE(InternetSetOptionA(slow.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout));
  EXPECT_FALSE(HttpSendRequestA(slow.get(), nullptr, 0, nullptr, 0));
  ASSERT_TRUE(rec.WaitFor(INTERNET_STATUS_REQUEST_COMPLETE));
  EXPECT_EQ(rec.Last(INTERNET_STATUS_REQUEST_COMPLETE).result.dwResult, 0u);
  EXPECT_EQ(rec.Last(INTERNET_STATUS_REQUEST_COMPLETE).result.dwError, ERROR_INTERNET_TIMEOUT);
}

TEST_F(WinInetTest, HandlesAreNeverReusedAndBadOnesAreRefused) {
  Handle session = Open();
  // Port 1: the connect handle opens without contacting anything; only a send fails, as the end of
  // this test shows.
  HINTERNET first = InternetConnectA(session.get(), "127.0.0.1", 1, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_TRUE(first);
  ASSERT_TRUE(InternetCloseHandle(first));
  // Closing twice fails.
  EXPECT_FALSE(InternetCloseHandle(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  Handle second = Connect(session.get());
  // A later handle has a larger value, so the closed one is not reused.
  EXPECT_GT(reinterpret_cast<uintptr_t>(second.get()), reinterpret_cast<uintptr_t>(first));
  EXPECT_LT(reinterpret_cast<uintptr_t>(second.get()), uintptr_t{0x7FFFFFFF});  // fits a signed 32-bit key
  // A closed handle gets INTERNET_INVALID_STATUS_CALLBACK instead of a previous callback.
  EXPECT_EQ(InternetSetStatusCallback(first, &Recorder::Callback), INTERNET_INVALID_STATUS_CALLBACK);
  EXPECT_FALSE(HttpOpenRequestA(session.get(), "GET", "/", nullptr, nullptr, nullptr, 0, 0));  // not a connect handle
  // A line break in the path is refused like one in the verb.
  EXPECT_FALSE(HttpOpenRequestA(second.get(), "GET", "/a b\r\nX: y", nullptr, nullptr, nullptr, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A connection refused is an error, not an answer.
  Handle refused(InternetConnectA(session.get(), "127.0.0.1", 1, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  Handle request = OpenRequest(refused.get(), "GET", "/");
  EXPECT_FALSE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
}

// A session that trusts the test server's certificate, by the explicit option only.
Handle TrustingSession(const std::string& certificate, DWORD flags = 0) {
  // The option takes a writable buffer and the path's length without a terminator. EXPECT instead
  // of ASSERT, because gtest's ASSERT cannot return from a function that returns a value.
  Handle session(InternetOpenA("ombrix-test/1.0", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, flags));
  std::string path = certificate;
  EXPECT_TRUE(InternetSetOptionA(session.get(), OMBRIX_OPTION_EXTRA_TRUSTED_CA_FILE, path.data(),
                                 static_cast<DWORD>(path.size())));
  return session;
}

TEST_F(WinInetTest, HttpsCarriesRequestsOverOneCheckedConnection) {
  Handle session = TrustingSession(server_->CertificatePath());
  Handle connect = Connect(session.get(), /*tls=*/true);
  INTERNET_DIAGNOSTIC_SOCKET_INFO info[2]{};
  // One chunked answer and one plain answer over the same TLS connection.
  const char* paths[] = {"/__addon/chunked", "/secure.txt"};
  const char* bodies[] = {"hello chunked world\n", "hello from /secure.txt\n"};
  for (int i = 0; i < 2; ++i) {
    Handle request = OpenRequest(connect.get(), "GET", paths[i]);
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(ReadAll(request.get()), bodies[i]);
    DWORD length = sizeof info[i];
    ASSERT_TRUE(InternetQueryOptionA(request.get(), INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO, &info[i], &length));
    // The secure flag is the only flag set.
    EXPECT_EQ(info[i].Flags, IDSI_FLAG_SECURE);
    DWORD security = 0;
    length = sizeof security;
    ASSERT_TRUE(InternetQueryOptionA(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &security, &length));
    EXPECT_EQ(security, SECURITY_FLAG_SECURE);
    EXPECT_EQ(Url(request.get()), "https://127.0.0.1:" + std::to_string(server_->HttpsPort()) + paths[i]);
  }
  // The same source port means both requests went over one handshake.
  EXPECT_EQ(info[0].SourcePort, info[1].SourcePort);  // kept alive
  const auto exchange = LastExchange(" /secure.txt ");
  EXPECT_TRUE(exchange.tls);

  Handle post = OpenRequest(connect.get(), "POST", "/echo");
  // 40000 bytes is more than one TLS record can carry, so TlsWrite sends several records and
  // TlsRead reassembles the echo from several.
  std::string big(40000, 'x');  // more than one record
  ASSERT_TRUE(HttpSendRequestA(post.get(), nullptr, 0, big.data(), static_cast<DWORD>(big.size())));
  EXPECT_EQ(ReadAll(post.get()), big);
}

TEST_F(WinInetTest, HttpsRefusesAnUntrustedOrMisnamedCertificate) {
  // Without the extra CA file the server's certificate has no trusted root.
  Handle plain = Open();  // the test certificate is not trusted here
  Handle connect = Connect(plain.get(), true);
  Handle request = OpenRequest(connect.get(), "GET", "/");
  EXPECT_FALSE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_CA);

  Handle trusting = TrustingSession(server_->CertificatePath());
  // The name checked is the connect host. The server's certificate is not valid for "localhost",
  // so the handshake reports the wrong principal, which maps to CN_INVALID.
  Handle misnamed(InternetConnectA(trusting.get(), "localhost", static_cast<INTERNET_PORT>(server_->HttpsPort()), nullptr,
                                   nullptr, INTERNET_SERVICE_HTTP, INTERNET_FLAG_SECURE, 0));
  Handle other = OpenRequest(misnamed.get(), "GET", "/");
  EXPECT_FALSE(HttpSendRequestA(other.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_SEC_CERT_CN_INVALID);
}

TEST_F(WinInetTest, AFreshAnswerComesFromTheCacheWithoutTheNetwork) {
  Handle session = Open();
  Handle connect = Connect(session.get());
  // Counts logged exchanges whose request line names the path.
  const auto countOf = [](const std::string& path) {
    int n = 0;
    for (const auto& e : server_->Exchanges()) n += e.request.find(" " + path + " ") != std::string::npos;
    return n;
  };
  const std::string url = "http://" + Origin() + "/__addon/cache";
  // From the network (and kept), from the cache, from the network again when asked to reload.
  const struct {
    DWORD flags, fromCache;
  } steps[] = {{0, 0}, {0, INTERNET_REQFLAG_FROM_CACHE}, {INTERNET_FLAG_RELOAD, 0}};
  for (const auto& step : steps) {
    Handle request = OpenRequest(connect.get(), "GET", "/__addon/cache", step.flags);
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
    EXPECT_EQ(ReadAll(request.get()), "cached\n");
    EXPECT_EQ(Status(request.get()), 200u);
    DWORD fromCache = 99, length = sizeof fromCache;
    ASSERT_TRUE(InternetQueryOptionA(request.get(), INTERNET_OPTION_REQUEST_FLAGS, &fromCache, &length));
    EXPECT_EQ(fromCache, step.fromCache);
  }
  // Waits for the reload's log line before counting.
  LastExchange(" /__addon/cache ");
  EXPECT_EQ(countOf("/__addon/cache"), 2);  // the second request never reached the server

  // The entry as the cache functions show it: a size query first, then the record and its texts.
  DWORD size = 0;
  EXPECT_FALSE(GetUrlCacheEntryInfoExA(url.c_str(), nullptr, &size, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Sized in whole structs and rounded up by one, so the buffer is aligned and at least size bytes
  // long.
  std::vector<INTERNET_CACHE_ENTRY_INFOA> buffer(size / sizeof(INTERNET_CACHE_ENTRY_INFOA) + 1);
  ASSERT_TRUE(GetUrlCacheEntryInfoExA(url.c_str(), buffer.data(), &size, nullptr, nullptr, nullptr, 0));
  const INTERNET_CACHE_ENTRY_INFOA& e = buffer[0];
  EXPECT_STREQ(e.lpszSourceUrlName, url.c_str());
  EXPECT_EQ(e.CacheEntryType, NORMAL_CACHE_ENTRY);
  // 7 is the length of "cached\n".
  EXPECT_EQ(e.dwSizeLow, 7u);
  // Storing replaces the record, so the hit counted in the second step is gone.
  EXPECT_EQ(e.dwUseCount, 0u);  // the reload stored the answer anew
  EXPECT_TRUE(std::string(e.lpHeaderInfo).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_GT((uint64_t{e.ExpireTime.dwHighDateTime} << 32 | e.ExpireTime.dwLowDateTime),
            (uint64_t{e.LastSyncTime.dwHighDateTime} << 32 | e.LastSyncTime.dwLowDateTime));

  // The model's view of the same cache.
  ombrix::WinInetUrlCache cache;
  const auto entry = cache.GetEntry(url);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Size, 7u);
  EXPECT_TRUE(cache.LocalFileExists(entry->LocalFileName));
  // A path outside the cache's folder is not one of its files, even if it exists.
  EXPECT_FALSE(cache.LocalFileExists("/etc/passwd"));  // not one of the cache's files
  int cookies = 0;
  std::string cookieKey;
  cache.EnumerateEntries([&](const plat::UrlCacheEntry& x) {
    if (x.EntryType & plat::kCookieCacheEntry) {
      ++cookies;
      cookieKey = x.SourceUrlName;
    }
  });
  EXPECT_EQ(cookies, 1);  // the persistent cookie the answer set
  EXPECT_TRUE(cookieKey.starts_with("Cookie:")) << cookieKey;
  // With no Path attribute, the path is the request path cut at its last slash: "/__addon/cache"
  // gives "/__addon".
  EXPECT_TRUE(cookieKey.ends_with("@127.0.0.1/__addon")) << cookieKey;
  // Cookie entries alone, through the enumeration functions.
  size = 0;
  // A null buffer reports the needed size and no enumeration handle.
  EXPECT_EQ(FindFirstUrlCacheEntryA("cookie:", nullptr, &size), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<INTERNET_CACHE_ENTRY_INFOA> first(size / sizeof(INTERNET_CACHE_ENTRY_INFOA) + 1);
  void* found = FindFirstUrlCacheEntryA("cookie:", first.data(), &size);
  ASSERT_TRUE(found);
  EXPECT_EQ(first[0].CacheEntryType & COOKIE_CACHE_ENTRY, COOKIE_CACHE_ENTRY);
  size = static_cast<DWORD>(first.size() * sizeof first[0]);
  // The single cookie entry was the first, so there is no next one.
  EXPECT_FALSE(FindNextUrlCacheEntryA(found, first.data(), &size));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(FindCloseUrlCache(found));

  // Deleted: gone with its file; a second deletion says so.
  EXPECT_FALSE(cache.DeleteEntry(url));
  EXPECT_FALSE(cache.LocalFileExists(entry->LocalFileName));
  // The entry is already gone, so the second deletion reports that.
  EXPECT_EQ(cache.DeleteEntry(url), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(cache.GetEntry(url));
}

// Sixteen ticks before the 32-bit count wraps.
DWORD FixedTick() { return 0xFFFFFFF0u; }

TEST_F(WinInetTest, TheTickCountHasATestSeamAndErrorTextsEndInCrLf) {
  WinInetSetTickSourceForTesting(&FixedTick);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  // nullptr restores the real tick source.
  WinInetSetTickSourceForTesting(nullptr);
  EXPECT_NE(GetTickCount(), 0xFFFFFFF0u);
  char text[16];
  // A 16-byte buffer holds 15 characters and the terminator.
  EXPECT_EQ(InternetFormatErrorTextA(ERROR_INTERNET_TIMEOUT, text, sizeof text), 15u);  // cut to the buffer
  // An unknown code gives no text and ERROR_MR_MID_NOT_FOUND.
  EXPECT_EQ(InternetFormatErrorTextA(99999, text, sizeof text), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  SetLastError(12345);
  EXPECT_EQ(GetLastError(), 12345u);
}

// A redirect never goes from TLS down to plain text (the 3xx reaches the caller), and credentials
// go only to the server they were given for, never to another host a redirect names.
TEST_F(WinInetTest, RedirectsKeepTlsAndTheCredentialsWithTheirServer) {
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->HttpPort());
  {
    Handle session = TrustingSession(server_->CertificatePath());
    Handle connect = Connect(session.get(), /*tls=*/true);
    // The text after '?' names the URL the server redirects to.
    const std::string path = "/__addon/to?" + plain + "/__addon/redirect/0";
    Handle request = OpenRequest(connect.get(), "GET", path.c_str());
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
    // The 302 reaches the caller, and the request's URL is still the HTTPS one.
    EXPECT_EQ(Status(request.get()), 302u) << "the redirect to plain text was not followed";
    EXPECT_EQ(Url(request.get()), "https://127.0.0.1:" + std::to_string(server_->HttpsPort()) + path);
  }
  {
    Handle session = Open();
    Handle connect = Connect(session.get(), false, "user", "pass");
    // "localhost" reaches the same server under another host name, so the redirect is followed but
    // the credentials stay behind.
    const std::string other = "http://localhost:" + std::to_string(server_->HttpPort()) + "/__addon/auth";
    const std::string path = "/__addon/authto?" + other;
    Handle request = OpenRequest(connect.get(), "GET", path.c_str());
    ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(Url(request.get()), other) << "the redirect was followed";
    EXPECT_EQ(Status(request.get()), 401u) << "the other host got the credentials";
    const auto exchange = LastExchange("GET /__addon/auth ");
    // The server's log of the redirected request has no Authorization header.
    EXPECT_EQ(exchange.request.find("Authorization"), std::string::npos) << exchange.request;
  }
}

}  // namespace
