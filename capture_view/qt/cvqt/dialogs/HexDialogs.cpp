/*
 * Implements the hex viewer's Find, Replace and number-input dialogs, plus the functions that fill
 * them from cv::HexFindData and cv::HexReplaceData and read them back. The is-text boxes have
 * three states. Each box starts undetermined, PresetBox shows a remembered choice, and the read
 * side passes the state together with the new text to cv::ResolveIsText. Each Execute function
 * makes a fresh dialog on the stack, presets it and runs exec(), and copies the result only when
 * the dialog was accepted.
 */
#include "cvqt/dialogs/HexDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "cvqt/utils/ByteText.h"

namespace cvqt {
namespace {

QCheckBox* TriStateBox(const QString& caption, QWidget* parent) {
  auto* box = new QCheckBox(caption, parent);
  box->setTristate(true);
  // Partially checked stands for undetermined, which StateOf reports as
  // cv::TriState::Undetermined.
  box->setCheckState(Qt::PartiallyChecked);
  return box;
}

cv::TriState StateOf(const QCheckBox* box) {
  switch (box->checkState()) {
    case Qt::Checked:
      return cv::TriState::Checked;
    case Qt::Unchecked:
      return cv::TriState::Unchecked;
    // Only PartiallyChecked can reach here, since these boxes have three states.
    default:
      return cv::TriState::Undetermined;
  }
}

// A text's is-text box shows the remembered choice only when there is a remembered text.
void PresetBox(QCheckBox* box, const std::string& text, bool isText) {
  // Example: an empty text gives undetermined whatever isText says, while the text "41 42" with
  // isText false gives unchecked.
  box->setCheckState(text.empty() ? Qt::PartiallyChecked : isText ? Qt::Checked : Qt::Unchecked);
}

QString FromBytes(const std::string& s) { return BytesToUiText(s); }
std::string ToBytes(const QString& s) { return UiTextToBytes(s); }

}  // namespace

TdlgFind::TdlgFind(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Find");
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel("Enter text or hex data to search for:", this), 0, 0, 1, 2);
  edFind = new QLineEdit(this);
  layout->addWidget(edFind, 1, 0, 1, 2);
  cbFindText = TriStateBox("Find text", this);
  cbIgnoreCase = new QCheckBox("Ignore case", this);
  layout->addWidget(cbFindText, 2, 0);
  layout->addWidget(cbIgnoreCase, 3, 0);
  auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
  btnFind = buttons->addButton("Find", QDialogButtonBox::AcceptRole);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  btnFind->setDefault(true);
  // Starts disabled; the textChanged connection below enables it once there is text, including
  // text set by PresetFindDialog after construction.
  btnFind->setEnabled(false);
  layout->addWidget(buttons, 2, 1, 2, 1, Qt::AlignRight);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The Find button follows the text, so it cannot accept an empty search text.
  connect(edFind, &QLineEdit::textChanged, this, [this](const QString& t) { btnFind->setEnabled(!t.isEmpty()); });
}

TdlgReplace::TdlgReplace(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Replace");
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel("Enter text or hex data to search for:", this), 0, 0);
  edFind = new QLineEdit(this);
  layout->addWidget(edFind, 1, 0);
  cbFindText = TriStateBox("Find text", this);
  cbIgnoreCase = new QCheckBox("Ignore case", this);
  auto* findBoxes = new QHBoxLayout;
  findBoxes->addWidget(cbFindText);
  findBoxes->addWidget(cbIgnoreCase);
  findBoxes->addStretch();
  layout->addLayout(findBoxes, 2, 0);
  layout->addWidget(new QLabel("Enter replacement text or hex data:", this), 3, 0);
  edReplace = new QLineEdit(this);
  layout->addWidget(edReplace, 4, 0);
  cbReplaceText = TriStateBox("Is text", this);
  layout->addWidget(cbReplaceText, 5, 0);
  auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
  btnReplace = buttons->addButton("&Replace", QDialogButtonBox::AcceptRole);
  btnReplaceAll = buttons->addButton("Replace &All", QDialogButtonBox::ActionRole);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  btnReplace->setDefault(true);
  btnReplace->setEnabled(false);
  btnReplaceAll->setEnabled(false);
  layout->addWidget(buttons, 0, 1, 6, 1, Qt::AlignTop);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Replace All sets the flag and then accepts, so exec() returns Accepted and ReadReplaceDialog
  // copies replaceAll as true; Replace leaves it false, because each dialog is made fresh.
  connect(btnReplaceAll, &QPushButton::clicked, this, [this] {
    replaceAll = true;
    accept();
  });
  // Both replace buttons follow the find text only, so an empty replacement text is accepted.
  connect(edFind, &QLineEdit::textChanged, this, [this](const QString& t) {
    btnReplace->setEnabled(!t.isEmpty());
    btnReplaceAll->setEnabled(!t.isEmpty());
  });
}

