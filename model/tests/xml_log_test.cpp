#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "ScopedEdition.h"
#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vxtest/Bytes.h"
#include "vxtest/Deflate.h"
#include "vxtest/Errors.h"
#include "vxtest/HeapBytes.h"
#include "vxtest/TempDir.h"
#include "wi/CaptureRecord.h"
#include "wi/RequestXML.h"
#include "wi/XMLLog.h"

using namespace vx;
using namespace wi;

namespace {

using vxtest::H;

// ---- The requests of the golden documents (model/tests/data/xmllog/make_golden.py) ---------------

const std::string kRequestHead =
    "POST /cgi/form?q=caf%C3%A9&x=1 HTTP/1.1\r\nHost: example.com\r\nCookie: a=1; b=2\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 27\r\n\r\n";
const std::string kPost = "name=J%C3%BCrgen&note=x%26y";
// "<html>Hello</html>\n" in one stored (uncompressed) gzip member.
const std::string kGzipBody =
    H("1f 8b 08 00 00 00 00 00 00 ff 01 13 00 ec ff 3c 68 74 6d 6c 3e 48 65 6c 6c 6f 3c 2f 68 74 6d 6c 3e 0a"
      "37 f5 ef d0 13 00 00 00");
const std::string kResponseHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\nContent-Encoding: gzip\r\n"
    "Set-Cookie: sid=abc; Path=/; Domain=example.com\r\nContent-Length: 42\r\n\r\n";
const std::string kMultipart =
    "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
    "hello\r\n--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nv\r\n--XyZ--\r\n";

DateTime At(double days, int h, int m, int s, int ms) {
  return DateTime{days + (((h * 60 + m) * 60 + s) * 1000 + ms) / 86400000.0};
}

void AddLines(IStringList* list, std::initializer_list<const char*> lines) {
  for (const char* line : lines) list->Add(line);
}

// A finished TLS request with a form body, a gzip response and a cached copy.
Ref<IwiRequest> FinishedTlsRequest() {
  auto r = NewRequest(true);
  r->SetOR_Verb("POST");
  r->SetURL("http://example.com/cgi/form?q=caf%C3%A9&x=1");
  r->SetOR_ObjectName("/cgi/form?q=caf%C3%A9&x=1");
  r->SetTimeStart(At(46095, 9, 26, 53, 589));
  r->SetTimeEnd(At(46095, 9, 26, 54, 36));
  r->SetProcessName("curl[4242]");
  r->SetRequest_Stage(re_REQUEST_CLOSE);
  r->SetSR_Result(true);
  r->SetSR_ErrorMessage("line1\r\n\tline2\x01");
  r->SetIE_PageID(7);
  r->SetPageTitle("Caf\xE9 & more");
  r->SetSocketFlags(kSocketFlagSecure);
  r->SetSocket_SendSize(300);
  r->SetSocket_RecvSize(400);
  r->SetSocket_RemoteAddr("93.184.216.34:443");
  r->SetSocket_LocalAddr("192.168.1.20:50312");
  r->AppendSocketSend(kRequestHead + kPost);
  r->AppendSocketRecv(kResponseHead + kGzipBody);
  {
    RequestUpdate update(r.get());
    AddLines(r->GetRequestHeaders().get(),
             {"POST /cgi/form?q=caf%C3%A9&x=1 HTTP/1.1", "Host: example.com", "Cookie: a=1; b=2",
              "Content-Type: application/x-www-form-urlencoded", "Content-Length: 27"});
    r->GetPostData()->WriteString(kPost);
  }
  r->SetSR_OptionalLength(27);
  auto t = r->GetTimingInfos();
  t->SetStartTick(4294967000u);
  t->SetConnectStart(4294967005u);
  t->SetSendFirstByte(4294967010u);
  t->SetSendLastByte(4294967011u);
  t->SetReceiveFirstByte(100);
  t->SetReceiveLastByte(150);
  t->SetRequestComplete(151);
  auto c = r->GetAfterRequestCacheInfo();
  c->SetURLInCache(true);
  c->SetEntryType(1);
  c->SetUseCount(2);
  c->SetSourceUrlName("http://example.com/cgi/form");
  c->SetLocalFileName("/home/u/.cache/form[1].htm");
  c->SetLastSyncTime(DateTime{45659});
  c->SetLastModifiedTime(At(45658, 8, 0, 0, 0));
  c->SetHitRate(3);
  c->SetHeaderInfo("HTTP/1.1 200 OK\r\nX-Odd: a]]>b\r\n\r\n");
  c->SetFileSize(19);
  c->SetFileExtension("htm");
  c->SetExpireTime(At(46113, 12, 30, 15, 250));
  r->PrepareContent();
  return r;
}

// An unfinished request without socket data, with a multipart body and a response whose first line
// is no status line.
Ref<IwiRequest> UnfinishedUpload() {
  auto r = NewRequest(true);
  r->SetOR_Verb("GET");
  r->SetURL("http://example.com/upload");
  r->SetOR_ObjectName("/upload");
  r->SetRequest_Stage(re_REQUEST_OPEN);
  r->SetSR_Result(false);
  r->SetSR_ErrorMessage("Timed out");
  {
    RequestUpdate update(r.get());
    AddLines(r->GetRequestHeaders().get(), {"GET /upload HTTP/1.1", "Content-Type: multipart/form-data; boundary=XyZ"});
    AddLines(r->GetResponseHeaders().get(), {"garbage line", "Content-Type: text/plain"});
    r->GetPostData()->WriteString(kMultipart);
  }
  r->SetSR_OptionalLength(static_cast<uint32_t>(kMultipart.size()));
  return r;
}

Ref<IIntfList> ListOf(std::initializer_list<Ref<IwiRequest>> requests) {
  auto list = NewIntfList();
  for (const auto& r : requests) list->Add(r);
  return list;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Golden(const char* name) { return ReadFile(std::string(MODEL_TEST_DATA) + "/xmllog/" + name); }

// The first line that differs, for a readable failure.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool ea = !std::getline(sa, la), eb = !std::getline(sb, lb);
    if (ea && eb) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    if (ea || eb || la != lb) return "line " + std::to_string(n) + ":\n  got:  " + la + "\n  want: " + lb;
  }
}

