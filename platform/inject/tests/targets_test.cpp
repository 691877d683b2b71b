// The session target filter as a table over a fake process tree laid out like /proc, one process a
// row, each row saying which rule it is there for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TestClient.h"
#include "plat/InjectTargets.h"
#include "vxtest/TempDir.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 1000;
constexpr const char* kOwnNs = "mnt:[4026531841]";
constexpr const char* kLibrary = "/opt/ombrix/libTaplinV3.so";

struct FakeProcess {
  pid_t Pid;
  std::string Exe = "/usr/bin/editor";  // empty: no exe link (kernel threads, unreadable)
  std::string Comm = "";                // empty: the exe's name cut to 15 bytes
  char State = 'S';
  unsigned long Flags = 0x00400100;
  std::string Uids = "1000\t1000\t1000\t1000";
  int Tracer = 0;
  std::string MountNs = kOwnNs;
  unsigned char ElfClass = 2;  // ELFCLASS64
  uint16_t Machine = 62;       // EM_X86_64
  std::string Maps = "7f0000000000-7f0000021000 r-xp 00000000 08:01 1234 /usr/lib/x86_64-linux-gnu/libc.so.6\n";
};

class FakeProcTree {
 public:
  FakeProcTree() : root_(dir_.Path()) {
    fs::create_directories(root_ / "self" / "ns");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "sys");  // not a process
  }
  std::string Root() const { return root_.string(); }

  void Add(const FakeProcess& p) {
    fs::path dir = root_ / std::to_string(p.Pid);
    fs::create_directories(dir / "ns");
    std::string name = p.Exe.empty() ? p.Comm : p.Exe.substr(p.Exe.rfind('/') + 1);
    std::string comm = p.Comm.empty() ? name.substr(0, 15) : p.Comm;
    Write(dir / "stat", std::to_string(p.Pid) + " (" + comm + ") " + p.State + " 1 1 1 0 -1 " +
                            std::to_string(p.Flags) + " 100 0 0 0 5 3 0 0 20 0 1 0 100 1000 50\n");
    Write(dir / "status", "Name:\t" + comm + "\nState:\t" + p.State + "\nTracerPid:\t" + std::to_string(p.Tracer) +
                              "\nUid:\t" + p.Uids + "\nGid:\t1000\t1000\t1000\t1000\n");
    Write(dir / "maps", p.Maps);
    fs::create_symlink(p.MountNs, dir / "ns" / "mnt");
    if (!p.Exe.empty()) {
      // The exe link points at a file in the fake tree named like the program, holding an ELF header.
      fs::path program = root_ / "bin" / std::to_string(p.Pid) / name;
      fs::create_directories(program.parent_path());
      std::string header(64, '\0');
      header[0] = 0x7f, header[1] = 'E', header[2] = 'L', header[3] = 'F';
      header[4] = static_cast<char>(p.ElfClass);
      header[5] = 1;
      header[18] = static_cast<char>(p.Machine & 0xff), header[19] = static_cast<char>(p.Machine >> 8);
      Write(program, header);
      fs::create_symlink(program, dir / "exe");
    }
  }

 private:
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  vxtest::TempDir dir_;
  fs::path root_;
};

TargetFilter Filter(const FakeProcTree& tree, std::optional<uid_t> uid, bool removing) {
  TargetFilter f;
  f.ProcRoot = tree.Root();
  f.SelfPid = 4242;
  f.Uid = uid;
  f.OwnMountNamespace = kOwnNs;
  f.LibraryPath = kLibrary;
  f.Removing = removing;
  f.ExcludedNames = {"Firefox-Bin", "my app"};
  return f;
}

const std::string kMapsWithLibrary =
    "7f0000000000-7f0000021000 r-xp 00000000 08:01 1234 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "7f1000000000-7f1000004000 r--p 00000000 08:01 99 /opt/ombrix/libTaplinV3.so\n";

