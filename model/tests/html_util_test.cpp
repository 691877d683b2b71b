/*
 * Tests the URL and HTML coders: HTTPEncode and URLEncode escape every byte outside the unreserved
 * set, HTTPDecode reads %XX escapes and '+' and raises EvxValidation on broken ones, the
 * query-list routines split and join at '&' with decoding or encoding per line, and HTMLEncode and
 * HTMLDecode map bytes through a fixed entity table. Rows are run through the Case helpers from
 * TestCases.h, and a seeded random test checks that each decoder undoes its encoder.
 */
#include "wi/HtmlUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "TestCases.h"
#include "vx/Exceptions.h"
#include "vx/StringList.h"

namespace {

using namespace std::string_literals;

using wi::test::Case;

// Both encoders are held to the same rows; bytes at or above 0x80 and the zero byte come out as
// uppercase hex escapes.
TEST(HtmlUtil, HTTPEncodeEscapesAllButUnreservedBytes) {
  const Case cases[] = {
      {"a b&c=d/e~", "a%20b%26c%3Dd%2Fe~"},
      {"AZaz09!'()*-._~", "AZaz09!'()*-._~"},
      {"+%", "%2B%25"},
      {"\xE9\xFF"s, "%E9%FF"},
      {"\0\n"s, "%00%0A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wi::HTTPEncode(c.input), c.expected) << c.input;
    EXPECT_EQ(wi::URLEncode(c.input), c.expected) << c.input;
  }
}

// "%%" is read as one literal '%', so "a+b%41%%" traces to "a", " ", "b", "A", "%".
TEST(HtmlUtil, HTTPDecodeReadsEscapesAndPlus) {
  const Case cases[] = {
      {"a+b%41%%", "a bA%"},
      {"%e9%E9%aF", "\xE9\xE9\xAF"s},
      {"%00x", "\0x"s},
      {"%%41", "%41"},  // "%%" first, then plain text
      {"100%25", "100%"},
      {"%2B+", "+ "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::HTTPDecode(c.input), c.expected) << c.input;
}

// A '%' with fewer than two characters after it gets the bare message; a non-hex character appends
// the three characters read, so "x%1Gy" reports '%1G'. In "%%%" the first two give '%' and the
// last is cut short.
TEST(HtmlUtil, HTTPDecodeRejectsBrokenEscapes) {
  const std::string incomplete = "vxHtmlUtil.HTTPDecode: incomplete URL-encoded character";
  wi::test::ExpectMessages<vx::EvxValidation>(
      {
          {"100%", incomplete},
          {"%4", incomplete},
          {"ab%4", incomplete},
          {"%%%", incomplete},
          {"%G1", incomplete + ": '%G1'"},
          {"x%1Gy", incomplete + ": '%1G'"},
          {"%+20", incomplete + ": '%+2'"},
      },
      wi::HTTPDecode);
}

using wi::test::Lines;
using wi::test::ListOf;

// Every '&' ends a line, so a leading or trailing '&' gives an empty line, while empty input gives
// none; ExpectLists also checks that the list's old line is replaced.
TEST(HtmlUtil, QueryStringToListSplitsAtAmpersandsAndDecodes) {
  wi::test::ExpectLists(
      {
          {"q=a+b%26c&n=%41", {"q=a b&c", "n=A"}},
          {"&x", {"", "x"}},
          {"a=1&", {"a=1", ""}},
          {"a&&b", {"a", "", "b"}},
          {" a = 1 &\"b\"", {" a = 1 ", "\"b\""}},  // blanks and quotes are plain characters
          {"%00=%FF", {"\0=\xFF"s}},
          {"", {}},
      },
      wi::QueryStringToList);
}

TEST(HtmlUtil, QueryStringToListRaisesOnABrokenEscape) {
  const auto list = vx::NewStringList();
  try {
    wi::QueryStringToList("a=1&b=%G1", list.get());
    ADD_FAILURE() << "no error";
  } catch (const vx::EvxValidation& e) {
    EXPECT_EQ(e.Message(), "vxHtmlUtil.HTTPDecode: incomplete URL-encoded character: '%G1'");
  }
}

// A failing line leaves the list as it was, even the line before it, so all three texts survive
// "c%2"; once that line is fixed, every line decodes.
TEST(HtmlUtil, HTTPDecodeListChangesNothingWhenALineFails) {
  const auto list = ListOf({"a%20b", "c%2", "d+e"});
  EXPECT_THROW(wi::HTTPDecodeList(list.get()), vx::EvxValidation);
  EXPECT_EQ(list->ToArray(), (Lines{"a%20b", "c%2", "d+e"}));
  list->Put(1, "c%21");
  wi::HTTPDecodeList(list.get());
  EXPECT_EQ(list->ToArray(), (Lines{"a b", "c!", "d e"}));
}

// Only lines holding '=' are encoded: the name before the first '=' and the value after it are
// escaped apart, so a later '=' becomes %3D and the first stays.
TEST(HtmlUtil, QueryListToStringEncodesNamesAndValues) {
  const struct {
    Lines lines;
    std::string text;
  } cases[] = {
      {{"q=a b", "flag"}, "q=a%20b&flag"},
      {{"a=b=c"}, "a=b%3Dc"},
      {{"=v", "n="}, "=v&n="},
      {{"\xE9t\xE9=\xFF&", "raw a&b"}, "%E9t%E9=%FF%26&raw a&b"},  // a line without '=' stays as it is
      {{"", "x=1"}, "&x=1"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::QueryListToString(ListOf(c.lines).get()), c.text) << c.text;
}

// "k=a=b+c" survives because the value's '=' and '+' are escaped on the way out and decoded on the
// way back.
TEST(HtmlUtil, QueryListsRoundTripThroughTheirText) {
  const Lines cases[] = {
      {"q=a b&c", "n=100%", "e=\xE9", "empty="},
      {"=v", "k=a=b+c"},
      {"only=1"},
  };
  for (const auto& lines : cases) {
    const auto list = vx::NewStringList();
    wi::QueryStringToList(wi::QueryListToString(ListOf(lines).get()), list.get());
    EXPECT_EQ(list->ToArray(), lines) << wi::QueryListToString(ListOf(lines).get());
  }
}

// The routine's name picks which call gets the null list; each must raise its own message naming
// the parameter.
TEST(HtmlUtil, QueryListRoutinesRefuseANullList) {
  wi::test::ExpectMessages<vx::EvxValidation>(
      {
          {"QueryListToString", "vxHtmlUtil.QueryListToString: parameter \"Query\" is nil"},
          {"QueryStringToList", "vxHtmlUtil.QueryStringToList: parameter \"Lines\" is nil"},
          {"HTTPDecodeList", "vxHtmlUtil.HTTPDecodeList: parameter \"Lines\" is nil"},
      },
      [](const std::string& routine) {
        if (routine == "QueryListToString") wi::QueryListToString(nullptr);
        if (routine == "QueryStringToList") wi::QueryStringToList("a=1", nullptr);
        if (routine == "HTTPDecodeList") wi::HTTPDecodeList(nullptr);
      });
}

TEST(HtmlUtil, HTMLEncodeAndDecodeUseTheEntityTable) {
  const Case pairs[] = {
      {"a<\"b\">&c", "a&lt;&quot;b&quot;&gt;&amp;c"},
      {"it's", "it&apos;s"},
      {"\xA0\xA9\xE9\xFF"s, "&nbsp;&copy;&eacute;&yuml;"},
      {"\xC6\xD0\xDE\xDF\xF7"s, "&AElig;&ETH;&THORN;&szlig;&divide;"},
      {"\x7F\x80\x9F plain"s, "\x7F\x80\x9F plain"s},
      {"", ""},
  };
  for (const auto& c : pairs) {
    EXPECT_EQ(wi::HTMLEncode(c.input), c.expected) << c.input;
    EXPECT_EQ(wi::HTMLDecode(c.expected), c.input) << c.expected;
  }
}

// Decoding is a single pass: "&amp;quot;" yields "&quot;", not a quote. Only an exact,
// case-sensitive name from the table, closed by ';', is replaced.
TEST(HtmlUtil, HTMLDecodeIsOnePassAndExact) {
  const Case cases[] = {
      {"&amp;quot;", "&quot;"},
      {"&amp;lt;", "&lt;"},
      {"&&lt;", "&<"},
      {"&amp&lt;", "&amp<"},
      {"&#233;&#xE9;", "&#233;&#xE9;"},  // numeric references stay
      {"&AMP;&Quot;", "&AMP;&Quot;"},    // names are case-sensitive
      {"&Eacute;&eacute;", "\xC9\xE9"s},
      {"&nbsp &;&", "&nbsp &;&"},
      {"&euro;&hellip;", "&euro;&hellip;"},  // not in the table
  };
  for (const auto& c : cases) EXPECT_EQ(wi::HTMLDecode(c.input), c.expected) << c.input;
}

// Each of the 256 bytes is encoded alone; any that changes must become one entity that decodes
// back, and 101 distinct entities must appear.
TEST(HtmlUtil, EntityTableHasOneEntityForEach101Characters) {
  std::set<std::string> entities;
  for (int b = 0; b < 256; ++b) {
    const std::string c(1, static_cast<char>(b));
    const std::string e = wi::HTMLEncode(c);
    if (e == c) continue;
    EXPECT_TRUE(e.front() == '&' && e.back() == ';') << b;
    EXPECT_EQ(wi::HTMLDecode(e), c) << e;
    entities.insert(e);
  }
  EXPECT_EQ(entities.size(), 101u);
}

// The fixed seed makes the 400 strings the same on every run; failures print the HTTP-encoded
// input so unprintable bytes show.
TEST(HtmlUtil, DecodeInvertsEncodeOnRandomBytes) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> length(0, 48);
  // Half of the bytes come from the characters the coders treat specially.
  const std::string special = "%+&;<>\"'#aA0 \xA0\xE9\xFF";
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::uniform_int_distribution<size_t> specialByte(0, special.size() - 1);
  for (int n = 0; n < 400; ++n) {
    std::string x(static_cast<size_t>(length(rng)), '\0');
    for (char& c : x) c = (rng() & 1) ? special[specialByte(rng)] : static_cast<char>(anyByte(rng));
    ASSERT_EQ(wi::HTTPDecode(wi::HTTPEncode(x)), x) << wi::HTTPEncode(x);
    ASSERT_EQ(wi::HTMLDecode(wi::HTMLEncode(x)), x) << wi::HTTPEncode(x);
  }
}

}  // namespace
