// A client that goes through every call the hook library interposes, against an echo server on
// 127.0.0.1, and prints what each call returned (result, errno, data). Its output must be the same
// with the library preloaded and without.
//
// Usage: taplin_preload_client <echo port> <closed port>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Lengths the compiler cannot see, so FORTIFY routes the calls through the checking entry points.
volatile size_t chunk = 64;
volatile size_t three = 3;

int echoPort = 0;
int closedPort = 0;

void Show(const char* what, long result, int error, const std::string& data = {}) {
  std::printf("%s -> %ld errno=%s%s%s\n", what, result, error ? strerrorname_np(error) : "0", data.empty() ? "" : " ",
              data.c_str());
}

// Runs the call, then reads errno: the order the arguments of Show would not guarantee.
#define SHOW(what, call)                          \
  do {                                            \
    errno = 0;                                    \
    const long result_ = static_cast<long>(call); \
    const int error_ = errno;                     \
    Show(what, result_, error_);                  \
  } while (0)

// The same for a call whose data is shown: the data is read after the call.
#define SHOW_DATA(what, call, data)               \
  do {                                            \
    errno = 0;                                    \
    const long result_ = static_cast<long>(call); \
    const int error_ = errno;                     \
    Show(what, result_, error_, data);            \
  } while (0)

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int Connected(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  errno = 0;
  const int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r != 0) Show("connect", r, errno);
  return fd;
}

// Reads exactly n bytes with read() on a fixed buffer (the FORTIFY entry point).
std::string ReadExactly(int fd, size_t n) {
  std::string got;
  char buffer[64];
  while (got.size() < n) {
    const size_t want = chunk < n - got.size() ? chunk : n - got.size();
    const ssize_t r = read(fd, buffer, want);
    if (r <= 0) break;
    got.append(buffer, static_cast<size_t>(r));
  }
  return got;
}

void Exchange(const char* tag) {
  const int fd = Connected(echoPort);
  const std::string msg = std::string("hello from ") + tag;
  errno = ENOENT;  // a successful call leaves the caller's errno alone
  const ssize_t w = write(fd, msg.data(), msg.size());
  Show("write", w, errno);
  Show("read", 0, 0, ReadExactly(fd, msg.size()));
  close(fd);
}

void AllDataCalls() {
  const int fd = Connected(echoPort);
  char buffer[64] = {};

  SHOW("send", send(fd, "abc", 3, 0));
  SHOW_DATA("recv", recv(fd, buffer, three, MSG_WAITALL), std::string(buffer, 3));

  SHOW("sendto", sendto(fd, "def", 3, 0, nullptr, 0));
  SHOW_DATA("recvfrom", recvfrom(fd, buffer, three, MSG_WAITALL, nullptr, nullptr), std::string(buffer, 3));

  char a[] = "gh", b[] = "ij";
  iovec out[2] = {{a, 2}, {b, 2}};
  SHOW("writev", writev(fd, out, 2));
  char x[2], y[2];
  iovec in[2] = {{x, 2}, {y, 2}};
  const ssize_t rv = readv(fd, in, 2);  // may come short: the echo is one write, but be exact
  std::string got(x, 2);
  got.append(y, 2);
  if (rv < 4) got = got.substr(0, static_cast<size_t>(rv < 0 ? 0 : rv)) + ReadExactly(fd, static_cast<size_t>(4 - rv));
  Show("readv", 4, 0, got);

  msghdr m{};
  m.msg_iov = out;
  m.msg_iovlen = 2;
  SHOW("sendmsg", sendmsg(fd, &m, 0));
  msghdr mi{};
  iovec one = {buffer, 4};
  mi.msg_iov = &one;
  mi.msg_iovlen = 1;
  SHOW_DATA("recvmsg", recvmsg(fd, &mi, MSG_WAITALL), std::string(buffer, 4));

  // Failing calls: the result and errno are the real ones.
  msghdr* volatile noHeader = nullptr;
  SHOW("sendmsg(null header)", sendmsg(fd, noHeader, 0));
  SHOW("recvmsg(null header)", recvmsg(fd, noHeader, MSG_DONTWAIT));
  SHOW("read(-1)", read(-1, buffer, sizeof buffer));
  SHOW("write(closed pipe)", [] {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -2L;
    close(p[0]);
    signal(SIGPIPE, SIG_IGN);
    const long r = write(p[1], "x", 1);
    const int e = errno;
    close(p[1]);
    errno = e;
    return r;
  }());
  SHOW("recv(non-blocking, nothing there)", recv(fd, buffer, sizeof buffer, MSG_DONTWAIT));
  SHOW("close(-1)", close(-1));
  close(fd);
}

