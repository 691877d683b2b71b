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

#include "run_program.h"

namespace {

// Runs the patch client in mode ("plain" or "patched") with OMBRIX_TRACE=trace; its output.
std::string RunClient(const std::string& mode, const std::string& trace) {
  const ProgramRun run = RunProgram({TAPLIN_PATCH_CLIENT, mode, TAPLIN_LIBRARY, TAPLIN_PROBE_A, TAPLIN_PROBE_B},
                                    {{"OMBRIX_TRACE", trace}});
  std::string output = run.output;
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
    output += "exit status " + std::to_string(run.status) + "\n";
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
