// Notifications from the hook library to the program's queue: what a host thread pays per
// notification (the copy into the sender's buffer; baseline: a bare copy of the same bytes), and how
// many notifications per second one queue takes from 1, 4 and 16 sending processes, with the count
// of those the senders had to drop. The whole host path: preload/host_path_bench.cpp.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/IpcQueue.h"
#include "road/NotifySender.h"
#include "wi/Model.h"
#include "vxtest/TempDir.h"

namespace {

road::TPendingNotify Sample(size_t bytes) {
  road::TPendingNotify n;
  n.RequestGUID = "{6FA4E6CA-C8B3-4FA2-A8CE-774723B4F6B3}";
  n.Socket = 7;
  n.HasData = true;
  n.Data.assign(bytes, 'd');
  n.Size = static_cast<uint32_t>(bytes);
  n.LocalAddress = "127.0.0.1:50000";
  n.RemoteAddress = "127.0.0.1:80";
  return n;
}

// Baseline of the host thread's cost: copying the notification's bytes.
void BM_NotifyHostThreadBaselineCopy(benchmark::State& state) {
  const road::TPendingNotify n = Sample(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    road::TPendingNotify copy = n;
    benchmark::DoNotOptimize(copy.Data.data());
  }
}
BENCHMARK(BM_NotifyHostThreadBaselineCopy)->Arg(1024);

// The host thread's cost of one notification: the copy and the hand-over (the sender thread
// encodes and sends meanwhile; what does not fit is dropped and counted).
void BM_NotifyHostThreadPost(benchmark::State& state) {
  wi::InitModel();
  vxtest::TempDir folder;
  std::atomic<uint64_t> received{0};
  plat::IpcQueueOptions options;
  options.Dir = folder.Path();
  std::error_code e;
  auto server = plat::IpcQueueServer::Create(
      "bench", [&](std::string_view, const plat::IpcPeer&) { ++received; }, options, e);
  road::TNotifySender sender({folder.Path(), "bench", "bench[1]"});
  const road::TPendingNotify n = Sample(static_cast<size_t>(state.range(0)));
  for (auto _ : state) sender.Post(road::TPendingNotify(n));
  sender.Flush(30000);  // after the timed loop
  server->Destroy();
  state.counters["delivered"] = static_cast<double>(received.load());
  state.counters["lost"] = static_cast<double>(state.iterations()) - static_cast<double>(received.load());
}
BENCHMARK(BM_NotifyHostThreadPost)->Arg(1024);

// Processes each posting `perProcess` notifications as fast as they can; notifications per second
// that reach the program's handler, and the share that was dropped.
void BM_NotifyQueueThroughput(benchmark::State& state) {
  wi::InitModel();
  const int processes = static_cast<int>(state.range(0));
  const size_t bytes = static_cast<size_t>(state.range(1));
  const int perProcess = bytes > 4096 ? 500 : 5000;
  vxtest::TempDir folder;
  uint64_t handled = 0, posted = 0;
  for (auto _ : state) {
    std::atomic<uint64_t> received{0};
    plat::IpcQueueOptions options;
    options.Dir = folder.Path();
    std::error_code e;
    auto server = plat::IpcQueueServer::Create(
        "bench", [&](std::string_view, const plat::IpcPeer&) { ++received; }, options, e);
    for (int p = 0; p < processes; ++p) {
      if (fork() == 0) {
        road::TNotifySender sender({folder.Path(), "bench", "bench[" + std::to_string(getpid()) + "]"});
        const road::TPendingNotify n = Sample(bytes);
        for (int i = 0; i < perProcess; ++i) sender.Post(road::TPendingNotify(n));
        sender.Flush(60000);
        _exit(0);
      }
    }
    for (int p = 0; p < processes; ++p) wait(nullptr);
    server->Destroy();
    handled += received.load();
    posted += static_cast<uint64_t>(processes) * static_cast<uint64_t>(perProcess);
  }
  state.counters["delivered/s"] = benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate);
  state.counters["lost%"] = 100.0 * static_cast<double>(posted - handled) / static_cast<double>(posted);
}
BENCHMARK(BM_NotifyQueueThroughput)
    ->ArgsProduct({{1, 4, 16}, {1024, 65536}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