Ref<IwiRequest> At(IIntfList* list, int32_t i) { return Query<IwiRequest>(list->GetIntf(i)); }

// The messages shown when loading the file, which must add nothing and give no version.
std::vector<std::string> Refused(const std::string& file) {
  std::vector<std::string> shown;
  XMLLogCallbacks callbacks;
  callbacks.ShowError = [&](const std::string& text) { shown.push_back(text); };
  auto list = NewIntfList();
  EXPECT_EQ(LoadRequestsFromXMLLog(list.get(), file, callbacks), std::nullopt);
  EXPECT_EQ(list->GetCount(), 0);
  return shown;
}

class XMLLog : public ::testing::Test {
 protected:
  // The stand-alone program's edition: sizes and bodies come from the socket bytes.
  test::ScopedIsIEAddon edition_{false};
  vxtest::TempDir dir_;
};

// ---- Golden documents ---------------------------------------------------------------------------

TEST_F(XMLLog, WritesTheGoldenDocumentsByteForByte) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "full");
    const std::string want = Golden(compact ? "compact.xml" : "full.xml");
    ASSERT_FALSE(want.empty());
    auto list = ListOf({FinishedTlsRequest(), UnfinishedUpload()});
    const std::optional<std::string> got = SaveRequestsToXMLString(list.get(), compact);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == want) << FirstDifference(*got, want);

    // The file holds the same bytes, private to the user, with no temporary file left.
    const std::string file = dir_.File("session.xml");
    ASSERT_TRUE(SaveRequestsToXMLLog(list.get(), file, compact));
    EXPECT_TRUE(ReadFile(file) == want);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  }
}

TEST_F(XMLLog, AnEmptyListIsAnEmptyLog) {
  auto list = NewIntfList();
  EXPECT_EQ(*SaveRequestsToXMLString(list.get(), false),
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
            "<log homepage=\"https://kestrova.example/ombrix\" product=\"Ombrix\" version=\"3\"/>\r\n");
}

// ---- Round trip ---------------------------------------------------------------------------------

struct Field {
  const char* Name;
  std::function<std::string(IwiRequest*)> Get;
};

std::string Text(DateTime t) { return FormatXMLDateTime(t); }
std::string Lines(const Ref<IStringList>& l) { return l->GetTextStr(); }
std::string CacheText(IwiCacheInfo* c) {
  return std::to_string(c->GetURLInCache()) + "|" + std::to_string(c->GetEntryType()) + "|" +
         std::to_string(c->GetUseCount()) + "|" + c->GetSourceUrlName() + "|" + c->GetLocalFileName() + "|" +
         Text(c->GetLastSyncTime()) + "|" + Text(c->GetLastModifiedTime()) + "|" + Text(c->GetLastAccessTime()) + "|" +
         std::to_string(c->GetHitRate()) + "|" + c->GetHeaderInfo() + "|" + std::to_string(c->GetFileSize()) + "|" +
         c->GetFileExtension() + "|" + Text(c->GetExpireTime()) + "|" + std::to_string(c->GetExemptDelta());
}
// A tick that was not seen (0) is written as 0 after the start and so reads back as the start.
std::string Ticks(IwiTimingInfos* t) {
  const uint32_t start = t->GetStartTick();
  std::string s = std::to_string(start);
  for (uint32_t v : {t->GetDNSLookUpStart(), t->GetConnectStart(), t->GetSendFirstByte(), t->GetSendLastByte(),
                     t->GetReceiveFirstByte(), t->GetReceiveLastByte(), t->GetRequestComplete()})
    s += " " + std::to_string(v == 0 ? start : v);
  return s;
}

