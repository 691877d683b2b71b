// Painting of timing phases and request timelines over QPainter, from the geometry the core works
// out (cv/Timing.h). Shared by the Timing tab and the request grid's Timeline column.
#pragma once

#include <QColor>
#include <QRect>
#include <functional>

#include "cv/Timing.h"

class QPainter;

namespace cvqt {

// Called after a phase is painted, with its colour index and rectangle.
using TimingPhaseCallback = std::function<void(int index, const QRect& rect)>;

QRect ToQRect(const cv::Rect& r);
cv::Rect FromQRect(const QRect& r);
QColor ToQColor(cv::Rgb c);

void GradientFillRect(QPainter& p, const QRect& rect, const QColor& first, bool horizontal, const QColor& second);
// The phase's vertical gradient over rect (nothing when an edge is negative), then the callback.
void DrawTimingPhase(QPainter& p, int index, const QRect& rect, const TimingPhaseCallback& callback = {});
// The request's phases as bars inside rect (the request grid's Timeline column).
void DrawRequestTimeline(QPainter& p, wi::IwiRequest& request, const QRect& rect,
                         const TimingPhaseCallback& callback = {});
void DrawRequestTimeline(QPainter& p, wi::IwiTimingInfos& timing, const cv::TimingRequestFacts& request,
                         const QRect& rect, const TimingPhaseCallback& callback = {});

}  // namespace cvqt
