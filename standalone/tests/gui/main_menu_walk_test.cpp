// Every item of the main window's menus, walked as the user opens them, for a fixed selection in the
// request grid (no row, one row, two rows): shown, enabled or disabled as the table says, and none
// enabled without something to do. The window is built as the program builds it.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMenuBar>
#include <QTreeView>

#include "ActionWalk.h"
#include "cv/AutoUpdate.h"
#include "cv/ViewManager.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/models/RequestGridModel.h"
#include "plat/Settings.h"
#include "sa/StdOmbrixType.h"
#include "satest/TestProgram.h"
#include "sqt/StdOmbrixForm.h"
#include "sqt/StdProgram.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"
#include "wi/OmbrixType.h"
#include "wi/ProcessFiles.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"

namespace {

using cvqt::test::ActionCase;
using cvqt::test::Is;
using cvqt::test::Selection;
using vx::Ref;

// Short names for the three states, so each row of kMainMenu reads as a compact triple whose
// columns follow the selection order: no row, one row, two rows.
constexpr Is On = Is::On, Off = Is::Off, Gone = Is::Gone;

// The items by caption path; columns: no row, one row, two rows selected (the first one focused).
constexpr ActionCase kMainMenu[] = {
    {"File > Load...", {On, On, On}, "loads a log"},
    {"File > Save...", {On, On, On}, "saves the visible requests (an empty grid says so)"},
    {"File > Export to XML...", {On, On, On}, "Save menu"},
    {"File > Export to XML... (without Response Stream)", {On, On, On}, "Save menu"},
    {"File > Export To Excel File...", {On, On, On}, "Save menu"},
    {"File > Export To HTML File...", {On, On, On}, "Save menu"},
    {"File > Export To Text File...", {On, On, On}, "Save menu"},
    {"File > Export URL List to Text File...", {On, On, On}, "Save menu"},
    {"File > Export Response Content to Dir...", {On, On, On}, "Save menu"},
    {"File > Exit", {On, On, On}, "closes the window"},
    {"Action > Start", {On, On, On}, "the capture targets"},
    {"Action > Start > Current Session", {On, On, On}, "capture target"},
    {"Action > Start > All Sessions", {On, On, On}, "capture target"},
    {"Action > Start > New Process...", {On, On, On}, "capture target"},
    {"Action > Start > Reopen Process", {On, On, On}, "the recent programs (none yet)"},
    {"Action > Start > Select a Running Process...", {On, On, On}, "capture target"},
    {"Action > Stop", {On, On, On}, "capture runs in the fixture"},
    {"Action > Clear", {On, On, On}, "clears the session"},
    {"Action > Find", {On, On, On}, "the view's finder"},
    {"View > Group By Process", {On, On, On}, "grouping"},
    {"View > Group By Webpage", {On, On, On}, "grouping"},
    {"View > Show Timeline Column", {On, On, On}, "column"},
    {"View > Show Summary Panel", {On, On, On}, "the detail view has its panel"},
    {"View > Show Group by box", {On, On, On}, "group-by box"},
    {"View > Restore to Default View", {On, On, On}, "layout"},
    {"View > Classic View (Version 2)", {On, On, On}, "layout"},
    {"View > Best Fit (all columns)", {On, On, On}, "layout"},
    {"View > Customize Columns...", {On, On, On}, "column chooser"},
    {"View > Collapse All", {On, On, On}, "groups"},
    {"View > Expand All", {On, On, On}, "groups"},
    {"View > Switch to tab >>", {On, On, On}, "the detail view's pages"},
    {"View > Switch to tab >> > *", {On, On, On}, "one item a page"},
    {"View > Auto Scroll", {On, On, On}, "check item"},
    {"View > Stay On Top", {On, On, On}, "check item"},
    {"Grid > Add Star", {Off, On, On}, "stars the selected rows"},
    {"Grid > Remove Star", {Off, On, On}, "stars the selected rows"},
    {"Grid > Copy Cell \"*", {On, On, On}, "copies the focused cell (empty without one)"},
    {"Grid > Copy selected rows", {On, On, On}, "grid actions"},
    {"Grid > Copy all rows", {On, On, On}, "grid actions"},
    // The detail view keeps showing the first request taken when the focus leaves the rows.
    {"Grid > Clear And Navigate to \"*", {On, On, On}, "the URL of the request on show"},
    {"Grid > Navigate to \"*", {On, On, On}, "the URL of the request on show"},
    {"Grid > Export Grid", {On, On, On}, "grid actions"},
    {"Grid > Export Grid > Export To Excel...", {On, On, On}, "grid actions"},
    {"Grid > Export Grid > Export To XML...", {On, On, On}, "grid actions"},
    {"Grid > Export Grid > Export To HTML...", {On, On, On}, "grid actions"},
    {"Grid > Export Grid > Export To Text...", {On, On, On}, "grid actions"},
    {"Grid > Compare", {On, On, On}, "compare tool"},
    {"Grid > Compare > Compare(Decompression and No Chunked)", {Off, Off, On}, "exactly two rows"},
    {"Grid > Compare > Compare(Raw Data)", {Off, Off, On}, "exactly two rows"},
    {"Grid > Compare > Compare(Only Headers)", {Off, Off, On}, "exactly two rows"},
    {"Grid > Compare > Reset Compare Program...", {On, On, On}, "chooses the compare program"},
    {"Grid > Send It to Request Builder", {Off, On, On}, "needs a focused request"},
    {"Grid > Reissue Selected Requests", {Off, On, On}, "needs a focused request"},
    {"Grid > Delete Selected Records", {Off, On, On}, "needs a selection"},
    {"Grid > Delete All UnSelected Records", {Off, On, On}, "needs a selection"},
    {"Grid > Select all rows", {On, On, On}, "grid actions"},
    {"Grid > View Raw Data...", {Gone, Gone, Gone}, "detail grids only"},
    {"Filter > Customize Current Filter...", {On, On, On}, "filter dialog"},
    {"Filter > Save Current Filter...", {On, On, On}, "filter file"},
    {"Filter > Refresh Filters", {On, On, On}, "filter list"},
    {"Tools > HTTP Request Builder...", {On, On, On}, "the program installs the builder"},
    {"Tools > Text Encode/Decode...", {On, On, On}, "tool window"},
    {"Tools > JSON Viewer...", {On, On, On}, "tool window"},
    {"Tools > Clear Cache", {On, On, On}, "opens on the browser cache tools"},
    {"Tools > Clear Cache > *", {Off, Off, Off}, "\" (WinInet Only)\": no system-wide browser cache here"},
    {"Tools > Clear Cookie", {On, On, On}, "opens on the browser cookie tools"},
    {"Tools > Clear Cookie > *", {Off, Off, Off}, "\" (WinInet Only)\": no system-wide cookie store here"},
    {"Help > Help", {On, On, On}, "opens the help"},
    {"Help > Check Update...", {On, On, On}, "update check"},
    {"Help > Enable Automatic Update", {On, On, On}, "check item"},
    {"Help > About", {On, On, On}, "about box"},
};

// Each test gets a fresh fixture: a temporary folder, a settings folder pointed into it, a view
// manager and the program built over them. The destructor tears the program down and empties the
// process-wide state it filled, so the next test starts from nothing.
class MainMenuWalkTest : public ::testing::Test {
 protected:
  // Members are built in declaration order before this body runs, so dir_, the settings variable,
  // views_ and parts_ already exist when the program is constructed here.
  MainMenuWalkTest() {
    // Set before the update module is swapped and the program is built, so that construction sees
    // the flag already off.
    wi::SetIsIEAddon(false);
    // An update module of the test's own: no fetcher, so nothing goes to the network.
    previousUpdate_ = cv::SetAutoUpdateDataModule(std::make_unique<cv::TAutoUpdateDataModule>(
        cv::TAutoUpdateDataModule::Parts{nullptr, nullptr, dir_.File("lock"), "https://u/", "3.0.0.0"}));
    // The program's object graph, as main() builds it.
    program_ = std::make_unique<sqt::TStdProgram>(
        views_, satest::TestProgramOptions(dir_.Path(), TAPLIN_LIBRARY, parts_));
    // Raw pointers into program_; they are valid only while program_ lives, and the destructor
    // resets program_ before anything else.
    form_ = &program_->Form();
    controller_ = &program_->Controller();
  }
  // The program goes first, while views_ and the swapped-in update module it was built with still
  // exist; the process-wide managers are then emptied and the previous update module put back.
  ~MainMenuWalkTest() override {
    program_.reset();
    // GetAllRequestsSummary can return null, hence the check before clearing the requests the test
    // captured.
    if (auto all = views_.GetAllRequestsSummary()) all->Clear();
    wi::SetOmbrixType(nullptr);
    wi::WebPageInfoMgr()->Clear();
    wi::ProcessInfoMgr()->Clear();
    // Hands back the module saved in the constructor; the move leaves previousUpdate_ empty.
    cv::SetAutoUpdateDataModule(std::move(previousUpdate_));
  }

