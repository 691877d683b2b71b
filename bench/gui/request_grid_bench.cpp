// The request grid with a million captured requests, offscreen, ungrouped (every request a top-level
// row, shown by the flat table view): a repaint after scrolling a page, applying a filter,
// sorting by a numeric column and by URL, and capture adding 10,000 requests a second (2,500 per
// flush at the 250 ms interval) with the longest flush reported. The repaint is also measured on a
// grid of 1,000 requests in the same run (ratio_to_1k near 1: the row count costs nothing per frame).
// Memory per request row counts the grid's own share (row list, positions, cached keys) and the whole
// process growth per request (the request records included).
//
// Each figure with a goal reports the goal and goal_ratio (figure / goal: at most 1 meets it), and
// beside the wall time the thread's CPU time (cpu_ms), which a loaded machine disturbs less. Goals:
// repaint after scroll 16 ms, filter 100 ms, longest append flush 50 ms, 1,500 bytes per request.
// The filter also reports its first pass (cold: the column read from every request) apart from the
// passes after it (warm: the cached keys checked against the revision table); the append reports the
// shares of the flush and of the view's layout.
//
// Memory with the header columns shown (Host, Cookie, Cache-Control, Set-Cookie) is measured apart on
// 200,000 requests filed as the capture leaves them (header blocks read from the socket bytes): heap
// bytes per request, the captured bytes subtracted, after the grid has shown those columns and a
// pass has read them for every row.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "cv/HttpView.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/models/RequestGridModel.h"
#include "vx/Interface.h"
#include "wi/CaptureRecord.h"
#include "wi/OmbrixType.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"
#include "wi/WinInetUtil.h"

namespace {

using Clock = std::chrono::steady_clock;
using cv::GridColumn;

class BenchController : public vx::TInterfacedObject, public virtual wi::IwiOmbrixType {
 public:
  vx::Ref<wi::IwiRequestMgr> GetRequestMgr() override { return store; }
  void Start(int32_t) override {}
  void Stop(int32_t) override {}
  void Clear() override { store->Clear(); }
  vx::Ref<wi::IwiRequestMgr> store = wi::NewMemoryRequestMgr();
};

// The calling thread's CPU time in seconds.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void ReportGoal(benchmark::State& state, double figure, double goal) {
  state.counters["goal"] = goal;
  state.counters["goal_ratio"] = figure / goal;
}

double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096.0;
}

const char* const kProcesses[] = {"firefox[4211]", "curl[5120]", "python3[6002]", "apt[811]", "git[9001]"};
const char* const kTypes[] = {"text/html", "application/json", "image/png", "text/css", "font/woff2"};

