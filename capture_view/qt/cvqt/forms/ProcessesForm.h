// The process picker ("Attach to process"): the running processes from /proc in a grid sorted by
// image name; OK (or a double-click) hands back the focused one.
#pragma once

#include <QDialog>
#include <optional>

#include "cv/ProcessList.h"

class QCheckBox;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace cvqt {

class TProcessesForm : public QDialog {
  Q_OBJECT

 public:
  // Lists the processes of options (its showSystem is the check box's start state).
  explicit TProcessesForm(QWidget* parent = nullptr, cv::ProcessListOptions options = cv::DefaultProcessListOptions());

  // Fills the list again (Refresh, the check box).
  void FillList();
  // The chosen process id, set by OK; 0 before.
  int32_t ChosenProcessId() const noexcept { return chosen_; }
  // The listed entry of a process id.
  std::optional<cv::ProcessEntry> EntryOf(int32_t pid) const;

  QTreeView& Grid() noexcept { return *grid_; }
  QCheckBox& ShowSystem() noexcept { return *showSystem_; }
  QPushButton& RefreshButton() noexcept { return *refresh_; }
  QPushButton& OkButton() noexcept { return *ok_; }
  QPushButton& CancelButton() noexcept { return *cancel_; }

 private:
  void OkClicked();

  cv::ProcessListOptions options_;
  std::vector<cv::ProcessEntry> entries_;
  QStandardItemModel* model_ = nullptr;
  QTreeView* grid_ = nullptr;
  QCheckBox* showSystem_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  int32_t chosen_ = 0;
};

// Shows the picker modally; the chosen process when it closed with OK and a row was focused.
std::optional<cv::ProcessEntry> ShowProcessSelector(QWidget* parent,
                                                    cv::ProcessListOptions options = cv::DefaultProcessListOptions());

}  // namespace cvqt
