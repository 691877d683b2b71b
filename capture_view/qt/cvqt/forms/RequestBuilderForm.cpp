/*
 * A window for composing and sending an HTTP request: method, URL, version, header and body memos,
 * and three switches. ExecuteButtonClick passes these to cv::SendHTTPRequest on the window's own
 * plat::HttpClient, and the client's handlers fill the response headers, the status bar and the
 * content viewer. The shared state is current_, the id of the one transfer whose events are still
 * shown; appendedHost_, the Host line the window added after a send; and bodyFromCapture_ with
 * typedUploads_, which decide which file placeholders may be uploaded. Grid rows dropped on the
 * window load a request through LoadFromRequest. InstallRequestBuilder gives the manager a
 * factory, and the manager owns a handle that holds each form through a QPointer.
 */
#include "cvqt/forms/RequestBuilderForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

#include "cv/RequestEditors.h"
#include "cvqt/dialogs/RequestEditors.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/utils/ByteText.h"
#include "cvqt/utils/GuiDispatcher.h"
#include "cvqt/utils/SlotGuard.h"
#include "wi/Request.h"

namespace cvqt {

namespace {

// Latin-1 maps each byte to one character; used for the cv text constants.
QString Text(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// The memos draw a guide line at this character column.
constexpr int kRightEdgeColumn = 120;

}  // namespace

// ---- Memo ----

TBuilderMemo::TBuilderMemo(QWidget* parent) : QPlainTextEdit(parent) {
  // A fixed-pitch font keeps the guide line drawn in paintEvent in step with the text, since
  // paintEvent measures columns by the width of 'x'.
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(15);
  setFont(font);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setContextMenuPolicy(Qt::CustomContextMenu);
}

void TBuilderMemo::paintEvent(QPaintEvent* event) {
  // The base paint runs first, so the guide line is drawn over the text.
  QPlainTextEdit::paintEvent(event);
  QPainter p(viewport());
  // contentOffset().x() goes negative when the text is scrolled right, so the line moves with the
  // text; e.g. with 'x' 9 px wide, a margin of 4 and no scroll, x = 4 + 9 × 120 = 1084.
  const qreal x = contentOffset().x() + document()->documentMargin() +
                  fontMetrics().horizontalAdvance(QLatin1Char('x')) * kRightEdgeColumn;
  p.setPen(QColor(192, 192, 192));
  p.drawLine(QPointF(x, 0), QPointF(x, viewport()->height()));
}

// ---- Window ----

TRequestBuilderForm::TRequestBuilderForm(cv::THttpViewManager& manager, plat::HttpClientOptions clientOptions,
                                         QWidget* parent)
    : QWidget(parent, Qt::Window), manager_(manager) {
  setObjectName("RequestBuilderForm");
  setWindowTitle(Text(cv::kRequestBuilderCaption));
  resize(900, 700);
  // When the caller gave no post function, the client's work is posted through a new Qt GUI
  // dispatcher, which the lambda's capture holds.
  if (!clientOptions.post) {
    clientOptions.post = [d = NewQtGuiDispatcher()](std::function<void()> work) { d->Post(std::move(work)); };
  }
  // What it sends is the user's own traffic: the capture records it like any other request.
  mainHTTP_ = std::make_unique<plat::HttpClient>(manager.OwnClientOptions(std::move(clientOptions)));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 0);
  layout->setSpacing(4);

  // Execute, Clear and the hint.
  auto* top = new QHBoxLayout;
  ExecuteButton = new QPushButton(tr("&Execute"), this);
  ExecuteButton->setObjectName("ExecuteButton");
  ExecuteButton->setDefault(true);
  ClearButton = new QPushButton(tr("C&lear"), this);
  ClearButton->setObjectName("ClearButton");
  TopLabel = new QLabel(Text(cv::kRequestBuilderTopLabel), this);
  TopLabel->setObjectName("TopLabel");
  TopLabel->setAutoFillBackground(true);
  {
    QFont f = TopLabel->font();
    f.setBold(true);
    TopLabel->setFont(f);
    QPalette pal = TopLabel->palette();
    pal.setColor(QPalette::Window, QColor(171, 171, 171));  // the application-workspace grey
    TopLabel->setPalette(pal);
    // The grey label is at least as tall as the Execute button.
    TopLabel->setMinimumHeight(ExecuteButton->sizeHint().height());
  }
  top->addWidget(ExecuteButton);
  top->addWidget(ClearButton);
  top->addWidget(TopLabel, 1);
  layout->addLayout(top);

