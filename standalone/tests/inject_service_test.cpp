// The client of the injection service against a stand-in daemon on a private socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "sa/InjectService.h"
#include "vxtest/Bytes.h"
#include "vxtest/TempDir.h"

namespace {

using namespace std::chrono_literals;
using sa::InjectServiceEndpoint;

// Accepts one connection, records the request bytes and writes the answer (nothing when empty).
class StandInService {
 public:
  StandInService(const std::string& path, std::string answer) : answer_(std::move(answer)) {
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0)
      ADD_FAILURE() << "cannot listen on " << path;
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInService() {
    thread_.join();
    ::close(listen_);
  }
  // The request as it arrived (after the connection was served).
  std::string Received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  void Serve() {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) return;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char buffer[64];
    pollfd q{fd, POLLIN, 0};
    if (::poll(&q, 1, 3000) == 1) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) received_.assign(buffer, static_cast<size_t>(n));
    }
    if (!answer_.empty()) [[maybe_unused]]
      ssize_t w = ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    // Hold the connection until the client is done with it.
    ::poll(&q, 1, 3000);
    ::close(fd);
  }

  int listen_ = -1;
  std::string answer_;
  std::string received_;
  std::thread thread_;
};

class InjectServiceTest : public ::testing::Test {
 protected:
  InjectServiceEndpoint Endpoint() const {
    InjectServiceEndpoint e;
    e.SocketPath = dir_.File("DllInjectService");
    e.ServiceUid = ::getuid();
    e.AnswerTimeout = 1500ms;
    return e;
  }
  vxtest::TempDir dir_;
};

TEST_F(InjectServiceTest, RequestBytesAndAnswers) {
  const struct {
    const char* why;
    plat::TInjectRequest request;
    std::string sent;    // hand-written from the layout
    std::string answer;  // what the service writes
    std::optional<bool> expected;
  } cases[] = {
      {"inject, success",
       {-1, 5000, 1000},
       vxtest::H("ff ff ff ff 88 13 00 00 e8 03 00 00"),
       vxtest::H("ff ff ff ff"),
       true},
      {"remove, failure",
       {0, 5000, 0x01020304},
       vxtest::H("00 00 00 00 88 13 00 00 04 03 02 01"),
       vxtest::H("00 00 00 00"),
       false},
      {"any non-zero is success",
       {-1, 5000, 0},
       vxtest::H("ff ff ff ff 88 13 00 00 00 00 00 00"),
       vxtest::H("01 00 00 00"),
       true},
      {"short answer",
       {-1, 5000, 7},
       vxtest::H("ff ff ff ff 88 13 00 00 07 00 00 00"),
       vxtest::H("ff ff ff"),
       std::nullopt},
      {"long answer",
       {-1, 5000, 7},
       vxtest::H("ff ff ff ff 88 13 00 00 07 00 00 00"),
       vxtest::H("ff ff ff ff 00"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ::unlink(Endpoint().SocketPath.c_str());
    StandInService service(Endpoint().SocketPath, c.answer);
    EXPECT_TRUE(sa::EnsureInjectServiceRunning(Endpoint()));
    EXPECT_EQ(sa::SendInjectServiceRequest(Endpoint(), c.request), c.expected);
    EXPECT_EQ(vxtest::Hex(service.Received()), vxtest::Hex(c.sent));
  }
}

// No answer within the time-out counts as failure, after about the time-out.
TEST_F(InjectServiceTest, NoAnswerInTime) {
  StandInService service(Endpoint().SocketPath, "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sa::SendInjectServiceRequest(Endpoint(), {-1, 5000, 1}), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 1400ms);
  EXPECT_EQ(service.Received().size(), 12u);
}

// No socket, something else at the path, or a socket of another owner: nothing is sent.
TEST_F(InjectServiceTest, MissingOrForeignServiceGetsNothing) {
  EXPECT_FALSE(sa::EnsureInjectServiceRunning(Endpoint()));
  EXPECT_EQ(sa::SendInjectServiceRequest(Endpoint(), {-1, 5000, 1}), std::nullopt);

  StandInService service(Endpoint().SocketPath, vxtest::H("ff ff ff ff"));
  InjectServiceEndpoint foreign = Endpoint();
  foreign.ServiceUid = ::getuid() + 1;
  EXPECT_FALSE(sa::EnsureInjectServiceRunning(foreign));
  EXPECT_EQ(sa::SendInjectServiceRequest(foreign, {-1, 5000, 1}), std::nullopt);
  EXPECT_EQ(service.Received(), "");

  const std::string file = dir_.File("plain");
  ::close(::creat(file.c_str(), 0600));
  InjectServiceEndpoint notSocket = Endpoint();
  notSocket.SocketPath = file;
  EXPECT_FALSE(sa::EnsureInjectServiceRunning(notSocket));
}

}  // namespace
