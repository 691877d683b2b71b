// Programs that depend on exactly which descriptor numbers they get and what their calls answer:
// daemons started with their standard descriptors closed, programs at their descriptor limit, a
// program that hands every descriptor to a spawned child, a signal handler that replaces descriptors
// during the first request. Each writes what it saw (numbers, results, errno names) to a report file;
// a run under the capture library must report exactly what a run without it reports.
//
// Usage: taplin_host_shapes_client <http port> <shape> <tag> <report file> [filter]
//   shape   std-closed   0, 1 and 2 closed; a request; three opens (the numbers they get)
//           daemon       0, 1 and 2 closed; a request; close() of 0..1023 (which ones succeed);
//                        three opens; a line to stdout
//           sanitise     0, 1 and 2 closed; a request; opens until a number above 2; 9 MiB written
//                        to 1
//           close1-open  1 closed; a request; close(1) again (EBADF); open of a file (its number)
//                        and a line written to it by printf
//           limit        a limit of 32 descriptors, all taken but 10 and 11; a request; opens
//                        until the limit (the numbers they get)
//           spawn        a request; close-on-exec cleared on every descriptor; posix_spawn of a
//                        child that reports what it holds
//           timer        a 100 us timer whose handler dup2s /dev/null over every descriptor the
//                        program does not own and closes it, during 20 requests, and the program
//                        itself the same after each (which numbers it found: none)
//           child        (the spawn shape's child) what each of its descriptors is
//           opens        a request; three opens (the numbers they get)
//           fork-filter  a request; another thread installs a filter on every thread (TSYNC) that
//                        kills the process at unshare() or close_range(); a forked child's request
//                        (its exit status)
//           no-threads   no thread can be made (RLIMIT_NPROC 0, and as root a pids cgroup of one
//                        task); a thread's making (what it answers); 10 requests
//           close-setup  10,000 descriptors open; another thread closes a pipe's and a socket's
//                        end, a file with an flock and one with an OFD lock, and a listener, during
//                        the first request; another process looks at once (binds the listener's
//                        port, takes both locks, reads the pipe and the socket: end of file)
//           dup2-socket  a request; a connection sends half a request, another is put over it with
//                        dup2 and sends a whole one
//           ipc          a request; a byte through a pipe, a socket pair and a descriptor received
//                        with SCM_RIGHTS (what each call answers); a request
//           fcntl-dup    a request; fcntl(F_DUPFD, F_DUPFD_CLOEXEC) from numbers near the top of the
//                        descriptor limit (the numbers they answer); a request over a connection
//                        duplicated so
//   filter               a seccomp filter installed first, as sandboxes do: "no-unshare" (unshare()
//                        answers EPERM), or one of refuse_unshare.h's (on unshare() and close_range(),
//                        or on one call of those the library makes)
// Every request asks "GET /<tag>/<name>" of a plain HTTP server on 127.0.0.1. Exits 0 when every
// request got its answer.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "open_descriptors.h"
#include "plain_get.h"
#include "refuse_unshare.h"

extern char** environ;