  // Method, URL, version.
  auto* line = new QHBoxLayout;
  MethodComboBox = new QComboBox(this);
  MethodComboBox->setObjectName("MethodComboBox");
  MethodComboBox->setEditable(true);
  // The combo box is editable, so a method that is not in the list can be typed.
  for (auto m : cv::kBuilderMethods) MethodComboBox->addItem(Text(m));
  MethodComboBox->setCurrentText("GET");
  MethodComboBox->setMinimumWidth(110);
  URLEdit = new QLineEdit(Text(cv::kDefaultBuilderUrl), this);
  URLEdit->setObjectName("URLEdit");
  HttpVersionComboBox = new QComboBox(this);
  HttpVersionComboBox->setObjectName("HttpVersionComboBox");
  for (auto v : cv::kBuilderVersions) HttpVersionComboBox->addItem(Text(v));
  line->addWidget(MethodComboBox);
  line->addWidget(URLEdit, 1);
  line->addWidget(HttpVersionComboBox);

  // The request area.
  auto* requestArea = new QWidget(this);
  auto* requestLayout = new QVBoxLayout(requestArea);
  requestLayout->setContentsMargins(0, 0, 0, 0);
  requestLayout->addLayout(line);
  RequestPageControl = new QTabWidget(requestArea);
  RequestPageControl->setObjectName("RequestPageControl");
  RequestHeadersMemo = new TBuilderMemo(RequestPageControl);
  RequestHeadersMemo->setObjectName("RequestHeadersMemo");
  RequestBodyMemo = new TBuilderMemo(RequestPageControl);
  RequestBodyMemo->setObjectName("RequestBodyMemo");
  RequestPageControl->addTab(RequestHeadersMemo, tr("Request Headers"));
  RequestPageControl->addTab(RequestBodyMemo, tr("Request Body"));
  requestLayout->addWidget(RequestPageControl, 1);

  auto* switches = new QHBoxLayout;
  AutoRedirectCheckBox = new QCheckBox(tr("Auto Redirect"), requestArea);
  AutoRedirectCheckBox->setObjectName("AutoRedirectCheckBox");
  AutoRedirectCheckBox->setToolTip(tr("Automatic Redirections Handling"));
  UseIECookiesCheckBox = new QCheckBox(tr("Auto Cookies"), requestArea);
  UseIECookiesCheckBox->setObjectName("UseIECookiesCheckBox");
  UseIECookiesCheckBox->setToolTip(tr("Automatic Cookie Handling"));
  AutoAuthenicationCheckBox = new QCheckBox(Text(cv::kAutoAuthenticationCaption), requestArea);
  AutoAuthenicationCheckBox->setObjectName("AutoAuthenicationCheckBox");
  AutoAuthenicationCheckBox->setToolTip(tr("Automatic Authentication Handling"));
  // All three switches start checked.
  for (QCheckBox* c : {AutoRedirectCheckBox, UseIECookiesCheckBox, AutoAuthenicationCheckBox}) {
    c->setChecked(true);
    switches->addWidget(c);
  }
  EditGetQueryAction = new QAction(tr("Edit &Get Query..."), this);
  EditGetQueryAction->setObjectName("EditGetQueryAction");
  EditPostDataEditorAction = new QAction(tr("Edit &Post Data..."), this);
  EditPostDataEditorAction->setObjectName("EditPostDataEditorAction");
  // Hidden until the method is POST (MethodComboBoxPropertiesChange); the handler connected later
  // makes PostDataButton follow it.
  EditPostDataEditorAction->setVisible(false);
  QueryButton = new QPushButton(tr("Edit &Query Params..."), requestArea);
  QueryButton->setObjectName("QueryButton");
  PostDataButton = new QPushButton(EditPostDataEditorAction->text(), requestArea);
  PostDataButton->setObjectName("PostDataButton");
  PostDataButton->setVisible(false);
  ContentLengthText = new QLabel(requestArea);
  ContentLengthText->setObjectName("ContentLengthText");
  // Shown only while the Request Body tab is current (RequestPageControlChange).
  ContentLengthText->setVisible(false);
  switches->addSpacing(12);
  switches->addWidget(QueryButton);
  switches->addWidget(PostDataButton);
  switches->addStretch(1);
  switches->addWidget(ContentLengthText);
  requestLayout->addLayout(switches);

