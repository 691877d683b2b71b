// A program for the injection tests to aim at. It writes "ready" once it is set up, then waits in
// the way its argument names and answers each line on its standard input with "pong", until the
// input ends:
//   poll, epoll, select   blocked in that call on standard input
//   nanosleep             sleeps in short steps and looks at its input between them
//   busy                  spins without ever making a system call (never answers)
//   busy-main             the main thread spins; a second thread answers from poll
//   spin-poll             spins for 20 ms at a time and looks at its input with a short poll between
//   undumpable            blocked in poll after making itself not dumpable (not traceable by its user)
//   zero                  writes its effective user id ("euid N"), then calls address 0; its handler of
//                         that fault writes "untouched" when it comes from there, "rewritten" when the
//                         registers were changed after it, and ends the program with status 0
// and, waiting in a call that waits for input or a connection, after which it says what it got and
// answers from poll:
//   read                  blocked in read of standard input (it answers each line from there)
//   read-after-handler    the same, after a signal handler ran and returned where a large buffer that
//                         nobody writes now lies, above the read (what the handler left there stays)
//   accept                blocked in accept on descriptor 3, a listening socket; writes "accepted",
//                         and "hello" on the connection
//   recvfrom, recvmsg     blocked in that call on descriptor 3, a datagram socket; writes "got DATA"
//   read-fd               blocked in read of descriptor 3 (a FIFO, say); writes "got DATA"
//   open-fifo PATH        blocked in the open of a FIFO that has no writer yet, then reads it: "got DATA"
//   open-fifo-in DIR NAME the same with DIR its working folder and NAME a relative path
//   connect NAME          blocked in connect to the abstract socket NAME whose backlog is full; writes
//                         "connected", and "hello" on the connection
//   sem-wait              blocked in sem_wait until SIGUSR1, whose handler posts; writes "woken"
//   threads               the main thread waits on a mutex for good, one accepts on descriptor 3
//                         as above and ends, one answers standard input from read
// and, waiting where it cannot be taken:
//   dlopen-fifo PATH      the loader blocked in opening a FIFO as a library; writes "dlopen failed" once
//                         that ends, then answers from poll
//   lock                  blocked on a mutex it holds itself, for good
//   vfork                 blocked in vfork, which nothing interrupts, until its child ends: the child
//                         waits to be killed (in pause: it shares its parent's memory); then writes
//                         "vfork done"
//   write-fd              blocked in write to descriptor 3, a pipe it has filled
//   threads-lock N        N threads and the main one blocked on a mutex held for good
//   handler-read [STYLE]  the main thread allocates and frees memory in a loop; SIGUSR1's handler
//                         writes "in handler" and reads descriptor 3 (a pipe), then says "handler got
//                         DATA"; STYLE nodefer, unblock or deep sets the handler up otherwise (below)
//   flock PATH            blocked in flock of PATH (locked by the test), then answers from read
//   dlopen-ctor PATH      a thread loads PATH, whose constructor reads descriptor 3 (it holds the
//                         loader's lock meanwhile), then says "dlopen done"; the main thread answers
//                         standard input from read
// and, changing while it is being attached (it looks at its own tracer in /proc; once traced):
//   late-thread           the main thread spins, and starts a thread that answers standard input from
//                         read once it is traced
//   exec-traced PATH ARG  the main thread starts that program
//   exec-thread-traced PATH ARG   a second thread starts that program (the main one spins)
//   exit-main             the main thread calls pthread_exit at once; a thread answers from read
// and both ways:
//   vfork-read            one thread answers standard input from read, the main one waits in vfork
//                         until its child (which says nothing) ends
// Two lines are orders rather than pings: "nodump" makes the process not dumpable (then "pong"), and
// "exec PATH ARG" replaces it with that program (so tests can change a process after it was listed).
#include <alloca.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile unsigned long g_spins = 0;
sem_t g_woken;

void PostWoken(int) { sem_post(&g_woken); }

// Carries out an order line; false for a ping.
bool Order(char* line) {
  if (std::strcmp(line, "nodump") == 0) return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), false;
  if (std::strncmp(line, "exec ", 5) != 0) return false;
  char* path = line + 5;
  char* arg = std::strchr(path, ' ');
  if (arg) *arg++ = '\0';
  char* args[] = {path, arg, nullptr};
  execv(path, args);
  _exit(4);
}

