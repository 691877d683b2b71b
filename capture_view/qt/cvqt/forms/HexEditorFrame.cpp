/*
 * THexEditorFrame owns a cv::HexDocument and a HexView built over it. Each user command is a
 * QAction whose slot changes the document and then calls Changed, so the view redraws and brings
 * the caret into view. Questions to the user go through the replaceable dialogs table, which the
 * constructor fills with Qt dialogs. UpdateActions sets enabled states, captions and checks from
 * cv::UpdateActionsState; it runs before either context menu opens and on each HexView changed
 * signal. THexViewerForm places one frame in a main window whose menus reuse the frame's action
 * objects and asks ConfirmSave before closing.
 */
#include "cvqt/forms/HexEditorFrame.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QSaveFile>
#include <memory>
#include <QVBoxLayout>

#include "cvqt/dialogs/HexDialogs.h"
#include "cvqt/utils/ByteText.h"
#include "cvqt/utils/SlotGuard.h"
#include "vx/Format.h"
#include "cvqt/widgets/HexView.h"

namespace cvqt {

// What a saved-over file is kept as: its name with this added.
const QString kBackupExtension = QStringLiteral(".bak");

namespace {

constexpr const char* kFileFilter = "All Files (*)";

// This reads the keyboard's current state, not the modifiers of the triggering event. It is passed
// to cv::HexReplace as a function, so the state is read whenever that code calls it.
bool AltHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier; }

}  // namespace