  // The response area.
  ResponsePageControl = new QTabWidget(this);
  ResponsePageControl->setObjectName("ResponsePageControl");
  ResponseHeadersMemo = new TBuilderMemo(ResponsePageControl);
  ResponseHeadersMemo->setObjectName("ResponseHeadersMemo");
  ResponseHeadersMemo->setReadOnly(true);
  contentTab_ = new QWidget(ResponsePageControl);
  contentTab_->setObjectName("ResponseContentTab");
  auto* contentLayout = new QVBoxLayout(contentTab_);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  ResponsePageControl->addTab(ResponseHeadersMemo, tr("Response Headers"));
  ResponsePageControl->addTab(contentTab_, tr("Response Content"));

  Splitter = new QSplitter(Qt::Vertical, this);
  Splitter->setObjectName("Splitter");
  Splitter->addWidget(requestArea);
  Splitter->addWidget(ResponsePageControl);
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 1);
  layout->addWidget(Splitter, 1);

  ResultHintLabel = new QLabel(Text(cv::kRequestBuilderResultHint), this);
  ResultHintLabel->setObjectName("ResultHintLabel");
  ResultHintLabel->setCursor(Qt::PointingHandCursor);
  {
    QFont f = ResultHintLabel->font();
    f.setBold(true);
    f.setUnderline(true);
    ResultHintLabel->setFont(f);
    QPalette pal = ResultHintLabel->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    ResultHintLabel->setPalette(pal);
  }
  // Shown only after a send that ends Done; a QLabel has no click signal, so the event filter
  // catches its mouse release.
  ResultHintLabel->setVisible(false);
  ResultHintLabel->installEventFilter(this);
  layout->addWidget(ResultHintLabel);

  MainStatusBar = new QStatusBar(this);
  MainStatusBar->setObjectName("MainStatusBar");
  MainStatusBar->setSizeGripEnabled(true);
  layout->addWidget(MainStatusBar);

  // The edit popup menu of the three editors.
  EditPopupMenu = new QMenu(this);
  EditPopupMenu->setObjectName("EditPopupMenu");
  EditCutAction = EditPopupMenu->addAction(tr("Cu&t"));
  EditCopyAction = EditPopupMenu->addAction(tr("&Copy"));
  EditPasteAction = EditPopupMenu->addAction(tr("&Paste"));
  EditPopupMenu->addSeparator();
  EditSelectAllAction = EditPopupMenu->addAction(tr("Se&lect All"));
  EditCutAction->setShortcut(QKeySequence::Cut);
  EditCopyAction->setShortcut(QKeySequence::Copy);
  EditPasteAction->setShortcut(QKeySequence::Paste);
  EditSelectAllAction->setShortcut(QKeySequence::SelectAll);
  // Each action works on popupEditor_, which EditPopupMenuPopup sets just before the menu opens.
  connect(EditCutAction, &QAction::triggered, this, [this] { if (popupEditor_) popupEditor_->cut(); });
  connect(EditCopyAction, &QAction::triggered, this, [this] { if (popupEditor_) popupEditor_->copy(); });
  connect(EditPasteAction, &QAction::triggered, this, [this] { if (popupEditor_) popupEditor_->paste(); });
  connect(EditSelectAllAction, &QAction::triggered, this, [this] { if (popupEditor_) popupEditor_->selectAll(); });
  for (QPlainTextEdit* memo : {static_cast<QPlainTextEdit*>(RequestHeadersMemo), static_cast<QPlainTextEdit*>(RequestBodyMemo),
                               static_cast<QPlainTextEdit*>(ResponseHeadersMemo)}) {
    // The menu items' enabled state is set for this memo before the menu pops up at the click
    // position.
    connect(memo, &QWidget::customContextMenuRequested, this, [this, memo](const QPoint& pos) {
      EditPopupMenuPopup(memo);
      EditPopupMenu->popup(memo->mapToGlobal(pos));
    });
  }

