// What the library makes in a process that never captures: nothing. A client started with the
// library preloaded and the program's capture queue present writes to pipes and starts a program,
// and all the while has one thread, no socket and no shared ring; its first request starts the
// sender (its thread, its ring, its queue connection) and reaches the queue, and only the pages of
// the ring it wrote are in memory. A connection the process did not open itself starts capture at
// its first transfer. The grace for a missing queue counts from the load, not from the first
// request. And the library loads no other shared object and has no run path, so the loader searches
// no folder for it.
#include <arpa/inet.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestClient.h"
#include "loopback.h"
#include "road/NotifySender.h"
#include "run_program.h"
#include "vxtest/TempDir.h"

namespace {

using namespace std::chrono_literals;

class LazyStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TAPLIN_SANITIZED
    GTEST_SKIP() << "the library is not loaded into programs from sanitized tests";
#endif
  }
  vxtest::TempDir temp_;
  const std::string& dir_ = temp_.Path();
};

// What the system shows of a process from outside.
struct Outside {
  size_t threads = 0;    // /proc/<pid>/task
  size_t sockets = 0;    // descriptors that are sockets, in the process's table
  size_t ownSockets = 0;  // those in the tables of other threads, where they are of their own
  bool ring = false;     // the sender's shared ring is mapped
  size_t ringKb = 0;     // its mapping's size
  size_t ringRssKb = 0;  // and what of it is in memory in this process
};

Outside Look(pid_t pid) {
  Outside o;
  const std::string proc = "/proc/" + std::to_string(pid);
  auto sockets = [](const std::string& fds) {
    std::set<std::string> found;
    for (const auto& fd : std::filesystem::directory_iterator(fds)) {
      std::error_code e;
      const std::string target = std::filesystem::read_symlink(fd.path(), e).string();
      if (target.rfind("socket:", 0) == 0) found.insert(target);
    }
    return found;
  };
  const std::set<std::string> process = sockets(proc + "/fd");
  o.sockets = process.size();
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task")) {
    ++o.threads;
    for (const std::string& socket : sockets(task.path().string() + "/fd")) o.ownSockets += !process.count(socket);
  }
  std::ifstream smaps(proc + "/smaps");
  bool inRing = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.find("ombrix-ring") != std::string::npos) {
      o.ring = inRing = true;
    } else if (inRing && line.rfind("Size:", 0) == 0) {
      o.ringKb = std::stoul(line.substr(5));
    } else if (inRing && line.rfind("Rss:", 0) == 0) {
      o.ringRssKb = std::stoul(line.substr(4));
      inRing = false;
    }
  }
  return o;
}

TEST_F(LazyStartTest, CaptureStartsAtTheFirstRequestAndNotBefore) {
  LoopbackServer http(/*http=*/true);
  CaptureQueue queue(dir_);
  plat::testing::TestClient client({TAPLIN_POLL_CLIENT},
                                   {"XDG_RUNTIME_DIR=" + dir_, std::string("LD_PRELOAD=") + TAPLIN_LIBRARY});
  ASSERT_TRUE(client.Started());
  // Pipes, a fork and an exec: nothing to capture.
  ASSERT_TRUE(client.Send("spawn true"));
  EXPECT_NE(plat::testing::ReadUntil(client.Output(), "exit 0\n", 10s).find("exit 0"), std::string::npos);
  const Outside before = Look(client.Pid());
  EXPECT_EQ(before.threads, 1u);
  EXPECT_EQ(before.sockets, 0u);
  EXPECT_FALSE(before.ring);

  ASSERT_EQ(client.Ask(std::to_string(http.Port()) + " /first"), "200 hello");
  EXPECT_EQ(queue.Data(/*send=*/true, "GET /first ", 5s).rfind("GET /first HTTP/1.1\r\n", 0), 0u);
  const Outside after = Look(client.Pid());
  EXPECT_EQ(after.threads, 2u) << "the sender's thread";
  EXPECT_EQ(after.sockets, 0u) << "the request's socket is closed, and the queue connection is not the process's";
  EXPECT_EQ(after.ownSockets, 1u) << "the queue connection, in the sender thread's own table";
  EXPECT_TRUE(after.ring);
  // Its pages are made as records reach them: a few of them, not the whole ring (which would cost
  // every captured process milliseconds at its first request and again at its exit).
  EXPECT_GT(after.ringKb, 1024u);
  EXPECT_LT(after.ringRssKb, after.ringKb / 16) << "of " << after.ringKb << " kB";
  EXPECT_TRUE(client.RunsFree());
}

