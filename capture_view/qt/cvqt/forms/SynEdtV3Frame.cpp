/*
 * Wraps a QScintilla editor as a byte viewer. The raw bytes stay in bytes_ and are decoded through
 * the chosen charset into UTF-8 each time they are shown, so changing the charset redraws from the
 * original bytes. Lexers are kept per content kind, and bookmarks 1 to 9 are markers whose handles
 * live in bookmarks_. Search uses the shared search state, and the dialogs sit in replaceable
 * function members. Every action is added to the frame, and the event filter sends editor key
 * presses to the action with that shortcut. Two pieces of state are shared by all frames: a list
 * of temporary files deleted at quit, and one hex viewer window.
 */
#include "cvqt/forms/SynEdtV3Frame.h"

#include <Qsci/qscilexercss.h>
#include <Qsci/qscilexerhtml.h>
#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qscilexerxml.h>
#include <Qsci/qsciscintilla.h>
#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QSaveFile>
#include <QVBoxLayout>
#include <mutex>

#include "cv/OpenWith.h"
#include "cvqt/dialogs/TextSearchDialog.h"
#include "cvqt/forms/HexEditorFrame.h"
#include "cvqt/forms/JsonViewer.h"
#include "cvqt/utils/ByteText.h"
#include "cvqt/utils/SlotGuard.h"
#include "cvqt/widgets/VBScriptLexer.h"
#include "wi/WinInetUtil.h"

namespace cvqt {
namespace {

using K = cv::ContentViewerKind;
// Width in pixels of margin 1, where the bookmark circles are drawn.
constexpr int kBookmarkMarginWidth = 14;
// 256 KiB: longer texts load with wrapping switched off.
constexpr std::size_t kWrapLimit = 256 * 1024;

QFont EditorFont() {
  // In points: the editing component sizes its styles by point size only.
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPointSize(10);
  return f;
}

// The 8-bit choices show a byte a character through the views' byte mapping (NUL masked).
bool IsByteCharset(int tag) { return cv::CodecForCharsetTag(tag) == "ISO-8859-1"; }

// A function-local static shared by every frame; the quit handler empties it.
std::vector<std::string>& TempFiles() {
  static std::vector<std::string> files;
  return files;
}

}  // namespace

std::string NewEditTempFile(const std::string& ext, std::string_view content) {
  // QSaveFile writes to a temporary file and only replaces the path on commit. If open, write or
  // commit fails, the exception is thrown before the path is recorded.
  const std::string path = wi::GetContentTempFileName(ext);
  QSaveFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::WriteOnly) || f.write(content.data(), static_cast<qint64>(content.size())) < 0 || !f.commit())
    throw vx::Exception("Cannot write the temporary file " + path);
  // The outside program reads the file later: it goes when the program ends, not before.
  static std::once_flag cleanup;
  // call_once connects the quit handler a single time, however many files are made.
  std::call_once(cleanup, [] {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
      // unlink results are not checked, so a file already gone is simply skipped.
      for (const auto& file : TempFiles()) ::unlink(file.c_str());
      TempFiles().clear();
    });
  });
  TempFiles().push_back(path);
  return path;
}

