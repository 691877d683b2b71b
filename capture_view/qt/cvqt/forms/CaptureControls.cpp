/*
 * Builds the capture toolbar controls of an HTTP view and connects them to a cv::TCaptureControls
 * core. The controls are the Start, Stop, Pause and Clear actions, plus a start drop-down of
 * capture targets in the stand-alone edition. The object also serves as the core's
 * cv::ICaptureControlsUi, so the core calls back into it to mark targets, rebuild the reopen list,
 * run the process-check timer, show errors and wait states. Each handler runs its core call
 * through Guarded with a routine name. Start, Stop, Pause, the reopen entries and the timer then
 * call SyncButtons, which sets the check marks from the view core's StopDown and PauseDown.
 * chooseProgram and pickProcess are replaceable members, set here to the standard file dialog and
 * process selector.
 */
#include "cvqt/forms/CaptureControls.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "cv/HttpView.h"
#include "wi/Request.h"
#include "cvqt/forms/ProcessesForm.h"
#include "cvqt/forms/WaitOperationForm.h"
#include "cvqt/utils/SlotGuard.h"

namespace cvqt {

using cv::TargetItem;

THttpCaptureControls::THttpCaptureControls(QWidget* view, QToolBar& toolBar, QAction* before, QAction& clearAction,
                                           cv::THttpViewCore& core, cv::THttpViewManager& manager,
                                           cv::Edition edition)
    : QObject(view), view_(view), view_core_(core) {
  // The core receives this object through its UI interface; the core's callbacks therefore reach
  // the overrides below.
  cv::ICaptureControlsUi& ui = *this;
  core_ = std::make_unique<cv::TCaptureControls>(core, manager, ui, edition, core.Setup().programStarter);
  chooseProgram = [](QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, tr("New Process"), QString(), tr(kNewProcessFilter));
  };
  pickProcess = [](QWidget* parent) { return ShowProcessSelector(parent); };

  // Turns a function into a slot that runs it through Guarded, with the view and the given routine
  // name.
  auto guarded = [this](const char* routine, std::function<void()> f) {
    return [this, routine, f = std::move(f)] { Guarded(view_, routine, f); };
  };

  start_ = new QAction(tr("Start"), this);
  start_->setObjectName("StartAction");
  start_->setToolTip(tr("Start Logging"));
  start_->setShortcut(QKeySequence(Qt::Key_F9));
  start_->setCheckable(true);
  stop_ = new QAction(tr("Stop"), this);
  stop_->setObjectName("StopAction");
  stop_->setToolTip(tr("Stop Logging"));
  stop_->setShortcut(QKeySequence(Qt::Key_F2));
  stop_->setCheckable(true);
  // Stop starts checked, matching a view that is not capturing, until SyncButtons reads the real
  // state.
  stop_->setChecked(true);
  pause_ = new QAction(tr("Pause"), this);
  pause_->setObjectName("PauseAction");
  pause_->setToolTip(tr("Pause/Resume Logging"));
  pause_->setCheckable(true);
  clear_ = &clearAction;
  clear_->setText(tr("Clear"));
  clear_->setToolTip(tr("Clear Session Grid"));
  clear_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  for (QAction* a : {start_, stop_, pause_, clear_}) {
    // Because the actions are added to the view with this context, F9, F2 and Ctrl+L act only
    // while focus is inside this view.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    view->addAction(a);
  }
  stop_->setIcon(view->style()->standardIcon(QStyle::SP_MediaStop));
  pause_->setIcon(view->style()->standardIcon(QStyle::SP_MediaPause));
  start_->setIcon(view->style()->standardIcon(QStyle::SP_MediaPlay));

  connect(start_, &QAction::triggered, this, guarded("THttpViewFrame.StartActionExecute", [this] {
            core_->StartCapture();
            SyncButtons();
          }));
  connect(stop_, &QAction::triggered, this, guarded("THttpViewFrame.StopActionExecute", [this] {
            core_->Stop();
            SyncButtons();
          }));
  // The click's check state goes to the core as the pause request. SyncButtons then sets the
  // button from the core's PauseDown rather than leaving the toggle the click produced.
  connect(pause_, &QAction::triggered, this, [this](bool down) {
    Guarded(view_, "THttpViewFrame.PauseActionExecute", [&] { core_->Pause(down); });
    SyncButtons();
  });
  connect(clear_, &QAction::triggered, this, guarded("THttpViewFrame.ClearActionExecute", [this] { core_->Clear(); }));

