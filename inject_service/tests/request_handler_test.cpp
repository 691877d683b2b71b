// The request handler with a fake injector and a fake process tree: who may ask, which requests are
// acted upon, what the injector is asked to do (the sender's user in the sender's login session), and
// the library check that comes before every injection.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FakeInjector.h"
#include "ferrow/RequestHandler.h"
#include "plat/InjectRequest.h"
#include "plat/InjectTargets.h"
#include "road/Names.h"
#include "vxtest/TempDir.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using testing::FakeInjector;

constexpr uid_t kUser = 1000;
constexpr gid_t kGroup = 2000;

std::vector<std::uint8_t> Request(std::int32_t inject, std::uint32_t timeOut, std::uint32_t session) {
  auto bytes = plat::EncodeInjectRequest({inject, timeOut, session});
  return {bytes.begin(), bytes.end()};
}

class RequestHandlerTest : public ::testing::Test {
 protected:
  RequestHandlerTest() {
    library_ = dir_.File("libTaplinV3.so");
    std::ofstream(library_) << "library";
    ::chmod(library_.c_str(), 0644);
    ::chmod(dir_.Path().c_str(), 0755);
    config_.LibraryPath = library_;
    config_.LibraryOwner = ::geteuid();
    config_.AllowedGroup = kGroup;
    // The senders as the process tree shows them: their login session and user ids.
    config_.ProcRoot = dir_.File("proc");
    AddProcess(4321, "7", kUser);
    AddProcess(4323, "7", kUser + 1);  // the sender's id, taken by another user's process since
    AddProcess(1, "4294967295", 0);    // root outside any login (a service, a container)
  }

  void AddProcess(pid_t pid, const std::string& sessionId, uid_t uid) {
    const std::string dir = config_.ProcRoot + "/" + std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/sessionid") << sessionId;
    const std::string id = std::to_string(uid);
    std::ofstream(dir + "/status") << "Name:\tombrix\nUid:\t" << id << "\t" << id << "\t" << id << "\t" << id << "\n";
  }

  HandlerResult Handle(const std::vector<std::uint8_t>& request, const PeerCredentials& peer) {
    return InjectRequestHandler(request, peer, config_, injector_);
  }

  vxtest::TempDir dir_;
  std::string library_;
  HandlerConfig config_;
  FakeInjector injector_;
};

TEST_F(RequestHandlerTest, RefusesWithoutActing) {
  const PeerCredentials member{4321, kUser, kGroup, {}};
  struct Case {
    const char* why;
    std::vector<std::uint8_t> request;
    PeerCredentials peer;
    const char* log;
  };
  std::vector<std::uint8_t> shortRequest = Request(-1, 5000, kUser), longRequest = shortRequest;
  shortRequest.pop_back();
  longRequest.push_back(0);
  const Case cases[] = {
      {"another user's session", Request(-1, 5000, kUser + 1), member, "asks for session 1001"},
      {"root's session asked by a user", Request(-1, 5000, 0), member, "asks for session 0"},
      {"11 bytes", shortRequest, member, "a request of 11 bytes"},
      {"13 bytes", longRequest, member, "a request of 13 bytes"},
      {"nothing", {}, member, "a request of 0 bytes"},
      {"outside the group", Request(-1, 5000, kUser), {4321, kUser, kGroup + 1, {3000, 3001}}, "not a member"},
      {"a sender whose login session cannot be read",
       Request(-1, 5000, kUser),
       {4322, kUser, kGroup, {}},
       "login session cannot be read"},
      {"a sender whose id another user's process has taken",
       Request(-1, 5000, kUser),
       {4323, kUser, kGroup, {}},
       "login session cannot be read"},
  };
  for (const Case& c : cases) {
    HandlerResult result = Handle(c.request, c.peer);
    EXPECT_FALSE(result.Success) << c.why;
    EXPECT_NE(result.Log.find(c.log), std::string::npos) << c.why << ": " << result.Log;
    EXPECT_NE(result.Log.find(" uid 1000"), std::string::npos) << result.Log;
    EXPECT_TRUE(result.Refused) << c.why;
  }
  config_.AllowedGroup.reset();  // no group on the machine: only root may ask
  EXPECT_FALSE(Handle(Request(-1, 5000, kUser), member).Success);
  EXPECT_TRUE(injector_.Calls().empty());
}

