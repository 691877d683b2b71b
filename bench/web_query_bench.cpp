// Request bodies into a web query: a multipart upload (a few fields and one binary file part) and a
// url-encoded form post, each at 5 MB and 50 MB, so the time per byte shows the parse is linear.
// Baseline in the same run: copying the body once and finding every CR in it with memchr.
// BM_WebQueryUrlEncodedLinearity parses the 5 MB and the 50 MB form in turn and reports the time per
// byte at 50 MB over the time per byte at 5 MB ("per_byte_ratio"; goal: at most 1.25, a linear parse).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "vx/MemStreams.h"
#include "wi/Model.h"
#include "wi/WebQuery.h"

namespace {

std::string UploadBody(size_t size) {
  std::string file(size, '\0');
  std::mt19937 random(7);
  for (char& c : file) c = static_cast<char>(random());  // binary data: a CR every 256 bytes or so
  std::string body;
  for (int i = 0; i < 4; ++i)
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"field" + std::to_string(i) + "\"\r\n\r\nvalue\r\n";
  body += "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n--XyZ--\r\n";
  return body;
}

std::string FormBody(size_t size) {
  std::string body;
  body.reserve(size + 64);
  for (int i = 0; body.size() < size; ++i)
    body += "name" + std::to_string(i) + "=some%20value+" + std::to_string(i) + "&";
  return body;
}

void Parse(benchmark::State& state, const std::string& body, std::string_view contentType) {
  wi::InitModel();
  for (auto _ : state) {
    auto q = wi::NewWebQuery();
    q->ReadContentIntoQuery(vx::NewStrStream(body).get(), contentType);
    benchmark::DoNotOptimize(q->GetCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_WebQueryMultipart(benchmark::State& state) {
  Parse(state, UploadBody(static_cast<size_t>(state.range(0)) << 20), "multipart/form-data; boundary=XyZ");
}

void BM_WebQueryUrlEncoded(benchmark::State& state) {
  Parse(state, FormBody(static_cast<size_t>(state.range(0)) << 20), "application/x-www-form-urlencoded");
}

void BM_WebQueryUrlEncodedLinearity(benchmark::State& state) {
  wi::InitModel();
  const std::string small = FormBody(size_t{5} << 20), large = FormBody(size_t{50} << 20);
  using Clock = std::chrono::steady_clock;
  auto parse = [](const std::string& body) {
    const auto t0 = Clock::now();
    auto q = wi::NewWebQuery();
    q->ReadContentIntoQuery(vx::NewStrStream(body).get(), "application/x-www-form-urlencoded");
    benchmark::DoNotOptimize(q->GetCount());
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  double smallSeconds = 0, largeSeconds = 0;
  for (auto _ : state) {
    smallSeconds += parse(small);
    largeSeconds += parse(large);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["MB_per_s_5MB"] = 5 / (smallSeconds / n);
  state.counters["MB_per_s_50MB"] = 50 / (largeSeconds / n);
  state.counters["per_byte_ratio"] = (largeSeconds / 50) / (smallSeconds / 5);
}

void BM_WebQueryCopyAndScanBaseline(benchmark::State& state) {
  const std::string body = UploadBody(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    std::string copy = body;
    size_t crs = 0;
    for (const char* p = copy.data();
         (p = static_cast<const char*>(std::memchr(p, '\r', copy.data() + copy.size() - p))); ++p)
      ++crs;
    benchmark::DoNotOptimize(crs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

}  // namespace

BENCHMARK(BM_WebQueryMultipart)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebQueryUrlEncoded)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebQueryUrlEncodedLinearity)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WebQueryCopyAndScanBaseline)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