TdlgInputNumber::TdlgInputNumber(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Select new value");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Select new value:", this));
  spin = new QSpinBox(this);
  layout->addWidget(spin);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void PresetFindDialog(TdlgFind& dlg, const cv::HexFindData& data) {
  dlg.edFind->setText(FromBytes(data.text));
  PresetBox(dlg.cbFindText, data.text, data.isText);
  dlg.cbIgnoreCase->setChecked(data.ignoreCase);
}

void ReadFindDialog(const TdlgFind& dlg, cv::HexFindData& data) {
  // The text is read first so that ResolveIsText decides on the new text, not the preset one.
  data.text = ToBytes(dlg.edFind->text());
  data.isText = cv::ResolveIsText(StateOf(dlg.cbFindText), data.text);
  data.ignoreCase = dlg.cbIgnoreCase->isChecked();
}

void PresetReplaceDialog(TdlgReplace& dlg, const cv::HexReplaceData& data) {
  dlg.edFind->setText(FromBytes(data.findText));
  dlg.edReplace->setText(FromBytes(data.replaceText));
  PresetBox(dlg.cbFindText, data.findText, data.findIsText);
  PresetBox(dlg.cbReplaceText, data.replaceText, data.replaceIsText);
  dlg.cbIgnoreCase->setChecked(data.ignoreCase);
}

void ReadReplaceDialog(const TdlgReplace& dlg, cv::HexReplaceData& data) {
  data.findText = ToBytes(dlg.edFind->text());
  data.replaceText = ToBytes(dlg.edReplace->text());
  data.findIsText = cv::ResolveIsText(StateOf(dlg.cbFindText), data.findText);
  data.replaceIsText = cv::ResolveIsText(StateOf(dlg.cbReplaceText), data.replaceText);
  data.ignoreCase = dlg.cbIgnoreCase->isChecked();
  data.replaceAll = dlg.replaceAll;
}

bool ExecuteHexFindDialog(QWidget* parent, cv::HexFindData& data) {
  TdlgFind dlg(parent);
  PresetFindDialog(dlg, data);
  if (dlg.exec() != QDialog::Accepted) return false;
  ReadFindDialog(dlg, data);
  return true;
}

bool ExecuteHexReplaceDialog(QWidget* parent, cv::HexReplaceData& data) {
  TdlgReplace dlg(parent);
  PresetReplaceDialog(dlg, data);
  if (dlg.exec() != QDialog::Accepted) return false;
  ReadReplaceDialog(dlg, data);
  return true;
}

bool ExecuteInputNumberDialog(QWidget* parent, const QString& caption, int& value, int min, int max) {
  TdlgInputNumber dlg(parent);
  dlg.setWindowTitle(caption);
  // The range is set before the value, so the value is kept within min..max rather than within
  // QSpinBox's default range of 0 to 99.
  dlg.spin->setRange(min, max);
  dlg.spin->setValue(value);
  if (dlg.exec() != QDialog::Accepted) return false;
  // Only the low 16 bits are kept, so any value in 0..65535 comes back unchanged.
  value = dlg.spin->value() & 0xFFFF;  // the up-down position is a 16-bit value
  return true;
}

}  // namespace cvqt
