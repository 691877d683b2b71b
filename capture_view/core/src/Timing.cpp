/*
 * Turns a request's timing phases into table rows, timeline bars and captions. BuildTimingRows and
 * TimelineBars read the same IwiTimingInfos and choose their phases from TimingRequestFacts. A
 * cached request, or one whose send failed, gets a single row or bar, while a sent request gets
 * its phases. MapSpanToRect is the shared geometry used by TimelineBars and TimingCellBar: it
 * places a span of ticks, measured from the request's StartTick, inside a rectangle. GradientBands
 * splits a rectangle into colour bands for painting.
 */
#include "cv/Timing.h"

#include <algorithm>
#include <cmath>

#include "vx/Format.h"
#include "wi/Request.h"

namespace cv {
namespace {

// The floating-point position on the axis as a pixel offset; far-off spans are held to a range an int
// takes (the caller cuts the bar at the bounds anyway).
int Offset(double fraction, int width) {
  // Truncation goes toward zero, so 0.999 of a 100-pixel axis gives 99.
  const double v = std::trunc(fraction * width);
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

void AddRow(std::vector<TimingRow>& rows, int index, const char* caption, const vx::Ref<wi::IwiTimingInfo>& phase,
            bool onlyWhenPositive = false) {
  // A phase that is missing or not enabled adds no row.
  if (!phase || !phase->GetEnabled()) return;
  if (onlyWhenPositive && phase->GetDuration() <= 0) return;
  rows.push_back({index, caption, phase->GetStart(), phase->GetDuration()});
}

}  // namespace

const std::array<PhaseColors, 8>& TimingPhaseColors() {
  // Built once on the first call, and every caller shares the same array.
  static const std::array<PhaseColors, 8> colours = {{
      {{255, 255, 255}, {255, 255, 255}},
      {{192, 192, 192}, {128, 128, 128}},
      {{231, 60, 255}, {198, 20, 214}},
      {{255, 219, 57}, {214, 166, 16}},
      {{57, 239, 74}, {16, 186, 41}},
      {{255, 73, 57}, {214, 36, 16}},
      {{0, 89, 90}, {0, 56, 57}},
      {{49, 117, 239}, {8, 60, 189}},
  }};
  return colours;
}

TimingRequestFacts TimingFactsOf(wi::IwiRequest& request) {
  return {request.GetRequestCameFromCache(), request.GetSR_Result(), request.GetStatusCode(), request.GetDuration()};
}

std::vector<TimingRow> BuildTimingRows(wi::IwiTimingInfos& t, const TimingRequestFacts& request) {
  std::vector<TimingRow> rows;
  // A cached request shows one row. A sent request shows each phase and then the totals with index
  // 0. A failed send shows only its begin-to-end span.
  if (request.cameFromCache) {
    AddRow(rows, 7, "Cache Read", t.GetReceivedToComplete());
  } else if (request.sendResult) {
    AddRow(rows, 1, "Blocked", t.GetBlocked(), /*onlyWhenPositive=*/true);
    AddRow(rows, 2, "DNS Lookup", t.GetDNSLookUp());
    AddRow(rows, 3, "Connect", t.GetConnect());
    AddRow(rows, 4, "Send first to last", t.GetSend());
    AddRow(rows, 5, "Wait", t.GetWait());
    AddRow(rows, 6, "Receive first to last", t.GetReceive());
    // A 304 answer labels the last phase as a cache read and shows it even when its duration is 0.
    if (request.statusCode == 304) {
      AddRow(rows, 7, "Cache Read", t.GetReceivedToComplete());
    } else {
      AddRow(rows, 7, "Received to complete", t.GetReceivedToComplete(), /*onlyWhenPositive=*/true);
    }
    AddRow(rows, 0, "Time to first byte", t.GetTimeToFirstByte());
    AddRow(rows, 0, "NetWork", t.GetNetWork());
    AddRow(rows, 0, "Begin to end", t.GetBeginToEnd());
  } else {
    AddRow(rows, 7, "Begin to end", t.GetBeginToEnd());
  }
  return rows;
}

std::string FormatTimingCaption(int rowNumber, const std::string& caption) {
  return vx::Format("%d.  %s", rowNumber, caption);
}

// Milliseconds are shown as seconds, so 1234 gives "+ 1.234 s".
std::string FormatTimingStarted(std::int32_t start) { return vx::Format("+ %.3f s", start / 1000.0); }

std::string FormatTimingDuration(std::int32_t duration, std::int32_t requestDuration) {
  // A negative duration is shown as asterisks with no share.
  if (duration < 0) return "******";
  std::string text = duration == 0 ? "<0.001 s" : vx::Format("  %.3f s", duration / 1000.0);
  double share = 0;
  // The share is capped at 100 and is 0 when the request's duration is 0. For example, 250 of 1000
  // ms gives "  0.250 s  (25.00%)".
  if (requestDuration != 0) share = duration >= requestDuration ? 100.0 : duration * 100.0 / requestDuration;
  return text + vx::Format("  (%4.2f%%)", share);
}

bool MapSpanToRect(std::uint32_t low, std::uint32_t high, std::uint32_t start, Rect& result, const Rect& bounds,
                   std::uint32_t end) {
  result = {};
  // The empty axis is refused before anything is divided by its length.
  if (start < low || high < low || end < start || high == low) return false;
  // The bar sits one pixel inside the bounds vertically. Example: an axis of 0 to 1000, a span of
  // 250 to 500, and bounds with left 0 and right 200 give left 50 and right 100.
  result.top = bounds.top + 1;
  result.bottom = bounds.bottom - 1;
  const int width = bounds.right - bounds.left;
  const double axis = static_cast<double>(high - low);
  result.left = bounds.left + Offset((start - low) / axis, width);
  result.right = bounds.left + Offset((end - low) / axis, width);
  // A span that maps to no width is widened by one pixel so it stays visible. It grows to the left
  // unless it already touches the left edge.
  if (result.right < result.left) result.right = result.left;
  if (result.right == result.left) {
    if (result.left > bounds.left) {
      --result.left;
    } else {
      ++result.right;
    }
  }
  // Only the right edge is clipped to the bounds; the left edge comes from the start offset alone.
  if (result.right > bounds.right) result.right = bounds.right;
  return true;
}

std::vector<Band> GradientBands(const Rect& rect, Rgb first, bool horizontal, Rgb second) {
  // Equal colours need no blending, so one band covers the whole rectangle, even an empty one.
  if (first == second) return {{rect, first}};
  const int edge = horizontal ? rect.left : rect.top;
  const int extent = horizontal ? rect.right - rect.left : rect.bottom - rect.top;
  // At most 256 bands are made, and an extent of 0 or less gives no bands.
  const int bands = std::min(extent, 256);
  std::vector<Band> out;
  if (bands <= 0) return out;
  auto mix = [&](std::uint8_t a, std::uint8_t b, int i) {
    // A linear mix from a at band 0 to b at the last band; the int arithmetic also handles b below
    // a.
    return static_cast<std::uint8_t>(bands == 1 ? a : a + (b - a) * i / (bands - 1));
  };
  int from = edge;
  for (int i = 0; i < bands; ++i) {
    // Band edges come from the extent times (i + 1) / bands in 64 bits, so the last edge lands
    // exactly on the far side. For example, extent 10 in 4 bands gives edges at 2, 5, 7 and 10.
    const int to = edge + static_cast<int>(static_cast<long long>(extent) * (i + 1) / bands);
    if (to > from) {
      Band b;
      b.rect = horizontal ? Rect{from, rect.top, to, rect.bottom} : Rect{rect.left, from, rect.right, to};
      b.colour = {mix(first.r, second.r, i), mix(first.g, second.g, i), mix(first.b, second.b, i)};
      out.push_back(b);
    }
    from = to;
  }
  return out;
}

std::vector<TimelineBar> TimelineBars(wi::IwiTimingInfos& t, const TimingRequestFacts& request, const Rect& rect) {
  // A cached or failed request gets one bar of index 7 over the whole rectangle.
  if (request.cameFromCache || !request.sendResult) return {{7, rect}};
  std::vector<TimelineBar> bars;
  // The axis runs from 0 to the request's length in ticks, and each phase's start is placed on it
  // as an offset.
  const std::uint32_t high = t.GetRequestComplete() - t.GetStartTick();
  auto place = [&](int index, const vx::Ref<wi::IwiTimingInfo>& phase, bool onlyWhenPositive) {
    if (!phase || !phase->GetEnabled() || (onlyWhenPositive && phase->GetDuration() <= 0)) return;
    const auto start = static_cast<std::uint32_t>(phase->GetStart());
    // A phase that ends past the axis is still mapped, and MapSpanToRect then clips it at the
    // right edge.
    const std::uint32_t end = start + static_cast<std::uint32_t>(phase->GetDuration());
    Rect bar;
    if (MapSpanToRect(0, high, start, bar, rect, end)) bars.push_back({index, bar});
  };
  place(1, t.GetBlocked(), true);
  place(2, t.GetDNSLookUp(), false);
  place(3, t.GetConnect(), false);
  place(4, t.GetSend(), false);
  place(5, t.GetWait(), false);
  place(6, t.GetReceive(), false);
  place(7, t.GetReceivedToComplete(), true);
  return bars;
}

std::optional<Rect> TimingCellBar(wi::IwiTimingInfos& t, const TimingRow& row, int rowCount, const Rect& cell) {
  // Measured from StartTick, like the request's timeline: ticks wrap every 49.7 days, and an axis of
  // raw ticks across the wrap would map nothing.
  const auto start = static_cast<std::uint32_t>(row.start);
  const std::uint32_t end = start + static_cast<std::uint32_t>(row.duration);
  Rect bar;
  const bool mapped = MapSpanToRect(0, t.GetRequestComplete() - t.GetStartTick(), start, bar, cell, end);
  // A single row (a cached or failed request) covers the cell, unless it is a part of the request
  // that can be placed: a bar over the whole cell beside a share of a few percent would mislead.
  if (rowCount < 2) return mapped && row.duration >= 0 && (bar.left > cell.left || bar.right < cell.right) ? bar : cell;
  // With several rows, a row whose span cannot be placed on the axis has no bar.
  if (!mapped) return std::nullopt;
  return bar;
}

}  // namespace cv