// Every field the reader fills, as text.
const std::vector<Field>& ReadFields() {
  static const std::vector<Field> fields = {
      {"OR_Verb", [](IwiRequest* r) { return r->GetOR_Verb(); }},
      {"URL", [](IwiRequest* r) { return r->GetURL(); }},
      {"TimeStart", [](IwiRequest* r) { return Text(r->GetTimeStart()); }},
      {"TimeEnd", [](IwiRequest* r) { return Text(r->GetTimeEnd()); }},
      {"ProcessName", [](IwiRequest* r) { return r->GetProcessName(); }},
      {"Stage", [](IwiRequest* r) { return RequestStageToStr(r->GetRequest_Stage()); }},
      {"RedirectURL", [](IwiRequest* r) { return r->GetRedirectURL(); }},
      {"RequestCameFromCache", [](IwiRequest* r) { return std::to_string(r->GetRequestCameFromCache()); }},
      {"ResponseCameFromCache", [](IwiRequest* r) { return std::to_string(r->GetResponseCameFromCache()); }},
      {"OR_ObjectName", [](IwiRequest* r) { return r->GetOR_ObjectName(); }},
      {"SR_Result", [](IwiRequest* r) { return std::to_string(r->GetSR_Result()); }},
      {"SR_ErrorMessage", [](IwiRequest* r) { return r->GetSR_ErrorMessage(); }},
      {"ReadLength", [](IwiRequest* r) { return std::to_string(r->GetResponseContent_ReadLength()); }},
      {"IE_PageID", [](IwiRequest* r) { return std::to_string(r->GetIE_PageID()); }},
      {"PageTitle", [](IwiRequest* r) { return r->GetPageTitle(); }},
      {"Socket_SendSize", [](IwiRequest* r) { return std::to_string(r->GetSocket_SendSize()); }},
      {"Socket_RecvSize", [](IwiRequest* r) { return std::to_string(r->GetSocket_RecvSize()); }},
      {"RequestHeaders", [](IwiRequest* r) { return Lines(r->GetRequestHeaders()); }},
      {"ResponseHeaders", [](IwiRequest* r) { return Lines(r->GetResponseHeaders()); }},
      {"DecodedBody", [](IwiRequest* r) { return r->GetDecompressContent()->AsString(); }},
      {"BeforeCache", [](IwiRequest* r) { return CacheText(r->GetBeforeRequestCacheInfo().get()); }},
      {"AfterCache", [](IwiRequest* r) { return CacheText(r->GetAfterRequestCacheInfo().get()); }},
      {"PostData", [](IwiRequest* r) { return r->GetPostData()->AsString(); }},
      {"SR_OptionalLength", [](IwiRequest* r) { return std::to_string(r->GetSR_OptionalLength()); }},
      {"Ticks", [](IwiRequest* r) { return Ticks(r->GetTimingInfos().get()); }},
      {"SocketFlags", [](IwiRequest* r) { return std::to_string(r->GetSocketFlags()); }},
      {"RemoteAddr", [](IwiRequest* r) { return r->GetSocket_RemoteAddr(); }},
      {"LocalAddr", [](IwiRequest* r) { return r->GetSocket_LocalAddr(); }},
      {"SendStream", [](IwiRequest* r) { return r->GetSocket_SendStream()->AsString(); }},
      {"RecvStream", [](IwiRequest* r) { return r->GetSocket_RecvStream()->AsString(); }},
  };
  return fields;
}

// Flags the golden requests leave at false, a plain (not TLS) connection with only sent bytes, and
// a wrapped tick counter.
Ref<IwiRequest> RedirectedRequest() {
  auto r = NewRequest(true);
  r->SetOR_Verb("GET");
  r->SetURL("http://example.com/old");
  r->SetOR_ObjectName("/old");
  r->SetRequest_Stage(re_REQUEST_REDIRECT);
  r->SetRedirectURL("http://example.com/new");
  r->SetRequestCameFromCache(true);
  r->SetResponseCameFromCache(true);
  r->SetSR_Result(true);
  r->SetTimeStart(At(-2, 23, 59, 59, 999));  // before 30 December 1899
  r->SetTimeEnd(DateTime{45000});
  r->SetSocket_RemoteAddr("[::1]:8080");
  r->SetSocket_SendSize(17);
  r->AppendSocketSend("GET /old HTTP/1.1\r\n\r\n");
  {
    RequestUpdate update(r.get());
    AddLines(r->GetResponseHeaders().get(), {"HTTP/1.1 302 Found", "Location: http://example.com/new"});
  }
  r->GetBeforeRequestCacheInfo()->SetURLInCache(true);
  r->GetBeforeRequestCacheInfo()->SetHeaderInfo("]]>");
  r->GetTimingInfos()->SetStartTick(5);
  r->GetTimingInfos()->SetDNSLookUpStart(4294967295u);
  return r;
}

TEST_F(XMLLog, RoundTripsEveryReadFieldWithNewGuids) {
  auto saved = ListOf({FinishedTlsRequest(), UnfinishedUpload(), RedirectedRequest()});
  At(saved.get(), 0)->SetSR_ErrorMessage("line1\r\n\tline2");  // without the character XML cannot carry
  const std::string file = dir_.File("round.xml");
  ASSERT_TRUE(SaveRequestsToXMLLog(saved.get(), file, /*compact=*/false));
  auto loaded = NewIntfList();
  EXPECT_EQ(LoadRequestsFromXMLLog(loaded.get(), file), 3);
  ASSERT_EQ(loaded->GetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    auto a = At(saved.get(), i), b = At(loaded.get(), i);
    for (const Field& f : ReadFields()) {
      // The upload's response lines do not begin with a status line, so none were written.
      const bool unwritten = i == 1 && std::string_view(f.Name) == "ResponseHeaders";
      EXPECT_EQ(f.Get(b.get()), unwritten ? "" : f.Get(a.get())) << "entry " << i << ": " << f.Name;
    }
    EXPECT_NE(b->GetObjGUID(), a->GetObjGUID());
    EXPECT_EQ(b->GetObjGUID().size(), 38u);
  }
  EXPECT_NE(At(loaded.get(), 0)->GetObjGUID(), At(loaded.get(), 1)->GetObjGUID());
  // A DNS lookup that was not seen reads back as the start tick.
  EXPECT_EQ(At(loaded.get(), 0)->GetTimingInfos()->GetDNSLookUpStart(), 4294967000u);

  // Saving what was loaded gives the same document (the upload's content type came from the lines
  // that were not written).
  loaded->Delete(1);
  saved->Delete(1);
  const std::string again = *SaveRequestsToXMLString(loaded.get(), false);
  const std::string first = *SaveRequestsToXMLString(saved.get(), false);
  EXPECT_TRUE(again == first) << FirstDifference(again, first);
}