TSynEdtV3Frame::TSynEdtV3Frame(QWidget* parent) : QWidget(parent) {
  SynEditor = new QsciScintilla(this);
  SynEditor->setUtf8(true);
  SynEditor->setFrameStyle(QFrame::NoFrame);
  SynEditor->setFont(EditorFont());
  SynEditor->setMarginsFont(EditorFont());
  SynEditor->setMarginType(0, QsciScintilla::NumberMargin);
  SynEditor->setMarginLineNumbers(0, true);
  // Five digits wide at first; ShowBytes resizes this margin to the loaded text.
  SynEditor->setMarginWidth(0, "00000");
  SynEditor->setMarginType(1, QsciScintilla::SymbolMargin);
  SynEditor->setMarginWidth(1, kBookmarkMarginWidth);
  // Mask bits 1 to 9 are set and bit 0 is not, so only the bookmark markers appear in this margin.
  SynEditor->setMarginMarkerMask(1, 0x3FE);  // markers 1 to 9: the bookmarks
  for (int i = 1; i <= 9; ++i) {
    SynEditor->markerDefine(QsciScintilla::Circle, i);
    SynEditor->setMarkerBackgroundColor(QColor(0, 96, 192), i);
  }
  SynEditor->setWrapMode(QsciScintilla::WrapWord);
  SynEditor->setTabWidth(8);
  SynEditor->setIndentationsUseTabs(false);
  SynEditor->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(SynEditor);

  // The frame owns the lexers. Text, Image and Other have no entry, which SetViewerKind treats as
  // no highlighting.
  lexers_[K::Html] = new QsciLexerHTML(this);
  lexers_[K::JavaScript] = new QsciLexerJavaScript(this);
  lexers_[K::Css] = new QsciLexerCSS(this);
  lexers_[K::Xml] = new QsciLexerXML(this);
  lexers_[K::VBScript] = new VBScriptLexer(this);
  // Style -1 applies the font to every style of each lexer.
  for (auto& [kind, lexer] : lexers_) lexer->setFont(EditorFont(), -1);

  SynEditor->installEventFilter(this);
  actSearch = NewAction("&Find...", QKeySequence("Ctrl+F"), [this] { Search(); });
  actSearchNext = NewAction("Find &next", QKeySequence("F3"), [this] { DoSearchText(false); });
  actSearchPrev = NewAction("Find &previous", QKeySequence("Shift+F3"), [this] { DoSearchText(true); });
  SynEditSaveAsAction = NewAction("Save As...", QKeySequence("Ctrl+F2"), [this] { SaveAs(); });
  SynEditWordWrap = NewAction("Word Wrap", {}, [this] {
    SynEditor->setWrapMode(SynEditWordWrap->isChecked() ? QsciScintilla::WrapWord : QsciScintilla::WrapNone);
  });
  // Starts checked to match the WrapWord mode set above.
  SynEditWordWrap->setCheckable(true);
  SynEditWordWrap->setChecked(true);
  SynEditViewHexAction = NewAction("Show Hex Viewer", {}, [this] { ShowHexViewer(); });
  EditCopy1 = NewAction("&Copy", QKeySequence("Ctrl+C"), [this] { SynEditor->copy(); });
  EditSelectAll1 = NewAction("Select &All", QKeySequence("Ctrl+A"), [this] { SynEditor->selectAll(); });
  actGotoLineNumber = NewAction("Goto Line Number...", {}, [this] { GotoLineNumber(); });
  FontAction = NewAction("Font...", {}, [this] { ChooseFont(); });
  SendToJSONAction = NewAction("Send to JSON Viewer...", {}, [this] { SendToJson(); });
  ChooseProgramAction = NewAction("Choose Program...", {}, [this] { ChooseProgram(); });

  SynEdtPopupMenu = new QMenu(this);
  SynEdtPopupMenu->addAction(SendToJSONAction);
  SynEdtPopupMenu->addSeparator();
  SynEdtPopupMenu->addAction(SynEditViewHexAction);
  OpenWithMenu = SynEdtPopupMenu->addMenu("Open With");
  OpenWithMenu->addSeparator();
  OpenWithMenu->addAction(ChooseProgramAction);
  SynEdtPopupMenu->addSeparator();
  SynEdtPopupMenu->addActions({SynEditSaveAsAction, EditCopy1, EditSelectAll1});
  SynEdtPopupMenu->addSeparator();
  SynEdtPopupMenu->addActions({actSearch, actSearchNext, actSearchPrev, actGotoLineNumber});
  SynEdtPopupMenu->addSeparator();
  CharsetMenu = SynEdtPopupMenu->addMenu("Charset");
  charsetGroup = new QActionGroup(this);
  for (const auto& item : cv::CharsetItems()) {
    // Items tagged -1000 become menu separators rather than choices.
    if (item.tag == -1000) {
      CharsetMenu->addSeparator();
      continue;
    }
    QAction* a = CharsetMenu->addAction(item.caption);
    a->setCheckable(true);
    a->setData(item.tag);
    // Only the item with the default tag that is also captioned "Default" starts checked.
    a->setChecked(item.tag == cv::kCharsetDefault && std::string_view(item.caption) == "Default");
    charsetGroup->addAction(a);
    const int tag = item.tag;
    // The tag is copied into the slot because item does not outlive the loop.
    connect(a, &QAction::triggered, this, [this, tag] { Guarded(this, "Charset", [&] { SetCharset(tag); }); });
  }
  SynEdtPopupMenu->addAction(FontAction);
  SynEdtPopupMenu->addSeparator();
  ToggleBookmarksMenu = SynEdtPopupMenu->addMenu("Toggle Bookmarks");
  ToggleBookmarksMenu->setToolTip("Shortcut is CTRL+SHIFT+NUM");
  GotoBookmarksMenu = SynEdtPopupMenu->addMenu("Goto Bookmarks");
  GotoBookmarksMenu->setToolTip("Shortcut is CTRL+NUM");
  // Nine toggle actions (Ctrl+Shift+N) and nine go-to actions (Ctrl+N). They are made through
  // NewAction, so the event filter also finds them while the editor has focus.
  for (int i = 1; i <= 9; ++i) {
    QAction* t = NewAction(QString("Bookmark %1").arg(i), QKeySequence(QString("Ctrl+Shift+%1").arg(i)),
                           [this, i] { ToggleBookmark(i); });
    QAction* g = NewAction(QString("Bookmark %1").arg(i), QKeySequence(QString("Ctrl+%1").arg(i)),
                           [this, i] { GotoBookmark(i); });
    t->setData(i);
    g->setData(i);
    ToggleBookmarksMenu->addAction(t);
    GotoBookmarksMenu->addAction(g);
  }
  SynEdtPopupMenu->addSeparator();
  HighlighterMenu = SynEdtPopupMenu->addMenu("Syntax Highlighter");
  highlighterGroup = new QActionGroup(this);
  const std::pair<const char*, K> highlighters[] = {{"HTML", K::Html}, {"JavaScript", K::JavaScript},
                                                    {"CSS", K::Css},   {"VBScript", K::VBScript},
                                                    {"XML", K::Xml},   {"No Syntax Highlighter", K::Text}};
  for (const auto& [caption, kind] : highlighters) {
    QAction* a = HighlighterMenu->addAction(caption);
    a->setCheckable(true);
    a->setData(static_cast<int>(kind));
    highlighterGroup->addAction(a);
    const K k = kind;
    connect(a, &QAction::triggered, this, [this, k] { SetViewerKind(k); });
  }
  SynEdtPopupMenu->addAction(SynEditWordWrap);
  // The menu is refreshed right before each popup so its enabled states and Open With entries
  // match the current text.
  connect(SynEditor, &QWidget::customContextMenuRequested, this, [this](QPoint pos) {
    PreparePopupMenu();
    SynEdtPopupMenu->popup(SynEditor->mapToGlobal(pos));
  });

  // Returns true only when the dialog is accepted, and only then stores the dialog's choices into
  // the shared state.
  dialogs.search = [this](const QString& text) {
    TTextSearchDialog dlg(this);
    dlg.Load(cv::SharedSearchState(), text);
    if (dlg.exec() != QDialog::Accepted) return false;
    dlg.Store(cv::SharedSearchState());
    return true;
  };
  // Returns nullopt on cancel and the typed text otherwise, without checking it.
  dialogs.gotoLine = [this](const QString& preset) -> std::optional<QString> {
    bool ok = false;
    const QString answer = QInputDialog::getText(
        this, QString::fromLatin1(cv::kGotoLineCaption.data(), cv::kGotoLineCaption.size()),
        QString::fromLatin1(cv::kGotoLinePrompt.data(), cv::kGotoLinePrompt.size()), QLineEdit::Normal, preset, &ok);
    if (!ok) return std::nullopt;
    return answer;
  };
  dialogs.saveFileName = [this](const QStringList& filters, int index, const QString& name) {
    QFileDialog dlg(this);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setNameFilters(filters);
    // The preset's filter index is 1-based. value() gives an empty filter when the index is out of
    // range.
    dlg.selectNameFilter(filters.value(index - 1));
    dlg.setDefaultSuffix("html");
    // A name beginning with '*' is a pattern, so it is not preselected as the file name.
    if (!name.isEmpty() && !name.startsWith('*')) dlg.selectFile(name);
    return dlg.exec() == QDialog::Accepted ? dlg.selectedFiles().value(0) : QString();
  };
  dialogs.chooseProgram = [this] { return QFileDialog::getOpenFileName(this, "Choose Program"); };

  // Installs the HTML lexer and sets highlighterKind_ to Html, so Save As and Open With use HTML
  // presets. Only viewerKind_ is then put back to Text.
  SetViewerKind(K::Html);
  viewerKind_ = K::Text;  // a new viewer is plain text with the HTML highlighter ready
  // Leaves the empty editor with the button-coloured background.
  Clear();
}

