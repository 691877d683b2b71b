/*
 * Shows the body of a captured request. There is a status line with the content info, an Actions
 * menu and Export, above three pages: a text editor, a browser and a URL-decoded parameter list.
 * ShowRequest asks cv::PlanContent what to do: show a file, write an in-memory body to a temp file
 * only the owner may read and keep a copy of it, show a waiting text, or clear. LoadContent fills
 * the editor, fills the URL-decoded page for form-encoded bodies, and loads the browser either at
 * once or on the first switch to its page. The browser frame renders a page built from the bytes
 * in a text browser that refuses every resource, or shows the image in a scroll area. The view
 * manager's notifications pause around each browser load through pause_.
 */
#include "cvqt/forms/ContentFrame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <Qsci/qsciscintilla.h>
#include <cerrno>
#include <filesystem>

#include "cv/ViewManager.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/utils/SlotGuard.h"
#include "vx/CaseFold.h"
#include "vx/ExceptionStreams.h"
#include "vx/Validation.h"
#include "vx/SysUtil.h"
#include "wi/MimeTable.h"
#include "wi/ProcessFiles.h"
#include "wi/Request.h"

namespace cvqt {
namespace {

using K = cv::ContentViewerKind;

// Wall-clock milliseconds, as pause_ expects for Begin and Tick.
std::uint64_t NowMs() { return static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch()); }

// The whole of a regular file; a link at the end of the name, a folder or a read error raises.
std::string ReadRegularFile(const std::string& path) {
  // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link; O_CLOEXEC keeps
  // the descriptor out of child processes.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) vx::RaiseLastOSError("Cannot open " + path, errno);
  std::string bytes;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw vx::EInOutError("Not a regular file: " + path);
  }
  // The buffer is sized from fstat, and a zero-length file returns an empty string.
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // The loop stops at the first read that returns nothing or fails for a reason other than
    // EINTR, and the string is cut to what was read.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(done);
  return bytes;
}

// Written whole or not at all; a new file only the user may read (it holds captured traffic).
void WriteUserFile(const QString& path, std::string_view bytes) {
  // Existence is checked before QSaveFile opens, because the owner-only permissions are set only
  // for a file that did not exist yet.
  const bool existed = QFile::exists(path);
  QSaveFile f(path);
  bool ok = f.open(QIODevice::WriteOnly);
  if (ok && !existed) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // A short write counts as a failure; without a commit, QSaveFile leaves the target as it was.
  ok = ok && f.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
  if (!ok || !f.commit())
    throw vx::EInOutError(QString("Cannot save \"%1\". %2").arg(path, f.errorString()).toStdString());
}

}  // namespace

// ---- SafeTextBrowser ----------------------------------------------------------------------------

namespace {

// The document answers every resource itself, with nothing: a text document whose own answer is
// empty would otherwise read a local file it names.
class SafeTextDocument : public QTextDocument {
 public:
  SafeTextDocument(QObject* parent, QList<QUrl>& refused) : QTextDocument(parent), refused_(refused) {}

 protected:
  QVariant loadResource(int, const QUrl& name) override {
    // Each requested URL is recorded in the browser's refusedLoads, which ShowBytes and
    // NavigateBlank clear before new content.
    refused_ << name;
    return {};
  }

 private:
  QList<QUrl>& refused_;
};

}  // namespace

SafeTextBrowser::SafeTextBrowser(QWidget* parent) : QTextBrowser(parent) {
  // The document replaces the default one, so resources requested by the document are also refused
  // and recorded.
  setDocument(new SafeTextDocument(this, refusedLoads));
  // Clicked links neither navigate the browser nor open outside the program.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
}

QVariant SafeTextBrowser::loadResource(int, const QUrl& name) {
  refusedLoads << name;
  return {};
}

// ---- TBrowserFrame ------------------------------------------------------------------------------

TBrowserFrame::TBrowserFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("TBrowserFrame");
  stack_ = new QStackedWidget(this);
  EmbedWB = new SafeTextBrowser(stack_);
  EmbedWB->setObjectName("EmbedWB");
  EmbedWB->setFrameShape(QFrame::NoFrame);
  ImageArea = new QScrollArea(stack_);
  ImageArea->setFrameShape(QFrame::NoFrame);
  ImageArea->setAlignment(Qt::AlignCenter);
  ImageArea->setBackgroundRole(QPalette::Base);
  ImageLabel = new QLabel(ImageArea);
  ImageArea->setWidget(ImageLabel);
  stack_->addWidget(EmbedWB);
  stack_->addWidget(ImageArea);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);
}

