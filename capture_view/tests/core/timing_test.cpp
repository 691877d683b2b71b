#include "cv/Timing.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

// Stamps 10 ms apart at first: DNS 10-30, connect 30-60, send 60-70, wait 70-170, receive 170-250,
// complete at 260; the start tick just below the 32-bit wrap, so every phase crosses it.
vx::Ref<wi::IwiTimingInfos> Fixture(std::uint32_t start = 0xFFFFFFF0u) {
  auto t = wi::NewTimingInfos();
  t->SetStartTick(start);
  t->SetDNSLookUpStart(start + 10);
  t->SetConnectStart(start + 30);
  t->SetSendFirstByte(start + 60);
  t->SetSendLastByte(start + 70);
  t->SetReceiveFirstByte(start + 170);
  t->SetReceiveLastByte(start + 250);
  t->SetRequestComplete(start + 260);
  return t;
}

std::vector<std::string> Captions(const std::vector<TimingRow>& rows) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size(); ++i)
    out.push_back(FormatTimingCaption(static_cast<int>(i) + 1, rows[i].caption) + " #" +
                  std::to_string(rows[i].colorIndex) + " " + std::to_string(rows[i].start) + "+" +
                  std::to_string(rows[i].duration));
  return out;
}

TEST(TimingRows, SuccessfulCachedFailedAndNotModified) {
  auto t = Fixture();
  EXPECT_EQ(Captions(BuildTimingRows(*t, {false, true, 200, 260})), (std::vector<std::string>{
                                                                        "1.  Blocked #1 0+10",
                                                                        "2.  DNS Lookup #2 10+20",
                                                                        "3.  Connect #3 30+30",
                                                                        "4.  Send first to last #4 60+10",
                                                                        "5.  Wait #5 70+100",
                                                                        "6.  Receive first to last #6 170+80",
                                                                        "7.  Received to complete #7 250+10",
                                                                        "8.  Time to first byte #0 10+160",
                                                                        "9.  NetWork #0 10+240",
                                                                        "10.  Begin to end #0 0+260",
                                                                    }));
  EXPECT_EQ(Captions(BuildTimingRows(*t, {true, true, 200, 260})),
            (std::vector<std::string>{"1.  Cache Read #7 250+10"}));
  EXPECT_EQ(Captions(BuildTimingRows(*t, {false, false, 0, 260})),
            (std::vector<std::string>{"1.  Begin to end #7 0+260"}));

  // No blocking, complete at the last byte, a 304: "Cache Read" is kept although it lasts 0 ms;
  // another status drops a zero "Received to complete"; a phase not seen gives no row.
  auto u = Fixture(5000);
  u->SetDNSLookUpStart(5000);
  u->SetConnectStart(0);
  u->SetRequestComplete(5250);
  const auto notModified = Captions(BuildTimingRows(*u, {false, true, 304, 250}));
  EXPECT_EQ(notModified.front(), "1.  DNS Lookup #2 0+60");
  EXPECT_EQ(notModified[4], "5.  Cache Read #7 250+0");
  const auto ok = Captions(BuildTimingRows(*u, {false, true, 200, 250}));
  EXPECT_EQ(ok.size(), notModified.size() - 1);
  EXPECT_EQ(ok[4], "5.  Time to first byte #0 0+170");
}

