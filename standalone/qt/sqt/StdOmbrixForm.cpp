/*
 * Builds and runs the stand-alone main window. The constructor sets the geometry, the central
 * panel, the console timer and the test-exception shortcut. FormCreate then restores the saved
 * properties, applies the command line and makes the capture view once through GetView. It
 * registers that view and builds the main menu out of the view's own actions, which ViewAction and
 * AddViewMenuItems find by object name, so the view must exist first. In console mode a timer
 * drives the run and closes the window when it ends. The destructor passes the form and the
 * console flag to sa::StdFormDestroy.
 */
#include "sqt/StdOmbrixForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "cv/AutoUpdate.h"
#include "cv/ViewManager.h"
#include "cv/ViewSettings.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/forms/ViewLogTools.h"
#include "cvqt/forms/ViewTools.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/utils/SlotGuard.h"
#include "plat/Settings.h"
#include "sa/InstanceChannel.h"
#include "sa/StdOmbrixType.h"
#include "vx/Exceptions.h"
#include "vx/Trace.h"
#include "wi/OmbrixType.h"

namespace sqt {
namespace {

// Converts UTF-8 with an explicit length, so a string_view that is not null-terminated is read
// correctly.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TStdOmbrixForm::TStdOmbrixForm(StdOmbrixFormDeps deps, cv::IProgramStarter& starter, QWidget* parent)
    : QMainWindow(parent), deps_(std::move(deps)), starter_(starter) {
  setObjectName(sa::kMainWindowClassName);
  setWindowTitle(Q(sa::kMainCaption));
  resize(sa::kMainFormWidth, sa::kMainFormHeight);
  // Centres the resized frame on the primary screen's available area. With no screen, the window
  // keeps its default position.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r = frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
  // The panel hosts the capture view; its zero-margin vertical layout lets GetView add the frame
  // edge to edge.
  httpViewerPanel_ = new QWidget(this);
  httpViewerPanel_->setObjectName("HttpViewerPanel");
  auto* layout = new QVBoxLayout(httpViewerPanel_);
  layout->setContentsMargins(0, 0, 0, 0);
  setCentralWidget(httpViewerPanel_);
  menuBar()->setObjectName("MainMenu1");

  // Created stopped. ApplyConsoleParams starts it only in console mode, and
  // ConsoleParamsTimerTimer stops it when the run ends.
  consoleParamsTimer_ = new QTimer(this);
  consoleParamsTimer_->setObjectName("ConsoleParamsTimer");
  consoleParamsTimer_->setInterval(sa::kConsoleParamsTimerInterval);
  connect(consoleParamsTimer_, &QTimer::timeout, this, [this] { ConsoleParamsTimerTimer(); });

  testExceptionAction_ = new QAction(Q(sa::kTestExceptionCaption), this);
  testExceptionAction_->setObjectName("TestExceptionAction");
  // The action is added to the window rather than to a menu, so the shortcut works without any
  // visible item.
  testExceptionAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_0));
  addAction(testExceptionAction_);
  connect(testExceptionAction_, &QAction::triggered, this, [this] {
    // The application's error display shows it, as any error of a command.
    cvqt::Guarded(this, "TStdOmbrixForm.TestExceptionActionExecute",
                  [] { throw vx::Exception(sa::kTestExceptionMessage); });
  });

  // A ShowUsage supplied in deps is kept; only an empty one gets the default modal box parented to
  // this window.
  if (!deps_.ShowUsage)
    deps_.ShowUsage = [this](const std::string& text) {
      QMessageBox::critical(this, QString(), Q(text), QMessageBox::Ok);
    };
  // Runs last, because it uses the panel, the timer and the actions made above.
  FormCreate();
}

void TStdOmbrixForm::FormCreate() {
  // Restored before the console parameters, so console mode's frameless, zero-size window
  // overrides the saved geometry.
  RestoreFormProperties();
  ApplyConsoleParams();
  // GetView returns the same frame if ApplyConsoleParams already made it; the registration, menu
  // and selection hook below all dereference view_.
  GetView();
  deps_.Views->RegisterView(&view_->Core());
  viewRegistered_ = true;
  UpdateTitle(nullptr);
  BuildMainMenu();
  // Set after BuildMainMenu, which left the tab-switch items disabled; this call enables them.
  SetDetailPageSwitch([this](int tag) { GetView().GetDetailFrame().ShowPage(tag); });
  // Chains any handler already installed instead of replacing it: the previous callback runs
  // first, then the title follows the new selection.
  auto previous = view_->Core().OnSelectedRequestChanged;
  view_->Core().OnSelectedRequestChanged = [this, previous](const vx::Ref<wi::IwiRequest>& request) {
    if (previous) previous(request);
    UpdateTitle(request.get());
  };
  // testWeb_ is the layout menu marked not Visible; it is built like the others and then hidden.
  testWeb_->menuAction()->setVisible(false);
}

