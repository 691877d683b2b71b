// The sender thread and the capture queue over real sockets: what a host thread posts arrives as
// capture messages, a slow or absent program never holds the host up, and losses are told.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/IpcQueue.h"
#include "plat/KeptDescriptors.h"
#include "plat/UnixSocket.h"
#include "road/NotifySender.h"
#include "vx/MemStreams.h"
#include "vx/Trace.h"
#include "wi/DLLNotifyParams.h"
#include "wi/Notify.h"

namespace road {
namespace {

class NotifySenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/taplin-queue-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::unique_ptr<plat::IpcQueueServer> Server(plat::IpcHandler handler = {}, size_t maxPending = 4096) {
    if (!handler)
      handler = [this](std::string_view m, const plat::IpcPeer&) {
        std::lock_guard g(lock_);
        received_.push_back(wi::ReadCaptureMessage(m));
      };
    plat::IpcQueueOptions o;
    o.Dir = dir_;
    o.MaxPending = maxPending;
    std::error_code e;
    auto s = plat::IpcQueueServer::Create("Ombrix_StdV3test", std::move(handler), o, e);
    EXPECT_FALSE(e) << e.message();
    return s;
  }
  // The queue of another capture: the GUIDs of its messages go to other_.
  std::unique_ptr<plat::IpcQueueServer> OtherServer(const std::string& name) {
    plat::IpcQueueOptions o;
    o.Dir = dir_;
    std::error_code e;
    auto s = plat::IpcQueueServer::Create(
        name,
        [this](std::string_view m, const plat::IpcPeer&) {
          std::lock_guard g(lock_);
          other_.push_back(wi::ReadCaptureMessage(m)->GetRequestGUID());
        },
        o, e);
    EXPECT_TRUE(s) << e.message();
    return s;
  }
  // Waits (at most 20 s) until the other capture's queue has filed `count` messages.
  void WaitForOther(size_t count) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard g(lock_);
        if (other_.size() >= count) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Waits (at most 10 s) until the program side has filed `count` messages.
  void WaitForReceived(size_t count) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard g(lock_);
        if (received_.size() >= count) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  TNotifySender::Options Options(uint32_t graceMs = 0, size_t maxCount = 4096) {
    TNotifySender::Options o;
    o.Dir = dir_;
    o.Name = "Ombrix_StdV3test";
    o.ProcessName = "client[1]";
    o.GraceMs = graceMs;
    o.MaxCount = maxCount;
    return o;
  }
  static TPendingNotify Notification(std::string guid, std::string data, bool hasData = true) {
    TPendingNotify n;
    n.RequestGUID = std::move(guid);
    n.HasData = hasData;
    n.Data = std::move(data);
    n.Size = static_cast<uint32_t>(n.Data.size());
    return n;
  }
  static std::string DataOf(const vx::Ref<wi::IwiNotify>& n) {
    auto p = vx::Query<wi::IwiDLLNotifyParams>(n->GetNotifyParams());
    return p && p->GetData() ? p->GetData()->AsString() : std::string("<nil>");
  }