bool TSynEdtV3Frame::eventFilter(QObject* watched, QEvent* event) {
  // The editor takes the shortcut override of every key it could type or bind, F3 included, so the
  // frame's keys never reached its actions while the editor had the focus: the key comes to the
  // editor as a key press, and the action of that key runs in its place.
  const auto type = event->type();
  // The matching action's ShortcutOverride is accepted so the editor does not keep the key. The
  // action runs only on the KeyPress, so it fires once per press. Disabled actions and keys with
  // no action pass through to the editor.
  if (watched == SynEditor && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress)) {
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (QAction* a : actions())
      if (a->isEnabled() && a->shortcut() == pressed) {
        event->accept();
        if (type == QEvent::KeyPress) a->trigger();
        return true;
      }
  }
  return QWidget::eventFilter(watched, event);
}

QAction* TSynEdtV3Frame::NewAction(const QString& caption, const QKeySequence& key, std::function<void()> f) {
  auto* a = new QAction(caption, this);
  a->setShortcut(key);
  // The shortcut is live only while focus is inside this frame, so several frames on screen do not
  // compete for the same keys.
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(a);
  // Each action's work runs through Guarded under the frame's name.
  connect(a, &QAction::triggered, this, [this, f = std::move(f)] { Guarded(this, "TSynEdtV3Frame", f); });
  return a;
}

