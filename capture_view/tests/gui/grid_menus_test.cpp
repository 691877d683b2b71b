/*
 * GUI tests of the capture view's grid menus and shared grid actions, run on a view frame fixture
 * whose grid is grouped by process. Capture adds a request to the fixture's store with fixed
 * timings and sizes, and OnFlushTimer then moves it into the grid; Row and Select address and
 * select rows under their process group. A test opens a menu through its Popup method or a right
 * click, which prepares the items for the focused grid and row, then triggers an item and checks
 * the clipboard, the tip text, the summary card, the grouping or the calls recorded by
 * ShellRecorder. ShellRecorder replaces the shell hooks for its lifetime, so URL and file opening
 * and the save dialog are recorded and answered rather than performed.
 */
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "ActionWalk.h"
#include "GridFixture.h"
#include "Snapshot.h"
#include "ViewFrameFixture.h"
#include "cv/FilterCriteria.h"
#include "cv/TextViewer.h"
#include "cvqt/actions/GridActionsModule.h"
#include "cvqt/dialogs/FindDialog.h"
#include "cvqt/forms/CaptureViewFinder.h"
#include "cvqt/forms/ContentFrame.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/JsonViewer.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/forms/SummaryViewFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/forms/ViewLogTools.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/models/RequestGridModel.h"
#include "cvqt/utils/ShellHooks.h"
#include "https_server.h"
#include "vx/StringList.h"
#include "vxtest/TempDir.h"
#include "wi/Notify.h"
#include "wi/WinInetUtil.h"

namespace cvqt {
namespace {

using cv::GridColumn;
using vx::Ref;
using test::Snapshot;

// The captions of a menu's shown items in order; separators as "-", submenus with their items.
QStringList Captions(QMenu& menu) {
  // Hidden actions are skipped and submenus are expanded recursively, so a single entry reads like
  // "Export Grid [Export To Excel..., ...]".
  QStringList out;
  for (QAction* a : menu.actions()) {
    if (!a->isVisible()) continue;
    if (a->isSeparator()) {
      out << "-";
    } else if (a->menu()) {
      QStringList sub = Captions(*a->menu());
      out << a->text() + " [" + sub.join(", ") + "]";
    } else {
      out << a->text();
    }
  }
  return out;
}

// Shell requests recorded, and a save dialog answered with a fixed name.
class ShellRecorder {
 public:
  // The save dialog returns answer; an empty answer is the cancelled case, used in the export
  // test.
  ShellRecorder() {
    ShellHooks h;
    h.openUrl = [this](const QUrl& url) { urls << url.toString(); };
    h.openFile = [this](const QString& f) {
      files << f;
      return true;
    };
    h.saveFileName = [this](QWidget*, const QString& defaultName, const QString&, const QString&) {
      defaults << defaultName;
      return answer;
    };
    old_ = SetShellHooks(std::move(h));
  }
  // Puts back whichever hooks were installed before, so the recorder's lambdas are not called
  // after it is gone.
  ~ShellRecorder() { SetShellHooks(std::move(old_)); }
  QStringList urls, files, defaults;
  QString answer;

 private:
  ShellHooks old_;
};

// The stand-alone program's grid: grouped by process.
class GridMenusGuiTest : public test::ViewFrameTest {
 protected:
  GridMenusGuiTest() : ViewFrameTest(1280, 560) {}

