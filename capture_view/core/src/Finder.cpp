#include "cv/Finder.h"

#include <array>
#include <fstream>
#include <iterator>

#include "cv/ContentView.h"
#include "vx/CaseFold.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "wi/Request.h"

namespace cv {

namespace {

std::string_view View(vx::IMemoryStream& stream) {
  const int64_t size = stream.GetSize();
  if (size <= 0) return {};
  return {static_cast<const char*>(stream.GetMemory()), static_cast<size_t>(size)};
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void TwiFindOptions::ResetFound() {
  Found_RecIdx = -1;
  Found_Scope = TFindScopeType::ftNone;
  Found_Pos = 0;
  Found_InitRecIdx = -1;
}

bool TwiFindOptions::ScopeEnabled(TFindScopeType scope) const {
  switch (scope) {
    case TFindScopeType::ftURLs:
      return Scope_URLs;
    case TFindScopeType::ftHeaders:
      return Scope_Headers;
    case TFindScopeType::ftContent:
      return Scope_Content;
    case TFindScopeType::ftCookies:
      return Scope_Cookies;
    case TFindScopeType::ftQueryStrings:
      return Scope_QueryStrings;
    case TFindScopeType::ftPostData:
      return Scope_PostData;
    case TFindScopeType::ftStream:
      return Scope_Stream;
    case TFindScopeType::ftNone:
      break;
  }
  return false;
}

bool IsFindWordChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 127;
}

// ---- Text matching ---------------------------------------------------------------------------------

// Horspool's search over folded bytes: the window moves by the distance of its last byte's last
// occurrence in the pattern, so a find over many megabytes of captured bodies touches few bytes.
TextMatcher::TextMatcher(const TwiFindOptions& options)
    : source_(options.FindText),
      pattern_(options.FindText),
      caseSensitive_(options.Option_CaseSensitive),
      wholeWords_(options.Option_WholeWordsOnly) {
  for (size_t i = 0; i < fold_.size(); ++i) {
    const char c = static_cast<char>(i);
    fold_[i] = static_cast<unsigned char>(caseSensitive_ ? c : vx::FoldLatin1(c));
  }
  for (char& c : pattern_) c = static_cast<char>(fold_[static_cast<unsigned char>(c)]);
  const size_t m = pattern_.size();
  skip_.fill(m == 0 ? 1 : m);
  for (size_t i = 0; i + 1 < m; ++i) skip_[static_cast<unsigned char>(pattern_[i])] = m - 1 - i;
}

bool TextMatcher::SameKey(const TwiFindOptions& options) const {
  return options.Option_CaseSensitive == caseSensitive_ && options.Option_WholeWordsOnly == wholeWords_ &&
         options.FindText == source_;
}

size_t TextMatcher::Find(std::string_view text, size_t from) const {
  const size_t m = pattern_.size();
  const size_t n = text.size();
  if (m == 0 || n < m) return std::string_view::npos;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = reinterpret_cast<const unsigned char*>(pattern_.data());
  const unsigned char last = p[m - 1];
  for (size_t pos = from; pos + m <= n;) {
    const unsigned char c = fold_[t[pos + m - 1]];
    if (c == last) {
      size_t i = 0;
      while (i + 1 < m && fold_[t[pos + i]] == p[i]) ++i;
      if (i + 1 == m) return pos;
    }
    pos += skip_[c];
  }
  return std::string_view::npos;
}

int32_t TextMatcher::Match(std::string_view text) const {
  const size_t m = pattern_.size();
  for (size_t pos = Find(text, 0); pos != std::string_view::npos; pos = Find(text, pos + 1)) {
    if (!wholeWords_) return static_cast<int32_t>(pos + 1);
    const bool startOk = pos == 0 || !IsFindWordChar(static_cast<unsigned char>(text[pos - 1]));
    const bool endOk = pos + m == text.size() || !IsFindWordChar(static_cast<unsigned char>(text[pos + m]));
    if (startOk && endOk) return static_cast<int32_t>(pos + 1);
  }
  return 0;
}

int32_t MatchText(std::string_view text, const TwiFindOptions& options) { return TextMatcher(options).Match(text); }

// ---- Grids -----------------------------------------------------------------------------------------

std::optional<GridMatch> FindInGrid(IFinderGrid& grid, bool restart, const TwiFindOptions& options,
                                    const TextMatcher& matcher) {
  const int rows = grid.RowCount();
  const int columns = grid.ColumnCount();
  if (rows <= 0 || columns <= 0) return std::nullopt;
  const bool back = options.Backward();
  int start;
  if (restart) {
    start = back ? rows - 1 : 0;
  } else {
    const int focused = grid.FocusedRow();
    start = back ? (focused < 0 ? rows - 1 : focused - 1) : focused + 1;
  }
  for (int row = start; row >= 0 && row < rows; row += back ? -1 : 1) {
    for (int i = 0; i < columns; ++i) {
      const int column = back ? columns - 1 - i : i;
      if (const int32_t pos = matcher.Match(grid.CellText(row, column)); pos >= 1) return GridMatch{row, column, pos};
    }
  }
  return std::nullopt;
}

std::optional<GridMatch> FindInGrid(IFinderGrid& grid, bool restart, const TwiFindOptions& options) {
  return FindInGrid(grid, restart, options, TextMatcher(options));
}

// ---- The finder ------------------------------------------------------------------------------------

TwiUIFinder::TwiUIFinder(IFinderTabs* tabs, TwiFindOptions& options) : tabs_(tabs), options_(options) {}

const TextMatcher& TwiUIFinder::Matcher() {
  if (!matcher_ || !matcher_->SameKey(options_)) matcher_.emplace(options_);
  return *matcher_;
}

bool TwiUIFinder::MatchRequest(wi::IwiRequest& request) {
  using S = TFindScopeType;
  const TextMatcher& match = Matcher();
  wi::RequestLock lock(&request);
  options_.Found_Pos = 0;
  // Each scope's test; a position is recorded for every scope but content and stream.
  const auto test = [&](S scope) -> bool {
    int32_t pos = 0;
    switch (scope) {
      case S::ftURLs:
        pos = match.Match(request.GetURL());
        break;
      case S::ftHeaders:
        pos = match.Match(request.GetRequestHeaders()->GetTextStr());
        if (pos == 0) pos = match.Match(request.GetResponseHeaders()->GetTextStr());
        break;
      case S::ftContent: {
        // The body is read out of the received bytes once; doing it again would copy and decode it
        // again and mark the request changed on every find.
        if (request.IsFinished() && request.GetResponseContent_ReadLength() == 0) request.PrepareContent();
        auto decoded = request.GetDecompressContent();
        const std::string cacheFile = request.GetAfterRequestCacheInfo()->GetLocalFileName();
        if (CacheFileUsable(cacheFile, decoded->GetSize())) {
          pos = match.Match(ReadWholeFile(cacheFile));
        } else if (request.GetResponseContent_ReadLength() > 0) {
          pos = match.Match(decoded->GetSize() > 0 ? View(*decoded) : View(*request.GetResponseContent()));
        }
        if (pos == 0) return false;
        options_.Found_Scope = scope;  // content records no position
        return true;
      }
      case S::ftCookies:
        pos = match.Match(request.GetCookie());
        if (pos == 0) pos = match.Match(request.GetSetCookies());
        break;
      case S::ftQueryStrings:
        pos = match.Match(request.GetOR_ObjectName());
        break;
      case S::ftPostData:
        pos = match.Match(View(*request.GetPostData()));
        break;
      case S::ftStream:
        if (match.Match(View(*request.GetSocket_SendStream())) > 0 ||
            match.Match(View(*request.GetSocket_RecvStream())) > 0) {
          options_.Found_Scope = scope;
          return true;
        }
        return false;
      case S::ftNone:
        return false;
    }
    if (pos == 0) return false;
    options_.Found_Scope = scope;
    options_.Found_Pos = pos;
    return true;
  };
  const bool back = options_.Backward();
  for (int i = 1; i <= 7; ++i) {
    const auto scope = static_cast<S>(back ? 8 - i : i);
    if (options_.ScopeEnabled(scope) && test(scope)) return true;
  }
  return false;
}

// The restart rule: a control is searched from its beginning (or end) when a new search began, or
// when the search moved on to it from the tab's first control and the last match was elsewhere;
// otherwise from where its focus or caret stands.
bool TwiUIFinder::SearchControl(FinderControl control, bool moved) {
  const bool restart = newSearch_ || (moved && lastMatch_ != control);
  if (IFinderGrid* grid = tabs_->Grid(control)) {
    const auto hit = FindInGrid(*grid, restart, options_, Matcher());
    if (!hit) return false;
    options_.Found_Pos = hit->pos;
    grid->FocusCell(hit->row, hit->column);
    lastMatch_ = control;
    return true;
  }
  if (IFinderEditor* editor = tabs_->Editor(control)) {
    if (restart) editor->MoveCaretToEnd(options_.Backward());
    if (!editor->FindFromCaret(options_.FindText, options_.Option_CaseSensitive, options_.Option_WholeWordsOnly,
                               options_.Backward()))
      return false;
    lastMatch_ = control;
    return true;
  }
  return false;
}

// Two controls of one tab, the second reached by moving on; backward the other way round.
bool TwiUIFinder::SearchPair(DetailTab tab, FinderControl first, FinderControl second) {
  if (options_.Backward()) std::swap(first, second);
  for (const auto& [control, moved] : {std::pair{first, false}, std::pair{second, true}}) {
    if (SearchControl(control, moved)) {
      tabs_->ShowMatch(tab, control);
      return true;
    }
  }
  return false;
}

bool TwiUIFinder::SearchTab(DetailTab tab) {
  using C = FinderControl;
  const auto fill = [&] {
    if (tabs_->ActiveTab() != tab) tabs_->FillTab(tab);
  };
  const auto single = [&](C control) {
    if (!SearchControl(control, false)) return false;
    tabs_->ShowMatch(tab, control);
    return true;
  };
  switch (tab) {
    case DetailTab::Headers:
      if (!options_.Scope_Headers) return false;
      fill();
      return SearchPair(tab, C::RequestHeaders, C::ResponseHeaders);
    case DetailTab::Content:
      if (!options_.Scope_Content || !tabs_->HasRequest()) return false;
      fill();
      return tabs_->ContentEditorSearchable() && single(C::ContentEditor);
    case DetailTab::Cookies:
      if (!options_.Scope_Cookies) return false;
      fill();
      return SearchPair(tab, C::Cookies, C::SetCookies);
    case DetailTab::QueryString:
      if (!options_.Scope_QueryStrings || !tabs_->HasQueryString()) return false;
      fill();
      return single(C::QueryParams);
    case DetailTab::PostData:
      if (!options_.Scope_PostData || !tabs_->HasRequest() || !tabs_->HasPostData()) return false;
      fill();
      switch (tabs_->ActivePostDataPage()) {
        case PostDataPage::Grid:
          return single(C::PostDataGrid);
        case PostDataPage::Text:
          return single(C::PostDataText);
        case PostDataPage::Browser:
          return false;
      }
      return false;
    case DetailTab::Stream:
      if (!options_.Scope_Stream || !tabs_->HasRequest()) return false;
      fill();
      return SearchPair(tab, C::RequestStream, C::ResponseStream);
    default:
      return false;
  }
}

bool TwiUIFinder::SearchTabs(bool newSearch) {
  newSearch_ = newSearch;
  if (newSearch) lastMatch_.reset();
  if (!tabs_ || options_.FindText.empty()) return false;
  // The tab searchers in page order.
  static constexpr DetailTab kTabs[] = {DetailTab::Headers,     DetailTab::Content,  DetailTab::Cookies,
                                        DetailTab::QueryString, DetailTab::PostData, DetailTab::Stream};
  const int active = static_cast<int>(tabs_->ActiveTab());
  const bool back = options_.Backward();
  const int n = static_cast<int>(std::size(kTabs));
  for (int i = 0; i < n; ++i) {
    const DetailTab tab = kTabs[back ? n - 1 - i : i];
    const int page = static_cast<int>(tab);
    if (back ? page > active : page < active) continue;
    if (SearchTab(tab)) return true;
  }
  return false;
}

}  // namespace cv
