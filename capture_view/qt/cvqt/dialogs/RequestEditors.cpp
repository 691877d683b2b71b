/*
 * Builds the query-string and post-data editor dialogs over their cv models. BuildFrame lays out
 * the parts both share: a grid tab with its navigator, a raw-text tab, and OK and Cancel.
 * TakeFrame then stores those parts under each dialog's member names. QueryRowsModel and
 * PostRowsModel hold the model's row vectors by reference, so grid edits land in the model
 * directly, and the post grid gets its own delegates for the Type and Value cells. Switching tabs
 * moves the data between grid and raw text through the model, and GetResult builds the result from
 * whichever tab is showing.
 */
#include "cvqt/dialogs/RequestEditors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "cvqt/utils/ByteText.h"
#include "cvqt/utils/ShellHooks.h"
#include "cvqt/utils/SlotGuard.h"
#include "cvqt/widgets/EditorGrid.h"

namespace cvqt {

namespace {

// Captions are UTF-8; request data goes through BytesToUiText instead.
QString Ui(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The tab numbers follow the order in which BuildFrame adds the tabs: the grid first, then the raw
// text.
enum Tab { kEditorTab = 0, kRawTab = 1 };

// The parts both dialogs share: the two tabs, the raw memo and the bottom bar with OK and Cancel.
struct EditorFrame {
  QTabWidget* pages;
  QWidget* gridTab;
  QWidget* memoTab;
  QPlainTextEdit* memo;
  QHBoxLayout* bottom;
  QPushButton* ok;
  QPushButton* cancel;
};

// The grid arrives unparented and is reparented to the grid tab here; navigator is an out
// parameter, and the model must already exist because the grid takes it here.
EditorFrame BuildFrame(QDialog& dialog, EditorGridView* grid, QToolBar*& navigator, EditorRowsModel* model) {
  EditorFrame f{};
  auto* layout = new QVBoxLayout(&dialog);
  f.pages = new QTabWidget(&dialog);
  f.pages->setObjectName("MainPageControl");
  // The tab pages start without a parent; addTab hands them to the tab widget.
  f.gridTab = new QWidget;
  f.gridTab->setObjectName("GridTabSheet");
  auto* gridLayout = new QVBoxLayout(f.gridTab);
  gridLayout->setContentsMargins(2, 2, 2, 2);
  gridLayout->setSpacing(0);
  grid->setParent(f.gridTab);
  grid->setModel(model);
  gridLayout->addWidget(grid);
  navigator = MakeGridNavigator(grid, model, f.gridTab);
  gridLayout->addWidget(navigator);
  f.memoTab = new QWidget;
  f.memoTab->setObjectName("MemoTabSheet");
  auto* memoLayout = new QVBoxLayout(f.memoTab);
  memoLayout->setContentsMargins(0, 0, 0, 0);
  f.memo = new QPlainTextEdit(f.memoTab);
  f.memo->setObjectName("RawDataMemo");
  f.memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  f.memo->setFrameShape(QFrame::NoFrame);
  memoLayout->addWidget(f.memo);
  f.pages->addTab(f.gridTab, Ui(cv::kEditorTabCaption));
  f.pages->addTab(f.memoTab, Ui(cv::kRawDataTabCaption));
  f.pages->setCurrentIndex(kEditorTab);
  layout->addWidget(f.pages);

  f.bottom = new QHBoxLayout;
  f.bottom->addStretch();
  f.ok = new QPushButton(QStringLiteral("&OK"), &dialog);
  f.ok->setObjectName("OKBtn");
  f.ok->setDefault(true);
  f.cancel = new QPushButton(QStringLiteral("&Cancel"), &dialog);
  f.cancel->setObjectName("CancelBtn");
  f.bottom->addWidget(f.ok);
  f.bottom->addWidget(f.cancel);
  layout->addLayout(f.bottom);
  // CommitEdits runs before accept so that text still in an open cell editor reaches the rows
  // before the caller asks for the result.
  QObject::connect(f.ok, &QPushButton::clicked, &dialog, [&dialog, grid] {
    grid->CommitEdits();
    dialog.accept();
  });
  QObject::connect(f.cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  dialog.resize(560, 380);
  return f;
}

// The frame's parts under the dialog's own names.
template <class Dialog>
void TakeFrame(Dialog& d, const EditorFrame& f) {
  d.MainPageControl = f.pages;
  d.GridTabSheet = f.gridTab;
  d.MemoTabSheet = f.memoTab;
  d.RawDataMemo = f.memo;
  d.OKBtn = f.ok;
  d.CancelBtn = f.cancel;
}

}  // namespace

// ---- Grid models -----------------------------------------------------------------------------------

class QueryRowsModel : public EditorRowsModel {
 public:
  // Edits write straight into the referenced vector, which must outlive the model; here that
  // vector is the dialog's model_.rows.
  QueryRowsModel(std::vector<cv::QueryRow>& rows, QObject* parent)
      : EditorRowsModel({QStringLiteral("Name"), QStringLiteral("Value")}, parent), rows_(rows) {}

 protected:
  int DataRows() const override { return static_cast<int>(rows_.size()); }
  QString Cell(int row, int column) const override {
    // Column 0 is the name; any other column is the value.
    const cv::QueryRow& r = rows_[static_cast<size_t>(row)];
    return BytesToUiText(column == 0 ? r.name : r.value);
  }
  void SetCell(int row, int column, const QString& text) override {
    cv::QueryRow& r = rows_[static_cast<size_t>(row)];
    (column == 0 ? r.name : r.value) = UiTextToBytes(text);
  }
  // Inserting or removing a data row changes the vector at the same index, which keeps grid rows
  // and vector entries in step.
  void InsertDataRow(int row) override { rows_.insert(rows_.begin() + row, cv::QueryRow{}); }
  void RemoveDataRow(int row) override { rows_.erase(rows_.begin() + row); }
  bool ColumnEditable(int) const override { return true; }

 private:
  std::vector<cv::QueryRow>& rows_;
};

class PostRowsModel : public EditorRowsModel {
 public:
  PostRowsModel(std::vector<cv::PostDataRow>& rows, QObject* parent)
      : EditorRowsModel(
            {QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Value"), QStringLiteral("Attributes")},
            parent),
        rows_(rows) {}
  // The row's type; a new-item row becomes a File row.
  cv::PostRowType TypeOf(int row) const {
    // Rows at or past DataRows() have no vector entry, so they take the type of a fresh NewRow().
    return row < DataRows() ? rows_[static_cast<size_t>(row)].type : cv::PostDataEditorModel::NewRow().type;
  }

 protected:
  int DataRows() const override { return static_cast<int>(rows_.size()); }
  QString Cell(int row, int column) const override {
    const cv::PostDataRow& r = rows_[static_cast<size_t>(row)];
    switch (column) {
      case TReqPostDataEditor::NameColumn: return BytesToUiText(r.name);
      // The type is shown as text; SetCell turns the edited text back into a type through
      // PostRowTypeFromText.
      case TReqPostDataEditor::ParameterTypeColumn: return Ui(cv::PostRowTypeText(r.type));
      case TReqPostDataEditor::ValueColumn: return BytesToUiText(r.value);
      default: return BytesToUiText(r.attributes);
    }
  }
  void SetCell(int row, int column, const QString& text) override {
    cv::PostDataRow& r = rows_[static_cast<size_t>(row)];
    switch (column) {
      case TReqPostDataEditor::NameColumn: r.name = UiTextToBytes(text); break;
      case TReqPostDataEditor::ParameterTypeColumn: r.type = cv::PostRowTypeFromText(text.toStdString()); break;
      case TReqPostDataEditor::ValueColumn: r.value = UiTextToBytes(text); break;
      // Writes to the Attributes column are ignored; ColumnEditable also marks it read-only.
      default: break;
    }
  }
  // A new row starts as a File row.
  void InsertDataRow(int row) override { rows_.insert(rows_.begin() + row, cv::PostDataEditorModel::NewRow()); }
  void RemoveDataRow(int row) override { rows_.erase(rows_.begin() + row); }
  // Every column except Attributes can be edited.
  bool ColumnEditable(int column) const override { return column != TReqPostDataEditor::AttributesColumn; }

 private:
  std::vector<cv::PostDataRow>& rows_;
};

namespace {

// "Type": a fixed drop-down list of "Parameter" and "File".
class TypeColumnDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* box = new QComboBox(parent);
    box->addItems({Ui(cv::kParameterRowType), Ui(cv::kFileRowType)});
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* box = static_cast<QComboBox*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    // Any text other than the File caption selects Parameter.
    box->setCurrentIndex(text == Ui(cv::kFileRowType) ? 1 : 0);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    // Writes the chosen caption as text, which PostRowsModel::SetCell parses into a type.
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
  }
};

// "Value": a File row's cell is a text with an ellipsis button that picks a file
// (RepositoryFileButtonEdit), any other row's a plain text (RepositoryFileTextEdit).
class ValueColumnDelegate : public QStyledItemDelegate {
 public:
  ValueColumnDelegate(const PostRowsModel& rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The kind of editor is chosen per row, from the row's type at the moment editing starts.
    if (rows_.TypeOf(index.row()) != cv::PostRowType::File) {
      QWidget* plain = QStyledItemDelegate::createEditor(parent, option, index);
      plain->setObjectName("RepositoryFileTextEdit");
      return plain;
    }
    auto* box = new QWidget(parent);
    box->setObjectName("RepositoryFileButtonEdit");
    box->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* edit = new QLineEdit(box);
    edit->setFrame(false);
    auto* button = new QToolButton(box);
    button->setObjectName("EllipsisButton");
    button->setText(QStringLiteral("…"));
    layout->addWidget(edit);
    layout->addWidget(button);
    // Focus given to the box passes to the text field, so typing goes into it.
    box->setFocusProxy(edit);
    // The file dialog takes the focus, which may close this editor: the chosen name goes straight to
    // the model, and to the editor only while it still exists.
    const QPersistentModelIndex cell(index);
    // QPersistentModelIndex follows the cell through row changes, and QPointer becomes null if the
    // editor is deleted, so the click handler checks both before using them.
    QPointer<QLineEdit> guard(edit);
    // Because box is the connection's context, the handler runs only while box exists, so
    // box->window() is valid inside it.
    QObject::connect(button, &QToolButton::clicked, box, [cell, guard, box] {
      const QString start = guard ? guard->text() : cell.data(Qt::EditRole).toString();
      const auto& choose = Shell().openFileName;
      // With no openFileName hook set, nothing is chosen and the handler returns.
      const QString chosen = choose ? choose(box->window(), start) : QString();
      if (chosen.isEmpty()) return;
      if (guard) guard->setText(chosen);
      if (cell.isValid()) const_cast<QAbstractItemModel*>(cell.model())->setData(cell, chosen, Qt::EditRole);
    });
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* edit = FileEdit(editor)) {
      edit->setText(index.data(Qt::EditRole).toString());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* edit = FileEdit(editor)) {
      model->setData(index, edit->text(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  static QLineEdit* FileEdit(QWidget* editor) {
    // Only the file editor carries this object name; a plain editor gives nullptr and is left to
    // the base class.
    return editor->objectName() == QLatin1String("RepositoryFileButtonEdit") ? editor->findChild<QLineEdit*>()
                                                                             : nullptr;
  }
  const PostRowsModel& rows_;
};

}  // namespace

// ---- Query-string editor ---------------------------------------------------------------------------

TReqGetQueryEditor::TReqGetQueryEditor(QWidget* parent) : QDialog(parent) {
  setObjectName("ReqGetQueryEditor");
  setWindowTitle(Ui(cv::kQueryEditorCaption));
  // The rows model must exist before BuildFrame, which sets it on the grid.
  rows_ = new QueryRowsModel(model_.rows, this);
  ParamsGridTableView = new EditorGridView;
  ParamsGridTableView->setObjectName("ParamsGridTableView");
  TakeFrame(*this, BuildFrame(*this, ParamsGridTableView, Navigator, rows_));
  connect(MainPageControl, &QTabWidget::currentChanged, this, [this](int index) {
    Guarded(this, "TReqGetQueryEditor.MainPageControlChange", [&] { MainPageControlChange(index); });
  });
}

TReqGetQueryEditor::~TReqGetQueryEditor() = default;

void TReqGetQueryEditor::SetURL(std::string_view url) {
  // The model takes the URL first; LoadParams then reloads the grid rows from it.
  model_.SetURL(url);
  LoadParams();
}

void TReqGetQueryEditor::LoadParams() { rows_->Reload(); }

std::string TReqGetQueryEditor::GetResult() {
  ParamsGridTableView->CommitEdits();
  // On the raw tab, the memo text is the value even if it has not been parsed back into rows; on
  // the grid tab, the rows are.
  if (MainPageControl->currentIndex() == kRawTab) return model_.GetResult(UiTextToBytes(RawDataMemo->toPlainText()));
  return model_.GetResult();
}

void TReqGetQueryEditor::MainPageControlChange(int index) {
  // Moving to the raw tab commits pending cell edits and writes the rows out as one query string;
  // moving back parses the memo into the model and reloads the grid, so raw edits replace the
  // rows.
  if (index == kRawTab) {
    ParamsGridTableView->CommitEdits();
    RawDataMemo->setPlainText(BytesToUiText(model_.BuildQueryString()));
  } else {
    model_.SetQueryText(UiTextToBytes(RawDataMemo->toPlainText()));
    LoadParams();
  }
}

// ---- Post-data editor ------------------------------------------------------------------------------

TReqPostDataEditor::TReqPostDataEditor(const std::string& contentType, QWidget* parent, cv::EditorClock clock)
    : QDialog(parent), model_(contentType, std::move(clock)) {
  setObjectName("ReqPostDataEditor");
  setWindowTitle(Ui(cv::kPostDataEditorCaption));
  rows_ = new PostRowsModel(model_.rows, this);
  PostDataGridTableView = new EditorGridView;
  PostDataGridTableView->setObjectName("PostDataGridTableView");
  // The frame is kept in f so that the check boxes can be added to its bottom bar below.
  const EditorFrame f = BuildFrame(*this, PostDataGridTableView, Navigator, rows_);
  TakeFrame(*this, f);
  PostDataGridTableView->setItemDelegateForColumn(ParameterTypeColumn, new TypeColumnDelegate(this));
  PostDataGridTableView->setItemDelegateForColumn(ValueColumn, new ValueColumnDelegate(*rows_, this));
  // Attributes are never shown, in either mode.
  PostDataGridTableView->setColumnHidden(AttributesColumn, true);

  MultiPartCBX = new QCheckBox(Ui(cv::kMultipartCheckCaption), this);
  MultiPartCBX->setObjectName("MultiPartCBX");
  ReGenBoundaryCBX = new QCheckBox(Ui(cv::kRegenerateBoundaryCaption), this);
  ReGenBoundaryCBX->setObjectName("ReGenBoundaryCBX");
  ReGenBoundaryCBX->setChecked(model_.regenerateBoundary);
  // Inserting at positions 0 and 1, before the stretch, puts the boxes at the left of the bar and
  // leaves OK and Cancel on the right.
  f.bottom->insertWidget(0, MultiPartCBX);
  f.bottom->insertWidget(1, ReGenBoundaryCBX);
  for (QCheckBox* box : {MultiPartCBX, ReGenBoundaryCBX})
    connect(box, &QCheckBox::toggled, this, [this] { MultiPartCBXPropertiesChange(); });
  connect(MainPageControl, &QTabWidget::currentChanged, this, [this](int index) {
    Guarded(this, "TReqPostDataEditor.MainPageControlChange", [&] { MainPageControlChange(index); });
  });
  // Shows the state the model starts with; SetPostData shows it again once a body is loaded.
  ShowModelState();
}

TReqPostDataEditor::~TReqPostDataEditor() = default;

void TReqPostDataEditor::SetPostData(std::string_view body) {
  // The model ignores a repeated body; a load error still shows the rows read before it.
  try {
    model_.SetPostData(body);
  } catch (...) {
    // The rows read before the error are shown, and the exception then goes on to the caller.
    ShowRows();
    throw;
  }
  ShowRows();
}

void TReqPostDataEditor::LoadGrid(std::string_view body) {
  try {
    model_.LoadGrid(body);
  } catch (...) {
    ShowRows();
    throw;
  }
  ShowRows();
}

// The memo text goes back to bytes and through LinesToBody, the reverse of the BodyToLines used
// when the raw tab opens.
std::string TReqPostDataEditor::RawBody() const { return cv::LinesToBody(UiTextToBytes(RawDataMemo->toPlainText())); }

void TReqPostDataEditor::ShowRows() {
  rows_->Reload();
  ShowModelState();
}

void TReqPostDataEditor::ShowModelState() {
  // Signals are blocked so that setting the two boxes does not run the toggle handler twice; the
  // handler is then run once explicitly.
  const QSignalBlocker blockMulti(MultiPartCBX);
  const QSignalBlocker blockRegen(ReGenBoundaryCBX);
  MultiPartCBX->setChecked(model_.multipart);
  ReGenBoundaryCBX->setChecked(model_.regenerateBoundary);
  MultiPartCBXPropertiesChange();
}

void TReqPostDataEditor::MultiPartCBXPropertiesChange() {
  model_.multipart = MultiPartCBX->isChecked();
  model_.regenerateBoundary = ReGenBoundaryCBX->isChecked();
  PostDataGridTableView->setColumnHidden(ParameterTypeColumn, !model_.multipart);
  // isHidden reports only an explicit hide(), so this also works before the dialog is first shown,
  // when isVisible would be false; the boundary box shows only for multipart data, and only while
  // the raw tab has not hidden the multipart box.
  ReGenBoundaryCBX->setVisible(!MultiPartCBX->isHidden() && model_.multipart);
}

std::string TReqPostDataEditor::GetResult() {
  PostDataGridTableView->CommitEdits();
  if (MainPageControl->currentIndex() == kRawTab) return model_.GetResult(RawBody());
  return model_.GetResult();
}

void TReqPostDataEditor::MainPageControlChange(int index) {
  // Set while going back to the raw tab after a failed load, so that tab change does not rebuild
  // the memo from the model.
  if (switchingBack_) return;
  if (index == kRawTab) {
    PostDataGridTableView->CommitEdits();
    // Pending edits are committed first so the memo shows the current rows; on this tab the
    // multipart box is hidden, and the boundary box with it.
    RawDataMemo->setPlainText(BytesToUiText(cv::BodyToLines(model_.BuildPostData())));
    MultiPartCBX->hide();
    MultiPartCBXPropertiesChange();
    return;
  }
  try {
    // Parsing the memo text may throw; on success the grid shows the new rows and the multipart
    // box comes back.
    LoadGrid(RawBody());
  } catch (...) {
    // The raw text stays the value: back to it, so OK cannot send the rows read before the error.
    switchingBack_ = true;
    // Without switchingBack_, this call would rerun the raw-tab branch and overwrite the user's
    // raw text with the partly loaded model.
    MainPageControl->setCurrentIndex(kRawTab);
    switchingBack_ = false;
    throw;
  }
  MultiPartCBX->show();
  MultiPartCBXPropertiesChange();
}

// ---- Opening functions -----------------------------------------------------------------------------

bool EditQueryString(std::string_view url, std::string& newURL, QWidget* parent) {
  // Cleared first, so newURL is empty when the dialog is cancelled.
  newURL.clear();
  TReqGetQueryEditor dialog(parent);
  dialog.SetURL(url);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Read after exec(), so GetResult sees the tab that was showing when OK was pressed.
  newURL = dialog.GetResult();
  return true;
}

bool EditPostData(std::string_view body, std::string& newBody, std::string& contentType, QWidget* parent) {
  newBody.clear();
  // contentType is both input and output: it sets up the model and, on OK, takes the dialog's
  // content type.
  TReqPostDataEditor dialog(contentType, parent);
  // An exception from loading the body propagates out of EditPostData before the dialog opens.
  dialog.SetPostData(body);
  if (dialog.exec() != QDialog::Accepted) return false;
  newBody = dialog.GetResult();
  contentType = dialog.ContentType();
  return true;
}

}  // namespace cvqt