  // All times are offsets from 1000 plus start; for start 120 the ticks are 1120, 1140, 1210, 1280
  // and 1281, and the received size 4216 keeps rows distinguishable.
  Ref<wi::IwiRequest> Capture(const char* process, const char* url, const char* response, uint32_t start) {
    auto r = store_.Add({.process = process, .url = url, .response = response});
    auto t = r->GetTimingInfos();
    t->SetStartTick(1000 + start);
    t->SetSendFirstByte(1000 + start + 20);
    t->SetReceiveFirstByte(1000 + start + 90);
    t->SetReceiveLastByte(1000 + start + 160);
    t->SetRequestComplete(1000 + start + 161);
    r->SetSocket_RecvSize(4096 + start);
    r->SetSocket_SendSize(420);
    return Finish(r);
  }
  // Four requests from two processes: firefox owns the first, second and fourth, curl the third,
  // so group 0 is firefox with the file URL as its row 2.
  void CaptureSome() {
    Capture("firefox[4211]", "https://www.example.org/", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0);
    Capture("firefox[4211]", "https://www.example.org/static/site.css", "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n",
            120);
    Capture("curl[5120]", "https://api.example.net/v2/items?page=1",
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 300);
    Capture("firefox[4211]", "file:///etc/passwd", "HTTP/1.1 404 Not Found\r\n", 420);
    frame_.Core().OnFlushTimer();
  }
  // Rows sit under a top-level group item in column 0 of the model.
  QModelIndex Row(int group, int row) {
    auto& m = frame_.Model();
    return m.index(row, 0, m.index(group, 0));
  }
  // Whole rows are selected, then the current index moves to the first without touching the
  // selection; the list must not be empty.
  void Select(std::initializer_list<QModelIndex> rows) {
    auto* sel = frame_.RequestGrid().selectionModel();
    sel->clearSelection();
    for (const auto& i : rows) sel->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->setCurrentIndex(*rows.begin(), QItemSelectionModel::NoUpdate);
  }
  TGridMenus& Menus() { return frame_.Menus(); }
};

TEST_F(GridMenusGuiTest, MenusListTheirItemsInOrder) {
  // Nothing is focused yet, so the cell caption in Copy Cell is empty.
  EXPECT_EQ(Captions(*Menus().GridRecordPopupMenu),
            (QStringList{"Add Star", "Remove Star", "-", "Copy Cell \"\"", "Copy selected rows", "Copy all rows", "-",
                         "Clear And Navigate URL", "Navigate To URL", "-",
                         "Export Grid [Export To Excel..., Export To XML..., Export To HTML..., Export To Text...]",
                         "-",
                         "Compare [Compare(Decompression and No Chunked), Compare(Raw Data), Compare(Only Headers), -, "
                         "Reset Compare Program...]",
                         "-", "Send It to Request Builder", "Reissue Selected Requests", "-", "Delete Selected Records",
                         "Delete All UnSelected Records", "-", "Select all rows"}));
  EXPECT_EQ(Captions(*Menus().ViewPopupMenu),
            (QStringList{"Group By Process", "Group By Webpage", "Show Timeline Column", "Show Summary Panel",
                         "Show Group by box", "-", "Restore to Default View", "Classic View (Version 2)", "-",
                         "Best Fit (all columns)", "Customize Columns...", "-", "Collapse All", "Expand All"}));
  EXPECT_EQ(Captions(*Menus().ToolsPopupMenu),
            (QStringList{"HTTP Request Builder...", "-", "Text Encode/Decode...", "JSON Viewer...", "-",
                         "Clear Cache [Clear All Sessions' Caches (WinInet Only), Clear Selected Sessions' Cache "
                         "(WinInet Only)]",
                         "Clear Cookie [Clear All In-Memory Cookies (WinInet Only), Clear All Sessions' Persistent "
                         "Cookie (WinInet Only), Clear Selected Sessions' Persistent Cookie (WinInet Only)]"}));
  // The program has no browser cache: the tools show, disabled.
  for (const char* name : {"ClearCacheMenu", "ClearCookieMenu"})
    for (QAction* tool : Menus().Action(name)->menu()->actions()) EXPECT_FALSE(tool->isEnabled()) << name;
  EXPECT_EQ(Captions(*Menus().AboutPopupMenu), (QStringList{"Check Update...", "Enable Automatic Update", "-", "About"}));
  EXPECT_TRUE(Menus().EmptyPopupMenu->actions().isEmpty());
  // Windows other parts own: present, disabled until they exist.
  for (const char* name : {"SendToRequestBuilderAction", "ReissueSelectedAction", "RequestBuilderAction"})
    EXPECT_FALSE(Menus().Action(name)->isEnabled()) << name;
  // These tools need no other window, so they are enabled from the start.
  for (const char* name : {"EncodeDecodeAction", "AboutAction", "CheckUpdateAction"})
    EXPECT_TRUE(Menus().Action(name)->isEnabled()) << name;
  EXPECT_TRUE(Menus().FindAction->isEnabled());  // the view's finder is attached
  EXPECT_EQ(Menus().FindAction->toolTip(), "Find in active log...");
  EXPECT_TRUE(Menus().Action("JsonViewerAction")->isEnabled());
}

// The URL cell is made current first and the selection set afterwards, because setting the current
// index can replace the selection.
TEST_F(GridMenusGuiTest, RecordMenuPreparesForTheFocusedRowAndSnapshotsOpen) {
  CaptureSome();
  frame_.GroupTree().expandAll();
  Select({Row(0, 0), Row(0, 1)});
  frame_.RequestGrid().setCurrentIndex(frame_.Model().index(0, RequestGridModel::SectionOf(GridColumn::URL),
                                                            frame_.Model().index(0, 0)));
  Select({frame_.RequestGrid().currentIndex(), Row(0, 1)});
  Menus().GridRecordPopupMenuPopup(&frame_.RequestGrid());
  EXPECT_EQ(Menus().Action("GrdCopyCellAction")->text(), "Copy Cell \"https://www.example.org/\"");
  EXPECT_EQ(Menus().Action("NavigateURLAction")->text(), "Navigate to \"https://www.example.org/\"");
  EXPECT_TRUE(Menus().Action("DeleteSelectedAction")->isEnabled());
  EXPECT_TRUE(Menus().Action("CompareRawAction")->isEnabled()) << "two rows selected";
  // Raw data is offered only on the detail view's grids, not on the request grid.
  EXPECT_FALSE(Menus().Action("ViewRawDataAction")->isVisible());

  // The grid with its menu open, as the user sees it.
  frame_.show();
  QApplication::processEvents();
  const QRect cell = frame_.RequestGrid().visualRect(frame_.RequestGrid().currentIndex());
  const QPoint at = cell.topLeft() + QPoint(60, cell.height() / 2);
  Menus().GridRecordPopupMenu->popup(frame_.RequestGrid().viewport()->mapToGlobal(at));
  QApplication::processEvents();
  ASSERT_TRUE(Menus().GridRecordPopupMenu->isVisible());
  // The popup is a separate top-level window, so grab() of the frame misses it and it is painted
  // onto the shot at its own position.
  QPixmap shot = frame_.grab();
  {
    QPainter p(&shot);
    p.drawPixmap(frame_.mapFromGlobal(Menus().GridRecordPopupMenu->pos()), Menus().GridRecordPopupMenu->grab());
  }
  QDir().mkpath(OMBRIX_SNAPSHOT_DIR);
  EXPECT_TRUE(shot.save(QString(OMBRIX_SNAPSHOT_DIR) + "/grid_record_menu.png"));
  Menus().GridRecordPopupMenu->hide();
}

// Only an http or https URL reaches the shell; for the file URL the URL list keeps one entry and
// the tip explains why.
TEST_F(GridMenusGuiTest, NavigateOpensOnlyHttpUrls) {
  ShellRecorder shell;
  CaptureSome();
  frame_.GroupTree().expandAll();
  frame_.RequestGrid().setCurrentIndex(Row(0, 0));
  Menus().GridRecordPopupMenuPopup(&frame_.RequestGrid());
  Menus().Action("NavigateURLAction")->trigger();
  EXPECT_EQ(shell.urls, QStringList{"https://www.example.org/"});
  frame_.RequestGrid().setCurrentIndex(Row(0, 2));  // file:///etc/passwd
  Menus().Action("NavigateURLAction")->trigger();
  EXPECT_EQ(shell.urls.size(), 1);
  EXPECT_EQ(frame_.TipStaticText().text(), "Only http and https URLs can be opened");
}

// "Clear And Navigate to ..." clears as the Clear button (Ctrl+L) does: the process groups go with
// the rows, so the next capture counts only its own processes.
TEST_F(GridMenusGuiTest, ClearAndNavigateResetsTheProcessGroupsAsClearDoes) {
  // Both ways of clearing must leave the process list empty; only the menu item also opens the
  // focused URL.
  const struct {
    const char* action;
    QStringList opened;
  } cases[] = {{"ClearAndNavigateURLAction", {"https://www.example.org/"}}, {"ClearAction", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    ShellRecorder shell;
    CaptureSome();
    ASSERT_EQ(wi::ProcessInfoMgr()->GetCount(), 2);
    frame_.GroupTree().expandAll();
    frame_.RequestGrid().setCurrentIndex(Row(0, 0));
    Menus().GridRecordPopupMenuPopup(&frame_.RequestGrid());
    // ClearAction belongs to the frame, not to the menus, so the lookup falls back to it.
    QAction* action = Menus().Action(c.action) ? Menus().Action(c.action) : &frame_.ClearAction();
    action->trigger();
    EXPECT_EQ(shell.urls, c.opened);
    EXPECT_EQ(frame_.Model().rowCount(), 0);
    EXPECT_EQ(wi::ProcessInfoMgr()->GetCount(), 0) << "the old process groups stayed";
    Capture("wget[7001]", "http://a.test/", "HTTP/1.1 200 OK\r\n", 0);
    frame_.Core().OnFlushTimer();
    EXPECT_EQ(wi::ProcessInfoMgr()->GetCount(), 1);
    // Clears before the next case so that CaptureSome starts again from two processes.
    frame_.ClearAction().trigger();
  }
}

// Opening the View menu syncs its check marks with the panel, which is why the menu is opened
// again after the close button.
TEST_F(GridMenusGuiTest, TheSummaryPanelFollowsItsCheckMarkAndItsCloseButtonClearsIt) {
  TRequestViewFrame& detail = frame_.GetDetailFrame();
  QAction* show = Menus().Action("ShowSummaryPanelAction");
  Menus().ViewPopupMenuPopup();  // the menu opens
  ASSERT_TRUE(show->isEnabled()) << "the detail view has its panel";
  ASSERT_TRUE(show->isChecked()) << "the default view shows it";
  EXPECT_TRUE(detail.SummaryPanel->isVisibleTo(&detail));
  show->trigger();
  EXPECT_FALSE(show->isChecked());
  EXPECT_FALSE(detail.SummaryPanel->isVisibleTo(&detail));
  show->trigger();
  EXPECT_TRUE(detail.SummaryPanel->isVisibleTo(&detail));
  detail.ClosePageButton->click();
  EXPECT_FALSE(detail.SummaryPanel->isVisibleTo(&detail));
  Menus().ViewPopupMenuPopup();
  EXPECT_FALSE(show->isChecked()) << "the close button clears the check mark";
  EXPECT_FALSE(Menus().CurrentLayout().summaryPanelShown);
  // The default view puts it back.
  Menus().Action("RestoreDefaultViewAction")->trigger();
  EXPECT_TRUE(show->isChecked());
  EXPECT_TRUE(detail.SummaryPanel->isVisibleTo(&detail));
}

// The summary card follows the capture with the same row focused: "All Captured" counts a second
// process as it arrives (its request ended before the first one's); deleting the shown request from
// the record menu leaves "Current Process" without it.
TEST_F(GridMenusGuiTest, TheSummaryCardCountsNewProcessesAndForgetsADeletedRequest) {
  // The curl request starts at 0, before firefox's at 300, so the new process lands ahead of the
  // focused row while the focus stays on firefox.
  TRequestViewFrame& detail = frame_.GetDetailFrame();
  ASSERT_TRUE(detail.SummaryPanel->isVisibleTo(&detail)) << "the default view shows it";
  TSummaryViewFrame* summary = detail.GetSummaryFrame();
  // Yields "no row" when the caption is missing and an empty string when the value cell is empty.
  const auto value = [&](const QString& caption) {
    for (int row = 0; row < summary->SummaryGrid->rowCount(); ++row)
      if (summary->SummaryGrid->item(row, 0)->text() == caption)
        return summary->SummaryGrid->item(row, 1) ? summary->SummaryGrid->item(row, 1)->text().toStdString() : "";
    return std::string("no row");
  };
  Capture("firefox[4211]", "https://www.example.org/", "HTTP/1.1 200 OK\r\n", 300);
  frame_.Core().OnFlushTimer();
  frame_.GroupTree().expandAll();
  frame_.RequestGrid().setCurrentIndex(Row(0, 0));
  // Tab 1 is the All Captured page; tab 0 below is the page for the current process.
  summary->TabControl->setCurrentIndex(1);
  EXPECT_EQ(value("Process Count"), "1");
  Capture("curl[5120]", "https://api.example.net/", "HTTP/1.1 200 OK\r\n", 0);
  frame_.Core().OnFlushTimer();
  ASSERT_EQ(frame_.Core().ShownRequest()->GetProcessName(), "firefox[4211]") << "the focus stayed";
  EXPECT_EQ(value("Process Count"), "2");
  test::Snapshot(frame_, "capture_view_all_captured_two_processes");

  summary->TabControl->setCurrentIndex(0);
  EXPECT_EQ(value("Title"), "firefox[4211]");
  Select({frame_.RequestGrid().currentIndex()});
  Menus().GridRecordPopupMenuPopup(&frame_.RequestGrid());
  Menus().Action("DeleteSelectedAction")->trigger();
  ASSERT_EQ(frame_.Core().GetVisibleRequests().size(), 1u);
  const auto shown = frame_.Core().ShownRequest();
  // After the deletion the title has to follow whichever request is now shown, or be empty when
  // none is.
  EXPECT_EQ(value("Title"), shown ? shown->GetProcessName() : "")
      << "the deleted request's process stayed on show";
}

TEST_F(GridMenusGuiTest, ASummaryStatusRowFiltersTheGridOnThatStatus) {
  CaptureSome();
  ASSERT_EQ(frame_.Core().GetVisibleRequests().size(), 4u);
  // The 404 row is the only one with that result, so exactly the file URL stays visible.
  emit frame_.GetDetailFrame().statusFilterRequested("404");
  const auto shown = frame_.Core().GetVisibleRequests();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->GetURL(), "file:///etc/passwd");
  EXPECT_EQ(cv::FilterDisplayText(frame_.LogTools().CurrentFilter()), "[Result] = '404'");
}

// Three requests are captured against a local test server, but only the first two are selected;
// each carries its own request head with an X-Mark marker.
TEST_F(GridMenusGuiTest, ReissueSendsTheSelectedRequestsAndTellsHowItEnded) {
  vxtest::TempDir dir;
  taplin::test::HttpsTestServer server(dir.Path());
  ASSERT_TRUE(server.Running());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.HttpPort());
  struct Sent {
    const char* path;
    const char* head;
  };
  for (const Sent& s : {Sent{"/builder/echo", "GET /builder/echo HTTP/1.1\r\nX-Mark: a\r\n"},
                        Sent{"/builder/status/404", "GET /builder/status/404 HTTP/1.1\r\nX-Mark: b\r\n"},
                        Sent{"/builder/echo", "GET /builder/echo HTTP/1.1\r\nX-Mark: not selected\r\n"}})
    Capture("curl[5120]", (base + s.path).c_str(), "HTTP/1.1 200 OK\r\n", 0)->GetRequestHeaders()->SetTextStr(s.head);
  frame_.Core().OnFlushTimer();
  frame_.GroupTree().expandAll();
  Select({Row(0, 0), Row(0, 1)});
  Menus().GridRecordPopupMenuPopup(&frame_.RequestGrid());
  // Reissue is offered only once the menus report it available, and the popup must be prepared
  // again to pick that up.
  EXPECT_FALSE(Menus().Action("ReissueSelectedAction")->isEnabled()) << "offered with the request builder only";
  Menus().Available.reissue = true;
  Menus().GridRecordPopupMenuPopup(&frame_.RequestGrid());
  ASSERT_TRUE(Menus().Action("ReissueSelectedAction")->isEnabled());
  Menus().Action("ReissueSelectedAction")->trigger();
  QElapsedTimer t;
  t.start();
  // Waits up to 20 seconds, handling events in 50 ms slices, for the tip that reports the result.
  while (!frame_.TipStaticText().text().contains("reissued") && t.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  // A 404 is an answer: only a request that got none counts as failed.
  EXPECT_EQ(frame_.TipStaticText().text(), "2 requests reissued.");
  const auto exchanges = server.Exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  // No exchange carries the marker of the unselected request, so only the selection was sent.
  for (const auto& e : exchanges) EXPECT_EQ(e.request.find("not selected"), std::string::npos) << e.request;
}

TEST_F(GridMenusGuiTest, CopiesAndExportsRenderTheGridInMemory) {
  ShellRecorder shell;
  CaptureSome();
  TGridActionsModule& module = GetGridActionsModule();
  // A grid of the detail view: its record menu copies its rows with the grid's ":" separator.
  frame_.GroupTree().expandAll();
  // The first request's response has two header lines: the status line and Content-Type.
  frame_.RequestGrid().setCurrentIndex(Row(0, 0));  // https://www.example.org/, two response lines
  QTableWidget* headers = frame_.GetDetailFrame().ResponseHeadersGrid;
  ASSERT_EQ(headers->rowCount(), 2);
  QMenu* menu = test::RightClick(*headers, headers->model()->index(1, 0));
  ASSERT_EQ(menu, Menus().GridRecordPopupMenu);
  EXPECT_EQ(Captions(*menu), (QStringList{"Copy Cell \"Content-Type\"", "Copy selected rows", "Copy all rows", "-",
                                          "Export Grid [Export To Excel..., Export To XML..., Export To HTML..., "
                                          "Export To Text...]",
                                          "-", "Select all rows", "-", "View Raw Data..."}));
  ASSERT_TRUE(test::ChooseItem(*menu, "Copy Cell \"Content-Type\""));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Content-Type");
  headers->selectAll();
  menu = test::RightClick(*headers, headers->model()->index(1, 0));
  ASSERT_TRUE(test::ChooseItem(*menu, "Copy selected rows"));
  // Detail grid rows are copied as name:value joined by newlines, with no caption line.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "(Status-Line):HTTP/1.1 200 OK\nContent-Type:text/html");

  // The request grid: all rows, groups expanded, no caption line.
  Menus().GridRecordPopupMenuPopup(&frame_.RequestGrid());
  module.GrdCopyAllRowAction->trigger();
  const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
  // Two group rows and four request rows.
  ASSERT_EQ(lines.size(), 6);  // two group rows, four requests
  EXPECT_TRUE(lines[0].contains("firefox[4211]"));
  EXPECT_TRUE(lines[1].contains("https://www.example.org/"));

  // The process id in the folder name keeps parallel runs apart.
  const auto dir = std::filesystem::temp_directory_path() / ("grid_menus_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  shell.answer = QString::fromStdString((dir / "grid.html").string());
  module.GrdExportToHTMLAction->trigger();
  // The save dialog is offered "untitle.html", and the written file is then handed to the shell to
  // open.
  EXPECT_EQ(shell.defaults, QStringList{"untitle.html"});
  EXPECT_EQ(shell.files, QStringList{shell.answer});
  std::ifstream in(dir / "grid.html");
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("https://api.example.net/v2/items?page=1"), std::string::npos);
  // An empty answer cancels: the default name is still offered, but nothing is written or opened.
  shell.answer.clear();  // cancelled: nothing written or opened
  module.GrdExportToExcelAction->trigger();
  EXPECT_EQ(shell.defaults.back(), "untitle.xlsx");
  EXPECT_EQ(shell.files.size(), 1);
  std::filesystem::remove_all(dir);
}

TEST_F(GridMenusGuiTest, DeleteStarsAndGroupingFromTheMenus) {
  CaptureSome();
  frame_.GroupTree().expandAll();
  Select({Row(0, 0), Row(1, 0)});
  Menus().GridRecordPopupMenuPopup(&frame_.RequestGrid());
  Menus().Action("AddStarAction")->trigger();
  // Row(0, 0) is a firefox request and Row(1, 0) the curl one; both get a star, and deleting the
  // unselected leaves just those two.
  EXPECT_EQ(frame_.Core().GetSelectedRequests().size(), 2u);
  for (const auto& r : frame_.Core().GetSelectedRequests()) EXPECT_TRUE(r->GetStarred());
  Menus().Action("DeleteUnselectedAction")->trigger();
  EXPECT_EQ(frame_.Core().GetVisibleRequests().size(), 2u);

  Menus().ViewPopupMenuPopup();
  EXPECT_TRUE(Menus().Action("GroupByProcessAction")->isChecked());
  Menus().Action("GroupByWebPageAction")->trigger();
  Menus().ViewPopupMenuPopup();
  EXPECT_FALSE(Menus().Action("GroupByProcessAction")->isChecked());
  EXPECT_TRUE(Menus().Action("GroupByWebPageAction")->isChecked());
  // Grouping by web page replaces grouping by process rather than adding to it.
  EXPECT_EQ(frame_.Core().Engine().Grouping(), std::vector<GridColumn>{GridColumn::WebPageID});
}

TEST_F(GridMenusGuiTest, FindNextWalksTheRowsAndTipsWhenNothingMatches) {
  CaptureSome();
  // Only the two example.org URLs match; every show of a match is logged so the order can be
  // checked.
  TGridMenus::FindHooks hooks;
  hooks.matches = [](const Ref<wi::IwiRequest>& r) { return r->GetURL().find("example.org") != std::string::npos; };
  std::vector<std::string> shown;
  hooks.showMatch = [&](const Ref<wi::IwiRequest>& r) { shown.push_back(r->GetURL()); };
  // With no current row the search starts at the top, and the groups start collapsed to show that
  // the search opens them.
  frame_.RequestGrid().setCurrentIndex({});
  Menus().CollapseAll();
  EXPECT_TRUE(Menus().FindNext("example.org", false, hooks));
  EXPECT_TRUE(Menus().FindNext("example.org", false, hooks));
  // The third call finds no further match and leaves the not-found tip.
  EXPECT_FALSE(Menus().FindNext("example.org", false, hooks));  // curl's row does not match
  EXPECT_EQ(shown, (std::vector<std::string>{"https://www.example.org/", "https://www.example.org/static/site.css"}));
  EXPECT_EQ(frame_.TipStaticText().text(), "Search string \"example.org\" not found.");
  EXPECT_TRUE(frame_.GroupTree().isExpanded(frame_.Model().index(1, 0)));  // every group was opened
}

// The module lives only while a view does; the QPointer turns null when the first view goes, and a
// later view gets a new module bound to its own grid.
TEST(GridActionsModuleTest, AViewMadeAfterTheFirstOneEndedGetsANewModule) {
  cv::test::StoreScope store;
  cv::THttpViewManager manager;
  QPointer<TGridActionsModule> first;
  {
    THttpViewFrame frame(store.Setup(), nullptr, &manager);
    first = &GetGridActionsModule();
  }
  EXPECT_TRUE(first.isNull());
  THttpViewFrame frame(store.Setup(), nullptr, &manager);
  EXPECT_EQ(GetGridActionsModule().Grid.data(), &frame.RequestGrid());
}

TEST_F(GridMenusGuiTest, ClassicViewAndBack) {
  CaptureSome();
  // The header of the grid shown: the flat table's while ungrouped, the tree's while grouped.
  const auto visual = [&](GridColumn c) { return frame_.GridHeader().visualIndex(RequestGridModel::SectionOf(c)); };
  const auto hidden = [&](GridColumn c) { return frame_.GridHeader().isSectionHidden(RequestGridModel::SectionOf(c)); };
  // The classic view uses the flat grid: no grouping, TimeStart shown at position 2, TimeLine and
  // StartTick hidden.
  Menus().Action("Version2ViewAction")->trigger();
  EXPECT_EQ(&frame_.RequestGrid(), &frame_.FlatGrid());
  EXPECT_EQ(visual(GridColumn::TimeStart), 2);
  EXPECT_FALSE(hidden(GridColumn::TimeStart));
  EXPECT_TRUE(hidden(GridColumn::TimeLine));
  EXPECT_TRUE(hidden(GridColumn::StartTick));
  EXPECT_TRUE(frame_.Core().Engine().Grouping().empty());
  Snapshot(frame_, "grid_classic_view");
  // The default view reverses all of that: grouped tree by process, TimeLine at position 3,
  // TimeStart hidden.
  Menus().Action("RestoreDefaultViewAction")->trigger();
  EXPECT_EQ(&frame_.RequestGrid(), &frame_.GroupTree());
  EXPECT_FALSE(hidden(GridColumn::TimeLine));
  EXPECT_FALSE(hidden(GridColumn::StartTick));
  EXPECT_TRUE(hidden(GridColumn::TimeStart));
  EXPECT_EQ(visual(GridColumn::TimeLine), 3);
  EXPECT_EQ(frame_.Core().Engine().Grouping(), std::vector<GridColumn>{GridColumn::Process});
  Menus().Action("ShowGroupByBoxAction")->trigger();
  EXPECT_TRUE(Menus().GroupByBox()->isVisibleTo(&frame_));
  Menus().Action("CustomizeColumnsAction")->trigger();
  ASSERT_TRUE(Menus().ColumnChooser());
  Snapshot(*Menus().ColumnChooser(), "grid_column_chooser");
  Menus().ColumnChooser()->close();
  Menus().Action("BestFitAction")->trigger();
  Snapshot(frame_, "grid_default_view");
}

}  // namespace
}  // namespace cvqt

