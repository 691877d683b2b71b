// The capture view's finder: the search settings with the position of the last match
// (TwiFindOptions), text matching (MatchText), the test of one captured request in the chosen scopes
// (MatchRequest), the search of a grid's cells (FindInGrid) and the search of the request on show,
// tab by tab, through the detail view (SearchTabs over IFinderTabs).
//
// Texts are 8-bit strings; positions count characters (bytes) from 1. GUI thread only: the finder
// reads a request under its lock, one request at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/RequestDetail.h"

namespace wi {
struct IwiRequest;
}

namespace cv {

enum class TFindDirection : uint8_t { fdForward, fdBackward };
enum class TFindScopeType : uint8_t {
  ftNone = 0,
  ftURLs = 1,
  ftHeaders = 2,
  ftContent = 3,
  ftCookies = 4,
  ftQueryStrings = 5,
  ftPostData = 6,
  ftStream = 7,
};

struct TwiFindOptions {
  bool Option_CaseSensitive = false;
  bool Option_WholeWordsOnly = false;
  TFindDirection Direction = TFindDirection::fdForward;
  bool Scope_URLs = true;
  bool Scope_Headers = true;
  bool Scope_Cookies = true;
  bool Scope_QueryStrings = true;
  bool Scope_PostData = true;
  bool Scope_Content = true;
  bool Scope_Stream = true;
  std::string FindText;
  // Record index (in the request grid) of the request of the last match; -1: no current match.
  int32_t Found_RecIdx = -1;
  TFindScopeType Found_Scope = TFindScopeType::ftNone;
  // 1-based position of the last match in the text of its scope; 0 when the scope records none.
  int32_t Found_Pos = 0;
  // The focused record when the search started.
  int32_t Found_InitRecIdx = -1;

  // A changed text or direction starts a new search.
  void ResetFound();
  bool ScopeEnabled(TFindScopeType scope) const;
  bool Backward() const { return Direction == TFindDirection::fdBackward; }
};

// Word characters: '0'-'9', 'A'-'Z', 'a'-'z', '_', code 127 and every code from 128 to 255.
bool IsFindWordChar(unsigned char c);
// The 1-based position of the first match of options.FindText in text, 0 when none (or when the find
// text is empty). Case-insensitive unless Option_CaseSensitive (ASCII and ISO-8859-1 letters fold).
// With Option_WholeWordsOnly a match counts only between word separators (or the ends of the text);
// every occurrence is examined, so "cat" is found in "cats cat" at 6.
int32_t MatchText(std::string_view text, const TwiFindOptions& options);

// MatchText prepared once for a find text and the options' case and word rules, for searching many
// texts.
class TextMatcher {
 public:
  explicit TextMatcher(const TwiFindOptions& options);
  int32_t Match(std::string_view text) const;
  // Made for the same text and rules.
  bool SameKey(const TwiFindOptions& options) const;

 private:
  // The first occurrence at or after from, npos when none.
  size_t Find(std::string_view text, size_t from) const;

