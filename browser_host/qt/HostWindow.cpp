/*
 * Builds the browser window's widgets and implements the IBrowserUi calls the browser makes back
 * into it. Documents and progress go to the address line, the text view and the status line, and
 * each band's window is wrapped in a captioned frame inside the band area. Bar buttons call
 * ShowBrowserBar and are then re-synced from the band host's list, and ShowBand re-syncs them too,
 * so a button's checked state follows the band host rather than the click. An application-wide
 * event filter turns key presses inside the band area into Msg records and hands them to the band
 * that owns the focused widget. Closing runs once: it closes the browser, hides the window and
 * queues the onClosed callback to its context.
 */
#include "wh/HostWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "plat/browser/QtWindow.h"
#include "vx/Strings.h"
#include "wh/BarButtons.h"

namespace wh {

namespace pb = plat::browser;

namespace {
// Passes the explicit size rather than relying on a terminator, so embedded nulls do not cut the
// text.
QString Q(const vx::WideString& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
inline constexpr char kProgramTitle[] = "Ombrix Web Host";
}  // namespace

THostWindow::THostWindow(std::shared_ptr<BrowserEnvironment> env, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(kProgramTitle);
  resize(900, 640);
  auto* bar = addToolBar(tr("Address"));
  bar->setMovable(false);
  bar->addWidget(new QLabel(tr("Address "), bar));
  address_ = new QLineEdit(bar);
  address_->setPlaceholderText(tr("http:// or https:// address, Enter opens it"));
  bar->addWidget(address_);
  connect(address_, &QLineEdit::returnPressed, this, [this] {
    const std::u16string url = address_->text().trimmed().toStdU16String();
    // On failure the status line shows the description of the error record set by Navigate2, or
    // the fallback when there is none.
    if (plat::Failed(browser_->Navigate2(vx::Variant(url), {}, {}, {}, {})))
      ShowFailure(tr("The address cannot be opened"));
  });
  // The buttons of the bands registered for the browser's toolbar, at the address line's end.
  const std::vector<TBarButton> buttons = RegisteredBarButtons();
  // The separator appears only when at least one band registered a button.
  if (!buttons.empty()) bar->addSeparator();
  for (const TBarButton& b : buttons) {
    QAction* action = bar->addAction(QString::fromStdString(b.Text));
    action->setToolTip(QString::fromStdString(b.ToolTip));
    action->setCheckable(true);
    // The band's clsid is captured by value because the buttons vector is destroyed when the
    // constructor ends.
    const vx::Guid band = b.BandClsid;
    // checked is the button's state after the toggle, so a press on an unchecked button asks for
    // the band to be shown.
    connect(action, &QAction::triggered, this, [this, band](bool checked) { BarButtonClicked(band, checked); });
    barButtons_.emplace_back(action, band);
  }

  // The page view and the band area share a vertical splitter, weighted 3 to 2.
  auto* split = split_ = new QSplitter(Qt::Vertical, this);
  view_ = new QPlainTextEdit(split);
  view_->setReadOnly(true);
  view_->setObjectName("document");
  bandArea_ = new QWidget(split);
  bandArea_->setObjectName("bandArea");
  bandLayout_ = new QVBoxLayout(bandArea_);
  bandLayout_->setContentsMargins(0, 0, 0, 0);
  // The band area stays hidden until ShowBand finds a visible frame in it.
  bandArea_->hide();
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  setCentralWidget(split);
  status_ = new QLabel(statusBar());
  statusBar()->addWidget(status_, 1);

  // The browser is created after the widgets that IBrowserUi calls reach.
  browser_ = vx::MakeRef<TWebBrowser>(std::move(env), this);
  // The filter is installed on the whole application so that key presses reaching band widgets
  // pass through eventFilter.
  qApp->installEventFilter(this);
}

THostWindow::~THostWindow() {
  // The filter is removed before the browser is closed, so no key is forwarded to a closing
  // browser.
  qApp->removeEventFilter(this);
  browser_->Close();
}

void THostWindow::ShowDocument(const THtmlDocument& document) {
  const QString url = Q(document.Url());
  address_->setText(url);
  view_->setPlainText(QString::fromUtf8(document.Text().data(), static_cast<qsizetype>(document.Text().size())));
  // A page without a title is named by its URL.
  const QString title = document.Title().empty() ? url : Q(document.Title());
  setWindowTitle(title + " - " + kProgramTitle);
  status_->setText(tr("Loading %1").arg(url));
}

void THostWindow::ShowProgress(int32_t progress, int32_t max) {
  // A negative progress value marks the end of loading.
  if (progress < 0)
    status_->setText(tr("Done"));
  else
    status_->setText(tr("Loading: %1 of %2 parts").arg(progress).arg(max));
}

void THostWindow::SetShown(bool shown) {
  if (shown) {
    show();
    raise();
  } else {
    hide();
  }
}

pb::WindowHandle THostWindow::BandArea() { return pb::HandleOfWidget(bandArea_); }

// A band counts as framed only when its widget's parent is a direct child of bandArea_, as
// PlaceBand builds it; an unknown handle or an unframed widget gives nullptr.
QWidget* THostWindow::FrameOf(pb::WindowHandle band) {
  QWidget* w = pb::WidgetOfHandle(band);
  QWidget* frame = w ? w->parentWidget() : nullptr;
  return frame && frame->parentWidget() == bandArea_ ? frame : nullptr;
}

// The first call for a band builds its frame; later calls only update the title and the height
// limits.
void THostWindow::PlaceBand(pb::WindowHandle band, const pb::DeskBandInfo& info) {
  QWidget* w = pb::WidgetOfHandle(band);
  if (!w) return;
  QWidget* frame = FrameOf(band);
  if (!frame) {
    // The band's window in a frame of ours: a caption line with its title and a close button.
    frame = new QWidget(bandArea_);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* caption = new QWidget(frame);
    auto* row = new QHBoxLayout(caption);
    row->setContentsMargins(6, 2, 2, 2);
    auto* title = new QLabel(caption);
    title->setObjectName("bandTitle");
    auto* close = new QToolButton(caption);
    close->setText(QStringLiteral("\u00D7"));
    close->setToolTip(tr("Hide this bar"));
    close->setAutoRaise(true);
    row->addWidget(title, 1);
    row->addWidget(close);
    layout->addWidget(caption);
    w->setParent(frame);
    layout->addWidget(w, 1);
    bandLayout_->addWidget(frame);
    // The close button knows only the window handle, so it looks the band up by handle in the band
    // host's current list; if the band is no longer listed, nothing happens.
    connect(close, &QToolButton::clicked, this, [this, band] {
      TBandHost* bands = browser_->Bands();
      if (!bands) return;
      for (const TBandHost::Band& b : bands->Bands())
        if (b.Window == band) {
          bands->Show(b.Clsid, false);
          return;
        }
    });
  }
  // Only fields flagged in dwMask are read, and non-positive heights leave the widget's limits
  // unchanged.
  if (info.dwMask & pb::DBIM_TITLE) {
    if (auto* title = frame->findChild<QLabel*>("bandTitle")) title->setText(Q(info.wszTitle));
  }
  if ((info.dwMask & pb::DBIM_MINSIZE) && info.ptMinSize.y > 0) w->setMinimumHeight(info.ptMinSize.y);
  if ((info.dwMask & pb::DBIM_MAXSIZE) && info.ptMaxSize.y > 0) w->setMaximumHeight(info.ptMaxSize.y);
}

// Whether ShowBrowserBar succeeds or fails, UpdateBarButtons then resets every button from the
// band host, so a failed show leaves the pressed button unchecked again.
void THostWindow::BarButtonClicked(const vx::Guid& band, bool show) {
  const vx::Variant clsid(vx::Utf8ToWide(band.ToString()));
  if (plat::Failed(browser_->ShowBrowserBar(clsid, vx::Variant(show), vx::Variant(int32_t{0}))))
    ShowFailure(tr("The bar cannot be shown"));
  UpdateBarButtons();
}

// A button is checked only while a band with its clsid is listed as shown; with no band host,
// every button is unchecked.
void THostWindow::UpdateBarButtons() {
  TBandHost* bands = browser_->Bands();
  for (const auto& [action, clsid] : barButtons_) {
    bool shown = false;
    if (bands)
      for (const TBandHost::Band& b : bands->Bands()) shown = shown || (b.Clsid == clsid && b.Shown);
    action->setChecked(shown);
  }
}

void THostWindow::ShowFailure(const QString& fallback) {
  auto record = plat::GetErrorInfo();
  status_->setText(record ? Q(record->Description) : fallback);
}

void THostWindow::ShowBand(pb::WindowHandle band, bool show) {
  // Buttons are re-synced even for bands that have no frame here.
  UpdateBarButtons();
  QWidget* frame = FrameOf(band);
  if (!frame) return;
  if (QWidget* w = pb::WidgetOfHandle(band)) w->setVisible(show);
  frame->setVisible(show);
  bool any = false;
  for (int i = 0; i < bandLayout_->count(); ++i)
    if (QWidget* w = bandLayout_->itemAt(i)->widget(); w && !w->isHidden()) any = true;
  // This is computed before setVisible, so it is true only on the change from no visible band to
  // at least one.
  const bool appearing = any && bandArea_->isHidden();
  bandArea_->setVisible(any);
  if (appearing) {
    // A bar that appears gets a good part of the window, as much as the page keeps.
    const int total = split_->height();
    // The band area gets two fifths with integer division. For a height of 500 that is 200 for the
    // bands and 300 for the page; for 501 it is 200 and 301.
    split_->setSizes({total - total * 2 / 5, total * 2 / 5});
  }
}

// The close is queued, so it runs after the current call has returned.
void THostWindow::RequestClose() {
  // After the running call (Quit from a client) has answered.
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void THostWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  Closed();
}

void THostWindow::Closed() {
  // The guard makes the work below run once, whether the close came from a close event or from
  // elsewhere.
  if (closed_) return;
  closed_ = true;
  browser_->Close();
  hide();
  // The callback is queued rather than called, so it may delete this window. It runs only when
  // both the callback and its context were set.
  if (onClosed_ && closedContext_) QMetaObject::invokeMethod(closedContext_, onClosed_, Qt::QueuedConnection);
}

// Letters and digits map to their ASCII codes, so Qt::Key_C gives 'A' + 2 = 'C'. F-keys are offset
// from VK_F1, and a few keys come from the table below. Any other key gives wParam 0, which
// eventFilter does not forward. Alt turns the message into WM_SYSKEYDOWN.
pb::Msg THostWindow::KeyMessage(int key, Qt::KeyboardModifiers modifiers, pb::WindowHandle focus) {
  uint16_t vk = 0;
  if (key >= Qt::Key_A && key <= Qt::Key_Z) vk = static_cast<uint16_t>('A' + (key - Qt::Key_A));
  else if (key >= Qt::Key_0 && key <= Qt::Key_9) vk = static_cast<uint16_t>('0' + (key - Qt::Key_0));
  else if (key >= Qt::Key_F1 && key <= Qt::Key_F24) vk = static_cast<uint16_t>(pb::VK_F1 + (key - Qt::Key_F1));
  else switch (key) {
    case Qt::Key_Backspace: vk = pb::VK_BACK; break;
    case Qt::Key_Tab: case Qt::Key_Backtab: vk = pb::VK_TAB; break;
    case Qt::Key_Return: case Qt::Key_Enter: vk = pb::VK_RETURN; break;
    case Qt::Key_Escape: vk = pb::VK_ESCAPE; break;
    case Qt::Key_Space: vk = pb::VK_SPACE; break;
    case Qt::Key_PageUp: vk = pb::VK_PRIOR; break;
    case Qt::Key_PageDown: vk = pb::VK_NEXT; break;
    case Qt::Key_End: vk = pb::VK_END; break;
    case Qt::Key_Home: vk = pb::VK_HOME; break;
    case Qt::Key_Left: vk = pb::VK_LEFT; break;
    case Qt::Key_Up: vk = pb::VK_UP; break;
    case Qt::Key_Right: vk = pb::VK_RIGHT; break;
    case Qt::Key_Down: vk = pb::VK_DOWN; break;
    case Qt::Key_Insert: vk = pb::VK_INSERT; break;
    case Qt::Key_Delete: vk = pb::VK_DELETE; break;
    default: break;
  }
  pb::Msg m;
  m.hwnd = focus;
  m.message = (modifiers & Qt::AltModifier) ? pb::WM_SYSKEYDOWN : pb::WM_KEYDOWN;
  m.wParam = vk;
  if (modifiers & Qt::ShiftModifier) m.Modifiers |= pb::kShortcutShift;
  if (modifiers & Qt::ControlModifier) m.Modifiers |= pb::kShortcutCtrl;
  if (modifiers & Qt::AltModifier) m.Modifiers |= pb::kShortcutAlt;
  return m;
}

bool THostWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || closed_) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // Once per key: at the widget that has the focus, inside this window's band area.
  if (widget != QApplication::focusWidget() || !bandArea_->isAncestorOf(widget)) return false;
  TBandHost* bands = browser_->Bands();
  if (!bands) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const pb::Msg msg = KeyMessage(key->key(), key->modifiers(), pb::HandleOfWidget(widget));
  if (msg.wParam == 0) return false;
  // This walks up from the focused widget toward the band area, and the first widget that is a
  // band's window decides. That band's TranslateKey result says whether Qt should stop delivering
  // the key.
  for (QWidget* w = widget; w && w != bandArea_; w = w->parentWidget()) {
    for (const TBandHost::Band& b : bands->Bands())
      if (b.Window && pb::WidgetOfHandle(b.Window) == w) return bands->TranslateKey(b.Window, msg);
  }
  return false;
}

}  // namespace wh
