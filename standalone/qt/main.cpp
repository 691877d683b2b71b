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
//                                                (or when its starter died before connecting)
//
// Every window start serves "OmbrixStd.OmbrixStandAlone" at its per-user socket, so scripts attach
// to a running program too.
//
// Without a display console mode runs without any window, a start for automation draws offscreen
// (its window stays hidden until a script shows it), and any other start says why it cannot open one
// (exit status 2).
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cv/AutoUpdate.h"
#include "cv/ViewManager.h"
#include "oa/OmbrixTypeLib.h"
#include "plat/UnixSocket.h"
#include "plat/automation/Dispatch.h"
#include "plat/automation/QtServerLoop.h"
#include "plat/automation/Remote.h"
#include "sa/ConsoleParams.h"
#include "sa/ConsoleRun.h"
#include "sa/InstanceChannel.h"
#include "sa/OmbrixStandAlone.h"
#include "sa/OmbrixStdServer.h"
#include "sqt/StandAloneHost.h"
#include "sqt/StdOmbrixForm.h"
#include "sqt/StdProgram.h"
#include "vx/Foundation.h"
#include "vx/SysUtil.h"
#include "wi/Model.h"
#include "wi/OmbrixType.h"
#include "wi/ProcessFiles.h"

namespace {

// The browser add-on's class: its band's objects are described by the shared library too.
constexpr char kAddOnProgId[] = "IEOmbrix.OmbrixAddOn";  // verbatim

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

// starter: the process that started this one (its parent at start).
int RunWindow(int argc, char** argv, const std::vector<std::string>& args, const std::string& runtimeDir,
              bool forAutomation, pid_t starter) {
  wi::CreateAppMutexes(sa::kAppMutexName);
  QApplication app(argc, argv);
  app.setApplicationName("OmbrixStdV3");
  app.setDesktopFileName("ombrix");

  int exitCode = 0;
  {
    sqt::StdProgramOptions options;
    options.Args = args;
    options.ForAutomation = forAutomation;
    sqt::TStdProgram program(cv::GetViewManager(), std::move(options));
    sqt::TStdOmbrixForm& form = program.Form();
    QObject::connect(
        &form, &sqt::TStdOmbrixForm::ConsoleFinished, &app, [](int code) { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
    // Console mode's window is never seen, so nothing is handed to it.
    std::unique_ptr<sa::TInstanceServer> server;
    if (!form.ConsoleMode()) {
      std::error_code e;
      server = sqt::ListenForHandOver(form, runtimeDir, e);
      if (!server) std::fprintf(stderr, "OmbrixStdV3: a second start cannot reach this window: %s\n", e.message().c_str());
      if (!forAutomation) form.show();
    }
    auto notifierParent = std::make_unique<QObject>();
    std::unique_ptr<plat::AutomationServer> automation;
    if (!form.ConsoleMode()) automation = ServeAutomation(program.Host(), *notifierParent);
    if (automation && forAutomation) {
      // Started for a client: when the last one is gone the program ends, unless a client or the
      // user brought the window up meanwhile.
      plat::QuitWhenLastClientGone(*automation, [&program] { return program.WindowShown(); });
      // A starter that died before it connected never comes: with nobody connected and the window
      // hidden the program would wait for ever.
      plat::QuitWhenStarterGone(*automation, *notifierParent, starter, [&program] { return program.WindowShown(); });
    }
    if (forAutomation && !automation) exitCode = 1;
    else exitCode = app.exec();
    // Clients' objects go before the window they reach.
    if (automation) automation->Close();
    notifierParent.reset();
    automation.reset();
    server.reset();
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
                                 : sa::UnregisterOmbrixStdServer(sa::DefaultOmbrixStdLibraryPath());
  // The shared library the program's objects are described by, beside the program: installed in
  // <prefix>/share/ombrix, in the build tree in <build>/share.
  const std::string dir = self.substr(0, self.rfind('/'));
  const std::vector<std::string> shared = {dir + "/../share/ombrix/Ombrix.tlb", dir + "/../share/Ombrix.tlb"};
  if (registering && plat::Succeeded(hr)) {
    for (const std::string& candidate : shared)
      if (IsExistingFile(candidate)) {
        hr = oa::RegisterOmbrixTypeLib(candidate);
        break;
      }
  }
  // Unregistered, it goes unless the add-on, whose band's objects it describes too, is registered.
  if (!registering && plat::Succeeded(hr)) hr = oa::UnregisterOmbrixTypeLibUnlessUsed(shared, {kAddOnProgId});
  if (plat::Succeeded(hr)) return 0;
  auto record = plat::GetErrorInfo();
  std::fprintf(stderr, "OmbrixStdV3: %s\n",
               record ? vx::WideToUtf8(record->Description).c_str() : plat::HResultMessage(hr).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t starter = ::getppid();
  std::vector<std::string> args(argv, argv + argc);
  if (IsInstallCall(args)) return 0;
  vx::InitFoundation();
  vx::RaiseDescriptorLimit();  // room for a socket per captured process and per script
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
  // The running window has a working folder of its own: a relative name is made absolute here.
  if (args.size() == 2 && IsExistingFile(args[1]))
    handed = std::filesystem::absolute(args[1]).lexically_normal().string();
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
    // A program started for a script keeps its window hidden until the script shows it: it needs no
    // display, so Qt draws offscreen. Told by Qt's own argument, not QT_QPA_PLATFORM: the programs
    // started under capture inherit the environment, and would draw offscreen too.
    if (forAutomation) {
      char platformOption[] = "-platform", offscreen[] = "offscreen";
      std::vector<char*> qtArgv(argv, argv + argc);
      qtArgv.insert(qtArgv.end(), {platformOption, offscreen, nullptr});
      return RunWindow(argc + 2, qtArgv.data(), args, runtimeDir, forAutomation, starter);
    }
    if (!wellFormed) {
      PrintUsage();
      return 2;
    }
    std::fprintf(stderr,
                 "OmbrixStdV3: no display (DISPLAY and WAYLAND_DISPLAY are not set), so the window cannot open.\n"
                 "Console mode needs none:  OmbrixStdV3 /p\"PROGRAM ARGS\" /dOUTPUT.xml /fFull\n");
    return 2;
  }
  return RunWindow(argc, argv, args, runtimeDir, forAutomation, starter);
}
