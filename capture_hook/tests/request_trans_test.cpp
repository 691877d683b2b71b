// Which socket bytes become notifications, with a scripted platform: request lines start
// identities, the bytes of the current request are reported, everything else is not.
#include <gtest/gtest.h>

#include <memory>

#include "FakePlatform.h"
#include "taplin/HookCore.h"

namespace taplin {
namespace {

class RequestTransTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.classes = {{5, FdClass::Tcp}, {6, FdClass::Tcp}, {8, FdClass::Other}};
    core_->SetCapturing(true);
  }
  void Send(int fd, std::string_view bytes) { core_->AfterSocketSend(ts_, fd, bytes.data(), bytes.size()); }
  void Recv(int fd, std::string_view bytes) { core_->AfterSocketRecv(ts_, fd, bytes.data(), bytes.size()); }

  test::FakePlatform fake_;
  std::unique_ptr<THookCore> core_ = std::make_unique<THookCore>(fake_);
  TSocketThreadState ts_{};
};

TEST_F(RequestTransTest, RequestLinesStartIdentitiesAndTheirBytesAreReported) {
  Send(5, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  Send(5, "body part");  // more of the same request
  Recv(5, "HTTP/1.1 200 OK\r\n\r\n");
  Send(5, "GET /b HTTP/1.1\r\n\r\n");  // keep-alive: the next request
  ASSERT_EQ(fake_.posted.size(), 4u);
  EXPECT_EQ(fake_.posted[0].Data, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(fake_.posted[1].RequestGUID, fake_.posted[0].RequestGUID);
  EXPECT_EQ(fake_.posted[1].Data, "body part");
  EXPECT_EQ(fake_.posted[2].Event, kNotifyReceive);
  EXPECT_EQ(fake_.posted[2].RequestGUID, fake_.posted[0].RequestGUID);
  EXPECT_NE(fake_.posted[3].RequestGUID, fake_.posted[0].RequestGUID);
  EXPECT_FALSE(fake_.posted[0].Secure);
}

TEST_F(RequestTransTest, WhatIsNotReported) {
  struct Case {
    const char* why;
    int fd;
    std::string_view first;
    std::string_view then;
  };
  const Case cases[] = {
      {"no request line on an unknown socket", 5, "\x16\x03\x01 binary", "more"},
      {"not a TCP socket", 8, "GET / HTTP/1.1\r\n\r\n", "more"},
      {"an HTTP/2 connection", 6, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "\x00\x00\x12\x04 frames"},
      {"a response line is no request line", 5, "HTTP/1.1 200 OK\r\n\r\n", "x"},
  };
  for (const Case& c : cases) {
    SetUp();
    fake_.posted.clear();
    core_ = std::make_unique<THookCore>(fake_);
    core_->SetCapturing(true);
    Send(c.fd, c.first);
    Send(c.fd, c.then);
    Recv(c.fd, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_TRUE(fake_.posted.empty()) << c.why;
  }
}

TEST_F(RequestTransTest, TheReportedSizeIsWhatTheCallMoved) {
  const std::string request = "POST /upload HTTP/1.1\r\nContent-Length: 100\r\n\r\n";
  Send(5, std::string_view(request).substr(0, 20));  // a partial write of 20 bytes
  ASSERT_EQ(fake_.posted.size(), 1u);
  EXPECT_EQ(fake_.posted[0].Size, 20u);
  EXPECT_EQ(fake_.posted[0].Data, request.substr(0, 20));
}

TEST_F(RequestTransTest, AReusedDescriptorDoesNotContinueTheOldRequest) {
  Send(5, "GET / HTTP/1.1\r\n\r\n");
  core_->ForgetFd(5);  // closed; the number comes back for a new connection
  Send(5, "\x16\x03\x01 a TLS handshake");
  Recv(5, "server bytes");
  EXPECT_EQ(fake_.posted.size(), 1u);
}

TEST_F(RequestTransTest, PlaintextWaitingOnTheThreadMakesASecureSend) {
  UseHttpsSendBuffer() = "GET /s HTTP/1.1\r\n\r\n";
  Send(5, std::string(40, '\x17'));  // the encrypted record, longer than the plaintext
  ASSERT_EQ(fake_.posted.size(), 1u);
  EXPECT_TRUE(fake_.posted[0].Secure);
  EXPECT_EQ(fake_.posted[0].Data, "GET /s HTTP/1.1\r\n\r\n");
  EXPECT_EQ(fake_.posted[0].Size, 40u);
  EXPECT_EQ(GetHttpsSendBuffer(), nullptr) << "cleared after every send";
  // Receives on a secure request wait for the plaintext: only the raw count is kept.
  Recv(5, std::string(30, '\x17'));
  EXPECT_EQ(fake_.posted.size(), 1u);
  EXPECT_EQ(ts_.SecureRecvCount, 30u);
  EXPECT_EQ(ts_.PendingSecureSocket, 5);
}

}  // namespace
}  // namespace taplin
