/*
 * Checks the vx case folds: the wide fold on chosen code points, the 8-bit folds against the wide
 * one, that folding twice changes nothing for any 16-bit unit, and the text equality, order and
 * lower-casing helpers built on these folds.
 */
#include "vx/CaseFold.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(CaseFold, WideLettersFoldToTheirSmallForm) {
  // Each row maps one unit to one unit: 0x00DF and 0x00B5 stay, 0x1E9E folds to 0x00DF, and lone
  // surrogates pass through unchanged.
  struct Case {
    char16_t in, out;
  } cases[] = {
      {u'A', u'a'},       {u'Z', u'z'},       {u'a', u'a'},       {u'@', u'@'},       {u'[', u'['},
      {0x00C9, 0x00E9},   {0x00DE, 0x00FE},   {0x00D7, 0x00D7},   {0x00DF, 0x00DF},   {0x00B5, 0x00B5},
      {0x00FF, 0x00FF},   {0x0100, 0x0101},   {0x0101, 0x0101},   {0x0130, u'i'},     {0x0178, 0x00FF},
      {0x03A3, 0x03C3},   {0x03C2, 0x03C2},   {0x0401, 0x0451},   {0x0414, 0x0434},   {0x0531, 0x0561},
      {0x1E9E, 0x00DF},   {0x212A, u'k'},     {0x2160, 0x2170},   {0xFF21, 0xFF41},   {0xFF41, 0xFF41},
      {0xD800, 0xD800},   {0xDC00, 0xDC00},   {0xFFFF, 0xFFFF},   {0x4E2D, 0x4E2D},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldWide(c.in), c.out) << std::hex << int(c.in);
}

TEST(CaseFold, EightBitFoldIsTheWideFoldOnLatin1AndStaysThere) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The wide fold must equal FoldLatin1's result read as an unsigned byte, so every Latin-1 unit
    // folds to a unit inside Latin-1; 0x00FF, for one, stays 0x00FF.
    EXPECT_EQ(FoldWide(static_cast<char16_t>(b)), static_cast<unsigned char>(FoldLatin1(c))) << b;
    EXPECT_EQ(FoldAscii(c), b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c) << b;
  }
}

TEST(CaseFold, FoldingTwiceChangesNothing) {
  for (int u = 0; u < 0x10000; ++u) {
    const auto c = static_cast<char16_t>(u);
    // ASSERT stops at the first bad unit instead of reporting up to 65536 failures.
    ASSERT_EQ(FoldWide(FoldWide(c)), FoldWide(c)) << std::hex << u;
  }
}

TEST(CaseFold, TextEqualityAndOrder) {
  EXPECT_TRUE(SameTextAscii("Content-Type", "content-TYPE"));
  EXPECT_FALSE(SameTextAscii("\xC9t\xC9", "\xE9t\xE9"));
  EXPECT_TRUE(SameTextLatin1("\xC9t\xC9", "\xE9T\xE9"));
  EXPECT_FALSE(SameTextLatin1("abc", "abcd"));
  EXPECT_TRUE(SameTextWide(u"\u0394\u0436 Stra\u00DFE", u"\u03B4\u0416 STRA\u00DFe"));
  // The fold is one unit to one unit, so the sharp s never matches a two-letter spelling.
  EXPECT_FALSE(SameTextWide(u"stra\u00DFe", u"STRASSE"));

  EXPECT_LT(CompareAnsi("B", "a", false), 0);
  // With the flag true, case is ignored: 'B' (0x42) sorts below 'a' (0x61) as it stands, but above
  // it once folded to 'b'.
  EXPECT_GT(CompareAnsi("B", "a", true), 0);
  EXPECT_EQ(CompareAnsi("ABC", "abc", true), 0);
  EXPECT_LT(CompareAnsi("ab", "abc", true), 0);
  EXPECT_GT(CompareAnsi("\xE9", "z", false), 0);  // bytes compare unsigned
  EXPECT_LT(CompareWide(u"\u0416", u"\u0436", false), 0);
  EXPECT_EQ(CompareWide(u"\u0416x", u"\u0436X", true), 0);
  EXPECT_GT(CompareWide(u"b", u"", true), 0);

  EXPECT_EQ(LowerCaseLatin1("AbC\xC0\xD7"), "abc\xE0\xD7");
  EXPECT_EQ(LowerCaseWide(u"\u0130STANBUL"), u"istanbul");
}

}  // namespace
}  // namespace vx