  // Handlers.
  const auto guard = [this](const char* routine, auto&& f) {
    return [this, routine, f] { Guarded(this, routine, f); };
  };
  connect(ExecuteButton, &QPushButton::clicked, this, guard("TRequestBuilderForm.ExecuteButtonClick", [this] {
            ExecuteButtonClick();
          }));
  connect(ClearButton, &QPushButton::clicked, this, guard("TRequestBuilderForm.ClearButtonClick", [this] {
            ClearButtonClick();
          }));
  // Return in the URL box clicks Execute, so the guarded handler runs.
  connect(URLEdit, &QLineEdit::returnPressed, ExecuteButton, &QPushButton::click);
  connect(MethodComboBox, &QComboBox::currentTextChanged, this, [this] { MethodComboBoxPropertiesChange(); });
  connect(RequestPageControl, &QTabWidget::currentChanged, this, [this] { RequestPageControlChange(); });
  connect(RequestBodyMemo, &QPlainTextEdit::textChanged, this, [this] {
    // Once the body is empty it no longer counts as captured, so file placeholders typed later in
    // it are not limited to typedUploads_.
    if (RequestBodyMemo->document()->isEmpty()) bodyFromCapture_ = false;
    UpdateContentLengthText();
  });
  connect(RequestHeadersMemo, &QPlainTextEdit::textChanged, this, [this] {
    // An edit that changed or removed the appended Host line makes the line the user's.
    if (appendedHost_.empty()) return;
    const auto lines = Lines(RequestHeadersMemo);
    // Only an exact match of the line keeps it; any edit to it or removing it hands the line to
    // the user.
    if (std::find(lines.begin(), lines.end(), appendedHost_) == lines.end()) appendedHost_.clear();
  });
  connect(ResponsePageControl, &QTabWidget::currentChanged, this, [this] { ResponsePageControlChange(); });
  connect(EditGetQueryAction, &QAction::triggered, this, guard("TRequestBuilderForm.EditGetQueryActionExecute", [this] {
            EditGetQueryActionExecute();
          }));
  connect(EditPostDataEditorAction, &QAction::triggered, this,
          guard("TRequestBuilderForm.EditPostDataEditorActionExecute", [this] { EditPostDataEditorActionExecute(); }));
  connect(QueryButton, &QPushButton::clicked, EditGetQueryAction, &QAction::trigger);
  connect(PostDataButton, &QPushButton::clicked, EditPostDataEditorAction, &QAction::trigger);
  // A hidden action also reports itself disabled: the button follows both as the action changes.
  connect(EditPostDataEditorAction, &QAction::changed, this, [this] {
    PostDataButton->setVisible(EditPostDataEditorAction->isVisible());
    PostDataButton->setEnabled(EditPostDataEditorAction->isEnabled());
  });
  // The query-string and post-data editors of the views.
  Editors editors;
  // The editor works on bytes; a cancelled edit returns nullopt and leaves the URL as it was.
  editors.editQueryString = [](QWidget* parent, const QString& url) -> std::optional<QString> {
    std::string newUrl;
    if (!EditQueryString(UiTextToBytes(url), newUrl, parent)) return std::nullopt;
    return BytesToUiText(newUrl);
  };
  editors.editPostData = [](QWidget* parent, const QString& body,
                            const QString& contentType) -> std::optional<Editors::PostData> {
    // type is passed in and out, because the editor may change the content type.
    std::string newBody, type = UiTextToBytes(contentType);
    if (!EditPostData(UiTextToBytes(body), newBody, type, parent)) return std::nullopt;
    return Editors::PostData{BytesToUiText(newBody), BytesToUiText(type)};
  };
  // SetEditors also enables the actions and buttons of the editors that were given.
  SetEditors(std::move(editors));

  // Drops of grid rows on the window and every control in it.
  setAcceptDrops(true);
  // Covers only the children that exist now; the content viewer made later by GetContentViewer is
  // not in this list.
  for (QWidget* w : findChildren<QWidget*>()) {
    w->setAcceptDrops(true);
    w->installEventFilter(this);
  }
  // A plain text edit gets drag events on its viewport, so the viewports are filtered too.
  for (QPlainTextEdit* memo : findChildren<QPlainTextEdit*>()) memo->viewport()->installEventFilter(this);
  // The window's own drag events also go through eventFilter.
  installEventFilter(this);