// A connection opened before capture started in the process (here one it inherited across exec from
// its starter) starts capture at its first write or read, as one the process opens itself does.
TEST_F(LazyStartTest, AnInheritedConnectionStartsCaptureAtItsFirstTransfer) {
  LoopbackServer http(/*http=*/true);
  CaptureQueue queue(dir_);
  const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(http.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(connection, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, connection, 3);
  const pid_t pid = SpawnProgram({TAPLIN_PYTHON, "-c",
                                  "import os\n"
                                  "os.write(3, b'GET /inherited HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n')\n"
                                  "while os.read(3, 4096): pass\n"},
                                 {{"LD_PRELOAD", TAPLIN_LIBRARY}, {"XDG_RUNTIME_DIR", dir_}}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(connection);
  ASSERT_GT(pid, 0);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(queue.Data(/*send=*/true, "GET /inherited ", 5s).rfind("GET /inherited HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(queue.Data(/*send=*/false, "hello\n", 5s), LoopbackServer::kHttpAnswer);
}

// The grace during which notifications wait for a missing queue counts from the library's load: a
// process whose first request comes later finds it over, and that request's notifications are
// dropped at once (and counted), not kept for a queue that appears afterwards.
TEST_F(LazyStartTest, AFirstRequestAfterTheGraceDoesNotWaitForTheQueue) {
  LoopbackServer http(/*http=*/true);
  plat::testing::TestClient client({TAPLIN_POLL_CLIENT},
                                   {"XDG_RUNTIME_DIR=" + dir_, std::string("LD_PRELOAD=") + TAPLIN_LIBRARY});
  ASSERT_TRUE(client.Started());
  // The library was loaded before the client said it was ready.
  std::this_thread::sleep_for(std::chrono::milliseconds(road::TNotifySender::Options{}.GraceMs + 200));
  const std::string port = std::to_string(http.Port());
  ASSERT_EQ(client.Ask(port + " /late"), "200 hello");
  CaptureQueue queue(dir_);
  // The library tries a missing queue again only after a pause: requests until one gets through.
  for (int i = 0; i < 100 && queue.Data(/*send=*/true, "GET /next ", 100ms).find("GET /next ") == std::string::npos;
       ++i)
    ASSERT_EQ(client.Ask(port + " /next"), "200 hello");
  const auto notes = queue.Close();
  const std::string sent = CaptureQueue::Collect(notes, /*send=*/true);
  EXPECT_EQ(sent.rfind("GET /next HTTP/1.1\r\n", 0), 0u)
      << "a request made after the grace was kept for the queue: " << sent;
  uint64_t told = 0;
  for (const auto& n : notes) told += wi::GetNotifyLost(n.get());
  EXPECT_GT(told, 0u) << "the dropped notifications are told";
  EXPECT_TRUE(client.RunsFree());
}

// The dynamic section of the library file: the objects it needs and whether it has a run path.
struct Dynamic {
  std::vector<std::string> needed;
  bool runPath = false;
};

Dynamic ReadDynamic(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string file = whole.str();
  Dynamic d;
  if (file.size() < sizeof(Elf64_Ehdr)) return d;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (eh.e_shoff + sections.size() * sizeof(Elf64_Shdr) > file.size()) return d;
  std::memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNAMIC || s.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[s.sh_link];
    for (uint64_t at = s.sh_offset; at + sizeof(Elf64_Dyn) <= s.sh_offset + s.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn e;
      std::memcpy(&e, file.data() + at, sizeof e);
      if (e.d_tag == DT_NEEDED && strings.sh_offset + e.d_un.d_val < file.size())
        d.needed.emplace_back(file.c_str() + strings.sh_offset + e.d_un.d_val);
      if (e.d_tag == DT_RUNPATH || e.d_tag == DT_RPATH) d.runPath = true;
    }
  }
  return d;
}

TEST_F(LazyStartTest, TheLibraryNeedsNothingButTheCLibraryAndNoRunPath) {
  const Dynamic d = ReadDynamic(TAPLIN_LIBRARY);
  ASSERT_FALSE(d.needed.empty()) << "no dynamic section read";
  for (const std::string& name : d.needed) EXPECT_TRUE(name == "libc.so.6" || name.rfind("ld-linux", 0) == 0) << name;
  EXPECT_FALSE(d.runPath);
}

}  // namespace
