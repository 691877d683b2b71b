/*
 * Converts the core's rectangles and colours to Qt and paints what the core computes.
 * GradientFillRect fills each band from cv::GradientBands. DrawTimingPhase fills a phase with its
 * top-to-bottom colour pair and then calls the callback. DrawRequestTimeline gets bar rectangles
 * from cv::TimelineBars and paints each one as a phase.
 */
#include "cvqt/widgets/TimelinePaint.h"

#include <QPainter>

#include "wi/Request.h"

namespace cvqt {

// cv::Rect keeps edges and QRect keeps a size, so the two convert through width and height and
// round-trip exactly: QRect(2,3,10,5) becomes {2,3,12,8} and converts back the same.
QRect ToQRect(const cv::Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
cv::Rect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QColor ToQColor(cv::Rgb c) { return QColor(c.r, c.g, c.b); }

void GradientFillRect(QPainter& p, const QRect& rect, const QColor& first, bool horizontal, const QColor& second) {
  const cv::Rgb a{static_cast<std::uint8_t>(first.red()), static_cast<std::uint8_t>(first.green()),
                  static_cast<std::uint8_t>(first.blue())};
  const cv::Rgb b{static_cast<std::uint8_t>(second.red()), static_cast<std::uint8_t>(second.green()),
                  static_cast<std::uint8_t>(second.blue())};
  for (const auto& band : cv::GradientBands(FromQRect(rect), a, horizontal, b))
    p.fillRect(ToQRect(band.rect), ToQColor(band.colour));
}

void DrawTimingPhase(QPainter& p, int index, const QRect& rect, const TimingPhaseCallback& callback) {
  // The index must be 0 to 7 to pick from TimingPhaseColors; a rectangle that starts left of 0 is
  // skipped.
  if (rect.left() < 0 || rect.left() + rect.width() < 0 || index < 0 || index > 7) return;
  const auto& colours = cv::TimingPhaseColors()[static_cast<std::size_t>(index)];
  GradientFillRect(p, rect, ToQColor(colours.top), /*horizontal=*/false, ToQColor(colours.bottom));
  if (callback) callback(index, rect);
}

void DrawRequestTimeline(QPainter& p, wi::IwiRequest& request, const QRect& rect, const TimingPhaseCallback& callback) {
  // A request without timing infos draws nothing.
  if (const auto timing = request.GetTimingInfos())
    DrawRequestTimeline(p, *timing, cv::TimingFactsOf(request), rect, callback);
}

void DrawRequestTimeline(QPainter& p, wi::IwiTimingInfos& timing, const cv::TimingRequestFacts& request,
                         const QRect& rect, const TimingPhaseCallback& callback) {
  for (const auto& bar : cv::TimelineBars(timing, request, FromQRect(rect)))
    DrawTimingPhase(p, bar.colorIndex, ToQRect(bar.rect), callback);
}

}  // namespace cvqt