// Reads what is there and answers it; false at the end of the input.
bool Answer() {
  static char line[256];
  static size_t used = 0;
  char buffer[256];
  ssize_t n = read(0, buffer, sizeof buffer);
  if (n <= 0) return false;
  for (ssize_t i = 0; i < n; ++i) {
    if (buffer[i] != '\n') {
      if (used + 1 < sizeof line) line[used++] = buffer[i];
      continue;
    }
    line[used] = '\0';
    used = 0;
    Order(line);
    if (write(1, "pong\n", 5) != 5) return false;
  }
  return true;
}

void Say(const char* text) {
  if (write(1, text, std::strlen(text)) < 0) _exit(3);
}

[[noreturn]] void Spin() {
  for (;;) g_spins = g_spins + 1;
}

void* PollLoop(void*) {
  for (;;) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, -1) == 1 && !Answer()) _exit(0);
  }
}

// The fault this program caused itself, at address 0, reaches its handler with the context of that
// fault; a program whose registers were rewritten in between faults elsewhere, if at all.
void Untouched(int, siginfo_t*, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  Say(uc->uc_mcontext.gregs[REG_RIP] == 0 ? "untouched\n" : "rewritten\n");
  _exit(0);
}

// A call through a null pointer must jump to address 0 itself: the undefined-behaviour sanitizer's
// function-type check (clang) would fault earlier, reading the bytes before the callee.
#if defined(__clang__)
#define JUMPS_TO_ZERO __attribute__((no_sanitize("function")))
#else
#define JUMPS_TO_ZERO
#endif

[[noreturn]] JUMPS_TO_ZERO void CallZero() {
  char text[32];
  const int length = snprintf(text, sizeof text, "euid %u\n", static_cast<unsigned>(geteuid()));
  if (write(1, text, static_cast<size_t>(length)) < 0) _exit(3);
  struct sigaction action {};
  action.sa_sigaction = &Untouched;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, nullptr);
  void (*volatile nowhere)() = nullptr;
  nowhere();
  _exit(5);
}

// Says what a waiting call got: "got " and the bytes.
void SayGot(const char* data, ssize_t n) {
  if (n < 0) _exit(6);
  char text[300];
  const int length = snprintf(text, sizeof text, "got %.*s\n", static_cast<int>(n), data);
  if (write(1, text, static_cast<size_t>(length)) < 0) _exit(3);
}

// Accepts one connection on descriptor 3, says so and greets it.
void* AcceptOne(void*) {
  const int conn = accept(3, nullptr, nullptr);
  if (conn < 0) _exit(6);
  Say("accepted\n");
  if (write(conn, "hello\n", 6) != 6) _exit(3);
  close(conn);
  return nullptr;
}

void* ReadLoop(void*) {
  while (Answer()) {
  }
  _exit(0);
}

// Waits in vfork until the child ends (it waits to be killed, and dies with this process). The test
// finds the child in /proc: a line of its own could arrive together with "ready" and be read with it.
void WaitInVfork() {
  const pid_t child = vfork();
  if (child == 0) {
    // Only system calls here: the child runs on its parent's memory.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pause();
    _exit(0);
  }
  if (child < 0) _exit(2);
  Say("vfork done\n");
}

// Whether the calling thread is traced, as its own status in /proc shows.
bool Traced() {
  const int fd = open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* at = std::strstr(text, "TracerPid:");
  return at != nullptr && std::atoi(at + 10) != 0;
}

void SpinUntilTraced() {
  while (!Traced()) {
    for (int i = 0; i < 100000; ++i) g_spins = g_spins + 1;
  }
}

char* g_execArgs[3];

void* ExecWhenTraced(void*) {
  SpinUntilTraced();
  execv(g_execArgs[0], g_execArgs);
  _exit(4);
}

int g_pipeRead = 3;

// How SIGUSR1's handler of handler-read is set up and waits: "" (the default), "nodefer" (SA_NODEFER
// and an empty mask: it blocks no more than before), "unblock" (it unblocks its own signal), "deep"
// (it reads with more than 1 MiB of stack between its read and its signal frame).
const char* g_handlerStyle = "";

[[gnu::noinline]] void ReadAndSay() {
  Say("in handler\n");
  char data[64];
  const ssize_t n = read(g_pipeRead, data, sizeof data);
  char text[100];
  const int length = snprintf(text, sizeof text, "handler got %.*s\n", static_cast<int>(n < 0 ? 0 : n), data);
  if (write(1, text, static_cast<size_t>(length)) < 0) _exit(3);
}

void ReadInHandler(int) {
  if (std::strcmp(g_handlerStyle, "unblock") == 0) {
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGUSR1);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
  }
  if (std::strcmp(g_handlerStyle, "deep") == 0) {
    constexpr size_t kDepth = 1536 * 1024;
    volatile char* far = static_cast<char*>(alloca(kDepth));
    far[0] = 1;
  }
  ReadAndSay();
}