// A cached header text comes from a server's answer. Characters XML cannot carry are left out of
// its character data; where that joins "]]" and ">", the section must still not end there: the log
// saves and opens again with the text as written.
TEST_F(XMLLog, ACachedHeaderWhoseLeftOutCharactersJoinASectionEndReadsBack) {
  struct Case {
    const char* why;
    std::string value, read;
  } cases[] = {
      {"a control character between \"]]\" and \">\"", "X-Odd: a]]\x01>b", "X-Odd: a]]>b"},
      {"between the brackets", "]\x02]>", "]]>"},
      {"with markup after it", "]]\x01><x>", "]]><x>"},
      {"several in a row after a run of brackets", "]]]\x1f\x0b>c]]\x7f>", "]]]>c]]\x7f>"},
      {"a tab is kept and ends no section", "]]\t>", "]]\t>"},
  };
  auto saved = NewIntfList();
  for (const Case& c : cases) {
    auto r = NewRequest(true);
    r->SetOR_Verb("GET");
    r->SetURL("http://example.com/cached");
    r->GetAfterRequestCacheInfo()->SetURLInCache(true);
    r->GetAfterRequestCacheInfo()->SetHeaderInfo(c.value);
    saved->Add(r);
  }
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "full");
    const std::string file = dir_.File(compact ? "cached-compact.xml" : "cached-full.xml");
    ASSERT_TRUE(SaveRequestsToXMLLog(saved.get(), file, compact));
    std::vector<std::string> shown;
    XMLLogCallbacks callbacks;
    callbacks.ShowError = [&](const std::string& text) { shown.push_back(text); };
    auto loaded = NewIntfList();
    EXPECT_EQ(LoadRequestsFromXMLLog(loaded.get(), file, callbacks), 3);
    EXPECT_EQ(shown, std::vector<std::string>{});
    ASSERT_EQ(loaded->GetCount(), static_cast<int32_t>(std::size(cases)));
    for (int32_t i = 0; i < loaded->GetCount(); ++i)
      EXPECT_EQ(At(loaded.get(), i)->GetAfterRequestCacheInfo()->GetHeaderInfo(), cases[i].read) << cases[i].why;
  }
}

// Saving what was loaded from the golden documents gives the same document again, and the full one's
// first entry its own bytes (the upload's content type came from response lines that were not
// written, the compact log has no bodies). The loaded requests keep their header blocks as text and
// their socket bytes compact, as captured ones do.
TEST_F(XMLLog, LoadedGoldenDocumentsSaveToTheirOwnBytes) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "full");
    auto loaded = NewIntfList();
    ASSERT_EQ(LoadRequestsFromXMLBuffer(loaded.get(), Golden(compact ? "compact.xml" : "full.xml"), "golden.xml"), 3);
    const std::string first = *SaveRequestsToXMLString(loaded.get(), compact);
    auto again = NewIntfList();
    ASSERT_EQ(LoadRequestsFromXMLBuffer(again.get(), first, "first.xml"), 3);
    const std::string second = *SaveRequestsToXMLString(again.get(), compact);
    EXPECT_TRUE(second == first) << FirstDifference(second, first);
  }
  auto loaded = NewIntfList();
  ASSERT_EQ(LoadRequestsFromXMLBuffer(loaded.get(), Golden("full.xml"), "full.xml"), 3);
  loaded->Delete(1);
  auto tls = ListOf({FinishedTlsRequest()});
  const std::string got = *SaveRequestsToXMLString(loaded.get(), false), want = *SaveRequestsToXMLString(tls.get(), false);
  EXPECT_TRUE(got == want) << FirstDifference(got, want);

  // A hundred loaded requests: their lists and streams are made only when handed out.
  auto many = NewIntfList();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(LoadRequestsFromXMLBuffer(many.get(), Golden("full.xml"), "full.xml"), 3);
  const double before = vxtest::HeapBytes();
  for (int32_t i = 0; i < many->GetCount(); ++i) {
    (void)At(many.get(), i)->GetRequestHeaders();
    (void)At(many.get(), i)->GetSocket_SendStream();
  }
  if (vxtest::HeapBytesCounted()) {
    EXPECT_GT(vxtest::HeapBytes() - before, 200.0 * many->GetCount());
  }
}

TEST_F(XMLLog, ACompactLogKeepsThePostDataButNoBodies) {
  auto loaded = NewIntfList();
  ASSERT_EQ(LoadRequestsFromXMLBuffer(loaded.get(), Golden("compact.xml"), "compact.xml"), 3);
  ASSERT_EQ(loaded->GetCount(), 2);
  auto r = At(loaded.get(), 0);
  EXPECT_EQ(r->GetPostData()->AsString(), kPost);
  EXPECT_EQ(r->GetSR_OptionalLength(), 27u);
  EXPECT_EQ(r->GetSocket_SendStream()->GetSize(), 0);
  EXPECT_EQ(r->GetDecompressContent()->GetSize(), 0);
  EXPECT_EQ(r->GetSocket_SendSize(), 300u);
  EXPECT_EQ(r->GetSocket_RemoteAddr(), "93.184.216.34:443");
  EXPECT_TRUE(r->IsEncrypted());
  // The full log's body comes back, and its read length stays as written.
  auto full = NewIntfList();
  ASSERT_EQ(LoadRequestsFromXMLBuffer(full.get(), Golden("full.xml"), "full.xml"), 3);
  EXPECT_EQ(At(full.get(), 0)->GetDecompressContent()->AsString(), "<html>Hello</html>\n");
  EXPECT_EQ(At(full.get(), 0)->GetResponseContent_ReadLength(), 42);
}

