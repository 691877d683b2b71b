/*
 * Tests the grid export: a TableExportSource, or a GridEngineExportSource over a live GridEngine,
 * is rendered as aligned or separated text, escaped HTML, nested XML and an .xlsx worksheet, and
 * ExportGrid writes those renderings to files. Text output is compared as whole strings, HTML is
 * searched for expected fragments, and XML is parsed back with pugixml. Spreadsheets are unpacked
 * with the unzip command and their sheet1.xml read. GridExportFileTest gives each file test its
 * own temporary directory and removes it afterwards. EngineExportTest fills a store and the
 * process list before adding records, so the engine can group them by process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "GridFixture.h"
#include "cv/GridEngine.h"
#include "cv/GridExport.h"

namespace {

using namespace cv;
using Row = TableExportSource::Row;
using cv::test::StoreScope;

// A grid grouped on one column: two groups, three rows. The second URL carries markup, the first
// row a text that would be a formula, and the last an ISO-8859-1 letter (0xE9).
TableExportSource GroupedFixture() {
  // Each row is {isGroup, level, texts}: a group row carries one text, its caption, and a record
  // row carries one text per column. With utf8=false the texts are read as ISO-8859-1, which is
  // why the expected outputs hold the two-byte UTF-8 form \xC3\xA9.
  return TableExportSource({{"NO.", true}, {"URL", false}, {"Received", true}},
                           {
                               {true, 0, {"Process : app (Count=2)"}},
                               {false, 1, {"1", "=HYPERLINK(\"http://x.test\")", "385"}},
                               {false, 1, {"2", "http://a.test/<script>alert('x')</script>&b", "1024"}},
                               {true, 0, {"Process : tool (Count=1)"}},
                               {false, 1, {"3", "http://caf\xE9.test/", "7"}},
                           },
                           /*utf8=*/false);
}

// Reads in binary so line ends come back byte for byte; a file that cannot be opened yields an
// empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class GridExportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent test processes and different tests out of
    // each other's directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("grid_export_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // remove_all also clears anything an export left behind, such as a stray .tmp file.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST(GridExportTest, TextAlignsColumnsIndentsGroupsAndWritesUtf8) {
  auto source = GroupedFixture();
  // Written by hand: captions, then each group's text and its rows two spaces further in (the indent
  // counts in the first column's width); columns padded to their widest text and two spaces apart.
  const std::string expected =
      "NO.  URL                                          Received\n"
      "Process : app (Count=2)\n"
      "  1  =HYPERLINK(\"http://x.test\")                  385\n"
      "  2  http://a.test/<script>alert('x')</script>&b  1024\n"
      "Process : tool (Count=1)\n"
      "  3  http://caf\xC3\xA9.test/                            7\n";
  // The café row shows that widths count characters, not bytes: its 17-character URL gets 26
  // padding spaces to reach the 43-character width of the longest URL, plus the 2-space gap, even
  // though é takes two bytes.
  EXPECT_EQ(RenderGridText(source), expected);
}

TEST(GridExportTest, TextWithSeparatorJoinsCellsAndCanLeaveOutTheCaptions) {
  auto source = GroupedFixture();
  GridExportOptions options;
  options.separator = "\t";
  options.header = false;
  EXPECT_EQ(RenderGridText(source, options),
            "Process : app (Count=2)\n"
            "1\t=HYPERLINK(\"http://x.test\")\t385\n"
            "2\thttp://a.test/<script>alert('x')</script>&b\t1024\n"
            "Process : tool (Count=1)\n"
            "3\thttp://caf\xC3\xA9.test/\t7\n");
  // With no rows and the header off, nothing at all is written, not even a newline.
  TableExportSource empty({{"A", false}}, {});
  EXPECT_EQ(RenderGridText(empty, options), "");
}

// Captions, group texts and cells all pass through the same escaping of <, >, &, " and '. The
// source is marked UTF-8, and the page declares that charset. The group row spans both columns.
TEST(GridExportTest, HtmlEscapesEveryText) {
  TableExportSource source({{"<b>caption</b>", false}, {"URL", false}},
                           {{true, 0, {"group <i>&"}},
                            {false, 1, {"\"quoted\" 'single'", "http://a.test/<script>alert(1)</script>"}}},
                           true);
  const std::string html = RenderGridHtml(source);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_NE(html.find("<th>&lt;b&gt;caption&lt;/b&gt;</th>"), std::string::npos);
  EXPECT_NE(html.find("<td>http://a.test/&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>&quot;quoted&quot; &#39;single&#39;</td>"), std::string::npos);
  EXPECT_NE(html.find("colspan=\"2\" style=\"padding-left: 4px\">group &lt;i&gt;&amp;</td>"), std::string::npos);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
}

