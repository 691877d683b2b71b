// The capture decisions of lookups, connects, closes and fork, with a scripted platform.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "FakePlatform.h"
#include "taplin/HookCore.h"

namespace taplin {
namespace {

class HookCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts_ = TSocketThreadState{};
    fake_.classes = {{5, FdClass::Tcp}, {6, FdClass::Tcp}, {8, FdClass::Other}, {9, FdClass::Other}};
  }
  void Lookup(uint32_t tick, bool ok) {
    fake_.tick = tick;
    const uint32_t entry = core_->BeforeLookup(ts_);
    THookCore::AfterLookup(ts_, entry, ok);
  }
  void Connect(int fd, uint32_t tick, int result = 0, int error = 0, int family = AF_INET) {
    sockaddr_in6 addr{};  // room for either family
    addr.sin6_family = static_cast<sa_family_t>(family);
    core_->AfterConnect(ts_, fd, &addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof addr, tick, result, error);
  }
  using Stamps = TwiSocketTimingInfoMgr::TStamps;
  std::optional<Stamps> FirstSend(int fd) { return core_->TimingInfoMgr().TakeForSend(fd); }

  test::FakePlatform fake_;
  std::unique_ptr<THookCore> core_ = std::make_unique<THookCore>(fake_);
  TSocketThreadState ts_{};
};

TEST_F(HookCoreTest, OnlyTheFirstSendAfterAConnectCarriesItsTicks) {
  Lookup(1000, true);
  Connect(5, 1020);
  EXPECT_EQ(ts_.DNSStartTick, 0u) << "the connect consumes the lookup tick";
  auto first = FirstSend(5);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->DNSLookUpStart, 1000u);
  EXPECT_EQ(first->ConnectStart, 1020u);
  EXPECT_FALSE(FirstSend(5)) << "the second send carries neither";
}

TEST_F(HookCoreTest, LookupTickReachesOnlyTheNextConnectOfTheThread) {
  Lookup(1000, false);  // failed lookup: the connect records no lookup
  Connect(5, 1020);
  EXPECT_EQ(core_->TimingInfoMgr().GetDNSLookUpStart(5), 0u);
  EXPECT_EQ(core_->TimingInfoMgr().GetConnectStart(5), 1020u);

  Lookup(2000, true);
  Lookup(2005, false);  // a later failed lookup clears the earlier success
  Connect(6, 2010);
  EXPECT_EQ(core_->TimingInfoMgr().GetDNSLookUpStart(6), 0u);

  // A lookup on another thread is lost to this thread's connect.
  std::thread([&] {
    TSocketThreadState other{};
    fake_.tick = 3000;
    THookCore::AfterLookup(other, core_->BeforeLookup(other), true);
    EXPECT_EQ(other.DNSStartTick, 3000u);
  }).join();
  Connect(5, 3010);
  EXPECT_EQ(core_->TimingInfoMgr().GetDNSLookUpStart(5), 0u);
  EXPECT_EQ(core_->TimingInfoMgr().GetConnectStart(5), 3010u);
}

TEST_F(HookCoreTest, ConnectOutcomes) {
  struct Case {
    const char* why;
    int fd;
    int family;
    int result;
    int error;
    bool recorded;
  };
  const Case cases[] = {
      {"blocking connect made", 5, AF_INET, 0, 0, true},
      {"non-blocking connect under way", 5, AF_INET6, -1, EINPROGRESS, true},
      {"refused", 5, AF_INET, -1, ECONNREFUSED, false},
      {"other would-block errors are failures", 5, AF_INET, -1, EAGAIN, false},
      {"a Unix socket", 8, AF_UNIX, 0, 0, false},
      {"a connected UDP socket", 9, AF_INET, 0, 0, false},
  };
  for (const Case& c : cases) {
    SetUp();
    core_ = std::make_unique<THookCore>(fake_);
    Lookup(1000, true);
    Connect(c.fd, 1020, c.result, c.error, c.family);
    EXPECT_EQ(core_->TimingInfoMgr().Exists(c.fd), c.recorded) << c.why;
    EXPECT_EQ(ts_.DNSStartTick, c.recorded ? 0u : 1000u) << c.why << ": the lookup waits for a connect that records";
    if (c.recorded) {
      EXPECT_EQ(core_->TimingInfoMgr().GetConnectStart(c.fd), 1020u) << c.why;
    }
  }
}

// A socket's class comes from the call that made it.
TEST(HookCoreClassTest, ANewSocketIsTcpOnlyForAnInternetStreamOfTcp) {
  const struct {
    int domain, type, protocol;
    FdClass expected;
    const char* why;
  } cases[] = {
      {AF_INET, SOCK_STREAM, 0, FdClass::Tcp, "the default protocol of a stream"},
      {AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP, FdClass::Tcp, "flags ride along"},
      {AF_INET, SOCK_STREAM, 262, FdClass::Tcp, "MPTCP"},
      {AF_INET, SOCK_STREAM, IPPROTO_SCTP, FdClass::Other, "SCTP over a stream"},
      {AF_INET, SOCK_DGRAM, 0, FdClass::Other, "UDP"},
      {AF_INET6, SOCK_SEQPACKET, 0, FdClass::Other, "a packet socket"},
      {AF_UNIX, SOCK_STREAM, 0, FdClass::Other, "a Unix stream"},
      {AF_NETLINK, SOCK_RAW, 0, FdClass::Other, "netlink"},
  };
  for (const auto& c : cases) EXPECT_EQ(THookCore::NewSocketClass(c.domain, c.type, c.protocol), c.expected) << c.why;
}

