// Programs that fork or take every descriptor, as servers, build tools and daemons do. Each request
// asks "GET /<tag>/<name>" of a plain HTTP server on 127.0.0.1 and reads the answer to its end.
//
// Usage: taplin_fork_cases_client <http port> <mode> <tag> [linger seconds]
//   fork-exit, fork-_exit  a request, 200 ms, fork; the child makes two requests and ends with exit
//                          or _exit; the parent waits for it
//   threads-fork           a thread makes the first request while the main thread forks 20 children
//                          that make one request each
//   fork-linger            a request, then fork a child that makes none and sleeps (the seconds
//                          given, else until killed: then it prints the child's pid), and the
//                          parent ends at once with exit(0)
//   closefrom, close_range a request, then every descriptor from 3 on is closed, then 8 requests
// Exits 0 when every request got its answer.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plain_get.h"

namespace {

int port = 0;
std::string tag;

bool Request(const std::string& name) { return PlainGet(port, "/" + tag + "/" + name).ok; }

int WaitAll(const std::vector<pid_t>& children) {
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  port = std::atoi(argv[1]);
  const std::string_view mode = argv[2];
  tag = argv[3];
  if (mode == "fork-exit" || mode == "fork-_exit") {
    if (!Request("parent")) return 1;
    usleep(200 * 1000);
    const pid_t pid = fork();
    if (pid == 0) {
      const bool ok = Request("child1") && Request("child2");
      if (mode == "fork-exit") std::exit(ok ? 0 : 1);
      _exit(ok ? 0 : 1);
    }
    return pid > 0 && WaitAll({pid}) == 0 ? 0 : 1;
  }
  if (mode == "threads-fork") {
    bool firstOk = false;
    std::thread first([&] { firstOk = Request("first"); });
    std::vector<pid_t> children;
    for (int i = 0; i < 20; ++i) {
      const pid_t pid = fork();
      if (pid == 0) _exit(Request("child" + std::to_string(i)) ? 0 : 1);
      if (pid > 0) children.push_back(pid);
    }
    first.join();
    return firstOk && children.size() == 20 && WaitAll(children) == 0 ? 0 : 1;
  }
  if (mode == "fork-linger") {
    if (!Request("parent")) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      // Leaves the output to the parent (whoever reads it waits for its end only), then lingers.
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      dup2(null, 1);
      dup2(null, 2);
      if (argc == 5) {
        sleep(static_cast<unsigned>(std::atoi(argv[4])));
        _exit(0);
      }
      for (;;) pause();
    }
    if (argc == 4) std::printf("%d\n", static_cast<int>(pid));  // for whoever ends it
    std::exit(pid > 0 ? 0 : 1);
  }
  if (mode == "closefrom" || mode == "close_range") {
    if (!Request("before")) return 1;
    std::fflush(stdout);
    if (mode == "closefrom")
      closefrom(3);
    else
      close_range(3, ~0u, 0);
    for (int i = 0; i < 8; ++i)
      if (!Request("after" + std::to_string(i))) return 1;
    return 0;
  }
  return 2;
}
