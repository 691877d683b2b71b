#include "cv/Finder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vx/CaseFold.h"
#include "vx/StringList.h"
#include "CapturedRequest.h"
#include "vxtest/HeapBytes.h"
#include "wi/Request.h"

namespace cv {
namespace {

TwiFindOptions Opts(std::string text, bool caseSensitive = false, bool wholeWords = false) {
  TwiFindOptions o;
  o.FindText = std::move(text);
  o.Option_CaseSensitive = caseSensitive;
  o.Option_WholeWordsOnly = wholeWords;
  return o;
}

TEST(Finder, OptionsDefaultsAndReset) {
  TwiFindOptions o;
  EXPECT_EQ(o.Found_RecIdx, -1);
  EXPECT_EQ(o.Found_Scope, TFindScopeType::ftNone);
  EXPECT_EQ(o.Found_Pos, 0);
  EXPECT_EQ(o.Found_InitRecIdx, -1);
  EXPECT_EQ(o.Direction, TFindDirection::fdForward);
  for (int s = 1; s <= 7; ++s) EXPECT_TRUE(o.ScopeEnabled(static_cast<TFindScopeType>(s))) << s;
  EXPECT_FALSE(o.ScopeEnabled(TFindScopeType::ftNone));
  o.Found_RecIdx = 4;
  o.Found_Scope = TFindScopeType::ftCookies;
  o.Found_Pos = 9;
  o.Found_InitRecIdx = 2;
  o.ResetFound();
  EXPECT_EQ(o.Found_RecIdx, -1);
  EXPECT_EQ(o.Found_Scope, TFindScopeType::ftNone);
  EXPECT_EQ(o.Found_Pos, 0);
  EXPECT_EQ(o.Found_InitRecIdx, -1);
}

TEST(Finder, MatchTextTable) {
  struct Case {
    const char* text;
    const char* find;
    bool caseSensitive, wholeWords;
    int32_t pos;
    const char* why;
  };
  const Case cases[] = {
      {"cat", "cat", false, true, 1, "the whole text"},
      {"(cat)", "cat", false, true, 2, "between separators"},
      {"a cat", "cat", false, true, 3, "at the very end"},
      {"cats", "cat", false, true, 0, "a letter follows"},
      {"concat", "cat", false, true, 0, "a letter precedes"},
      {"cat_1", "cat", false, true, 0, "'_' is a word character"},
      {"cat1", "cat", false, true, 0, "digits are word characters"},
      {"\xE9"
       "cat",
       "cat", false, true, 0, "codes 128-255 are word characters"},
      {"\x7F"
       "cat",
       "cat", false, true, 0, "code 127 is a word character"},
      {"cats cat", "cat", false, true, 6, "every occurrence is examined"},
      {"x-cat.y", "cat", false, true, 3, "punctuation separates"},
      {"cats", "cat", false, false, 1, "without whole words a part matches"},
      {"Hello World", "WORLD", false, false, 7, "case-insensitive by default"},
      {"Hello World", "WORLD", true, false, 0, "case-sensitive"},
      {"Hello World", "World", true, false, 7, "case-sensitive hit"},
      {"GR\xC9"
       "CE",
       "gr\xE9"
       "ce",
       false, false, 1, "Latin-1 letters fold"},
      {"abc", "", false, false, 0, "an empty find text finds nothing"},
      {"ab", "abc", false, false, 0, "longer than the text"},
      {"aaab", "aab", false, false, 2, "overlapping prefix"},
  };
  for (const Case& c : cases) {
    const TwiFindOptions o = Opts(c.find, c.caseSensitive, c.wholeWords);
    EXPECT_EQ(MatchText(c.text, o), c.pos) << c.why;
  }
}

// Against a plain reference over random texts long enough for the sixteen-at-a-time path, from an
// alphabet of letters whose case bit matters (and bytes where it must not: '\r' | 0x20 is '-',
// 0xD7 | 0x20 is 0xF7).
TEST(Finder, MatchTextAgreesWithAReference) {
  const std::string alphabet = "aAbB-\r_ \xC9\xE9\xD7\xF7";
  std::mt19937 rng(11);
  const auto pick = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
  };
  const auto reference = [](std::string_view text, const TwiFindOptions& o) -> int32_t {
    const auto fold = [&](char c) { return o.Option_CaseSensitive ? c : vx::FoldLatin1(c); };
    const std::string& f = o.FindText;
    for (size_t pos = 0; !f.empty() && pos + f.size() <= text.size(); ++pos) {
      bool same = true;
      for (size_t i = 0; i < f.size() && same; ++i) same = fold(text[pos + i]) == fold(f[i]);
      if (!same) continue;
      const auto word = [](char c) { return IsFindWordChar(static_cast<unsigned char>(c)); };
      if (o.Option_WholeWordsOnly &&
          ((pos > 0 && word(text[pos - 1])) || (pos + f.size() < text.size() && word(text[pos + f.size()]))))
        continue;
      return static_cast<int32_t>(pos + 1);
    }
    return 0;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string text = pick(rng() % 120);
    TwiFindOptions o = Opts(pick(1 + rng() % 4), rng() % 2, rng() % 3 == 0);
    ASSERT_EQ(MatchText(text, o), reference(text, o)) << round;
  }
}

// A request with every scope filled with its own marker.
vx::Ref<wi::IwiRequest> MarkedRequest() {
  auto r = wi::NewRequest(true);
  r->SetURL("http://h.example/u-mark?q-mark=1");
  r->SetOR_ObjectName("/u-mark?q-mark=1");
  auto h = r->GetRequestHeaders();
  h->Add("POST /u-mark?q-mark=1 HTTP/1.1");
  h->Add("X-Req: h-mark");
  h->Add("Cookie: c=c-mark");
  r->GetPostData()->WriteString("p-mark=1");
  r->AppendSocketSend("s-mark");
  const std::string head = "HTTP/1.1 200 OK\r\nSet-Cookie: sc=setc-mark\r\nX-Resp: rh-mark\r\n";
  r->SetResponseRawHeaders(head);  // as the capture parses them
  r->AppendSocketRecv(head + "\r\nbody b-mark end");
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  return r;
}

TEST(Finder, MatchRequestScopesAndPositions) {
  auto r = MarkedRequest();
  const auto at = [](const std::string& text, const char* what) { return static_cast<int32_t>(text.find(what) + 1); };
  struct Case {
    const char* find;
    TFindScopeType scope;  // the only scope searched
    int32_t pos;           // 0: the scope records none
  };
  const Case cases[] = {
      {"u-mark", TFindScopeType::ftURLs, 18},
      {"h-mark", TFindScopeType::ftHeaders, at(r->GetRequestHeaders()->GetTextStr(), "h-mark")},
      // The response headers when the request's do not match.
      {"rh-mark", TFindScopeType::ftHeaders, at(r->GetResponseHeaders()->GetTextStr(), "rh-mark")},
      {"b-mark", TFindScopeType::ftContent, 0},
      {"c-mark", TFindScopeType::ftCookies, at(r->GetCookie(), "c-mark")},  // the Cookie value
      {"setc-mark", TFindScopeType::ftCookies, at(r->GetSetCookies(), "setc-mark")},
      {"q-mark", TFindScopeType::ftQueryStrings, 9},
      {"p-mark", TFindScopeType::ftPostData, 1},
      {"s-mark", TFindScopeType::ftStream, 0},
  };
  for (const Case& c : cases) {
    TwiFindOptions o;
    o.Scope_URLs = o.Scope_Headers = o.Scope_Cookies = o.Scope_QueryStrings = o.Scope_PostData = o.Scope_Content =
        o.Scope_Stream = false;
    o.FindText = c.find;
    o.Found_Pos = 77;
    TwiUIFinder finder(nullptr, o);
    EXPECT_FALSE(finder.MatchRequest(*r)) << c.find;  // no scope: no match, no position
    EXPECT_EQ(o.Found_Pos, 0);
    switch (c.scope) {
      case TFindScopeType::ftURLs: o.Scope_URLs = true; break;
      case TFindScopeType::ftHeaders: o.Scope_Headers = true; break;
      case TFindScopeType::ftContent: o.Scope_Content = true; break;
      case TFindScopeType::ftCookies: o.Scope_Cookies = true; break;
      case TFindScopeType::ftQueryStrings: o.Scope_QueryStrings = true; break;
      case TFindScopeType::ftPostData: o.Scope_PostData = true; break;
      default: o.Scope_Stream = true; break;
    }
    ASSERT_TRUE(finder.MatchRequest(*r)) << c.find;
    EXPECT_EQ(o.Found_Scope, c.scope) << c.find;
    EXPECT_EQ(o.Found_Pos, c.pos) << c.find;
  }
}

TEST(Finder, MatchRequestContentOnlyOfFinishedRequests) {
  auto r = MarkedRequest();
  r->SetRequest_Stage(wi::re_REQUEST_SENT);  // still waiting for the response
  TwiFindOptions o;
  o.FindText = "b-mark";
  o.Scope_Stream = false;
  TwiUIFinder finder(nullptr, o);
  EXPECT_FALSE(finder.MatchRequest(*r));
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  ASSERT_TRUE(finder.MatchRequest(*r));
  EXPECT_EQ(o.Found_Scope, TFindScopeType::ftContent);
  // Once read out, the body is not prepared again: the revision stays.
  const uint64_t revision = r->GetRevision();
  ASSERT_TRUE(finder.MatchRequest(*r));
  EXPECT_EQ(r->GetRevision(), revision);
}

TEST(Finder, MatchRequestNeverReadsACacheFileNamedByTheRequest) {
  // A request loaded from a log may name any file as its cache file; only this run's URL cache
  // makes one usable, and the tests have none.
  const std::string path = ::testing::TempDir() + "finder_cache_file.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << "secret cache-mark";
  }
  auto r = MarkedRequest();
  r->GetAfterRequestCacheInfo()->SetLocalFileName(path);
  TwiFindOptions o;
  o.FindText = "cache-mark";
  TwiUIFinder finder(nullptr, o);
  EXPECT_FALSE(finder.MatchRequest(*r));
  o.FindText = "b-mark";  // the body itself is searched instead
  ASSERT_TRUE(finder.MatchRequest(*r));
  EXPECT_EQ(o.Found_Scope, TFindScopeType::ftContent);
  std::remove(path.c_str());
}

