// A target that waits once in one system call and says how that call ended, so a test can compare
// its run with and without an injection meanwhile: "ready" on standard output, then the wait, then
// "<result> <errno name> handled=<n>" and the exit status 0.
//   pause          pause(), woken by SIGUSR1 (a handler without SA_RESTART): -1 EINTR
//   sigsuspend     SIGUSR1 blocked, sigsuspend() with an empty mask: -1 EINTR; the mask kept after
//   sigtimedwait   SIGUSR1 blocked, sigtimedwait() for it: the signal's number
//   read-intr      read() of standard input, SIGUSR1's handler without SA_RESTART: -1 EINTR
//   read-restart   read() of standard input, SIGUSR1's handler with SA_RESTART: the line's length
//   nanosleep      nanosleep() of 300 ms, nothing to wake it: 0
// A second argument puts it in a sandbox before "ready": "filter" (a seccomp filter that kills the
// process on mprotect), "strict" (seccomp's strict mode: then only read-restart and read-intr, and
// no look at the mask after). INJECT_TEST_MAP=PATH maps that file readable only (as a load that
// failed half-way leaves a library). INJECT_TEST_SPIN_MS=N spins that long before its call (a safe
// point that comes late). INJECT_TEST_STACK_LEFT=N waits on a thread with only N bytes of its stack
// left, while the main thread waits for a mutex that thread holds.
#include <alloca.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

volatile sig_atomic_t handled = 0;

void OnSignal(int) { handled = handled + 1; }

void Handle(int flags) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
}

sigset_t OnlyUsr1() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  return set;
}

bool EnterSandbox(const char* kind) {
  if (std::strcmp(kind, "strict") == 0) return prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) == 0;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mprotect, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// How the call ended.
struct Ending {
  long Result = -2;
  int Error = 0;
};

// Waits once in the kind's call.
[[gnu::noinline]] Ending WaitOnce(const char* kind) {
  const sigset_t usr1 = OnlyUsr1();
  long result = -2;
  errno = 0;
  if (std::strcmp(kind, "pause") == 0) {
    result = pause();
  } else if (std::strcmp(kind, "sigsuspend") == 0) {
    sigset_t none;
    sigemptyset(&none);
    result = sigsuspend(&none);
  } else if (std::strcmp(kind, "sigtimedwait") == 0) {
    const timespec limit{20, 0};
    result = sigtimedwait(&usr1, nullptr, &limit);
  } else if (std::strcmp(kind, "read-intr") == 0 || std::strcmp(kind, "read-restart") == 0) {
    char line[64];
    result = read(0, line, sizeof line);
  } else if (std::strcmp(kind, "nanosleep") == 0) {
    const timespec pause{0, 300'000'000};
    result = nanosleep(&pause, nullptr);
  }
  return {result, errno};
}

// Prints how the call ended (with only read, write and exit in strict mode).
void Tell(Ending ending, bool strict) {
  const long result = ending.Result;
  const int error = ending.Error;
  if (strict) {
    // Only read, write and exit are left.
    char text[64];
    const int length =
        std::snprintf(text, sizeof text, "%ld %d handled=%d\n", result, error, static_cast<int>(handled));
    if (write(1, text, static_cast<size_t>(length)) < 0) syscall(SYS_exit, 5);
    syscall(SYS_exit, 0);
  }
  // The mask as the program left it, after the call.
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  std::printf("%ld %s handled=%d usr1-blocked=%d\n", result, error == 0 ? "0" : strerrorname_np(error),
              static_cast<int>(handled), sigismember(&now, SIGUSR1));
  std::fflush(stdout);
}

// A thread with a stack of its own (a guard page below it) that waits with only `left` bytes of it
// unused, holding `g_held` meanwhile.
struct LowStack {
  const char* Kind;
  size_t Left;
  char* Low;  // the stack's lowest usable byte
};
pthread_mutex_t g_held = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> g_holding{false};
Ending g_ending;

[[gnu::noinline]] void Descend(const LowStack& job) {
  char* here = static_cast<char*>(__builtin_frame_address(0));
  volatile char* pad = static_cast<char*>(alloca(static_cast<size_t>(here - job.Low) - job.Left));
  pad[0] = 0;
  g_ending = WaitOnce(job.Kind);
}

void* RunLow(void* arg) {
  pthread_mutex_lock(&g_held);
  g_holding = true;
  Descend(*static_cast<LowStack*>(arg));
  Tell(g_ending, false);
  pthread_mutex_unlock(&g_held);
  return nullptr;
}

// Waits on such a thread while the main thread waits for the mutex (no safe point).
bool WaitOnLowStack(const char* kind, size_t left) {
  constexpr size_t kStack = 128 * 1024, kGuard = 4096;
  char* memory =
      static_cast<char*>(mmap(nullptr, kStack + kGuard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (memory == MAP_FAILED || mprotect(memory, kGuard, PROT_NONE) != 0) return false;
  LowStack job{kind, left, memory + kGuard};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, memory + kGuard, kStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, RunLow, &job) != 0) return false;
  while (!g_holding) sched_yield();
  pthread_mutex_lock(&g_held);
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* kind = argv[1];
  const sigset_t usr1 = OnlyUsr1();
  if (std::strcmp(kind, "sigsuspend") == 0 || std::strcmp(kind, "sigtimedwait") == 0)
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
  Handle(std::strcmp(kind, "read-restart") == 0 ? SA_RESTART : 0);
  if (const char* path = std::getenv("INJECT_TEST_MAP")) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) return 3;
  }
  const bool strict = argc > 2 && std::strcmp(argv[2], "strict") == 0;
  std::printf("ready\n");
  std::fflush(stdout);
  if (argc > 2 && !EnterSandbox(argv[2])) return 4;

  if (const char* spin = std::getenv("INJECT_TEST_SPIN_MS")) {
    timespec begun{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &begun);
    do clock_gettime(CLOCK_MONOTONIC, &now);
    while ((now.tv_sec - begun.tv_sec) * 1000 + (now.tv_nsec - begun.tv_nsec) / 1'000'000 < std::atol(spin));
  }
  if (const char* left = std::getenv("INJECT_TEST_STACK_LEFT"))
    return WaitOnLowStack(kind, std::strtoul(left, nullptr, 10)) ? 0 : 6;
  Tell(WaitOnce(kind), strict);
  return 0;
}
