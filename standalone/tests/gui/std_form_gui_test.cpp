// The main window: its menus against the layout, the title that follows the selection, the load of
// a handed-over log, console mode's end without touching the stored settings, a snapshot with a
// capture in it, the help, and the automatic update check that a script's automation object
// switches off (the request builder's capture and result link: e2e/view_e2e_test.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QWindow>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "ActionWalk.h"
#include "Snapshot.h"
#include "UpdateServer.h"
#include "cv/AutoUpdate.h"
#include "cv/LogFiles.h"
#include "cv/ViewManager.h"
#include "cv/ViewSettings.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HexEditorFrame.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/forms/ViewLogTools.h"
#include "cvqt/forms/ViewTools.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/models/RequestGridModel.h"
#include "cvqt/utils/GuiDispatcher.h"
#include "cvqt/utils/ShellHooks.h"
#include "cvqt/utils/SlotGuard.h"
#include "plat/Settings.h"
#include "plat/automation/ClassFactory.h"
#include "sa/InstanceChannel.h"
#include "sa/OmbrixStandAlone.h"
#include "sa/StdOmbrixType.h"
#include "satest/FakeCapture.h"
#include "satest/TestProgram.h"
#include "sqt/StdOmbrixForm.h"
#include "vx/HashMap.h"
#include "vx/IntfList.h"
#include "vxtest/TempDir.h"
#include "wi/OmbrixType.h"
#include "wi/ProcessFiles.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"
#include "wi/XMLLog.h"

namespace {

using vx::Ref;

// The parent process of pid (0 when it cannot be read).
pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

void Snapshot(QWidget& w, const QString& name) {
  QDir().mkpath(OMBRIX_SNAPSHOT_DIR);
  const QImage image = w.grab().toImage();
  const QString path = QString(OMBRIX_SNAPSHOT_DIR) + "/" + name + ".png";
  EXPECT_TRUE(image.save(path)) << path.toStdString();
}

std::string ReadAll(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Runs its work when it goes, however the test ends (a hook set by the test must not outlive it).
struct AtExit {
  std::function<void()> work;
  ~AtExit() { work(); }
};

// Runs the event loop until done() or the seconds have passed; done()'s last answer.
bool ProcessEventsUntil(const std::function<bool()>& done, int seconds = 20) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < seconds * 1000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Runs the program's loop as main() does, with start queued as its first work; the loop's exit code.
// A loop that has not ended after 20 s ends with 1 (the limit goes with the call, so no later loop
// meets it).
int RunProgramLoop(const std::function<void()>& start) {
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
  limit.start(20000);
  QTimer::singleShot(0, &limit, start);
  return QApplication::exec();
}

class RecordingProperties : public sa::IFormPropertiesStore {
 public:
  std::optional<sa::TFormProperties> Restore(std::string_view) override {
    ++restores;
    return stored;
  }
  void Store(std::string_view key, const sa::TFormProperties& p) override {
    EXPECT_EQ(key, cv::GetSettingsKey(cv::Edition::StandAlone));
    stored = p;
    ++stores;
  }
  std::optional<sa::TFormProperties> stored;
  int restores = 0, stores = 0;
};

// The program as main() builds it (sqt::TStdProgram); -> reaches its main window.
struct Program {
  std::unique_ptr<sqt::TStdProgram> graph;
  sqt::TStdOmbrixForm* operator->() const { return &graph->Form(); }
  sqt::TStdOmbrixForm& operator*() const { return graph->Form(); }
  sqt::TStdOmbrixForm* get() const { return graph ? &graph->Form() : nullptr; }
  void reset() { graph.reset(); }
};

class StdFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wi::SetIsIEAddon(false);
    wi::RegisterXMLLog();
    // An update module of the test's own: no fetcher, so nothing goes to the network.
    previousUpdate_ = cv::SetAutoUpdateDataModule(std::make_unique<cv::TAutoUpdateDataModule>(
        cv::TAutoUpdateDataModule::Parts{nullptr, nullptr, dir_.File("lock"), "https://u/", "3.0.0.0"}));
  }
  void TearDown() override {
    if (auto all = views_.GetAllRequestsSummary()) all->Clear();
    wi::SetOmbrixType(nullptr);
    wi::WebPageInfoMgr()->Clear();
    wi::ProcessInfoMgr()->Clear();
    cv::SetAutoUpdateDataModule(std::move(previousUpdate_));
  }

  Program MakeForm(std::vector<std::string> args = {"OmbrixStdV3"}) {
    auto options = satest::TestProgramOptions(dir_.Path(), TAPLIN_LIBRARY, parts_, std::move(args));
    options.Properties = properties_;
    options.Settings = settings_;
    options.ShowUsage = [this](const std::string& text) { usages_.push_back(text); };
    Program program{std::make_unique<sqt::TStdProgram>(views_, std::move(options))};
    controller_ = &program.graph->Controller();
    return program;
  }

  // A captured request as the store files it.
  Ref<wi::IwiRequest> AddRequest(const std::string& process, const std::string& verb, const std::string& url,
                                 const std::string& response) {
    auto r = wi::NewRequest(true);
    r->SetProcessName(process);
    r->SetOR_Verb(verb);
    r->SetURL(url);
    const auto slash = url.find('/', url.find("//") + 2);
    r->SetOR_ObjectName(slash == std::string::npos ? "/" : url.substr(slash));
    r->SetResponseRawHeaders(response);
    r->MarkChanged();
    controller_->GetRequestMgr()->Add(r);
    return r;
  }

  vxtest::TempDir dir_;
  cv::THttpViewManager views_;
  satest::TestProgramParts parts_;
  std::unique_ptr<cv::TAutoUpdateDataModule> previousUpdate_;
  std::shared_ptr<RecordingProperties> properties_ = std::make_shared<RecordingProperties>();
  std::shared_ptr<plat::SettingsStore> settings_ =
      std::make_shared<plat::SettingsStore>(plat::SettingsRoot::CurrentUser, dir_.File("settings"));
  sa::TwiStdOmbrixType* controller_ = nullptr;  // the last program's
  std::vector<std::string> usages_;
};

