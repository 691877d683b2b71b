// Find over many captured requests (10 KB each: a 1 KB form post, a 9 KB response), the text present
// only in the last request's response body, every scope searched. The walk is what Find Next does per
// row: MatchRequest of each request in order until one matches.
//
// BM_FindAcrossRequests: the bodies read out already (the usual case once a request was on show or
// found once). BM_FindFirstTime: the first find over requests never prepared, which reads each body
// out of the received bytes once. Both report time per request and, in the same run, the ratio to a
// plain case-sensitive memmem over the same bytes once (baseline_ratio: how much the scopes, the
// request locks and the case-insensitive matching cost over scanning the bytes themselves).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRequests.h"
#include "cv/Finder.h"
#include "wi/Model.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<vx::Ref<wi::IwiRequest>> Requests(int64_t n, bool prepare) {
  auto list = bench::MakeFormRequests(n);
  std::vector<vx::Ref<wi::IwiRequest>> out;
  out.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < list->GetCount(); ++i) out.push_back(vx::Query<wi::IwiRequest>(list->GetIntf(i)));
  // The last one's body holds the text.
  out.back()->AppendSocketRecv("<p>Needle-In-Haystack</p>");
  if (prepare)
    for (auto& r : out) r->PrepareContent();
  return out;
}

// memmem over every request's sent and received bytes: the floor of any search over them.
double BaselineSeconds(const std::vector<vx::Ref<wi::IwiRequest>>& requests, const char* text) {
  const auto start = Clock::now();
  size_t hits = 0;
  for (const auto& r : requests) {
    for (auto s : {r->GetSocket_SendStream(), r->GetSocket_RecvStream()}) {
      const void* p = s->GetMemory();
      hits += memmem(p, static_cast<size_t>(s->GetSize()), text, std::strlen(text)) != nullptr;
    }
  }
  benchmark::DoNotOptimize(hits);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int64_t Walk(cv::TwiUIFinder& finder, const std::vector<vx::Ref<wi::IwiRequest>>& requests) {
  for (size_t i = 0; i < requests.size(); ++i)
    if (finder.MatchRequest(*requests[i])) return static_cast<int64_t>(i);
  return -1;
}

void Report(benchmark::State& state, double seconds, double baseline) {
  state.counters["time_per_request"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["baseline_ratio"] = seconds / baseline;
}

void BM_FindAcrossRequests(benchmark::State& state) {
  wi::InitModel();
  const auto requests = Requests(state.range(0), /*prepare=*/true);
  cv::TwiFindOptions options;
  options.FindText = "needle-in-haystack";
  cv::TwiUIFinder finder(nullptr, options);
  double seconds = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int64_t found = Walk(finder, requests);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
    if (found != state.range(0) - 1 || options.Found_Scope != cv::TFindScopeType::ftContent)
      state.SkipWithError("the last request must match in its content");
  }
  Report(state, seconds / static_cast<double>(runs), BaselineSeconds(requests, "Needle-In-Haystack"));
}
BENCHMARK(BM_FindAcrossRequests)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FindFirstTime(benchmark::State& state) {
  wi::InitModel();
  double seconds = 0;
  double baseline = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto requests = Requests(state.range(0), /*prepare=*/false);
    baseline = BaselineSeconds(requests, "Needle-In-Haystack");
    cv::TwiFindOptions options;
    options.FindText = "needle-in-haystack";
    cv::TwiUIFinder finder(nullptr, options);
    state.ResumeTiming();
    const auto start = Clock::now();
    const int64_t found = Walk(finder, requests);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (found != state.range(0) - 1) state.SkipWithError("the last request must match");
  }
  Report(state, seconds, baseline);
}
BENCHMARK(BM_FindFirstTime)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
