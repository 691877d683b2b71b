// Loading a log into the view (read first, then the session replaced) and saving what it shows.
#include "cv/LogSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "GridFixture.h"
#include "ScopedEdition.h"
#include "cv/HttpView.h"
#include "vx/IntfList.h"
#include "vxtest/TempDir.h"
#include "wi/Notify.h"
#include "wi/OmbrixType.h"
#include "wi/RequestGroups.h"
#include "wi/XMLLog.h"

namespace {

using namespace cv;
using cv::test::FakeGrid;
using cv::test::RequestFields;
using cv::test::StoreScope;
namespace fs = std::filesystem;

// FakeHost records every host callback instead of touching a UI. Tests can then assert each tip's
// text, kind and duration, how often the version-2 layout and page grouping were requested, and
// each grid export's format code and file name.
class FakeHost : public ILogViewHost {
 public:
  void ShowInfoTip(const std::string& text, int kind, int ms) override { tips.push_back({text, kind, ms}); }
  void ShowVersion2View() override { ++version2; }
  void GroupByWebPage() override { ++groupedByPage; }
  void ExportGrid(uint8_t format, const std::string& fileName) override { gridExports.push_back({format, fileName}); }
  struct Tip {
    std::string text;
    int kind, ms;
  };
  std::vector<Tip> tips;
  int version2 = 0, groupedByPage = 0;
  std::vector<std::pair<uint8_t, std::string>> gridExports;
};

// Members are built in declaration order, so edition_, store_, grid_, host_ and manager_ exist
// before view_ is built from them. The constructor then links the manager to the store's
// controller, points the fake grid at the view's engine, and registers the view.
class LogSessionTest : public ::testing::Test {
 protected:
  // The XML log format is registered once for the whole suite, before any test saves or loads an
  // .xml log.
  static void SetUpTestSuite() { wi::RegisterXMLLog(); }
  LogSessionTest() {
    manager_.SetCaptureController(store_.controller);
    grid_.engine = &view_.Engine();
    view_.SetCaptureButtons(true);
    manager_.RegisterView(&view_);
  }
  // Captured mimics a live capture: it adds the request to the store and then notifies the view
  // with that request's GUID. Tests call OnFlushTimer afterwards, before they read any rows.
  Ref<wi::IwiRequest> Captured(const RequestFields& f) {
    auto r = store_.Add(f);
    auto n = wi::NewNotify();
    n->SetRequestGUID(r->GetObjGUID());
    view_.WMNotifyReceived(n);
    return r;
  }
  // Each visible row becomes "sequence number, space, URL", so one comparison checks both the row
  // order and the renumbering.
  std::vector<std::string> RowUrls() {
    std::vector<std::string> out;
    for (const auto& r : view_.GetVisibleRequests()) out.push_back(std::to_string(r->GetSeqNO()) + " " + r->GetURL());
    return out;
  }

