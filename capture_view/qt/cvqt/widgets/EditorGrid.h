// An editable grid of rows: a table model over rows held elsewhere with a new-item row at its end
// (typing into it appends a row), the view that fills its width, and a navigator bar (next row,
// insert, delete without confirmation, edit, post, cancel).
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

class QToolBar;

namespace cvqt {

class EditorRowsModel : public QAbstractTableModel {
 public:
  EditorRowsModel(QStringList captions, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The last row: it holds no data; a value set in it appends a row first.
  bool IsNewItemRow(int row) const { return row == DataRows(); }
  // A row with the new-row defaults before row (clamped to the data rows).
  void InsertRowAt(int row);
  void RemoveRowAt(int row);
  // The rows changed underneath.
  void Reload();

 protected:
  virtual int DataRows() const = 0;
  virtual QString Cell(int row, int column) const = 0;
  virtual void SetCell(int row, int column, const QString& text) = 0;
  virtual void InsertDataRow(int row) = 0;
  virtual void RemoveDataRow(int row) = 0;
  virtual bool ColumnEditable(int column) const = 0;

 private:
  QStringList captions_;
};

class EditorGridView : public QTableView {
 public:
  explicit EditorGridView(QWidget* parent = nullptr);
  // An open cell editor writes its text to the model and closes.
  void CommitEdits();
  // An open cell editor closes without writing.
  void CancelEdits();

 private:
  QWidget* OpenEditor() const;
};

// The navigator under a grid.
QToolBar* MakeGridNavigator(EditorGridView* grid, EditorRowsModel* model, QWidget* parent);

}  // namespace cvqt
