/*
 * Checks the stream view's text builders against requests assembled in memory. It covers the
 * status line under each side and the request and response texts in the socket, add-on socket and
 * reconstructed fill modes. It also covers the map from HTTP status codes to heading lines of the
 * status help text. Socket builds a request holding only captured socket bytes. Rebuildable adds
 * parsed headers, post data and response content, so a reconstructed view can be compared with the
 * captured one.
 */
#include <gtest/gtest.h>

#include <string>

#include "ScopedEdition.h"
#include "cv/StreamView.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "wi/Request.h"

namespace cv {
namespace {

// sendSize and recvSize are the byte counts on the wire, which the status texts set beside the
// captured plain counts.
vx::Ref<wi::IwiRequest> Socket(bool tls, uint32_t sendSize, uint32_t recvSize) {
  auto r = wi::NewRequest(true);
  r->SetSocketFlags(tls ? wi::kSocketFlagSecure : 0);
  r->AppendSocketSend("GET / HTTP/1.1\r\nHost: a\r\n\r\n");  // 27 bytes
  r->AppendSocketRecv("HTTP/1.1 200 OK\nContent-Length: 2\n\nok");  // 37 bytes, LF only
  r->SetSocket_SendSize(sendSize);
  r->SetSocket_RecvSize(recvSize);
  r->SetSocket_RemoteAddr("93.184.216.34:443");
  r->SetSocket_LocalAddr("10.0.0.2:51000");
  return r;
}

TEST(StreamView, StatusTexts) {
  struct Row {
    bool tls;
    uint32_t send, recv;
    std::string request, response;
  };
  // The encrypted count appears only when TLS is set and the wire size is nonzero. Every row takes
  // its plain count from the captured bytes, 27 and 37.
  const Row rows[] = {
      {true, 120, 300, "27 bytes(120 encrypted) sent to 93.184.216.34:443",
       "37 bytes(300 encrypted) received by 10.0.0.2:51000"},
      {true, 0, 0, "27 bytes sent to 93.184.216.34:443", "37 bytes received by 10.0.0.2:51000"},
      {false, 27, 37, "27 bytes sent to 93.184.216.34:443", "37 bytes received by 10.0.0.2:51000"},
  };
  for (const Row& row : rows) {
    const StreamStatusTexts t = BuildStreamStatusTexts(*Socket(row.tls, row.send, row.recv));
    EXPECT_EQ(t.request, row.request);
    EXPECT_EQ(t.response, row.response);
  }
}

TEST(StreamView, SocketStreamsShowTheCapturedBytes) {
  for (const bool tls : {false, true}) {
    const StreamTexts t = BuildStreamTexts(*Socket(tls, 27, 37), StreamFillMode::SocketStreams);
    EXPECT_EQ(t.request.text, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    // Socket mode keeps every captured byte in both the text and the hex view, so the two are
    // equal.
    EXPECT_EQ(t.request.hex, t.request.text);  // every byte, the last line break included
    EXPECT_EQ(t.response.hex, "HTTP/1.1 200 OK\nContent-Length: 2\n\nok");  // LF stays LF
    EXPECT_TRUE(t.response.captured);
  }
  EXPECT_EQ(StreamFillModeFor(Edition::StandAlone), StreamFillMode::SocketStreams);
  EXPECT_EQ(StreamFillModeFor(Edition::AddOn), StreamFillMode::AddonSocketStreams);
}

vx::Ref<wi::IwiRequest> Rebuildable(bool interim) {
  auto r = Socket(false, 27, 37);
  r->GetRequestHeaders()->Add("POST /f HTTP/1.1");
  r->GetRequestHeaders()->Add("Host: a");
  r->GetPostData()->WriteString("a=1\nb=2");
  // An optional length of 7 covers the whole post data "a=1\nb=2", which the reconstructed request
  // then shows.
  r->SetSR_OptionalLength(7);
  r->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nServer: srv/1\r\nContent-Length: 2");
  r->GetResponseContent()->WriteString("ok");
  r->SetResponseContent_ReadLength(2);
  r->SetIntermediateResponse(interim);
  return r;
}

TEST(StreamView, RebuiltSides) {
  // The scope sets the add-on flag for the rest of the test.
  wi::test::ScopedIsIEAddon addon(true);
  {
    const StreamTexts t = BuildStreamTexts(*Rebuildable(true), StreamFillMode::Reconstructed);
    // Header lines and post-data lines are joined with CRLF, each LF of the post data becoming
    // CRLF.
    EXPECT_EQ(t.request.text, "POST /f HTTP/1.1\r\nHost: a\r\na=1\r\nb=2\r\n");
    // The hex view drops only the final line break.
    EXPECT_EQ(t.request.hex, "POST /f HTTP/1.1\r\nHost: a\r\na=1\r\nb=2");  // less the last line break
    EXPECT_FALSE(t.request.captured);
    // An interim response first prints a 100 Continue head, which repeats the Server header and
    // ends with a blank line. The real head and the content follow.
    EXPECT_EQ(t.response.text,
              "HTTP/1.1 100 Continue\r\nServer: srv/1\r\n\r\nHTTP/1.1 200 OK\r\nServer: srv/1\r\nContent-Length: "
              "2\r\nok\r\n");
  }
  {
    auto r = Rebuildable(false);
    // With no optional length the post data is left out, and the cached response shows its head
    // without content.
    r->SetSR_OptionalLength(0);
    r->SetResponseCameFromCache(true);
    const StreamTexts t = BuildStreamTexts(*r, StreamFillMode::Reconstructed);
    EXPECT_EQ(t.request.text, "POST /f HTTP/1.1\r\nHost: a\r\n");
    EXPECT_EQ(t.response.text, "HTTP/1.1 200 OK\r\nServer: srv/1\r\nContent-Length: 2\r\n");
  }
  {
    // Add-on socket mode rebuilds the request but shows the response exactly as captured, LF
    // endings included.
    const StreamTexts t = BuildStreamTexts(*Rebuildable(false), StreamFillMode::AddonSocketStreams);
    EXPECT_EQ(t.request.text, "POST /f HTTP/1.1\r\nHost: a\r\na=1\r\nb=2\r\n");
    EXPECT_EQ(t.response.text, "HTTP/1.1 200 OK\nContent-Length: 2\n\nok");
    EXPECT_TRUE(t.response.captured);
  }
}

TEST(StatusHelp, LineMapFollowsTheText) {
  auto map = GetStatusCodeLineMap();
  // 37 entries, one for each code listed below.
  EXPECT_EQ(map->GetCount(), 37);
  std::vector<std::string> lines;
  const std::string_view text = StatusHelpText();
  // Splits on LF only; looping while start <= size makes a text ending in LF still yield a final
  // empty line.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  const char* codes[] = {"100", "101", "200", "201", "202", "203", "204", "205", "206", "300", "301", "302", "303",
                         "304", "305", "400", "401", "402", "403", "404", "405", "406", "407", "408", "409", "410",
                         "411", "412", "413", "414", "415", "500", "501", "502", "503", "504", "505"};
  int previous = 0;
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    const int line = StatusTopLine(code);
    // Line numbers are 1-based, hence the index line - 1.
    ASSERT_GT(line, previous);  // in order through the text
    ASSERT_LE(line, static_cast<int>(lines.size()));
    const std::string& heading = lines[line - 1];
    EXPECT_TRUE(heading.starts_with("10.")) << heading;
    EXPECT_NE(heading.find(std::string(" ") + code + " "), std::string::npos) << heading;
    previous = line;
  }
  EXPECT_EQ(lines[StatusTopLine("302") - 1], "10.3.3 302 Moved Temporarily");
  EXPECT_EQ(lines[StatusTopLine("505") - 1], "10.5.6 505 HTTP Version Not Supported");
  EXPECT_EQ(lines[0], "10 Status Code Definitions");
  for (const char* none : {"306", "307", "416", "417", "-1", "", "10"}) EXPECT_EQ(StatusTopLine(none), 1) << none;
}

}  // namespace
}  // namespace cv
