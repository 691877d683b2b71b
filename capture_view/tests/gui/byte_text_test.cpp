#include <gtest/gtest.h>

#include "cvqt/utils/ByteText.h"

namespace cvqt {
namespace {

TEST(ByteText, OneCharacterAByteAndNulMasked) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const QString shown = BytesToUiText(all);
  ASSERT_EQ(shown.size(), 256);
  EXPECT_EQ(shown[0], QChar(kMaskChar));
  for (int b = 1; b < 256; ++b) EXPECT_EQ(shown[b].unicode(), b);
  // Every byte but NUL comes back unchanged; NUL comes back as the mask character's byte.
  std::string back = all;
  back[0] = '\xb7';
  EXPECT_EQ(UiTextToBytes(shown), back);
  EXPECT_EQ(UiTextToBytes(QString::fromUtf8("a\xe2\x82\xac")), "a?");  // beyond Latin-1
  // The UTF-8 form is the same text.
  EXPECT_EQ(QString::fromStdString(BytesToUiUtf8(all)), shown);
  EXPECT_EQ(BytesToUiUtf8(std::string("\xc3\xa9\0", 3), /*utf8=*/true), "\xc3\xa9\xc2\xb7");
}

}  // namespace
}  // namespace cvqt