void Connects() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in closed = Loopback(closedPort);
  SHOW("connect(refused)", connect(fd, reinterpret_cast<sockaddr*>(&closed), sizeof closed));
  close(fd);

  const int nb = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(echoPort);
  errno = 0;
  const int r = connect(nb, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int e = errno;
  Show("connect(non-blocking)", r == 0 ? -1 : r, r == 0 ? EINPROGRESS : e);  // loopback may finish at once
  pollfd p{nb, POLLOUT, 0};
  poll(&p, 1, 5000);
  int soError = -1;
  socklen_t len = sizeof soError;
  getsockopt(nb, SOL_SOCKET, SO_ERROR, &soError, &len);
  Show("SO_ERROR", soError, 0);
  close(nb);

  // An address the kernel cannot read: EFAULT, and the library must not read it either.
  const int bad = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr* volatile unreadable = reinterpret_cast<sockaddr*>(8);
  SHOW("connect(unreadable address)", connect(bad, unreadable, sizeof(sockaddr_in)));
  close(bad);

  const int u = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr un{};
  un.sa_family = AF_UNIX;
  SHOW("connect(unix, nowhere)", connect(u, &un, sizeof un));
  close(u);
}

void Lookups() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  const int r = getaddrinfo("127.0.0.1", std::to_string(echoPort).c_str(), &hints, &res);
  Show("getaddrinfo", r, 0);
  if (r == 0) {
    const int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, 0);
    SHOW("connect(looked up)", connect(fd, res->ai_addr, res->ai_addrlen));
    freeaddrinfo(res);
    SHOW("write", write(fd, "xyz", 3));
    Show("read", 0, 0, ReadExactly(fd, 3));
    close(fd);
  }
  Show("getaddrinfo(bad)", getaddrinfo("not an address", nullptr, &hints, &res) != 0, 0);
  hostent* h = gethostbyname("127.0.0.1");
  Show("gethostbyname", h != nullptr, 0, h ? h->h_name : "");
  hostent he{}, *result = nullptr;
  char buf[1024];
  int herr = 0;
  SHOW_DATA("gethostbyname_r", gethostbyname_r("127.0.0.1", &he, buf, sizeof buf, &result, &herr),
            result ? result->h_name : "");
  result = nullptr;
  SHOW_DATA("gethostbyname2_r", gethostbyname2_r("127.0.0.1", AF_INET, &he, buf, sizeof buf, &result, &herr),
            result ? result->h_name : "");
}

void Descriptors() {
  // A descriptor number reused at once by a new connection works as before.
  const int first = Connected(echoPort);
  close(first);
  const int second = Connected(echoPort);
  Show("reused number", second == first, 0);
  SHOW("write", write(second, "again", 5));
  Show("read", 0, 0, ReadExactly(second, 5));

  int p[2];
  if (pipe2(p, O_CLOEXEC) == 0) {
    Show("dup2 over a socket", dup2(p[1], second) == second, 0);
    SHOW("write(to pipe)", write(second, "pipe", 4));
    char buffer[8] = {};
    SHOW_DATA("read(pipe)", read(p[0], buffer, sizeof buffer), std::string(buffer, 4));
    Show("dup3 back", dup3(p[0], second, O_CLOEXEC) == second, 0);
    close(p[0]);
    close(p[1]);
    SHOW("close_range", close_range(static_cast<unsigned>(second), static_cast<unsigned>(second), 0));
  }
}

// A signal handler that writes to a pipe while the thread waits in a hooked recv: the handler's
// write works, and the recv goes on to its data (SA_RESTART).
int signalPipe[2] = {-1, -1};
void WriteToPipe(int) {
  const int saved = errno;
  [[maybe_unused]] ssize_t w = write(signalPipe[1], "!", 1);
  errno = saved;
}