QStringList Captions(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->text());
  return out;
}

TEST_F(StdFormTest, CaptionSizeAndMenus) {
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), "Ombrix V3");
  EXPECT_EQ(form->size(), QSize(780, 615));
  EXPECT_EQ(form->objectName(), "TStdOmbrixForm");
  EXPECT_EQ(properties_->restores, 1);

  QStringList top;
  for (QAction* a : form->MainMenu1().actions()) top << a->text();
  EXPECT_EQ(top, QStringList({"&File", "&Action", "&View", "&Grid", "Fi&lter", "&Tools", "&Help", "Test Web"}));
  EXPECT_FALSE(form->TopMenu("Test Web")->menuAction()->isVisible());

  // "Open Log" is the view's LoadFromFileAction, followed by the view's Save menu items.
  EXPECT_EQ(Captions(form->TopMenu("&File")),
            QStringList({"Load...", "Save...", "-", "Export to XML...", "Export to XML... (without Response Stream)", "-",
                         "Export To Excel File...", "Export To HTML File...", "Export To Text File...", "-",
                         "Export URL List to Text File...", "Export Response Content to Dir...", "-", "E&xit"}));
  EXPECT_EQ(form->TopMenu("&File")->actions()[0], form->GetView().findChild<QAction*>("LoadFromFileAction"));
  EXPECT_EQ(Captions(form->TopMenu("&Action")), QStringList({"Start", "Stop", "-", "Clear", "-", "Find"}));
  EXPECT_EQ(Captions(form->TopMenu("&Help")),
            QStringList({"Help", "-", "Check Update...", "Enable Automatic Update", "-", "About"}));
  // The view's commands are its own actions.
  QMenu* action = form->TopMenu("&Action");
  EXPECT_EQ(action->actions()[3], &form->GetView().ClearAction());
  EXPECT_TRUE(action->actions()[5]->isEnabled());  // Find: the view's finder

  QMenu* view = form->TopMenu("&View");
  const QStringList viewItems = Captions(view);
  // The view's own View menu first (its items), then the window's.
  ASSERT_EQ(viewItems.size(), 19);
  EXPECT_EQ(viewItems.mid(0, 3), QStringList({"Group By Process", "Group By Webpage", "Show Timeline Column"}));
  EXPECT_EQ(viewItems.mid(14), QStringList({"-", "Switch to tab >>", "-", form->GetView().AutoScrollAction().text(),
                                            "Stay On Top"}));
  EXPECT_EQ(view->actions()[17], &form->GetView().AutoScrollAction());
  QMenu* tabs = view->actions()[15]->menu();
  ASSERT_TRUE(tabs);
  QStringList tabCaptions;
  QList<int> tags;
  for (QAction* a : tabs->actions()) {
    tabCaptions << a->text();
    tags << a->data().toInt();
    EXPECT_TRUE(a->isEnabled()) << "the view's detail pages";
  }
  EXPECT_EQ(tabCaptions, QStringList({"Headers", "Timing Info", "Content", "Cookies", "Query String", "Post Data",
                                      "Stream", "Status Code Definition"}));
  EXPECT_EQ(tags, QList<int>({0, 1, 2, 3, 5, 6, 7, 8}));
  tabs->actions()[5]->trigger();  // "Post Data": the detail view's page of index 6
  EXPECT_EQ(form->GetView().GetDetailFrame().RequestViewPageControl->currentIndex(), 6);
  int shown = -1;
  form->SetDetailPageSwitch([&](int tag) { shown = tag; });
  tabs->actions()[4]->trigger();
  EXPECT_EQ(shown, 5);

  QAction* stay = &form->StayOnTopItem();
  EXPECT_TRUE(stay->isCheckable());
  stay->trigger();
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  stay->trigger();
  EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);

  EXPECT_EQ(form->TestExceptionAction().shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_0));
  QStringList errors;
  auto old = cvqt::SetUserPrompts({{}, [&](QWidget*, const QString& t) { errors << t; }, {}});
  form->TestExceptionAction().trigger();
  cvqt::SetUserPrompts(old);
  EXPECT_EQ(errors, QStringList({"Test MadExcept"}));
}

