/*
 * Builds a tool window with an input editor, an output editor and a group of radio buttons, one
 * per caption in cv::kCodingCaptions. Every edit of the input, and every newly checked coding,
 * recomputes the whole output with cv::EncodeDecodeOutput, using the checked button's id as the
 * coding index. Each button's id equals its caption's position, so ItemIndex and SetItemIndex work
 * directly in that index. An event filter on the input selects all its text whenever it gains
 * focus, and showing the window puts the focus there.
 */
#include "cvqt/forms/EncodeDecodeForm.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "cv/EncodeDecode.h"

namespace cvqt {

namespace {

// The explicit length keeps bytes after an embedded zero, which a plain C-string conversion would
// drop.
QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QPlainTextEdit* Memo(QWidget* parent, const char* name) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(name);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);  // both scroll bars
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return memo;
}

}  // namespace

// Qt::Tool with WindowStaysOnTopHint keeps the window above others while it is modeless.
TEncodeDecodeForm::TEncodeDecodeForm(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("EncodeDecodeForm");
  setAttribute(Qt::WA_DeleteOnClose);  // the window frees itself when closed
  setWindowTitle(tr("Text Encode/Decode Dialog"));
  resize(598, 434);

  InputMemo = Memo(this, "InputMemo");
  InputMemo->installEventFilter(this);
  OutputMemo = Memo(this, "OutputMemo");
  Label1 = new QLabel(tr("&Input Text:"), this);
  Label1->setObjectName("Label1");
  Label1->setBuddy(InputMemo);
  Label2 = new QLabel(tr("&Output Text:"), this);
  Label2->setObjectName("Label2");
  Label2->setBuddy(OutputMemo);

  CodeGroup = new QGroupBox(this);
  CodeGroup->setObjectName("CodeGroup");
  CodeButtons = new QButtonGroup(this);
  auto* items = new QVBoxLayout(CodeGroup);
  // Ids run from 0 to kCodingKindCount - 1 in caption order, so a checked id is always a valid
  // caption index.
  for (int i = 0; i < cv::kCodingKindCount; ++i) {
    auto* b = new QRadioButton(Utf8(cv::kCodingCaptions[static_cast<size_t>(i)]), CodeGroup);
    b->setObjectName(QStringLiteral("CodeItem%1").arg(i));
    CodeButtons->addButton(b, i);
    items->addWidget(b);
  }
  items->addStretch();
  // Checking button 0 in an exclusive group means checkedId never returns -1 from here on. The
  // output is not computed here because the connections are only made below.
  CodeButtons->button(0)->setChecked(true);

  auto* layout = new QGridLayout(this);
  layout->addWidget(Label1, 0, 0);
  layout->addWidget(InputMemo, 1, 0);
  layout->addWidget(Label2, 2, 0);
  layout->addWidget(OutputMemo, 3, 0);
  // The coding group sits in column 1 and spans rows 1 to 3; column 0 alone stretches, so the
  // editors take any extra width.
  layout->addWidget(CodeGroup, 1, 1, 3, 1);
  layout->setColumnStretch(0, 1);

  connect(InputMemo, &QPlainTextEdit::textChanged, this, &TEncodeDecodeForm::InputMemoPropertiesChange);
  // idToggled fires twice per switch, once unchecking the old button and once checking the new
  // one; acting only on checked recomputes the output once.
  connect(CodeButtons, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) CodeGroupPropertiesChange();
  });

  // The window is centred on the primary screen's available area; with no screen it keeps its
  // default position.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r = frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
}

int TEncodeDecodeForm::ItemIndex() const { return CodeButtons->checkedId(); }

// An index with no button does nothing; a valid one checks its button, which recomputes the output
// through idToggled.
void TEncodeDecodeForm::SetItemIndex(int index) {
  if (auto* b = CodeButtons->button(index)) b->setChecked(true);
}

// For example, the input "é" reaches the coding as its two UTF-8 bytes C3 A9.
void TEncodeDecodeForm::InputMemoPropertiesChange() {
  // The editors hold Unicode; the codings work on its UTF-8 bytes and show only well-formed UTF-8.
  const QByteArray input = InputMemo->toPlainText().toUtf8();
  const std::string output =
      cv::EncodeDecodeOutput(std::string_view(input.constData(), static_cast<size_t>(input.size())), ItemIndex());
  // The list's lines end with CR LF; the editor breaks lines at LF.
  OutputMemo->setPlainText(Utf8(output).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// The focus is set after the base handler, when the window is being shown.
void TEncodeDecodeForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  InputMemo->setFocus();
}

// The zero-delay timer runs selectAll only after the focus event finishes. With the memo as the
// timer's context object, the call is dropped if the memo is destroyed first.
bool TEncodeDecodeForm::eventFilter(QObject* watched, QEvent* event) {
  // Select-all on entry, after the click or key that brought the focus has placed the caret.
  if (watched == InputMemo && event->type() == QEvent::FocusIn)
    QTimer::singleShot(0, InputMemo, [memo = InputMemo] { memo->selectAll(); });
  // The event is passed on rather than consumed, so the editor still receives its focus.
  return QWidget::eventFilter(watched, event);
}

}  // namespace cvqt
