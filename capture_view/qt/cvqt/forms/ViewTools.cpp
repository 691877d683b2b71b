/*
 * Gives the view's About, Text Encode/Decode, Check Update and Enable Automatic Update actions
 * their handlers, and gives the process-wide update module its GUI side. InstallAutoUpdateUi sets
 * the module's hooks: a Qt dispatcher, a timer for scheduling, result reporting through Report,
 * and closing the program. Report shows the new-version text through the replaceable
 * UpdatePrompts, which live in one function-local static that SetUpdatePrompts swaps.
 * AttachViewTools marks the view with a dynamic property, so a second call binds the file start
 * again without connecting the actions twice. The load and store functions keep the check mark and
 * the module's AutoCheckEnabled in step.
 */
#include "cvqt/forms/ViewTools.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "cv/AutoUpdate.h"
#include "cv/GridMenus.h"
#include "cv/ProductInfo.h"
#include "cv/ViewManager.h"
#include "cv/ViewSettings.h"
#include "cvqt/forms/AboutBox.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/EncodeDecodeForm.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/utils/FormStyle.h"
#include "cvqt/utils/GuiDispatcher.h"
#include "cvqt/utils/ShellHooks.h"
#include "cvqt/utils/SlotGuard.h"
#include "wi/Request.h"

namespace cvqt {

namespace {

// The explicit length lets a string_view without a terminating NUL convert without reading past
// its end.
QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The edition's picture (the view's StdIcon or IEIcon): the application's icon when it has one, else
// the product's mark drawn in the edition's colour.
QPixmap EditionIcon(bool addon) {
  const QIcon appIcon = QApplication::windowIcon();
  if (!appIcon.isNull()) return appIcon.pixmap(48, 48);
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Only the fill colour tells the two editions apart; the shape is the same for both.
  p.setBrush(addon ? QColor(40, 120, 60) : QColor(30, 90, 170));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(2, 2, 44, 44), 9, 9);
  p.setPen(QPen(Qt::white, 5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(12, 12, 24, 24));
  return pm;
}

UpdatePrompts DefaultUpdatePrompts() {
  // Close, Escape and the window's close button all leave clickedButton different from open, so
  // only the Open Release Page button returns true.
  return {[](QWidget* parent, const QString& text, bool stayOnTop) {
    QMessageBox box(QMessageBox::Information, Utf8(cv::ProductName()), text, QMessageBox::NoButton, parent);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, stayOnTop);
    QPushButton* open = box.addButton(QObject::tr("Open Release Page"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Close);
    box.setDefaultButton(open);
    box.exec();
    return box.clickedButton() == open;
  }};
}

UpdatePrompts& TheUpdatePrompts() {
  // Made on first use; SetUpdatePrompts swaps replacements into this same object, so every later
  // Report sees them.
  static UpdatePrompts prompts = DefaultUpdatePrompts();
  return prompts;
}

// Picks the message by status, e.g. UpdateAvailable with version "2.1" gives "A new version of
// <product> is available: 2.1 (this is <build>)."
void Report(QWidget* parent, const cv::UpdateCheckResult& r, bool stayOnTop) {
  switch (r.status) {
    case cv::UpdateCheckStatus::UpdateAvailable: {
      const QString text = QObject::tr("A new version of %1 is available: %2 (this is %3).")
                               .arg(Utf8(cv::ProductName()), Utf8(r.info.version), Utf8(cv::BuildFileVersion()));
      // The information file's page was checked to be an https address.
      if (TheUpdatePrompts().offerReleasePage(parent, text, stayOnTop) && cv::IsOpenableUrl(r.info.page))
        Shell().openUrl(QUrl(Utf8(r.info.page)));
      break;
    }
    case cv::UpdateCheckStatus::NoUpdate:
      ShowInfo(parent, QObject::tr("There is no update available: %1 is the latest version.")
                           .arg(Utf8(cv::BuildFileVersion())));
      break;
    case cv::UpdateCheckStatus::Failed:
      ShowError(parent, QObject::tr("The update check failed: %1").arg(Utf8(r.error)));
      break;
  }
}

}  // namespace

const UpdatePrompts& CurrentUpdatePrompts() { return TheUpdatePrompts(); }

UpdatePrompts SetUpdatePrompts(UpdatePrompts prompts) {
  // The previous prompts are handed back, so a caller can restore them afterwards.
  std::swap(TheUpdatePrompts(), prompts);
  return prompts;
}

void InstallAutoUpdateUi(QWidget* mainWindow) {
  cv::TAutoUpdateDataModule& module = cv::GetAutoUpdateDataModule();
  // A QPointer, because the hooks can outlive the window; once it is destroyed the pointer reads
  // null and the fallbacks below apply.
  QPointer<QWidget> window = mainWindow;
  cv::TAutoUpdateDataModule::Hooks hooks;
  hooks.dispatcher = NewQtGuiDispatcher();
  hooks.schedule = [](int ms, std::function<void()> work) {
    // The application object is the context, so the work runs on its thread and is dropped if the
    // application is destroyed before the timer fires.
    QTimer::singleShot(ms, QCoreApplication::instance(), std::move(work));
  };
  hooks.report = [window, &module](const cv::UpdateCheckResult& r) {
    // With no main window, or once it has gone, the dialogs go over whichever window is active
    // when the result arrives.
    QWidget* parent = window ? window.data() : QApplication::activeWindow();
    Guarded(parent, "TAutoUpdateDataModule.Report", [&] { Report(parent, r, module.WizardStaysOnTop()); });
  };
  hooks.closeApp = [window] {
    if (window) {
      window->close();
    } else {
      QApplication::closeAllWindows();
    }
    // quit is called in both cases, so the event loop ends even if a close is refused.
    QCoreApplication::quit();
  };
  // The add-on's host closes its windows; the process goes on as its host decides.
  hooks.closeHost = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) w->close();
  };
  module.SetHooks(std::move(hooks));
}

