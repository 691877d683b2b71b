// What the hook library costs each process it enters: the same short-lived program started plainly
// and with the library preloaded, interleaved (plain, hooked, hooked, plain, ...) in every iteration,
// so that both see the same machine. The reported time is the hooked process's; the counters, per
// process: "plain_ms", "hooked_ms" and their difference "overhead_ms" (wall time), and
// "overhead_cpu_ms" (the process's user and system time, less shaken by a busy machine).
//   BM_ProcessStart: /bin/true, which makes no socket call; queue:1 with the program's capture queue
//     present (as under capture), queue:0 without; "messages" what reached the queue (none should).
//   BM_OneRequestProcess: one small HTTP request over loopback, captured by a queue that decodes every
//     message as the program does; client:0 taplin_http_once_client (a few system calls, ends with
//     _exit), client:1 curl. "captured" the requests that reached the queue per request made hooked
//     (1: every one).
// The machine may be shared: run with --benchmark_repetitions=5 and read the medians. The variable
// TAPLIN_BENCH_LIBRARY names another build of the library to preload.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "capture_bench.h"

namespace {

using capture_bench::BenchQueue;
using capture_bench::ChildRun;
using capture_bench::RunChild;

constexpr int kPairs = 20;  // plain and hooked starts per iteration

// Seconds of wall and CPU time.
struct Times {
  double wall = 0, cpu = 0;
  void Add(const ChildRun& run) {
    wall += run.wall;
    cpu += run.cpu;
  }
};

// Runs argv kPairs times plainly and kPairs times hooked, interleaved; adds their times to plain and
// hooked. False when a run failed.
bool RunPairs(const std::vector<std::string>& argv, const std::string& runtimeDir, Times& plain, Times& hooked) {
  const char* library = capture_bench::HookLibrary(TAPLIN_LIBRARY);
  for (int i = 0; i < kPairs; ++i) {
    const bool hookedFirst = i % 2 == 1;
    const ChildRun first = RunChild(argv, runtimeDir, hookedFirst ? library : nullptr);
    const ChildRun second = RunChild(argv, runtimeDir, hookedFirst ? nullptr : library);
    if (first.wall < 0 || second.wall < 0) return false;
    (hookedFirst ? hooked : plain).Add(first);
    (hookedFirst ? plain : hooked).Add(second);
  }
  return true;
}

void ReportPerProcess(benchmark::State& state, const Times& plain, const Times& hooked) {
  const double processes = static_cast<double>(state.iterations()) * kPairs;
  state.counters["plain_ms"] = plain.wall / processes * 1e3;
  state.counters["hooked_ms"] = hooked.wall / processes * 1e3;
  state.counters["overhead_ms"] = (hooked.wall - plain.wall) / processes * 1e3;
  state.counters["overhead_cpu_ms"] = (hooked.cpu - plain.cpu) / processes * 1e3;
}

void BM_ProcessStart(benchmark::State& state) {
  capture_bench::BenchDir dir;
  if (dir.Path().empty()) return state.SkipWithError("mkdtemp");
  std::unique_ptr<BenchQueue> queue;
  if (state.range(0) == 1) {
    queue = std::make_unique<BenchQueue>(dir.Path());
    if (queue->Error()) return state.SkipWithError(queue->Error().message().c_str());
  }
  Times plain, hooked;
  for (auto _ : state) {
    const double before = hooked.wall;
    if (!RunPairs({"/bin/true"}, dir.Path(), plain, hooked)) return state.SkipWithError("/bin/true failed");
    state.SetIterationTime((hooked.wall - before) / kPairs);
  }
  ReportPerProcess(state, plain, hooked);
  if (queue) {
    queue->Destroy();
    state.counters["messages"] = static_cast<double>(queue->messages.load());
  }
}
BENCHMARK(BM_ProcessStart)
    ->ArgName("queue")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_OneRequestProcess(benchmark::State& state) {
  capture_bench::BenchDir dir;
  if (dir.Path().empty()) return state.SkipWithError("mkdtemp");
  capture_bench::BenchServer server(dir.Path(), /*tls=*/false);
  if (server.Port() == 0) return state.SkipWithError("the server did not start");
  BenchQueue queue(dir.Path());
  if (queue.Error()) return state.SkipWithError(queue.Error().message().c_str());
  const std::string port = std::to_string(server.Port());
  const std::vector<std::string> argv =
      state.range(0) == 0
          ? std::vector<std::string>{TAPLIN_HTTP_ONCE_CLIENT, port, "/small"}
          : std::vector<std::string>{
                "curl", "-q", "-sS", "--http1.1", "-o", "/dev/null", "http://127.0.0.1:" + port + "/small"};
  Times plain, hooked;
  for (auto _ : state) {
    const double before = hooked.wall;
    if (!RunPairs(argv, dir.Path(), plain, hooked)) return state.SkipWithError("the client failed");
    state.SetIterationTime((hooked.wall - before) / kPairs);
  }
  const uint64_t made = static_cast<uint64_t>(state.iterations()) * kPairs;
  BenchQueue::AwaitCount(queue.requests, made);
  queue.Destroy();
  ReportPerProcess(state, plain, hooked);
  state.counters["captured"] = static_cast<double>(queue.requests.load()) / static_cast<double>(made);
  state.counters["lost"] = static_cast<double>(queue.lost.load());
  if (queue.requests.load() != made) state.SkipWithError("requests were not captured");
}
BENCHMARK(BM_OneRequestProcess)
    ->ArgName("client")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
