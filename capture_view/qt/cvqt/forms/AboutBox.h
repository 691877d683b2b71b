// The about box (TAboutBox): the product name and version of the module that hosts the view, read
// from that module's version block (cv/FileVersion.h), so the add-on shows its own version; the home
// page and support mail links; the acknowledgements.
#pragma once

#include <QDialog>
#include <QLabel>
#include <string>

#include "cv/FileVersion.h"

class QPlainTextEdit;
class QPushButton;

namespace cvqt {

// A label that reports a click of the left button.
class TClickLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  // FormCreate: the version information of moduleFile (by default the module holding this code).
  explicit TAboutBox(QWidget* parent = nullptr, const std::string& moduleFile = cv::OwnModuleFile());

  // Set by the opener before the box is shown.
  QString HomeURL;
  QString MailAddress;

  QLabel* AboutIcon = nullptr;
  QLabel* ProductNamelbl = nullptr;
  QLabel* VerLabel = nullptr;
  QLabel* TextLabel = nullptr;
  TClickLabel* HomeURLLabel = nullptr;
  TClickLabel* MailtoLabel = nullptr;
  QPlainTextEdit* ThanksToMemo = nullptr;
  QPushButton* OKButton = nullptr;

  const cv::TFileInfo& FileInfo() const noexcept { return info_; }

  // Closes the box, then opens the home page (http or https only).
  void HomeURLLabelClick();
  // Opens "mailto:" + the address; the box stays open.
  void MailtoLabelClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  cv::TFileInfo info_;
};

}  // namespace cvqt