TEST(TimingRows, DisplayTexts) {
  struct Case {
    std::int32_t duration, request;
    const char* text;
  } cases[] = {
      {125, 1000, "  0.125 s  (12.50%)"},
      {0, 1000, "<0.001 s  (0.00%)"},
      {1000, 1000, "  1.000 s  (100.00%)"},
      {2000, 1000, "  2.000 s  (100.00%)"},  // never above 100
      {5, 0, "  0.005 s  (0.00%)"},          // a request of 0 ms: no share
      {-1, 1000, "******"},                  // not ended
      {1, 3, "  0.001 s  (33.33%)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimingDuration(c.duration, c.request), c.text) << c.duration;
  EXPECT_EQ(FormatTimingStarted(0), "+ 0.000 s");
  EXPECT_EQ(FormatTimingStarted(1250), "+ 1.250 s");
  EXPECT_EQ(FormatTimingCaption(3, "Wait"), "3.  Wait");
}

TEST(Timeline, MapSpanToRect) {
  const Rect bounds{10, 0, 110, 20};  // 100 pixels wide
  struct Case {
    std::uint32_t low, high, start, end;
    bool mapped;
    Rect result;
  } cases[] = {
      {0, 200, 50, 150, true, {35, 1, 85, 19}},           // inside
      {100, 200, 50, 150, false, {}},                     // start before the axis
      {200, 100, 150, 160, false, {}},                    // axis backwards
      {0, 200, 50, 49, false, {}},                        // end before start: a phase that has not ended
      {0, 200, 50, 0xFFFFFFFFu, true, {35, 1, 110, 19}},  // far past the end: cut at the right edge
      {7, 7, 7, 7, false, {}},                            // empty axis: refused before dividing
      {0, 200, 0, 0, true, {10, 1, 11, 19}},              // zero length at the left edge grows right
      {0, 200, 100, 100, true, {59, 1, 60, 19}},          // elsewhere it grows left
      {0xFFFFFF00u, 0x100u, 0xFFFFFF80u, 0, false, {}},   // the axis itself must not wrap
  };
  for (const auto& c : cases) {
    Rect r{1, 2, 3, 4};
    EXPECT_EQ(MapSpanToRect(c.low, c.high, c.start, r, bounds, c.end), c.mapped) << c.start << "-" << c.end;
    EXPECT_EQ(r, c.result) << c.start << "-" << c.end;
  }
}

TEST(Timeline, GradientBands) {
  const Rgb top{0, 0, 0}, bottom{255, 128, 10};
  const auto tall = GradientBands({0, 0, 5, 300}, top, false, bottom);
  ASSERT_EQ(tall.size(), 256u);
  EXPECT_EQ(tall.front().rect, (Rect{0, 0, 5, 1}));
  EXPECT_EQ(tall.back().rect.bottom, 300);
  EXPECT_EQ(tall.front().colour, top);
  EXPECT_EQ(tall.back().colour, bottom);
  const auto small = GradientBands({0, 5, 4, 15}, top, false, bottom);
  ASSERT_EQ(small.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(small[i].rect, (Rect{0, 5 + i, 4, 6 + i}));
  EXPECT_EQ(small[1].colour, (Rgb{28, 14, 1}));  // (second - first) * 1 / 9
  EXPECT_EQ(small.back().colour, bottom);
  const auto wide = GradientBands({3, 0, 6, 2}, top, true, bottom);
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[2].rect, (Rect{5, 0, 6, 2}));
  EXPECT_EQ(GradientBands({0, 0, 9, 9}, top, false, top).size(), 1u);  // one solid fill
  EXPECT_EQ(GradientBands({0, 0, 1, 1}, top, false, bottom).front().colour, top);
  EXPECT_TRUE(GradientBands({0, 5, 4, 5}, top, false, bottom).empty());
}

TEST(Timeline, BarsOfARequestAndOfTheTimingCells) {
  auto t = Fixture();
  const Rect cell{0, 0, 260, 10};  // one pixel a millisecond
  const auto bars = TimelineBars(*t, {false, true, 200, 260}, cell);
  std::vector<std::pair<int, int>> spans;
  for (const auto& b : bars) spans.emplace_back(b.colorIndex, b.rect.left * 1000 + b.rect.right);
  EXPECT_EQ(spans, (std::vector<std::pair<int, int>>{
                       {1, 10}, {2, 10030}, {3, 30060}, {4, 60070}, {5, 70170}, {6, 170250}, {7, 250260}}));
  EXPECT_EQ(TimelineBars(*t, {true, true, 200, 260}, cell).size(), 1u);
  const auto failed = TimelineBars(*t, {false, false, 0, 0}, cell);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].colorIndex, 7);
  EXPECT_EQ(failed[0].rect, cell);

  t->SetRequestComplete(0);  // not complete: the last phase has not ended, so it gets no bar
  t->SetReceiveLastByte(0);
  EXPECT_EQ(TimelineBars(*t, {false, true, 200, 260}, cell).size(), 5u);

  auto u = Fixture();
  const auto rows = BuildTimingRows(*u, {false, true, 200, 260});
  EXPECT_EQ(TimingCellBar(*u, rows[4], 10, cell), (Rect{70, 1, 170, 9}));  // across the tick wrap
  // A single row (a cached request's "Cache Read") sits where its part of the request is, so the
  // bar agrees with its share; one that maps nothing takes the whole cell.
  EXPECT_EQ(TimingCellBar(*u, rows[4], 1, cell), (Rect{70, 1, 170, 9}));
  EXPECT_EQ(TimingCellBar(*u, {7, "x", 0, 260}, 1, cell), cell) << "the whole request: the whole cell";
  EXPECT_EQ(TimingCellBar(*u, {7, "x", 10, -1}, 1, cell), cell);
  EXPECT_EQ(TimingCellBar(*u, {0, "x", 10, -1}, 10, cell), std::nullopt);
}

}  // namespace
}  // namespace cv
