#include "sqt/StdProgram.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <cstdio>

#include "cv/AutoUpdate.h"
#include "cv/ViewManager.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/forms/ViewTools.h"
#include "cvqt/utils/GuiDispatcher.h"
#include "plat/Settings.h"
#include "sa/ConsoleParams.h"
#include "sa/ViewProgramStarter.h"
#include "sqt/StandAloneHost.h"
#include "sqt/StdOmbrixForm.h"
#include "wi/OmbrixType.h"

namespace sqt {
namespace {

// Shown where a user sees it: Qt's offscreen platform draws into memory only.
bool ShownToTheUser(const QWidget* window) {
  return window && window->isVisible() && QGuiApplication::platformName() != QLatin1String("offscreen");
}

// Messages of the capture controller as boxes on the GUI thread. While the window is hidden or drawn
// offscreen (started for a script) nobody would see a box, and a modal box would sit unanswered: the
// message goes to standard error instead.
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
  void RequestQuit() override {
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }
};

}  // namespace

TStdProgram::TStdProgram(cv::THttpViewManager& views, StdProgramOptions options) {
  sa::TStdConsoleParams probe;
  const bool console = options.Args.size() > 2 && sa::ParseConsoleParams(probe, options.Args);

  views.SetDispatcher(cvqt::NewQtGuiDispatcher());
  cvqt::InstallRequestBuilder(views);
  sa::StdOmbrixTypeConfig config = std::move(options.Capture);
  config.Views = &views;
  std::shared_ptr<BoxNotifier> boxes;
  if (!config.Notifier) {
    if (console) {
      config.Notifier = sa::NewStderrNotifier([] {
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
      });
    } else {
      boxes = std::make_shared<BoxNotifier>();
      config.Notifier = boxes;
    }
  }
  controller_ = vx::MakeRef<sa::TwiStdOmbrixType>(std::move(config));
  wi::SetOmbrixType(controller_);
  views.SetCaptureController(controller_);
  starter_ = std::make_unique<sa::TViewProgramStarter>(*controller_, options.Launch);

  // A program started for automation asks nobody about updates.
  if (options.ForAutomation) cv::GetAutoUpdateDataModule().AutoCheckDone = true;
  // The update check of the stand-alone program: its dialogs stay on top, its results reach the GUI.
  cv::GetAutoUpdateDataModule().SetAddonMode(false);
  cvqt::InstallAutoUpdateUi();

  StdOmbrixFormDeps deps;
  deps.Controller = controller_.get();
  deps.Views = &views;
  deps.Args = std::move(options.Args);
  deps.Properties = options.Properties ? std::move(options.Properties) : sa::NewSettingsFormPropertiesStore();
  deps.Settings = options.Settings ? std::move(options.Settings) : std::make_shared<plat::SettingsStore>();
  deps.ShowUsage = std::move(options.ShowUsage);
  deps.Launch = std::move(options.Launch);
  form_ = std::make_unique<TStdOmbrixForm>(std::move(deps), *starter_);
  if (boxes && options.ForAutomation)
    boxes->WindowShown = [window = QPointer<QWidget>(form_.get())] { return ShownToTheUser(window); };
  host_ = std::make_unique<TStandAloneHost>(*form_, views);
}

TStdProgram::~TStdProgram() = default;

sa::IStandAloneHost& TStdProgram::Host() noexcept { return *host_; }

bool TStdProgram::WindowShown() const { return ShownToTheUser(form_.get()); }

}  // namespace sqt
