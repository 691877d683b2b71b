// The Content tab: a 10 MB HTML body shown rendered and a 10 MB picture, from the request to the
// first painted screen, against a 10 KB body measured in the same run (ratio_to_10KB). The rendered
// view lays out at most its render limit, so a huge page costs about as much as that limit.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTabWidget>
#include <chrono>

#include "cvqt/forms/ContentFrame.h"
#include "vx/MemStreams.h"
#include "wi/ProcessFiles.h"
#include "wi/Request.h"

namespace {

// Rows are appended until the size is reached, so the body can exceed size by up to one row.
std::string HtmlBody(std::size_t size) {
  std::string body = "<html><body><table>\n";
  for (int i = 0; body.size() < size; ++i)
    body += "<tr><td class=\"n\">" + std::to_string(i) + "</td><td>row <b>" + std::to_string(i) + "</b></td></tr>\n";
  return body;
}

// A picture of about the size asked for: noise does not compress.
std::string PictureBody(std::size_t size) {
  // A 64×64 image filled with noise from a linear congruential step; the shift keeps each value's
  // upper 24 bits as the pixel.
  const int side = 64;
  QImage image(side, side, QImage::Format_RGB32);
  std::uint32_t seed = 1;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) image.setPixel(x, y, (seed = seed * 1664525u + 1013904223u) >> 8);
  int grow = 1;
  // Scaling alone repeats pixels, which compresses well, so each attempt sprinkles fresh noise on
  // every third row and fifth column. The scale then doubles: 1, 2, 4 … 128, after which grow > 64
  // returns an 8192×8192 picture even if it is still short.
  for (;;) {
    QImage big = image.scaled(side * grow, side * grow);
    for (int y = 0; y < big.height(); y += 3)
      for (int x = 0; x < big.width(); x += 5) big.setPixel(x, y, (seed = seed * 1664525u + 1013904223u) >> 8);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "PNG");
    if (static_cast<std::size_t>(bytes.size()) >= size || grow > 64) return bytes.toStdString();
    grow *= 2;
  }
}

// Builds a whole response with Content-Length, closes the request and prepares its content before
// any timing, so the body is already read out.
vx::Ref<wi::IwiRequest> Received(const std::string& type, const std::string& body) {
  auto r = wi::NewRequest(true);
  r->AppendSocketRecv("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  r->PrepareContent();
  return r;
}

struct Frame {
  Frame() {
    wi::SetIsIEAddon(false);
    // The notification hooks are set to no-ops.
    frame.suspendNotifications = [] {};
    frame.resumeNotifications = [] {};
    frame.resize(800, 600);
    frame.show();
    // Lets the frame be shown and laid out before the first timed paint.
    QApplication::processEvents();
    // The render target, matching the frame's size.
    image = QImage(frame.size(), QImage::Format_ARGB32_Premultiplied);
  }
  // Times showing the request, switching to the browser tab and rendering the frame into the
  // image.
  double ShowAndPaint(wi::IwiRequest* request) {
    const auto t0 = std::chrono::steady_clock::now();
    frame.ShowRequest(request);
    frame.HttpContentPageControl->setCurrentWidget(frame.BrowserTabSheet);
    frame.render(&image);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  cvqt::THTTPContentFrame frame;
  QImage image;
};

double BaselineSeconds(const std::string& type, const std::string& body) {
  Frame f;
  auto r = Received(type, body);
  double total = 0;
  // The mean of 10 runs.
  for (int i = 0; i < 10; ++i) total += f.ShowAndPaint(r.get());
  return total / 10;
}

void Run(benchmark::State& state, const std::string& type, const std::string& body, double baseline) {
  Frame f;
  auto r = Received(type, body);
  double total = 0;
  for (auto _ : state) total += f.ShowAndPaint(r.get());
  // The mean time per iteration divided by the 10 KB baseline.
  state.counters["ratio_to_10KB"] = total / static_cast<double>(state.iterations()) / baseline;
  state.counters["body_MB"] = static_cast<double>(body.size()) / (1 << 20);
}

void BM_ContentFrameRender10MBHtml(benchmark::State& state) {
  // Static, so the baseline is measured once per process even when the benchmark is run again.
  static const double baseline = BaselineSeconds("text/html", HtmlBody(10 * 1024));
  Run(state, "text/html", HtmlBody(10u << 20), baseline);
}
BENCHMARK(BM_ContentFrameRender10MBHtml)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ContentFrameShow10MBImage(benchmark::State& state) {
  static const double baseline = BaselineSeconds("image/png", PictureBody(10 * 1024));
  Run(state, "image/png", PictureBody(10u << 20), baseline);
}
BENCHMARK(BM_ContentFrameShow10MBImage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
