// Notifications decoded and filed into requests on one core, from recorded capture messages of a
// typical exchange (a GET with its headers, a response head and two body reads). Baseline: decoding
// alone, so the difference is what the assembly costs. Figures are per notification (items/s).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cv/ViewManager.h"
#include "sa/Intake.h"
#include "sa/StdRequestMgr.h"
#include "satest/Notifications.h"
#include "wi/Model.h"

namespace {

// Four messages per request, each request under its own identity.
std::vector<std::string> Recorded(int requests) {
  static bool init = (wi::InitModel(), true);
  (void)init;
  const std::string request =
      "GET /assets/app.js?v=12 HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: curl/7.88.1\r\n"
      "Accept: */*\r\nAccept-Encoding: gzip\r\nCookie: session=abcdef0123456789\r\n\r\n";
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\nContent-Length: 2048\r\n"
      "Cache-Control: max-age=3600\r\nDate: Mon, 14 Dec 2026 12:00:00 GMT\r\n\r\n";
  const std::string body(1024, 'x');
  std::vector<std::string> out;
  for (int i = 0; i < requests; ++i) {
    const std::string guid = wi::NewGuidText();
    const uint32_t t = 1000u + static_cast<uint32_t>(i);
    out.push_back(wi::WriteCaptureMessage(satest::Send(guid, request, false, t, {0, t, t + 1, t + 1}).get()));
    out.push_back(
        wi::WriteCaptureMessage(satest::Recv(guid, head, t + 5, {.recvFirst = t + 5, .recvLast = t + 5}).get()));
    out.push_back(
        wi::WriteCaptureMessage(satest::Recv(guid, body, t + 6, {.recvFirst = t + 6, .recvLast = t + 6}).get()));
    out.push_back(
        wi::WriteCaptureMessage(satest::Recv(guid, body, t + 7, {.recvFirst = t + 7, .recvLast = t + 7}).get()));
  }
  return out;
}

constexpr int kRequests = 2000;

void BM_IntakeDecodeOnlyBaseline(benchmark::State& state) {
  const auto messages = Recorded(kRequests);
  for (auto _ : state)
    for (const auto& m : messages) benchmark::DoNotOptimize(wi::ReadCaptureMessage(m));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
}
BENCHMARK(BM_IntakeDecodeOnlyBaseline)->Unit(benchmark::kMillisecond);

// Decoded, filed into a fresh store and handed to the view manager (one drain pending at a time).
void BM_IntakeDecodeAndAssemble(benchmark::State& state) {
  const auto messages = Recorded(kRequests);
  cv::THttpViewManager views;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = sa::NewStdRequestMgr();
    state.ResumeTiming();
    for (const auto& m : messages) sa::OnCaptureNotify(m, *store, views);
    state.PauseTiming();
    store = nullptr;  // freeing the requests is not intake work
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
}
BENCHMARK(BM_IntakeDecodeAndAssemble)->Unit(benchmark::kMillisecond);

// Assembly alone, from notifications decoded beforehand.
void BM_IntakeAssembleOnly(benchmark::State& state) {
  const auto messages = Recorded(kRequests);
  std::vector<vx::Ref<wi::IwiNotify>> decoded;
  for (const auto& m : messages) decoded.push_back(wi::ReadCaptureMessage(m));
  for (auto _ : state) {
    state.PauseTiming();
    auto store = sa::NewStdRequestMgr();
    state.ResumeTiming();
    for (const auto& n : decoded) store->HandleNotify(n.get());
    state.PauseTiming();
    store = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(decoded.size()));
}
BENCHMARK(BM_IntakeAssembleOnly)->Unit(benchmark::kMillisecond);

}  // namespace