  // Centred on the primary screen; this is skipped when there is none.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

TRequestBuilderForm::~TRequestBuilderForm() {
  // The client goes first: its transfer is aborted and none of its events reaches the widgets.
  mainHTTP_.reset();
}

void TRequestBuilderForm::SetEditors(Editors editors) {
  editors_ = std::move(editors);
  // Each action is enabled only when its editor function is set.
  EditGetQueryAction->setEnabled(static_cast<bool>(editors_.editQueryString));
  QueryButton->setEnabled(EditGetQueryAction->isEnabled());
  EditPostDataEditorAction->setEnabled(static_cast<bool>(editors_.editPostData));
  PostDataButton->setEnabled(EditPostDataEditorAction->isEnabled());
}

std::vector<std::string> TRequestBuilderForm::Lines(const QPlainTextEdit* memo) const {
  // The memo text is turned into bytes and then split into lines.
  return cv::SplitTextLines(UiTextToBytes(memo->toPlainText()));
}

void TRequestBuilderForm::SetLines(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
  std::string text;
  // Lines are joined with "\n" and no trailing line end, e.g. {"A","B"} gives "A\nB"; an empty
  // vector gives an empty memo.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  memo->setPlainText(BytesToUiText(text));
}

// ---- Operations ----

void TRequestBuilderForm::LoadFromRequest(const vx::Ref<wi::IwiRequest>& request) {
  // A null request changes nothing.
  if (!request) return;
  const cv::RequestDraft d = cv::DraftFromRequest(*request);
  appendedHost_.clear();  // the request's own Host line is kept as it came
  MethodComboBox->setCurrentText(BytesToUiText(d.method));
  URLEdit->setText(BytesToUiText(d.url));
  HttpVersionComboBox->setCurrentText(BytesToUiText(d.version));
  SetLines(RequestHeadersMemo, d.headerLines);
  SetLines(RequestBodyMemo, d.bodyLines);
  // A captured body may upload only the files the user names later in the post-data editor; names
  // collected for an earlier body no longer apply, so they are cleared.
  bodyFromCapture_ = !d.bodyLines.empty();
  typedUploads_.clear();
}

std::string TRequestBuilderForm::GetEnteredURL() const { return UiTextToBytes(URLEdit->text()); }

void TRequestBuilderForm::SetStatus(const QString& text) { MainStatusBar->showMessage(text); }

TSynEdtV3Frame* TRequestBuilderForm::GetContentViewer() {
  // Created on first use; later calls return the same viewer.
  if (!contentViewer_) {
    contentViewer_ = new TSynEdtV3Frame(contentTab_);
    contentViewer_->setObjectName("ContentViewer");
    contentViewer_->SetViewerKind(cv::ContentViewerKind::Html);
    contentTab_->layout()->addWidget(contentViewer_);
  }
  return contentViewer_;
}

std::string TRequestBuilderForm::GetContentType() const { return cv::GetContentType(Lines(RequestHeadersMemo)); }

void TRequestBuilderForm::SetContentType(std::string_view value) {
  auto lines = Lines(RequestHeadersMemo);
  // cv::SetContentType edits the header lines, and the memo is rewritten from them.
  cv::SetContentType(lines, value);
  SetLines(RequestHeadersMemo, lines);
}

void TRequestBuilderForm::AppendHostHeader() {
  auto lines = Lines(RequestHeadersMemo);
  // cv::AppendHostHeader returns false when it adds no line; appendedHost_ then stays as it was.
  if (!cv::AppendHostHeader(lines, sentHost_)) return;
  appendedHost_ = lines.back();  // before the text changes, so the change keeps it the window's
  SetLines(RequestHeadersMemo, lines);
}

// ---- Handlers ----

void TRequestBuilderForm::ExecuteButtonClick() {
  SetStatus(Text(cv::kPleaseWaitStatus));
  // The previous response and the status bar's bold, tooltip and colours are reset before a new
  // send.
  ResponseHeadersMemo->clear();
  if (contentViewer_) contentViewer_->Clear();
  QFont f = MainStatusBar->font();
  f.setBold(false);
  MainStatusBar->setFont(f);
  MainStatusBar->setToolTip(QString());
  MainStatusBar->setPalette(QPalette());
  ResultHintLabel->setVisible(false);
  // Any running transfer is aborted; with current_ cleared and then set to the new id, the old
  // transfer's handlers no longer match and are ignored.
  if (mainHTTP_->Busy()) mainHTTP_->AbortAll();
  current_ = 0;

  const std::string url = GetEnteredURL();
  // sentHost_ is kept for AppendHostHeader when this transfer ends.
  sentHost_ = cv::HostHeaderOfUrl(url);
  auto headers = Lines(RequestHeadersMemo);
  // The Host line appended after an earlier send names this send's URL, not the earlier one's.
  if (!appendedHost_.empty()) {
    const std::string before = appendedHost_;
    appendedHost_ = cv::FollowHostHeader(headers, before, sentHost_);
    if (appendedHost_ != before) SetLines(RequestHeadersMemo, headers);
  }
  const auto body = Lines(RequestBodyMemo);
  cv::SendSwitches switches;
  switches.autoAuthentication = AutoAuthenicationCheckBox->isChecked();
  switches.autoCookies = UseIECookiesCheckBox->isChecked();
  switches.autoRedirect = AutoRedirectCheckBox->isChecked();
  // Copies taken at send time: a file may be uploaded when the body did not come from a capture,
  // or when the user named that file in the post-data editor.
  switches.mayUploadFile = [fromCapture = bodyFromCapture_, typed = typedUploads_](const std::string& fileName) {
    return !fromCapture || typed.contains(fileName);
  };

  // Execute stays disabled and the cursor busy until the transfer's end is shown (SendEnded).
  ExecuteButton->setEnabled(false);
  setCursor(Qt::WaitCursor);
  sending_ = true;
  plat::HttpHandlers h;
  // The handlers are built before the transfer has an id, so they share one through a pointer that
  // is filled when SendHTTPRequest returns.
  auto id = std::make_shared<plat::HttpTransferId>(0);
  h.headerInfo = [this, id](const std::string& raw) {
    if (*id == current_) ResponseHeadersMemo->setPlainText(BytesToUiText(raw));
  };
  h.uploadProgress = [this, id](const plat::HttpUploadProgress& p) {
    if (*id == current_) SetStatus(Text(cv::UploadProgressText(p.percent, p.rateKBs, p.secondsLeft)));
  };
  h.ended = [this, id](const plat::HttpResult& r) { SendEnded(*id, r); };
  // If the send throws, the busy state is undone and the exception goes on to the guard around the
  // handler.
  try {
    *id = current_ = cv::SendHTTPRequest(*mainHTTP_, url, headers, switches, UiTextToBytes(MethodComboBox->currentText()),
                                         UiTextToBytes(HttpVersionComboBox->currentText()), body, std::move(h));
  } catch (...) {
    sending_ = false;
    ExecuteButton->setEnabled(true);
    unsetCursor();
    SetStatus(QString());
    throw;
  }
}

void TRequestBuilderForm::SendEnded(plat::HttpTransferId id, const plat::HttpResult& result) {
  if (id != current_) return;  // a transfer aborted by a later send
  current_ = 0;
  const cv::BuilderStatus status = cv::StatusTextFor(result);
  // Content is shown for a completed transfer and for an HTTP error response; other outcomes leave
  // the viewer empty.
  if (result.outcome == plat::HttpOutcome::Done || result.outcome == plat::HttpOutcome::HttpError) {
    GetContentViewer()->LoadBytes(result.content);
  }
  if (result.outcome == plat::HttpOutcome::Done) ResultHintLabel->setVisible(true);
  SetStatus(Text(status.text));
  // When the status does not set the weight, the font stays as it was reset at send start.
  if (status.setsWeight) {
    QFont f = MainStatusBar->font();
    f.setBold(status.bold);
    MainStatusBar->setFont(f);
  }
  // The error text becomes the tooltip; an empty error clears it.
  MainStatusBar->setToolTip(BytesToUiText(result.error));
  sending_ = false;
  ExecuteButton->setEnabled(true);
  unsetCursor();
  // After each ended transfer, a Host line for sentHost_ may be appended.
  AppendHostHeader();
}

void TRequestBuilderForm::ClearButtonClick() {
  // Clearing the body memo below fires its textChanged, which resets bodyFromCapture_;
  // typedUploads_ is left as it is.
  MethodComboBox->setCurrentText("GET");
  URLEdit->setText(Text(cv::kDefaultBuilderUrl));
  HttpVersionComboBox->setCurrentText("HTTP/1.1");
  appendedHost_.clear();
  RequestHeadersMemo->clear();
  RequestBodyMemo->clear();
  SetStatus(QString());
  ResultHintLabel->setVisible(false);
  ResponseHeadersMemo->clear();
  if (contentViewer_) contentViewer_->Clear();
}

void TRequestBuilderForm::MethodComboBoxPropertiesChange() {
  // Case-insensitive, so "post" also shows the post-data action.
  EditPostDataEditorAction->setVisible(MethodComboBox->currentText().compare("POST", Qt::CaseInsensitive) == 0);
}

void TRequestBuilderForm::RequestPageControlChange() {
  // Switching to or from the body tab also rewrites the Content-Length header.
  ContentLengthText->setVisible(RequestPageControl->currentWidget() == RequestBodyMemo);
  RequestBodyMemoPropertiesChange();
}

void TRequestBuilderForm::UpdateContentLengthText() {
  // The count is the body as sent; going by the CR LF line end noted at the post-data editor, a
  // single line a=1 counts 5.
  const auto n = static_cast<int64_t>(cv::JoinBodyLines(Lines(RequestBodyMemo)).size());
  ContentLengthText->setText(Text(cv::ContentLengthText(n)));
}

void TRequestBuilderForm::RequestBodyMemoPropertiesChange() {
  UpdateContentLengthText();
  const auto n = static_cast<int64_t>(cv::JoinBodyLines(Lines(RequestBodyMemo)).size());
  auto headers = Lines(RequestHeadersMemo);
  // The memo is rewritten only when RewriteContentLength reports that it changed the header lines.
  if (cv::RewriteContentLength(headers, n)) SetLines(RequestHeadersMemo, headers);
}

void TRequestBuilderForm::ResponsePageControlChange() {
  // The viewer is created the first time the content tab is shown.
  if (ResponsePageControl->currentWidget() == contentTab_) GetContentViewer();
}

void TRequestBuilderForm::EditGetQueryActionExecute() {
  if (!editors_.editQueryString) return;
  // A cancelled edit leaves the URL as it was.
  if (auto url = editors_.editQueryString(this, URLEdit->text())) URLEdit->setText(*url);
}

void TRequestBuilderForm::EditPostDataEditorActionExecute() {
  if (!editors_.editPostData) return;
  // The editor reads the body as it is sent: lines end with CR LF, which a multipart body needs
  // before each boundary and after the last; other bodies get no line end after their last line.
  const std::string type = GetContentType();
  std::string body = cv::JoinBodyLines(Lines(RequestBodyMemo));
  // Drops the last two bytes, the CR LF of the last line, for a non-multipart body.
  if (!cv::IsMultipartContentType(type) && !body.empty()) body.resize(body.size() - 2);
  auto result = editors_.editPostData(this, BytesToUiText(body), BytesToUiText(type));
  if (!result) return;
  const std::string newBody = UiTextToBytes(result->body);
  const std::string newType = UiTextToBytes(result->contentType);
  // Files the user named in the editor may be uploaded, even in a body that came with a capture;
  // names the editor only carried over from the old body may not.
  const std::vector<std::string> before = cv::PlaceholderFileNames(body, type);
  // Only names that are new in the edited body are added; names already in the old body stay
  // unapproved.
  for (std::string& name : cv::PlaceholderFileNames(newBody, newType))
    if (std::find(before.begin(), before.end(), name) == before.end()) typedUploads_.insert(std::move(name));
  SetLines(RequestBodyMemo, cv::SplitTextLines(newBody));
  // The Content-Type header is updated after the body is replaced.
  SetContentType(newType);
}

void TRequestBuilderForm::ResultHintLabelClick() {
  manager_.LocateRequestBuilderURL();
  // The window is hidden, not closed, so closeEvent's abort and the closed signal do not run.
  hide();
}

void TRequestBuilderForm::EditPopupMenuPopup(QPlainTextEdit* editor) {
  popupEditor_ = editor;
  const bool selection = editor->textCursor().hasSelection();
  // Cut and paste need a writable editor; the response headers memo is read-only.
  EditCutAction->setEnabled(selection && !editor->isReadOnly());
  EditCopyAction->setEnabled(selection);
  EditSelectAllAction->setEnabled(!editor->document()->isEmpty());
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  EditPasteAction->setEnabled(clip && clip->hasText() && !editor->isReadOnly());
}

void TRequestBuilderForm::SetDragColour(bool over) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  // Green while a grid row is dragged over the window; otherwise the application's button colour.
  pal.setColor(QPalette::Window, over ? QColor(Qt::green) : QApplication::palette().color(QPalette::Button));
  setPalette(pal);
}

