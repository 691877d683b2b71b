// Summaries and entry groups through late binding over a fixture capture.
#include "oa/Summary.h"

#include <fstream>
#include <iterator>

#include "EntryReader.h"
#include "OmbrixFixture.h"
#include "vx/HashMap.h"
#include "vxtest/Deflate.h"
#include "vxtest/TempDir.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"

namespace {

using namespace oatest;

class SummaryTest : public OmbrixTest {
 protected:
  // Reads each result row through late binding as "<Code> <Description> x<Count>", so whole
  // collections compare as strings.
  std::vector<std::string> Rows(plat::IDispatch* results) {
    std::vector<std::string> out;
    for (int32_t i = 0, n = Int(results, u"Count"); i < n; ++i) {
      auto row = Obj(results, u"Item", {vx::Variant(i)});
      out.push_back(Str(row.get(), u"Code") + " " + Str(row.get(), u"Description") + " x" +
                    std::to_string(Int(row.get(), u"Count")));
    }
    return out;
  }
};

// Two 200 responses and one 404 must give two status rows sorted by code, each with its count.
TEST_F(SummaryTest, StatusCodesInCodeOrderAndErrorsByMessage) {
  for (const char* status : {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 404 Not Found\r\n", "HTTP/1.1 200 OK\r\n"})
    Capture({.response = status});
  for (uint32_t code : {12007u, 12029u}) {
    auto r = Capture();
    // Both failures share one message but differ in error code; errors group by message, so one
    // row with count 2 appears and its code may be either.
    r->SetSR_Result(false);
    r->SetSR_ErrorCode(code);
    r->SetSR_ErrorMessage("name not resolved");
  }
  Flush();
  // The log's summary is the process-wide one over the first store of the process; this capture's
  // store gets a summary of its own.
  auto summary = vx::Query<plat::IDispatch>(oa::NewSummary(wi::NewSummaryInfo(store_.controller->store->GetMap())));
  auto codes = Obj(summary.get(), u"StatusCodes");
  EXPECT_EQ(Rows(codes.get()), (std::vector<std::string>{"200 200 OK x2", "404 404 Not Found x1"}));
  EXPECT_NE(Obj(summary.get(), u"StatusCodes").get(), codes.get()) << "a new collection per call";
  auto errors = Rows(Obj(summary.get(), u"Errors").get());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0] == "12007 name not resolved x2" || errors[0] == "12029 name not resolved x2") << errors[0];
  // Each figure is only checked to be readable without error.
  for (const char16_t* figure : {u"ElapsedTime", u"BytesReceived", u"BytesSent", u"CompressionSaving", u"RoundTrips",
                                 u"DNSLookups", u"TCPConnects"})
    EXPECT_TRUE(Get(summary.get(), figure).Ok()) << vx::WideToUtf8(figure);
}

TEST_F(SummaryTest, ProcessGroupsInFirstSeenOrderWithTheSameEntries) {
  Capture({.process = "curl[1]", .url = "http://a.test/1", .startTick = 1000});
  Capture({.process = "wget[2]", .url = "http://b.test/1", .startTick = 1500});
  // curl[1] is seen first, then wget[2]; this capture joins curl's group, so there are 2 groups
  // and curl holds 2 entries.
  Capture({.process = "curl[1]", .url = "http://a.test/2", .startTick = 1200});
  Flush();
  auto groups = Obj(LogDispatch().get(), u"ProcessGroups");
  ASSERT_EQ(Int(groups.get(), u"Count"), 2);
  auto curl = Obj(groups.get(), u"Item", {vx::Variant(0)});
  auto again = Obj(groups.get(), u"Item", {vx::Variant(0)});
  EXPECT_NE(curl.get(), again.get()) << "a new group object per Item";
  EXPECT_EQ(Str(curl.get(), u"Name"), "curl[1]");
  ASSERT_EQ(Int(curl.get(), u"Count"), 2);
  EXPECT_EQ(Obj(curl.get(), u"Item", {vx::Variant(1)}).get(), Obj(again.get(), u"Item", {vx::Variant(1)}).get())
      << "entries are the log's one entry per request";
  EXPECT_EQ(Str(Obj(curl.get(), u"Item", {vx::Variant(1)}).get(), u"URL"), "http://a.test/2");
  // Offsets count from the capture start: curl's group starts at tick 1000, giving 0, and wget's
  // at 1500 gives 0.5 seconds, shown as 00:00:00.500.
  EXPECT_EQ(vx::VarToDouble(Val(curl.get(), u"StartOffset")), 0.0) << "started with the capture";
  EXPECT_EQ(Str(curl.get(), u"StartOffsetText"), "00:00:00.000");
  auto wget = Obj(groups.get(), u"Item", {vx::Variant(1)});
  EXPECT_EQ(vx::VarToDouble(Val(wget.get(), u"StartOffset")), 0.5);
  EXPECT_EQ(Str(wget.get(), u"StartOffsetText"), "00:00:00.500");
  EXPECT_EQ(Val(wget.get(), u"StartTime").Type(), vx::varDate);
  auto groupSummary = Obj(curl.get(), u"Summary");
  EXPECT_EQ(Obj(curl.get(), u"Summary").get(), groupSummary.get()) << "a group's summary is made once";
  EXPECT_EQ(Get(groups.get(), u"Item", {vx::Variant(2)}).description, u"List index out of bounds (2)");
  // For each over the groups and over a group's entries.
  auto e = vx::Query<plat::IEnumVARIANT>(Val(curl.get(), u"_NewEnum").Intf());
  std::vector<vx::Variant> items(3);
  uint32_t fetched = 0;
  // Three slots for curl's two entries give S_FALSE with fetched 2.
  EXPECT_EQ(e->Next(items, &fetched), plat::S_FALSE);
  EXPECT_EQ(fetched, 2u);
}

TEST_F(SummaryTest, AGroupStartedBeforeTheCaptureWrapsAround) {
  Capture({.process = "early[3]", .startTick = 500});
  Flush();
  auto group = Obj(Obj(LogDispatch().get(), u"ProcessGroups").get(), u"Item", {vx::Variant(0)});
  // With the capture start at tick 1000, as the offsets above show, 500 - 1000 wraps in 32 bits to
  // 2^32 - 500 = 4294966796 ticks, so the offset is 4294966.796 seconds rather than -0.5.
  EXPECT_EQ(vx::VarToDouble(Val(group.get(), u"StartOffset")), (0x100000000ull - 500) / 1000.0);
}

TEST_F(SummaryTest, PageGroupsWithoutRequestsAreNotCounted) {
  auto pages = wi::WebPageInfoMgr();
  // The empty page has no request and is left out of the count; only full.test, holding the
  // captured request, is listed.
  pages->NewPage("http://empty.test/");
  auto page = pages->NewPage("http://full.test/");
  auto r = Capture();
  page->Add(r);
  Flush();
  auto groups = Obj(LogDispatch().get(), u"PageGroups");
  EXPECT_EQ(Int(groups.get(), u"Count"), 1);
  auto g = Obj(groups.get(), u"Item", {vx::Variant(0)});
  EXPECT_EQ(Str(g.get(), u"Name"), "http://full.test/");
  EXPECT_EQ(Int(g.get(), u"Count"), 1);
}

}  // namespace