TEST_F(StdFormTest, NormalCloseStoresThePropertiesConsoleModeDoesNot) {
  {
    auto form = MakeForm();
    form->move(33, 44);
    form->GetView().AutoScrollAction().setChecked(false);
    form->GetView().Menus().SetSummaryPanelShown(false);
  }
  EXPECT_EQ(properties_->stores, 1);
  const std::string key = cv::GetSettingsKey(cv::Edition::StandAlone);
  EXPECT_EQ(settings_->ReadBool(key, cv::kAutoScrollChecked), false);
  EXPECT_EQ(settings_->ReadBool(key, cv::kShowSummaryPanelChecked), false);
  {
    auto again = MakeForm();
    EXPECT_FALSE(again->GetView().Core().AutoScroll()) << "restored as the view is made";
    EXPECT_FALSE(again->GetView().Menus().SummaryPanelShown());
  }
  const std::string before = ReadAll(settings_->FilePath());
  ASSERT_TRUE(properties_->stored);
  EXPECT_EQ(properties_->stored->Width, 780);

  properties_->stores = 1;
  const std::string out = dir_.File("console.xml");
  auto form = MakeForm({"OmbrixStdV3", "/p/bin/true", "/d" + out, "/fCompact"});
  ASSERT_TRUE(form->ConsoleMode());
  ASSERT_TRUE(form->ConsoleRun());
  EXPECT_TRUE(form->ConsoleRun()->Error().empty()) << form->ConsoleRun()->Error();
  EXPECT_FALSE(form->isVisible());
  int exitCode = -1;
  QObject::connect(form.get(), &sqt::TStdOmbrixForm::ConsoleFinished, [&](int code) { exitCode = code; });
  QElapsedTimer t;
  t.start();
  while (exitCode < 0 && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(exitCode, 0) << form->ConsoleRun()->Error();
  EXPECT_TRUE(wi::LoadRequestsFromXMLLog(vx::NewIntfList(wi::IwiRequest::IID).get(), out));
  form.reset();
  EXPECT_EQ(properties_->stores, 1) << "console mode stores no window properties";
  EXPECT_EQ(ReadAll(settings_->FilePath()), before) << "nor view settings";
  EXPECT_TRUE(usages_.empty());
}

TEST_F(StdFormTest, AutomaticUpdateCheckMarkIsKeptAndConsoleModeNeverChecks) {
  const std::string key = cv::GetSettingsKey(cv::Edition::StandAlone);
  {
    auto form = MakeForm();
    QAction* autoCheck = form->GetView().Menus().Action("AutoCheckUpdateAction");
    EXPECT_TRUE(autoCheck->isChecked()) << "on when never stored";
    EXPECT_TRUE(cv::GetAutoUpdateDataModule().AutoCheckEnabled);
    autoCheck->trigger();
    EXPECT_FALSE(cv::GetAutoUpdateDataModule().AutoCheckEnabled);
  }
  EXPECT_EQ(settings_->ReadBool(key, cv::kAutoCheckUpdateChecked), false);
  EXPECT_FALSE(MakeForm()->GetView().Menus().Action("AutoCheckUpdateAction")->isChecked());

  cv::SetAutoUpdateDataModule(std::make_unique<cv::TAutoUpdateDataModule>(
      cv::TAutoUpdateDataModule::Parts{nullptr, nullptr, dir_.File("lock"), "https://u/", "3.0.0.0"}));
  auto form = MakeForm({"OmbrixStdV3", "/p/bin/true", "/d" + dir_.File("console.xml"), "/fCompact"});
  ASSERT_TRUE(form->ConsoleMode());
  EXPECT_TRUE(cv::GetAutoUpdateDataModule().AutoCheckDone);
  EXPECT_FALSE(cv::GetAutoUpdateDataModule().AutomaticCheckOn());
  int exitCode = -1;
  QObject::connect(form.get(), &sqt::TStdOmbrixForm::ConsoleFinished, [&](int code) { exitCode = code; });
  QElapsedTimer t;
  t.start();
  while (exitCode < 0 && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  form.reset();
}

TEST_F(StdFormTest, MalformedCommandLineShowsTheUsageAndStartsNormally) {
  auto form = MakeForm({"OmbrixStdV3", "/p/bin/true", "/d/tmp/x", "/fPDF"});
  ASSERT_EQ(usages_.size(), 1u);
  EXPECT_TRUE(usages_[0].starts_with("Run Parameters Error, The correct format is:\r\n"));
  EXPECT_FALSE(form->ConsoleMode());
}

TEST_F(StdFormTest, TitleFollowsTheSelectionAndHandedOverLogsLoad) {
  // A log written beforehand, handed over by a second start.
  {
    auto list = vx::NewIntfList(wi::IwiRequest::IID);
    auto r = wi::NewRequest(true);
    r->SetURL("http://example.test/from-log");
    r->SetOR_ObjectName("/from-log");
    r->SetOR_Verb("GET");
    r->SetProcessName("curl[7]");
    list->Add(r);
    ASSERT_TRUE(wi::SaveRequestsToXMLLog(list.get(), dir_.File("handed.xml"), false));
  }
  auto form = MakeForm();
  std::error_code e;
  auto server = sqt::ListenForHandOver(*form, dir_.File("run"), e);
  ASSERT_TRUE(server) << e.message();
  auto second = std::async(std::launch::async, [&] {
    return sa::HandOverToRunningInstance(dir_.File("run"), dir_.File("handed.xml"), std::chrono::seconds(20));
  });
  // The second start waits until the window loaded the file.
  while (second.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(second.get(), sa::HandOverResult::Done);
  auto& core = form->GetView().Core();
  ASSERT_EQ(core.GetVisibleRequests().size(), 1u);
  EXPECT_EQ(core.GetVisibleRequests()[0]->GetURL(), "http://example.test/from-log");

  // Selecting a request names it in the title; one of 80 characters or more shows its path.
  const std::string longUrl = "http://example.test/" + std::string(60, 'x');
  auto shortOne = AddRequest("curl[8]", "GET", "http://example.test/a?b=1", "HTTP/1.1 200 OK\r\n");
  auto longOne = AddRequest("curl[8]", "GET", longUrl, "HTTP/1.1 200 OK\r\n");
  core.DoReceivedRequest(shortOne);
  core.DoReceivedRequest(longOne);
  core.FlushTodoRequests();
  core.FocusedRecordChanged(core.Engine().RecordCount() - 2);
  EXPECT_EQ(form->windowTitle(), "http://example.test/a?b=1 - Ombrix V3");
  core.FocusedRecordChanged(core.Engine().RecordCount() - 1);
  EXPECT_EQ(form->windowTitle(), QString::fromStdString("/" + std::string(60, 'x') + " - Ombrix V3"));

  // Action > Clear: no request is selected any more, the title names none.
  QAction* clear = nullptr;
  for (QAction* a : form->TopMenu("&Action")->actions())
    if (a->text() == "Clear") clear = a;
  ASSERT_TRUE(clear);
  clear->trigger();
  EXPECT_EQ(core.Engine().RecordCount(), 0);
  EXPECT_EQ(form->windowTitle(), "Ombrix V3");
}

TEST_F(StdFormTest, HandedNativeLogOpensAndRestoreDefaultViewForgetsTheLayout) {
  {
    auto list = vx::NewIntfList(wi::IwiRequest::IID);
    auto r = wi::NewRequest(true);
    r->SetURL("http://example.test/native");
    r->SetOR_ObjectName("/native");
    r->SetOR_Verb("GET");
    r->SetProcessName("curl[7]");
    list->Add(r);
    ASSERT_TRUE(cv::WriteNativeLog(list.get(), dir_.File("handed.oxlog")));
  }
  auto form = MakeForm();
  form->WMOpenLogFile(dir_.File("handed.oxlog"));
  auto& core = form->GetView().Core();
  ASSERT_EQ(core.GetVisibleRequests().size(), 1u);
  EXPECT_EQ(core.GetVisibleRequests()[0]->GetURL(), "http://example.test/native");

  cv::ViewSettings settings(*settings_, cv::Edition::StandAlone);
  cv::GridLayout layout;
  layout.grouping = {cv::GridColumn::Process};
  ASSERT_FALSE(settings.SaveGridLayout(layout));
  ASSERT_TRUE(settings.LoadGridLayout());
  form->GetView().Menus().Action("RestoreDefaultViewAction")->trigger();
  EXPECT_FALSE(settings.LoadGridLayout()) << "the stored layout is deleted";
}

TEST_F(StdFormTest, SnapshotWithACapture) {
  auto form = MakeForm();
  struct Sample {
    const char *process, *verb, *url, *response;
  } samples[] = {
      {"firefox[4211]", "GET", "https://www.example.org/", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"},
      {"firefox[4211]", "GET", "https://www.example.org/static/site.css", "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n"},
      {"firefox[4211]", "GET", "https://www.example.org/static/app.js", "HTTP/1.1 304 Not Modified\r\n"},
      {"curl[5120]", "GET", "https://api.example.net/v2/items?page=1",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"},
      {"python3[6002]", "POST", "http://127.0.0.1:8080/login", "HTTP/1.1 302 Found\r\nLocation: /home\r\n"},
      {"python3[6002]", "GET", "http://127.0.0.1:8080/home", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"},
      {"curl[5120]", "GET", "https://api.example.net/v2/missing", "HTTP/1.1 404 Not Found\r\n"},
  };
  auto& core = form->GetView().Core();
  for (const Sample& s : samples) core.DoReceivedRequest(AddRequest(s.process, s.verb, s.url, s.response));
  core.FlushTodoRequests();
  cvqt::THttpViewFrame& frame = form->GetView();
  frame.GroupTree().expandAll();
  // The first request of curl's group (the second) selected in the grid, as a user clicks it: the
  // highlighted row, the detail and the title show the same request.
  cvqt::RequestGridModel& model = frame.Model();
  frame.RequestGrid().selectionModel()->setCurrentIndex(
      model.index(0, 0, model.index(1, 0)), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(form->windowTitle(), "https://api.example.net/v2/items?page=1 - Ombrix V3");
  form->show();
  QApplication::processEvents();
  Snapshot(*form, "std_ombrix_form");
  QMenu* view = form->TopMenu("&View");
  view->popup(form->mapToGlobal(QPoint(60, 20)));
  QApplication::processEvents();
  Snapshot(*view, "std_ombrix_form_view_menu");
  view->hide();
  QMenu* action = form->TopMenu("&Action");
  action->popup(form->mapToGlobal(QPoint(30, 20)));
  QApplication::processEvents();
  Snapshot(*action, "std_ombrix_form_action_menu");
  action->hide();
}

// The grid's height the user left comes back as it was at every start, in a normal window and in a
// maximized one, whose maximize arrives after the view's first show (as the window manager's does):
// the grid is a top panel of that height and the detail panel fills the rest of the window, also
// while the window grows or shrinks afterwards. The view gets the height once it is shown, not
// while it is built a few pixels high.
TEST_F(StdFormTest, StoredGridHeightComesBackAtEveryStart) {
  const cv::ViewSettings settings(*settings_, cv::Edition::StandAlone);
  const struct {
    const char* window;
    bool maximized;
    int starts;
  } cases[] = {{"normal", false, 3}, {"maximized", true, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    ASSERT_FALSE(
        cv::ViewSettings(*settings_, cv::Edition::StandAlone).WriteIntegerProperty(cv::kRequestGridHeight, 200));
    sa::TFormProperties window;
    window.WindowState = c.maximized ? 2 : 0;
    properties_->stored = window;
    std::optional<int> detail;
    for (int start = 1; start <= c.starts; ++start) {
      SCOPED_TRACE(start);
      auto form = MakeForm();
      form->show();
      QApplication::processEvents();
      cvqt::THttpViewFrame& view = form->GetView();
      const auto expectGridOf200 = [&](const char* when) {
        EXPECT_EQ(view.RequestGridHeight(), 200) << when;
        EXPECT_EQ(view.RequestGrid().height(), 200) << when;
      };
      expectGridOf200("shown");
      const int detailHeight = view.DetailPanel().height();
      EXPECT_GT(detailHeight, 200) << "the detail panel keeps the rest of the window";
      if (detail) {
        EXPECT_EQ(detailHeight, *detail);
      }
      detail = detailHeight;
      if (c.maximized) {
        // The maximize, after the first show; then the window shrinks and grows again.
        const QSize normal = form->size();
        for (const int more : {300, -100, 300}) {
          form->resize(normal.width() + 100, normal.height() + more);
          QApplication::processEvents();
          expectGridOf200("resized");
          EXPECT_EQ(view.DetailPanel().height(), detailHeight + more) << "the detail panel takes the change";
        }
        if (start == c.starts) Snapshot(*form, "std_ombrix_form_maximized_stored_grid_height");
      } else if (start == c.starts) {
        Snapshot(*form, "std_ombrix_form_stored_grid_height");
      }
      form->close();
      form.reset();
      EXPECT_EQ(settings.ReadIntegerProperty(cv::kRequestGridHeight), 200);
      properties_->stored = window;  // closing stored the window's state; each start is as the first
    }
  }
}

// The height the user drags the grid to is the one it keeps while the window changes size, and the
// one stored.
TEST_F(StdFormTest, TheGridKeepsTheHeightTheUserDraggedItTo) {
  const cv::ViewSettings settings(*settings_, cv::Edition::StandAlone);
  ASSERT_FALSE(cv::ViewSettings(*settings_, cv::Edition::StandAlone).WriteIntegerProperty(cv::kRequestGridHeight, 200));
  auto form = MakeForm();
  form->show();
  QApplication::processEvents();
  cvqt::THttpViewFrame& view = form->GetView();
  auto* splitter = view.findChild<QSplitter*>("GridSplitter");
  ASSERT_TRUE(splitter);
  QSplitterHandle* handle = splitter->handle(1);
  const QPoint grip = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, {}, grip);
  QTest::mouseMove(handle, grip + QPoint(0, 50));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 50));
  EXPECT_EQ(view.RequestGrid().height(), 250);
  form->resize(form->width(), form->height() + 150);
  QApplication::processEvents();
  EXPECT_EQ(view.RequestGrid().height(), 250);
  EXPECT_EQ(view.RequestGridHeight(), 250);
  form->close();
  form.reset();
  EXPECT_EQ(settings.ReadIntegerProperty(cv::kRequestGridHeight), 250);
}

// A window made too small for the grid (as un-maximizing it to a small normal size does) squeezes the
// grid for as long as it is small; the view keeps the height it was given, which the grid has again
// when the window grows, which is stored at close and which comes back at the next start.
TEST_F(StdFormTest, AWindowTooSmallForTheGridKeepsItsHeight) {
  const cv::ViewSettings settings(*settings_, cv::Edition::StandAlone);
  ASSERT_FALSE(cv::ViewSettings(*settings_, cv::Edition::StandAlone).WriteIntegerProperty(cv::kRequestGridHeight, 300));
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    auto form = MakeForm();
    form->show();
    QApplication::processEvents();
    cvqt::THttpViewFrame& view = form->GetView();
    ASSERT_EQ(view.RequestGrid().height(), 300);
    const QSize normal = form->size();
    form->resize(normal.width(), 300);
    QApplication::processEvents();
    EXPECT_LT(view.RequestGrid().height(), 300) << "squeezed while the window is small";
    EXPECT_EQ(view.RequestGridHeight(), 300) << "the height the view keeps";
    if (start == 1) {
      form->resize(normal);
      QApplication::processEvents();
      EXPECT_EQ(view.RequestGrid().height(), 300) << "back as the window grows";
      form->resize(normal.width(), 300);
      QApplication::processEvents();
    }
    form->close();
    form.reset();
    EXPECT_EQ(settings.ReadIntegerProperty(cv::kRequestGridHeight), 300) << "stored";
    properties_->stored.reset();  // each start at the window's first size
  }
}

// "Fi&lter" in the main window lists the filter names the view has, after "Save Current Filter..."
// from the main window and after the filter dialog's "Save As...", and its names load their filters.
TEST_F(StdFormTest, MainFilterMenuShowsTheNamesOfSavedFilters) {
  auto form = MakeForm();
  cvqt::TViewLogTools& tools = form->GetView().LogTools();
  tools.SetFilterFolder(dir_.File("Filter"));
  tools.RefreshFiltersAction().trigger();
  QString next;
  cvqt::LogToolDialogs dialogs = cvqt::DefaultLogToolDialogs();
  dialogs.saveFile = [&](QWidget*, const QString&, const QString&, const QString&, const QString&) { return next; };
  tools.SetDialogs(dialogs);
  for (const char* url : {"http://a.test/x.js", "http://b.test/y.html"})
    form->GetView().Core().DoReceivedRequest(AddRequest("curl[9]", "GET", url, "HTTP/1.1 200 OK\r\n"));
  form->GetView().Core().FlushTodoRequests();
  cv::FilterNode jsOnly;  // URL like "%.js"
  jsOnly.op = cv::FilterOperator::Like;
  jsOnly.values = {"%.js"};
  cv::FilterCriteria scriptsOnly;
  scriptsOnly.root.children = {jsOnly};
  tools.ApplyFilter(scriptsOnly);
  // The Filter menu as the user opens it: the filter names first.
  const auto names = [&] {
    std::vector<cvqt::test::WalkedItem> items;
    cvqt::test::WalkMenu(*form->TopMenu("Fi&lter"), QString(), items);
    QStringList out;
    for (const auto& item : items) out << item.path;
    return out.join(" | ").toStdString();
  };
  const std::string fixed = "Customize Current Filter... | Save Current Filter... | Refresh Filters";
  EXPECT_EQ(names(), fixed);

  next = QString::fromStdString(dir_.File("Filter/Scripts.flt"));
  QAction* save = satest::MenuItem(form->MainMenu1(), {"Fi&lter", "Save Current Filter..."});
  ASSERT_TRUE(save);
  save->trigger();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old items are gone
  EXPECT_EQ(names(), "Scripts | " + fixed);

  // The filter dialog's "Save As..." saves the filter being edited.
  next = QString::fromStdString(dir_.File("Filter/Another.flt"));
  QAction* customize = satest::MenuItem(form->MainMenu1(), {"Fi&lter", "Customize Current Filter..."});
  ASSERT_TRUE(customize);
  bool clicked = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    if (auto* saveAs = dialog->findChild<QPushButton*>("SaveAsButton")) {
      saveAs->click();
      clicked = true;
    }
    dialog->reject();
  });
  customize->trigger();
  ASSERT_TRUE(clicked);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(names(), "Another | Scripts | " + fixed);

  // A name chosen in the main window's menu loads its filter.
  tools.ApplyFilter({});
  ASSERT_EQ(form->GetView().Core().GetVisibleRequests().size(), 2u);
  QAction* scripts = satest::MenuItem(form->MainMenu1(), {"Fi&lter", "Scripts"});
  ASSERT_TRUE(scripts);
  scripts->trigger();
  ASSERT_EQ(form->GetView().Core().GetVisibleRequests().size(), 1u);
  EXPECT_EQ(form->GetView().Core().GetVisibleRequests()[0]->GetURL(), "http://a.test/x.js");
}

// The toolbar from left to right, read from the toolbar: the glyph buttons show their glyph alone
// with a tooltip naming what they do.
TEST_F(StdFormTest, ToolBarButtonsInOrder) {
  auto form = MakeForm();
  form->show();
  QApplication::processEvents();
  const std::vector<cvqt::test::ToolBarButton> buttons = cvqt::test::ReadToolBar(form->GetView().ToolBar());
  EXPECT_EQ(cvqt::test::Captions(buttons), cvqt::test::kViewToolBarCaptions);
  EXPECT_EQ(cvqt::test::Glyphs(buttons), cvqt::test::kViewToolBarGlyphs);
  Snapshot(form->GetView().ToolBar(), "std_ombrix_form_toolbar");
}

// Start regroups a grid grouped by page by process (a live capture has no pages); the group-by box
// names the process column then.
TEST_F(StdFormTest, StartRegroupsByProcessAndTheGroupByBoxSaysSo) {
  auto form = MakeForm();
  cvqt::THttpViewFrame& view = form->GetView();
  QAction* byPage = satest::MenuItem(form->MainMenu1(), {"&View", "Group By Webpage"});
  QAction* box = satest::MenuItem(form->MainMenu1(), {"&View", "Show Group by box"});
  ASSERT_TRUE(byPage && box);
  emit form->TopMenu("&View")->aboutToShow();
  byPage->trigger();
  emit form->TopMenu("&View")->aboutToShow();
  if (!box->isChecked()) box->trigger();
  QLabel* label = view.Menus().GroupByBox();
  ASSERT_TRUE(label->isVisibleTo(&view));
  EXPECT_EQ(label->text().toStdString(), "Grouped by: WebPage");
  view.CaptureControls().StartAction().trigger();
  ASSERT_TRUE(views_.IsCapturing());
  EXPECT_TRUE(view.Core().Engine().IsGroupedBy(cv::GridColumn::Process));
  EXPECT_EQ(label->text().toStdString(), "Grouped by: Process");
}

// An add-on log older than version 3 loaded from "Load...": the classic layout, grouped by page, and
// the group-by box shown and checked, even when the box was shown before (the classic layout hides
// it on the way).
TEST_F(StdFormTest, OldAddonLogFromLoadShowsTheGroupByBox) {
  {
    auto list = vx::NewIntfList(wi::IwiRequest::IID);
    for (const char* url : {"http://a.test/1", "http://b.test/2"}) {
      auto r = wi::NewRequest(true);
      r->SetURL(url);
      r->SetOR_ObjectName("/");
      r->SetOR_Verb("GET");
      r->SetIE_PageID(7);
      r->SetPageTitle("Old page");
      list->Add(r);
    }
    ASSERT_TRUE(wi::SaveRequestsToXMLLog(list.get(), dir_.File("addon.xml"), true));
    // As a version 2 add-on wrote it.
    std::string text = ReadAll(dir_.File("addon.xml"));
    const size_t at = text.find("version=\"3\"", text.find("?>"));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 11, "version=\"2\"");
    std::ofstream(dir_.File("old.xml"), std::ios::binary) << text;
  }
  auto form = MakeForm();
  cvqt::THttpViewFrame& view = form->GetView();
  cvqt::LogToolDialogs dialogs = cvqt::DefaultLogToolDialogs();
  dialogs.openFile = [&](QWidget*, const QString&, const QString&, const QString&) {
    return QString::fromStdString(dir_.File("old.xml"));
  };
  view.LogTools().SetDialogs(dialogs);
  QAction* box = satest::MenuItem(form->MainMenu1(), {"&View", "Show Group by box"});
  ASSERT_TRUE(box);
  emit form->TopMenu("&View")->aboutToShow();
  if (!box->isChecked()) box->trigger();
  ASSERT_TRUE(view.Menus().GroupByBox()->isVisibleTo(&view));

  QAction* load = satest::MenuItem(form->MainMenu1(), {"&File", "Load..."});
  ASSERT_TRUE(load);
  load->trigger();
  ASSERT_EQ(view.Core().GetVisibleRequests().size(), 2u);
  EXPECT_EQ(view.TipStaticText().text(), "Load version 2 log file \"old.xml\" successfully");
  EXPECT_TRUE(view.Core().Engine().IsGroupedBy(cv::GridColumn::WebPageID));
  EXPECT_TRUE(view.Menus().GroupByBox()->isVisibleTo(&view));
  EXPECT_EQ(view.Menus().GroupByBox()->text().toStdString(), "Grouped by: WebPage");
  emit form->TopMenu("&View")->aboutToShow();
  EXPECT_TRUE(box->isChecked());
  form->show();
  view.GroupTree().expandAll();
  QApplication::processEvents();
  Snapshot(*form, "std_ombrix_form_old_addon_log");
}

// The start menu's program items as the user reaches them: "&Action" > "Start" > "New Process..." and
// the "Reopen Process" entry it adds start the chosen program under capture and capture it.
TEST_F(StdFormTest, NewProcessAndReopenProcessStartTheChosenProgramUnderCapture) {
  auto form = MakeForm();
  QStringList errors;
  auto old = cvqt::SetUserPrompts({{}, [&](QWidget*, const QString& t) { errors << t; }, {}});
  const std::string script = dir_.File("job.sh");
  std::ofstream(script) << "#!/bin/sh\nexec sleep 30\n";
  ::chmod(script.c_str(), 0700);
  QAction* newProcess = satest::MenuItem(form->MainMenu1(), {"&Action", "Start", "New Process..."});
  ASSERT_TRUE(newProcess);
  EXPECT_TRUE(newProcess->isEnabled());
  form->GetView().CaptureControls().chooseProgram = [&](QWidget*) { return QString::fromStdString(script); };
  newProcess->trigger();
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  cv::TCaptureControls& controls = form->GetView().CaptureControls().Core();
  EXPECT_TRUE(views_.IsCapturing());
  EXPECT_FALSE(controls.CaptureIsSession());
  const int32_t first = controls.CaptureTarget();
  ASSERT_GT(first, 0);
  EXPECT_EQ(ParentOf(first), ::getpid()) << "started by the program";
  EXPECT_TRUE(newProcess->isChecked());

  QAction* reopen =
      satest::MenuItem(form->MainMenu1(), {"&Action", "Start", "Reopen Process", QString::fromStdString(script)});
  ASSERT_TRUE(reopen) << "the started program is listed";
  reopen->trigger();
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  const int32_t second = controls.CaptureTarget();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first) << "started again";
  EXPECT_TRUE(views_.IsCapturing());
  cvqt::SetUserPrompts(old);
  for (int32_t pid : {first, second}) ::kill(pid, SIGKILL);
}

