// "Find": the capture view's modeless find dialog over the finder's options (cv/Finder.h). Find Next
// copies the controls into the options and runs the view's Find Next; a changed text or direction
// starts a new search. Escape, Cancel and closing only hide it.
#pragma once

#include <QDialog>
#include <functional>

#include "cv/Finder.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace cvqt {

class TwiFindDlg : public QDialog {
  Q_OBJECT
 public:
  // options is borrowed and outlives the dialog.
  TwiFindDlg(cv::TwiFindOptions& options, QWidget* owner);

  // Copies the options into the controls.
  void LoadOptions();
  std::function<void()> OnFindNext;

  QComboBox* FindTextEdt;
  QCheckBox *CaseSensitiveCBX, *WholeWordsCBX;
  QGroupBox* DirectionRadioGroup;
  QRadioButton *ForwardRadio, *BackwardRadio;
  QCheckBox *Scope_URLsCBX, *Scope_HeadersCBX, *Scope_CookiesCBX, *Scope_QueryStringsCBX, *Scope_PostDataCBX,
      *Scope_ContentCBX, *Scope_StreamCBX;
  QPushButton *FindNextBtn, *CancelBtn, *ScopeAllBtn, *ScopeNoneBtn;

  // With a text: the controls into the options, the text to the top of the list, then Find Next.
  void FindNextBtnClick();
  void ScopeAllActionExecute() { SetAllScopes(true); }
  void ScopeNoneActionExecute() { SetAllScopes(false); }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetAllScopes(bool on);
  void StoreOptions();

  cv::TwiFindOptions& options_;
};

// Makes the dialog (owned by owner), keeps the Find Next callback, copies the options into the
// controls and shows it modeless.
TwiFindDlg* ShowFindDialog(cv::TwiFindOptions& options, QWidget* owner, std::function<void()> onFindNext);

}  // namespace cvqt
