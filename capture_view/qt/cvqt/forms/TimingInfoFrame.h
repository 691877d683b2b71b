// The Timing tab: one row per phase of the request with its bar, caption, start and duration, and
// the "Color Schema?" link to a legend of the phase colours.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QWidget>

#include "cv/Timing.h"
#include "wi/Request.h"

class QLabel;
class QTableView;

namespace cvqt {

class TimingTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { Timeline, Caption, Started, Duration, ColumnCount };
  using QAbstractTableModel::QAbstractTableModel;
  void SetRows(std::vector<cv::TimingRow> rows, std::int32_t requestDuration);
  const std::vector<cv::TimingRow>& Rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<cv::TimingRow> rows_;
  std::int32_t requestDuration_ = 0;
};

class TTimingInfoFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TTimingInfoFrame(QWidget* parent = nullptr);
  // The request to show; the grid is refilled (an empty request clears it).
  void SetRequest(const vx::Ref<wi::IwiRequest>& request);
  // The same from a timing record and what the rows need of its request.
  void SetRequest(vx::Ref<wi::IwiTimingInfos> timing, const cv::TimingRequestFacts& request);
  const vx::Ref<wi::IwiRequest>& Request() const { return requestRecord_; }
  void Clear();
  wi::IwiTimingInfos* Timing() const { return timing_.get(); }

  QTableView* TimingInfoGrid;
  TimingTableModel* Model;
  QLabel* ColorSchemaLbl;

 signals:
  void colorSchemaRequested();

 private:
  void FillTimingGrid();
  vx::Ref<wi::IwiRequest> requestRecord_;
  vx::Ref<wi::IwiTimingInfos> timing_;
  cv::TimingRequestFacts request_;
};

// The legend of the timeline colours (in place of a help topic).
class TimelineLegendDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TimelineLegendDialog(QWidget* parent = nullptr);
};

}  // namespace cvqt