vx::Ref<wi::IwiRequest> CapturedRequest(int n, std::string_view body) {
  const std::string path = "/item/" + std::to_string(n) + "?q=" + std::to_string(n);
  return test::CapturedRequest(
      path, "POST " + path + " HTTP/1.1\r\nHost: h.example\r\nCookie: c=1\r\nContent-Length: 3\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(body), 3);
}

// A find over captured requests reads them in place: every scope searched, a chunked body decoded
// for the test only, and not one byte more kept per request (the memory bench's measure).
TEST(Finder, MatchRequestLeavesCapturedRequestsCompact) {
  std::vector<vx::Ref<wi::IwiRequest>> requests;
  for (int i = 0; i < 200; ++i) requests.push_back(CapturedRequest(i, "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n"));
  TwiFindOptions o;
  o.FindText = "nowhere";
  TwiUIFinder finder(nullptr, o);
  EXPECT_FALSE(finder.MatchRequest(*CapturedRequest(-1, "")));  // the matcher is made once
  const double before = vxtest::HeapBytes();
  for (const auto& r : requests) EXPECT_FALSE(finder.MatchRequest(*r));
  if (vxtest::HeapBytesCounted()) {
    EXPECT_LT(vxtest::HeapBytes() - before, 8.0 * static_cast<double>(requests.size()));
  }
  // The de-chunked body is what the content scope searches.
  o.FindText = "hello";
  ASSERT_TRUE(finder.MatchRequest(*requests[0]));
  EXPECT_EQ(o.Found_Scope, TFindScopeType::ftContent);
  EXPECT_EQ(requests[0]->GetResponseContent_ReadLength(), 0) << "the body was not read out into the request";
}

TEST(Finder, MatchRequestOrderForwardAndBackward) {
  auto r = MarkedRequest();
  TwiFindOptions o;
  TwiUIFinder finder(nullptr, o);
  o.FindText = "mark";  // in every scope
  ASSERT_TRUE(finder.MatchRequest(*r));
  EXPECT_EQ(o.Found_Scope, TFindScopeType::ftURLs);
  o.Direction = TFindDirection::fdBackward;  // the stream before the URL
  ASSERT_TRUE(finder.MatchRequest(*r));
  EXPECT_EQ(o.Found_Scope, TFindScopeType::ftStream);
  o.Scope_Stream = false;
  ASSERT_TRUE(finder.MatchRequest(*r));
  EXPECT_EQ(o.Found_Scope, TFindScopeType::ftPostData);
}

using Cells = std::vector<std::vector<std::string>>;

class FakeGrid : public IFinderGrid {
 public:
  explicit FakeGrid(std::vector<std::vector<std::string>> cells, int focused = -1)
      : cells_(std::move(cells)), focused_(focused) {}
  int RowCount() override { return static_cast<int>(cells_.size()); }
  int ColumnCount() override { return cells_.empty() ? 0 : static_cast<int>(cells_[0].size()); }
  std::string CellText(int row, int column) override { return cells_[row][column]; }
  int FocusedRow() override { return focused_; }
  void FocusCell(int row, int column) override {
    focused_ = row;
    focusedColumn = column;
  }
  int focusedColumn = -1;

 private:
  std::vector<std::vector<std::string>> cells_;
  int focused_;
};

TEST(Finder, FindInGridStartRowsAndRestart) {
  const std::vector<std::vector<std::string>> cells = {{"x", "hit"}, {"hit", "x"}, {"x", "x"}, {"hit", "hit"}};
  struct Case {
    int focused;
    bool restart, backward;
    std::optional<GridMatch> match;
    const char* why;
  };
  const Case cases[] = {
      {-1, false, false, GridMatch{0, 1, 1}, "nothing focused: the first row"},
      {0, false, false, GridMatch{1, 0, 1}, "forward: the row after the focused one"},
      {1, false, false, GridMatch{3, 0, 1}, "columns left to right"},
      {3, false, false, std::nullopt, "past the last row"},
      {3, true, false, GridMatch{0, 1, 1}, "restart: from the first row"},
      {-1, false, true, GridMatch{3, 1, 1}, "backward, nothing focused: the last row, right to left"},
      {3, false, true, GridMatch{1, 0, 1}, "backward: the row before the focused one"},
      {0, false, true, std::nullopt, "before the first row"},
      {0, true, true, GridMatch{3, 1, 1}, "restart backward: from the last row"},
  };
  for (const Case& c : cases) {
    FakeGrid grid(cells, c.focused);
    TwiFindOptions o = Opts("HIT");
    if (c.backward) o.Direction = TFindDirection::fdBackward;
    EXPECT_EQ(FindInGrid(grid, c.restart, o), c.match) << c.why;
  }
  FakeGrid empty({});
  EXPECT_EQ(FindInGrid(empty, true, Opts("a")), std::nullopt);
}

class FakeEditor : public IFinderEditor {
 public:
  explicit FakeEditor(std::string text) : text_(std::move(text)) {}
  void MoveCaretToEnd(bool atEnd) override { caret = atEnd ? text_.size() : 0; }
  bool FindFromCaret(const std::string& text, bool, bool, bool backwards) override {
    const size_t at =
        backwards ? (caret == 0 ? std::string::npos : text_.rfind(text, caret - 1)) : text_.find(text, caret);
    if (at == std::string::npos) return false;
    caret = backwards ? at : at + text.size();
    return true;
  }
  size_t caret = 0;

 private:
  std::string text_;
};

// A detail view with scripted grids and viewers; records fills and shown matches.
class FakeTabs : public IFinderTabs {
 public:
  bool HasRequest() override { return true; }
  DetailTab ActiveTab() override { return active; }
  void FillTab(DetailTab tab) override { filled.push_back(tab); }
  bool HasQueryString() override { return hasQuery; }
  bool HasPostData() override { return true; }
  bool ContentEditorSearchable() override { return contentSearchable; }
  PostDataPage ActivePostDataPage() override { return postPage; }
  IFinderGrid* Grid(FinderControl c) override {
    auto it = grids.find(c);
    return it == grids.end() ? nullptr : &it->second;
  }
  IFinderEditor* Editor(FinderControl c) override {
    auto it = editors.find(c);
    return it == editors.end() ? nullptr : &it->second;
  }
  void ShowMatch(DetailTab tab, FinderControl c) override {
    active = tab;
    shown.push_back(c);
  }

  DetailTab active = DetailTab::Headers;
  bool hasQuery = false, contentSearchable = true;
  PostDataPage postPage = PostDataPage::Grid;
  std::map<FinderControl, FakeGrid> grids;
  std::map<FinderControl, FakeEditor> editors;
  std::vector<DetailTab> filled;
  std::vector<FinderControl> shown;
};

FakeTabs HeadersAndStream() {
  FakeTabs t;
  using C = FinderControl;
  t.grids.emplace(C::RequestHeaders, FakeGrid(Cells{{"(Request-Line)", "GET /"}, {"Host", "a"}}));
  t.grids.emplace(C::ResponseHeaders, FakeGrid(Cells{{"(Status-Line)", "200"}, {"X-Key", "needle"}}));
  t.grids.emplace(C::Cookies, FakeGrid(Cells{{"(None)", "(No Cookie Data)"}}));
  t.grids.emplace(C::SetCookies, FakeGrid(Cells{{"(None)", "(No Set-Cookie Data)"}}));
  t.editors.emplace(C::ContentEditor, FakeEditor("<html>no</html>"));
  t.editors.emplace(C::RequestStream, FakeEditor("GET / HTTP/1.1"));
  t.editors.emplace(C::ResponseStream, FakeEditor("HTTP/1.1 200 OK\r\nX-Key: needle\r\n"));
  return t;
}

TEST(Finder, SearchTabsResponseHeadersThenStreamThenNothing) {
  FakeTabs tabs = HeadersAndStream();
  TwiFindOptions o = Opts("needle");
  TwiUIFinder finder(&tabs, o);
  // A new search finds the response header of the request on show first.
  ASSERT_TRUE(finder.SearchTabs(true));
  EXPECT_EQ(tabs.shown.back(), FinderControl::ResponseHeaders);
  EXPECT_EQ(tabs.grids.at(FinderControl::ResponseHeaders).focusedColumn, 1);
  EXPECT_EQ(o.Found_Pos, 1);
  EXPECT_TRUE(tabs.filled.empty());  // the active tab is not filled again
  // Continuing: the response grid has no further match; the request grid is not searched again
  // (moving forward), the other tabs are filled and searched, the stream matches next.
  ASSERT_TRUE(finder.SearchTabs(false));
  EXPECT_EQ(tabs.shown.back(), FinderControl::ResponseStream);
  EXPECT_EQ(tabs.active, DetailTab::Stream);
  EXPECT_EQ(tabs.filled,
            (std::vector<DetailTab>{DetailTab::Content, DetailTab::Cookies, DetailTab::PostData, DetailTab::Stream}));
  // From the Stream tab on: nothing further.
  EXPECT_FALSE(finder.SearchTabs(false));
}

TEST(Finder, SearchTabsMovedRuleAndBackward) {
  FakeTabs tabs = HeadersAndStream();
  TwiFindOptions o = Opts("a");
  TwiUIFinder finder(&tabs, o);
  o.Scope_Content = o.Scope_Cookies = o.Scope_Stream = false;
  // "a": the request grid's row 1, then the response grid's "(Status-Line)".
  ASSERT_TRUE(finder.SearchTabs(true));
  EXPECT_EQ(finder.LastMatchControl(), FinderControl::RequestHeaders);
  // The request grid continues after its focused row: nothing more; moving on to the response grid,
  // which did not hold the last match, restarts it from its first row.
  ASSERT_TRUE(finder.SearchTabs(false));
  EXPECT_EQ(finder.LastMatchControl(), FinderControl::ResponseHeaders);
  EXPECT_EQ(tabs.grids.at(FinderControl::ResponseHeaders).FocusedRow(), 0);
  // Now the response grid held the last match: it continues after row 0 and finds nothing more.
  EXPECT_FALSE(finder.SearchTabs(false));

  // Backward from the Stream tab: stream viewers response then request, then the tabs below.
  FakeTabs back = HeadersAndStream();
  back.active = DetailTab::Stream;
  TwiFindOptions b = Opts("HTTP/1.1");
  b.Direction = TFindDirection::fdBackward;
  TwiUIFinder bf(&back, b);
  ASSERT_TRUE(bf.SearchTabs(true));
  EXPECT_EQ(back.shown.back(), FinderControl::ResponseStream);
  ASSERT_TRUE(bf.SearchTabs(false));
  EXPECT_EQ(back.shown.back(), FinderControl::RequestStream);  // moved: restarted from its end
  // Nothing more in the streams; the headers grids hold no "HTTP/1.1" cell: below the Stream tab
  // Post Data and Query String are skipped (no query), Cookies and Content are searched.
  EXPECT_FALSE(bf.SearchTabs(false));
}

TEST(Finder, SearchTabsConditions) {
  FakeTabs tabs = HeadersAndStream();
  tabs.active = DetailTab::Content;
  tabs.editors.insert_or_assign(FinderControl::ContentEditor, FakeEditor("<p>needle</p>"));
  TwiFindOptions o = Opts("needle");
  TwiUIFinder finder(&tabs, o);
  tabs.contentSearchable = false;  // e.g. JavaScript: the content editor is not searched
  ASSERT_TRUE(finder.SearchTabs(true));
  EXPECT_EQ(tabs.shown.back(), FinderControl::ResponseStream);
  tabs.contentSearchable = true;
  tabs.active = DetailTab::Content;
  ASSERT_TRUE(finder.SearchTabs(true));
  EXPECT_EQ(tabs.shown.back(), FinderControl::ContentEditor);
  // Post data: the Text page searches the text viewer, the Browser page nothing.
  tabs.active = DetailTab::PostData;
  tabs.editors.emplace(FinderControl::PostDataText, FakeEditor("a=needle"));
  tabs.postPage = PostDataPage::Text;
  o.Scope_Stream = false;
  ASSERT_TRUE(finder.SearchTabs(true));
  EXPECT_EQ(tabs.shown.back(), FinderControl::PostDataText);
  tabs.active = DetailTab::PostData;
  tabs.postPage = PostDataPage::Browser;
  EXPECT_FALSE(finder.SearchTabs(true));
  // No query string: the Query String tab is skipped even with a matching grid.
  tabs.active = DetailTab::QueryString;
  tabs.grids.emplace(FinderControl::QueryParams, FakeGrid(Cells{{"k", "needle"}}));
  EXPECT_FALSE(finder.SearchTabs(true));
  tabs.hasQuery = true;
  ASSERT_TRUE(finder.SearchTabs(true));
  EXPECT_EQ(tabs.shown.back(), FinderControl::QueryParams);
}

}  // namespace
}  // namespace cv