// True while the image page, not the text browser, is in front.
bool TBrowserFrame::ShowsImage() const { return stack_->currentWidget() == ImageArea; }

void TBrowserFrame::Navigate(const QString& fileName, cv::ContentViewerKind kind, std::string_view contentType) {
  // The file is read first, so a missing or non-regular file throws before anything on show
  // changes.
  ShowBytes(ReadRegularFile(fileName.toStdString()), kind, contentType, QUrl::fromLocalFile(fileName).toString());
}

void TBrowserFrame::ShowBytes(std::string_view bytes, cv::ContentViewerKind kind, std::string_view contentType,
                              const QString& url) {
  EmbedWB->refusedLoads.clear();
  if (kind == K::Image) {
    // fromRawData wraps the caller's bytes without copying, which holds because the reader is used
    // only inside this call.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const std::optional<std::string> refusal = cv::ImageDecodeRefusal(bytes);
    // If cv::ImageDecodeRefusal gives a reason, the reader is never run and that reason goes into
    // the error page.
    const QImage image = refusal ? QImage() : reader.read();
    if (!image.isNull()) {
      ImageLabel->setPixmap(QPixmap::fromImage(image));
      ImageLabel->adjustSize();
      stack_->setCurrentWidget(ImageArea);
    } else {
      // Without a refusal, the reader's error text explains why the image could not be decoded.
      const std::string page = cv::ImageErrorPage(contentType, refusal ? *refusal : reader.errorString().toStdString());
      EmbedWB->setHtml(QString::fromUtf8(page.data(), static_cast<qsizetype>(page.size())));
      stack_->setCurrentWidget(EmbedWB);
    }
  } else {
    ImageLabel->clear();
    const std::string page = cv::BrowserPage(kind, contentType, bytes);
    EmbedWB->setHtml(QString::fromUtf8(page.data(), static_cast<qsizetype>(page.size())));
    stack_->setCurrentWidget(EmbedWB);
  }
  // The content is shown at once, so all three completion signals fire before this returns.
  emit NavigateComplete(url);
  emit DocumentComplete(url);
  emit DownloadComplete();
}

void TBrowserFrame::NavigateBlank() {
  ImageLabel->clear();
  EmbedWB->clear();
  EmbedWB->refusedLoads.clear();
  stack_->setCurrentWidget(EmbedWB);
  // A blank page sends no DownloadComplete, unlike ShowBytes.
  emit NavigateComplete("about:blank");
  emit DocumentComplete("about:blank");
}

// ---- THTTPContentFrame --------------------------------------------------------------------------