THexEditorFrame::THexEditorFrame(QWidget* parent) : QWidget(parent) {
  HexEditor = new HexView(doc_, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(HexEditor);

  acFileOpen = NewAction("Open", {}, &THexEditorFrame::FileOpen);
  acFileSaveAs = NewAction("Save As...", {}, &THexEditorFrame::FileSaveAs);
  acEditUndo = NewAction("Undo", QKeySequence("Ctrl+Z"), &THexEditorFrame::EditUndo);
  acEditRedo = NewAction("Redo", QKeySequence("Ctrl+Shift+Z"), &THexEditorFrame::EditRedo);
  acEditCut = NewAction("Cut", QKeySequence("Ctrl+X"), &THexEditorFrame::EditCut);
  acEditCopy = NewAction("Copy", QKeySequence("Ctrl+C"), &THexEditorFrame::EditCopy);
  acEditPaste = NewAction("Paste", QKeySequence("Ctrl+V"), &THexEditorFrame::EditPaste);
  acEditInsertNibble = NewAction("Insert Nibble", QKeySequence("Ctrl+Shift+I"), &THexEditorFrame::EditInsertNibble);
  acEditDeleteNibble = NewAction("Delete Nibble", QKeySequence("Ctrl+Shift+D"), &THexEditorFrame::EditDeleteNibble);
  acEditSelectAll = NewAction("Select All", QKeySequence("Ctrl+A"), &THexEditorFrame::EditSelectAll);
  acEditFind = NewAction("Find...", QKeySequence("Ctrl+F"), &THexEditorFrame::EditFind);
  acEditFindNext = NewAction("Find Next", QKeySequence("F3"), &THexEditorFrame::EditFindNext);
  acEditReplace = NewAction("Replace...", QKeySequence("Ctrl+R"), &THexEditorFrame::EditReplace);
  acEditGoto = NewAction("Goto...", QKeySequence("Alt+G"), &THexEditorFrame::EditGoto);
  acViewOffsetHex = NewAction("Hex", {}, &THexEditorFrame::ViewOffsetHex);
  acViewOffsetDec = NewAction("Decimal", {}, &THexEditorFrame::ViewOffsetDec);
  acViewOffsetOct = NewAction("Octal", {}, &THexEditorFrame::ViewOffsetOct);
  acViewBytesPerRow = NewAction("BPR", {}, &THexEditorFrame::ViewBytesPerRow);
  acViewBytesPerColumn = NewAction("BPC", {}, &THexEditorFrame::ViewBytesPerColumn);
  acViewReadOnlyView = NewAction("No Editing", {}, &THexEditorFrame::ViewReadOnly);
  // A QActionGroup is exclusive by default, so the three offset formats behave as radio items.
  auto* offsets = new QActionGroup(this);
  for (QAction* a : {acViewOffsetHex, acViewOffsetDec, acViewOffsetOct}) {
    a->setCheckable(true);
    offsets->addAction(a);
  }
  acViewReadOnlyView->setCheckable(true);

  HexPopupMenu = new QMenu(this);
  HexPopupMenu->addActions({acEditUndo, acEditRedo});
  HexPopupMenu->addSeparator();
  HexPopupMenu->addActions({acEditCut, acEditCopy, acEditPaste});
  HexPopupMenu->addSeparator();
  HexPopupMenu->addActions({acEditInsertNibble, acEditDeleteNibble, acEditSelectAll});
  HexPopupMenu->addSeparator();
  HexPopupMenu->addActions({acEditFind, acEditFindNext, acEditReplace});
  HexPopupMenu->addSeparator();
  HexPopupMenu->addAction(acEditGoto);
  OffSetPopupMenu = new QMenu(this);
  OffSetPopupMenu->addActions({acViewOffsetHex, acViewOffsetDec, acViewOffsetOct});
  OffSetPopupMenu->addSeparator();
  OffSetPopupMenu->addActions({acViewBytesPerRow, acViewBytesPerColumn});
  OffSetPopupMenu->addSeparator();
  OffSetPopupMenu->addAction(acViewReadOnlyView);
  // Refreshing on aboutToShow keeps states that depend on outside conditions, such as clipboard
  // text, current when a menu opens.
  for (QMenu* m : {HexPopupMenu, OffSetPopupMenu})
    connect(m, &QMenu::aboutToShow, this, &THexEditorFrame::UpdateActions);

  HexEditor->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position is mapped through the viewport, the same coordinates that MenuAt expects.
  connect(HexEditor, &QWidget::customContextMenuRequested, this, [this](QPoint pos) {
    QMenu* menu = MenuAt(pos);
    menu->popup(HexEditor->viewport()->mapToGlobal(pos));
  });
  connect(HexEditor, &HexView::changed, this, &THexEditorFrame::UpdateActions);

  dialogs.find = [this](cv::HexFindData& d) { return ExecuteHexFindDialog(this, d); };
  dialogs.replace = [this](cv::HexReplaceData& d) { return ExecuteHexReplaceDialog(this, d); };
  dialogs.gotoAnswer = [this](const QString& preset) -> std::optional<QString> {
    bool ok = false;
    const QString answer = QInputDialog::getText(this, "Goto", "[-|+|!]<Amount>", QLineEdit::Normal, preset, &ok);
    if (!ok) return std::nullopt;
    return answer;
  };
  dialogs.number = [this](const QString& caption, int& value) {
    // Bytes per row and bytes per column are limited to the range 1 to 255.
    return ExecuteInputNumberDialog(this, caption, value, 1, 255);
  };
  // The unique_ptr deletes the dialog on every path. The read-only box is found by the object name
  // that NewOpenDialog gives it; if it is missing, the answer is not read-only.
  dialogs.openFile = [this] {
    std::unique_ptr<QFileDialog> dialog(NewOpenDialog(this));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return Dialogs::OpenAnswer{};
    const auto* readOnly = dialog->findChild<QCheckBox*>(QStringLiteral("ReadOnlyCheckBox"));
    return Dialogs::OpenAnswer{dialog->selectedFiles().first(), readOnly && readOnly->isChecked()};
  };
  // The dialog asks before overwriting.
  dialogs.saveFileName = [this] { return QFileDialog::getSaveFileName(this, {}, {}, kFileFilter); };
  // The actions start with the states of the empty document.
  UpdateActions();
}

QAction* THexEditorFrame::NewAction(const char* caption, const QKeySequence& shortcut,
                                    void (THexEditorFrame::*slot)()) {
  auto* a = new QAction(caption, this);
  a->setShortcut(shortcut);
  // Two frames in one window (the stream tab) must not fight over the keys.
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(a);
  // The caption is captured as a pointer; every call passes a string literal, which lives for the
  // whole program.
  connect(a, &QAction::triggered, this, [this, slot, caption] { Guarded(this, caption, [&] { (this->*slot)(); }); });
  return a;
}

void THexEditorFrame::Changed() {
  HexEditor->DocumentChanged();
  HexEditor->EnsureCaretVisible();
}

// Every load goes through here, so the view is refreshed after each one.
void THexEditorFrame::LoadBytes(std::string bytes, const QString& fileName) {
  doc_.Load(std::move(bytes), fileName.toStdString());
  Changed();
}

// The document is changed only after the whole file has been read. Failing to open or to read
// throws cv::EHexEditor with the path and Qt's error text.
void THexEditorFrame::LoadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw cv::EHexEditor(vx::Format("Cannot open file \"%s\". %s", path.toStdString(), f.errorString().toStdString()));
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError)
    throw cv::EHexEditor(vx::Format("Cannot read file \"%s\". %s", path.toStdString(), f.errorString().toStdString()));
  LoadBytes(bytes.toStdString(), path);
}

