// Nothing captured is lost while the program reads: 64 MiB fetched by curl under the library reach
// a capture queue byte for byte; a program that ends with `_exit` (no exit handler runs, its sender
// thread dies with it) still has every exchange it made reach the queue; a reader that stops
// (SIGSTOP) delays the client by the bounded wait, never hangs it, and the notifications dropped
// after that wait are reported as lost; a signal handler interrupting the allocator starts requests
// on an unseen socket without it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "run_program.h"

namespace {

constexpr size_t kBigBytes = size_t(64) << 20;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// HTTP/1.1 on 127.0.0.1: "/big" answers kBigBytes of a pattern, anything else "ok" (after calling
// onOther). Connections stay open until the client closes; what was written is kept.
class BigServer {
 public:
  explicit BigServer(std::function<void()> onOther = {}) : onOther_(std::move(onOther)) {
    listen_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BigServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Everything written so far (valid once the client is done).
  std::string Written() {
    std::lock_guard g(lock_);
    return written_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) Answer(fd);  // one connection at a time is all these tests make
    }
  }
  void Answer(int fd) {
    std::string body(size_t(1) << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + (i * 7 + i / 4093) % 58);
    std::string pending;
    char buffer[4096];
    for (;;) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
          close(fd);
          return;
        }
        pending.append(buffer, static_cast<size_t>(n));
      }
      const bool big = pending.compare(0, 9, "GET /big ") == 0;
      pending.erase(0, end + 4);
      if (!big && onOther_) onOther_();
      const size_t length = big ? kBigBytes : 2;
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
      bool ok = Write(fd, head);
      for (size_t sent = 0; ok && big && sent < length; sent += body.size()) ok = Write(fd, body);
      if (ok && !big) ok = Write(fd, "ok");
      if (!ok) break;
    }
    close(fd);
  }
  bool Write(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    std::lock_guard g(lock_);
    written_ += bytes;
    return true;
  }

  std::function<void()> onOther_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::string written_;
};