void SignalDuringRecv() {
  if (pipe2(signalPipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = &WriteToPipe;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &sa, nullptr);
  const int fd = Connected(echoPort);
  // The writer thread keeps the signal blocked, so it lands on this thread, inside the recv.
  sigset_t alarm, old;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &old);
  std::thread late([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    [[maybe_unused]] ssize_t w = write(fd, "GET / HTTP/1.1\r\n\r\n", 18);
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  itimerval t{};
  t.it_value.tv_usec = 50000;
  setitimer(ITIMER_REAL, &t, nullptr);
  char buffer[32] = {};
  errno = 0;
  const long r = recv(fd, buffer, 18, MSG_WAITALL);
  const int e = errno;
  late.join();
  char mark[4] = {};
  const long m = read(signalPipe[0], mark, sizeof mark);
  Show("recv(signal handler wrote to a pipe)", r, e,
       std::string(buffer, r > 0 ? static_cast<size_t>(r) : 0) + "|" +
           std::string(mark, m > 0 ? static_cast<size_t>(m) : 0));
  signal(SIGALRM, SIG_DFL);
  close(fd);
  close(signalPipe[0]);
  close(signalPipe[1]);
}

void ForkAndThreads() {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    Exchange("child");
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Show("child exit", WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);

  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &ok] {
      const int fd = Connected(echoPort);
      const std::string msg = "thread " + std::to_string(i);
      ok[static_cast<size_t>(i)] =
          write(fd, msg.data(), msg.size()) == static_cast<ssize_t>(msg.size()) && ReadExactly(fd, msg.size()) == msg;
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  Show("threads", ok[0] + ok[1] + ok[2] + ok[3], 0);
}

}  // namespace

// The exec and spawn family: each starts "sh -c 'exit N'" (or a program that does not exist) and
// the exit status, or the failure and errno, is shown.
void Programs() {
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit $X"), nullptr};
  char x9[] = "X=9";
  char* const env9[] = {x9, nullptr};
  setenv("X", "7", 1);
  auto inChild = [](const char* what, auto&& exec) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      exec();
      _exit(100 + errno);  // the exec failed
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("%s -> exit %d\n", what, WEXITSTATUS(status));
  };
  inChild("execv", [&] { execv("/bin/sh", argv); });
  inChild("execvp", [&] { execvp("sh", argv); });
  inChild("execvpe", [&] { execvpe("sh", argv, env9); });
  inChild("execve", [&] { execve("/bin/sh", argv, env9); });
  inChild("execl", [&] { execl("/bin/sh", "sh", "-c", "exit 8", static_cast<char*>(nullptr)); });
  inChild("execle", [&] { execle("/bin/sh", "sh", "-c", "exit $X", static_cast<char*>(nullptr), env9); });
  inChild("execlp", [&] { execlp("sh", "sh", "-c", "exit 10", static_cast<char*>(nullptr)); });
  inChild("fexecve", [&] { fexecve(open("/bin/sh", O_RDONLY), argv, env9); });
  inChild("execveat", [&] { execveat(AT_FDCWD, "/bin/sh", argv, env9, 0); });
  inChild("missing execv", [&] { execv("/nonexistent/program", argv); });
  inChild("missing execlp", [&] { execlp("no-such-program-here", "x", static_cast<char*>(nullptr)); });
  std::fflush(stdout);
  const pid_t child = vfork();
  if (child == 0) {
    execve("/bin/sh", argv, env9);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::printf("vfork execve -> exit %d\n", WEXITSTATUS(status));
  for (bool path : {false, true}) {
    pid_t pid = -1;
    int rc = path ? posix_spawnp(&pid, "sh", nullptr, nullptr, argv, env9)
                  : posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ);
    waitpid(pid, &status, 0);
    std::printf("%s -> %d exit %d\n", path ? "posix_spawnp" : "posix_spawn", rc, WEXITSTATUS(status));
  }
  pid_t pid = -1;
  std::printf("missing posix_spawn -> %s\n",
              strerrorname_np(posix_spawn(&pid, "/nonexistent/program", nullptr, nullptr, argv, environ)));

  // The C library's shell functions: without a command (is there a shell?), and commands the shell
  // reads as its options (what it says of them on its error output is left out).
  std::fflush(stdout);
  std::printf("system(null) -> %d\n", system(nullptr));
  const int savedError = dup(2);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, 2);
  close(null);
  for (const char* command : {"-v", "+x", "exit 4"}) {
    std::fflush(stdout);
    const int systemStatus = system(command);
    FILE* stream = popen(command, "r");
    std::printf("system(%s) -> %d popen -> %d\n", command, systemStatus, stream ? pclose(stream) : -1);
  }
  dup2(savedError, 2);
  close(savedError);
}

// An exec from a thread with a small stack and a large environment (in session mode the library
// adds to that environment before the exec).
void ExecFromSmallStack() {
  static std::vector<std::string> texts;
  static std::vector<char*> env;
  for (int i = 0; i < 4000; ++i) texts.push_back("V" + std::to_string(i) + "=" + std::to_string(i));
  texts.emplace_back("X=6");
  for (std::string& t : texts) env.push_back(t.data());
  env.push_back(nullptr);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 32 * 1024);
  std::fflush(stdout);
  pthread_t thread;
  auto body = [](void*) -> void* {
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit $X"), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      execve("/bin/sh", argv, env.data());
      _exit(100 + errno);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("small-stack execve -> %s %d\n", WIFEXITED(status) ? "exit" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, nullptr) == 0) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  echoPort = std::atoi(argv[1]);
  closedPort = std::atoi(argv[2]);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Exchange("main");
  AllDataCalls();
  Connects();
  Lookups();
  Descriptors();
  SignalDuringRecv();
  ForkAndThreads();
  Programs();
  ExecFromSmallStack();
  return 0;
}
