// The page scan and URL resolution: the cases pages really contain.
#include <gtest/gtest.h>

#include "wh/HtmlScan.h"

namespace {

using wh::ResourceKind;

TEST(ResolveUrl, Table) {
  struct Case {
    const char* base;
    const char* ref;
    // Comparing with nullptr tells the two kinds of case apart: a URL that is not fetched must
    // yield no value at all.
    const char* expected;  // nullptr: not fetched
    const char* why;
  } cases[] = {
      {"http://h/a/b/page", "img.png", "http://h/a/b/img.png", "relative to the page's folder"},
      {"http://h/a/b/page", "../frame/1", "http://h/a/frame/1", "parent segment"},
      {"http://h/a/b/page", "./x/../y", "http://h/a/b/y", "dot segments removed"},
      {"http://h/a/b/page", "/root.js", "http://h/root.js", "root-relative"},
      {"https://h:8443/p?q=1", "//cdn.example/x.css", "https://cdn.example/x.css", "scheme-relative keeps https"},
      {"http://h/p?q=1", "?r=2", "http://h/p?r=2", "query only"},
      {"http://h/p#top", "", "http://h/p", "empty reference is the page without fragment"},
      {"http://h/p", "http://other:81/z#frag", "http://other:81/z", "absolute, fragment dropped"},
      {"http://h/p", "  /spaced.png ", "http://h/spaced.png", "blanks around the reference"},
      {"http://h/p", "data:image/png;base64,AAAA", nullptr, "data URL is not fetched"},
      {"http://h/p", "javascript:void(0)", nullptr, "script URL is not fetched"},
      {"http://h/p", "mailto:a@b", nullptr, "mail address"},
      {"http://h/a/", "../../../up", "http://h/up", "cannot climb above the root"},
  };
  // Each case carries its reason, which is printed on failure. A missing value stops the test, so
  // the dereference on the next line only runs with a value present.
  for (const Case& c : cases) {
    auto got = wh::ResolveUrl(c.base, c.ref);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.why;
      EXPECT_EQ(*got, c.expected) << c.why;
    } else {
      EXPECT_FALSE(got.has_value()) << c.why;
    }
  }
}

// The brackets of an IPv6 host are removed. The scheme matches in any case, while the host keeps
// its case and loses the "user@" part. http without a port takes 80, and an empty path becomes
// "/".
TEST(SplitUrl, PortsHostsAndRefusals) {
  auto a = wh::SplitUrl("https://[::1]:8443/x?y");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->Secure);
  EXPECT_EQ(a->Host, "::1");
  EXPECT_EQ(a->Port, 8443);
  EXPECT_EQ(a->PathQuery, "/x?y");
  auto b = wh::SplitUrl("HTTP://user@Example.org");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Host, "Example.org");
  EXPECT_EQ(b->Port, 80);
  EXPECT_EQ(b->PathQuery, "/");
  // Refused: any scheme but http and https, port 0, a port above 65535, an empty host, and a URL
  // without "//".
  EXPECT_FALSE(wh::SplitUrl("ftp://h/"));
  EXPECT_FALSE(wh::SplitUrl("http://h:0/"));
  EXPECT_FALSE(wh::SplitUrl("http://h:99999/"));
  EXPECT_FALSE(wh::SplitUrl("http://:80/"));
  EXPECT_FALSE(wh::SplitUrl("about:blank"));
}

TEST(ScanHtml, TitleResourcesAndText) {
  const char* html =
      "<!DOCTYPE html><html><head><TITLE>  A &amp; B\n &#x263A; </TITLE>"
      "<link rel=stylesheet href='s.css'><script src=\"a.js\"></script>"
      "<script>var s = '<img src=\"not-a-resource.png\">';</script>"
      "<style>p { background: url(x.png) }</style></head>"
      "<body><h1>Head</h1><!-- <img src=commented.png> --><p>One &lt;two&gt;</p>"
      "<img src=pic.png><IMG SRC=pic.png><img alt='no source'><iframe src=\"f.html\"></iframe>"
      "<frame src=data:text/html,x></body></html>";
  const wh::ScannedPage page = wh::ScanHtml(html, "http://h/dir/page.html");
  // Entities are decoded, and the run of blanks and the newline inside the title collapse to one
  // space, trimmed at both ends.
  EXPECT_EQ(page.Title, "A & B \xE2\x98\xBA");
  // Only link stylesheets, script src, img src and frame src count. Text inside an inline script,
  // CSS url() values, comments and an img without src give nothing, and the data: frame is dropped
  // as ResolveUrl refuses it.
  const std::vector<wh::PageResource> expected{
      {ResourceKind::StyleSheet, "http://h/dir/s.css"},
      {ResourceKind::Script, "http://h/dir/a.js"},
      {ResourceKind::Image, "http://h/dir/pic.png"},  // once, though named twice
      {ResourceKind::Frame, "http://h/dir/f.html"},
  };
  EXPECT_EQ(page.Resources, expected);
  // Visible text only, one line per block, with entities decoded; the title, scripts, style and
  // comments are left out.
  EXPECT_EQ(page.Text, "Head\nOne <two>");
}

TEST(ScanHtml, BrokenMarkupNeverFails) {
  for (const char* html : {"<", "<img src=", "<img src='unterminated", "<title>no end", "<!-- open", "<script src=x.js>",
                           "a < b > c", "<<<>>>", "&#99999999;&#;&amp"}) {
    const wh::ScannedPage page = wh::ScanHtml(html, "http://h/");
    // Broken input yields a result, never a failure; at most one resource, as from the unclosed
    // script tag.
    EXPECT_LE(page.Resources.size(), 1u) << html;
  }
  // A numeric reference beyond the valid range becomes the three-byte sequence shown. An unknown
  // name and an "&amp" without its semicolon stay as written.
  EXPECT_EQ(wh::DecodeEntities("&#99999999;&unknown;&amp"), "\xEF\xBF\xBD&unknown;&amp");
}

TEST(ScanHtml, ResourceCountIsCapped) {
  std::string html;
  // Every name is distinct, so duplicate removal plays no part and only the cap cuts the list.
  for (size_t i = 0; i < wh::kMaxResources + 50; ++i) html += "<img src=i" + std::to_string(i) + ".png>";
  EXPECT_EQ(wh::ScanHtml(html, "http://h/").Resources.size(), wh::kMaxResources);
}

}  // namespace
