// "Search Text": the text viewers' search dialog over the shared search state.
#pragma once

#include <QDialog>

#include "cv/TextViewer.h"

class QCheckBox;
class QComboBox;
class QRadioButton;

namespace cvqt {

class TTextSearchDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TTextSearchDialog(QWidget* parent = nullptr);
  // Fills the controls from a search state and a preset text.
  void Load(const cv::TextSearchState& state, const QString& text);
  // On OK: the text moved to the top of the list, and the state taken from the controls.
  void Store(cv::TextSearchState& state);

  QComboBox* cbSearchText;
  QCheckBox *cbSearchCaseSensitive, *cbSearchWholeWords, *cbSearchFromCaret, *cbSearchSelectedOnly;
  QRadioButton *rbForward, *rbBackward;
};

}  // namespace cvqt
