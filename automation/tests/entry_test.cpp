// Log entries, their request, response and body, and the detail wrappers below them, through late
// binding on fixture requests.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CapturedRequest.h"
#include "EntryReader.h"
#include "OmbrixFixture.h"
#include "plat/UrlCache.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vxtest/Deflate.h"
#include "vxtest/HeapBytes.h"
#include "vxtest/TempDir.h"
#include "wi/CacheInfo.h"

namespace {

using namespace oatest;
namespace fs = std::filesystem;

// A fixed time zone for a scope: central European time with its summer time.
class ScopedTimeZone {
 public:
  // The previous TZ is kept only when it is set; setenv with overwrite 1 replaces it, and tzset
  // makes the C library's local-time functions read the new zone.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    // An unset TZ and one set to the empty string are both restored by unsetting it.
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    // tzset runs again so later local-time conversions use the restored zone.
    tzset();
  }

 private:
  std::string old_;
};

// Input for Make: requestLines go in order into the request headers, the first being the request
// line; post and response are left out of the record when empty.
struct Fixture {
  std::vector<std::string> requestLines;
  std::string post;
  std::string response;  // raw response header text
};

class EntryTest : public OmbrixTest {
 protected:
  // Every request gets the same URL; post data is written to the post stream with its length set
  // to match, and response headers are set only when given.
  vx::Ref<wi::IwiRequest> Make(const Fixture& f) {
    auto r = store_.Add({.url = "http://example.test/form"});
    auto lines = r->GetRequestHeaders();
    for (const auto& l : f.requestLines) lines->Add(l);
    if (!f.post.empty()) {
      r->GetPostData()->WriteString(f.post);
      // The length is the post's byte count, for example 7 for a=1&b=2, which PostDataLength reads
      // back in the form test.
      r->SetSR_OptionalLength(static_cast<uint32_t>(f.post.size()));
    }
    if (!f.response.empty()) r->SetResponseRawHeaders(f.response);
    r->MarkChanged();
    return r;
  }
  vx::Ref<plat::IDispatch> Entry(const vx::Ref<wi::IwiRequest>& r) {
    // The log entry is reached through IDispatch, so every test reads it by late binding, by
    // member name.
    return vx::Query<plat::IDispatch>(ombrix_->GetLogEntry(r));
  }
  // Name=Value of every item of a collection, in order.
  std::vector<std::string> Pairs(plat::IDispatch* collection, const char16_t* second = u"Value") {
    std::vector<std::string> out;
    // Count is read once before the loop; Item is indexed from 0 to Count - 1, and second picks
    // the member paired with Name, Value unless another is given.
    for (int32_t i = 0, n = Int(collection, u"Count"); i < n; ++i) {
      auto item = Obj(collection, u"Item", {vx::Variant(i)});
      out.push_back(Str(item.get(), u"Name") + "=" + Str(item.get(), second));
    }
    return out;
  }
};

TEST(EntryHelpers, ProcessNameTable) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"curl[1234]", "curl"}, {"my app[7]", "my app"}, {"noBracket", ""}, {"", ""}, {"[1]", ""}};
  // The text before the bracketed number is kept: "curl[1234]" gives "curl", "my app[7]" keeps its
  // blank, and both "noBracket" and "[1]" give the empty string.
  for (const Case& c : cases) EXPECT_EQ(oa::ProcessFileName(c.name), c.file) << c.name;
}

TEST(EntryHelpers, UnixTimesUseEachDatesOwnOffset) {
  // The POSIX TZ string sets one hour east of UTC, with summer time from the last Sunday of March
  // to the last Sunday of October at 03:00, so each case converts with the offset in force on its
  // own date.
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    double days;
    double unix;
    const char* why;
  } cases[] = {
      {0, 0, "no date"},
      {25570 + 1.0 / 24, 86400, "01:00 local on 1970-01-02, one hour east of UTC"},
      {45474.5, 1719828000, "noon in summer time"},
      {45306.5, 1705316400, "noon in winter time"},
      {25568 + 23.0 / 24, -7200, "before 1970: negative"},
      {45306.5 + 0.25 / 86400, 1705316400.25, "milliseconds kept"},
  };
  // 25570 + 1/24 is 01:00 local; taking off the one-hour winter offset gives 00:00 UTC, 86400
  // seconds after the epoch. The two noons lie 168 days apart yet differ by 14511600 seconds, 3600
  // less than 168 × 86400, because summer noon is two hours east of UTC. 0.25 / 86400 of a day
  // adds 0.25 s.
  for (const Case& c : cases) EXPECT_NEAR(oa::LocalDateTimeToUnixTime(vx::DateTime{c.days}), c.unix, 1e-3) << c.why;
}