THTTPContentFrame::THTTPContentFrame(QWidget* parent)
    : QWidget(parent),
      pause_([this] { suspendNotifications(); }, [this] { resumeNotifications(); }) {
  setObjectName("THTTPContentFrame");
  // The lambdas given to pause_ call these members when run, so a later assignment here or from
  // outside replaces what pausing does.
  suspendNotifications = [] { cv::GetViewManager().SuspendNotifications(false); };
  resumeNotifications = [] { cv::GetViewManager().ResumeNotifications(false); };
  exportFileName = [this](const QString& preset) {
    return QFileDialog::getSaveFileName(this, "Export", preset);
  };

  ContentStatusPanel = new QWidget(this);
  ContentStatusPanel->setObjectName("ContentStatusPanel");
  ContentStatusPanel->setFixedHeight(25);
  ContentInfoEdit = new QLineEdit(ContentStatusPanel);
  ContentInfoEdit->setObjectName("ContentInfoEdit");
  ContentInfoEdit->setReadOnly(true);
  ContentInfoEdit->setFrame(false);
  ContentInfoEdit->setStyleSheet("background: transparent");
  ActionButton = new QToolButton(ContentStatusPanel);
  ActionButton->setObjectName("ActionButton");
  ActionButton->setText("Actions");
  ActionButton->setPopupMode(QToolButton::InstantPopup);
  ActionButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  ActionButton->hide();
  ExportButton = new QPushButton("Export...", ContentStatusPanel);
  ExportButton->setObjectName("ExportButton");
  auto* status = new QHBoxLayout(ContentStatusPanel);
  status->setContentsMargins(4, 0, 2, 0);
  status->addWidget(ContentInfoEdit, 1);
  status->addWidget(ActionButton);
  status->addWidget(ExportButton);

  HttpContentPageControl = new QTabWidget(this);
  HttpContentPageControl->setObjectName("HttpContentPageControl");
  HttpContentPageControl->setTabPosition(QTabWidget::West);
  HttpContentPageControl->setDocumentMode(true);
  EditorTabSheet = new QWidget;
  BrowserTabSheet = new QWidget;
  URLDecodeTab = new QWidget;
  for (QWidget* sheet : {EditorTabSheet, BrowserTabSheet, URLDecodeTab}) {
    auto* l = new QVBoxLayout(sheet);
    l->setContentsMargins(0, 0, 0, 0);
  }
  HttpContentPageControl->addTab(EditorTabSheet, "Editor");
  HttpContentPageControl->addTab(BrowserTabSheet, "Browser");
  HttpContentPageControl->addTab(URLDecodeTab, "URLDecode");
  HttpContentPageControl->setCurrentIndex(0);
  // Index 2 is the URLDecode page, hidden until a form-encoded body has lines to show.
  HttpContentPageControl->setTabVisible(2, false);
  connect(HttpContentPageControl, &QTabWidget::currentChanged, this, [this] {
    // changeAttached_ is false while the frame switches pages itself, so only the user's switches
    // load the browser or remember the page.
    if (changeAttached_) Guarded(this, "THTTPContentFrame.HttpContentPageControlChange", [this] { HttpContentPageControlChange(); });
  });
  connect(ExportButton, &QPushButton::clicked, this,
          [this] { Guarded(this, "THTTPContentFrame.ExportButtonClick", [this] { ExportButtonClick(); }); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ContentStatusPanel);
  layout->addWidget(HttpContentPageControl, 1);
}

THTTPContentFrame::~THTTPContentFrame() { DeleteTempFile(); }

void THTTPContentFrame::DeleteTempFile() noexcept {
  if (tempFile_.empty()) return;
  std::error_code ignored;
  // Errors are ignored and the path is cleared, so a second call does nothing.
  std::filesystem::remove(tempFile_, ignored);
  tempFile_.clear();
}

TSynEdtV3Frame* THTTPContentFrame::GetContentEditor() {
  if (!contentEditor_) {
    // The editor, URL list and browser are made only on first request and kept afterwards.
    contentEditor_ = new TSynEdtV3Frame(EditorTabSheet);
    contentEditor_->setObjectName("ContentEditor");
    EditorTabSheet->layout()->addWidget(contentEditor_);
  }
  return contentEditor_;
}

TSynEdtV3Frame* THTTPContentFrame::GetURLParamsEditor() {
  if (!urlParamsEditor_) {
    urlParamsEditor_ = new TSynEdtV3Frame(URLDecodeTab);
    urlParamsEditor_->setObjectName("URLParamsFrame");
    URLDecodeTab->layout()->addWidget(urlParamsEditor_);
  }
  return urlParamsEditor_;
}

TBrowserFrame* THTTPContentFrame::GetBrowserFrame() {
  if (!browserFrame_) {
    browserFrame_ = new TBrowserFrame(BrowserTabSheet);
    BrowserTabSheet->layout()->addWidget(browserFrame_);
    connect(browserFrame_, &TBrowserFrame::DownloadComplete, this, [this] { pause_.DownloadComplete(); });
    connect(browserFrame_, &TBrowserFrame::DocumentComplete, this,
            [this](const QString& url) { pause_.DocumentComplete(url.toStdString()); });
    connect(browserFrame_, &TBrowserFrame::NavigateComplete, this,
            [this](const QString& url) { pause_.DocumentComplete(url.toStdString()); });
  }
  return browserFrame_;
}

QWidget* THTTPContentFrame::PageWidget(cv::ContentPage page) const {
  switch (page) {
    case cv::ContentPage::Browser: return BrowserTabSheet;
    case cv::ContentPage::URLDecode: return URLDecodeTab;
    default: return EditorTabSheet;
  }
}

void THTTPContentFrame::ShowRequest(wi::IwiRequest* request) {
  shownFile_.clear();
  request_ = vx::Ref<wi::IwiRequest>(request);
  // A null request clears everything and blanks the browser.
  if (!request) {
    Clear(true);
    return;
  }
  const cv::ContentPlan plan = cv::PlanContent(*request);
  typeHeader_ = plan.typeHeader;
  using A = cv::ContentPlan::Action;
  switch (plan.action) {
    case A::Waiting:
      // A body still loading shows the waiting text and returns before the info line and Actions
      // button are updated.
      GetContentEditor()->LoadBytes(std::string(cv::kContentNotCompleted));
      return;
    case A::ShowFile:
      ShowFile(plan.file, plan.contentType);
      break;
    case A::ShowStream:
      ShowStream(plan.bytes, plan.contentType);
      break;
    case A::Clear:
      Clear(false);
      break;
  }
  ShowContentInfo(request);
  UpdateActionButton();
}

void THTTPContentFrame::Clear(bool navigateBlank) {
  ContentInfoEdit->clear();
  if (contentEditor_) contentEditor_->Clear();
  if (urlParamsEditor_) urlParamsEditor_->Clear();
  DeleteTempFile();
  shownFile_.clear();
  // Swapping with an empty string releases the buffer's memory, not just its length.
  std::string().swap(shownBytes_);
  browserLoaded_ = false;
  if (navigateBlank && browserFrame_) browserFrame_->NavigateBlank();
  changeAttached_ = false;
  // Indexes 1 and 2 are the Browser and URLDecode pages; the tab bar stays hidden until UpdateTabs
  // or ShowUrlDecoded show it.
  HttpContentPageControl->tabBar()->hide();
  HttpContentPageControl->setTabVisible(1, false);
  HttpContentPageControl->setTabVisible(2, false);
  HttpContentPageControl->setCurrentWidget(EditorTabSheet);
  changeAttached_ = true;
}

void THTTPContentFrame::ShowFile(const std::string& fileName, const std::string& contentType) {
  Clear(false);
  // The shown type comes from the file name together with the given type.
  SetContentType(cv::ChooseFileContentType(fileName, contentType));
  shownFile_ = fileName;
  LoadContent();
}

void THTTPContentFrame::ShowStream(std::string_view bytes, const std::string& contentType) {
  Clear(false);
  // A body without a type is shown as text (not skipped: the previous request's body would stay).
  SetContentType(contentType);
  tempFile_ =
      wi::GetContentTempFileName(wi::MimeTable().GetExtension(vx::LowerCaseLatin1(cv::BareContentType(contentType))));
  // If writing fails, this throws and leaves the frame in the state Clear left it in.
  WriteUserFile(QString::fromStdString(tempFile_), bytes);
  shownFile_ = tempFile_;
  shownBytes_.assign(bytes);  // the viewers read this copy, not the file again
  LoadContent();
}

void THTTPContentFrame::SetContentType(const std::string& type) {
  contentType_ = type;
  viewerKind_ = cv::ViewerKindForContentType(cv::BareContentType(type));
  changeAttached_ = false;
  try {
    UpdateTabs();
  } catch (...) {
    // The gate is reopened before the exception leaves, so a failed update does not switch off tab
    // handling for good.
    changeAttached_ = true;
    throw;
  }
  changeAttached_ = true;
}

void THTTPContentFrame::UpdateTabs() {
  // rememberedPage_ lets the page the user last chose come back for the next body of a kind that
  // offers it.
  const cv::ContentTabs tabs = cv::TabsForKind(viewerKind_, rememberedPage_);
  HttpContentPageControl->setTabVisible(1, tabs.browserVisible);
  HttpContentPageControl->tabBar()->setVisible(tabs.tabsShown);
  HttpContentPageControl->setCurrentWidget(PageWidget(tabs.active));
  GetContentEditor()->SetViewerKind(viewerKind_);
}

void THTTPContentFrame::LoadContent() {
  browserLoaded_ = false;
  if (viewerKind_ == K::Image) {
    // Images go straight to the browser frame, and the editor is not filled.
    Navigate(shownFile_);
  } else {
    // After ShowFile there is no in-memory copy, so the file is read here once and kept.
    if (shownBytes_.empty()) shownBytes_ = ReadRegularFile(shownFile_);
    GetContentEditor()->LoadBytes(shownBytes_);
    if (vx::SameTextAscii(cv::BareContentType(contentType_), cv::kFormUrlEncoded))
      ShowUrlDecoded(shownBytes_);
    // The browser loads now only if its page is already in front; otherwise browserLoaded_ stays
    // false and the first switch loads it.
    if (HttpContentPageControl->currentWidget() == BrowserTabSheet) Navigate(shownFile_);
  }
  GetContentEditor()->Editor()->setPaper(Qt::white);
}

void THTTPContentFrame::ShowUrlDecoded(std::string_view bytes) {
  const auto lines = cv::UrlDecodedLines(bytes);
  if (!lines) return;
  HttpContentPageControl->tabBar()->show();
  HttpContentPageControl->setTabVisible(2, true);
  std::string text;
  // Each line ends with CRLF, so {"a=1","b=2"} becomes "a=1\r\nb=2\r\n".
  for (const auto& l : *lines) text += l + "\r\n";
  GetURLParamsEditor()->LoadBytes(text);
}

void THTTPContentFrame::Navigate(const std::string& fileName) {
  // Our own loads are not captured: notifications pause until the page has loaded, and resume on
  // failure, or after the time-out should no completion come.
  pause_.Begin(NowMs());
  QTimer::singleShot(5000, this, [this] { pause_.Tick(NowMs()); });
  try {
    // When the header names the same bare type, case ignored, the full header is used to keep its
    // parameters. For example, "text/html; charset=utf-8" is used over "text/html".
    const bool headerNamesType = vx::SameTextAscii(cv::BareContentType(typeHeader_), cv::BareContentType(contentType_));
    const std::string& type = headerNamesType ? typeHeader_ : contentType_;
    const QString name = QString::fromStdString(fileName);
    // An in-memory body is shown from its copy; the file is read only when no copy is held.
    if (shownBytes_.empty())
      GetBrowserFrame()->Navigate(name, viewerKind_, type);
    else
      GetBrowserFrame()->ShowBytes(shownBytes_, viewerKind_, type, QUrl::fromLocalFile(name).toString());
  } catch (...) {
    // On failure the pause ends at once and browserLoaded_ stays false, so the next switch to the
    // Browser page tries again.
    pause_.Fail();
    throw;
  }
  browserLoaded_ = true;
}

void THTTPContentFrame::ShowContentInfo(wi::IwiRequest* request) {
  const std::string text = cv::ContentInfoText(*request);
  // The info text is decoded as Latin-1, and the cursor goes back to 0 so the text is shown from
  // its start.
  ContentInfoEdit->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  ContentInfoEdit->setCursorPosition(0);
}

void THTTPContentFrame::HttpContentPageControlChange() {
  if (!browserLoaded_ && HttpContentPageControl->currentWidget() == BrowserTabSheet && !shownFile_.empty())
    Navigate(shownFile_);
  // The page is remembered only while the Browser tab is offered, so bodies without a browser view
  // do not overwrite the choice.
  if (HttpContentPageControl->isTabVisible(1)) {
    QWidget* page = HttpContentPageControl->currentWidget();
    rememberedPage_ = page == BrowserTabSheet ? cv::ContentPage::Browser
                      : page == URLDecodeTab  ? cv::ContentPage::URLDecode
                                              : cv::ContentPage::Editor;
  }
  UpdateActionButton();
}

void THTTPContentFrame::UpdateActionButton() {
  ActionButton->hide();
  QWidget* page = HttpContentPageControl->currentWidget();
  // The Actions button offers the popup menu of the editor on the current page; on the Browser
  // page it stays hidden.
  TSynEdtV3Frame* editor = page == EditorTabSheet ? GetContentEditor()
                           : page == URLDecodeTab ? GetURLParamsEditor()
                                                  : nullptr;
  if (!editor) return;
  ActionButton->setMenu(editor->SynEdtPopupMenu);
  connect(editor->SynEdtPopupMenu, &QMenu::aboutToShow, editor, &TSynEdtV3Frame::PreparePopupMenu,
          Qt::UniqueConnection);
  ActionButton->show();
}

void THTTPContentFrame::ExportButtonClick() {
  // The export name is preset from the request only when a shown file exists on disk and a request
  // is held.
  const bool haveFile = !shownFile_.empty() && std::filesystem::is_regular_file(shownFile_);
  QString preset;
  if (haveFile && request_) preset = QString::fromStdString(wi::GetRequestFileName(request_.get()));
  const QString target = exportFileName(preset);
  if (target.isEmpty()) return;
  // A cancelled dialog writes nothing. Otherwise the shown file is copied, or, without one, the
  // editor's current bytes are written.
  WriteUserFile(target, haveFile ? ReadRegularFile(shownFile_) : GetContentEditor()->Bytes());
}

}  // namespace cvqt