// Levels decide nesting: a level-1 group goes inside the level-0 group above it, and each record
// goes inside the nearest group above it. The std::string is built with an explicit length of 6 so
// the NUL byte stays in the text.
TEST(GridExportTest, XmlNestsRowsInTheirGroupsAndReadsBack) {
  TableExportSource source({{"NO.", true}, {"URL", false}},
                           {
                               {true, 0, {"app"}},
                               {true, 1, {"GET"}},
                               {false, 2, {"1", "http://a.test/?a=1&b=<2>"}},
                               {true, 1, {"POST"}},
                               {false, 2, {"2", std::string("ctl\x01\x00x", 6)}},
                               {true, 0, {"tool"}},
                               {false, 1, {"3", "http://caf\xC3\xA9.test/"}},
                           },
                           true);
  const std::string xml = RenderGridXml(source);
  pugi::xml_document doc;
  // The raw XML is printed on a parse failure to show where it broke.
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  const auto grid = doc.child("grid");
  EXPECT_STREQ(grid.child("columns").child("column").attribute("caption").value(), "NO.");
  EXPECT_STREQ(grid.child("columns").child("column").attribute("type").value(), "number");
  const auto app = grid.child("group");
  EXPECT_STREQ(app.attribute("text").value(), "app");
  const auto get = app.child("group");
  EXPECT_STREQ(get.attribute("level").value(), "1");
  // The reserved characters & < > come back unchanged after escaping and parsing.
  EXPECT_STREQ(get.child("row").child("cell").next_sibling().text().get(), "http://a.test/?a=1&b=<2>");
  const auto post = get.next_sibling("group");
  EXPECT_STREQ(post.attribute("text").value(), "POST");
  // The control bytes \x01 and \x00 are not allowed in XML text, so each is written as U+FFFD.
  EXPECT_STREQ(post.child("row").last_child().text().get(), "ctl\xEF\xBF\xBD\xEF\xBF\xBDx");  // U+FFFD twice
  // tool is a sibling of app: the next level-0 group closes the two level-1 groups under app.
  const auto tool = app.next_sibling("group");
  EXPECT_STREQ(tool.attribute("text").value(), "tool");
  EXPECT_STREQ(tool.child("row").child("cell").text().get(), "3");
  EXPECT_STREQ(tool.child("row").last_child().text().get(), "http://caf\xC3\xA9.test/");
}

// The worksheet of an .xlsx file, read back with unzip.
pugi::xml_document ReadSheet(const std::string& path) {
  pugi::xml_document doc;
  const std::string command = "unzip -p '" + path + "' xl/worksheets/sheet1.xml";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string xml;
  char buf[4096];
  size_t n;
  while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) xml.append(buf, n);
  if (pipe) ::pclose(pipe);
  doc.load_string(xml.c_str());
  return doc;
}

// The cell's text: inline or a number's digits.
std::string CellText(pugi::xml_node cell) {
  // String cells carry t="inlineStr" and hold their text in is/t; number cells have no t attribute
  // and keep their digits in v.
  if (std::string_view(cell.attribute("t").value()) == "inlineStr") return cell.child("is").child("t").text().get();
  return cell.child("v").text().get();
}

