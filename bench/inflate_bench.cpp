// Decoding a 100 MB gzip body in place through the library against a plain zlib inflate loop over
// the same body in the same run. Counter "ratio": the library's time divided by the loop's
// (goal: at most 1.1).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "vx/GenUtil.h"
#include "vx/MemStreams.h"
#include "vx/ZLibStreams.h"
#include "vxtest/Deflate.h"

namespace {

constexpr size_t kPlainSize = size_t{100} << 20;
constexpr size_t kStep = 65536;

// Compressible text shaped like captured HTTP traffic: header blocks and markup with varying values.
std::string HttpLikeText() {
  static const char* const parts[] = {"HTTP/1.1 200 OK\r\nServer: edge\r\nContent-Length: ",
                                      "\r\nCache-Control: max-age=",
                                      "\r\nSet-Cookie: session=",
                                      "; HttpOnly\r\n\r\n",
                                      "<tr><td class=\"price\">",
                                      "</td><td>item ",
                                      "</td></tr>\n",
                                      "GET /api/v2/items?page=",
                                      " HTTP/1.1\r\nAccept: application/json\r\n",
                                      "{\"id\":",
                                      ",\"name\":\"entry\",\"tags\":[\"a\",\"b\"]}\n"};
  std::mt19937 rng(7);
  std::string s;
  s.reserve(kPlainSize + 64);
  while (s.size() < kPlainSize) {
    s += parts[rng() % std::size(parts)];
    s += std::to_string(rng() % 1000000);
  }
  s.resize(kPlainSize);
  return s;
}

const std::string& Body() {
  static const std::string body = vxtest::Gzip(HttpLikeText());
  return body;
}

// The plain loop: inflate the body in steps of 64 KB of output, appended to a string reserved at
// the plain size (the best case for the loop: no growth).
size_t PlainZLibInflate(const std::string& body) {
  z_stream zs{};
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  std::string out;
  out.reserve(kPlainSize);
  char step[kStep];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(step);
    zs.avail_out = kStep;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(step, kStep - zs.avail_out);
  }
  inflateEnd(&zs);
  return out.size();
}

void BM_GZipInPlace(benchmark::State& state) {
  vx::InitFoundation();
  const std::string& body = Body();
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> ours{0}, plain{0};
  for (auto _ : state) {
    auto stream = vx::NewTinyMemoryStream(0, 50);
    stream->WriteBuffer(body.data(), static_cast<int32_t>(body.size()));
    auto t0 = Clock::now();
    vx::DecompressGZipStream(stream.get());
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(PlainZLibInflate(body));
    auto t2 = Clock::now();
    if (stream->GetSize() != int64_t(kPlainSize)) state.SkipWithError("wrong size");
    ours += t1 - t0;
    plain += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kPlainSize));
  state.counters["ratio"] = ours.count() / plain.count();
}

BENCHMARK(BM_GZipInPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