TEST_F(RequestHandlerTest, AnswersWhatTheInjectorDidForTheSendersOwnProcesses) {
  const PeerCredentials viaSupplementary{4321, kUser, 100, {3000, kGroup}};
  HandlerResult injected = Handle(Request(-1, 1500, kUser), viaSupplementary);
  EXPECT_TRUE(injected.Success) << injected.Log;
  EXPECT_NE(injected.Log.find("inject: injected 1 of 1"), std::string::npos) << injected.Log;
  injector_.Fail(true);
  HandlerResult failed = Handle(Request(1, 1500, kUser), viaSupplementary);
  EXPECT_FALSE(failed.Success);
  injector_.Fail(false);
  HandlerResult removed = Handle(Request(0, 1500, kUser), {4321, kUser, kGroup, {}});
  EXPECT_TRUE(removed.Success) << removed.Log;
  EXPECT_NE(removed.Log.find("remove:"), std::string::npos) << removed.Log;

  std::vector<testing::InjectCall> calls = injector_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::string real = std::filesystem::canonical(library_).string();
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].Inject, i < 2) << i;
    EXPECT_EQ(calls[i].Owner, plat::kCurrentSession) << i;
    EXPECT_EQ(calls[i].Options.SessionUser, std::optional<uid_t>(kUser)) << i;
    EXPECT_EQ(calls[i].Options.LoginSession, std::optional<std::uint32_t>(7)) << i;  // the sender's login
    EXPECT_TRUE(calls[i].Options.DumpableOnly) << i;
    // Each process is looked at again for the sender once the tracer holds it.
    EXPECT_EQ(calls[i].Options.ActingFor, std::optional<uid_t>(kUser)) << i;
    EXPECT_EQ(calls[i].Options.Timeout, 1500ms) << i;
    EXPECT_EQ(calls[i].Library, real) << i;
    EXPECT_EQ(calls[i].Options.ExcludedPids, std::vector<pid_t>{4321}) << i;
    // The hook library's entry points, which the injector does not know by itself.
    EXPECT_EQ(calls[i].Options.DetachSymbol, road::kDetachSymbol) << i;
    EXPECT_EQ(calls[i].Options.SettingsSymbol, road::kConfigureSymbol) << i;
    EXPECT_EQ(calls[i].Options.MaxSettingsText, road::kMaxSettingsText) << i;
  }
}

// Root's session is its own processes in its login session too (here none: the processes of root
// outside any login, which the target filter keeps pid 1 and the never-inject list out of).
TEST_F(RequestHandlerTest, RootAsksForItsOwnSessionAndTimeOutsAreBounded) {
  EXPECT_TRUE(Handle(Request(-1, 0, 0), {1, 0, 0, {}}).Success);
  EXPECT_TRUE(Handle(Request(-1, 0xFFFFFFFF, 0), {1, 0, 0, {}}).Success);
  std::vector<testing::InjectCall> calls = injector_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Owner, plat::kCurrentSession);
  EXPECT_EQ(calls[0].Options.SessionUser, std::optional<uid_t>(0));
  EXPECT_EQ(calls[0].Options.LoginSession, std::optional<std::uint32_t>(plat::kNoLoginSession));
  EXPECT_FALSE(calls[0].Options.ActingFor);
  EXPECT_EQ(calls[0].Options.Timeout, plat::kDefaultInjectTimeout);  // 0 asks for the default
  EXPECT_EQ(calls[1].Options.Timeout, std::chrono::milliseconds(kMaxRequestTimeOutMs));
}

TEST_F(RequestHandlerTest, LibraryThatOthersMayChangeIsNotInjected) {
  ::chmod(library_.c_str(), 0664);
  HandlerResult result = Handle(Request(-1, 5000, kUser), {4321, kUser, kGroup, {}});
  EXPECT_FALSE(result.Success);
  EXPECT_NE(result.Log.find("writable by nobody else"), std::string::npos) << result.Log;
  EXPECT_TRUE(injector_.Calls().empty());
}

TEST(VerifyLibrary, OwnerAndWritersOfTheFileAndEveryFolder) {
  vxtest::TempDir dir;
  const uid_t me = ::geteuid();
  auto make = [&](const std::string& name, mode_t mode) {
    std::ofstream(dir.File(name)) << "x";
    ::chmod(dir.File(name).c_str(), mode);
    return dir.File(name);
  };
  ::mkdir(dir.File("open").c_str(), 0700);
  ::chmod(dir.File("open").c_str(), 0777);
  ::mkdir(dir.File("sticky").c_str(), 0700);
  ::chmod(dir.File("sticky").c_str(), 01777);
  make("sticky/lib.so", 0644);
  make("open/lib.so", 0644);
  const std::string good = make("lib.so", 0755);
  ::symlink(good.c_str(), dir.File("link.so").c_str());
  struct Case {
    std::string path;
    uid_t owner;
    const char* why;  // empty when the library may be used
  };
  const Case cases[] = {
      {good, me, ""},
      {dir.File("link.so"), me, ""},        // a link counts as the file it names
      {dir.File("sticky/lib.so"), me, ""},  // nobody else may rename our entry there
      {dir.File("missing.so"), me, "cannot be found"},
      {make("group.so", 0664), me, "writable by nobody else"},
      {make("world.so", 0646), me, "writable by nobody else"},
      {good, me + 1, "must belong to user"},
      {dir.File("open/lib.so"), me, "may be changed by others"},  // anyone may swap it for another
      {dir.File("open"), me, "no regular file"},
      {"", me, "cannot be found"},
  };
  for (const Case& c : cases) {
    std::string why;
    std::optional<std::string> real = VerifyLibrary(c.path, c.owner, why);
    if (*c.why == '\0') {
      EXPECT_TRUE(real) << c.path << ": " << why;
    } else {
      EXPECT_FALSE(real) << c.path;
      EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
    }
  }
  std::string why;
  EXPECT_EQ(VerifyLibrary(dir.File("link.so"), me, why), std::filesystem::canonical(good).string());
}

}  // namespace
}  // namespace ferrow
