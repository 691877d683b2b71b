/*
 * Checks private folders, the choice of a user's socket folder and one request/answer exchange
 * over a sequenced-packet socket. A folder passes only as a real directory of mode 0700 whose
 * owner is not another user, and the check's problem text is empty exactly when it passes. The
 * socket folder falls back from the runtime folder to home to /tmp. ExchangeTest binds a blocking
 * listener in SetUp. ServeOne accepts one connection on its own thread while the test body plays
 * the client, and each test joins that thread before checking the client's error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "plat/IpcQueue.h"
#include "plat/UnixSocket.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"

namespace plat {
namespace {

using namespace std::chrono_literals;

// Used only when the tests run as root, as the owner a folder is given by chown.
constexpr uid_t kOtherUid = 65534;  // "nobody"

TEST(PrivateFolder, OneStrictRule) {
  vxtest::TempDir tmp;
  const std::string mine = tmp.File("mine"), open = tmp.File("open"), link = tmp.File("link"),
                    file = tmp.File("file");
  // A false error code means success: the folder was made, and the lstat below checks it came out
  // at 0700.
  ASSERT_FALSE(MakePrivateFolder(mine));
  struct stat st {};
  ASSERT_EQ(lstat(mine.c_str(), &st), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so any of them would fail the
  // comparison too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0750), 0);
  ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
  // close(-1) fails, so this also asserts that creat made the file.
  ASSERT_EQ(close(creat(file.c_str(), 0600)), 0);
  struct Case {
    std::string path;
    std::error_code expected;
  } cases[] = {
      {mine, {}},
      {open, std::make_error_code(std::errc::permission_denied)},  // group may enter
      {link, std::make_error_code(std::errc::permission_denied)},  // a link to a good folder
      {file, std::make_error_code(std::errc::permission_denied)},
      {tmp.File("missing"), std::make_error_code(std::errc::no_such_file_or_directory)},
      {"", std::make_error_code(std::errc::invalid_argument)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckPrivateFolder(c.path), c.expected) << c.path;
    EXPECT_EQ(PrivateFolderProblem(c.path).empty(), !c.expected) << c.path;
  }
  // An existing folder is checked as it stands, not repaired, so 0750 is refused and the mode
  // appears in the problem text.
  EXPECT_EQ(MakePrivateFolder(open), std::errc::permission_denied);  // an existing one is checked
  EXPECT_NE(PrivateFolderProblem(open).find("0750"), std::string::npos);
}

// Another user made the folder first: it is never used, and the message names it and its owner.
TEST(PrivateFolder, AFolderAnotherUserMadeIsRefusedByName) {
  vxtest::TempDir tmp;
  std::string squatted = tmp.File("ombrix-squatted");
  uid_t owner = kOtherUid;
  // As root the test makes a folder and gives it to another user; otherwise root's /usr plays that
  // part.
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir(squatted.c_str(), 0700), 0);
    ASSERT_EQ(chown(squatted.c_str(), kOtherUid, static_cast<gid_t>(-1)), 0);
  } else {
    squatted = "/usr";  // root's: another user's folder for anybody else
    owner = 0;
  }
  EXPECT_EQ(CheckPrivateFolder(squatted), std::errc::permission_denied);
  const std::string problem = PrivateFolderProblem(squatted);
  EXPECT_NE(problem.find(squatted), std::string::npos) << problem;
  // The owner's uid appears in parentheses, for example "(0)" for /usr.
  EXPECT_NE(problem.find("(" + std::to_string(owner) + ")"), std::string::npos) << problem;

  IpcQueueOptions options;
  options.Dir = squatted;
  std::error_code e;
  EXPECT_EQ(IpcQueueServer::Create("TestQueue", [](std::string_view, const IpcPeer&) {}, options, e), nullptr);
  EXPECT_EQ(e, std::errc::permission_denied);
  struct stat st {};
  // Create refused before making anything, so no socket file exists inside.
  EXPECT_NE(lstat((squatted + "/TestQueue").c_str(), &st), 0);  // nothing was made inside
}

TEST(UserSocketFolder, RuntimeFolderThenHomeThenTmp) {
  vxtest::TempDir runtime, home;
  const std::string tmpFolder = "/tmp/ombrix-" + std::to_string(geteuid());
  {
    vxtest::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.Path().c_str());
    EXPECT_EQ(UserSocketFolder(), runtime.Path() + "/ombrix");
    EXPECT_EQ(NotifyDir(), runtime.Path() + "/ombrix");
  }
  // At 0777 the runtime folder is open to all, so the next block must fall back to home.
  ASSERT_EQ(chmod(runtime.Path().c_str(), 0777), 0);
  {
    vxtest::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.Path().c_str());  // open to all: unusable
    vxtest::ScopedEnv homeEnv("HOME", home.Path().c_str());
    EXPECT_EQ(UserSocketFolder(), home.Path() + "/.cache/ombrix");
    // The server makes the folder and its parent, both private.
    std::error_code e;
    // Default options take the folder from UserSocketFolder, and the server makes both .cache and
    // ombrix private.
    auto server = IpcQueueServer::Create("TestQueue", [](std::string_view, const IpcPeer&) {}, {}, e);
    ASSERT_TRUE(server) << e.message();
    EXPECT_EQ(server->Path(), home.Path() + "/.cache/ombrix/TestQueue");
    EXPECT_FALSE(CheckPrivateFolder(home.Path() + "/.cache"));
  }
  {
    vxtest::ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    // The 0777 runtime folder now serves as HOME, so home is refused too and /tmp is chosen.
    vxtest::ScopedEnv homeEnv("HOME", runtime.Path().c_str());  // others may write there
    EXPECT_EQ(UserSocketFolder(), tmpFolder);
  }
  {
    vxtest::ScopedEnv xdg("XDG_RUNTIME_DIR", "relative/path");
    // 101 characters plus "/.cache/ombrix" is 115, over the 108 bytes a Unix socket path may hold,
    // and a relative runtime path is refused as well.
    const std::string longHome = "/" + std::string(100, 'h');
    vxtest::ScopedEnv homeEnv("HOME", longHome.c_str());  // no room for a socket name
    EXPECT_EQ(UserSocketFolder(), tmpFolder);
  }
}

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code e;
    listener_ = BindSeqPacket(dir_.File("s"), 0600, /*nonBlocking=*/false, e);
    ASSERT_TRUE(listener_.Valid()) << e.message();
    struct stat st {};
    ASSERT_EQ(lstat(dir_.File("s").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Serves one connection with serve(fd) on a thread of its own.
  template <typename Serve>
  std::thread ServeOne(Serve serve) {
    // The thread uses listener_, so every test joins it before the fixture is destroyed.
    return std::thread([this, serve] {
      // The accepted descriptor closes when serve returns, which the client sees as the end of the
      // connection.
      UniqueFd fd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (fd.Valid()) serve(fd.Get());
    });
  }

  vxtest::TempDir dir_;
  UniqueFd listener_;
  const std::vector<std::uint8_t> request_{1, 2, 3};
};

TEST_F(ExchangeTest, OneRequestOneAnswer) {
  std::thread server = ServeOne([&](int fd) {
    std::error_code e;
    size_t full = 0;
    // The 3-byte request is cut to 2 bytes, and full still reports 3.
    auto got = ReceiveRequest(fd, 1000, 2, &full, e);  // cut to 2 bytes, whole length told
    ASSERT_TRUE(got) << e.message();
    EXPECT_EQ(*got, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(full, 3u);
    const std::uint8_t answer[] = {9, 8};
    EXPECT_TRUE(SendAnswer(fd, answer));
  });
  std::error_code e;
  ExchangeOptions options;
  options.ServerUid = geteuid();
  auto answer = ExchangeRequest(dir_.File("s"), request_, options, e);
  server.join();
  ASSERT_TRUE(answer) << e.message();
  EXPECT_EQ(*answer, (std::vector<std::uint8_t>{9, 8}));
  // A listening socket may report no peer, so the uid is checked only when one comes back.
  auto peer = ReadPeerCredentials(listener_.Get());  // a listener has no peer of its own
  EXPECT_TRUE(!peer || peer->Uid == geteuid());
}

TEST_F(ExchangeTest, Refusals) {
  ExchangeOptions options;
  std::error_code e;
  // The client refuses a listener whose credentials don't match, with permission_denied.
  options.ServerUid = geteuid() + 1;  // the listener is not the expected user
  std::thread server = ServeOne([](int) {});
  EXPECT_FALSE(ExchangeRequest(dir_.File("s"), request_, options, e));
  EXPECT_EQ(e, std::errc::permission_denied);
  server.join();

  options.ServerUid.reset();
  server = ServeOne([](int fd) {
    std::error_code ignored;
    (void)ReceiveRequest(fd, 1000, 16, nullptr, ignored);  // closes without an answer
  });
  EXPECT_FALSE(ExchangeRequest(dir_.File("s"), request_, options, e));
  EXPECT_EQ(e, std::errc::connection_reset);
  server.join();

  // A 2-byte answer over a 1-byte limit gives message_size.
  options.MaxAnswer = 1;
  server = ServeOne([](int fd) {
    std::error_code ignored;
    (void)ReceiveRequest(fd, 1000, 16, nullptr, ignored);
    const std::uint8_t answer[] = {1, 2};
    SendAnswer(fd, answer);
  });
  EXPECT_FALSE(ExchangeRequest(dir_.File("s"), request_, options, e));
  EXPECT_EQ(e, std::errc::message_size);
  server.join();

  EXPECT_FALSE(ExchangeRequest(dir_.File("s"), {}, options, e));
  EXPECT_EQ(e, std::errc::invalid_argument);
  EXPECT_FALSE(ExchangeRequest(dir_.File("nobody-listens"), request_, options, e));
  EXPECT_EQ(e, std::errc::no_such_file_or_directory);
  // 201 characters overflow the socket path before any connect is tried.
  EXPECT_FALSE(ExchangeRequest("/" + std::string(200, 'x'), request_, options, e));
  EXPECT_EQ(e, std::errc::filename_too_long);
}

TEST_F(ExchangeTest, ASilentClientTimesOutAndAClosedOneResets) {
  std::error_code e;
  UniqueFd silent = ConnectSeqPacket(dir_.File("s"), std::nullopt, e);
  ASSERT_TRUE(silent.Valid()) << e.message();
  UniqueFd accepted(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  const auto start = std::chrono::steady_clock::now();
  // The 100 ms wait expires, and the 90 ms lower bound leaves room for clock granularity.
  EXPECT_FALSE(ReceiveRequest(accepted.Get(), 100, 16, nullptr, e));
  EXPECT_EQ(e, std::errc::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  // Closing the client's end makes the next receive report connection_reset instead of waiting out
  // its 1000 ms.
  silent.Reset();
  EXPECT_FALSE(ReceiveRequest(accepted.Get(), 1000, 16, nullptr, e));
  EXPECT_EQ(e, std::errc::connection_reset);
}

}  // namespace
}  // namespace plat
