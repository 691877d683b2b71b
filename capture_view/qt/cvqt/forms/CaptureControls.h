// The capture controls on the view's toolbar: Start (F9) with its menu of targets, Stop (F2),
// Pause, Clear (Ctrl+L), the process watch's timer and the "Reopen Process" list. Every rule is the
// core's (cv::TCaptureControls); this unit shows its state and hands it the user's choices.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "cv/CaptureTargets.h"
#include "cv/ProcessList.h"

class QAction;
class QActionGroup;
class QMenu;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;

namespace cvqt {

inline constexpr char kNewProcessFilter[] = "Programs (*)";

class THttpCaptureControls : public QObject, private cv::ICaptureControlsUi {
  Q_OBJECT

 public:
  // Puts the controls at the front of the toolbar (before `before`, or at the end when null); the
  // Clear action is the view's own (its texts and shortcut are set here). The add-on's Start has no
  // menu of targets.
  THttpCaptureControls(QWidget* view, QToolBar& toolBar, QAction* before, QAction& clearAction,
                       cv::THttpViewCore& core, cv::THttpViewManager& manager, cv::Edition edition);
  ~THttpCaptureControls() override;

  cv::TCaptureControls& Core() noexcept { return *core_; }

  QAction& StartAction() noexcept { return *start_; }
  QAction& StopAction() noexcept { return *stop_; }
  QAction& PauseAction() noexcept { return *pause_; }
  QAction& ClearAction() noexcept { return *clear_; }
  QToolButton* StartButton() noexcept { return startButton_; }
  // Null in the add-on.
  QMenu* StartLogPopupMenu() noexcept { return startMenu_; }
  QMenu* ReopenMenu() noexcept { return reopenMenu_; }
  QAction* CurrentSessionItem() noexcept { return currentSession_; }
  QAction* AllSessionsItem() noexcept { return allSessions_; }
  QAction* NewProcessItem() noexcept { return newProcess_; }
  QAction* SelectProcessItem() noexcept { return selectProcess_; }
  QTimer& CheckProcessValidTimer() noexcept { return *checkTimer_; }
  // The start, stop and pause buttons show the core's state again (after the view's buttons changed).
  void SyncButtons();
  // Set by the view: what it does to group by Process when grouped by WebPage.
  std::function<void()> groupByProcessIfByWebPage;

  // The dialogs behind "New Process..." and "Select a Running Process..." (tests script them).
  std::function<QString(QWidget* parent)> chooseProgram;
  std::function<std::optional<cv::ProcessEntry>(QWidget* parent)> pickProcess;

 private:
  // ---- cv::ICaptureControlsUi ----
  void TargetItemChecked(cv::TargetItem item, int reopenIndex) override;
  void SetCheckProcessTimerEnabled(bool enabled) override;
  void RebuildReopenMenu(const std::vector<std::string>& entries) override;
  void SelectProcessCaptionChanged(const std::string& caption) override;
  void ErrorBox(const std::string& text) override;
  void BeginWaitOperation() override;
  void EndWaitOperation() override;
  void GroupByProcessIfByWebPage() override;

  QWidget* view_;
  cv::THttpViewCore& view_core_;
  std::unique_ptr<cv::TCaptureControls> core_;
  QAction* start_ = nullptr;
  QAction* stop_ = nullptr;
  QAction* pause_ = nullptr;
  QAction* clear_ = nullptr;
  QToolButton* startButton_ = nullptr;
  QMenu* startMenu_ = nullptr;
  QMenu* reopenMenu_ = nullptr;
  QActionGroup* targets_ = nullptr;
  QAction* currentSession_ = nullptr;
  QAction* allSessions_ = nullptr;
  QAction* newProcess_ = nullptr;
  QAction* reopenItem_ = nullptr;
  QAction* selectProcess_ = nullptr;
  QTimer* checkTimer_ = nullptr;
  bool syncing_ = false;
};

}  // namespace cvqt