TStdOmbrixForm::~TStdOmbrixForm() { sa::StdFormDestroy(*this, consoleMode_); }

cvqt::THttpViewFrame& TStdOmbrixForm::GetView() {
  // Built only on the first call; later calls return the same frame.
  if (!view_) {
    cv::ViewSetup setup;
    // Without a controller, the setup keeps its default store.
    if (deps_.Controller) setup.store = deps_.Controller->GetRequestMgr();
    setup.edition = cv::Edition::StandAlone;
    setup.programStarter = &starter_;
    view_ = new cvqt::THttpViewFrame(std::move(setup), httpViewerPanel_, deps_.Views);
    httpViewerPanel_->layout()->addWidget(view_);
    // Forces the native window handle to be created now rather than when the window is first
    // shown.
    view_->winId();  // the window handle at once
    // The view's main properties, then its layout and process list, restored as it is made.
    if (deps_.Settings) {
      const cv::ViewSettings settings(*deps_.Settings, cv::Edition::StandAlone);
      view_->RestoreProperties(settings);
      view_->LoadSettings(settings);
    }
    // "Enable Automatic Update", then the automatic update check (never in console mode).
    if (deps_.Settings) cvqt::LoadAutoUpdateSetting(*view_, cv::ViewSettings(*deps_.Settings, cv::Edition::StandAlone));
    // Restore Default View and Version 2.x View forget the stored grid layout.
    if (auto settings = deps_.Settings)
      view_->Menus().DeleteStoredLayout = [settings] {
        (void)cv::ViewSettings(*settings, cv::Edition::StandAlone).DeleteGridLayoutKey();
      };
    // stayOnTop_ is null until BuildMainMenu runs; once set, its check mark follows the window's
    // current flag.
    if (stayOnTop_) stayOnTop_->setChecked(windowFlags() & Qt::WindowStaysOnTopHint);
  }
  return *view_;
}

void TStdOmbrixForm::UpdateTitle(wi::IwiRequest* request) { setWindowTitle(Q(sa::MainWindowTitle(request))); }

// Compares the full captions, ampersands included (for example "Fi&lter"); returns null when no
// top-level menu matches.
QMenu* TStdOmbrixForm::TopMenu(std::string_view caption) {
  for (QAction* a : menuBar()->actions())
    if (a->menu() && a->text() == Q(caption)) return a->menu();
  return nullptr;
}

// Searches all of the view's descendants by object name; null before the view exists or when no
// such action is found.
QAction* TStdOmbrixForm::ViewAction(std::string_view name) {
  return view_ ? view_->findChild<QAction*>(Q(name)) : nullptr;
}

void TStdOmbrixForm::AddViewMenuItems(QMenu* into, const char* viewMenuName, int position) {
  QMenu* source = view_ ? view_->findChild<QMenu*>(viewMenuName) : nullptr;
  if (!source) return;
  // Qt actions may sit in several menus: the main menu shows the view's own items, so captions,
  // check marks and enabled states are always the view's.
  const QList<QAction*> items = source->actions();
  // A position outside 0..count-1, such as -1, appends. Otherwise the items go before the action
  // at that index, so 0 puts them first.
  QAction* before = position >= 0 && position < into->actions().size() ? into->actions()[position] : nullptr;
  into->insertActions(before, items);
}

