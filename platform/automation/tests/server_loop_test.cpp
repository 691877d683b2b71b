// A server served from a program's own event loop: each descriptor watched once and served when
// readable, closed clients unwatched, and a program started for automation ending with its last
// client only while nothing is shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <thread>

#include "RemoteTestServer.h"
#include "plat/automation/ServerLoop.h"
#include "vxtest/DescriptorRoom.h"
#include "vxtest/TempDir.h"

namespace {

using namespace plat;
using namespace automation_test;

// An event loop over poll(2), run by the server's thread.
class PollLoop final : public IServerLoop {
 public:
  void Post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  void Watch(int fd, std::function<void()> readable) override {
    EXPECT_EQ(watched_.count(fd), 0u) << "fd " << fd << " watched twice";
    watched_[fd] = std::move(readable);
  }
  void Unwatch(int fd) override { EXPECT_EQ(watched_.erase(fd), 1u) << "fd " << fd << " was not watched"; }
  void WatchWritable(int fd, std::function<void()> writable) override {
    EXPECT_EQ(writable_.count(fd), 0u) << "fd " << fd << " watched twice for writing";
    writable_[fd] = std::move(writable);
  }
  void UnwatchWritable(int fd) override {
    EXPECT_EQ(writable_.erase(fd), 1u) << "fd " << fd << " was not watched for writing";
  }
  void RunOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    for (const auto& w : watched_) fds.push_back(pollfd{w.first, POLLIN, 0});
    for (const auto& w : writable_) fds.push_back(pollfd{w.first, POLLOUT, 0});
    if (::poll(fds.data(), fds.size(), timeoutMs) > 0)
      for (const pollfd& p : fds) {
        auto& callbacks = p.events == POLLOUT ? writable_ : watched_;
        if (auto it = callbacks.find(p.fd); p.revents != 0 && it != callbacks.end()) {
          const auto ready = it->second;  // serving may unwatch it
          ready();
        }
      }
    auto posted = std::move(posted_);
    posted_.clear();
    for (auto& fn : posted) fn();
  }
  size_t Watched() const { return watched_.size(); }
  // The descriptors watched for reading.
  std::vector<int> WatchedFds() const {
    std::vector<int> fds;
    for (const auto& w : watched_) fds.push_back(w.first);
    return fds;
  }
  bool IsWatched(int fd) const { return watched_.count(fd) != 0; }
  size_t WatchedForWriting() const { return writable_.size(); }

 private:
  std::map<int, std::function<void()>> watched_;
  std::map<int, std::function<void()>> writable_;
  std::vector<std::function<void()>> posted_;
};

class ServerLoopTest : public AutomationTest {
 protected:
  vxtest::TempDir temp_;
};

TEST_F(ServerLoopTest, ServesClientsFromTheLoopAndEndsOnlyWhenNothingIsShown) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "a window shown" : "nothing shown");
    AutomationServerOptions options;
    options.SocketFolder = temp_.File(shown ? "shown" : "hidden");
    std::atomic<bool> ready{false}, stop{false};
    std::atomic<int> ended{0};
    std::atomic<size_t> watched{0};
    std::thread serving([&] {
      auto loop = std::make_shared<PollLoop>();
      AutomationServer server(options);
      ServeFromLoop(server, loop);
      EndWhenLastClientGone(
          server, [shown] { return shown; }, [&] { ++ended; });
      EXPECT_FALSE(server.ServeClass(kClsid, vx::MakeRef<EventTestFactory>(TestInfo(), nullptr)));
      ready = true;
      while (!stop) {
        loop->RunOnce(5);
        watched = loop->Watched();
      }
      server.Close();
      EXPECT_EQ(loop->Watched(), 0u) << "closing unwatches every descriptor";
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    AutomationClientOptions client;
    client.SocketFolder = options.SocketFolder;
    [&] {
      vx::Ref<IClassFactory> factory;
      ASSERT_EQ(ConnectToClassServer(kClsid, client, &factory), S_OK);
      vx::Ref<vx::IInterface> object;
      ASSERT_EQ(factory->CreateInstance(nullptr, IDispatch::IID, &object), S_OK);
      auto d = vx::Query<IDispatch>(object);
      ASSERT_TRUE(d);
      DispArg args[] = {int32_t{40}, int32_t{2}};
      EXPECT_EQ(InvokeOrRaise(*d, 2, DISPATCH_METHOD, args), vx::Variant(int32_t{42}));
      EXPECT_EQ(watched.load(), 2u) << "the listener and the client";
    }();
    for (int i = 0; i < 1000 && watched != 1u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(watched.load(), 1u) << "the gone client is unwatched";
    EXPECT_EQ(ended.load(), shown ? 0 : 1);
    stop = true;
    serving.join();
  }
}

// A process out of descriptors: the server cannot accept the clients that wait. Its listener stays
// readable while they wait, so a loop that kept watching it would spin at full speed; it rests
// until a client is gone, and the next waiting client is then served (its request not lost).
TEST_F(ServerLoopTest, WhenDescriptorsRunOutTheListenerRestsUntilAClientIsGone) {
  AutomationServerOptions options;
  options.SocketFolder = temp_.File("limited");
  auto loop = std::make_shared<PollLoop>();
  AutomationServer server(options);
  ServeFromLoop(server, loop);
  ASSERT_FALSE(server.ServeClass(kClsid, vx::MakeRef<EventTestFactory>(TestInfo(), nullptr)));
  ASSERT_EQ(loop->WatchedFds().size(), 1u);
  const int listener = loop->WatchedFds()[0];
  const std::string path = options.SocketFolder + "/automation-" + kClsid.ToString() + ".sock";

  // Three scripts connect and ask for an object; they wait in the backlog.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(path));
    ASSERT_TRUE(clients.back()->Connected());
    ASSERT_TRUE(clients.back()->Send(remote::Json{{"id", 1}, {"op", "create"}, {"clsid", kClsid.ToString()}}));
  }
  // Room for two more descriptors from now on.
  vxtest::DescriptorRoom room(2);
  ASSERT_TRUE(room.Valid());

  loop->RunOnce(1000);  // accepts two, then runs out
  EXPECT_EQ(server.ClientCount(), 2u);
  const auto watched = loop->WatchedFds();
  EXPECT_EQ(std::count(watched.begin(), watched.end(), listener), 0) << "the listener rests";
  for (int i = 0; i < 2; ++i) {
    for (int n = 0; n < 100 && !clients[i]->Read(10); ++n) loop->RunOnce(10);
  }

  clients[0]->Close();  // a script goes: its descriptor is free
  for (int n = 0; n < 200 && server.ClientCount() != 2u; ++n) loop->RunOnce(10);
  std::optional<remote::Json> answer;
  for (int n = 0; n < 200 && !answer; ++n) {
    loop->RunOnce(10);
    answer = clients[2]->Read(0);
  }
  ASSERT_TRUE(answer) << "the waiting script's request was served";
  EXPECT_TRUE(answer->contains("value")) << answer->dump();
  const auto again = loop->WatchedFds();
  EXPECT_EQ(std::count(again.begin(), again.end(), listener), 1) << "the listener is watched again";
  clients.clear();
  server.Close();
}