namespace {

int port = 0;
std::string tag;
std::string report;
int failures = 0;

void Say(const std::string& line) { report += line + "\n"; }

std::string Result(long result) {
  return result >= 0 ? std::to_string(result) : std::string("-1 ") + strerrorname_np(errno);
}

void Request(const std::string& name) {
  const std::string path = "/" + tag + "/" + name;
  const PlainAnswer answer = PlainGet(port, path);
  if (answer.ok && answer.bytes.find(path) != std::string::npos) return;
  ++failures;
  Say("request " + name + " failed: " + strerrorname_np(errno));
}

// What fd is, as far as the program can tell without knowing who made it.
std::string Kind(int fd) {
  char link[256];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
  if (n < 0) return "?";
  std::string target(link, static_cast<size_t>(n));
  // (the inode numbers of sockets, pipes and memory files differ from run to run)
  if (const size_t bracket = target.find(":["); bracket != std::string::npos) return target.substr(0, bracket);
  if (target.rfind("/memfd:", 0) == 0) return target.substr(0, target.find(' '));
  return target;
}

void SayDescriptors(const char* when) {
  std::string line = std::string("descriptors ") + when + ":";
  for (const int fd : OpenDescriptors()) line += " " + std::to_string(fd) + "=" + Kind(fd);
  Say(line);
}

void CloseStandard() {
  for (int fd = 0; fd <= 2; ++fd) close(fd);
}

std::string Opens(int count) {
  std::string line;
  for (int i = 0; i < count; ++i) line += " " + Result(open("/dev/null", O_RDWR));
  return line;
}

void StdClosed() {
  CloseStandard();
  Request("a");
  Say("opens:" + Opens(3));
  Request("b");
  SayDescriptors("at the end");
}

void Daemon() {
  CloseStandard();
  Request("a");
  std::string closed;
  for (int fd = 0; fd < 1024; ++fd)
    if (close(fd) == 0) closed += " " + std::to_string(fd);
  Say("closed:" + closed);
  Say("opens:" + Opens(3));
  std::printf("a daemon's line\n");
  Say("flush: " + Result(std::fflush(stdout)));
  Request("b");
  SayDescriptors("at the end");
}

void Sanitise() {
  CloseStandard();
  Request("a");
  std::string numbers;
  int fd;
  do {
    fd = open("/dev/null", O_RDWR);
    numbers += " " + (fd > 2 ? std::string("then one above 2") : Result(fd));
  } while (fd >= 0 && fd <= 2);
  if (fd > 2) close(fd);
  Say("sanitised:" + numbers);
  const std::string big(size_t(9) << 20, 'x');
  Say("write 9 MiB to 1: " + Result(write(1, big.data(), big.size())));
  Request("b");
  SayDescriptors("at the end");
}

void Close1Open(const std::string& file) {
  close(1);
  Request("a");
  Say("close(1): " + Result(close(1)));
  Say("open: " + Result(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)));
  std::printf("a line for the file\n");
  Say("flush: " + Result(std::fflush(stdout)));
  struct stat st {};
  stat(file.c_str(), &st);
  Say("file bytes: " + std::to_string(st.st_size));
  Request("b");
}

void Limit() {
  const rlimit limit{32, 32};
  Say("setrlimit: " + Result(setrlimit(RLIMIT_NOFILE, &limit)));
  int fd;
  while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) {
  }
  close(10);
  close(11);
  Request("a");
  Say("reopened:" + Opens(3));
  close(10);  // room for the last request and the report
  close(11);
  Request("b");
}

void Spawn(const char* self, const std::string& childReport) {
  Request("a");
  for (const int fd : OpenDescriptors()) fcntl(fd, F_SETFD, 0);
  std::vector<std::string> args{self, std::to_string(port), "child", tag, childReport};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  int status = -1;
  if (posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ) == 0) waitpid(child, &status, 0);
  Say("child status: " + std::to_string(status));
  FILE* in = std::fopen(childReport.c_str(), "r");
  char line[4096];
  while (in && std::fgets(line, sizeof line, in)) report += std::string("child ") + line;
  if (in) std::fclose(in);
  Request("b");
}

// The timer shape: the handler replaces every descriptor the program does not own with /dev/null.
int nullFd = -1;
std::atomic<int> requestFd{-1};
std::atomic<uint32_t> replaced{0};  // a bit for each number replaced

void OnTimer(int) {
  const int saved = errno;
  // (A few numbers only: a handler longer than the timer's period would starve the program.)
  for (int fd = 3; fd < 20; ++fd) {
    if (fd == nullFd || fd == requestFd.load() || fcntl(fd, F_GETFD) < 0) continue;
    if (dup2(nullFd, fd) != fd) continue;
    replaced |= 1u << fd;
    close(fd);  // (the number free again: whatever is made next may take it)
  }
  errno = saved;
}

