// The request builder window: compose one request by hand (method, URL, version, header lines,
// body), send it with the program's HTTP client and read the response's header block and content.
// A captured request is cloned into it by dropping a row dragged from the request grid, or by the
// grid's "Send It to Request Builder". The rules live in cv/RequestBuilder.h; this is the thin
// window over them.
//
// The process has at most one window, made by the view manager on first use
// (InstallRequestBuilder sets its factory) and freed when the user closes it. The send is
// asynchronous: the client runs on its own thread and its events come back on the GUI thread;
// closing the window aborts the transfer.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cv/RequestBuilder.h"
#include "cv/ViewManager.h"
#include "cvqt/utils/GridDrag.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;

namespace cvqt {

class TSynEdtV3Frame;

// A plain-text editor in a fixed-pitch font with a right-edge marker at column 120.
class TBuilderMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TBuilderMemo(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TRequestBuilderForm : public QWidget {
  Q_OBJECT

 public:
  explicit TRequestBuilderForm(cv::THttpViewManager& manager, plat::HttpClientOptions clientOptions = {},
                               QWidget* parent = nullptr);
  ~TRequestBuilderForm() override;

  // ---- Components (named as in the system) ----
  QPushButton* ExecuteButton = nullptr;
  QPushButton* ClearButton = nullptr;
  QLabel* TopLabel = nullptr;
  QComboBox* MethodComboBox = nullptr;
  QLineEdit* URLEdit = nullptr;
  QComboBox* HttpVersionComboBox = nullptr;
  QTabWidget* RequestPageControl = nullptr;
  TBuilderMemo* RequestHeadersMemo = nullptr;
  TBuilderMemo* RequestBodyMemo = nullptr;
  QCheckBox* AutoRedirectCheckBox = nullptr;
  QCheckBox* UseIECookiesCheckBox = nullptr;
  QCheckBox* AutoAuthenicationCheckBox = nullptr;
  QAction* EditGetQueryAction = nullptr;
  QAction* EditPostDataEditorAction = nullptr;
  QPushButton* QueryButton = nullptr;
  QPushButton* PostDataButton = nullptr;
  QLabel* ContentLengthText = nullptr;
  QSplitter* Splitter = nullptr;
  QTabWidget* ResponsePageControl = nullptr;
  TBuilderMemo* ResponseHeadersMemo = nullptr;
  QLabel* ResultHintLabel = nullptr;
  QStatusBar* MainStatusBar = nullptr;
  QMenu* EditPopupMenu = nullptr;
  QAction* EditCutAction = nullptr;
  QAction* EditCopyAction = nullptr;
  QAction* EditPasteAction = nullptr;
  QAction* EditSelectAllAction = nullptr;

  // The query-string and post-data editors, opened from the two buttons. Each answers the edited
  // result, nothing on Cancel. By default the views' editors; unset: the buttons are disabled.
  struct Editors {
    std::function<std::optional<QString>(QWidget* parent, const QString& url)> editQueryString;
    struct PostData {
      QString body;
      QString contentType;
    };
    std::function<std::optional<PostData>(QWidget* parent, const QString& body, const QString& contentType)> editPostData;
  };
  void SetEditors(Editors editors);

  // ---- Operations ----
  void LoadFromRequest(const vx::Ref<wi::IwiRequest>& request);
  std::string GetEnteredURL() const;
  void SetStatus(const QString& text);
  TSynEdtV3Frame* GetContentViewer();
  // The content viewer when it was made; null before.
  TSynEdtV3Frame* ContentViewer() const { return contentViewer_; }
  std::string GetContentType() const;
  void SetContentType(std::string_view value);
  void AppendHostHeader();
  plat::HttpClient& HTTP() { return *mainHTTP_; }
  // Whether a send runs (from Execute until its end was shown).
  bool Sending() const { return sending_; }

  // ---- Handlers ----
  void ExecuteButtonClick();
  void ClearButtonClick();
  void MethodComboBoxPropertiesChange();
  void RequestPageControlChange();
  void RequestBodyMemoPropertiesChange();
  void ResponsePageControlChange();
  void EditGetQueryActionExecute();
  void EditPostDataEditorActionExecute();
  void ResultHintLabelClick();
  void EditPopupMenuPopup(QPlainTextEdit* editor);

 signals:
  // The window was closed by the user (the view manager frees it).
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::vector<std::string> Lines(const QPlainTextEdit* memo) const;
  void SetLines(QPlainTextEdit* memo, const std::vector<std::string>& lines);
  void SendEnded(plat::HttpTransferId id, const plat::HttpResult& result);
  void SetDragColour(bool over);
  void UpdateContentLengthText();

  cv::THttpViewManager& manager_;
  std::unique_ptr<plat::HttpClient> mainHTTP_;
  TSynEdtV3Frame* contentViewer_ = nullptr;
  QWidget* contentTab_ = nullptr;
  Editors editors_;
  // Whether the body text came with a captured or logged request (until the text is emptied):
  // its placeholder parts then upload only the files the user named in the post-data editor.
  bool bodyFromCapture_ = false;
  // The file names the user gave to placeholder parts in the post-data editor since the last load.
  std::set<std::string> typedUploads_;
  plat::HttpTransferId current_ = 0;
  std::string sentHost_;
  // The Host line the window appended after a send, while the header text still holds it as it was
  // appended; empty once the user changed or removed it (it is then the user's) or loaded a request.
  // The next send makes it name that send's URL.
  std::string appendedHost_;
  bool sending_ = false;
  QPointer<QPlainTextEdit> popupEditor_;
};

// The process's single window (the view manager keeps it).
class ThttpViewReqBuilderForm : public TRequestBuilderForm {
  Q_OBJECT
 public:
  using TRequestBuilderForm::TRequestBuilderForm;
};

// Sets the view manager's factory of the builder window: a ThttpViewReqBuilderForm centred on the
// screen whose client posts its events to the GUI thread. `options` reach the client (tests add
// their CA); `editors`, when set, replace the views' editors behind the two buttons.
void InstallRequestBuilder(cv::THttpViewManager& manager, plat::HttpClientOptions options = {},
                           TRequestBuilderForm::Editors editors = {});
// The manager's window as a widget; null when it has none or it is not ours.
TRequestBuilderForm* RequestBuilderWidget(cv::THttpViewManager& manager);

}  // namespace cvqt
