// The hex view paints only the rows in view: one screen of a 100 MB body, and a jump to its end,
// against the same screen of a 1 KB body measured in the same run (ratio_to_1KB near 1 means the
// size of the data costs nothing per frame).
#include <benchmark/benchmark.h>

#include <QImage>
#include <chrono>

#include "cv/HexDocument.h"
#include "cvqt/widgets/HexView.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
  explicit Fixture(std::size_t size) : view(doc) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 4096) bytes[i] = static_cast<char>(i >> 12);
    doc.Load(std::move(bytes));
    view.resize(800, 600);
    view.DocumentChanged();
    image = QImage(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  }
  double Paint() {
    const auto t0 = Clock::now();
    view.viewport()->render(&image);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
  cv::HexDocument doc;
  cvqt::HexView view;
  QImage image;
};

double BaselineSeconds() {
  static const double seconds = [] {
    Fixture small(1024);
    small.doc.MoveCaret(512);
    small.Paint();
    double total = 0;
    for (int i = 0; i < 50; ++i) total += small.Paint();
    return total / 50;
  }();
  return seconds;
}

void BM_HexPaintScreen100MB(benchmark::State& state) {
  Fixture big(100u << 20);
  big.doc.MoveCaret(50u << 20);
  big.view.EnsureCaretVisible();
  double total = 0;
  for (auto _ : state) total += big.Paint();
  state.counters["ratio_to_1KB"] = total / static_cast<double>(state.iterations()) / BaselineSeconds();
}
BENCHMARK(BM_HexPaintScreen100MB)->Unit(benchmark::kMillisecond);

void BM_HexJumpToEnd100MB(benchmark::State& state) {
  Fixture big(100u << 20);
  double total = 0;
  bool atEnd = false;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    big.doc.MoveCaret(atEnd ? 0 : big.doc.Size());
    big.view.EnsureCaretVisible();
    big.view.viewport()->render(&big.image);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    atEnd = !atEnd;
  }
  state.counters["ratio_to_1KB"] = total / static_cast<double>(state.iterations()) / BaselineSeconds();
}
BENCHMARK(BM_HexJumpToEnd100MB)->Unit(benchmark::kMillisecond);

}  // namespace
