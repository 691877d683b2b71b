// OmbrixStdV3: the stand-alone program's entry.
//
//   OmbrixStdV3                                  the main window
//   OmbrixStdV3 LOGFILE                          the main window with the log loaded; when the program
//                                                runs already, that window loads it instead
//   OmbrixStdV3 /pPROGRAM /dOUTPUT [/fFORMAT]    console mode: capture PROGRAM, write OUTPUT, end
//   OmbrixStdV3 /INSTALL                         ends at once (an installer's call)
//   OmbrixStdV3 --regserver | --unregserver      registers (removes) the automation class and ends
//   OmbrixStdV3 --automation                     started for an automation client: the window stays
//                                                hidden, and the program ends with its last client
//
// Every window start serves "OmbrixStd.OmbrixStandAlone" at its per-user socket, so scripts attach
// to a running program too.
//
// Without a display console mode runs without any window, and any other start says why it cannot
// open one (exit status 2).
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cv/AutoUpdate.h"
#include "cv/ViewManager.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/forms/ViewTools.h"
#include "cvqt/utils/GuiDispatcher.h"
#include "oa/OmbrixTypeLib.h"
#include "plat/UnixSocket.h"
#include "plat/Settings.h"
#include "sa/ConsoleParams.h"
#include "sa/ConsoleRun.h"
#include "sa/InstanceChannel.h"
#include "plat/automation/Dispatch.h"
#include "plat/automation/QtServerLoop.h"
#include "plat/automation/Remote.h"
#include "sa/OmbrixStandAlone.h"
#include "sa/OmbrixStdServer.h"
#include "sa/StdOmbrixType.h"
#include "sqt/StandAloneHost.h"
#include "sqt/StdOmbrixForm.h"
#include "vx/Foundation.h"
#include "wi/Model.h"
#include "wi/OmbrixType.h"
#include "wi/ProcessFiles.h"