TEST(EntryHelpers, ReadVariantFromStreamKeepsThePosition) {
  auto s = vx::NewMemStream();
  // An empty stream gives an empty Variant, not an empty byte array.
  EXPECT_TRUE(oa::ReadVariantFromStream(s.get()).IsEmpty());
  s->WriteString("abc");
  // Position 2 is mid-stream: the read still returns all three bytes from the start and leaves the
  // position where it was.
  s->SetPosition(2);
  vx::Variant v = oa::ReadVariantFromStream(s.get());
  EXPECT_EQ(plat::ByteArrayData(v), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(s->GetPosition(), 2);
  try {
    // A null stream raises an exception naming the parameter instead of giving an empty result.
    oa::ReadVariantFromStream(nullptr);
    ADD_FAILURE();
  } catch (const vx::Exception& e) {
    EXPECT_EQ(e.Message(), "vxVarUtil.ReadVariantFromStream: parameter \"Stream\" is nil");
  }
}

TEST_F(EntryTest, EntryMembersReadTheRecord) {
  auto r = Make({{"GET /x?q=1&r=%41 HTTP/1.1", "Host: example.test", "Cookie: a=1; b=2", "Accept: */*"}, "",
                 "HTTP/1.1 302 Found\r\nLocation: http://example.test/y\r\nContent-Length: 0\r\n\r\n"});
  // The verb field is blank, yet Method still gives GET, taken from the request line.
  r->SetOR_Verb("");
  r->SetOR_ObjectName("/x?q=1&r=%41");
  r->SetProcessName("curl[77]");
  r->SetSocket_LocalAddr("10.0.0.2:51000");
  r->SetSocket_RemoteAddr("");
  // The padded redirect URL still counts as a redirect.
  r->SetRedirectURL("  http://example.test/y ");
  // With SR_Result false the entry reports an error, passing the code and message through.
  r->SetSR_Result(false);
  r->SetSR_ErrorCode(12029);
  r->SetSR_ErrorMessage("cannot connect");
  auto e = Entry(r);
  EXPECT_EQ(Str(e.get(), u"URL"), "http://example.test/form");
  EXPECT_EQ(Str(e.get(), u"Method"), "GET") << "the method word of the request line";
  EXPECT_EQ(Str(e.get(), u"ProcessName"), "curl");
  EXPECT_EQ(Str(e.get(), u"LocalAddress"), "10.0.0.2");
  EXPECT_EQ(Int(e.get(), u"LocalPort"), 51000);
  EXPECT_EQ(Str(e.get(), u"RemoteAddress"), "");
  EXPECT_EQ(Int(e.get(), u"RemotePort"), -1);
  EXPECT_TRUE(Bool(e.get(), u"IsRedirected"));
  EXPECT_TRUE(Bool(e.get(), u"IsError"));
  EXPECT_EQ(Int(e.get(), u"ErrorCode"), 12029);
  EXPECT_EQ(Str(e.get(), u"ErrorMessage"), "cannot connect");
  EXPECT_EQ(Int(e.get(), u"Number"), r->GetSeqNO());
  EXPECT_EQ(Int(e.get(), u"StatusCode"), r->GetStatusCode());
  EXPECT_FALSE(Bool(e.get(), u"IsCompleted"));
  // The start time is a double, so fractions of a second are kept.
  EXPECT_EQ(Val(e.get(), u"UnixTimeStart").Type(), vx::varDouble);

  auto req = Obj(e.get(), u"Request");
  EXPECT_EQ(Str(req.get(), u"RequestLine"), "GET /x?q=1&r=%41 HTTP/1.1");
  auto headers = Obj(req.get(), u"Headers");
  EXPECT_EQ(Int(headers.get(), u"Count"), 3) << "the request line is left out";
  EXPECT_EQ(Str(Obj(headers.get(), u"Item", {vx::Variant(0)}).get(), u"Name"), "Host");
  auto cookies = Obj(req.get(), u"Cookies");
  EXPECT_EQ(Pairs(cookies.get()), (std::vector<std::string>{"a=1", "b=2"})) << "without the blanks around them";
  EXPECT_EQ(Pairs(headers.get())[0], "Host=example.test");
  // A header added after the first read is not seen: Headers and Cookies were built on first
  // access and kept.
  r->GetRequestHeaders()->Add("X-Late: 1");
  EXPECT_EQ(Obj(req.get(), u"Cookies").get(), cookies.get()) << "built once";
  EXPECT_EQ(Int(Obj(req.get(), u"Headers").get(), u"Count"), 3);
  // Query parameters come from the object name and are URL-decoded: %41 becomes A.
  EXPECT_EQ(Pairs(Obj(req.get(), u"QueryParams").get()), (std::vector<std::string>{"q=1", "r=A"}));
  // No post: PostData is empty and PostParams an empty collection, not an error.
  EXPECT_TRUE(Val(req.get(), u"PostData").IsEmpty());
  EXPECT_EQ(Int(Obj(req.get(), u"PostParams").get(), u"Count"), 0);

  auto resp = Obj(e.get(), u"Response");
  EXPECT_EQ(Str(resp.get(), u"StatusLine"), "HTTP/1.1 302 Found");
  // Only the two header lines count; the status line is kept apart as StatusLine.
  EXPECT_EQ(Int(Obj(resp.get(), u"Headers").get(), u"Count"), 2);
  EXPECT_EQ(Obj(e.get(), u"Request").get(), req.get()) << "sub-objects are made once";
}

TEST_F(EntryTest, FormPostGivesTheFieldsInOrder) {
  // The content type has a doubled blank after the colon and a trailing blank, and is still taken
  // as a form post.
  auto r = Make({{"POST /f HTTP/1.1", "Content-Type:  application/x-www-form-urlencoded "}, "a=1&b=2", ""});
  auto req = Obj(Entry(r).get(), u"Request");
  auto params = Obj(req.get(), u"PostParams");
  ASSERT_EQ(Int(params.get(), u"Count"), 2);
  auto first = Obj(params.get(), u"Item", {vx::Variant(0)});
  EXPECT_EQ(Str(first.get(), u"Name"), "a");
  EXPECT_EQ(Str(first.get(), u"Value"), "1");
  // A plain form field has no file name and no part headers; both read as empty strings.
  EXPECT_EQ(Str(first.get(), u"FileName"), "");
  EXPECT_EQ(Str(first.get(), u"Headers"), "");
  EXPECT_EQ(Str(Obj(params.get(), u"Item", {vx::Variant(1)}).get(), u"Name"), "b");
  EXPECT_EQ(plat::ByteArrayData(Val(req.get(), u"PostData")), (std::vector<uint8_t>{'a', '=', '1', '&', 'b', '=', '2'}));
  EXPECT_EQ(Int(req.get(), u"PostDataLength"), 7);
  // An Item past the end fails with the index in its message instead of returning nothing.
  EXPECT_EQ(Get(params.get(), u"Item", {vx::Variant(2)}).description, u"List index out of bounds (2)");
}

TEST_F(EntryTest, MultipartFilePartHasItsFileNameAndHeaderBlock) {
  const std::string body =
      "--XX\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "hello\r\n--XX--\r\n";
  auto r = Make({{"POST /u HTTP/1.1", "Content-Type: multipart/form-data; boundary=XX"}, body, ""});
  auto params = Obj(Obj(Entry(r).get(), u"Request").get(), u"PostParams");
  ASSERT_EQ(Int(params.get(), u"Count"), 1);
  auto part = Obj(params.get(), u"Item", {vx::Variant(0)});
  EXPECT_EQ(Str(part.get(), u"Name"), "f");
  EXPECT_EQ(Str(part.get(), u"FileName"), "a.txt");
  EXPECT_EQ(Str(part.get(), u"Value"), "hello");
  // Headers holds the part's lines after Content-Disposition with the blank line that ends the
  // block; Value is the part's body without the CRLF before the closing boundary.
  EXPECT_EQ(Str(part.get(), u"Headers"), "Content-Type: text/plain\r\n\r\n");
}

TEST_F(EntryTest, APostThatDoesNotParseFailsEveryTimeAndKeepsThePosition) {
  auto r = Make({{"POST /u HTTP/1.1", "Content-Type: multipart/form-data; boundary=XX"}, "garbage", ""});
  // The post stream is left at 3 to show that building PostParams, even when it fails, does not
  // move it.
  r->GetPostData()->SetPosition(3);
  auto req = Obj(Entry(r).get(), u"Request");
  EXPECT_FALSE(Get(req.get(), u"PostParams").Ok());
  EXPECT_FALSE(Get(req.get(), u"PostParams").Ok()) << "a failed build is not kept as if complete";
  EXPECT_EQ(r->GetPostData()->GetPosition(), 3);
}

TEST_F(EntryTest, SetCookiesInHeaderOrderWithExpiresVerbatim) {
  auto r = Make({{"GET / HTTP/1.1"}, "",
                 "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/p; Expires=Wed, 21 Oct 2015 07:28:00 GMT\r\n"
                 "Set-Cookie: b=2; Domain=x.test\r\n\r\n"});
  auto cookies = Obj(Obj(Entry(r).get(), u"Response").get(), u"SetCookies");
  ASSERT_EQ(Int(cookies.get(), u"Count"), 2);
  auto a = Obj(cookies.get(), u"Item", {vx::Variant(0)});
  EXPECT_EQ(Str(a.get(), u"Name"), "a");
  EXPECT_EQ(Str(a.get(), u"Path"), "/p");
  // The Expires value keeps its comma and spaces as sent, so the attribute split does not break on
  // the comma.
  EXPECT_EQ(Str(a.get(), u"Expires"), "Wed, 21 Oct 2015 07:28:00 GMT");
  auto b = Obj(cookies.get(), u"Item", {vx::Variant(1)});
  EXPECT_EQ(Str(b.get(), u"Domain"), "x.test");
  EXPECT_EQ(Str(b.get(), u"Value"), "2");
}

TEST_F(EntryTest, ForEachOverThreeItemsInIndexOrderOnEveryCollection) {
  auto r = Make({{"POST /x?a=1&b=2&c=3 HTTP/1.1", "Cookie: a=1; b=2; c=3",
                  "Content-Type: application/x-www-form-urlencoded", "H: 1"},
                 "a=1&b=2&c=3",
                 "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nSet-Cookie: c=3\r\n\r\n"});
  // The object name matches the request line, so QueryParams holds a, b and c.
  r->SetOR_ObjectName("/x?a=1&b=2&c=3");
  auto e = Entry(r);
  auto req = Obj(e.get(), u"Request");
  // Five collections, each expected to enumerate three items in index order.
  for (auto c : {Obj(req.get(), u"QueryParams"), Obj(req.get(), u"PostParams"),
                 Obj(Obj(e.get(), u"Response").get(), u"SetCookies"), Obj(req.get(), u"Cookies"),
                 Obj(req.get(), u"Headers")}) {
    ASSERT_TRUE(c);
    // _NewEnum is read as a property, and its interface is queried for IEnumVARIANT.
    auto en = vx::Query<plat::IEnumVARIANT>(Val(c.get(), u"_NewEnum").Intf());
    ASSERT_TRUE(en);
    std::vector<std::string> names;
    vx::Variant item;
    uint32_t fetched = 0;
    // Next is asked for one item at a time; the loop stops on a result other than S_OK or when
    // nothing was fetched. CallResult wraps the item so Obj can unwrap it like the result of a
    // call.
    while (en->Next(std::span(&item, 1), &fetched) == plat::S_OK && fetched == 1)
      names.push_back(Str(Obj(CallResult{plat::S_OK, item, {}}).get(), u"Name"));
    // The header collection is told apart by its first name: the request line is left out, so it
    // starts with Cookie, while the other four start with a.
    if (names.front() == "Cookie") {
      EXPECT_EQ(names, (std::vector<std::string>{"Cookie", "Content-Type", "H"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    }
  }
}

TEST_F(EntryTest, CacheSnapshotFieldsAndLiveUpdates) {
  auto r = Make({{"GET / HTTP/1.1"}, "", ""});
  auto snap = wi::NewCacheInfo();
  snap->SetURLInCache(true);
  snap->SetSourceUrlName("http://example.test/form");
  snap->SetLocalFileName("/cache/ABC/form[1].htm");
  snap->SetEntryType(0x10);
  snap->SetUseCount(3);
  snap->SetHitRate(4);
  snap->SetFileSize(512);
  snap->SetFileExtension("htm");
  snap->SetExemptDelta(7);
  snap->SetHeaderInfo("HTTP/1.1 200 OK\r\n");
  snap->SetExpireTime(vx::DateTime{45306.5});
  // The entry is given this snapshot object and not a copy of its values, as the later UseCount
  // check shows.
  r->SetAfterRequestCacheInfo(snap);
  auto info = Obj(Entry(r).get(), u"CacheInfoAfter");
  EXPECT_TRUE(Bool(info.get(), u"URLInCache"));
  EXPECT_EQ(Str(info.get(), u"SourceUrlName"), "http://example.test/form");
  EXPECT_EQ(Str(info.get(), u"LocalFileName"), "/cache/ABC/form[1].htm");
  EXPECT_EQ(Int(info.get(), u"EntryType"), 0x10);
  EXPECT_EQ(Int(info.get(), u"UseCount"), 3);
  EXPECT_EQ(Int(info.get(), u"HitRate"), 4);
  EXPECT_EQ(Int(info.get(), u"FileSize"), 512);
  EXPECT_EQ(Str(info.get(), u"FileExtension"), "htm");
  EXPECT_EQ(Int(info.get(), u"ExemptDelta"), 7);
  EXPECT_EQ(Str(info.get(), u"HeaderInfo"), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(vx::VarToDateTime(Val(info.get(), u"ExpireTime")).Days, 45306.5);
  snap->SetUseCount(9);
  EXPECT_EQ(Int(info.get(), u"UseCount"), 9) << "a snapshot updated in place shows through";
  // Replacing the record's snapshot leaves the wrapper on the old object, so UseCount still reads
  // 9.
  r->SetAfterRequestCacheInfo(wi::NewCacheInfo());
  EXPECT_EQ(Int(info.get(), u"UseCount"), 9) << "a replaced snapshot is not followed";
  // CacheInfoBefore, never set in this test, still gives an object, with URLInCache false.
  EXPECT_FALSE(Bool(Obj(Entry(r).get(), u"CacheInfoBefore").get(), u"URLInCache"));
}

TEST_F(EntryTest, TimingPhasesAreTheSameObjectsAndFollowTheRecord) {
  auto r = Make({{"GET / HTTP/1.1"}, "", ""});
  // Ticks are set on the request's own timing record, which the TimingInfos wrapper reads.
  auto t = r->GetTimingInfos();
  t->SetStartTick(1000);
  t->SetConnectStart(1010);
  t->SetSendFirstByte(1030);
  auto timing = Obj(Entry(r).get(), u"TimingInfos");
  auto dns = Obj(timing.get(), u"DNSLookup");
  EXPECT_FALSE(Bool(dns.get(), u"IsValid")) << "no DNS lookup happened";
  auto connect = Obj(timing.get(), u"Connect");
  EXPECT_TRUE(Bool(connect.get(), u"IsValid"));
  // StartOffset is measured from the start tick, 1010 - 1000 = 10, and Connect's duration runs to
  // the first sent byte, 1030 - 1010 = 20.
  EXPECT_EQ(Int(connect.get(), u"StartOffset"), 10);
  EXPECT_EQ(Int(connect.get(), u"Duration"), 20);
  auto wait = Obj(timing.get(), u"Wait");
  // Asking twice gives the same phase object.
  EXPECT_EQ(Obj(timing.get(), u"Wait").get(), wait.get());
  EXPECT_FALSE(Bool(wait.get(), u"IsValid"));
  // Setting the last sent byte and the first received byte after the phase object was made turns
  // Wait valid: 1100 - 1040 = 60.
  t->SetSendLastByte(1040);
  t->SetReceiveFirstByte(1100);
  EXPECT_TRUE(Bool(wait.get(), u"IsValid")) << "a request still captured shows its current timing";
  EXPECT_EQ(Int(wait.get(), u"Duration"), 60);
  // Every other phase name also yields an object, valid or not.
  for (const char16_t* phase : {u"Blocked", u"Send", u"Receive", u"TimeToFirstByte", u"Network", u"ReceivedToComplete"})
    EXPECT_TRUE(Obj(timing.get(), phase)) << vx::WideToUtf8(phase);
}

TEST_F(EntryTest, ContentFromTheBodyAndCachedResponsesAreNeitherCompressedNorChunked) {
  vxtest::TempDir dir;
  auto r = Make({{"GET / HTTP/1.1"}, "",
                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n"});
  r->GetResponseContent()->WriteString("body bytes");
  r->SetResponseContent_ReadLength(10);
  // Ten bytes are written and the stream rewound; ReadLength 10 says how much of it counts as
  // read.
  r->GetResponseContent()->SetPosition(0);
  auto content = Obj(Entry(r).get(), u"ResponseContent");
  EXPECT_TRUE(Bool(content.get(), u"IsChunked"));
  EXPECT_EQ(Int(content.get(), u"ReadLength"), 10);
  // With the cache flag set, the compression and chunking headers are not applied, so both read
  // false while the headers still say gzip and chunked.
  r->SetResponseCameFromCache(true);
  EXPECT_TRUE(Bool(content.get(), u"FromCache"));
  EXPECT_FALSE(Bool(content.get(), u"IsCompressed"));
  EXPECT_FALSE(Bool(content.get(), u"IsChunked"));
  r->SetResponseCameFromCache(false);
  // The new headers name no encodings, so Data gives the ten stored bytes as they are.
  r->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_EQ(plat::ByteArrayData(Val(content.get(), u"Data")).size(), 10u);
  const std::string file = dir.File("body.txt");
  // The existing file is longer than the body, so the check after saving shows it was truncated
  // and not just written over at the start.
  std::ofstream(file) << "an older and longer file";
  ASSERT_TRUE(Do(content.get(), u"SaveToFile", {vx::Variant(vx::Utf8ToWide(file))}).Ok());
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "body bytes") << "the file is replaced";
  // A path of a single blank is rejected with the message for an empty path.
  EXPECT_EQ(Do(content.get(), u"SaveToFile", {vx::Variant(std::u16string(u" "))}).description,
            u"QVStringUtil.PathIsRelative: the empty string is not a valid path");
  r->SetResponseContent_ReadLength(0);
  EXPECT_TRUE(Val(content.get(), u"Data").IsEmpty()) << "nothing read, nothing given";
}

// A log may name any file as a response's cache file: a script gets that file's bytes only while
// this run's URL cache keeps it, else the body.
TEST_F(EntryTest, ContentReadsACacheFileOnlyWhenTheCacheKeepsIt) {
  vxtest::TempDir dir;
  const std::string secret = dir.File("secret.txt");
  std::ofstream(secret) << "private bytes";
  auto r = Make({{"GET / HTTP/1.1"}, "", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"});
  r->GetResponseContent()->WriteString("body bytes");
  r->SetResponseContent_ReadLength(10);
  r->GetResponseContent()->SetPosition(0);
  // The after-request snapshot names an ordinary file, outside any cache, as the response's cache
  // file.
  r->GetAfterRequestCacheInfo()->SetLocalFileName(secret);
  const auto data = [&] {
    const auto bytes = plat::ByteArrayData(Val(Obj(Entry(r).get(), u"ResponseContent").get(), u"Data"));
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(data(), "body bytes") << "a file the cache does not keep is never read";

  // An in-memory URL cache is installed with an entry for the same local file; its SourceUrlName
  // differs from the request's URL, so only the local file name links the two here.
  auto cache = std::make_shared<plat::MemoryUrlCache>();
  plat::UrlCacheEntry entry;
  entry.SourceUrlName = "http://h/";
  entry.LocalFileName = secret;
  cache->Put(entry);
  // SetUrlCache returns the previous cache, which is put back at the end; EXPECT_EQ does not leave
  // the test on failure, so the restore is reached.
  const auto previous = plat::SetUrlCache(cache);
  EXPECT_EQ(data(), "private bytes") << "the cache's own file is";
  plat::SetUrlCache(previous);
}

TEST_F(EntryTest, SubObjectsOutliveTheirEntry) {
  auto r = Make({{"GET /a HTTP/1.1", "Host: h"}, "", ""});
  vx::Ref<plat::IDispatch> req;
  {
    // The automation object is destroyed at the end of this block, while the Request wrapper taken
    // from its entry is held outside it.
    auto lone = oa::CreateOmbrixAuto();
    req = Obj(vx::Query<plat::IDispatch>(lone->GetLogEntry(r)).get(), u"Request");
  }
  EXPECT_EQ(Str(req.get(), u"RequestLine"), "GET /a HTTP/1.1");
  // Afterwards the wrapper still reads its data but reports no owning entry.
  EXPECT_EQ(vx::Query<oa::IRequestHelper>(req)->GetLogEntry(), nullptr);
}

// A captured form post with a cookie each way and a chunked gzip body.
vx::Ref<wi::IwiRequest> CapturedRequest(int n) {
  // Path and query carry n, so each request differs.
  const std::string path = "/form/" + std::to_string(n) + "?q=" + std::to_string(n);
  const std::string body = vxtest::Gzip("<p>hello " + std::to_string(n) + "</p>");
  std::ostringstream chunk;
  // One chunk: its size in hexadecimal, CRLF, the gzip bytes, CRLF, then the zero-size chunk and
  // the final CRLF.
  chunk << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
  // The trailing 7 matches the Content-Length and the seven bytes of the form body a=1&b=2.
  return test::CapturedRequest(path,
                               "POST " + path +
                                   " HTTP/1.1\r\nHost: h.example\r\nCookie: c=1\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2",
                               "HTTP/1.1 200 OK\r\nSet-Cookie: s=1; path=/\r\nContent-Encoding: gzip\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n" +
                                   chunk.str(),
                               7);
}

// A script that reads every property of every entry leaves the requests as compact as the capture
// filed them: they give back as many heap bytes (the memory bench's measure) as requests never read.
TEST_F(EntryTest, ReadingEveryPropertyLeavesTheRequestsCompact) {
  // Two identical sets of 100 requests: a script reads one, the other is never touched, so their
  // heap footprints can be compared.
  std::vector<vx::Ref<wi::IwiRequest>> requests, untouched;
  for (int i = 0; i < 100; ++i) {
    requests.push_back(CapturedRequest(i));
    untouched.push_back(CapturedRequest(i));
  }
  {
    // The script object is scoped so that it is gone before the footprints are measured.
    auto script = oa::CreateOmbrixAuto();
    for (const auto& r : requests) ReadEveryProperty(*vx::Query<plat::IDispatch>(script->GetLogEntry(r)));
  }
  // A set's footprint is the drop in HeapBytes when the set is cleared.
  const auto footprint = [](std::vector<vx::Ref<wi::IwiRequest>>& set) {
    const double held = vxtest::HeapBytes();
    set.clear();
    return held - vxtest::HeapBytes();
  };
  const double read = footprint(requests), unread = footprint(untouched);
  // Checked only where the heap can be counted: unread requests must hold more than 400 bytes
  // each, and read ones at most 8 bytes per request more.
  if (vxtest::HeapBytesCounted()) {
    EXPECT_GT(unread, 100 * 400.0);
    EXPECT_LT(read - unread, 8.0 * 100);
  }
  // What the script read: the decoded body, its figures as the content pipeline gives them.
  const auto r = CapturedRequest(7);
  auto content = Obj(Entry(r).get(), u"ResponseContent");
  // Data is the decoded body, unchunked and gunzipped to the length of the original HTML.
  EXPECT_EQ(plat::ByteArrayData(Val(content.get(), u"Data")).size(), std::string("<p>hello 7</p>").size());
  EXPECT_TRUE(Bool(content.get(), u"IsCompressed"));
  // The twin goes through PrepareContent, and the entry's ratio and read length must match the
  // figures it gives.
  auto twin = CapturedRequest(7);
  twin->PrepareContent();
  EXPECT_DOUBLE_EQ(vx::VarToDouble(Val(content.get(), u"CompressionRatio")), twin->GetCompressionRatio());
  EXPECT_EQ(Int(content.get(), u"ReadLength"), twin->GetResponseContent_ReadLength());
  EXPECT_EQ(Pairs(Obj(Obj(Entry(r).get(), u"Request").get(), u"PostParams").get()),
            (std::vector<std::string>{"a=1", "b=2"}));
  // The request still reports ReadLength 0, so the entry decoded the body without storing it in
  // the request, which is what keeps the requests compact.
  EXPECT_EQ(r->GetResponseContent_ReadLength(), 0) << "the body was not read out into the request";
}

}  // namespace