// A GET whose socket the timer's handler knows as the program's own from its first moment.
bool TimedGet(const std::string& name) {
  sigset_t alarm, old;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &old);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  requestFd = fd;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string path = "/" + tag + "/" + name;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  std::string answer;
  const char* failed = nullptr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    failed = "connect";
  else if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    failed = "write";
  char buffer[512];
  ssize_t n = 0;
  while (!failed && (n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  if (!failed && n != 0) failed = "read";
  pthread_sigmask(SIG_BLOCK, &alarm, &old);
  if (close(fd) != 0 && !failed) failed = "close";
  requestFd = -1;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!failed && answer.find(path) == std::string::npos) failed = "answer";
  if (failed) Say("request " + name + ": " + failed + " failed: " + strerrorname_np(errno));
  return failed == nullptr;
}

void Timer() {
  nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = OnTimer;
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  const itimerval every100us{{0, 100}, {0, 100}};
  setitimer(ITIMER_REAL, &every100us, nullptr);
  int ok = 0;
  for (int i = 0; i < 20; ++i) {
    ok += TimedGet("r" + std::to_string(i));
    for (int k = 0; k < 50; ++k) OnTimer(0);  // and so does the program itself, where the timer may interrupt it
  }
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  failures += 20 - ok;
  Say("requests answered: " + std::to_string(ok));
  std::string numbers;
  for (int fd = 3; fd < 20; ++fd)
    if (replaced & (1u << fd)) numbers += " " + std::to_string(fd);
  Say("descriptors the handler did not own:" + numbers);
}

void OpensAfterARequest() {
  Request("a");
  Say("opens:" + Opens(3));
  Request("b");
}

void ForkAfterAFilter() {
  Request("a");
  std::thread filter(
      [] { Say(std::string("filter: ") + (InstallNamedFilter("kill-process", true) ? "on" : "failed")); });
  filter.join();
  const pid_t child = fork();
  if (child == 0) {
    Request("c");
    _exit(failures == 0 ? 0 : 1);
  }
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  Say("child status: " + std::to_string(status));
  Request("b");
}

// Moves this process into a pids cgroup that holds one task (RLIMIT_NPROC does not bind root), or
// back out of it and removes it (leave).
void PidsCgroup(bool leave) {
  const std::string root = "/sys/fs/cgroup/pids", group = root + "/taplin-" + tag;
  auto put = [](const std::string& file, const std::string& value) {
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    if (fd >= 0) close(fd);
    return ok;
  };
  const std::string pid = std::to_string(getpid());
  if (leave) {
    put(root + "/cgroup.procs", pid);
    rmdir(group.c_str());
    return;
  }
  if (mkdir(group.c_str(), 0700) != 0 && errno != EEXIST) return;
  put(group + "/pids.max", "1");
  put(group + "/cgroup.procs", pid);
}

void NoThreads() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_NPROC, &none);
  if (geteuid() == 0) PidsCgroup(false);
  pthread_t thread;
  const int made = pthread_create(
      &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
  if (made == 0) pthread_join(thread, nullptr);
  Say(std::string("a thread: ") + (made == 0 ? "made" : strerrorname_np(made)));
  for (int i = 0; i < 10; ++i) Request("r" + std::to_string(i));
  if (geteuid() == 0) PidsCgroup(true);
}