// Descriptors run out while no client is connected, so none will be freed: the waiting connections
// are closed one by one through a descriptor held in reserve. The listener does not stay readable
// (a loop would spin on it) nor rest for ever: a script that comes once there is room is served.
TEST_F(ServerLoopTest, WhenDescriptorsRunOutWithNoClientTheWaitingConnectionsAreClosed) {
  AutomationServerOptions options;
  options.SocketFolder = temp_.File("none");
  auto loop = std::make_shared<PollLoop>();
  AutomationServer server(options);
  ServeFromLoop(server, loop);
  ASSERT_FALSE(server.ServeClass(kClsid, vx::MakeRef<EventTestFactory>(TestInfo(), nullptr)));
  ASSERT_EQ(loop->WatchedFds().size(), 1u);
  const int listener = loop->WatchedFds()[0];
  const std::string path = options.SocketFolder + "/automation-" + kClsid.ToString() + ".sock";
  const remote::Json create{{"id", 1}, {"op", "create"}, {"clsid", kClsid.ToString()}};

  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(path));
    ASSERT_TRUE(clients.back()->Connected());
    ASSERT_TRUE(clients.back()->Send(create));
  }
  {
    vxtest::DescriptorRoom room(0);
    ASSERT_TRUE(room.Valid());
    loop->RunOnce(1000);
    EXPECT_EQ(server.ClientCount(), 0u);
    EXPECT_TRUE(loop->IsWatched(listener)) << "the listener is still watched";
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "nobody waits on the listener";
  }
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed(2000)) << "a waiting connection was closed";

  RawClient late(path);
  ASSERT_TRUE(late.Send(create));
  std::optional<remote::Json> answer;
  for (int n = 0; n < 200 && !answer; ++n) {
    loop->RunOnce(10);
    answer = late.Read(0);
  }
  ASSERT_TRUE(answer) << "a script that comes once there is room is served";
  EXPECT_TRUE(answer->contains("value")) << answer->dump();
  late.Close();
  server.Close();
  EXPECT_EQ(loop->Watched(), 0u);
}

// A client that goes before its answer is sent: the answer never waited for the socket, so the
// client's descriptor is never watched for writing, and nothing is unwatched that was not watched.
TEST_F(ServerLoopTest, AClientThatGoesBeforeItsAnswerLeavesNothingWatched) {
  AutomationServerOptions options;
  options.SocketFolder = temp_.File("gone");
  auto loop = std::make_shared<PollLoop>();
  AutomationServer server(options);
  ServeFromLoop(server, loop);
  ASSERT_FALSE(server.ServeClass(kClsid, vx::MakeRef<EventTestFactory>(TestInfo(), nullptr)));
  const std::string path = options.SocketFolder + "/automation-" + kClsid.ToString() + ".sock";
  {
    RawClient client(path);
    ASSERT_TRUE(client.Send(remote::Json{{"id", 1}, {"op", "create"}, {"clsid", kClsid.ToString()}}));
  }
  loop->RunOnce(1000);  // accepts it
  ASSERT_EQ(server.ClientCount(), 1u);
  for (int n = 0; n < 200 && server.ClientCount() != 0; ++n) loop->RunOnce(10);
  EXPECT_EQ(server.ClientCount(), 0u);
  EXPECT_EQ(loop->Watched(), 1u) << "only the listener";
  EXPECT_EQ(loop->WatchedForWriting(), 0u);
  server.Close();
}

}  // namespace