// "&Tools" > "HTTP Request Builder..." starts capture unless Start is down, then shows the builder.
TEST_F(StdFormTest, RequestBuilderItemStartsCaptureThenShowsTheBuilder) {
  auto form = MakeForm();
  form->show();
  QAction* item = satest::MenuItem(form->MainMenu1(), {"&Tools", "HTTP Request Builder..."});
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->isEnabled());
  EXPECT_EQ(item->toolTip(), "HTTP/HTTPs Request Builder");
  ASSERT_FALSE(views_.IsCapturing());
  item->trigger();
  EXPECT_TRUE(views_.IsCapturing());
  EXPECT_TRUE(form->GetView().CaptureControls().StartAction().isChecked());
  cvqt::TRequestBuilderForm* builder = cvqt::RequestBuilderWidget(views_);
  ASSERT_TRUE(builder);
  EXPECT_TRUE(builder->isVisible());
  const size_t injections = parts_.Injector->calls.size();
  item->trigger();
  EXPECT_EQ(parts_.Injector->calls.size(), injections) << "Start was down: capture is not started again";
  QApplication::processEvents();
  Snapshot(*builder, "std_ombrix_form_request_builder");
  builder->close();
}

// The program ends when its main window closes, also while the request builder (or any other window)
// is open: the window's own close (the title bar's button, through the window system) closes the
// builder with it and the program's loop ends. The program then ends as it always does: capture
// stopped, the library out of every target it was put in, the window's properties stored.
TEST_F(StdFormTest, ClosingTheMainWindowEndsTheProgramWithTheBuilderOpen) {
  auto form = MakeForm();
  form->show();
  QAction* builderItem = satest::MenuItem(form->MainMenu1(), {"&Tools", "HTTP Request Builder..."});
  ASSERT_TRUE(builderItem);
  builderItem->trigger();  // starts capture with the default target, then shows the builder
  ASSERT_TRUE(views_.IsCapturing());
  QPointer<cvqt::TRequestBuilderForm> builder = cvqt::RequestBuilderWidget(views_);
  ASSERT_TRUE(builder);
  ASSERT_TRUE(builder->isVisible());
  QApplication::processEvents();

  // The program's loop, as main() runs it; a loop that does not end fails here instead of hanging.
  EXPECT_EQ(RunProgramLoop([&] { form->windowHandle()->close(); }), 0)
      << "the loop went on after the main window closed";
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(!builder || !builder->isVisible()) << "the builder stayed";
  EXPECT_FALSE(views_.RequestBuilderExists()) << "the builder closed with the main window";

  // What main() does after its loop.
  form.reset();
  views_.Shutdown();
  EXPECT_FALSE(views_.IsCapturing());
  EXPECT_EQ(properties_->stores, 1);
  std::map<int32_t, bool> injected;  // owner -> the library in it after the calls
  for (const auto& [owner, inject] : parts_.Injector->calls) injected[owner] = inject;
  ASSERT_TRUE(injected.contains(wi::CURRENT_SESSION));
  for (const auto& [owner, in] : injected) EXPECT_FALSE(in) << "the library is still in " << owner;
}

