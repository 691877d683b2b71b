// The view's file and tool commands on a real frame: save and load through the worker thread, the
// Save and Filters menus, the filter dialog, compare with a scripted compare program and the cache
// tools of the stand-alone edition, and what loading an older or an add-on log does to the grid.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "ActionWalk.h"
#include "GridFixture.h"
#include "Snapshot.h"
#include "cvqt/dialogs/FilterDialog.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/forms/SummaryViewFrame.h"
#include "cvqt/forms/ViewLogTools.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/models/RequestGridModel.h"
#include "plat/Settings.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"
#include "wi/Notify.h"
#include "wi/WinInetUtil.h"
#include "wi/XMLLog.h"

namespace cvqt {
namespace {

using vx::Ref;

QStringList Captions(QMenu& menu) {
  QStringList out;
  for (QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

// Answers the next file dialog the program opens (Qt's own dialog, as the program made it): `answer`
// looks at it and accepts or rejects it.
class FileDialogAnswer {
 public:
  explicit FileDialogAnswer(std::function<void(QFileDialog&)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      timer_.stop();
      seen_ = true;
      answer_(*dialog);
    });
    timer_.start();
  }
  bool Seen() const { return seen_; }

 private:
  QTimer timer_;
  std::function<void(QFileDialog&)> answer_;
  bool seen_ = false;
};

// What the dialog's file list shows of its folder, sorted, once it holds at least `expected` names
// (the folder is read on a thread of the dialog's model; bounded wait).
QStringList ListedNames(QFileDialog& dialog, int expected) {
  auto* list = dialog.findChild<QListView*>("listView");
  if (!list) return {"no file list"};
  QElapsedTimer t;
  t.start();
  while (list->model()->rowCount(list->rootIndex()) < expected && t.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  QApplication::processEvents();
  QStringList names;
  for (int i = 0; i < list->model()->rowCount(list->rootIndex()); ++i)
    names << list->model()->index(i, 0, list->rootIndex()).data().toString();
  names.sort();
  return names;
}

// The file types the dialog offers, as its drop-down reads them, joined by " | ".
std::string FileTypes(QFileDialog& dialog) {
  QStringList types;
  if (auto* combo = dialog.findChild<QComboBox*>("fileTypeCombo"))
    for (int i = 0; i < combo->count(); ++i) types << combo->itemText(i);
  return types.join(" | ").toStdString();
}

// Types a name into the dialog's name line and presses Enter, as the user would.
void TypeAndAccept(QFileDialog& dialog, const QString& name) {
  auto* line = dialog.findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(line);
  line->setFocus();
  line->setText(name);
  QTest::keyClick(line, Qt::Key_Return);
  if (dialog.isVisible()) {  // a name the dialog does not take (no such file to open): no hang
    ADD_FAILURE() << "the dialog did not take " << name.toStdString();
    dialog.reject();
  }
}

class ViewLogToolsTest : public ::testing::Test {
 protected:
  ViewLogToolsTest() {
    wi::RegisterXMLLog();
    manager_.RegisterView(&frame_.Core());
    frame_.Core().SetCaptureButtons(true);
    frame_.resize(1100, 500);
    tools_.SetFilterFolder(dir_.File("Filter"));
    LogToolDialogs d;
    d.saveFile = [this](QWidget*, const QString&, const QString&, const QString&, const QString&) { return nextFile_; };
    d.openFile = [this](QWidget*, const QString&, const QString&, const QString&) { return nextFile_; };
    d.chooseFolder = [this](QWidget*, const QString&, const QString&) { return nextFile_; };
    d.compareFailed = [this](QWidget*, const QString& text) {
      failedText_ = text;
      return compareAnswer_;
    };
    d.open = [this](const QString& t) { opened_ << t; };
    d.launch = [this](const QString& program, const QStringList& args) {
      launched_.push_back(QStringList{program} + args);
      return true;
    };
    tools_.SetDialogs(d);
  }
  ~ViewLogToolsTest() override { manager_.UnregisterView(&frame_.Core()); }

  Ref<wi::IwiRequest> Capture(const char* url, const char* process = "curl[12]") {
    auto r = store_.Add({.process = process, .url = url, .response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"});
    r->AppendSocketSend(std::string("GET ") + url + " HTTP/1.1\r\n\r\n");
    r->AppendSocketRecv("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
    auto n = wi::NewNotify();
    n->SetRequestGUID(r->GetObjGUID());
    frame_.Core().WMNotifyReceived(n);
    return r;
  }
  std::vector<std::string> VisibleUrls() {
    std::vector<std::string> out;
    for (const auto& r : frame_.Core().GetVisibleRequests()) out.push_back(r->GetURL());
    return out;
  }

  struct Edition {
    Edition() : old(wi::IsIEAddon()) { wi::SetIsIEAddon(false); }
    ~Edition() { wi::SetIsIEAddon(old); }
    bool old;
  } edition_;
  vxtest::TempDir dir_;
  vxtest::ScopedEnv settings_{plat::kSettingsFolderVariable, dir_.Path().c_str()};
  cv::test::StoreScope store_;
  cv::THttpViewManager manager_;
  THttpViewFrame frame_{store_.Setup(cv::Edition::StandAlone), nullptr, &manager_};
  TViewLogTools& tools_ = frame_.LogTools();
  QString nextFile_, failedText_;
  int compareAnswer_ = 2;
  QStringList opened_;
  std::vector<QStringList> launched_;
};

TEST_F(ViewLogToolsTest, MenusReadAsTheViewDefinesThem) {
  EXPECT_EQ(Captions(tools_.SavePopupMenu()),
            (QStringList{"Save...", "-", "Export to XML...", "Export to XML... (without Response Stream)", "-",
                         "Export To Excel File...", "Export To HTML File...", "Export To Text File...", "-",
                         "Export URL List to Text File...", "Export Response Content to Dir..."}));
  EXPECT_EQ(tools_.SavePopupMenu().defaultAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
  EXPECT_EQ(Captions(tools_.FiltersPopupMenu()),
            (QStringList{"-", "Customize Current Filter...", "Save Current Filter...", "-", "Refresh Filters"}));
  for (QAction* a : tools_.CacheActions()) {
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(a->text().endsWith(" (WinInet Only)")) << a->text().toStdString();
  }
}

TEST_F(ViewLogToolsTest, EmptyGridSaysSoAndSavesNothing) {
  nextFile_ = QString::fromStdString(dir_.File("nothing.oxlog"));
  tools_.SaveWithDialog(cv::lfNativeLog);
  EXPECT_EQ(frame_.TipStaticText().text(), "Error: No log record existing.");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("nothing.oxlog")));
}

TEST_F(ViewLogToolsTest, SaveThenLoadOffTheGuiThread) {
  for (const char* url : {"http://a.test/1", "http://b.test/2", "http://a.test/3"}) Capture(url);
  frame_.Core().OnFlushTimer();
  nextFile_ = QString::fromStdString(dir_.File("session.oxlog"));
  tools_.SaveWithDialog(cv::lfNativeLog);
  ASSERT_TRUE(std::filesystem::exists(dir_.File("session.oxlog")));
  EXPECT_TRUE(opened_.isEmpty()) << "a native log is not opened after saving";
  nextFile_ = QString::fromStdString(dir_.File("urls.txt"));
  tools_.SaveWithDialog(cv::lfURLList);
  EXPECT_EQ(opened_, QStringList{nextFile_});

  Capture("http://c.test/4");
  frame_.Core().OnFlushTimer();
  tools_.LoadLogFile(QString::fromStdString(dir_.File("session.oxlog")));
  EXPECT_EQ(VisibleUrls(), (std::vector<std::string>{"http://a.test/1", "http://b.test/2", "http://a.test/3"}));
  EXPECT_EQ(frame_.TipStaticText().text(), "stop logging and load file \"session.oxlog\" successfully");
  test::Snapshot(frame_, "capture_view_loaded_log");

  // A file that is no log: a red tip, the session stays.
  std::ofstream(dir_.File("notes.txt")) << "text";
  tools_.LoadLogFile(QString::fromStdString(dir_.File("notes.txt")));
  EXPECT_EQ(frame_.TipStaticText().text(), "Unsupported log file \"notes.txt\"");
  EXPECT_EQ(VisibleUrls().size(), 3u);
}

// The real file dialogs of the Save menu and of Load, non-native: a name typed without an extension
// gets the chosen format's; Load lists both kinds of log in the folder and nothing else; loading the
// native log, then the XML log of the same capture, shows one request in the summary panel.
TEST_F(ViewLogToolsTest, TheRealDialogsSaveByTheFormatsExtensionAndListBothKindsOfLog) {
  vxtest::ScopedEnv home{"HOME", dir_.Path().c_str()};
  vxtest::ScopedEnv config{"XDG_CONFIG_HOME", dir_.File("config").c_str()};  // no user-dirs: ~/Documents
  const bool native = QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  LogToolDialogs d = DefaultLogToolDialogs();
  d.open = [this](const QString& t) { opened_ << t; };
  tools_.SetDialogs(d);
  {
    // A round trip to an address (no DNS lookup), as curl makes it.
    auto timing = Capture("http://a.test/1")->GetTimingInfos();
    timing->SetStartTick(1000);
    timing->SetConnectStart(1001);
    timing->SetSendFirstByte(1002);
    timing->SetSendLastByte(1003);
    timing->SetReceiveFirstByte(1010);
    timing->SetReceiveLastByte(1012);
    timing->SetRequestComplete(1013);
  }
  frame_.Core().OnFlushTimer();
  const QString folder = QString::fromStdString(cv::DefaultLogFolder());

  const struct {
    const char* item;
    const char* typed;
    const char* saved;
  } saves[] = {
      {"Save...", "walk", "walk.oxlog"},
      {"Export to XML...", "walk1", "walk1.xml"},
      {"Export to XML... (without Response Stream)", "walk2", "walk2.xml"},  // distinct names: no overwrite box
      {"Export To Excel File...", "sheet", "sheet.xlsx"},
      {"Export To HTML File...", "page", "page.html"},
      {"Export To Text File...", "table", "table.txt"},
      {"Export URL List to Text File...", "urls1", "urls1.txt"},
  };
  for (const auto& save : saves) {
    SCOPED_TRACE(save.item);
    FileDialogAnswer answer([&](QFileDialog& dialog) {
      EXPECT_EQ(dialog.directory().absolutePath(), folder);
      if (std::string_view(save.typed) == "walk")
        EXPECT_EQ(FileTypes(dialog), "Ombrix Native Log File(*.oxlog) | *.*");
      if (std::string_view(save.typed) == "walk1") test::Snapshot(dialog, "capture_view_export_xml_dialog");
      TypeAndAccept(dialog, save.typed);
    });
    ASSERT_TRUE(test::ChooseItem(tools_.SavePopupMenu(), save.item));
    EXPECT_TRUE(answer.Seen());
    EXPECT_TRUE(QFileInfo::exists(folder + "/" + save.saved));
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + save.typed)) << "saved without its extension";
  }
  std::ofstream((folder + "/notes.txt").toStdString()) << "not a log";

  // Load: the logs, none of the exports; the native log, then the XML log of the same capture.
  for (const char* name : {"walk.oxlog", "walk1.xml"}) {
    SCOPED_TRACE(name);
    QStringList listed;
    FileDialogAnswer answer([&](QFileDialog& dialog) {
      listed = ListedNames(dialog, 3);
      EXPECT_EQ(FileTypes(dialog), "Ombrix Log File(*.oxlog;*.xml)");
      if (std::string_view(name) == "walk.oxlog") test::Snapshot(dialog, "capture_view_load_dialog");
      TypeAndAccept(dialog, name);
    });
    tools_.LoadFromFileAction().trigger();
    EXPECT_TRUE(answer.Seen());
    ASSERT_EQ(listed, (QStringList{"walk.oxlog", "walk1.xml", "walk2.xml"}));
    EXPECT_EQ(frame_.TipStaticText().text(), QString("stop logging and load file \"%1\" successfully").arg(name));
    EXPECT_EQ(VisibleUrls(), std::vector<std::string>{"http://a.test/1"});
  }
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, native);

  // The "Current Process" panel counts the one request of the session.
  TRequestViewFrame& detail = frame_.GetDetailFrame();
  detail.ShowSummaryPanel();
  TSummaryViewFrame* summary = detail.GetSummaryFrame();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->TabControl->tabText(summary->TabControl->currentIndex()), "Current Process");
  const auto value = [&](const QString& caption) {
    for (int row = 0; row < summary->SummaryGrid->rowCount(); ++row)
      if (summary->SummaryGrid->item(row, 0)->text() == caption)
        return summary->SummaryGrid->item(row, 1) ? summary->SummaryGrid->item(row, 1)->text() : QString();
    return QString("no row");
  };
  EXPECT_EQ(value("  Round Trips"), "1");
  EXPECT_EQ(value("  200"), "1");
  test::Snapshot(frame_, "capture_view_second_loaded_log");
}

// Filter > "Save Current Filter..." opens Qt's own dialog in the filter folder with no name proposed;
// the filter saved there under a typed name is listed in the Filter menu and loads from it.
TEST_F(ViewLogToolsTest, SaveCurrentFilterSavesIntoTheFilterFolderThatTheMenuLists) {
  for (const char* url : {"http://a.test/x.js", "http://b.test/y.html"}) Capture(url);
  frame_.Core().OnFlushTimer();
  cv::FilterNode like;
  like.column = cv::GridColumn::URL;
  like.op = cv::FilterOperator::Like;
  like.values = {"%.js"};
  cv::FilterCriteria js;
  js.root.children.push_back(like);
  tools_.ApplyFilter(js);
  const bool native = QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  tools_.SetDialogs(DefaultLogToolDialogs());
  FileDialogAnswer answer([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(), dir_.File("Filter"));
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    EXPECT_TRUE(name && name->text().isEmpty()) << "a name proposed: " << (name ? name->text().toStdString() : "");
    EXPECT_EQ(FileTypes(dialog), "Filter File(*.flt)");
    test::Snapshot(dialog, "capture_view_save_filter_dialog");
    TypeAndAccept(dialog, "Scripts");
  });
  ASSERT_TRUE(test::ChooseItem(tools_.FiltersPopupMenu(), "Save Current Filter..."));
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, native);
  EXPECT_TRUE(answer.Seen());
  EXPECT_TRUE(std::filesystem::exists(dir_.File("Filter/Scripts.flt")));
  ASSERT_EQ(Captions(tools_.FiltersPopupMenu()).front(), "Scripts");
  tools_.ApplyFilter({});
  tools_.FiltersPopupMenu().actions()[0]->trigger();
  EXPECT_EQ(VisibleUrls(), (std::vector<std::string>{"http://a.test/x.js"}));
}

