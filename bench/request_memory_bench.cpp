// Memory per request besides its bytes: 100,000 small exchanges (a GET with its headers, a response
// head and a 1 KB body in two reads) filed by the intake into the request store, as the capture
// leaves them, then read the ways a session reads all of its requests. Heap bytes are counted by the
// allocator (vxtest::HeapBytes) before and after; the request's own bytes (what was sent and received, and
// a body a log stores decoded) are subtracted.
//
// Counters, bytes per request (goal: under 1,500 each):
// - captured: as filed by the intake; goal_ratio is captured / 1,500 (at most 1 meets the goal).
// - after_find: after the finder tested every request in every scope for a text none holds.
// - after_automation: after a script read every property of every request's log entry, its
//   request, response, content, cache snapshots and timing (the automation object then let go).
//   automation_entries: what the automation object holds per request while it keeps its entries.
// - after_saving: after the session was saved as a native and as a full XML log.
// - loaded_native, loaded_xml: the requests of a native and of a full XML log of that session.
// And: record_only (a bare record from NewRequest, no store, no bytes), captured_bytes (the sent
// and received bytes of one request), handed_out (what a captured request grows by once its header
// lists, socket streams and before-request snapshot are handed out by the getters), and what one of
// those member objects costs when made alone (memory stream, header list, cache snapshot, timing
// record).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EntryReader.h"
#include "cv/Finder.h"
#include "cv/LogFiles.h"
#include "oa/AutoObjects.h"
#include "oa/OmbrixAuto.h"
#include "plat/automation/Registry.h"
#include "sa/StdRequestMgr.h"
#include "satest/Notifications.h"
#include "vx/GenUtil.h"
#include "vx/HashMap.h"
#include "vx/IntfList.h"
#include "vx/StringList.h"
#include "vxtest/HeapBytes.h"
#include "wi/Model.h"
#include "wi/Request.h"
#include "wi/XMLLog.h"

