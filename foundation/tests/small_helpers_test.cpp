// The strict small helpers every layer shares (the hook library too): trimming, identifier text, the
// monotonic clock and the deferred never-destroyed holder. None allocates, raises or changes errno.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "vx/Clock.h"
#include "vx/GuidText.h"
#include "vx/NoDestructor.h"
#include "vx/Trim.h"

namespace vx {
namespace {

TEST(Trim, BlanksAndChosenCharacters) {
  struct Case {
    std::string_view text, blanks, chars, set;
  };
  const Case cases[] = {
      {"", "", "", " \t"},
      {"   ", "", "", " "},
      {" \t a b \r\n", "a b", "a b \r\n", " \t"},
      {"\x01x\x1f", "x", "\x01x\x1f", " \t"},
      {"\r\nkey = v\t", "key = v", "key = v", " \t\r\n"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", " "},  // a Latin-1 no-break space is not a blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimBlanks(c.text), c.blanks) << c.text;
    EXPECT_EQ(TrimChars(c.text, c.set), c.chars) << c.text;
  }
  static_assert(TrimBlanks("  x ") == "x");
}

TEST(GuidText, BracedUpperCaseInByteOrder) {
  std::array<uint8_t, 16> b{0x6F, 0xA4, 0xE6, 0xCA, 0xC8, 0xB3, 0x0F, 0xA2, 0xFF, 0xCE, 0x77, 0x47, 0x23, 0xB4, 0xF6, 0xB3};
  char text[kGuidTextLength + 1];
  EXPECT_EQ(FormatGuidText(b, text), "{6FA4E6CA-C8B3-0FA2-FFCE-774723B4F6B3}");
  EXPECT_EQ(text[kGuidTextLength], '\0');
  MarkRandomGuid(b);
  EXPECT_EQ(FormatGuidText(b, text), "{6FA4E6CA-C8B3-4FA2-BFCE-774723B4F6B3}") << "version 4, standard variant";
}

TEST(MonotonicMs, NeverGoesBackAndKeepsErrno) {
  errno = EAGAIN;
  const uint64_t a = MonotonicMs();
  const uint64_t b = MonotonicMs();
  EXPECT_LE(a, b);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(DeferredNoDestructor, BuildsOnlyWhenMadeAndNeverDestroys) {
  struct Counted {
    explicit Counted(int* alive) : alive(alive) { ++*alive; }
    ~Counted() { --*alive; }
    int* alive;
  };
  int alive = 0;
  {
    DeferredNoDestructor<Counted> holder;
    EXPECT_EQ(alive, 0);
    Counted* made = holder.Make(&alive);
    EXPECT_EQ(made->alive, &alive);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 1) << "the holder's end leaves the object alone";
}

}  // namespace
}  // namespace vx