namespace cvqt {
namespace {

// ---- The record menu on the detail view's grids, Clear, the views of one thread, tool windows ----

TEST_F(GridMenusGuiTest, ViewRawDataFromTheRecordMenuOfADetailGrid) {
  // The openFile hook receives the file written for View Raw Data instead of opening it; the file
  // holds the response header lines.
  CaptureSome();
  frame_.GroupTree().expandAll();
  frame_.RequestGrid().setCurrentIndex(Row(0, 0));
  TRequestViewFrame& detail = frame_.GetDetailFrame();
  QStringList opened;
  detail.openFile = [&](const QString& f) { opened << f; };
  QTableWidget* headers = detail.ResponseHeadersGrid;
  QMenu* menu = test::RightClick(*headers, headers->model()->index(0, 0));
  ASSERT_TRUE(menu);
  ASSERT_TRUE(test::ChooseItem(*menu, "View Raw Data..."));
  ASSERT_EQ(opened.size(), 1);
  QFile file(opened[0]);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().startsWith("HTTP/1.1 200 OK")) << "the response header lines";

  // The timing grid opens the same menu, without raw data; so does the request grid.
  detail.ShowPage(static_cast<int>(cv::DetailTab::Timing));
  QTableView* timing = detail.TimingGrid();
  ASSERT_TRUE(timing);
  menu = test::RightClick(*timing, timing->model()->index(0, 0));
  ASSERT_EQ(menu, Menus().GridRecordPopupMenu);
  std::vector<test::WalkedItem> items;
  test::WalkMenu(*menu, QString(), items);
  EXPECT_TRUE(test::FindItem(items, "Copy selected rows"));
  EXPECT_FALSE(test::FindItem(items, "View Raw Data..."));
  EXPECT_FALSE(test::FindItem(items, "Delete Selected Records"));
  menu->hide();
  menu = test::RightClick(frame_.RequestGrid(), Row(0, 0));
  items.clear();
  test::WalkMenu(*menu, QString(), items);
  EXPECT_FALSE(test::FindItem(items, "View Raw Data..."));
  EXPECT_TRUE(test::FindItem(items, "Delete Selected Records"));
  menu->hide();
}

// After a detail grid's popup, a menu showing the same actions and forwarding aboutToShow must
// still be prepared for the request grid.
TEST_F(GridMenusGuiTest, TheMainWindowsCopyOfTheRecordMenuIsPreparedForTheRequestGrid) {
  CaptureSome();
  frame_.GroupTree().expandAll();
  frame_.RequestGrid().setCurrentIndex(Row(0, 0));
  QTableWidget* headers = frame_.GetDetailFrame().ResponseHeadersGrid;
  test::RightClick(*headers, headers->model()->index(0, 0))->hide();
  // Another menu showing the same items opens: the request grid's items, not the last popup's.
  QMenu copy;
  copy.addActions(Menus().GridRecordPopupMenu->actions());
  QObject::connect(&copy, &QMenu::aboutToShow, Menus().GridRecordPopupMenu, &QMenu::aboutToShow);
  std::vector<test::WalkedItem> items;
  test::WalkMenu(copy, QString(), items);
  EXPECT_TRUE(test::FindItem(items, "Delete Selected Records"));
  EXPECT_FALSE(test::FindItem(items, "View Raw Data..."));
}

TEST_F(GridMenusGuiTest, ClearEmptiesTheSummaryCard) {
  CaptureSome();
  frame_.GroupTree().expandAll();
  TRequestViewFrame& detail = frame_.GetDetailFrame();
  ASSERT_TRUE(detail.SummaryPanel->isVisibleTo(&detail));
  const auto texts = [](QTableWidget* grid) {
    QStringList out;
    for (int r = 0; r < grid->rowCount(); ++r)
      for (int c = 0; c < grid->columnCount(); ++c)
        if (auto* item = grid->item(r, c)) out << item->text();
    return out;
  };
  // A freshly cleared summary frame gives the texts an empty card should have.
  TSummaryViewFrame empty(cv::Edition::StandAlone);
  empty.Clear();
  frame_.RequestGrid().setCurrentIndex(Row(0, 0));
  ASSERT_NE(texts(detail.GetSummaryFrame()->SummaryGrid), texts(empty.SummaryGrid)) << "the process's figures";
  frame_.ClearAction().trigger();
  EXPECT_EQ(frame_.Model().rowCount(), 0);
  EXPECT_EQ(texts(detail.GetSummaryFrame()->SummaryGrid), texts(empty.SummaryGrid));
}

// A second view on the same manager shares the one action module, which owns its actions; after
// that view is destroyed the module's items must still work on the remaining one.
TEST_F(GridMenusGuiTest, ClosingASecondViewKeepsCopyExportAndSelectAllInTheViewThatStays) {
  CaptureSome();
  frame_.GroupTree().expandAll();
  {
    THttpViewFrame second(store_.Setup(cv::Edition::StandAlone), nullptr, &manager_);
    ASSERT_EQ(&GetGridActionsModule(), second.Menus().Action("GrdCopyAllRowAction")->parent());
  }
  ShellRecorder shell;
  QMenu* menu = test::RightClick(frame_.RequestGrid(), Row(0, 0));
  ASSERT_TRUE(menu);
  ASSERT_TRUE(test::ChooseItem(*menu, "Select all rows"));
  EXPECT_EQ(frame_.Core().GetSelectedRequests().size(), 4u);
  menu = test::RightClick(frame_.RequestGrid(), Row(0, 0));
  ASSERT_TRUE(test::ChooseItem(*menu, "Copy all rows"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().split('\n').size(), 6);
  const auto dir = std::filesystem::temp_directory_path() / ("grid_menus_stay_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  shell.answer = QString::fromStdString((dir / "grid.txt").string());
  menu = test::RightClick(frame_.RequestGrid(), Row(0, 0));
  ASSERT_TRUE(test::ChooseItem(*menu, "Export Grid > Export To Text..."));
  EXPECT_TRUE(std::filesystem::exists(dir / "grid.txt"));
  std::filesystem::remove_all(dir);
}

// The request builder must be installed on the manager for its tool item to be enabled.
TEST_F(GridMenusGuiTest, ToolWindowsTakeTheStayOnTopStyleOfTheViewsWindow) {
  cvqt::InstallRequestBuilder(manager_);
  QWidget window;  // the view in a stay-on-top window, given back before the window goes
  window.setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(&frame_);
  // Declared after window, so it is destroyed first and detaches the fixture's frame before the
  // window deletes its children.
  const struct GiveBack {
    QWidget& view;
    ~GiveBack() { view.setParent(nullptr); }
  } giveBack{frame_};
  window.show();
  std::vector<test::WalkedItem> items = test::WalkToolBar(frame_.ToolBar());
  QAction* json = test::FindItem(items, "Tools > JSON Viewer...");
  ASSERT_TRUE(json);
  json->trigger();
  TJsonViewerForm* viewer = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* v = qobject_cast<TJsonViewerForm*>(w); v && v->isVisible()) viewer = v;
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(viewer->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  viewer->close();
  QAction* builder = test::FindItem(items, "Tools > HTTP Request Builder...");
  ASSERT_TRUE(builder);
  ASSERT_TRUE(builder->isEnabled());
  builder->trigger();
  TRequestBuilderForm* form = RequestBuilderWidget(manager_);
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  manager_.CloseRequestBuilder();
}

// With no text viewer on the Headers tab, Ctrl+Shift+F opens the log's Find dialog; on the Content
// editor tab the same key asks the editor's search hook instead.
TEST_F(GridMenusGuiTest, EditorFindKeysSearchTheTextViewerOnShowElseTheLog) {
  CaptureSome();
  frame_.GroupTree().expandAll();
  frame_.show();
  frame_.activateWindow();
  QApplication::setActiveWindow(&frame_);
  frame_.RequestGrid().setCurrentIndex(Row(0, 0));
  TRequestViewFrame& detail = frame_.GetDetailFrame();
  // Headers tab: no text viewer, Ctrl+Shift+F is the log's Find.
  frame_.RequestGrid().setFocus();
  QTest::keyClick(&frame_.RequestGrid(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(frame_.Finder().Dialog());
  EXPECT_TRUE(frame_.Finder().Dialog()->isVisible());
  frame_.Finder().Dialog()->hide();

  detail.ShowPage(static_cast<int>(cv::DetailTab::Content));
  TSynEdtV3Frame* editor = detail.GetContentFrame()->GetContentEditor();
  detail.GetContentFrame()->HttpContentPageControl->setCurrentWidget(detail.GetContentFrame()->EditorTabSheet);
  ASSERT_EQ(detail.GetActiveEditor(), editor);
  editor->Editor()->setText("needle one needle two needle three");
  int asked = 0;
  editor->dialogs.search = [&](const QString&) {
    ++asked;
    cv::SharedSearchState().text = "needle";
    cv::SharedSearchState().backwards = false;
    return true;
  };
  const auto selectionStart = [&] {
    int l1, i1, l2, i2;
    editor->Editor()->getSelection(&l1, &i1, &l2, &i2);
    return i1;
  };
  frame_.RequestGrid().setFocus();
  QTest::keyClick(&frame_.RequestGrid(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(asked, 1);
  // In "needle one needle two needle three" the matches start at 0, 11 and 22, so each F3 moves 11
  // forward and Shift+F3 moves 11 back.
  EXPECT_EQ(selectionStart(), 0);
  // F3 from the grid goes on in the text viewer; inside the viewer its own keys serve.
  frame_.RequestGrid().setFocus();
  QTest::keyClick(&frame_.RequestGrid(), Qt::Key_F3);
  EXPECT_EQ(selectionStart(), 11);
  editor->Editor()->setFocus();
  QTest::keyClick(editor->Editor(), Qt::Key_F3);
  EXPECT_EQ(selectionStart(), 22);
  QTest::keyClick(editor->Editor(), Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(selectionStart(), 11);
  frame_.RequestGrid().setFocus();
  QTest::keyClick(&frame_.RequestGrid(), Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(selectionStart(), 0);
  // The search state is shared, so it is reset so that later tests do not start from this text.
  cv::SharedSearchState() = {};
}

}  // namespace
}  // namespace cvqt
