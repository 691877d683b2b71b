/*
 * A modal dialog that lists processes from cv::ListProcesses in a sortable three-column tree view
 * and returns the one the user picks. FillList rebuilds both entries_ and the model from one
 * listing and then sorts again by the header's current sort indicator. OK or a double-click runs
 * OkClicked, which stores the focused row's pid in chosen_, and then accepts the dialog.
 * ShowProcessSelector runs the dialog and looks that pid up in entries_, so the entry it returns
 * comes from the last fill.
 */
#include "cvqt/forms/ProcessesForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace cvqt {

namespace {
// Model column indexes; their order matches the header labels set on the model.
enum Column { kImageName, kPid, kPath };
}

TProcessesForm::TProcessesForm(QWidget* parent, cv::ProcessListOptions options)
    : QDialog(parent), options_(std::move(options)) {
  setObjectName("ProcessesForm");
  setWindowTitle(tr("Attach to process"));
  resize(502, 372);

  auto* label = new QLabel(tr("&Running Processes:"), this);
  label->setObjectName("lblProcesses");
  model_ = new QStandardItemModel(0, 3, this);
  model_->setHorizontalHeaderLabels({tr("Image Name"), tr("PID"), tr("Path")});
  grid_ = new QTreeView(this);
  grid_->setObjectName("grdProcesses");
  grid_->setRootIsDecorated(false);
  grid_->setUniformRowHeights(true);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setAllColumnsShowFocus(true);
  grid_->setModel(model_);
  // Start widths in pixels of the image name, PID and path columns.
  grid_->header()->resizeSection(kImageName, 113);
  grid_->header()->resizeSection(kPid, 74);
  grid_->header()->resizeSection(kPath, 275);
  grid_->setSortingEnabled(true);
  // Sorting by image name sets the header's sort indicator, which FillList reads to re-sort each
  // refill.
  grid_->sortByColumn(kImageName, Qt::AscendingOrder);
  label->setBuddy(grid_);
  // The clicked row becomes current so that OkClicked reads its pid, not the pid of an older
  // focus.
  connect(grid_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    grid_->setCurrentIndex(index);
    OkClicked();
    accept();
  });

  showSystem_ = new QCheckBox(tr("System Processs"), this);  // verbatim
  showSystem_->setObjectName("cbxShowSystem");
  showSystem_->setChecked(options_.showSystem);
  // The new flag goes into options_, so this refill and every later Refresh list with it.
  connect(showSystem_, &QCheckBox::toggled, this, [this](bool on) {
    options_.showSystem = on;
    FillList();
  });
  refresh_ = new QPushButton(tr("Refresh"), this);
  refresh_->setObjectName("btnRefresh");
  connect(refresh_, &QPushButton::clicked, this, [this] { FillList(); });
  ok_ = new QPushButton(tr("&OK"), this);
  ok_->setObjectName("btnOK");
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, [this] {
    OkClicked();
    accept();
  });
  cancel_ = new QPushButton(tr("&Cancel"), this);
  cancel_->setObjectName("btnCancel");
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects too

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(showSystem_);
  buttons->addStretch();
  buttons->addWidget(refresh_);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(grid_, 1);
  layout->addLayout(buttons);

  FillList();
}

void TProcessesForm::FillList() {
  // entries_ is replaced; a pid from an earlier fill that is gone now makes EntryOf return
  // nullopt.
  entries_ = cv::ListProcesses(options_);
  model_->removeRows(0, model_->rowCount());
  for (const auto& e : entries_) {
    QList<QStandardItem*> row;
    row << new QStandardItem(QString::fromStdString(e.imageName));
    auto* pid = new QStandardItem;
    // A number, so the column sorts by number, not as text.
    pid->setData(e.pid, Qt::DisplayRole);
    row << pid << new QStandardItem(QString::fromStdString(e.folder));
    model_->appendRow(row);
  }
  // appendRow puts rows in listing order, so the column and order the user last chose are applied
  // again.
  grid_->sortByColumn(grid_->header()->sortIndicatorSection(), grid_->header()->sortIndicatorOrder());
  if (model_->rowCount() > 0) {
    // The first row after sorting is focused, so OK without a click picks it; an empty list leaves
    // no current index.
    grid_->setCurrentIndex(model_->index(0, 0));
    grid_->setFocus();
  }
}

void TProcessesForm::OkClicked() {
  const QModelIndex current = grid_->currentIndex();
  // Nothing focused (an empty list): no process is chosen.
  if (!current.isValid()) return;
  // The pid is read from the current row's PID column, whichever column has focus; it is the
  // number stored in FillList.
  chosen_ = model_->index(current.row(), kPid).data().toInt();
}

// Linear search that returns the first entry with a matching pid.
std::optional<cv::ProcessEntry> TProcessesForm::EntryOf(int32_t pid) const {
  for (const auto& e : entries_)
    if (e.pid == pid) return e;
  return std::nullopt;
}

std::optional<cv::ProcessEntry> ShowProcessSelector(QWidget* parent, cv::ProcessListOptions options) {
  TProcessesForm form(parent, std::move(options));
  // A chosen id of 0 (OK on an empty list) is treated like Cancel.
  if (form.exec() != QDialog::Accepted || form.ChosenProcessId() == 0) return std::nullopt;
  return form.EntryOf(form.ChosenProcessId());
}

}  // namespace cvqt
