/*
 * Tests how a request turns captured bytes or given header text into response headers, a raw body
 * and a decoded body, and the values derived from them: status, content type, header values,
 * sizes, duration, post data and a file name for saving. Most tests build a request with
 * NewRequest, feed it socket bytes or raw headers, then compare getters with expected values.
 * ScopedIsIEAddon switches between the stand-alone path, which parses the received bytes itself,
 * and the add-on path, where headers and body arrive already filled. The capped fixture lowers the
 * inflate limit for one test and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "ScopedEdition.h"
#include "TestCases.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/SysUtil.h"
#include "vx/ZLibStreams.h"
#include "vxtest/Deflate.h"
#include "wi/ProcessFiles.h"
#include "wi/Request.h"

using namespace vx;
using namespace wi;

namespace {

using vxtest::Deflate;

using test::Lines;
using test::ScopedIsIEAddon;

// Appends the bytes before setting the close stage, because PrepareContent leaves a request that
// has not reached re_REQUEST_CLOSE untouched.
Ref<IwiRequest> Finished(const std::string& received) {
  auto r = NewRequest(true);
  r->AppendSocketRecv(received);
  r->SetRequest_Stage(re_REQUEST_CLOSE);
  return r;
}

// One expected outcome of PrepareContent: the header lines, the raw body after de-chunking, the
// decoded body and the read length.
struct PipelineRow {
  const char* why;
  std::string received;
  Lines headers;
  std::string raw;
  std::string decoded;
  int64_t readLength = -1;  // the raw body's size as received (chunked: with its framing); -1: raw's size
};

TEST(ContentPipeline, Table) {
  ScopedIsIEAddon standAlone(false);
  const std::string page = "hello hello hello";
  const std::string h = "HTTP/1.1 200 OK\r\n";
  // Read lengths count chunk framing. In "chunked, complete", 15 is "5\r\n" (3), "hello\r\n" (7)
  // and "0\r\n\r\n" (5); the cut row has only the first 10. In "chunked gzip", 16 is 5 for the
  // first chunk's framing, 4 for a two-hex-digit size line, 2 after the data and 5 for the last
  // chunk.
  const PipelineRow rows[] = {
      {"interim response first",
       "HTTP/1.1 100 Continue\r\n\r\n" + h + "Content-Length: 5\r\n\r\nhello",
       {"HTTP/1.1 200 OK", "Content-Length: 5"},
       "hello",
       "hello"},
      {"no start line", "just bytes", {"HTTP/1.0 200 Simple Response"}, "", ""},
      {"chunked, complete",
       h + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"},
       "hello",
       "hello",
       15},
      {"chunked, cut after the data",
       h + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"},
       "hello",
       "",
       10},
      {"gzip in lower case",
       h + "Content-Encoding: gzip\r\n\r\n" + Deflate(page, 31),
       {"HTTP/1.1 200 OK", "Content-Encoding: gzip"},
       Deflate(page, 31),
       page},
      {"deflate, zlib-wrapped",
       h + "Content-Encoding: deflate\r\n\r\n" + Deflate(page, 15),
       {"HTTP/1.1 200 OK", "Content-Encoding: deflate"},
       Deflate(page, 15),
       page},
      {"deflate, raw",
       h + "Content-Encoding: Deflate\r\n\r\n" + Deflate(page, -15),
       {"HTTP/1.1 200 OK", "Content-Encoding: Deflate"},
       Deflate(page, -15),
       page},
      {"chunked gzip",
       h + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + "8\r\n" + Deflate(page, 31).substr(0, 8) +
           "\r\n" +
           [&] {
             // Splits the gzip stream across two chunks, so de-chunking must join them before
             // inflating.
             const std::string rest = Deflate(page, 31).substr(8);
             char size[16];
             // Chunk sizes are hexadecimal, and %zx prints the size_t length that way.
             std::snprintf(size, sizeof size, "%zx\r\n", rest.size());
             return size + rest + "\r\n0\r\n\r\n";
           }(),
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Content-Encoding: gzip"},
       Deflate(page, 31),
       page,
       static_cast<int64_t>(Deflate(page, 31).size()) + 16},
      {"br is left as it is",
       h + "Content-Encoding: br\r\n\r\nxyz",
       {"HTTP/1.1 200 OK", "Content-Encoding: br"},
       "xyz",
       "xyz"},
      {"a broken gzip body stays as it came",
       h + "Content-Encoding: gzip\r\n\r\nplain text",
       {"HTTP/1.1 200 OK", "Content-Encoding: gzip"},
       "plain text",
       "plain text"},
      {"headers only", h + "Content-Length: 0\r\n\r\n", {"HTTP/1.1 200 OK", "Content-Length: 0"}, "", ""},
  };
  // Each row goes through Finished and then PrepareContent. An interim 100 response is dropped
  // from the headers, and bytes with no start line get a synthesized simple-response header and an
  // empty body.
  for (const auto& row : rows) {
    auto r = Finished(row.received);
    r->PrepareContent();
    EXPECT_EQ(r->GetResponseHeaders()->ToArray(), row.headers) << row.why;
    EXPECT_EQ(r->GetResponseContent()->AsString(), row.raw) << row.why;
    EXPECT_EQ(r->GetDecompressContent()->AsString(), row.decoded) << row.why;
    // A readLength of -1 means the row expects the read length to equal the raw body's size.
    EXPECT_EQ(r->GetResponseContent_ReadLength(),
              row.readLength >= 0 ? row.readLength : static_cast<int64_t>(row.raw.size()))
        << row.why;
    // Running it again gives the same (the received bytes are parsed afresh).
    r->PrepareContent();
    // Only the decoded body is compared again; it must match the first run rather than decode
    // already decoded data.
    EXPECT_EQ(r->GetDecompressContent()->AsString(), row.decoded) << row.why;
  }
}

TEST(ContentPipeline, UnfinishedRequestsAndTheAddOnPath) {
  ScopedIsIEAddon standAlone(false);
  auto r = NewRequest(true);
  r->AppendSocketRecv("HTTP/1.1 200 OK\r\n\r\nbody");
  // The stage was never set to close, so the headers stay empty.
  r->PrepareContent();  // not finished: nothing happens
  EXPECT_EQ(r->GetResponseHeaders()->GetCount(), 0);

  // The add-on fills headers and raw body itself; a truncated chunked body is de-chunked once.
  ScopedIsIEAddon addOn(true);
  auto a = NewRequest(true);
  a->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n");
  a->GetResponseContent()->WriteString("5\r\nhello\r\n");
  // 10 is the framed size of "5\r\nhello\r\n", with no closing zero chunk.
  a->SetResponseContent_ReadLength(10);
  a->SetRequest_Stage(re_REQUEST_CLOSE);
  a->PrepareContent();
  EXPECT_EQ(a->GetResponseContent()->AsString(), "hello");
  // The truncated chunked body yields no decoded content on this first run, matching the
  // stand-alone "cut after the data" row.
  EXPECT_EQ(a->GetDecompressContent()->GetSize(), 0);
  EXPECT_NO_THROW(a->PrepareContent());  // "hello" is not read as chunk framing again
  // On the second run the raw body is already "hello", so it decodes as is.
  EXPECT_EQ(a->GetDecompressContent()->AsString(), "hello");
}

// Without socket capture the add-on's body is what the browser read through WinINet, already
// de-chunked: a body that itself looks like chunk framing comes out unchanged, raw and decoded.
TEST(ContentPipeline, AddOnBodyReadWithoutSocketCaptureIsNotDechunkedAgain) {
  ScopedIsIEAddon addOn(true);
  // Forces the no-capture add-on path, where the body is treated as already de-chunked.
  SetSocketCaptureAvailableForTesting(false);
  const std::string body = "5\r\nhello\r\n0\r\n\r\n";
  auto r = NewRequest(true);
  r->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n");
  r->GetResponseContent()->WriteString(body);
  r->SetResponseContent_ReadLength(static_cast<int64_t>(body.size()));
  r->SetRequest_Stage(re_REQUEST_CLOSE);
  r->PrepareContent();
  const std::string raw = r->GetResponseContent()->AsString();
  const std::string decoded = r->GetDecompressContent()->AsString();
  // Restores the default before the expectations so the override cannot leak into later tests; the
  // results were copied out first.
  SetSocketCaptureAvailableForTesting(std::nullopt);
  EXPECT_EQ(raw, body);
  EXPECT_EQ(decoded, body);
}

// Lowers the decoded-size cap for one test; TearDown puts the setting back even when an assertion failed.
class ContentPipelineCapped : public ::testing::Test {
 protected:
  // 1 << 20 is 1 MiB.
  void SetUp() override { SetMaxInflatedSize(1 << 20); }
  void TearDown() override { SetMaxInflatedSize(previous_); }

 private:
  // Initialized when the fixture is constructed, before SetUp runs, so it holds the limit that was
  // in force before it was lowered.
  const int64_t previous_ = GetMaxInflatedSize();
};

// Bodies that inflate beyond the cap keep what was decoded up to it, trace, and raise nothing.
TEST_F(ContentPipelineCapped, DecodedSizeIsCapped) {
  ScopedIsIEAddon standAlone(false);
  // 4 MiB of 'a', four times the cap, so inflating must stop early.
  const std::string big(4 << 20, 'a');
  auto r = Finished("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + Deflate(big, 31));
  EXPECT_NO_THROW(r->PrepareContent());
  const int64_t size = r->GetDecompressContent()->GetSize();
  // The kept size may fall short of the cap by up to 64 KiB but never exceed it.
  EXPECT_GT(size, (1 << 20) - 65536);
  EXPECT_LE(size, 1 << 20);
  // What was kept is an uncorrupted prefix of the original.
  EXPECT_EQ(r->GetDecompressContent()->AsString(), std::string(size, 'a'));
}

TEST(Request, StatusValues) {
  auto r = NewRequest(true);
  EXPECT_EQ(r->GetStatusText(), "");
  // Without headers the text is empty and the code is -1.
  EXPECT_EQ(r->GetStatusCode(), -1);
  r->SetResponseRawHeaders("HTTP/1.1 404 Not Found\r\nA: b\r\n");
  EXPECT_EQ(r->GetStatusText(), "404 Not Found");
  EXPECT_EQ(r->GetStatusCode(), 404);
  r->SetResponseRawHeaders("HTTP/1.1 200\r\n");  // some servers send no reason phrase
  EXPECT_EQ(r->GetStatusText(), "200");
  EXPECT_EQ(r->GetStatusCode(), 200);
  // A code must be three digits that parse as a number; "20", "abc" and an overflowing value all
  // give -1.
  r->SetResponseRawHeaders("HTTP/1.1 20\r\n");
  EXPECT_EQ(r->GetStatusCode(), -1);
  r->SetResponseRawHeaders("HTTP/1.1 abc OK\r\n");
  EXPECT_EQ(r->GetStatusCode(), -1);
  r->SetResponseRawHeaders("HTTP/1.1 99999999999 OK\r\n");
  EXPECT_EQ(r->GetStatusCode(), -1);
  // After a failed send, the status text is the stored error message.
  r->SetSR_Result(false);
  r->SetSR_ErrorMessage("Connection refused");
  EXPECT_EQ(r->GetStatusText(), "Connection refused");
  r->SetSR_Result(true);

  // A cached response: the stored 200 shows as 304, the status text as "(Cache)", the code as -1.
  r->SetResponseCameFromCache(true);
  // Only an exact 200 is rewritten to 304; the "2000" line below stays as it came.
  r->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n");
  EXPECT_EQ(r->GetResponseHeaders()->Get(0), "HTTP/1.1 304 Not Modified");
  r->SetResponseRawHeaders("HTTP/1.1 2000 OK\r\n");
  EXPECT_EQ(r->GetResponseHeaders()->Get(0), "HTTP/1.1 2000 OK");
  r->SetRequestCameFromCache(true);
  EXPECT_EQ(r->GetStatusText(), "(Cache)");
  EXPECT_EQ(r->GetStatusCode(), -1);
}

TEST(Request, ContentTypeFallbacks) {
  struct Row {
    const char* why;
    std::string headers;
    std::string url;
    bool fromCache = false;
    bool nonHttp = false;
    std::string expected;
  };
  const Row rows[] = {
      {"header, parameters cut", "HTTP/1.1 200 OK\r\nContent-Type:  text/html; charset=utf-8\r\n", "", false, false,
       "text/html"},
      {"non-HTTP response", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", "", false, true, "text/html"},
      {"from the URL", "HTTP/1.1 200 OK\r\n", "http://h/site.css", false, false, "text/css"},
      {"URL without extension", "HTTP/1.1 200 OK\r\n", "http://h/path", false, false, "(None)"},
      {"nothing at all", "", "", false, false, "(None)"},
      {"cache snapshot header", "HTTP/1.1 200 OK\r\n", "http://h/x.css", true, false, "image/gif"},
  };
  for (const auto& row : rows) {
    auto r = NewRequest(true);
    r->SetResponseRawHeaders(row.headers);
    r->SetURL(row.url);
    r->SetNonHTTPResponse(row.nonHttp);
    r->SetResponseCameFromCache(row.fromCache);
    // Every row gets an image/gif snapshot, but only the row marked as coming from cache takes its
    // type from it, even over a .css URL.
    r->GetAfterRequestCacheInfo()->SetHeaderInfo("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n");
    // The snapshot is changed through its own object, so a new revision is forced here before the
    // derived content type is read.
    r->MarkChanged();
    EXPECT_EQ(r->GetContentType(), row.expected) << row.why;
  }
  // The cache snapshot without a type: the type of its local file's extension.
  auto r = NewRequest(true);
  r->SetResponseCameFromCache(true);
  {
    // The scoped update plays the same role as MarkChanged for the edit made inside it.
    RequestUpdate update(r.get());
    r->GetAfterRequestCacheInfo()->SetLocalFileName("page.htm");
  }
  EXPECT_EQ(r->GetContentType(), "text/html");
}

// The derived values are computed once per revision; a change through the request recomputes them.
TEST(Request, DerivedValuesFollowTheRevision) {
  auto r = NewRequest(true);
  r->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n");
  EXPECT_EQ(r->GetContentType(), "text/plain");
  const uint64_t rev = r->GetRevision();
  EXPECT_EQ(r->GetContentType(), "text/plain");
  EXPECT_EQ(r->GetRevision(), rev);  // reading changes nothing
  // Replacing the headers makes both the content type and the status code follow the new text.
  r->SetResponseRawHeaders("HTTP/1.1 500 Oops\r\nContent-Type: text/css\r\n");
  EXPECT_EQ(r->GetContentType(), "text/css");
  EXPECT_EQ(r->GetStatusCode(), 500);
}

TEST(Request, HeaderValues) {
  ScopedIsIEAddon standAlone(false);
  auto r = NewRequest(true);
  r->GetRequestHeaders()->SetTextStr(
      "POST /f HTTP/1.1\r\nCookie: a=1; b=2\r\nContent-Type:  application/x-www-form-urlencoded; charset=x\r\n");
  r->GetRequestHeaders()->Add("");  // a trailing empty line is dropped by every reader
  // Three lines: the start line and two headers, with the added empty line not counted.
  EXPECT_EQ(r->GetRequestHeaders()->GetCount(), 3);
  EXPECT_EQ(r->GetOR_Verb(), "POST");
  r->SetOR_Verb("PUT");
  EXPECT_EQ(r->GetOR_Verb(), "PUT");
  EXPECT_EQ(r->GetCookie(), " a=1; b=2");  // the value as it stands, blank included
  // Parameters after ";" and leading blanks are removed; the value is not returned raw.
  EXPECT_EQ(r->GetRequestContentType(), "application/x-www-form-urlencoded");
  r->SetResponseRawHeaders(
      "HTTP/1.1 302 Found\r\nSet-Cookie: a=1\r\nLocation: /next\r\nset-cookie : b=2; Path=/\r\n"
      "Content-Encoding:  GZIP \r\nTransfer-Encoding: Chunked\r\n");
  // Set-Cookie is matched regardless of case and of a blank before the colon, and each value ends
  // with CR LF.
  EXPECT_EQ(r->GetSetCookies(), " a=1\r\n b=2; Path=/\r\n");
  // The encoding comes back raw, yet IsCompressed and IsChunked still match despite the upper case
  // and blanks.
  EXPECT_EQ(r->GetContentEncoding(), "  GZIP ");
  EXPECT_TRUE(r->IsCompressed());
  EXPECT_TRUE(r->IsChunked());
  EXPECT_EQ(r->GetRedirectURL(), " /next");  // stored once, blank included
  r->SetResponseRawHeaders("HTTP/1.1 200 OK\r\n");
  // The redirect URL stays after the headers are replaced by ones without a Location.
  EXPECT_EQ(r->GetRedirectURL(), " /next");

  auto s = NewRequest(true);
  s->GetRequestHeaders()->SetTextStr("BROKEN\r\n");
  // A start line without a verb, path and version makes the verb getter raise.
  EXPECT_THROW(s->GetOR_Verb(), EStringListError);
  ScopedIsIEAddon addOn(true);
  auto a = NewRequest(true);
  a->SetResponseRawHeaders("HTTP/1.1 302 Found\r\nLocation: /x\r\n");
  EXPECT_EQ(a->GetRedirectURL(), "");  // the add-on returns only what its producer stored
}

TEST(Request, SizesAndRatio) {
  ScopedIsIEAddon standAlone(false);
  auto r = Finished("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + Deflate(std::string(1000, 'x'), 31));
  r->PrepareContent();
  // With no size set, the received size is the length of the receive stream.
  EXPECT_EQ(r->GetReceivedSize(), static_cast<int32_t>(r->GetSocket_RecvStream()->GetSize()));
  r->SetSocket_RecvSize(77);
  // A size that was set explicitly overrides the stream length for both the received and response
  // sizes.
  EXPECT_EQ(r->GetReceivedSize(), 77);
  EXPECT_EQ(r->GetResponseSize(), 77);
  EXPECT_EQ(r->GetContentLength(), 1000);  // no header, finished: the decoded size
  const double ratio = r->GetCompressionRatio();
  // Ratio is (decoded - read) / decoded; here decoded is 1000 bytes.
  EXPECT_NEAR(ratio, (1000.0 - r->GetResponseContent_ReadLength()) / 1000.0, 1e-9);
  r->SetResponseCameFromCache(true);
  // A cached response reports no compression.
  EXPECT_EQ(r->GetCompressionRatio(), 0);

  auto c = NewRequest(true);
  c->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n");
  // A non-numeric Content-Length gives -1, while a padded " 42 " is trimmed and parsed.
  EXPECT_EQ(c->GetContentLength(), -1);
  c->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nContent-Length:  42 \r\n");
  EXPECT_EQ(c->GetContentLength(), 42);
  c->SetResponseRawHeaders("HTTP/1.1 200 OK\r\n");
  {
    RequestUpdate update(c.get());
    c->GetAfterRequestCacheInfo()->SetURLInCache(true);
    c->GetAfterRequestCacheInfo()->SetFileSize(9);
  }
  // With no Content-Length header, a cached URL's file size is used.
  EXPECT_EQ(c->GetContentLength(), 9);

  auto s = NewRequest(true);
  s->AppendSocketSend("GET / HTTP/1.1\r\n\r\n");
  // 18 is the length of "GET / HTTP/1.1" (14) plus two CR LF pairs (4).
  EXPECT_EQ(s->GetSentSize(), 18);
  s->SetSocket_SendSize(5);
  EXPECT_EQ(s->GetSentSize(), 5);
}

TEST(Request, Duration) {
  auto r = NewRequest(true);
  EXPECT_EQ(r->GetDuration(), 0);  // no end
  r->GetTimingInfos()->SetStartTick(1000);
  r->GetTimingInfos()->SetRequestComplete(2000);
  // The ticks span 2000 - 1000 = 1000 ms.
  EXPECT_EQ(r->GetDuration(), 1000);  // rounded, never 999
  r->SetTimeStart(DateTime{45000.0});
  // 1/86400 of a day is one second; the result is rounded to 1000 ms despite floating-point error.
  r->SetTimeEnd(DateTime{45000.0 + 1.0 / 86400.0});
  EXPECT_EQ(r->GetDuration(), 1000);
  r->SetTimeEnd(DateTime{44999.0});
  // An end before the start gives 0, not a negative duration.
  EXPECT_EQ(r->GetDuration(), 0);  // the start after the end

  // An unfinished request loaded from a log: its stored start and no end; its ticks (a written 0
  // reads back as the start tick) come from another machine's clock and give it no end.
  auto loaded = NewRequest(true);
  loaded->SetTimeStart(DateTime{45000.0});
  loaded->SetTimeEnd(DateTime{});
  loaded->GetTimingInfos()->SetStartTick(5000);
  loaded->GetTimingInfos()->SetRequestComplete(5000);
  EXPECT_EQ(loaded->GetTimeEnd().Days, 0.0);
  EXPECT_EQ(loaded->GetTimeStart().Days, 45000.0);
  EXPECT_EQ(loaded->GetDuration(), 0);
}

TEST(Request, PostDataIsRebuiltFromTheSentBytes) {
  ScopedIsIEAddon standAlone(false);
  auto r = NewRequest(true);
  r->GetRequestHeaders()->SetTextStr("POST /f HTTP/1.1\r\nHost: h\r\n");
  r->AppendSocketSend("POST /f HTTP/1.1\r\nHost: h\r\n\r\na=b");
  // An optional length of 3 selects "a=b", the bytes after the empty line ending the header block.
  r->SetSR_OptionalLength(3);
  EXPECT_EQ(r->GetPostData()->AsString(), "a=b");
  EXPECT_EQ(r->GetSR_OptionalLength(), 3u);
  // More body bytes arrive; the next call copies the body afresh instead of appending it again.
  r->AppendSocketSend("&c=d");
  r->SetSR_OptionalLength(7);
  EXPECT_EQ(r->GetPostData()->AsString(), "a=b&c=d");
  // Reading twice gives the same text, showing the body is copied afresh and not appended again.
  EXPECT_EQ(r->GetPostData()->AsString(), "a=b&c=d");
  EXPECT_EQ(r->GetSR_OptionalLength(), 7u);

  auto lf = NewRequest(true);  // bare LF line ends: the body starts after the empty line
  lf->AppendSocketSend("POST /f HTTP/1.1\nHost: h\n\nxyz");
  lf->SetSR_OptionalLength(3);
  EXPECT_EQ(lf->GetPostData()->AsString(), "xyz");

  ScopedIsIEAddon addOn(true);
  auto a = NewRequest(true);
  a->AppendSocketSend("POST / HTTP/1.1\r\n\r\nq");
  a->SetSR_OptionalLength(1);
  EXPECT_EQ(a->GetPostData()->GetSize(), 0);  // the add-on's producer fills it
}

// Each row sets the object name, a content type and an optional Host, then checks the file name
// derived from them.
TEST(Request, FileNameForSaving) {
  struct Row {
    const char* objectName;
    const char* headers;  // response headers (content type)
    const char* host;
    std::string expected;
  };
  // A query's "?" and characters that are invalid in file names are dropped. A host loses "www"
  // parts regardless of case and gets "_" for dots. Names of only dots or with no usable
  // characters become "content".
  const Row rows[] = {
      {"/images/logo.png", "", "", "logo.png"},
      {"/", "", "", ".html"},
      {"/app/", "", "", "app.html"},
      {"/search?q=1", "Content-Type: text/html", "", "searchq=1.html"},
      {"", "Content-Type: text/html", "www.Ex.WWW.com", "Ex_com.html"},
      {"", "", "", "content"},  // nothing usable
      {"/..", "", "", "content"},
      {"/.", "", "", "content"},
      {"/a\x01"
       "b\x7f.txt",
       "", "", "ab.txt"},  // control characters dropped
      {"/x:..", "", "", "content"},
      {"/a*b|c<d>e\"f,g.txt", "", "", "abcdefg.txt"},
  };
  for (const auto& row : rows) {
    auto r = NewRequest(true);
    r->SetOR_ObjectName(row.objectName);
    r->SetResponseRawHeaders(std::string("HTTP/1.1 200 OK\r\n") + row.headers + "\r\n");
    // An empty host leaves the request headers unset, so the name comes from the object name
    // alone.
    if (*row.host) r->GetRequestHeaders()->SetTextStr(std::string("GET / HTTP/1.1\r\nHost: ") + row.host + "\r\n");
    EXPECT_EQ(GetRequestFileName(r.get()), row.expected) << row.objectName;
  }
  auto r = NewRequest(true);
  // 400 characters plus ".tar.gz" is cut to 255 while keeping the final ".gz".
  r->SetOR_ObjectName("/" + std::string(400, 'n') + ".tar.gz");
  const std::string name = GetRequestFileName(r.get());
  EXPECT_EQ(name.size(), 255u);
  EXPECT_EQ(name.substr(name.size() - 3), ".gz");
  // An extension that alone is too long gives the fallback name.
  r->SetOR_ObjectName("/a." + std::string(300, 'e'));
  EXPECT_EQ(GetRequestFileName(r.get()), "content");
}

}  // namespace
