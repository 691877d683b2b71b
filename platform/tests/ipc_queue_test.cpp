#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "plat/IpcQueue.h"
#include "plat/KeptDescriptors.h"
#include "plat/UnixSocket.h"
#include "vxtest/DescriptorRoom.h"

namespace plat {
namespace {

class IpcQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ipc-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    options_.Dir = dir_;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A handler that keeps every message.
  IpcHandler Collect() {
    return [this](std::string_view m, const IpcPeer& peer) {
      std::lock_guard g(lock_);
      received_.emplace_back(m);
      peers_.push_back(peer);
    };
  }
  std::unique_ptr<IpcQueueServer> Server(IpcHandler handler) {
    std::error_code e;
    auto s = IpcQueueServer::Create("TestQueue", std::move(handler), options_, e);
    EXPECT_FALSE(e) << e.message();
    return s;
  }

 public:
  // Sends, waiting while the queue is full (a test may wait; a hooked host never does).
  static void SendAll(IpcQueueClient& c, std::string_view m) {
    for (IpcSendResult r; (r = c.Send(m)) != IpcSendResult::Sent;) {
      ASSERT_EQ(r, IpcSendResult::Full);
      c.WaitWritable(100);
    }
  }

 protected:
  std::string dir_;
  IpcQueueOptions options_;
  std::mutex lock_;
  std::vector<std::string> received_;
  std::vector<IpcPeer> peers_;
};

TEST_F(IpcQueueTest, MessagesArriveWholeAndInOrder) {
  auto server = Server(Collect());
  IpcQueueClient client(dir_, "TestQueue");
  const std::vector<std::string> messages = {"x", std::string(300, 'a'), std::string(65536 + 100, 'b'),
                                             std::string("\0\x01\xFF", 3)};
  for (const auto& m : messages) SendAll(client, m);
  server->Destroy();
  ASSERT_EQ(received_.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_TRUE(received_[i] == messages[i]) << "message " << i;
  ASSERT_FALSE(peers_.empty());
  EXPECT_EQ(peers_[0].Pid, getpid());
  EXPECT_EQ(peers_[0].Uid, geteuid());
  struct stat st {};
  EXPECT_NE(lstat(server->Path().c_str(), &st), 0) << "the socket is removed";
}

// A connection kept in a host's table (where the library cannot have a table of its own): a host
// that puts a socket of its own on our number by the raw system call (no wrapper sees it) gets no
// byte of ours on it; the next message goes over a new connection.
TEST_F(IpcQueueTest, AKeptNumberTheHostTookByARawCallGetsNoByteOfOurs) {
  auto server = Server(Collect());
  TKeptDescriptors kept;
  IpcQueueClient client(dir_, "TestQueue", &kept);
  SendAll(client, "first");
  const int ours = kept.Number(TKeptDescriptors::kQueue);
  ASSERT_GT(ours, 2);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(syscall(SYS_dup3, pair[0], ours, O_CLOEXEC), ours);
  SendAll(client, "second");
  char byte;
  EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1) << "our bytes went to the host's socket";
  EXPECT_EQ(fcntl(ours, F_GETFD), FD_CLOEXEC) << "the host's socket was closed";
  server->Destroy();
  EXPECT_EQ(received_, (std::vector<std::string>{"first", "second"}));
  close(ours);
  close(pair[0]);
  close(pair[1]);
}

// The host takes the number of the connection's new socket between its making and its connect (here
// a sandbox's SIGSYS handler that puts /dev/null there by the system call, as a signal handler's
// dup2 could): that is no missing queue, and the message goes at once over another socket.
TEST_F(IpcQueueTest, ASocketWhoseNumberTheHostTookBeforeItsConnectIsNoMissingQueue) {
  auto server = Server(Collect());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A limit of 256: the kept socket goes to the lowest free number from 224 (KeepAboveHostNumbers).
    constexpr int kFirst = 224;
    const rlimit limit{256, 256};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    struct sigaction action {};
    action.sa_sigaction = [](int, siginfo_t*, void* context) {
      auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
      const int null = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC));
      syscall(SYS_dup3, null, registers[REG_RDI], O_CLOEXEC);
      syscall(SYS_close, null);
      registers[REG_RAX] = -ENOTSOCK;
    };
    action.sa_flags = SA_SIGINFO;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_connect, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFirst, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (sigaction(SIGSYS, &action, nullptr) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(3);
    TKeptDescriptors kept;
    IpcQueueClient client(dir_, "TestQueue", &kept);
    const IpcSendResult first = client.Send("first");
    if (first != IpcSendResult::Full) _exit(10 + static_cast<int>(first));
    SendAll(client, "first");
    _exit(kept.Number(TKeptDescriptors::kQueue) == kFirst + 1 ? 0 : 4);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " (10 + the first send's answer: it should be Full, sent again at once)";
  server->Destroy();
  EXPECT_EQ(received_, (std::vector<std::string>{"first"}));
}

TEST_F(IpcQueueTest, DestroyHandsOverEverythingSentBeforeIt) {
  std::atomic<int> handled{0};
  auto server = Server([&](std::string_view, const IpcPeer&) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // a handler slower than the sender
    ++handled;
  });
  IpcQueueClient client(dir_, "TestQueue");
  for (int i = 0; i < 2000; ++i) SendAll(client, "message " + std::to_string(i));
  server->Destroy();
  EXPECT_EQ(handled.load(), 2000);
  EXPECT_EQ(client.Send("late"), IpcSendResult::Full) << "the ended connection: tried again at once";
  EXPECT_EQ(client.Send("late"), IpcSendResult::NoQueue);
}

