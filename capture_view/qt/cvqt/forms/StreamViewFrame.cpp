/*
 * Builds a two-pane stream viewer and a status-code help viewer. The stream frame puts a vertical
 * Text/Hex tab bar on the left and a splitter on the right. Each side of the splitter is a panel
 * with a status line on top, and its text editor and hex view are created only on first use and
 * appended below that line. ShowRequest clears everything, fills the status lines unless the mode
 * is Reconstructed, keeps the built texts in texts_ and loads the editors. It then calls
 * MainTabControlChange, which decides which viewer of each side is visible and loads the hex views
 * from texts_. The status frame holds the help text in a read-only editor and scrolls it to a
 * given code.
 */
#include "cvqt/forms/StreamViewFrame.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QSplitter>
#include <QTabBar>
#include <QVBoxLayout>
#include <Qsci/qsciscintilla.h>

#include "cvqt/forms/HexEditorFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/utils/SlotGuard.h"
#include "wi/ProcessFiles.h"
#include "wi/Request.h"

namespace cvqt {
namespace {

// A side: the status line (22 pixels) at its top, the viewers below.
QWidget* NewSide(QWidget* parent, const char* name, const char* statusName, const char* editName, QWidget*& status,
                 QLineEdit*& edit) {
  // The status widget and its line edit go out through the reference parameters so the caller can
  // keep them as members. The panel's QVBoxLayout is what Editor and Hex later append their
  // viewers to through panel->layout().
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  status = new QWidget(panel);
  status->setObjectName(statusName);
  status->setFixedHeight(22);
  edit = new QLineEdit(status);
  edit->setObjectName(editName);
  edit->setReadOnly(true);
  edit->setFrame(false);
  edit->setStyleSheet("background: transparent");
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(4, 0, 4, 0);
  statusLayout->addWidget(edit);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(status);
  return panel;
}

}  // namespace

// No viewer is created here: the editors and hex views come into being on the first Get call, or
// in ShowRequest or MainTabControlChange.
THttpStreamViewFrame::THttpStreamViewFrame(cv::Edition edition, QWidget* parent) : QWidget(parent), edition_(edition) {
  setObjectName("THttpStreamViewFrame");
  MainTabControl = new QTabBar(this);
  MainTabControl->setObjectName("MainTabControl");
  MainTabControl->setShape(QTabBar::RoundedWest);
  MainTabControl->addTab("Text");
  MainTabControl->addTab("Hex");
  MainTabControl->setCurrentIndex(0);
  Splitter = new QSplitter(Qt::Horizontal, this);
  RequestStreamPanel = NewSide(Splitter, "RequestStreamPanel", "RequestStreamStatusPanel", "RequestStreamTextEdit",
                               RequestStreamStatusPanel, RequestStreamTextEdit);
  ResponseStreamPanel = NewSide(Splitter, "ResponseStreamPanel", "ResponseStreamStatusPanel",
                                "ResponseStreamTextEdit", ResponseStreamStatusPanel, ResponseStreamTextEdit);
  Splitter->addWidget(RequestStreamPanel);
  Splitter->addWidget(ResponseStreamPanel);
  // Equal stretch factors split the extra width evenly between the request and response sides.
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 1);
  auto* tabs = new QVBoxLayout;
  tabs->setContentsMargins(0, 0, 0, 0);
  tabs->addWidget(MainTabControl);
  // The stretch keeps the tab bar at the top of the left column.
  tabs->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(tabs);
  layout->addWidget(Splitter, 1);
  connect(MainTabControl, &QTabBar::currentChanged, this,
          [this] { Guarded(this, "THttpStreamViewFrame.MainTabControlChange", [this] { MainTabControlChange(); }); });
}

// Creates the editor in the slot only when the slot is empty and appends it to the panel's layout
// below the status line. Later calls return the same editor. The panel must already have a layout,
// as NewSide gives it.
TSynEdtV3Frame* THttpStreamViewFrame::Editor(TSynEdtV3Frame*& slot, QWidget* panel, const char* name) {
  if (!slot) {
    slot = new TSynEdtV3Frame(panel);
    slot->setObjectName(name);
    panel->layout()->addWidget(slot);
  }
  return slot;
}

// Same pattern as Editor, but the new hex view starts hidden so it never shows beside the text
// editor. MainTabControlChange shows it when the Hex tab is current.
THexEditorFrame* THttpStreamViewFrame::Hex(THexEditorFrame*& slot, QWidget* panel, const char* name) {
  if (!slot) {
    slot = new THexEditorFrame(panel);
    slot->setObjectName(name);
    panel->layout()->addWidget(slot);
    slot->hide();
  }
  return slot;
}

TSynEdtV3Frame* THttpStreamViewFrame::GetRequestEditor() {
  return Editor(requestEditor_, RequestStreamPanel, "Stream_RequestEditFrame");
}
TSynEdtV3Frame* THttpStreamViewFrame::GetResponseEditor() {
  return Editor(responseEditor_, ResponseStreamPanel, "Stream_ResponseEditFrame");
}
THexEditorFrame* THttpStreamViewFrame::GetRequestHexView() {
  return Hex(requestHex_, RequestStreamPanel, "Stream_RequestHexFrame");
}
THexEditorFrame* THttpStreamViewFrame::GetResponseHexView() {
  return Hex(responseHex_, ResponseStreamPanel, "Stream_ResponseHexFrame");
}