namespace {

bool IsInstallCall(const std::vector<std::string>& args) {
  if (args.size() != 2) return false;
  std::string upper = args[1];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "/INSTALL";
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// A display to open the window on; QT_QPA_PLATFORM (offscreen, for instance) is the user's own choice.
bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

void PrintUsage() {
  std::string text;
  for (char c : sa::kConsoleUsageText)
    if (c != '\r') text += c;
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Messages of the capture controller as boxes on the GUI thread. While the window is hidden (started for
// a script) nobody would see a box, and a modal box would sit unanswered: the message goes to standard
// error instead.
class BoxNotifier : public sa::IUserNotifier {
 public:
  std::function<bool()> WindowShown;  // empty: always shown

  void ShowMessage(std::string_view text, std::string_view caption, sa::MessageIcon icon) override {
    auto show = [t = QString::fromUtf8(text.data(), text.size()), c = QString::fromUtf8(caption.data(), caption.size()),
                 icon, shown = WindowShown] {
      if (shown && !shown()) {
        std::fprintf(stderr, "OmbrixStdV3: %s: %s\n", c.toUtf8().constData(), t.toUtf8().constData());
        return;
      }
      if (icon == sa::MessageIcon::Error)
        QMessageBox::critical(nullptr, c, t);
      else
        QMessageBox::information(nullptr, c, t);
    };
    if (QThread::currentThread() == qApp->thread())
      show();
    else
      QMetaObject::invokeMethod(qApp, show, Qt::QueuedConnection);
  }
  void RequestQuit() override { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); }
};

inline constexpr char kAutomationArg[] = "--automation";

// Serves the automation class from this window; a failure only means scripts cannot reach it.
std::unique_ptr<plat::AutomationServer> ServeAutomation(sa::IStandAloneHost& host, QObject& notifierParent) {
  sa::RegisterOmbrixStdInterfaces();
  auto server = std::make_unique<plat::AutomationServer>();
  plat::ServeFromQtLoop(*server, notifierParent);
  if (std::error_code e = server->ServeClass(sa::CLSID_OmbrixStandAlone, vx::MakeRef<sa::THttpAutoObjectFactory>(host))) {
    std::fprintf(stderr, "OmbrixStdV3: scripts cannot reach this window: %s\n", e.message().c_str());
    return nullptr;
  }
  return server;
}

int RunWindow(int argc, char** argv, const std::vector<std::string>& args, const std::string& runtimeDir,
              bool forAutomation) {
  wi::CreateAppMutexes(sa::kAppMutexName);
  QApplication app(argc, argv);
  app.setApplicationName("OmbrixStdV3");
  app.setDesktopFileName("ombrix");

  sa::TStdConsoleParams probe;
  const bool console = args.size() > 2 && sa::ParseConsoleParams(probe, args);

  cv::THttpViewManager& views = cv::GetViewManager();
  views.SetDispatcher(cvqt::NewQtGuiDispatcher());
  cvqt::InstallRequestBuilder(views);
  sa::StdOmbrixTypeConfig config;
  config.Views = &views;
  if (console)
    config.Notifier = sa::NewStderrNotifier([] {
      QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    });
  auto boxes = std::make_shared<BoxNotifier>();
  if (!console) config.Notifier = boxes;
  auto controller = vx::MakeRef<sa::TwiStdOmbrixType>(config);
  wi::SetOmbrixType(controller);
  views.SetCaptureController(controller);

  int exitCode = 0;
  // A program started for automation asks nobody about updates.
  if (forAutomation) cv::GetAutoUpdateDataModule().AutoCheckDone = true;
  {
    sqt::StdOmbrixFormDeps deps;
    deps.Controller = controller.get();
    deps.Views = &views;
    deps.Args = args;
    deps.Properties = sa::NewSettingsFormPropertiesStore();
    deps.Settings = std::make_shared<plat::SettingsStore>();
    // The update check of the stand-alone program: its dialogs stay on top, its results reach the GUI.
    cv::GetAutoUpdateDataModule().SetAddonMode(false);
    cvqt::InstallAutoUpdateUi();
    auto form = std::make_unique<sqt::TStdOmbrixForm>(deps);
    if (forAutomation) boxes->WindowShown = [window = QPointer<QWidget>(form.get())] { return window && window->isVisible(); };
    QObject::connect(form.get(), &sqt::TStdOmbrixForm::ConsoleFinished, &app,
                     [](int code) { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    // Console mode's window is never seen, so nothing is handed to it.
    std::unique_ptr<sa::TInstanceServer> server;
    if (!form->ConsoleMode()) {
      std::error_code e;
      server = sqt::ListenForHandOver(*form, runtimeDir, e);
      if (!server) std::fprintf(stderr, "OmbrixStdV3: a second start cannot reach this window: %s\n", e.message().c_str());
      if (!forAutomation) form->show();
    }
    sqt::TStandAloneHost host(*form, views);
    auto notifierParent = std::make_unique<QObject>();
    std::unique_ptr<plat::AutomationServer> automation;
    if (!form->ConsoleMode()) automation = ServeAutomation(host, *notifierParent);
    if (automation && forAutomation)
      // Started for a client: when the last one is gone the program ends, unless a client or the
      // user brought the window up meanwhile.
      plat::QuitWhenLastClientGone(*automation, [&form] { return form->isVisible(); });
    if (forAutomation && !automation) exitCode = 1;
    else exitCode = app.exec();
    // Clients' objects go before the window they reach.
    if (automation) automation->Close();
    notifierParent.reset();
    automation.reset();
    server.reset();
    form.reset();
  }
  cv::FreeAutoUpdateDataModule();
  cv::ShutdownViewManager();
  wi::SetOmbrixType(nullptr);
  return exitCode;
}

// --regserver / --unregserver: the automation class in the user's registration store.
int UpdateRegistration(bool registering) {
  plat::RegisterAutomationRuntime();
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  self.resize(n > 0 ? static_cast<size_t>(n) : 0);
  plat::HResult hr = registering ? sa::RegisterOmbrixStdServer(self, sa::DefaultOmbrixStdLibraryPath())
                                 : sa::UnregisterOmbrixStdServer();
  // The shared library the program's objects are described by, beside the program: installed in
  // <prefix>/share/ombrix, in the build tree in <build>/share.
  if (registering && plat::Succeeded(hr)) {
    const std::string dir = self.substr(0, self.rfind('/'));
    for (const std::string& candidate : {dir + "/../share/ombrix/Ombrix.tlb", dir + "/../share/Ombrix.tlb"})
      if (IsExistingFile(candidate)) {
        hr = oa::RegisterOmbrixTypeLib(candidate);
        break;
      }
  }
  if (plat::Succeeded(hr)) return 0;
  auto record = plat::GetErrorInfo();
  std::fprintf(stderr, "OmbrixStdV3: %s\n",
               record ? vx::WideToUtf8(record->Description).c_str() : plat::HResultMessage(hr).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (IsInstallCall(args)) return 0;
  vx::InitFoundation();
  plat::RaiseDescriptorLimit();  // room for a socket per captured process and per script
  wi::InitModel();
  wi::SetIsIEAddon(false);
  if (args.size() == 2 && (args[1] == "--regserver" || args[1] == "--unregserver"))
    return UpdateRegistration(args[1] == "--regserver");

  // Activation's argument is no console parameter.
  const bool forAutomation = args.size() == 2 && args[1] == kAutomationArg;
  if (forAutomation) args.pop_back();

  sa::TStdConsoleParams params;
  const bool wellFormed = args.size() < 2 || sa::ParseConsoleParams(params, args);

  // A running program is brought to the front and, given an existing file, loads it; this one ends.
  // Console mode is not handed over: a script must learn that nothing was captured (the running
  // program holds the capture queue, so the run reports "please don't start me twice" and fails).
  const std::string runtimeDir = plat::UserSocketFolder();
  std::optional<std::string> handed;
  if (args.size() == 2 && IsExistingFile(args[1])) handed = args[1];
  if (!params.ConsoleMode && !forAutomation) switch (sa::HandOverToRunningInstance(runtimeDir, handed, std::chrono::minutes(10))) {
    case sa::HandOverResult::Done:
      return 0;
    case sa::HandOverResult::Failed:
      std::fprintf(stderr, "OmbrixStdV3: the running program did not take the hand-over\n");
      return 1;
    case sa::HandOverResult::NoInstance:
      break;
  }

  if (!HasDisplay()) {
    if (params.ConsoleMode) return sa::RunConsoleHeadless(params);
    if (!wellFormed) {
      PrintUsage();
      return 2;
    }
    std::fprintf(stderr,
                 "OmbrixStdV3: no display (DISPLAY and WAYLAND_DISPLAY are not set), so the window cannot open.\n"
                 "Console mode needs none:  OmbrixStdV3 /p\"PROGRAM ARGS\" /dOUTPUT.xml /fFull\n");
    return 2;
  }
  return RunWindow(argc, argv, args, runtimeDir, forAutomation);
}