void TStdOmbrixForm::BuildMainMenu() {
  using S = sa::MenuSource;
  // Each layout menu becomes a top-level menu in order. Each entry's Source picks a separator, a
  // view action, a view menu's items, a submenu, the tab switch, or an item the form owns.
  for (const sa::MainMenu& m : sa::MainMenuLayout()) {
    QMenu* menu = menuBar()->addMenu(Q(m.Caption));
    // If several menus are not Visible, the last one is the one kept.
    if (!m.Visible) testWeb_ = menu;
    for (const sa::MainMenuEntry& e : m.Items) {
      switch (e.Source) {
        case S::Separator:
          menu->addSeparator();
          break;
        case S::ViewAction:
          if (QAction* a = ViewAction(e.Name)) {
            // The view's own action is added, so its caption and state remain the view's.
            menu->addAction(a);
          } else {
            // The view has no such command yet: the item is shown, disabled.
            QAction* placeholder = menu->addAction(Q(e.Caption));
            // The placeholder takes the entry's name as its object name, as the real action would
            // have.
            placeholder->setObjectName(Q(e.Name));
            placeholder->setEnabled(false);
          }
          break;
        case S::ViewMenu:
          AddViewMenuItems(menu, e.Name.data(), -1);
          break;
        case S::SubMenu: {
          QMenu* sub = menu->addMenu(Q(e.Caption));
          AddViewMenuItems(sub, e.Name.data(), -1);
          // An empty submenu (no such view menu, or a menu with no items) is shown disabled.
          sub->menuAction()->setEnabled(!sub->actions().isEmpty());
          break;
        }
        case S::TabSwitch: {
          QMenu* sub = menu->addMenu(Q(e.Caption));
          for (const sa::TabSwitchItem& t : sa::kSwitchTabItems) {
            QAction* a = sub->addAction(Q(t.Caption));
            a->setData(t.Tag);
            a->setEnabled(static_cast<bool>(showDetailPage_));
            // The switcher is checked again on trigger, because SetDetailPageSwitch can replace it
            // or clear it.
            connect(a, &QAction::triggered, this, [this, tag = t.Tag] {
              if (showDetailPage_) showDetailPage_(tag);
            });
            // Kept so that SetDetailPageSwitch can enable or disable all of these items together.
            tabSwitchItems_.push_back(a);
          }
          break;
        }
        case S::Own:
          // Own items are matched by entry name; any other name adds nothing.
          if (e.Name == "Exit1Click") {
            connect(menu->addAction(Q(e.Caption)), &QAction::triggered, this, &QWidget::close);
          } else if (e.Name == "StayOnTop1Click") {
            stayOnTop_ = menu->addAction(Q(e.Caption));
            stayOnTop_->setCheckable(true);
            // Starts in step with the current flag, which RestoreFormProperties may already have
            // set.
            stayOnTop_->setChecked(windowFlags() & Qt::WindowStaysOnTopHint);
            connect(stayOnTop_, &QAction::triggered, this, [this](bool on) {
              const bool shown = isVisible();
              setWindowFlag(Qt::WindowStaysOnTopHint, on);
              if (shown) show();  // changing the flags hides the window
            });
          }
          break;
      }
    }
  }
  // "&View" and "&Grid" let the view bring its items' check and enabled states up to date first.
  for (auto [caption, source] : {std::pair{"&View", "ViewPopupMenu"}, std::pair{"&Grid", "GridRecordPopupMenu"}}) {
    QMenu* menu = TopMenu(caption);
    connect(menu, &QMenu::aboutToShow, this, [this, source = source] {
      // Emitting the view popup's signal runs its handlers without opening that popup.
      if (QMenu* viewMenu = view_ ? view_->findChild<QMenu*>(source) : nullptr) emit viewMenu->aboutToShow();
    });
  }
  // The suffix is added only when it is missing, so the captions never get it twice.
  for (std::string_view name : sa::kWinInetOnlyActions)
    if (QAction* a = ViewAction(name); a && !a->text().endsWith(Q(sa::kWinInetOnlySuffix)))
      a->setText(a->text() + Q(sa::kWinInetOnlySuffix));
  // Whenever the view makes its filter items again ("Refresh Filters", "Save Current Filter...", the
  // filter dialog's "Save As..."), "Fi&lter" shows the new ones: the old ones are going.
  connect(&view_->LogTools(), &cvqt::TViewLogTools::FiltersMenuRebuilt, this, [this] {
    QMenu* filters = TopMenu("Fi&lter");
    // clear() deletes only the actions this menu owns; the view's actions are just detached before
    // the new ones are inserted.
    filters->clear();
    AddViewMenuItems(filters, "FiltersPopupMenu", -1);
  });
}

void TStdOmbrixForm::SetDetailPageSwitch(std::function<void(int)> showPage) {
  showDetailPage_ = std::move(showPage);
  // An empty function disables every tab-switch item; a non-empty one enables them all.
  for (QAction* a : tabSwitchItems_) a->setEnabled(static_cast<bool>(showDetailPage_));
}