TEST_F(HookCoreTest, EntriesDieWithTheirDescriptor) {
  // close: registry, timing and class all go, so a new connection on the reused number starts clean.
  Connect(5, 100);
  ASSERT_TRUE(core_->IsTCPSocket(5));
  core_->SocketMgr().Add(5, false);
  core_->ForgetFd(5);
  EXPECT_FALSE(core_->SocketMgr().Exists(5));
  EXPECT_FALSE(core_->TimingInfoMgr().Exists(5));
  EXPECT_EQ(core_->FdClasses().Get(5), FdClass::Unknown);

  // The number comes back as a pipe: it is asked again, not taken for the old socket.
  fake_.classes[5] = FdClass::Other;
  EXPECT_FALSE(core_->IsTCPSocket(5));

  // A new connect on a descriptor drops what an earlier request left there.
  core_->SocketMgr().Add(6, true);
  Connect(6, 200);
  EXPECT_FALSE(core_->SocketMgr().Exists(6));
  EXPECT_EQ(core_->TimingInfoMgr().GetConnectStart(6), 200u);
}

TEST_F(HookCoreTest, CloseRangeForgetsEveryDescriptorInIt) {
  fake_.classes[70000] = FdClass::Tcp;
  for (int fd : {5, 6, 70000}) {
    Connect(fd, 100);
    core_->SocketMgr().Add(fd, false);
  }
  core_->ForgetRange(6, ~0u);
  EXPECT_TRUE(core_->SocketMgr().Exists(5));
  EXPECT_TRUE(core_->TimingInfoMgr().Exists(5));
  EXPECT_EQ(core_->SocketMgr().Count(), 1u);
  EXPECT_EQ(core_->TimingInfoMgr().Count(), 1u);
  EXPECT_EQ(core_->FdClasses().Get(6), FdClass::Unknown);
  core_->ForgetFd(70000);  // beyond the class cache: nothing left to do, nothing breaks
}

// A descriptor beyond the class cache (65536 and up) has no cached class to say it was TCP: closing
// it still forgets its request, timing and addresses.
TEST_F(HookCoreTest, ClosingADescriptorBeyondTheClassCacheForgetsItsRequest) {
  for (int fd : {TFdClassTable::kSize, 70000}) {
    fake_.classes[fd] = FdClass::Tcp;
    Connect(fd, 100);
    core_->SocketMgr().Add(fd, false);
    ASSERT_TRUE(core_->SocketMgr().Exists(fd));
    core_->ForgetFd(fd);
    EXPECT_FALSE(core_->SocketMgr().Exists(fd)) << fd;
    EXPECT_FALSE(core_->TimingInfoMgr().Exists(fd)) << fd;
  }
}

TEST_F(HookCoreTest, ClassesAreAskedOnceAndUnopenedDescriptorsNotCached) {
  EXPECT_TRUE(core_->IsTCPSocket(5));
  EXPECT_TRUE(core_->IsTCPSocket(5));
  EXPECT_FALSE(core_->IsTCPSocket(8));
  EXPECT_FALSE(core_->IsTCPSocket(8));
  EXPECT_EQ(fake_.classifications, 2);
  EXPECT_FALSE(core_->IsTCPSocket(42));  // not open: asked each time
  EXPECT_FALSE(core_->IsTCPSocket(42));
  EXPECT_EQ(fake_.classifications, 4);
}

TEST_F(HookCoreTest, ForkChildStartsWithEmptyRegistries) {
  Connect(5, 100);
  core_->SocketMgr().Add(5, false);
  UseHttpsSendBuffer() = "GET / HTTP/1.1\r\n";
  core_->PrepareFork();
  const pid_t pid = fork();
  if (pid == 0) {
    core_->ChildAfterFork();
    const bool empty = core_->SocketMgr().Count() == 0 && core_->TimingInfoMgr().Count() == 0 &&
                       GetHttpsSendBuffer() == nullptr && core_->IsTCPSocket(5);
    _exit(empty ? 0 : 1);
  }
  core_->ParentAfterFork();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(core_->SocketMgr().Exists(5)) << "the parent keeps its entries";
  EXPECT_TRUE(core_->TimingInfoMgr().Exists(5));
  EXPECT_NE(GetHttpsSendBuffer(), nullptr);
  ClearHttpsSendBuffer();
}

TEST(ThreadState, EachThreadStartsAtZeroAndItsPlaintextDiesWithIt) {
  const size_t before = LiveHttpsSendBuffers();
  ThreadState().SendStartTick = 1234;
  UseHttpsSendBuffer() = "main";
  std::thread([&] {
    EXPECT_EQ(ThreadState().SendStartTick, 0u);
    EXPECT_EQ(GetHttpsSendBuffer(), nullptr) << "another thread's plaintext is never visible";
    UseHttpsSendBuffer() = "worker";
    EXPECT_EQ(LiveHttpsSendBuffers(), before + 2);
  }).join();
  EXPECT_EQ(LiveHttpsSendBuffers(), before + 1) << "the worker's buffer went with the worker";
  EXPECT_EQ(*GetHttpsSendBuffer(), "main");
  ClearHttpsSendBuffer();
  EXPECT_EQ(GetHttpsSendBuffer(), nullptr);
  EXPECT_EQ(LiveHttpsSendBuffers(), before);
  // A new thread (its id maybe recycled from the worker's) starts without plaintext.
  std::thread([] { EXPECT_EQ(GetHttpsSendBuffer(), nullptr); }).join();
  ThreadState().SendStartTick = 0;
}

}  // namespace
}  // namespace taplin
