// A thread with a descriptor table of its own: the host's descriptors copied into it are gone at
// once (a pipe's reader sees its end of file, the host keeps its record locks), and what the thread
// makes afterwards is out of every host call's reach and takes none of the host's numbers.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "plat/OwnDescriptorTable.h"

namespace plat {
namespace {

TEST(OwnDescriptorTableTest, TheThreadsDescriptorsAreOutOfTheHostsReachAndTakeNoneOfItsNumbers) {
  int host[2];
  ASSERT_EQ(pipe2(host, O_CLOEXEC), 0);
  int kept[2];
  ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
  // The lowest number free in the host's table before the thread makes anything.
  const int freeBefore = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(freeBefore, 0);
  close(freeBefore);

  bool own = false, keptWorks = false, hostPipeGone = false;
  int pair[2] = {-1, -1};
  std::thread thread([&] {
    own = TakeOwnDescriptorTable(std::span(&kept[1], 1));
    hostPipeGone = fcntl(host[1], F_GETFD) < 0;
    keptWorks = write(kept[1], "k", 1) == 1;
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  });
  thread.join();
  ASSERT_TRUE(own) << "unshare(CLONE_FILES) refused";
  EXPECT_TRUE(hostPipeGone) << "the copy of the host's pipe was left open in the thread's table";
  EXPECT_TRUE(keptWorks) << "the number asked to be kept was closed";
  ASSERT_GE(pair[0], 0);
  // The host's next number is what it was before the thread made its sockets.
  const int freeAfter = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(freeAfter, freeBefore);
  close(freeAfter);
  // The host's own descriptors are untouched, and its pipe ends for its reader when it closes its
  // writer: the thread holds no copy (and the thread, ended, took its table with it).
  EXPECT_EQ(fcntl(host[1], F_GETFD), FD_CLOEXEC);
  close(host[1]);
  char byte;
  EXPECT_EQ(read(host[0], &byte, 1), 0) << "the reader did not see its end of file";
  close(host[0]);
  close(kept[0]);
  close(kept[1]);
}

// While the thread lives: the host's raw close of every number from 3 on leaves the thread's socket
// working, and the host's record lock on a file stays although the thread closed its copy.
TEST(OwnDescriptorTableTest, AHostsRangeCloseMissesTheThreadAndItsRecordLocksStay) {
  char path[] = "/tmp/own-table-lock-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(file, F_SETLK, &lock), 0);

  // The host runs in a child of its own, so that its range close leaves the test runner's alone.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> step{0};  // 1: the thread made its socket pair, 2: the host closed its range
    bool works = false;
    std::thread thread([&] {
      int pair[2];
      if (!TakeOwnDescriptorTable() || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        step = 1;
        return;
      }
      step = 1;
      while (step != 2) usleep(1000);
      char byte = 0;
      works = write(pair[0], "x", 1) == 1 && read(pair[1], &byte, 1) == 1 && byte == 'x';
    });
    while (step != 1) usleep(1000);
    syscall(SYS_close_range, 3, ~0u, 0);  // by the system call: no wrapper of anybody's sees it
    step = 2;
    thread.join();
    _exit(works ? 0 : 11);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A closing thread with a table of its own releases none of our locks: another process still
  // finds the file locked.
  std::thread closer([&] { TakeOwnDescriptorTable(); });
  closer.join();
  const pid_t probe = fork();
  if (probe == 0) {
    const int fd = open(path, O_RDWR);
    flock test{};
    test.l_type = F_WRLCK;
    test.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_GETLK, &test) == 0 && test.l_type != F_UNLCK ? 0 : 1);
  }
  waitpid(probe, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the record lock went with the thread's copy";
  close(file);
  unlink(path);
}

// The thread's table starts empty: it never holds one of the host's descriptors (not even for a
// moment, whatever their number), only 2 on /dev/null and what it reopened.
TEST(OwnDescriptorTableTest, TheThreadsTableHoldsNothingOfTheHosts) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  std::set<int> numbers;
  std::string standardError;
  std::thread thread([&] {
    if (!TakeOwnDescriptorTable(std::span(&pipeEnds[1], 1))) return;
    char link[64] = {};
    if (readlink("/proc/thread-self/fd/2", link, sizeof link - 1) > 0) standardError = link;
    DIR* dir = opendir("/proc/thread-self/fd");
    while (dirent* entry = dir ? readdir(dir) : nullptr)
      if (entry->d_name[0] != '.') numbers.insert(std::atoi(entry->d_name));
    if (dir) {
      numbers.erase(dirfd(dir));
      closedir(dir);
    }
  });
  thread.join();
  EXPECT_EQ(numbers, (std::set<int>{2, pipeEnds[1]}));
  EXPECT_EQ(standardError, "/dev/null");
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

// Under a seccomp filter nothing is tried: here one that kills the process at close_range() or
// unshare() (in a child of its own), and also one that refuses prctl() itself, which must count as a
// filter (it cannot say there is none).
TEST(OwnDescriptorTableTest, UnderASeccompFilterNothingIsTried) {
  EXPECT_FALSE(UnderSeccompFilter());
  struct Case {
    uint32_t prctl;  // what the filter answers prctl()
    const char* why;
  } cases[] = {
      {SECCOMP_RET_ALLOW, "prctl answers the thread's mode (2)"},
      {SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA), "prctl refused: a filter all the same"},
  };
  for (const Case& c : cases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, c.prctl),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 1, 0),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(2);
      bool own = true;
      std::thread thread([&] { own = TakeOwnDescriptorTable(); });
      thread.join();
      _exit(UnderSeccompFilter() && !own ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.why << ": " << status;
  }
}

}  // namespace
}  // namespace plat