TEST_F(ViewLogToolsTest, SaveAsHtmlWritesTheGridsTable) {
  for (const char* url : {"http://a.test/1", "http://b.test/<2>"}) Capture(url);
  frame_.Core().OnFlushTimer();
  for (QAction* a : tools_.SavePopupMenu().actions()) EXPECT_TRUE(a->isSeparator() || a->isEnabled()) << a->text().toStdString();
  nextFile_ = QString::fromStdString(dir_.File("grid.html"));
  tools_.SaveWithDialog(cv::lfHTML);
  std::ifstream in(dir_.File("grid.html"));
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("<table"), std::string::npos);
  EXPECT_NE(html.find("http://a.test/1"), std::string::npos);
  EXPECT_NE(html.find("http://b.test/&lt;2&gt;"), std::string::npos);
  EXPECT_EQ(opened_, QStringList{nextFile_});
}

TEST_F(ViewLogToolsTest, FiltersAreSavedListedLoadedAndMissingOnesReported) {
  for (const char* url : {"http://a.test/x.js", "http://b.test/y.html"}) Capture(url);
  frame_.Core().OnFlushTimer();
  cv::FilterCriteria js;
  cv::FilterNode like;
  like.column = cv::GridColumn::URL;
  like.op = cv::FilterOperator::Like;
  like.values = {"%.js"};
  js.root.children.push_back(like);
  tools_.ApplyFilter(js);
  EXPECT_EQ(VisibleUrls(), (std::vector<std::string>{"http://a.test/x.js"}));
  std::filesystem::create_directories(dir_.File("Filter"));
  nextFile_ = QString::fromStdString(dir_.File("Filter/Scripts.flt"));
  tools_.SaveCurrentFilter();
  EXPECT_EQ(Captions(tools_.FiltersPopupMenu()).front(), "Scripts");

  // A file added meanwhile shows after Refresh; one deleted gives the error box with the full path.
  std::filesystem::copy_file(dir_.File("Filter/Scripts.flt"), dir_.File("Filter/Another.flt"));
  tools_.RefreshFiltersAction().trigger();
  EXPECT_EQ(Captions(tools_.FiltersPopupMenu()).mid(0, 2), (QStringList{"Another", "Scripts"}));
  tools_.ApplyFilter({});
  EXPECT_EQ(VisibleUrls().size(), 2u);
  tools_.FiltersPopupMenu().actions()[1]->trigger();
  EXPECT_EQ(VisibleUrls(), (std::vector<std::string>{"http://a.test/x.js"}));
  std::filesystem::remove(dir_.File("Filter/Another.flt"));
  QString error;
  auto previous = SetUserPrompts({.info = {}, .error = [&](QWidget*, const QString& t) { error = t; }, .yesNoCancel = {}});
  tools_.FiltersPopupMenu().actions()[0]->trigger();
  SetUserPrompts(previous);
  EXPECT_EQ(error, QString::fromStdString("Filter file \"" + dir_.File("Filter/Another.flt") + "\" not found"));

  TFilterDialog dialog(tools_.CurrentFilter(), &frame_);
  EXPECT_EQ(dialog.Criteria(), tools_.CurrentFilter());
  dialog.AddCondition({});
  test::Snapshot(dialog, "capture_view_filter_dialog");
}

