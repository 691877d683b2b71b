// The text viewer: loading a 10 MB HTML body and showing its first screen highlighted, against a
// 10 KB body measured in the same run (ratio_to_10KB).
#include <Qsci/qsciscintilla.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <chrono>

#include "cvqt/forms/SynEdtV3Frame.h"

namespace {

std::string HtmlBody(std::size_t size) {
  std::string body = "<html><body><table>\n";
  for (int i = 0; body.size() < size; ++i) body += "<tr><td class=\"n\">" + std::to_string(i) + "</td></tr>\n";
  return body;
}

double LoadAndPaint(cvqt::TSynEdtV3Frame& frame, const std::string& body, QImage& image) {
  const auto t0 = std::chrono::steady_clock::now();
  frame.LoadBytes(body);
  frame.Editor()->viewport()->render(&image);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Viewer {
  Viewer() {
    frame.resize(800, 600);
    frame.SetViewerKind(cv::ContentViewerKind::Html);
    frame.show();
    QApplication::processEvents();
    image = QImage(frame.Editor()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  }
  cvqt::TSynEdtV3Frame frame;
  QImage image;
};

double BaselineSeconds() {
  static const double seconds = [] {
    Viewer v;
    const std::string body = HtmlBody(10 * 1024);
    double total = 0;
    for (int i = 0; i < 20; ++i) total += LoadAndPaint(v.frame, body, v.image);
    return total / 20;
  }();
  return seconds;
}

void BM_TextViewerLoad10MBHtml(benchmark::State& state) {
  const std::string body = HtmlBody(10u << 20);
  Viewer v;
  double total = 0;
  for (auto _ : state) total += LoadAndPaint(v.frame, body, v.image);
  state.counters["ratio_to_10KB"] = total / static_cast<double>(state.iterations()) / BaselineSeconds();
}
BENCHMARK(BM_TextViewerLoad10MBHtml)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