struct Grid {
  explicit Grid(int count) {
    wi::SetOmbrixType(controller);
    manager.SetCaptureController(controller);
    controller->store->SetStartTick(1000);
    frame = std::make_unique<cvqt::THttpViewFrame>(cv::ViewSetup{controller->store}, nullptr, &manager);
    manager.RegisterView(&frame->Core());
    frame->resize(1280, 800);
    frame->show();
    frame->SetGrouping({});
    // Capturing, as when requests arrive: a stopped view's flush timer does nothing.
    frame->Core().SetCaptureButtons(true);
    const double before = ResidentBytes();
    Capture(count);
    const auto t0 = Clock::now();
    frame->Core().FlushTodoRequests();
    frame->RequestGrid().doItemsLayout();
    loadSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    bytesPerRequest = (ResidentBytes() - before) / count;
  }
  ~Grid() {
    manager.UnregisterView(&frame->Core());
    frame.reset();
    manager.GetAllRequestsSummary()->Clear();
    wi::ProcessInfoMgr()->Clear();
    wi::SetOmbrixType(nullptr);
  }
  // Captured requests as the intake leaves them, announced to the view.
  void Capture(int count) {
    for (int i = 0; i < count; ++i, ++made) {
      auto r = wi::NewRequest(true);
      r->SetProcessName(kProcesses[made % 5]);
      r->SetURL("https://host" + std::to_string(made % 977) + ".example.org/item/" +
                std::to_string(made * 7919 % 1000003));
      r->SetOR_Verb(made % 9 == 0 ? "POST" : "GET");
      r->SetResponseRawHeaders(std::string("HTTP/1.1 ") + (made % 31 == 0 ? "404 Not Found" : "200 OK") +
                               "\r\nContent-Type: " + kTypes[made % 5] + "\r\n");
      auto t = r->GetTimingInfos();
      const auto start = static_cast<uint32_t>(1000 + made / 10);
      t->SetStartTick(start);
      t->SetSendFirstByte(start + 1);
      t->SetReceiveFirstByte(start + 20 + made % 200);
      t->SetRequestComplete(start + 40 + made % 300);
      r->SetSocket_RecvSize(static_cast<uint32_t>(made * 37 % 200000));
      r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
      controller->store->Add(r);
      frame->Core().DoReceivedRequest(r);
    }
  }
  QAbstractItemView& View() { return frame->RequestGrid(); }
  // Paints the grid's viewport now, as a frame on screen would (offscreen windows are not exposed).
  void Paint() {
    if (image.size() != View().viewport()->size())
      image = QImage(View().viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    View().viewport()->render(&image);
  }

  vx::Ref<BenchController> controller = vx::MakeRef<BenchController>();
  cv::THttpViewManager manager;
  std::unique_ptr<cvqt::THttpViewFrame> frame;
  int made = 0;
  double loadSeconds = 0, bytesPerRequest = 0;
  QImage image;
};

// OMBRIX_GRID_BENCH_ROWS sets another row count (a profiler run under callgrind takes a smaller grid).
int MillionRows() {
  const char* rows = std::getenv("OMBRIX_GRID_BENCH_ROWS");
  return rows && std::atoi(rows) > 0 ? std::atoi(rows) : 1000000;
}

Grid& Million() {
  static Grid* grid = new Grid(MillionRows());  // kept to the end of the run: freeing it costs seconds
  return *grid;
}

double RepaintAfterScroll(Grid& g, double* cpu = nullptr) {
  QScrollBar* bar = g.View().verticalScrollBar();
  const int next = bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep();
  const double c0 = ThreadCpuSeconds();
  const auto t0 = Clock::now();
  bar->setValue(next);
  g.Paint();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  if (cpu) *cpu += ThreadCpuSeconds() - c0;
  return wall;
}

void BM_Grid_RepaintAfterScroll_1M(benchmark::State& state) {
  static const double baseline = [] {
    Grid small(1000);
    double total = 0;
    for (int i = 0; i < 50; ++i) total += RepaintAfterScroll(small);
    return total / 50;
  }();
  Grid& g = Million();
  double total = 0, cpu = 0;
  for (auto _ : state) {
    const double s = RepaintAfterScroll(g, &cpu);
    state.SetIterationTime(s);
    total += s;
  }
  state.counters["ms"] = total / static_cast<double>(state.iterations()) * 1e3;
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations()) * 1e3;
  ReportGoal(state, state.counters["ms"], 16);
  state.counters["ratio_to_1k"] = total / static_cast<double>(state.iterations()) / baseline;
  state.counters["load_s"] = g.loadSeconds;
}

// Shown: the requests of one host in forty; then the filter goes again.
void BM_Grid_ApplyFilter_1M(benchmark::State& state) {
  Grid& g = Million();
  double total = 0, cpu = 0, cold = 0, coldCpu = 0, warm = 0, warmCpu = 0;
  int runs = 0;
  for (auto _ : state) {
    const double c0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    g.frame->Core().SetFilter(
        [](const cv::GridEngine& e, int32_t r) { return e.Value(r, GridColumn::URL).text.compare(8, 7, "host12.") == 0; });
    g.View().doItemsLayout();
    g.Paint();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double c = ThreadCpuSeconds() - c0;
    cpu += c;
    // The first pass reads the column from every request; the others find it cached.
    (runs == 0 ? coldCpu : warmCpu) += c;
    (runs == 0 ? cold : warm) += s;
    ++runs;
    total += s;
    state.SetIterationTime(s);
    state.counters["shown"] = g.frame->Core().Engine().ShownCount();
    state.PauseTiming();
    g.frame->Core().SetFilter(nullptr);
    g.View().doItemsLayout();
    state.ResumeTiming();
  }
  state.counters["ms"] = total / static_cast<double>(state.iterations()) * 1e3;
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations()) * 1e3;
  state.counters["cold_ms"] = cold * 1e3;
  state.counters["cold_cpu_ms"] = coldCpu * 1e3;
  const double warmRuns = std::max(1, runs - 1);
  state.counters["warm_ms"] = warm / warmRuns * 1e3;
  state.counters["warm_cpu_ms"] = warmCpu / warmRuns * 1e3;
  ReportGoal(state, state.counters["ms"], 100);
}

