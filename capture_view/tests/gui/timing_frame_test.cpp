/*
 * These tests check the timing frame's table, its timeline painting and the legend. FixtureTiming
 * builds a request with fixed millisecond offsets from a start tick, so every expected caption,
 * start and duration can be worked out by hand. The last test takes the facts from a captured
 * request record instead of passing them in, and ends by clearing the frame with a null request.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTableView>

#include "Snapshot.h"
#include "cvqt/forms/TimingInfoFrame.h"
#include "cvqt/widgets/TimelinePaint.h"

namespace cvqt {
namespace {

vx::Ref<wi::IwiTimingInfos> FixtureTiming() {
  auto t = wi::NewTimingInfos();
  // All phase ticks are offsets from s. The request takes 472 ms from start to completion.
  const std::uint32_t s = 100000;
  t->SetStartTick(s);
  t->SetDNSLookUpStart(s + 12);
  t->SetConnectStart(s + 40);
  t->SetSendFirstByte(s + 95);
  t->SetSendLastByte(s + 97);
  t->SetReceiveFirstByte(s + 310);
  t->SetReceiveLastByte(s + 460);
  t->SetRequestComplete(s + 472);
  return t;
}

TEST(TimingFrame, RowsTextsAndSnapshot) {
  TTimingInfoFrame frame;
  frame.resize(720, 280);
  frame.SetRequest(FixtureTiming(), {false, true, 200, 472});
  const auto& m = *frame.Model;
  ASSERT_EQ(m.rowCount(), 10);
  EXPECT_EQ(m.index(0, TimingTableModel::Caption).data().toString(), "1.  Blocked");
  // Row 4 starts at the send-last-byte offset, 97 ms, shown as "+ 0.097 s". It lasts until the
  // first received byte at 310 ms: 213 ms, which is 45.13% of 472.
  EXPECT_EQ(m.index(4, TimingTableModel::Started).data().toString(), "+ 0.097 s");
  EXPECT_EQ(m.index(4, TimingTableModel::Duration).data().toString(), "  0.213 s  (45.13%)");
  EXPECT_EQ(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Timeline");
  test::Snapshot(frame, "timing_frame");

  frame.Clear();
  EXPECT_EQ(m.rowCount(), 0);
  // Changing only the first fact cuts the table to a single row.
  frame.SetRequest(FixtureTiming(), {true, true, 200, 472});
  EXPECT_EQ(m.rowCount(), 1);
  test::Snapshot(frame, "timing_frame_cached");
}

TEST(TimingFrame, TimelinePaintsThePhasesWithTheirColours) {
  // The image is 472 pixels wide for the 472 ms request, so x = 200 lies inside the 97–310 ms
  // wait.
  QImage image(472, 10, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  std::vector<int> painted;
  auto t = FixtureTiming();
  DrawRequestTimeline(p, *t, {false, true, 200, 472}, image.rect(),
                      [&](int index, const QRect&) { painted.push_back(index); });
  p.end();
  // The callback reports phases 1 to 7; index 0 is not among them.
  EXPECT_EQ(painted, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // The wait (97-310 ms) at its top row has the wait's top colour.
  EXPECT_EQ(image.pixelColor(200, 1), QColor(255, 73, 57));
  EXPECT_EQ(image.pixelColor(200, 0), Qt::white);  // bars keep one pixel free above and below

  // Grabbing a temporary legend dialog must render a non-null image.
  QImage legend = TimelineLegendDialog().grab().toImage();
  EXPECT_FALSE(legend.isNull());
  TimelineLegendDialog dialog;
  test::Snapshot(dialog, "timeline_legend");
}

}  // namespace
}  // namespace cvqt

namespace cvqt {
namespace {

TEST(TimingFrame, CapturedRequestRecord) {
  auto request = wi::NewRequest(false);
  request->SetSR_Result(true);
  request->SetResponseRawHeaders("HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n");
  auto t = request->GetTimingInfos();
  ASSERT_TRUE(t);
  const std::uint32_t s = 5000;
  t->SetStartTick(s);
  t->SetSendFirstByte(s + 10);
  t->SetSendLastByte(s + 12);
  t->SetReceiveFirstByte(s + 80);
  // Receiving starts and ends at the same tick, 80 ms.
  t->SetReceiveLastByte(s + 80);
  t->SetRequestComplete(s + 90);
  // The status code is parsed from the raw response headers. The send result comes from
  // SetSR_Result.
  const cv::TimingRequestFacts facts = cv::TimingFactsOf(*request);
  EXPECT_EQ(facts.statusCode, 304);
  EXPECT_TRUE(facts.sendResult);
  EXPECT_FALSE(facts.cameFromCache);
  TTimingInfoFrame frame;
  frame.SetRequest(request);
  EXPECT_EQ(frame.Request().get(), request.get());
  QStringList captions;
  for (int r = 0; r < frame.Model->rowCount(); ++r)
    captions << frame.Model->index(r, TimingTableModel::Caption).data().toString();
  // A "Cache Read" row appears even though cameFromCache is false.
  EXPECT_TRUE(captions.contains("5.  Cache Read")) << captions.join(", ").toStdString();
  // A null request empties the table.
  frame.SetRequest(vx::Ref<wi::IwiRequest>());
  EXPECT_EQ(frame.Model->rowCount(), 0);
}

}  // namespace
}  // namespace cvqt