// Without askName, a document with a file name is saved to that name, and one without a name asks
// for it. Cancelling the dialog returns false before anything is written.
bool THexEditorFrame::Save(bool askName) {
  QString path = QString::fromStdString(doc_.FileName());
  if (askName || path.isEmpty()) {
    path = dialogs.saveFileName();
    if (path.isEmpty()) return false;
  }
  // Written to a temporary file and renamed over the old one, so a failed save leaves it whole. New
  // files hold captured traffic: only the user may read them.
  const bool existed = QFile::exists(path);
  // The file as it was stays beside it under the name + ".bak" (an earlier backup of it is
  // replaced); without the backup nothing is written.
  if (existed && QFileInfo(path).isFile()) {
    // For example, "dump.bin" is backed up as "dump.bin.bak". The old backup is removed first
    // because QFile::copy fails when the target exists.
    const QString backup = path + kBackupExtension;
    QFile::remove(backup);
    if (!QFile::copy(path, backup)) {
      ShowError(this, QString("Cannot save \"%1\". The backup \"%2\" cannot be written.").arg(path, backup));
      return false;
    }
  }
  // If any step fails, commit is not reached, and a QSaveFile destroyed without commit discards
  // its temporary file.
  QSaveFile f(path);
  bool ok = f.open(QIODevice::WriteOnly);
  if (ok && !existed) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // A short write counts as a failure.
  ok = ok && f.write(doc_.Data().data(), static_cast<qint64>(doc_.Size())) == static_cast<qint64>(doc_.Size());
  ok = ok && f.commit();
  if (!ok) {
    ShowError(this, QString("Cannot save \"%1\". %2").arg(path, f.errorString()));
    return false;
  }
  // The new name is adopted only after a successful commit, so after Save As, later saves go to
  // the chosen file.
  doc_.SetFileName(path.toStdString());
  doc_.MarkSaved();
  HexEditor->viewport()->update();
  return true;
}

// An unmodified document returns true without asking. Any answer other than Yes or No, including
// closing the box, counts as Cancel.
bool THexEditorFrame::ConfirmSave() {
  if (!doc_.Modified()) return true;
  const std::string name = doc_.FileName().empty() ? std::string("Untitled") : doc_.FileName();
  switch (Prompts().yesNoCancel(this, QString::fromStdString(vx::Format("Save changes to %s?", name)))) {
    case QMessageBox::Yes:
      return Save(false);
    case QMessageBox::No:
      return true;
    default:
      return false;
  }
}

// Paste depends on the clipboard holding text, and Find Next on an earlier search having produced
// bytes. The offset format index maps 0, 1 and 2 to hex, decimal and octal, so exactly one format
// is checked.
void THexEditorFrame::UpdateActions() {
  const bool clipboard = !QGuiApplication::clipboard()->text().isEmpty();
  const cv::HexActionStates s = cv::UpdateActionsState(doc_, !findData_.searchBytes.empty(), clipboard);
  acEditUndo->setEnabled(s.undo);
  acEditUndo->setText(QString::fromStdString(s.undoCaption));
  acEditRedo->setEnabled(s.redo);
  acEditCut->setEnabled(s.cut);
  acEditCopy->setEnabled(s.copy);
  acEditPaste->setEnabled(s.paste);
  acEditInsertNibble->setEnabled(s.insertNibble);
  acEditDeleteNibble->setEnabled(s.deleteNibble);
  acEditSelectAll->setEnabled(s.selectAll);
  acEditFind->setEnabled(s.find);
  acEditFindNext->setEnabled(s.findNext);
  acEditReplace->setEnabled(s.replace);
  acViewOffsetHex->setChecked(s.checkedOffsetFormat == 0);
  acViewOffsetDec->setChecked(s.checkedOffsetFormat == 1);
  acViewOffsetOct->setChecked(s.checkedOffsetFormat == 2);
  acViewBytesPerRow->setText(QString::fromStdString(s.bytesPerRowCaption));
  acViewBytesPerColumn->setText(QString::fromStdString(s.bytesPerColumnCaption));
  acViewReadOnlyView->setChecked(s.readOnlyChecked);
}

