// Copying and exporting the request grid: 100,000 finished requests of five processes, grouped by
// process, with the stand-alone program's default columns.
//
// BM_CopyAllRows: the text of "Copy all rows" rendered in memory (aligned columns, no captions).
// BM_ExportGrid/<format>: ExportGrid to a file (0 text, 1 HTML, 2 XML, 3 spreadsheet).
// Counters: "MB_out" (10^6 bytes written), "peak_MB" (the process's peak resident memory above what it
// held before the export: the kernel's high-water mark, reset before each run), and "peak_per_out",
// the two divided.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cv/GridEngine.h"
#include "cv/GridExport.h"
#include "vxtest/TempDir.h"
#include "wi/Model.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"
#include "wi/WinInetUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

// The kernel's resident-set figures of this process, in bytes.
size_t StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key))) * 1024;
  return 0;
}
// Resets the peak resident size to the current one.
void ResetPeak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::write(fd, "5", 1);
  ::close(fd);
}

struct Grid {
  cv::GridEngine engine;
  std::vector<cv::GridColumn> columns;
};

Grid& SharedGrid() {
  static Grid* grid = [] {
    wi::InitModel();
    wi::SetIsIEAddon(false);
    auto* g = new Grid;
    const char* processes[] = {"firefox[4211]", "curl[5120]", "python3[6002]", "wget[7001]", "node[8080]"};
    for (const char* p : processes) wi::ProcessInfoMgr()->AddByName(p);
    for (int i = 0; i < 100000; ++i) {
      auto r = wi::NewRequest(true);
      r->SetSeqNO(i + 1);
      r->SetProcessName(processes[i % 5]);
      r->SetOR_Verb(i % 7 == 0 ? "POST" : "GET");
      r->SetURL("https://www.example.org/static/assets/item-" + std::to_string(i) + ".js?v=" + std::to_string(i % 97));
      r->SetResponseRawHeaders(i % 11 == 0 ? "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n"
                                           : "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\n");
      r->SetSocket_RecvSize(static_cast<uint32_t>(500 + i % 90000));
      r->SetSocket_SendSize(420);
      r->GetTimingInfos()->SetStartTick(static_cast<uint32_t>(1000 + i * 3));
      r->GetTimingInfos()->SetRequestComplete(static_cast<uint32_t>(1100 + i * 3));
      r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
      r->SetSR_Result(true);
      g->engine.AddRecord(r);
    }
    g->engine.SetGrouping({cv::GridColumn::Process});
    g->engine.Rebuild();
    g->columns = cv::DefaultExportColumns(g->engine);
    // The grid has shown its rows: the engine's value cache is filled, as after a capture.
    cv::GridEngineExportSource warm(g->engine, g->columns);
    warm.VisitRows([](const cv::ExportRow&) {});
    return g;
  }();
  return *grid;
}

void Report(benchmark::State& state, double bytes, size_t before) {
  const double peak = static_cast<double>(StatusBytes("VmHWM:") - std::min(before, StatusBytes("VmHWM:")));
  state.counters["MB_out"] = bytes / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_per_out"] = peak / bytes;
}

void BM_CopyAllRows(benchmark::State& state) {
  Grid& g = SharedGrid();
  cv::GridExportOptions options;
  options.header = false;
  double bytes = 0;
  ResetPeak();
  const size_t before = StatusBytes("VmRSS:");
  for (auto _ : state) {
    cv::GridEngineExportSource source(g.engine, g.columns);
    const std::string text = cv::RenderGridText(source, options);
    bytes = static_cast<double>(text.size());
    benchmark::DoNotOptimize(text.data());
  }
  Report(state, bytes, before);
}
BENCHMARK(BM_CopyAllRows)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_ExportGrid(benchmark::State& state) {
  Grid& g = SharedGrid();
  vxtest::TempDir dir;
  const auto format = static_cast<cv::GridExportFormat>(state.range(0));
  const std::string file = dir.File("grid.out");
  double bytes = 0;
  ResetPeak();
  const size_t before = StatusBytes("VmRSS:");
  for (auto _ : state) {
    cv::GridEngineExportSource source(g.engine, g.columns);
    cv::GridExportOptions options;
    options.nativeFormat = true;
    cv::ExportGrid(source, format, file, options);
    bytes = static_cast<double>(std::filesystem::file_size(file));
  }
  Report(state, bytes, before);
}
BENCHMARK(BM_ExportGrid)->DenseRange(0, 3)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
