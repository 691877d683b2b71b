/*
 * Fills and paints the Timing tab. TTimingInfoFrame takes either a request or a timing record with
 * the request facts, builds the rows with cv::BuildTimingRows and hands them to TimingTableModel.
 * The model serves the caption, start and duration text through the standard roles. The Timeline
 * column is drawn by TimelineDelegate, which reads the model's rows and the frame's timing record
 * at paint time, so FillTimingGrid must set both together. The Color Schema link emits
 * colorSchemaRequested and opens a TimelineLegendDialog, whose swatches use the same drawing as
 * the delegate.
 */
#include "cvqt/forms/TimingInfoFrame.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "cvqt/widgets/TimelinePaint.h"

namespace cvqt {
namespace {

// Used by the delegate's summary bracket and by the legend's first swatch, so both show in the
// same colour.
const QColor kMaroon(128, 0, 0);

// The Timeline column: the row's bar on the request's axis, or a maroon bracket for summary rows.
class TimelineDelegate : public QStyledItemDelegate {
 public:
  // The frame becomes the delegate's QObject parent, so the delegate is deleted with the frame
  // that frame_ refers to.
  TimelineDelegate(TTimingInfoFrame& frame) : QStyledItemDelegate(&frame), frame_(frame) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    p->fillRect(option.rect, Qt::white);
    // If there is no timing record, or the index is past the model's rows, the cell stays plain
    // white.
    const auto& rows = frame_.Model->Rows();
    wi::IwiTimingInfos* timing = frame_.Timing();
    if (timing && index.row() < static_cast<int>(rows.size())) {
      const cv::TimingRow& row = rows[static_cast<std::size_t>(index.row())];
      // cv::TimingCellBar places the bar from the timing record, the row count and the cell
      // rectangle. An empty result paints nothing over the white fill.
      const auto bar = cv::TimingCellBar(*timing, row, static_cast<int>(rows.size()), FromQRect(option.rect));
      // A nonzero colorIndex selects a phase fill. Index 0 marks a summary row, which is drawn as
      // a bracket: two vertical edges and a horizontal line through the middle.
      if (bar && row.colorIndex != 0) {
        DrawTimingPhase(*p, row.colorIndex, ToQRect(*bar));
      } else if (bar) {
        p->setPen(QPen(kMaroon, 1));
        // For a bar from top 2 to bottom 18, mid is 10. The right and bottom edges are drawn one
        // pixel in, so the bracket stays inside the bar.
        const int mid = (bar->top + bar->bottom) / 2;
        p->drawLine(bar->left, bar->top, bar->left, bar->bottom - 1);
        p->drawLine(bar->right - 1, bar->top, bar->right - 1, bar->bottom - 1);
        p->drawLine(bar->left, mid, bar->right - 1, mid);
      }
    }
    p->restore();
  }

 private:
  TTimingInfoFrame& frame_;
};

}  // namespace

// Uses a full reset, so the view drops every index and reads the count and data again, and the
// rows and the duration change together.
void TimingTableModel::SetRows(std::vector<cv::TimingRow> rows, std::int32_t requestDuration) {
  beginResetModel();
  rows_ = std::move(rows);
  requestDuration_ = requestDuration;
  endResetModel();
}

int TimingTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TimingTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// The caption carries a 1-based number, so row 0 formats as 1. Duration is formatted against the
// request total passed to SetRows. Every column except Timeline repeats its display text as the
// tooltip, and captions are bold.
QVariant TimingTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const cv::TimingRow& row = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case Caption:
        return QString::fromStdString(cv::FormatTimingCaption(index.row() + 1, row.caption));
      case Started:
        return QString::fromStdString(cv::FormatTimingStarted(row.start));
      case Duration:
        return QString::fromStdString(cv::FormatTimingDuration(row.duration, requestDuration_));
      default:
        return {};
    }
  }
  if (role == Qt::ToolTipRole && index.column() != Timeline) return data(index, Qt::DisplayRole);
  if (role == Qt::FontRole && index.column() == Caption) {
    QFont f;
    f.setBold(true);
    return f;
  }
  return {};
}

QVariant TimingTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kTitles[] = {"Timeline", "Caption", "Started", "Duration"};
  // kTitles follows the order of the Column enum. A section outside 0..ColumnCount-1 gives an
  // empty QVariant.
  return section >= 0 && section < ColumnCount ? QString(kTitles[section]) : QVariant();
}

