// Summaries and entry groups through late binding over a fixture capture.
#include "OmbrixFixture.h"
#include "oa/Summary.h"
#include "vx/HashMap.h"
#include "wi/RequestGroups.h"
#include "wi/Request.h"

namespace {

using namespace oatest;

class SummaryTest : public OmbrixTest {
 protected:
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

TEST_F(SummaryTest, StatusCodesInCodeOrderAndErrorsByMessage) {
  for (const char* status : {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 404 Not Found\r\n", "HTTP/1.1 200 OK\r\n"})
    Capture({.response = status});
  for (uint32_t code : {12007u, 12029u}) {
    auto r = Capture();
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
  for (const char16_t* figure : {u"ElapsedTime", u"BytesReceived", u"BytesSent", u"CompressionSaving", u"RoundTrips",
                                 u"DNSLookups", u"TCPConnects"})
    EXPECT_TRUE(Get(summary.get(), figure).Ok()) << vx::WideToUtf8(figure);
}

TEST_F(SummaryTest, ProcessGroupsInFirstSeenOrderWithTheSameEntries) {
  Capture({.process = "curl[1]", .url = "http://a.test/1", .startTick = 1000});
  Capture({.process = "wget[2]", .url = "http://b.test/1", .startTick = 1500});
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
  EXPECT_EQ(e->Next(items, &fetched), plat::S_FALSE);
  EXPECT_EQ(fetched, 2u);
}

TEST_F(SummaryTest, AGroupStartedBeforeTheCaptureWrapsAround) {
  Capture({.process = "early[3]", .startTick = 500});
  Flush();
  auto group = Obj(Obj(LogDispatch().get(), u"ProcessGroups").get(), u"Item", {vx::Variant(0)});
  EXPECT_EQ(vx::VarToDouble(Val(group.get(), u"StartOffset")), (0x100000000ull - 500) / 1000.0);
}

TEST_F(SummaryTest, PageGroupsWithoutRequestsAreNotCounted) {
  auto pages = wi::WebPageInfoMgr();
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
