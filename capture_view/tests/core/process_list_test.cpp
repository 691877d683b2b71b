#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cv/ProcessList.h"
#include "vxtest/TempDir.h"

namespace cv {
namespace {

constexpr uid_t kUser = 1000;

// A /proc folder of hand-made processes.
class FixtureProc {
 public:
  // exe: the link's target ("" for none, as when it cannot be read); flags: stat's flags field.
  void Add(int pid, uid_t uid, const std::string& comm, const std::string& exe, unsigned long flags = 0x400100) {
    const std::string dir = root_.File(std::to_string(pid));
    std::filesystem::create_directory(dir);
    std::ofstream(dir + "/stat") << pid << " (" << comm << ") S 1 " << pid << " " << pid << " 0 -1 " << flags
                                 << " 0 0 0 0\n";
    std::ofstream(dir + "/status") << "Name:\t" << comm << "\nUmask:\t0022\nUid:\t" << uid << "\t" << uid << "\t" << uid
                                   << "\t" << uid << "\n";
    std::ofstream(dir + "/comm") << comm << "\n";
    if (!exe.empty()) std::filesystem::create_symlink(exe, dir + "/exe");
  }
  std::string Root() const { return root_.Path(); }

 private:
  vxtest::TempDir root_;
};

TEST(ProcessList, FiltersNamesAndFolders) {
  FixtureProc proc;
  proc.Add(2, 0, "kthreadd", "", 0x208040);             // a kernel thread: never listed
  proc.Add(1, 0, "systemd", "/usr/lib/systemd/systemd");  // root: a system process
  proc.Add(300, kUser, "curl", "/usr/bin/curl");
  proc.Add(40, kUser, "weird name) x", "");              // exe unreadable: comm, no folder
  proc.Add(55, 1001, "other", "/opt/other/bin/other");   // another user's
  proc.Add(60, kUser, "gone", "/tmp/x/gone (deleted)");  // its file was removed
  std::filesystem::create_directory(proc.Root() + "/self-not-a-pid");
  std::filesystem::create_directory(proc.Root() + "/77");  // ended while listed: no files

  ProcessListOptions options{proc.Root(), kUser, false};
  const std::vector<ProcessEntry> mine = {
      {"weird name) x", 40, "", kUser, false},
      {"gone", 60, "/tmp/x/", kUser, false},
      {"curl", 300, "/usr/bin/", kUser, false},
  };
  EXPECT_EQ(ListProcesses(options), mine);

  options.showSystem = true;
  auto all = ListProcesses(options);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], (ProcessEntry{"systemd", 1, "/usr/lib/systemd/", 0, true}));
  EXPECT_EQ(all[2], (ProcessEntry{"other", 55, "/opt/other/bin/", 1001, true}));

  // Run as root, root's processes are still system processes, not the user's own.
  options = {proc.Root(), 0, false};
  EXPECT_TRUE(ListProcesses(options).empty()) << "only root's and other users' processes in this folder";
  options.showSystem = true;
  EXPECT_EQ(ListProcesses(options)[0], (ProcessEntry{"systemd", 1, "/usr/lib/systemd/", 0, true}));

  options.procRoot = proc.Root() + "/missing";
  EXPECT_TRUE(ListProcesses(options).empty());
}

TEST(ProcessList, TheRealProcFolderListsThisProcess) {
  auto options = DefaultProcessListOptions();
  options.showSystem = true;  // the tests may run as root
  auto list = ListProcesses(options);
  auto self = std::ranges::find(list, static_cast<int32_t>(::getpid()), &ProcessEntry::pid);
  ASSERT_NE(self, list.end());
  EXPECT_EQ(self->folder.back(), '/');
}

}  // namespace
}  // namespace cv
