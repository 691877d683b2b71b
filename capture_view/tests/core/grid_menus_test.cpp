/*
 * Tests the grid's menus and commands. PrepareRecordMenu and PrepareViewMenu turn a facts struct
 * into a menu whose items are looked up by action name and carry caption, enabled, visible and
 * checked states. The layout helpers build the Version 2 and default views. Commands act on the
 * selected rows of a THttpViewCore, and FindNext walks an IFindTarget. Menu tests need no view;
 * command tests build a FakeGrid, a view manager and a view over four stored requests; find tests
 * use a fake target whose rows are simple indexes.
 */
#include <gtest/gtest.h>

#include "GridFixture.h"
#include "cv/GridMenus.h"

namespace {

using namespace cv;
using C = GridColumn;
using cv::test::FakeGrid;
using cv::test::StoreScope;

// Up to 50 characters are kept whole, counted as characters and not bytes; a longer text is cut to
// 50 and "..." is appended.
TEST(GridMenusTest, CaptionTextsKeepFiftyCharactersWhole) {
  const std::string fifty = "http://example.test/" + std::string(30, 'a');
  ASSERT_EQ(fifty.size(), 50u);
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {fifty, fifty},
      {fifty + "b", fifty + "..."},
      {fifty + "bcdef", fifty + "..."},
      {std::string(49, 'a') + "\xC3\xA9", std::string(49, 'a') + "\xC3\xA9"},  // 50 characters, 51 bytes
      {std::string(50, 'a') + "\xC3\xA9", std::string(50, 'a') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortenCaptionText(c.text), c.shown) << c.text;

  RecordMenuFacts facts;
  facts.shownUrl = fifty;
  // The navigate caption quotes the URL after the same shortening.
  EXPECT_EQ(PrepareRecordMenu(facts)["NavigateURLAction"].caption, "Navigate to \"" + fifty + "\"");
  facts.shownUrl = fifty + "b";
  const auto menu = PrepareRecordMenu(facts);
  EXPECT_EQ(menu["NavigateURLAction"].caption, "Navigate to \"" + fifty + "...\"");
  EXPECT_EQ(menu["ClearAndNavigateURLAction"].caption, "Clear And Navigate to \"" + fifty + "...\"");
  EXPECT_TRUE(menu["NavigateURLAction"].enabled);
}

TEST(GridMenusTest, RecordMenuAdaptsToItsGrid) {
  RecordMenuFacts facts;
  // Nothing focused: the copy caption quotes an empty text; no shown request: navigation disabled
  // with the form's captions.
  auto menu = PrepareRecordMenu(facts);
  // A default facts struct has no focused cell and no shown URL.
  EXPECT_EQ(menu["GrdCopyCellAction"].caption, "Copy Cell \"\"");
  EXPECT_FALSE(menu["NavigateURLAction"].enabled);
  EXPECT_EQ(menu["NavigateURLAction"].caption, "Navigate To URL");
  EXPECT_FALSE(menu["ViewRawDataAction"].visible);
  EXPECT_TRUE(menu["DeleteSelectedAction"].visible);

  // On a detail grid: copy, export, select all and raw data only.
  struct Case {
    GridKind grid;
    bool rawData;
  } cases[] = {{GridKind::Detail, true}, {GridKind::DetailCache, false}, {GridKind::DetailTiming, false}};
  for (const auto& c : cases) {
    facts.grid = c.grid;
    menu = PrepareRecordMenu(facts);
    std::vector<std::string> shown;
    // Items with a non-empty parent belong to a submenu, so only visible top-level entries that
    // are not separators are collected.
    for (size_t i = 0; i < menu.items.size(); ++i)
      if (menu.states[i].visible && !menu.items[i].separator && menu.items[i].parent.empty())
        shown.emplace_back(menu.items[i].name);
    std::vector<std::string> expected{"GrdCopyCellAction", "GrdCopyRowAction", "GrdCopyAllRowAction",
                                      "ExportGridMenu", "GrdSelectAllRowAction"};
    if (c.rawData) expected.push_back("ViewRawDataAction");
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(menu["ViewRawDataAction"].enabled);
  }
}

TEST(GridMenusTest, CompareNeedsExactlyTwoRowsAndBuilderItemsWaitForTheirWindows) {
  RecordMenuFacts facts;
  facts.requestFocused = true;
  for (int selected : {0, 1, 2, 3}) {
    facts.selectedCount = selected;
    const auto menu = PrepareRecordMenu(facts);
    for (const auto name : {"CompareDecompressedAction", "CompareRawAction", "CompareHeadersAction"})
      EXPECT_EQ(menu[name].enabled, selected == 2) << name << " " << selected;
    EXPECT_EQ(menu["DeleteSelectedAction"].enabled, selected > 0);
    EXPECT_TRUE(menu["ResetCompareProgramAction"].enabled);
  }
  // Present but disabled while the request builder and its client are not there.
  auto menu = PrepareRecordMenu(facts);
  EXPECT_TRUE(menu["ReissueSelectedAction"].visible);
  EXPECT_FALSE(menu["ReissueSelectedAction"].enabled);
  EXPECT_FALSE(menu["SendToRequestBuilderAction"].enabled);
  facts.requestBuilderAvailable = facts.reissueAvailable = true;
  menu = PrepareRecordMenu(facts);
  EXPECT_TRUE(menu["ReissueSelectedAction"].enabled);
  facts.requestFocused = false;
  // Sending to the request builder also needs a focused request, not just an available builder.
  EXPECT_FALSE(PrepareRecordMenu(facts)["SendToRequestBuilderAction"].enabled);
}

TEST(GridMenusTest, OnlyHttpAndHttpsUrlsOpen) {
  struct Case {
    const char* url;
    bool open;
  } cases[] = {
      {"http://a.test/", true},   {"HTTPS://a.test/x?y", true}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"ms-settings:x", false}, {"http:relative", false},
      {"", false},                {"http://a b/", false},      {"ftp://a.test/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOpenableUrl(c.url), c.open) << c.url;
}

TEST(GridMenusTest, ViewMenuReadsItsChecksBack) {
  ViewMenuFacts facts;
  facts.groupedByProcess = true;
  facts.timelineShown = false;
  auto menu = PrepareViewMenu(facts);
  EXPECT_TRUE(menu["GroupByProcessAction"].checked);
  EXPECT_FALSE(menu["GroupByWebPageAction"].checked);
  EXPECT_FALSE(menu["ShowTimelineColumnAction"].checked);
  EXPECT_EQ(menu["Version2ViewAction"].caption, "Classic View (Version 2)");
  facts.isAddon = true;
  EXPECT_FALSE(PrepareViewMenu(facts)["GroupByProcessAction"].visible);
}

TEST(GridMenusTest, ProcessGroupingReplacesPageGrouping) {
  std::vector<GridColumn> grouping{C::Verb, C::WebPageID};
  // Turning process grouping on drops the WebPageID grouping and keeps Verb ahead of it; turning
  // it off removes it.
  SetGrouping(grouping, C::Process, true);
  EXPECT_EQ(grouping, (std::vector<GridColumn>{C::Verb, C::Process}));
  SetGrouping(grouping, C::Process, false);
  EXPECT_EQ(grouping, std::vector<GridColumn>{C::Verb});
}

// Both editions are checked; they differ only in the default grouping.
TEST(GridMenusTest, Version2LayoutAndBack) {
  for (bool addon : {false, true}) {
    const ViewLayout v2 = Version2View(addon);
    EXPECT_TRUE(v2.grid.grouping.empty());
    EXPECT_FALSE(ColumnVisible(v2.grid, C::TimeLine));
    EXPECT_FALSE(v2.summaryPanelShown);
    EXPECT_EQ(ColumnPosition(v2.grid, C::SeqNO), 0);
    EXPECT_EQ(ColumnPosition(v2.grid, C::Starred), 1);
    EXPECT_EQ(ColumnPosition(v2.grid, C::TimeStart), 2);
    // The third entry of columns also carries position 2.
    EXPECT_EQ(v2.grid.columns[2].position, 2);
    EXPECT_TRUE(ColumnVisible(v2.grid, C::TimeStart));
    EXPECT_FALSE(ColumnVisible(v2.grid, C::StartTick));

    const ViewLayout restored = RestoreToDefaultView(addon);
    // The add-on edition groups by web page and the stand-alone edition by process.
    EXPECT_EQ(restored.grid.grouping, std::vector<GridColumn>{addon ? C::WebPageID : C::Process});
    EXPECT_TRUE(ColumnVisible(restored.grid, C::TimeLine));
    EXPECT_TRUE(ColumnVisible(restored.grid, C::StartTick));
    EXPECT_FALSE(ColumnVisible(restored.grid, C::TimeStart));
    EXPECT_EQ(ColumnPosition(restored.grid, C::StartTick), 2);
    EXPECT_EQ(ColumnPosition(restored.grid, C::TimeLine), 3);
    EXPECT_EQ(restored.grid.sortColumn, C::SeqNO);
    EXPECT_TRUE(restored.summaryPanelShown);
  }
}

TEST(GridMenusTest, DefaultColumnsFitAFirstScreen) {
  for (const auto& l : {DefaultViewLayout(false), RestoreToDefaultView(false), Version2View(false)}) {
    int width = 0;
    for (const auto& c : l.grid.columns)
      if (c.visible) width += c.width;
    // 1,280 pixels less the window frame, the tree's indent and a scroll bar.
    EXPECT_LE(width, 1280 - 14 - 20 - 16);
  }
}

// ---- Commands over a view ----

class GridCommandsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the store and manager exist before view_.
  // grid_.engine can only point at the view's engine once the view has been built, and RefreshGrid
  // runs after the four rows are added.
  GridCommandsTest() : view_(grid_, manager_, store_.Setup()) {
    grid_.engine = &view_.Engine();
    for (int i = 0; i < 4; ++i) {
      all_.push_back(store_.Add({.url = "http://a.test/" + std::to_string(i)}));
      view_.AddOrUpdateGridRow(all_.back());
    }
    view_.RefreshGrid();
  }
  std::vector<std::string> Urls() {
    std::vector<std::string> out;
    for (const auto& r : view_.GetVisibleRequests()) out.push_back(r->GetURL());
    return out;
  }

  StoreScope store_;
  THttpViewManager manager_{Edition::StandAlone, store_.Setup().store};
  FakeGrid grid_;
  THttpViewCore view_;
  std::vector<Ref<wi::IwiRequest>> all_;
};

TEST_F(GridCommandsTest, DeleteAllUnselectedKeepsExactlyTheSelection) {
  // The selection is given as row indexes; the URLs that remain come back in grid order, not in
  // selection order.
  grid_.selected = {3, 1};
  DeleteAllUnselectedRecords(view_);
  EXPECT_EQ(Urls(), (std::vector<std::string>{"http://a.test/1", "http://a.test/3"}));
  // Removing rows from the view leaves every request in the store.
  for (const auto& r : all_) EXPECT_EQ(store_.controller->store->Find(r->GetObjGUID()), r);  // still stored
}

TEST_F(GridCommandsTest, DeleteSelectedAndDeletingEveryRowClearsTheView) {
  grid_.selected = {0, 2};
  DeleteSelectedRecords(view_);
  EXPECT_EQ(Urls(), (std::vector<std::string>{"http://a.test/1", "http://a.test/3"}));
  grid_.selected = {};
  DeleteSelectedRecords(view_);  // nothing selected: nothing happens
  EXPECT_EQ(Urls().size(), 2u);
  grid_.selected = {0, 1};
  DeleteSelectedRecords(view_);
  EXPECT_TRUE(Urls().empty());
  // Deleting the last rows also empties the engine.
  EXPECT_EQ(view_.Engine().RecordCount(), 0);
}

TEST_F(GridCommandsTest, StarsGoOnTheSelectedRequests) {
  grid_.selected = {1, 2};
  SetStarredOfSelected(view_, true);
  // The requests are captured once; the later checks read the same objects after the second call.
  const auto all = view_.GetVisibleRequests();
  EXPECT_FALSE(all[0]->GetStarred());
  EXPECT_TRUE(all[1]->GetStarred());
  EXPECT_TRUE(all[2]->GetStarred());
  grid_.selected = {2};
  SetStarredOfSelected(view_, false);
  EXPECT_FALSE(all[2]->GetStarred());
  EXPECT_TRUE(all[1]->GetStarred());
}

// ---- Find ----

// Rows: a group row, then records 0..n-1; records whose mark is set match.
class FakeFindTarget : public IFindTarget {
 public:
  explicit FakeFindTarget(std::vector<bool> matches) : matches_(std::move(matches)) {}
  void ExpandAll() override { ++expanded; }
  int RowCount() override { return static_cast<int>(matches_.size()) + 1; }
  // Row 0 is the group row, so record r sits at row r + 1.
  int32_t RecordAtRow(int row) override { return row - 1; }
  int RowOfRecord(int32_t record) override { return record + 1; }
  int32_t FocusedRecord() override { return focused; }
  void FocusRecord(int32_t record) override { focused = record; }
  void MakeVisible(int32_t) override {}
  bool Matches(int32_t record) override { return matches_[static_cast<size_t>(record)]; }
  // Reports a match inside the focused request detailMatches times, then stops.
  bool FindNextInDetail() override { return detailMatches-- > 0; }
  void ShowMatch(int32_t record) override { shown.push_back(record); }
  void NotFound(const std::string& tip) override { tips.push_back(tip); }