void CloseDuringSetUp(const std::string& lockPath) {
  int pipeEnds[2], pair[2], control[2], results[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
      pipe2(control, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0) {
    Say("set-up failed");
    return;
  }
  const pid_t observer = fork();
  if (observer == 0) {
    close(pipeEnds[1]);
    close(pair[0]);
    close(control[1]);
    close(results[0]);
    int port = 0;
    char word[32] = {};
    // The listener's port, then "closed" the moment the other thread closed everything.
    if (read(control[0], &port, sizeof port) != sizeof port || read(control[0], word, 6) != 6) _exit(1);
    const sockaddr_in a = Loopback(port);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string seen = "bind " + Result(bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a));
    const int flocked = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    seen += ", flock " + Result(flock(flocked, LOCK_EX | LOCK_NB));
    const int ofd = open((lockPath + ".ofd").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    seen += ", OFD lock " + Result(fcntl(ofd, F_OFD_SETLK, &lock));
    char byte;
    pollfd ends[2] = {{pipeEnds[0], POLLIN, 0}, {pair[1], POLLIN, 0}};
    poll(ends, 2, 0);
    seen += ", pipe " + std::string((ends[0].revents & POLLHUP) ? "end" : "open") + " " +
            Result(read(pipeEnds[0], &byte, 1) == 0 ? 0 : -1);
    seen += ", socket " + std::string((ends[1].revents & (POLLHUP | POLLIN)) ? "end" : "open") + " " +
            Result(recv(pair[1], &byte, 1, MSG_DONTWAIT));
    _exit(write(results[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 1);
  }
  close(pipeEnds[0]);
  close(pair[1]);
  close(control[0]);
  close(results[1]);
  const rlimit many{12000, 12000};
  Say("setrlimit: " + Result(setrlimit(RLIMIT_NOFILE, &many)));
  int opened = 0;
  for (; opened < 10000 && open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0; ++opened) {
  }
  Say("opened: " + std::to_string(opened));
  const int flocked = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const int ofd = open((lockPath + ".ofd").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  Say("locks: " + Result(flock(flocked, LOCK_EX | LOCK_NB)) + " " + Result(fcntl(ofd, F_OFD_SETLK, &lock)));
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t length = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    Say("listener failed");
  const int port = ntohs(a.sin_port);
  if (write(control[1], &port, sizeof port) != sizeof port) Say("observer gone");
  std::atomic<bool> requesting{false};
  std::thread closer([&] {
    while (!requesting) {
    }
    // Somewhere in the first request's first moments, when the capture sets itself up.
    for (int i = 0; i < 200; ++i) sched_yield();
    close(pipeEnds[1]);
    close(pair[0]);
    close(flocked);
    close(ofd);
    close(listener);
    if (write(control[1], "closed", 6) != 6) Say("observer gone");
  });
  requesting = true;
  Request("a");
  closer.join();
  char seen[512];
  const ssize_t n = read(results[0], seen, sizeof seen);
  Say("another process saw: " + std::string(seen, n > 0 ? static_cast<size_t>(n) : 0));
  int status = -1;
  waitpid(observer, &status, 0);
  Say("observer status: " + std::to_string(status));
  Request("b");
}

void Dup2OverASocket() {
  Request("a");
  // The half-sent connection goes to a listener of our own (the system takes it; nobody answers),
  // the one put over it to the server.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t length = sizeof a;
  bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  listen(listener, 4);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  const int half = ConnectToLoopback(ntohs(a.sin_port)), whole = ConnectToLoopback(port);
  const std::string first = "GET /" + tag + "/half HTTP/1.1\r\n";  // (its end never comes)
  const ssize_t sent = write(half, first.data(), first.size());
  Say("half: " + (sent == static_cast<ssize_t>(first.size()) ? std::string("sent") : Result(sent)));
  Say("dup2: " + Result(dup2(whole, half) == half ? 0 : -1));
  close(whole);
  // Without a Host header: where it went is the connection's own.
  const std::string path = "/" + tag + "/b";
  const std::string request = "GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  char buffer[512];
  ssize_t n = write(half, request.data(), request.size()) == static_cast<ssize_t>(request.size()) ? 1 : -1;
  while (n > 0 && (n = read(half, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(half);
  close(listener);
  if (answer.find(path) == std::string::npos) {
    ++failures;
    Say("request b over the replaced number failed");
  }
}

// Writes a byte into `out` and reads it from `in`: what each answers.
std::string Pass(int out, int in) {
  char byte = 'x';
  const std::string wrote = Result(write(out, &byte, 1));
  return wrote + "/" + Result(read(in, &byte, 1));
}

// What a sandboxed renderer does all the time: bytes over a pipe, a socket pair and a descriptor
// received with SCM_RIGHTS, between two requests.
void Ipc() {
  Request("a");
  int pipeEnds[2], pair[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Say("set-up failed");
    return;
  }
  Say("pipe: " + Pass(pipeEnds[1], pipeEnds[0]) + ", socket pair: " + Pass(pair[0], pair[1]));
  // The pipe's writing end goes over the pair and comes back as a new number.
  char byte = 'f';
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &pipeEnds[1], sizeof(int));
  Say("sendmsg: " + Result(sendmsg(pair[0], &message, 0)));
  std::memset(control, 0, sizeof control);
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(pair[1], &message, MSG_CMSG_CLOEXEC);
  int received = -1;
  if (got == 1 && (c = CMSG_FIRSTHDR(&message)) && c->cmsg_type == SCM_RIGHTS)
    std::memcpy(&received, CMSG_DATA(c), sizeof(int));
  Say("recvmsg: " + Result(got) + " " + (received >= 0 ? "a descriptor" : "none"));
  if (received >= 0) Say("received: " + Pass(received, pipeEnds[0]));
  for (const int fd : {pipeEnds[0], pipeEnds[1], pair[0], pair[1], received}) close(fd);
  Request("b");
}

// fcntl's duplicating commands get the numbers they get without the library (the library's own
// descriptors, where they sit in the program's table, near the top of its limit, move aside), and a
// connection duplicated so is followed as the original would be.
void FcntlDup() {
  Request("a");
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const long top = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1024));
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::string numbers;
  std::vector<int> made;
  for (const long from : {top - 32, top - 32, top - 31, top - 40, 10L}) {
    const int fd = fcntl(null, made.size() % 2 ? F_DUPFD : F_DUPFD_CLOEXEC, from);
    numbers += " " + Result(fd);
    made.push_back(fd);
  }
  Say("fcntl F_DUPFD:" + numbers);
  for (const int fd : made) close(fd);
  close(null);
  const int connection = ConnectToLoopback(port);
  const int copy = fcntl(connection, F_DUPFD_CLOEXEC, 0);
  close(connection);
  const std::string path = "/" + tag + "/b";
  const PlainAnswer answer = PlainGetOver(copy, port, path);
  if (!answer.ok || answer.bytes.find(path) == std::string::npos) {
    ++failures;
    Say("request b over a copy failed");
  }
}

void Child() {
  for (const int fd : OpenDescriptors())
    if (fd > 2) Say(std::to_string(fd) + "=" + Kind(fd));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  port = std::atoi(argv[1]);
  const std::string_view shape = argv[2];
  tag = argv[3];
  const std::string reportFile = argv[4];
  if (argc > 5 && !(std::string_view(argv[5]) == "no-unshare" ? RefuseUnshare() : InstallNamedFilter(argv[5])))
    return 3;
  if (shape == "std-closed")
    StdClosed();
  else if (shape == "daemon")
    Daemon();
  else if (shape == "sanitise")
    Sanitise();
  else if (shape == "close1-open")
    Close1Open(reportFile + ".file");
  else if (shape == "limit")
    Limit();
  else if (shape == "spawn")
    Spawn(argv[0], reportFile + ".child");
  else if (shape == "timer")
    Timer();
  else if (shape == "child")
    Child();
  else if (shape == "opens")
    OpensAfterARequest();
  else if (shape == "fork-filter")
    ForkAfterAFilter();
  else if (shape == "no-threads")
    NoThreads();
  else if (shape == "close-setup")
    CloseDuringSetUp(reportFile + ".lock");
  else if (shape == "dup2-socket")
    Dup2OverASocket();
  else if (shape == "ipc")
    Ipc();
  else if (shape == "fcntl-dup")
    FcntlDup();
  else
    return 2;
  // Written last, on whatever number is free now (not part of the report).
  const int out = open(reportFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || write(out, report.data(), report.size()) != static_cast<ssize_t>(report.size())) return 4;
  close(out);
  return failures == 0 ? 0 : 1;
}