// The offset column and the ruler get the offsets menu; every other part of the view gets the
// editing menu.
QMenu* THexEditorFrame::MenuAt(QPoint pos) const {
  const auto area = HexEditor->AreaAt(pos);
  return area == HexView::Area::Offsets || area == HexView::Area::Ruler ? OffSetPopupMenu : HexPopupMenu;
}

// The caller owns the returned dialog. In a grid layout, the box takes a new last row spanning
// every column; otherwise it is appended to the layout.
QFileDialog* THexEditorFrame::NewOpenDialog(QWidget* parent) {
  // Qt's own dialog, so the box can sit under the file list.
  auto* dialog = new QFileDialog(parent, tr("Open"), {}, kFileFilter);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  auto* readOnly = new QCheckBox(tr("Open as read-only"), dialog);
  readOnly->setObjectName(QStringLiteral("ReadOnlyCheckBox"));
  if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
    grid->addWidget(readOnly, grid->rowCount(), 0, 1, grid->columnCount());
  } else {
    dialog->layout()->addWidget(readOnly);
  }
  return dialog;
}

// Unsaved changes are settled first, and Cancel keeps the current document. If LoadFile throws,
// the read-only choice is not applied.
void THexEditorFrame::FileOpen() {
  if (!ConfirmSave()) return;
  const Dialogs::OpenAnswer answer = dialogs.openFile();
  if (answer.path.isEmpty()) return;
  LoadFile(answer.path);
  if (answer.readOnly) doc_.SetReadOnly(true);
  Changed();
}

void THexEditorFrame::FileSaveAs() { Save(true); }

void THexEditorFrame::EditUndo() {
  doc_.Undo();
  Changed();
}

void THexEditorFrame::EditRedo() {
  doc_.Redo();
  Changed();
}

// The hex column copies hex text and the text column copies the bytes as UI text. An empty
// selection leaves the clipboard unchanged.
void THexEditorFrame::EditCopy() {
  const std::string bytes = doc_.SelectedBytes();
  if (bytes.empty()) return;
  QGuiApplication::clipboard()->setText(
      doc_.Column() == cv::HexColumn::Hex ? QString::fromLatin1(cv::BytesToHexText(bytes)) : BytesToUiText(bytes));
}

// The copy must come first, because Cut removes the selection it reads.
void THexEditorFrame::EditCut() {
  EditCopy();
  doc_.Cut();
  Changed();
}

// Text is parsed as hex only when the hex column is active and the text passes IsHexText;
// otherwise it is pasted as its bytes, even if it looks like hex.
void THexEditorFrame::EditPaste() {
  const QString text = QGuiApplication::clipboard()->text();
  const std::string raw = UiTextToBytes(text);
  const bool asHex = doc_.Column() == cv::HexColumn::Hex && cv::IsHexText(raw);
  doc_.Paste(asHex ? cv::HexTextToBytes(raw, doc_.SwapNibbles()) : raw);
  Changed();
}

void THexEditorFrame::EditInsertNibble() {
  doc_.InsertNibble();
  Changed();
}

void THexEditorFrame::EditDeleteNibble() {
  doc_.DeleteNibble();
  Changed();
}

void THexEditorFrame::EditSelectAll() {
  doc_.SelectAll();
  Changed();
}

// Cancelling keeps the previous search. If the text gives no bytes, nothing is searched, and Find
// Next stays disabled through UpdateActions.
void THexEditorFrame::EditFind() {
  if (!dialogs.find(findData_)) return;
  findData_.searchBytes = cv::DataFromText(findData_.text, findData_.isText, doc_.SwapNibbles());
  if (!findData_.searchBytes.empty()) EditFindNext();
}

// The view is refreshed before any message box, so the moved caret is visible behind it.
void THexEditorFrame::EditFindNext() {
  const auto message = cv::HexFindNext(doc_, findData_);
  Changed();
  if (message) ShowInfo(this, QString::fromStdString(*message));
}