TEST_F(IpcQueueTest, OneOwnerPerQueue) {
  auto first = Server(Collect());
  std::error_code e;
  EXPECT_EQ(IpcQueueServer::Create("TestQueue", Collect(), options_, e), nullptr);
  EXPECT_EQ(e, std::errc::address_in_use);
  first.reset();
  EXPECT_NE(IpcQueueServer::Create("TestQueue", Collect(), options_, e), nullptr) << e.message();
  EXPECT_EQ(IpcQueueServer::Create("a/b", Collect(), options_, e), nullptr);
  EXPECT_EQ(e, std::errc::invalid_argument);
}

// Queues of different names that name one lock have one owner among them at a time (one program of
// a user, whatever capture's queue it serves); a lock name holding a folder is refused.
TEST_F(IpcQueueTest, QueuesSharingALockHaveOneOwner) {
  IpcQueueOptions shared = options_;
  shared.LockName = "Shared.lock";
  std::error_code e;
  auto first = IpcQueueServer::Create("TestQueue.1", Collect(), shared, e);
  ASSERT_NE(first, nullptr) << e.message();
  EXPECT_EQ(IpcQueueServer::Create("TestQueue.2", Collect(), shared, e), nullptr);
  EXPECT_EQ(e, std::errc::address_in_use);
  EXPECT_NE(IpcQueueServer::Create("TestQueue.2", Collect(), options_, e), nullptr) << "its own lock: " << e.message();
  first.reset();
  auto second = IpcQueueServer::Create("TestQueue.2", Collect(), shared, e);
  ASSERT_NE(second, nullptr) << e.message();
  IpcQueueClient client(dir_, "TestQueue.2");
  SendAll(client, "to the second");
  second->Destroy();
  ASSERT_EQ(received_.size(), 1u);
  shared.LockName = "../Shared.lock";
  EXPECT_EQ(IpcQueueServer::Create("TestQueue.3", Collect(), shared, e), nullptr);
  EXPECT_EQ(e, std::errc::invalid_argument);
}

// A program killed while it served a queue leaves its socket behind. Whoever takes the queues' lock
// next (a Create naming it, RemoveLeftQueues at a program's start) removes the sockets of that lock's
// queues that nobody listens on; a lock still held, a queue someone serves, the lock file and names
// of other queues stay.
TEST_F(IpcQueueTest, SocketsAKilledOwnerLeftGoWithTheNextOwnerOfTheLock) {
  // What a killed owner leaves: the socket, with nobody listening on it.
  const auto leave = [&](const std::string& name) {
    std::error_code e;
    UniqueFd fd = BindSeqPacket(dir_ + "/" + name, 0600, /*nonBlocking=*/true, e);
    ASSERT_FALSE(e) << e.message();
  };
  const auto exists = [&](const std::string& name) {
    struct stat st {};
    return lstat((dir_ + "/" + name).c_str(), &st) == 0;
  };
  for (const char* name : {"Fam", "Fam.1", "Other.1", "Family.1"}) leave(name);
  IpcQueueOptions shared = options_;
  shared.LockName = "Fam.lock";
  std::error_code e;
  auto served = IpcQueueServer::Create("Fam.served", Collect(), options_, e);  // a lock of its own
  ASSERT_NE(served, nullptr) << e.message();
  auto owner = IpcQueueServer::Create("Fam.2", Collect(), shared, e);
  ASSERT_NE(owner, nullptr) << e.message();
  EXPECT_FALSE(exists("Fam"));
  EXPECT_FALSE(exists("Fam.1"));
  for (const char* name : {"Fam.2", "Fam.served", "Other.1", "Family.1", "Fam.lock"}) EXPECT_TRUE(exists(name)) << name;

  leave("Fam.3");
  RemoveLeftQueues(dir_, "Fam.lock");
  EXPECT_TRUE(exists("Fam.3")) << "the lock is held: its owner lives";
  owner.reset();
  RemoveLeftQueues(dir_, "Fam.lock");
  EXPECT_FALSE(exists("Fam.3"));
  for (const char* name : {"Fam.served", "Other.1", "Family.1", "Fam.lock"}) EXPECT_TRUE(exists(name)) << name;
  RemoveLeftQueues(dir_, "Other.lock");  // no such lock: nothing to tell
  EXPECT_TRUE(exists("Other.1"));
  IpcQueueClient client(dir_, "Fam.served");
  SendAll(client, "still served");
  served->Destroy();
  EXPECT_EQ(received_, std::vector<std::string>{"still served"});
}

