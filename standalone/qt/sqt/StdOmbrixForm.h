// The stand-alone program's main window: one capture view in HttpViewerPanel, the view's commands
// again in the main menu, the title that follows the selected request, the load of a handed-over log
// file, and console mode's watch. The rules are in sa/StdOmbrixForm.h and sa/ConsoleRun.h; this
// window shows them.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "sa/ConsoleRun.h"
#include "sa/StdOmbrixForm.h"

class QAction;
class QMenu;
class QTimer;

namespace cv {
class IProgramStarter;
class THttpViewManager;
}  // namespace cv
namespace cvqt {
class THttpViewFrame;
}
namespace sa {
class TInstanceServer;
}
namespace plat {
class SettingsStore;
}

namespace sqt {

// Runs posted work on the GUI thread (a queued call on the application object).

struct StdOmbrixFormDeps {
  sa::TwiStdOmbrixType* Controller = nullptr;
  cv::THttpViewManager* Views = nullptr;
  // Where the window keeps its properties; empty: they are neither restored nor stored.
  std::shared_ptr<sa::IFormPropertiesStore> Properties;
  // The view's settings (its main properties); empty: neither restored nor stored.
  std::shared_ptr<plat::SettingsStore> Settings;
  // The command line (argv[0] first) that ApplyConsoleParams reads.
  std::vector<std::string> Args;
  // Shows the usage text (an error box with an OK button by default).
  std::function<void(const std::string& text)> ShowUsage;
  // Loads a log file into the view; empty: the XML log reader.
  std::function<void(const std::string& fileName)> LoadLogFile;
  // Console mode: how the program is started and how the capture is written.
  sa::LaunchOptions Launch;
  sa::ConsoleWriter Writer;
};

class TStdOmbrixForm : public QMainWindow, private sa::IStdFormTeardown {
  Q_OBJECT

 public:
  // FormCreate runs here. starter: what the view's "New Process..." and "Reopen Process" and a
  // script's AttachNewProcess start programs with (borrowed, outlives the window).
  TStdOmbrixForm(StdOmbrixFormDeps deps, cv::IProgramStarter& starter, QWidget* parent = nullptr);
  // FormDestroy runs here.
  ~TStdOmbrixForm() override;

  // The capture view, made on first call inside HttpViewerPanel.
  cvqt::THttpViewFrame& GetView();
  void UpdateTitle(wi::IwiRequest* request);
  // Message 1226: restores the window and loads the handed-over file.
  void WMOpenLogFile(const std::string& fileName);
  void ApplyConsoleParams();

  QMenuBar& MainMenu1() { return *menuBar(); }
  QMenu* TopMenu(std::string_view caption);
  QAction& TestExceptionAction() { return *testExceptionAction_; }
  QAction& StayOnTopItem() { return *stayOnTop_; }
  bool ConsoleMode() const noexcept { return consoleMode_; }
  // Console mode's run (empty otherwise).
  sa::TConsoleRun* ConsoleRun() noexcept { return consoleRun_.get(); }
  // Shows the detail view's page of that index; the item stays disabled while there is no detail view.
  void SetDetailPageSwitch(std::function<void(int)> showPage);

 signals:
  // Console mode ended (the run's exit code).
  void ConsoleFinished(int exitCode);

 protected:
  // The program ends when this window closes: every other window is closed first (the request
  // builder, a viewer ...), so that none keeps the program running after it. A window that stays
  // open (the user kept a hex editor's unsaved changes) keeps this one open too.
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void BuildMainMenu();
  void AddViewMenuItems(QMenu* into, const char* viewMenuName, int position);
  QAction* ViewAction(std::string_view name);
  void ConsoleParamsTimerTimer();
  void RestoreFormProperties();
  sa::TFormProperties CurrentFormProperties() const;
  void LoadLog(const std::string& fileName);

  // ---- sa::IStdFormTeardown ----
  void UnregisterView() override;
  void UninjectSession() override;
  void StoreFormProperties() override;
  void SaveViewSettings() override;
  void StoreMainProperties() override;
  void FreeView() override;

  StdOmbrixFormDeps deps_;
  cv::IProgramStarter& starter_;
  QWidget* httpViewerPanel_ = nullptr;
  cvqt::THttpViewFrame* view_ = nullptr;
  bool viewRegistered_ = false;
  QTimer* consoleParamsTimer_ = nullptr;
  QAction* testExceptionAction_ = nullptr;
  QAction* stayOnTop_ = nullptr;
  QMenu* testWeb_ = nullptr;
  std::vector<QAction*> tabSwitchItems_;
  std::function<void(int)> showDetailPage_;
  bool consoleMode_ = false;
  std::unique_ptr<sa::TConsoleRun> consoleRun_;
};

// Listens in dir for second starts: each restores the form and, given a file, loads it
// (WMOpenLogFile) on the GUI thread before the second start gets its answer.
std::unique_ptr<sa::TInstanceServer> ListenForHandOver(TStdOmbrixForm& form, const std::string& dir,
                                                       std::error_code& error);

}  // namespace sqt
