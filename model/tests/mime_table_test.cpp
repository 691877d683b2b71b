#include "wi/MimeTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using wi::TvxMimeTable;

TvxMimeTable DefaultTable() {
  TvxMimeTable t;
  t.LoadDefaults();
  return t;
}

TEST(MimeTable, BuiltInRowsAreTheFixedTable) {
  const auto rows = wi::BuiltInMimeRows();
  ASSERT_EQ(rows.size(), 136u);
  EXPECT_EQ(rows.front(), ".aiff=audio/x-aiff");
  EXPECT_EQ(rows[12], ".mjf=audio/x-vnd.AudioExplosion.MjuiceMediaFile");
  EXPECT_EQ(rows[64], ".wmd=application/x-ms-wmd");
  EXPECT_EQ(rows[133], ".xml=text/xml");
  EXPECT_EQ(rows.back(), ".sgml=text/sgml");
}

struct Lookup {
  const char* input;
  const char* expected;
};

TEST(MimeTable, ExtensionOfTypeTakesTheLastRowOfThatType) {
  const TvxMimeTable t = DefaultTable();
  const Lookup cases[] = {
      {"text/html", ".html"},        // .htm, then .html
      {"image/jpeg", ".jpe"},        // .jpg, .jpeg, .jpe
      {"TEXT/XML", ".xml"},          // any letter case; .xml is listed twice
      {"image/x-xbitmap", ".xbm"},   // the second .xbm row still names the type
      {"image/xbm", ".xbm"},
      {"midi/mid", ".mid"},
      {"server-parsed-html", ".shtml"},
      {"video/vnd.rn-realvideo", ".rv"},
      {"text/html; charset=utf-8", ""},  // parameters are not stripped
      {" text/html", ""},
      {"application/x-javascript", ""},  // only the process-wide table adds .js
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(t.GetExtension(c.input), c.expected) << c.input;
}

TEST(MimeTable, TypeOfFileNameTakesTheFirstRowOfThatExtension) {
  const TvxMimeTable t = DefaultTable();
  const Lookup cases[] = {
      {"C:\\a\\B.PNG", "image/x-png"},
      {"pic.xbm", "image/xbm"},  // first of the two .xbm rows
      {"a.mjf", "audio/x-vnd.audioexplosion.mjuicemediafile"},  // stored lowered
      {"song.MID", "midi/mid"},
      {"x.SHTML", "server-parsed-html"},
      {"readme", "application/octet-stream"},
      {"archive.unknown", "application/octet-stream"},
      {"C:\\dir.png\\readme", "application/octet-stream"},  // the '.' is before the last '\'
      {"C:x.gif:stream", "application/octet-stream"},       // ... or before the last ':'
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"script.js", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.GetMimeType(c.input), c.expected) << c.input;
}

TEST(MimeTable, TypeOfUrlNeedsAnExtensionAtTheEnd) {
  const TvxMimeTable& t = wi::MimeTable();
  const Lookup cases[] = {
      {"http://example.com/assets/style.css", "text/css"},
      {"http://example.com/assets/style.css?v=2", ""},
      {"http://example.com/app/script.js", "application/x-javascript"},
      {"http://example.com/A/INDEX.HTM", "text/html"},
      {"http://example.com/dir.html/page", ""},  // a '/' after the last '.'
      {"C:\\site\\page.html", "text/html"},
      {"C:\\site.html\\page", ""},  // the last '.' or '\' is a '\'
      {"http://example.com/", ""},
      {"http://example.com/file.unknown", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(t.FindMimeType(c.input), c.expected) << c.input;
}

TEST(MimeTable, ProcessWideTableAddsScriptType) {
  EXPECT_EQ(&wi::MimeTable(), &wi::MimeTable());
  EXPECT_EQ(wi::GetMimeType("/srv/www/app.JS"), "application/x-javascript");
  EXPECT_EQ(wi::MimeTable().GetExtension("application/x-javascript"), ".js");
  EXPECT_EQ(wi::GetMimeType("C:\\a\\B.PNG"), "image/x-png");
  EXPECT_EQ(DefaultTable().FindMimeType("http://example.com/script.js"), "");
}

TEST(MimeTable, AddKeepsFirstExtensionAndLastTypeOwner) {
  TvxMimeTable t;
  t.Add("FOO", "Application/X-Foo");  // dot added, both lowered
  t.Add(".foo", "application/x-other");  // .foo keeps its first type
  t.Add(".bar", "application/x-foo");
  t.AddLine("baz=Text/Baz=1");  // split at the first '='
  t.AddLine(".nothing");        // no '=': an empty type
  EXPECT_EQ(t.GetMimeType("a.Foo"), "application/x-foo");
  EXPECT_EQ(t.GetExtension("application/x-foo"), ".bar");
  EXPECT_EQ(t.GetExtension("application/x-other"), ".foo");  // a repeated extension still names its type
  EXPECT_EQ(t.GetMimeType("a.baz"), "text/baz=1");
  EXPECT_EQ(t.FindMimeType("x.nothing"), "");
  EXPECT_EQ(t.GetMimeType("x.nothing"), "application/octet-stream");
  EXPECT_EQ(t.GetExtension(""), ".nothing");
}

}  // namespace