  int32_t focused = -1;
  int expanded = 0, detailMatches = 0;
  std::vector<int32_t> shown;
  std::vector<std::string> tips;

 private:
  std::vector<bool> matches_;
};

TEST(GridFindTest, WalksDownFromTheFocusedRowAndAsksTheDetailViewFirst) {
  FakeFindTarget t({false, true, false, true});
  FindState state;
  EXPECT_TRUE(FindNext(t, state, "x", false));
  EXPECT_EQ(t.focused, 1);
  // The first call expands every group once, then moves focus from nothing (-1) to record 1.
  EXPECT_EQ(t.expanded, 1);
  t.detailMatches = 1;  // a second match inside the same request
  EXPECT_TRUE(FindNext(t, state, "x", false));
  // The detail view's extra match keeps focus on record 1 and is not passed to ShowMatch, so shown
  // ends as {1, 3}.
  EXPECT_EQ(t.focused, 1);
  EXPECT_TRUE(FindNext(t, state, "x", false));
  EXPECT_EQ(t.focused, 3);
  // After record 3 nothing matches, so the call returns false and adds the not-found tip once.
  EXPECT_FALSE(FindNext(t, state, "x", false));
  EXPECT_EQ(t.tips, std::vector<std::string>{"Search string \"x\" not found."});
  EXPECT_EQ(t.shown, (std::vector<int32_t>{1, 3}));
}

TEST(GridFindTest, UpwardFromTheFirstRowGivesTheNotFoundTip) {
  FakeFindTarget t({true, false});
  t.focused = 0;
  FindState state;
  state.foundRecord = 0;  // the first row was the last match
  // Going upward from record 0, only the group row is above it, so the tip is given and focus
  // stays on record 0.
  EXPECT_FALSE(FindNext(t, state, "needle", true));
  EXPECT_EQ(t.tips, std::vector<std::string>{"Search string \"needle\" not found."});
  EXPECT_EQ(t.focused, 0);
}

}  // namespace
