// The daemon's serving loop in this process, on a socket in a temporary folder, with a fake
// injector: answers over the socket, requests refused whole, at most 16 in progress, the stop
// descriptor; the sockets it takes over or binds.
#include "ferrow/Daemon.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "FakeInjector.h"
#include "SocketClient.h"
#include "plat/InjectRequest.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using testing::Connect;
using testing::FakeInjector;

// Sends the bytes as one packet and reads the answer: its bytes as hex, or "closed".
std::string Ask(const std::string& path, const std::vector<std::uint8_t>& request) {
  int fd = Connect(path);
  if (fd < 0) return "no connection";
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return "not sent";
  }
  std::uint8_t answer[16];
  ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  ::close(fd);
  if (n <= 0) return "closed";
  return testing::Hex(std::span(answer, static_cast<size_t>(n)));
}

std::vector<std::uint8_t> OwnRequest(std::int32_t inject = -1) {
  auto bytes = plat::EncodeInjectRequest({inject, 1000, static_cast<std::uint32_t>(::getuid())});
  return {bytes.begin(), bytes.end()};
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dir_.File("lib.so");
    std::ofstream(library_) << "library";
    ::chmod(library_.c_str(), 0644);
    options_.Handler = {library_, ::geteuid(), ::getgid()};
    std::error_code error;
    std::optional<int> fd = BindSocket(socket_, std::nullopt, error);
    ASSERT_TRUE(fd) << error.message();
    listenFd_ = *fd;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  }
  void Start() {
    server_ = std::thread([this] { served_ = ServeRequests(listenFd_, stopFd_, options_, injector_); });
  }
  void TearDown() override {
    if (server_.joinable()) Stop();
    ::close(listenFd_);
    ::close(stopFd_);
  }
  void Stop() {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stopFd_, &one, sizeof one), 8);
    server_.join();
  }

  vxtest::TempDir dir_;
  std::string library_, socket_ = dir_.File("service");
  DaemonOptions options_;
  FakeInjector injector_;
  int listenFd_ = -1, stopFd_ = -1;
  std::thread server_;
  std::error_code served_ = std::make_error_code(std::errc::interrupted);
};

TEST_F(DaemonTest, AnswersEachRequestAndRefusesOddOnesWhole) {
  options_.RequestWaitMs = 200;
  std::mutex logMutex;
  std::string log;
  options_.Log = [&](const std::string& line) {
    std::lock_guard lock(logMutex);
    log += line + "\n";
  };
  Start();
  EXPECT_EQ(Ask(socket_, OwnRequest()), "ffffffff");
  EXPECT_EQ(Ask(socket_, OwnRequest(0)), "ffffffff");
  std::vector<std::uint8_t> shortRequest = OwnRequest(), longRequest = OwnRequest(), other = OwnRequest();
  shortRequest.pop_back();
  longRequest.resize(100);
  other[8] ^= 1;  // another user's session
  EXPECT_EQ(Ask(socket_, shortRequest), "00000000");
  EXPECT_EQ(Ask(socket_, longRequest), "00000000");
  EXPECT_EQ(Ask(socket_, other), "00000000");
  injector_.Fail(true);
  EXPECT_EQ(Ask(socket_, OwnRequest()), "00000000");
  // A sender that never sends holds a worker only until the request wait ends.
  int silent = Connect(socket_);
  ASSERT_GE(silent, 0);
  std::uint8_t byte;
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
  ::close(silent);
  Stop();
  EXPECT_FALSE(served_) << served_.message();
  EXPECT_EQ(injector_.Calls().size(), 3u);
  // A request longer than the service reads is logged with its real length.
  EXPECT_NE(log.find("refused, a request of 100 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("refused, a request of " + std::to_string(shortRequest.size()) + " bytes"), std::string::npos)
      << log;
}

// A sender that connects in a loop cannot fill the log: refusals are logged up to the limit of a
// period, the rest counted in one line once a later period has begun; served requests are always
// logged. The periods run on a clock of the test's own.
TEST_F(DaemonTest, RefusalLinesAreLimitedAndCounted) {
  std::mutex logMutex;
  std::vector<std::string> lines;
  options_.Log = [&](const std::string& line) {
    std::lock_guard lock(logMutex);
    lines.push_back(line);
  };
  std::atomic<long long> nowMs{1000000};
  options_.Now = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); };
  options_.RefusalLines = 3;
  options_.RefusalPeriod = 10s;
  auto count = [&](const std::string& text) {
    std::lock_guard lock(logMutex);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  Start();
  const std::vector<std::uint8_t> odd(5, 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Ask(socket_, odd), "00000000");
  EXPECT_EQ(count("refused, a request of 5 bytes"), 3);
  EXPECT_EQ(Ask(socket_, OwnRequest()), "ffffffff");  // served: logged, within the period
  EXPECT_EQ(count("inject: injected 1 of 1"), 1);
  EXPECT_EQ(count("not logged"), 0);

  nowMs += 10000;  // the next period
  EXPECT_EQ(Ask(socket_, odd), "00000000");
  EXPECT_EQ(count("197 more refused connections were not logged"), 1);
  EXPECT_EQ(count("refused, a request of 5 bytes"), 4);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Ask(socket_, odd), "00000000");
  Stop();  // the count of the last period's held-back lines comes at the end
  EXPECT_EQ(count("refused, a request of 5 bytes"), 6);
  EXPECT_EQ(count("3 more refused connections were not logged"), 1);
  std::lock_guard lock(logMutex);
  EXPECT_LE(lines.size(), 9u);
}

