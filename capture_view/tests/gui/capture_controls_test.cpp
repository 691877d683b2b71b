/*
 * GUI tests for the view frame's capture toolbar, the process picker, the wait window and the grid
 * layout that survives a restart. RecordingScope installs a controller that logs Start and Stop
 * over the scope's store and puts the program in stand-alone mode. The fixture wires a view
 * manager to that recorder and registers the frame's core as a view, so a toolbar action passes
 * from the frame through the controls and the manager to the recorder, and the test checks the
 * recorded call strings. The picker tests use a real forked child or a fake /proc tree.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <filesystem>
#include <fstream>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "GridFixture.h"
#include "Snapshot.h"
#include "cv/CaptureTargets.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/ProcessesForm.h"
#include "cvqt/forms/WaitOperationForm.h"
#include "cvqt/models/RequestGridModel.h"
#include "plat/Settings.h"
#include "wi/WinInetUtil.h"
#include "vxtest/TempDir.h"

namespace cvqt {
namespace {

using cv::GridColumn;

// A controller that records its calls over a scope's store.
struct RecordingScope : cv::test::StoreScope {
  // Only Start and Stop are overridden, each logging its owner argument; every other call goes to
  // StoreController.
  struct Recorder : cv::test::StoreController {
    void Start(int32_t owner) override { calls.push_back("Start " + std::to_string(owner)); }
    void Stop(int32_t owner) override { calls.push_back("Stop " + std::to_string(owner)); }
    std::vector<std::string> calls;
  };
  // The stand-alone program's view (the add-on's Start has no menu of targets).
  RecordingScope() : wasAddon(wi::IsIEAddon()) {
    wi::SetIsIEAddon(false);
    // The recorder takes the scope controller's store, so requests added through the scope are in
    // the store the recorder serves.
    recorder->store = controller->store;
    wi::SetOmbrixType(recorder);
  }
  ~RecordingScope() { wi::SetIsIEAddon(wasAddon); }
  bool wasAddon;
  vx::Ref<Recorder> recorder = vx::MakeRef<Recorder>();
};

class CaptureControlsGuiTest : public ::testing::Test {
 protected:
  CaptureControlsGuiTest() {
    // Every pid counts as running, so a picked process such as 321 is accepted though no such
    // process exists.
    manager_.SetProcessRunningTest([](int32_t) { return true; });
    manager_.SetCaptureController(scope_.recorder);
    // The frame's core is registered so the manager's button and notification calls reach this
    // frame; the destructor body runs before frame_ and manager_ are destroyed, so the manager
    // never keeps a pointer to a gone view.
    manager_.RegisterView(&frame_.Core());
    frame_.resize(900, 420);
  }
  ~CaptureControlsGuiTest() override { manager_.UnregisterView(&frame_.Core()); }
  THttpCaptureControls& Controls() { return frame_.CaptureControls(); }
  std::vector<std::string>& Calls() { return scope_.recorder->calls; }

  RecordingScope scope_;
  test::PromptRecorder prompts_;
  cv::THttpViewManager manager_;
  // frame_ is declared after scope_ and manager_ so that both exist when it is built from them.
  THttpViewFrame frame_{scope_.Setup(cv::Edition::StandAlone), nullptr, &manager_};
};

TEST_F(CaptureControlsGuiTest, ShortcutsTriggerTheActions) {
  frame_.show();
  // The window is made active and the grid focused so that the shortcuts arrive as real key
  // presses; F9 then starts with the default Current Session target, logged as "Start -20".
  QApplication::setActiveWindow(&frame_);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame_));
  frame_.RequestGrid().setFocus();
  EXPECT_EQ(Controls().StartAction().shortcut(), QKeySequence(Qt::Key_F9));
  EXPECT_EQ(Controls().StopAction().shortcut(), QKeySequence(Qt::Key_F2));
  EXPECT_EQ(Controls().ClearAction().shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
  EXPECT_EQ(Controls().StartAction().toolTip(), "Start Logging");
  EXPECT_TRUE(Controls().StopAction().isChecked()) << "stopped at start";

  QTest::keyClick(&frame_.RequestGrid(), Qt::Key_F9);
  EXPECT_EQ(Calls(), std::vector<std::string>{"Start -20"});
  EXPECT_TRUE(Controls().StartAction().isChecked());
  EXPECT_FALSE(Controls().StopAction().isChecked());
  EXPECT_TRUE(Controls().Core().GetIsLogging());

  auto request = scope_.Add();
  // The core only moves received requests into its engine on FlushTodoRequests; without the flush
  // the count would still be 0.
  frame_.Core().DoReceivedRequest(request);
  frame_.Core().FlushTodoRequests();
  ASSERT_EQ(frame_.Core().Engine().RequestCount(), 1);
  // Ctrl+L empties the engine's rows but does not stop the manager's capture.
  QTest::keyClick(&frame_.RequestGrid(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(frame_.Core().Engine().RequestCount(), 0) << "Ctrl+L clears";
  EXPECT_TRUE(manager_.IsCapturing()) << "capture goes on";

  QTest::keyClick(&frame_.RequestGrid(), Qt::Key_F2);
  EXPECT_EQ(Calls().back(), "Stop -20");
  EXPECT_TRUE(Controls().StopAction().isChecked());
  EXPECT_FALSE(Controls().Core().GetIsLogging());
}

// Pause stops the core's logging while Start stays checked and no Stop reaches the controller;
// triggering Pause again resumes logging.
TEST_F(CaptureControlsGuiTest, PauseKeepsTheCaptureState) {
  Controls().StartAction().trigger();
  Controls().PauseAction().trigger();
  EXPECT_TRUE(Controls().PauseAction().isChecked());
  EXPECT_TRUE(frame_.Core().PauseDown());
  EXPECT_TRUE(Controls().StartAction().isChecked());
  EXPECT_FALSE(Controls().Core().GetIsLogging());
  Controls().PauseAction().trigger();
  EXPECT_TRUE(Controls().Core().GetIsLogging());
}

TEST_F(CaptureControlsGuiTest, StartMenuTargets) {
  QMenu* menu = Controls().StartLogPopupMenu();
  ASSERT_NE(menu, nullptr);
  QStringList captions;
  // Separators are recorded as "-" so that the menu's whole order, separators included, is
  // compared at once.
  for (QAction* a : menu->actions()) captions << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(captions, (QStringList{"Current Session", "All Sessions", "-", "New Process...", "Reopen Process", "-",
                                   "Select a Running Process..."}));
  EXPECT_TRUE(Controls().CurrentSessionItem()->isChecked());

  Controls().StartAction().trigger();
  // Picking another target while capturing stops the running capture before starting the new one:
  // Start -20, Stop -20, Start -19.
  Controls().AllSessionsItem()->trigger();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Start -20", "Stop -20", "Start -19"}));
  EXPECT_TRUE(Controls().AllSessionsItem()->isChecked());
  EXPECT_FALSE(Controls().CurrentSessionItem()->isChecked());

  // A picked process; then a picker closed with Cancel leaves the target as it was.
  Controls().pickProcess = [](QWidget*) { return std::optional<cv::ProcessEntry>({"curl", 321, "/usr/bin/", 0, false}); };
  Controls().SelectProcessItem()->trigger();
  EXPECT_EQ(Controls().SelectProcessItem()->text(), "Select a Process...(curl[321])");
  EXPECT_EQ(Controls().Core().CaptureTarget(), 321);
  EXPECT_TRUE(Controls().CheckProcessValidTimer().isActive());
  Controls().pickProcess = [](QWidget*) { return std::optional<cv::ProcessEntry>(); };
  Controls().AllSessionsItem()->trigger();
  const auto calls = Calls().size();
  Controls().SelectProcessItem()->trigger();
  EXPECT_EQ(Controls().Core().CaptureTarget(), wi::ALL_SESSIONS);
  EXPECT_TRUE(Controls().AllSessionsItem()->isChecked()) << "the check mark stays where it was";
  EXPECT_EQ(Calls().size(), calls) << "no restart";

  // A remembered program that is gone: the error box.
  Controls().Core().SetProcessList("/no/such/program");
  ASSERT_EQ(Controls().ReopenMenu()->actions().size(), 1);
  Controls().ReopenMenu()->actions()[0]->trigger();
  EXPECT_EQ(prompts_.errors, QStringList{"Can't find File\"/no/such/program\"."});
}

// The toolbar with the Start menu open, as one picture: the view's window with the menu drawn where
// it pops up.
TEST_F(CaptureControlsGuiTest, SnapshotOfTheToolbarWithTheStartMenuOpen) {
  Controls().Core().SetProcessList("/usr/bin/curl,/usr/bin/wget,/home/user/bin/fetch-reports");
  frame_.show();
  QApplication::processEvents();
  QMenu* menu = Controls().StartLogPopupMenu();
  QToolButton* button = Controls().StartButton();
  // The popup menu is a window of its own and is missing from the frame's grab, so it is painted
  // onto the frame's image at the button's lower-left corner, mapped into frame coordinates.
  const QPoint at = button->mapTo(&frame_, QPoint(0, button->height()));
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  QApplication::processEvents();
  QImage image = frame_.grab().toImage();
  {
    QPainter painter(&image);
    painter.drawPixmap(at, menu->grab());
  }
  menu->hide();
  // The snapshot directory is created first, so the save does not fail on a missing directory.
  QDir().mkpath(OMBRIX_SNAPSHOT_DIR);
  EXPECT_TRUE(image.save(QString(OMBRIX_SNAPSHOT_DIR) + "/capture_toolbar_start_menu.png"));
  test::Snapshot(frame_, "capture_toolbar");
}

// ---- The process picker ----

int RowOf(TProcessesForm& form, int32_t pid) {
  // Scans column 1, the pid column, and returns the first matching row, or -1 when none matches.
  auto* model = form.Grid().model();
  for (int r = 0; r < model->rowCount(); ++r)
    if (model->index(r, 1).data().toInt() == pid) return r;
  return -1;
}

TEST(ProcessesForm, RefreshSeesAChildAndDropsItAfterItEnds) {
  cv::ProcessListOptions options = cv::DefaultProcessListOptions();
  options.showSystem = true;  // the tests may run as root
  TProcessesForm form(nullptr, options);
  EXPECT_EQ(form.windowTitle(), "Attach to process");
  EXPECT_EQ(form.ShowSystem().text(), "System Processs");
  // The child waits in pause until it is killed; the grid only changes on Refresh, so the child is
  // absent before the first click.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_EQ(RowOf(form, child), -1);
  form.RefreshButton().click();
  EXPECT_GE(RowOf(form, child), 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  form.RefreshButton().click();
  EXPECT_EQ(RowOf(form, child), -1);
}

TEST(ProcessesForm, DoubleClickIsOkAndThePidSortsByNumber) {
  cv::ProcessListOptions options = cv::DefaultProcessListOptions();
  options.showSystem = true;
  TProcessesForm form(nullptr, options);
  form.show();
  const int row = RowOf(form, ::getpid());
  ASSERT_GE(row, 0);
  QTreeView& grid = form.Grid();
  const QModelIndex index = grid.model()->index(row, 0);
  grid.scrollTo(index);
  QSignalSpy accepted(&form, &QDialog::accepted);
  const QPoint at = grid.visualRect(index).center();
  // The first click selects the row and the double click accepts the dialog exactly once with this
  // test's own pid.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(accepted.count(), 1);
  EXPECT_EQ(form.ChosenProcessId(), ::getpid());

  // The strictly rising check fails if pids sort as text, where "100" would come before "99".
  grid.sortByColumn(1, Qt::AscendingOrder);
  int previous = -1;
  for (int r = 0; r < grid.model()->rowCount(); ++r) {
    const int pid = grid.model()->index(r, 1).data().toInt();
    EXPECT_GT(pid, previous);
    previous = pid;
  }
}

TEST(ProcessesForm, SnapshotAndTheSystemBoxRefills) {
  vxtest::TempDir proc;
  // Each fake process directory holds stat, status with its Uid line, comm, and an exe symlink,
  // which the form reads in place of the real /proc.
  auto add = [&](int pid, int uid, const char* comm, const char* exe) {
    const std::string dir = proc.File(std::to_string(pid));
    std::filesystem::create_directory(dir);
    std::ofstream(dir + "/stat") << pid << " (" << comm << ") S 1 1 1 0 -1 4194560 0\n";
    std::ofstream(dir + "/status") << "Uid:\t" << uid << "\t" << uid << "\n";
    std::ofstream(dir + "/comm") << comm << "\n";
    std::filesystem::create_symlink(exe, dir + "/exe");
  };
  add(1, 0, "systemd", "/usr/lib/systemd/systemd");
  add(812, 0, "sshd", "/usr/sbin/sshd");
  add(2301, 1000, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr");
  add(2377, 1000, "curl", "/usr/bin/curl");
  add(2410, 1000, "python3.11", "/usr/bin/python3.11");
  add(3120, 1000, "thunderbird", "/usr/lib/thunderbird/thunderbird");
  TProcessesForm form(nullptr, {proc.Path(), 1000, false});
  // With system processes hidden the two uid 0 entries are left out; rows sort by image name, so
  // curl comes first, and column 2 shows the executable's directory with a trailing slash.
  EXPECT_EQ(form.Grid().model()->rowCount(), 4);
  EXPECT_EQ(form.Grid().model()->index(0, 0).data().toString(), "curl") << "sorted by image name";
  EXPECT_EQ(form.Grid().model()->index(0, 2).data().toString(), "/usr/bin/");
  test::Snapshot(form, "process_picker");
  form.ShowSystem().setChecked(true);
  EXPECT_EQ(form.Grid().model()->rowCount(), 6) << "checking the box refills at once";
}

// ---- Wait window ----

TEST(WaitOperationForm, ShownOnlyWhileTheViewIsShown) {
  QWidget view;
  BeginWaitOperation(&view);
  // A hidden view gets no form and no override cursor; End is still called so that begins and ends
  // stay paired.
  EXPECT_EQ(CurrentWaitOperationForm(), nullptr) << "hidden view: nothing";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EndWaitOperation(&view);
  view.resize(400, 300);
  view.show();
  BeginWaitOperation(&view);
  ASSERT_NE(CurrentWaitOperationForm(), nullptr);
  EXPECT_EQ(CurrentWaitOperationForm()->size(), QSize(215, 51));
  EXPECT_EQ(CurrentWaitOperationForm()->findChild<QLabel*>()->text(), "In operation, please wait...");
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  test::Snapshot(*CurrentWaitOperationForm(), "wait_operation");
  EndWaitOperation(&view);
  EXPECT_EQ(CurrentWaitOperationForm(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A hidden view's operation inside another view's wait shows nothing and ends nothing.
  QWidget hidden;
  // A begin and end from a hidden view inside a shown view's wait neither shows a second window
  // nor ends the first.
  BeginWaitOperation(&view);
  ASSERT_NE(CurrentWaitOperationForm(), nullptr);
  BeginWaitOperation(&hidden);
  EndWaitOperation(&hidden);
  EXPECT_NE(CurrentWaitOperationForm(), nullptr) << "the shown view's wait goes on";
  EndWaitOperation(&view);
  EXPECT_EQ(CurrentWaitOperationForm(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A stay-on-top host gives the wait window its style.
  view.setWindowFlag(Qt::WindowStaysOnTopHint);
  // Changing the window flags hides a Qt widget, so the view is shown again before the wait
  // begins.
  view.show();
  BeginWaitOperation(&view);
  ASSERT_NE(CurrentWaitOperationForm(), nullptr);
  EXPECT_TRUE(CurrentWaitOperationForm()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EndWaitOperation(&view);
}

// ---- Settings ----

TEST(HttpViewSettings, ColumnOrderSurvivesARestartExceptTheFirstFour) {
  RecordingScope scope;
  vxtest::TempDir dir;
  plat::SettingsStore store(plat::SettingsRoot::CurrentUser, dir.Path());
  cv::ViewSettings settings(store, cv::Edition::StandAlone);
  cv::THttpViewManager manager;
  const int url = RequestGridModel::SectionOf(GridColumn::URL);
  {
    // The first frame lives in an inner scope, so it is saved and destroyed before the second
    // frame loads; moving URL to visual 0 and widening it to 333 is what the reload must partly
    // keep.
    THttpViewFrame frame(scope.Setup(cv::Edition::StandAlone), nullptr, &manager);
    frame.LoadSettings(settings);  // a first start: the defaults
    QHeaderView* header = &frame.GridHeader();
    header->moveSection(header->visualIndex(url), 0);  // URL first, before "NO."
    header->resizeSection(url, 333);
    frame.CaptureControls().Core().SetProcessList("/usr/bin/curl");
    ASSERT_FALSE(frame.SaveSettings(settings));
  }
  THttpViewFrame frame(scope.Setup(cv::Edition::StandAlone), nullptr, &manager);
  frame.LoadSettings(settings);
  QHeaderView* header = &frame.GridHeader();
  // On reload the four default leading columns take visual 0 to 3 again, URL falls to 4 with its
  // width, and the sort returns to SeqNO.
  EXPECT_EQ(header->logicalIndex(0), RequestGridModel::SectionOf(GridColumn::SeqNO));
  EXPECT_EQ(header->logicalIndex(3), RequestGridModel::SectionOf(GridColumn::TimeLine));
  EXPECT_EQ(header->logicalIndex(4), url) << "the user's order after the first four";
  EXPECT_EQ(header->sectionSize(url), 333);
  EXPECT_EQ(frame.Core().Engine().SortColumn(), GridColumn::SeqNO);
  EXPECT_EQ(frame.CaptureControls().ReopenMenu()->actions().size(), 1);

  // Once the layout key is deleted, a new frame falls back to the form's defaults, where each
  // visual index equals its logical section.
  ASSERT_FALSE(settings.DeleteGridLayoutKey());
  THttpViewFrame restored(scope.Setup(cv::Edition::StandAlone), nullptr, &manager);
  restored.LoadSettings(settings);
  EXPECT_EQ(restored.GridHeader().visualIndex(url), url) << "after Restore: the form's defaults";
}

}  // namespace
}  // namespace cvqt
