/*
 * Tests the request builder's helpers, which edit a request held as text lines. These helpers
 * split text into lines, join body lines with CRLF, and rewrite Content-Length, Host and
 * Content-Type lines in place. They also take the host from a URL and compare URLs as the request
 * would go out. `DraftFromRequest` turns a captured request into such lines.
 * `TvxHTTPRequestSender` builds a `plat::HttpCall` from them and may replace a multipart
 * placeholder with a file's bytes, but only when an upload permit allows the name. `StatusTextFor`
 * and `UploadProgressText` word the results.
 */
#include "cv/RequestBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vx/Exceptions.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vxtest/TempDir.h"
#include "wi/Request.h"

namespace cv {
namespace {

using Lines = std::vector<std::string>;

// Each case pairs input text with the lines it must split into. `why` is printed when a case
// fails.
TEST(RequestBuilderLines, TextLinesAndTheBodyAsSent) {
  struct Case {
    const char* why;
    std::string text;
    Lines lines;
  };
  const Case cases[] = {
      {"empty text, no lines", "", {}},
      {"a final break adds no line", "abc\n", {"abc"}},
      {"LF, CR LF and CR all end lines", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
      {"empty lines inside stay", "a\n\nb", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitTextLines(c.text), c.lines) << c.why;
  // Two lines of three characters go out as 10 bytes.
  const Lines body = SplitTextLines("abc\ndef");
  // Every line, the last included, ends in CRLF, so "abc" and "def" make 3+2+3+2 = 10 bytes.
  EXPECT_EQ(JoinBodyLines(body), "abc\r\ndef\r\n");
  // The length counts the joined bytes, not the characters typed.
  EXPECT_EQ(ContentLengthText(static_cast<int64_t>(JoinBodyLines(body).size())), "Content-Length: 10");
  // No lines give an empty body, not a lone CRLF.
  EXPECT_EQ(JoinBodyLines({}), "");
}

TEST(RequestBuilderLines, ContentLengthLineRewrittenOnlyWhenPresent) {
  Lines h = {"Host: a", "content-length:3", "Content-Length: 7"};
  // Only the first matching line is rewritten. It matches regardless of letter case or a missing
  // blank, and becomes the canonical "Content-Length: 10"; the later duplicate stays as it was.
  // The result tells whether any line matched.
  EXPECT_TRUE(RewriteContentLength(h, 10));
  EXPECT_EQ(h, (Lines{"Host: a", "Content-Length: 10", "Content-Length: 7"}));
  // A name that merely ends in Content-Length is no match, so the lines are left untouched and the
  // result is false.
  Lines none = {"Host: a", "X-Content-Length: 3"};
  EXPECT_FALSE(RewriteContentLength(none, 10));
  EXPECT_EQ(none, (Lines{"Host: a", "X-Content-Length: 3"}));
}

TEST(RequestBuilderLines, HostHeaderAppendedOnlyWhenNoneInAnyCase) {
  struct Case {
    const char* why;
    Lines before;
    bool appended;
  };
  const Case cases[] = {
      {"none", {}, true},
      {"lower case counts", {"host: a.test"}, false},
      {"upper case, no blank", {"HOST:x"}, false},
      {"a bare 'Host:' is longer than 4", {"Accept: */*", "Host:"}, false},
      {"too short to be one", {"Host"}, true},
      {"another name that begins alike", {"Hostname: a"}, true},
  };
  // Per the cases, a line counts as a Host header when it starts with "host:" in any letter case.
  // A bare "Host:" counts, while "Host" without a colon and "Hostname:" do not.
  for (const auto& c : cases) {
    Lines h = c.before;
    EXPECT_EQ(AppendHostHeader(h, "127.0.0.1"), c.appended) << c.why;
    // An appended line has no blank after the colon.
    if (c.appended) EXPECT_EQ(h.back(), "Host:127.0.0.1") << c.why;
    else EXPECT_EQ(h, c.before) << c.why;
  }
}

// The Host line the builder appended follows the URL of the next send; a line that is no longer
// exactly the one appended is the user's and stays; with a Host line of the user's beside it, the
// builder's goes, so the request never carries two.
TEST(RequestBuilderLines, AppendedHostLineFollowsTheURLTypedOnesStay) {
  // The exact line the builder appended on the previous send.
  const std::string mine = "Host:127.0.0.1:18650";
  struct Case {
    const char* why;
    Lines before;
    std::string_view appended;
    std::string_view host;
    Lines after;
    std::string answer;
  };
  const Case cases[] = {
      {"port and scheme changed: the line names the new port, where it stands",
       {"Accept: */*", mine, "X-A: 1"},
       mine,
       "127.0.0.1:18651",
       {"Accept: */*", "Host:127.0.0.1:18651", "X-A: 1"},
       "Host:127.0.0.1:18651"},
      {"the scheme's default port: the host alone", {mine}, mine, "127.0.0.1", {"Host:127.0.0.1"}, "Host:127.0.0.1"},
      {"another host", {mine}, mine, "localhost:18650", {"Host:localhost:18650"}, "Host:localhost:18650"},
      {"the same URL: unchanged", {mine}, mine, "127.0.0.1:18650", {mine}, mine},
      {"the user edited it: the user's", {"Host:127.0.0.1:1865"}, mine, "127.0.0.1:18651", {"Host:127.0.0.1:1865"}, ""},
      {"only alike in letter case: the user's",
       {"host:127.0.0.1:18650"},
       mine,
       "127.0.0.1:18651",
       {"host:127.0.0.1:18650"},
       ""},
      {"the user typed another one: the builder's goes",
       {mine, "Accept: */*", "Host: typed.test"},
       mine,
       "127.0.0.1:18651",
       {"Accept: */*", "Host: typed.test"},
       ""},
      {"the user typed one above it", {"host: typed.test", mine}, mine, "127.0.0.1:18651", {"host: typed.test"}, ""},
      {"none appended: nothing follows", {"Host: typed.test"}, "", "127.0.0.1:18651", {"Host: typed.test"}, ""},
      {"appended, then removed", {"Accept: */*"}, mine, "127.0.0.1:18651", {"Accept: */*"}, ""},
  };
  for (const auto& c : cases) {
    Lines h = c.before;
    // The result is the Host line the builder now owns, to remember for the next send, or "" when
    // none is the builder's. Per the cases, the remembered line is replaced in place only while it
    // is unchanged, byte for byte. It is dropped when the user has any Host line of their own,
    // above or below it. An edited line, or one differing only in letter case, is left as the
    // user's.
    EXPECT_EQ(FollowHostHeader(h, c.appended, c.host), c.answer) << c.why;
    EXPECT_EQ(h, c.after) << c.why;
    // After the send the window appends one only where none is left: one Host line either way.
    AppendHostHeader(h, c.host);
    // Only the two spellings used in these cases need matching.
    const auto isHost = [](const std::string& l) { return l.starts_with("Host:") || l.starts_with("host:"); };
    EXPECT_EQ(std::count_if(h.begin(), h.end(), isHost), 1) << c.why;
  }
}

TEST(RequestBuilderLines, HostOfUrl) {
  // User info and port are dropped, and the host's letter case is kept.
  EXPECT_EQ(HostOfUrl("http://user:pw@Example.com:8080/x?y=1"), "Example.com");
  // An IPv6 literal keeps its brackets.
  EXPECT_EQ(HostOfUrl("https://[::1]:443/"), "[::1]");
  EXPECT_EQ(HostOfUrl("http://a.test?q"), "a.test");
  // An empty authority or a missing "://" gives "".
  EXPECT_EQ(HostOfUrl("http://"), "");
  EXPECT_EQ(HostOfUrl("no-scheme"), "");
}

// The Host line the builder appends after a send names the server as the request addressed it: a
// port other than the scheme's default belongs to it, or the next send asks the server for another
// host and the capture records another URL.
TEST(RequestBuilderLines, HostHeaderOfUrlNamesANonDefaultPort) {
  const struct {
    const char *url, *host;
  } cases[] = {
      {"http://127.0.0.1:18431/a", "127.0.0.1:18431"},
      {"https://127.0.0.1:18432/a", "127.0.0.1:18432"},
      {"http://user:pw@Example.com:8080/x?y=1", "Example.com:8080"},
      {"http://h.test:443/", "h.test:443"},   // 443 is no default port of http
      {"https://h.test:80/", "h.test:80"},    // nor 80 of https
      {"https://[::1]:8443/", "[::1]:8443"},  // an IPv6 literal's colons are no port's
      {"http://h.test:8080?q", "h.test:8080"},
      {"http://h.test:80/a", "h.test"},  // the default goes unsaid
      {"HTTPS://h.test:443/a", "h.test"},
      {"http://h.test:080/a", "h.test"},
      {"https://[::1]:443/", "[::1]"},
      {"http://[::1]/", "[::1]"},
      {"http://h.test:/x", "h.test"},  // an empty port is the default
      {"http://h.test/a:1", "h.test"},
      {"ftp://h.test:21/", "h.test:21"},  // no default of ours
      {"http://", ""},
      {"no-scheme", ""},
  };
  // Per the cases, the port is kept unless it is the scheme's default. The scheme's letter case is
  // ignored, and 080 compares as 80. An empty port counts as the default, and a colon in the path
  // is not a port.
  for (const auto& c : cases) EXPECT_EQ(HostHeaderOfUrl(c.url), c.host) << c.url;
  Lines h = {"Accept: */*"};
  EXPECT_TRUE(AppendHostHeader(h, HostHeaderOfUrl("http://127.0.0.1:18431/a")));
  EXPECT_EQ(h.back(), "Host:127.0.0.1:18431");
}

// Per the cases, both URLs are normalised before comparing. Scheme and host fold to lower case.
// The default port, user info, a fragment and surrounding blanks are dropped, and an empty path
// becomes "/". Path and query then compare exactly. Non-http schemes match only when the strings
// are identical, and a URL with no host never matches.
TEST(RequestBuilderLines, SameRequestURLComparesAsTheRequestGoesOut) {
  struct Case {
    const char *builder, *captured;
    bool same;
  } cases[] = {
      {"http://example.test", "http://example.test/", true},  // the request line's "/"
      {"HTTP://Example.TEST:80/a?b=C#top", "http://example.test/a?b=C", true},
      {" https://u:pw@h.test:443/x ", "https://h.test/x", true},
      {"http://h.test?q=1", "http://h.test/?q=1", true},
      {"http://h.test:/x", "http://h.test/x", true},
      {"http://[::1]:80/", "http://[::1]/", true},
      {"http://[::1]/", "http://[::1]:8080/", false},
      {"http://h.test:8080/x", "http://h.test/x", false},
      {"https://h.test:80/", "https://h.test/", false},  // 80 is no default port of https
      {"http://h.test/x", "https://h.test/x", false},
      {"http://h.test/A", "http://h.test/a", false},  // the path's letter case counts
      {"http://h.test/x?a=1", "http://h.test/x?a=2", false},
      {"http://h.test/x", "http://h.test/x/", false},
      {"ftp://h.test/x", "ftp://h.test/x", true},  // no http URL: only itself
      {"ftp://h.test/x", "FTP://h.test/x", false},
      {"http://", "http://h.test/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SameRequestURL(c.builder, c.captured), c.same) << c.builder << " " << c.captured;
}

TEST(RequestBuilderLines, ContentTypeGetAndSet) {
  // The header name matches in any letter case. The value is trimmed at both ends, but its inner
  // blanks stay.
  EXPECT_EQ(GetContentType(Lines{"Host: a", "content-type:  text/x ; a=b  "}), "text/x ; a=b");
  EXPECT_EQ(GetContentType(Lines{"Host: a"}), "");
  struct Case {
    const char* why;
    Lines before;
    std::string value;
    Lines after;
  };
  const Case cases[] = {
      {"replaced in place, no blank", {"A: 1", "Content-Type: a", "B: 2"}, "b/c", {"A: 1", "Content-Type:b/c", "B: 2"}},
      {"appended when missing", {"A: 1"}, "b/c", {"A: 1", "Content-Type:b/c"}},
      {"removed by an empty value", {"content-type: a", "B: 2"}, "", {"B: 2"}},
      {"nothing to remove", {"B: 2"}, "", {"B: 2"}},
  };
  for (const auto& c : cases) {
    Lines h = c.before;
    // An existing line is overwritten where it stands as "Content-Type:value", with no blank. A
    // missing one is appended, and an empty value deletes the line.
    SetContentType(h, c.value);
    EXPECT_EQ(h, c.after) << c.why;
  }
}

// Same shape as the reissue tests' helper, but with the URL fixed.
vx::Ref<wi::IwiRequest> Captured(const std::string& head, const std::string& body, uint32_t optionalLength) {
  auto r = wi::NewRequest(true);
  r->GetRequestHeaders()->SetTextStr(head);
  r->SetURL("http://a.test/form?x=1");
  r->GetPostData()->WriteString(body);
  r->SetSR_OptionalLength(optionalLength);
  return r;
}

TEST(RequestBuilderDraft, FromACapturedRequest) {
  // "a=b\r\nc=d" is 3+2+3 = 8 bytes, the optional length given.
  auto r = Captured("POST /form?x=1 HTTP/1.0\r\nHost: a.test\r\nContent-Type: text/plain\r\n", "a=b\r\nc=d", 8);
  r->GetPostData()->SetPosition(3);
  // The URL comes from the request's stored URL, not from the request line's "/form?x=1". Header
  // lines leave out the request line, and the body is split into lines without their breaks.
  const RequestDraft d = DraftFromRequest(*r);
  EXPECT_EQ(d.method, "POST");
  EXPECT_EQ(d.url, "http://a.test/form?x=1");
  EXPECT_EQ(d.version, "HTTP/1.0");
  EXPECT_EQ(d.headerLines, (Lines{"Host: a.test", "Content-Type: text/plain"}));
  EXPECT_EQ(d.bodyLines, (Lines{"a=b", "c=d"}));
  EXPECT_EQ(r->GetPostData()->GetPosition(), 3) << "the stream's position is kept";

  // No optional length: no body, even with a stream.
  auto noLength = Captured("POST / HTTP/1.1\r\n", "a=b", 0);
  EXPECT_TRUE(DraftFromRequest(*noLength).bodyLines.empty());
  // A start line of fewer than three pieces raises.
  auto bad = Captured("GET /\r\nHost: a\r\n", "", 0);
  // "GET /" has only two pieces, so no version can be taken.
  EXPECT_THROW(DraftFromRequest(*bad), vx::Exception);
}

class SenderTest : public ::testing::Test {
 protected:
  TvxHTTPRequestSender Sender(const std::string& method, const Lines& headers, const Lines& body) {
    headers_ = headers;
    body_ = body;
    TvxHTTPRequestSender s;
    s.Method = method;
    s.Version = "HTTP/1.1";
    s.URL = "http://127.0.0.1/x";
    s.Headers = headers_;
    s.Body = body_;
    s.MayUploadFile = [](const std::string&) { return true; };
    // The lambda captures `this`, so a sender built here must not outlive the fixture.
    s.ReadFile = [this](const std::string& path) {
      read_.push_back(path);
      return ReadRegularFile(path);
    };
    return s;
  }
  Lines headers_, body_;
  Lines read_;
};

TEST_F(SenderTest, AnyMethodSendsTheBodyLinesUnlessAMultipartPost) {
  for (const char* method : {"GET", "PUT", "post"}) {
    auto s = Sender(method, {"Content-Type: text/plain"}, {"abc", "def"});
    const plat::HttpCall call = s.BuildCall();
    EXPECT_FALSE(call.multipart);
    // Any method, even a lowercase one, sends the body lines joined with CRLF, and the method text
    // is passed through unchanged.
    EXPECT_EQ(call.body, "abc\r\ndef\r\n") << method;
    EXPECT_EQ(call.method, method);
  }
  // A multipart type on another verb is not parsed.
  auto put = Sender("PUT", {"Content-Type: multipart/form-data; boundary=b"}, {"not multipart"});
  // A multipart type is parsed only for POST. For PUT the lines go out as plain text.
  EXPECT_EQ(put.BuildCall().body, "not multipart\r\n");
}

TEST_F(SenderTest, MultipartPartsUploadAFileOnlyForThePlaceholder) {
  vxtest::TempDir dir;
  // Three bytes with a NUL inside, written in binary, so the upload must carry raw bytes.
  std::ofstream(dir.File("real.bin"), std::ios::binary) << std::string("R\0F", 3);
  const std::string body =
      "--b\r\n"
      "Content-Disposition: form-data; name=\"up\"; filename=\"" + dir.File("real.bin") + "\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n"
      "<file content placeholder>\r\n"
      "--b\r\n"
      "Content-Disposition: form-data; name=\"captured\"; filename=\"/etc/passwd\"\r\n"
      "\r\n"
      "captured data\r\n"
      "--b\r\n"
      "Content-Disposition: form-data; name=\"gone\"; filename=\"" + dir.File("missing") + "\"\r\n"
      "\r\n"
      "<file content placeholder>\r\n"
      "--b\r\n"
      "Content-Disposition: form-data; name=\"folder\"; filename=\"" + dir.Path() + "\"\r\n"
      "\r\n"
      "<file content placeholder>\r\n"
      "--b\r\n"
      "Content-Disposition: form-data; name=\"p\"\r\n"
      "\r\n"
      "plain\r\n"
      "--b--\r\n";
  // The boundary is found among the parameters wherever it stands, quotes removed.
  auto s = Sender("POST", {"Content-Type: multipart/form-data; charset=x; BOUNDARY=\"b\""}, SplitTextLines(body));
  // The body is parsed into five fields.
  const plat::HttpCall call = s.BuildCall();
  ASSERT_TRUE(call.multipart);
  // The boundary is found though it stands after charset, is written in upper case and is quoted.
  EXPECT_EQ(call.boundary, "b");
  ASSERT_EQ(call.fields.size(), 5u);
  EXPECT_EQ(call.fields[0].name, "up");
  // An uploaded file's full path never leaves the machine; only its base name goes out.
  EXPECT_EQ(call.fields[0].fileName, "real.bin") << "only the base name goes out";
  EXPECT_EQ(call.fields[0].content, std::string("R\0F", 3));
  // A part with real captured content is sent as it stands. Its path is not even offered to the
  // reader, as `read_` shows below.
  EXPECT_EQ(call.fields[1].fileName, "") << "a captured path is never read";
  EXPECT_EQ(call.fields[1].content, "captured data");
  EXPECT_EQ(call.fields[2].fileName, "");
  // A missing file leaves the placeholder text and no file name.
  EXPECT_EQ(call.fields[2].content, "<file content placeholder>");
  EXPECT_EQ(call.fields[3].fileName, "") << "a folder is not a regular file";
  EXPECT_EQ(call.fields[4].content, "plain");
  // The reader is asked for every placeholder path, in body order. The missing file and the folder
  // fail there and are not uploaded.
  EXPECT_EQ(read_, (Lines{dir.File("real.bin"), dir.File("missing"), dir.Path()}));
}

// A placeholder part uploads its file only when the permit allows the name (it was typed in the
// builder, not carried in by a capture or a log), and only a regular file of at most 1 GiB that is
// not reached through a link.
TEST_F(SenderTest, APlaceholderUploadsOnlyAPermittedRegularFile) {
  vxtest::TempDir dir;
  std::ofstream(dir.File("real.bin"), std::ios::binary) << "REAL";
  std::filesystem::create_symlink(dir.File("real.bin"), dir.File("link.bin"));
  { std::ofstream big(dir.File("big.bin"), std::ios::binary); }
  // 2^30 + 1 = 1073741825 bytes, one byte over the cap.
  std::filesystem::resize_file(dir.File("big.bin"), (std::uintmax_t{1} << 30) + 1);  // sparse: no disk used
  struct Row {
    const char* why;
    std::string file;
    UploadPermit permit;
    bool uploaded;
    bool read;
  };
  const UploadPermit all = [](const std::string&) { return true; };
  const std::string real = dir.File("real.bin");
  // A refused or absent permit stops the read entirely. A link or an oversized file is read but
  // rejected, so its placeholder stays.
  const Row rows[] = {
      {"a permitted regular file", real, all, true, true},
      {"a name that came with a capture", real, [&](const std::string& f) { return f != real; }, false, false},
      {"no permit given", real, nullptr, false, false},
      {"a link to a regular file", dir.File("link.bin"), all, false, true},
      {"a file over the 1 GiB cap", dir.File("big.bin"), all, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    read_.clear();
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"up\"; filename=\"" + row.file +
                             "\"\r\n\r\n<file content placeholder>\r\n--b--\r\n";
    auto s = Sender("POST", {"Content-Type: multipart/form-data; boundary=b"}, SplitTextLines(body));
    // A null permit counts as a refusal.
    s.MayUploadFile = row.permit;
    const plat::HttpCall call = s.BuildCall();
    ASSERT_EQ(call.fields.size(), 1u);
    EXPECT_EQ(call.fields[0].content, row.uploaded ? "REAL" : "<file content placeholder>");
    EXPECT_EQ(call.fields[0].fileName, row.uploaded ? "real.bin" : "");
    EXPECT_EQ(read_.size(), row.read ? 1u : 0u);
  }
}

TEST(RequestBuilderUpload, PlaceholderFileNames) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"a\"; filename=\"/x/a\"\r\n\r\n<file content placeholder>\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"b\"; filename=\"/x/b\"\r\n\r\nbytes\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\n<file content placeholder>\r\n--b--\r\n";
  // Only part a qualifies: part b has real bytes and part c has no file name.
  EXPECT_EQ(PlaceholderFileNames(body, "multipart/form-data; boundary=b"), Lines{"/x/a"});
  EXPECT_TRUE(PlaceholderFileNames(body, "text/plain").empty());
  // An unparseable body gives no names instead of raising, unlike `BuildCall` below.
  EXPECT_TRUE(PlaceholderFileNames("--b\r\n", "multipart/form-data; boundary=b").empty()) << "does not parse";
}

TEST_F(SenderTest, InvalidMultipartBodyRaisesBeforeSending) {
  // A multipart type without a boundary raises in `BuildCall`, so nothing is sent.
  auto s = Sender("POST", {"Content-Type: multipart/form-data"}, {"--b", "x"});
  EXPECT_THROW(s.BuildCall(), vx::Exception);
}

TEST(RequestBuilderStatus, TextsAndWeights) {
  using O = plat::HttpOutcome;
  struct Case {
    plat::HttpResult result;
    std::string text;
    bool bold, setsWeight;
  };
  const auto result = [](O o, int status = 0, std::string content = {}, std::string type = {}) {
    plat::HttpResult r;
    r.outcome = o;
    r.status = status;
    r.content = std::move(content);
    r.contentType = std::move(type);
    return r;
  };
  // A failure with the client's reason.
  const auto failed = [](O o, std::string error) {
    plat::HttpResult r;
    r.outcome = o;
    r.error = std::move(error);
    return r;
  };
  // Done reports the 5 bytes of "hello" and the content type. The client's reason follows " - ",
  // except for Aborted. Failures are bold and set the weight; Done and Interrupted are not.
  const Case cases[] = {
      {result(O::Done, 200, "hello", "text/html"), " HTTP Done.   ByteReceived:5  ContentType:text/html", false, false},
      {result(O::DoneInterrupted), " HTTP Interrupted", false, false},
      {result(O::HttpError, 404), " HTTP Error Code:404", true, true},
      {result(O::Aborted), " HTTP Aborted", true, true},
      {result(O::AnyError), " HTTP Unknown Error", true, true},
      {result(O::ConnectionLost), " HTTP Connection Lost", true, true},
      {result(O::HostUnreachable), " Host Unreachable!", true, true},
      // The client's reason follows the outcome's text, so the user sees why.
      {failed(O::AnyError, "SSL certificate problem: self-signed certificate"),
       " HTTP Unknown Error - SSL certificate problem: self-signed certificate", true, true},
      {failed(O::AnyError, "only http and https URLs can be sent"),
       " HTTP Unknown Error - only http and https URLs can be sent", true, true},
      {failed(O::HostUnreachable, "Failed to connect to 127.0.0.1 port 9: Connection refused"),
       " Host Unreachable! - Failed to connect to 127.0.0.1 port 9: Connection refused", true, true},
      {failed(O::ConnectionLost, "Empty reply from server"), " HTTP Connection Lost - Empty reply from server", true,
       true},
      {failed(O::DoneInterrupted, "transfer closed with 90 bytes remaining to read"),
       " HTTP Interrupted - transfer closed with 90 bytes remaining to read", false, false},
      {failed(O::Aborted, "aborted"), " HTTP Aborted", true, true},  // the user's own doing
  };
  for (const auto& c : cases) {
    const BuilderStatus s = StatusTextFor(c.result);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.bold, c.bold) << c.text;
    EXPECT_EQ(s.setsWeight, c.setsWeight) << c.text;
  }
  // The rate shows one decimal, 12.34 to 12.3, and 3725 s = 1 h 2 min 5 s shows as 1:02:05.
  EXPECT_EQ(UploadProgressText(50, 12.34, 3725),
            "Upload Progress:50%   Transfer rate: 12.3 Kb/s   Estimated time left: 1:02:05");
  EXPECT_EQ(UploadProgressText(100, 0, 0), "Upload Progress:100%   Transfer rate: 0.0 Kb/s   Estimated time left: 0:00:00");
}

}  // namespace
}  // namespace cv
