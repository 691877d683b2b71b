#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vx/Exceptions.h"
#include "wi/WinInetUtil.h"

namespace {

using namespace std::string_literals;

struct Case {
  std::string input;
  std::string expected;
};

// ---- Texts ----------------------------------------------------------------------------------------

TEST(WinInetUtil, FormatSizeUsesUnitsAndTwoDecimalsOnlyForFractions) {
  const struct {
    int32_t bytes;
    const char* expected;
  } cases[] = {
      {0, "0 "},
      {999, "999 "},
      {-5, "-5 "},
      {1000, "1 K"},
      {1500, "1.50 K"},
      {1005, "1.00 K"},  // the double nearest 1.005 lies just below it
      {999999, "1000.00 K"},
      {1000000, "1000 K"},
      {1000001, "1.00 M"},
      {2000000, "2 M"},
      {2500000, "2.50 M"},
      {2147483647, "2147.48 M"},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::FormatSize(c.bytes), c.expected) << c.bytes;
}

TEST(WinInetUtil, FormatElapsedTimeAbsoluteAndRelative) {
  const struct {
    uint32_t ms;
    const char* absolute;
    const char* relative;
  } cases[] = {
      {3723004, "01:02:03.004", "+01:02:3.004 s"},
      {5, "00:00:00.005", "+0.005 s"},
      {0, "00:00:00.000", "+0.000 s"},
      {61000, "00:01:01.000", "+01:1.000 s"},
      {3600999, "01:00:00.999", "+01:0.999 s"},  // minutes of 0 are left out
      {45296789, "12:34:56.789", "+12:34:56.789 s"},
      {4294967295u, "1193:02:47.295", "+1193:02:47.295 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wi::FormatElapsedTime(c.ms, false), c.absolute) << c.ms;
    EXPECT_EQ(wi::FormatElapsedTime(c.ms, true), c.relative) << c.ms;
  }
}

// ---- HTTP start lines ---------------------------------------------------------------------------

TEST(WinInetUtil, IsHTTPStartLineForRequestsAndResponses) {
  const struct {
    const char* line;
    bool asRequest;
    bool asResponse;
  } cases[] = {
      {"GET / HTTP/1.1", true, false},
      {"GET  /  HTTP/1.1", true, false},
      {" GET / HTTP/1.1 ", true, false},
      {"HTTP/1.1 200 OK", false, true},
      {"HTTP/1.1 404 Not Found", false, true},
      {"HTTP/1.1 200", false, false},
      {"GET / http/1.1", false, false},
      {"http/1.1 200 OK", false, false},
      {"GET / HTTP/1.1 extra", false, false},
      {"GET\t/\tHTTP/1.1", false, false},  // only blanks separate
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wi::IsHTTPStartLine(c.line, false), c.asRequest) << c.line;
    EXPECT_EQ(wi::IsHTTPStartLine(c.line, true), c.asResponse) << c.line;
  }
}

TEST(WinInetUtil, SplitStartLineKeepsThreePieces) {
  const struct {
    const char* line;
    const char* part1;
    const char* part2;
    const char* part3;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", "HTTP/1.1", "404", "Not"},
      {"GET  /index.html   HTTP/1.0", "GET", "/index.html", "HTTP/1.0"},
      {"a b c", "a", "b", "c"},
  };
  for (const auto& c : cases) {
    const auto [part1, part2, part3] = wi::SplitStartLine(c.line);
    EXPECT_EQ(part1, c.part1) << c.line;
    EXPECT_EQ(part2, c.part2) << c.line;
    EXPECT_EQ(part3, c.part3) << c.line;
  }
}

TEST(WinInetUtil, SplitStartLineWithFewerPiecesRaisesTheIndexError) {
  const Case cases[] = {
      {"GET /", "List index out of bounds (2)"},
      {"  GET   ", "List index out of bounds (1)"},
      {"", "List index out of bounds (0)"},
  };
  for (const auto& c : cases) {
    try {
      wi::SplitStartLine(c.input);
      ADD_FAILURE() << "no error for " << c.input;
    } catch (const wi::EListIndexError& e) {
      EXPECT_EQ(e.Message(), c.expected) << c.input;
    }
  }
}

// ---- Query strings and URL coding ---------------------------------------------------------------

TEST(WinInetUtil, ExtractQueryString) {
  const Case cases[] = {
      {"http://h/p?a=1#top", "a=1"},
      {"http://h/p?a=1&b=2", "a=1&b=2"},
      {"a=1&b=2", "a=1&b=2"},
      {"http://h/p", ""},
      {"http://h/p#x=1", "http://h/p#x=1"},  // no '?': the whole text when it has '='
      {"/p?", ""},
      {"/p?#a=1", ""},
      {"/p?a=1?b=2#c#d", "a=1?b=2"},
      {"/p#frag?a=1", "a=1"},  // the first '?' counts, even inside a fragment
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::ExtractQueryString(c.input), c.expected) << c.input;
}

TEST(WinInetUtil, URLDecodeReadsPercentPlusAndUnicodeForms) {
  const Case cases[] = {
      {"%u00E9", "\xE9"s},
      {"%u00e9x", "\xE9x"s},
      {"a%u0041b", "aAb"},
      {"%u0000", "\0"s},
      {"%u20AC", "?"},  // outside the 8-bit code page
      {"%u00FF%FF", "\xFF\xFF"s},
      {"a+b%20c%%d", "a b c%d"},
      {"%%u0041", "%u0041"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::URLDecode(c.input), c.expected) << c.input;
}

TEST(WinInetUtil, URLDecodeRejectsBrokenEscapes) {
  const std::string incomplete = "vxHtmlUtil.HTTPDecode: incomplete URL-encoded character";
  const Case cases[] = {
      {"%u00", incomplete},
      {"%u", incomplete},
      {"%u00G9", incomplete},
      {"%u+0E9", incomplete},
      {"%U00E9", incomplete + ": '%U0'"},  // only a lower-case 'u' starts the form
      {"%zz", incomplete + ": '%zz'"},
      {"abc%4", incomplete},
  };
  for (const auto& c : cases) {
    try {
      wi::URLDecode(c.input);
      ADD_FAILURE() << "no error for " << c.input;
    } catch (const vx::EvxValidation& e) {
      EXPECT_EQ(e.Message(), c.expected) << c.input;
    }
  }
}

TEST(WinInetUtil, SafeURLDecodeKeepsUndecodableText) {
  const Case cases[] = {
      {"%zz", "%zz"},
      {"a+%u00", "a+%u00"},
      {"a+%41", "a A"},
      {"%u00E9", "\xE9"s},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::SafeURLDecode(c.input), c.expected) << c.input;
}

TEST(WinInetUtil, FormURLEncodeUsesPlusAndLowerCaseHex) {
  const Case cases[] = {
      {"a b/c@d", "a+b%2fc@d"},
      {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
      {"~+&=%#", "%7e%2b%26%3d%25%23"},
      {"\xE9\xFF\n"s, "%e9%ff%0a"},
      {"ab\0cd"s, "ab"},  // ends at the first zero byte
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::FormURLEncode(c.input), c.expected) << c.input;
}

TEST(WinInetUtil, LooksLikeFormDataNeedsAmpersandAndEquals) {
  EXPECT_TRUE(wi::LooksLikeFormData("a=1&b=2"));
  EXPECT_TRUE(wi::LooksLikeFormData("&="));
  EXPECT_FALSE(wi::LooksLikeFormData("a=1"));
  EXPECT_FALSE(wi::LooksLikeFormData("a&b"));
  EXPECT_FALSE(wi::LooksLikeFormData(""));
}

TEST(WinInetUtil, SplitAtCharSplitsAtTheFirst) {
  const struct {
    char ch;
    const char* text;
    const char* left;
    const char* right;
  } cases[] = {
      {'=', "a=b=c", "a", "b=c"}, {'=', "=x", "", "x"}, {'=', "x=", "x", ""},
      {'=', "abc", "abc", ""},    {':', "", "", ""},
  };
  for (const auto& c : cases) {
    const auto [left, right] = wi::SplitAtChar(c.ch, c.text);
    EXPECT_EQ(left, c.left) << c.text;
    EXPECT_EQ(right, c.right) << c.text;
  }
}

// ---- WinINet error names ------------------------------------------------------------------------

TEST(WinInetUtil, ErrorNameTableCoversItsRangesOnce) {
  const std::pair<uint32_t, uint32_t> ranges[] = {{12001, 12033}, {12036, 12050}, {12052, 12053},
                                                  {12110, 12112}, {12130, 12138}, {12150, 12171}};
  std::vector<uint32_t> expected;
  for (const auto& [first, last] : ranges) {
    for (uint32_t code = first; code <= last; ++code) expected.push_back(code);
  }
  std::vector<uint32_t> codes;
  std::set<std::string_view> names;
  for (const auto& e : wi::WinInetErrorNames()) {
    codes.push_back(e.Code);
    names.insert(e.Name);
    EXPECT_TRUE(e.Name.starts_with("ERROR_INTERNET_") || e.Name.starts_with("ERROR_HTTP_") ||
                e.Name.starts_with("ERROR_FTP_") || e.Name.starts_with("ERROR_GOPHER_"))
        << e.Name;
  }
  EXPECT_EQ(codes, expected);
  EXPECT_EQ(codes.size(), 84u);
  EXPECT_EQ(names.size(), 84u);
}

TEST(WinInetUtil, ErrorNameLookUp) {
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {12002, "ERROR_INTERNET_TIMEOUT"},
      {12029, "ERROR_INTERNET_CANNOT_CONNECT"},
      {12150, "ERROR_HTTP_HEADER_NOT_FOUND"},
      {12171, "ERROR_INTERNET_FAILED_DUETOSECURITYCHECK"},
      {12001, "ERROR_INTERNET_OUT_OF_HANDLES"},
      {12034, ""},
      {12051, ""},
      {12172, ""},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::WinInetErrorName(c.code), c.name) << c.code;
}

}  // namespace