  startButton_ = new QToolButton(&toolBar);
  startButton_->setObjectName("StartButton");
  startButton_->setDefaultAction(start_);
  startButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  if (edition == cv::Edition::StandAlone) {
    startMenu_ = new QMenu(startButton_);
    startMenu_->setObjectName("StartLogPopupMenu");
    targets_ = new QActionGroup(this);
    // ExclusiveOptional allows at most one checked target and also none, which is how
    // TargetItem::None is shown.
    targets_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    auto item = [&](const QString& caption, const char* name) {
      QAction* a = startMenu_->addAction(caption);
      a->setObjectName(name);
      a->setCheckable(true);
      targets_->addAction(a);
      return a;
    };
    currentSession_ = item(tr("Current Session"), "CurrentSessionItem");
    currentSession_->setChecked(true);
    allSessions_ = item(tr("All Sessions"), "AllSessionsItem");
    startMenu_->addSeparator();
    newProcess_ = item(tr("New Process..."), "NewProcessItem");
    reopenMenu_ = new QMenu(tr("Reopen Process"), startMenu_);
    reopenMenu_->setObjectName("ReopenProcessMenu");
    // The submenu's own action joins the group, so "Reopen Process" is marked like the other
    // targets.
    reopenItem_ = startMenu_->addMenu(reopenMenu_);
    reopenItem_->setCheckable(true);
    targets_->addAction(reopenItem_);
    startMenu_->addSeparator();
    selectProcess_ = item(tr("Select a Running Process..."), "SelectProcessItem");
    // A view made without the program's launcher cannot start programs: its items say so.
    if (!core_->CanStartPrograms())
      for (QAction* a : {newProcess_, reopenItem_}) {
        a->setEnabled(false);
        a->setToolTip(tr("This view cannot start programs"));
      }
    // The items take effect through the core; their check marks follow TargetItemChecked.
    connect(currentSession_, &QAction::triggered, this,
            guarded("THttpViewFrame.CurrentSessionClick", [this] { core_->SelectCurrentSession(); }));
    connect(allSessions_, &QAction::triggered, this,
            guarded("THttpViewFrame.AllSessionsClick", [this] { core_->SelectAllSessions(); }));
    connect(newProcess_, &QAction::triggered, this, guarded("THttpViewFrame.NewProcessClick", [this] {
              // The click has already checked this item through the group. Restoring the core's
              // current choice first keeps the old mark if the file dialog is cancelled.
              TargetItemChecked(core_->CheckedItem(), -1);
              const QString file = chooseProgram(view_);
              // A cancelled file dialog returns an empty name, and nothing starts.
              if (!file.isEmpty()) core_->NewProcess(file.toStdString());
            }));
    connect(selectProcess_, &QAction::triggered, this, guarded("THttpViewFrame.SelectProcessClick", [this] {
              TargetItemChecked(core_->CheckedItem(), -1);
              // An empty result from the picker means no process was chosen.
              if (auto process = pickProcess(view_)) core_->RunningProcessChosen(process->pid, process->imageName);
            }));
    startButton_->setMenu(startMenu_);
    // The main part of the button triggers Start; its arrow opens the target menu.
    startButton_->setPopupMode(QToolButton::MenuButtonPopup);
  }

  // With no before action, the button and the Stop and Pause actions are appended to the toolbar's
  // end.
  QAction* startWidget = before ? toolBar.insertWidget(before, startButton_) : toolBar.addWidget(startButton_);
  startWidget->setObjectName("StartButtonAction");
  for (QAction* a : {stop_, pause_}) before ? toolBar.insertAction(before, a) : toolBar.addAction(a);
  if (QWidget* w = toolBar.widgetForAction(stop_)) w->setObjectName("StopButton");
  if (QWidget* w = toolBar.widgetForAction(pause_)) w->setObjectName("PauseBtn");
  // Stop and Pause show icons only; the Start button keeps text beside its icon.
  for (QAction* a : {stop_, pause_})
    if (auto* b = qobject_cast<QToolButton*>(toolBar.widgetForAction(a))) b->setToolButtonStyle(Qt::ToolButtonIconOnly);