void TSynEdtV3Frame::Clear() {
  bytes_.clear();
  SynEditor->clear();
  // Callers that fill the editor set their own background afterwards, as the stream and status
  // frames do.
  SynEditor->setPaper(palette().color(QPalette::Button));
  // The marker handles are deleted before the map is emptied so no stale handle is left behind.
  for (auto& [n, handle] : bookmarks_) SynEditor->markerDeleteHandle(handle);
  bookmarks_.clear();
}

void TSynEdtV3Frame::LoadBytes(std::string bytes) {
  // The raw bytes are kept so SetCharset can decode them again later.
  bytes_ = std::move(bytes);
  ShowBytes();
}

void TSynEdtV3Frame::ShowBytes() {
  // Wrapping lays out every line at once (about 0.7 s a megabyte): long texts come unwrapped, so the
  // first screen shows at once; Word Wrap turns it on for them too.
  if (bytes_.size() > kWrapLimit && SynEditWordWrap->isChecked()) {
    SynEditWordWrap->setChecked(false);
    SynEditor->setWrapMode(QsciScintilla::WrapNone);
  }
  std::optional<std::string> utf8;
  if (!IsByteCharset(charsetTag_)) utf8 = cv::DecodeBytes(bytes_, cv::CodecForCharsetTag(charsetTag_));
  // Bytes that are not valid in the chosen set are shown a byte a character.
  const std::string text = utf8 ? BytesToUiUtf8(*utf8, /*utf8=*/true) : BytesToUiUtf8(bytes_);
  // Straight to the component as UTF-8, without a copy of the old text in the undo history.
  const bool readOnly = SynEditor->isReadOnly();
  // Scintilla will not replace the text of a read-only document, so read-only is lifted for the
  // load and then restored. With undo collection off and the buffer emptied, the load itself
  // cannot be undone.
  SynEditor->setReadOnly(false);
  SynEditor->SendScintilla(QsciScintilla::SCI_SETUNDOCOLLECTION, 0UL);
  SynEditor->SendScintilla(QsciScintilla::SCI_SETTEXT, 0UL, text.c_str());
  SynEditor->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
  SynEditor->SendScintilla(QsciScintilla::SCI_SETUNDOCOLLECTION, 1UL);
  SynEditor->setReadOnly(readOnly);
  // The line-number margin sized to the last line number, one digit to spare.
  const int digits = static_cast<int>(QString::number(SynEditor->lines()).size());
  // For example, 1234 lines gives 4 digits and a 5-character margin, while 12 lines gives max(2,
  // 3) + 1 = 4 characters.
  SynEditor->setMarginWidth(0, QString(std::max(digits, 3) + 1, '0'));
}

QString TSynEdtV3Frame::Text() const { return SynEditor->text(); }

