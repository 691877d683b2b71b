// Checksum throughput against zlib's crc32() over the same 64 MB buffer in the same run.
// Counter "vs_zlib": our throughput divided by zlib's (1.0 = as fast as zlib).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "vx/Checksums.h"
#include "vx/GenUtil.h"

namespace {

constexpr int32_t kBufferSize = 64 << 20;

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b(kBufferSize);
    std::mt19937 rng(1);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  }();
  return buffer;
}

// Times calc and zlib's crc32() alternately over the buffer, so both see the same cache and clock.
template <class Calc>
void RunAgainstZlib(benchmark::State& state, Calc calc) {
  vx::InitFoundation();
  const auto& buf = Buffer();
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> ours{0}, zlib{0};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(calc(buf.data(), kBufferSize));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(crc32_z(0, buf.data(), kBufferSize));
    auto t2 = Clock::now();
    ours += t1 - t0;
    zlib += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kBufferSize});
  state.counters["vs_zlib"] = zlib.count() / ours.count();
}

void BM_CRC32(benchmark::State& state) {
  RunAgainstZlib(state, [](const void* p, int32_t n) { return vx::CRC32().CalcBuffer(p, n); });
}
void BM_CRC32Wide(benchmark::State& state) {
  RunAgainstZlib(state, [](const void* p, int32_t n) { return vx::CRC32Wide().CalcBuffer(p, n); });
}
void BM_CRC64(benchmark::State& state) {
  static const auto crc64 = vx::NewCRC64(vx::NewCRCUtil());
  RunAgainstZlib(state, [](const void* p, int32_t n) { return crc64->CalcBuffer(p, n); });
}

BENCHMARK(BM_CRC32)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CRC32Wide)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CRC64)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
