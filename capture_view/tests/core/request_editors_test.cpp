/*
 * Checks the request editors' free helpers and two models. The query editor parses a URL's query
 * into name/value rows and writes them back. The post-data editor parses and builds url-encoded or
 * multipart bodies. Each model test loads text with SetURL or SetPostData, reads or replaces the
 * public rows vector, then builds text with BuildQueryString, BuildPostData or GetResult.
 * Post-data tests pass FixedNow so that a generated boundary is predictable and bodies can be
 * compared byte for byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/RequestEditors.h"
#include "vx/Exceptions.h"

namespace cv {
namespace {

// Multipart detection ignores case and accepts the type with or without parameters. It rejects
// other multipart subtypes and any text not starting with the type.
TEST(RequestEditors, ContentTypesAndUrls) {
  struct Case {
    const char* type;
    bool multipart;
  };
  const Case types[] = {
      {"multipart/form-data; boundary=x", true},
      {"Multipart/Form-Data", true},
      {"MULTIPART/MIXED;boundary=y", true},
      {"multipart/related; boundary=z", false},  // only form-data and mixed count
      {" multipart/form-data", false},           // the type must begin the text
      {"application/x-www-form-urlencoded", false},
      {"", false},
  };
  // Streaming c.type names the failing case in the test output.
  for (const Case& c : types) EXPECT_EQ(IsMultipartContentType(c.type), c.multipart) << c.type;

  // Everything from the first '?' is dropped, so a second '?' inside the query does not matter. A
  // URL that starts with '?' leaves an empty base.
  EXPECT_EQ(URLWithoutQuery("http://h/p?a=1?b=2"), "http://h/p");
  EXPECT_EQ(URLWithoutQuery("http://h/p"), "http://h/p");
  EXPECT_EQ(URLWithoutQuery("?x"), "");
}

TEST(QueryEditor, RowsAndResult) {
  struct Case {
    const char* why;
    std::string url;
    std::vector<QueryRow> rows;
    std::string result;  // OK pressed on the grid without edits
  };
  // Each case checks both directions: what SetURL decodes into rows and what GetResult re-encodes.
  // The spelling can change on the way, e.g. %20 comes back as '+' and %2F as lowercase %2f.
  const Case cases[] = {
      {"no query: the '?' is always written", "http://h/p", {}, "http://h/p?"},
      {"a percent-encoded blank is decoded and written back as '+'",
       "http://h/p?a=1&b=x%20y",
       {{"a", "1"}, {"b", "x y"}},
       "http://h/p?a=1&b=x+y"},
      {"items and their halves are trimmed", "http://h/p?%20a%20=%201%20", {{"a", "1"}}, "http://h/p?a=1"},
      {"an item without '=' has an empty value",
       "http://h/p?flag&n=2",
       {{"flag", ""}, {"n", "2"}},
       "http://h/p?flag=&n=2"},
      {"the fragment is not part of the query", "http://h/p?q=1#top", {{"q", "1"}}, "http://h/p?q=1"},
      {"names and values are form-encoded", "http://h/p?a%2Fb=c%26d", {{"a/b", "c&d"}}, "http://h/p?a%2fb=c%26d"},
  };
  for (const Case& c : cases) {
    // A fresh model per case keeps one case's rows out of the next.
    QueryEditorModel m;
    m.SetURL(c.url);
    EXPECT_EQ(m.rows, c.rows) << c.why;
    EXPECT_EQ(m.GetResult(), c.result) << c.why;
  }
}

TEST(QueryEditor, EditedRowsRawTextAndRepeatedUrl) {
  QueryEditorModel m;
  m.SetURL("http://h/p?a=1");
  // Rows are replaced directly, as the grid would do; the first and third rows have no name and
  // must vanish from the output.
  m.rows = {{"", "lost"}, {"b", "2"}, {"", ""}, {"c", "a b"}};
  // Rows without a name are left out and no '&' leads or doubles.
  EXPECT_EQ(m.BuildQueryString(), "b=2&c=a+b");
  EXPECT_EQ(m.GetResult(), "http://h/p?b=2&c=a+b");
  // The raw tab's text is taken as it is.
  EXPECT_EQ(m.GetResult(std::string_view("x=%41 y")), "http://h/p?x=%41 y");
  // The same URL again changes nothing; another one reloads.
  m.SetURL("http://h/p?a=1");
  // Four rows means the edited grid survived reloading the identical URL.
  EXPECT_EQ(m.rows.size(), 4u);
  m.SetURL("http://h/q?z=9");
  EXPECT_EQ(m.rows, (std::vector<QueryRow>{{"z", "9"}}));
  EXPECT_EQ(m.BaseURL(), "http://h/q");
  // Raw -> grid round trip.
  m.SetQueryText(m.BuildQueryString() + "&k=%7e");
  EXPECT_EQ(m.rows, (std::vector<QueryRow>{{"z", "9"}, {"k", "~"}}));
}

// 2026-12-15 02:10:05, the user's default date format: "2026/12/15 02:10:05".
vx::DateTime FixedNow() { return vx::DateTime{46371 + (2 * 3600 + 10 * 60 + 5) / 86400.0}; }
const std::string kFixedBoundary = "---------------------------MjAyNi8xMi8xNSAwMjoxMDowNQ";

TEST(PostDataEditor, NewBoundary) {
  // 27 hyphens, then the Base64 text of the date and time without its "==" padding.
  EXPECT_EQ(NewBoundary(FixedNow), kFixedBoundary);
  const std::string now = NewBoundary();
  ASSERT_GT(now.size(), kBoundaryPrefix.size());
  EXPECT_EQ(now.substr(0, 27), std::string(27, '-'));
  // The part after the 27 hyphens must contain none of the Base64 symbols '+', '/' or '='.
  EXPECT_EQ(now.find_first_of("+/=", 27), std::string::npos) << now;
}

TEST(PostDataEditor, MultipartBytes) {
  // The model is built with an empty content type, so it has no boundary of its own and generates
  // one from FixedNow.
  PostDataEditorModel m("", FixedNow);
  m.multipart = true;
  m.rows = {{"upload", PostRowType::File, "/home/u/report.pdf", ""}, {"title", PostRowType::Parameter, "Q3", ""}};
  const std::string b = kFixedBoundary;
  // Each part is '--' plus boundary and CRLF, then headers, a blank line, and the content with
  // CRLF; the body ends with '--' boundary '--' CRLF. A File row gets a filename attribute and a
  // Content-Type matching the file name's extension in these cases. It also gets a placeholder
  // instead of the file's bytes.
  EXPECT_EQ(m.BuildPostData(),
            "--" + b +
                "\r\n"
                "Content-Disposition: form-data; name=\"upload\"; filename=\"/home/u/report.pdf\"\r\n"
                "Content-Type: application/pdf\r\n"
                "\r\n"
                "<file content placeholder>\r\n"
                "--" +
                b +
                "\r\n"
                "Content-Disposition: form-data; name=\"title\"\r\n"
                "\r\n"
                "Q3\r\n"
                "--" +
                b + "--\r\n");
  // The generated content type has no blank after ';', unlike the types kept from input in
  // BoundaryKeptOrRegenerated.
  EXPECT_EQ(m.ContentType(), "multipart/form-data;boundary=" + b);

  // No rows: an empty body (the content type still names the new boundary).
  m.rows.clear();
  EXPECT_EQ(m.BuildPostData(), "");

  // Quotes, CR and LF in names and file names cannot break the part's header.
  m.rows = {{"a\"b\r\nX-Evil: 1", PostRowType::File, "c:\\x\"y.txt", ""}, {"", PostRowType::Parameter, "v", ""}};
  const std::string body = m.BuildPostData();
  // Double quotes, CR and LF inside the quoted name and filename become %22, %0D and %0A. The
  // colon and backslash stay as written.
  EXPECT_NE(body.find("name=\"a%22b%0D%0AX-Evil: 1\"; filename=\"c:\\x%22y.txt\"\r\nContent-Type: text/plain\r\n"),
            std::string::npos)
      << body;
  // A row without a name is still written.
  EXPECT_NE(body.find("name=\"\"\r\n\r\nv\r\n"), std::string::npos) << body;
}

TEST(PostDataEditor, BoundaryKeptOrRegenerated) {
  struct Case {
    const char* why;
    std::string type;
    bool regenerate;
    std::string boundary, resultType;
  };
  // The content type expected whenever a boundary is made rather than kept.
  const std::string made = "multipart/form-data;boundary=" + kFixedBoundary;
  // A boundary is kept only when the type is multipart, boundary is its first parameter and
  // regenerateBoundary is off. In that case the content type comes back unchanged, quotes
  // included, while the body uses the unquoted value.
  const Case cases[] = {
      {"kept from the parameters", "multipart/form-data; boundary=abc123", false, "abc123",
       "multipart/form-data; boundary=abc123"},
      {"kept, quotes removed", "multipart/mixed; boundary=\"q r\"", false, "q r", "multipart/mixed; boundary=\"q r\""},
      {"regenerated when asked", "multipart/form-data; boundary=abc123", true, kFixedBoundary, made},
      {"no multipart type: a new one", "application/x-www-form-urlencoded", false, kFixedBoundary, made},
      {"no leading boundary parameter: a new one", "multipart/form-data; charset=utf-8", false, kFixedBoundary, made},
  };
  for (const Case& c : cases) {
    PostDataEditorModel m(c.type, FixedNow);
    m.multipart = true;
    m.regenerateBoundary = c.regenerate;
    m.rows = {{"n", PostRowType::Parameter, "v", ""}};
    EXPECT_EQ(m.BuildPostData(), "--" + c.boundary + "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--" +
                                     c.boundary + "--\r\n")
        << c.why;
    EXPECT_EQ(m.ContentType(), c.resultType) << c.why;
  }
}

TEST(PostDataEditor, LoadGridByContentType) {
  // Two parts under boundary XyZ; the file part's content holds bare LFs, which belong to the
  // content and not to the framing.
  const std::string multipartBody =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
      "Quarterly report\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"q3.csv\"\r\n"
      "Content-Type: text/csv\r\n\r\n"
      "a,b\n1,2\r\n"
      "--XyZ--\r\n";
  struct Case {
    const char* why;
    std::string type, body;
    bool multipart;
    std::vector<PostDataRow> rows;
  };
  // The content type picks the parser: an empty or url-encoded type reads name=value pairs, a
  // multipart type reads parts, and any other type yields no rows. A file part's row keeps the
  // file name as its value. Its attributes hold the part's remaining header lines plus the blank
  // line.
  const Case cases[] = {
      {"empty body, empty type: no rows, no Type column", "", "", false, {}},
      {"no type reads a query string",
       "",
       "a=1&b=x+y",
       false,
       {{"a", PostRowType::Parameter, "1", ""}, {"b", PostRowType::Parameter, "x y", ""}}},
      {"url-encoded",
       "application/x-www-form-urlencoded; charset=utf-8",
       "k=%41",
       false,
       {{"k", PostRowType::Parameter, "A", ""}}},
      {"multipart: a parameter and a file",
       "multipart/form-data; boundary=XyZ",
       multipartBody,
       true,
       {{"title", PostRowType::Parameter, "Quarterly report", ""},
        {"file", PostRowType::File, "q3.csv", "Content-Type: text/csv\r\n\r\n"}}},
      {"another type: no rows", "application/json", "{\"a\":1}", false, {}},
      {"multipart, empty body: no rows, no error", "multipart/form-data", "", true, {}},
  };
  for (const Case& c : cases) {
    PostDataEditorModel m(c.type);
    m.SetPostData(c.body);
    EXPECT_EQ(m.multipart, c.multipart) << c.why;
    EXPECT_EQ(m.rows, c.rows) << c.why;
  }
}

TEST(PostDataEditor, LoadErrorsAndRepeatedBody) {
  PostDataEditorModel noBoundary("multipart/form-data");
  // A multipart type without a boundary parameter cannot split a nonempty body, so loading throws
  // a validation error. With an empty body the table above shows no error.
  EXPECT_THROW(noBoundary.SetPostData("--x\r\n"), vx::EvxValidation);

  PostDataEditorModel m("application/x-www-form-urlencoded");
  m.SetPostData("a=1");
  // NewRow is static and gives a File row, even in a url-encoded model.
  m.rows.push_back(PostDataEditorModel::NewRow());
  EXPECT_EQ(m.rows.back().type, PostRowType::File);  // a new row starts as a File row
  m.SetPostData("a=1");                              // the same body: nothing
  EXPECT_EQ(m.rows.size(), 2u);
}

TEST(PostDataEditor, RawTextLines) {
  // BodyToLines turns each CRLF into LF and leaves lone CR and LF alone. LinesToBody turns every
  // LF, with or without a preceding CR, into CRLF, so a body framed only with CRLF survives the
  // round trip.
  EXPECT_EQ(BodyToLines("a\r\nb\rc\n\r\n"), "a\nb\rc\n\n");
  EXPECT_EQ(LinesToBody("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
  const std::string body = "--b\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--b--\r\n";
  EXPECT_EQ(LinesToBody(BodyToLines(body)), body);
}

TEST(PostDataEditor, RoundTrips) {
  // Url-encoded: grid -> raw -> grid.
  PostDataEditorModel form("");
  form.SetPostData("a=1&b=x%20y");
  // A nameless row is dropped from the url-encoded body whatever its type or value. Because
  // multipart is off, the content type becomes the url-encoded one.
  form.rows.push_back({"", PostRowType::File, "ignored", ""});
  const std::string raw = form.BuildPostData();
  EXPECT_EQ(raw, "a=1&b=x+y");
  EXPECT_EQ(form.ContentType(), "application/x-www-form-urlencoded");
  form.LoadGrid(raw);
  EXPECT_EQ(form.rows, (std::vector<PostDataRow>{{"a", PostRowType::Parameter, "1", ""},
                                                 {"b", PostRowType::Parameter, "x y", ""}}));

  // Multipart: the written body reads back into the same rows (file rows hold the file name).
  PostDataEditorModel multi("", FixedNow);
  multi.multipart = true;
  multi.rows = {{"f", PostRowType::File, "/tmp/a.txt", ""}, {"t", PostRowType::Parameter, "hello", ""}};
  const std::string body = multi.BuildPostData();
  multi.LoadGrid(body);
  ASSERT_EQ(multi.rows.size(), 2u);
  EXPECT_EQ(multi.rows[0].type, PostRowType::File);
  EXPECT_EQ(multi.rows[0].value, "/tmp/a.txt");
  // Reading a written file part back stores, as attributes, the Content-Type line the writer
  // chose, followed by the blank line.
  EXPECT_EQ(multi.rows[0].attributes, "Content-Type: text/plain\r\n\r\n");
  EXPECT_EQ(multi.rows[1], (PostDataRow{"t", PostRowType::Parameter, "hello", ""}));
  // The raw tab's text wins over the rows.
  EXPECT_EQ(multi.GetResult(std::string_view("raw")), "raw");
  EXPECT_EQ(multi.GetResult(), body);
}

}  // namespace
}  // namespace cv