bool TRequestBuilderForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      // Only drags that GridDrag recognises are accepted; other drags pass on to the widget.
      if (!GridDrag(e->mimeData())) return false;
      e->acceptProposedAction();
      // The colour is set once on enter, not on every move.
      if (event->type() == QEvent::DragEnter) SetDragColour(true);
      return true;
    }
    case QEvent::DragLeave:
      SetDragColour(false);
      // false lets the watched widget still handle the leave.
      return false;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      const auto* drag = GridDrag(e->mimeData());
      if (!drag) return false;
      e->acceptProposedAction();
      SetDragColour(false);
      // Loads the request of the dragged row through the same guard as the buttons.
      Guarded(this, "TRequestBuilderForm.FormDragDrop", [&] { LoadFromRequest(drag->Request()); });
      return true;
    }
    case QEvent::MouseButtonRelease:
      // The hint label acts on mouse release as a click.
      if (watched == ResultHintLabel) {
        Guarded(this, "TRequestBuilderForm.ResultHintLabelClick", [&] { ResultHintLabelClick(); });
        return true;
      }
      return false;
    default:
      return QWidget::eventFilter(watched, event);
  }
}

void TRequestBuilderForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Only an accepted close aborts the transfers and emits closed; the installed factory connects
  // closed to manager.RequestBuilderClosed.
  if (event->isAccepted()) {
    mainHTTP_->AbortAll();
    emit closed();
  }
}

