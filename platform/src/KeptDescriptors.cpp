#include "plat/KeptDescriptors.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace plat {
namespace {

int OwnThread() noexcept { return static_cast<int>(syscall(SYS_gettid)); }

// Waits a moment for another thread: a few yields first (the other side is one short system call),
// then short sleeps, so that a wait on a host close that lingers does not spin a core.
class Backoff {
 public:
  void Pause() noexcept {
    if (++rounds_ < 64) {
      sched_yield();
      return;
    }
    timespec t{0, 200 * 1000};
    nanosleep(&t, nullptr);
  }
  // Past the yields: the other side takes longer than a system call (or is gone).
  bool Long() const noexcept { return rounds_ >= 64; }

 private:
  unsigned rounds_ = 0;
};

// Where the top stretch of the descriptor limit begins: 32 numbers below the soft limit (counted as
// at most 1024), or its upper half under a limit of 64 or less; never below 3.
long HighFrom() noexcept {
  rlimit limit{};
  rlim_t top = 1024;
  if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 && limit.rlim_cur < top) top = limit.rlim_cur;
  const rlim_t from = top > 64 ? top - 32 : top / 2;
  return from > STDERR_FILENO ? static_cast<long>(from) : STDERR_FILENO + 1;
}

// A duplicate of fd (close-on-exec) on the lowest free number from `from`, else from 3 on; -1 when
// no number is left.
int Duplicate(int fd, long from) noexcept {
  long made = syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, from);
  if (made < 0 && from > STDERR_FILENO + 1) made = syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  return static_cast<int>(made);
}

}  // namespace

bool ThreadEnded(int tid) noexcept {
  const int saved = errno;
  const bool gone = syscall(SYS_tgkill, syscall(SYS_getpid), tid, 0) != 0 && errno == ESRCH;
  errno = saved;
  return gone;
}

int KeepAboveHostNumbers(int fd) noexcept {
  const long from = HighFrom();
  if (fd < 0 || fd >= from) return fd;
  const int saved = errno;
  const int moved = Duplicate(fd, from);
  syscall(SYS_close, fd);
  errno = saved;
  return moved;
}

bool TKeptDescriptors::Kept(int fd) const noexcept {
  if (fd < 0) return false;
  for (const auto& n : numbers_)
    if (n.load(std::memory_order_acquire) == fd) return true;
  return false;
}

TKeptDescriptors::Use::Use(const TKeptDescriptors& kept) noexcept : kept_(kept) {
  const int saved = errno;
  Backoff backoff;
  int self = 0;
  for (;;) {
    kept_.users_.fetch_add(1, std::memory_order_seq_cst);
    const int holder = kept_.changing_.load(std::memory_order_seq_cst);
    if (holder == 0) break;
    // A host's SIGSYS handler that runs on the changing thread itself (the only signal a change
    // lets through) and closes a descriptor: the change cannot end before it returns.
    if (self == 0) self = OwnThread();
    if (holder == self) break;
    kept_.users_.fetch_sub(1, std::memory_order_seq_cst);
    for (int now; (now = kept_.changing_.load(std::memory_order_seq_cst)) != 0;) {
      // A change whose thread was killed meanwhile never ends: it is over.
      if (backoff.Long() && ThreadEnded(now)) {
        kept_.changing_.compare_exchange_strong(now, 0, std::memory_order_seq_cst);
        continue;
      }
      backoff.Pause();
    }
  }
  errno = saved;
}

TKeptDescriptors::Use::~Use() { kept_.users_.fetch_sub(1, std::memory_order_seq_cst); }

TKeptDescriptors::ChangeHold::ChangeHold(TKeptDescriptors& kept) noexcept : kept_(kept) {
  const int saved = errno;
  // Every signal but SIGSYS: a seccomp filter that traps one of our calls with a SIGSYS the host
  // handles must reach the host's handler (a blocked SIGSYS kills the process instead).
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGSYS);
  pthread_sigmask(SIG_SETMASK, &all, &saved_);
  const int self = OwnThread();
  Backoff backoff;
  for (;;) {
    while (kept_.users_.load(std::memory_order_seq_cst) != 0) backoff.Pause();
    int idle = 0;
    if (kept_.changing_.compare_exchange_strong(idle, self, std::memory_order_seq_cst)) {
      if (kept_.users_.load(std::memory_order_seq_cst) == 0) break;
      // A user came meanwhile: it goes first (it waits for us only while we hold the change).
      kept_.changing_.store(0, std::memory_order_seq_cst);
    } else if (backoff.Long() && ThreadEnded(idle)) {  // (see Use)
      kept_.changing_.compare_exchange_strong(idle, 0, std::memory_order_seq_cst);
    }
    backoff.Pause();
  }
  errno = saved;
}

TKeptDescriptors::ChangeHold::~ChangeHold() {
  kept_.changing_.store(0, std::memory_order_seq_cst);
  const int saved = errno;
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  errno = saved;
}

void TKeptDescriptors::Close(Slot slot) noexcept {
  ChangeHold hold(*this);
  const int fd = numbers_[slot].exchange(-1, std::memory_order_acq_rel);
  if (fd < 0) return;
  const int saved = errno;
  syscall(SYS_close, fd);
  errno = saved;
}

void TKeptDescriptors::Forget(Slot slot) noexcept {
  ChangeHold hold(*this);
  numbers_[slot].store(-1, std::memory_order_release);
}

size_t TKeptDescriptors::Within(unsigned first, unsigned last, int (&out)[kSlots]) const noexcept {
  size_t count = 0;
  for (const auto& n : numbers_) {
    const int fd = n.load(std::memory_order_acquire);
    if (fd < 0 || static_cast<unsigned>(fd) < first || static_cast<unsigned>(fd) > last) continue;
    size_t at = count++;
    for (; at > 0 && out[at - 1] > fd; --at) out[at] = out[at - 1];
    out[at] = fd;
  }
  return count;
}

int TKeptDescriptors::OwnProcess() noexcept { return static_cast<int>(syscall(SYS_getpid)); }

void TKeptDescriptors::MoveAside(int fd) noexcept {
  if (!Kept(fd) || owner_.load(std::memory_order_acquire) != OwnProcess()) return;
  ChangeHold hold(*this);
  for (auto& n : numbers_) {
    if (n.load(std::memory_order_acquire) != fd) continue;
    const int saved = errno;
    // fcntl by its system call: the host's fcntl may be wrapped too.
    const int moved = Duplicate(fd, HighFrom());
    errno = saved;
    n.store(moved, std::memory_order_release);
  }
}

void TKeptDescriptors::AfterFork() noexcept {
  users_.store(0, std::memory_order_relaxed);
  changing_.store(0, std::memory_order_relaxed);
}

}  // namespace plat
