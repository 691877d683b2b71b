/*
 * Tests the functions that fill the detail tabs for one captured request. They turn it into
 * name/value rows for headers, cookies, Set-Cookie lines, the query string and cache state before
 * and after the request. They also decide which tabs an edition shows and which captions grey out,
 * and which separator and raw text each grid copies. `Fixture` builds one finished form post with
 * data for every tab, and most tests read from it.
 */
#include <gtest/gtest.h>

#include <string>

#include "cv/RequestDetail.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "wi/CacheInfo.h"
#include "wi/Request.h"

namespace cv {
namespace {

using Rows = NameValueRows;

// A finished form post with cookies, a query string and a response that sets two cookies.
vx::Ref<wi::IwiRequest> Fixture() {
  auto r = wi::NewRequest(true);
  // The query is percent-encoded ("a%20b") so that decoding can be checked. The object name
  // repeats it because query rows are read from it.
  r->SetURL("http://shop.example/cart/add?item=KB-1&qty=2&note=a%20b");
  r->SetOR_ObjectName("/cart/add?item=KB-1&qty=2&note=a%20b");
  auto h = r->GetRequestHeaders();
  h->Add("POST /cart/add?item=KB-1&qty=2&note=a%20b HTTP/1.1");
  h->Add("Host: shop.example");
  h->Add("Cookie: sid=abc123; theme=dark");
  h->Add("Content-Type: application/x-www-form-urlencoded");
  r->SetResponseRawHeaders(
      "HTTP/1.1 302 Found\r\nLocation: /cart\r\nSet-Cookie: sid=xyz; Path=/; Domain=shop.example; Expires=Wed, 01 Jan "
      "2031 00:00:00 GMT\r\nSet-Cookie: seen=1\r\n");
  r->SetSR_Result(true);
  r->GetPostData()->WriteString("a=1&b=2");
  // 7 is the byte count of "a=1&b=2".
  r->SetSR_OptionalLength(7);
  r->SetSocket_SendSize(190);
  r->SetSocket_RecvSize(160);
  return r;
}

TEST(RequestDetail, TabsInPageOrder) {
  const char* captions[] = {"Headers", "Timing",    "Content", "Cookies", "Cache", "Query String", "Post Data",
                            "Stream",  "Status Code Definition"};
  // Captions follow the order of the `DetailTab` values, 0 to kDetailTabCount-1.
  for (int i = 0; i < kDetailTabCount; ++i) EXPECT_EQ(DetailTabCaption(static_cast<DetailTab>(i)), captions[i]);
  // The Cache tab is hidden in the StandAlone edition.
  EXPECT_FALSE(DetailTabShown(DetailTab::Cache, Edition::StandAlone));
  EXPECT_TRUE(DetailTabShown(DetailTab::Cache, Edition::AddOn));
  EXPECT_TRUE(DetailTabShown(DetailTab::PostData, Edition::StandAlone));
}

TEST(RequestDetail, NameValueSplit) {
  auto lines = vx::NewStringList();
  lines->SetNameValueSeparator(':');
  for (const char* l : {"  Host :  a:b ", "NoSeparator", ":only value", ""}) lines->Add(l);
  // The split falls at the first ':' only, so "a:b" stays whole, and both sides are trimmed. A
  // line without the separator is all name, and a leading ':' gives an empty name.
  EXPECT_EQ(FillNameValueRows(*lines),
            (Rows{{"Host", "a:b"}, {"NoSeparator", ""}, {"", "only value"}, {"", ""}}));
}

TEST(RequestDetail, HeaderRows) {
  const HeaderRows rows = BuildHeaderRows(*Fixture());
  ASSERT_EQ(rows.request.size(), 4u);
  // The request line comes first, under its own label, followed by the headers in order, which
  // puts Cookie at index 2.
  EXPECT_EQ(rows.request[0], (NameValueRow{"(Request-Line)", "POST /cart/add?item=KB-1&qty=2&note=a%20b HTTP/1.1"}));
  EXPECT_EQ(rows.request[2], (NameValueRow{"Cookie", "sid=abc123; theme=dark"}));
  // Response rows come from the raw header text, with the status line first.
  EXPECT_EQ(rows.response[0], (NameValueRow{"(Status-Line)", "HTTP/1.1 302 Found"}));
  EXPECT_EQ(rows.response[1], (NameValueRow{"Location", "/cart"}));

  // Served from the cache without lines; a failed send without response lines.
  auto cached = wi::NewRequest(true);
  cached->SetRequestCameFromCache(true);
  const HeaderRows c = BuildHeaderRows(*cached);
  // A request served from the cache gets one placeholder row in each grid.
  EXPECT_EQ(c.request, (Rows{{"(None)", "(Cache)"}}));
  EXPECT_EQ(c.response, (Rows{{"(None)", "(Cache)"}}));
  auto failed = wi::NewRequest(true);
  failed->SetSR_Result(false);
  failed->SetSR_ErrorMessage("Connection refused");
  const HeaderRows f = BuildHeaderRows(*failed);
  EXPECT_EQ(f.request, (Rows{{"(None)", "(None)"}}));
  // A failed send shows its error message in the response grid's status-line row.
  EXPECT_EQ(f.response, (Rows{{"(Status-Line)", "Connection refused"}}));
}

TEST(RequestDetail, CookieAndQueryRows) {
  auto r = Fixture();
  // The Cookie value is split at "; " into name and value.
  EXPECT_EQ(BuildCookieRows(*r), (Rows{{"sid", "abc123"}, {"theme", "dark"}}));
  const auto set = BuildSetCookieRows(*r);
  ASSERT_EQ(set.size(), 2u);
  // Path, Domain and Expires fill their own columns. The Expires date, commas and blanks included,
  // stays whole.
  EXPECT_EQ(set[0], (SetCookieRow{"sid", "xyz", "/", "shop.example", "Wed, 01 Jan 2031 00:00:00 GMT"}));
  EXPECT_EQ(set[1], (SetCookieRow{"seen", "1", "", "", ""}));
  // Query values are percent-decoded, so %20 becomes a blank.
  EXPECT_EQ(BuildQueryRows(*r), (Rows{{"item", "KB-1"}, {"qty", "2"}, {"note", "a b"}}));

  auto bare = wi::NewRequest(true);
  bare->SetOR_ObjectName("/index.html");
  EXPECT_EQ(BuildCookieRows(*bare), (Rows{{"(None)", "(No Cookie Data)"}}));
  EXPECT_EQ(BuildSetCookieRows(*bare), (std::vector<SetCookieRow>{{"(None)", "(No Set-Cookie Data)", "", "", ""}}));
  // With no data, each grid gets one explanatory row instead of staying empty.
  EXPECT_EQ(BuildQueryRows(*bare), (Rows{{"(None)", "(The URL does not contain a query string)"}}));
  EXPECT_FALSE(HasQueryString(*bare));
}

TEST(RequestDetail, CacheRows) {
  const CacheTimeFormatter fmt = [](vx::DateTime d) { return "T" + std::to_string(static_cast<int>(d.Days)); };
  EXPECT_EQ(FormatCacheTime(vx::DateTime{0}, fmt), "(not set)");
  EXPECT_EQ(FormatCacheTime(vx::DateTime{-3}, fmt), "(not set)");
  // Zero and negative times read as not set, and any later time goes to the formatter. Without a
  // formatter the text is still non-empty.
  EXPECT_EQ(FormatCacheTime(vx::DateTime{45000}, fmt), "T45000");
  EXPECT_FALSE(FormatCacheTime(vx::DateTime{45000.5}).empty());

  auto before = wi::NewCacheInfo();
  auto after = wi::NewCacheInfo();
  after->SetURLInCache(true);
  after->SetEntryType(1);
  after->SetUseCount(3);
  after->SetSourceUrlName("http://shop.example/logo.png");
  after->SetLastSyncTime(vx::DateTime{45000});
  after->SetFileSize(2048);
  after->SetDeleted(true);
  // There are always 14 rows with fixed labels. Each row holds a before value and an after value.
  const CacheRows rows = BuildCacheRows(before.get(), after.get(), fmt);
  const char* labels[] = {"URL In Cache?", "EntryType",  "UseCount",   "SourceUrlName", "LocalFileName",
                          "LastSyncTime",  "LastModifiedTime", "LastAccessTime", "HitRate", "HeaderInfo",
                          "FileSize",      "FileExtension",    "ExpireTime",     "ExemptDelta"};
  ASSERT_EQ(rows.rows.size(), 14u);
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(rows.rows[i].label, labels[i]);
  EXPECT_EQ(rows.rows[0], (CacheRow{"URL In Cache?", "False", "True"}));
  // Because the URL was not in the cache before, every other before value is empty.
  for (size_t i = 1; i < 14; ++i) EXPECT_EQ(rows.rows[i].before, "") << labels[i];  // not in the cache
  EXPECT_EQ(rows.rows[1].after, "1");
  EXPECT_EQ(rows.rows[3].after, "http://shop.example/logo.png");
  EXPECT_EQ(rows.rows[5].after, "T45000");
  // A time never set reads "(not set)".
  EXPECT_EQ(rows.rows[6].after, "(not set)");
  EXPECT_EQ(rows.rows[10].after, "2048");
  // The deleted flag is shown in the after column's caption.
  EXPECT_EQ(rows.afterCaption, "After Request(Marked Deleted)");
  after->SetDeleted(false);
  EXPECT_EQ(BuildCacheRows(before.get(), after.get(), fmt).afterCaption, "After Request");
  // Null cache info on both sides reads as not in the cache, without failing.
  EXPECT_EQ(BuildCacheRows(nullptr, nullptr, fmt).rows[0], (CacheRow{"URL In Cache?", "False", "False"}));
}

TEST(RequestDetail, GreyCaptions) {
  auto empty = wi::NewRequest(true);
  empty->SetOR_ObjectName("/plain");
  // Flags are indexed by `DetailTab`. A bare request greys every data tab but leaves Timing,
  // Content and the status tab plain.
  auto g = GreyTabCaptions(*empty);
  for (DetailTab t : {DetailTab::Headers, DetailTab::Stream, DetailTab::Cookies, DetailTab::Cache,
                      DetailTab::QueryString, DetailTab::PostData})
    EXPECT_TRUE(g[static_cast<size_t>(t)]) << DetailTabCaption(t);
  for (DetailTab t : {DetailTab::Timing, DetailTab::Content, DetailTab::HttpStatus})
    EXPECT_FALSE(g[static_cast<size_t>(t)]) << DetailTabCaption(t);

  auto r = Fixture();
  // With a cached "before" entry added, the fixture has data for every tab, so no caption greys.
  r->GetBeforeRequestCacheInfo()->SetURLInCache(true);
  g = GreyTabCaptions(*r);
  for (int i = 0; i < kDetailTabCount; ++i) EXPECT_FALSE(g[static_cast<size_t>(i)]) << i;
  EXPECT_TRUE(HasPostData(*r));
  // A URL without '?' but with '=' counts as a query string.
  empty->SetOR_ObjectName("/a=b");
  // An '=' anywhere in the object name is enough.
  EXPECT_TRUE(HasQueryString(*empty));
}

TEST(RequestDetail, CopySeparators) {
  struct Row {
    DetailGrid grid;
    int columns;
    const char* sep;
  };
  const Row rows[] = {
      {DetailGrid::RequestHeaders, 2, ":"}, {DetailGrid::ResponseHeaders, 2, ":"}, {DetailGrid::QueryParams, 2, "="},
      {DetailGrid::Cookies, 2, "="},        {DetailGrid::PostData, 2, "="},        {DetailGrid::PostData, 4, ""},
      {DetailGrid::SetCookies, 5, ""},      {DetailGrid::Cache, 3, ""},            {DetailGrid::Other, 2, ""},
  };
  // Two-column header grids copy with ':', and two-column parameter grids with '='. Any other
  // column count or grid gives "".
  for (const Row& r : rows) EXPECT_EQ(GetGridCopySeparator(r.grid, r.columns), r.sep) << static_cast<int>(r.grid);
}

TEST(RequestDetail, RawData) {
  auto r = Fixture();
  // Cookies copy the whole header line as sent, name included.
  EXPECT_EQ(*RawDataForGrid(DetailGrid::Cookies, *r), "Cookie: sid=abc123; theme=dark");  // the header value as sent
  EXPECT_EQ(*RawDataForGrid(DetailGrid::SetCookies, *r),
            "Set-Cookie: sid=xyz; Path=/; Domain=shop.example; Expires=Wed, 01 Jan 2031 00:00:00 GMT\r\n"
            "Set-Cookie: seen=1\r\n");
  // The query copies raw, still percent-encoded.
  EXPECT_EQ(*RawDataForGrid(DetailGrid::QueryParams, *r), "item=KB-1&qty=2&note=a%20b");
  EXPECT_EQ(*RawDataForGrid(DetailGrid::PostData, *r), "a=1&b=2");
  EXPECT_EQ(RawDataForGrid(DetailGrid::RequestHeaders, *r)->substr(0, 16), "POST /cart/add?i");
  // The Cache and Other grids have no raw text.
  EXPECT_FALSE(RawDataForGrid(DetailGrid::Cache, *r));
  EXPECT_FALSE(RawDataForGrid(DetailGrid::Other, *r));
}

}  // namespace
}  // namespace cv