void TSynEdtV3Frame::SetViewerKind(cv::ContentViewerKind kind) {
  viewerKind_ = kind;
  // Image and Other only record the kind; the lexer and highlighterKind_ stay as they were.
  if (kind == K::Image || kind == K::Other) return;
  highlighterKind_ = kind;
  const auto it = lexers_.find(kind);
  SynEditor->setLexer(it == lexers_.end() ? nullptr : it->second);
  // With no lexer, the editor's own font applies again.
  if (it == lexers_.end()) SynEditor->setFont(EditorFont());
  SynEditor->setMarginsFont(EditorFont());
  SynEditor->setMarginsBackgroundColor(QColor(228, 228, 228));
  SynEditor->setMarginsForegroundColor(QColor(96, 96, 96));
}

void TSynEdtV3Frame::SetCharset(int tag) {
  if (tag == cv::kCharsetUtf8) {
    // UTF-8 only replaces the text when the bytes are UTF-8; otherwise the default set shows them.
    charsetTag_ = cv::DecodeBytes(bytes_, "UTF-8") ? tag : cv::kCharsetDefault;
  } else {
    charsetTag_ = tag;
  }
  ShowBytes();
}

// An empty search text returns false without a beep or any change to the selection.
bool TSynEdtV3Frame::DoSearchText(bool backwards) {
  const cv::TextSearchState& s = cv::SharedSearchState();
  const QString text = QString::fromStdString(s.text);
  if (text.isEmpty()) return false;
  bool found;
  // When the search is limited to the selection and there is one, only the selected text is
  // searched.
  if (s.selectedOnly && SynEditor->hasSelectedText()) {
    found = SynEditor->findFirstInSelection(text, false, s.caseSensitive, s.wholeWords, !backwards);
  } else {
    int line = -1, index = -1;
    if (searchFromCaret_ && SynEditor->hasSelectedText()) {
      // From the caret means past the selection (the previous match), either way.
      int l1, i1, l2, i2;
      SynEditor->getSelection(&l1, &i1, &l2, &i2);
      line = backwards ? l1 : l2;
      index = backwards ? i1 : i2;
    } else if (!searchFromCaret_) {
      // The whole text: from its start, or from its end backwards.
      const int last = std::max(0, SynEditor->lines() - 1);
      line = backwards ? last : 0;
      index = backwards ? SynEditor->lineLength(last) : 0;
    }
    // With line and index still -1 (from the caret, no selection), the search starts at the
    // current position. Wrapping is off, so a search that reaches the end fails.
    found = SynEditor->findFirst(text, false, s.caseSensitive, s.wholeWords, /*wrap=*/false, !backwards, line, index);
  }
  // On a miss the selection collapses to its start when searching backwards, or to its end when
  // searching forwards, and the caret moves there.
  if (!found) {
    QApplication::beep();
    int l1, i1, l2, i2;
    SynEditor->getSelection(&l1, &i1, &l2, &i2);
    // A line of -1 means there is no selection, so the caret position is used instead.
    if (l1 < 0) SynEditor->getCursorPosition(&l1, &i1), l2 = l1, i2 = i1;
    const int line = backwards ? l1 : l2, index = backwards ? i1 : i2;
    SynEditor->setSelection(line, index, line, index);
    SynEditor->setCursorPosition(line, index);
  }
  return found;
}

void TSynEdtV3Frame::Search() {
  // The dialog opens with the current selection as its text. On cancel the shared state and the
  // search direction stay unchanged.
  if (!dialogs.search(SynEditor->selectedText())) return;
  // The dialog's "from caret" choice applies to this first search only.
  searchFromCaret_ = cv::SharedSearchState().fromCaret;
  if (!cv::SharedSearchState().text.empty()) {
    DoSearchText(cv::SharedSearchState().backwards);
    searchFromCaret_ = true;  // later searches go on from the caret
  }
  // Activates the window and puts focus back on the editor once the modal dialog closes.
  window()->activateWindow();
  SynEditor->setFocus();
}

void TSynEdtV3Frame::GotoLineNumber() {
  QString preset = "1";
  // Reopens the dialog with the rejected answer until a valid line is given or the user cancels.
  for (;;) {
    const auto answer = dialogs.gotoLine(preset);
    if (!answer) break;
    const auto result = cv::ValidateLineNumber(answer->toStdString(), SynEditor->lines());
    if (const int* line = std::get_if<int>(&result)) {
      // The validated line is 1-based; the editor's lines are 0-based.
      SynEditor->setCursorPosition(*line - 1, 0);
      SynEditor->ensureLineVisible(*line - 1);
      break;
    }
    ShowError(this, QString::fromStdString(std::get<std::string>(result)));
    preset = *answer;
  }
  window()->activateWindow();
  SynEditor->setFocus();
}

