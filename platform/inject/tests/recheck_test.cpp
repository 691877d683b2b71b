// A privileged injector acting for a user looks at each process again once it holds it: a process
// that started a set-user-id program or made itself not dumpable after it was looked at is left
// untouched. The window between looking and holding is held open by the BeforeAttach seam; a session
// run acting for a user looks again the same way. A process that starts a set-user-id program inside
// the remote call itself is let go untouched, and one whose credentials changed during the call gets
// no further call. Also: many calls for one process at once wait for each other instead of failing.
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
    suidClient_ = dir_.File("suid-client");
    std::filesystem::copy_file(kClientPath, suidClient_);
    ASSERT_EQ(::chown(suidClient_.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(suidClient_.c_str(), 04755), 0);
    client_ = StartAsUser({});
    ASSERT_TRUE(client_->Started());
    options_.Timeout = 5000ms;
    options_.ActingFor = user_;
  }

  std::unique_ptr<TestClient> StartAsUser(const std::vector<std::string>& env) {
    const std::string id = std::to_string(user_);
    return std::make_unique<TestClient>(std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                                                 "--clear-groups", kClientPath, "poll"},
                                        env);
  }

  vxtest::TempDir dir_;
  std::string helper_, suidClient_;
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

// The session run of a helper acting for a user holds each process and looks at it again, as a
// single injection does.
TEST_F(ActingForUser, ASessionRunLooksAgainAtEachProcessItHolds) {
  const pid_t pid = client_->Pid();
  options_.SessionUser = user_;
  options_.DumpableOnly = true;
  options_.BeforeAttach = [&](pid_t) {
    ASSERT_TRUE(client_->Send("exec " + helper_ + " 30"));
    for (int i = 0; i < 500 && Exe(pid) != helper_; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Exe(pid), helper_);
    std::this_thread::sleep_for(50ms);
  };
  InjectResult result = InjectLibrary(kCurrentSession, kProbePath, options_);
  ASSERT_EQ(result.Outcomes.size(), 1u) << result.Message;
  EXPECT_EQ(result.Outcomes[0].Pid, pid);
  EXPECT_EQ(result.Outcomes[0].Error, InjectError::kAccessDenied) << result.Outcomes[0].Message;
  EXPECT_TRUE(result.Message.starts_with("injected 0 of 1; 1 refused")) << result.Message;
  EXPECT_FALSE(MapsProbe(pid));
  EXPECT_TRUE(client_->RunsFree()) << StateOf(pid);
}

// The library's loading in the member's own process starts a set-user-id root program: the kernel
// runs it as root (the tracer may trace root), and nothing of the member's process (registers,
// stack bytes) may go into it. It runs on untouched and reaches its own fault handler. The same
// holds for a root caller that acts for nobody.
TEST_F(ActingForUser, AProcessThatStartsASetUserIdProgramDuringTheCallIsLetGoUntouched) {
  for (bool actingFor : {true, false}) {
    SCOPED_TRACE(actingFor ? "acting for the user" : "for root itself");
    std::unique_ptr<TestClient> client = StartAsUser({"INJECT_TEST_PROBE_ON_LOAD=exec " + suidClient_ + " zero"});
    ASSERT_TRUE(client->Started());
    InjectOptions options = options_;
    if (!actingFor) options.ActingFor.reset();
    ProcessOutcome outcome = InjectProcess(client->Pid(), kProbePath, options);
    EXPECT_EQ(outcome.Error, InjectError::kProgramChanged) << outcome.Message;
    EXPECT_NE(outcome.Message.find("started another program during the call"), std::string::npos) << outcome.Message;
    EXPECT_EQ(testing::ReadUntil(client->Output(), "ed\n", 5000ms), "euid 0\nuntouched\n");
    EXPECT_EQ(client->Ending(5000ms), "exit 0");
  }
}

// A root process whose library loading makes it another user's: the call's end is no place for more
// calls. The thread is put back (its image is the same) and the process answers on.
TEST(RemoteCall, ACredentialChangeDuringTheCallEndsTheInjection) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (a process that can change its user)";
  TestClient client({kClientPath, "poll"},
                    {"INJECT_TEST_PROBE_ON_LOAD=setuid " + std::to_string(testing::UnusedUser())});
  ASSERT_TRUE(client.Started());
  InjectOptions options;
  options.Timeout = 5000ms;
  options.SettingsSymbol = "probe_settings";
  options.MaxSettingsText = 64;
  options.Settings = "never";
  ProcessOutcome outcome = InjectProcess(client.Pid(), kProbePath, options);
  EXPECT_EQ(outcome.Error, InjectError::kAccessDenied) << outcome.Message;
  EXPECT_NE(outcome.Message.find("changed its user, group or capabilities"), std::string::npos) << outcome.Message;
  EXPECT_EQ(client.Reports(), "loaded\n");  // no settings call after it
  EXPECT_TRUE(client.Ping());
  EXPECT_TRUE(client.RunsFree());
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
