// Memory per captured request besides its bytes: 100,000 small exchanges (a GET with its headers, a
// response head and a 1 KB body in two reads) filed by the intake into the request store, as the
// capture leaves them. Heap bytes are counted by the allocator (mallinfo2) before and after; the
// captured bytes themselves (what was sent and received) are subtracted.
//
// Counters: bytes_per_request (goal: under 1,500), goal_ratio (bytes_per_request / 1,500: at most
// 1 meets the goal), record_only (a bare record from NewRequest, no store, no bytes),
// captured_bytes (the sent and received bytes of one request), handed_out (what a captured request
// grows by once its header lists, socket streams and before-request snapshot are handed out: a
// captured record keeps them in compact form until then), and what one of those member objects
// costs when made alone (memory stream, header list, cache snapshot, timing record).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "sa/StdRequestMgr.h"
#include "satest/Notifications.h"
#include "vx/HashMap.h"
#include "vx/StringList.h"
#include "wi/Model.h"
#include "wi/Request.h"

namespace {

constexpr int kRequests = 100000;
constexpr double kGoalBytes = 1500;

double HeapBytes() {
  malloc_trim(0);
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

const std::string kRequest =
    "GET /assets/app.js?v=12 HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: curl/7.88.1\r\n"
    "Accept: */*\r\nAccept-Encoding: gzip\r\nCookie: session=abcdef0123456789\r\n\r\n";
const std::string kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\nContent-Length: 1024\r\n"
    "Cache-Control: max-age=3600\r\nDate: Mon, 14 Dec 2026 12:00:00 GMT\r\n\r\n";
const std::string kHalfBody(512, 'x');

void BM_CapturedRequestMemory(benchmark::State& state) {
  wi::InitModel();
  const double captured = static_cast<double>(kRequest.size() + kHead.size() + 2 * kHalfBody.size());
  double perRequest = 0, recordOnly = 0, handedOut = 0;
  for (auto _ : state) {
    auto store = sa::NewStdRequestMgr();
    const double before = HeapBytes();
    for (int i = 0; i < kRequests; ++i) {
      const std::string guid = wi::NewGuidText();
      const uint32_t t = 1000u + static_cast<uint32_t>(i);
      store->HandleNotify(satest::Send(guid, kRequest, false, t, {0, t, t + 1, t + 1}).get());
      store->HandleNotify(satest::Recv(guid, kHead, t + 5, {.recvFirst = t + 5, .recvLast = t + 5}).get());
      store->HandleNotify(satest::Recv(guid, kHalfBody, t + 6, {.recvFirst = t + 6, .recvLast = t + 6}).get());
      store->HandleNotify(satest::Recv(guid, kHalfBody, t + 7, {.recvFirst = t + 7, .recvLast = t + 7}).get());
    }
    const double filed = HeapBytes();
    perRequest = (filed - before) / kRequests - captured;
    // The members a view or a writer that asks for them makes.
    store->GetMap()->Enum([](const vx::Variant&, const vx::Variant&, vx::Ref<vx::IInterface>& value) {
      auto request = vx::Query<wi::IwiRequest>(value);
      (void)request->GetRequestHeaders();
      (void)request->GetResponseHeaders();
      (void)request->GetSocket_SendStream();
      (void)request->GetSocket_RecvStream();
      (void)request->GetBeforeRequestCacheInfo();
    });
    handedOut = (HeapBytes() - filed) / kRequests;
    store = nullptr;

    std::vector<vx::Ref<wi::IwiRequest>> records;
    records.reserve(kRequests);
    const double bare = HeapBytes();
    for (int i = 0; i < kRequests; ++i) records.push_back(wi::NewRequest(true));
    recordOnly = (HeapBytes() - bare) / kRequests - static_cast<double>(sizeof(records[0]));
  }
  // Bytes per object of each kind, made 10,000 at a time.
  auto each = [](auto make) {
    std::vector<decltype(make())> objects;
    objects.reserve(10000);
    const double before = HeapBytes();
    for (int i = 0; i < 10000; ++i) objects.push_back(make());
    return (HeapBytes() - before) / 10000 - static_cast<double>(sizeof(objects[0]));
  };
  state.counters["memory_stream"] = each([] { return vx::NewMemStream(); });
  state.counters["header_list"] = each([] { return vx::NewStringList(); });
  state.counters["cache_snapshot"] = each([] { return wi::NewCacheInfo(); });
  state.counters["timing_record"] = each([] { return wi::NewTimingInfos(); });
  state.counters["bytes_per_request"] = perRequest;
  state.counters["goal_ratio"] = perRequest / kGoalBytes;
  state.counters["record_only"] = recordOnly;
  state.counters["captured_bytes"] = captured;
  state.counters["handed_out"] = handedOut;
}
BENCHMARK(BM_CapturedRequestMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
