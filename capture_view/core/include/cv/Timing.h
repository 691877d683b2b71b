// The timing of a request as the views show it: the phase colours, the rows of the Timing tab with
// their texts, and the geometry of timeline bars and gradient bands. The Qt layer only paints what
// these return.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wi/TimingInfos.h"

namespace wi {
struct IwiRequest;
}

namespace cv {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Edges in pixels; right and bottom are exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct PhaseColors {
  Rgb top, bottom;
};
// Index 0 summary rows, 1 Blocked, 2 DNS Lookup, 3 Connect, 4 Send, 5 Wait, 6 Receive, 7 Received to
// complete / Cache Read / a failed or cached request.
const std::array<PhaseColors, 8>& TimingPhaseColors();

// What the rows need of the request besides its timing record.
struct TimingRequestFacts {
  bool cameFromCache = false;
  bool sendResult = false;  // the request was sent and answered
  int statusCode = 0;
  std::int32_t duration = 0;  // of the whole request, milliseconds
};

// The facts of a captured request.
TimingRequestFacts TimingFactsOf(wi::IwiRequest& request);

struct TimingRow {
  int colorIndex = 0;
  std::string caption;
  std::int32_t start = 0;     // milliseconds after StartTick
  std::int32_t duration = 0;  // milliseconds, -1 while the phase has not ended
};

// The Timing tab's rows, in order; only enabled phases give rows.
std::vector<TimingRow> BuildTimingRows(wi::IwiTimingInfos& timing, const TimingRequestFacts& request);

// "1.  DNS Lookup"
std::string FormatTimingCaption(int rowNumber, const std::string& caption);
// "+ 0.125 s"
std::string FormatTimingStarted(std::int32_t start);
// "  0.125 s  (12.50%)", "<0.001 s  (0.00%)", "******" while not ended.
std::string FormatTimingDuration(std::int32_t duration, std::int32_t requestDuration);

// Maps the span [start, end] of the axis [low, high] onto bounds (all unsigned 32-bit, so a phase
// that has not ended, end = start - 1, maps nothing). False for a span outside the axis or an axis of
// length 0. The result is at least one pixel wide and never reaches past bounds.right.
[[nodiscard]] bool MapSpanToRect(std::uint32_t low, std::uint32_t high, std::uint32_t start, Rect& result,
                                 const Rect& bounds, std::uint32_t end);

struct Band {
  Rect rect;
  Rgb colour;
};
// The solid bands a two-colour gradient over rect is painted with: at most 256, from first to second
// colour, horizontal (left to right) or vertical (top to bottom); equal colours give one band.
std::vector<Band> GradientBands(const Rect& rect, Rgb first, bool horizontal, Rgb second);

struct TimelineBar {
  int colorIndex;
  Rect rect;
};
// The bars of a request's timeline in rect, painted in order (later ones over earlier ones).
std::vector<TimelineBar> TimelineBars(wi::IwiTimingInfos& timing, const TimingRequestFacts& request, const Rect& rect);

// The bar of one row in the Timing tab's Timeline cell: the row's span on the request's axis;
// nullopt when it maps nothing. A single row (a cached or failed request) takes the whole cell
// unless it is a part of the request that can be placed.
std::optional<Rect> TimingCellBar(wi::IwiTimingInfos& timing, const TimingRow& row, int rowCount, const Rect& cell);

}  // namespace cv