TEST_F(GridExportFileTest, SpreadsheetHoldsStringsOrNumbersAndOutlineLevels) {
  auto source = GroupedFixture();
  const std::string path = Path("grid.xls");  // a name given is kept as given
  GridExportOptions options;
  options.nativeFormat = true;
  ExportGrid(source, GridExportFormat::Spreadsheet, path, options);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read and write the file, and no path.tmp is left beside it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  const auto doc = ReadSheet(path);
  const auto data = doc.child("worksheet").child("sheetData");
  std::vector<pugi::xml_node> rows;
  for (auto r : data.children("row")) rows.push_back(r);
  // Six rows: the caption row, two group rows and three records.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(CellText(rows[0].first_child()), "NO.");
  EXPECT_EQ(CellText(rows[1].first_child()), "Process : app (Count=2)");
  // A level-0 row has no outlineLevel attribute, so the lookup gives the empty string.
  EXPECT_STREQ(rows[1].attribute("outlineLevel").value(), "");  // level 0
  EXPECT_STREQ(rows[2].attribute("outlineLevel").value(), "1");
  EXPECT_STREQ(rows[5].attribute("outlineLevel").value(), "1");
  // Numbers of numeric columns are numbers; every other cell is a string, never a formula.
  const auto no = rows[2].first_child();
  // With nativeFormat set, a numeric column's cell has no t attribute and is stored as a number.
  EXPECT_STREQ(no.attribute("t").value(), "");
  EXPECT_EQ(CellText(no), "1");
  const auto formula = no.next_sibling();
  EXPECT_STREQ(formula.attribute("t").value(), "inlineStr");
  EXPECT_EQ(CellText(formula), "=HYPERLINK(\"http://x.test\")");
  for (auto r : rows)
    for (auto c : r.children("c")) EXPECT_FALSE(c.child("f")) << CellText(c);
  EXPECT_EQ(CellText(rows[3].first_child().next_sibling()), "http://a.test/<script>alert('x')</script>&b");
  EXPECT_EQ(CellText(rows[5].first_child().next_sibling()), "http://caf\xC3\xA9.test/");
}

// A cell holds at most 32,767 characters (not bytes): a longer text is cut there, one of exactly that
// many is kept whole.
TEST_F(GridExportFileTest, SpreadsheetCellsHoldAtMost32767Characters) {
  // 0xE9 is one ISO-8859-1 byte, so exact has 32,767 characters, over has 32,768 and manyBytes has
  // 32,768 characters, which become 65,536 bytes once converted to UTF-8.
  const std::string e(1, '\xE9');  // two bytes in the file
  const std::string exact = std::string(32766, 'a') + e;
  const std::string over = std::string(32766, 'b') + e + "c";
  const std::string manyBytes = std::string(32768, '\xE9');
  TableExportSource source({{"A", false}}, {{false, 0, {exact}}, {false, 0, {over}}, {false, 0, {manyBytes}}},
                           /*utf8=*/false);
  const std::string path = Path("long.xlsx");
  ExportGrid(source, GridExportFormat::Spreadsheet, path);
  const auto doc = ReadSheet(path);
  std::vector<std::string> cells;
  for (auto r : doc.child("worksheet").child("sheetData").children("row"))
    cells.push_back(CellText(r.first_child()));
  // Four rows, because the caption row "A" comes first and the cells under test are 1 to 3.
  ASSERT_EQ(cells.size(), 4u);
  const std::string eUtf8 = "\xC3\xA9";
  // Compared as booleans: a failure would print 32,767 characters.
  EXPECT_EQ(cells[1].size(), 32766 + eUtf8.size());
  EXPECT_TRUE(cells[1] == std::string(32766, 'a') + eUtf8) << "exactly the limit: kept whole";
  EXPECT_EQ(cells[2].size(), 32766 + eUtf8.size());
  EXPECT_TRUE(cells[2] == std::string(32766, 'b') + eUtf8) << "one character over: the last one goes";
  std::string cut;
  // 32,767 copies of é make 65,534 bytes: the cut falls after the last whole character that fits.
  for (int i = 0; i < 32767; ++i) cut += eUtf8;
  EXPECT_EQ(cells[3].size(), cut.size());
  EXPECT_TRUE(cells[3] == cut) << "counted in characters, not bytes";
}

TEST_F(GridExportFileTest, SpreadsheetNotNativeWritesOnlyStrings) {
  auto source = GroupedFixture();
  const std::string path = Path("grid.xlsx");
  // Without nativeFormat, even the numeric NO. and Received cells are written as inline strings.
  ExportGrid(source, GridExportFormat::Spreadsheet, path);
  const auto doc = ReadSheet(path);
  for (auto r : doc.child("worksheet").child("sheetData").children("row"))
    for (auto c : r.children("c")) EXPECT_STREQ(c.attribute("t").value(), "inlineStr");
}

