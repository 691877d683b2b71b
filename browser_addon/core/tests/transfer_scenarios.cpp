// The request transfer end to end: this program plays a browser over the WinINet-shaped layer
// (synchronous and asynchronous sessions, plain and TLS connections) against the local test server,
// with the add-on's hooks in place (its calls come from an object of their own, browser/BrowserCalls),
// and checks the records the transfer
// built: which requests, which stages in which order (each once), bodies, sizes and stamps.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "addon/RequestEvents.h"
#include "addon/Registries.h"
#include "addon/WinINetHooks.h"
#include "addon/WinInetQueries.h"
#include "browser/BrowserCalls.h"
#include "plat/Settings.h"
#include "plat/hook/Hooking.h"
#include "ombrix/WinInetUrlCache.h"
#include "plat/UrlCache.h"
#include "support/https_server.h"
#include "vx/HashMap.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vxtest/TempDir.h"
#include "wi/ProcessFiles.h"
#include "wi/RequestGroups.h"

namespace {

using taplin::test::HttpsTestServer;
using vx::Ref;
using wi::IwiRequest;
using wi::TwiRequestEvent;

constexpr auto OPEN = wi::re_REQUEST_OPEN;
constexpr auto SENT = wi::re_REQUEST_SENT;
constexpr auto COMPLETE = wi::re_REQUEST_COMPLETE;
constexpr auto CLOSE = wi::re_REQUEST_CLOSE;
constexpr auto REDIRECT = wi::re_REQUEST_REDIRECT;

// The reports of the transfer, grouped by record in the order records first appeared.
class Reports {
 public:
  struct Record {
    Ref<IwiRequest> request;
    std::vector<TwiRequestEvent> events;
    // At its COMPLETE report: response lines and raw body size (a synchronous answer's head is
    // there before the browser reads the body).
    int32_t linesAtComplete = -1;
    int64_t bodyAtComplete = -1;
  };
  void Add(TwiRequestEvent event, const Ref<IwiRequest>& request) {
    std::lock_guard lock(mu_);
    auto it = std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.request == request; });
    if (it == records_.end()) it = records_.insert(records_.end(), Record{request, {}});
    it->events.push_back(event);
    if (event == COMPLETE) {
      it->linesAtComplete = request->GetResponseHeaders()->GetCount();
      it->bodyAtComplete = request->GetResponseContent()->GetSize();
    }
  }
  std::vector<Record> Records() {
    std::lock_guard lock(mu_);
    return records_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    records_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Record> records_;
};

// The browser's own status callback: waits for a status on a request.
struct AppCallback {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<DWORD> statuses;
  INTERNET_ASYNC_RESULT result{};

  static void Callback(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    auto* self = reinterpret_cast<AppCallback*>(context);
    if (!self) return;
    std::lock_guard lock(self->mu);
    self->statuses.push_back(status);
    if (status == INTERNET_STATUS_REQUEST_COMPLETE && info && length >= sizeof(INTERNET_ASYNC_RESULT))
      std::memcpy(&self->result, info, sizeof self->result);
    self->cv.notify_all();
  }
  bool WaitFor(DWORD status, int ms = 20000) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(ms),
                       [&] { return std::find(statuses.begin(), statuses.end(), status) != statuses.end(); });
  }
  void Clear() {
    std::lock_guard lock(mu);
    statuses.clear();
  }
};

// What the browser does on the request.
enum class Play {
  Get,            // send, read the whole answer, close
  PostWrites,     // HttpSendRequestExA, InternetWriteFile of 100 and 50 bytes, HttpEndRequestA
  AuthRetry,      // 401, then the same handle sent again with credentials
  Cached,         // fetched once to fill the cache, then again
  CloseEarly,     // closed once the request is sent, before its answer (slow route)
  Timeout,        // a receive time-out shorter than the slow answer
};

struct RecordExpect {
  std::vector<TwiRequestEvent> events;
  const char* urlEnd;  // the record's URL ends with it
  int status;          // GetStatusCode (-1: none, also for an answer from the cache)
  bool result;
  const char* error;   // SR_ErrorMessage
  const char* body;    // decoded body (nullptr: not looked at)
};