// A window that refuses to close keeps the main window open: the hex viewer, opened from the request
// builder's response viewer, holds a change the user keeps ("Cancel" to its question), so closing
// the main window through the window system leaves it, the viewer and the program's loop as they
// were. Answered "No" (the change dropped), the next close ends the program.
TEST_F(StdFormTest, AWindowThatRefusesToCloseKeepsTheMainWindowOpen) {
  cvqt::test::PromptRecorder prompts;
  auto form = MakeForm();
  form->show();
  QAction* builderItem = satest::MenuItem(form->MainMenu1(), {"&Tools", "HTTP Request Builder..."});
  ASSERT_TRUE(builderItem);
  builderItem->trigger();
  QPointer<cvqt::TRequestBuilderForm> builder = cvqt::RequestBuilderWidget(views_);
  ASSERT_TRUE(builder);
  builder->ResponsePageControl->setCurrentIndex(1);  // "Response Content": its viewer
  ASSERT_TRUE(builder->ContentViewer());
  QMenu* viewerMenu = builder->ContentViewer()->SynEdtPopupMenu;
  emit viewerMenu->aboutToShow();
  QAction* showHex = nullptr;
  for (QAction* a : viewerMenu->actions())
    if (a->text() == "Show Hex Viewer") showHex = a;
  ASSERT_TRUE(showHex);
  showHex->trigger();
  QPointer<cvqt::THexViewerForm> hex;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* h = qobject_cast<cvqt::THexViewerForm*>(w); h && h->isVisible()) hex = h;
  ASSERT_TRUE(hex) << "the hex viewer shows";
  // The user pastes a byte from its Edit menu.
  QGuiApplication::clipboard()->setText("x");
  emit hex->editMenu->aboutToShow();
  hex->HexEditorFrame1->acEditPaste->trigger();
  ASSERT_TRUE(hex->HexEditorFrame1->Document().Modified());
  QApplication::processEvents();

  // The main window's close, through the window system, in the program's loop.
  const int refused = RunProgramLoop([&] {
    form->windowHandle()->close();
    // After whatever the close posted: the loop still runs here when nothing ended it.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(7); }, Qt::QueuedConnection);
  });
  EXPECT_EQ(refused, 7) << "the program's loop ended although a window refused to close";
  EXPECT_EQ(prompts.questions, QStringList{"Save changes to Untitled?"});
  ASSERT_TRUE(form->isVisible()) << "the main window closed although the hex viewer stayed";
  ASSERT_TRUE(hex);
  EXPECT_TRUE(hex->isVisible());
  EXPECT_TRUE(hex->HexEditorFrame1->Document().Modified()) << "the change the user kept";
  EXPECT_TRUE(views_.IsCapturing());
  Snapshot(*form, "std_ombrix_form_close_refused");

  prompts.answer = QMessageBox::No;
  EXPECT_EQ(RunProgramLoop([&] { form->windowHandle()->close(); }), 0)
      << "the loop went on after the main window closed";
  EXPECT_EQ(prompts.questions.size(), 2);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(!hex || !hex->isVisible());
  EXPECT_FALSE(views_.RequestBuilderExists());
  form.reset();
  views_.Shutdown();
}

