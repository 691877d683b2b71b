// Reading URL, status code and content length of 100,000 captured requests through the automation
// model in process, as a script does it (each entry from the capture object's entry cache, the three
// values by late binding with dispids looked up once), against the floor: the same three values read
// from the request records by virtual calls. Entries per second of each; the first run also makes
// the entries (the cold read of a new capture).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "oa/AutoObjects.h"
#include "oa/LogEntry.h"
#include "oa/OmbrixAuto.h"
#include "plat/automation/Registry.h"
#include "vx/GenUtil.h"
#include "wi/Model.h"
#include "wi/Request.h"

namespace {

constexpr int64_t kEntries = 100000;

struct Capture {
  Capture() {
    vx::InitFoundation();
    wi::InitModel();
    oa::RegisterAutomationObjects();
    plat::SetAutomationRegistry(std::make_shared<plat::MemoryAutomationRegistry>());
    oa::RegisterOmbrixTypeLib(OMBRIX_TYPELIB_FILE);
    requests.reserve(kEntries);
    for (int64_t i = 0; i < kEntries; ++i) {
      auto r = wi::NewRequest(true);
      r->SetURL("http://shop.example/items/" + std::to_string(i));
      r->SetSR_Result(true);
      r->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(1000 + i % 5000) + "\r\n\r\n");
      requests.push_back(std::move(r));
    }
  }
  std::vector<vx::Ref<wi::IwiRequest>> requests;
};

Capture& Fixture() {
  static Capture capture;
  return capture;
}

plat::DispId IdOf(plat::IDispatch& d, std::u16string_view name) {
  plat::DispId id = plat::DISPID_UNKNOWN;
  std::u16string_view names[] = {name};
  d.GetIDsOfNames(names, std::span(&id, 1));
  return id;
}

void ReadThroughAutomation(benchmark::State& state, bool cold) {
  Capture& capture = Fixture();
  vx::Ref<oa::TOmbrixAuto> ombrix = oa::CreateOmbrixAuto();
  if (!cold)
    for (const auto& r : capture.requests) ombrix->GetLogEntry(r);
  vx::Ref<plat::IDispatch> first = vx::Query<plat::IDispatch>(ombrix->GetLogEntry(capture.requests[0]));
  const plat::DispId url = IdOf(*first, u"URL"), status = IdOf(*first, u"StatusCode"),
                     content = IdOf(*first, u"ResponseContent");
  vx::Variant v;
  vx::Ref<plat::IDispatch> c0 = vx::Query<plat::IDispatch>(
      plat::InvokeOrRaise(*first, content, plat::DISPATCH_PROPERTYGET, {}).Intf());
  const plat::DispId size = IdOf(*c0, u"Size");
  int64_t total = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      ombrix = oa::CreateOmbrixAuto();
      state.ResumeTiming();
    }
    for (const auto& r : capture.requests) {
      vx::Ref<oa::ILogEntry> entry = ombrix->GetLogEntry(r);
      plat::IDispatch* d = entry.get();
      d->Invoke(url, plat::DISPATCH_PROPERTYGET, plat::DispParams{}, &v, nullptr, nullptr);
      d->Invoke(status, plat::DISPATCH_PROPERTYGET, plat::DispParams{}, &v, nullptr, nullptr);
      total += vx::VarToInt32(v);
      d->Invoke(content, plat::DISPATCH_PROPERTYGET, plat::DispParams{}, &v, nullptr, nullptr);
      vx::Ref<plat::IDispatch> c = vx::Query<plat::IDispatch>(v.Intf());
      c->Invoke(size, plat::DISPATCH_PROPERTYGET, plat::DispParams{}, &v, nullptr, nullptr);
      total += vx::VarToInt32(v);
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["entries"] = static_cast<double>(kEntries);
}

void BM_LogEntriesLateBoundWarm(benchmark::State& state) { ReadThroughAutomation(state, false); }
BENCHMARK(BM_LogEntriesLateBoundWarm)->Unit(benchmark::kMillisecond);

void BM_LogEntriesLateBoundCold(benchmark::State& state) { ReadThroughAutomation(state, true); }
BENCHMARK(BM_LogEntriesLateBoundCold)->Unit(benchmark::kMillisecond);

// The floor: the three values from the records by virtual calls.
void BM_LogEntriesRecordFloor(benchmark::State& state) {
  Capture& capture = Fixture();
  int64_t total = 0;
  for (auto _ : state) {
    for (const auto& r : capture.requests) {
      std::string url = r->GetURL();
      benchmark::DoNotOptimize(url);
      total += r->GetStatusCode() + r->GetContentLength();
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_LogEntriesRecordFloor)->Unit(benchmark::kMillisecond);

}  // namespace