TTimingInfoFrame::TTimingInfoFrame(QWidget* parent) : QWidget(parent) {
  Model = new TimingTableModel(this);
  TimingInfoGrid = new QTableView(this);
  TimingInfoGrid->setModel(Model);
  // Only the Timeline column gets the delegate and a fixed starting width of 240. Caption and
  // Started are fitted to their content in FillTimingGrid.
  TimingInfoGrid->setItemDelegateForColumn(TimingTableModel::Timeline, new TimelineDelegate(*this));
  TimingInfoGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TimingInfoGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  TimingInfoGrid->setShowGrid(true);
  TimingInfoGrid->verticalHeader()->setDefaultSectionSize(20);
  TimingInfoGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  TimingInfoGrid->horizontalHeader()->setStretchLastSection(true);
  TimingInfoGrid->setColumnWidth(TimingTableModel::Timeline, 240);
  TimingInfoGrid->horizontalHeader()->setMinimumSectionSize(60);
  ColorSchemaLbl = new QLabel("<a href=\"#\" style=\"color: blue;\">Color Schema?</a>", this);
  ColorSchemaLbl->setCursor(Qt::PointingHandCursor);
  // The signal is emitted first. Each click then opens a new legend, and WA_DeleteOnClose frees
  // each one when it is closed.
  connect(ColorSchemaLbl, &QLabel::linkActivated, this, [this] {
    emit colorSchemaRequested();
    auto* legend = new TimelineLegendDialog(this);
    legend->setAttribute(Qt::WA_DeleteOnClose);
    legend->show();
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(TimingInfoGrid, 1);
  layout->addWidget(ColorSchemaLbl, 0, Qt::AlignRight);
}

// The two-argument overload clears requestRecord_, so the record is stored only after that call
// returns.
void TTimingInfoFrame::SetRequest(const vx::Ref<wi::IwiRequest>& request) {
  if (!request) return Clear();
  SetRequest(request->GetTimingInfos(), cv::TimingFactsOf(*request));
  requestRecord_ = request;
}

void TTimingInfoFrame::SetRequest(vx::Ref<wi::IwiTimingInfos> timing, const cv::TimingRequestFacts& request) {
  requestRecord_ = {};
  timing_ = std::move(timing);
  request_ = request;
  FillTimingGrid();
}

// request_ is left as it was. With timing_ empty, the delegate paints nothing until the next
// SetRequest.
void TTimingInfoFrame::Clear() {
  Model->SetRows({}, 0);
  timing_ = {};
  requestRecord_ = {};
}

void TTimingInfoFrame::FillTimingGrid() {
  // Without a timing record the model gets no rows, but it still takes request_.duration.
  Model->SetRows(timing_ ? cv::BuildTimingRows(*timing_, request_) : std::vector<cv::TimingRow>{}, request_.duration);
  TimingInfoGrid->resizeColumnToContents(TimingTableModel::Caption);
  TimingInfoGrid->resizeColumnToContents(TimingTableModel::Started);
}

// Builds eight rows, one per entry of kNames. Row 0 draws the maroon summary bracket. Rows 1 to 7
// pass their index as the phase colour to DrawTimingPhase, so the order of kNames must match the
// colour indices.
TimelineLegendDialog::TimelineLegendDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Timeline Colors");
  static const char* const kNames[] = {
      "Summary (time to first byte, network, begin to end)",
      "Blocked",
      "DNS Lookup",
      "Connect",
      "Send first to last",
      "Wait",
      "Receive first to last",
      "Received to complete, cache read, failed or cached request",
  };
  auto* grid = new QGridLayout(this);
  for (int i = 0; i < 8; ++i) {
    QPixmap swatch(48, 16);
    swatch.fill(Qt::white);
    QPainter p(&swatch);
    if (i == 0) {
      p.setPen(kMaroon);
      p.drawLine(0, 0, 0, 15);
      p.drawLine(47, 0, 47, 15);
      p.drawLine(0, 8, 47, 8);
    } else {
      DrawTimingPhase(p, i, QRect(0, 0, 48, 16));
    }
    p.end();
    auto* box = new QLabel(this);
    box->setPixmap(swatch);
    grid->addWidget(box, i, 0);
    grid->addWidget(new QLabel(kNames[i], this), i, 1);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The Close button spans both columns in row 8, below the swatches. It rejects the dialog.
  grid->addWidget(buttons, 8, 0, 1, 2);
}

}  // namespace cvqt