TEST_F(XMLLog, APostBodyThatDoesNotParseStillWritesItsRawData) {
  auto r = NewRequest(true);
  {
    RequestUpdate update(r.get());
    AddLines(r->GetRequestHeaders().get(), {"POST / HTTP/1.1", "Content-Type: multipart/form-data; boundary=Q"});
    r->GetPostData()->WriteString("not multipart at all");
  }
  auto list = ListOf({r});
  const std::string doc = *SaveRequestsToXMLString(list.get(), true);
  EXPECT_NE(doc.find("    <PostData>\r\n      <rawdata><![CDATA[bm90IG11bHRpcGFydCBhdCBhbGw=]]></rawdata>\r\n"
                     "    </PostData>\r\n"),
            std::string::npos)
      << doc;
}

// ---- Reading documents of other writers ---------------------------------------------------------

TEST_F(XMLLog, ReadsWhatOtherWritersLayOutDifferently) {
  // LF line ends, another letter case, attributes in another order, text as character data in
  // pieces, comments and stray text under the root, a DOCTYPE whose entities are never expanded.
  const std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE LOG [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n"
      "<LOG Version=\"3\" PRODUCT=\"ombrix\" HomePage=\"HTTPS://KESTROVA.EXAMPLE/OMBRIX\">\n"
      "stray text\n"
      "<!-- a comment -->\n"
      "<Entry URL=\"http://a/&xxe;\" METHOD=\"PUT\">\n"
      "<TIMESTART>2026-03-14T09:26:53.589</TIMESTART>\n"
      "<RequestObjectName><![CDATA[/a]]><![CDATA[b]]>c</RequestObjectName>\n"
      "<Stage>no such stage</Stage>\n"
      "<PostData><RawData>  YWJj\nZGVm </RawData></PostData>\n"
      "<Timing Start=\"100\"><ConnectStart>7</ConnectStart><Unknown>1</Unknown></Timing>\n"
      "<headers><requestheaders><HEADER>PUT /ab HTTP/1.1</HEADER><other>x</other></requestheaders></headers>\n"
      "</Entry>\n"
      "</LOG>\n";
  auto list = NewIntfList();
  ASSERT_EQ(LoadRequestsFromXMLBuffer(list.get(), doc, "other.xml"), 3);
  ASSERT_EQ(list->GetCount(), 1);
  auto r = At(list.get(), 0);
  EXPECT_EQ(r->GetOR_Verb(), "PUT");
  EXPECT_EQ(r->GetURL(), "http://a/&xxe;");
  EXPECT_EQ(Text(r->GetTimeStart()), "2026-03-14T09:26:53.589Z");
  EXPECT_EQ(r->GetOR_ObjectName(), "/abc");
  EXPECT_EQ(r->GetRequest_Stage(), re_REQUEST_CLOSE);
  EXPECT_EQ(r->GetPostData()->AsString(), "abcdef");
  EXPECT_EQ(r->GetTimingInfos()->GetStartTick(), 100u);
  EXPECT_EQ(r->GetTimingInfos()->GetConnectStart(), 107u);
  EXPECT_EQ(Lines(r->GetRequestHeaders()), "PUT /ab HTTP/1.1\r\n");
}

// ---- Files that are not logs --------------------------------------------------------------------

constexpr const char* kHead = "<?xml version=\"1.0\"?>\r\n";
constexpr const char* kLogOpen = "<log homepage=\"https://kestrova.example/ombrix\" product=\"Ombrix\" version=\"3\">";
constexpr const char* kEntry = "<entry method=\"GET\" url=\"http://a/\"/>";

TEST_F(XMLLog, AFileThatIsNoLogReportsAnErrorAndAddsNothing) {
  const std::string invalid = "Error: Cannot load \"bad.xml\", This file is invalid.";
  struct Case {
    const char* Why;
    std::string Content;
    std::string Message;  // its start
  } cases[] = {
      {"another product",
       std::string(kHead) +
           "<log homepage=\"https://kestrova.example/ombrix\" product=\"Other\" "
           "version=\"3\">" +
           kEntry + "</log>",
       invalid},
      {"no home page", std::string(kHead) + "<log product=\"Ombrix\" version=\"3\">" + kEntry + "</log>", invalid},
      {"another root",
       std::string(kHead) + "<logs homepage=\"https://kestrova.example/ombrix\" product=\"Ombrix\" "
                            "version=\"3\"/>",
       invalid},
      {"malformed", std::string(kHead) + kLogOpen + kEntry, "Cannot load \"bad.xml\": "},
      {"empty", "", "Cannot load \"bad.xml\": "},
      {"a version that is no integer",
       std::string(kHead) + "<log homepage=\"https://kestrova.example/ombrix\" product=\"Ombrix\" version=\"3a\">" +
           kEntry + "</log>",
       "Cannot load \"bad.xml\": '3a' is not a valid integer value (version)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    const std::string file = dir_.File("bad.xml");
    std::ofstream(file, std::ios::binary) << c.Content;
    const std::vector<std::string> shown = Refused(file);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].substr(0, c.Message.size()), c.Message) << shown[0];
  }
  // Headless callers get the error raised.
  auto list = NewIntfList();
  const std::string foreign = std::string(kHead) + "<log product=\"Ombrix\" version=\"3\"/>";
  EXPECT_EQ(vxtest::Raised([&] { LoadRequestsFromXMLBuffer(list.get(), foreign, "/x/bad.xml"); }),
            "EXMLDocInValid: " + invalid);
  EXPECT_EQ(vxtest::Raised([&] { LoadRequestsFromXMLLog(list.get(), dir_.File("missing.xml")); }).substr(0, 34),
            "EWiNetException: Cannot open file ");
}

