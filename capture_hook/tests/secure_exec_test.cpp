// The hook library's start-up reads its trace file and settings from the environment only in an
// ordinary process: in a set-user-id one it takes nothing from there (no trace file, no session mode
// that would preload the library into the programs it starts). A trace file is opened without
// following links and is created only in a folder of the process's own user closed to others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_program.h"
#include "vxtest/TempDir.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Runs the program (after the prefix), which loads the library and then starts `then`, if given.
ProgramRun Load(const std::string& program, const std::string& trace, std::vector<std::string> prefix = {},
                const std::vector<std::string>& then = {}) {
  prefix.push_back(program);
  prefix.push_back(TAPLIN_LIBRARY);
  prefix.insert(prefix.end(), then.begin(), then.end());
  return RunProgram(prefix, {{"OMBRIX_TRACE", trace}, {"OMBRIX_CAPTURE_MODE", "session"}});
}

TEST(TraceFile, OpenedOnlyWhereNobodyElseCanPlaceIt) {
  vxtest::TempDir dir;  // this user's, mode 0700
  const std::string open = dir.File("open"), target = dir.File("target"), link = dir.File("link");
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  std::ofstream(target) << "";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  ProgramRun run = Load(TAPLIN_DLOPEN_CLIENT, dir.File("trace.log"));
  ASSERT_EQ(run.output, "loaded\n");
  EXPECT_NE(Read(dir.File("trace.log")).find("TaplinV3"), std::string::npos);  // a private folder: made
  struct stat st {};
  ASSERT_EQ(stat(dir.File("trace.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(Load(TAPLIN_DLOPEN_CLIENT, open + "/trace.log").output, "loaded\n");
  EXPECT_FALSE(Exists(open + "/trace.log"));  // others may write that folder: never made there
  EXPECT_EQ(Load(TAPLIN_DLOPEN_CLIENT, link).output, "loaded\n");
  EXPECT_EQ(Read(target), "");                                     // a link is never followed
  EXPECT_EQ(Load(TAPLIN_DLOPEN_CLIENT, fifo).output, "loaded\n");  // nor a FIFO opened (it would block)
}

TEST(TraceFile, ASetUserIdProcessTakesNothingFromItsEnvironment) {
#ifdef TAPLIN_SANITIZED
  GTEST_SKIP() << "the sanitizers' run-times are not made for set-user-id programs";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root (a set-user-id root program run by another user)";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/setpriv";
  vxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string plain = dir.File("plain"), suid = dir.File("suid"), traces = dir.File("traces");
  std::filesystem::copy_file(TAPLIN_DLOPEN_CLIENT, plain);
  std::filesystem::copy_file(TAPLIN_DLOPEN_CLIENT, suid);
  ASSERT_EQ(chmod(plain.c_str(), 0755), 0);
  ASSERT_EQ(chmod(suid.c_str(), 04755), 0);
  ASSERT_EQ(mkdir(traces.c_str(), 0700), 0);
  ASSERT_EQ(chown(traces.c_str(), 65534, 65534), 0);
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

  // The same program, not set-user-id: the library follows OMBRIX_TRACE.
  ProgramRun run = Load(plain, traces + "/plain.log", asNobody);
  ASSERT_EQ(run.output, "loaded\n");
  EXPECT_NE(Read(traces + "/plain.log").find("(session)"), std::string::npos);  // settings taken too

  // Set-user-id root: a folder of root's own would be fine for a trace file, were the variable read.
  const std::string rootTraces = dir.File("root-traces");
  ASSERT_EQ(mkdir(rootTraces.c_str(), 0700), 0);
  run = Load(suid, rootTraces + "/suid.log", asNobody);
  ASSERT_EQ(run.output, "loaded\n");
  EXPECT_FALSE(Exists(rootTraces + "/suid.log"));
  run = Load(suid, "1", asNobody);  // "1": trace to standard error
  EXPECT_EQ(run.output, "loaded\n");

  // The session mode: the plain program hands the library on to the program it starts; the
  // set-user-id one, which took no mode from its environment, does not.
  const std::vector<std::string> printPreload = {"/usr/bin/printenv", "LD_PRELOAD"};
  run = Load(plain, "", asNobody, printPreload);
  EXPECT_NE(run.output.find("libTaplinV3.so"), std::string::npos) << run.output;
  run = Load(suid, "", asNobody, printPreload);
  EXPECT_EQ(run.output, "loaded\n");
}

}  // namespace