// Waits up to timeout for pid; its wait status, or -1 (and the process killed) when it did not end.
int WaitFor(pid_t pid, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

class LosslessTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TAPLIN_SANITIZED
    GTEST_SKIP() << "a sanitizer run-time cannot be preloaded into other programs";
#endif
    char pattern[] = "/tmp/taplin-lossless-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    out_ = dir_ + "/received";
    reader_ = SpawnProgram({TAPLIN_QUEUE_READER, dir_, out_}, {});
    ASSERT_GT(reader_, 0);
    for (int i = 0; i < 1000 && access((out_ + ".ready").c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(access((out_ + ".ready").c_str(), F_OK), 0) << "the reader did not start";
  }
  void TearDown() override {
    if (reader_ > 0) {
      kill(reader_, SIGCONT);
      kill(reader_, SIGKILL);
      waitpid(reader_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Ends the reader (it drains its queue first) and answers its summary line.
  std::string FinishReader() {
    kill(reader_, SIGCONT);
    kill(reader_, SIGTERM);
    const int status = WaitFor(reader_, std::chrono::seconds(30));
    reader_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return ReadWhole(out_ + ".summary");
  }
  std::map<std::string, std::string> CaptureEnvironment() const {
    return {{"LD_PRELOAD", TAPLIN_LIBRARY}, {"XDG_RUNTIME_DIR", dir_}};
  }

  std::string dir_, out_;
  pid_t reader_ = -1;
};

TEST_F(LosslessTest, EveryByteOf64MiBReachesAReaderThatKeepsUp) {
  BigServer server;
  const ProgramRun run =
      RunProgram({"curl", "-q", "-sS", "--http1.1", server.Url("/big"), "-o", "/dev/null"}, CaptureEnvironment());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string summary = FinishReader();
  EXPECT_NE(summary.find(" lost=0"), std::string::npos) << summary;
  const std::string written = server.Written(), received = ReadWhole(out_);
  ASSERT_EQ(received.size(), written.size()) << summary;
  EXPECT_TRUE(received == written) << "the bytes differ";
}

// Programs that end with `_exit` right after their last response (forked workers, shells, many
// runtimes): every one of N exchanges reaches the queue, from the process itself and from a forked
// child that makes them.
TEST_F(LosslessTest, EveryExchangeOfAProgramEndingWithUnderscoreExitArrives) {
  constexpr int kRequests = 50;
  static constexpr char kClient[] = R"(
import os, socket, sys
port, count, fork = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "fork"
def exchanges():
    s = socket.create_connection(("127.0.0.1", port))
    answer = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
    for i in range(count):
        s.sendall(b"GET /r%d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % i)
        got = b""
        while len(got) < len(answer):
            got += s.recv(len(answer) - len(got))
    os._exit(0)
if fork:
    pid = os.fork()
    if pid == 0:
        exchanges()
    os._exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
exchanges()
)";
  std::string expected;
  for (const char* mode : {"self", "fork"}) {
    SCOPED_TRACE(mode);
    BigServer server;
    const std::string port = server.Url("").substr(std::string("http://127.0.0.1:").size());
    const ProgramRun run =
        RunProgram({TAPLIN_PYTHON, "-c", kClient, port, std::to_string(kRequests), mode}, CaptureEnvironment());
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(server.Written().size(),
              kRequests * std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").size());
    expected += server.Written();
  }
  const std::string summary = FinishReader();
  const std::string received = ReadWhole(out_);
  EXPECT_EQ(received.size(), expected.size()) << "answers lost after _exit; " << summary;
  EXPECT_TRUE(received == expected);
  EXPECT_NE(summary.find(" lost=0"), std::string::npos) << summary;
}

// Children forked while the process's first request starts the library's sender (each makes one
// request and ends with `_exit`): every child's exchange reaches the queue, as the parent's does.
TEST_F(LosslessTest, ChildrenForkedWhileTheSenderStartsLoseNothing) {
  LoopbackServer http(/*http=*/true);
  const ProgramRun run = RunProgram({TAPLIN_FORK_RACE_CLIENT, std::to_string(http.Port())}, CaptureEnvironment());
  ASSERT_EQ(run.status, 0) << run.output;
  size_t children = 0;
  ASSERT_EQ(std::sscanf(run.output.c_str(), "children %zu hung 0", &children), 1) << run.output;
  const std::string summary = FinishReader();
  const std::string answer = LoopbackServer::kHttpAnswer;
  EXPECT_EQ(ReadWhole(out_).size(), (children + 1) * answer.size()) << children << " children; " << summary;
  EXPECT_NE(summary.find(" lost=0"), std::string::npos) << summary;
}

// A process that forks before its first request (capture has not started in it yet): parent and
// child each start capture in their own process and make requests of their own, the child ending
// with `_exit` right after its last, the parent after its child; every exchange of both arrives.
TEST_F(LosslessTest, ProcessesForkedBeforeTheirFirstRequestEachCaptureTheirOwn) {
  constexpr int kRequests = 10;
  static constexpr char kClient[] = R"(
import os, socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
def requests():
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /f%d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % i)
        while s.recv(4096):
            pass
        s.close()
pid = os.fork()
requests()
if pid == 0:
    os._exit(0)
os._exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)";
  LoopbackServer http(/*http=*/true);
  const ProgramRun run = RunProgram(
      {TAPLIN_PYTHON, "-c", kClient, std::to_string(http.Port()), std::to_string(kRequests)}, CaptureEnvironment());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string summary = FinishReader();
  const std::string answer = LoopbackServer::kHttpAnswer;
  EXPECT_EQ(ReadWhole(out_).size(), 2 * kRequests * answer.size()) << summary;
  EXPECT_NE(summary.find(" lost=0"), std::string::npos) << summary;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Programs that fork after they sent something, that fork a child which lingers while they end, that
// map work over a pool of forked processes, or that close every descriptor after their first request,
// each run many times: every request of every process reaches the queue exactly once, in every run.
TEST_F(LosslessTest, ForkingAndDescriptorClosingProgramsLoseNothingRunAfterRun) {
  static constexpr char kPool[] = R"(
import multiprocessing, socket, sys
port, tag = int(sys.argv[1]), sys.argv[2]
def fetch(name):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("GET /%s/%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % (tag, name)).encode())
    while s.recv(4096):
        pass
    s.close()
    return 1
if __name__ == "__main__":
    fetch("parent")
    with multiprocessing.get_context("fork").Pool(4) as pool:
        assert sum(pool.map(fetch, ["w%d" % i for i in range(8)])) == 8
)";
  struct Case {
    const char* mode;
    int runs;
    std::vector<std::string> requests;  // the names each run asks for
    const char* why;
  };
  std::vector<std::string> children, after, pool{"parent"};
  for (int i = 0; i < 20; ++i) children.push_back("child" + std::to_string(i));
  children.push_back("first");
  for (int i = 0; i < 8; ++i) after.push_back("after" + std::to_string(i)), pool.push_back("w" + std::to_string(i));
  after.push_back("before");
  const Case cases[] = {
      {"fork-exit", 20, {"parent", "child1", "child2"}, "the child's ring must not start where the parent's had got"},
      {"fork-_exit", 20, {"parent", "child1", "child2"}, "the same, the child's records taken from its ring at _exit"},
      {"threads-fork", 10, children, "children forked while the first request starts the sender"},
      {"pool", 5, pool, "a pool of forked workers, ended by the pool"},
      {"fork-linger", 15, {"parent"}, "the parent's records must not wait for its lingering child to end"},
      {"closefrom", 20, after, "the host took the connection and the ring's descriptor"},
      {"close_range", 20, after, "the same through close_range"},
  };
  LoopbackServer server(LoopbackServer::Mode::Path);
  const std::string port = std::to_string(server.Port());
  std::vector<pid_t> lingering;
  for (const Case& c : cases) {
    for (int run = 0; run < c.runs; ++run) {
      const std::string tag = std::string(c.mode) + "-" + std::to_string(run);
      const ProgramRun ran = std::string_view(c.mode) == "pool"
                                 ? RunProgram({TAPLIN_PYTHON, "-c", kPool, port, tag}, CaptureEnvironment())
                                 : RunProgram({TAPLIN_FORK_CASES_CLIENT, port, c.mode, tag}, CaptureEnvironment());
      ASSERT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << tag << ": " << ran.output;
      if (std::string_view(c.mode) == "fork-linger") lingering.push_back(std::atoi(ran.output.c_str()));
    }
  }
  // The reader ends while the lingering children still live.
  const std::string summary = FinishReader();
  for (pid_t pid : lingering)
    if (pid > 0) kill(pid, SIGKILL);
  const std::string received = ReadWhole(out_);
  for (const Case& c : cases) {
    int lossy = 0;
    std::string missing;
    for (int run = 0; run < c.runs; ++run) {
      bool lost = false;
      for (const std::string& name : c.requests) {
        const std::string body = "</" + std::string(c.mode) + "-" + std::to_string(run) + "/" + name + ">";
        const size_t count = Occurrences(received, body);
        if (count != 1) {
          lost = true;
          if (missing.size() < 300) missing += " " + body + " x" + std::to_string(count);
        }
      }
      lossy += lost;
    }
    EXPECT_EQ(lossy, 0) << c.mode << " (" << c.why << "): runs that lost or doubled requests:" << missing;
  }
  EXPECT_NE(summary.find(" lost=0"), std::string::npos) << summary;
}

// A host's descriptor-closing shape, run many times under the library (see close_cases_client.cpp).
struct CloseCase {
  const char* shape;
  int every;    // close after every n-th request, 0: once
  int threads;  // 1: one thread; more: request threads beside a closing thread
  int runs;
  const char* why;
  std::string Tag(int run) const {
    return std::string(shape) + "-" + std::to_string(every) + "-" + std::to_string(threads) + "-" + std::to_string(run);
  }
  std::vector<std::string> Requests() const {
    std::vector<std::string> names;
    if (threads <= 1) {
      for (int i = 0; i < 40; ++i) names.push_back("r" + std::to_string(i));
      return names;
    }
    names.push_back("first");
    for (int t = 0; t < threads; ++t)
      for (int i = 0; i < 25; ++i) names.push_back("t" + std::to_string(t) + "-" + std::to_string(i));
    return names;
  }
};

// Runs every case under the library and checks each run: the program's own calls all did what they
// say (it exits 0), its server saw exactly its requests (none twice, no byte of the capture's), and
// the queue got each request and its answer exactly once, with nothing reported lost.
class CloseCasesTest : public LosslessTest {
 protected:
  // noUnshare: the programs refuse the library a descriptor table of its own (a seccomp filter), so
  // that its descriptors live in theirs, kept from their closes.
  void RunCases(std::span<const CloseCase> cases, bool noUnshare = false) {
    LoopbackServer server(LoopbackServer::Mode::Path);
    const std::string port = std::to_string(server.Port());
    for (const CloseCase& c : cases)
      for (int run = 0; run < c.runs; ++run) {
        std::vector<std::string> argv{TAPLIN_CLOSE_CASES_CLIENT, port,      c.shape, std::to_string(c.every),
                                      std::to_string(c.threads), c.Tag(run)};
        if (noUnshare) argv.push_back("no-unshare");
        const ProgramRun ran = RunProgram(argv, CaptureEnvironment());
        EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0)
            << c.Tag(run) << " (" << c.why << "): the program's own calls failed: " << ran.output;
      }
    const std::string summary = FinishReader();
    const std::string received = ReadWhole(out_), sent = ReadWhole(out_ + ".sent");
    std::map<std::string, int> heads;
    for (const std::string& head : server.Heads()) ++heads[head.substr(0, head.find("\r\n"))];
    for (const CloseCase& c : cases) {
      int lossy = 0, foreign = 0;
      std::string missing;
      for (int run = 0; run < c.runs; ++run) {
        bool lost = false;
        for (const std::string& name : c.Requests()) {
          const std::string path = "/" + c.Tag(run) + "/" + name;
          const std::string line = "GET " + path + " HTTP/1.1";
          const size_t answers = Occurrences(received, "<" + path + ">"), requests = Occurrences(sent, line + "\r\n");
          if (heads[line] != 1) ++foreign;
          heads.erase(line);
          if (answers != 1 || requests != 1) {
            lost = true;
            if (missing.size() < 300)
              missing += " " + path + " sent x" + std::to_string(requests) + " answered x" + std::to_string(answers);
          }
        }
        lossy += lost;
      }
      EXPECT_EQ(lossy, 0) << c.Tag(0) << " (" << c.why << "): runs that lost or doubled requests:" << missing;
      EXPECT_EQ(foreign, 0) << c.Tag(0) << " (" << c.why << "): requests the server did not see once";
    }
    std::string strangers;
    for (const auto& [head, count] : heads) strangers += " [" + head.substr(0, 60) + "] x" + std::to_string(count);
    EXPECT_TRUE(heads.empty()) << "the server got bytes no request of the program sent:" << strangers;
    EXPECT_NE(summary.find(" lost=0"), std::string::npos) << summary;
  }
};

// One thread that closes what it does not own after every request, every second one, or once.
TEST_F(CloseCasesTest, AHostThatClosesTheCapturesDescriptorsLosesNothingAndKeepsItsOwn) {
  const CloseCase cases[] = {
      {"closefrom", 1, 1, 6, "closefrom(3) after every request"},
      {"closefrom", 2, 1, 4, "after every second request"},
      {"closefrom", 0, 1, 4, "once"},
      {"close_range", 1, 1, 6, "close_range(3, ~0U) after every request"},
      {"close_range", 2, 1, 4, "after every second request"},
      {"close", 1, 1, 6, "close() of the capture's descriptors, found in /proc/self/fd"},
      {"close", 2, 1, 4, "after every second request"},
      {"dup2", 1, 1, 6, "/dev/null put over them with dup2"},
      {"dup2", 0, 1, 4, "once"},
      {"raw-close", 1, 1, 4, "the socket replaced by the system call after every request, seen by no wrapper"},
      {"raw-close", 39, 1, 8, "replaced so before the last request, and the program exits at once after it"},
      {"raw-close_range", 1, 1, 4, "close_range(3, ~0U) by the system call after every request"},
      {"raw-steal", 3, 1, 2, "a socket of the program's put over the capture's by the system call"},
  };
  RunCases(cases);
}

// The same where the program's seccomp filter refuses the library a table of its own: its
// descriptors live in the program's table (never on 0, 1 or 2), kept from the program's closes, and a
// close of a range around them closes everything else it names. (A number the program takes by a raw
// system call while the sender is idle gets no byte of ours: IpcQueueTest; one it takes between the
// sender's check and its send may, which only a table of our own rules out.)
TEST_F(CloseCasesTest, WithoutATableOfItsOwnTheCaptureStillLosesNothingAndKeepsOutOfTheHostsWay) {
  const CloseCase cases[] = {
      {"closefrom", 1, 1, 3, "closefrom(3) after every request"},
      {"close", 2, 1, 3, "close() of the capture's descriptors"},
      {"dup2", 1, 1, 3, "/dev/null put over them with dup2"},
      {"closefrom-around", 4, 1, 3, "closefrom(3) with the numbers around the capture's socket the program's"},
      {"raw-close", 39, 1, 3, "the socket replaced before the last request, and the program exits at once"},
      {"closefrom", 1, 8, 2, "closefrom(3) between the requests of 8 threads"},
      {"dup2", 1, 8, 2, "dup2 of /dev/null over them between the requests of 8 threads"},
  };
  RunCases(cases, /*noUnshare=*/true);
}

// Request threads beside a thread that closes between their requests (the capture's sender thread
// takes no part in the program's turns, so its connecting and sending meet the closes).
TEST_F(CloseCasesTest, ThreadsBesideAClosingThreadLoseNothingAndKeepTheirOwn) {
  const CloseCase cases[] = {
      {"closefrom", 1, 8, 4, "closefrom(3) between the threads' requests"},
      {"close_range", 1, 8, 3, "close_range(3, ~0U)"},
      {"close", 1, 8, 4, "close() of the capture's descriptors"},
      {"dup2", 1, 8, 4, "dup2 of /dev/null over them"},
      {"raw-close_range", 1, 8, 3, "close_range(3, ~0U) by the system call, the numbers reused at once"},
      {"raw-close", 1, 8, 3, "/dev/null put over the capture's socket by the system call dup3"},
  };
  RunCases(cases);
}

// A program run without and then with the library must see the same (see host_shapes_client.cpp):
// the descriptor numbers it gets, what its calls answer, where its output goes, what a child it
// spawns holds; and the capture gets each of its requests exactly once.
struct HostShape {
  const char* shape;
  int runs;
  // A seccomp filter the program installs first (see host_shapes_client.cpp; nullptr: none): the
  // library then keeps its descriptors in the program's table, and the lines about descriptors of
  // the library's are left out of the comparison.
  const char* filter;
  std::vector<std::string> requests;  // what the capture must get exactly once
  const char* why;
};

class HostShapesTest : public LosslessTest {
 protected:
  // The report of one run; "" (and a failure) when it failed or hung.
  std::string Run(const HostShape& c, const std::string& tag, bool captured, int port) {
    const std::string report = dir_ + "/" + tag + ".report";
    std::vector<std::string> argv{TAPLIN_HOST_SHAPES_CLIENT, std::to_string(port), c.shape, tag, report};
    if (c.filter) argv.push_back(c.filter);
    // Its standard output and error on a file of its own, as a daemon's often are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (report + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const pid_t pid =
        SpawnProgram(argv, captured ? CaptureEnvironment() : std::map<std::string, std::string>{}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    const int status = WaitFor(pid, std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << tag << " (" << c.why << "): " << (status == -1 ? "hung" : "failed " + std::to_string(status)) << "\n"
        << ReadWhole(report) << ReadWhole(report + ".out");
    std::string lines, line;
    std::istringstream in(ReadWhole(report));
    while (std::getline(in, line))
      if (!c.filter || line.rfind("descriptors", 0) != 0) lines += line + "\n";
    return lines;
  }
  static std::string Tag(const HostShape& c, int run) {
    return std::string(c.shape) + "-" + (c.filter ? std::string(c.filter) + "-" : "") + std::to_string(run);
  }

  void RunShapes(std::span<const HostShape> shapes) {
    LoopbackServer server(LoopbackServer::Mode::Path);
    for (const HostShape& c : shapes)
      for (int run = 0; run < c.runs; ++run) {
        const std::string tag = Tag(c, run);
        const std::string without = Run(c, tag + "-plain", false, server.Port());
        const std::string with = Run(c, tag, true, server.Port());
        EXPECT_EQ(with, without) << tag << " (" << c.why << "): the program saw something else under the library";
      }
    const std::string summary = FinishReader();
    const std::string received = ReadWhole(out_), sent = ReadWhole(out_ + ".sent"), sends = ReadWhole(out_ + ".sends");
    for (const HostShape& c : shapes)
      for (int run = 0; run < c.runs; ++run)
        for (const std::string& name : c.requests) {
          const std::string path = "/" + Tag(c, run) + "/" + name;
          EXPECT_EQ(Occurrences(sent, "GET " + path + " HTTP/1.1\r\n"), 1u) << path << " (" << c.why << ")";
          EXPECT_EQ(Occurrences(received, "<" + path + ">"), 1u) << path << " (" << c.why << ")";
          // Its capture names the server it went to (not a connection the number held before).
          EXPECT_EQ(Occurrences(sends, "127.0.0.1:" + std::to_string(server.Port()) + " GET " + path + " HTTP/1.1"), 1u)
              << path << " (" << c.why << ")";
        }
    EXPECT_NE(summary.find(" lost=0"), std::string::npos) << summary;
  }
};

std::vector<std::string> Numbered(const char* prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

TEST_F(HostShapesTest, AProgramGetsTheSameNumbersAnswersAndChildrenUnderTheLibrary) {
  const HostShape shapes[] = {
      {"std-closed", 2, nullptr, {"a", "b"}, "started with 0, 1 and 2 closed: its opens get 0, 1, 2"},
      {"daemon", 2, nullptr, {"a", "b"}, "a daemon's close loop over 0..1023, then three opens and a printf"},
      {"sanitise", 2, nullptr, {"a", "b"}, "opens /dev/null until a number above 2, then writes 9 MiB to 1"},
      {"close1-open", 2, nullptr, {"a", "b"}, "close(1) twice (EBADF), then an open takes 1 for printf"},
      {"limit", 2, nullptr, {"a", "b"}, "at a limit of 32 descriptors, the two it freed are its own again"},
      {"spawn", 2, nullptr, {"a", "b"}, "close-on-exec cleared on every descriptor, then posix_spawn"},
      {"timer", 3, nullptr, Numbered("r", 20), "a 100 us timer's handler dup2s over what it does not own"},
      {"opens", 2, nullptr, {"a", "b"}, "three opens after the first request get 3, 4, 5"},
      {"dup2-socket", 2, nullptr, {"a", "b"}, "a connection put over a half-sent one with dup2 is a new one"},
  };
  RunShapes(shapes);
}

// Whatever a sandbox's filter answers to the calls that would give the library a table of its own
// (an error, a SIGSYS with or without a handler, a kill of the thread or of the process), the
// program lives, sees what it sees without the library (its opens after a request get 3, 4, 5: the
// library's descriptors sit high), and every request is captured once.
TEST_F(HostShapesTest, UnderEverySandboxFilterTheProgramLivesSeesItsOwnNumbersAndLosesNothing) {
  std::vector<HostShape> shapes;
  for (const char* filter : {"eperm", "enosys", "trap", "trap-handled", "kill-thread", "kill-process"}) {
    shapes.push_back({"opens", 1, filter, {"a", "b"}, "three opens after the first request get 3, 4, 5"});
    shapes.push_back({"sanitise", 1, filter, {"a", "b"}, "opens /dev/null until a number above 2"});
  }
  RunShapes(shapes);
}

// A sandbox as a browser's renderer runs under: getsockopt() is trapped and its handler ends the
// process. The library asks nothing of the kind on the program's threads (a descriptor's class comes
// from the call that made it), so the program runs as without it, and its requests, over connections
// it made, duplicated or not, are captured; bytes over pipes, socket pairs and received descriptors
// are not. And the calls the library makes itself, trapped one at a time with a handler that answers
// EPERM, or killing the library's thread: the program lives and never hangs; capture goes on where
// the call is one it can do without (prctl: taken for a filter; memfd_create: no shared ring).
TEST_F(HostShapesTest, UnderASandboxThatTrapsOrKillsOneCallTheProgramRunsAsWithoutTheLibrary) {
  std::vector<HostShape> shapes;
  for (const char* shape : {"opens", "ipc", "fcntl-dup"})
    shapes.push_back({shape, 1, "renderer", {"a", "b"}, "getsockopt trapped, the process ended by its handler"});
  for (const char* filter : {"trap-prctl", "trap-memfd"})
    shapes.push_back({"opens", 1, filter, {"a", "b"}, "the call trapped, its handler answers EPERM"});
  for (const char* filter : {"trap-unix-socket", "kill-thread-prctl", "kill-thread-memfd", "kill-thread-unix-socket"})
    shapes.push_back(
        {"opens", 1, filter, {}, "a call the capture cannot do without: capture off, the program as ever"});
  RunShapes(shapes);
}

// Where the library's descriptors live in the program's table: fcntl's duplicating commands answer
// the numbers they answer without it.
TEST_F(HostShapesTest, WithoutATableOfItsOwnFcntlDuplicatesGetTheirOwnNumbers) {
  const HostShape shapes[] = {
      {"fcntl-dup", 2, "no-unshare", {"a", "b"}, "F_DUPFD from the top of the limit, where ours sit"},
  };
  RunShapes(shapes);
}

// A filter that kills the process at unshare() or close_range(), set on every thread after the
// first request: a child forked then sets its capture up without them.
TEST_F(HostShapesTest, AFilterSetOnEveryThreadAfterTheFirstRequestSparesAForkedChild) {
  const HostShape shapes[] = {
      {"fork-filter", 2, nullptr, {"a", "b", "c"}, "TSYNC filter after the first request, then fork"},
  };
  RunShapes(shapes);
}

// No thread can be made: the program's own threads deliver what they capture, none is lost.
TEST_F(HostShapesTest, WhereNoThreadCanBeMadeEveryRequestIsStillCaptured) {
  const HostShape shapes[] = {
      {"no-threads", 2, nullptr, Numbered("r", 10), "RLIMIT_NPROC 0 (and a pids cgroup of one task as root)"},
  };
  RunShapes(shapes);
}

// With 10,000 descriptors open, another thread's closes during the first request take effect at
// once, as another process sees them: the port can be bound again, both locks are free, the pipe and
// the socket end (the library's thread never holds a reference to the program's descriptors).
TEST_F(HostShapesTest, ClosesDuringTheCapturesSetUpTakeEffectAtOnce) {
  const HostShape shapes[] = {
      {"close-setup", 8, nullptr, {"a", "b"}, "a pipe, a socket, two locks and a listener closed meanwhile"},
  };
  RunShapes(shapes);
}

// Where the program's seccomp filter refuses the library a table of its own: its descriptors are in
// the program's table, but never on 0, 1 or 2, and a dup2 of a signal handler over them (every
// 100 us, and 50 times between requests from the program itself) never hangs it and loses nothing.
TEST_F(HostShapesTest, WithoutATableOfItsOwnTheLibraryLeavesTheStandardNumbersAndNeverHangs) {
  const HostShape shapes[] = {
      {"std-closed", 2, "no-unshare", {"a", "b"}, "started with 0, 1 and 2 closed: its opens get 0, 1, 2"},
      {"sanitise", 2, "no-unshare", {"a", "b"}, "opens /dev/null until a number above 2, then writes 9 MiB to 1"},
      {"close1-open", 2, "no-unshare", {"a", "b"}, "close(1) twice (EBADF), then an open takes 1 for printf"},
  };
  RunShapes(shapes);
}

TEST_F(HostShapesTest, WithoutATableOfItsOwnTheLibraryNeitherHangsNorLosesUnderDup2sFromASignalHandler) {
  const HostShape storm[] = {
      {"timer", 4, "no-unshare", Numbered("r", 20),
       "a 100 us timer's handler and the program dup2 over the library's numbers"},
  };
  RunShapes(storm);
}

TEST_F(LosslessTest, AStoppedReaderDelaysTheClientAndItsLossIsReported) {
  // The reader stops before the download and goes on when the client asks its second URL, which it
  // can only do once the first one is through: after the bounded wait, with notifications dropped.
  BigServer server([this] { kill(reader_, SIGCONT); });
  ASSERT_EQ(kill(reader_, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const pid_t curl = SpawnProgram(
      {"curl", "-q", "-sS", "--http1.1", server.Url("/big"), "-o", "/dev/null", server.Url("/last"), "-o", "/dev/null"},
      CaptureEnvironment());
  ASSERT_GT(curl, 0);
  const int status = WaitFor(curl, std::chrono::seconds(40));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "curl hung or failed: " << status;
  EXPECT_GE(took, std::chrono::milliseconds(1900)) << "notifications were dropped before the bounded wait";
  const std::string summary = FinishReader();
  const size_t at = summary.find(" lost=");
  ASSERT_NE(at, std::string::npos) << summary;
  EXPECT_GT(std::stoull(summary.substr(at + 6)), 0u) << summary;
  EXPECT_LT(ReadWhole(out_).size(), server.Written().size());
}

// A signal handler whose thread is inside the allocator starts a request of its own with each send,
// on a socket the library did not see connecting: the identity, the registry entry and the socket's
// ends are made without the allocator (with the real one the thread would wait for its own lock),
// every send completes and each request reaches the program.
TEST_F(LosslessTest, RequestsStartedFromASignalHandlerOnAnUnseenSocketNeedNoAllocator) {
  int port = 0;
  const int listener = ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  std::thread server([&] {  // takes whatever both connections send, until both close
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    int closed = 0;
    char buffer[4096];
    while (closed < 2 && poll(fds.data(), fds.size(), 10000) > 0) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        if (i == 0) {
          const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        } else if (fds[i].fd >= 0 && read(fds[i].fd, buffer, sizeof buffer) <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;  // poll skips it from now on
          ++closed;
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].fd >= 0) close(fds[i].fd);
  });
  const ProgramRun run =
      RunProgram({TAPLIN_SIGNAL_SEND_CLIENT, std::to_string(port), "requests"}, CaptureEnvironment());
  server.join();
  close(listener);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "sent 20 reentered 0\n");
  const std::string summary = FinishReader();
  const size_t at = summary.find("notifications=");
  ASSERT_NE(at, std::string::npos) << summary;
  EXPECT_GE(std::stoull(summary.substr(at + 14)), 21u) << summary;  // the first request and the handler's
  EXPECT_NE(summary.find(" lost=0"), std::string::npos) << summary;
}

}  // namespace
