// What the library makes in a process that never captures: nothing. A client started with the
// library preloaded and the program's capture queue present writes to pipes and starts a program,
// and all the while has one thread, no socket and no shared ring; its first request starts the
// sender (its thread, its ring, its queue connection) and reaches the queue. And the library loads
// no other shared object and has no run path, so the loader searches no folder for it.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestClient.h"
#include "loopback.h"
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
  size_t threads = 0;  // /proc/<pid>/task
  size_t sockets = 0;  // descriptors that are sockets
  bool ring = false;   // the sender's shared ring is mapped
};

Outside Look(pid_t pid) {
  Outside o;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task")) {
    (void)task;
    ++o.threads;
  }
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd")) {
    std::error_code e;
    if (std::filesystem::read_symlink(fd.path(), e).string().rfind("socket:", 0) == 0) ++o.sockets;
  }
  std::ifstream maps(proc + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  o.ring = text.str().find("ombrix-ring") != std::string::npos;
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
  EXPECT_EQ(after.sockets, 1u) << "the queue connection (the request's socket is closed)";
  EXPECT_TRUE(after.ring);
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
