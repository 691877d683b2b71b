// The hand-over to a running program: the message, the server and the second start's side.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "plat/UnixSocket.h"
#include "sa/InstanceChannel.h"
#include "vxtest/TempDir.h"

namespace {

using namespace std::chrono_literals;

TEST(InstanceMessage, RoundTrip) {
  const std::optional<std::string> names[] = {std::nullopt, "/tmp/a.oxlog", "/tmp/ünï cødé.xml",
                                              std::string(PATH_MAX, 'x')};
  for (const auto& name : names) EXPECT_EQ(sa::ReadSharedLogFileName(sa::WriteSharedLogFileName(name)), name);
  EXPECT_THROW(sa::WriteSharedLogFileName(std::string(PATH_MAX + 1, 'x')), std::length_error);
  EXPECT_THROW(sa::WriteSharedLogFileName(std::string("a\0b", 3)), std::length_error);
  for (std::string_view bad : {"", "O", "X/tmp/a", "Rx"}) EXPECT_THROW(sa::ReadSharedLogFileName(bad), std::invalid_argument);
  EXPECT_THROW(sa::ReadSharedLogFileName(std::string_view("O/tmp/a\0b", 9)), std::invalid_argument);
}

TEST(InstancePeer, OnlyTheSameUser) {
  EXPECT_TRUE(sa::AcceptInstancePeer(1000, 1000));
  EXPECT_FALSE(sa::AcceptInstancePeer(0, 1000));  // not even root hands a file to a user's program
  EXPECT_FALSE(sa::AcceptInstancePeer(1001, 1000));
}

class InstanceChannel : public ::testing::Test {
 protected:
  std::unique_ptr<sa::TInstanceServer> Listen() {
    std::error_code e;
    auto s = sa::TInstanceServer::Create(dir_, [this](std::optional<std::string> file, std::function<void()> done) {
      std::lock_guard lock(mutex_);
      received_.push_back(file);
      // As the GUI does: the work happens elsewhere, later.
      std::thread([done] {
        std::this_thread::sleep_for(50ms);
        done();
      }).detach();
    }, e);
    EXPECT_TRUE(s) << e.message();
    return s;
  }
  std::vector<std::optional<std::string>> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  vxtest::TempDir temp_;
  std::string dir_ = temp_.File("run");
  std::mutex mutex_;
  std::vector<std::optional<std::string>> received_;
};

TEST_F(InstanceChannel, SecondStartHandsTheFileOverAndWaitsForTheAnswer) {
  EXPECT_EQ(sa::HandOverToRunningInstance(dir_, std::nullopt, 1s), sa::HandOverResult::NoInstance);
  auto server = Listen();
  ASSERT_TRUE(server);
  EXPECT_EQ(sa::HandOverToRunningInstance(dir_, "/tmp/log.oxlog", 5s), sa::HandOverResult::Done);
  EXPECT_EQ(sa::HandOverToRunningInstance(dir_, std::nullopt, 5s), sa::HandOverResult::Done);
  EXPECT_EQ(Received(), (std::vector<std::optional<std::string>>{"/tmp/log.oxlog", std::nullopt}));
  // One listener per user and folder.
  std::error_code e;
  EXPECT_FALSE(sa::TInstanceServer::Create(dir_, [](auto, auto) {}, e));
  EXPECT_EQ(e, std::errc::address_in_use);
  // After the first program ended, its socket answers nobody and a new one may listen.
  server.reset();
  EXPECT_EQ(sa::HandOverToRunningInstance(dir_, std::nullopt, 1s), sa::HandOverResult::NoInstance);
  EXPECT_TRUE(Listen());
}

TEST_F(InstanceChannel, AnotherUsersHandOverIsRefused) {
  auto server = Listen();
  ASSERT_TRUE(server);
  server->SetOwnUid(::getuid() + 1);  // the peer (this test) now counts as another user
  EXPECT_EQ(sa::HandOverToRunningInstance(dir_, "/etc/passwd", 2s), sa::HandOverResult::Failed);
  EXPECT_EQ(server->RefusedPeers(), 1u);
  EXPECT_TRUE(Received().empty());
}

// A folder others may enter is no place for a hand-over: neither side uses it.
TEST_F(InstanceChannel, AFolderThatIsNotPrivateIsRefused) {
  auto server = Listen();
  ASSERT_TRUE(server);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(sa::HandOverToRunningInstance(dir_, "/tmp/log.oxlog", 2s), sa::HandOverResult::NoInstance);
  EXPECT_TRUE(Received().empty());
  server.reset();
  std::error_code e;
  EXPECT_FALSE(sa::TInstanceServer::Create(
      dir_, [](auto, auto) {}, e));
  EXPECT_EQ(e, std::errc::permission_denied);
}

// A name with a zero byte would name another file than the one shown: the server drops the message
// unanswered and loads nothing.
TEST_F(InstanceChannel, AHandedOverNameWithAZeroByteIsRefused) {
  auto server = Listen();
  ASSERT_TRUE(server);
  const std::string message("O/tmp/a.oxlog\0/etc/shadow", 25);
  plat::ExchangeOptions options;
  options.Timeout = 5s;
  options.ServerUid = ::getuid();
  std::error_code e;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  EXPECT_FALSE(plat::ExchangeRequest(server->Path(), bytes, options, e));
  EXPECT_EQ(e, std::errc::connection_reset);
  EXPECT_TRUE(Received().empty());
}

}  // namespace
