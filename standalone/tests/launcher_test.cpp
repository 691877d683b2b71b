// Starting programs under capture: the environment they get, their arguments as given, their exit.
#include "sa/Launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "satest/FakeCapture.h"
#include "vx/SysUtil.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"

namespace {

using namespace std::chrono_literals;
using sa::LaunchOptions;

class LauncherTest : public ::testing::Test {
 protected:
  // Runs argv to its end with its output in a file; the output.
  std::string Run(const std::vector<std::string>& argv, LaunchOptions o, int* status = nullptr) {
    const std::string out = dir_.File("out.txt");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (o.LibraryPath.empty()) o.LibraryPath = library_;
    o.StdoutFd = o.StderrFd = fd;
    std::error_code e;
    auto p = sa::SpawnCaptured(argv, o, e);
    ::close(fd);
    if (!p) {
      ADD_FAILURE() << e.message();
      return {};
    }
    EXPECT_GT(p->PidFd(), 2);
    const auto s = p->Wait(20s);
    EXPECT_TRUE(s);
    EXPECT_FALSE(p->Running());
    if (status && s) *status = *s;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  vxtest::TempDir dir_;
  const std::string library_ = satest::HarmlessPreloadLibrary();
};

TEST_F(LauncherTest, ProgramAndItsChildrenGetThePreloadAndTheVariables) {
  ASSERT_FALSE(library_.empty());
  vxtest::ScopedEnv unset("LD_PRELOAD", nullptr);
  LaunchOptions o;
  o.Environment = {{"XDG_RUNTIME_DIR", dir_.Path()}, {"HOME", ""}};
  o.ProcessesExclude = "a.exe;b";
  // The child of sh prints the environment it inherited.
  const std::string env = Run({"/bin/sh", "-c", "env; exit 0"}, o);
  EXPECT_NE(env.find("\nLD_PRELOAD=" + library_ + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("XDG_RUNTIME_DIR=" + dir_.Path() + "\n"), std::string::npos);
  EXPECT_NE(env.find("OMBRIX_PROCESSES_EXCLUDE=a.exe;b\n"), std::string::npos);
  EXPECT_EQ(("\n" + env).find("\nHOME="), std::string::npos) << "an empty value removes the variable";
}

TEST_F(LauncherTest, PreloadAlreadySetComesAfterOurs) {
  vxtest::ScopedEnv set("LD_PRELOAD", library_.c_str());
  const std::string env = Run({"/usr/bin/env"}, {});
  EXPECT_NE(env.find("LD_PRELOAD=" + library_ + ":" + library_ + "\n"), std::string::npos) << env;
}

// Arguments reach the program as they are: no shell sees them.
TEST_F(LauncherTest, ArgumentsAreNotInterpreted) {
  const std::vector<std::string> args = {"printf", "%s|", "$(id) `id`; echo x", "a b", "*", ""};
  EXPECT_EQ(Run(args, {}), "$(id) `id`; echo x|a b|*||");
}

// The program runs with the soft descriptor limit this process started with, not the one it raised
// for its own sockets (select() in the program would fail on descriptors of 1024 and above).
TEST_F(LauncherTest, ProgramGetsTheSoftDescriptorLimitFoundBeforeTheRaise) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 512) GTEST_SKIP() << "the hard descriptor limit leaves no room to raise";
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  vx::RaiseDescriptorLimit();
  rlimit raised{};
  ::getrlimit(RLIMIT_NOFILE, &raised);
  EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
  EXPECT_EQ(
      Run({"/bin/sh", "-c", "ulimit -Sn; ulimit -Hn"}, {}),
      "256\n" + (saved.rlim_max == RLIM_INFINITY ? std::string("unlimited") : std::to_string(saved.rlim_max)) + "\n");
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(LauncherTest, ExitStatusAndSignal) {
  int status = 0;
  Run({"/bin/sh", "-c", "exit 3"}, {}, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;

  LaunchOptions o;
  o.LibraryPath = library_;
  std::error_code e;
  auto p = sa::SpawnCaptured(std::vector<std::string>{"sleep", "30"}, o, e);
  ASSERT_TRUE(p) << e.message();
  EXPECT_TRUE(p->Running());
  EXPECT_EQ(p->Wait(50ms), std::nullopt);
  EXPECT_TRUE(p->Signal(SIGKILL));
  const auto s = p->Wait(10s);
  ASSERT_TRUE(s);
  EXPECT_TRUE(WIFSIGNALED(*s) && WTERMSIG(*s) == SIGKILL);
  EXPECT_FALSE(p->Signal(SIGKILL)) << "reaped: the id may name another process now";
}

TEST_F(LauncherTest, Errors) {
  const struct {
    const char* why;
    std::vector<std::string> argv;
    std::string library;
    std::error_code error;
  } cases[] = {
      {"no program", {}, library_, std::make_error_code(std::errc::invalid_argument)},
      {"empty program", {""}, library_, std::make_error_code(std::errc::invalid_argument)},
      {"program missing", {dir_.File("nothing")}, library_, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"library path the loader would split", {"true"}, "/tmp/a b.so", std::make_error_code(std::errc::invalid_argument)},
      {"library path with a colon", {"true"}, "/tmp/a:b.so", std::make_error_code(std::errc::invalid_argument)},
      {"library missing: its own error, so that the message names the library", {"true"}, dir_.File("libnone.so"),
       sa::LaunchError::HookLibraryMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    LaunchOptions o;
    o.LibraryPath = c.library;
    std::error_code e;
    EXPECT_EQ(sa::SpawnCaptured(c.argv, o, e), nullptr);
    EXPECT_EQ(e, c.error) << e.message();
  }
}

// How a started program ended, in the words the user reads: nothing for a success; status 127 is
// the one the dynamic loader gives a program it cannot load.
TEST(ProgramEnd, TextNamesTheProgramAndHowItEnded) {
  const struct {
    int status;
    const char* text;
    bool notLoaded;
  } cases[] = {
      {W_EXITCODE(0, 0), "", false},
      {-1, "", false},  // reaped elsewhere: the end is not known
      {W_EXITCODE(3, 0), "prog ended with status 3", false},
      {W_EXITCODE(127, 0),
       "prog ended with status 127, the status of a program the system could not load (is a shared library it or "
       "the capture library needs missing?)",
       true},
      {W_EXITCODE(0, SIGKILL), "prog ended by signal 9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(sa::ProgramEndText("prog", c.status), c.text);
    EXPECT_EQ(sa::EndedAsNotLoaded(c.status), c.notLoaded);
  }
}

TEST(HookLibrary, FoundFromTheProgramsOwnFile) {
  const auto build = sa::HookLibraryCandidates("/moved/build/standalone/OmbrixStdV3");
  ASSERT_GE(build.size(), 2u);
  EXPECT_EQ(build[0], "/moved/build/capture_hook/libTaplinV3.so");
  const auto installed = sa::HookLibraryCandidates("/opt/o/" OMBRIX_INSTALL_BINDIR "/OmbrixStdV3");
  EXPECT_EQ(installed[1], "/opt/o/" OMBRIX_INSTALL_LIBDIR "/ombrix/libTaplinV3.so");
  for (const auto& candidate : build) EXPECT_EQ(candidate.find(".."), std::string::npos) << candidate;
}

TEST(HookLibrary, TestsRunFromTheBuildTreeSoTheBuiltLibraryIsUsed) {
  const std::string path = sa::HookLibraryPath();
  EXPECT_NE(path.find("libTaplinV3.so"), std::string::npos) << path;
  EXPECT_EQ(path.rfind(OMBRIX_TEST_BUILD_DIR, 0), 0u) << path;
}

}  // namespace
