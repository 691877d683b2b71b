// Saving and loading a large XML log: 100,000 finished requests of 10 KB each (a 1 KB request with a
// form body, a 9 KB response), written in full (decoded bodies and socket bytes as Base64).
//
// BM_SaveXMLLog: SaveRequestsToXMLLog to a file, against writing the same number of bytes to a file
// with one write and fsync in the same run. BM_LoadXMLLog: LoadRequestsFromXMLBuffer of such a log
// held in memory, against pugixml parsing the same bytes alone. Counters: "MB_per_s" of XML (10^6 bytes),
// "requests_per_s", and "ratio", our time divided by the baseline's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>

#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "BenchRequests.h"
#include "vxtest/TempDir.h"
#include "wi/Model.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"
#include "wi/XMLLog.h"

namespace {

using Clock = std::chrono::steady_clock;

vx::Ref<vx::IIntfList> MakeRequests(int64_t n) { return bench::MakeFormRequests(n); }

void Report(benchmark::State& state, int64_t requests, double bytes, double ours, double baseline) {
  const double perIteration = ours / static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = bytes / 1e6 / perIteration;
  state.counters["requests_per_s"] = static_cast<double>(requests) / perIteration;
  state.counters["ratio"] = perIteration / baseline;
  state.counters["MB_of_XML"] = bytes / 1e6;
}

void BM_SaveXMLLog(benchmark::State& state) {
  wi::InitModel();
  wi::SetIsIEAddon(false);
  auto requests = MakeRequests(state.range(0));
  vxtest::TempDir dir;
  const std::string file = dir.File("session.xml");
  double ours = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!wi::SaveRequestsToXMLLog(requests.get(), file, /*compact=*/false)) state.SkipWithError("not saved");
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  const auto size = static_cast<size_t>(std::filesystem::file_size(file));
  // The same number of bytes written plainly.
  std::filesystem::remove(file);
  const std::string bytes(size, 'x');
  const auto t0 = Clock::now();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (size_t done = 0; done < size;) done += static_cast<size_t>(::write(fd, bytes.data() + done, size - done));
  ::fsync(fd);
  ::close(fd);
  Report(state, state.range(0), static_cast<double>(size), ours,
         std::chrono::duration<double>(Clock::now() - t0).count());
}
BENCHMARK(BM_SaveXMLLog)->Arg(10000)->Arg(100000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadXMLLog(benchmark::State& state) {
  wi::InitModel();
  wi::SetIsIEAddon(false);
  // From memory, so the figure is the reader's and not the disk's (the file path only adds one read).
  const std::string doc = *wi::SaveRequestsToXMLString(MakeRequests(state.range(0)).get(), /*compact=*/false);
  double ours = 0;
  for (auto _ : state) {
    auto loaded = vx::NewIntfList();
    const auto t0 = Clock::now();
    if (!wi::LoadRequestsFromXMLBuffer(loaded.get(), doc, "session.xml") || loaded->GetCount() != state.range(0))
      state.SkipWithError("not loaded");
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  // pugixml alone over the same bytes.
  const auto t0 = Clock::now();
  pugi::xml_document parsed;
  if (!parsed.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8))
    state.SkipWithError("no parse");
  Report(state, state.range(0), static_cast<double>(doc.size()), ours,
         std::chrono::duration<double>(Clock::now() - t0).count());
}
BENCHMARK(BM_LoadXMLLog)->Arg(10000)->Arg(100000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