  std::string dir_;
  std::mutex lock_;
  std::vector<vx::Ref<wi::IwiNotify>> received_;
  std::vector<std::string> other_;
};

TEST_F(NotifySenderTest, PostedNotificationsArriveInOrderAndWhole) {
  auto server = Server();
  TNotifySender sender(Options());
  const std::string big(200 * 1024, 'b');
  sender.Post(Notification("{1}", ""));
  sender.Post(Notification("{2}", std::string(300, 's')));
  sender.Post(Notification("{3}", "", /*hasData=*/false));
  sender.Post(Notification("{4}", big));
  ASSERT_TRUE(sender.Flush(10000));
  server->Destroy();
  ASSERT_EQ(received_.size(), 7u) << "200 KiB travel as four messages";
  EXPECT_EQ(DataOf(received_[0]), "");
  EXPECT_EQ(DataOf(received_[1]), std::string(300, 's'));
  EXPECT_EQ(DataOf(received_[2]), "<nil>");
  std::string joined;
  for (size_t i = 3; i < 7; ++i) {
    EXPECT_EQ(received_[i]->GetRequestGUID(), "{4}");
    joined += DataOf(received_[i]);
  }
  EXPECT_TRUE(joined == big);
  EXPECT_EQ(received_[0]->GetProcessName(), "client[1]");
  EXPECT_EQ(sender.Delivered(), 4u);
  EXPECT_EQ(sender.Lost(), 0u);
}

// Where no thread can be made (the user's RLIMIT_NPROC; for root, which that limit does not bind, a
// pids cgroup of one task), the posting thread delivers: every notification arrives, none is lost,
// and the connection lives in the process's table, kept.
TEST_F(NotifySenderTest, WhereNoThreadCanBeMadeThePostingThreadDelivers) {
  auto server = Server();
  const std::string group = "/sys/fs/cgroup/pids/taplin-notify-" + std::to_string(getpid());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_NPROC, &none);
    if (geteuid() == 0 && mkdir(group.c_str(), 0700) == 0) {
      std::ofstream(group + "/pids.max") << "1";
      std::ofstream(group + "/cgroup.procs") << getpid();
    }
    pthread_t thread;
    if (pthread_create(
            &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
      _exit(77);
    plat::TKeptDescriptors kept;
    TNotifySender::Options options = Options();
    options.Kept = &kept;
    TNotifySender sender(options);
    sender.Post(Notification("{1}", "one"));
    sender.Post(Notification("{2}", std::string(200 * 1024, 't')));
    sender.Post(Notification("{3}", "three"));
    const bool flushed = sender.Flush(10000);
    _exit(flushed && sender.Delivered() == 3 && sender.Lost() == 0 && kept.Number(plat::TKeptDescriptors::kQueue) > 2
              ? 0
              : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  rmdir(group.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "threads could still be made";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  WaitForReceived(6);
  server->Destroy();
  std::vector<std::string> guids;
  for (const auto& n : received_) guids.push_back(n->GetRequestGUID());
  EXPECT_EQ(guids, (std::vector<std::string>{"{1}", "{2}", "{2}", "{2}", "{2}", "{3}"}));
}

// Without a sender thread (as where none can be made), the posting thread delivers at once: a live
// capture sees the request while the host runs, not when it ends.
TEST_F(NotifySenderTest, WithoutAThreadEachPostIsDeliveredByThePostItself) {
  auto server = Server();
  TNotifySender::Options options = Options();
  options.Thread = false;
  TNotifySender sender(options);
  for (const char* guid : {"{1}", "{2}"}) {
    sender.Post(Notification(guid, "one"));
    WaitForReceived(guid[1] - '0');
    std::lock_guard g(lock_);
    ASSERT_EQ(received_.size(), static_cast<size_t>(guid[1] - '0')) << guid << ": not delivered by its post";
  }
  server->Destroy();
}

// Without a sender thread, a program that stopped reading holds the posting thread once, for the
// bounded wait, not at every post; what could not go stays, in order, and arrives once the program
// reads again: nothing is lost that the sender thread would keep.
TEST_F(NotifySenderTest, WithoutAThreadAStalledProgramHoldsTheHostOnceAndLosesNothing) {
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  auto server = Server(
      [&](std::string_view m, const plat::IpcPeer&) {
        {
          std::unique_lock g(gate);
          opened.wait(g, [&] { return open; });
        }
        std::lock_guard g(lock_);
        received_.push_back(wi::ReadCaptureMessage(m));
      },
      /*maxPending=*/1);
  TNotifySender::Options options = Options();
  options.Thread = false;
  options.StallMs = 500;
  TNotifySender sender(options);
  constexpr int kPosts = 100;  // 6 MB: far more than the queue's socket holds
  std::atomic<int> held{0};
  std::atomic<bool> posted{false};
  std::thread host([&] {
    for (int i = 0; i < kPosts; ++i) {
      const auto start = std::chrono::steady_clock::now();
      sender.Post(Notification("{" + std::to_string(i) + "}", std::string(60000, static_cast<char>('a' + i % 26))));
      if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(400)) ++held;
    }
    posted = true;
  });
  for (int i = 0; i < 1000 && !posted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(posted) << "a post waits for the stalled program without end";
  {
    std::lock_guard g(gate);
    open = true;
  }
  opened.notify_all();
  host.join();
  EXPECT_EQ(held, 1) << "posts held by the bounded wait";
  for (int i = 0; i < 500 && !sender.Flush(1000); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  WaitForReceived(kPosts);
  server->Destroy();
  ASSERT_EQ(received_.size(), static_cast<size_t>(kPosts));
  for (int i = 0; i < kPosts; ++i) EXPECT_EQ(received_[i]->GetRequestGUID(), "{" + std::to_string(i) + "}");
  EXPECT_EQ(sender.Lost(), 0u);
}

// Without a sender thread, host threads that post at once send through the one connection one at a
// time: each notification arrives once and whole.
TEST_F(NotifySenderTest, WithoutAThreadPostsOfManyThreadsArriveOnceEach) {
  auto server = Server();
  TNotifySender::Options options = Options();
  options.Thread = false;
  TNotifySender sender(options);
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        sender.Post(Notification("{" + name + "}", name));
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 500 && !sender.Flush(1000); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  WaitForReceived(kThreads * kEach);
  server->Destroy();
  std::multiset<std::string> got;
  for (const auto& n : received_) {
    const std::string guid = n->GetRequestGUID();
    EXPECT_EQ("{" + DataOf(n) + "}", guid);
    got.insert(guid);
  }
  EXPECT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      const std::string guid = "{" + std::to_string(t) + "-" + std::to_string(i) + "}";
      EXPECT_EQ(got.count(guid), 1u) << guid;
    }
  EXPECT_EQ(sender.Lost(), 0u);
}

// Viewed bytes are copied at the post (the host's buffer is reused at once) into the sender's ring,
// which wraps many times here; every notification arrives whole and in order.
TEST_F(NotifySenderTest, ViewedBytesArriveWholeThroughTheRing) {
  auto server = Server();
  TNotifySender::Options options = Options();
  options.MaxBytes = 200 * 1024;
  TNotifySender sender(options);
  std::string host(kMaxNotifyData, '\0');
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    const size_t length = (static_cast<size_t>(i) * 7919) % kMaxNotifyData + 1;
    for (size_t j = 0; j < length; ++j) host[j] = static_cast<char>('a' + (i + j) % 26);
    TPendingNotify n = Notification("{" + std::to_string(i) + "}", "");
    n.DataView = std::string_view(host.data(), length);
    n.Size = static_cast<uint32_t>(length);
    expected.push_back(host.substr(0, length));
    sender.Post(std::move(n));
    std::fill(host.begin(), host.end(), '#');  // the host's buffer is its own again
  }
  ASSERT_TRUE(sender.Flush(20000));
  server->Destroy();
  EXPECT_EQ(sender.Lost(), 0u);
  ASSERT_EQ(received_.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(received_[i]->GetRequestGUID(), "{" + std::to_string(i) + "}");
    EXPECT_TRUE(DataOf(received_[i]) == expected[i]) << i;
  }
}

// Viewed bytes of a notification of `size` bytes, all `fill`.
TPendingNotify Viewed(std::string guid, const std::string& bytes) {
  TPendingNotify n;
  n.RequestGUID = std::move(guid);
  n.HasData = true;
  n.DataView = bytes;
  n.Size = static_cast<uint32_t>(bytes.size());
  return n;
}

// A program that dies while it holds regions of the shared ring it has not consumed: the next
// program's connection starts afresh, and the host neither waits for the dead one's regions nor
// loses anything.
TEST_F(NotifySenderTest, ADeadProgramsUnconsumedRegionsAreFreeForTheNext) {
  const pid_t program = fork();
  if (program == 0) {
    std::mutex never;
    never.lock();
    auto stuck = Server([&](std::string_view, const plat::IpcPeer&) { std::lock_guard g(never); }, 1);
    pause();
    _exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the program's queue is up
  TNotifySender::Options options = Options(/*graceMs=*/30000);
  options.MaxBytes = 256 * 1024;
  TNotifySender sender(options);
  const std::string chunk(60 * 1024, 'x');
  for (int i = 0; i < 3; ++i) sender.Post(Viewed("{held}", chunk));  // the stuck program takes these
  ASSERT_TRUE(sender.Flush(10000));
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  auto server = Server();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) sender.Post(Viewed("{next}", chunk));
  ASSERT_TRUE(sender.Flush(10000));
  // At most the pause before the sender connects again (500 ms), not the bounded wait (2 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << "the host waited";
  server->Destroy();
  EXPECT_FALSE(sender.Stalled());
  EXPECT_EQ(sender.Lost(), 0u);
  ASSERT_EQ(received_.size(), 20u);
  for (auto& n : received_) EXPECT_TRUE(DataOf(n) == chunk);
}

// A program that says it consumed more of the shared ring than it was given (its mark beyond the
// last place sent to it) never gets the sender to write over the messages it was sent and has not
// copied out: the host waits the bounded time and drops what does not fit, and the queued messages
// keep their bytes. The program here reads the connection by hand (the ring's descriptor, the places).
TEST_F(NotifySenderTest, AConsumedMarkBeyondWhatWasSentFreesNothing) {
  std::error_code error;
  const plat::UniqueFd listener = plat::BindSeqPacket(dir_ + "/Ombrix_StdV3test", 0600, false, error);
  ASSERT_FALSE(error) << error.message();
  TNotifySender::Options options = Options();
  options.MaxBytes = 64 * 1024;
  options.StallMs = 300;
  TNotifySender sender(options);
  const std::string first(20 * 1024, 'a'), second(20 * 1024, 'b');
  for (int i = 0; i < 3; ++i) sender.Post(Viewed("{first}", first));
  ASSERT_TRUE(sender.Flush(10000));
  const plat::UniqueFd connection(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  ASSERT_GE(connection.Get(), 0);
  // The attach message with the ring's descriptor, then the places (alone or several in one).
  char* map = nullptr;
  size_t mapped = 0;
  std::vector<std::pair<uint32_t, uint32_t>> places;  // offset, length in the ring's data
  const auto takePlace = [&](std::string_view frame) {
    uint32_t words[3];
    ASSERT_TRUE(frame.size() >= 25 && frame[0] == 'P');
    std::memcpy(words, frame.data() + 1, sizeof words);
    places.emplace_back(words[1], words[2]);
  };
  for (;;) {
    char bytes[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io{bytes, sizeof bytes};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t r = recvmsg(connection.Get(), &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (r <= 0) break;
    const std::string_view frame(bytes, static_cast<size_t>(r));
    if (cmsghdr* h = CMSG_FIRSTHDR(&m); h && h->cmsg_type == SCM_RIGHTS) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(h), sizeof fd);
      struct stat st {};
      ASSERT_EQ(fstat(fd, &st), 0);
      mapped = static_cast<size_t>(st.st_size);
      map = static_cast<char*>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
      close(fd);
      ASSERT_NE(map, MAP_FAILED);
    } else if (frame[0] == 'M') {
      for (std::string_view rest = frame.substr(1); rest.size() >= 4;) {
        uint32_t length;
        std::memcpy(&length, rest.data(), 4);
        takePlace(rest.substr(4, length));
        rest.remove_prefix(4 + length);
      }
    } else {
      takePlace(frame);
    }
  }
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(places.size(), 3u);
  const uint64_t beyond = uint64_t(1) << 40;
  std::memcpy(map, &beyond, sizeof beyond);  // the consumed mark, far beyond anything sent
  for (int i = 0; i < 3; ++i) sender.Post(Viewed("{second}", second));
  EXPECT_GT(sender.Lost(), 0u) << "the ring stayed full";
  for (const auto& [offset, length] : places) {
    ASSERT_LE(uint64_t{offset} + length, mapped - 4096);
    const auto n = wi::ReadCaptureMessage(std::string_view(map + 4096 + offset, length));
    EXPECT_EQ(n->GetRequestGUID(), "{first}");
    EXPECT_TRUE(DataOf(n) == first) << "a queued message was written over";
  }
  munmap(map, mapped);
}

// Pins the calling thread to the first processor it may run on.
void RunOnFirstProcessor() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    return;
  }
}

// The program may store a message's consumed mark the moment it reads the message's place, before
// the sender thread has returned from sending it. Such a mark is the program's to store: a host that
// posts right then finds the room the ring had, and loses nothing even when it may not wait at all
// (StallMs 0). The program here reads the connection by hand, stores each mark at once and then
// posts as a host thread would. It shares one processor with the sender thread, which runs only
// when nothing else there can (SCHED_IDLE): each send wakes the program, which runs before the
// sender thread returns from sending.
TEST_F(NotifySenderTest, AMarkStoredBeforeTheSenderReturnedFromSendingLosesNothing) {
  std::error_code error;
  const plat::UniqueFd listener = plat::BindSeqPacket(dir_ + "/Ombrix_StdV3test", 0600, false, error);
  ASSERT_FALSE(error) << error.message();
  TNotifySender::Options options = Options();
  options.MaxBytes = 64 * 1024;
  options.StallMs = 0;
  options.OnSenderThreadStart = [] {
    RunOnFirstProcessor();
    const sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
  };
  TNotifySender sender(options);
  const std::string bytes(1024, 's');
  sender.Post(Viewed("{first}", bytes));
  const plat::UniqueFd connection(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(connection.Get(), 0);
  const timeval tick{0, 100 * 1000};  // the program looks at `done` this often
  ASSERT_EQ(setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick), 0);
  // Each place read is answered by a post: kInFlight notifications stay under way, the ring is never
  // empty, and it laps many times.
  constexpr size_t kInFlight = 16, kEchoes = 3000;
  std::atomic<bool> echo{false}, done{false};
  std::atomic<size_t> places{0}, echoes{0};
  std::jthread program([&] {
    RunOnFirstProcessor();
    char* map = nullptr;
    size_t mapped = 0;
    const auto consumed = [&](std::string_view frame) {
      uint64_t mark;
      if (!map || frame.size() < 25 || frame[0] != 'P') return;
      std::memcpy(&mark, frame.data() + 1 + 16, sizeof mark);
      std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(map)).store(mark);
      ++places;
      if (echo.load() && echoes.load() < kEchoes) {
        ++echoes;
        sender.Post(Viewed("{echo}", bytes));
      }
    };
    while (!done.load()) {
      char frame[4096];
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      iovec io{frame, sizeof frame};
      msghdr m{};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t r = recvmsg(connection.Get(), &m, MSG_CMSG_CLOEXEC);
      if (r <= 0) continue;
      if (cmsghdr* h = CMSG_FIRSTHDR(&m); h && h->cmsg_type == SCM_RIGHTS) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(h), sizeof fd);
        struct stat st {};
        if (fstat(fd, &st) == 0) {
          mapped = static_cast<size_t>(st.st_size);
          map = static_cast<char*>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        }
        close(fd);
      } else if (frame[0] == 'M') {
        for (std::string_view rest(frame + 1, static_cast<size_t>(r) - 1); rest.size() >= 4;) {
          uint32_t length;
          std::memcpy(&length, rest.data(), 4);
          length = std::min<uint32_t>(length, static_cast<uint32_t>(rest.size() - 4));
          consumed(rest.substr(4, length));
          rest.remove_prefix(4 + length);
        }
      } else {
        consumed(std::string_view(frame, static_cast<size_t>(r)));
      }
    }
    if (map) munmap(map, mapped);
  });
  echo = true;
  for (size_t i = 0; i < kInFlight; ++i) sender.Post(Viewed("{start}", bytes));
  for (int i = 0; i < 20000 && echoes.load() < kEchoes && sender.Lost() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(sender.Flush(10000));
  const size_t posted = 1 + kInFlight + echoes.load();
  for (int i = 0; i < 1000 && places.load() < posted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done = true;
  program.join();
  EXPECT_EQ(sender.Lost(), 0u) << "the host dropped notifications it had room for";
  EXPECT_EQ(echoes.load(), kEchoes);
  EXPECT_EQ(sender.Delivered(), posted);
  EXPECT_EQ(places.load(), posted);
}

// A forked child never writes into the parent's shared ring (the program reads the parent's regions
// from it): it makes its own at its first post.
TEST_F(NotifySenderTest, AForkedChildWritesItsOwnRing) {
  auto server = Server();
  TNotifySender sender(Options());
  const std::string parent(50 * 1024, 'p'), child(50 * 1024, 'c');
  sender.Post(Viewed("{parent}", parent));
  ASSERT_TRUE(sender.Flush(10000));
  WaitForReceived(1);
  sender.PrepareFork();
  const pid_t pid = fork();
  if (pid == 0) {
    sender.ChildAfterFork("client[2]");
    for (int i = 0; i < 20; ++i) sender.Post(Viewed("{child}", child));
    _exit(sender.Flush(10000) && sender.Delivered() == 21 ? 0 : 1);
  }
  sender.ParentAfterFork();
  for (int i = 0; i < 20; ++i) sender.Post(Viewed("{parent}", parent));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(sender.Flush(10000));
  WaitForReceived(41);
  server->Destroy();
  ASSERT_EQ(received_.size(), 41u);
  for (auto& n : received_)
    EXPECT_TRUE(DataOf(n) == (n->GetRequestGUID() == "{child}" ? child : parent)) << n->GetRequestGUID();
}

TEST_F(NotifySenderTest, ASlowProgramMakesTheHostWaitAndLosesNothing) {
  auto server = Server(
      [&](std::string_view m, const plat::IpcPeer&) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        std::lock_guard g(lock_);
        received_.push_back(wi::ReadCaptureMessage(m));
      },
      /*maxPending=*/1);
  TNotifySender sender(Options(0, /*maxCount=*/4));
  const std::string chunk(60 * 1024, 'x');
  for (int i = 0; i < 300; ++i) sender.Post(Notification("{slow}", chunk));
  ASSERT_TRUE(sender.Flush(20000));
  server->Destroy();
  EXPECT_EQ(sender.Lost(), 0u);
  EXPECT_FALSE(sender.Stalled());
  ASSERT_EQ(received_.size(), 300u);
  for (auto& n : received_) EXPECT_EQ(wi::GetNotifyLost(n.get()), 0u);
}

