// Figures over many finished requests and grouping them by process, per request, at two sizes: the
// time per request must stay the same when the set grows tenfold (no quadratic step).
//
// BM_AllRequestsSummary: bytes received and sent, read length, decoded size, lookups, round trips
// and the status-code rows of the set. BM_ProcessGrouping: for each request, IndexOfName of its
// process (as the grouped grid asks), a new group on first sight, then Add to the group.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "vx/HashMap.h"
#include "wi/Model.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"

namespace {

std::vector<vx::Ref<wi::IwiRequest>> MakeRequests(int64_t n) {
  std::vector<vx::Ref<wi::IwiRequest>> out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    auto r = wi::NewRequest(true);
    r->SetProcessName("proc" + std::to_string(i % 100) + "[" + std::to_string(1000 + i % 100) + "]");
    r->SetResponseRawHeaders(i % 10 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n");
    r->SetSocket_RecvSize(static_cast<uint32_t>(1000 + i % 500));
    r->SetSocket_SendSize(300);
    r->SetResponseContent_ReadLength(900);
    r->GetTimingInfos()->SetDNSLookUpStart(i % 3 ? 0 : 5);
    r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
    out.push_back(r);
  }
  return out;
}

void BM_AllRequestsSummary(benchmark::State& state) {
  wi::InitModel();
  const auto requests = MakeRequests(state.range(0));
  auto map = vx::NewIntfHashMap(vx::dupIgnore, vx::tsThreadSafe);
  for (const auto& r : requests) map->SetValue(vx::Variant(r->GetObjGUID()), r);
  auto summary = wi::NewSummaryInfo(map);
  uint64_t sink = 0;
  for (auto _ : state) {
    sink += summary->GetBytesReceived() + summary->GetBytesSent() + summary->GetContentReadLength();
    sink += summary->GetDecompressSize() + static_cast<uint64_t>(summary->GetDNSLookups() + summary->GetRoundTrips());
    sink += static_cast<uint64_t>(summary->GetStatusCodes()->GetCount());
  }
  benchmark::DoNotOptimize(sink);
  state.counters["time_per_request"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AllRequestsSummary)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_ProcessGrouping(benchmark::State& state) {
  wi::InitModel();
  const auto requests = MakeRequests(state.range(0));
  auto procs = wi::ProcessInfoMgr();
  for (auto _ : state) {
    procs->Clear();
    for (const auto& r : requests) {
      const std::string name = r->GetProcessName();
      const int32_t index = procs->IndexOfName(name);
      auto group = index >= 0 ? procs->GetItem(index) : procs->AddByName(name);
      group->Add(r);
    }
  }
  procs->Clear();
  state.counters["time_per_request"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessGrouping)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