TEST_F(XMLLog, ARootNamedInCapitalsLoads) {
  auto list = NewIntfList();
  const std::string doc = std::string(kHead) +
                          "<LOG homepage=\"https://kestrova.example/ombrix\" product=\"OMBRIX\" version=\"4\">" +
                          kEntry + "</LOG>";
  EXPECT_EQ(LoadRequestsFromXMLBuffer(list.get(), doc, "x.xml"), 4);
  EXPECT_EQ(list->GetCount(), 1);
}

// Lowers the file-size cap for one test; TearDown puts the setting back even when an assertion failed.
class XMLLogSizeCap : public XMLLog {
 protected:
  void TearDown() override { SetXMLLogMaxFileSize(previous_); }
  const uint64_t previous_ = GetXMLLogMaxFileSize();
};

TEST_F(XMLLogSizeCap, AFileAboveTheSizeCapIsRefused) {
  const std::string file = dir_.File("big.xml");
  std::ofstream(file, std::ios::binary) << kHead << kLogOpen << kEntry << "</log>";
  SetXMLLogMaxFileSize(20);
  auto list = NewIntfList();
  const std::string raised = vxtest::Raised([&] { LoadRequestsFromXMLLog(list.get(), file); });
  SetXMLLogMaxFileSize(previous_);
  EXPECT_EQ(raised, "EWiNetException: Cannot load \"big.xml\": the file is larger than 20 bytes");
  EXPECT_EQ(LoadRequestsFromXMLLog(list.get(), file), 3);
}

TEST_F(XMLLogSizeCap, AFileOfExactlyTheSizeCapLoads) {
  const std::string file = dir_.File("exact.xml");
  const std::string text = std::string(kHead) + kLogOpen + kEntry + "</log>";
  std::ofstream(file, std::ios::binary) << text;
  SetXMLLogMaxFileSize(text.size());
  auto list = NewIntfList();
  EXPECT_EQ(LoadRequestsFromXMLLog(list.get(), file), 3);
  EXPECT_EQ(list->GetCount(), 1);
  SetXMLLogMaxFileSize(text.size() - 1);
  EXPECT_THROW(LoadRequestsFromXMLLog(list.get(), file), Exception);
}

// ---- Failing entries: Yes and No ----------------------------------------------------------------

TEST_F(XMLLog, AnEntryThatFailsToReadAsksWhetherToGoOn) {
  const std::string doc = std::string(kHead) + kLogOpen +
                          "<entry url=\"http://a/1\"/>"
                          "<entry url=\"http://a/2\"><size>abc</size></entry>"
                          "<entry url=\"http://a/3\"/></log>";
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    std::vector<std::string> asked;
    std::vector<std::pair<int64_t, int64_t>> progress;
    XMLLogCallbacks callbacks;
    callbacks.Ask = [&](const std::string& text) {
      asked.push_back(text);
      return yes;
    };
    callbacks.Progress = [&](int64_t done, int64_t total) { progress.emplace_back(done, total); };
    auto list = NewIntfList();
    EXPECT_EQ(LoadRequestsFromXMLBuffer(list.get(), doc, "x.xml", callbacks), 3);
    EXPECT_EQ(asked, std::vector<std::string>{"Read Error:'abc' is not a valid integer value (size)\r\nContinue?"});
    // Yes skips the failed entry; No keeps what was read before it.
    ASSERT_EQ(list->GetCount(), yes ? 2 : 1);
    EXPECT_EQ(At(list.get(), list->GetCount() - 1)->GetURL(), yes ? "http://a/3" : "http://a/1");
    EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>(yes ? 3 : 1, 3)));
  }
}

TEST_F(XMLLog, AnEntryThatFailsToWriteAsksWhetherToGoOn) {
  const std::string file = dir_.File("out.xml");
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    std::ofstream(file, std::ios::binary) << "the earlier log";
    auto list = ListOf({RedirectedRequest()});
    list->Add(NewStringList());  // not a request: its entry fails
    list->Add(RedirectedRequest());
    std::vector<std::string> asked;
    XMLLogCallbacks callbacks;
    callbacks.Ask = [&](const std::string& text) {
      asked.push_back(text);
      return yes;
    };
    EXPECT_EQ(SaveRequestsToXMLLog(list.get(), file, false, callbacks), yes);
    EXPECT_EQ(asked, std::vector<std::string>{"Write Error:The list item 1 is not a request\r\nContinue?"});
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    const std::string written = ReadFile(file);
    if (yes) {
      // What was written of the failed entry stays: here nothing but the element.
      EXPECT_NE(written.find("  </entry>\r\n  <entry/>\r\n  <entry method=\"GET\""), std::string::npos);
      auto back = NewIntfList();
      EXPECT_EQ(LoadRequestsFromXMLLog(back.get(), file), 3);
      EXPECT_EQ(back->GetCount(), 3);
    } else {
      EXPECT_EQ(written, "the earlier log");
    }
  }
}