void TStdOmbrixForm::WMOpenLogFile(const std::string& fileName) {
  // Clears only the minimized bit, keeping the others, then shows, raises and activates the window
  // so the loaded log can be seen.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
  LoadLog(fileName);
}

void TStdOmbrixForm::LoadLog(const std::string& fileName) {
  // A supplied loader runs under Guarded, so a thrown error reaches the error display instead of
  // leaving the caller.
  if (deps_.LoadLogFile) {
    cvqt::Guarded(this, "THttpViewFrame.LoadLogFile", [&] { deps_.LoadLogFile(fileName); });
    return;
  }
  // The view's own load: native and XML logs, read off the GUI thread, the session replaced in one step.
  GetView().LogTools().LoadLogFile(QString::fromStdString(fileName));
}

void TStdOmbrixForm::ApplyConsoleParams() {
  // Args holds argv[0] first, so fewer than two entries means there are no parameters: nothing is
  // parsed and no file is opened.
  if (deps_.Args.size() < 2) return;
  sa::TStdConsoleParams& params = sa::GetConsoleParams();
  // A parse failure shows the usage text but does not return; the flags that were parsed are still
  // acted on below.
  if (!sa::ParseConsoleParams(params, deps_.Args)) deps_.ShowUsage(std::string(sa::kConsoleUsageText));
  if (params.ConsoleMode) {
    consoleMode_ = true;
    cv::GetAutoUpdateDataModule().AutoCheckDone = true;  // console mode never checks for updates
    consoleRun_ = std::make_unique<sa::TConsoleRun>(
        params, sa::TConsoleRun::Parts{deps_.Controller, deps_.Views, &GetView().Core(), deps_.Writer, deps_.Launch});
    // A failed start is reported on standard error, yet the timer still starts and Tick decides
    // when the run ends.
    if (!consoleRun_->Start()) std::fprintf(stderr, "OmbrixStdV3: %s\n", consoleRun_->Error().c_str());
    consoleParamsTimer_->start();
    // Console mode turns the main window into a frameless window of zero size.
    setWindowFlag(Qt::FramelessWindowHint, true);
    resize(0, 0);
  }
  // OpenFile loads DataFile in either mode, after any console run has been set up.
  if (params.OpenFile) LoadLog(params.DataFile);
}

void TStdOmbrixForm::ConsoleParamsTimerTimer() {
  // A timer tick with no run does nothing.
  if (!consoleRun_) return;
  cvqt::Guarded(this, "TStdOmbrixForm.ConsoleParamsTimerTimer", [&] {
    // false means the run goes on. true ends it once: the timer stops, the messages are printed,
    // ConsoleFinished carries the exit code, and the window closes.
    if (!consoleRun_->Tick()) return;
    consoleParamsTimer_->stop();
    if (!consoleRun_->ProgramEnd().empty())
      std::fprintf(stderr, "OmbrixStdV3: %s\n", consoleRun_->ProgramEnd().c_str());
    // Here the error is printed only when Pid is non-zero.
    if (!consoleRun_->Error().empty() && consoleRun_->Pid() != 0)
      std::fprintf(stderr, "OmbrixStdV3: %s\n", consoleRun_->Error().c_str());
    emit ConsoleFinished(consoleRun_->ExitCode());
    close();
  });
}

void TStdOmbrixForm::closeEvent(QCloseEvent* event) {
  // Qt ends the program's loop when the last visible window closes; after that the program stops
  // capture, takes the library out of its target and stores the settings. A window left open would
  // keep a program with no main window running, its capture with it.
  QList<QPointer<QWidget>> others;
  // The visible windows are gathered first, each behind a QPointer, because closing one can delete
  // or hide another.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->isVisible()) others.append(w);
  for (const QPointer<QWidget>& w : others) {
    if (!w || !w->isVisible()) continue;  // gone or hidden with a window closed before it
    w->close();
    // A window still visible after close() refused it, so this close is cancelled too and the
    // remaining windows stay open.
    if (w && w->isVisible()) {
      event->ignore();
      return;
    }
  }
  QMainWindow::closeEvent(event);
}

