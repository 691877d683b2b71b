// The stand-alone program's object graph, made in this one place: main() builds it for the program,
// and the tests build it through the same constructor before they click anything. What a part cannot
// work without it gets when it is made (the controller, the launcher the view starts programs with,
// the main window, the window as automation sees it).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sa/Launcher.h"
#include "sa/StdOmbrixForm.h"
#include "sa/StdOmbrixType.h"

namespace cv {
class THttpViewManager;
}
namespace plat {
class SettingsStore;
}
namespace sa {
class IStandAloneHost;
class TViewProgramStarter;
}  // namespace sa

namespace sqt {

class TStdOmbrixForm;
class TStandAloneHost;

// What tells a test from the program; main() sets only Args and ForAutomation.
struct StdProgramOptions {
  // The command line (argv[0] first), without activation's --automation.
  std::vector<std::string> Args;
  // Started for an automation client: nobody is asked about updates, and while the window is not
  // shown (WindowShown) the controller's messages go to standard error (a box would wait unseen).
  bool ForAutomation = false;
  // The capture controller's parts. Views is always the graph's view manager; an empty Notifier is
  // the program's (boxes on the GUI thread; standard error in console mode).
  sa::StdOmbrixTypeConfig Capture;
  // How programs are started under capture: console mode's, the view's and scripts'.
  sa::LaunchOptions Launch;
  // Where the window and the view keep their properties; empty: the user's settings store.
  std::shared_ptr<sa::IFormPropertiesStore> Properties;
  std::shared_ptr<plat::SettingsStore> Settings;
  // Shows the usage text of a malformed command line; empty: an error box.
  std::function<void(const std::string& text)> ShowUsage;
};

class TStdProgram {
 public:
  // Gives views the GUI dispatcher, the request builder and the controller (also wi::SetOmbrixType),
  // then makes the launcher, the main window (not shown) and its automation host. A QApplication
  // must exist; views outlives the program.
  TStdProgram(cv::THttpViewManager& views, StdProgramOptions options);
  // The host, the window (its FormDestroy), then the launcher. The controller stays set in views and
  // wi::SetOmbrixType until the caller shuts them down.
  ~TStdProgram();
  TStdProgram(const TStdProgram&) = delete;
  TStdProgram& operator=(const TStdProgram&) = delete;

  TStdOmbrixForm& Form() noexcept { return *form_; }
  sa::TwiStdOmbrixType& Controller() noexcept { return *controller_; }
  sa::IStandAloneHost& Host() noexcept;
  // The window is where a user sees it: shown, and not drawn offscreen (as a program started for a
  // script without a display draws it).
  bool WindowShown() const;

 private:
  // Destroyed in reverse order: the host, the window, the launcher, then the controller.
  vx::Ref<sa::TwiStdOmbrixType> controller_;
  std::unique_ptr<sa::TViewProgramStarter> starter_;
  std::unique_ptr<TStdOmbrixForm> form_;
  std::unique_ptr<TStandAloneHost> host_;
};

}  // namespace sqt