TEST_F(XMLLog, ASaveThatCannotWriteRaisesAndLeavesNothing) {
  auto list = ListOf({RedirectedRequest()});
  const std::string file = dir_.File("no/such/folder/out.xml");
  EXPECT_EQ(vxtest::Raised([&] { SaveRequestsToXMLLog(list.get(), file, false); }).substr(0, 29),
            "EOSError: Cannot create file ");
}

TEST_F(XMLLog, SavingReportsProgressPerEntry) {
  auto list = ListOf({RedirectedRequest(), RedirectedRequest(), RedirectedRequest()});
  std::vector<std::pair<int64_t, int64_t>> progress;
  XMLLogCallbacks callbacks;
  callbacks.Progress = [&](int64_t done, int64_t total) { progress.emplace_back(done, total); };
  ASSERT_TRUE(SaveRequestsToXMLString(list.get(), true, callbacks));
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

// While the save waits on its callbacks (a GUI processes its events there) no request stays locked:
// the capture files its notifications under the same lock and must go on.
TEST_F(XMLLog, TheCaptureGoesOnWhileASaveWaitsOnItsCallbacks) {
  auto list = ListOf({FinishedTlsRequest(), UnfinishedUpload()});
  const std::string file = dir_.File("session.xml");
  std::vector<std::future<void>> updates;
  XMLLogCallbacks callbacks;
  callbacks.Progress = [&](int64_t done, int64_t) {
    auto r = At(list.get(), static_cast<int32_t>(done - 1));
    // Filed the way the capture files received bytes; awaited after the save (this thread might
    // hold the lock the update waits for).
    updates.push_back(std::async(std::launch::async, [r] {
      RequestUpdate update(r.get());
      r->AppendSocketRecv("more");
    }));
    EXPECT_EQ(updates.back().wait_for(std::chrono::seconds(5)), std::future_status::ready) << "entry " << done;
  };
  ASSERT_TRUE(SaveRequestsToXMLLog(list.get(), file, false, callbacks));
  for (auto& u : updates) u.get();
  EXPECT_EQ(updates.size(), 2u);
  // Each entry is the request as it was read, before the capture changed it.
  EXPECT_TRUE(ReadFile(file) == Golden("full.xml"));
}

// ---- Value texts --------------------------------------------------------------------------------

TEST(XMLLogValues, DateTimesBothWays) {
  struct Case {
    const char* Text;
    double Days;
    const char* Written;  // nullptr: as read
  } cases[] = {
      {"2026-03-14T09:26:53.589Z", At(46095, 9, 26, 53, 589).Days, nullptr},
      {"2026-03-14", 46095, nullptr},
      {"1899-12-30", 0, nullptr},
      {"1899-12-29T12:00:00.000Z", -1.5, nullptr},  // the time counts forward from a negative day
      {"2024-02-29T00:00:00.001Z", At(45351, 0, 0, 0, 1).Days, nullptr},
      {"2026-03-14T09:26:53.5899", At(46095, 9, 26, 53, 589).Days, "2026-03-14T09:26:53.589Z"},
      {" 2026-03-14T09:26:53 ", At(46095, 9, 26, 53, 0).Days, "2026-03-14T09:26:53.000Z"},
      {"2026-03-14t00:00:00z", 46095, "2026-03-14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const DateTime t = ParseXMLDateTime(c.Text);
    EXPECT_NEAR(t.Days, c.Days, 1e-9);
    EXPECT_EQ(FormatXMLDateTime(t), c.Written ? c.Written : c.Text);
  }
  for (const char* bad : {"", "2026-02-29", "2026-13-01", "2026-03-14T24:00:00", "2026-03-14T09:26:53.Z", "2026-3-14",
                          "0000-01-01", "2026-03-14T09:26", "2026-03-14ZZ", "abc"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(vxtest::Raised([&] { ParseXMLDateTime(bad); }),
              std::string("EWiNetException: '") + bad + "' is not a valid date and time");
  }
}

}  // namespace

namespace {

// ---- Hostile input ------------------------------------------------------------------------------

// The text of the first element of that name in a document.
std::string ElementText(const std::string& doc, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t at = doc.find(open);
  if (at == std::string::npos) return "(none)";
  const size_t from = at + open.size();
  return doc.substr(from, doc.find('<', from) - from);
}

Ref<IwiRequest> Received(const std::string& bytes) {
  auto r = NewRequest(true);
  r->SetURL("http://example.test/");
  r->AppendSocketRecv(bytes);
  Query<IwiCaptureRecord>(r)->ReadSocketHeaders(/*response=*/true);  // as the intake files it
  r->SetRequest_Stage(re_REQUEST_CLOSE);
  return r;
}

// A gzip answer of a few KB that inflates to 8 MiB: the log holds what a body of its size may decode
// to, and says it was cut; a real page, larger than that floor, is written whole and unmarked.
TEST_F(XMLLog, ADecodedBodyIsBoundByItsWireSizeAndMarkedWhenCut) {
  const std::string bomb = vxtest::Gzip(std::string(8 << 20, '\0'), 9);
  std::string text(2 << 20, ' ');
  uint32_t seed = 1;
  for (char& c : text) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 16);
  const std::string page = vxtest::Gzip(text, 9);
  ASSERT_LT(bomb.size() * kMaxDecodeRatio, static_cast<size_t>(kMinDecodeLimit)) << "the floor applies";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "full");
    auto list = ListOf({Received(head + bomb)});
    const std::string doc = *SaveRequestsToXMLString(list.get(), compact);
    EXPECT_EQ(ElementText(doc, "contentLength"), std::to_string(kMinDecodeLimit));
    EXPECT_EQ(ElementText(doc, "truncated"), "True");
    EXPECT_LT(doc.size(), size_t{2} << 20);
    // The mark is the content's last child; a reader of the log takes the body as written.
    EXPECT_NE(doc.find("<truncated>True</truncated>\r\n    </content>"), std::string::npos);
    auto loaded = NewIntfList();
    ASSERT_TRUE(LoadRequestsFromXMLBuffer(loaded.get(), doc, "bomb.xml"));
    if (!compact) {
      EXPECT_EQ(At(loaded.get(), 0)->GetDecompressContent()->GetSize(), kMinDecodeLimit);
    }

    auto real = ListOf({Received(head + page)});
    const std::string whole = *SaveRequestsToXMLString(real.get(), compact);
    EXPECT_EQ(ElementText(whole, "contentLength"), std::to_string(text.size()));
    EXPECT_EQ(whole.find("<truncated>"), std::string::npos);
  }
}

