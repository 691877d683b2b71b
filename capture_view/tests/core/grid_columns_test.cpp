/*
 * Checks the column layer of the request grid. GetCellValue reads one column's value from a
 * request, and CellDisplayText turns that value into the cell's text under a GridTextContext that
 * carries the base tick, decimal point, grouping and edition. Requests come from a StoreScope, and
 * its start tick of 1000 serves as the offset base. Further tests cover which columns each edition
 * shows or offers, the default column order, CompareCells, row styles and their colours, group-row
 * texts and the span a timeline cell is drawn against.
 */
#include <gtest/gtest.h>

#include "GridFixture.h"
#include "ScopedEdition.h"
#include "cv/GridColumns.h"
#include "vx/Variant.h"

namespace {

using namespace cv;
using C = GridColumn;
using cv::test::StoreScope;

// 10:20:30.456 on some day, as a date-time.
constexpr double kStart = 45000 + (10 * 3600 + 20 * 60 + 30.456) / 86400.0;

// Builds one request whose fields give a known text in every column. The headers, socket sizes,
// read length, times, stage and remote address are set on the request that Add returns.
Ref<wi::IwiRequest> Fixture(StoreScope& store) {
  auto r = store.Add({.process = "app[1]",
                      .url = "http://example.test/x",
                      .response = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\n"
                                  "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length: 1500\r\n",
                      .startTick = 2234,
                      .completeTick = 3734});
  auto lines = r->GetRequestHeaders();
  lines->Add("GET /x HTTP/1.1");
  lines->Add("Host: example.test");
  lines->Add("Cookie: c=3");
  r->SetSocket_RecvSize(2500);
  r->SetSocket_SendSize(300);
  r->SetResponseContent_ReadLength(1234);
  // TimeEnd lies 1.5 s after TimeStart, written as a fraction of a day (1.5 / 86400), which
  // Duration shows as "1.500 s".
  r->SetTimeStart(vx::DateTime{kStart});
  r->SetTimeEnd(vx::DateTime{kStart + 1.5 / 86400});
  r->SetRequest_Stage(wi::re_REQUEST_COMPLETE);
  r->SetSocket_RemoteAddr("192.0.2.7:80");
  return r;
}

// Reads the value and formats it in one step. The default base of 1000 turns the fixture's start
// tick of 2234 into an offset of 1234 ms.
std::string Text(wi::IwiRequest& r, GridColumn c, const GridTextContext& ctx = {.baseTick = 1000}) {
  return CellDisplayText(r, c, GetCellValue(r, c), ctx);
}

TEST(GridColumns, ValuesAndTextsOfAFixtureRequest) {
  StoreScope store;
  auto r = Fixture(store);
  const struct {
    GridColumn column;
    std::string_view text;
  } cases[] = {
      {C::TimeStart, "10:20:30:456"},
      {C::TimeEnd, "10:20:31:956"},
      {C::Duration, "1.500 s"},
      {C::Verb, "GET"},
      {C::HttpResult, "404"},
      {C::Received, "2.50 K"},
      {C::Type, "text/html"},
      {C::ResponseFromCache, "False"},
      {C::URL, "http://example.test/x"},
      {C::RedirectURL, ""},
      {C::Stage, "REQUEST_COMPLETE"},
      {C::Process, "app[1]"},
      {C::SeqNO, "1"},
      {C::Caching, " no-cache"},  // the lookup by name keeps the blank after the colon
      {C::BodySize, "1.23 K"},    // the read length when there is one
      {C::HeaderContentLength, ""},
      {C::Host, " example.test"},
      {C::IPAddress, "192.0.2.7:80"},
      {C::Sent, "300 "},
      {C::ContentLength, "1.50 K"},
      {C::StartTick, "00:00:01.234"},  // from the store's start tick
      {C::TimeLine, ""},
      {C::WebPageID, kNoWebPageText},
      {C::Cookie, " c=3"},
      {C::SetCookie, " a=1"},  // the first one
      {C::Starred, ""},
  };
  // Each failure names its column, since every case shares one assertion.
  for (const auto& c : cases) EXPECT_EQ(Text(*r, c.column), c.text) << ColumnInfoOf(c.column).name;
  // Only the separator follows the context; the three decimals stay.
  EXPECT_EQ(Text(*r, C::Duration, {.decimalPoint = ','}), "1,500 s");
  EXPECT_EQ(Text(*r, C::GUID), r->GetObjGUID());
  // Starred holds the number 0 or 1, and its text stays empty either way.
  EXPECT_EQ(GetCellValue(*r, C::Starred).number, 0);
  r->SetStarred(true);
  EXPECT_EQ(GetCellValue(*r, C::Starred).number, 1);
}

TEST(GridColumns, MasksEmptySizesAndClampedOffsets) {
  StoreScope store;
  // The start tick of 900 lies 100 ms before the base, so the offset is clamped to zero rather
  // than going negative.
  auto r = store.Add({.startTick = 900});  // before the store's start tick of 1000
  r->SetRequest_Stage(wi::re_REQUEST_OPEN);
  r->SetSocket_RecvSize(10);
  r->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nServer: x\r\n");
  // While the stage is REQUEST_OPEN the times are masked; once the stage is REQUEST_SEND and a
  // start time is set, the time shows.
  EXPECT_EQ(Text(*r, C::TimeStart), kMaskText);  // not sent yet
  EXPECT_EQ(Text(*r, C::TimeEnd), kMaskText);
  // Duration has no value at all here, not a zero, and it shows the mask text.
  EXPECT_EQ(GetCellValue(*r, C::Duration).kind, CellValue::Null);
  EXPECT_EQ(Text(*r, C::Duration), kMaskText);
  EXPECT_EQ(Text(*r, C::BodySize), "0");  // computed below 1: 0, which keeps the plain text
  EXPECT_EQ(GetCellValue(*r, C::BodySize).number, 0);
  EXPECT_EQ(Text(*r, C::StartTick), "00:00:00.000");
  r->SetRequest_Stage(wi::re_REQUEST_SEND);
  r->SetTimeStart(vx::DateTime{kStart});
  EXPECT_EQ(Text(*r, C::TimeStart), "10:20:30:456");
  // Without a status code the status text stands in.
  auto failed = store.Add();
  EXPECT_EQ(Text(*failed, C::HttpResult), "");
}

// The body size is the body's figure whether or not a view or script read the body, as the summary
// and the saved log give it; here the wire size (TLS) says nothing of it.
TEST(GridColumns, BodySizeIsTheSameBeforeAndAfterTheBodyIsRead) {
  // Runs as the non-addon edition. On a secure socket the wire count of 4000 says nothing of the
  // body, so the column must give the body's 1500 bytes.
  wi::test::ScopedIsIEAddon edition(false);
  StoreScope store;
  auto r = store.Add();
  r->SetSocketFlags(wi::kSocketFlagSecure);
  r->SetSocket_RecvSize(4000);
  r->AppendSocketRecv("HTTP/1.1 200 OK\r\nContent-Length: 1500\r\n\r\n" + std::string(1500, 'x'));
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  EXPECT_EQ(GetCellValue(*r, C::BodySize).number, 1500) << "before any read";
  r->PrepareContent();  // as the view does for the request it shows
  // After the read, the read length equals the body, and the column repeats the figure it gave
  // before the read.
  EXPECT_EQ(r->GetResponseContent_ReadLength(), 1500);
  EXPECT_EQ(GetCellValue(*r, C::BodySize).number, 1500) << "after the view read the body";
}

TEST(GridColumns, OffsetIsRelativeToTheProcessGroupWhileGroupedByProcess) {
  StoreScope store;
  auto r = store.Add({.process = "app[1]", .startTick = 1500});
  auto group = wi::ProcessInfoMgr()->AddByName("app[1]");
  group->SetTimeStart(1400);
  // Grouped by process, the offset counts from the group's start: 1500 − 1400 = 100 ms, shown as
  // "+0.100 s". Ungrouped, it is 1500 − 1000 = 500 ms from the base.
  EXPECT_EQ(Text(*r, C::StartTick, {.groupedByProcess = true, .baseTick = 1000}), "+0.100 s");
  EXPECT_EQ(Text(*r, C::StartTick, {.baseTick = 1000}), "00:00:00.500");
  // Here 1500 − 1600 would be negative, so the offset is clamped to 0 and does not wrap around an
  // unsigned tick count.
  group->SetTimeStart(1600);  // the group started later than this request: 0, not 49 days
  EXPECT_EQ(Text(*r, C::StartTick, {.groupedByProcess = true, .baseTick = 1000}), "+0.000 s");
}

TEST(GridColumns, WebPageTitleReplacesTheId) {
  wi::test::ScopedIsIEAddon addon(true);
  StoreScope store;
  auto page = wi::WebPageInfoMgr()->NewPage("http://example.test/");
  page->SetName("Example page");
  auto r = store.Add();
  r->SetIE_PageID(static_cast<uint32_t>(page->GetPageID()));
  EXPECT_EQ(Text(*r, C::WebPageID, {.isAddon = true}), "Example page");
  // An id with no registered page falls back to kNoWebPageText.
  r->SetIE_PageID(4000);
  EXPECT_EQ(Text(*r, C::WebPageID, {.isAddon = true}), kNoWebPageText);
}

TEST(GridColumns, DefaultsByEdition) {
  // The second argument picks the edition: when it is true, Process is neither shown nor offered
  // and WebPageID is shown; when it is false, both of those are reversed.
  EXPECT_TRUE(ColumnShown(C::Process, false));
  EXPECT_FALSE(ColumnShown(C::Process, true));
  EXPECT_FALSE(ColumnOffered(C::Process, true));
  EXPECT_TRUE(ColumnShown(C::WebPageID, true));
  EXPECT_FALSE(ColumnShown(C::WebPageID, false));
  EXPECT_FALSE(ColumnShown(C::TimeStart, false));
  EXPECT_FALSE(ColumnOffered(C::GUID, false));
  EXPECT_EQ(ColumnInfoOf(C::ContentLength).caption, ColumnInfoOf(C::HeaderContentLength).caption);
  // The default order opens with the number, the star, the offset, the timeline and the start
  // time; SetCookie sits at index 28.
  const auto& order = DefaultColumnOrder();
  EXPECT_EQ(order[0], C::SeqNO);
  EXPECT_EQ(order[1], C::Starred);
  EXPECT_EQ(order[2], C::StartTick);
  EXPECT_EQ(order[3], C::TimeLine);
  EXPECT_EQ(order[4], C::TimeStart);
  EXPECT_EQ(order[28], C::SetCookie);
}

// ContentLength compares rounded integers, so 10.4 and 10.2 tie. URLs compare upper-cased, so "a_"
// against "AB" sets '_' against 'B' and sorts after.
TEST(GridColumns, Comparator) {
  const auto num = CellValue::Num;
  const auto str = CellValue::Str;
  const CellValue null{};
  const struct {
    GridColumn column;
    CellValue a, b;
    int expected;
  } cases[] = {
      {C::Duration, num(0.2), num(0.4), -1},  // by value, not by whole seconds
      {C::Duration, null, num(0), -1},        // no duration sorts first
      {C::SeqNO, num(2), num(10), -1},
      {C::ContentLength, num(10.4), num(10.2), 0},  // rounded integers
      {C::URL, str("http://a/Z"), str("HTTP://A/z"), 0},
      {C::URL, str("a_"), str("AB"), 1},  // upper-cased: '_' sorts after 'B'
      {C::Process, str("\xE9t\xE9"), str("\xC9T\xC9"), 0},
      {C::TimeStart, {CellValue::DateTime, 2, {}}, {CellValue::DateTime, 1, {}}, 1},
      {C::Received, num(999), num(1000), -1},
      {C::Starred, {CellValue::Boolean, 1, {}}, {CellValue::Boolean, 0, {}}, 1},
  };
  // Each case is also checked with its operands swapped, so CompareCells must negate its result
  // and keep ties at 0.
  for (const auto& c : cases) {
    EXPECT_EQ(CompareCells(c.column, c.a, c.b), c.expected) << ColumnInfoOf(c.column).name;
    EXPECT_EQ(CompareCells(c.column, c.b, c.a), -c.expected) << ColumnInfoOf(c.column).name;
  }
}

// The style comes from the result text alone: 4xx and 5xx codes are errors, 304 has its own style,
// and "(cache)" marks a cached response. "Error 12029" marks a failed request, but a bare "Err"
// does not.
TEST(GridColumns, RowStyles) {
  const struct {
    const char* result;
    GridStyle style;
  } cases[] = {
      {"", GridStyle::Default},
      {"200", GridStyle::Default},
      {"304", GridStyle::Status304},
      {"404", GridStyle::StatusCodeError},
      {"500", GridStyle::StatusCodeError},
      {"(cache)", GridStyle::ResponseCached},
      {"Error 12029", GridStyle::RequestFail},
      {"Err", GridStyle::Default},
  };
  for (const auto& c : cases) EXPECT_EQ(RowStyleFor(c.result), c.style) << c.result;
  // Looks are fixed RGB triples; an error row is also bold, and EvenLine sets only the background.
  EXPECT_TRUE(LookOf(GridStyle::StatusCodeError).bold);
  EXPECT_EQ(LookOf(GridStyle::StatusCodeError).text, (Rgb{0xFF, 0, 0}));
  EXPECT_EQ(LookOf(GridStyle::RequestFail).text, (Rgb{0x80, 0, 0x80}));
  EXPECT_EQ(LookOf(GridStyle::ResponseCached).text, (Rgb{0x80, 0x80, 0}));
  EXPECT_EQ(LookOf(GridStyle::Status304).text, (Rgb{0, 0x80, 0x80}));
  EXPECT_EQ(LookOf(GridStyle::EvenLine).background, (Rgb{0xFF, 0xFF, 0xE1}));
}

TEST(GridColumns, GroupRowTexts) {
  GroupFigures f;
  f.count = 3;
  f.sent = 1500;
  f.received = 250;
  f.minStartTick = 2234;
  f.minTimeStart = kStart;
  f.maxTimeEnd = kStart + 2.25 / 86400;
  // The head is the earliest offset, 2234 − 1000 = 1234 ms. ElapsedTime is maxTimeEnd −
  // minTimeStart = 2.25 s; Sent 1500 shows as "1.50 K" and Received 250 as "250 B".
  EXPECT_EQ(GroupRowText(C::Process, "app[1]", f, 1000),
            "00:00:01.234  app[1]  (Count=3, Sent=1.50 K, Received=250 B, ElapsedTime=2.250 s)");
  // With no end time the elapsed time is masked.
  f.maxTimeEnd = 0;
  f.minStartTick = 500;  // before the base: 0
  EXPECT_EQ(GroupRowText(C::Process, "app[1]", f, 1000),
            "00:00:00.000  app[1]  (Count=3, Sent=1.50 K, Received=250 B, ElapsedTime=******)");
  // Any column other than Process gives a caption-and-key head with no offset and no elapsed time.
  EXPECT_EQ(GroupRowText(C::Verb, "GET", f, 1000), "Method : GET (Count=3, Sent=1.50 K, Received=250 B)");
  // Three billion passes a signed 32-bit range and still shows as 3000 M, with M standing for
  // 1,000,000 here.
  f.received = 3'000'000'000;  // a group's total past 2 GiB is not shown negative
  EXPECT_EQ(GroupRowText(C::Verb, "GET", f, 1000), "Method : GET (Count=3, Sent=1.50 K, Received=3000 M)");
  f.received = 250;
  // A long head is cut at 100 characters.
  const std::string text = RewriteGroupRowText("Process :" + std::string(120, 'x') + " (~&1~_, Count=1)", "Process");
  // The head becomes a blank and 99 characters followed by "...". The "~&1~_" entry is dropped
  // from the bracket, which leaves "(Count=1)".
  EXPECT_EQ(text, "1  " + std::string(" ") + std::string(99, 'x') + "... (Count=1)");
}

// A grid of the whole store takes the all-requests summary's span of 1000 to 5000. Grouping by
// process takes the span of the request's process group, which starts at 1400.
TEST(GridColumns, TimelineSpanFollowsTheGrouping) {
  StoreScope store;
  auto r = store.Add({.process = "app[1]", .startTick = 1500, .completeTick = 1600});
  auto summary = wi::NewAllRequestsSummary(*store.controller->store);
  summary->SetTimeStart(1000);
  summary->SetTimeEnd(5000);
  auto group = wi::ProcessInfoMgr()->AddByName("app[1]");
  group->SetTimeStart(1400);
  group->SetTimeEnd(1700);
  auto all = TimelineSpan(*r, {.store = store.controller->store.get(), .allRequests = summary.get()});  // a grid of the store
  ASSERT_TRUE(all);
  EXPECT_EQ(all->start, 1000u);
  EXPECT_EQ(all->end, 5000u);
  auto grouped = TimelineSpan(*r, {.groupedByProcess = true});
  ASSERT_TRUE(grouped);
  EXPECT_EQ(grouped->start, 1400u);
  // A process name with no registered group gives no span at all.
  r->SetProcessName("gone[9]");
  EXPECT_FALSE(TimelineSpan(*r, {.groupedByProcess = true}));
}

}  // namespace
