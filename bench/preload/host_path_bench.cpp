// The hook library's host path, measured in-process: the hook core's decisions for a receive (and
// for a request: a send that starts it and its answer) over a real sender thread and a real queue
// reading in the same process, as a captured program's thread pays them. Counters: host_ns (the host
// thread's CPU, or for the paced runs wall time, per notification), host_sleeps/notification,
// sender_GB/s (captured bytes per second of the sender thread's CPU), sender_us/notification,
// delivered (fraction of the posted bytes that reached the queue; the run is an error below 1), lost.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>

#include "plat/IpcQueue.h"
#include "road/NotifySender.h"
#include "taplin/HookCore.h"
#include "wi/Model.h"
#include "vxtest/TempDir.h"

namespace {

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

// A program reading a queue, a real sender posting to it and the hook core over them.
struct HostPathRig {
  vxtest::TempDir folder;
  std::atomic<uint64_t> received{0};
  std::unique_ptr<plat::IpcQueueServer> server;
  std::unique_ptr<road::TNotifySender> sender;
  std::unique_ptr<BenchPlatform> platform;
  std::unique_ptr<taplin::THookCore> core;
  taplin::TSocketThreadState ts{};
  const std::string request = "GET /bench HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
  std::string answer;
  size_t bytes;
  uint64_t before = 0, posted = 0, notifications = 0;
  double senderBefore = 0;

  explicit HostPathRig(size_t answerBytes) : answer(answerBytes ? answerBytes : 200, 'r'), bytes(answerBytes) {
    wi::InitModel();
    plat::IpcQueueOptions options;
    options.Dir = folder.Path();
    std::error_code e;
    server = plat::IpcQueueServer::Create(
        "bench", [this](std::string_view m, const plat::IpcPeer&) { received += m.size(); }, options, e);
    senderClockKnown = false;
    road::TNotifySender::Options o{folder.Path(), "bench", "bench[1]"};
    o.OnSenderThreadStart = &NoteSenderThread;
    sender = std::make_unique<road::TNotifySender>(o);
    platform = std::make_unique<BenchPlatform>(*sender);
    core = std::make_unique<taplin::THookCore>(*platform);
    core->SetCapturing(true);
    core->AfterSocketSend(ts, 7, request.data(), request.size());  // the first request (and the ring)
    sender->Flush(10000);
    before = received.load();
    senderBefore = senderClockKnown ? ClockSeconds(senderClock) : 0;
  }
  // One exchange: a receive of `bytes` (with 0, a request: its send and a 200-byte answer).
  void Exchange() {
    if (bytes == 0) {
      core->AfterSocketSend(ts, 7, request.data(), request.size());
      posted += request.size();
      ++notifications;
    }
    core->AfterSocketRecv(ts, 7, answer.data(), answer.size());
    posted += answer.size();
    ++notifications;
  }
  // Drains, checks and reports (hostSeconds: the host thread's time in the timed part).
  void Finish(benchmark::State& state, double hostSeconds, long sleeps) {
    sender->Flush(30000);
    const double senderSeconds = senderClockKnown ? ClockSeconds(senderClock) - senderBefore : 0;
    for (int i = 0; i < 500 && received.load() - before < posted; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server->Destroy();
    // The messages carry their records besides the data: at least the posted bytes must arrive.
    const double delivered = posted ? std::min(1.0, static_cast<double>(received.load() - before) / posted) : 0;
    state.counters["delivered"] = delivered;
    if (delivered < 1 || sender->Lost() != 0) state.SkipWithError("LOSS: captured bytes did not reach the queue");
    state.counters["lost"] = sender->Lost();
    const double n = static_cast<double>(notifications ? notifications : 1);
    state.counters["host_ns"] = hostSeconds * 1e9 / n;
    state.counters["host_sleeps/notification"] = static_cast<double>(sleeps) / n;
    state.counters["sender_GB/s"] = senderSeconds > 0 ? static_cast<double>(posted) / senderSeconds / 1e9 : 0;
    state.counters["sender_us/notification"] = senderSeconds * 1e6 / n;
    state.SetBytesProcessed(static_cast<int64_t>(posted));
  }
};

// The host thread's voluntary context switches so far (each a sleep: waiting for room or a lock).
long Sleeps() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// Flat out: the host posts as fast as it can, so it also waits for room whenever the sender or the
// program falls behind (back-pressure shows in host_sleeps). state.range(0) bytes per receive (0: a
// request per iteration, a send that starts it and a 200-byte answer: two notifications).
void BM_NotifyHostPath(benchmark::State& state) {
  HostPathRig rig(static_cast<size_t>(state.range(0)));
  if (!rig.server) return state.SkipWithError("no queue");
  const long sleeps = Sleeps();
  const double cpu = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) rig.Exchange();
  rig.Finish(state, ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu, Sleeps() - sleeps);
}
BENCHMARK(BM_NotifyHostPath)->Arg(0)->Arg(1024)->Arg(16384)->Arg(65536)->MinTime(1.0);

// The host path alone: 16 exchanges timed, then (untimed) the sender drains them, so the host never
// meets a full buffer; host_ns is the wall time per notification of the timed part.
void BM_NotifyHostPathPaced(benchmark::State& state) {
  HostPathRig rig(static_cast<size_t>(state.range(0)));
  if (!rig.server) return state.SkipWithError("no queue");
  double timed = 0;
  long sleeps = 0;
  for (auto _ : state) {
    const long s0 = Sleeps();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 16; ++i) rig.Exchange();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    sleeps += Sleeps() - s0;
    timed += took.count();
    state.SetIterationTime(took.count());
    rig.sender->Flush(10000);
  }
  rig.Finish(state, timed, sleeps);
}
BENCHMARK(BM_NotifyHostPathPaced)->Arg(0)->Arg(1024)->Arg(16384)->UseManualTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