void TSynEdtV3Frame::SaveAs() {
  // The preset follows highlighterKind_, so a viewer showing "No Syntax Highlighter" after
  // construction still gets the HTML preset.
  const cv::SaveAsPreset preset = cv::SaveAsPresetFor(highlighterKind_);
  QStringList filters;
  for (const auto& f : cv::FileDialogFilters(cv::kSaveAsFilter)) filters << QString::fromStdString(f);
  const QString path =
      dialogs.saveFileName(filters, preset.filterIndex, QString::fromStdString(preset.fileName.value_or("")));
  if (path.isEmpty()) return;
  const QString text = Text();
  // Byte charsets write one byte per character; every other charset is saved as UTF-8.
  const QByteArray bytes = IsByteCharset(charsetTag_) ? QByteArray::fromStdString(UiTextToBytes(text)) : text.toUtf8();
  const bool existed = QFile::exists(path);
  QSaveFile f(path);
  bool ok = f.open(QIODevice::WriteOnly);
  // A new file gets owner read and write permissions only.
  if (ok && !existed) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // A short write counts as a failure, as does a failed commit.
  ok = ok && f.write(bytes) == bytes.size() && f.commit();
  if (!ok) ShowError(this, QString("Cannot save \"%1\". %2").arg(path, f.errorString()));
}

std::string TSynEdtV3Frame::HexViewerBytes() const {
  std::vector<std::string> lines;
  for (const QString& line : Text().split('\n')) {
    QString l = line;
    // Dropping the '\r' makes CRLF and LF lines give the same bytes.
    if (l.endsWith('\r')) l.chop(1);
    lines.push_back(IsByteCharset(charsetTag_) ? UiTextToBytes(l) : l.toStdString());
  }
  // The editor's last line has no line break after it: do not count one.
  if (!lines.empty() && lines.back().empty() && lines.size() > 1) lines.pop_back();
  return cv::HexViewBytes(lines);
}

