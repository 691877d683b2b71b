// The request transfer's pieces without the network: the WinINet queries and settings, the TLS
// descriptor rules, the socket side on a made-up socket and the WinINet side on made-up handles
// (the layer answers "invalid handle" to every query of ours, as for a handle it no longer knows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "addon/AddonThreadState.h"
#include "addon/BrowserThread.h"
#include "addon/Registries.h"
#include "addon/RequestEvents.h"
#include "addon/RequestTrans.h"
#include "addon/SecBuffers.h"
#include "addon/WinINetHooks.h"
#include "addon/WinInetQueries.h"
#include "cv/ViewManager.h"
#include "cv/ViewSettings.h"
#include "plat/HttpClient.h"
#include "plat/Settings.h"
#include "vx/HashMap.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"
#include "wi/ProcessFiles.h"
#include "wi/RequestGroups.h"

namespace {

using addon::TwiRequestTrans;
using vx::Ref;
using wi::IwiRequest;

// ---- Queries and settings -------------------------------------------------------------------------

TEST(WinInetQueries, ErrorNames) {
  const struct {
    uint32_t code;
    const char* name;
  } rows[] = {
      {12002, "ERROR_INTERNET_TIMEOUT"},
      {12003, "ERROR_INTERNET_EXTENDED_ERROR"},
      {12150, "ERROR_HTTP_HEADER_NOT_FOUND"},
      {99999, "Unknown Error 99999"},  // not a WinINet code
  };
  // Known codes map to their constant names; a code outside the table gets the generic text with
  // the number appended, as the 99999 row shows.
  for (const auto& row : rows) EXPECT_EQ(addon::GetWinInetErrorName(row.code), row.name) << row.code;
}

TEST(WinInetQueries, PostOrGetIgnoresCase) {
  // Only GET and POST pass, in any letter case; other verbs, the empty verb, a longer word and a
  // cut-off prefix fail.
  for (const char* verb : {"GET", "get", "Post", "POST"}) EXPECT_TRUE(addon::IsPostOrGet(verb)) << verb;
  for (const char* verb : {"HEAD", "PUT", "", "GETX", "POS"}) EXPECT_FALSE(addon::IsPostOrGet(verb)) << verb;
}

TEST(WinInetQueries, QueriesOfAnUnknownHandleAnswerNothingAndKeepTheLastError) {
  // A handle value the layer never issued, so each query fails as it would for a handle that has
  // been closed.
  HINTERNET unknown = reinterpret_cast<HINTERNET>(static_cast<intptr_t>(0x7FFF0001));
  // Both error slots are seeded so the test can show the query helpers leave them as they found
  // them, despite their own failing calls.
  SetLastError(4242);
  errno = 17;
  EXPECT_FALSE(addon::IsRequestFromCache(unknown));
  EXPECT_EQ(addon::HttpQueryRawHeaders(unknown, true), "");
  EXPECT_EQ(addon::HttpQueryStatusCode(unknown), 0u);
  EXPECT_EQ(addon::InternetQueryURL(unknown), "");
  EXPECT_FALSE(addon::QuerySocketInfo(unknown));
  EXPECT_EQ(GetLastError(), 4242u);
  EXPECT_EQ(errno, 17);
}

TEST(WinInetQueries, MessageTextWithoutLineEnd) {
  // The helper's text for a timeout must carry no trailing CR or LF.
  const std::string text = addon::WinInetMessageText(ERROR_INTERNET_TIMEOUT);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  // Code 1 is not one of the layer's, so no message text is looked up for it and the result is
  // empty.
  EXPECT_EQ(addon::WinInetMessageText(1), "") << "no text for a code that is not the layer's";
}

TEST(UpdateServiceAddress, IsASettingMatchedWithoutCase) {
  vxtest::TempDir settings;
  // Points the settings folder at a fresh temporary directory, so the store holds only what this
  // test writes.
  vxtest::ScopedEnv folder(plat::kSettingsFolderVariable, settings.Path().c_str());
  // nullopt drops any held address, so the next read goes to the store, which is empty here and
  // yields the built-in address.
  addon::SetUpdateServiceAddress(std::nullopt);
  const std::string builtIn = addon::UpdateServiceAddress();
  EXPECT_FALSE(builtIn.empty()) << "the build's update folder without a stored value";
  // The built-in address is host and path only, with no scheme, and ends in a slash.
  EXPECT_EQ(builtIn.find("://"), std::string::npos);
  EXPECT_EQ(builtIn.back(), '/');

  ASSERT_FALSE(plat::SettingsStore().Write(cv::kAddonEditionKey, addon::kUpdateServiceAddressValue,
                                           std::string("Updates.Example.org/Ombrix/")));
  addon::SetUpdateServiceAddress(std::nullopt);  // read the store again
  // The mixed-case stored value comes back lowercased, and a URL matches it whatever its case and
  // scheme.
  EXPECT_EQ(addon::UpdateServiceAddress(), "updates.example.org/ombrix/");
  EXPECT_TRUE(addon::IsUpdateServiceUrl("HTTPS://UPDATES.EXAMPLE.ORG/ombrix/check.json"));
  // The same host with a different path does not match.
  EXPECT_FALSE(addon::IsUpdateServiceUrl("https://updates.example.org/other/"));

  addon::SetUpdateServiceAddress("");
  EXPECT_FALSE(addon::IsUpdateServiceUrl("https://anything/")) << "an empty address leaves nothing out";
  // Drops the empty override so later reads go back to the store.
  addon::SetUpdateServiceAddress(std::nullopt);
}

// ---- TLS descriptors --------------------------------------------------------------------------------

struct Descriptor {
  // Owns the bytes each SecBuffer points into.
  std::vector<std::string> data;  // the bytes of each buffer
  std::vector<SecBuffer> buffers;
  SecBufferDesc desc{};
  Descriptor(std::initializer_list<std::pair<uint32_t, std::string>> list) {
    // data is filled completely before any pointer is taken, because growing the vector can move
    // the strings and their inline storage.
    for (const auto& [type, bytes] : list) data.push_back(bytes);
    size_t i = 0;
    for (const auto& [type, bytes] : list) {
      buffers.push_back({static_cast<uint32_t>(data[i].size()), type, data[i].data()});
      ++i;
    }
    // desc points into buffers, and each buffer into a string of data, so these pointers hold only
    // while this object stays where it was built.
    desc = {SECBUFFER_VERSION, static_cast<uint32_t>(buffers.size()), buffers.data()};
  }
  SecBufferDesc* get() { return &desc; }
};

TEST(SecBuffers, IgnoreRuleAndTotalDataSize) {
  // The rows pin the ignore rule: exactly five buffers whose second is a data buffer of 2544
  // bytes; one byte less, a fourth buffer count or a second buffer of another type make an
  // ordinary descriptor, whose total counts only the data buffers (2 + 3 = 5, 5 + 4 = 9).
  const std::string b2544(2544, 'x'), b2543(2543, 'x');
  struct Row {
    const char* why;
    Descriptor d;
    bool ignored;
    uint32_t total;
  } rows[] = {
      {"five buffers, buffer 1 data of 2544", {{7, "hdr"}, {1, b2544}, {6, "t"}, {0, ""}, {0, ""}}, true, 0},
      {"one byte less", {{7, "hdr"}, {1, b2543}, {6, "t"}, {0, ""}, {0, ""}}, false, 2543},
      {"four buffers", {{7, "hdr"}, {1, b2544}, {6, "t"}, {0, ""}}, false, 2544},
      {"buffer 1 not data", {{1, "ab"}, {5, b2544}, {1, "cde"}, {0, ""}, {0, ""}}, false, 5},
      {"data buffers only count", {{7, "hhhhh"}, {1, "plain"}, {6, "tt"}, {1, "more"}}, false, 9},
  };
  for (auto& row : rows) {
    EXPECT_EQ(addon::IsIgnoredDescriptor(row.d.get()), row.ignored) << row.why;
    EXPECT_EQ(addon::GetTotalDataSize(row.d.get()), row.total) << row.why;
  }
  // A null descriptor is not ignored and totals 0; a count of 5 with no buffer array also totals 0
  // without being read.
  EXPECT_FALSE(addon::IsIgnoredDescriptor(nullptr));
  EXPECT_EQ(addon::GetTotalDataSize(nullptr), 0u);
  SecBufferDesc noBuffers{SECBUFFER_VERSION, 5, nullptr};
  EXPECT_EQ(addon::GetTotalDataSize(&noBuffers), 0u);
}

// ---- The transfer on made-up handles and sockets --------------------------------------------------

uint32_t fakeTick = 1000;
// The tick source handed to the WinINet side, so a test sets the current tick by assigning
// fakeTick.
DWORD FakeTick() { return fakeTick; }

class RequestTransTest : public ::testing::Test {
 protected:
  // Made-up socket number and request handle used by most tests.
  static constexpr int kSocket = 901;
  static constexpr intptr_t kHandle = 0x7FFE0001;

