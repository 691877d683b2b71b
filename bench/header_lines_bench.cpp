// Reading the header lines of a captured response whose body is 16 MiB of bytes without line ends,
// against the same response header with no body at all, both measured in the same run. The content
// pipeline reads the header lines again on every receive notification of a download, so the cost
// must not grow with the body.
#include <benchmark/benchmark.h>

#include <string>

#include "vx/GenUtil.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "wi/Model.h"
#include "wi/WinInetUtil.h"

namespace {

constexpr int64_t kBodySize = 16 << 20;
constexpr std::string_view kHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 16777216\r\n\r\n";

void ReadHeaderOf(benchmark::State& state, int64_t bodySize) {
  wi::InitModel();
  const auto stream = vx::NewMemStream();
  stream->WriteString(kHeader);
  stream->SetSize(static_cast<int64_t>(kHeader.size()) + bodySize);  // zero bytes: no line ends
  const auto lines = vx::NewStringList();
  for (auto _ : state) {
    int32_t bodyStart = 0;
    wi::ReadHttpHeaderLines(stream.get(), lines.get(), true, bodyStart);
    benchmark::DoNotOptimize(bodyStart);
  }
}

void BM_HeaderLinesWithoutBody(benchmark::State& state) { ReadHeaderOf(state, 0); }
void BM_HeaderLinesWith16MiBBody(benchmark::State& state) { ReadHeaderOf(state, kBodySize); }

}  // namespace

BENCHMARK(BM_HeaderLinesWithoutBody);
BENCHMARK(BM_HeaderLinesWith16MiBBody);