std::unique_ptr<TAboutBox> MakeAboutBox(THttpViewFrame& view, const std::string& moduleFile) {
  // An empty moduleFile means the module that holds this code.
  auto box = std::make_unique<TAboutBox>(&view, moduleFile.empty() ? cv::OwnModuleFile() : moduleFile);
  CopyParentFormStyle(&view, *box);
  box->AboutIcon->setPixmap(EditionIcon(view.Core().Setup().edition == cv::Edition::AddOn));
  box->HomeURL = Utf8(cv::HomePageUrl());
  box->MailAddress = Utf8(cv::SupportMailAddress());
  return box;
}

void ExecuteAboutAction(THttpViewFrame& view) {
  // Freed when this returns, also when showing it fails.
  MakeAboutBox(view)->exec();
}

TEncodeDecodeForm* ExecuteTextEncodeDecodeAction(THttpViewFrame& view) {
  auto* form = new TEncodeDecodeForm(&view);  // frees itself when closed
  CopyParentFormStyle(&view, *form);
  form->show();
  return form;
}

void AttachViewTools(THttpViewFrame& view) {
  // A view binds the file start again when attached again, but connects its actions once.
  constexpr char kAttached[] = "ViewToolsAttached";
  // The property is read before it is set, so only the first call on a view sees false.
  const bool connected = view.property(kAttached).toBool();
  view.setProperty(kAttached, true);
  TGridMenus& menus = view.Menus();
  menus.Available.aboutBox = menus.Available.encodeDecode = menus.Available.updateCheck = true;
  const auto on = [&view, connected](QAction* a, const char* routine, std::function<void(bool)> work) {
    // Null actions are skipped; on a repeat call nothing is connected, which keeps each handler
    // from firing twice.
    if (!a || connected) return;
    a->setEnabled(true);
    QObject::connect(a, &QAction::triggered, &view,
                     [&view, routine, work = std::move(work)](bool checked) { Guarded(&view, routine, [&] { work(checked); }); });
  };
  on(menus.Action("AboutAction"), "THttpViewFrame.AboutActionExecute", [&view](bool) { ExecuteAboutAction(view); });
  on(menus.Action("EncodeDecodeAction"), "THttpViewFrame.TextEncodeDecodeActionExecute",
     [&view](bool) { ExecuteTextEncodeDecodeAction(view); });
  on(menus.Action("CheckUpdateAction"), "THttpViewFrame.CheckUpdateActionExecute",
     [](bool) { cv::GetAutoUpdateDataModule().CheckForUpdate(); });
  on(menus.Action("AutoCheckUpdateAction"), "THttpViewFrame.AutoCheckUpdateActionExecute",
     [](bool checked) { cv::GetAutoUpdateDataModule().AutoCheckEnabled = checked; });

  // A downloaded file about to start stops the capture first; the latest view to bind gets it.
  cv::TAutoUpdateDataModule& module = cv::GetAutoUpdateDataModule();
  // The module keeps this callback past the view's life; the guard turns a call after destruction
  // into nothing.
  QPointer<THttpViewFrame> guarded = &view;
  module.BindFileStart(&view, [guarded] {
    if (guarded) guarded->CaptureControls().StopAction().trigger();
  });
  if (!connected)
    QObject::connect(&view, &QObject::destroyed, [key = static_cast<const void*>(&view)] {
      if (auto* m = cv::FindAutoUpdateDataModule()) m->UnbindFileStart(key);
    });
}

void LoadAutoUpdateSetting(THttpViewFrame& view, const cv::ViewSettings& settings) {
  QAction* a = view.Menus().Action("AutoCheckUpdateAction");
  if (!a) return;
  // A value never stored reads as on.
  a->setChecked(settings.ReadProperty(cv::kAutoCheckUpdateChecked).value_or(true));
  cv::TAutoUpdateDataModule& module = cv::GetAutoUpdateDataModule();
  // AutoCheckEnabled is set before StartAutoCheck, so the automatic check starts with the stored
  // choice.
  module.AutoCheckEnabled = a->isChecked();
  module.StartAutoCheck();
}

std::error_code StoreAutoUpdateSetting(THttpViewFrame& view, cv::ViewSettings& settings) {
  QAction* a = view.Menus().Action("AutoCheckUpdateAction");
  // Without the action nothing is written, and an empty error code reports success.
  if (!a) return {};
  // The check mark follows the module, which the action set.
  a->setChecked(cv::GetAutoUpdateDataModule().AutoCheckEnabled);
  return settings.WriteProperty(cv::kAutoCheckUpdateChecked, a->isChecked());
}

}  // namespace cvqt