struct Row {
  const char* why;
  FakeProcess process;
  TargetSkip inject;    // current session, injecting
  TargetSkip remove;    // current session, removing
  TargetSkip everyone;  // all sessions, injecting
};

TEST(TargetFilter, ClassifiesEachProcessOfAFakeTree) {
  using enum TargetSkip;
  const Row rows[] = {
      {"an ordinary program", {.Pid = 100}, kNone, kNotMapped, kNone},
      {"maps the library already", {.Pid = 101, .Maps = kMapsWithLibrary}, kAlreadyMapped, kNone, kAlreadyMapped},
      {"kernel thread (PF_KTHREAD)",
       {.Pid = 102, .Exe = "", .Comm = "kworker/0:1", .Flags = 0x00208040},
       kKernelThread,
       kKernelThread,
       kKernelThread},
      {"zombie", {.Pid = 103, .State = 'Z'}, kGone, kGone, kGone},
      {"our own process", {.Pid = 4242}, kOwnProcess, kOwnProcess, kOwnProcess},
      {"another user", {.Pid = 104, .Uids = "1001\t1001\t1001\t1001"}, kOtherUser, kOtherUser, kNone},
      {"setuid program started by the user", {.Pid = 105, .Uids = "1000\t0\t0\t0"}, kOtherUser, kOtherUser, kNone},
      {"init is pid 1, whatever its name", {.Pid = 1, .Exe = "/sbin/myinit"}, kNeverInject, kNeverInject, kNeverInject},
      {"compositor", {.Pid = 106, .Exe = "/usr/bin/gnome-shell"}, kNeverInject, kNeverInject, kNeverInject},
      {"a systemd helper (prefix rule)",
       {.Pid = 107, .Exe = "/lib/systemd/systemd-logind"},
       kNeverInject,
       kNeverInject,
       kNeverInject},
      {"audio daemon", {.Pid = 108, .Exe = "/usr/bin/pipewire"}, kNeverInject, kNeverInject, kNeverInject},
      {"accessibility bus known only by its cut name",
       {.Pid = 109, .Exe = "", .Comm = "at-spi-bus-laun"},
       kNeverInject,
       kNeverInject,
       kNeverInject},
      {"compositor wrapper known only by its 15-byte kernel name",
       {.Pid = 118, .Exe = "", .Comm = "kwin_wayland_wr"},
       kNeverInject,
       kNeverInject,
       kNeverInject},
      {"D-Bus broker", {.Pid = 110, .Exe = "/usr/bin/dbus-daemon"}, kNeverInject, kNeverInject, kNeverInject},
      {"excluded by the caller, letter case aside",
       {.Pid = 111, .Exe = "/usr/lib/firefox/firefox-bin"},
       kExcluded,
       kExcluded,
       kExcluded},
      {"an excluded name with a blank", {.Pid = 112, .Exe = "/opt/my app"}, kExcluded, kExcluded, kExcluded},
      {"held by a debugger", {.Pid = 113, .Tracer = 777}, kBeingTraced, kBeingTraced, kBeingTraced},
      {"in a container",
       {.Pid = 114, .MountNs = "mnt:[4026532999]"},
       kOtherMountNamespace,
       kOtherMountNamespace,
       kOtherMountNamespace},
      {"32-bit program", {.Pid = 115, .ElfClass = 1, .Machine = 3}, kNotX86_64, kNotX86_64, kNotX86_64},
      {"64-bit program of another machine", {.Pid = 116, .Machine = 183}, kNotX86_64, kNotX86_64, kNotX86_64},
      {"a name that only starts like a listed one", {.Pid = 117, .Exe = "/usr/bin/Xorgish"}, kNone, kNotMapped, kNone},
  };
  FakeProcTree tree;
  for (const Row& row : rows) tree.Add(row.process);
  const TargetFilter inject = Filter(tree, kUser, false), remove = Filter(tree, kUser, true),
                     everyone = Filter(tree, std::nullopt, false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(TargetSkipName(ClassifyTarget(inject, row.process.Pid).Skip), TargetSkipName(row.inject));
    EXPECT_EQ(TargetSkipName(ClassifyTarget(remove, row.process.Pid).Skip), TargetSkipName(row.remove));
    EXPECT_EQ(TargetSkipName(ClassifyTarget(everyone, row.process.Pid).Skip), TargetSkipName(row.everyone));
  }

  // The scan walks the numbered entries only, in process id order, and names each process.
  std::vector<TargetInfo> scanned = ScanTargets(inject);
  ASSERT_EQ(scanned.size(), std::size(rows));
  EXPECT_EQ(scanned.front().Pid, 1);
  EXPECT_TRUE(std::is_sorted(scanned.begin(), scanned.end(),
                             [](const TargetInfo& a, const TargetInfo& b) { return a.Pid < b.Pid; }));
  EXPECT_EQ(ClassifyTarget(inject, 100).Name, "editor");
  EXPECT_EQ(ClassifyTarget(inject, 9999).Skip, TargetSkip::kGone) << "a process that is not there";
}

