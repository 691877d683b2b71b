/*
 * These tests check which desktop entries are offered for a MIME type and how an entry's Exec line
 * becomes an argument vector. The fixture builds a throwaway XDG tree with one config folder and
 * two data folders, home listed before system. It writes application entries, a MIME cache and a
 * mimeapps.list, and removes everything in TearDown. GetOpenWithPrograms is tested against
 * removed, hidden, non-application and added associations. BuildOpenWithArgv is tested against
 * quoting, field codes, escapes and malformed lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cv/OpenWith.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// A fake desktop database in a temporary folder: two data folders and a config folder.
class FakeDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes the process id so concurrent test runs do not share it. remove_all
    // first clears anything left by an aborted run.
    root_ = fs::temp_directory_path() / ("ombrix-openwith-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    dirs_.config = {(root_ / "config").string()};
    dirs_.data = {(root_ / "home").string(), (root_ / "system").string()};
    Write("system/applications/viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=XML Viewer\nName[de]=XML-Betrachter\nExec=xmlview --read-only %f\n");
    Write("system/applications/editor.desktop",
          "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=\"/opt/my editor/bin/ed\" %U --new\n");
    Write("system/applications/gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\n");
    // The user's copy hides the system's entry.
    Write("home/applications/gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\nHidden=true\n");
    Write("system/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=http://x/\n");
    // The cache lists four entries for text/xml; only editor.desktop survives the filtering that
    // follows.
    Write("system/applications/mimeinfo.cache",
          "[MIME Cache]\ntext/xml=viewer.desktop;gone.desktop;link.desktop;editor.desktop;\n");
    // editor.desktop is the default, and viewer.desktop is explicitly removed even though the
    // cache lists it.
    Write("config/mimeapps.list",
          "[Default Applications]\ntext/xml=editor.desktop\n[Removed Associations]\ntext/xml=viewer.desktop;\n");
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path root_;
  XdgDirs dirs_;
};

TEST_F(FakeDesktop, ProgramsForAType) {
  const auto apps = GetOpenWithPrograms(MimeTypeForExtension(".xml"), dirs_);
  ASSERT_EQ(apps.size(), 1u);  // viewer removed, gone hidden, link not an application
  EXPECT_EQ(apps[0].name, "Text Editor");
  EXPECT_EQ(apps[0].id, "editor.desktop");
  // Rewriting mimeapps.list drops both the default and the removal. Viewer returns through the
  // added association and editor now comes only from the cache, while gone stays hidden and link
  // stays excluded, giving two entries.
  Write("config/mimeapps.list", "[Added Associations]\ntext/xml=viewer.desktop\n");
  const auto again = GetOpenWithPrograms("text/xml", dirs_);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].name, "XML Viewer");  // an added association comes before the cache
  // An unknown type yields an empty list rather than an error.
  EXPECT_TRUE(GetOpenWithPrograms("image/x-none", dirs_).empty());
}

TEST(OpenWith, ArgumentListsNeverGoThroughAShell) {
  // The space, semicolon and $(x) would split or expand under a shell. Every expected vector keeps
  // the path as a single element.
  const std::string file = "/tmp/ombrix-0/Edit_TEMP a;b $(x).txt";
  struct Case {
    const char* exec;
    std::optional<std::vector<std::string>> argv;
  } cases[] = {
      {"xmlview --read-only %f", std::vector<std::string>{"xmlview", "--read-only", file}},
      {"\"/opt/my editor/bin/ed\" %U --new", std::vector<std::string>{"/opt/my editor/bin/ed", file, "--new"}},
      {"viewer", std::vector<std::string>{"viewer", file}},                      // no field code: the file goes last
      {"sh -c \"cat %f\"", std::vector<std::string>{"sh", "-c", "cat ", file}},  // a code inside quotes is dropped
      {"tool --icon %i %c %k %F %F", std::vector<std::string>{"tool", "--icon", file}},
      {"a \"say \\\"hi\\\"\" 100%%", std::vector<std::string>{"a", "say \"hi\"", "100%", file}},
      {"broken \"quote %f", std::nullopt},
      {"  ", std::nullopt},
  };
  // Only the Exec field differs between cases. A nullopt result marks a line that cannot be
  // parsed, such as an unclosed quote or a blank command.
  for (const auto& c : cases) EXPECT_EQ(BuildOpenWithArgv({"x.desktop", "X", c.exec, ""}, file), c.argv) << c.exec;
}

}  // namespace
}  // namespace cv