namespace {

constexpr int kRequests = 100000;
constexpr double kGoalBytes = 1500;

using vxtest::HeapBytes;

const std::string kRequest =
    "GET /assets/app.js?v=12 HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: curl/7.88.1\r\n"
    "Accept: */*\r\nAccept-Encoding: gzip\r\nCookie: session=abcdef0123456789\r\n\r\n";
const std::string kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\nContent-Length: 1024\r\n"
    "Cache-Control: max-age=3600\r\nDate: Mon, 14 Dec 2026 12:00:00 GMT\r\n\r\n";
const std::string kHalfBody(512, 'x');
const double kCapturedBytes = static_cast<double>(kRequest.size() + kHead.size() + 2 * kHalfBody.size());

// The session as the intake files it.
vx::Ref<wi::IwiRequestMgr> Capture() {
  auto store = sa::NewStdRequestMgr();
  for (int i = 0; i < kRequests; ++i) {
    const std::string guid = wi::NewGuidText();
    const uint32_t t = 1000u + static_cast<uint32_t>(i);
    store->HandleNotify(satest::Send(guid, kRequest, false, t, {0, t, t + 1, t + 1}).get());
    store->HandleNotify(satest::Recv(guid, kHead, t + 5, {.recvFirst = t + 5, .recvLast = t + 5}).get());
    store->HandleNotify(satest::Recv(guid, kHalfBody, t + 6, {.recvFirst = t + 6, .recvLast = t + 6}).get());
    store->HandleNotify(satest::Recv(guid, kHalfBody, t + 7, {.recvFirst = t + 7, .recvLast = t + 7}).get());
  }
  return store;
}

std::vector<vx::Ref<wi::IwiRequest>> RequestsOf(wi::IwiRequestMgr& store) {
  std::vector<vx::Ref<wi::IwiRequest>> out;
  out.reserve(kRequests);
  store.GetMap()->Enum([&](const vx::Variant&, const vx::Variant&, vx::Ref<vx::IInterface>& value) {
    out.push_back(vx::Query<wi::IwiRequest>(value));
  });
  return out;
}

void InitAutomation() {
  static const bool done = [] {
    vx::InitFoundation();
    oa::RegisterAutomationObjects();
    plat::SetAutomationRegistry(std::make_shared<plat::MemoryAutomationRegistry>());
    oa::RegisterOmbrixTypeLib(OMBRIX_TYPELIB_FILE);
    return true;
  }();
  (void)done;
}

// Bytes per request of a loaded log besides its own bytes.
double Loaded(const std::string& file, double ownBytes) {
  auto requests = vx::NewIntfList(wi::IwiRequest::IID);
  const double before = HeapBytes();
  if (!cv::ReadLogFile(requests.get(), file) || requests->GetCount() != kRequests) return -1;
  return (HeapBytes() - before) / kRequests - ownBytes;
}

void BM_CapturedRequestMemory(benchmark::State& state) {
  wi::InitModel();
  InitAutomation();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ombrix-memory-bench";
  std::filesystem::create_directories(dir);
  const std::string nativeFile = (dir / "session.olg").string(), xmlFile = (dir / "session.xml").string();
  double perRequest = 0, afterFind = 0, afterAutomation = 0, afterSave = 0, entries = 0, native = 0, xml = 0;
  double recordOnly = 0, handedOut = 0;
  for (auto _ : state) {
    {
      const double before = HeapBytes();
      auto store = Capture();
      const double filed = HeapBytes();
      perRequest = (filed - before) / kRequests - kCapturedBytes;
      const auto requests = RequestsOf(*store);
      const double listed = HeapBytes();

      cv::TwiFindOptions options;
      options.FindText = "no such text";
      cv::TwiUIFinder finder(nullptr, options);
      for (const auto& r : requests)
        if (finder.MatchRequest(*r)) state.SkipWithError("no request holds the text");
      const double found = HeapBytes();
      afterFind = perRequest + (found - listed) / kRequests;

      {
        vx::Ref<oa::TOmbrixAuto> ombrix = oa::CreateOmbrixAuto();
        for (const auto& r : requests) {
          auto entry = vx::Query<plat::IDispatch>(ombrix->GetLogEntry(r));
          oatest::ReadEveryProperty(*entry);
        }
        entries = (HeapBytes() - found) / kRequests;
      }
      const double read = HeapBytes();
      afterAutomation = afterFind + (read - found) / kRequests;
      entries -= (read - found) / kRequests;

      auto list = vx::NewIntfList(wi::IwiRequest::IID);
      for (const auto& r : requests) list->Add(r);
      const double listedAgain = HeapBytes();
      if (!cv::ExportRequests(list.get(), cv::lfNativeLog, nativeFile) ||
          !cv::ExportRequests(list.get(), cv::lfFullXMLLog, xmlFile))
        state.SkipWithError("the logs were not written");
      const double saved = HeapBytes();
      afterSave = afterAutomation + (saved - listedAgain) / kRequests;

      // The members the getters hand out.
      for (const auto& r : requests) {
        (void)r->GetRequestHeaders();
        (void)r->GetResponseHeaders();
        (void)r->GetSocket_SendStream();
        (void)r->GetSocket_RecvStream();
        (void)r->GetBeforeRequestCacheInfo();
      }
      handedOut = (HeapBytes() - saved) / kRequests;
    }
    native = Loaded(nativeFile, kCapturedBytes);
    // A full XML log stores the decoded body beside the socket bytes.
    xml = Loaded(xmlFile, kCapturedBytes + 2 * static_cast<double>(kHalfBody.size()));

    std::vector<vx::Ref<wi::IwiRequest>> records;
    records.reserve(kRequests);
    const double bare = HeapBytes();
    for (int i = 0; i < kRequests; ++i) records.push_back(wi::NewRequest(true));
    recordOnly = (HeapBytes() - bare) / kRequests - static_cast<double>(sizeof(records[0]));
  }
  std::filesystem::remove_all(dir);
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
  state.counters["after_find"] = afterFind;
  state.counters["after_automation"] = afterAutomation;
  state.counters["automation_entries"] = entries;
  state.counters["after_saving"] = afterSave;
  state.counters["loaded_native"] = native;
  state.counters["loaded_xml"] = xml;
  state.counters["record_only"] = recordOnly;
  state.counters["captured_bytes"] = kCapturedBytes;
  state.counters["handed_out"] = handedOut;
}
BENCHMARK(BM_CapturedRequestMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
