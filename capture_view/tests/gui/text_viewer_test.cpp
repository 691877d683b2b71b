/*
 * These tests cover the Scintilla-based text viewer frame and its helpers. They check highlighting
 * and popup menus per viewer kind, and search through the process-wide search state with the
 * search dialog swapped for a lambda. Other tests cover go-to-line prompting, charsets that
 * re-decode the kept bytes, and the single hex viewer window. They also cover loading from a
 * stream, a 10 MB body, and the desktop's Open With programs read from XDG folders that the test
 * points at a temporary directory.
 */
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include "Snapshot.h"
#include "cvqt/dialogs/TextSearchDialog.h"
#include "cvqt/forms/HexEditorFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"

namespace cvqt {
namespace {

// The text has fifteen lines, each ending in "\n". The editor counts the empty line after the last
// break, which gives the 16 checked below.
const char* kHtml =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "  <title>Order status</title>\n"
    "  <style>body { font-family: sans-serif; color: #333; }</style>\n"
    "  <script>\n"
    "    function refresh(id) { return fetch('/api/orders/' + id); }  // poll\n"
    "  </script>\n"
    "</head>\n"
    "<body class=\"main\">\n"
    "  <!-- rendered on the server -->\n"
    "  <h1>Order &amp; shipping</h1>\n"
    "  <p id=\"state\">Shipped</p>\n"
    "</body>\n"
    "</html>\n";

// Search options as the dialog leaves them.
void SetSearch(const std::string& text, bool fromCaret = false, bool wholeWords = false) {
  cv::TextSearchState& s = cv::SharedSearchState();
  // SharedSearchState returns one state for the whole process. Clearing it first keeps the history
  // and flags of earlier tests out of this one.
  s = {};
  s.text = text;
  s.fromCaret = fromCaret;
  s.wholeWords = wholeWords;
}

TEST(TextViewer, HtmlHighlightedWithMenusAndSnapshot) {
  TSynEdtV3Frame frame;
  frame.resize(640, 330);
  frame.SetViewerKind(cv::ContentViewerKind::Html);
  frame.LoadBytes(kHtml);
  frame.Editor()->setPaper(Qt::white);
  EXPECT_EQ(frame.Editor()->lines(), 16);
  frame.ToggleBookmark(3);
  EXPECT_EQ(frame.BookmarkLine(3), 0);
  test::Snapshot(frame, "text_viewer_html");

  // The Open With title follows the viewer kind: Html gives .html, Xml gives .xml, and VBScript
  // falls back to .txt.
  frame.PreparePopupMenu();
  EXPECT_EQ(frame.OpenWithMenu->title(), "Open With(.html)");
  frame.SetViewerKind(cv::ContentViewerKind::Xml);
  frame.PreparePopupMenu();
  EXPECT_EQ(frame.OpenWithMenu->title(), "Open With(.xml)");
  frame.SetViewerKind(cv::ContentViewerKind::VBScript);
  frame.PreparePopupMenu();
  EXPECT_EQ(frame.OpenWithMenu->title(), "Open With(.txt)");
  frame.SetViewerKind(cv::ContentViewerKind::Image);  // keeps the highlighter, checks none
  frame.PreparePopupMenu();
  // The highlighter kind stays at the last text kind, while the menu group checks "No Syntax
  // Highlighter" for the image kind.
  EXPECT_EQ(frame.HighlighterKind(), cv::ContentViewerKind::VBScript);
  EXPECT_EQ(frame.highlighterGroup->checkedAction()->text(), "No Syntax Highlighter");
  const QStringList charsets = [&] {
    QStringList l;
    for (QAction* a : frame.CharsetMenu->actions()) l << (a->isSeparator() ? "-" : a->text());
    return l;
  }();
  // Separators count as "-" entries, so 21 includes them.
  EXPECT_EQ(charsets.size(), 21);
  EXPECT_EQ(frame.charsetGroup->checkedAction()->text(), "Default");
  EXPECT_EQ(frame.actSearchPrev->shortcut(), QKeySequence("Shift+F3"));
}

TEST(TextViewer, SearchFromTheWholeTextThenFromTheCaret) {
  TSynEdtV3Frame frame;
  frame.LoadBytes("cat concat\ncat\ncats");
  frame.Editor()->setCursorPosition(2, 0);
  SetSearch("cat", /*fromCaret=*/false, /*wholeWords=*/true);
  // The lambda stands in for the search dialog. Returning true acts as an accepted dialog, and the
  // preset is the selected text, empty here.
  frame.dialogs.search = [](const QString& preset) {
    EXPECT_TRUE(preset.isEmpty());  // nothing selected
    return true;
  };
  frame.actSearch->trigger();  // the whole text: the first match, not the one after the caret
  int line, index;
  frame.Editor()->getCursorPosition(&line, &index);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(frame.Editor()->selectedText(), "cat");
  // After the first search from the whole text, later searches go on from the caret.
  EXPECT_TRUE(frame.SearchFromCaret());
  EXPECT_TRUE(frame.DoSearchText(false));  // whole words: "concat" and "cats" are skipped
  frame.Editor()->getCursorPosition(&line, &index);
  EXPECT_EQ(line, 1);
  EXPECT_FALSE(frame.DoSearchText(false));
  EXPECT_FALSE(frame.Editor()->hasSelectedText());  // collapsed to the end of the last match
  frame.Editor()->getCursorPosition(&line, &index);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(frame.DoSearchText(true));  // backwards from the caret: the match just before it
  frame.Editor()->getCursorPosition(&line, &index);
  EXPECT_EQ(line, 1);
  EXPECT_TRUE(frame.DoSearchText(true));
  frame.Editor()->getCursorPosition(&line, &index);
  EXPECT_EQ(line, 0);
}

TEST(TextViewer, SearchDialogHistory) {
  cv::TextSearchState state;
  // History entries are separated by "\r\n". Storing puts the current text "a" first and drops its
  // earlier copy, so "b\r\na" becomes "a\r\nb".
  state.history = "b\r\na";
  TTextSearchDialog dlg;
  dlg.Load(state, "a");
  dlg.cbSearchFromCaret->setChecked(true);
  dlg.Store(state);
  EXPECT_EQ(state.history, "a\r\nb");
  EXPECT_TRUE(state.fromCaret);
  EXPECT_EQ(state.text, "a");
  test::Snapshot(dlg, "text_search_dialog");
}

TEST(TextViewer, GotoLineAsksAgainUntilValid) {
  test::PromptRecorder prompts;
  TSynEdtV3Frame frame;
  frame.LoadBytes("a\nb\nc");
  QStringList answers{"9", "2"};
  frame.dialogs.gotoLine = [&](const QString&) -> std::optional<QString> {
    if (answers.isEmpty()) return std::nullopt;
    return answers.takeFirst();
  };
  frame.actGotoLineNumber->trigger();
  EXPECT_EQ(prompts.errors, QStringList{"Line number must be between 1 and 3."});
  int line, index;
  frame.Editor()->getCursorPosition(&line, &index);
  EXPECT_EQ(line, 1);
}

TEST(TextViewer, CharsetsDecodeTheKeptBytesAndHexViewerGetsTheText) {
  TSynEdtV3Frame frame;
  const std::string bytes = "caf\xc3\xa9\r\nline 2\r\n";
  frame.LoadBytes(bytes);
  // With the default charset each byte becomes one character, so the two UTF-8 bytes of é show as
  // two characters.
  EXPECT_EQ(frame.Text(), QString::fromLatin1("caf\xc3\xa9\r\nline 2\r\n"));  // a byte a character
  frame.SetCharset(cv::kCharsetUtf8);
  EXPECT_EQ(frame.Text(), QString::fromUtf8("caf\xc3\xa9\r\nline 2\r\n"));
  // Switching charsets re-decodes the kept bytes, so Bytes() still equals the original input after
  // going back to Default.
  frame.SetCharset(cv::kCharsetDefault);
  EXPECT_EQ(frame.Bytes(), bytes);
  // The hex viewer gets the bytes without the final line break.
  EXPECT_EQ(frame.HexViewerBytes(), "caf\xc3\xa9\r\nline 2");
  frame.LoadBytes("\xff\xfe");
  frame.SetCharset(cv::kCharsetUtf8);  // not UTF-8: shown as it is
  // Bytes that do not decode as UTF-8 leave the charset at Default.
  EXPECT_EQ(frame.Charset(), cv::kCharsetDefault);
  EXPECT_EQ(frame.Text(), QString::fromLatin1("\xff\xfe"));

  frame.LoadBytes("one line");
  frame.SynEditViewHexAction->trigger();
  THexViewerForm* hex = GetSynHexEditorDialog();
  EXPECT_EQ(hex->HexEditorFrame1->Document().Data(), "one line");
  // GetSynHexEditorDialog hands back the same window on each call.
  EXPECT_EQ(GetSynHexEditorDialog(), hex);  // one window for the process
  CloseSynHexEditorDialog();
  // Deferred deletes are run so the closed window is really gone. The getter still returns a
  // window afterwards.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(GetSynHexEditorDialog(), nullptr);
  CloseSynHexEditorDialog();
}

TEST(TextViewer, LoadFromStreamKeepsThePosition) {
  TSynEdtV3Frame frame;
  auto stream = vx::NewMemStream();
  stream->WriteString("hello\nworld");
  // The whole stream is loaded whatever its position, and the position is put back to 3
  // afterwards.
  stream->SetPosition(3);
  LoadEditorFromStream(*stream, frame);
  EXPECT_EQ(stream->GetPosition(), 3);
  EXPECT_EQ(frame.Text(), "hello\nworld");
}

TEST(TextViewer, TenMegabyteBody) {
  std::string body;
  // 10u << 20 is 10,485,760 bytes. Rows are appended until the body reaches at least that size.
  body.reserve(10u << 20);
  for (int i = 0; body.size() < (10u << 20); ++i) body += "<tr><td class=\"n\">" + std::to_string(i) + "</td></tr>\n";
  TSynEdtV3Frame frame;
  frame.resize(640, 330);
  frame.SetViewerKind(cv::ContentViewerKind::Html);
  frame.LoadBytes(body);
  frame.Editor()->setPaper(Qt::white);
  EXPECT_FALSE(frame.SynEditWordWrap->isChecked());  // long texts come unwrapped
  // The body is ASCII, so the editor's length in bytes equals the body's size.
  EXPECT_EQ(frame.Editor()->length(), static_cast<int>(body.size()));
  frame.Editor()->setCursorPosition(frame.Editor()->lines() - 1, 0);
  frame.Editor()->ensureLineVisible(frame.Editor()->lines() - 1);
  test::Snapshot(frame, "text_viewer_10mb_end");
}

}  // namespace
}  // namespace cvqt

