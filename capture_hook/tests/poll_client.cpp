// A long-running HTTP client for the injection tests. It writes "ready", then waits in poll on its
// standard input; each line "<port> <path>" makes it send a plain HTTP/1.1 GET for path to
// 127.0.0.1:port and print the response's status line and body ("200 hello"), or "failed <errno
// name>" when a call failed. A line "spawn <program> <args...>" starts that program (posix_spawn,
// the environment inherited) and prints its exit status; "forkexec <program> <args...>" does the same
// from a forked child that calls execvp. The input's end ends the client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Get(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return std::string("failed connect ") + strerrorname_np(errno);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::string("failed send ") + strerrorname_np(errno);
  std::string response;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<size_t>(n));
  close(fd);
  const size_t status = response.find(' ');
  const size_t body = response.find("\r\n\r\n");
  if (status == std::string::npos || body == std::string::npos) return "failed response";
  std::string text = response.substr(status + 1, 3) + " " + response.substr(body + 4);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string Spawn(std::vector<std::string> words, bool forkExec) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (forkExec) {
    pid = fork();
    if (pid == 0) {
      execvp(argv[0], argv.data());
      _exit(127);
    }
  } else if (const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0) {
    return std::string("failed spawn ") + strerrorname_np(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

int main() {
  Say("ready");
  std::string pending;
  for (;;) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, -1) != 1) continue;
    char buffer[512];
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) return 0;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::istringstream line(pending.substr(0, end));
      pending.erase(0, end + 1);
      std::vector<std::string> words;
      for (std::string w; line >> w;) words.push_back(w);
      if (words.size() >= 2 && (words[0] == "spawn" || words[0] == "forkexec"))
        Say(Spawn({words.begin() + 1, words.end()}, words[0] == "forkexec"));
      else if (words.size() == 2)
        Say(Get(std::stoi(words[0]), words[1]));
    }
  }
}
