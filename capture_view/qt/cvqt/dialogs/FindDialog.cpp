/*
 * Builds the modeless, stay-on-top find dialog and moves values between its controls and a
 * borrowed cv::TwiFindOptions. LoadOptions copies the options into the controls, with the text and
 * direction signals blocked. FindNextBtnClick stores the controls back through StoreOptions, moves
 * the text to the head of the history list and calls OnFindNext. Editing the text or flipping the
 * direction calls ResetFound on the options. Escape, Cancel and the close button only hide the
 * dialog, so the one made by ShowFindDialog stays alive under its owner and can be shown again.
 */
#include "cvqt/dialogs/FindDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "cv/TextViewer.h"
#include "cvqt/utils/ByteText.h"

namespace cvqt {

TwiFindDlg::TwiFindDlg(cv::TwiFindOptions& options, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      options_(options) {
  setObjectName("wiFindDlg");
  setWindowTitle(QStringLiteral("Find"));
  // Modeless: show() returns at once, and the owner window stays usable while the dialog is open.
  setModal(false);
  auto* layout = new QGridLayout(this);

  auto* label = new QLabel(QStringLiteral("&Text to find:"), this);
  FindTextEdt = new QComboBox(this);
  FindTextEdt->setObjectName("FindTextEdt");
  FindTextEdt->setEditable(true);
  // NoInsert keeps Enter from adding the typed text to the list; FindNextBtnClick manages the list
  // itself.
  FindTextEdt->setInsertPolicy(QComboBox::NoInsert);
  FindTextEdt->setMinimumWidth(280);
  label->setBuddy(FindTextEdt);
  auto* textRow = new QHBoxLayout;
  textRow->addWidget(label);
  textRow->addWidget(FindTextEdt, 1);
  layout->addLayout(textRow, 0, 0);

  auto* optionsBox = new QGroupBox(QStringLiteral("Options"), this);
  auto* optionsLayout = new QVBoxLayout(optionsBox);
  CaseSensitiveCBX = new QCheckBox(QStringLiteral("Case sensitive"), optionsBox);
  CaseSensitiveCBX->setObjectName("CaseSensitiveCBX");
  WholeWordsCBX = new QCheckBox(QStringLiteral("Whole words only"), optionsBox);
  WholeWordsCBX->setObjectName("WholeWordsCBX");
  optionsLayout->addWidget(CaseSensitiveCBX);
  optionsLayout->addWidget(WholeWordsCBX);
  optionsLayout->addStretch();

  DirectionRadioGroup = new QGroupBox(QStringLiteral("Direction"), this);
  DirectionRadioGroup->setObjectName("DirectionRadioGroup");
  auto* directionLayout = new QVBoxLayout(DirectionRadioGroup);
  ForwardRadio = new QRadioButton(QStringLiteral("Forward"), DirectionRadioGroup);
  BackwardRadio = new QRadioButton(QStringLiteral("Backward"), DirectionRadioGroup);
  // Forward is the starting direction; LoadOptions may switch it to Backward.
  ForwardRadio->setChecked(true);
  directionLayout->addWidget(ForwardRadio);
  directionLayout->addWidget(BackwardRadio);
  directionLayout->addStretch();

  auto* scopeBox = new QGroupBox(QStringLiteral("Scope"), this);
  auto* scopeLayout = new QGridLayout(scopeBox);
  int i = 0;
  // Places the boxes down columns of four: the first four fill rows 0 to 3 of column 0, and Post
  // Data, Content and Stream fill rows 0 to 2 of column 1. Every scope starts checked.
  const auto scope = [&](QCheckBox*& box, const char* name, const QString& caption) {
    box = new QCheckBox(caption, scopeBox);
    box->setObjectName(name);
    box->setChecked(true);
    scopeLayout->addWidget(box, i % 4, i / 4);
    ++i;
  };
  scope(Scope_URLsCBX, "Scope_URLsCBX", QStringLiteral("URLs"));
  scope(Scope_HeadersCBX, "Scope_HeadersCBX", QStringLiteral("Headers"));
  scope(Scope_CookiesCBX, "Scope_CookiesCBX", QStringLiteral("Cookies"));
  scope(Scope_QueryStringsCBX, "Scope_QueryStringsCBX", QStringLiteral("Query Strings"));
  scope(Scope_PostDataCBX, "Scope_PostDataCBX", QStringLiteral("Post Data"));
  scope(Scope_ContentCBX, "Scope_ContentCBX", QStringLiteral("Content"));
  scope(Scope_StreamCBX, "Scope_StreamCBX", QStringLiteral("Stream"));

  auto* groups = new QHBoxLayout;
  groups->addWidget(optionsBox);
  groups->addWidget(DirectionRadioGroup);
  layout->addLayout(groups, 1, 0);
  layout->addWidget(scopeBox, 2, 0);

  auto* buttons = new QVBoxLayout;
  const auto button = [&](QPushButton*& b, const char* name, const QString& caption) {
    b = new QPushButton(caption, this);
    b->setObjectName(name);
    // No push button takes Enter from having the focus; keyPressEvent handles Enter itself.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  };
  button(FindNextBtn, "FindNextBtn", QStringLiteral("&Find Next"));
  button(CancelBtn, "CancelBtn", QStringLiteral("&Cancel"));
  buttons->addSpacing(12);
  button(ScopeAllBtn, "ScopeAllBtn", QStringLiteral("&All Scope"));
  button(ScopeNoneBtn, "ScopeNoneBtn", QStringLiteral("&Select None"));
  buttons->addStretch();
  FindNextBtn->setDefault(true);
  // The button column sits in grid column 1 and spans the three rows on the left.
  layout->addLayout(buttons, 0, 1, 3, 1);

  connect(FindNextBtn, &QPushButton::clicked, this, &TwiFindDlg::FindNextBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::hide);
  connect(ScopeAllBtn, &QPushButton::clicked, this, &TwiFindDlg::ScopeAllActionExecute);
  connect(ScopeNoneBtn, &QPushButton::clicked, this, &TwiFindDlg::ScopeNoneActionExecute);
  // A changed text or direction starts a new search.
  connect(FindTextEdt, &QComboBox::editTextChanged, this, [this] { options_.ResetFound(); });
  // The two radio buttons are exclusive, so a switch in either direction toggles ForwardRadio, and
  // this one connection covers both.
  connect(ForwardRadio, &QRadioButton::toggled, this, [this] { options_.ResetFound(); });
}

void TwiFindDlg::LoadOptions() {
  // Blocking the text box and ForwardRadio keeps the loaded text and direction from calling
  // ResetFound; no other control has such a connection.
  const QSignalBlocker blockText(FindTextEdt);
  const QSignalBlocker blockDirection(ForwardRadio);
  FindTextEdt->setEditText(BytesToUiText(options_.FindText));
  CaseSensitiveCBX->setChecked(options_.Option_CaseSensitive);
  WholeWordsCBX->setChecked(options_.Option_WholeWordsOnly);
  (options_.Backward() ? BackwardRadio : ForwardRadio)->setChecked(true);
  Scope_URLsCBX->setChecked(options_.Scope_URLs);
  Scope_HeadersCBX->setChecked(options_.Scope_Headers);
  Scope_CookiesCBX->setChecked(options_.Scope_Cookies);
  Scope_QueryStringsCBX->setChecked(options_.Scope_QueryStrings);
  Scope_PostDataCBX->setChecked(options_.Scope_PostData);
  Scope_ContentCBX->setChecked(options_.Scope_Content);
  Scope_StreamCBX->setChecked(options_.Scope_Stream);
}

void TwiFindDlg::StoreOptions() {
  // Control changes reach the options only here, all at once, when Find Next runs; the text goes
  // through UiTextToBytes.
  options_.FindText = UiTextToBytes(FindTextEdt->currentText());
  options_.Option_CaseSensitive = CaseSensitiveCBX->isChecked();
  options_.Option_WholeWordsOnly = WholeWordsCBX->isChecked();
  options_.Direction = BackwardRadio->isChecked() ? cv::TFindDirection::fdBackward : cv::TFindDirection::fdForward;
  options_.Scope_URLs = Scope_URLsCBX->isChecked();
  options_.Scope_Headers = Scope_HeadersCBX->isChecked();
  options_.Scope_Cookies = Scope_CookiesCBX->isChecked();
  options_.Scope_QueryStrings = Scope_QueryStringsCBX->isChecked();
  options_.Scope_PostData = Scope_PostDataCBX->isChecked();
  options_.Scope_Content = Scope_ContentCBX->isChecked();
  options_.Scope_Stream = Scope_StreamCBX->isChecked();
}

void TwiFindDlg::FindNextBtnClick() {
  const QString text = FindTextEdt->currentText();
  // With an empty text nothing is stored and OnFindNext is not called.
  if (text.isEmpty()) return;
  StoreOptions();
  // The most recently used texts, newest first.
  std::vector<std::string> items;
  for (int i = 0; i < FindTextEdt->count(); ++i) items.push_back(FindTextEdt->itemText(i).toStdString());
  // PushSearchHistory takes the current list and the text and returns the new order, which
  // replaces the combo box's items.
  items = cv::PushSearchHistory(std::move(items), text.toStdString());
  {
    // Clearing the combo box changes its edit text, which without the blocker would call
    // ResetFound and drop the search position just stored; setEditText then puts the typed text
    // back.
    const QSignalBlocker block(FindTextEdt);
    FindTextEdt->clear();
    for (const auto& item : items) FindTextEdt->addItem(QString::fromStdString(item));
    FindTextEdt->setEditText(text);
  }
  // Runs after StoreOptions, so the callback sees the current controls.
  if (OnFindNext) OnFindNext();
}

// Only the seven scope boxes change; the text, options and direction stay as they are.
void TwiFindDlg::SetAllScopes(bool on) {
  for (QCheckBox* box : {Scope_URLsCBX, Scope_HeadersCBX, Scope_CookiesCBX, Scope_QueryStringsCBX, Scope_PostDataCBX,
                         Scope_ContentCBX, Scope_StreamCBX})
    box->setChecked(on);
}

void TwiFindDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Each time the dialog is shown, the whole text is selected, so typing replaces it.
  FindTextEdt->setFocus();
  FindTextEdt->lineEdit()->selectAll();
}

void TwiFindDlg::keyPressEvent(QKeyEvent* event) {
  // Enter anywhere in the dialog is Find Next; Escape hides it (QDialog would reject and close).
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: FindNextBtnClick(); return;
    case Qt::Key_Escape: hide(); return;
    default: QDialog::keyPressEvent(event);
  }
}

void TwiFindDlg::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the dialog from closing; it is hidden instead, so the object, its
  // controls and the pointer from ShowFindDialog stay in place for the next show().
  event->ignore();
  hide();
}

// The dialog is parented to owner, which deletes it; LoadOptions runs before show() so that
// showEvent selects the loaded text.
TwiFindDlg* ShowFindDialog(cv::TwiFindOptions& options, QWidget* owner, std::function<void()> onFindNext) {
  auto* dialog = new TwiFindDlg(options, owner);
  dialog->OnFindNext = std::move(onFindNext);
  dialog->LoadOptions();
  dialog->show();
  return dialog;
}

}  // namespace cvqt
