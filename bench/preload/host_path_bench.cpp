// The hook library's host path, measured in-process: the hook core's decisions for a receive (and
// for a request: a send that starts it and its answer) over a real sender thread and a real queue
// reading in the same process, as a captured program's thread pays them. Time and CPU are the host
// thread's per iteration; counters: host_ns (host CPU per notification), sender_GB/s (captured bytes
// per second of the sender thread's CPU), sender_us/notification, delivered (fraction of the
// posted bytes that reached the queue; the run is an error below 1) and lost.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "plat/IpcQueue.h"
#include "road/NotifySender.h"
#include "taplin/HookCore.h"
#include "wi/Model.h"

namespace {

struct QueueFolder {
  std::string dir;
  QueueFolder() {
    char pattern[] = "/tmp/host-path-bench-XXXXXX";
    dir = mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~QueueFolder() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// The sender thread's CPU clock, taken when it starts (OnSenderThreadStart has no context).
std::atomic<clockid_t> senderClock{0};
std::atomic<bool> senderClockKnown{false};
void NoteSenderThread() {
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
    senderClock = clock;
    senderClockKnown = true;
  }
}
double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The hook core over a real sender: descriptor 7 is a TCP socket, the notifications go to `sender`.
class BenchPlatform : public taplin::HookPlatform {
 public:
  explicit BenchPlatform(road::TNotifySender& sender) : sender_(sender) {}
  uint32_t Tick() noexcept override { return 1; }
  taplin::FdClass ClassifyFd(int fd) noexcept override {
    return fd == 7 ? taplin::FdClass::Tcp : taplin::FdClass::Other;
  }
  road::TAddressText LocalAddress(int) override { return std::string_view("127.0.0.1:50000"); }
  road::TAddressText PeerAddress(int) override { return std::string_view("127.0.0.1:80"); }
  uint32_t ProcessId() noexcept override { return 1; }
  uint32_t ThreadId() noexcept override { return 1; }
  std::string ExeName() override { return "bench"; }
  void PostNotify(road::TPendingNotify&& n) noexcept override { sender_.Post(std::move(n)); }

 private:
  road::TNotifySender& sender_;
};

// state.range(0) bytes per receive (0: a request per iteration, a send that starts it and a
// 200-byte answer: two notifications).
void BM_NotifyHostPath(benchmark::State& state) {
  wi::InitModel();
  QueueFolder folder;
  std::atomic<uint64_t> received{0};
  plat::IpcQueueOptions options;
  options.Dir = folder.dir;
  std::error_code e;
  auto server = plat::IpcQueueServer::Create(
      "bench", [&](std::string_view m, const plat::IpcPeer&) { received += m.size(); }, options, e);
  if (!server) return state.SkipWithError("no queue");
  senderClockKnown = false;
  road::TNotifySender::Options o{folder.dir, "bench", "bench[1]"};
  o.OnSenderThreadStart = &NoteSenderThread;
  road::TNotifySender sender(o);
  BenchPlatform platform(sender);
  taplin::THookCore core(platform);
  core.SetCapturing(true);
  taplin::TSocketThreadState ts{};
  const size_t bytes = static_cast<size_t>(state.range(0));
  const std::string request = "GET /bench HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
  const std::string answer(bytes ? bytes : 200, 'r');
  core.AfterSocketSend(ts, 7, request.data(), request.size());  // the first request (and the ring)
  sender.Flush(10000);
  const uint64_t before = received.load();
  const double senderBefore = senderClockKnown ? ClockSeconds(senderClock) : 0;
  uint64_t posted = 0, notifications = 0;
  for (auto _ : state) {
    if (bytes == 0) {
      core.AfterSocketSend(ts, 7, request.data(), request.size());
      posted += request.size();
      ++notifications;
    }
    core.AfterSocketRecv(ts, 7, answer.data(), answer.size());
    posted += answer.size();
    ++notifications;
  }
  sender.Flush(30000);
  const double senderSeconds = senderClockKnown ? ClockSeconds(senderClock) - senderBefore : 0;
  for (int i = 0; i < 500 && received.load() - before < posted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server->Destroy();
  // The messages carry their records besides the data: at least the posted bytes must arrive.
  const double delivered = posted ? std::min(1.0, static_cast<double>(received.load() - before) / posted) : 0;
  state.counters["delivered"] = delivered;
  if (delivered < 1 || sender.Lost() != 0) state.SkipWithError("LOSS: captured bytes did not reach the queue");
  state.counters["lost"] = sender.Lost();
  state.counters["host_ns"] = benchmark::Counter(static_cast<double>(notifications),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["sender_GB/s"] = senderSeconds > 0 ? static_cast<double>(posted) / senderSeconds / 1e9 : 0;
  state.counters["sender_us/notification"] = notifications ? senderSeconds * 1e6 / notifications : 0;
  state.SetBytesProcessed(static_cast<int64_t>(posted));
}
BENCHMARK(BM_NotifyHostPath)->Arg(0)->Arg(1024)->Arg(16384)->Arg(65536)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