TEST_F(NotifySenderTest, AProgramThatStopsReadingCostsTheBoundedWaitThenNotifications) {
  std::mutex gate;
  gate.lock();
  auto server = Server(
      [&](std::string_view m, const plat::IpcPeer&) {
        std::lock_guard g(gate);
        std::lock_guard g2(lock_);
        received_.push_back(wi::ReadCaptureMessage(m));
      },
      /*maxPending=*/1);
  TNotifySender::Options options = Options(0, /*maxCount=*/8);
  options.StallMs = 300;
  TNotifySender sender(options);
  const std::string chunk(60 * 1024, 'x');
  const auto start = std::chrono::steady_clock::now();
  // The first post that finds the buffer full waits the bounded time; the later ones drop at once.
  for (int i = 0; i < 2000; ++i) sender.Post(Notification("{burst}", chunk));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(sender.Stalled());
  EXPECT_GT(sender.Lost(), 0u);
  gate.unlock();
  ASSERT_TRUE(sender.Flush(20000));
  // The count travels with the next notification that gets through (once the program read what
  // filled the buffer), and nothing goes untold.
  WaitForReceived(sender.Delivered());
  sender.Post(Notification("{after}", "a"));
  ASSERT_TRUE(sender.Flush(20000));
  server->Destroy();
  uint64_t told = 0;
  size_t withCount = 0;
  for (auto& n : received_) {
    told += wi::GetNotifyLost(n.get());
    withCount += wi::GetNotifyLost(n.get()) != 0;
  }
  EXPECT_GT(withCount, 0u);
  EXPECT_EQ(sender.Lost(), 0u);
  EXPECT_EQ(told + sender.Delivered(), 2001u);
}

