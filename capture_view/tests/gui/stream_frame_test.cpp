/*
 * These tests drive the stream view and status help frames directly and compare what the widgets
 * show against fixed captured traffic. Request builds one capture whose stated sizes can differ
 * from the bytes appended, so the tests can check which of the two each widget shows. The stream
 * test then switches from the text tab to the hex tab and back to an empty frame. The status test
 * checks where the help text scrolls for known and unknown codes.
 */
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabBar>

#include "ScopedEdition.h"
#include "Snapshot.h"
#include "cvqt/forms/HexEditorFrame.h"
#include "cvqt/forms/StreamViewFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "wi/Request.h"

namespace cvqt {
namespace {

const std::string kSent =
    "POST /api/orders HTTP/1.1\r\nHost: shop.example\r\nUser-Agent: curl/7.88.1\r\nContent-Type: "
    "application/json\r\nContent-Length: 24\r\n\r\n{\"sku\":\"KB-1\",\"qty\":1}\n";
const std::string kReceived =
    "HTTP/1.1 201 Created\r\nServer: nginx\r\nContent-Type: application/json\r\nLocation: /api/orders/1042\r\n"
    "Content-Length: 28\r\n\r\n{\"id\":1042,\"state\":\"new\"}\n\x00\x01";

// With tls set, the send and receive sizes are given different values from the appended bytes, so
// the header line shows both counts. Without it, the sizes match the streams.
vx::Ref<wi::IwiRequest> Request(bool tls) {
  auto r = wi::NewRequest(true);
  r->SetSocketFlags(tls ? wi::kSocketFlagSecure : 0);
  r->AppendSocketSend(kSent);
  r->AppendSocketRecv(std::string(kReceived.data(), kReceived.size() + 2));
  r->SetSocket_SendSize(tls ? 214 : static_cast<uint32_t>(kSent.size()));
  r->SetSocket_RecvSize(tls ? 260 : static_cast<uint32_t>(kReceived.size() + 2));
  r->SetSocket_RemoteAddr("203.0.113.7:443");
  r->SetSocket_LocalAddr("192.168.1.20:53514");
  return r;
}

TEST(StreamFrame, TextAndHexOfPlainAndTls) {
  wi::test::ScopedIsIEAddon standAlone(false);
  THttpStreamViewFrame frame(cv::Edition::StandAlone);
  frame.resize(900, 300);
  auto tls = Request(true);
  frame.ShowRequest(tls.get());
  EXPECT_EQ(frame.RequestStreamTextEdit->text().toStdString(),
            std::to_string(kSent.size()) + " bytes(214 encrypted) sent to 203.0.113.7:443");
  EXPECT_EQ(frame.ResponseStreamTextEdit->text().toStdString(),
            std::to_string(kReceived.size() + 2) + " bytes(260 encrypted) received by 192.168.1.20:53514");
  EXPECT_EQ(frame.GetRequestEditor()->Bytes(), kSent);
  EXPECT_TRUE(frame.GetRequestEditor()->isVisibleTo(&frame));
  test::Snapshot(frame, "stream_frame_text");

  // Tab index 1 is the hex page. Switching to it hides the text editor and shows the hex views.
  frame.MainTabControl->setCurrentIndex(1);
  EXPECT_FALSE(frame.GetRequestEditor()->isVisibleTo(&frame));
  ASSERT_TRUE(frame.GetRequestHexView()->isVisibleTo(&frame));
  // The captured bytes, not the text re-joined: the body's LF and the NUL byte stay as sent.
  EXPECT_EQ(frame.GetRequestHexView()->Document().Data(), kSent);
  EXPECT_EQ(frame.GetResponseHexView()->Document().Data(), std::string(kReceived.data(), kReceived.size() + 2));
  test::Snapshot(frame, "stream_frame_hex");

  // A new request while Hex is active shows the new bytes there.
  auto plain = Request(false);
  plain->AppendSocketSend("X");
  frame.ShowRequest(plain.get());
  EXPECT_EQ(frame.GetRequestHexView()->Document().Data(), kSent + "X");
  EXPECT_EQ(frame.RequestStreamTextEdit->text().toStdString(),
            std::to_string(kSent.size()) + " bytes sent to 203.0.113.7:443");

  // Clear empties both the header text and the editor's bytes.
  frame.Clear();
  EXPECT_TRUE(frame.RequestStreamTextEdit->text().isEmpty());
  EXPECT_TRUE(frame.GetRequestEditor()->Bytes().empty());
}

TEST(StatusFrame, ScrollsToTheCode) {
  THttpStatusFrame frame;
  frame.resize(640, 300);
  // TopLine is 1-based, while the editor's text() is 0-based, hence the line - 1.
  frame.ShowStatusCode("302");
  const int line = frame.TopLine();
  EXPECT_EQ(frame.SynEditFrame->Editor()->text(line - 1).trimmed().toStdString(), "10.3.3 302 Moved Temporarily");
  test::Snapshot(frame, "status_help_302");
  frame.ShowStatusCode("307");
  EXPECT_EQ(frame.TopLine(), 1);
  frame.ShowStatusCode("-1");
  EXPECT_EQ(frame.TopLine(), 1);
  frame.ShowStatusCode("404");
  EXPECT_TRUE(frame.SynEditFrame->Editor()->text(frame.TopLine() - 1).startsWith("10.4.5 404 Not Found"));
}

}  // namespace
}  // namespace cvqt
