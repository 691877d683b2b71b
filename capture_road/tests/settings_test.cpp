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
  EXPECT_EQ(ParseSettings(FormatSettings({true, "a\nmode=process", 0, {}})).Session, true) << "no line smuggled in";
}

// The capture the injected library belongs to from now on: read only in its own form, so that the
// queue name made of it is never a path of the text's choosing.
TEST(TaplinSettings, CarryTheCapturesIdentity) {
  const struct {
    const char* text;
    uint64_t id;
  } cases[] = {
      {"mode=process\ncapture=00000000000004d2\n", 1234},
      {"capture=00000000000004d2\r\nmode=session", 1234},
      {"capture=../../tmp/queue\n", 0},
      {"capture=4d2\n", 0},
      {"mode=session\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSettings(c.text).CaptureId, c.id) << c.text;
  TaplinSettings settings;
  settings.CaptureId = 0xfedcba9876543210u;
  EXPECT_EQ(FormatSettings(settings), "mode=process\ncapture=fedcba9876543210\n");
  EXPECT_EQ(ParseSettings(FormatSettings(settings)).CaptureId, settings.CaptureId);
  EXPECT_EQ(FormatSettings(TaplinSettings{}).find("capture="), std::string::npos) << "none: no line";
}

// The folder of the capture's queue travels as it is; one that a line break would change is not passed.
TEST(TaplinSettings, CarryTheQueueFolder) {
  EXPECT_EQ(ParseSettings("mode=session\nqueue=/run/user/1000/ombrix\n").QueueFolder, "/run/user/1000/ombrix");
  EXPECT_EQ(ParseSettings("mode=session\n").QueueFolder, "");
  for (const std::string folder : {"/run/user/1000/ombrix", "/tmp/a b=c/ombrix"}) {
    TaplinSettings settings;
    settings.QueueFolder = folder;
    EXPECT_EQ(ParseSettings(FormatSettings(settings)).QueueFolder, folder);
  }
  TaplinSettings broken;
  broken.QueueFolder = "/tmp/x\nmode=session";
  EXPECT_EQ(FormatSettings(broken), "mode=process\n") << "nothing of it passed";
}

}  // namespace
}  // namespace road
