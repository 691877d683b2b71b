/*
 * Provides a table model whose rows are the subclass's data rows plus one extra new-item row that
 * shows a hint and turns into a real row when text is typed into it. The subclass supplies cells,
 * editability and row storage, and the base wraps row changes in Qt's insert, remove and reset
 * notifications. EditorGridView is a single-cell-selection table with helpers that commit or
 * cancel its open editor. MakeGridNavigator builds a toolbar whose actions move, insert, delete
 * and edit rows, committing or cancelling any open edit first.
 */
#include "cvqt/widgets/EditorGrid.h"

#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QPalette>
#include <QToolBar>
#include <algorithm>

namespace cvqt {

namespace {
constexpr const char* kNewItemHint = "Click here to add a new row";
}

EditorRowsModel::EditorRowsModel(QStringList captions, QObject* parent)
    : QAbstractTableModel(parent), captions_(std::move(captions)) {}

// Always one more than the data rows: 3 data rows give 4 rows, the last being the new-item row.
int EditorRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : DataRows() + 1; }

int EditorRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant EditorRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const bool newItem = IsNewItemRow(index.row());
  switch (role) {
    case Qt::DisplayRole:
      // The hint shows only in column 0, and the other columns of the new-item row stay blank.
      if (newItem) return index.column() == 0 ? QString(kNewItemHint) : QString();
      return Cell(index.row(), index.column());
    // Editing the new-item row starts from empty text, not from the hint.
    case Qt::EditRole: return newItem ? QString() : Cell(index.row(), index.column());
    case Qt::ToolTipRole:  // cell hints: the whole text of a cut cell
      return newItem ? QVariant() : QVariant(Cell(index.row(), index.column()));
    case Qt::ForegroundRole:
      // The new-item row is drawn in the disabled text colour and, below, in italics.
      if (newItem) return QPalette().brush(QPalette::Disabled, QPalette::Text);
      return {};
    case Qt::FontRole:
      if (newItem) {
        QFont f;
        f.setItalic(true);
        return f;
      }
      return {};
    default: return {};
  }
}

bool EditorRowsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || !ColumnEditable(index.column())) return false;
  int row = index.row();
  // Text typed into the new-item row first inserts a data row there, which pushes the new-item row
  // down one. With 2 data rows, an edit on row 2 makes data row 2 and moves the new-item row to 3.
  if (IsNewItemRow(row)) {
    if (value.toString().isEmpty()) return false;  // nothing typed: no row
    InsertRowAt(row);
  }
  SetCell(row, index.column(), value.toString());
  // The whole row is reported changed, covering the freshly inserted row as well.
  emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
  return true;
}

Qt::ItemFlags EditorRowsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Editability is per column and is the same for the new-item row, so it can be typed into.
  if (ColumnEditable(index.column())) f |= Qt::ItemIsEditable;
  return f;
}

QVariant EditorRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return section < captions_.size() ? captions_[section] : QVariant();
  // The vertical header marks only the new-item row, with "*".
  return IsNewItemRow(section) ? QVariant(QStringLiteral("*")) : QVariant();
}

void EditorRowsModel::InsertRowAt(int row) {
  // Clamped so that a row is never inserted after the new-item row: a request for row 7 with 3
  // data rows inserts at 3.
  row = std::clamp(row, 0, DataRows());
  beginInsertRows({}, row, row);
  InsertDataRow(row);
  endInsertRows();
}

void EditorRowsModel::RemoveRowAt(int row) {
  // The new-item row and out-of-range rows, including -1, are ignored.
  if (row < 0 || row >= DataRows()) return;
  beginRemoveRows({}, row, row);
  RemoveDataRow(row);
  endRemoveRows();
}

// For storage changed outside the model: the reset makes every view ask for all rows and cells
// again.
void EditorRowsModel::Reload() {
  beginResetModel();
  endResetModel();
}

EditorGridView::EditorGridView(QWidget* parent) : QTableView(parent) {
  setSortingEnabled(false);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  setTextElideMode(Qt::ElideRight);
  setWordWrap(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows have a fixed height of the font height plus 8 pixels.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
}

QWidget* EditorGridView::OpenEditor() const {
  // An editor is open only in the editing state, and it is taken to be the first visible direct
  // child of the viewport.
  if (state() != QAbstractItemView::EditingState) return nullptr;
  // Cell editors are the viewport's children.
  for (QWidget* w : viewport()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w->isVisible()) return w;
  return nullptr;
}

void EditorGridView::CommitEdits() {
  if (QWidget* editor = OpenEditor()) {
    // commitData writes the editor's value through setData before the editor closes, and NoHint
    // leaves the current cell where it is.
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

void EditorGridView::CancelEdits() {
  // RevertModelCache closes the editor without writing its value.
  if (QWidget* editor = OpenEditor()) closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

QToolBar* MakeGridNavigator(EditorGridView* grid, EditorRowsModel* model, QWidget* parent) {
  auto* bar = new QToolBar(parent);
  bar->setObjectName("Navigator");
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Each action's triggered signal is connected with grid as the context, so the connection ends
  // when the grid is destroyed.
  const auto add = [&](const char* name, const QString& caption, const QString& hint, auto&& f) {
    QAction* a = bar->addAction(caption);
    a->setObjectName(name);
    a->setToolTip(hint);
    QObject::connect(a, &QAction::triggered, grid, f);
  };
  // The row is -1 with no current cell, and the column clamps a missing -1 to 0.
  const auto row = [grid] { return grid->currentIndex().isValid() ? grid->currentIndex().row() : -1; };
  const auto column = [grid] { return std::max(grid->currentIndex().column(), 0); };
  add("NextAction", QStringLiteral("Next"), QStringLiteral("Next row"), [=] {
    grid->CommitEdits();
    // Next stops at the last row, the new-item row: with 4 rows and current row 3 it stays on 3,
    // and with no current row it goes to row 0.
    const int next = std::min(row() + 1, model->rowCount() - 1);
    grid->setCurrentIndex(model->index(next, column()));
  });
  add("InsertAction", QStringLiteral("Insert"), QStringLiteral("Insert a row"), [=] {
    grid->CommitEdits();
    // With no current row, the insert goes at rowCount - 1, just before the new-item row. The new
    // row then opens for editing in column 0.
    const int at = row() < 0 ? model->rowCount() - 1 : row();
    model->InsertRowAt(at);
    grid->setCurrentIndex(model->index(at, 0));
    grid->edit(grid->currentIndex());
  });
  add("DeleteAction", QStringLiteral("Delete"), QStringLiteral("Delete the row"), [=] {
    // The edit is cancelled before removal so that it is not written into a row being deleted.
    // RemoveRowAt ignores -1 and the new-item row.
    grid->CancelEdits();
    model->RemoveRowAt(row());
  });
  add("EditAction", QStringLiteral("Edit"), QStringLiteral("Edit the cell"), [=] {
    if (grid->currentIndex().isValid()) grid->edit(grid->currentIndex());
  });
  add("PostAction", QStringLiteral("Post"), QStringLiteral("Keep the edit"), [=] { grid->CommitEdits(); });
  add("CancelAction", QStringLiteral("Cancel"), QStringLiteral("Undo the edit"), [=] { grid->CancelEdits(); });
  return bar;
}

}  // namespace cvqt
