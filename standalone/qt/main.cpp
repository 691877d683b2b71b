// OmbrixStdV3: the stand-alone program's entry.
//
//   OmbrixStdV3                                  the main window
//   OmbrixStdV3 LOGFILE                          the main window with the log loaded; when the program
//                                                runs already, that window loads it instead
//   OmbrixStdV3 /pPROGRAM /dOUTPUT [/fFORMAT]    console mode: capture PROGRAM, write OUTPUT, end
//   OmbrixStdV3 /INSTALL                         ends at once (an installer's call)
//
// Without a display console mode runs without any window, and any other start says why it cannot
// open one (exit status 2).
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cv/ViewManager.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/utils/GuiDispatcher.h"
#include "plat/UnixSocket.h"
#include "plat/Settings.h"
#include "sa/ConsoleParams.h"
#include "sa/ConsoleRun.h"
#include "sa/InstanceChannel.h"
#include "sa/StdOmbrixType.h"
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

// Messages of the capture controller as boxes on the GUI thread.
class BoxNotifier : public sa::IUserNotifier {
 public:
  void ShowMessage(std::string_view text, std::string_view caption, sa::MessageIcon icon) override {
    auto show = [t = QString::fromUtf8(text.data(), text.size()), c = QString::fromUtf8(caption.data(), caption.size()),
                 icon] {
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

int RunWindow(int argc, char** argv, const std::vector<std::string>& args, const std::string& runtimeDir) {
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
  else
    config.Notifier = std::make_shared<BoxNotifier>();
  auto controller = vx::MakeRef<sa::TwiStdOmbrixType>(config);
  wi::SetOmbrixType(controller);

  int exitCode = 0;
  {
    sqt::StdOmbrixFormDeps deps;
    deps.Controller = controller.get();
    deps.Views = &views;
    deps.Args = args;
    deps.Properties = sa::NewSettingsFormPropertiesStore();
    deps.Settings = std::make_shared<plat::SettingsStore>();
    auto form = std::make_unique<sqt::TStdOmbrixForm>(deps);
    QObject::connect(form.get(), &sqt::TStdOmbrixForm::ConsoleFinished, &app,
                     [](int code) { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    // Console mode's window is never seen, so nothing is handed to it.
    std::unique_ptr<sa::TInstanceServer> server;
    if (!form->ConsoleMode()) {
      std::error_code e;
      server = sqt::ListenForHandOver(*form, runtimeDir, e);
      if (!server) std::fprintf(stderr, "OmbrixStdV3: a second start cannot reach this window: %s\n", e.message().c_str());
      form->show();
    }
    exitCode = app.exec();
    server.reset();
    form.reset();
  }
  cv::ShutdownViewManager();
  wi::SetOmbrixType(nullptr);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (IsInstallCall(args)) return 0;
  vx::InitFoundation();
  wi::InitModel();
  wi::SetIsIEAddon(false);

  sa::TStdConsoleParams params;
  const bool wellFormed = args.size() < 2 || sa::ParseConsoleParams(params, args);

  // A running program is brought to the front and, given an existing file, loads it; this one ends.
  // Console mode is not handed over: a script must learn that nothing was captured (the running
  // program holds the capture queue, so the run reports "please don't start me twice" and fails).
  const std::string runtimeDir = plat::UserSocketFolder();
  std::optional<std::string> handed;
  if (args.size() == 2 && IsExistingFile(args[1])) handed = args[1];
  if (!params.ConsoleMode) switch (sa::HandOverToRunningInstance(runtimeDir, handed, std::chrono::minutes(10))) {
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
  return RunWindow(argc, argv, args, runtimeDir);
}