  checkTimer_ = new QTimer(this);
  checkTimer_->setObjectName("CheckProcessValidTimer");
  // The timer does not start here; the core turns it on and off through
  // SetCheckProcessTimerEnabled.
  checkTimer_->setInterval(cv::kCheckProcessValidInterval);
  connect(checkTimer_, &QTimer::timeout, this, guarded("THttpViewFrame.CheckProcessValidTimerTimer", [this] {
            core_->OnCheckProcessValidTimer();
            SyncButtons();
          }));
  // The first sync makes the initial check marks agree with the view core.
  SyncButtons();
}

THttpCaptureControls::~THttpCaptureControls() = default;

void THttpCaptureControls::SyncButtons() {
  start_->setChecked(!view_core_.StopDown());
  stop_->setChecked(view_core_.StopDown());
  pause_->setChecked(view_core_.PauseDown());
}

void THttpCaptureControls::TargetItemChecked(TargetItem item, int reopenIndex) {
  // Only the stand-alone edition builds the target menu; in other editions there is nothing to
  // mark.
  if (!targets_) return;
  QAction* checked = nullptr;
  switch (item) {
    case TargetItem::CurrentSession: checked = currentSession_; break;
    case TargetItem::AllSessions: checked = allSessions_; break;
    case TargetItem::NewProcess: checked = newProcess_; break;
    case TargetItem::ReopenProcess: checked = reopenItem_; break;
    case TargetItem::SelectRunningProcess: checked = selectProcess_; break;
    case TargetItem::None: break;
  }
  // Only the matched action stays checked; TargetItem::None unchecks them all.
  for (QAction* a : targets_->actions()) a->setChecked(a == checked);
  const auto entries = reopenMenu_->actions();
  // Only a reopen target with a valid index marks an entry. For example, ReopenProcess with index
  // 2 checks the third entry, and index -1 marks none.
  for (int i = 0; i < entries.size(); ++i) entries[i]->setChecked(item == TargetItem::ReopenProcess && i == reopenIndex);
}

void THttpCaptureControls::SetCheckProcessTimerEnabled(bool enabled) {
  if (enabled)
    checkTimer_->start();
  else
    checkTimer_->stop();
}

void THttpCaptureControls::RebuildReopenMenu(const std::vector<std::string>& entries) {
  if (!reopenMenu_) return;
  // The entries go later: this may run inside the click of one of them.
  for (QAction* old : reopenMenu_->actions()) {
    reopenMenu_->removeAction(old);
    old->deleteLater();
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    QAction* a = reopenMenu_->addAction(QString::fromStdString(entries[i]));
    a->setCheckable(true);
    // Each entry captures its own list position, which goes to core_->ReopenProcess.
    connect(a, &QAction::triggered, this, [this, index = static_cast<int>(i)] {
      Guarded(view_, "THttpViewFrame.ReopenProcessClick", [&] {
        TargetItemChecked(core_->CheckedItem(), -1);
        core_->ReopenProcess(index);
        // After reopening, the menu is rebuilt from the core's current entries.
        RebuildReopenMenu(core_->ProcessListEntries());
      });
      SyncButtons();
    });
  }
  // While a reopen is the chosen target, the first entry of the new list is the one marked.
  if (core_->CheckedItem() == TargetItem::ReopenProcess && !entries.empty()) reopenMenu_->actions().front()->setChecked(true);
}

void THttpCaptureControls::SelectProcessCaptionChanged(const std::string& caption) {
  // There is no such item outside the stand-alone edition, so the caption is then ignored.
  if (selectProcess_) selectProcess_->setText(QString::fromStdString(caption));
}

void THttpCaptureControls::ErrorBox(const std::string& text) { ShowError(view_, QString::fromStdString(text)); }

void THttpCaptureControls::BeginWaitOperation() { cvqt::BeginWaitOperation(view_); }

void THttpCaptureControls::EndWaitOperation() { cvqt::EndWaitOperation(view_); }

void THttpCaptureControls::GroupByProcessIfByWebPage() {
  // The callback is optional; when it is not set, the request does nothing.
  if (groupByProcessIfByWebPage) groupByProcessIfByWebPage();
}

}  // namespace cvqt