void THttpStreamViewFrame::SetStatusPanelsVisible(bool visible) {
  RequestStreamStatusPanel->setVisible(visible);
  ResponseStreamStatusPanel->setVisible(visible);
}

// Resets only the viewers that already exist and creates none. The hex views get an empty byte
// buffer.
void THttpStreamViewFrame::Clear() {
  texts_ = {};
  if (requestEditor_) requestEditor_->Clear();
  if (responseEditor_) responseEditor_->Clear();
  if (requestHex_) requestHex_->LoadBytes({});
  if (responseHex_) responseHex_->LoadBytes({});
  RequestStreamTextEdit->clear();
  ResponseStreamTextEdit->clear();
}

// Takes the fill mode the edition maps to.
void THttpStreamViewFrame::ShowRequest(wi::IwiRequest* request) { ShowRequest(request, cv::StreamFillModeFor(edition_)); }

void THttpStreamViewFrame::ShowRequest(wi::IwiRequest* request, cv::StreamFillMode mode) {
  // Clear runs before the null check, so a null request leaves both sides and status lines empty.
  Clear();
  if (!request) return;
  // The editors' Clear sets a button-coloured background. A filled side is switched to white here,
  // which also creates both editors if they are missing.
  for (TSynEdtV3Frame* e : {GetRequestEditor(), GetResponseEditor()}) e->Editor()->setPaper(Qt::white);
  // In Reconstructed mode the status lines stay empty from the Clear above.
  if (mode != cv::StreamFillMode::Reconstructed) {
    const cv::StreamStatusTexts status = cv::BuildStreamStatusTexts(*request);
    // fromLatin1 turns each byte into exactly one character, so any byte value shows.
    RequestStreamTextEdit->setText(QString::fromLatin1(status.request.data(), qsizetype(status.request.size())));
    ResponseStreamTextEdit->setText(QString::fromLatin1(status.response.data(), qsizetype(status.response.size())));
  }
  // The texts are kept so a later switch to the Hex tab can load the hex bytes without rebuilding
  // them from the request.
  texts_ = cv::BuildStreamTexts(*request, mode);
  GetRequestEditor()->LoadBytes(texts_.request.text);
  GetResponseEditor()->LoadBytes(texts_.response.text);
  // Brings visibility in line with the current tab, and reloads the hex views when Hex is already
  // selected.
  MainTabControlChange();
}

void THttpStreamViewFrame::MainTabControlChange() {
  // Index 1 is the "Hex" tab, as added in the constructor.
  const bool hex = MainTabControl->currentIndex() == 1;
  for (TSynEdtV3Frame* e : {requestEditor_, responseEditor_})
    if (e) e->setVisible(!hex);
  if (!hex) {
    for (THexEditorFrame* h : {requestHex_, responseHex_})
      if (h) h->hide();
    GetRequestEditor()->show();
    GetResponseEditor()->show();
    return;
  }
  // A side taken from a socket stream shows its captured bytes; a rebuilt side its lines.
  GetRequestHexView()->LoadBytes(texts_.request.hex);
  GetResponseHexView()->LoadBytes(texts_.response.hex);
  GetRequestHexView()->show();
  GetResponseHexView()->show();
}

// ---- THttpStatusFrame ---------------------------------------------------------------------------

THttpStatusFrame::THttpStatusFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("THttpStatusFrame");
  SynEditFrame = new TSynEdtV3Frame(this);
  SynEditFrame->setObjectName("SynEditFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(SynEditFrame);
  const std::string_view text = cv::StatusHelpText();
  // setChecked does not emit triggered, so the action's slot does not run, and the wrap mode has
  // to be set directly on the next line.
  SynEditFrame->SynEditWordWrap->setChecked(false);
  SynEditFrame->Editor()->setWrapMode(QsciScintilla::WrapNone);
  // Text has no lexer entry, so this removes any lexer and leaves plain text in the editor font.
  SynEditFrame->SetViewerKind(cv::ContentViewerKind::Text);
  SynEditFrame->LoadBytes(std::string(text));
  // Set after loading because the editor's Clear in its constructor left a button-coloured
  // background.
  SynEditFrame->Editor()->setPaper(Qt::white);
  SynEditFrame->Editor()->setReadOnly(true);
}

void THttpStatusFrame::ShowStatusCode(const QString& codeText) {
  // StatusTopLine gives a 1-based line while firstVisibleLine is 0-based. For example, 40 becomes
  // 39 here, and TopLine adds the 1 back.
  SynEditFrame->Editor()->setFirstVisibleLine(cv::StatusTopLine(codeText.toStdString()) - 1);
}

int THttpStatusFrame::TopLine() const { return SynEditFrame->Editor()->firstVisibleLine() + 1; }

}  // namespace cvqt