#if !defined(INJECT_TEST_CLIENT_STATIC)
void* LoadSlowLibrary(void* path) {
  if (dlopen(static_cast<const char*>(path), RTLD_NOW) == nullptr) _exit(7);
  Say("dlopen done\n");
  return nullptr;
}
#endif

void* LockForGoodThread(void*);

// Waits on a mutex it holds itself: for good.
void LockForGood() {
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&lock);
  pthread_mutex_lock(&lock);
}

pthread_mutex_t g_held = PTHREAD_MUTEX_INITIALIZER;

void* LockForGoodThread(void*) {
  pthread_mutex_lock(&g_held);
  return nullptr;
}

// The modes that change while being attached, or wait where they cannot be taken; false for another.
bool Changing(const char* mode, char** args) {
  if (std::strcmp(mode, "late-thread") == 0) {
    SpinUntilTraced();
    pthread_t reader;
    if (pthread_create(&reader, nullptr, ReadLoop, nullptr) != 0) _exit(2);
    Spin();
  }
  if ((std::strcmp(mode, "exec-traced") == 0 || std::strcmp(mode, "exec-thread-traced") == 0) && args[0]) {
    g_execArgs[0] = args[0];
    g_execArgs[1] = args[1];
    if (std::strcmp(mode, "exec-traced") == 0) ExecWhenTraced(nullptr);
    pthread_t execer;
    if (pthread_create(&execer, nullptr, ExecWhenTraced, nullptr) != 0) _exit(2);
    Spin();
  }
  if (std::strcmp(mode, "exit-main") == 0) {
    pthread_t reader;
    if (pthread_create(&reader, nullptr, ReadLoop, nullptr) != 0) _exit(2);
    pthread_exit(nullptr);
  }
  if (std::strcmp(mode, "write-fd") == 0) {
    static char block[65536];
    for (;;)
      if (write(3, block, sizeof block) < 0) _exit(3);
  }
  if (std::strcmp(mode, "threads-lock") == 0 && args[0]) {
    pthread_mutex_lock(&g_held);
    for (int i = std::atoi(args[0]); i > 0; --i) {
      pthread_t thread;
      if (pthread_create(&thread, nullptr, LockForGoodThread, nullptr) != 0) _exit(2);
    }
    LockForGood();
  }
  if (std::strcmp(mode, "handler-read") == 0) {
    for (;;) {
      void* volatile block = malloc(100 + g_spins % 1000);
      g_spins = g_spins + 1;
      free(block);
    }
  }
  if (std::strcmp(mode, "flock") == 0 && args[0]) {
    const int fd = open(args[0], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(6);
    ReadLoop(nullptr);
  }
#if !defined(INJECT_TEST_CLIENT_STATIC)
  if (std::strcmp(mode, "dlopen-ctor") == 0 && args[0]) {
    pthread_t loader;
    if (pthread_create(&loader, nullptr, LoadSlowLibrary, args[0]) != 0) _exit(2);
    ReadLoop(nullptr);
  }
#endif
  return false;
}

void Handled(int) {}

// Reads below a large buffer that is never written: it keeps the signal frame a handler left there.
[[gnu::noinline]] void ReadBelowUnwrittenBuffer() {
  char* volatile buffer = static_cast<char*>(alloca(65536));
  (void)buffer;
  ReadLoop(nullptr);
}

// The waits for input or a connection; false for another mode.
bool WaitForInput(const char* mode, const char* arg) {
  char data[256];
  if (std::strcmp(mode, "read") == 0) ReadLoop(nullptr);
  if (std::strcmp(mode, "read-after-handler") == 0) {
    struct sigaction action {};
    action.sa_handler = &Handled;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    raise(SIGUSR1);
    ReadBelowUnwrittenBuffer();
  }
  if (std::strcmp(mode, "accept") == 0) {
    AcceptOne(nullptr);
  } else if (std::strcmp(mode, "recvfrom") == 0) {
    SayGot(data, recvfrom(3, data, sizeof data, 0, nullptr, nullptr));
  } else if (std::strcmp(mode, "recvmsg") == 0) {
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    SayGot(data, recvmsg(3, &msg, 0));
  } else if (std::strcmp(mode, "read-fd") == 0) {
    SayGot(data, read(3, data, sizeof data));
  } else if (std::strcmp(mode, "open-fifo-in") == 0 && arg) {
    if (chdir(arg) != 0) _exit(6);
    return WaitForInput("open-fifo", g_execArgs[0]);
  } else if (std::strcmp(mode, "open-fifo") == 0 && arg) {
    const int fd = open(arg, O_RDONLY);
    if (fd < 0) _exit(6);
    SayGot(data, read(fd, data, sizeof data));
  } else if (std::strcmp(mode, "connect") == 0 && arg) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t length = std::min(std::strlen(arg), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, arg, length);  // abstract: a leading zero byte
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), offsetof(sockaddr_un, sun_path) + 1 + length) != 0)
      _exit(6);
    Say("connected\n");
    if (write(fd, "hello\n", 6) != 6) _exit(3);
  } else if (std::strcmp(mode, "sem-wait") == 0) {
    sem_init(&g_woken, 0, 0);
    struct sigaction action {};
    action.sa_handler = &PostWoken;
    sigaction(SIGUSR1, &action, nullptr);
    while (sem_wait(&g_woken) != 0) {
      // EINTR: the handler has posted
    }
    Say("woken\n");
  } else if (std::strcmp(mode, "threads") == 0) {
    pthread_t acceptor, reader;
    if (pthread_create(&acceptor, nullptr, AcceptOne, nullptr) != 0 ||
        pthread_create(&reader, nullptr, ReadLoop, nullptr) != 0)
      _exit(2);
    LockForGood();
#if !defined(INJECT_TEST_CLIENT_STATIC)  // a static program has no loader to block
  } else if (std::strcmp(mode, "dlopen-fifo") == 0 && arg) {
    if (dlopen(arg, RTLD_NOW) == nullptr) Say("dlopen failed\n");
#endif
  } else if (std::strcmp(mode, "lock") == 0) {
    LockForGood();
  } else if (std::strcmp(mode, "vfork") == 0) {
    WaitInVfork();
  } else if (std::strcmp(mode, "vfork-read") == 0) {
    pthread_t reader;
    if (pthread_create(&reader, nullptr, ReadLoop, nullptr) != 0) _exit(2);
    WaitInVfork();
    pthread_join(reader, nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "poll";
  if (std::strcmp(mode, "zero") == 0) CallZero();
  if (std::strcmp(mode, "busy") == 0) {
    Say("ready\n");
    Spin();
  }
  if (std::strcmp(mode, "busy-main") == 0) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, PollLoop, nullptr) != 0) return 2;
    Say("ready\n");
    Spin();
  }
  if (std::strcmp(mode, "undumpable") == 0 && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return 2;
  if (std::strcmp(mode, "handler-read") == 0) {
    // Before "ready": the test's signal may come at once.
    struct sigaction action {};
    action.sa_handler = &ReadInHandler;
    g_handlerStyle = argc > 2 ? argv[2] : "";
    if (std::strcmp(g_handlerStyle, "nodefer") == 0) action.sa_flags = SA_NODEFER;
    sigaction(SIGUSR1, &action, nullptr);
  }
  Say("ready\n");
  char* none[2] = {nullptr, nullptr};
  if (Changing(mode, argc > 2 ? argv + 2 : none)) return 0;
  g_execArgs[0] = argc > 3 ? argv[3] : nullptr;
  if (WaitForInput(mode, argc > 2 ? argv[2] : nullptr)) PollLoop(nullptr);
  if (std::strcmp(mode, "poll") == 0 || std::strcmp(mode, "undumpable") == 0) PollLoop(nullptr);
  if (std::strcmp(mode, "epoll") == 0) {
    int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, 0, &ev) != 0) return 2;
    for (;;) {
      epoll_event got{};
      int n = epoll_wait(ep, &got, 1, -1);
      if (n == 1 && !Answer()) return 0;
    }
  }
  if (std::strcmp(mode, "select") == 0) {
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(0, &set);
      if (select(1, &set, nullptr, nullptr, nullptr) == 1 && !Answer()) return 0;
    }
  }
  if (std::strcmp(mode, "spin-poll") == 0) {
    for (;;) {
      timespec start{}, now{};
      clock_gettime(CLOCK_MONOTONIC, &start);
      do {
        for (int i = 0; i < 10000; ++i) g_spins = g_spins + 1;
        clock_gettime(CLOCK_MONOTONIC, &now);
      } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 20 * 1000 * 1000L);
      pollfd p{0, POLLIN, 0};
      if (poll(&p, 1, 1) == 1 && !Answer()) return 0;
    }
  }
  if (std::strcmp(mode, "nanosleep") == 0) {
    for (;;) {
      timespec step{0, 50 * 1000 * 1000};
      nanosleep(&step, nullptr);
      pollfd p{0, POLLIN, 0};
      if (poll(&p, 1, 0) == 1 && !Answer()) return 0;
    }
  }
  return 2;
}
