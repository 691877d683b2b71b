#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/Settings.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"

namespace plat {
namespace {

const char kStdKey[] = "\\Software\\KestrovaSoft\\OmbrixStd\\3.x\\Properties";
const char kAddonKey[] = "\\Software\\KestrovaSoft\\IEOmbrix\\3.x\\Properties";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// ---- Text form -----------------------------------------------------------------------------------

TEST(SettingsText, GoldenFormat) {
  SettingsTree tree;
  tree.Set(kStdKey, "RequestGrid.Height", std::int64_t{-220});
  tree.Set(kStdKey, "AutoScrollAction.Checked", true);
  tree.Set(SubKeyPath(kStdKey, "COMMON"), "ProcessesMRU", std::string("/usr/bin/curl,\"/a,b\"\n\x01"));
  tree.Set("Software\\Blob", "Data", std::vector<std::uint8_t>{0x00, 0xab, 0x7f});
  tree.CreateKey("Software\\Empty [x] 100%");
  // Parents first; a key's subtree right after it; values sorted without regard to case.
  const std::string expected =
      "; ombrix settings 1\n"
      "[Software]\n"
      "[Software\\Blob]\n"
      "\"Data\"=hex:00ab7f\n"
      "[Software\\Empty %5bx%5d 100%25]\n"
      "[Software\\KestrovaSoft]\n"
      "[Software\\KestrovaSoft\\OmbrixStd]\n"
      "[Software\\KestrovaSoft\\OmbrixStd\\3.x]\n"
      "[Software\\KestrovaSoft\\OmbrixStd\\3.x\\Properties]\n"
      "\"AutoScrollAction.Checked\"=bool:true\n"
      "\"RequestGrid.Height\"=int:-220\n"
      "[Software\\KestrovaSoft\\OmbrixStd\\3.x\\Properties\\COMMON]\n"
      "\"ProcessesMRU\"=str:\"/usr/bin/curl,\\\"/a,b\\\"\\n\\x01\"\n";
  EXPECT_EQ(FormatSettingsText(tree), expected);
  auto parsed = ParseSettingsText(expected);
  ASSERT_TRUE(std::holds_alternative<SettingsTree>(parsed));
  EXPECT_EQ(std::get<SettingsTree>(parsed), tree);
}

TEST(SettingsText, DamagedTextsNameTheirLine) {
  struct Case {
    const char* text;
    size_t line;
    const char* why;
  } cases[] = {
      {"garbage\n", 1, "no header"},
      {"; ombrix settings 1\n\"a\"=int:1\n", 2, "value before a key"},
      {"; ombrix settings 1\n[K]\n\"a\"=int:1x\n", 3, "trailing bytes after a number"},
      {"; ombrix settings 1\n[K]\n\"a\"=int:\n", 3, "no number"},
      {"; ombrix settings 1\n[K]\n\"a\"=str:\"open\n", 3, "unterminated text"},
      {"; ombrix settings 1\n[K]\n\"a\"=hex:abc\n", 3, "odd hex digits"},
      {"; ombrix settings 1\n[K]\n\"a\"=float:1\n", 3, "unknown type"},
      {"; ombrix settings 1\n[K]\n\"a\"=bool:yes\n", 3, "bad boolean"},
      {"; ombrix settings 1\n[K]\n\"a\"=int:1\n\"A\"=int:2\n", 4, "same name twice (case-blind)"},
      {"; ombrix settings 1\n[K%zz]\n", 2, "bad escape in a key"},
      {"; ombrix settings 1\n[K]\n\"a\"=int:1", 3, "cut short: no final line end"},
      {"; ombrix settings 1\n[]\n", 2, "empty key path"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseSettingsText(c.text);
    ASSERT_TRUE(std::holds_alternative<SettingsParseError>(parsed)) << c.why;
    EXPECT_EQ(std::get<SettingsParseError>(parsed).Line, c.line) << c.why;
  }
  EXPECT_TRUE(std::holds_alternative<SettingsTree>(ParseSettingsText(""))) << "an empty file is an empty root";
}

// ---- Tree ----------------------------------------------------------------------------------------

TEST(SettingsTree, PathsNamesAndRecursiveRemoval) {
  SettingsTree tree;
  ASSERT_TRUE(tree.Set("\\A\\B\\", "Value", std::int64_t{1}));
  ASSERT_TRUE(tree.Set("a\\b\\C\\D", "x", std::string("y")));
  ASSERT_TRUE(tree.Set("A\\B C", "x", true));
  EXPECT_NE(tree.Find("a\\\\b", "VALUE"), nullptr) << "case-blind, doubled separators do not count";
  EXPECT_EQ(tree.SubKeys("A"), (std::vector<std::string>{"B", "B C"}));
  EXPECT_EQ(tree.SubKeys("a\\b"), (std::vector<std::string>{"C"}));
  EXPECT_EQ(tree.SubKeys(""), (std::vector<std::string>{"A"}));
  EXPECT_FALSE(tree.Set("A\\bad\x01name", "x", true));

  EXPECT_TRUE(tree.DeleteKey("A\\B"));
  EXPECT_FALSE(tree.KeyExists("A\\B\\C\\D")) << "removal takes the whole subtree";
  EXPECT_FALSE(tree.KeyExists("A\\B"));
  EXPECT_TRUE(tree.KeyExists("A\\B C")) << "a sibling sharing the prefix stays";
  EXPECT_FALSE(tree.DeleteKey("A\\B"));
  EXPECT_FALSE(tree.DeleteKey("")) << "the root cannot go";
}

// ---- Store ---------------------------------------------------------------------------------------

class SettingsStoreTest : public ::testing::Test {
 protected:
  vxtest::TempDir dir_;
  std::string folder_ = dir_.File("config/ombrix");
  SettingsStore store_{SettingsRoot::CurrentUser, folder_};
};

TEST_F(SettingsStoreTest, ValuesRoundTripAndTheFileIsPrivate) {
  EXPECT_FALSE(store_.ReadString(kStdKey, "x")) << "no folder yet: nothing, no error";
  EXPECT_EQ(store_.LastProblem(), "");
  ASSERT_FALSE(store_.Write(kStdKey, "Text", std::string("a\"b")));
  ASSERT_FALSE(store_.Write(kStdKey, "Number", std::int64_t{42}));
  ASSERT_FALSE(store_.Write(kStdKey, "Flag", false));
  ASSERT_FALSE(store_.Write(kStdKey, "Blob", std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(store_.ReadString(kStdKey, "text"), "a\"b");
  EXPECT_EQ(store_.ReadInteger(kStdKey, "Number"), 42);
  EXPECT_EQ(store_.ReadBool(kStdKey, "Flag"), false);
  EXPECT_EQ(store_.ReadBool(kStdKey, "Number"), true) << "an integer reads as a boolean";
  EXPECT_EQ(store_.ReadBinary(kStdKey, "Blob"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(store_.ReadString(kStdKey, "Number")) << "another type is not converted to text";

  struct stat st {};
  ASSERT_EQ(::stat(store_.FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsStoreTest, TheTwoEditionsKeepSeparateKeys) {
  ASSERT_FALSE(store_.Write(kStdKey, "AutoScrollAction.Checked", false));
  ASSERT_FALSE(store_.Write(kAddonKey, "AutoScrollAction.Checked", true));
  ASSERT_FALSE(store_.Write(SubKeyPath(kStdKey, "RequestGridTableView"), "Layout", std::string("{}")));
  EXPECT_EQ(store_.DeleteKey(SubKeyPath(kAddonKey, "RequestGridTableView")), std::errc::no_such_file_or_directory);
  EXPECT_EQ(store_.ReadBool(kStdKey, "AutoScrollAction.Checked"), false);
  EXPECT_EQ(store_.ReadBool(kAddonKey, "AutoScrollAction.Checked"), true);
  EXPECT_TRUE(store_.KeyExists(SubKeyPath(kStdKey, "RequestGridTableView")));
}

TEST_F(SettingsStoreTest, RecursiveKeyRemoval) {
  ASSERT_FALSE(store_.Write(SubKeyPath(kStdKey, "RequestGridTableView\\Columns"), "NO.", std::int64_t{0}));
  ASSERT_FALSE(store_.Write(kStdKey, "Kept", true));
  EXPECT_FALSE(store_.DeleteKey(SubKeyPath(kStdKey, "requestgridtableview")));
  EXPECT_FALSE(store_.KeyExists(SubKeyPath(kStdKey, "RequestGridTableView\\Columns")));
  EXPECT_EQ(store_.ReadBool(kStdKey, "Kept"), true);
  EXPECT_EQ(store_.DeleteKey(SubKeyPath(kStdKey, "RequestGridTableView")), std::errc::no_such_file_or_directory);
}

TEST_F(SettingsStoreTest, AFolderFromTheEnvironmentReplacesTheUsersFolder) {
  vxtest::ScopedEnv env(kSettingsFolderVariable, folder_.c_str());
  EXPECT_EQ(SettingsFolder(), folder_);
  vxtest::ScopedEnv noOverride(kSettingsFolderVariable, nullptr);
  vxtest::ScopedEnv xdg("XDG_CONFIG_HOME", "/x/config");
  EXPECT_EQ(SettingsFolder(), "/x/config/ombrix");
  vxtest::ScopedEnv relative("XDG_CONFIG_HOME", "relative");
  vxtest::ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(SettingsFolder(), "/home/u/.config/ombrix") << "a relative XDG_CONFIG_HOME is ignored";
}

// A writer that dies after writing its temporary file and before renaming it leaves the old file
// whole; the next writer clears the leftover.
TEST_F(SettingsStoreTest, ACrashBetweenWriteAndRenameKeepsTheOldFile) {
  ASSERT_FALSE(store_.Write(kStdKey, "Value", std::string("old")));
  const std::string before = ReadAll(store_.FilePath());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    settings_testing::SetBeforeRenameHook([] { ::_exit(7); });
    store_.Write(kStdKey, "Value", std::string("new"));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7) << "the crash point was reached";
  EXPECT_EQ(ReadAll(store_.FilePath()), before);
  EXPECT_EQ(store_.ReadString(kStdKey, "Value"), "old");
  auto leftovers = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder_))
      n += e.path().filename().string().find(".tmp-") != std::string::npos;
    return n;
  };
  EXPECT_EQ(leftovers(), 1);
  ASSERT_FALSE(store_.Write(kStdKey, "Value", std::string("newer")));
  EXPECT_EQ(leftovers(), 0);
  EXPECT_EQ(store_.ReadString(kStdKey, "Value"), "newer");
}

TEST_F(SettingsStoreTest, ALinkIsNeverFollowed) {
  ASSERT_FALSE(store_.Write(kStdKey, "Value", std::string("mine")));
  const std::string target = dir_.File("elsewhere");
  WriteFile(target, "; ombrix settings 1\n[K]\n\"Value\"=str:\"theirs\"\n");
  std::filesystem::remove(store_.FilePath());
  std::filesystem::create_symlink(target, store_.FilePath());

  EXPECT_FALSE(store_.ReadString("K", "Value")) << "the link's target is not read";
  EXPECT_NE(store_.LastProblem(), "");
  EXPECT_EQ(store_.Write(kStdKey, "Value", std::string("x")), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(ReadAll(target), "; ombrix settings 1\n[K]\n\"Value\"=str:\"theirs\"\n");

  // The folder itself a link.
  const std::string realFolder = dir_.File("real");
  std::filesystem::create_directory(realFolder);
  const std::string linkFolder = dir_.File("linked");
  std::filesystem::create_directory_symlink(realFolder, linkFolder);
  SettingsStore linked(SettingsRoot::CurrentUser, linkFolder);
  EXPECT_EQ(linked.Write(kStdKey, "Value", true), std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(std::filesystem::is_empty(realFolder));
}

// Another user's folder could hand us their values or read ours: it is neither read nor written.
TEST_F(SettingsStoreTest, AFolderOwnedByAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  ASSERT_FALSE(store_.Write(kStdKey, "Value", std::string("theirs")));
  const std::string planted = ReadAll(store_.FilePath());
  ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(store_.FilePath().c_str(), 65534, 65534), 0);

  SettingsStore store(SettingsRoot::CurrentUser, folder_);
  EXPECT_FALSE(store.ReadString(kStdKey, "Value")) << "the other user's value is not read";
  EXPECT_NE(store.LastProblem(), "");
  EXPECT_EQ(store.Write(kStdKey, "Value", std::string("mine")), std::errc::permission_denied);
  EXPECT_EQ(ReadAll(store.FilePath()), planted);
}

TEST_F(SettingsStoreTest, ADamagedFileIsReportedAndMovedAsideNotEmptied) {
  ASSERT_FALSE(store_.Write(kStdKey, "Value", std::string("x")));
  const std::string damaged = "; ombrix settings 1\n[K]\n\"Value\"=str:\"cut off";
  WriteFile(store_.FilePath(), damaged);

  EXPECT_FALSE(store_.ReadString("K", "Value"));
  EXPECT_NE(store_.LastProblem().find("damaged (line 3"), std::string::npos) << store_.LastProblem();
  EXPECT_EQ(ReadAll(store_.FilePath()), damaged) << "reading changes nothing";

  ASSERT_FALSE(store_.Write(kStdKey, "Fresh", true));
  EXPECT_NE(store_.LastProblem().find("moved to"), std::string::npos) << store_.LastProblem();
  std::string aside;
  for (const auto& e : std::filesystem::directory_iterator(folder_))
    if (e.path().filename().string().find(".damaged-") != std::string::npos) aside = e.path();
  ASSERT_NE(aside, "");
  EXPECT_EQ(ReadAll(aside), damaged);
  EXPECT_EQ(store_.ReadBool(kStdKey, "Fresh"), true);
  EXPECT_EQ(store_.LastProblem(), "");
}

// Writers in two processes take turns: neither loses the other's values.
TEST_F(SettingsStoreTest, ConcurrentWritersKeepEachOthersValues) {
  ASSERT_FALSE(store_.Write(kStdKey, "Start", true));
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      SettingsStore store(SettingsRoot::CurrentUser, folder_);
      for (int i = 0; i < 25; ++i)
        if (store.Write(kStdKey, "v" + std::to_string(c) + "-" + std::to_string(i), std::int64_t{i})) ::_exit(1);
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto tree = store_.Load();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->ValueNames(kStdKey).size(), 51u);
}

TEST_F(SettingsStoreTest, ReadsLeaveErrnoAlone) {
  errno = EAGAIN;
  EXPECT_FALSE(store_.ReadString(kStdKey, "missing"));
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace plat
