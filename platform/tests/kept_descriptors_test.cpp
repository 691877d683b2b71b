// The library's own descriptors inside a host: the numbers a range close must leave open, a dup2's
// move of ours aside, and a descriptor made while another thread closes ranges never closed under
// its maker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "plat/KeptDescriptors.h"

namespace plat {
namespace {

using Slot = TKeptDescriptors::Slot;

// Keeps fd in slot, as the library keeps what it makes; the number it is kept at.
int Keep(TKeptDescriptors& kept, Slot slot, int fd) {
  return kept.Make(slot, [fd] { return fd; });
}

TEST(KeptDescriptorsTest, WithinNamesTheKeptNumbersOfARangeInOrder) {
  TKeptDescriptors kept;
  int out[TKeptDescriptors::kSlots];
  {
    TKeptDescriptors::Use use(kept);
    EXPECT_EQ(kept.Within(0, ~0u, out), 0u) << "nothing kept";
  }
  // The ring's number below the queue's.
  const int ring = Keep(kept, TKeptDescriptors::kRing, open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int queue = Keep(kept, TKeptDescriptors::kQueue, open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GT(ring, 2);
  ASSERT_GT(queue, ring);
  const auto q = static_cast<unsigned>(queue), r = static_cast<unsigned>(ring);
  struct Case {
    unsigned first, last;
    std::vector<int> within;
    const char* why;
  };
  const Case cases[] = {
      {3, ~0u, {ring, queue}, "closefrom(3): both, lower first whatever their slots"},
      {r + 1, q + 100, {queue}, "one inside"},
      {q + 1, ~0u, {}, "both below"},
      {q, q, {queue}, "the range is ours alone"},
  };
  for (const Case& c : cases) {
    TKeptDescriptors::Use use(kept);
    const size_t count = kept.Within(c.first, c.last, out);
    EXPECT_EQ(std::vector<int>(out, out + count), c.within) << c.why;
  }
  EXPECT_TRUE(kept.Kept(queue));
  EXPECT_FALSE(kept.Kept(-1));
  kept.Close(TKeptDescriptors::kQueue);
  kept.Close(TKeptDescriptors::kRing);
}

// What the library keeps sits on the lowest free numbers of the top 32 below the descriptor limit:
// a host's lowest-free-number opens never meet it.
TEST(KeptDescriptorsTest, AKeptNumberSitsBelowTheLimitOutOfTheHostsOpensWay) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    for (const rlim_t limit : {rlim_t{4096}, rlim_t{256}, rlim_t{40}}) {
      if (limit > r.rlim_max) continue;  // (the soft limit only: raising the hard one needs a privilege)
      r.rlim_cur = limit;
      if (setrlimit(RLIMIT_NOFILE, &r) != 0) _exit(2);
      const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
      close(next);
      TKeptDescriptors kept;
      const int fd = Keep(kept, TKeptDescriptors::kQueue, open("/dev/null", O_RDONLY | O_CLOEXEC));
      const int expected = limit == 256 ? 224 : limit == 40 ? 20 : 992;
      if (fd != expected) _exit(fd > 0 && fd < 200 ? fd : 201);
      const int host = open("/dev/null", O_RDONLY | O_CLOEXEC);  // the host's open: the number it got before
      if (host != next) _exit(3);
      close(host);
      kept.Close(TKeptDescriptors::kQueue);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A dup2 onto our number: ours goes on as the same file on another number, close-on-exec, and the
// number is free for the host's call.
TEST(KeptDescriptorsTest, MoveAsideKeepsOurFileOnAnotherNumber) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  TKeptDescriptors kept;
  fds[1] = Keep(kept, TKeptDescriptors::kQueue, fds[1]);
  struct stat before {};
  ASSERT_EQ(fstat(fds[1], &before), 0);
  kept.MoveAside(fds[1]);
  const int moved = kept.Number(TKeptDescriptors::kQueue);
  ASSERT_GE(moved, 0);
  EXPECT_NE(moved, fds[1]);
  // Still in the top stretch below the limit, out of the way of the host's lowest-number opens.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const long top = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1024));
  EXPECT_GE(moved, top > 64 ? top - 32 : top / 2);
  struct stat after {};
  ASSERT_EQ(fstat(moved, &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(fcntl(moved, F_GETFD), FD_CLOEXEC);
  EXPECT_FALSE(kept.Kept(fds[1]));
  kept.MoveAside(fds[0]);  // not ours: nothing happens
  EXPECT_EQ(kept.Number(TKeptDescriptors::kQueue), moved);
  close(fds[1]);  // the host's now
  kept.Close(TKeptDescriptors::kQueue);
  EXPECT_EQ(kept.Number(TKeptDescriptors::kQueue), -1);
  EXPECT_EQ(fcntl(moved, F_GETFD), -1) << "closed";
  close(fds[0]);
}

// A seccomp filter that kills our thread alone in the middle of a change (at the call that makes the
// descriptor): the host's closes and the library's next change go on, they never wait for it (in a
// child of its own).
TEST(KeptDescriptorsTest, AChangeWhoseThreadWasKilledHoldsNobodyUp) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // (a hang ends the child)
    TKeptDescriptors kept;
    std::thread maker([&] {
      sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_THREAD),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(2);
      kept.Make(TKeptDescriptors::kRing, [] { return static_cast<int>(syscall(SYS_memfd_create, "ring", 0)); });
      _exit(3);  // (never: the thread was killed in the call)
    });
    maker.detach();
    while (!kept.InUse()) sched_yield();  // the change has begun
    // The kill may come a moment after the change began: the use waits for it, then goes on.
    { TKeptDescriptors::Use use(kept); }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) _exit(4);
    Keep(kept, TKeptDescriptors::kQueue, fds[1]);
    kept.MoveAside(kept.Number(TKeptDescriptors::kQueue));
    _exit(kept.Number(TKeptDescriptors::kQueue) >= 0 ? 0 : 5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A child of vfork runs on its parent's memory with a descriptor table of its own: its dup2 onto our
// number (the wrapper's MoveAside first) must not point the parent's registry at a number of the
// child's table.
// A host started with its standard descriptors closed: what the library makes there, or moves aside,
// never stays on 0, 1 or 2, which the host's next opens must get.
TEST(KeptDescriptorsTest, AKeptNumberIsNeverAStandardOne) {
  const pid_t child = fork();  // (its standard descriptors closed, the test runner's left alone)
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0 || fds[0] != 0 || fds[1] != 1) _exit(10);
    struct stat made {};
    fstat(fds[1], &made);
    TKeptDescriptors kept;
    Keep(kept, TKeptDescriptors::kQueue, fds[1]);
    const int queue = kept.Number(TKeptDescriptors::kQueue);
    struct stat now {};
    if (queue <= 2 || fstat(queue, &now) != 0 || now.st_ino != made.st_ino) _exit(11);
    if (fcntl(1, F_GETFD) >= 0) _exit(12);  // 1 is free again
    // A dup2 onto ours moves it to another number, never to a free standard one.
    const int was = Keep(kept, TKeptDescriptors::kRing, static_cast<int>(fcntl(fds[0], F_DUPFD_CLOEXEC, 20)));
    kept.MoveAside(was);
    const int ring = kept.Number(TKeptDescriptors::kRing);
    _exit(ring > 2 && ring != was ? 0 : 13);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(KeptDescriptorsTest, AVforkChildMovesNothingOfItsParent) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  TKeptDescriptors kept;
  fds[1] = Keep(kept, TKeptDescriptors::kQueue, fds[1]);
  const pid_t pid = vfork();
  if (pid == 0) {
    kept.MoveAside(fds[1]);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(kept.Number(TKeptDescriptors::kQueue), fds[1]);
  close(fds[0]);
  close(fds[1]);
}

// One thread makes and closes sockets through the registry while another closes every number from a
// floor on, around the kept ones, as the library's closefrom does: a descriptor just made is never
// closed under its maker, and the closer's own descriptors all go.
TEST(KeptDescriptorsTest, ADescriptorMadeDuringARangeCloseIsNeverClosedUnderItsMaker) {
  // A floor above everything the test runner holds: only what the two threads make lies above it.
  const int floor = static_cast<int>(fcntl(0, F_DUPFD_CLOEXEC, 200));
  ASSERT_GE(floor, 0);
  close(floor);
  TKeptDescriptors kept;
  std::atomic<bool> done{false};
  std::atomic<int> closedUnderUs{0};
  std::thread maker([&] {
    for (int i = 0; i < 3000; ++i) {
      const int fd = kept.Make(TKeptDescriptors::kQueue, [&] {
        const int made = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (made < 0) return -1;
        const int high = static_cast<int>(fcntl(made, F_DUPFD_CLOEXEC, floor));
        close(made);
        return high;
      });
      if (fd < 0) continue;
      {
        TKeptDescriptors::Use use(kept);
        if (fcntl(kept.Number(TKeptDescriptors::kQueue), F_GETFD) != FD_CLOEXEC) closedUnderUs.fetch_add(1);
      }
      kept.Close(TKeptDescriptors::kQueue);
    }
    done = true;
  });
  int hostLeft = 0;
  while (!done) {
    const int host = static_cast<int>(fcntl(0, F_DUPFD_CLOEXEC, floor));
    TKeptDescriptors::Use use(kept);
    int ours[TKeptDescriptors::kSlots];
    const size_t count = kept.Within(static_cast<unsigned>(floor), ~0u, ours);
    unsigned from = static_cast<unsigned>(floor);
    for (size_t i = 0; i < count; ++i) {
      if (static_cast<unsigned>(ours[i]) > from) syscall(SYS_close_range, from, static_cast<unsigned>(ours[i]) - 1, 0);
      from = static_cast<unsigned>(ours[i]) + 1;
    }
    syscall(SYS_close_range, from, ~0u, 0);
    if (host >= 0 && fcntl(host, F_GETFD) != -1) ++hostLeft;
  }
  maker.join();
  EXPECT_EQ(closedUnderUs.load(), 0);
  EXPECT_EQ(hostLeft, 0) << "the host's own descriptors were left open";
}

}  // namespace
}  // namespace plat