// If HexReplace throws, the view is still refreshed so it shows whatever was replaced before the
// error, and then the exception is rethrown.
void THexEditorFrame::EditReplace() {
  if (!dialogs.replace(replaceData_)) return;
  replaceData_.findBytes = cv::DataFromText(replaceData_.findText, replaceData_.findIsText, doc_.SwapNibbles());
  replaceData_.replaceBytes =
      cv::DataFromText(replaceData_.replaceText, replaceData_.replaceIsText, doc_.SwapNibbles());
  std::string message;
  try {
    message = cv::HexReplace(doc_, replaceData_, AltHeld);
  } catch (...) {
    Changed();
    throw;
  }
  Changed();
  if (!message.empty()) ShowInfo(this, QString::fromStdString(message));
}

// The last answer is kept as the next preset. A cancelled, empty or unparsable answer leaves the
// caret where it is.
void THexEditorFrame::EditGoto() {
  const auto answer = dialogs.gotoAnswer(gotoText_);
  if (!answer || answer->isEmpty()) return;
  gotoText_ = *answer;
  const auto target = cv::ParseGotoAnswer(UiTextToBytes(*answer), doc_.Caret(), doc_.Size());
  if (!target) return;
  doc_.MoveCaret(*target);
  Changed();
}

// The document's offset format and the view's ruler base are changed together so they match.
void THexEditorFrame::SetOffsetBase(std::string_view format, int rulerBase) {
  doc_.SetOffsetFormat(format);
  HexEditor->SetRulerBase(rulerBase);
  Changed();
}

void THexEditorFrame::ViewOffsetHex() { SetOffsetBase(cv::kOffsetFormatHex, 16); }
void THexEditorFrame::ViewOffsetDec() { SetOffsetBase(cv::kOffsetFormatDec, 10); }
void THexEditorFrame::ViewOffsetOct() { SetOffsetBase(cv::kOffsetFormatOct, 8); }

// Cancelling leaves the value unchanged.
void THexEditorFrame::ViewBytesPerRow() {
  int value = doc_.BytesPerRow();
  if (!dialogs.number("Change Bytes per row", value)) return;
  doc_.SetBytesPerRow(value);
  Changed();
}

void THexEditorFrame::ViewBytesPerColumn() {
  int value = doc_.BytesPerColumn();
  if (!dialogs.number("Change Bytes per column", value)) return;
  doc_.SetBytesPerColumn(value);
  Changed();
}

// The action's checkmark is then set from the document by UpdateActions.
void THexEditorFrame::ViewReadOnly() {
  doc_.SetReadOnly(!doc_.ReadOnly());
  Changed();
}

THexViewerForm::THexViewerForm(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("Hex Viewer");
  resize(720, 480);
  HexEditorFrame1 = new THexEditorFrame(this);
  setCentralWidget(HexEditorFrame1);
  fileMenu = menuBar()->addMenu("&File");
  fileMenu->addActions({HexEditorFrame1->acFileOpen, HexEditorFrame1->acFileSaveAs});
  fileMenu->addSeparator();
  // Close goes through QWidget::close, so closeEvent still asks about unsaved changes.
  acClose = fileMenu->addAction("Close", this, &QWidget::close);
  // The same actions as the frame's context menus, so states and shortcuts are shared.
  editMenu = menuBar()->addMenu("&Edit");
  // A menu's actions() also returns its separator actions, so the menu bar keeps the same
  // grouping.
  editMenu->addActions(HexEditorFrame1->HexPopupMenu->actions());
  viewMenu = menuBar()->addMenu("&View");
  viewMenu->addActions(HexEditorFrame1->OffSetPopupMenu->actions());
  for (QMenu* m : {editMenu, viewMenu})
    connect(m, &QMenu::aboutToShow, HexEditorFrame1, &THexEditorFrame::UpdateActions);
}

// close stays true unless ConfirmSave returns a value; when it returns false (Cancel or a failed
// save), the window stays open.
void THexViewerForm::closeEvent(QCloseEvent* e) {
  bool close = true;
  Guarded(this, "THexViewerForm.Close", [&] { close = HexEditorFrame1->ConfirmSave(); });
  if (close) {
    e->accept();
  } else {
    e->ignore();
  }
}

}  // namespace cvqt