// "&Help" > "Help" and F1 open the help that the build put where the built program looks for it, as
// the installed program has it; without it a tip says where it was looked for and where it comes from.
TEST_F(StdFormTest, HelpOpensTheBuildsHelpAndATipTellsWhenItIsMissing) {
  QStringList opened;
  cvqt::ShellHooks hooks = cvqt::Shell();
  hooks.openFile = [&](const QString& f) {
    opened << f;
    return true;
  };
  const AtExit restore{[old = cvqt::SetShellHooks(hooks)] { cvqt::SetShellHooks(old); }};
  auto form = MakeForm();
  form->show();
  cvqt::THttpViewFrame& view = form->GetView();
  EXPECT_EQ(view.DataDir(), cv::DataDirForProgram(QCoreApplication::applicationDirPath().toStdString()))
      << "by default the place beside the running program";
  view.SetDataDir(cv::DataDirForProgram(OMBRIX_PROGRAM_DIR));  // the built program's place
  QAction* help = satest::MenuItem(form->MainMenu1(), {"&Help", "Help"});
  ASSERT_TRUE(help);
  help->trigger();
  const std::string file = std::string(OMBRIX_BUILD_DATA_DIR) + "/help/index.html";
  EXPECT_EQ(opened, QStringList{QString::fromStdString(file)});
  EXPECT_EQ(ReadAll(file), ReadAll(OMBRIX_HELP_SOURCE)) << "the build copies the help there";
  EXPECT_FALSE(view.TipStaticText().isVisible());
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  view.RequestGrid().setFocus();
  QTest::keyClick(&view.RequestGrid(), Qt::Key_F1);  // F1 in the grid: the same
  EXPECT_EQ(opened.size(), 2);

  view.SetDataDir(dir_.File("share/ombrix"));
  help->trigger();
  EXPECT_EQ(opened.size(), 2) << "nothing to open";
  EXPECT_TRUE(view.TipStaticText().isVisible());
  EXPECT_EQ(view.TipStaticText().text().toStdString(), cv::HelpMissingTip(dir_.File("share/ombrix/help/index.html")));
  QApplication::processEvents();
  Snapshot(*form, "std_ombrix_form_help_missing");
}