  void SetUp() override {
    // Starts the process-wide registries; TearDown's DoneAddInReqMgr releases them, so each test
    // begins with empty ones.
    addon::InitAddInReqMgr();
    WinInetSetTickSourceForTesting(&FakeTick);
    fakeTick = 1000;
    // Records each event the transfer reports, in order, for tests to compare with the expected
    // sequence.
    addon::SetRequestEventObserverForTesting(
        [this](wi::TwiRequestEvent event, const Ref<IwiRequest>&) { events_.push_back(event); });
    // Per-thread transfer and socket state, and the socket timing on kSocket, outlive a test on
    // the same thread, so they are cleared here.
    addon::TAddonTransThreadVar::ClearThreadTransfer();
    addon::SocketThreadState() = {};
    addon::GetSocketTimingInfoMgr().Remove(kSocket);
  }
  void TearDown() override {
    addon::SetRequestEventObserverForTesting(nullptr);
    WinInetSetTickSourceForTesting(nullptr);
    addon::DoneAddInReqMgr();
  }
  static HINTERNET Handle(intptr_t value = kHandle) { return reinterpret_cast<HINTERNET>(value); }
  // A record on the made-up handle, as OpenRequest makes it.
  Ref<IwiRequest> Open(const char* verb = "GET", bool async = true, intptr_t handle = kHandle) {
    // The parent connection is registered first with the wanted async flag, which the new request
    // record takes over.
    addon::IPCConnectMgr()->Add(0x7FFD0001, async);
    // fakeTick is passed as the open's tick, so the record's start tick is whatever fakeTick holds
    // at the time.
    TwiRequestTrans::OpenRequest(Handle(0x7FFD0001), verb, fakeTick, true, Handle(handle), "/x");
    // The registry keys requests by the handle cut to 32 bits.
    return addon::IPCRequestMgr()->FindByHandle(static_cast<int32_t>(handle));
  }
  // A record carried by the made-up socket.
  Ref<IwiRequest> OnSocket(bool secure = false) {
    auto request = Open();
    // Binds kSocket to the record, so the socket-side entry points below find it.
    addon::IPCRequestMgr()->SetRequestSocket(request, kSocket);
    // The secure flag sends this record's sends and receives through the TLS paths.
    if (secure) request->SetSocketFlags(wi::kSocketFlagSecure);
    return request;
  }
  std::vector<wi::TwiRequestEvent> events_;
};

TEST_F(RequestTransTest, OpenMakesARecordOnAPageAndReportsIt) {
  auto request = Open("GET", true);
  ASSERT_TRUE(request);
  EXPECT_EQ(events_, std::vector<wi::TwiRequestEvent>{wi::re_REQUEST_OPEN});
  EXPECT_EQ(request->GetOR_Verb(), "GET");
  EXPECT_EQ(request->GetOR_ObjectName(), "/x");
  EXPECT_TRUE(request->GetIsAsyncConnect());
  EXPECT_EQ(request->GetTimingInfos()->GetStartTick(), 1000u);
  EXPECT_NE(request->GetIE_PageID(), 0u);
  // Only when no page existed before does the page made for the record become the thread's current
  // page; otherwise the check is skipped.
  if (wi::GetLastWebPageID() == 0) {
    EXPECT_EQ(wi::CurrentWebPageState().CurrentPageID, static_cast<int32_t>(request->GetIE_PageID()))
        << "a page made for the request becomes the thread's page";
  }
  // The open is remembered as the thread's last request handle.
  EXPECT_EQ(addon::SocketThreadState().LastRequestHandle, static_cast<int32_t>(kHandle));
  auto group = wi::WebPageInfoMgr()->Find(vx::Variant(static_cast<int32_t>(request->GetIE_PageID())));
  ASSERT_TRUE(group);
  // The record is appended as the last item of its page's group.
  EXPECT_EQ(group->GetItem(group->GetCount() - 1), request);
}

TEST_F(RequestTransTest, TheUIThreadStampsItsCurrentPage) {
  // On the browser UI thread the record takes the page begun there, rather than a new one.
  addon::SetIsBrowserUIThread(true);
  wi::BeginWebPage("http://page.example/");
  const int32_t page = wi::GetCurrentWebPageID();
  auto request = Open();
  // Set back so the rest of the test runs as on a non-UI thread.
  addon::SetIsBrowserUIThread(false);
  EXPECT_EQ(request->GetIE_PageID(), static_cast<uint32_t>(page));
}

// An exchange of the add-on's own HTTP client (the request builder, the reissue) becomes a record of
// the browser process made of its bytes, reported through every stage; a failed one carries the
// client's error; nothing while notifications are suspended.
TEST_F(RequestTransTest, AnExchangeOfTheOwnClientBecomesAReportedRecord) {
  using namespace std::chrono_literals;
  // The moments are set back from now, and the record turns them into layer ticks with now at
  // fakeTick 1000, so the start 50 ms back lands near 950.
  const auto now = std::chrono::steady_clock::now();
  plat::HttpExchange x;
  x.url = "https://h.example/p?q=1";
  x.method = "POST";
  x.secure = true;
  x.localAddress = "127.0.0.1:5000";
  x.remoteAddress = "10.0.0.1:443";
  x.sent = "POST /p?q=1 HTTP/1.1\r\nHost: h.example\r\nContent-Length: 3\r\n\r\na=b";
  // An interim 100 answer comes before the real one; the status code must come from the 201 that
  // follows.
  x.received = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok";
  x.started = now - 50ms;
  x.connectStarted = now - 45ms;
  x.sendStarted = now - 40ms;
  x.sendEnded = now - 30ms;
  x.receiveStarted = now - 20ms;
  x.receiveEnded = now - 10ms;
  // The record reported, when it is in the store.
  const auto recorded = [&] {
    Ref<IwiRequest> reported;
    addon::SetRequestEventObserverForTesting([&](wi::TwiRequestEvent event, const Ref<IwiRequest>& r) {
      events_.push_back(event);
      reported = r;
    });
    events_.clear();
    TwiRequestTrans::OwnExchange(x);
    // Returns the reported record only if the store still finds it by GUID, and an empty reference
    // otherwise, which is what the suspended case looks for.
    return reported && addon::IPCRequestMgr()->Find(reported->GetObjGUID()) ? reported : Ref<IwiRequest>();
  };

  const Ref<IwiRequest> request = recorded();
  ASSERT_TRUE(request);
  EXPECT_EQ(events_, (std::vector<wi::TwiRequestEvent>{wi::re_REQUEST_OPEN, wi::re_REQUEST_SENT,
                                                       wi::re_REQUEST_COMPLETE, wi::re_REQUEST_CLOSE}));
  EXPECT_EQ(request->GetProcessName(), wi::ProcessNameWithPID());
  EXPECT_EQ(request->GetURL(), x.url);
  EXPECT_EQ(request->GetOR_Verb(), "POST");
  EXPECT_EQ(request->GetOR_ObjectName(), "/p?q=1");
  // The first request header line is the request line of the sent bytes.
  EXPECT_EQ(request->GetRequestHeaders()->Get(0), "POST /p?q=1 HTTP/1.1");
  EXPECT_EQ(request->GetPostData()->AsString(), "a=b");
  // The body a=b is 3 bytes, the same as its Content-Length.
  EXPECT_EQ(request->GetSR_OptionalLength(), 3u);
  EXPECT_EQ(request->GetStatusCode(), 201) << "the interim answer is not the response";
  EXPECT_TRUE(request->GetSR_Result());
  EXPECT_TRUE(request->IsEncrypted());
  EXPECT_EQ(request->GetSocket_LocalAddr(), x.localAddress);
  EXPECT_EQ(request->GetSocket_RemoteAddr(), x.remoteAddress);
  EXPECT_EQ(request->GetSocket_SendStream()->AsString(), x.sent);
  EXPECT_EQ(request->GetSocket_RecvStream()->AsString(), x.received);
  EXPECT_NE(request->GetIE_PageID(), 0u);
  // The moments as the layer's ticks, 1000 being now.
  auto t = request->GetTimingInfos();
  // Start, connect, first and last byte sent, first and last byte received, and completion, in
  // that order.
  const uint32_t ticks[] = {t->GetStartTick(),      t->GetConnectStart(),     t->GetSendFirstByte(),
                            t->GetSendLastByte(),   t->GetReceiveFirstByte(), t->GetReceiveLastByte(),
                            t->GetRequestComplete()};
  // A start of 950 less the time spent since now was taken; the 900 floor allows for a slow run.
  EXPECT_GE(ticks[0], 900u);
  EXPECT_LE(ticks[0], 950u);
  EXPECT_TRUE(std::is_sorted(std::begin(ticks), std::end(ticks)));
  // The completion is at most 990, since the receive ended 10 ms before now.
  EXPECT_LE(ticks[6], 990u);

  // A second exchange with no receive times, no connect start and an error: it is still reported
  // through four stages, but with a failed result.
  x.received.clear();
  x.receiveStarted = x.receiveEnded = {};
  x.connectStarted = {};
  x.error = "Connection reset by peer";
  const Ref<IwiRequest> failed = recorded();
  ASSERT_TRUE(failed);
  EXPECT_EQ(events_.size(), 4u);
  EXPECT_FALSE(failed->GetSR_Result());
  EXPECT_EQ(failed->GetSR_ErrorMessage(), x.error);
  EXPECT_EQ(failed->GetTimingInfos()->GetReceiveFirstByte(), 0u);
  EXPECT_EQ(failed->GetTimingInfos()->GetConnectStart(), 0u) << "the request went on a connection made before";

  // While notifications are suspended, OwnExchange neither keeps a record nor reports an event.
  cv::GetViewManager().SuspendNotifications(false);
  EXPECT_FALSE(recorded());
  EXPECT_TRUE(events_.empty());
  // Resumed so later tests see notifications again.
  cv::GetViewManager().ResumeNotifications(false);
}

TEST_F(RequestTransTest, OpenWithoutHandleMakesNothing) {
  // With a null request handle nothing is registered or reported.
  TwiRequestTrans::OpenRequest(Handle(0x7FFD0001), "GET", 1, true, nullptr, "/x");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(addon::IPCRequestMgr()->GetMap()->GetCount(), 0);
}

TEST_F(RequestTransTest, WritesAddToThePostData) {
  auto request = Open("POST");
  const std::string a(100, 'a'), b(50, 'b'), c(10, 'c');
  DWORD written = 100;
  TwiRequestTrans::AfterWriteFile(Handle(), a.data(), true, &written, 100);
  written = 0;  // no count stored: the bytes asked count
  TwiRequestTrans::AfterWriteFile(Handle(), b.data(), false, &written, 50);
  written = 999;  // never more than the caller handed over
  TwiRequestTrans::AfterWriteFile(Handle(), c.data(), true, &written, 10);
  TwiRequestTrans::AfterWriteFile(Handle(), nullptr, true, nullptr, 10);  // no buffer: nothing
  // 100 + 50 + 10 = 160: the stored count, the asked count where none was stored, and the asked
  // count as a ceiling on a larger stored one.
  EXPECT_EQ(request->GetSR_OptionalLength(), 160u);
  EXPECT_EQ(request->GetPostData()->AsString(), a + b + c);
}

TEST_F(RequestTransTest, ReadsAddToTheBody) {
  auto request = Open();
  TwiRequestTrans::AfterReadFile(Handle(), "hello ", true, 6);
  TwiRequestTrans::AfterReadFile(Handle(), "ignored", false, 7);  // a failed read
  TwiRequestTrans::AfterReadFile(Handle(), "world", true, 5);
  TwiRequestTrans::AfterReadFile(Handle(), nullptr, true, 5);
  EXPECT_EQ(request->GetResponseContent()->AsString(), "hello world");
  // 6 + 5 = 11 bytes; the failed read and the null buffer add nothing.
  EXPECT_EQ(request->GetResponseContent_ReadLength(), 11);
  TwiRequestTrans::AfterReadFile(Handle(0x7FFE7777), "x", true, 1);  // an unregistered handle
}

TEST_F(RequestTransTest, CompletionErrors) {
  struct Row {
    DWORD error;
    bool result;
    const char* message;
  } rows[] = {
      {ERROR_INTERNET_TIMEOUT, false, "ERROR_INTERNET_TIMEOUT"},
      {12171, false, "ERROR_INTERNET_FAILED_DUETOSECURITYCHECK"},
      {11999, true, ""},  // outside WinINet's range: the send result stays
      {0, true, ""},
  };
  // Codes from 12000 on, the layer's error base, make the result false with the code's name as
  // message; 11999 below it and 0 for no error leave the send's true result.
  intptr_t handle = kHandle;
  for (const auto& row : rows) {
    // Each row opens its own record on a fresh handle, so rows cannot see each other's results.
    auto request = Open("GET", true, ++handle);
    INTERNET_ASYNC_RESULT result{0, row.error};
    // The completion tick is the tick current when the completion arrives: 2000.
    fakeTick = 2000;
    TwiRequestTrans::OnRequestComplete(Handle(handle), &result, true);
    EXPECT_EQ(request->GetSR_Result(), row.result) << row.error;
    EXPECT_EQ(request->GetSR_ErrorMessage(), row.message) << row.error;
    EXPECT_EQ(request->GetRequest_Stage(), wi::re_REQUEST_COMPLETE);
    EXPECT_EQ(request->GetTimingInfos()->GetRequestComplete(), 2000u);
  }
}

TEST_F(RequestTransTest, ClosingBeforeTheAnswerAbortsGetAndPostOnly) {
  struct Row {
    const char* verb;
    bool async;
    bool result;
    const char* message;
  } rows[] = {
      {"GET", true, false, "Aborted"},
      {"post", true, false, "Aborted"},
      {"HEAD", true, true, ""},
      {"GET", false, true, ""},  // a synchronous send has completed when it returns
  };
  // An asynchronous GET or POST closed before its answer is marked aborted, lowercase post
  // included; HEAD and a synchronous GET keep a true result.
  intptr_t handle = kHandle;
  for (const auto& row : rows) {
    auto request = Open(row.verb, row.async, ++handle);
    events_.clear();
    fakeTick = 3000;
    TwiRequestTrans::CloseRequest(Handle(handle), true);
    EXPECT_EQ(request->GetSR_Result(), row.result) << row.verb;
    EXPECT_EQ(request->GetSR_ErrorMessage(), row.message) << row.verb;
    // The abort sets a message but no error code.
    EXPECT_EQ(request->GetSR_ErrorCode(), 0u);
    EXPECT_EQ(events_, std::vector<wi::TwiRequestEvent>{wi::re_REQUEST_CLOSE});
    EXPECT_EQ(request->GetTimingInfos()->GetRequestComplete(), 3000u);
    EXPECT_FALSE(addon::IPCRequestMgr()->FindByHandle(static_cast<int32_t>(handle))) << "the handle is gone";
    EXPECT_EQ(addon::IPCRequestMgr()->Find(request->GetObjGUID()), request) << "the record stays";
  }
}

TEST_F(RequestTransTest, EntriesKeepTheLastErrorAndErrno) {
  // Each entry point, including a close and a null-result completion on an unknown handle, must
  // leave GetLastError and errno as the caller set them.
  OnSocket();
  SetLastError(ERROR_INTERNET_TIMEOUT);
  errno = EAGAIN;
  TwiRequestTrans::AfterWinsockSend(kSocket, "GET / HTTP/1.1\r\n", 0, 16);
  TwiRequestTrans::AfterWinsockRecv(kSocket, "HTTP/1.1 200 OK\r\n", 17);
  TwiRequestTrans::CloseRequest(Handle(), true);
  TwiRequestTrans::OnRequestComplete(Handle(0x7FFE1234), nullptr, true);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(RequestTransTest, ASendOfOneByteIsNotRecorded) {
  auto request = OnSocket();
  TwiRequestTrans::AfterWinsockSend(kSocket, "x", 0, 1);
  // A one-byte send adds neither to the size nor to the stream.
  EXPECT_EQ(request->GetSocket_SendSize(), 0u);
  EXPECT_EQ(request->GetSocket_SendStream()->GetSize(), 0);
}

TEST_F(RequestTransTest, PlainSendsAddUpAndOnlyTheFirstTakesTheConnectionTicks) {
  fakeTick = 500;
  auto request = OnSocket();  // opened at tick 500
  // Lookup and connect ticks recorded on the socket before any send; the first send moves them
  // onto the record, pulls the start back from 500 to 400 and removes the socket's entry.
  addon::GetSocketTimingInfoMgr().Add(kSocket, /*dns=*/400, /*connect=*/450);
  const std::string first(300, 'a'), second(200, 'b');
  // SendStartTick is the thread's entry tick for the send being hooked, and fakeTick is the tick
  // when it returns: 510 and 520 for the first send.
  addon::SocketThreadState().SendStartTick = 510;
  fakeTick = 520;
  TwiRequestTrans::AfterWinsockSend(kSocket, first.data(), 0, first.size());
  addon::SocketThreadState().SendStartTick = 530;
  fakeTick = 540;
  // The second send adds its bytes, 300 + 200 = 500, but takes no ticks, leaving its entry tick
  // 530 in the thread state.
  TwiRequestTrans::AfterWinsockSend(kSocket, second.data(), 0, second.size());
  EXPECT_EQ(request->GetSocket_SendStream()->AsString(), first + second);
  EXPECT_EQ(request->GetSocket_SendSize(), 500u);
  auto t = request->GetTimingInfos();
  EXPECT_EQ(t->GetDNSLookUpStart(), 400u);
  EXPECT_EQ(t->GetConnectStart(), 450u);
  EXPECT_EQ(t->GetStartTick(), 400u) << "a lookup before the open moves the start back";
  EXPECT_EQ(t->GetSendFirstByte(), 510u) << "the first send's entry tick";
  EXPECT_EQ(t->GetSendLastByte(), 520u) << "raised by the first send only";
  EXPECT_EQ(addon::SocketThreadState().SendStartTick, 530u) << "the second send does not take it";
  EXPECT_FALSE(addon::GetSocketTimingInfoMgr().Exists(kSocket));
  EXPECT_EQ(request->GetSocketHandle(), static_cast<uint32_t>(kSocket));
}

TEST_F(RequestTransTest, ReceivesAddUpAndRaiseTheCompletion) {
  auto request = OnSocket();
  // Receive entry ticks 600 and 620 with return ticks 610 and 650: first byte is the earliest
  // entry, 600, while last byte and completion follow the latest return, 650.
  addon::SocketThreadState().RecvStartTick = 600;
  fakeTick = 610;
  TwiRequestTrans::AfterWinsockRecv(kSocket, "HTTP/1.1 200 OK\r\n", 17);
  addon::SocketThreadState().RecvStartTick = 620;
  fakeTick = 650;
  TwiRequestTrans::AfterWinsockRecv(kSocket, "\r\nbody", 6);
  EXPECT_EQ(request->GetSocket_RecvStream()->AsString(), "HTTP/1.1 200 OK\r\n\r\nbody");
  // 17 + 6 = 23 bytes.
  EXPECT_EQ(request->GetSocket_RecvSize(), 23u);
  auto t = request->GetTimingInfos();
  EXPECT_EQ(t->GetReceiveFirstByte(), 600u) << "the earliest receive start";
  EXPECT_EQ(t->GetReceiveLastByte(), 650u);
  EXPECT_EQ(t->GetRequestComplete(), 650u) << "the completion follows the last received bytes";
  TwiRequestTrans::AfterWinsockRecv(kSocket + 1, "other", 5);  // a socket of no request
  EXPECT_EQ(request->GetSocket_RecvSize(), 23u);
}

TEST_F(RequestTransTest, TlsPlaintextGoesToTheStreamWhileTheSizeCountsTheWire) {
  auto request = OnSocket(/*secure=*/true);
  Descriptor record{{SECBUFFER_STREAM_HEADER, "HDR05"}, {SECBUFFER_DATA, "GET /secret HTTP/1.1\r\n\r\n"},
                    {SECBUFFER_STREAM_TRAILER, std::string(16, 'T')}, {SECBUFFER_EMPTY, ""}};
  // BeforeEncrypt keeps the data buffer's plaintext on this thread for the send that follows.
  TwiRequestTrans::BeforeEncrypt(nullptr, record.get());
  // The wire bytes are 5 header + 24 data + 16 trailer = 45: the stream gets the plaintext while
  // the size counts these 45.
  const std::string wire(5 + 24 + 16, 'z');
  TwiRequestTrans::AfterWinsockSend(kSocket, wire.data(), 0, wire.size());
  EXPECT_EQ(request->GetSocket_SendStream()->AsString(), "GET /secret HTTP/1.1\r\n\r\n");
  EXPECT_EQ(request->GetSocket_SendSize(), 45u);
  EXPECT_FALSE(addon::TAddonTransThreadVar::GetHttpsSendBuffer()) << "the plaintext went with its send";
}

TEST_F(RequestTransTest, EncryptedReceivesCountTheCiphertextOrThePlaintext) {
  auto request = OnSocket(/*secure=*/true);
  const std::string cipher(1040, 'c');
  // Encrypted bytes go to neither the stream nor the size; the record is kept on the thread for
  // the decryption that follows.
  TwiRequestTrans::AfterWinsockRecv(kSocket, cipher.data(), static_cast<ssize_t>(cipher.size()));
  EXPECT_EQ(request->GetSocket_RecvStream()->GetSize(), 0) << "nothing until the decryption";
  EXPECT_EQ(request->GetSocket_RecvSize(), 0u);
  EXPECT_EQ(addon::TAddonTransThreadVar::GetHttpsRecvSecureRequest(), request);

  const std::string plain(1000, 'p');
  struct Row {
    const char* why;
    uint32_t measured;
    uint32_t adds;
  } rows[] = {
      {"a record of 1040 bytes", 1040, 1040},
      {"plaintext less than half of what was measured", 5000, 1000},
      {"exactly half counts the measured size", 2000, 2000},
  };
  // The size added is the measured size unless the plaintext is less than half of it: 1000 is not
  // less than 1040/2, so 1040 is added; 1000 is less than 5000/2, so 1000; 1000 equals 2000/2, so
  // 2000.
  uint32_t total = 0;
  for (const auto& row : rows) {
    Descriptor d{{SECBUFFER_STREAM_HEADER, "h"}, {SECBUFFER_DATA, plain}, {SECBUFFER_STREAM_TRAILER, "t"},
                 {SECBUFFER_EMPTY, ""}};
    addon::SocketThreadState().DecryptDataSize = row.measured;
    TwiRequestTrans::AfterDecrypt(nullptr, d.get());
    total += row.adds;
    EXPECT_EQ(request->GetSocket_RecvSize(), total) << row.why;
    // AfterDecrypt sets the measured size back to 0 once it has used it.
    EXPECT_EQ(addon::SocketThreadState().DecryptDataSize, 0u) << row.why;
  }
  // Each of the three decryptions appended its 1000 plaintext bytes.
  EXPECT_EQ(request->GetSocket_RecvStream()->GetSize(), 3000);
  // Two data buffers of one call: the second adds its bytes but no size.
  Descriptor two{{SECBUFFER_DATA, "ab"}, {SECBUFFER_DATA, "cd"}};
  addon::SocketThreadState().DecryptDataSize = 3;
  TwiRequestTrans::AfterDecrypt(nullptr, two.get());
  // The plaintext of 4 is not less than half of 3, so the measured 3 is added once for the whole
  // call.
  EXPECT_EQ(request->GetSocket_RecvSize(), total + 3);
  EXPECT_TRUE(request->GetSocket_RecvStream()->AsString().ends_with("abcd"));
}

TEST_F(RequestTransTest, TheIgnoredDescriptorContributesNothing) {
  auto request = OnSocket(/*secure=*/true);
  const std::string b2544(2544, 'i');
  Descriptor ignored{{SECBUFFER_STREAM_HEADER, "h"}, {SECBUFFER_DATA, b2544}, {SECBUFFER_STREAM_TRAILER, "t"},
                     {SECBUFFER_EMPTY, ""}, {SECBUFFER_EMPTY, ""}};
  // The ignored descriptor leaves no plaintext waiting for a send.
  TwiRequestTrans::BeforeEncrypt(nullptr, ignored.get());
  EXPECT_FALSE(addon::TAddonTransThreadVar::GetHttpsSendBuffer());
  // A receive gives the decryption a pending record, so only the ignore rule can account for the
  // empty stream.
  TwiRequestTrans::AfterWinsockRecv(kSocket, "c", 1);
  addon::SocketThreadState().DecryptDataSize = 2600;
  // Even with a measured size of 2600 set, the ignored descriptor adds neither bytes nor size.
  TwiRequestTrans::AfterDecrypt(nullptr, ignored.get());
  EXPECT_EQ(request->GetSocket_RecvStream()->GetSize(), 0);
  EXPECT_EQ(request->GetSocket_RecvSize(), 0u);
}

TEST_F(RequestTransTest, PlaintextStaysOnItsThread) {
  auto request = OnSocket(/*secure=*/true);
  Descriptor record{{SECBUFFER_DATA, "plaintext of thread A"}};
  // The saved plaintext belongs to this thread only.
  TwiRequestTrans::BeforeEncrypt(nullptr, record.get());
  // A send on another thread finds no plaintext there and records its raw bytes, leaving this
  // thread's plaintext waiting.
  std::thread([] { TwiRequestTrans::AfterWinsockSend(kSocket, "raw bytes", 0, 9); }).join();
  EXPECT_EQ(request->GetSocket_SendStream()->AsString(), "raw bytes") << "another thread's send";
  EXPECT_TRUE(addon::TAddonTransThreadVar::GetHttpsSendBuffer()) << "still waiting for this thread's send";
}

TEST_F(RequestTransTest, BadDescriptorsAreSkipped) {
  auto request = OnSocket(/*secure=*/true);
  // A count with no buffer array, and a data buffer of length 10 whose pointer is null.
  SecBufferDesc noBuffers{SECBUFFER_VERSION, 3, nullptr};
  SecBuffer nullData{10, SECBUFFER_DATA, nullptr};
  SecBufferDesc nullBuffer{SECBUFFER_VERSION, 1, &nullData};
  // A null descriptor, a missing buffer array and a null data pointer must each be skipped without
  // reading, on both the encrypt and the decrypt side.
  TwiRequestTrans::BeforeEncrypt(nullptr, nullptr);
  TwiRequestTrans::BeforeEncrypt(nullptr, &noBuffers);
  TwiRequestTrans::BeforeEncrypt(nullptr, &nullBuffer);
  TwiRequestTrans::AfterWinsockRecv(kSocket, "c", 1);
  TwiRequestTrans::AfterDecrypt(nullptr, nullptr);
  TwiRequestTrans::AfterDecrypt(nullptr, &noBuffers);
  TwiRequestTrans::AfterDecrypt(nullptr, &nullBuffer);
  EXPECT_EQ(request->GetSocket_RecvStream()->GetSize(), 0);
}

// A descriptor's buffer count is the caller's word: more than 64 is not believed, only the first 64
// buffers are read, on the way out and on the way in.
TEST_F(RequestTransTest, ABufferCountAbove64IsNotBelieved) {
  auto request = OnSocket(/*secure=*/true);
  // 66 data buffers of one byte each; the two past the 64th must never be read.
  std::string bytes(66, '!');
  // The first 64 bytes get letters and the two past them keep '!', so a read beyond 64 buffers
  // would show in the streams.
  for (size_t i = 0; i < 64; ++i) bytes[i] = static_cast<char>('A' + i % 26);
  std::vector<SecBuffer> buffers;
  for (char& b : bytes) buffers.push_back({1, SECBUFFER_DATA, &b});
  const std::string first64 = bytes.substr(0, 64);
  std::string sent, received;
  // 65 and 66 are just past the limit and 0xFFFFFFFF is the largest count; each must read exactly
  // 64 buffers.
  for (const uint32_t claimed : {66u, 65u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(claimed);
    SecBufferDesc desc{SECBUFFER_VERSION, claimed, buffers.data()};
    TwiRequestTrans::BeforeEncrypt(nullptr, &desc);
    // The pending plaintext stands in for the 4 wire bytes in the send stream.
    TwiRequestTrans::AfterWinsockSend(kSocket, "wire", 0, 4);
    sent += first64;
    EXPECT_EQ(request->GetSocket_SendStream()->AsString(), sent);
    TwiRequestTrans::AfterWinsockRecv(kSocket, "wire", 4);
    // The decryption appends the same first 64 bytes to the receive stream.
    TwiRequestTrans::AfterDecrypt(nullptr, &desc);
    received += first64;
    EXPECT_EQ(request->GetSocket_RecvStream()->AsString(), received);
  }
}

TEST_F(RequestTransTest, ClosedSocketsLeaveTheRegistry) {
  auto request = OnSocket();
  // After RemoveSocket the socket maps to no record, so a later send on it is counted nowhere.
  TwiRequestTrans::RemoveSocket(kSocket);
  EXPECT_FALSE(addon::IPCRequestMgr()->FindBySocket(kSocket));
  TwiRequestTrans::AfterWinsockSend(kSocket, "GET / HTTP/1.1\r\n", 0, 16);
  EXPECT_EQ(request->GetSocket_SendSize(), 0u);
}

}  // namespace
