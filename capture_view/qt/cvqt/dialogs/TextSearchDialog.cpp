/*
 * Builds the "Search Text" dialog and moves settings between its controls and a
 * cv::TextSearchState. Load is meant to run before the dialog is shown. It fills the combo box
 * with the history entries split from state.history, then the preset text, the four option boxes
 * and the direction. Store is meant to run after OK. It reads the controls back, moves the search
 * text to the top of the history through cv::PushSearchHistory, and rebuilds both the combo list
 * and state.history from that one list, so the two stay in the same order.
 */
#include "cvqt/dialogs/TextSearchDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace cvqt {

TTextSearchDialog::TTextSearchDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Search Text");
  auto* layout = new QGridLayout(this);
  auto* label = new QLabel("&Search for:", this);
  cbSearchText = new QComboBox(this);
  cbSearchText->setEditable(true);
  // Typing and pressing Enter does not add an entry to the list; the list only changes through
  // Store.
  cbSearchText->setInsertPolicy(QComboBox::NoInsert);
  cbSearchText->setMinimumWidth(260);
  // The buddy lets the label's Alt+S mnemonic move focus into the combo box.
  label->setBuddy(cbSearchText);
  layout->addWidget(label, 0, 0);
  layout->addWidget(cbSearchText, 0, 1);
  auto* options = new QGroupBox("Options", this);
  auto* optionsLayout = new QVBoxLayout(options);
  cbSearchCaseSensitive = new QCheckBox("C&ase sensitivity", options);
  cbSearchWholeWords = new QCheckBox("&Whole words only", options);
  cbSearchFromCaret = new QCheckBox("Search from &caret", options);
  cbSearchSelectedOnly = new QCheckBox("&Selected text only", options);
  for (QCheckBox* b : {cbSearchCaseSensitive, cbSearchWholeWords, cbSearchFromCaret, cbSearchSelectedOnly})
    optionsLayout->addWidget(b);
  auto* direction = new QGroupBox("Direction", this);
  auto* directionLayout = new QVBoxLayout(direction);
  rbForward = new QRadioButton("&Forward", direction);
  rbBackward = new QRadioButton("&Backward", direction);
  // Forward is the default, so one direction is checked even before Load runs.
  rbForward->setChecked(true);
  directionLayout->addWidget(rbForward);
  directionLayout->addWidget(rbBackward);
  directionLayout->addStretch();
  auto* groups = new QHBoxLayout;
  groups->addWidget(options);
  groups->addWidget(direction);
  layout->addLayout(groups, 1, 0, 1, 2);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons, 2, 0, 1, 2);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TTextSearchDialog::Load(const cv::TextSearchState& state, const QString& text) {
  cbSearchText->clear();
  for (const auto& item : cv::SplitHistory(state.history)) cbSearchText->addItem(QString::fromStdString(item));
  // Set after the items, because adding items to the empty editable combo makes the first item
  // current and puts its text in the edit field; the preset text must win.
  cbSearchText->setEditText(text);
  cbSearchCaseSensitive->setChecked(state.caseSensitive);
  cbSearchWholeWords->setChecked(state.wholeWords);
  cbSearchFromCaret->setChecked(state.fromCaret);
  cbSearchSelectedOnly->setChecked(state.selectedOnly);
  (state.backwards ? rbBackward : rbForward)->setChecked(true);
}

void TTextSearchDialog::Store(cv::TextSearchState& state) {
  std::vector<std::string> items;
  // Collects the current history in display order, top first.
  for (int i = 0; i < cbSearchText->count(); ++i) items.push_back(cbSearchText->itemText(i).toStdString());
  // The typed text is read before the list is cleared and rebuilt, since rebuilding changes the
  // combo's current text.
  state.text = cbSearchText->currentText().toStdString();
  items = cv::PushSearchHistory(std::move(items), state.text);
  cbSearchText->clear();
  for (const auto& item : items) cbSearchText->addItem(QString::fromStdString(item));
  // Puts the typed text back into the edit field, because adding the items made the first entry
  // current.
  cbSearchText->setEditText(QString::fromStdString(state.text));
  // The stored history is the same rebuilt list, joined, so the next Load shows the entries in
  // this order.
  state.history = cv::JoinHistory(items);
  state.caseSensitive = cbSearchCaseSensitive->isChecked();
  state.wholeWords = cbSearchWholeWords->isChecked();
  state.fromCaret = cbSearchFromCaret->isChecked();
  state.selectedOnly = cbSearchSelectedOnly->isChecked();
  state.backwards = rbBackward->isChecked();
}

}  // namespace cvqt
