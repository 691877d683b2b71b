// A privileged injector acting for a user looks at each process again once it holds it: a process
// that started a set-user-id program or made itself not dumpable after it was looked at is left
// untouched. The window between looking and holding is held open by the BeforeAttach seam. Also:
// many calls for one process at once wait for each other instead of failing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "TestClient.h"
#include "plat/Inject.h"
#include "plat/InjectTargets.h"
#include "vx/Format.h"
#include "vxtest/TempDir.h"

namespace plat {
namespace {

using namespace std::chrono_literals;
using testing::kClientPath;
using testing::kProbePath;
using testing::TestClient;

bool MapsProbe(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("inject_test_probe") != std::string::npos) return true;
  return false;
}

// The state and tracer lines of a process, for failure messages.
std::string StateOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string text;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("State:") || line.starts_with("TracerPid:")) text += line + "; ";
  int ended = 0;
  if (text.find("zombie") != std::string::npos && ::waitpid(pid, &ended, WNOHANG) == pid)
    text += WIFSIGNALED(ended) ? vx::Format("killed by signal %d", WTERMSIG(ended))
                               : vx::Format("ended with status %d", WEXITSTATUS(ended));
  return text;
}

std::string Exe(pid_t pid) {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).string();
}

// A client running as a user of its own (root starts it through setpriv), with a folder that user
// can reach holding a set-user-id root copy of `sleep`.
class ActingForUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a privileged injector acting for another user)";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/setpriv";
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    helper_ = dir_.File("suid-sleep");
    std::filesystem::copy_file("/bin/sleep", helper_);
    ASSERT_EQ(::chown(helper_.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(helper_.c_str(), 04755), 0);
    const std::string id = std::to_string(user_);
    client_ = std::make_unique<TestClient>(
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", kClientPath,
                                 "poll"},
        std::vector<std::string>{});
    ASSERT_TRUE(client_->Started());
    options_.Timeout = 5000ms;
    options_.ActingFor = user_;
  }

  vxtest::TempDir dir_;
  std::string helper_;
  uid_t user_ = testing::UnusedUser();
  std::unique_ptr<TestClient> client_;
  InjectOptions options_;
};

TEST_F(ActingForUser, AWhollyOwnedProcessTakesTheLibrary) {
  EXPECT_EQ(CheckWhollyOwned("/proc", client_->Pid(), user_), std::nullopt);
  ProcessOutcome outcome = InjectProcess(client_->Pid(), kProbePath, options_);
  ASSERT_FALSE(outcome.Error) << outcome.Message;
  EXPECT_TRUE(MapsProbe(client_->Pid()));
  EXPECT_TRUE(client_->Ping());
}

TEST_F(ActingForUser, AProcessThatStartedASetUserIdProgramMeanwhileIsLeftAlone) {
  const pid_t pid = client_->Pid();
  options_.BeforeAttach = [&](pid_t) {
    ASSERT_TRUE(client_->Send("exec " + helper_ + " 30"));
    for (int i = 0; i < 500 && Exe(pid) != helper_; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Exe(pid), helper_);
    std::this_thread::sleep_for(50ms);  // into its sleep
  };
  ProcessOutcome outcome = InjectProcess(pid, kProbePath, options_);
  EXPECT_EQ(outcome.Error, InjectError::kAccessDenied) << outcome.Message;
  EXPECT_FALSE(MapsProbe(pid));
  EXPECT_TRUE(client_->RunsFree()) << StateOf(pid);  // detached again, nothing left behind
  EXPECT_NE(CheckWhollyOwned("/proc", pid, user_), std::nullopt);
}

TEST_F(ActingForUser, AProcessThatMadeItselfNotDumpableMeanwhileIsLeftAlone) {
  const pid_t pid = client_->Pid();
  options_.BeforeAttach = [&](pid_t) {
    ASSERT_TRUE(client_->Send("nodump"));
    ASSERT_NE(testing::ReadUntil(client_->Output(), "pong", 3000ms).find("pong"), std::string::npos);
  };
  ProcessOutcome outcome = InjectProcess(pid, kProbePath, options_);
  EXPECT_EQ(outcome.Error, InjectError::kAccessDenied) << outcome.Message;
  EXPECT_NE(outcome.Message.find("not dumpable"), std::string::npos) << outcome.Message;
  EXPECT_FALSE(MapsProbe(pid));
  EXPECT_TRUE(client_->Ping());
  EXPECT_TRUE(client_->RunsFree());
}

TEST(CheckWhollyOwned, RefusesAnotherUsersProcess) {
  // This process is root's (or the tester's): never wholly a user of its own.
  const std::optional<std::string> why = CheckWhollyOwned("/proc", ::getpid(), testing::UnusedUser());
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("does not run wholly as user"), std::string::npos) << *why;
  EXPECT_TRUE(CheckWhollyOwned("/proc", 999999999, 0));  // no such process
}

// Forty calls for one process at once: each waits for the one before instead of being refused
// because the process is traced already.
TEST(InjectProcess, ParallelCallsForOneProcessWaitForEachOther) {
  TestClient client("poll");
  ASSERT_TRUE(client.Started());
  std::vector<ProcessOutcome> outcomes(40);
  std::vector<std::thread> threads;
  for (ProcessOutcome& o : outcomes)
    threads.emplace_back([&] {
      InjectOptions options;
      options.Timeout = 5000ms;
      options.Settings = "x";
      o = InjectProcess(client.Pid(), kProbePath, options);
    });
  for (std::thread& t : threads) t.join();
  if (outcomes[0].Error == InjectError::kAccessDenied && outcomes[0].Message.find("refused") != std::string::npos &&
      !MapsProbe(client.Pid()))
    GTEST_SKIP() << "ptrace is not permitted on this machine: " << outcomes[0].Message;
  for (const ProcessOutcome& o : outcomes) EXPECT_FALSE(o.Error) << o.Message;
  EXPECT_TRUE(client.Ping());
  EXPECT_TRUE(client.RunsFree());
}

}  // namespace
}  // namespace plat