void SortBench(benchmark::State& state, GridColumn column) {
  Grid& g = Million();
  bool ascending = false;
  double sorting = 0, layout = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    g.frame->SortBy(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    const auto t1 = Clock::now();
    g.View().doItemsLayout();
    g.Paint();
    const auto t2 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    sorting += std::chrono::duration<double>(t1 - t0).count();
    layout += std::chrono::duration<double>(t2 - t1).count();
    ascending = !ascending;
  }
  // The share of the grid engine (sort and regroup) and of the tree view's layout and paint.
  state.counters["engine_ms"] = sorting / static_cast<double>(state.iterations()) * 1e3;
  state.counters["view_ms"] = layout / static_cast<double>(state.iterations()) * 1e3;
  g.frame->SortBy(GridColumn::SeqNO, Qt::AscendingOrder);
}
void BM_Grid_SortReceived_1M(benchmark::State& state) { SortBench(state, GridColumn::Received); }
void BM_Grid_SortURL_1M(benchmark::State& state) { SortBench(state, GridColumn::URL); }

// One flush of 2,500 new requests (a quarter second of 10,000 a second) into a million rows,
// repainted; the request records are made outside the timing.
void BM_Grid_CaptureAppend10kPerSecond_1M(benchmark::State& state) {
  Grid& g = Million();
  double worst = 0, total = 0, worstCpu = 0, flushTotal = 0, layoutTotal = 0, worstFlush = 0, worstLayout = 0;
  for (auto _ : state) {
    state.PauseTiming();
    g.Capture(2500);
    state.ResumeTiming();
    const double c0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    g.frame->Core().OnFlushTimer();
    const auto flushed = Clock::now();
    g.View().doItemsLayout();
    const auto laidOut = Clock::now();
    g.Paint();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    flushTotal += std::chrono::duration<double>(flushed - t0).count();
    layoutTotal += std::chrono::duration<double>(laidOut - flushed).count();
    worstFlush = std::max(worstFlush, std::chrono::duration<double>(flushed - t0).count());
    worstLayout = std::max(worstLayout, std::chrono::duration<double>(laidOut - flushed).count());
    worstCpu = std::max(worstCpu, ThreadCpuSeconds() - c0);
    state.SetIterationTime(s);
    worst = std::max(worst, s);
    total += s;
  }
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["worst_cpu_ms"] = worstCpu * 1e3;
  ReportGoal(state, worst * 1e3, 50);
  state.counters["mean_ms"] = total / static_cast<double>(state.iterations()) * 1e3;
  state.counters["busy_share"] = total / static_cast<double>(state.iterations()) / 0.25;
  // The shares of the flush (engine and model) and of the view's layout.
  state.counters["flush_ms"] = flushTotal / static_cast<double>(state.iterations()) * 1e3;
  state.counters["layout_ms"] = layoutTotal / static_cast<double>(state.iterations()) * 1e3;
  state.counters["worst_flush_ms"] = worstFlush * 1e3;
  state.counters["worst_layout_ms"] = worstLayout * 1e3;
}

void BM_Grid_MemoryPerRow_1M(benchmark::State& state) {
  Grid& g = Million();
  for (auto _ : state) benchmark::DoNotOptimize(g.frame->Core().Engine().MemoryPerRecord());
  state.counters["grid_bytes_per_row"] = static_cast<double>(g.frame->Core().Engine().MemoryPerRecord());
  state.counters["process_bytes_per_request"] = g.bytesPerRequest;
  ReportGoal(state, g.bytesPerRequest, 1500);
}

