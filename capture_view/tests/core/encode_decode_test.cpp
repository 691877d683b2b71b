/*
 * Checks EncodeDecodeOutput for each coding kind, numbered 0 to 8 by the constants below. It
 * confirms that empty input stays empty and that each kind turns a given input into an exact
 * output. Failures come back as text beginning "Error:" rather than escaping, and HexEncode and
 * HexDecode must invert each other over all 256 byte values. Only EncodeDecodeText, the throwing
 * form, is expected to raise EEncodeDecode.
 */
#include <gtest/gtest.h>

#include "cv/EncodeDecode.h"

namespace cv {
namespace {

// Kind numbers passed to EncodeDecodeOutput; each table row below depends on these matching the
// numbers the coder dispatches on.
constexpr int kList = 0, kUrlDecode = 1, kUrlEncode = 2, kB64Decode = 3, kB64Encode = 4, kHexDecode = 5,
              kHexEncode = 6, kHtmlDecode = 7, kHtmlEncode = 8;

TEST(EncodeDecode, EmptyInputGivesEmptyOutputForEveryKind) {
  // kCodingKindCount comes from the header, so a kind added there is covered by this loop
  // unchanged; the streamed kind number names the failing one.
  for (int kind = 0; kind < kCodingKindCount; ++kind) EXPECT_EQ(EncodeDecodeOutput("", kind), "") << kind;
}

// Each row pairs a kind, an input and the exact expected output; an empty expected output for
// non-empty input is what the rows' reasons give for results that are not UTF-8.
TEST(EncodeDecode, TableOfCodings) {
  struct Case {
    int kind;
    std::string_view in;
    std::string_view out;
    const char* why;
  } cases[] = {
      {kList, "http://h/p/a.php?q=a%20b&n=%C3%A9#top", "http://h/p/a.php?\r\n\r\nq=a b\r\nn=\xC3\xA9\r\n",
       "prefix up to the ?, an empty line, the decoded parameters"},
      {kList, "a%20b", "a b\r\n", "neither ? nor =: the whole text decoded"},
      {kList, "x=1&y=2", "x=1\r\ny=2\r\n", "no ?: parameters without a prefix"},
      {kList, "?&a=1", "?\r\n\r\na=1\r\n", "an empty first piece is dropped"},
      {kList, "n=%E9", "", "a Latin-1 parameter is not UTF-8"},
      {kList, "a%0Ab", "a\r\nb\r\n", "the fallback's lines end with CR LF"},
      {kUrlDecode, "%E9", "", "a single byte above 127 is not UTF-8"},
      {kUrlDecode, "%C3%A9", "\xC3\xA9", "the two bytes of the UTF-8 form give the letter"},
      {kUrlDecode, "a+b%2B", "a b+", "+ is a blank"},
      {kUrlDecode, "%zz", "Error:vxHtmlUtil.HTTPDecode: incomplete URL-encoded character: '%zz'", "malformed %"},
      {kUrlEncode, "a b/\xC3\xA9", "a%20b%2F%C3%A9", "upper-case escapes of every byte"},
      {kB64Encode, "ab", "YWI=", "one ="},
      {kB64Encode, "a", "YQ==", "two ="},
      {kB64Decode, "YWI=", "ab", "one = drops a byte"},
      {kB64Decode, "YQ==", "a", "two = drop two"},
      {kB64Decode, "YW Jj\r\nZA==", "abcd", "blanks and line breaks are dropped"},
      {kB64Decode, "YWJ", "Error:Error while calculating streamlength", "not a multiple of four"},
      {kB64Decode, "YW*j", "Error:Invalid Base64 character", "outside the alphabet"},
      {kB64Decode, "6Q==", "", "decodes to a Latin-1 byte"},
      {kHexEncode, "abc", "616263", ""},
      {kHexEncode, "\xC3\xA9", "C3A9", "upper case"},
      {kHexDecode, "61 62 63", "abc", "blanks dropped"},
      {kHexDecode, "6a6B", "jk", "either case"},
      {kHexDecode, "616", "Error:Error while calculating streamlength", "odd length"},
      {kHexDecode, "6G", "Error:Invalid hexadecimal character", "not a hex digit"},
      {kHtmlEncode, "a<\"b\">&c", "a&lt;&quot;b&quot;&gt;&amp;c", ""},
      {kHtmlDecode, "a&lt;&quot;b&quot;&gt;&amp;c", "a<\"b\">&c", ""},
      {kHtmlDecode, "&eacute;", "", "an entity above 127 gives a Latin-1 byte"},
  };
  // The message carries the kind, the input and the row's reason, so a failing row can be found
  // without counting entries.
  for (const auto& c : cases)
    EXPECT_EQ(EncodeDecodeOutput(c.in, c.kind), c.out) << "kind " << c.kind << " on \"" << c.in << "\": " << c.why;
}

// Kind 9 is one past the last constant above: the output form reports it as text, while the text
// form throws even for -1.
TEST(EncodeDecode, UnknownKindIsAnErrorNotACrash) {
  EXPECT_EQ(EncodeDecodeOutput("x", 9), "Error:Unknown coding: 9");
  EXPECT_THROW(EncodeDecodeText("x", -1), EEncodeDecode);
}

TEST(EncodeDecode, HexRoundTripsEveryByte) {
  std::string all;
  // On platforms where char is signed, 128 to 255 become negative chars, so the round trip must
  // not depend on the sign of char.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(HexDecode(HexEncode(all)), all);
}

}  // namespace
}  // namespace cv