// ---- The manager's window ----

namespace {

// The manager owns this handle; the widget goes with it (later, as it may be closing right now).
class RequestBuilderHandle : public cv::IRequestBuilderWindow {
 public:
  // The QPointer turns null once the widget is deleted, so each method checks it first.
  explicit RequestBuilderHandle(TRequestBuilderForm* form) : form_(form) {}
  ~RequestBuilderHandle() override {
    // deleteLater, because the widget may be in the middle of its own close handling.
    if (form_) form_->deleteLater();
  }
  std::string CurrentURL() override { return form_ ? form_->GetEnteredURL() : std::string(); }
  void Close() override {
    if (form_) form_->close();
  }
  void Show() override {
    if (!form_) return;
    form_->show();
    form_->raise();
    form_->activateWindow();
  }
  void LoadFromRequest(const vx::Ref<wi::IwiRequest>& request) override {
    if (form_) form_->LoadFromRequest(request);
  }
  TRequestBuilderForm* Form() const { return form_; }

 private:
  QPointer<TRequestBuilderForm> form_;
};

}  // namespace

void InstallRequestBuilder(cv::THttpViewManager& manager, plat::HttpClientOptions options,
                           TRequestBuilderForm::Editors editors) {
  // The manager is captured by reference, options and editors by copy; each call makes a new form.
  manager.SetRequestBuilderFactory([&manager, options, editors]() -> std::unique_ptr<cv::IRequestBuilderWindow> {
    auto* form = new ThttpViewReqBuilderForm(manager, options);
    // The editors set in the constructor are replaced only when the caller gave at least one.
    if (editors.editQueryString || editors.editPostData) form->SetEditors(editors);
    // The form is the connection's context, so the connection ends when the form is deleted.
    QObject::connect(form, &TRequestBuilderForm::closed, form, [&manager] { manager.RequestBuilderClosed(); });
    return std::make_unique<RequestBuilderHandle>(form);
  });
}

TRequestBuilderForm* RequestBuilderWidget(cv::THttpViewManager& manager) {
  if (!manager.RequestBuilderExists()) return nullptr;
  // The cast gives null when the manager's window is not a handle made by this factory.
  auto* handle = dynamic_cast<RequestBuilderHandle*>(&manager.GetRequestBuilderForm());
  return handle ? handle->Form() : nullptr;
}

}  // namespace cvqt