// The body's read length is that of the body the entry carries, whether or not anyone read the body
// before: a chunked body counts its framing.
TEST_F(XMLLog, BodySizeIsTheReadLengthWhoeverReadTheBody) {
  const std::string body = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  auto r = Received("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body);
  auto list = ListOf({r});
  const std::string before = *SaveRequestsToXMLString(list.get(), false);
  EXPECT_EQ(ElementText(before, "bodySize"), std::to_string(body.size()));
  EXPECT_EQ(ElementText(before, "contentLength"), "11");
  {
    // Read the way scripts read it: nothing is kept.
    RequestLock lock(r.get());
    TContentScratch scratch;
    EXPECT_EQ(Query<IwiCaptureRecord>(r)->PeekContent(true, scratch).Decoded, "hello world");
  }
  EXPECT_EQ(*SaveRequestsToXMLString(list.get(), false), before);
  r->PrepareContent();  // as a view that shows it
  EXPECT_EQ(*SaveRequestsToXMLString(list.get(), false), before);
}

// Lowers the load budget for one test; TearDown puts the setting back.
class XMLLogLoadBudget : public XMLLog {
 protected:
  void TearDown() override { SetXMLLogMaxLoadMemory(previous_); }
  const uint64_t previous_ = GetXMLLogMaxLoadMemory();
};

// Small markup that makes many nodes or requests is refused before it is parsed or read, by what it
// would take; a real log loads under the same budget.
TEST_F(XMLLogLoadBudget, MarkupThatWouldTakeManyTimesItsSizeIsRefused) {
  SetXMLLogMaxLoadMemory(64 << 10);
  std::string elements, attributes, entries;
  for (int i = 0; i < 1100; ++i) {
    elements += "<a/>";
    attributes += " a" + std::to_string(i) + "=''";
  }
  for (int i = 0; i < 70; ++i) entries += kEntry;
  const std::string open = "<entry method=\"GET\" url=\"http://a/\"";
  const struct Case {
    const char* Why;
    std::string Body;
  } cases[] = {
      {"empty elements", open + ">" + elements + "</entry>"},
      {"attributes", open + attributes + "/>"},
      {"entries", entries},
  };
  const std::string message = "Cannot load \"bomb.xml\": loading it would take more than 65536 bytes of memory";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    const std::string doc = std::string(kHead) + kLogOpen + c.Body + "</log>";
    ASSERT_LT(doc.size(), 16'000u);
    const std::string file = dir_.File("bomb.xml");
    std::ofstream(file, std::ios::binary) << doc;
    EXPECT_EQ(Refused(file), std::vector<std::string>{message});
    auto list = NewIntfList();
    EXPECT_EQ(vxtest::Raised([&] { LoadRequestsFromXMLBuffer(list.get(), doc, "/x/bomb.xml"); }),
              "EWiNetException: " + message);
  }
  for (const char* golden : {"full.xml", "compact.xml"}) {
    auto list = NewIntfList();
    EXPECT_TRUE(LoadRequestsFromXMLBuffer(list.get(), Golden(golden), golden)) << golden;
    EXPECT_EQ(list->GetCount(), 2) << golden;
  }
}

// The log is opened once, never through a link and without waiting; what was opened must be a
// regular file. A FIFO in its place (put there after any look at the name) is refused at once.
TEST_F(XMLLog, AFifoOrALinkInTheLogsPlaceIsRefusedWithoutWaiting) {
  const std::string real = dir_.File("real.xml");
  std::ofstream(real, std::ios::binary) << kHead << kLogOpen << kEntry << "</log>";
  const std::string fifo = dir_.File("fifo.xml"), link = dir_.File("link.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(real, link);
  const struct Case {
    std::string File, Message;
  } cases[] = {
      {fifo, "Cannot load \"fifo.xml\": not a regular file"},
      {link, "Cannot open file \"" + link + "\". "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    auto done = std::async(std::launch::async, [&] { return Refused(c.File); });
    if (done.wait_for(std::chrono::seconds(15)) == std::future_status::timeout) {
      ADD_FAILURE() << "the loader waits on the FIFO";
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets it go
      if (fd >= 0) ::close(fd);
    }
    const std::vector<std::string> shown = done.get();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].substr(0, c.Message.size()), c.Message) << shown[0];
  }
}

}  // namespace
