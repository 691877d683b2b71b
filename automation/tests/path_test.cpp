// File names of automation methods.
#include <gtest/gtest.h>

#include <filesystem>

#include "oa/AutomationPath.h"
#include "vx/Exceptions.h"
#include "vxtest/Errors.h"

namespace {

TEST(ResolveAutomationPath, Table) {
  const std::string cwd = std::filesystem::current_path().string();
  const std::string base = "/home/u/Documents/Kestrova/OmbrixV3";
  struct Row {
    const char* why;
    const char* name;
    std::string expected;
  };
  // Relative names join the base with one slash, backslashes become slashes and dot segments
  // resolve; a leading slash or backslash counts as absolute, while a drive-letter name does not
  // and lands under the current folder.
  const Row rows[] = {
      {"relative with backslashes joins the base", "logs\\a.xml", base + "/logs/a.xml"},
      {"relative with slashes", "logs/a.xml", base + "/logs/a.xml"},
      {"plain name", "a.xml", base + "/a.xml"},
      {"dot segments resolved", "logs/../x/./a.xml", base + "/x/a.xml"},
      {"leading backslash is not joined", "\\logs\\a.xml", "/logs/a.xml"},
      {"absolute is not joined, only normalised", "/tmp/x/../a.xml", "/tmp/a.xml"},
      {"a drive letter is not joined: made absolute against the current folder", "C:\\a.xml",
       cwd + "/C:/a.xml"},
  };
  for (const Row& row : rows) EXPECT_EQ(oa::ResolveAutomationPath(row.name, base), row.expected) << row.why;
  // A base ending in a slash still gives a single slash before the name.
  EXPECT_EQ(oa::ResolveAutomationPath("a.xml", base + "/"), base + "/a.xml") << "one delimiter only";
}

TEST(ResolveAutomationPath, EmptyOrBlankNameRaises) {
  // The empty name and spaces only raise the same exception.
  for (const char* name : {"", "   "}) {
    EXPECT_EQ(vxtest::Raised([&] { oa::ResolveAutomationPath(name, "/base"); }),
              "Exception: QVStringUtil.PathIsRelative: the empty string is not a valid path");
  }
}

TEST(ResolveAutomationPath, BaseIsTheDocumentsDataFolder) {
  EXPECT_TRUE(oa::AutomationBaseFolder().ends_with("/Kestrova/OmbrixV3"));
}

}  // namespace