TEST(TargetFilter, NeverInjectListCoversTheDesktopsFoundations) {
  for (const char* name : {"systemd", "systemd-journald", "dbus-broker", "Xwayland", "Xorg", "kwin_wayland", "mutter",
                           "wireplumber", "pulseaudio", "gdm-session-worker", "sddm", "lightdm", "polkitd",
                           "polkit-kde-authentication-agent-1", "ssh-agent", "gpg-agent", "at-spi2-registryd"})
    EXPECT_TRUE(IsNeverInject(name)) << name;
  for (const char* name : {"curl", "python3", "firefox", "Xorg2", "sshd-session", "", "systemctl"})
    EXPECT_FALSE(IsNeverInject(name)) << name;
}

TEST(TargetFilter, RealTreeKnowsThisProcessAndSkipsKernelThreads) {
  TargetFilter filter = MakeTargetFilter("/proc", ::getuid(), "/nonexistent/lib.so", 0, 0, false, {});
  EXPECT_EQ(ClassifyTarget(filter, ::getpid()).Skip, TargetSkip::kOwnProcess);
  EXPECT_FALSE(filter.OwnMountNamespace.empty());
  // kthreadd is pid 2 wherever the kernel's threads are visible.
  TargetInfo kthreadd = ClassifyTarget(filter, 2);
  if (kthreadd.Skip != TargetSkip::kGone) {
    EXPECT_EQ(kthreadd.Skip, TargetSkip::kKernelThread) << kthreadd.Name;
  }
}

// A process that made itself not dumpable is left out on request. Root's own processes cannot show
// it, so as root the clients run as a user of their own.
TEST(TargetFilter, DumpableOnlyLeavesOutWhatMadeItselfNotDumpable) {
  auto classify = [] {
    testing::TestClient plain("poll"), undumpable("undumpable");
    if (!plain.Started() || !undumpable.Started()) return std::string("clients did not start");
    TargetFilter filter = MakeTargetFilter("/proc", ::getuid(), "/nonexistent/lib.so", 0, 0, false, {});
    std::string text;
    for (bool dumpableOnly : {false, true}) {
      filter.DumpableOnly = dumpableOnly;
      text += std::string(TargetSkipName(ClassifyTarget(filter, plain.Pid()).Skip)) + ", " +
              std::string(TargetSkipName(ClassifyTarget(filter, undumpable.Pid()).Skip)) + "; ";
    }
    return text;
  };
  std::string text;
  if (::geteuid() != 0) {
    text = classify();
  } else {
    text = testing::RunAsUser(testing::UnusedUser(), classify, std::chrono::milliseconds(20000));
  }
  EXPECT_EQ(text, "target, target; target, not dumpable; ");
}

}  // namespace
}  // namespace plat
