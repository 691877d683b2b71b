// Saving and loading a large native log: 100,000 finished requests with 10 KB bodies (a 1 KB request
// with a form body, a 9 KB response), about 1.1 GB of log.
//
// BM_SaveNativeLog: WriteNativeLog to a file (written beside the target, synced, renamed), against
// writing the same number of bytes to a file with 1 MiB writes and an fsync in the same run.
// BM_LoadNativeLog: ReadNativeLog of that file into new requests, against reading the same file
// with 1 MiB reads. Counters: "MB_per_s" of log (10^6 bytes), "requests_per_s", and "ratio", our
// time divided by the baseline's (the goal is 2 or less).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "BenchRequests.h"
#include "cv/LogFiles.h"
#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vxtest/TempDir.h"
#include "wi/Model.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

vx::Ref<vx::IIntfList> MakeRequests(int64_t n) { return bench::MakeFormRequests(n, 11); }

constexpr int64_t kRequests = 100000;
constexpr size_t kChunk = 1 << 20;

double PlainWrite(const std::string& file, uint64_t bytes) {
  const std::string block(kChunk, 'z');
  const auto start = Clock::now();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (uint64_t left = bytes; left > 0;) {
    const size_t n = std::min<uint64_t>(left, kChunk);
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
    left -= n;
  }
  ::fsync(fd);
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double PlainRead(const std::string& file) {
  auto block = std::make_unique<char[]>(kChunk);
  const auto start = Clock::now();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  while (::read(fd, block.get(), kChunk) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(benchmark::State& state, double bytes, double ours, double baseline) {
  const double perIteration = ours / static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = bytes / 1e6 / perIteration;
  state.counters["requests_per_s"] = static_cast<double>(kRequests) / perIteration;
  state.counters["ratio"] = perIteration / (baseline / static_cast<double>(state.iterations()));
  state.counters["MB_of_log"] = bytes / 1e6;
}

void BM_SaveNativeLog(benchmark::State& state) {
  wi::InitModel();
  wi::SetIsIEAddon(false);
  auto requests = MakeRequests(kRequests);
  vxtest::TempDir dir;
  const std::string file = dir.File("big.oxlog");
  double ours = 0, baseline = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    cv::WriteNativeLog(requests.get(), file);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    bytes = std::filesystem::file_size(file);
    state.PauseTiming();
    baseline += PlainWrite(dir.File("plain.bin"), bytes);
    std::filesystem::remove(dir.File("plain.bin"));
    state.ResumeTiming();
  }
  Report(state, static_cast<double>(bytes), ours, baseline);
}
BENCHMARK(BM_SaveNativeLog)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_LoadNativeLog(benchmark::State& state) {
  wi::InitModel();
  wi::SetIsIEAddon(false);
  vxtest::TempDir dir;
  const std::string file = dir.File("big.oxlog");
  cv::WriteNativeLog(MakeRequests(kRequests).get(), file);
  const double bytes = static_cast<double>(std::filesystem::file_size(file));
  double ours = 0, baseline = 0;
  for (auto _ : state) {
    auto loaded = vx::NewIntfList(wi::IwiRequest::IID);
    const auto start = Clock::now();
    cv::ReadNativeLog(loaded.get(), file);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    if (loaded->GetCount() != kRequests) state.SkipWithError("not every request read back");
    loaded = nullptr;
    baseline += PlainRead(file);
    state.ResumeTiming();
  }
  Report(state, bytes, ours, baseline);
}
BENCHMARK(BM_LoadNativeLog)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
