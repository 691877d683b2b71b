#include "TestClient.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// A field of /proc/<which>/status, where `which` is a process id or "<pid>/task/<tid>".
std::string StatusField(const std::string& which, const std::string& key) {
  std::ifstream status("/proc/" + which + "/status");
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

size_t ThreadCount(pid_t pid) {
  std::error_code ignored;
  size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ignored), end;
       !ignored && it != end; it.increment(ignored))
    ++count;
  return count;
}

uid_t UnusedUser() {
  std::vector<uid_t> used;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Uid:", 0) == 0) used.push_back(static_cast<uid_t>(std::stoul(line.substr(4))));
  }
  for (uid_t uid = 200000 + static_cast<uid_t>(::getpid() % 100000) * 4;; ++uid)
    if (std::find(used.begin(), used.end(), uid) == used.end()) return uid;
}

std::string RunAsUser(uid_t uid, const std::function<std::string()>& body, std::chrono::milliseconds wait) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe\n";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string answer = "could not become the user\n";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0)
      answer = body();
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer = child > 0 ? "" : "no child\n";
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (char buffer[4096];;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return answer;
}

TestClient::TestClient(const char* mode) { Start({kClientPath, mode}, {}, -1); }

TestClient::TestClient(const std::vector<std::string>& argv, const std::vector<std::string>& env, int waitOn) {
  Start(argv, env, waitOn);
}

void TestClient::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int waitOn) {
  std::vector<std::string> vars = env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return v.starts_with(name); }))
      vars.emplace_back(entry);
  }
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  int in[2], out[2], rep[2];
  HighPipe(in);
  HighPipe(out);
  HighPipe(rep);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, rep[1], kReportFd);
  // At 10 or above, like the pipes, so the dup2 onto 3 always moves it (and drops close-on-exec).
  const int passed = waitOn >= 0 ? ::fcntl(waitOn, F_DUPFD_CLOEXEC, 10) : -1;
  if (passed >= 0) posix_spawn_file_actions_adddup2(&actions, passed, 3);
  if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (passed >= 0) ::close(passed);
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

bool TestClient::Send(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string TestClient::Ask(std::string_view line, std::chrono::milliseconds wait) {
  if (!Send(line)) return {};
  std::string answer = ReadUntil(out_, "\n", wait);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

std::string TestClient::Reports(std::chrono::milliseconds wait) {
  std::string text;
  for (std::string more; !(more = ReadUntil(reports_, "\n", wait)).empty();) text += more;
  return text;
}

bool TestClient::RunsFree() const {
  // Every thread: none stopped or traced, one at least alive (a main thread that called
  // pthread_exit stays a zombie while the others run).
  std::error_code ignored;
  size_t alive = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid_) + "/task", ignored), end;
       !ignored && it != end; it.increment(ignored)) {
    const std::string task = std::to_string(pid_) + "/task/" + it->path().filename().string();
    const std::string state = StatusField(task, "State");
    if (state.empty()) continue;  // ended meanwhile
    if (state[0] == 'T' || state[0] == 't' || StatusField(task, "TracerPid") != "0") return false;
    if (state[0] != 'Z') ++alive;
  }
  return alive > 0;
}

std::string TestClient::Ending(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                 : "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (pid_ <= 0) return "not started";
    if (std::chrono::steady_clock::now() >= deadline) return "running";
    ::usleep(5000);
  }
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
