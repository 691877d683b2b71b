// The settings text the injector hands to the library.
#include "road/Settings.h"

#include <gtest/gtest.h>

namespace road {
namespace {

TEST(TaplinSettings, ParsesWhatItFormats) {
  struct Case {
    const char* text;
    bool session;
    const char* exclude;
  };
  const Case cases[] = {
      {"", false, ""},
      {"mode=session\n", true, ""},
      {"mode=process\nexclude=a.exe;\"my app\"\n", false, "a.exe;\"my app\""},
      {"exclude=x=y\r\nmode=session", true, "x=y"},        // CRLF, '=' in a value, no final newline
      {"unknown=1\nnonsense\nmode=SESSION\n", false, ""},  // unknown lines ignored; exact words only
  };
  for (const Case& c : cases) {
    const TaplinSettings s = ParseSettings(c.text);
    EXPECT_EQ(s.Session, c.session) << c.text;
    EXPECT_EQ(s.Exclude, c.exclude) << c.text;
    const TaplinSettings again = ParseSettings(FormatSettings(s));
    EXPECT_EQ(again.Session, s.Session);
    EXPECT_EQ(again.Exclude, s.Exclude);
  }
  EXPECT_EQ(ParseSettings(FormatSettings({true, "a\nmode=process"})).Session, true) << "no line smuggled in";
}

}  // namespace
}  // namespace road
