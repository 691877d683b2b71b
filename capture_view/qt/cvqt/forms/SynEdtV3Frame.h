// The text viewer used wherever the capture view shows text: syntax colouring by viewer kind, line
// numbers, bookmarks, search, go to line, Save As, character sets (the loaded bytes are kept and
// decoded again on every choice), the hex and JSON viewers of the text, Open With.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "cv/TextViewer.h"
#include "vx/MemStreams.h"

class QAction;
class QActionGroup;
class QMenu;
class QsciLexer;
class QsciScintilla;

namespace cv {
struct DesktopApp;
}

namespace cvqt {

class THexViewerForm;

class TSynEdtV3Frame : public QWidget {
  Q_OBJECT
 public:
  explicit TSynEdtV3Frame(QWidget* parent = nullptr);

  // The questions the frame asks; tests replace them. The defaults are the dialogs.
  struct Dialogs {
    // The search dialog over the shared state, preset with text; false on Cancel.
    std::function<bool(const QString& text)> search;
    // The go-to answer, nullopt on Cancel.
    std::function<std::optional<QString>(const QString& preset)> gotoLine;
    // Save As: the file name, empty on Cancel.
    std::function<QString(const QStringList& filters, int filterIndex, const QString& fileName)> saveFileName;
    // A program chosen by the user for Choose Program..., empty on Cancel.
    std::function<QString()> chooseProgram;
  };
  Dialogs dialogs;

  QsciScintilla* Editor() const { return SynEditor; }
  // Shows bytes decoded with the chosen character set; the bytes are kept for other choices.
  void LoadBytes(std::string bytes);
  const std::string& Bytes() const { return bytes_; }
  void Clear();
  QString Text() const;
  cv::ContentViewerKind ViewerKind() const { return viewerKind_; }
  void SetViewerKind(cv::ContentViewerKind kind);
  // The kind whose highlighter is in use (image and other keep the previous one).
  cv::ContentViewerKind HighlighterKind() const { return highlighterKind_; }
  void SetCharset(int tag);
  int Charset() const { return charsetTag_; }
  // Searches the shared search text with the shared options; false (and a beep) when not found.
  bool DoSearchText(bool backwards);
  bool SearchFromCaret() const { return searchFromCaret_; }
  void ToggleBookmark(int number);
  void GotoBookmark(int number);
  std::optional<int> BookmarkLine(int number) const;
  // The popup menu as it shows: actions updated, Open With rebuilt for the highlighter's extension.
  void PreparePopupMenu();
  // The bytes the hex viewer gets: the lines with CR LF, less the last line break.
  std::string HexViewerBytes() const;

  QsciScintilla* SynEditor;
  QMenu* SynEdtPopupMenu;
  QMenu *OpenWithMenu, *CharsetMenu, *ToggleBookmarksMenu, *GotoBookmarksMenu, *HighlighterMenu;
  QAction *actSearch, *actSearchNext, *actSearchPrev, *SynEditSaveAsAction, *SynEditWordWrap, *SynEditViewHexAction,
      *EditCopy1, *EditSelectAll1, *actGotoLineNumber, *FontAction, *SendToJSONAction, *ChooseProgramAction;
  QActionGroup *charsetGroup, *highlighterGroup;

 protected:
  // The frame's own keys (F3, Shift+F3, Ctrl+F...) reach its actions, not the editor's key bindings.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* NewAction(const QString& caption, const QKeySequence& key, std::function<void()> f);
  void Search();
  void GotoLineNumber();
  void SaveAs();
  void ShowHexViewer();
  void SendToJson();
  void ChooseFont();
  void ChooseProgram();
  void OpenWith(const cv::DesktopApp& app);
  void ShowBytes();

  std::string bytes_;
  int charsetTag_ = cv::kCharsetDefault;
  cv::ContentViewerKind viewerKind_ = cv::ContentViewerKind::Text;
  cv::ContentViewerKind highlighterKind_ = cv::ContentViewerKind::Html;
  bool searchFromCaret_ = false;
  std::map<int, int> bookmarks_;  // number -> marker handle
  std::map<cv::ContentViewerKind, QsciLexer*> lexers_;
};

// Loads the stream's content into the viewer; the stream's position is kept (also on errors).
void LoadEditorFromStream(vx::IMemoryStream& stream, TSynEdtV3Frame& editor);

// The process-wide hex viewer window, made on first call; it frees itself when closed.
THexViewerForm* GetSynHexEditorDialog();
void CloseSynHexEditorDialog();

// Temporary copies of shown text for outside programs: private files removed when the program ends.
std::string NewEditTempFile(const std::string& ext, std::string_view content);

}  // namespace cvqt
