// The hex viewer's small dialogs: Find, Replace and the number input.
#pragma once

#include <QDialog>

#include "cv/HexDocument.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace cvqt {

class TdlgFind : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgFind(QWidget* parent = nullptr);
  QLineEdit* edFind;
  QCheckBox* cbFindText;  // three states, undetermined at first
  QCheckBox* cbIgnoreCase;
  QPushButton* btnFind;
};

class TdlgReplace : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgReplace(QWidget* parent = nullptr);
  QLineEdit* edFind;
  QCheckBox* cbFindText;
  QCheckBox* cbIgnoreCase;
  QLineEdit* edReplace;
  QCheckBox* cbReplaceText;
  QPushButton* btnReplace;
  QPushButton* btnReplaceAll;
  bool replaceAll = false;
};

class TdlgInputNumber : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgInputNumber(QWidget* parent = nullptr);
  QSpinBox* spin;
};

// The dialog preset from data; on OK data takes the texts, is-text (an undetermined box decides by
// the text) and the case and replace-all choices. The search bytes are left to the caller.
bool ExecuteHexFindDialog(QWidget* parent, cv::HexFindData& data);
bool ExecuteHexReplaceDialog(QWidget* parent, cv::HexReplaceData& data);
bool ExecuteInputNumberDialog(QWidget* parent, const QString& caption, int& value, int min, int max);

// Fills a dialog from data and reads it back; ExecuteHex…Dialog are these around exec().
void PresetFindDialog(TdlgFind& dlg, const cv::HexFindData& data);
void ReadFindDialog(const TdlgFind& dlg, cv::HexFindData& data);
void PresetReplaceDialog(TdlgReplace& dlg, const cv::HexReplaceData& data);
void ReadReplaceDialog(const TdlgReplace& dlg, cv::HexReplaceData& data);

}  // namespace cvqt
