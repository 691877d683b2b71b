#include "cv/Finder.h"

#include <array>
#include <fstream>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cv/ContentView.h"
#include "vx/CaseFold.h"
#include "wi/CaptureRecord.h"
#include "wi/Request.h"

namespace cv {

namespace {

wi::IwiCaptureRecord& CaptureRecord(wi::IwiRequest& request) {
  auto* record = vx::QueryPtr<wi::IwiCaptureRecord>(&request);
  if (!record) throw vx::EvxValidation("cv.TwiUIFinder.MatchRequest: the request has no capture record");
  return *record;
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
    case TFindScopeType::ftURLs: return Scope_URLs;
    case TFindScopeType::ftHeaders: return Scope_Headers;
    case TFindScopeType::ftContent: return Scope_Content;
    case TFindScopeType::ftCookies: return Scope_Cookies;
    case TFindScopeType::ftQueryStrings: return Scope_QueryStrings;
    case TFindScopeType::ftPostData: return Scope_PostData;
    case TFindScopeType::ftStream: return Scope_Stream;
    case TFindScopeType::ftNone: break;
  }
  return false;
}

bool IsFindWordChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 127;
}

// ---- Text matching ---------------------------------------------------------------------------------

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
}

bool TextMatcher::SameKey(const TwiFindOptions& options) const {
  return options.Option_CaseSensitive == caseSensitive_ && options.Option_WholeWordsOnly == wholeWords_ &&
         options.FindText == source_;
}

namespace {

// Setting bit 5 folds a byte onto the small letter c exactly when c is a small letter with a capital
// (ASCII, or Latin-1 0xE0-0xFE but 0xF7): then x | 0x20 == c holds for c and its capital only.
unsigned char CaseBit(unsigned char c, bool caseSensitive) {
  if (caseSensitive) return 0;
  return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ? 0x20 : 0;
}

}  // namespace

// Candidates are the places where the pattern's first and last bytes both match, sixteen places at
// a time (SSE2, part of every x86-64); each candidate is then compared in full. A find over hundreds
// of megabytes of captured bodies runs near memory speed.
size_t TextMatcher::Find(std::string_view text, size_t from) const {
  const size_t m = pattern_.size();
  const size_t n = text.size();
  if (m == 0 || n < m || from > n - m) return std::string_view::npos;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = reinterpret_cast<const unsigned char*>(pattern_.data());
  const auto equalAt = [&](size_t pos) {
    for (size_t i = 0; i < m; ++i)
      if (fold_[t[pos + i]] != p[i]) return false;
    return true;
  };
  size_t pos = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(p[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(p[m - 1]));
  const __m128i firstBit = _mm_set1_epi8(static_cast<char>(CaseBit(p[0], caseSensitive_)));
  const __m128i lastBit = _mm_set1_epi8(static_cast<char>(CaseBit(p[m - 1], caseSensitive_)));
  for (; pos + m - 1 + 16 <= n; pos += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos + m - 1));
    const __m128i hits =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstBit), first), _mm_cmpeq_epi8(_mm_or_si128(b, lastBit), last));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      const size_t candidate = pos + static_cast<size_t>(__builtin_ctz(mask));
      if (equalAt(candidate)) return candidate;
    }
  }
#endif
  for (; pos + m <= n; ++pos)
    if (fold_[t[pos]] == p[0] && equalAt(pos)) return pos;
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

// The request is read through its capture record: header blocks, socket bytes, post data and body
// are viewed in place or read out into temporaries, so a search over every request leaves each as
// compact as the capture filed it.
bool TwiUIFinder::MatchRequest(wi::IwiRequest& request) {
  using S = TFindScopeType;
  const TextMatcher& match = Matcher();
  wi::RequestLock lock(&request);
  wi::IwiCaptureRecord& record = CaptureRecord(request);
  options_.Found_Pos = 0;
  // Each scope's test; a position is recorded for every scope but content and stream.
  const auto test = [&](S scope) -> bool {
    int32_t pos = 0;
    switch (scope) {
      case S::ftURLs: pos = match.Match(request.GetURL()); break;
      case S::ftHeaders:
        pos = match.Match(record.HeaderText(/*response=*/false));
        if (pos == 0) pos = match.Match(record.HeaderText(/*response=*/true));
        break;
      case S::ftContent: {
        // The body of a finished request not read out yet is read out of the received bytes for
        // this test only.
        wi::TContentScratch scratch;
        const wi::TContentPeek body =
            record.PeekContent(request.IsFinished() && request.GetResponseContent_ReadLength() == 0, scratch);
        const std::string cacheFile = record.PeekAfterRequestCache()->GetLocalFileName();
        if (CacheFileUsable(cacheFile, static_cast<int64_t>(body.Decoded.size()))) {
          pos = match.Match(ReadWholeFile(cacheFile));
        } else if (body.ReadLength > 0) {
          pos = match.Match(!body.Decoded.empty() ? body.Decoded : body.Raw);
        }
        if (pos == 0) return false;
        options_.Found_Scope = scope;  // content records no position
        return true;
      }
      case S::ftCookies:
        pos = match.Match(request.GetCookie());
        if (pos == 0) pos = match.Match(request.GetSetCookies());
        break;
      case S::ftQueryStrings: pos = match.Match(request.GetOR_ObjectName()); break;
      case S::ftPostData: pos = match.Match(record.PeekPostData()); break;
      case S::ftStream:
        if (match.Match(record.SocketBytes(/*received=*/false)) > 0 ||
            match.Match(record.SocketBytes(/*received=*/true)) > 0) {
          options_.Found_Scope = scope;
          return true;
        }
        return false;
      case S::ftNone: return false;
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
        case PostDataPage::Grid: return single(C::PostDataGrid);
        case PostDataPage::Text: return single(C::PostDataText);
        case PostDataPage::Browser: return false;
      }
      return false;
    case DetailTab::Stream:
      if (!options_.Scope_Stream || !tabs_->HasRequest()) return false;
      fill();
      return SearchPair(tab, C::RequestStream, C::ResponseStream);
    default: return false;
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
