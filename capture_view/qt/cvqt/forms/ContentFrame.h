// The Content tab: a response body as text with colouring, rendered (a page, a picture, XML indented,
// JSON) and, for form bodies, as decoded name=value lines; an info line above it, the viewer's
// Actions menu and Export.
//
// The rendered view is a QTextBrowser that never loads anything: no script runs, every resource a
// page names (images, style sheets, links; http, file or any other scheme) is answered with nothing,
// and links do not navigate. Captured pages are hostile input.
#pragma once

#include <QTextBrowser>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cv/ContentView.h"
#include "wi/Request.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabWidget;
class QToolButton;

namespace wi {
struct IwiRequest;
}

namespace cvqt {

class TSynEdtV3Frame;

// A text browser that loads no resource: every request is recorded and answered with nothing.
class SafeTextBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit SafeTextBrowser(QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;
  // Every resource a page asked for since the last clear (none was loaded).
  QList<QUrl> refusedLoads;
};

// The rendered view: pages in the safe browser, pictures decoded from their bytes.
class TBrowserFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TBrowserFrame(QWidget* parent = nullptr);

  // Shows the file's bytes as the kind's page (a regular file only; an error raises). Emits the
  // completion signals when shown.
  void Navigate(const QString& fileName, cv::ContentViewerKind kind, std::string_view contentType);
  void ShowBytes(std::string_view bytes, cv::ContentViewerKind kind, std::string_view contentType,
                 const QString& url = QStringLiteral("about:content"));
  void NavigateBlank();
  // The picture shown, or none (a page is shown).
  bool ShowsImage() const;

  SafeTextBrowser* EmbedWB;
  QScrollArea* ImageArea;
  QLabel* ImageLabel;

 signals:
  void DownloadComplete();
  void DocumentComplete(const QString& url);
  void NavigateComplete(const QString& url);

 private:
  QStackedWidget* stack_;
};

class THTTPContentFrame : public QWidget {
  Q_OBJECT
 public:
  explicit THTTPContentFrame(QWidget* parent = nullptr);
  ~THTTPContentFrame() override;

  // Shows the response body of the request (none: clears). The request is kept for Export's name.
  void ShowRequest(wi::IwiRequest* request);
  // Empties the info line and the editors, deletes the temporary file, hides the tabs.
  void Clear(bool navigateBlank);
  void ShowFile(const std::string& fileName, const std::string& contentType);
  void ShowStream(std::string_view bytes, const std::string& contentType);
  // The Content-Type header as received; its charset parameter is used when it names the shown type.
  void SetTypeHeader(const std::string& header) { typeHeader_ = header; }

  TSynEdtV3Frame* GetContentEditor();
  TSynEdtV3Frame* GetURLParamsEditor();
  TBrowserFrame* GetBrowserFrame();

  const std::string& ContentType() const { return contentType_; }
  cv::ContentViewerKind ViewerKind() const { return viewerKind_; }
  const std::string& ShownFile() const { return shownFile_; }
  const std::string& TempFile() const { return tempFile_; }
  bool BrowserLoaded() const { return browserLoaded_; }
  void ExportButtonClick();

  // The Export dialog (preset file name in, chosen file out, empty on Cancel); tests replace it.
  std::function<QString(const QString& preset)> exportFileName;
  // Capture notifications around a load; by default the view manager's.
  std::function<void()> suspendNotifications, resumeNotifications;

  QWidget* ContentStatusPanel;
  QLineEdit* ContentInfoEdit;
  QToolButton* ActionButton;
  QPushButton* ExportButton;
  QTabWidget* HttpContentPageControl;
  QWidget *EditorTabSheet, *BrowserTabSheet, *URLDecodeTab;

 private:
  void SetContentType(const std::string& type);
  void UpdateTabs();
  void LoadContent();
  void ShowUrlDecoded(std::string_view bytes);
  void Navigate(const std::string& fileName);
  void ShowContentInfo(wi::IwiRequest* request);
  void UpdateActionButton();
  void HttpContentPageControlChange();
  void DeleteTempFile() noexcept;
  QWidget* PageWidget(cv::ContentPage page) const;

  vx::Ref<wi::IwiRequest> request_;
  std::string tempFile_, contentType_, shownFile_;
  std::string typeHeader_;  // the Content-Type header of the shown request (for its charset)
  std::string shownBytes_;  // the shown file's bytes once read (or written by ShowStream)
  cv::ContentViewerKind viewerKind_ = cv::ContentViewerKind::Text;
  bool browserLoaded_ = false;
  bool changeAttached_ = true;
  std::optional<cv::ContentPage> rememberedPage_;
  TSynEdtV3Frame* contentEditor_ = nullptr;
  TSynEdtV3Frame* urlParamsEditor_ = nullptr;
  TBrowserFrame* browserFrame_ = nullptr;
  cv::NotificationPause pause_;
};

}  // namespace cvqt
