/*
 * Checks how a captured response body is shown: which source to use (the parsed stream, the cached
 * file, or nothing yet), which viewer kind and character set fit its content type, which tabs each
 * kind offers, and the info line above it. It also covers the text helpers that lay out XML, JSON
 * and form bodies and build browser pages, the refusal of SVG images that load other images, and
 * NotificationPause, which must resume exactly once however a load ends. Requests come from
 * Received, and file and cache cases run against the in-memory cache that CacheScope swaps in.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "ScopedEdition.h"
#include "cv/ContentView.h"
#include "plat/UrlCache.h"
#include "vx/Format.h"
#include "vx/MemStreams.h"
#include "vxtest/Deflate.h"
#include "vxtest/TempDir.h"
#include "wi/Request.h"

namespace cv {
namespace {

using K = ContentViewerKind;

// A finished request that received these bytes, parsed as the capture parses them.
vx::Ref<wi::IwiRequest> Received(const std::string& bytes, bool finished = true) {
  auto r = wi::NewRequest(true);
  r->AppendSocketRecv(bytes);
  r->SetRequest_Stage(finished ? wi::re_REQUEST_CLOSE : wi::re_REQUEST_SEND);
  // Only a finished request is parsed, so a request still in progress has no content to plan from.
  if (finished) r->PrepareContent();
  return r;
}

std::string Response(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Swaps in an in-memory URL cache for a test.
class CacheScope {
 public:
  // The previous cache is kept and put back in the destructor, so tests do not leak their cache
  // into one another.
  CacheScope() : old_(plat::SetUrlCache(cache)) {}
  ~CacheScope() { plat::SetUrlCache(old_); }
  std::shared_ptr<plat::MemoryUrlCache> cache = std::make_shared<plat::MemoryUrlCache>();

 private:
  std::shared_ptr<plat::IUrlCache> old_;
};

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(ContentPlan, ChoosesTheSourceOfTheBody) {
  wi::test::ScopedIsIEAddon standAlone(false);
  vxtest::TempDir dir;
  CacheScope scope;
  const std::string page = "<html><body>hello hello hello</body></html>";
  const std::string big = dir.Path() + "/big.htm", small = dir.Path() + "/small.htm", foreign = dir.Path() + "/x.htm",
                    link = dir.Path() + "/link.htm";
  // Three trailing blanks make big.htm larger than the body; small.htm is shorter.
  WriteFile(big, page + "   ");
  WriteFile(small, "short");
  WriteFile(foreign, page);
  ASSERT_EQ(symlink(big.c_str(), link.c_str()), 0);
  // Only big, small and the link get cache entries; x.htm stands for a file named in a log that
  // this run's cache does not know.
  for (const auto& f : {big, small, link}) {
    plat::UrlCacheEntry e;
    e.SourceUrlName = "http://x/" + f;
    e.LocalFileName = f;
    scope.cache->Put(e);
  }

  using A = ContentPlan::Action;
  struct Row {
    const char* why;
    std::string received;
    bool finished;
    std::string cacheFile;
    A action;
    std::string bytes, file;
  };
  const Row rows[] = {
      {"in progress", Response("", page), false, "", A::Waiting, "", ""},
      {"plain body", Response("Content-Type: text/html\r\n", page), true, "", A::ShowStream, page, ""},
      {"gzip body decoded once", Response("Content-Encoding: gzip\r\n", vxtest::Deflate(page, 31)), true, "",
       A::ShowStream, page, ""},
      {"nothing received", Response("", ""), true, "", A::Clear, "", ""},
      {"cache file at least as big", Response("", page), true, big, A::ShowFile, "", big},
      {"cache file smaller than the body", Response("", page), true, small, A::ShowStream, page, ""},
      {"file this run's cache does not keep (from a log)", Response("", page), true, foreign, A::ShowStream, page,
       ""},
      {"cache name that is a link", Response("", page), true, link, A::ShowStream, page, ""},
  };
  // The row's file is set as the cache's local file name. PlanContent shows the file only when the
  // cache keeps it, it is no link, and it is at least as big as the body; otherwise it streams the
  // decoded bytes.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto r = Received(row.received, row.finished);
    r->GetAfterRequestCacheInfo()->SetLocalFileName(row.cacheFile);
    const ContentPlan plan = PlanContent(*r);
    EXPECT_EQ(plan.action, row.action);
    EXPECT_EQ(plan.bytes, row.bytes);
    EXPECT_EQ(plan.file, row.file);
  }
}

TEST(ContentPlan, ContentTypeAndCharsetToViewer) {
  struct Row {
    std::string type, body;
    K kind;
    std::string charset;
  };
  // A charset in the content type wins, then one declared in the body. With none, HTML, text, CSS
  // and images default to ISO-8859-1, and XML and JSON to UTF-8.
  const Row rows[] = {
      {"text/html; charset=UTF-8", "<p>x</p>", K::Html, "UTF-8"},
      {"text/html", "<head><meta charset=\"windows-1251\"></head>", K::Html, "windows-1251"},
      {"text/html",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">", K::Html, "koi8-r"},
      {"text/html", "<p>no charset</p>", K::Html, "ISO-8859-1"},
      {"text/xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", K::Xml, "UTF-8"},
      {"application/json", "{}", K::Other, "UTF-8"},
      {"application/problem+json", "{}", K::Other, "UTF-8"},
      {"text/plain", "x", K::Text, "ISO-8859-1"},
      {"text/css", "a{}", K::Css, "ISO-8859-1"},
      {"image/png", "", K::Image, "ISO-8859-1"},
      {"application/pdf", "%PDF", K::Other, "ISO-8859-1"},
      // Only the characters of a character-set name ever reach the converter.
      {"text/html; charset=\"utf-8;/../x\"", "", K::Html, "utf-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    // The kind is chosen from the media type alone, which is the part before any ';'.
    EXPECT_EQ(ViewerKindForContentType(row.type.substr(0, row.type.find(';'))), row.kind);
    EXPECT_EQ(ContentCharset(row.type, row.body, row.kind), row.charset);
  }
  EXPECT_EQ(ContentTextUtf8("\xC3\xA9", "UTF-8"), "\xC3\xA9");
  // Bytes that are not valid UTF-8 are read one character per byte and re-encoded.
  EXPECT_EQ(ContentTextUtf8("\xE9", "UTF-8"), "\xC3\xA9");  // not UTF-8: one character a byte
  // The embedded NUL comes out as the two-byte sequence shown, instead of ending the text.
  EXPECT_EQ(ContentTextUtf8(std::string("a\0b", 3), "ISO-8859-1"), "a\xC2\xB7" "b");
}

TEST(ContentPlan, TabsPerKind) {
  using P = ContentPage;
  struct Row {
    K kind;
    std::optional<P> remembered;
    ContentTabs tabs;
  };
  // Images always open on the browser page, even when the editor was remembered. HTML, XML and
  // other kinds honour a remembered page; CSS, script and text kinds always get the editor.
  const Row rows[] = {
      {K::Image, P::Editor, {false, true, P::Browser}},  {K::Other, std::nullopt, {true, true, P::Browser}},
      {K::Html, std::nullopt, {true, true, P::Editor}},  {K::Html, P::Browser, {true, true, P::Browser}},
      {K::Xml, P::Browser, {true, true, P::Browser}},    {K::Css, P::Browser, {false, false, P::Editor}},
      {K::JavaScript, std::nullopt, {false, false, P::Editor}}, {K::Text, std::nullopt, {false, false, P::Editor}},
      {K::VBScript, std::nullopt, {false, false, P::Editor}},
  };
  for (const Row& row : rows) EXPECT_EQ(TabsForKind(row.kind, row.remembered), row.tabs) << int(row.kind);
}

TEST(ContentPlan, FileContentType) {
  // A known file extension wins over the given type. An unknown one keeps the given type, and a
  // blank type becomes application/octet-stream.
  EXPECT_EQ(ChooseFileContentType("/c/a.css", "text/plain"), "text/css");
  EXPECT_EQ(ChooseFileContentType("/c/a.unknownext", "text/plain"), "text/plain");
  EXPECT_EQ(ChooseFileContentType("/c/a.unknownext", "  "), "application/octet-stream");
}

TEST(ContentPlan, InfoLine) {
  wi::test::ScopedIsIEAddon standAlone(false);
  const std::string page(2048, 'a');
  // 2048 bytes of one letter compress far below 512: pad the raw body to 512 bytes read.
  auto gz = Received(Response("Content-Type: text/html\r\nContent-Encoding: gzip\r\n", vxtest::Deflate(page, 31)));
  gz->SetResponseContent_ReadLength(512);
  // The saving is 1 - 512/2048 = 0.75, shown as 75.00%.
  EXPECT_EQ(ContentInfoText(*gz), "text/html: 2048 bytes, gzip compressed to 512 bytes (75.00% saving)");

  auto cached = Received(Response("Content-Type: text/css\r\n", "a{}"));
  cached->SetResponseCameFromCache(true);
  cached->GetAfterRequestCacheInfo()->SetDeleted(true);
  // A body served from the cache says so, and a deleted cache entry adds (Marked Deleted).
  EXPECT_EQ(ContentInfoText(*cached), "text/css: 3 bytes came from cache(Marked Deleted)");

  auto failed = Received("");
  failed->SetSR_Result(false);
  failed->SetSR_ErrorMessage("Connection refused");
  // A failed request shows only its error message.
  EXPECT_EQ(ContentInfoText(*failed), "Connection refused");

  auto waiting = Received(Response("Content-Type: text/plain\r\n", "abc"), false);
  EXPECT_EQ(ContentInfoText(*waiting), "(None)");  // not parsed yet: no type, no size
}

TEST(ContentPlan, FormBodyLines) {
  // Plus signs become blanks and %XX escapes become bytes; both spellings of the umlaut end as the
  // same single byte.
  EXPECT_EQ(UrlDecodedLines("name=J%C3%B6rg+M&city=K%F6ln"),
            (std::vector<std::string>{"name=J\xF6rg M", "city=K\xF6ln"}));
  // A single pair, or pieces with no '=', give no lines at all.
  EXPECT_EQ(UrlDecodedLines("name=x"), std::nullopt);
  EXPECT_EQ(UrlDecodedLines("a&b"), std::nullopt);
}

TEST(ContentPages, IndentAndPages) {
  // Each tag goes on its own line, indented two spaces per level. Text stays on the line of its
  // element, and empty elements and comments do not deepen the level.
  EXPECT_EQ(IndentXml("<?xml version=\"1.0\"?><a><b>text</b><c x=\"1\"/><!-- n --><d><e/></d></a>"),
            "<?xml version=\"1.0\"?>\n<a>\n  <b>text</b>\n  <c x=\"1\"/>\n  <!-- n -->\n  <d>\n    <e/>\n  </d>\n</a>");
  EXPECT_EQ(IndentXml("</x></y>text<z"), "</x>\n</y>\ntext\n<z");  // malformed: laid out, never refused
  // Commas and braces inside JSON strings are left alone. The malformed input on the next line is
  // still laid out, with the level never going below zero.
  EXPECT_EQ(IndentJson(R"({"a":[1,2],"b":{},"c":"x,{y}"})"),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": \"x,{y}\"\n}");
  EXPECT_EQ(IndentJson("]]}{"), "\n]\n]\n}{\n  ");

  // A type with no viewer gets a page naming the type in bold. JSON and XML bodies are indented
  // and then HTML-escaped, and HTML is converted to UTF-8.
  EXPECT_NE(BrowserPage(K::Other, "application/pdf", "%PDF").find("<b>application/pdf</b>"), std::string::npos);
  EXPECT_NE(BrowserPage(K::Other, "application/json", R"({"k":"<v>"})").find("&quot;k&quot;: &quot;&lt;v&gt;"),
            std::string::npos);
  EXPECT_NE(BrowserPage(K::Xml, "text/xml", "<a><b/></a>").find("&lt;a&gt;\n  &lt;b/&gt;"), std::string::npos);
  EXPECT_EQ(BrowserPage(K::Html, "text/html", "<p>\xE9</p>"), "<p>\xC3\xA9</p>");
  const std::string huge(kRenderLimit + 10, 'x');
  const std::string page = BrowserPage(K::Html, "text/html", huge);
  // A body beyond kRenderLimit is cut, and a notice giving both sizes starts the page.
  EXPECT_TRUE(page.starts_with("<p style=")) << page.substr(0, 80);
  EXPECT_NE(page.find(vx::Format("Only the first %d of %d bytes", kRenderLimit, huge.size())), std::string::npos);
  EXPECT_NE(ImageErrorPage("image/png", "Unable to read image data").find("Unable to read image data"),
            std::string::npos);
}

TEST(ContentPages, SvgWithImagesIsNotDecoded) {
  EXPECT_EQ(ImageDecodeRefusal("\x89PNG\r\n"), std::nullopt);
  // The word image in text is not an image element, so the SVG is decoded.
  EXPECT_EQ(ImageDecodeRefusal("<svg><rect width='2' height='2'/><text>image</text></svg>"), std::nullopt);
  // Image elements are found without regard to case or a namespace prefix, and the SVG is then
  // refused.
  EXPECT_NE(ImageDecodeRefusal("<SVG><image href='/etc/x.png'/></SVG>"), std::nullopt);
  EXPECT_NE(ImageDecodeRefusal("<svg:svg><svg:image\nxlink:href='x.png'/></svg:svg>"), std::nullopt);
}

TEST(NotificationPause, ResumedOnEveryPath) {
  int suspended = 0, resumed = 0;
  // Each pause calls suspend on Begin and must call resume exactly once, with a 5000 ms time-out.
  auto make = [&] { return std::make_unique<NotificationPause>([&] { ++suspended; }, [&] { ++resumed; }, 5000); };
  {
    auto p = make();
    p->Begin(100);
    // about:blank does not count as a completion, so the pause stays active.
    p->DocumentComplete("about:blank");
    EXPECT_TRUE(p->Active());
    p->DocumentComplete("file:///tmp/x.html");
    EXPECT_FALSE(p->Active());
    p->DownloadComplete();  // a second completion resumes nothing more
  }
  EXPECT_EQ(resumed, 1);
  {
    auto p = make();
    p->Begin(100);
    p->Fail();
  }
  EXPECT_EQ(resumed, 2);
  {
    auto p = make();
    p->Begin(100);
    EXPECT_FALSE(p->Tick(5099));
    // Begin at 100 plus the 5000 ms time-out gives 5100, the first tick that resumes; 5099 does
    // not.
    EXPECT_TRUE(p->Tick(5100));  // no completion ever came: resumed after the time-out
    EXPECT_FALSE(p->Active());
  }
  EXPECT_EQ(resumed, 3);
  {
    auto p = make();
    p->Begin(100);
    // A second Begin while paused does not suspend again; five Begin calls give four suspends in
    // all, as the last check shows.
    p->Begin(200);  // a second load while paused
  }  // destroyed while loading
  // Destroying an active pause resumes it.
  EXPECT_EQ(resumed, 4);
  EXPECT_EQ(suspended, 4);
}

}  // namespace
}  // namespace cv
