// Forks while another thread makes the process's first request (and so the library's first
// notification, which starts its model); each child makes a request of its own and must end.
// Prints "children C hung N": the children forked, and those that did not end within a few seconds
// (killed).
//
// Usage: taplin_fork_race_client <http port>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void Request(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    constexpr std::string_view request = "GET /race HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[512];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    }
  }
  close(fd);
}

// Whether pid ended within a few seconds; killed otherwise.
bool Ends(pid_t pid) {
  for (int waited = 0; waited < 3000; ++waited) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int port = std::atoi(argv[1]);
  std::atomic<bool> done{false};
  std::thread first([port, &done] {
    Request(port);
    done = true;
  });
  // Children forked back to back for as long as the first request runs.
  std::vector<pid_t> children;
  while (!done && children.size() < 40) {
    const pid_t pid = fork();
    if (pid == 0) {
      Request(port);
      _exit(0);
    }
    if (pid > 0) children.push_back(pid);
  }
  first.join();
  int hung = 0;
  for (pid_t pid : children)
    if (!Ends(pid)) ++hung;
  std::printf("children %zu hung %d\n", children.size(), hung);
  return 0;
}