namespace {

// The figures are those of the bodies as the content pipeline leaves them (a chunked body's read
// length counts its framing), whether a script read every entry before or not, and a log saved
// after those reads carries the same read lengths.
TEST_F(SummaryTest, FiguresAndLogsDoNotDependOnWhatAScriptRead) {
  // Decoded, this body is "hello world", 11 bytes, while its framed raw form is 26 bytes.
  const std::string chunked = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  const std::string gzip = vxtest::Gzip(std::string(3000, 'z'));
  const struct Body {
    std::string head, raw;
  } bodies[] = {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked},
                {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", gzip}};
  std::vector<vx::Ref<wi::IwiRequest>> requests;
  for (const Body& b : bodies) {
    auto r = Capture({.url = "http://example.test/" + std::to_string(requests.size())});
    r->AppendSocketRecv(b.head + b.raw);
    r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
    requests.push_back(r);
  }
  Flush();
  // The saving is decoded minus raw over both bodies, (11 - 26) + (3000 - gzip size); the chunked
  // body's framing makes its share negative.
  const auto saving = static_cast<int32_t>(11 + 3000 - chunked.size() - gzip.size());
  auto summary = vx::Query<plat::IDispatch>(oa::NewSummary(wi::NewSummaryInfo(store_.controller->store->GetMap())));
  EXPECT_EQ(Int(summary.get(), u"CompressionSaving"), saving) << "before any read";

  auto log = LogDispatch();
  // Reads every property of each entry as a script would, which must leave the summary figures
  // unchanged.
  for (int32_t i = 0; i < Int(log.get(), u"Count"); ++i)
    oatest::ReadEveryProperty(*Obj(log.get(), u"Item", {vx::Variant(i)}));
  EXPECT_EQ(Int(summary.get(), u"CompressionSaving"), saving) << "after a script read every entry";

  vxtest::TempDir dir;
  const std::string file = dir.File("full.xml");
  ASSERT_TRUE(Do(Ombrix(), u"SaveLog", {vx::Variant(vx::Utf8ToWide(file)), vx::Variant(0)}).Ok());
  std::ifstream in(file, std::ios::binary);
  const std::string doc(std::istreambuf_iterator<char>(in), {});
  // Each body's size in the XML log must be its raw length, such as 26 for the chunked body.
  for (const Body& b : bodies)
    EXPECT_NE(doc.find("<bodySize>" + std::to_string(b.raw.size()) + "</bodySize>"), std::string::npos) << doc;

  for (const auto& r : requests) r->PrepareContent();  // as the view does for the request it shows
  EXPECT_EQ(Int(summary.get(), u"CompressionSaving"), saving) << "after the view prepared every body";
}

}  // namespace