TEST_F(GridExportFileTest, FilesReplaceTheTargetWholeAndFailuresKeepIt) {
  auto source = GroupedFixture();
  const std::string path = Path("grid.html");
  {
    std::ofstream old(path);
    old << "old";
  }
  // The old contents are fully replaced, and the file matches the in-memory rendering byte for
  // byte.
  ExportGrid(source, GridExportFormat::Html, path);
  EXPECT_EQ(ReadFile(path), RenderGridHtml(source));
  ExportGrid(source, GridExportFormat::Xml, Path("grid.xml"));
  EXPECT_EQ(ReadFile(Path("grid.xml")), RenderGridXml(source));
  ExportGrid(source, GridExportFormat::Text, Path("grid.txt"));
  EXPECT_EQ(ReadFile(Path("grid.txt")), RenderGridText(source));
  // A missing parent directory or an empty path throws vx::Exception for both the text and the
  // spreadsheet writers.
  EXPECT_THROW(ExportGrid(source, GridExportFormat::Text, Path("missing/grid.txt")), vx::Exception);
  EXPECT_THROW(ExportGrid(source, GridExportFormat::Spreadsheet, Path("missing/grid.xlsx")), vx::Exception);
  EXPECT_THROW(ExportGrid(source, GridExportFormat::Text, ""), vx::Exception);
}

// ---- The request grid as a source ----

class EngineExportTest : public ::testing::Test {
 protected:
  // Registers the process name when it is unknown, then returns whatever engine_.AddRecord gives.
  // The test later passes 2 and 1 as such values, and they pick the third and the second added
  // record.
  int32_t Add(const std::string& process, const std::string& url) {
    auto r = store_.Add({.process = process, .url = url});
    if (!wi::ProcessInfoMgr()->FindByName(process)) wi::ProcessInfoMgr()->AddByName(process);
    return engine_.AddRecord(r);
  }

  StoreScope store_;
  GridEngine engine_;
};

TEST_F(EngineExportTest, WalksGroupsExpandedOrOnlyTheRecordsGiven) {
  Add("app[1]", "http://a.test/1");
  Add("tool[2]", "http://b.test/2");
  Add("app[1]", "http://a.test/3");
  engine_.SetGrouping({GridColumn::Process});
  engine_.Rebuild();  // nothing expanded: exports expand every group anyway
  const std::vector<GridColumn> columns{GridColumn::SeqNO, GridColumn::TimeLine, GridColumn::URL};
  GridEngineExportSource all(engine_, columns);
  ASSERT_EQ(all.Columns().size(), 2u);  // the Timeline is a drawing
  EXPECT_EQ(all.Columns()[0].caption, "NO.");
  EXPECT_TRUE(all.Columns()[0].numeric);
  std::vector<std::string> lines;
  all.VisitRows([&](const ExportRow& r) {
    // A group line reads "G<level> <text>"; a record line reads "<level> <NO.> <URL>".
    lines.push_back(r.isGroup ? "G" + std::to_string(r.level) + " " + std::string(r.groupText)
                              : std::to_string(r.level) + " " + std::string(r.cells[0]) + " " + std::string(r.cells[1]));
  });
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(0, 3), "G0 ");
  EXPECT_NE(lines[0].find("app[1]"), std::string::npos);
  EXPECT_EQ(lines[1], "1 1 http://a.test/1");
  // The app group holds records 1 and 3 in the order they were added, ahead of the tool group.
  EXPECT_EQ(lines[2], "1 3 http://a.test/3");
  EXPECT_NE(lines[3].find("tool[2]"), std::string::npos);
  EXPECT_EQ(lines[4], "1 2 http://b.test/2");

  // A copy of two selected rows with a tab: exactly two lines, no captions, no group rows.
  GridEngineExportSource selected(engine_, columns, std::vector<int32_t>{2, 1});
  GridExportOptions options;
  options.separator = "\t";
  options.header = false;
  EXPECT_EQ(RenderGridText(selected, options), "3\thttp://a.test/3\n2\thttp://b.test/2\n");
}

TEST_F(EngineExportTest, DefaultColumnsLeaveOutTheGroupingAndTheTimeline) {
  engine_.SetGrouping({GridColumn::Process});
  // The grouped Process column and the Timeline drawing are left out, SeqNO comes first, and URL
  // appears once.
  const auto columns = DefaultExportColumns(engine_);
  EXPECT_EQ(columns.front(), GridColumn::SeqNO);
  EXPECT_EQ(std::count(columns.begin(), columns.end(), GridColumn::Process), 0);
  EXPECT_EQ(std::count(columns.begin(), columns.end(), GridColumn::TimeLine), 0);
  EXPECT_EQ(std::count(columns.begin(), columns.end(), GridColumn::URL), 1);
}

}  // namespace