TEST_F(DaemonTest, SeventeenRequestsAtOnceRunSixteenAtATime) {
  options_.MaxInProgressPerUser = kMaxRequestsInProgress;  // the global limit alone (one user here)
  injector_.Hold(true);
  Start();
  std::vector<std::string> answers(17);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < answers.size(); ++i) clients.emplace_back([&, i] { answers[i] = Ask(socket_, OwnRequest()); });
  ASSERT_TRUE(injector_.WaitRunning(16, 10s));
  std::this_thread::sleep_for(200ms);  // room for a 17th to start, were it let in
  EXPECT_EQ(injector_.Running(), 16);
  injector_.Hold(false);
  for (std::thread& t : clients) t.join();
  for (const std::string& a : answers) EXPECT_EQ(a, "ffffffff");
  EXPECT_EQ(injector_.Calls().size(), 17u);
  EXPECT_EQ(injector_.MaxRunning(), kMaxRequestsInProgress);
}

// One user's requests run two at a time; the others wait their turn and are all answered.
TEST_F(DaemonTest, OneUsersRequestsRunTwoAtATime) {
  injector_.Hold(true);
  Start();
  std::vector<std::string> answers(6);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < answers.size(); ++i) clients.emplace_back([&, i] { answers[i] = Ask(socket_, OwnRequest()); });
  ASSERT_TRUE(injector_.WaitRunning(kMaxRequestsInProgressPerUser, 10s));
  std::this_thread::sleep_for(200ms);  // room for a third to start, were it let in
  EXPECT_EQ(injector_.Running(), kMaxRequestsInProgressPerUser);
  injector_.Hold(false);
  for (std::thread& t : clients) t.join();
  for (const std::string& a : answers) EXPECT_EQ(a, "ffffffff");
  EXPECT_EQ(injector_.MaxRunning(), kMaxRequestsInProgressPerUser);
}

// A connection that sends nothing is closed after the wait, without an answer; one user's
// connections beyond its limit are closed at once.
TEST_F(DaemonTest, SilentAndSurplusConnectionsAreClosed) {
  // The wait is long beside the scheduling delays of a loaded machine, so "at once" and "after
  // the wait" stay apart however slowly the test runs.
  options_.RequestWaitMs = 2000;
  options_.MaxConnectionsPerUser = 3;
  Start();
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(Connect(socket_));
  const auto start = std::chrono::steady_clock::now();
  std::uint8_t byte;
  EXPECT_EQ(::recv(silent[3], &byte, 1, 0), 0);  // the fourth: closed at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(::recv(silent[0], &byte, 1, 0), 0);  // the first: closed after the wait
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  for (int fd : silent) ::close(fd);
  EXPECT_EQ(Ask(socket_, OwnRequest()), "ffffffff");  // room again
}