void TSynEdtV3Frame::ShowHexViewer() {
  THexViewerForm* form = GetSynHexEditorDialog();
  // Every frame loads into the same shared viewer window.
  form->HexEditorFrame1->LoadBytes(HexViewerBytes());
  // It stays on top when the viewer's window does.
  form->setWindowFlag(Qt::WindowStaysOnTopHint, window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  form->show();
  form->raise();
  form->activateWindow();
}

void TSynEdtV3Frame::SendToJson() {
  // Sends the selection if there is one, otherwise the whole text.
  ShowJsonViewer(SynEditor->hasSelectedText() ? SynEditor->selectedText() : Text(), /*openTree=*/true, this);
}

void TSynEdtV3Frame::ChooseFont() {
  bool ok = false;
  const QFont font = QFontDialog::getFont(&ok, SynEditor->font(), this);
  if (!ok) return;
  SynEditor->setFont(font);
  // The lexer's styles decide the font while a lexer is active, so the lexers get the font too.
  for (auto& [kind, lexer] : lexers_) lexer->setFont(font, -1);
}

void TSynEdtV3Frame::ChooseProgram() {
  const QString program = dialogs.chooseProgram();
  if (program.isEmpty()) return;
  // Falls back to ".txt" when the kind has no extension.
  const std::string file = NewEditTempFile(
      cv::KindExtension(highlighterKind_).empty() ? std::string(".txt") : cv::KindExtension(highlighterKind_),
      Text().toStdString());
  // The program and the file as two arguments: no shell reads either.
  if (!QProcess::startDetached(program, {QString::fromStdString(file)}))
    ShowError(this, QString("Cannot start \"%1\".").arg(program));
}

void TSynEdtV3Frame::OpenWith(const cv::DesktopApp& app) {
  const std::string ext = cv::KindExtension(highlighterKind_);
  const std::string file = NewEditTempFile(ext.empty() ? std::string(".txt") : ext, Text().toStdString());
  // Element 0 of the argument list is the program and the rest are its arguments. A list that
  // cannot be built throws, which the menu slot runs through Guarded.
  const auto argv = cv::BuildOpenWithArgv(app, file);
  if (!argv) throw vx::Exception("Cannot read the command of " + app.fileName);
  QStringList args;
  for (std::size_t i = 1; i < argv->size(); ++i) args << QString::fromStdString((*argv)[i]);
  if (!QProcess::startDetached(QString::fromStdString(argv->front()), args))
    ShowError(this, QString("Cannot start \"%1\".").arg(QString::fromStdString(argv->front())));
}

void TSynEdtV3Frame::ToggleBookmark(int number) {
  int line, index;
  SynEditor->getCursorPosition(&line, &index);
  // Any earlier marker for this number is removed before a new one goes on the caret line.
  // Pressing the same number twice on one line therefore still leaves a bookmark there.
  if (const auto it = bookmarks_.find(number); it != bookmarks_.end()) SynEditor->markerDeleteHandle(it->second);
  bookmarks_[number] = SynEditor->markerAdd(line, number);
}

void TSynEdtV3Frame::GotoBookmark(int number) {
  if (const auto line = BookmarkLine(number)) {
    SynEditor->setCursorPosition(*line, 0);
    SynEditor->ensureLineVisible(*line);
  }
}

std::optional<int> TSynEdtV3Frame::BookmarkLine(int number) const {
  const auto it = bookmarks_.find(number);
  if (it == bookmarks_.end()) return std::nullopt;
  // Becomes -1 once the marker's handle no longer exists, for example after Clear.
  const int line = SynEditor->markerLine(it->second);
  if (line < 0) return std::nullopt;
  return line;
}

void TSynEdtV3Frame::PreparePopupMenu() {
  // Copy depends on the selection; the other entries depend on there being any text.
  const bool hasText = SynEditor->length() > 0;
  EditCopy1->setEnabled(SynEditor->hasSelectedText());
  for (QAction* a : {actSearch, SynEditSaveAsAction, SynEditViewHexAction, EditSelectAll1, SendToJSONAction})
    a->setEnabled(hasText);
  actSearchNext->setEnabled(hasText && !cv::SharedSearchState().text.empty());
  actSearchPrev->setEnabled(actSearchNext->isEnabled());
  const std::string ext = cv::KindExtension(highlighterKind_);
  OpenWithMenu->setTitle(QString("Open With(%1)").arg(QString::fromStdString(ext)));
  // The programs of the desktop's database for the extension's type, above the separator.
  for (QAction* a : OpenWithMenu->actions())
    if (a->property("openWithProgram").toBool()) delete a;
  // The first remaining action is the separator, so new program entries are inserted above it.
  QAction* before = OpenWithMenu->actions().value(0);
  for (const cv::DesktopApp& app :
       cv::GetOpenWithPrograms(cv::MimeTypeForExtension(ext), cv::XdgDirsFromEnvironment())) {
    auto* a = new QAction(QString::fromStdString(app.name), OpenWithMenu);
    a->setToolTip(QString::fromStdString(app.fileName));
    a->setProperty("openWithProgram", true);
    connect(a, &QAction::triggered, this, [this, app] { Guarded(this, "Open With", [&] { OpenWith(app); }); });
    OpenWithMenu->insertAction(before, a);
  }
  // "No Syntax Highlighter" unless the viewer kind names a highlighter.
  for (QAction* a : highlighterGroup->actions())
    a->setChecked(static_cast<K>(a->data().toInt()) == (viewerKind_ > K::Xml ? K::Text : viewerKind_));
}

void LoadEditorFromStream(vx::IMemoryStream& stream, TSynEdtV3Frame& editor) {
  // The stream position is restored whether or not loading throws, so the caller's position is
  // unchanged.
  const int64_t position = stream.GetPosition();
  try {
    editor.LoadBytes(stream.AsString());
  } catch (...) {
    stream.SetPosition(position);
    throw;
  }
  stream.SetPosition(position);
}

namespace {
// The QPointer goes null when the form deletes itself on close, so the next call makes a new form.
QPointer<THexViewerForm>& HexDialog() {
  static QPointer<THexViewerForm> form;
  return form;
}
}  // namespace

THexViewerForm* GetSynHexEditorDialog() {
  QPointer<THexViewerForm>& form = HexDialog();
  if (!form) {
    form = new THexViewerForm;
    // The form has no parent and deletes itself when closed.
    form->setAttribute(Qt::WA_DeleteOnClose);
  }
  return form;
}

void CloseSynHexEditorDialog() {
  // Closes the form only if it exists; closing deletes it.
  if (QPointer<THexViewerForm>& form = HexDialog()) form->close();
}

}  // namespace cvqt
