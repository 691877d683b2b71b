// What capture costs a real client: curl fetching over loopback HTTP and HTTPS from a server in
// this process, once plainly and once with the hook library preloaded and a capture queue taking
// its notifications, alternately in every iteration. The reported time is the captured run's;
// the counters: "ratio" captured wall time / plain wall time, "cpu_ratio" the same for the CPU
// time (user + system) of curl, "delivered" the fraction of the bytes the server wrote that reached
// the queue as received data (anything under 1 is a loss: the run is marked as an error), and
// "floor_ratio" what one copy of every received byte would add to the plain run (the least a
// capture on the host thread can cost).
//   bulk:  one response of 1 GiB
//   small: 10,000 small requests over one kept-alive connection
// Needs curl and openssl on the path. Ends with status 2 when any run lost captured bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_bench.h"

namespace {

constexpr uint64_t kBulkBytes = uint64_t(1) << 30;
// Set when any run lost captured bytes: the program then ends with a failure status.
std::atomic<bool> anyLoss{false};
constexpr int kSmallRequests = 10000;

using capture_bench::BenchQueue;
using capture_bench::BenchServer;

// Runs curl with args (and, when captured, the library preloaded).
capture_bench::ChildRun RunCurl(const std::vector<std::string>& args, const std::string& runtimeDir, bool captured) {
  std::vector<std::string> all = {"curl", "-q", "-sS", "--http1.1", "-k"};
  all.insert(all.end(), args.begin(), args.end());
  return capture_bench::RunChild(all, runtimeDir, captured ? capture_bench::HookLibrary(TAPLIN_LIBRARY) : nullptr);
}

// Seconds one copy of `bytes` takes in pieces of 16 KiB into a reused 8 MiB buffer.
double CopySeconds(uint64_t bytes) {
  std::vector<char> from(16384, 'x'), to(8 << 20);
  size_t at = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t done = 0; done < bytes; done += from.size()) {
    std::memcpy(to.data() + at, from.data(), from.size());
    at = (at + from.size()) % to.size();
  }
  benchmark::DoNotOptimize(to.data());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

// state.range(0): 0 plain HTTP, 1 HTTPS; state.range(1): 0 bulk, 1 small requests.
void BM_CurlCapture(benchmark::State& state) {
  capture_bench::BenchDir bench;
  if (bench.Path().empty()) return state.SkipWithError("mkdtemp");
  const std::string& dir = bench.Path();
  const bool tls = state.range(0) == 1, small = state.range(1) == 1;
  BenchServer server(dir, tls, kBulkBytes);
  if (server.Port() == 0) return state.SkipWithError("the server did not start");
  BenchQueue queue(dir);
  if (queue.Error()) return state.SkipWithError(queue.Error().message().c_str());

  const std::string base = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server.Port());
  std::vector<std::string> args;
  if (small) {
    const std::string config = dir + "/urls.txt";
    std::ofstream out(config);
    for (int i = 0; i < kSmallRequests; ++i) out << "url = \"" << base << "/s" << i << "\"\noutput = \"/dev/null\"\n";
    args = {"-K", config};
  } else {
    args = {base + "/big", "-o", "/dev/null"};
  }
  double plainWall = 0, capturedWall = 0, plainCpu = 0, capturedCpu = 0, floor = 0;
  uint64_t written = 0, got = 0;
  for (auto _ : state) {
    const capture_bench::ChildRun plain = RunCurl(args, dir, false);
    const uint64_t plainBytes = server.TakeWritten();
    queue.received = 0;
    const capture_bench::ChildRun captured = RunCurl(args, dir, true);
    if (plain.wall < 0 || captured.wall < 0) return state.SkipWithError("curl failed");
    // The library hands everything over before curl ends; the queue may still be reading it.
    const uint64_t wrote = server.TakeWritten();
    BenchQueue::AwaitCount(queue.received, wrote);
    written += wrote;
    got += queue.received.load();
    state.SetIterationTime(captured.wall);
    plainWall += plain.wall;
    capturedWall += captured.wall;
    plainCpu += plain.cpu;
    capturedCpu += captured.cpu;
    floor += CopySeconds(plainBytes);
  }
  queue.Destroy();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["plain_s"] = plainWall / iterations;
  state.counters["ratio"] = capturedWall / plainWall;
  state.counters["cpu_ratio"] = capturedCpu / plainCpu;
  state.counters["floor_ratio"] = (plainWall + floor) / plainWall;
  state.counters["notifications"] = static_cast<double>(queue.messages.load()) / iterations;
  const double delivered = written ? static_cast<double>(got) / static_cast<double>(written) : 0;
  state.counters["delivered"] = delivered;
  state.counters["lost"] = static_cast<double>(queue.lost.load());
  if (got != written || queue.lost.load() != 0) {
    const std::string loss = "LOSS: " + std::to_string(got) + " of " + std::to_string(written) +
                             " bytes reached the queue, " + std::to_string(queue.lost.load()) + " notifications lost";
    std::fprintf(stderr, "%s\n", loss.c_str());
    anyLoss = true;
    state.SkipWithError(loss.c_str());
  }
}
BENCHMARK(BM_CurlCapture)
    ->ArgNames({"tls", "small"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

// A loss fails the run loudly: the message above, the benchmark marked as an error, and status 2.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (anyLoss) {
    std::fprintf(stderr, "FAILED: captured bytes were lost (see LOSS above)\n");
    return 2;
  }
  return 0;
}
