// Writing and reading one million mixed values through a typed stream, against memcpy of the same
// number of bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "vx/Streams.h"
#include "vx/TypedStreams.h"

namespace {

constexpr int kValues = 1000000;
const char* const kNames[] = {"Host", "User-Agent", "Accept", "Content-Type", "Content-Length", "Cookie",
                              "Connection", "Cache-Control"};

vx::Ref<vx::IRandomStream> NewBuffer(std::string data = {}) {
  return vx::Ref<vx::IRandomStream>(new vx::TRandomStream(new vx::TStringStream(std::move(data)), true));
}

// Writes a fixed cycle of five kinds chosen by i % 5, so every call produces the same byte
// sequence; ReadMixed must read the kinds in exactly this order.
void WriteMixed(vx::ITypedOutputStream& w) {
  for (int i = 0; i < kValues; ++i) {
    switch (i % 5) {
      case 0: w.WriteLongInt(i); break;
      // Index i % 8 on i = 1, 6, 11, … gives 1, 6, 3, 0, 5, 2, 7, 4, so all eight names are
      // written.
      case 1: w.WriteString(kNames[i % 8]); break;
      case 2: w.WriteDouble(i * 0.5); break;
      // For i = 3, 8, 13, 18 this alternates true and false.
      case 3: w.WriteBool(i & 1); break;
      default: w.WriteVariant(vx::Variant(static_cast<int64_t>(i))); break;
    }
  }
}

void ReadMixed(vx::ITypedInputStream& r) {
  for (int i = 0; i < kValues; ++i) {
    switch (i % 5) {
      case 0: benchmark::DoNotOptimize(r.ReadLongInt()); break;
      case 1: benchmark::DoNotOptimize(r.ReadString()); break;
      case 2: benchmark::DoNotOptimize(r.ReadDouble()); break;
      case 3: benchmark::DoNotOptimize(r.ReadBool()); break;
      default: benchmark::DoNotOptimize(r.ReadVariant()); break;
    }
  }
}

// The bytes of one run, written once.
const std::string& MixedBytes() {
  // Built on first use: the write benchmark first calls it after its timed loop, and the others
  // before theirs, so the reference write is never timed.
  static const std::string bytes = [] {
    auto buf = NewBuffer();
    WriteMixed(*vx::NewTypedOutputStream(buf));
    buf->SetPosition(0);
    // Rewinding first lets the whole written buffer be read back as one string.
    return buf->ReadString(static_cast<int32_t>(buf->GetSize()));
  }();
  return bytes;
}

void BM_TypedStreamWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto buf = NewBuffer();
    WriteMixed(*vx::NewTypedOutputStream(buf));
    benchmark::DoNotOptimize(buf.get());
  }
  // Each iteration writes the same bytes, so the reference run's size times the iteration count
  // gives the throughput.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MixedBytes().size()));
}
BENCHMARK(BM_TypedStreamWrite)->Unit(benchmark::kMillisecond);

void BM_TypedStreamRead(benchmark::State& state) {
  // Made once; each iteration rewinds to position 0, so every pass reads the same values from the
  // start.
  auto buf = NewBuffer(MixedBytes());
  for (auto _ : state) {
    buf->SetPosition(0);
    ReadMixed(*vx::NewTypedInputStream(buf));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MixedBytes().size()));
}
BENCHMARK(BM_TypedStreamRead)->Unit(benchmark::kMillisecond);

// Baseline: copying the same number of bytes.
void BM_TypedStreamMemcpyBaseline(benchmark::State& state) {
  const std::string& src = MixedBytes();
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    // Keeps the copy into dst from being dropped as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_TypedStreamMemcpyBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