  std::string source_;
  std::string pattern_;  // folded
  bool caseSensitive_;
  bool wholeWords_;
  std::array<unsigned char, 256> fold_{};
};

// ---- Grids and text viewers of the detail view ---------------------------------------------------

// A grid as the finder sees it: its rows and visible columns in display order.
class IFinderGrid {
 public:
  virtual ~IFinderGrid() = default;
  virtual int RowCount() = 0;
  virtual int ColumnCount() = 0;
  virtual std::string CellText(int row, int column) = 0;
  // -1 when no row is focused.
  virtual int FocusedRow() = 0;
  // Focuses the cell (its column and its row) and makes it visible.
  virtual void FocusCell(int row, int column) = 0;
};

// A text viewer's own search: from the caret, the match selected.
class IFinderEditor {
 public:
  virtual ~IFinderEditor() = default;
  // The caret to the top (atEnd false) or the end of the text.
  virtual void MoveCaretToEnd(bool atEnd) = 0;
  virtual bool FindFromCaret(const std::string& text, bool matchCase, bool wholeWord, bool backwards) = 0;
};

struct GridMatch {
  int row = 0;
  int column = 0;
  int32_t pos = 0;
  friend bool operator==(const GridMatch&, const GridMatch&) = default;
};
// The first cell whose text matches, from the start row in the options' direction: forward rows
// downward and columns left to right, backward rows upward and columns right to left. The start row:
// when restarting, the first (forward) or last (backward) row; otherwise the row after the focused
// one (forward), or the row before it (backward; the last row when none is focused).
std::optional<GridMatch> FindInGrid(IFinderGrid& grid, bool restart, const TwiFindOptions& options);
std::optional<GridMatch> FindInGrid(IFinderGrid& grid, bool restart, const TwiFindOptions& options,
                                    const TextMatcher& matcher);

// The searchable controls of the detail view.
enum class FinderControl : uint8_t {
  RequestHeaders,
  ResponseHeaders,
  ContentEditor,
  Cookies,
  SetCookies,
  QueryParams,
  PostDataGrid,
  PostDataText,
  RequestStream,
  ResponseStream,
};

// The Post Data tab's active page.
enum class PostDataPage : uint8_t { Grid, Text, Browser };

// What the tab search needs of the detail view.
class IFinderTabs {
 public:
  virtual ~IFinderTabs() = default;
  virtual bool HasRequest() = 0;
  virtual DetailTab ActiveTab() = 0;
  // Fills a tab that is not the active page from the request on show (only the active tab is
  // filled otherwise). Errors propagate to the caller of Find Next.
  virtual void FillTab(DetailTab tab) = 0;
  virtual bool HasQueryString() = 0;
  virtual bool HasPostData() = 0;
  // The content frame shows its tabs and its Editor tab is visible (HTML, XML, other types).
  virtual bool ContentEditorSearchable() = 0;
  virtual PostDataPage ActivePostDataPage() = 0;
  // The control as a grid or as a text viewer; null when it is not one.
  virtual IFinderGrid* Grid(FinderControl control) = 0;
  virtual IFinderEditor* Editor(FinderControl control) = 0;
  // A match in the control: its tab becomes the active page without being filled again, and what
  // holds the control shows the match (the content frame's Editor tab, the stream frame's "Text"
  // tab, the caret scrolled into view).
  virtual void ShowMatch(DetailTab tab, FinderControl control) = 0;
};

class TwiUIFinder {
 public:
  // Both are borrowed and must outlive the finder; tabs may be null (no detail view: SearchTabs
  // finds nothing).
  TwiUIFinder(IFinderTabs* tabs, TwiFindOptions& options);

  int32_t MatchText(std::string_view text) { return Matcher().Match(text); }
  // Tests one request in the enabled scopes: URLs, headers, content, cookies, query string, post
  // data, stream (forward), or the other way round (backward); the first scope that matches sets
  // Found_Scope and Found_Pos. Content is read from a cache file only when this run's URL cache
  // keeps it (CacheFileUsable), never from a file named by a loaded log.
  bool MatchRequest(wi::IwiRequest& request);
  // Searches the request on show, tab by tab, from the active page on in the search direction;
  // newSearch starts each control from its beginning (or end).
  bool SearchTabs(bool newSearch);

  TwiFindOptions& Options() noexcept { return options_; }
  std::optional<FinderControl> LastMatchControl() const noexcept { return lastMatch_; }

 private:
  bool SearchControl(FinderControl control, bool moved);
  bool SearchPair(DetailTab tab, FinderControl first, FinderControl second);
  bool SearchTab(DetailTab tab);
  // The matcher of the current options, made again when the text or its rules changed.
  const TextMatcher& Matcher();

  IFinderTabs* tabs_;
  TwiFindOptions& options_;
  bool newSearch_ = false;
  std::optional<FinderControl> lastMatch_;
  std::optional<TextMatcher> matcher_;
};

}  // namespace cv