TEST_F(ViewLogToolsTest, CompareFromTheRecordMenuNeedsTwoRowsAndHandsTheProgramAnArgumentList) {
  for (const char* url : {"http://a.test/1", "http://b.test/2", "http://c.test/3"}) Capture(url);
  frame_.Core().OnFlushTimer();
  frame_.GroupTree().expandAll();
  QAbstractItemView& grid = frame_.RequestGrid();
  const QModelIndex group = frame_.Model().index(0, 0);
  const auto row = [&](int r) { return frame_.Model().index(r, 0, group); };
  const QString raw = "Compare > Compare(Raw Data)";
  // A right click selects the row under it: one row, nothing to compare.
  QMenu* menu = test::RightClick(grid, row(0));
  ASSERT_EQ(menu, frame_.Menus().GridRecordPopupMenu);
  EXPECT_FALSE(test::ChooseItem(*menu, raw)) << "one row";
  menu->hide();
  grid.selectAll();
  menu = test::RightClick(grid, row(1));  // on a selected row the selection stays
  EXPECT_FALSE(test::ChooseItem(*menu, raw)) << "three rows";
  menu->hide();
  grid.selectionModel()->select(row(2), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);

  // No program stored: Cancel leaves the two files and starts nothing.
  menu = test::RightClick(grid, row(0));
  ASSERT_TRUE(test::ChooseItem(*menu, raw));
  EXPECT_TRUE(failedText_.startsWith("Failed to launch comparison tool."));
  EXPECT_TRUE(launched_.empty());
  ASSERT_EQ(tools_.LastCompareFiles().Files().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(tools_.LastCompareFiles().Files()[0]));

  // "Reset Compare Program..." stores the program chosen; the next compare starts it.
  nextFile_ = "/bin/true";
  menu = test::RightClick(grid, row(0));
  ASSERT_TRUE(test::ChooseItem(*menu, "Compare > Reset Compare Program..."));
  menu = test::RightClick(grid, row(0));
  ASSERT_TRUE(test::ChooseItem(*menu, "Compare > Compare(Only Headers)"));
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].size(), 3);
  EXPECT_EQ(launched_[0][0], "/bin/true");
}

