#include "TestClient.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace plat::testing {
namespace {

// A pipe whose ends sit at 10 or above, so the child's dup2 onto 0, 1 and 197 always moves them.
void HighPipe(int fds[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return;
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
    ::close(raw[i]);
  }
}

std::string StatusField(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  return {};
}

}  // namespace

std::string ReadUntil(int fd, std::string_view until, std::chrono::milliseconds wait) {
  std::string text;
  while (text.find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) break;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool UserHasProcesses(uid_t uid) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Uid:", 0) == 0 && std::stoul(line.substr(4)) == uid) return true;
  }
  return false;
}

std::string RunAsUser(uid_t uid, const std::function<std::string()>& body, std::chrono::milliseconds wait) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string text = "could not become the user";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0)
      text = body();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // Nothing ends the text but the child's end: read until then, or until it falls silent.
  std::string text = ReadUntil(fds[0], std::string_view("\0", 1), wait);
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return text;
}

TestClient::TestClient(const char* mode) {
  int in[2], out[2], rep[2];
  HighPipe(in);
  HighPipe(out);
  HighPipe(rep);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, rep[1], kReportFd);
  std::vector<char*> argv = {const_cast<char*>(kClientPath), const_cast<char*>(mode), nullptr};
  if (::posix_spawn(&pid_, kClientPath, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(rep[1]);
  in_ = in[1];
  out_ = out[0];
  reports_ = rep[0];
  ready_ = pid_ > 0 && ReadUntil(out_, "ready\n", std::chrono::milliseconds(5000)) == "ready\n";
  // Give the client a moment to get into its waiting call.
  ::usleep(20000);
}

TestClient::~TestClient() {
  ::close(in_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(out_);
  ::close(reports_);
}

bool TestClient::Ping(std::chrono::milliseconds wait) {
  if (::write(in_, "ping\n", 5) != 5) return false;
  return ReadUntil(out_, "pong\n", wait) == "pong\n";
}

std::string TestClient::Reports(std::chrono::milliseconds wait) {
  std::string text;
  for (std::string more; !(more = ReadUntil(reports_, "\n", wait)).empty();) text += more;
  return text;
}

bool TestClient::RunsFree() const {
  std::string state = StatusField(pid_, "State");
  return !state.empty() && state[0] != 'T' && state[0] != 't' && state[0] != 'Z' &&
         StatusField(pid_, "TracerPid") == "0";
}

unsigned long TestClient::CpuTicks() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0;
  for (int i = 0; i < 11 && fields >> field; ++i) {
  }
  fields >> utime;  // the 14th field of the line, user time
  return utime;
}

}  // namespace plat::testing
