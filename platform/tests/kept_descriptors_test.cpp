// The library's own descriptors inside a host: the numbers a range close must leave open, a dup2's
// move of ours aside, and a descriptor made while another thread closes ranges never closed under
// its maker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plat/KeptDescriptors.h"

namespace plat {
namespace {

using Slot = TKeptDescriptors::Slot;

// Keeps fd in slot, as the library keeps what it makes.
void Keep(TKeptDescriptors& kept, Slot slot, int fd) {
  kept.Make(slot, [fd] { return fd; });
}

TEST(KeptDescriptorsTest, WithinNamesTheKeptNumbersOfARangeInOrder) {
  struct Case {
    int queue, ring;
    unsigned first, last;
    std::vector<int> within;
    const char* why;
  };
  const Case cases[] = {
      {7, 5, 3, ~0u, {5, 7}, "closefrom(3): both, lower first whatever their slots"},
      {7, 5, 6, 100, {7}, "one inside"},
      {7, 5, 8, ~0u, {}, "both below"},
      {7, -1, 7, 7, {7}, "the range is ours alone"},
      {-1, -1, 0, ~0u, {}, "nothing kept"},
  };
  for (const Case& c : cases) {
    TKeptDescriptors kept;
    Keep(kept, TKeptDescriptors::kQueue, c.queue);
    Keep(kept, TKeptDescriptors::kRing, c.ring);
    int out[TKeptDescriptors::kSlots];
    TKeptDescriptors::Use use(kept);
    const size_t count = kept.Within(c.first, c.last, out);
    EXPECT_EQ(std::vector<int>(out, out + count), c.within) << c.why;
    EXPECT_EQ(kept.Kept(c.queue), c.queue >= 0) << c.why;
    EXPECT_FALSE(kept.Kept(-1)) << c.why;
  }
}

// A dup2 onto our number: ours goes on as the same file on another number, close-on-exec, and the
// number is free for the host's call.
TEST(KeptDescriptorsTest, MoveAsideKeepsOurFileOnAnotherNumber) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  TKeptDescriptors kept;
  Keep(kept, TKeptDescriptors::kQueue, fds[1]);
  struct stat before {};
  ASSERT_EQ(fstat(fds[1], &before), 0);
  kept.MoveAside(fds[1]);
  const int moved = kept.Number(TKeptDescriptors::kQueue);
  ASSERT_GE(moved, 0);
  EXPECT_NE(moved, fds[1]);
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
    Keep(kept, TKeptDescriptors::kRing, static_cast<int>(fcntl(fds[0], F_DUPFD_CLOEXEC, 20)));
    kept.MoveAside(20);
    const int ring = kept.Number(TKeptDescriptors::kRing);
    _exit(ring > 2 && ring != 20 ? 0 : 13);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(KeptDescriptorsTest, AVforkChildMovesNothingOfItsParent) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  TKeptDescriptors kept;
  Keep(kept, TKeptDescriptors::kQueue, fds[1]);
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