namespace cvqt {
namespace {

TEST(TextViewer, OpenWithListsTheDesktopsProgramsAboveChooseProgram) {
  QTemporaryDir dir;
  // A desktop entry and a MIME cache that maps text/html to it are written in a temporary folder.
  // The XDG variables are then aimed there so only this program is found.
  QDir(dir.path()).mkpath("data/applications");
  auto write = [&](const QString& rel, const QByteArray& text) {
    QFile f(dir.filePath(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write("data/applications/fake.desktop", "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=fake %u\n");
  write("data/applications/mimeinfo.cache", "[MIME Cache]\ntext/html=fake.desktop;\n");
  const char* vars[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"};
  std::vector<QByteArray> saved;
  for (const char* v : vars) saved.push_back(qgetenv(v));
  // Variables with DATA in their name point to the "data" folder; the others point to "config".
  for (const char* v : vars) qputenv(v, dir.filePath(QString(v).contains("DATA") ? "data" : "config").toUtf8());
  TSynEdtV3Frame frame;
  frame.SetViewerKind(cv::ContentViewerKind::Html);
  frame.PreparePopupMenu();
  frame.PreparePopupMenu();  // rebuilt, not added twice
  const auto actions = frame.OpenWithMenu->actions();
  // The menu holds three items: the program found, a separator, and "Choose Program...". The
  // tooltip carries the desktop file's path.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Fake Browser");
  EXPECT_EQ(actions[0]->toolTip(), dir.filePath("data/applications/fake.desktop"));
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "Choose Program...");
  // Each variable is restored. One that was unset before is unset again rather than set to an
  // empty value.
  for (std::size_t i = 0; i < std::size(vars); ++i) {
    if (saved[i].isNull()) {
      qunsetenv(vars[i]);
    } else {
      qputenv(vars[i], saved[i]);
    }
  }
}

}  // namespace
}  // namespace cvqt