void TStdOmbrixForm::RestoreFormProperties() {
  if (!deps_.Properties) return;
  const auto p = deps_.Properties->Restore(cv::GetSettingsKey(cv::Edition::StandAlone));
  if (!p) return;
  // Sizes below 100 become 100; for example, a stored width of 0 gives 100. The position is used
  // as stored.
  setGeometry(p->Left, p->Top, std::max(p->Width, 100), std::max(p->Height, 100));
  setWindowFlag(Qt::WindowStaysOnTopHint, p->FormStyle == sa::kFormStyleStayOnTop);
  // 2 means maximized, as CurrentFormProperties encodes it; any other value leaves the window in
  // its normal state.
  if (p->WindowState == 2) setWindowState(Qt::WindowMaximized);
}

sa::TFormProperties TStdOmbrixForm::CurrentFormProperties() const {
  sa::TFormProperties p;
  // When maximized, normalGeometry is the restored size, so that is what is stored; if it is
  // invalid, the current geometry is stored instead.
  const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
  p.Left = g.left();
  p.Top = g.top();
  p.Width = g.width();
  p.Height = g.height();
  p.FormStyle = windowFlags() & Qt::WindowStaysOnTopHint ? sa::kFormStyleStayOnTop : sa::kFormStyleNormal;
  // Encoded as 2 for maximized, 1 for minimized and 0 for normal; maximized wins when both bits
  // are set.
  p.WindowState = windowState() & Qt::WindowMaximized ? 2 : windowState() & Qt::WindowMinimized ? 1 : 0;
  return p;
}

// ---- FormDestroy's steps ----

void TStdOmbrixForm::UnregisterView() {
  // The flag stops a second unregister, or one before FormCreate registered; it is cleared in
  // every case.
  if (view_ && viewRegistered_) deps_.Views->UnregisterView(&view_->Core());
  viewRegistered_ = false;
}

void TStdOmbrixForm::UninjectSession() {
  // The hook library is taken out of the current session only when a session was captured; the
  // result is discarded.
  if (deps_.Controller && deps_.Controller->CapturedSession())
    (void)deps_.Controller->InjectHookLibrary(wi::CURRENT_SESSION, false);
}

void TStdOmbrixForm::StoreFormProperties() {
  if (deps_.Properties) deps_.Properties->Store(cv::GetSettingsKey(cv::Edition::StandAlone), CurrentFormProperties());
}

// The grid's layout and the process list.
void TStdOmbrixForm::SaveViewSettings() {
  if (!deps_.Settings || !view_) return;
  cv::ViewSettings settings(*deps_.Settings, cv::Edition::StandAlone);
  // A failure is traced, not thrown, so the remaining teardown steps still run.
  if (auto e = view_->SaveSettings(settings)) vx::TraceFmt("TStdOmbrixForm.FormDestroy: SaveSettings: %s", e.message());
}

// Auto Scroll, the grid's height, the summary panel, the detail view's columns and the update check.
void TStdOmbrixForm::StoreMainProperties() {
  if (!deps_.Settings || !view_) return;
  cv::ViewSettings settings(*deps_.Settings, cv::Edition::StandAlone);
  if (auto e = view_->StoreProperties(settings))
    vx::TraceFmt("TStdOmbrixForm.FormDestroy: MainPropertiesStore: %s", e.message());
  // Tried even when StoreProperties failed; each failure is traced on its own.
  if (auto e = cvqt::StoreAutoUpdateSetting(*view_, settings))
    vx::TraceFmt("TStdOmbrixForm.FormDestroy: MainPropertiesStore: %s", e.message());
}

void TStdOmbrixForm::FreeView() {
  // Deleting the frame also takes it out of the panel's layout; clearing view_ makes the later
  // checks of view_ skip it.
  delete view_;
  view_ = nullptr;
}

std::unique_ptr<sa::TInstanceServer> ListenForHandOver(TStdOmbrixForm& form, const std::string& dir,
                                                       std::error_code& error) {
  return sa::TInstanceServer::Create(
      dir,
      [f = &form](std::optional<std::string> file, std::function<void()> done) {
        // The callback may run off the GUI thread, so the work is queued onto the form's thread. f
        // is a raw pointer, so the form must outlive the server.
        QMetaObject::invokeMethod(
            f,
            [f, file, done] {
              if (file) {
                f->WMOpenLogFile(*file);
              } else {
                // With no file, only the minimized bit is cleared and the window is brought
                // forward; a maximized state is kept.
                f->setWindowState(f->windowState() & ~Qt::WindowMinimized);
                f->show();
                f->raise();
                f->activateWindow();
              }
              // Runs on the GUI thread in both branches, after the window work is done.
              done();
            },
            Qt::QueuedConnection);
      },
      error);
}

}  // namespace sqt
