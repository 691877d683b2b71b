#include <gtest/gtest.h>

#include "cv/HexText.h"

namespace cv {
namespace {

TEST(HexText, IsHexTextAndTheThreeStateTextBox) {
  struct Case {
    const char* text;
    bool hex;
  } cases[] = {
      {"41 42", true}, {"4142aF", true},  {"  0 ", true}, {"", false}, {"   ", false},  // trimmed empty
      {"4G", false},   {"41\t42", false},  // only the blank counts as a separator
      {"0x41", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHexText(c.text), c.hex) << c.text;
    // Undetermined decides by the text; checked and unchecked are taken as they are.
    EXPECT_EQ(ResolveIsText(TriState::Undetermined, c.text), !c.hex) << c.text;
    EXPECT_TRUE(ResolveIsText(TriState::Checked, c.text));
    EXPECT_FALSE(ResolveIsText(TriState::Unchecked, c.text));
  }
}

TEST(HexText, HexDigitsToBytesAndBack) {
  EXPECT_EQ(HexTextToBytes("41 42"), "AB");
  EXPECT_EQ(HexTextToBytes("4142 0a"), std::string("AB\n"));
  EXPECT_EQ(HexTextToBytes("414"), std::string("A\x04"));  // an odd last digit is a whole byte
  EXPECT_EQ(HexTextToBytes("14 24", /*swapNibbles=*/true), "AB");
  EXPECT_EQ(BytesToHexText(std::string("AB\n\xff", 4)), "41 42 0a ff");
  EXPECT_EQ(DataFromText("41 42", /*isText=*/true), "41 42");
  EXPECT_EQ(DataFromText("41 42", /*isText=*/false), "AB");
}

TEST(HexText, TheThreeOffsetFormats) {
  struct Case {
    std::string_view format;
    std::uint64_t offset, maxOffset;
    const char* shown;
  } cases[] = {
      {kOffsetFormatHex, 0x1f, 0xfff, "0x01f"},  // automatic width: digits of the largest offset
      {kOffsetFormatHex, 0, 0, "0x0"},
      {kOffsetFormatDec, 42, 5, "0000000042"},  // ten digits whatever the size
      {kOffsetFormatOct, 8, 0777, "o010"},
  };
  for (const auto& c : cases) {
    const auto f = ParseOffsetFormat(c.format);
    ASSERT_TRUE(f) << c.format;
    EXPECT_EQ(FormatOffset(*f, c.offset, c.maxOffset), c.shown) << c.format;
  }
  EXPECT_FALSE(ParseOffsetFormat("10:"));   // no suffix bar
  EXPECT_FALSE(ParseOffsetFormat("!z:|"));  // no radix
}

TEST(HexText, GotoAnswers) {
  // Caret 32 in 256 bytes.
  struct Case {
    const char* answer;
    std::optional<std::uint64_t> target;
  } cases[] = {
      {"+0x10", 48},       {"!1", 255},           {"-4", 28},
      {"20", 20},          {"$ff", 255},          {"o17", 15},
      {"+1000", 255},      {"-1000", 0},          {"!1000", 0},
      {"9999", 255},  // clamped to the data
      {"", std::nullopt},  {"  ", std::nullopt},  {"x", std::nullopt},
      {"+", std::nullopt}, {"0xg", std::nullopt}, {"99999999999999999999999", std::nullopt},  // too big for 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(ParseGotoAnswer(c.answer, 32, 256), c.target) << c.answer;
  EXPECT_EQ(ParseGotoAnswer("!1", 0, 0), 0u);  // no data: the only place is 0
}

}  // namespace
}  // namespace cv