// The buffer holds MaxCount notifications behind the one the sender thread holds: one more, while
// the sender takes nothing, is exactly one lost, and the count goes out with the next delivered one.
TEST_F(NotifySenderTest, TheBufferHoldsMaxCountBehindTheHeldOne) {
  TNotifySender::Options options = Options(/*graceMs=*/30000, /*maxCount=*/4);
  options.StallMs = 200;
  TNotifySender sender(options);
  sender.Post(Notification("{held}", "h"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the sender thread holds it, waiting for the queue
  for (int i = 0; i < 4; ++i) sender.Post(Notification("{" + std::to_string(i) + "}", "b"));
  EXPECT_EQ(sender.Lost(), 0u) << "MaxCount fit behind the held one";
  sender.Post(Notification("{one too many}", "x"));
  EXPECT_EQ(sender.Lost(), 1u);
  auto server = Server();
  WaitForReceived(5);
  ASSERT_TRUE(sender.Flush(10000));
  server->Destroy();
  ASSERT_EQ(received_.size(), 5u);
  uint64_t told = 0;
  for (auto& n : received_) {
    EXPECT_NE(n->GetRequestGUID(), "{one too many}");
    told += wi::GetNotifyLost(n.get());
  }
  EXPECT_EQ(told, 1u);
}

std::mutex tracedLock;
std::string traced;
void KeepTrace(std::string_view line) {
  std::lock_guard g(tracedLock);
  traced += std::string(line) + "\n";
}

TEST_F(NotifySenderTest, WithoutAProgramNothingHappens) {
  const vx::TraceSink previous = vx::SetTraceSink(&KeepTrace);
  {
    TNotifySender sender(Options(/*graceMs=*/0));
    sender.Post(Notification("{1}", "data"));
    EXPECT_TRUE(sender.Flush(5000)) << "no queue: nothing to wait for";
    sender.Post(Notification("{2}", "data"));
    EXPECT_TRUE(sender.Flush(5000));
    EXPECT_EQ(sender.Delivered(), 0u);
  }
  vx::SetTraceSink(previous);
  // Said once in the trace, not per notification.
  std::lock_guard g(tracedLock);
  EXPECT_EQ(traced, "TaplinV3: no program reads the capture queue Ombrix_StdV3test in " + dir_ +
                        ": notifications are dropped\n");
}

// A sandbox that refuses the process an AF_UNIX socket (RestrictAddressFamilies=AF_INET AF_INET6
// answers EAFNOSUPPORT): capture is off at once, one trace line says which call failed, and nothing
// waits (in a child of its own, whose filter answers so).
TEST_F(NotifySenderTest, WithoutAnAfUnixSocketCaptureIsOffAndTheTraceSaysWhy) {
  auto server = Server();
  int lines[2];
  ASSERT_EQ(pipe(lines), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(lines[0]);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(2);
    traced.clear();  // (what earlier tests traced)
    vx::SetTraceSink(&KeepTrace);
    plat::TKeptDescriptors kept;
    TNotifySender::Options options = Options(/*graceMs=*/60000);
    options.Kept = &kept;
    options.OwnTable = false;  // (under the filter it is not tried, and says so)
    TNotifySender sender(options);
    for (int i = 0; i < 3; ++i) sender.Post(Notification("{" + std::to_string(i) + "}", "data"));
    const bool flushed = sender.Flush(60000);
    std::lock_guard g(tracedLock);
    const bool written = write(lines[1], traced.data(), traced.size()) == static_cast<ssize_t>(traced.size());
    _exit(flushed && sender.Off() && written ? 0 : 1);
  }
  close(lines[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(lines[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(lines[0]);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "TaplinV3: capture off in client[1]: socket(AF_UNIX) failed (EAFNOSUPPORT)\n");
  server->Destroy();
  EXPECT_TRUE(received_.empty());
}

// What could not go (no program read the queue) is counted, and the count reaches the program with
// the first notification that gets through once it reads.
TEST_F(NotifySenderTest, NotificationsDroppedWithoutAProgramAreToldToIt) {
  TNotifySender sender(Options(/*graceMs=*/0));
  for (int i = 0; i < 3; ++i) sender.Post(Notification("{" + std::to_string(i) + "}", "data"));
  // (Flush does not wait while the queue is missing.)
  for (int i = 0; i < 500 && sender.Lost() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sender.Lost(), 3u) << "dropped, and counted";
  auto server = Server();
  uint64_t posted = 3;
  for (int i = 0; i < 1000 && sender.Delivered() == 0; ++i, ++posted) {  // the queue is tried again after a pause
    sender.Post(Notification("{later}", "data"));
    sender.Flush(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  WaitForReceived(1);
  server->Destroy();
  std::lock_guard g(lock_);
  ASSERT_EQ(received_.size(), 1u);
  const uint64_t told = wi::GetNotifyLost(received_[0].get());
  EXPECT_EQ(told + sender.Delivered(), posted) << "each one delivered or told";
  EXPECT_EQ(sender.Lost(), 0u);
}

// A child forked after the parent sent several notifications ends with `_exit` right after its own
// posts (its sender thread never runs): the reader of its ring starts at its first record, not where
// the parent's sender had got to, and takes every one of them when the child's connection ends.
TEST_F(NotifySenderTest, AChildForkedAfterTheParentSentHasItsFirstNotificationsTaken) {
  auto server = Server();
  TNotifySender sender(Options());
  for (int i = 0; i < 5; ++i) {  // one at a time: each goes alone, the last from well into the ring
    sender.Post(Viewed("{parent}", std::string(1000, 'p')));
    ASSERT_TRUE(sender.Flush(10000));
  }
  WaitForReceived(5);
  sender.PrepareFork();
  const pid_t pid = fork();
  if (pid == 0) {
    sender.ChildAfterFork("client[2]");
    for (int i = 0; i < 3; ++i) sender.Post(Viewed("{child}", std::string(100, 'c')));
    _exit(0);
  }
  sender.ParentAfterFork();
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  WaitForReceived(8);
  server->Destroy();
  const auto children = std::count_if(received_.begin(), received_.end(),
                                      [](const vx::Ref<wi::IwiNotify>& n) { return n->GetRequestGUID() == "{child}"; });
  EXPECT_EQ(children, 3);
  EXPECT_EQ(received_.size(), 8u);
}

// A fork while notifications wait (the program's queue is not there yet): the child sends only its
// own, under its own name; the parent's arrive once, from the parent.
TEST_F(NotifySenderTest, AForkedChildNeverSendsTheParentsPendingNotifications) {
  TNotifySender sender(Options(/*graceMs=*/30000));
  sender.Post(Notification("{first}", "p"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the sender thread waits for the queue
  sender.Post(Notification("{second}", "p"));                  // and this one waits in the buffer
  sender.PrepareFork();
  const pid_t pid = fork();
  if (pid == 0) {
    sender.ChildAfterFork("client[2]");
    sender.Post(Notification("{child}", "c"));
    for (int i = 0; i < 1000 && sender.Delivered() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // anything more it would send
    _exit(sender.Delivered() == 1 ? 0 : 1);
  }
  sender.ParentAfterFork();
  auto server = Server();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child sent only its own";
  WaitForReceived(3);
  ASSERT_TRUE(sender.Flush(10000));
  server->Destroy();
  std::multiset<std::string> got;
  for (auto& n : received_) {
    got.insert(n->GetRequestGUID() + " " + n->GetProcessName());
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"{child} client[2]", "{first} client[1]", "{second} client[1]"}));
}

// The first post returns once the sender thread handed the shared ring to the queue: from then on what the host writes
// into it reaches the program without the sender thread (a process that ends at once loses nothing), and only a
// notification kept as its own string, not yet handed over, needs the sender at exit.
TEST_F(NotifySenderTest, FromTheFirstPostTheQueueHoldsWhatTheRingHolds) {
  auto server = Server();
  const std::string bytes(100, 'x');
  {
    TNotifySender sender(Options());
    EXPECT_FALSE(sender.HeldByQueue()) << "nothing handed over yet";
    sender.Post(Viewed("{first}", bytes));
    EXPECT_TRUE(sender.HeldByQueue());
    sender.Post(Notification("{big}", std::string(kMaxNotifyData + 1, 'b')));
    ASSERT_TRUE(sender.Flush(10000));
    EXPECT_TRUE(sender.HeldByQueue());
    sender.Post(Viewed("{last}", bytes));
  }  // ended without waiting for its sender, as by _exit
  // The last record is in the ring only: the server takes it when the connection ends, which the
  // kernel makes a moment after the sender's thread was joined (its descriptors go after it said it
  // ended), so it is waited for before the server stops.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard g(lock_);
      if (std::any_of(received_.begin(), received_.end(),
                      [](const auto& n) { return n->GetRequestGUID() == "{last}"; }))
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server->Destroy();
  std::vector<std::string> guids;
  for (const auto& n : received_)
    if (guids.empty() || guids.back() != n->GetRequestGUID()) guids.push_back(n->GetRequestGUID());
  EXPECT_EQ(guids, (std::vector<std::string>{"{first}", "{big}", "{last}"}));

  TNotifySender alone(Options());
  alone.Post(Viewed("{nobody}", bytes));
  EXPECT_FALSE(alone.HeldByQueue()) << "without a queue";
}

// The sender thread held at its start until released (OnSenderThreadStart takes no argument).
std::mutex holdLock;
std::condition_variable holdChanged;
bool senderReleased = true;
void HoldSenderThread() {
  std::unique_lock g(holdLock);
  holdChanged.wait(g, [] { return senderReleased; });
}
struct SenderHold {
  SenderHold() { Set(false); }
  ~SenderHold() { Release(); }
  void Release() { Set(true); }
  static void Set(bool released) {
    std::lock_guard g(holdLock);
    senderReleased = released;
    holdChanged.notify_all();
  }
};

// A sender thread that cannot set up in time (not scheduled, or waiting for a lock the host holds)
// holds the first post up no longer than the bounded wait; what is posted meanwhile is kept and
// arrives once the thread runs, in order.
TEST_F(NotifySenderTest, AFirstPostWaitsForTheSenderThreadOnlyForABoundedTime) {
  auto server = Server();
  TNotifySender::Options options = Options();
  options.OnSenderThreadStart = &HoldSenderThread;
  TNotifySender sender(options);
  SenderHold hold;  // (released before the sender, which joins its thread, is destroyed)
  const std::string bytes(100, 'x');
  const auto start = std::chrono::steady_clock::now();
  sender.Post(Viewed("{first}", bytes));
  sender.Post(Viewed("{second}", bytes));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the host waited unbounded";
  EXPECT_FALSE(sender.HeldByQueue()) << "nothing can be handed over before the sender thread runs";
  hold.Release();
  sender.Post(Viewed("{third}", bytes));
  ASSERT_TRUE(sender.Flush(10000));
  WaitForReceived(3);
  server->Destroy();
  std::vector<std::string> guids;
  for (const auto& n : received_) guids.push_back(n->GetRequestGUID());
  EXPECT_EQ(guids, (std::vector<std::string>{"{first}", "{second}", "{third}"}));
}

// The connection and the ring's memory file live in the sender thread's own descriptor table: none
// of the process's numbers is ours (else the host's closes, dup2s and limits would meet them). Told
// not to take a table of its own, the sender keeps them in the process's table, above 2.
TEST_F(NotifySenderTest, TheSendersDescriptorsAreNotInTheProcesssTable) {
  auto server = Server();
  const std::string queuePath = server->Path();
  auto ours = [&] {
    std::vector<int> found;
    for (int fd = 0; fd < 1024; ++fd) {
      sockaddr_un peer{};
      socklen_t length = sizeof peer;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sun_family == AF_UNIX &&
          queuePath == peer.sun_path)
        found.push_back(fd);
    }
    return found;
  };
  const std::string bytes(100, 'x');
  {
    TNotifySender sender(Options());
    sender.Post(Viewed("{own}", bytes));
    EXPECT_TRUE(sender.HeldByQueue());
    EXPECT_EQ(ours(), std::vector<int>{}) << "the queue connection is in the process's table";
  }
  plat::TKeptDescriptors kept;
  TNotifySender::Options options = Options();
  options.OwnTable = false;
  options.Kept = &kept;
  TNotifySender shared(options);
  shared.Post(Viewed("{shared}", bytes));
  EXPECT_TRUE(shared.HeldByQueue());
  const std::vector<int> found = ours();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], kept.Number(plat::TKeptDescriptors::kQueue));
  EXPECT_GT(found[0], 2);
}

// A queue the program stopped: its reader took what the ring held then, and nobody reads what the
// host writes after it. The exit does not trust the ring again until the sender handed it to a new
// connection (else a process that ends at once after its first request past Start would lose it).
TEST_F(NotifySenderTest, AStoppedQueuesRingIsNotTrustedAtExitUntilItIsHandedOverAgain) {
  auto server = Server();
  const std::string bytes(100, 'x');
  TNotifySender sender(Options());
  sender.Post(Viewed("{before}", bytes));
  ASSERT_TRUE(sender.Flush(10000));
  WaitForReceived(1);
  EXPECT_TRUE(sender.HeldByQueue());
  server.reset();  // the program's Stop
  EXPECT_FALSE(sender.HeldByQueue()) << "the stopped queue's reader is gone";
  server = Server();  // and its Start
  EXPECT_FALSE(sender.HeldByQueue()) << "the new queue holds nothing yet";
  sender.Post(Viewed("{after}", bytes));
  ASSERT_TRUE(sender.Flush(10000));
  WaitForReceived(2);
  EXPECT_TRUE(sender.HeldByQueue()) << "handed over to the new queue";
  server->Destroy();
  std::vector<std::string> guids;
  for (const auto& n : received_) guids.push_back(n->GetRequestGUID());
  EXPECT_EQ(guids, (std::vector<std::string>{"{before}", "{after}"}));
}

TEST_F(NotifySenderTest, EarlyNotificationsWaitForTheQueueDuringTheGracePeriod) {
  TNotifySender sender(Options(/*graceMs=*/5000));
  sender.Post(Notification("{early}", "data"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto server = Server();
  for (int i = 0; i < 100 && sender.Delivered() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server->Destroy();
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0]->GetRequestGUID(), "{early}");
}

TEST_F(NotifySenderTest, AForkedChildSendsOnItsOwnConnectionUnderItsOwnName) {
  auto server = Server();
  TNotifySender sender(Options());
  sender.Post(Notification("{parent}", "p"));
  ASSERT_TRUE(sender.Flush(10000));
  // Fork only once the program side has filed the first message: its handler thread is then idle.
  // A thread that is allocating at the fork leaves the sanitizer's allocator locked in the child
  // (glibc's own malloc resets its locks in a forked child; the sanitizer run-time of this compiler
  // does not), which would hang the child's encoding instead of testing the sender.
  WaitForReceived(1);
  sender.PrepareFork();
  const pid_t pid = fork();
  if (pid == 0) {
    sender.ChildAfterFork("client[2]");
    sender.Post(Notification("{child}", "c"));
    _exit(sender.Flush(10000) && sender.Delivered() == 2 ? 0 : 1);
  }
  sender.ParentAfterFork();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's connection and the parent's are read independently: the order of the two senders'
  // messages at the program is only fixed once the child's message was filed.
  WaitForReceived(2);
  sender.Post(Notification("{parent again}", "p"));
  ASSERT_TRUE(sender.Flush(10000));
  server->Destroy();
  ASSERT_EQ(received_.size(), 3u);
  EXPECT_EQ(received_[1]->GetRequestGUID(), "{child}");
  EXPECT_EQ(received_[1]->GetProcessName(), "client[2]");
  EXPECT_EQ(received_[2]->GetProcessName(), "client[1]");
}

// The parent's last look found no queue; the queue was made since, and a child forked now posts a
// notification kept as its own string (no ring holds it for the program) and flushes, as at exit:
// the child looks for the queue itself instead of taking the parent's word, and its post arrives.
TEST_F(NotifySenderTest, AChildForkedAfterTheParentFoundNoQueueLooksForItItself) {
  TNotifySender sender(Options(/*graceMs=*/0));
  sender.Post(Notification("{parent}", "p"));
  for (int i = 0; i < 500 && sender.Lost() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sender.Lost(), 1u) << "the parent's send found no queue";
  auto server = Server();
  // The queue's threads settle first: one allocating at the fork would leave the sanitizer's
  // allocator locked in the child (see the fork test below).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  sender.PrepareFork();
  const pid_t pid = fork();
  if (pid == 0) {
    sender.ChildAfterFork("client[2]");
    sender.Post(Notification("{child}", std::string(kMaxNotifyData + 1, 'c')));
    const bool flushed = sender.Flush(10000);
    _exit(flushed && sender.Delivered() == 1 ? 0 : 1);
  }
  sender.ParentAfterFork();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's flush did not wait for its post";
  WaitForReceived(1);
  server->Destroy();
  ASSERT_FALSE(received_.empty());
  for (const auto& n : received_) EXPECT_EQ(n->GetRequestGUID(), "{child}");
}

// The program stops its queue and makes it again (its Stop, then Start) while the host keeps posting:
// what the host posts while the queue is gone is not kept for the next one (capture was stopped, even
// within the grace of a process's start), and everything posted once the new queue listens reaches it.
TEST_F(NotifySenderTest, AfterTheQueueIsMadeAgainEverythingPostedReachesIt) {
  auto first = Server();
  TNotifySender sender(Options(/*graceMs=*/60000));
  sender.Post(Notification("{before}", "b"));
  ASSERT_TRUE(sender.Flush(10000));
  WaitForReceived(1);
  first->Destroy();
  first.reset();
  sender.Post(Notification("{stopped}", "s"));
  for (int i = 0; i < 500 && sender.Lost() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sender.Lost(), 1u) << "dropped, not kept for the next queue";
  auto second = Server();
  constexpr int kAfter = 40;
  for (int i = 0; i < kAfter; ++i) {
    sender.Post(Notification("{after" + std::to_string(i) + "}", "a"));
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
  }
  ASSERT_TRUE(sender.Flush(10000));
  WaitForReceived(1 + kAfter);
  // Stopped and started again with nothing posted between: the first post after finds the ended
  // connection, and goes to the new queue.
  second->Destroy();
  second.reset();
  second = Server();
  sender.Post(Notification("{again}", "a"));
  ASSERT_TRUE(sender.Flush(10000));
  WaitForReceived(2 + kAfter);
  second->Destroy();
  std::vector<std::string> guids;
  for (const auto& n : received_) guids.push_back(n->GetRequestGUID());
  std::vector<std::string> expected{"{before}"};
  for (int i = 0; i < kAfter; ++i) expected.push_back("{after" + std::to_string(i) + "}");
  expected.push_back("{again}");
  EXPECT_EQ(guids, expected);
}

// The process was put into another capture (the program stopped the first one, then its next Start
// injected the process for another target): what it posts from then on, and what was still pending,
// goes to that capture's queue, also when the first capture's queue is made again (a later Start of
// its target). A switch before the first post takes effect from the first post on.
TEST_F(NotifySenderTest, ASwitchedSenderPostsToTheOtherCapturesQueue) {
  auto first = Server();
  const std::string bytes(100, 'x');
  TNotifySender sender(Options());
  sender.Post(Viewed("{first}", bytes));
  ASSERT_TRUE(sender.Flush(10000));
  WaitForReceived(1);
  first->Destroy();
  first.reset();
  auto second = OtherServer("Ombrix_StdV3test.2");
  ASSERT_TRUE(second);
  sender.Post(Viewed("{pending}", bytes));
  sender.SwitchQueue("Ombrix_StdV3test.2");
  first = Server();  // the first capture's queue again
  for (int i = 0; i < 20; ++i) sender.Post(Viewed("{second}", bytes));
  sender.Post(Notification("{second big}", std::string(kMaxNotifyData + 1, 'b')));
  ASSERT_TRUE(sender.Flush(10000));
  TNotifySender early(Options());
  early.SwitchQueue("Ombrix_StdV3test.2");
  early.Post(Viewed("{early}", bytes));
  ASSERT_TRUE(early.Flush(10000));
  WaitForOther(23);
  first->Destroy();
  second->Destroy();
  std::vector<std::string> guids;
  for (const auto& n : received_) guids.push_back(n->GetRequestGUID());
  EXPECT_EQ(guids, std::vector<std::string>{"{first}"}) << "the first capture's queue heard nothing more";
  std::multiset<std::string> got(other_.begin(), other_.end());
  EXPECT_EQ(got.count("{second}"), 20u);
  EXPECT_EQ(got.count("{second big}"), 2u) << "two messages";
  EXPECT_EQ(got.count("{early}"), 1u);
  EXPECT_LE(got.count("{pending}"), 1u) << "posted while no queue of either capture was there";
}

// A process whose library waits for a queue that is not there (born while its capture was stopped)
// and is then put into another capture: what it posted goes to that capture's queue at once, not
// when the wait for the first queue ends (the grace here outlasts the test).
TEST_F(NotifySenderTest, ASwitchEndsTheWaitForTheMissingQueue) {
  TNotifySender sender(Options(/*graceMs=*/600000));
  sender.Post(Viewed("{waiting}", std::string(100, 'x')));
  sender.Post(Notification("{waiting big}", std::string(kMaxNotifyData + 1, 'b')));
  // The sender waits in its grace for the first queue: Flush returns once it found none.
  ASSERT_TRUE(sender.Flush(10000));
  auto second = OtherServer("Ombrix_StdV3test.2");
  ASSERT_TRUE(second);
  sender.SwitchQueue("Ombrix_StdV3test.2");
  sender.Post(Viewed("{after}", std::string(100, 'y')));
  WaitForOther(4);
  second->Destroy();
  std::multiset<std::string> got(other_.begin(), other_.end());
  EXPECT_EQ(got.count("{waiting}"), 1u);
  EXPECT_EQ(got.count("{waiting big}"), 2u) << "two messages";
  EXPECT_EQ(got.count("{after}"), 1u);
  EXPECT_EQ(sender.Lost(), 0u);
}

// A queue that appears while the grace lasts is found, also when the grace is shorter than the pause
// a connection attempt that found no queue imposes (plat::IpcQueueClient::kRetryMs): the sender looks
// again at the end of every wait of its grace, not once a batch (the notification waits within its
// batch).
TEST_F(NotifySenderTest, AQueueThatAppearsWithinTheGraceIsFound) {
  static_assert(plat::IpcQueueClient::kRetryMs > 350);
  TNotifySender sender(Options(/*graceMs=*/350));
  sender.Post(Notification("{early}", "data"));
  ASSERT_TRUE(sender.Flush(5000)) << "returns once the sender found no queue";
  auto server = Server();
  for (int i = 0; i < 500 && sender.Delivered() == 0 && sender.Lost() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sender.Lost(), 0u) << "the grace ended before the sender looked again";
  WaitForReceived(1);
  server->Destroy();
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0]->GetRequestGUID(), "{early}");
}

// ---- Reconnections with records under way -------------------------------------------------------
//
// The program here reads its connections by hand (the ring it is handed, the places it is sent) and
// plays a reader whose connection ended: it takes the ring's records it was not sent, as the queue's
// reader does at a connection's end, while the sender connects anew and claims the rest.

// The effective send buffer of the sender's queue connection (it asks for 1 MiB; the system caps it).
size_t SendBufferOfAQueueConnection() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 4u << 20;
  const int asked = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked);
  int size = 0;
  socklen_t length = sizeof size;
  getsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, &length);
  close(pair[0]);
  close(pair[1]);
  return static_cast<size_t>(size);
}

// A notification of its own string, of `bytes` bytes: it goes in messages of 64 KiB.
TPendingNotify Large(size_t bytes) {
  TPendingNotify big;
  big.RequestGUID = "{large}";
  big.HasData = true;
  big.Data.assign(bytes, 'b');
  big.Size = static_cast<uint32_t>(bytes);
  return big;
}

// The program's side, by hand: a listener at the queue's place, its connections, the sender's ring.
class HandProgram {
 public:
  explicit HandProgram(const std::string& path) {
    std::error_code error;
    listener_ = plat::BindSeqPacket(path, 0600, false, error);
    EXPECT_FALSE(error) << error.message();
  }
  ~HandProgram() {
    if (map_) munmap(map_, mapped_);
  }
  // The next connection (waiting up to 10 s), or none.
  plat::UniqueFd Accept() {
    pollfd p{listener_.Get(), POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return plat::UniqueFd();
    return plat::UniqueFd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  // Reads one message of the connection, waiting up to waitMs: the ring when it is handed over
  // (mapped once), the end of every record sent by its place (kept in Marks). False when none came.
  bool ReadOne(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return false;
    std::vector<char> bytes(kMaxNotifyData * 2);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io{bytes.data(), bytes.size()};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t r = recvmsg(fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (r <= 0) return false;
    if (cmsghdr* h = CMSG_FIRSTHDR(&m); h && h->cmsg_type == SCM_RIGHTS) {
      int ring;
      std::memcpy(&ring, CMSG_DATA(h), sizeof ring);
      struct stat st {};
      if (!map_ && fstat(ring, &st) == 0) {
        mapped_ = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_SHARED, ring, 0);
        map_ = map == MAP_FAILED ? nullptr : static_cast<char*>(map);
      }
      close(ring);
      return true;
    }
    const auto place = [&](std::string_view frame) {
      uint64_t mark;
      if (frame.size() < 25 || frame[0] != 'P') return;
      std::memcpy(&mark, frame.data() + 1 + 16, sizeof mark);
      std::lock_guard g(lock_);
      marks_.push_back(mark);
    };
    const std::string_view frame(bytes.data(), static_cast<size_t>(r));
    if (frame[0] == 'M') {
      for (std::string_view rest = frame.substr(1); rest.size() >= 4;) {
        uint32_t length;
        std::memcpy(&length, rest.data(), 4);
        length = std::min<uint32_t>(length, static_cast<uint32_t>(rest.size() - 4));
        place(rest.substr(4, length));
        rest.remove_prefix(4 + length);
      }
    } else {
      place(frame);
    }
    return true;
  }
  std::vector<uint64_t> Marks() {
    std::lock_guard g(lock_);
    return marks_;
  }
  bool HasRing() const { return map_ != nullptr; }
  // The ring's consumed word: where the program says it got to (the reader of a new connection
  // starts there).
  std::atomic_ref<uint64_t> Consumed() { return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(map_)); }
  // Takes the complete records from position `from` on as the reader of an ended connection does (a
  // claim on each, which the sender sees); stores no mark. Their ends.
  std::vector<uint64_t> TakeRecords(uint64_t from) {
    std::vector<uint64_t> ends;
    const size_t size = mapped_ - plat::IpcSharedRing::kHead;
    for (uint64_t position = from; position % size + plat::IpcSharedRing::kRecordHead <= size;) {
      char* head = map_ + plat::IpcSharedRing::kHead + position % size;
      std::atomic_ref<uint64_t> word(*reinterpret_cast<uint64_t*>(head));
      uint32_t span;
      std::memcpy(&span, head + 12, sizeof span);
      uint64_t expected = position;
      if (span == 0 || !word.compare_exchange_strong(expected, position | plat::IpcSharedRing::kTakenByReader)) break;
      position += span;
      ends.push_back(position);
    }
    return ends;
  }

 private:
  plat::UniqueFd listener_;
  char* map_ = nullptr;
  size_t mapped_ = 0;
  std::mutex lock_;
  std::vector<uint64_t> marks_;
};

// Reads a connection on a thread of its own until destroyed.
class HandReading {
 public:
  HandReading(HandProgram& program, int fd)
      : thread_([&program, fd, this] {
          while (!stop_.load()) program.ReadOne(fd, 20);
        }) {}
  ~HandReading() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The ending of a connection that a reader took records of. The sender is held up sending a large
// notification of its own string over the first connection (the program does not read it), while
// the host writes records into the ring; the program takes them all, as the reader of an ended
// connection does, and ends the connection. The sender then carries on over a new connection and
// must count those records as delivered, never send them again, and have the new connection's
// reader start after them. With `goingBack`, the program's consumed word keeps going back below them
// meanwhile (a reader may store a lower mark than it stored before: only the claims say what it took).
struct TakenRecords {
  std::vector<uint64_t> taken;  // the ends of the records the first connection's reader took
  std::vector<uint64_t> sent;   // the ends of the records the second connection was sent, in order
  uint64_t startsAt = 0;        // where the second connection's reader starts, once the sender is done
  uint64_t lost = 0;
};
TakenRecords EndAConnectionWhoseReaderTookRecords(const std::string& dir, TNotifySender::Options options,
                                                  bool goingBack) {
  TakenRecords result;
  HandProgram program(dir + "/Ombrix_StdV3test");
  TNotifySender sender(std::move(options));
  const std::string bytes(100, 'x');
  sender.Post(Viewed("{r0}", bytes));
  plat::UniqueFd first = program.Accept();
  EXPECT_GE(first.Get(), 0);
  for (int i = 0; i < 500 && program.Marks().empty(); ++i) program.ReadOne(first.Get(), 20);
  EXPECT_TRUE(program.HasRing());
  if (program.Marks().size() != 1 || !program.HasRing()) return result;
  const uint64_t r0 = program.Marks()[0];
  // Larger than the connection holds: the sender waits until the program reads (it does not).
  sender.Post(Large(2 * SendBufferOfAQueueConnection() + 4 * kMaxNotifyData));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  constexpr size_t kRecords = 20;
  for (size_t i = 0; i < kRecords; ++i) sender.Post(Viewed("{r" + std::to_string(i + 1) + "}", bytes));
  result.taken = program.TakeRecords(r0);
  EXPECT_EQ(result.taken.size(), kRecords) << "every record written since was complete";
  std::atomic<bool> stop{false};
  std::jthread back;
  if (goingBack)
    back = std::jthread([&] {
      while (!stop.load(std::memory_order_relaxed)) program.Consumed().store(r0);
    });
  first.Reset();  // the connection ends
  const plat::UniqueFd second = program.Accept();
  EXPECT_GE(second.Get(), 0);
  {
    HandReading reading(program, second.Get());
    EXPECT_TRUE(sender.Flush(20000));
    result.startsAt = program.Consumed().load();
    sender.Post(Viewed("{last}", bytes));
    EXPECT_TRUE(sender.Flush(20000));
    const uint64_t last = result.taken.empty() ? r0 : result.taken.back();
    for (int i = 0; i < 1000; ++i) {
      const auto marks = program.Marks();
      if (std::any_of(marks.begin(), marks.end(), [&](uint64_t m) { return m > last; })) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
  }
  const auto marks = program.Marks();
  result.sent.assign(marks.begin() + 1, marks.end());  // (the first is r0's, over the first connection)
  result.lost = sender.Lost();
  return result;
}

// The reader of the ended connection took the records; its consumed word goes back below them while
// the sender carries on: none of them goes again over the new connection, and the next one arrives.
TEST_F(NotifySenderTest, RecordsTheEndedConnectionsReaderTookNeverGoAgain) {
  const TakenRecords r = EndAConnectionWhoseReaderTookRecords(dir_, Options(), /*goingBack=*/true);
  ASSERT_FALSE(r.taken.empty());
  std::vector<uint64_t> again;
  for (const uint64_t end : r.sent)
    if (std::find(r.taken.begin(), r.taken.end(), end) != r.taken.end()) again.push_back(end);
  EXPECT_TRUE(again.empty()) << again.size() << " records taken by the ended connection's reader were sent again";
  ASSERT_EQ(r.sent.size() - again.size(), 1u) << "the record written after";
  EXPECT_GT(r.sent.back(), r.taken.back());
  EXPECT_EQ(r.lost, 0u);
}

// The reader of the ended connection took the records and has not said how far it got yet: the new
// connection's reader starts after them (at its end it would otherwise stop at the first one, taken
// already, and never reach what the host wrote since).
TEST_F(NotifySenderTest, TheNewConnectionsReaderStartsAfterWhatTheEndedOnesTook) {
  const TakenRecords r = EndAConnectionWhoseReaderTookRecords(dir_, Options(), /*goingBack=*/false);
  ASSERT_FALSE(r.taken.empty());
  EXPECT_GE(r.startsAt, r.taken.back()) << "the new connection's reader would start at a record taken already";
  EXPECT_EQ(r.sent.size(), 1u) << "only the record written after";
  EXPECT_EQ(r.lost, 0u);
}

// Records claimed for a new connection and not yet sent over it are read by nobody should the
// process end: the reader of the ended connection leaves them to the sender, and the new
// connection's reader stops at the first of them. The process's exit must wait for them (the queue
// does not hold them). Here the new connection is full when the sender has claimed them (a large
// notification of its own string filled it, and the program reads no further), then the program
// reads on and every record arrives once.
TEST_F(NotifySenderTest, TheExitWaitsForRecordsClaimedForTheNewConnection) {
  HandProgram program(dir_ + "/Ombrix_StdV3test");
  constexpr size_t kRecords = 12000;  // more than the few places a full connection still takes
  TNotifySender sender(Options(/*graceMs=*/0, /*maxCount=*/2 * kRecords));
  const std::string bytes(100, 'x');
  sender.Post(Viewed("{r0}", bytes));
  plat::UniqueFd first = program.Accept();
  ASSERT_GE(first.Get(), 0);
  for (int i = 0; i < 500 && program.Marks().empty(); ++i) program.ReadOne(first.Get(), 20);
  ASSERT_EQ(program.Marks().size(), 1u);
  // Larger than the first connection holds, and a little more than the second.
  sender.Post(Large(2 * SendBufferOfAQueueConnection() + 2 * kMaxNotifyData));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (size_t i = 0; i < kRecords; ++i) sender.Post(Viewed("{r}", bytes));
  first.Reset();  // the sender goes on with the large one over a new connection
  const plat::UniqueFd second = program.Accept();
  ASSERT_GE(second.Get(), 0);
  // The program reads that one message by message, the connection full meanwhile, until the large
  // notification went; then no more. (A full connection says it takes more only once it holds a
  // quarter of what it may: the sender then tries again every 100 ms, and each message read is
  // refilled before the next is.)
  for (int i = 0; i < 100 && sender.Delivered() < 2; ++i) {
    program.ReadOne(second.Get(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(sender.Delivered(), 2u);
  uint64_t delivered = sender.Delivered();
  for (int quiet = 0, i = 0; quiet < 10 && i < 500; ++i) {  // until the sender stands still
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t now = sender.Delivered();
    quiet = now == delivered ? quiet + 1 : 0;
    delivered = now;
  }
  ASSERT_LT(delivered, 2 + kRecords) << "the new connection took every record: nothing is left claimed";
  EXPECT_FALSE(sender.HeldByQueue()) << "the exit would not wait for the records claimed for the new connection";
  {
    HandReading reading(program, second.Get());
    EXPECT_TRUE(sender.Flush(20000));
    for (int i = 0; i < 1000 && program.Marks().size() < 1 + kRecords; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto marks = program.Marks();
  EXPECT_EQ(std::set<uint64_t>(marks.begin(), marks.end()).size(), 1 + kRecords) << "each record once";
  EXPECT_EQ(marks.size(), 1 + kRecords);
  EXPECT_TRUE(sender.HeldByQueue()) << "all sent";
}

}  // namespace
}  // namespace road
