// The request's content pipeline and its cached derived values.
//
// BM_PrepareContentChunkedGzip: PrepareContent of a finished request whose received bytes are a
// 10 MB (plain) response, chunked and gzip-coded, against inflating the same gzip body with zlib
// alone in the same run. Counter "ratio": the pipeline's time divided by zlib's.
//
// BM_GridReads: status text, content type and URL of 100,000 finished requests, read twice as a
// grid paints twice. Counter "second_pass_ratio": the second pass's time divided by the first's
// (the second hits each request's cache; well below 1).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vx/MemStreams.h"
#include "vxtest/Deflate.h"
#include "wi/Model.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"

namespace {

using vxtest::Gzip;

constexpr size_t kPlainSize = size_t{10} << 20;

std::string PlainBody() {
  std::mt19937 rng(11);
  std::string s;
  s.reserve(kPlainSize + 64);
  while (s.size() < kPlainSize) s += "<tr><td>item " + std::to_string(rng() % 1000000) + "</td></tr>\n";
  s.resize(kPlainSize);
  return s;
}

// Chunks of 16 KB, as servers commonly send them.
std::string Chunked(const std::string& body) {
  std::string out;
  for (size_t i = 0; i < body.size(); i += 16384) {
    const std::string piece = body.substr(i, 16384);
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

size_t ZLibInflate(const std::string& body) {
  z_stream zs{};
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  std::string out(kPlainSize, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  return zs.total_out;
}

void BM_PrepareContentChunkedGzip(benchmark::State& state) {
  wi::InitModel();
  wi::SetIsIEAddon(false);
  const std::string gz = Gzip(PlainBody());
  const std::string received =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + Chunked(gz);
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> ours{0}, zlib{0};
  for (auto _ : state) {
    auto r = wi::NewRequest(true);
    r->AppendSocketRecv(received);
    r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
    const auto t0 = Clock::now();
    r->PrepareContent();
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(ZLibInflate(gz));
    const auto t2 = Clock::now();
    if (r->GetDecompressContent()->GetSize() != int64_t(kPlainSize)) state.SkipWithError("wrong size");
    ours += t1 - t0;
    zlib += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kPlainSize));
  state.counters["ratio"] = ours.count() / zlib.count();
}
BENCHMARK(BM_PrepareContentChunkedGzip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_GridReads(benchmark::State& state) {
  wi::InitModel();
  std::vector<vx::Ref<wi::IwiRequest>> requests;
  for (int i = 0; i < 100000; ++i) {
    auto r = wi::NewRequest(true);
    r->SetURL("http://example.com/item/" + std::to_string(i) + ".css");
    r->SetResponseRawHeaders(
        "HTTP/1.1 200 OK\r\nServer: edge\r\nDate: Mon, 14 Dec 2026 12:00:00 GMT\r\n"
        "Content-Type: text/css; charset=utf-8\r\nContent-Length: 1234\r\n"
        "Cache-Control: max-age=3600\r\nSet-Cookie: s=1\r\n");
    r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
    requests.push_back(r);
  }
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> first{0}, second{0};
  size_t sink = 0;
  for (auto _ : state) {
    for (auto& r : requests) r->MarkChanged();  // a fresh revision: the first pass computes
    const auto t0 = Clock::now();
    for (auto& r : requests) sink += r->GetStatusText().size() + r->GetContentType().size() + r->GetURL().size();
    const auto t1 = Clock::now();
    for (auto& r : requests) sink += r->GetStatusText().size() + r->GetContentType().size() + r->GetURL().size();
    const auto t2 = Clock::now();
    first += t1 - t0;
    second += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  benchmark::DoNotOptimize(sink);
  state.counters["first_pass_ms"] = first.count() * 1000 / state.iterations();
  state.counters["second_pass_ms"] = second.count() * 1000 / state.iterations();
  state.counters["second_pass_ratio"] = second.count() / first.count();
}
BENCHMARK(BM_GridReads)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