  // Capture started as the user starts it (Start, with the fake injector), three captured requests
  // of one process, the group expanded, and the selection.
  void CaptureAndSelect(Selection selection) {
    cvqt::THttpViewFrame& view = form_->GetView();
    // Capture is started through the Start action, as the user starts it, so the walk sees
    // whatever state that path leaves behind.
    view.CaptureControls().StartAction().trigger();
    ASSERT_TRUE(views_.IsCapturing());
    // All three requests name the same process, so the grid shows a single group at top-level row
    // 0, with the requests as its children.
    for (const char* url : {"https://a.example/1", "https://a.example/2", "https://a.example/3"}) {
      auto r = wi::NewRequest(true);
      r->SetProcessName("curl[8]");
      r->SetOR_Verb("GET");
      r->SetURL(url);
      r->SetOR_ObjectName("/");
      r->SetResponseRawHeaders("HTTP/1.1 200 OK\r\n");
      // Each request is added to the request manager and also handed to the view, which queues it
      // rather than showing it at once.
      r->MarkChanged();
      controller_->GetRequestMgr()->Add(r);
      view.Core().DoReceivedRequest(r);
    }
    // Runs the flush the timer would run, so the queued requests are rows in the model before it
    // is indexed below, without waiting for a timer tick.
    view.Core().OnFlushTimer();
    cvqt::RequestGridModel& model = view.Model();
    // The grid is grouped, so row 0 at the top level is the group; the requests are reached with
    // this index as their parent.
    const QModelIndex group = model.index(0, 0);
    // Expanded so that the child rows are shown, as they would be for a user who opens the group.
    view.GroupTree().expand(group);
    QItemSelectionModel* s = view.RequestGrid().selectionModel();
    // The first row taken is focused: no selection means no focused row either.
    s->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    // For no selection the cleared current index above is the whole state: nothing is focused and
    // nothing is selected.
    if (selection == Selection::None) return;
    // ClearAndSelect with Rows makes the group's first request the current (focused) row and the
    // only selected row, across all its columns.
    s->setCurrentIndex(model.index(0, 0, group), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // select() with Select adds row 1 without clearing and does not move the current index, so for
    // two rows row 0 stays the focused one.
    if (selection == Selection::TwoRows)
      s->select(model.index(1, 0, group), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // Declared first, so it is built first and destroyed last; everything written into it by the
  // program and settings outlives no member.
  vxtest::TempDir dir_;
  // Initialized from dir_, which is declared above and so already built; it points the settings
  // folder variable at the temporary folder.
  vxtest::ScopedEnv settings_{plat::kSettingsFolderVariable, dir_.Path().c_str()};
  // Passed by reference to the program; declared before program_, so it outlives the program.
  cv::THttpViewManager views_;
  // Handed to the test program options in the constructor; declared before program_, so it lives
  // as long as the program does.
  satest::TestProgramParts parts_;
  // Holds the update module that was in place before the constructor swapped it out.
  std::unique_ptr<cv::TAutoUpdateDataModule> previousUpdate_;
  // Built last in the constructor body and reset first in the destructor.
  std::unique_ptr<sqt::TStdProgram> program_;
  sqt::TStdOmbrixForm* form_ = nullptr;
  sa::TwiStdOmbrixType* controller_ = nullptr;
};

// Each test builds its own fixture, so each selection starts from a freshly built program and a
// fresh capture, with no state left by the others.
TEST_F(MainMenuWalkTest, NoSelection) {
  CaptureAndSelect(Selection::None);
  cvqt::test::CheckWalk(cvqt::test::WalkMenuBar(form_->MainMenu1()), kMainMenu, Selection::None);
}

// The same table is checked against the one-row column: items needing a focused or selected
// request are on, while the two-row compare items stay off.
TEST_F(MainMenuWalkTest, OneRow) {
  CaptureAndSelect(Selection::OneRow);
  cvqt::test::CheckWalk(cvqt::test::WalkMenuBar(form_->MainMenu1()), kMainMenu, Selection::OneRow);
}

// Two rows selected is the only case in which the compare items are on.
TEST_F(MainMenuWalkTest, TwoRows) {
  CaptureAndSelect(Selection::TwoRows);
  cvqt::test::CheckWalk(cvqt::test::WalkMenuBar(form_->MainMenu1()), kMainMenu, Selection::TwoRows);
}

}  // namespace
