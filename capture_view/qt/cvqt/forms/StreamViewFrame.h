// The Stream tab (the bytes a request sent and received, side by side, as text or hex, with their
// counts, encryption and peer) and the Status Code Definition tab (the status code help, scrolled to
// the request's code).
#pragma once

#include <QWidget>

#include "cv/StreamView.h"

class QLineEdit;
class QSplitter;
class QTabBar;

namespace wi {
struct IwiRequest;
}

namespace cvqt {

class TSynEdtV3Frame;
class THexEditorFrame;

class THttpStreamViewFrame : public QWidget {
  Q_OBJECT
 public:
  // The sides are filled as the edition's views fill them (cv::StreamFillModeFor).
  explicit THttpStreamViewFrame(cv::Edition edition, QWidget* parent = nullptr);

  // Fills both sides in the edition's fill mode (or the one given).
  void ShowRequest(wi::IwiRequest* request);
  void ShowRequest(wi::IwiRequest* request, cv::StreamFillMode mode);
  void Clear();
  // The host hides the status lines when the socket streams are not in use.
  void SetStatusPanelsVisible(bool visible);

  TSynEdtV3Frame* GetRequestEditor();
  TSynEdtV3Frame* GetResponseEditor();
  THexEditorFrame* GetRequestHexView();
  THexEditorFrame* GetResponseHexView();
  void MainTabControlChange();

  QTabBar* MainTabControl;
  QSplitter* Splitter;
  QWidget *RequestStreamPanel, *ResponseStreamPanel;
  QWidget *RequestStreamStatusPanel, *ResponseStreamStatusPanel;
  QLineEdit *RequestStreamTextEdit, *ResponseStreamTextEdit;

 private:
  TSynEdtV3Frame* Editor(TSynEdtV3Frame*& slot, QWidget* panel, const char* name);
  THexEditorFrame* Hex(THexEditorFrame*& slot, QWidget* panel, const char* name);

  cv::Edition edition_;
  cv::StreamTexts texts_;
  TSynEdtV3Frame *requestEditor_ = nullptr, *responseEditor_ = nullptr;
  THexEditorFrame *requestHex_ = nullptr, *responseHex_ = nullptr;
};

class THttpStatusFrame : public QWidget {
  Q_OBJECT
 public:
  explicit THttpStatusFrame(QWidget* parent = nullptr);
  // Scrolls the help so that the code's heading is the top line (the first line for other codes).
  void ShowStatusCode(const QString& codeText);
  // The 1-based line at the top.
  int TopLine() const;

  TSynEdtV3Frame* SynEditFrame;
};

}  // namespace cvqt