// Only a socket of our user that nobody listens on goes: what else is planted under a queue's name
// stays (a file, a link to a dead socket elsewhere), and a lock named with a path or any other way
// makes nothing go.
TEST_F(IpcQueueTest, WhatIsNoLeftSocketOfTheLocksQueuesStays) {
  const auto exists = [&](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  };
  std::error_code e;
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  { UniqueFd dead = BindSeqPacket(elsewhere + "/Fam", 0600, /*nonBlocking=*/true, e); }
  ASSERT_FALSE(e) << e.message();
  { UniqueFd file(open((dir_ + "/Fam.file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); }
  ASSERT_EQ(symlink((elsewhere + "/Fam").c_str(), (dir_ + "/Fam.link").c_str()), 0);
  { UniqueFd dead = BindSeqPacket(dir_ + "/Fam.left", 0600, /*nonBlocking=*/true, e); }
  ASSERT_FALSE(e) << e.message();
  { UniqueFd lock(open((dir_ + "/Fam.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)); }
  // A live queue that takes another lock and has no room for another connection now: its connect
  // fails (would block), but it is no left socket.
  UniqueFd busy = BindSeqPacket(dir_ + "/Fam.busy", 0600, /*nonBlocking=*/true, e);
  ASSERT_FALSE(e) << e.message();
  ASSERT_EQ(listen(busy.Get(), 0), 0);
  std::vector<UniqueFd> waiting;
  for (int i = 0; i < 64; ++i) {
    waiting.emplace_back(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, (dir_ + "/Fam.busy").c_str());
    if (connect(waiting.back().Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
  }
  ASSERT_EQ(errno, EAGAIN) << "the backlog did not fill";

  for (const char* lockName : {"../Fam.lock", "elsewhere/Fam.lock", "Fam", ".lock"}) {
    RemoveLeftQueues(dir_, lockName);
    EXPECT_TRUE(exists(dir_ + "/Fam.left")) << lockName;
  }
  RemoveLeftQueues(dir_, "Fam.lock");
  EXPECT_FALSE(exists(dir_ + "/Fam.left")) << "a socket a killed owner left";
  for (const std::string& path : {dir_ + "/Fam.file", dir_ + "/Fam.link", elsewhere + "/Fam", dir_ + "/Fam.busy"})
    EXPECT_TRUE(exists(path)) << path;
}

// Another program holds the queues' lock for a moment (its look over the folder at its start): a
// Create meanwhile waits for it, and takes the queue.
TEST_F(IpcQueueTest, ACreateWaitsForALookOverTheFolder) {
  IpcQueueOptions shared = options_;
  shared.LockName = "Fam.lock";
  UniqueFd lock(open((dir_ + "/Fam.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  ASSERT_EQ(flock(lock.Get(), LOCK_EX), 0);
  std::thread look([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    flock(lock.Get(), LOCK_UN);
  });
  std::error_code e;
  auto server = IpcQueueServer::Create("Fam.1", Collect(), shared, e);
  look.join();
  EXPECT_NE(server, nullptr) << e.message();
}

// A client told another queue's name sends there from its next message on, connecting at once.
TEST_F(IpcQueueTest, AClientSentToAnotherQueueConnectsToItAtOnce) {
  auto first = Server(Collect());
  std::error_code e;
  std::vector<std::string> other;
  auto second = IpcQueueServer::Create(
      "OtherQueue", [&](std::string_view m, const IpcPeer&) { other.emplace_back(m); }, options_, e);
  ASSERT_NE(second, nullptr) << e.message();
  IpcQueueClient client(dir_, "Missing");
  EXPECT_EQ(client.Send("lost"), IpcSendResult::NoQueue);
  client.SetName("TestQueue");
  SendAll(client, "one");
  client.SetName("OtherQueue");
  SendAll(client, "two");
  first->Destroy();
  second->Destroy();
  EXPECT_EQ(received_, std::vector<std::string>{"one"});
  EXPECT_EQ(other, std::vector<std::string>{"two"});
}

TEST_F(IpcQueueTest, AbsentQueueIsSilentAndRetriedAfterAPause) {
  IpcQueueClient client(dir_, "TestQueue");
  EXPECT_EQ(client.Send("lost"), IpcSendResult::NoQueue);
  auto server = Server(Collect());
  EXPECT_EQ(client.Send("too soon"), IpcSendResult::NoQueue) << "one attempt every 500 ms";
  std::this_thread::sleep_for(std::chrono::milliseconds(550));
  EXPECT_EQ(client.Send("now"), IpcSendResult::Sent);
  server->Destroy();
  EXPECT_EQ(received_, std::vector<std::string>{"now"});
}

TEST_F(IpcQueueTest, ASenderToAQueueThatNeverReadsIsNeverBlocked) {
  std::mutex gate;
  gate.lock();
  options_.MaxPending = 1;
  auto server = Server([&](std::string_view, const IpcPeer&) { std::lock_guard g(gate); });
  IpcQueueClient client(dir_, "TestQueue");
  const std::string m(16384, 'z');
  int sent = 0;
  IpcSendResult r;
  while ((r = client.Send(m)) == IpcSendResult::Sent) ++sent;  // ends: Send never waits
  EXPECT_EQ(r, IpcSendResult::Full);
  EXPECT_GT(sent, 0);
  gate.unlock();
  server->Destroy();
}

TEST_F(IpcQueueTest, OversizedMessagesAreDroppedAndCounted) {
  options_.MaxMessageSize = 100;
  auto server = Server(Collect());
  IpcQueueClient client(dir_, "TestQueue");
  SendAll(client, std::string(101, 'x'));
  SendAll(client, std::string(100, 'y'));
  server->Destroy();
  EXPECT_EQ(received_, std::vector<std::string>{std::string(100, 'y')});
  EXPECT_EQ(server->DroppedMessages(), 1u);
}

// Pieces in the shared ring go by place and arrive as the same message bytes as pieces that travel;
// the reader stores each piece's mark once it copied it out, and the ring's bytes can then change.
TEST_F(IpcQueueTest, PiecesInTheSharedRingArriveWholeAndAreMarkedConsumed) {
  std::atomic<uint64_t> seenConsumed{0};
  std::unique_ptr<IpcSharedRing> ring = IpcSharedRing::Create(64 * 1024);
  ASSERT_TRUE(ring);
  auto server = Server([&](std::string_view m, const IpcPeer& peer) {
    if (m.starts_with("head:")) seenConsumed = ring->Consumed();
    Collect()(m, peer);
  });
  IpcQueueClient client(dir_, "TestQueue");
  client.UseSharedRing(ring.get());
  const std::string data(40000, 'd');
  std::memcpy(ring->Data() + 1000, data.data(), data.size());
  const std::string_view pieces[] = {"head:", std::string_view(ring->Data() + 1000, data.size()), ":tail"};
  bool byPlace = false;
  ASSERT_EQ(client.Send(pieces, 41000, &byPlace), IpcSendResult::Sent);
  EXPECT_TRUE(byPlace);
  SendAll(client, "plain");  // framed too once the ring was taken
  const std::string_view whole[] = {std::string_view(ring->Data() + 1000, 10)};
  ASSERT_EQ(client.Send(whole, 50000, &byPlace), IpcSendResult::Sent);
  // Several in one go: each arrives as its own message.
  const std::string_view inlined[] = {"one", "+two"};
  const std::string_view placed[] = {"<", std::string_view(ring->Data() + 2000, 5), ">"};
  IpcQueueClient::Many many[] = {{inlined}, {placed, 60000}};
  ASSERT_EQ(client.SendMany(many), IpcSendResult::Sent);
  EXPECT_FALSE(many[0].byPlace);
  EXPECT_TRUE(many[1].byPlace);
  server->Destroy();
  ASSERT_EQ(received_.size(), 5u);
  EXPECT_TRUE(received_[0] == "head:" + data + ":tail");
  EXPECT_EQ(received_[1], "plain");
  EXPECT_EQ(received_[2], std::string(10, 'd'));
  EXPECT_EQ(received_[3], "one+two");
  EXPECT_EQ(received_[4], "<ddddd>");
  EXPECT_GE(seenConsumed.load(), 41000u) << "marked before the handler saw the message";
  EXPECT_EQ(ring->Consumed(), 60000u);
}

// A thread of the sender asleep on the ring's room word (waiting for the reader to consume) is woken
// by the reader's consumption, not by its own timeout (a minute here: a missing wake fails the test
// by its time limit).
TEST_F(IpcQueueTest, AThreadAsleepOnTheRoomWordWakesWhenTheReaderConsumes) {
  std::unique_ptr<IpcSharedRing> ring = IpcSharedRing::Create(64 * 1024);
  ASSERT_TRUE(ring);
  auto server = Server(Collect());
  IpcQueueClient client(dir_, "TestQueue");
  client.UseSharedRing(ring.get());
  IpcWakeWord& room = ring->Room();
  std::thread sleeper([&] {
    for (;;) {
      const uint32_t seen = room.Seq.load();
      room.Sleepers.fetch_add(1);
      if (ring->Consumed() >= 1000) {
        room.Sleepers.fetch_sub(1);
        return;
      }
      room.Wait(seen, 60000);
      room.Sleepers.fetch_sub(1);
    }
  });
  while (room.Sleepers.load() == 0) std::this_thread::yield();
  const std::string_view pieces[] = {"x", std::string_view(ring->Data(), 1000)};
  ASSERT_EQ(client.Send(pieces, 1000), IpcSendResult::Sent);
  sleeper.join();
  EXPECT_EQ(ring->Consumed(), 1000u);
  EXPECT_EQ(room.Sleepers.load(), 0u);
  server->Destroy();
}

// The reader takes a ring only sealed against shrinking (a file that can shrink under a read would
// crash the program); one it refuses, and any other descriptor that comes, is closed at once, and
// places in a refused ring are dropped.
TEST_F(IpcQueueTest, AnUnsealedRingIsRefusedAndNoDescriptorIsKept) {
  auto server = Server(Collect());
  // The refused ring is found by its name among this process's descriptors. Counting them would not
  // do: the queue's threads and the sanitizers' runtime open and close files of their own meanwhile.
  const auto refusedRingsOpen = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const auto target = std::filesystem::read_symlink(e.path(), error).string();
      n += !error && target.starts_with("/memfd:unsealed") ? 1 : 0;
    }
    return n;
  };
  {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, server->Path().c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int memory = memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(memory, 4096 + 65536), 0);
    const std::string attach("\0OmbrixSharedRing1", 19);
    ASSERT_TRUE(plat::SendWithDescriptor(fd, attach, memory, 0));
    close(memory);
    // A place in the refused ring, then an inline message.
    char frame[1 + 24] = {'P'};
    const uint32_t place[4] = {0, 0, 100, 0};
    std::memcpy(frame + 1, place, sizeof place);
    ASSERT_GT(send(fd, frame, sizeof frame, 0), 0);
    ASSERT_GT(send(fd, "Iinline", 7, 0), 0);
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard g(lock_);
        if (!received_.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(refusedRingsOpen(), 0) << "a descriptor the reader refused stayed open";
    close(fd);
  }
  server->Destroy();
  EXPECT_EQ(received_, std::vector<std::string>{"inline"});
  EXPECT_EQ(server->DroppedMessages(), 1u);
}

// A raw connection to the queue that hands over `ring` (the attach message is written out by hand).
int AttachRaw(const std::string& path, const IpcSharedRing& ring) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (!SendWithDescriptor(fd, std::string("\0OmbrixSharedRing1", 19), ring.Fd(), 0)) return -1;
  return fd;
}

// A framed message that carries the place of its piece: form 'P', then at, offset, length, an
// unused word and the mark, then the rest of the message.
std::string PlaceFrame(uint32_t at, uint32_t offset, uint32_t length, uint64_t mark, std::string_view rest) {
  std::string frame(1 + 24, '\0');
  frame[0] = 'P';
  const uint32_t words[4] = {at, offset, length, 0};
  std::memcpy(frame.data() + 1, words, sizeof words);
  std::memcpy(frame.data() + 17, &mark, sizeof mark);
  return frame + std::string(rest);
}

// Places are the sender's word: a piece whose offset lies beyond the ring, one that runs past its
// end and an insertion point beyond the rest of the message are dropped and counted (read as given,
// each would read outside the mapping or the message), their marks are not taken, and the messages
// around them arrive.
TEST_F(IpcQueueTest, PlacesOutsideTheRingOrTheMessageAreDroppedAndCounted) {
  std::unique_ptr<IpcSharedRing> ring = IpcSharedRing::Create(64 * 1024);
  ASSERT_TRUE(ring);
  std::memcpy(ring->Data(), "abcd", 4);
  auto server = Server(Collect());
  const int fd = AttachRaw(server->Path(), *ring);
  ASSERT_GE(fd, 0);
  const std::string frames[] = {
      "Ibefore",
      PlaceFrame(0, 64 * 1024 + 16, 4, 900, ""),  // offset beyond the ring
      PlaceFrame(0, 0xFFFFFFF0u, 32, 901, ""),    // offset + length wraps around
      PlaceFrame(0, 64 * 1024 - 2, 4, 902, ""),   // runs past the ring's end
      PlaceFrame(100, 0, 4, 903, "xy"),           // insertion point beyond the message
      PlaceFrame(1, 0, 4, 8, "<>"),               // a good one
      "Iafter",
  };
  for (const std::string& f : frames) ASSERT_EQ(send(fd, f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
  close(fd);
  server->Destroy();
  EXPECT_EQ(received_, (std::vector<std::string>{"before", "<abcd>", "after"}));
  EXPECT_EQ(server->DroppedMessages(), 4u);
  EXPECT_EQ(ring->Consumed(), 8u) << "no dropped place's mark was stored";
}

// Records written into the ring but never announced (the sender's process ended first) reach the
// handler when the connection ends, after the last announced one, across a jump to the next lap;
// the walk ends at the first head that does not describe a record of its own place inside the ring.
TEST_F(IpcQueueTest, RecordsNeverAnnouncedArriveWhenTheConnectionEnds) {
  constexpr size_t kSize = 64 * 1024;
  std::unique_ptr<IpcSharedRing> ring = IpcSharedRing::Create(kSize);
  ASSERT_TRUE(ring);
  const auto put = [&](uint64_t position, std::string_view body) {
    std::memcpy(IpcSharedRing::RecordBody(ring->Data(), kSize, position), body.data(), body.size());
    ring->CommitRecord(position, body.size(), IpcSharedRing::RecordSpan(body.size()));
    return position + IpcSharedRing::RecordSpan(body.size());
  };
  auto server = Server(Collect());
  IpcQueueClient client(dir_, "TestQueue");
  client.UseSharedRing(ring.get());
  // The first record goes by place (and may be written over once consumed); the others are only
  // written.
  const std::string announced(100, 'a');
  uint64_t at = put(0, announced);
  const std::string_view first(IpcSharedRing::RecordBody(ring->Data(), kSize, 0), announced.size());
  bool byPlace = false;
  ASSERT_EQ(client.Send(std::span(&first, 1), at, &byPlace), IpcSendResult::Sent);
  ASSERT_TRUE(byPlace);
  for (int i = 0; i < 5000 && ring->Consumed() < at; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(ring->Consumed(), at) << "the reader copied the first out";
  at = put(at, "second");
  ring->CommitJump(at);  // the next one starts the next lap
  at = put(kSize, "third, after the jump");
  // A forged head at the next place: its own position, a span beyond the ring's end.
  struct {
    uint64_t position;
    uint32_t length, span;
  } forged{at, 4, 1u << 20};
  std::memcpy(ring->Data() + at % kSize, &forged, sizeof forged);
  put(at + sizeof forged, "never");
  client.Disconnect();
  server->Destroy();
  EXPECT_EQ(received_, (std::vector<std::string>{announced, "second", "third, after the jump"}));
  EXPECT_EQ(ring->Consumed(), at);
}

// The client's connected socket (other threads, the sanitizers' runtime among them, may take numbers
// meanwhile, so the number is looked for, not foretold); -1 when there is none.
int ClientSocket(const std::string& path) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sun_family == AF_UNIX &&
        length > offsetof(sockaddr_un, sun_path) && path == peer.sun_path)
      return fd;
  }
  return -1;
}

// Inside a host, the connection's descriptor is kept: a host's dup2 onto its number (here with a
// pipe, as the library's wrapper does it: ours moved aside first) gives the host the number and
// never our bytes, and the connection goes on over the moved descriptor without connecting anew.
TEST_F(IpcQueueTest, ANumberTheHostTakesWithDup2NeverGetsOurBytes) {
  auto server = Server(Collect());
  TKeptDescriptors kept;
  IpcQueueClient client(dir_, "TestQueue", &kept);
  SendAll(client, "first");
  const int probe = ClientSocket(dir_ + "/TestQueue");
  ASSERT_GE(probe, 0);
  ASSERT_EQ(kept.Number(TKeptDescriptors::kQueue), probe);
  const uint64_t connections = client.Connections();
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  kept.MoveAside(probe);
  ASSERT_EQ(dup2(pipeFds[1], probe), probe);  // the host's own file on the number
  EXPECT_NE(kept.Number(TKeptDescriptors::kQueue), probe);
  SendAll(client, "second");
  char buffer[16];
  EXPECT_EQ(read(pipeFds[0], buffer, sizeof buffer), -1) << "our bytes went into the host's pipe";
  EXPECT_EQ(client.Connections(), connections) << "the same connection";
  client.Disconnect();
  EXPECT_NE(fcntl(probe, F_GETFD), -1) << "the host's number stays open";
  EXPECT_EQ(kept.Number(TKeptDescriptors::kQueue), -1);
  close(probe);
  close(pipeFds[0]);
  close(pipeFds[1]);
  server->Destroy();
  EXPECT_EQ(received_, (std::vector<std::string>{"first", "second"}));
}

// The program stops its queue and starts it again at once (capture's Stop and Start): the first send
// finds the old connection ended and goes again over a new one at once, not after the pause that
// follows a queue found missing.
TEST_F(IpcQueueTest, AQueueMadeAgainIsUsedByTheNextSend) {
  auto server = Server(Collect());
  IpcQueueClient client(dir_, "TestQueue");
  SendAll(client, "before");
  server->Destroy();
  server.reset();
  server = Server(Collect());
  IpcSendResult result = client.Send("after");
  EXPECT_EQ(result, IpcSendResult::Full) << "the ended connection: to be sent again";
  if (result != IpcSendResult::Sent) result = client.Send("after");
  EXPECT_EQ(result, IpcSendResult::Sent) << "over a new connection, at once";
  client.Disconnect();
  server->Destroy();
  EXPECT_EQ(received_, (std::vector<std::string>{"before", "after"}));
}

// A queue found missing is tried again after the pause, or at once when the caller allows it (the
// sender does so for every batch it takes).
TEST_F(IpcQueueTest, AMissingQueueIsTriedAgainAtOnceWhenAllowed) {
  IpcQueueClient client(dir_, "TestQueue");
  EXPECT_EQ(client.Send("lost"), IpcSendResult::NoQueue);
  auto server = Server(Collect());
  EXPECT_EQ(client.Send("held back"), IpcSendResult::NoQueue) << "within the pause";
  client.RetryNow();
  EXPECT_EQ(client.Send("sent"), IpcSendResult::Sent);
  client.Disconnect();
  server->Destroy();
  EXPECT_EQ(received_, (std::vector<std::string>{"sent"}));
}

// A host that closed the client's descriptor without a word (a system call of its own): the send
// that finds it gone is sent again at once, over a new connection, not held back as if the queue had
// gone away.
TEST_F(IpcQueueTest, ASendOverADescriptorTheHostClosedGoesAgainAtOnce) {
  auto server = Server(Collect());
  IpcQueueClient client(dir_, "TestQueue");
  SendAll(client, "first");
  const int probe = ClientSocket(dir_ + "/TestQueue");
  ASSERT_GE(probe, 0);
  ASSERT_EQ(syscall(SYS_close, probe), 0);
  EXPECT_EQ(client.Send("second"), IpcSendResult::Full) << "to be sent again";
  EXPECT_EQ(client.Send("second"), IpcSendResult::Sent) << "over a new connection, at once";
  client.Disconnect();
  server->Destroy();
  EXPECT_EQ(received_, (std::vector<std::string>{"first", "second"}));
}

// A ring of kSize bytes whose records are written and never announced.
struct RingWriter {
  static constexpr size_t kSize = 64 * 1024;
  TKeptDescriptors kept;
  std::unique_ptr<IpcSharedRing> ring = IpcSharedRing::Create(kSize, &kept);
  uint64_t at = 0;
  // Writes a record at `at`: its position.
  uint64_t Put(std::string_view body) {
    const uint64_t position = at;
    std::memcpy(IpcSharedRing::RecordBody(ring->Data(), kSize, position), body.data(), body.size());
    ring->CommitRecord(position, body.size(), IpcSharedRing::RecordSpan(body.size()));
    at += IpcSharedRing::RecordSpan(body.size());
    return position;
  }
  // Hands the ring to the client, which connects with "hello".
  void HandOver(IpcQueueClient& client) {
    ASSERT_TRUE(ring);
    client.UseSharedRing(ring.get());
    IpcQueueTest::SendAll(client, "hello");
  }
};

// When the connection that took the ring ends, its reader takes the records it was not sent, up to the
// first one the sender claimed (to send it over another connection): each record is delivered once,
// by whichever side claimed it first. Once the host closed the ring's descriptor, the ring moves into
// new memory at the same place, with the records in use and claimed ones unclaimed there, and the next
// connection takes it: what it was not sent is delivered when it ends.
TEST_F(IpcQueueTest, ClaimedRecordsGoOnceAndARenewedRingIsTakenByTheNextConnection) {
  RingWriter w;
  auto server = Server(Collect());
  IpcQueueClient client(dir_, "TestQueue");
  ASSERT_NO_FATAL_FAILURE(w.HandOver(client));
  IpcSharedRing* const ring = w.ring.get();
  constexpr size_t kSize = RingWriter::kSize;
  const uint64_t taken = w.Put("taken by the reader"), claimed = w.Put("claimed by the sender"),
                 after = w.Put("after the claimed one");
  const uint64_t end = w.at;
  EXPECT_EQ(ring->ClaimRecord(claimed), IpcSharedRing::Claim::Ours);
  EXPECT_EQ(ring->ClaimRecord(claimed), IpcSharedRing::Claim::Ours) << "claimed again";
  EXPECT_EQ(ring->ClaimRecord(end), IpcSharedRing::Claim::Gone) << "no record there";
  client.Disconnect();  // the reader takes what it was not sent
  for (int i = 0; i < 5000 && ring->Consumed() < claimed; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(ring->Consumed(), claimed) << "the reader took the first record and stopped at the claimed one";
  EXPECT_EQ(ring->ClaimRecord(taken), IpcSharedRing::Claim::TakenByReader);
  EXPECT_EQ(ring->ClaimRecord(after), IpcSharedRing::Claim::Ours) << "the reader stopped before it";

  const int old = w.kept.Number(TKeptDescriptors::kRing);
  char* const data = ring->Data();
  ASSERT_EQ(syscall(SYS_close, old), 0);  // the host takes the ring's descriptor (by the system call)
  ASSERT_EQ(ring->Fd(), -1);
  const uint64_t unclaim[] = {claimed, after};
  ASSERT_TRUE(ring->Renew(claimed, end, unclaim));
  EXPECT_GE(ring->Fd(), 0);
  EXPECT_EQ(ring->Data(), data) << "at the same place";
  EXPECT_EQ(std::string_view(IpcSharedRing::RecordBody(data, kSize, after), 21), "after the claimed one");
  client.SetResume(claimed);
  // A new connection takes the renewed ring (once the pause after the last attempt has passed).
  IpcSendResult again;
  for (int i = 0; i < 300 && (again = client.Send("again")) == IpcSendResult::NoQueue; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(again, IpcSendResult::Sent);
  EXPECT_TRUE(client.Framed());
  client.Disconnect();
  server->Destroy();
  EXPECT_EQ(received_, (std::vector<std::string>{"hello", "taken by the reader", "again", "claimed by the sender",
                                                 "after the claimed one"}));
}

// A forked child closes its copy of the parent's connection: when the parent's connection ends, the
// reader takes the parent's records then, not when the child ends.
TEST_F(IpcQueueTest, AForkedChildDoesNotHoldTheParentsConnectionOpen) {
  RingWriter w;
  auto server = Server(Collect());
  IpcQueueClient client(dir_, "TestQueue");
  ASSERT_NO_FATAL_FAILURE(w.HandOver(client));
  w.Put("the parent's last record");
  int hold[2];
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    client.AfterFork();
    close(hold[1]);
    char c;
    [[maybe_unused]] const ssize_t r = read(hold[0], &c, 1);  // until the parent is done
    _exit(0);
  }
  close(hold[0]);
  client.Disconnect();
  bool arrived = false;
  for (int i = 0; i < 5000 && !arrived; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard g(lock_);
    arrived = received_.size() == 2;
  }
  close(hold[1]);  // the child ends
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(arrived) << "the parent's record waited for the child";
  server->Destroy();
  EXPECT_EQ(received_, (std::vector<std::string>{"hello", "the parent's last record"}));
}

// In a forked child: become nobody, but keep the right to pass the folder's permissions, so only the
// peer checks are left to stop us. Exits the child when that fails.
void BecomeNobodyPassingFolderPermissions() {
  prctl(PR_SET_KEEPCAPS, 1);
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
  if (syscall(SYS_capset, &header, data) != 0) _exit(3);
}

// A process out of descriptors cannot take the senders that wait. They keep the listener readable,
// so polling it would fail again at full speed: taking connections rests until a connection
// closes, and the sender that waited is then taken and its message delivered (not lost).
TEST_F(IpcQueueTest, WhenDescriptorsRunOutTakingConnectionsRestsUntilOneCloses) {
  options_.AcceptRetry = std::chrono::hours(1);  // only a closed connection ends the rest here
  auto server = Server(Collect());
  const std::string path = dir_ + "/TestQueue";
  auto received = [&](size_t n) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard g(lock_);
        if (received_.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  // A first sender whose message has gone through: both of the queue's threads are running before
  // descriptors run out (the sanitizers' runtime needs descriptors of its own when a thread starts).
  UniqueFd warm(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(warm.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(send(warm.Get(), "warm", 4, MSG_NOSIGNAL), 4);
  ASSERT_TRUE(received(1));
  // Three senders' sockets, made while descriptors are plenty.
  std::vector<UniqueFd> senders;
  for (int i = 0; i < 3; ++i) senders.emplace_back(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  vxtest::DescriptorRoom room(1);  // the queue may take one of them
  ASSERT_TRUE(room.Valid());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(connect(senders[i].Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string m = "m" + std::to_string(i);
    ASSERT_EQ(send(senders[i].Get(), m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
  }
  ASSERT_TRUE(received(2));
  for (int i = 0; i < 2000 && server->AcceptsOutOfDescriptors() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server->AcceptsOutOfDescriptors(), 1u);
  // The queue goes on reading its connection, and does not try the listener again meanwhile.
  ASSERT_EQ(send(senders[0].Get(), "again", 5, MSG_NOSIGNAL), 5);
  ASSERT_TRUE(received(3));
  EXPECT_EQ(server->AcceptsOutOfDescriptors(), 1u) << "the listener was polled while nothing could be taken";

  senders[0].Reset();  // its connection closes: a descriptor is free
  ASSERT_TRUE(received(4)) << "the waiting sender's message was lost";
  {
    std::lock_guard g(lock_);
    EXPECT_EQ(received_[1], "m0");
    EXPECT_EQ(received_[2], "again");
    EXPECT_EQ(received_[3], "m1");
  }
  senders.clear();
  warm.Reset();
  server->Destroy();
}

// Descriptors freed elsewhere in the process (no connection of the queue closes): the rest ends at
// AcceptRetry even while a busy sender's data keeps waking the queue, and the waiting sender is taken.
TEST_F(IpcQueueTest, TakingConnectionsRestsNoLongerThanAcceptRetryWhileASenderKeepsSending) {
  options_.AcceptRetry = std::chrono::milliseconds(200);
  auto server = Server(Collect());
  const std::string path = dir_ + "/TestQueue";
  auto received = [&](std::string_view m) {
    std::lock_guard g(lock_);
    return std::find(received_.begin(), received_.end(), m) != received_.end();
  };
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  // The busy sender: its first message has gone through, so both of the queue's threads are running
  // before descriptors run out (the sanitizers' runtime needs descriptors when a thread starts).
  UniqueFd busy(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(busy.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(send(busy.Get(), "warm", 4, MSG_NOSIGNAL), 4);
  for (int i = 0; i < 2000 && !received("warm"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(received("warm"));
  UniqueFd waiting(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  vxtest::DescriptorRoom room(1);
  ASSERT_TRUE(room.Valid());
  UniqueFd spare(open("/dev/null", O_RDONLY | O_CLOEXEC));  // takes the last descriptor
  ASSERT_GE(spare.Get(), 0);
  ASSERT_EQ(connect(waiting.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(send(waiting.Get(), "waited", 6, MSG_NOSIGNAL), 6);
  for (int i = 0; i < 2000 && server->AcceptsOutOfDescriptors() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(server->AcceptsOutOfDescriptors(), 1u);

  spare.Reset();  // a descriptor is free; every connection of the queue stays open
  const auto start = std::chrono::steady_clock::now();
  while (!received("waited") && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    ASSERT_EQ(send(busy.Get(), "busy", 4, MSG_NOSIGNAL), 4);  // more often than AcceptRetry
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(received("waited")) << "the waiting sender was not taken while the busy one kept sending";
  waiting.Reset();
  busy.Reset();
  server->Destroy();
}

TEST_F(IpcQueueTest, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  auto server = Server(Collect());
  const pid_t pid = fork();
  if (pid == 0) {
    BecomeNobodyPassingFolderPermissions();
    IpcQueueClient client(dir_, "TestQueue");
    // The client checks the folder is its own, and it is not: it refuses on its side too.
    _exit(client.Send("from nobody") == IpcSendResult::NoQueue ? 0 : 4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The server's own check, with a client that does not check the folder.
  const pid_t raw = fork();
  if (raw == 0) {
    BecomeNobodyPassingFolderPermissions();
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (dir_ + "/TestQueue").c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(5);
    [[maybe_unused]] ssize_t w = send(fd, "forged", 6, MSG_NOSIGNAL);
    _exit(0);
  }
  waitpid(raw, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  server->Destroy();
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(server->RefusedPeers(), 1u);
}

// The shared ring goes only to a queue our own user made: a socket file of another owner in the
// folder gets the messages inline, never our memory.
TEST_F(IpcQueueTest, TheRingGoesOnlyToAQueueOfOurOwnUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the queue's socket another owner";
  std::unique_ptr<IpcSharedRing> ring = IpcSharedRing::Create(64 * 1024);
  ASSERT_TRUE(ring);
  auto server = Server(Collect());
  for (const bool ours : {true, false}) {
    ASSERT_EQ(lchown((dir_ + "/TestQueue").c_str(), ours ? 0 : 65534, ours ? 0 : 65534), 0);
    IpcQueueClient client(dir_, "TestQueue");
    client.UseSharedRing(ring.get());
    ASSERT_EQ(client.Send("hello"), IpcSendResult::Sent);
    EXPECT_EQ(client.Framed(), ours) << (ours ? "our queue takes the ring" : "another user's never does");
  }
  server->Destroy();
}

TEST_F(IpcQueueTest, AFolderOthersMayEnterIsRefused) {
  const std::string open = dir_ + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  chmod(open.c_str(), 0755);
  std::error_code e;
  options_.Dir = open;
  EXPECT_EQ(IpcQueueServer::Create("TestQueue", Collect(), options_, e), nullptr);
  EXPECT_EQ(e, std::errc::permission_denied);
}

}  // namespace
}  // namespace plat
