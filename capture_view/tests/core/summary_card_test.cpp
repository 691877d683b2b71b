/*
 * Checks the summary card rows built from a group of finished requests. It covers captions and
 * values for one process or page, the totals for all captured traffic and the empty card. It also
 * covers the helpers for the compression figure, refresh decisions and filter text. Fixture feeds
 * five requests into a summary with a fixed time span, so each figure can be compared exactly.
 */
#include <gtest/gtest.h>

#include <string>

#include "ScopedEdition.h"
#include "cv/SummaryCard.h"
#include "vx/HashMap.h"
#include "vxtest/Deflate.h"
#include "wi/Request.h"
#include "wi/Summary.h"

namespace cv {
namespace {

// Only received bytes are appended; the request is marked closed and successful before
// PrepareContent processes its response.
vx::Ref<wi::IwiRequest> Finished(const std::string& received) {
  auto r = wi::NewRequest(true);
  r->AppendSocketRecv(received);
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  r->SetSR_Result(true);
  r->PrepareContent();
  return r;
}

// A group of 200, 304, 404 (twice) and one failed send, one gzip body.
vx::Ref<wi::IwiSummaryInfo> Fixture() {
  auto s = wi::NewSummaryInfo(vx::NewIntfHashMap(vx::dupIgnore, vx::tsThreadSafe));
  // 4000 identical bytes compress well below their size, giving a nonzero compression saving.
  s->Add(Finished("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + vxtest::Gzip(std::string(4000, 'x'))));
  s->Add(Finished("HTTP/1.1 304 Not Modified\r\n\r\n"));
  s->Add(Finished("HTTP/1.1 404 Not Found\r\n\r\nnope"));
  s->Add(Finished("HTTP/1.1 404 Not Found\r\n\r\nnope"));
  auto failed = wi::NewRequest(true);
  failed->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  failed->SetSR_Result(false);
  failed->SetSR_ErrorCode(12007);
  failed->SetSR_ErrorMessage("name not resolved");
  s->Add(failed);
  // Start and end 2500 apart give the "+2.500 s" elapsed time.
  s->SetTimeStart(1000);
  s->SetTimeEnd(3500);
  return s;
}

std::vector<std::string> Captions(const std::vector<SummaryRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.caption);
  return out;
}

TEST(SummaryCard, RowsOfAGroup) {
  wi::test::ScopedIsIEAddon standAlone(false);
  auto s = Fixture();
  // The fields are the edition, the all-captured flag, the summary, the title and a count. Outside
  // the all-captured case the count does not appear.
  const auto rows = BuildSummaryCard({Edition::StandAlone, false, s.get(), "curl[5120]", 3});
  // Status rows follow in ascending order, one per distinct code, and the failed send appears
  // under Errors by its message. The two-space indent marks a child row.
  EXPECT_EQ(Captions(rows),
            (std::vector<std::string>{"Title", "Performance", "  Elapsed Time", "  Round Trips", "  Bytes Received",
                                      "  Bytes Sent", "  Compression Saving", "  DNS Lookups", "  TCP Connects",
                                      "Status code (double-click to apply filter)", "  200", "  304", "  404",
                                      "Errors", "  name not resolved"}));
  EXPECT_EQ(rows[0].value, "curl[5120]");
  EXPECT_EQ(rows[2].value, "+2.500 s");
  EXPECT_EQ(rows[12], (SummaryRow{SummaryRowKind::StatusCode, "  404", "2"}));
  EXPECT_EQ(rows[14], (SummaryRow{SummaryRowKind::Error, "  name not resolved", "1"}));
  // The saving row matches CompressionText fed the summary's decompressed size and read length.
  EXPECT_EQ(rows[6].value, CompressionText(s->GetDecompressSize(), s->GetContentReadLength()));
  EXPECT_NE(rows[6].value.find("%)"), std::string::npos);
}

TEST(SummaryCard, AllCapturedAndEditions) {
  auto s = Fixture();
  auto all = BuildSummaryCard({Edition::StandAlone, true, s.get(), "ignored", 3});
  // With the all-captured flag, the first row is a count instead of the title and the given title
  // is ignored.
  EXPECT_EQ(all[0], (SummaryRow{SummaryRowKind::Count, "Process Count", "3"}));
  all = BuildSummaryCard({Edition::AddOn, true, s.get(), "", 2});
  EXPECT_EQ(all[0].caption, "Page Count");
  EXPECT_EQ(SummaryFirstTabCaption(Edition::AddOn), "Current Webpage");
  EXPECT_EQ(SummaryFirstTabCaption(Edition::StandAlone), "Current Process");
}

TEST(SummaryCard, EmptyCard) {
  // With no summary, the ten fixed rows keep their captions and have empty values.
  const auto rows = BuildSummaryCard({Edition::StandAlone, false, nullptr, "x", 0});
  ASSERT_EQ(rows.size(), 10u);  // no code rows, no "Errors"
  for (const auto& r : rows) EXPECT_EQ(r.value, "") << r.caption;
  // An empty summary: zero figures, no status rows.
  auto empty = wi::NewSummaryInfo(vx::NewIntfHashMap(vx::dupIgnore, vx::tsThreadSafe));
  const auto zero = BuildSummaryCard({Edition::StandAlone, false, empty.get(), "p", 0});
  EXPECT_EQ(zero.size(), 10u);
  EXPECT_EQ(zero[6].value, "");  // nothing compressed
  // An empty summary still shows zero round trips.
  EXPECT_EQ(zero[3].value, "0");
}

TEST(SummaryCard, CompressionAndRefreshRules) {
  // Arguments are the decompressed size and the read size; the saving is their difference with its
  // share of the decompressed size. For 4000 and 1000: 3000 bytes, shown as 3 K, and 75.00%.
  EXPECT_EQ(CompressionText(5000, 0), "");
  EXPECT_EQ(CompressionText(0, 100), "");   // guarded: no division by zero
  EXPECT_EQ(CompressionText(50, 100), "");  // never a negative saving
  EXPECT_EQ(CompressionText(4000, 1000), "3 K (75.00%)");
  // Past 2 GiB the figures stay positive (they once went through a signed 32-bit value).
  EXPECT_EQ(CompressionText(4'000'000'000u, 1'000'000'000u), "3000 M (75.00%)");
  // Equal sizes give a zero saving with an empty unit.
  EXPECT_EQ(CompressionText(1000, 1000), "0  (0.00%)");
  int a = 0, b = 0;
  // A refresh is wanted when the pointers differ or the first count is above the second. The
  // optional pair triggers one when it differs; here 501 against 500.
  EXPECT_FALSE(NeedsRefresh(&a, &a, 500, 500));
  EXPECT_TRUE(NeedsRefresh(&a, &a, 501, 500));
  EXPECT_TRUE(NeedsRefresh(&a, &b, 0, 500));
  EXPECT_TRUE(NeedsRefresh(&a, &a, 500, 500, 2, 1)) << "a process more on \"All Captured\"";
  EXPECT_FALSE(NeedsRefresh(&a, &a, 500, 500, 2, 2));
  // The filter text is the caption without its leading indent.
  EXPECT_EQ(FilterTextFromCaption("  404"), "404");
  EXPECT_EQ(FilterTextFromCaption("  name not resolved"), "name not resolved");
}

}  // namespace
}  // namespace cv
