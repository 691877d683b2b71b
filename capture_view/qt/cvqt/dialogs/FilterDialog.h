// The filter builder dialog: the top group's AND/OR and Not, and one row per condition (column,
// operator, values). Groups nested deeper (from a filter file) are kept as they are and shown as
// their text. "Save As..." hands the criteria being edited to the owner (which applies and saves
// them); there is no "Open..." button: filters are opened from the Filters menu.
#pragma once

#include <QDialog>
#include <functional>

#include "cv/FilterCriteria.h"

class QCheckBox;
class QComboBox;
class QTableWidget;

namespace cvqt {

class TFilterDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TFilterDialog(const cv::FilterCriteria& criteria, QWidget* parent = nullptr);

  // The criteria as edited (rows with an empty value for an operator that needs one are left out).
  cv::FilterCriteria Criteria() const;
  std::function<void(const cv::FilterCriteria&)> OnSaveAs;

  QTableWidget& Conditions() noexcept { return *table_; }
  void AddCondition(const cv::FilterNode& node);

 private:
  QComboBox* bool_ = nullptr;
  QCheckBox* not_ = nullptr;
  QTableWidget* table_ = nullptr;
  std::vector<cv::FilterNode> kept_;  // nested groups, kept as they were
  bool active_ = true;
};

// Values as the dialog shows them: joined by "; " (two for Between, any number for In).
QString JoinFilterValues(const std::vector<std::string>& values);
std::vector<std::string> SplitFilterValues(const QString& text);

}  // namespace cvqt
