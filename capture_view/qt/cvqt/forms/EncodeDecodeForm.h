// The text encode/decode tool (TEncodeDecodeForm): a modeless tool window that codes the pasted text
// at once by the chosen coding (cv/EncodeDecode.h). It frees itself when closed.
#pragma once

#include <QWidget>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPlainTextEdit;

namespace cvqt {

class TEncodeDecodeForm : public QWidget {
  Q_OBJECT

 public:
  explicit TEncodeDecodeForm(QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;
  QPlainTextEdit* InputMemo = nullptr;
  QLabel* Label2 = nullptr;
  QPlainTextEdit* OutputMemo = nullptr;
  QGroupBox* CodeGroup = nullptr;
  QButtonGroup* CodeButtons = nullptr;

  int ItemIndex() const;
  void SetItemIndex(int index);
  // The output computed afresh from the input and the chosen coding.
  void InputMemoPropertiesChange();
  void CodeGroupPropertiesChange() { InputMemoPropertiesChange(); }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace cvqt