TEST_F(DaemonTest, StopFinishesTheRequestsInProgress) {
  injector_.Hold(true);
  Start();
  std::string answer;
  std::thread client([&] { answer = Ask(socket_, OwnRequest()); });
  ASSERT_TRUE(injector_.WaitRunning(1, 10s));
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(stopFd_, &one, sizeof one), 8);
  std::this_thread::sleep_for(50ms);
  injector_.Hold(false);
  server_.join();
  client.join();
  EXPECT_EQ(answer, "ffffffff");
  EXPECT_FALSE(served_);
}

// One group member's idle connections must not keep another member waiting: 160 silent
// connections of root, then a request of another user (a child that became "nobody").
TEST_F(DaemonTest, IdleConnectionsOfOneUserDoNotStarveAnother) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (a request of a second user)";
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0711), 0);  // the other user reaches the socket (group root)
  Start();
  std::vector<int> idle;
  for (int i = 0; i < 160; ++i) idle.push_back(Connect(socket_));
  std::this_thread::sleep_for(100ms);  // the idle ones are taken first
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    auto bytes = plat::EncodeInjectRequest({-1, 1000, 65534});
    ::_exit(Ask(socket_, {bytes.begin(), bytes.end()}) == "ffffffff" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("another user's request answered after %lld ms with 160 idle connections open\n",
              static_cast<long long>(elapsed.count()));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(elapsed, 2s);
  for (int fd : idle) ::close(fd);
}

TEST(BindSocket, ReplacesOnlyAStaleSocket) {
  vxtest::TempDir dir;
  const std::string path = dir.File("service");
  std::error_code error;
  std::optional<int> first = BindSocket(path, std::nullopt, error);
  ASSERT_TRUE(first) << error.message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_FALSE(BindSocket(path, std::nullopt, error));  // a daemon listens there
  EXPECT_EQ(error, std::errc::address_in_use);
  ::close(*first);  // the file stays behind: stale
  std::optional<int> second = BindSocket(path, ::getgid(), error);
  ASSERT_TRUE(second) << error.message();
  ::close(*second);
  std::ofstream(dir.File("file")) << "x";
  EXPECT_FALSE(BindSocket(dir.File("file"), std::nullopt, error));
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_FALSE(BindSocket(dir.File(std::string(200, 'x')), std::nullopt, error));
}

// Puts fd on descriptor 3 for the life of the object, then puts back what was there.
class OnDescriptor3 {
 public:
  explicit OnDescriptor3(int fd) : saved_(::fcntl(3, F_DUPFD_CLOEXEC, 10)) { ::dup2(fd, 3); }
  ~OnDescriptor3() {
    if (saved_ >= 0) {
      ::dup2(saved_, 3);
      ::close(saved_);
    } else {
      ::close(3);
    }
  }

 private:
  int saved_;
};

TEST(TakeActivationSocket, OnlyOneListeningPacketSocketHandedToThisProcess) {
  vxtest::TempDir dir;
  std::error_code error;
  std::optional<int> listener = BindSocket(dir.File("s"), std::nullopt, error);
  ASSERT_TRUE(listener);
  const int stream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::string pid, fds;
    int fd;
    const char* why;  // empty: taken
  };
  const Case cases[] = {
      {pid, "1", *listener, ""},
      {"1", "1", *listener, "no socket was handed over"},
      {pid, "2", *listener, "not one"},
      {pid, "x", *listener, "no socket was handed over"},
      {pid, "1", stream, "no sequenced-packet socket"},
  };
  for (const Case& c : cases) {
    OnDescriptor3 placed(c.fd);
    vxtest::ScopedEnv listenPid("LISTEN_PID", c.pid.c_str()), listenFds("LISTEN_FDS", c.fds.c_str());
    std::string why;
    std::optional<int> fd = TakeActivationSocket(why);
    if (*c.why == '\0') {
      EXPECT_EQ(fd, std::optional<int>(3)) << why;
    } else {
      EXPECT_FALSE(fd) << c.why;
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_EQ(::getenv("LISTEN_PID"), nullptr);  // children never see them
  }
  {
    vxtest::ScopedEnv listenPid("LISTEN_PID", nullptr);
    std::string why;
    EXPECT_FALSE(TakeActivationSocket(why));
  }
  ::close(stream);
  ::close(*listener);
}

}  // namespace
}  // namespace ferrow