struct Scenario {
  const char* name;
  bool async;
  bool tls;
  bool socketCapture;
  Play play;
  const char* verb;
  const char* path;
  const char* postBody;
  std::vector<RecordExpect> records;
};

std::ostream& operator<<(std::ostream& os, const Scenario& s) { return os << s.name; }

const std::string kPost = "name=ombrix&value=42";

const Scenario kScenarios[] = {
    {"SyncGet", false, false, true, Play::Get, "GET", "/__addon/hello", nullptr,
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/hello", 200, true, "", "hello from /__addon/hello\n"}}},
    {"AsyncGet", true, false, true, Play::Get, "GET", "/__addon/hello", nullptr,
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/hello", 200, true, "", "hello from /__addon/hello\n"}}},
    {"SyncGetWithoutSocketCapture", false, false, false, Play::Get, "GET", "/__addon/hello", nullptr,
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/hello", 200, true, "", "hello from /__addon/hello\n"}}},
    {"SyncPost", false, false, true, Play::Get, "POST", "/__addon/echo", kPost.c_str(),
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/echo", 200, true, "", kPost.c_str()}}},
    {"AsyncPostWithoutSocketCapture", true, false, false, Play::Get, "POST", "/__addon/echo", kPost.c_str(),
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/echo", 200, true, "", kPost.c_str()}}},
    // HttpSendRequestExA and HttpEndRequestA are not hooked: no completion of a synchronous send.
    {"SyncPostWrittenInPieces", false, false, true, Play::PostWrites, "POST", "/__addon/echo", nullptr,
     {{{OPEN, SENT, CLOSE}, "/__addon/echo", 200, true, "", nullptr}}},
    {"AsyncChunkedGzip", true, false, true, Play::Get, "GET", "/__addon/chunked-gzip", nullptr,
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/chunked-gzip", 200, true, "", "hello chunked gzip\n"}}},
    // WinINet hands the body over de-chunked (the raw body is checked against what the browser read);
    // it is decoded without being de-chunked again.
    {"SyncChunkedGzipWithoutSocketCapture", false, false, false, Play::Get, "GET", "/__addon/chunked-gzip", nullptr,
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/chunked-gzip", 200, true, "", "hello chunked gzip\n"}}},
    {"SyncRedirectChain", false, false, true, Play::Get, "GET", "/__addon/redirect/2", nullptr,
     {{{OPEN, SENT, CLOSE, REDIRECT}, "/__addon/redirect/2", 302, true, "", "moved\n"},
      {{OPEN, SENT, CLOSE, REDIRECT}, "/__addon/redirect/1", 302, true, "", "moved\n"},
      {{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/redirect/0", 200, true, "", "arrived\n"}}},
    {"AsyncRedirectChainWithoutSocketCapture", true, false, false, Play::Get, "GET", "/__addon/redirect/2", nullptr,
     {{{OPEN, SENT, CLOSE, REDIRECT}, "/__addon/redirect/2", 302, true, "", "moved\n"},
      {{OPEN, SENT, CLOSE, REDIRECT}, "/__addon/redirect/1", 302, true, "", "moved\n"},
      {{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/redirect/0", 200, true, "", "arrived\n"}}},
    // The second record's first report is the next stage it reaches.
    {"SyncAuthenticationRetry", false, false, true, Play::AuthRetry, "GET", "/__addon/auth", nullptr,
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/auth", 401, true, "", "who are you\n"},
      {{SENT, COMPLETE, CLOSE}, "/__addon/auth", 200, true, "", "welcome\n"}}},
    {"AsyncAuthenticationRetryWithoutSocketCapture", true, false, false, Play::AuthRetry, "GET", "/__addon/auth",
     nullptr,
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/auth", 401, true, "", "who are you\n"},
      {{SENT, COMPLETE, CLOSE}, "/__addon/auth", 200, true, "", "welcome\n"}}},
    // Served without the network: no status 30/31; the record shows "(Cache)" as its status.
    {"SyncCachedAnswer", false, false, true, Play::Cached, "GET", "/__addon/cache?sync", nullptr,
     {{{OPEN, COMPLETE, CLOSE}, "/__addon/cache?sync", -1, true, "", "cached\n"}}},
    {"AsyncCachedAnswer", true, false, true, Play::Cached, "GET", "/__addon/cache?async", nullptr,
     {{{OPEN, COMPLETE, CLOSE}, "/__addon/cache?async", -1, true, "", "cached\n"}}},
    {"SyncFailedConnect", false, false, true, Play::Get, "GET", "/refused", nullptr,
     {{{OPEN, COMPLETE, CLOSE}, "/refused", -1, false, "ERROR_INTERNET_CANNOT_CONNECT", nullptr}}},
    {"AsyncFailedConnect", true, false, true, Play::Get, "GET", "/refused", nullptr,
     {{{OPEN, COMPLETE, CLOSE}, "/refused", -1, false, "ERROR_INTERNET_CANNOT_CONNECT", nullptr}}},
    {"AsyncGetClosedBeforeItsAnswer", true, false, true, Play::CloseEarly, "GET", "/__addon/slow/3000", nullptr,
     {{{OPEN, SENT, CLOSE}, "/__addon/slow/3000", -1, false, "Aborted", nullptr}}},
    {"AsyncHeadClosedBeforeItsAnswer", true, false, true, Play::CloseEarly, "HEAD", "/__addon/slow/3000", nullptr,
     {{{OPEN, SENT, CLOSE}, "/__addon/slow/3000", -1, true, "", nullptr}}},
    {"AsyncTimeout", true, false, false, Play::Timeout, "GET", "/__addon/slow/3000", nullptr,
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/slow/3000", -1, false, "ERROR_INTERNET_TIMEOUT", nullptr}}},
    {"SyncHttps", false, true, true, Play::Get, "GET", "/__addon/tls", nullptr,
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/tls", 200, true, "", "hello from /__addon/tls\n"}}},
    {"AsyncHttpsChunkedGzip", true, true, true, Play::Get, "GET", "/__addon/chunked-gzip", nullptr,
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/chunked-gzip", 200, true, "", "hello chunked gzip\n"}}},
    {"AsyncHttpsPost", true, true, true, Play::Get, "POST", "/__addon/echo", kPost.c_str(),
     {{{OPEN, SENT, COMPLETE, CLOSE}, "/__addon/echo", 200, true, "", kPost.c_str()}}},
};

class TransferTest : public ::testing::TestWithParam<Scenario> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vxtest::TempDir;
    // The layer's cache and the settings live in the test's folder, never in the user's.
    setenv("OMBRIX_WININET_CACHE_DIR", (dir_->Path() + "/cache").c_str(), 1);
    setenv(plat::kSettingsFolderVariable, (dir_->Path() + "/settings").c_str(), 1);
    server_ = new HttpsTestServer(dir_->Path());
    previousCache_ = new std::shared_ptr<plat::IUrlCache>(plat::SetUrlCache(std::make_shared<ombrix::WinInetUrlCache>()));
    wi::SetIsIEAddon(true);
    // A port nobody listens on.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    refusedPort_ = ntohs(a.sin_port);
    close(s);
  }
  static void TearDownTestSuite() {
    wi::SetIsIEAddon(false);
    plat::SetUrlCache(*previousCache_);
    delete previousCache_;
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->Running()) << "the test server did not start";
    addon::InitAddInReqMgr();
    addon::SetRequestEventObserverForTesting(
        [this](TwiRequestEvent event, const Ref<IwiRequest>& request) { reports_.Add(event, request); });
  }
  // The add-on's hooks, with or without the socket and TLS ones, as capture starts.
  static void Hook(bool socketCapture) {
    wi::SetSocketCaptureAvailableForTesting(socketCapture);
    plat::hook::CollectHooks();
    addon::InstallWinINetHooks(socketCapture);
    plat::hook::FlushHooks();
  }
  void TearDown() override {
    addon::RemoveWinINetHooks();
    addon::SetRequestEventObserverForTesting(nullptr);
    wi::SetSocketCaptureAvailableForTesting(std::nullopt);
    addon::DoneAddInReqMgr();
  }

  struct Closer {
    void operator()(void* h) const { addontest::Close(h); }
  };
  using Handle = std::unique_ptr<void, Closer>;

  Handle Session(bool async) {
    Handle session(addontest::Open(async ? INTERNET_FLAG_ASYNC : 0));
    std::string ca = server_->CertificatePath();
    addontest::SetOption(session.get(), OMBRIX_OPTION_EXTRA_TRUSTED_CA_FILE, ca.data(), static_cast<DWORD>(ca.size()));
    addontest::SetStatusCallback(session.get(), &AppCallback::Callback);
    return session;
  }
  Handle Connect(HINTERNET session, bool tls, bool refused = false) {
    const int port = refused ? refusedPort_ : tls ? server_->HttpsPort() : server_->HttpPort();
    return Handle(addontest::Connect(session, "127.0.0.1", static_cast<INTERNET_PORT>(port)));
  }
  // Sends and, for an asynchronous session, waits for the completion; answers the send's success.
  static bool Send(HINTERNET request, AppCallback& app, bool async, const char* headers = nullptr,
                   const std::string* body = nullptr) {
    app.Clear();
    const BOOL ok = addontest::Send(request, headers, headers ? static_cast<DWORD>(-1) : 0,
                                     body ? const_cast<char*>(body->data()) : nullptr,
                                     body ? static_cast<DWORD>(body->size()) : 0);
    if (!async) return ok != 0;
    if (ok || GetLastError() != ERROR_IO_PENDING) return ok != 0;
    EXPECT_TRUE(app.WaitFor(INTERNET_STATUS_REQUEST_COMPLETE));
    return app.result.dwResult != 0;
  }
  static std::string ReadAll(HINTERNET request) {
    std::string body;
    char buffer[5];  // small on purpose: the body arrives in pieces
    for (DWORD n = 0; addontest::Read(request, buffer, sizeof buffer, &n) && n > 0;) body.append(buffer, n);
    return body;
  }

  // Plays the scenario; answers what the browser read from the last request.
  std::string PlayScenario(const Scenario& s) {
    Hook(s.socketCapture);
    Handle session = Session(s.async);
    const bool refused = std::string_view(s.path) == "/refused";
    Handle connect = Connect(session.get(), s.tls, refused);
    AppCallback app;
    const DWORD flags = s.tls ? INTERNET_FLAG_SECURE : 0;
    auto open = [&] {
      return Handle(addontest::OpenRequest(connect.get(), s.verb, s.path, flags, reinterpret_cast<DWORD_PTR>(&app)));
    };
    if (s.play == Play::Cached) {
      Handle warm = open();
      Send(warm.get(), app, s.async);
      ReadAll(warm.get());
      warm.reset();
      reports_.Clear();
    }
    Handle request = open();
    EXPECT_TRUE(request) << "HttpOpenRequestA";
    std::string read;
    switch (s.play) {
      case Play::Get:
      case Play::Cached: {
        const std::string body = s.postBody ? s.postBody : "";
        Send(request.get(), app, s.async, nullptr, s.postBody ? &body : nullptr);
        read = ReadAll(request.get());
        break;
      }
      case Play::PostWrites: {
        INTERNET_BUFFERSA in{};
        in.dwStructSize = sizeof in;
        in.dwBufferTotal = 150;
        EXPECT_TRUE(addontest::SendEx(request.get(), &in));
        const std::string piece1(100, 'a'), piece2(50, 'b');
        DWORD written = 0;
        EXPECT_TRUE(addontest::Write(request.get(), piece1.data(), 100, &written));
        EXPECT_TRUE(addontest::Write(request.get(), piece2.data(), 50, &written));
        EXPECT_TRUE(addontest::EndRequest(request.get()));
        read = ReadAll(request.get());
        EXPECT_EQ(read, piece1 + piece2) << "the server echoes the body";
        break;
      }
      case Play::AuthRetry: {
        Send(request.get(), app, s.async);
        EXPECT_EQ(ReadAll(request.get()), "who are you\n");
        Send(request.get(), app, s.async, "Authorization: Basic dXNlcjpwYXNz\r\n");
        read = ReadAll(request.get());
        break;
      }
      case Play::CloseEarly: {
        app.Clear();
        addontest::Send(request.get(), nullptr, 0, nullptr, 0);
        EXPECT_TRUE(app.WaitFor(INTERNET_STATUS_REQUEST_SENT));
        break;
      }
      case Play::Timeout: {
        DWORD timeout = 300;
        addontest::SetOption(request.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
        Send(request.get(), app, s.async);
        break;
      }
    }
    request.reset();
    connect.reset();
    session.reset();
    return read;
  }

  Reports reports_;
  static inline vxtest::TempDir* dir_ = nullptr;
  static inline HttpsTestServer* server_ = nullptr;
  static inline std::shared_ptr<plat::IUrlCache>* previousCache_ = nullptr;
  static inline int refusedPort_ = 0;
};

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_P(TransferTest, GivesTheRecordsTheCallsMade) {
  const Scenario& s = GetParam();
  const std::string read = PlayScenario(s);
  const auto records = reports_.Records();
  ASSERT_EQ(records.size(), s.records.size()) << "one record per request";
  const bool refused = std::string_view(s.path) == "/refused";
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const RecordExpect& want = s.records[i];
    const Ref<IwiRequest>& r = records[i].request;
    EXPECT_EQ(records[i].events, want.events) << "each stage once, in order";
    EXPECT_TRUE(EndsWith(r->GetURL(), want.urlEnd)) << r->GetURL();
    EXPECT_EQ(r->GetStatusCode(), want.status);
    EXPECT_EQ(r->GetSR_Result(), want.result);
    EXPECT_EQ(r->GetSR_ErrorMessage(), want.error);
    EXPECT_EQ(r->GetRequest_Stage(), want.events.back());
    EXPECT_NE(r->GetIE_PageID(), 0u) << "every request joins a page";
    const bool last = i + 1 == records.size();
    const bool answered = s.play != Play::CloseEarly && s.play != Play::Timeout && !refused;
    if (last && answered) {
      EXPECT_EQ(r->GetResponseContent()->AsString(), read) << "the raw body is what the browser read";
    }

    // Stamps: opened, then sent, then answered, then complete.
    auto t = r->GetTimingInfos();
    EXPECT_NE(t->GetStartTick(), 0u);
    EXPECT_GE(t->GetRequestComplete(), t->GetStartTick());
    const bool wentOut = answered && s.play != Play::Cached;
    if (wentOut) {
      // (A redirect's leg raises its last send tick when the redirect is reported, after its
      // receive; a synchronous answer's completion is its last receive, status 41 follows it.)
      EXPECT_NE(t->GetSendFirstByte(), 0u);
      EXPECT_GE(t->GetSendFirstByte(), t->GetStartTick());
      EXPECT_GE(t->GetSendLastByte(), t->GetSendFirstByte());
      EXPECT_GE(t->GetReceiveLastByte(), t->GetSendFirstByte());
      EXPECT_GE(t->GetRequestComplete(), t->GetSendFirstByte());
      if (s.socketCapture) {
        EXPECT_NE(t->GetReceiveFirstByte(), 0u);
        EXPECT_GE(t->GetReceiveFirstByte(), t->GetSendFirstByte());
      }
    }
    // Socket streams: the request and answer as sent and received, plaintext also over TLS; the
    // sizes count the bytes on the wire.
    const std::string sent = r->GetSocket_SendStream()->AsString();
    const std::string received = r->GetSocket_RecvStream()->AsString();
    if (s.socketCapture && wentOut) {
      EXPECT_EQ(sent.rfind(std::string(s.verb) + " ", 0), 0u) << sent.substr(0, 80);
      EXPECT_EQ(received.rfind("HTTP/1.1 ", 0), 0u) << received.substr(0, 80);
      EXPECT_NE(r->GetSocketHandle(), 0u);
      EXPECT_EQ(r->IsEncrypted(), s.tls);
      EXPECT_NE(r->GetSocket_RemoteAddr().find(":"), std::string::npos);
      if (s.tls) {
        EXPECT_GT(r->GetSocket_SendSize(), sent.size()) << "TLS records are larger than their plaintext";
        EXPECT_GE(r->GetSocket_RecvSize(), received.size());
      } else {
        EXPECT_EQ(r->GetSocket_SendSize(), sent.size());
        EXPECT_EQ(r->GetSocket_RecvSize(), received.size());
      }
    } else {
      EXPECT_EQ(received, "") << "nothing received on a socket";
    }
    if (answered) {
      if (s.play != Play::Cached) {
        EXPECT_GT(r->GetRequestHeaders()->GetCount(), 0);
      }
      EXPECT_GT(r->GetResponseHeaders()->GetCount(), 0);
    }
    const bool completes = std::find(want.events.begin(), want.events.end(), COMPLETE) != want.events.end();
    if (!s.async && s.play == Play::Get && answered && completes) {
      EXPECT_GT(records[i].linesAtComplete, 0) << "a synchronous answer's head is there at its completion";
      EXPECT_EQ(records[i].bodyAtComplete, 0) << "reported before the browser reads the body";
    }
    if (s.postBody) {
      EXPECT_EQ(r->GetPostData()->AsString(), s.postBody);
      EXPECT_EQ(r->GetSR_OptionalLength(), std::string_view(s.postBody).size());
    }
    if (s.play == Play::PostWrites) {
      EXPECT_EQ(r->GetPostData()->AsString(), std::string(100, 'a') + std::string(50, 'b'));
      EXPECT_EQ(r->GetSR_OptionalLength(), 150u);
    }
    EXPECT_EQ(r->GetResponseCameFromCache(), s.play == Play::Cached);
    EXPECT_EQ(r->GetRequestCameFromCache(), s.play == Play::Cached);
    if (want.body) {
      r->PrepareContent();
      EXPECT_EQ(r->GetDecompressContent()->AsString(), want.body);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TransferTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Cases beside the table.
class TransferEdgeTest : public TransferTest {};

// Without socket capture a status above 505 is no HTTP answer: the record shows one simple-response
// line, and WinINet's header text becomes the start of the body.
TEST_F(TransferEdgeTest, NonHttpStatusBecomesASimpleResponse) {
  const Scenario s{"NonHttp", true, false, false, Play::Get, "GET", "/__addon/status/600", nullptr, {}};
  const std::string read = PlayScenario(s);
  const auto records = reports_.Records();
  ASSERT_EQ(records.size(), 1u);
  const Ref<IwiRequest>& r = records[0].request;
  EXPECT_EQ(records[0].events, (std::vector<TwiRequestEvent>{OPEN, SENT, COMPLETE, CLOSE}));
  EXPECT_TRUE(r->GetNonHTTPResponse());
  EXPECT_EQ(r->GetResponseHeaders()->GetTextStr(), "HTTP/1.0 200 Simple Response\r\n");
  const std::string raw = r->GetResponseContent()->AsString();
  EXPECT_EQ(raw.rfind("HTTP/1.1 600 Custom Status\r\n", 0), 0u) << raw;
  EXPECT_TRUE(EndsWith(raw, "\r\n\r\n" + read)) << raw;
  EXPECT_EQ(read, "status 600\n");
  EXPECT_EQ(r->GetResponseContent_ReadLength(), static_cast<int64_t>(raw.size()));
}

// Header blocks longer than the first 5000-byte query are asked again with the size WinINet reports.
TEST_F(TransferEdgeTest, TwentyKilobyteCookiesSurvive) {
  Hook(/*socketCapture=*/false);
  Handle session = Session(false);
  Handle connect = Connect(session.get(), false);
  AppCallback app;
  Handle request(addontest::OpenRequest(connect.get(), "GET", "/__addon/big-cookie", 0, reinterpret_cast<DWORD_PTR>(&app)));
  const std::string cookie = "big=" + std::string(20480, 'q');
  const std::string header = "Cookie: " + cookie + "\r\n";
  ASSERT_TRUE(Send(request.get(), app, false, header.c_str()));
  EXPECT_EQ(ReadAll(request.get()), "big cookie\n");
  request.reset();
  const auto records = reports_.Records();
  ASSERT_EQ(records.size(), 1u);
  const Ref<IwiRequest>& r = records[0].request;
  EXPECT_TRUE(r->GetCookie().find(cookie) != std::string::npos) << r->GetCookie().size() << " bytes";
  EXPECT_TRUE(r->GetSetCookies().find("big=" + std::string(20480, 'c') + "; Path=/") != std::string::npos)
      << r->GetSetCookies().size() << " bytes";
}

// A URL longer than the first 5000-byte query is asked again with the size WinINet reports.
TEST_F(TransferEdgeTest, LongUrlsSurvive) {
  const std::string path = "/__addon/long?" + std::string(6000, 'u');
  const Scenario s{"LongUrl", false, false, true, Play::Get, "GET", path.c_str(), nullptr, {}};
  EXPECT_EQ(PlayScenario(s), "hello from " + path + "\n");
  const auto records = reports_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(EndsWith(records[0].request->GetURL(), path)) << records[0].request->GetURL().size() << " bytes";
}

// A browser whose HttpOpenRequestA failed hands over handle 0: no record.
TEST_F(TransferEdgeTest, FailedOpenMakesNoRecord) {
  Hook(/*socketCapture=*/true);
  Handle session = Session(false);
  Handle connect = Connect(session.get(), false);
  addon::TwiRequestTrans::OpenRequest(connect.get(), "GET", addon::CurrentTick(), true, nullptr, "/x");
  EXPECT_TRUE(reports_.Records().empty());
  EXPECT_EQ(addon::IPCRequestMgr()->GetMap()->GetCount(), 0);
}

// The update service's requests stay out of the capture, whatever the letter case.
TEST_F(TransferEdgeTest, UpdateServiceRequestsAreNotCaptured) {
  addon::SetUpdateServiceAddress("127.0.0.1:" + std::to_string(server_->HttpPort()) + "/__ADDON/Update/");
  const Scenario s{"Update", false, false, true, Play::Get, "GET", "/__addon/update/check", nullptr, {}};
  EXPECT_EQ(PlayScenario(s), "hello from /__addon/update/check\n") << "the browser's call is untouched";
  addon::SetUpdateServiceAddress(std::nullopt);
  EXPECT_TRUE(reports_.Records().empty());
  EXPECT_EQ(addon::IPCRequestMgr()->GetMap()->GetCount(), 0);
}

// The next request on a kept-alive connection takes the socket over.
TEST_F(TransferEdgeTest, KeptAliveSocketGoesToTheNextRequest) {
  Hook(/*socketCapture=*/true);
  Handle session = Session(false);
  Handle connect = Connect(session.get(), false);
  AppCallback app;
  for (const char* path : {"/__addon/first", "/__addon/second"}) {
    Handle request(addontest::OpenRequest(connect.get(), "GET", path, 0, reinterpret_cast<DWORD_PTR>(&app)));
    ASSERT_TRUE(Send(request.get(), app, false));
    ReadAll(request.get());
  }
  const auto records = reports_.Records();
  ASSERT_EQ(records.size(), 2u);
  const auto first = records[0].request, second = records[1].request;
  EXPECT_EQ(first->GetSocketHandle(), second->GetSocketHandle()) << "one connection";
  EXPECT_EQ(addon::IPCRequestMgr()->FindBySocket(static_cast<int32_t>(second->GetSocketHandle())), second);
  EXPECT_EQ(first->GetSocket_RecvStream()->AsString().find("second"), std::string::npos);
  EXPECT_NE(second->GetSocket_RecvStream()->AsString().find("hello from /__addon/second"), std::string::npos);
  EXPECT_EQ(second->GetSocket_SendStream()->AsString().rfind("GET /__addon/second ", 0), 0u);
}

}  // namespace