double HeapBytes() {
  malloc_trim(0);
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

void BM_Grid_MemoryWithHeaderColumns_200k(benchmark::State& state) {
  constexpr int kRequests = 200000;
  const GridColumn kColumns[] = {GridColumn::Host, GridColumn::Cookie, GridColumn::Caching, GridColumn::SetCookie};
  double perRequest = 0, captured = 0;
  for (auto _ : state) {
    vx::Ref<BenchController> controller = vx::MakeRef<BenchController>();
    wi::SetOmbrixType(controller);
    cv::THttpViewManager manager;
    manager.SetCaptureController(controller);
    controller->store->SetStartTick(1000);
    const double before = HeapBytes();
    auto frame = std::make_unique<cvqt::THttpViewFrame>(cv::ViewSetup{controller->store}, nullptr, &manager);
    manager.RegisterView(&frame->Core());
    frame->resize(1280, 800);
    frame->show();
    frame->SetGrouping({});
    for (GridColumn c : kColumns) frame->GridHeader().setSectionHidden(cvqt::RequestGridModel::SectionOf(c), false);
    frame->Core().SetCaptureButtons(true);
    double bytes = 0;
    for (int i = 0; i < kRequests; ++i) {
      auto r = wi::NewRequest(true);
      const std::string n = std::to_string(i);
      const std::string sent = "GET /item/" + n + " HTTP/1.1\r\nHost: host" + std::to_string(i % 977) +
                               ".example.org\r\nUser-Agent: bench/1.0\r\nAccept: */*\r\nCookie: session=" + n +
                               "abcdef0123456789; theme=dark\r\n\r\n";
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(kTypes[i % 5]) +
                               "\r\nContent-Length: 0\r\nCache-Control: max-age=3600\r\nSet-Cookie: id=" + n +
                               "; Path=/; HttpOnly\r\n\r\n";
      r->SetProcessName(kProcesses[i % 5]);
      r->SetURL("https://host" + std::to_string(i % 977) + ".example.org/item/" + n);
      r->SetOR_Verb("GET");
      auto* record = vx::QueryPtr<wi::IwiCaptureRecord>(r.get());
      r->AppendSocketSend(sent);
      record->ReadSocketHeaders(/*response=*/false);
      r->AppendSocketRecv(head);
      record->ReadSocketHeaders(/*response=*/true);
      record->TrimSocketBytes(false);
      record->TrimSocketBytes(true);
      r->GetTimingInfos()->SetStartTick(static_cast<uint32_t>(1000 + i / 10));
      r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
      bytes += static_cast<double>(sent.size() + head.size());
      controller->store->Add(r);
      frame->Core().DoReceivedRequest(r);
    }
    frame->Core().FlushTodoRequests();
    // A pass that reads the four columns of every row (what a filter or sort on them does).
    frame->Core().SetFilter([&](const cv::GridEngine& e, int32_t record) {
      size_t n = 0;
      for (GridColumn c : kColumns) n += e.Value(record, c).text.size();
      return n > 0;
    });
    frame->RequestGrid().doItemsLayout();
    captured = bytes / kRequests;
    perRequest = (HeapBytes() - before) / kRequests - captured;
    state.counters["shown"] = frame->Core().Engine().ShownCount();
    state.counters["grid_bytes_per_row"] = static_cast<double>(frame->Core().Engine().MemoryPerRecord());
    manager.UnregisterView(&frame->Core());
    frame.reset();
    manager.GetAllRequestsSummary()->Clear();
    wi::ProcessInfoMgr()->Clear();
    wi::SetOmbrixType(nullptr);
  }
  state.counters["bytes_per_request"] = perRequest;
  state.counters["captured_bytes"] = captured;
  ReportGoal(state, perRequest, 1500);
}

BENCHMARK(BM_Grid_RepaintAfterScroll_1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Grid_ApplyFilter_1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Grid_SortReceived_1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_Grid_SortURL_1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_Grid_CaptureAppend10kPerSecond_1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Grid_MemoryPerRow_1M)->Iterations(1);
BENCHMARK(BM_Grid_MemoryWithHeaderColumns_200k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