  wi::test::ScopedIsIEAddon edition_{false};
  StoreScope store_;
  FakeGrid grid_;
  FakeHost host_;
  THttpViewManager manager_;
  // view_ must stay declared after grid_, manager_ and store_, because its initializer reads all
  // three.
  THttpViewCore view_{grid_, manager_, store_.Setup()};
  vxtest::TempDir dir_;
};

TEST_F(LogSessionTest, FilteredSaveLoadsBackNumberedInSavedOrder) {
  // url[7] is the first character after the seven-character scheme prefix, so a-hosts get process
  // "a[1]" and b-hosts get "b[2]".
  for (const char* url : {"http://a/1", "http://b/2", "http://a/3", "http://b/4"})
    Captured({.process = url[7] == 'a' ? "a[1]" : "b[2]", .url = url});
  view_.OnFlushTimer();
  // Hiding sequence number 2 leaves rows 1, 3 and 4, so the save should write three requests.
  view_.SetFilter([](const GridEngine& e, int32_t rec) { return e.Value(rec, GridColumn::SeqNO).number != 2; });
  const std::string file = dir_.File("f.oxlog");
  ASSERT_TRUE(SaveLogAs(view_, manager_, lfNativeLog, file, host_));

  // The filter is cleared before loading; otherwise the reloaded request numbered 2 would be
  // hidden and RowUrls would miss it.
  view_.SetFilter({});
  ASSERT_TRUE(LoadLogFile(view_, manager_, file, host_));
  EXPECT_EQ(RowUrls(), (std::vector<std::string>{"1 http://a/1", "2 http://a/3", "3 http://b/4"}));
  // A count of 3, not 4 or 7, shows that loading replaced the captured session rather than
  // appending to it.
  EXPECT_EQ(store_.controller->store->GetMap()->GetCount(), 3);
  ASSERT_EQ(host_.tips.size(), 1u);
  EXPECT_EQ(host_.tips[0].text, "stop logging and load file \"f.oxlog\" successfully");
  EXPECT_EQ(host_.tips[0].kind, 2);
  EXPECT_EQ(host_.tips[0].ms, 5000);
  EXPECT_EQ(host_.version2, 0);
  EXPECT_FALSE(manager_.IsCapturing());
}

// Both failing loads throw before the session changes, so the one captured row survives and no tip
// is shown.
TEST_F(LogSessionTest, AFileThatCannotBeReadLeavesTheSession) {
  Captured({.url = "http://kept/"});
  view_.OnFlushTimer();
  const std::string file = dir_.File("broken.oxlog");
  // Binary mode keeps these five bytes exactly as written.
  std::ofstream(file, std::ios::binary) << std::string("\x04\x03\x00\x00\x00", 5);  // a header cut short
  EXPECT_THROW(LoadLogFile(view_, manager_, file, host_), vx::Exception);
  std::ofstream(dir_.File("notes.txt")) << "text";
  // A text file that is not a log throws a different exception type than a truncated native log
  // does.
  EXPECT_THROW(LoadLogFile(view_, manager_, dir_.File("notes.txt"), host_), wi::EWiNetException);
  EXPECT_EQ(RowUrls(), (std::vector<std::string>{"1 http://kept/"}));
  EXPECT_TRUE(host_.tips.empty());
}

// Page ids 5, 5 and 9 come back as 1000005 and 1000009, each named from its page title. The two
// page-5 requests are counted under one page, the bare id 5 is absent, and the host is asked once
// to group by page.
TEST_F(LogSessionTest, AddonLogMovesPageIdsNamesPagesAndGroupsByPage) {
  auto list = vx::NewIntfList(wi::IwiRequest::IID);
  for (uint32_t page : {5u, 5u, 9u}) {
    auto r = wi::NewRequest(true);
    r->SetURL("http://p/" + std::to_string(page));
    r->SetProcessName("browser[7]");
    r->SetIE_PageID(page);
    r->SetPageTitle("Title " + std::to_string(page));
    // 4000000000 exceeds INT32_MAX, so a signed minimum would see it as negative and pick it over
    // 50.
    r->GetTimingInfos()->SetStartTick(page == 9 ? 50 : 4000000000u);
    list->Add(r);
  }
  const std::string file = dir_.File("addon.xml");
  ASSERT_TRUE(ExportRequests(list.get(), lfFullXMLLog, file));
  ASSERT_TRUE(LoadLogFile(view_, manager_, file, host_));
  auto pages = wi::WebPageInfoMgr();
  ASSERT_TRUE(pages->Find(vx::Variant(uint32_t{1000005})));
  EXPECT_EQ(pages->Find(vx::Variant(uint32_t{1000005}))->GetName(), "Title 5");
  EXPECT_EQ(pages->Find(vx::Variant(uint32_t{1000005}))->GetCount(), 2);
  EXPECT_EQ(pages->Find(vx::Variant(uint32_t{1000009}))->GetName(), "Title 9");
  EXPECT_FALSE(pages->Find(vx::Variant(uint32_t{5})));
  EXPECT_EQ(host_.groupedByPage, 1);
  // The stand-alone program takes the lowest start tick (unsigned).
  EXPECT_EQ(store_.controller->store->GetStartTick(), 50u);
}

TEST_F(LogSessionTest, OlderLogsSwitchToTheVersion2Layout) {
  const std::string file = dir_.File("old.xml");
  // Binary mode keeps the \r\n line ends. The homepage attribute uses the library's own constant,
  // so only the version attribute marks this log as old.
  std::ofstream(file, std::ios::binary)
      << "<?xml version=\"1.0\"?>\r\n<log homepage=\"" << wi::kXMLLogHomePage
      << "\" product=\"Ombrix\" version=\"2\">\r\n</log>\r\n";
  ASSERT_TRUE(LoadLogFile(view_, manager_, file, host_));
  ASSERT_EQ(host_.tips.size(), 1u);
  EXPECT_EQ(host_.tips[0].text, "Load version 2 log file \"old.xml\" successfully");
  EXPECT_EQ(host_.tips[0].kind, 0);
  EXPECT_EQ(host_.version2, 1);
}

// An empty grid makes a native save return false without creating a file. Spreadsheet, HTML and
// text saves return true but only call the host's ExportGrid, and lfNothing returns true and
// writes nothing.
TEST_F(LogSessionTest, SaveRoutesGridFormatsToTheHostAndSkipsAnEmptyGrid) {
  const std::string file = dir_.File("x");
  EXPECT_FALSE(SaveLogAs(view_, manager_, lfNativeLog, file, host_));
  EXPECT_FALSE(fs::exists(file));
  Captured({.url = "http://a/"});
  view_.OnFlushTimer();
  for (uint8_t code : {lfSpreadsheet, lfHTML, lfText}) EXPECT_TRUE(SaveLogAs(view_, manager_, code, file, host_));
  ASSERT_EQ(host_.gridExports.size(), 3u);
  EXPECT_EQ(host_.gridExports[0].first, lfSpreadsheet);
  // The file is still absent because the fake host writes nothing; the session itself leaves grid
  // formats to the host.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(SaveLogAs(view_, manager_, lfNothing, file, host_));
  EXPECT_FALSE(fs::exists(file)) << "code 7 writes nothing";
}

TEST(SaveMenuTest, FiltersFoldersAndNames) {
  EXPECT_EQ(SaveDialogFilter(lfNativeLog), "Ombrix Native Log File(*.oxlog)|*.oxlog|*.*|*.*");
  EXPECT_EQ(SaveDialogFilter(lfCompactXMLLog), "Compact Log without Response body(*.xml)|*.xml|*.*|*.*");
  EXPECT_TRUE(SaveDialogFilter(lfNothing).empty());
  // Only the last extension is stripped, so a dotted base name keeps its inner dot.
  EXPECT_EQ(SaveDialogBaseName("/home/u/Log/session.one.oxlog"), "session.one");
  // Zero-initializing t leaves the seconds at 0, giving the trailing "00". tm_year counts from
  // 1900 and tm_mon from zero, which the expected folder name reflects.
  std::tm t{};
  t.tm_year = 109;
  t.tm_mon = 2;
  t.tm_mday = 15;
  t.tm_hour = 9;
  t.tm_min = 4;
  EXPECT_EQ(ContentExportTarget("/tmp/out", t), "/tmp/out/20090315_090400");
  // Every code from 0 through kLastLogFormat is checked, so a new format must state whether it
  // opens after saving.
  for (uint8_t code = 0; code <= kLastLogFormat; ++code)
    EXPECT_EQ(OpensAfterSave(code), code == 3 || code == 4 || code == 5 || code == 6 || code == 8) << int(code);
  EXPECT_TRUE(DefaultLogFolder().ends_with("/Kestrova/OmbrixV3/Log"));
}

}  // namespace
