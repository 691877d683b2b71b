/*
 * Tests how the capture view stores its settings. It checks which settings key each edition uses,
 * the JSON form of a grid layout, how reading that JSON copes with unknown or malformed content,
 * and how the default leading columns are put back in front. Further tests run a ViewSettings over
 * a temporary directory, where it writes, reads and deletes the layout key, and capture the trace
 * output when that deletion fails. The last test checks how data and help paths follow from a
 * program directory.
 */
#include <gtest/gtest.h>

#include "cv/ViewSettings.h"
#include "plat/Settings.h"
#include "vx/Trace.h"
#include "vxtest/TempDir.h"

#include <filesystem>

namespace cv {
namespace {

// Each edition has its own Properties key, so the two editions' settings never mix; the add-on
// check in StoredValuesAndTheLayoutKey relies on this.
TEST(ViewSettings, EditionKeys) {
  EXPECT_EQ(GetSettingsKey(Edition::StandAlone), "\\Software\\KestrovaSoft\\OmbrixStd\\3.x\\Properties");
  EXPECT_EQ(GetSettingsKey(Edition::AddOn), "\\Software\\KestrovaSoft\\IEOmbrix\\3.x\\Properties");
}

// Host is hidden with width 0, so a round trip also covers a zero width and a false visibility;
// Process is grouped on although it is not among the columns.
GridLayout SampleLayout() {
  GridLayout layout;
  layout.columns = {{GridColumn::URL, 0, 300, true}, {GridColumn::SeqNO, 1, 70, true}, {GridColumn::Host, 2, 0, false}};
  layout.sortColumn = GridColumn::URL;
  layout.sortAscending = false;
  layout.grouping = {GridColumn::Process};
  return layout;
}

// The golden text fixes the exact serialized form: format tag and version first, columns in stored
// order, and groupByBox written as false though SampleLayout never sets it; parsing it back and
// comparing shows nothing is lost.
TEST(GridLayoutJson, RoundTripAndGoldenText) {
  GridLayout layout = SampleLayout();
  const std::string json = GridLayoutToJson(layout);
  EXPECT_EQ(json,
            "{\"format\":\"ombrix-grid-layout\",\"version\":1,\"columns\":["
            "{\"name\":\"RequestURLColumn\",\"position\":0,\"width\":300,\"visible\":true},"
            "{\"name\":\"RequestSeqNOColumn\",\"position\":1,\"width\":70,\"visible\":true},"
            "{\"name\":\"RequestHostColumn\",\"position\":2,\"width\":0,\"visible\":false}],"
            "\"sort\":{\"column\":\"RequestURLColumn\",\"ascending\":false},\"grouping\":[\"RequestProcessColumn\"],\"groupByBox\":false}");
  EXPECT_EQ(GridLayoutFromJson(json), layout);
}

TEST(GridLayoutJson, UnknownAndMissingColumnsAreIgnored) {
  // Every case must still parse, keeping only well-formed entries with a known name: an unknown
  // name, a repeated name or a non-object entry is dropped rather than failing the whole layout,
  // so two URL entries give 1 column.
  struct Case {
    const char* json;
    size_t columns;
    const char* why;
  } cases[] = {
      {R"({"format":"ombrix-grid-layout","columns":[{"name":"FutureColumn","position":0},{"name":"RequestURLColumn","position":1}]})",
       1, "a column of a later version is left out"},
      {R"({"format":"ombrix-grid-layout","extra":{"x":1},"columns":[{"name":"RequestURLColumn"}]})", 1, "unknown fields ignored"},
      {R"({"format":"ombrix-grid-layout"})", 0, "no columns: every column keeps its place"},
      {R"({"format":"ombrix-grid-layout","columns":[{"name":"RequestURLColumn"},{"name":"RequestURLColumn"}]})", 1, "a column named twice once"},
      {R"({"format":"ombrix-grid-layout","columns":[{"name":5},"x",{"position":2}]})", 0, "malformed entries"},
  };
  for (const auto& c : cases) {
    auto layout = GridLayoutFromJson(c.json);
    ASSERT_TRUE(layout) << c.why;
    EXPECT_EQ(layout->columns.size(), c.columns) << c.why;
  }
  // Only text that is not a JSON object, or that carries another format tag, is rejected outright
  // with an empty result.
  EXPECT_FALSE(GridLayoutFromJson("not json"));
  EXPECT_FALSE(GridLayoutFromJson(R"({"format":"other"})"));
  EXPECT_FALSE(GridLayoutFromJson("[1,2]"));
}

// SeqNO, Starred, StartTick and TimeLine take positions 0 to 3 whatever was stored, keeping any
// stored width (SeqNO keeps 70); the user's other columns follow in their own order (URL, then
// Host), and the sort resets to SeqNO ascending.
TEST(GridLayoutJson, DefaultPositionsAreReimposed) {
  GridLayout layout = SampleLayout();
  ApplyDefaultColumnPositions(layout);
  ASSERT_GE(layout.columns.size(), 4u);
  EXPECT_EQ(layout.columns[0].column, GridColumn::SeqNO);
  EXPECT_EQ(layout.columns[0].width, 70) << "the stored width stays";
  EXPECT_EQ(layout.columns[1].column, GridColumn::Starred);
  EXPECT_EQ(layout.columns[2].column, GridColumn::StartTick);
  EXPECT_EQ(layout.columns[3].column, GridColumn::TimeLine);
  EXPECT_EQ(layout.columns[4].column, GridColumn::URL) << "the user's order follows";
  EXPECT_EQ(layout.columns[5].column, GridColumn::Host);
  EXPECT_EQ(layout.sortColumn, GridColumn::SeqNO);
  EXPECT_TRUE(layout.sortAscending);
}

// Both ViewSettings share one store, but the layout is saved under each edition's key, so the
// add-on finds none; save and write calls return a false value when they succeed, which is why
// they sit under ASSERT_FALSE.
TEST(ViewSettings, StoredValuesAndTheLayoutKey) {
  vxtest::TempDir dir;
  plat::SettingsStore store(plat::SettingsRoot::CurrentUser, dir.Path());
  ViewSettings standalone(store, Edition::StandAlone);
  ViewSettings addon(store, Edition::AddOn);

  EXPECT_FALSE(standalone.LoadGridLayout()) << "a first start has no layout";
  ASSERT_FALSE(standalone.SaveGridLayout(SampleLayout()));
  EXPECT_EQ(standalone.LoadGridLayout(), SampleLayout());
  EXPECT_FALSE(addon.LoadGridLayout()) << "the editions keep separate settings";

  // Common values go to a COMMON subkey of the edition's key; reading them straight from the store
  // pins that exact path and value name.
  ASSERT_FALSE(standalone.WriteCommon(kProcessesMRUValue, "/usr/bin/curl"));
  EXPECT_EQ(store.ReadString(GetSettingsKey(Edition::StandAlone) + "\\COMMON", "ProcessesMRU"), "/usr/bin/curl");
  ASSERT_FALSE(standalone.WriteProperty(kAutoScrollChecked, false));
  EXPECT_EQ(standalone.ReadProperty(kAutoScrollChecked), false);

  // Deleting reports no error whether the key exists or is already gone, and the ProcessesMRU
  // value under COMMON survives.
  EXPECT_FALSE(standalone.DeleteGridLayoutKey());
  EXPECT_FALSE(standalone.LoadGridLayout());
  EXPECT_FALSE(standalone.DeleteGridLayoutKey()) << "a missing key is no failure";
  EXPECT_EQ(standalone.ReadCommon(kProcessesMRUValue), "/usr/bin/curl") << "only the layout key goes";
}

// The trace sink is a lambda with no captures, so the lines it receives are gathered in this
// global, which is cleared before use.
std::vector<std::string> gTraces;

TEST(ViewSettings, AFailedLayoutDeletionIsTraced) {
  vxtest::TempDir dir;
  std::filesystem::create_directory(dir.File("real"));
  std::filesystem::create_directory_symlink(dir.File("real"), dir.File("link"));
  // The store is rooted through a directory symlink; there the test expects the layout-key
  // deletion to fail and DeleteGridLayoutKey to return true.
  plat::SettingsStore store(plat::SettingsRoot::CurrentUser, dir.File("link"));
  ViewSettings settings(store, Edition::StandAlone);
  gTraces.clear();
  // The previous sink is kept and put back afterwards, so later tests trace as before.
  auto old = vx::SetTraceSink([](std::string_view line) { gTraces.emplace_back(line); });
  EXPECT_TRUE(settings.DeleteGridLayoutKey());
  vx::SetTraceSink(old);
  // The view's line comes second and must start with the fixed prefix naming the action and the
  // settings error type.
  ASSERT_EQ(gTraces.size(), 2u) << "the store's report, then the view's";
  EXPECT_EQ(gTraces[1].rfind("THttpViewFrame.RestoreToV2ViewActionExecute RegDeleteKey Raised.ESettingsError:", 0), 0u)
      << gTraces[1];
}

// A program directory's last part, with any trailing slash ignored, is replaced by share/ombrix
// beside it; a topic's space becomes a hyphen in the fragment, so "capture targets" gives
// #capture-targets.
TEST(ViewSettings, HelpPaths) {
  EXPECT_EQ(DataDirForProgram("/usr/bin"), "/usr/share/ombrix");
  EXPECT_EQ(DataDirForProgram("/opt/ombrix/bin/"), "/opt/ombrix/share/ombrix");
  EXPECT_EQ(HelpFilePath("/usr/share/ombrix"), "/usr/share/ombrix/help/index.html");
  EXPECT_EQ(HelpTopicUrl("/d", "capture targets"), "file:///d/help/index.html#capture-targets");
}

}  // namespace
}  // namespace cv