TEST_F(ViewLogToolsTest, LoadingAnOlderAddonLogShowsTheClassicViewGroupedByPage) {
  // Requests of the add-on (with a page id), exported to XML through the Save menu.
  for (const char* url : {"http://a.test/1", "http://b.test/2"}) {
    auto r = store_.Add({.url = url});
    r->SetIE_PageID(7);
    auto n = wi::NewNotify();
    n->SetRequestGUID(r->GetObjGUID());
    frame_.Core().WMNotifyReceived(n);
  }
  frame_.Core().OnFlushTimer();
  nextFile_ = QString::fromStdString(dir_.File("addon.xml"));
  QAction* exportXml = nullptr;
  for (QAction* a : tools_.SavePopupMenu().actions())
    if (a->text() == "Export to XML...") exportXml = a;
  ASSERT_TRUE(exportXml);
  exportXml->trigger();
  // The same log as a version 2 program wrote it.
  std::string text;
  {
    std::ifstream in(dir_.File("addon.xml"), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t at = text.find("version=\"3\"", text.find("?>"));
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 11, "version=\"2\"");
  std::ofstream(dir_.File("old.xml"), std::ios::binary) << text;

  TGridMenus& menus = frame_.Menus();
  int forgotten = 0;
  menus.DeleteStoredLayout = [&] { ++forgotten; };
  nextFile_ = QString::fromStdString(dir_.File("old.xml"));
  tools_.LoadFromFileAction().trigger();
  EXPECT_EQ(frame_.TipStaticText().text(), "Load version 2 log file \"old.xml\" successfully");
  EXPECT_EQ(VisibleUrls().size(), 2u);
  // "Version 2.x View": the stored layout is forgotten, TimeStart third and shown, no timeline.
  EXPECT_EQ(forgotten, 1);
  const QHeaderView& header = frame_.GridHeader();
  EXPECT_EQ(header.visualIndex(RequestGridModel::SectionOf(cv::GridColumn::TimeStart)), 2);
  EXPECT_FALSE(header.isSectionHidden(RequestGridModel::SectionOf(cv::GridColumn::TimeStart)));
  EXPECT_TRUE(header.isSectionHidden(RequestGridModel::SectionOf(cv::GridColumn::TimeLine)));
  // An add-on log in the program: grouped by page, with the group-by box shown and checked.
  EXPECT_TRUE(frame_.Core().Engine().IsGroupedBy(cv::GridColumn::WebPageID));
  EXPECT_TRUE(menus.Action("ShowGroupByBoxAction")->isChecked());
  EXPECT_TRUE(menus.GroupByBox()->isVisibleTo(&frame_));
  frame_.show();
  test::Snapshot(frame_, "capture_view_old_addon_log");
}

}  // namespace
}  // namespace cvqt
