/*
 * These tests cover the helpers behind the POST-data view. They check the one-line type and size
 * summary and form-post detection. They also check that url-encoded and multipart bodies, nested
 * ones included, become name/value grid rows with an error string on failure. Further tests cover
 * display truncation, chunked, gzip and deflate decoding under a global inflate cap, XML-body
 * detection, and a decoded-body cache that must follow whichever request it is given.
 */
#include <gtest/gtest.h>

#include <string>

#include "cv/PostData.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/ZLibStreams.h"
#include "vxtest/Deflate.h"
#include "wi/Request.h"

namespace cv {
namespace {

TEST(PostData, InfoLine) {
  // Empty inputs give the bare labels with no "0 bytes".
  EXPECT_EQ(PostInfoText("", 0), "MimeType:\tSize:");
  EXPECT_EQ(PostInfoText("application/json", 24), "MimeType:application/json\tSize:24 bytes");
  auto get = wi::NewRequest(true);
  get->GetRequestHeaders()->Add("GET / HTTP/1.1");
  // The method is read from the first request header line, so a GET request gets the non-POST
  // text.
  EXPECT_EQ(PostInfoText(*get), "MimeType:(Non-Post method)\tSize:");
  // The method and the multipart type are compared case-insensitively, and an empty content type
  // counts as a form post; PUT never does.
  EXPECT_TRUE(IsFormPost("post", ""));
  EXPECT_TRUE(IsFormPost("POST", "Multipart/Form-Data"));
  EXPECT_FALSE(IsFormPost("POST", "application/json"));
  EXPECT_FALSE(IsFormPost("PUT", "application/x-www-form-urlencoded"));
}

// Two parts share boundary XyZ: a plain field, then a file part with its own Content-Type, closed
// by the final boundary.
const std::string kMultipart =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
    "Quarterly report\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"q3.csv\"\r\n"
    "Content-Type: text/csv\r\n\r\n"
    "a,b\n1,2\r\n"
    "--XyZ--\r\n";

TEST(PostData, GridTable) {
  struct Case {
    const char* what;
    std::string body, header, type;
    bool urlEncoded;
    std::vector<PostGridRow> rows;
    bool error;
  };
  // The "pics" part itself holds a multipart/mixed body with inner boundary "in" and one file
  // part.
  const std::string nestedBody =
      "--out\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
      "--out\r\nContent-Disposition: form-data; name=\"pics\"\r\nContent-Type: multipart/mixed; boundary=in\r\n\r\n"
      "--in\r\nContent-Disposition: form-data; name=\"p1\"; filename=\"x.txt\"\r\n\r\nx\r\n--in--\r\n"
      "\r\n--out--\r\n";
  // The url-encoded case decodes both %20 and + to a space. A file part's value becomes a
  // placeholder, with its remaining part headers, blank line included, kept as attributes.
  const Case cases[] = {
      {"url-encoded", "name=Jo%20rg+K&n=2", "application/x-www-form-urlencoded", "application/x-www-form-urlencoded",
       true, {{"name", "Jo rg K", "", ""}, {"n", "2", "", ""}}, false},
      {"multipart with a file", kMultipart, "multipart/form-data; boundary=XyZ", "multipart/form-data", false,
       {{"title", "Quarterly report", "", ""}, {"file", "<Place Holder for File>", "q3.csv", "Content-Type: text/csv\r\n\r\n"}},
       false},
      {"cut mid-part", kMultipart.substr(0, 60), "multipart/form-data; boundary=XyZ", "multipart/form-data", false,
       {{"(None)", "(No POST data)", "", ""}}, true},
      {"no boundary", kMultipart, "multipart/form-data", "multipart/form-data", false,
       {{"(None)", "(No POST data)", "", ""}}, true},
      {"empty", "", "", "", false, {{"(None)", "(No POST data)", "", ""}}, false},
  };
  for (const Case& c : cases) {
    const PostGrid g = BuildPostGrid(c.body, c.header, c.type);
    EXPECT_EQ(g.urlEncoded, c.urlEncoded) << c.what;
    ASSERT_EQ(g.rows.size(), c.rows.size()) << c.what;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(g.rows[i].name, c.rows[i].name) << c.what;
      EXPECT_EQ(g.rows[i].value, c.rows[i].value) << c.what;
      EXPECT_EQ(g.rows[i].fileName, c.rows[i].fileName) << c.what;
      EXPECT_EQ(g.rows[i].attributes, c.rows[i].attributes) << c.what;
    }
    EXPECT_EQ(!g.error.empty(), c.error) << c.what << ": " << g.error;
  }
  const PostGrid nested = BuildPostGrid(nestedBody, "multipart/form-data; boundary=out", "multipart/form-data");
  // Only the first three rows are checked: the inner file part becomes its own row right after
  // "pics".
  ASSERT_GE(nested.rows.size(), 3u) << nested.error;
  EXPECT_EQ(nested.rows[0].name, "a");
  EXPECT_EQ(nested.rows[1].name, "pics");
  EXPECT_EQ(nested.rows[2].value, "<Place Holder for File>");
  EXPECT_EQ(nested.rows[2].fileName, "x.txt");
}

TEST(PostData, Truncation) {
  // Exactly 3072 characters pass unchanged; 5000 are cut to 3072 with "..." appended.
  EXPECT_EQ(TruncateForDisplay(std::string(3072, 'v')), std::string(3072, 'v'));
  const std::string shown = TruncateForDisplay(std::string(5000, 'v'));
  EXPECT_EQ(shown, std::string(3072, 'v') + "...");
}

TEST(PostData, Decoding) {
  // The transfer encoding is trimmed but compared case-sensitively, while the content encoding
  // ignores case. br is not decoded.
  EXPECT_TRUE(NeedsBodyDecoding(" chunked ", ""));
  EXPECT_FALSE(NeedsBodyDecoding("Chunked", ""));  // exact
  EXPECT_TRUE(NeedsBodyDecoding("", "gzip"));
  EXPECT_TRUE(NeedsBodyDecoding("", "DEFLATE"));
  EXPECT_FALSE(NeedsBodyDecoding("", "br"));

  // The chunk sizes are hex 5 and 6, and the zero-size chunk ends the body.
  EXPECT_EQ(DecodeRequestBody("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "chunked", ""), "hello world");
  // A damaged chunk header keeps what came before it.
  EXPECT_EQ(DecodeRequestBody("5\r\nhello\r\nzz\r\nmore", "chunked", ""), "hello");
  EXPECT_EQ(DecodeRequestBody(vxtest::Gzip("{\"a\":1}"), "", "gzip"), "{\"a\":1}");
  EXPECT_EQ(DecodeRequestBody(vxtest::Deflate("x=1", 15), "", "deflate"), "x=1");
  // Corrupt data: the body as sent.
  EXPECT_EQ(DecodeRequestBody("not gzip", "", "gzip"), "not gzip");
}

TEST(PostData, InflatingIsCapped) {
  // A small body that claims far more: inflating stops at the cap and keeps what it made.
  const int64_t old = vx::GetMaxInflatedSize();
  // The cap is process-wide, so it is lowered to 1 MiB only around this one call and then
  // restored.
  vx::SetMaxInflatedSize(int64_t{1} << 20);
  // Eight MiB of one repeated byte compresses at level 9 to a small body.
  const std::string bomb = vxtest::Gzip(std::string(size_t{8} << 20, 'A'), 9);
  const std::string out = DecodeRequestBody(bomb, "", "gzip");
  vx::SetMaxInflatedSize(old);
  EXPECT_LE(out.size(), size_t{1} << 20);
  // A result above 512 KiB shows that inflating kept its partial output instead of returning the
  // raw body.
  EXPECT_GT(out.size(), size_t{512} << 10);
}

TEST(PostData, LargeDeclaredPartIsCapped) {
  // A part that declares 200 MB but sends a few bytes: the grid shows what was sent.
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"big\"; filename=\"big.bin\"\r\nContent-Length: 209715200\r\n\r\n"
      "abc\r\n--B--\r\n";
  const PostGrid g = BuildPostGrid(body, "multipart/form-data; boundary=B", "multipart/form-data");
  ASSERT_EQ(g.rows.size(), 1u) << g.error;
  EXPECT_EQ(g.rows[0].fileName, "big.bin");
}

TEST(PostData, XmlDetection) {
  // The first two cases show that blank lines may precede the declaration, but spaces on its own
  // line may not. The second argument forces a true result.
  EXPECT_TRUE(LooksLikeXmlBody("\r\n  \r\n<?xml version=\"1.0\"?><a/>", false));
  EXPECT_FALSE(LooksLikeXmlBody("  <?xml version=\"1.0\"?>", false));  // not at the first character
  EXPECT_FALSE(LooksLikeXmlBody("a=1", false));
  EXPECT_TRUE(LooksLikeXmlBody("a=1", true));
}

TEST(PostData, DecodedBodyFollowsTheRequest) {
  auto gz = wi::NewRequest(true);
  gz->GetRequestHeaders()->Add("POST /a HTTP/1.1");
  gz->GetRequestHeaders()->Add("Content-Encoding: gzip");
  const std::string packed = vxtest::Gzip("first body");
  gz->GetPostData()->WriteString(packed);
  // The length is set to the size of the gzip bytes actually written.
  gz->SetSR_OptionalLength(static_cast<uint32_t>(packed.size()));
  auto plain = wi::NewRequest(true);
  plain->GetPostData()->WriteString("second");
  plain->SetSR_OptionalLength(6);

  // Alternating requests proves the cache is keyed to the request rather than reused. After Clear,
  // passing true returns the stored bytes undecoded.
  DecodedBodyCache cache;
  EXPECT_EQ(cache.Get(*gz, false), "first body");
  EXPECT_EQ(cache.Get(*plain, false), "second");  // never the first request's body
  EXPECT_EQ(cache.Get(*gz, false), "first body");
  cache.Clear();
  EXPECT_EQ(cache.Get(*gz, true), packed);  // the add-on shows the body as sent
}

}  // namespace
}  // namespace cv
