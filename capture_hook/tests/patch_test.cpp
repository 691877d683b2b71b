// The hook library loaded with dlopen into a running program (patching mode): the slots of the
// objects loaded before and after it point at its wrappers, its detach puts them back, and what
// the program sees (results, data, errno) is the same as without the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the patch client in mode ("plain" or "patched") with OMBRIX_TRACE=trace; its output.
std::string RunClient(const std::string& mode, const std::string& trace) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "OMBRIX_TRACE=", 13) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
  env.push_back("OMBRIX_TRACE=" + trace);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string args[] = {TAPLIN_PATCH_CLIENT, mode, TAPLIN_LIBRARY, TAPLIN_PROBE_A, TAPLIN_PROBE_B};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string output;
  if (rc == 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    int status = -1;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += "exit status " + std::to_string(status) + "\n";
  }
  close(out[0]);
  return output;
}

// The lines of text that do (checks) or do not start with "check:".
std::string Lines(const std::string& text, bool checks) {
  std::istringstream in(text);
  std::string line, kept;
  while (std::getline(in, line))
    if ((line.rfind("check:", 0) == 0) == checks) kept += line + "\n";
  return kept;
}

TEST(PatchingMode, SlotsArePatchedObservedAndRestored) {
#ifdef TAPLIN_SANITIZED
  GTEST_SKIP() << "the library is not loaded into sanitized programs";
#endif
  char pattern[] = "/tmp/taplin-patch-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string plain = RunClient("plain", dir + "/plain.txt");
  const std::string patched = RunClient("patched", dir + "/patched.txt");

  EXPECT_NE(plain.find("a send -> 6 errno=ENOENT"), std::string::npos) << plain;
  EXPECT_NE(plain.find("a bad send -> -1 errno=EBADF"), std::string::npos) << plain;
  EXPECT_NE(plain.find("b received 'hello world'"), std::string::npos) << plain;
  // Every slot check holds, and the program saw the same results, data and errno.
  const std::string checks = Lines(patched, true);
  EXPECT_EQ(std::count(checks.begin(), checks.end(), '\n'), 8) << patched;
  EXPECT_EQ(checks.find("FAILED"), std::string::npos) << checks;
  EXPECT_EQ(Lines(patched, false), Lines(plain, false));

  // The library saw the probes' connects through the patched slots: two while attached, none after.
  std::ifstream in(dir + "/patched.txt");
  const std::string traced((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(traced.find("TaplinV3: patched "), std::string::npos) << traced;
  size_t connects = 0;
  for (size_t at = 0; (at = traced.find("TaplinV3: connect on", at)) != std::string::npos; ++at) ++connects;
  EXPECT_EQ(connects, 2u) << traced;
  EXPECT_NE(traced.find("TaplinV3: restored "), std::string::npos) << traced;
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