// A script creates the automation object (through the automation runtime, by its class) while the
// automatic update check waits for its delay: the check never reaches the update server. A manual
// check from the Help menu afterwards does, so the server was there to be asked.
TEST_F(StdFormTest, CreatingTheAutomationObjectSwitchesAWaitingUpdateCheckOff) {
  cv::test::UpdateServer updates;
  ASSERT_TRUE(updates.Running());
  cv::SetAutoUpdateDataModule(updates.Module(dir_.File("lock")));
  int offered = 0;
  const cvqt::UpdatePrompts prompts{[&](QWidget*, const QString&, bool) {
    ++offered;
    return false;
  }};
  const AtExit restore{[old = cvqt::SetUpdatePrompts(prompts)] { cvqt::SetUpdatePrompts(old); }};
  auto form = MakeForm();
  cv::TAutoUpdateDataModule& module = cv::GetAutoUpdateDataModule();
  ASSERT_TRUE(module.AutomaticCheckOn()) << "the view's settings switched it on";

  sa::RegisterOmbrixStdInterfaces();
  uint32_t cookie = 0;
  ASSERT_EQ(plat::RegisterClassObject(sa::CLSID_OmbrixStandAlone,
                                      vx::MakeRef<sa::THttpAutoObjectFactory>(form.graph->Host()), &cookie),
            plat::S_OK);
  vx::Ref<vx::IInterface> script;
  EXPECT_EQ(plat::CreateObject(sa::CLSID_OmbrixStandAlone.ToString(), plat::IDispatch::IID, &script), plat::S_OK);
  plat::RevokeClassObject(cookie);
  ASSERT_TRUE(script);
  EXPECT_FALSE(module.AutomaticCheckOn());
  EXPECT_FALSE(
      ProcessEventsUntil([&] { return module.Checking() || updates.Requests() > 0; }, cv::kAutoCheckDelayMs / 1000 + 1))
      << "the check ran after its delay";

  QAction* check = satest::MenuItem(form->MainMenu1(), {"&Help", "Check Update..."});
  ASSERT_TRUE(check);
  check->trigger();
  EXPECT_TRUE(ProcessEventsUntil([&] { return offered == 1; }));
  EXPECT_EQ(updates.Requests(), 1u);
}

}  // namespace
