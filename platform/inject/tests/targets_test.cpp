// The session target filter as a table over a fake process tree laid out like /proc, one process a
// row, each row saying which rule it is there for; the look a privileged helper takes at a process
// it holds, as a table over the same tree; and a session run whose processes the fake tree lists.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TestClient.h"
#include "plat/Inject.h"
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
  std::string SessionId = "3";  // the login session ("4294967295": outside any login)
  mode_t ExeMode = 0755;        // of the program file
  bool Secure = false;          // AT_SECURE in the start-up vector
};

class FakeProcTree {
 public:
  FakeProcTree() : root_(dir_.Path()) {
    fs::create_directories(root_ / "self" / "ns");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "sys");  // not a process
    fs::create_symlink(kOwnNs, root_ / "self" / "ns" / "mnt");
    Write(root_ / "self" / "sessionid", "3");
  }
  std::string Root() const { return root_.string(); }
  // The login session of our own process.
  void SetOwnLoginSession(const std::string& id) { Write(root_ / "self" / "sessionid", id); }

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
    Write(dir / "sessionid", p.SessionId);
    const Elf64_auxv_t auxv[] = {{AT_SECURE, {p.Secure ? 1u : 0u}}, {AT_NULL, {0}}};
    Write(dir / "auxv", std::string(reinterpret_cast<const char*>(auxv), sizeof auxv));
    if (!p.MountNs.empty()) fs::create_symlink(p.MountNs, dir / "ns" / "mnt");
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
      ::chmod(program.c_str(), p.ExeMode);
      fs::create_symlink(program, dir / "exe");
    }
  }

 private:
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  vxtest::TempDir dir_;
  fs::path root_;
};

// A session's filter: the user's processes in login session 3 (uid given), or every process.
TargetFilter Filter(const FakeProcTree& tree, std::optional<uid_t> uid, bool removing) {
  TargetFilter f;
  f.ProcRoot = tree.Root();
  f.SelfPid = 4242;
  f.Uid = uid;
  if (uid) f.LoginSession = 3;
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
      {"real user id another", {.Pid = 119, .Uids = "0\t1000\t1000\t1000"}, kOtherUser, kOtherUser, kNone},
      {"effective user id another", {.Pid = 120, .Uids = "1000\t0\t1000\t1000"}, kOtherUser, kOtherUser, kNone},
      {"saved user id another", {.Pid = 121, .Uids = "1000\t1000\t0\t1000"}, kOtherUser, kOtherUser, kNone},
      {"file-system user id another", {.Pid = 122, .Uids = "1000\t1000\t1000\t0"}, kOtherUser, kOtherUser, kNone},
      {"the user's process in another login",
       {.Pid = 123, .SessionId = "4"},
       kOtherLoginSession,
       kOtherLoginSession,
       kNone},
      {"a service of the user, outside any login",
       {.Pid = 124, .SessionId = "4294967295"},
       kOtherLoginSession,
       kOtherLoginSession,
       kNone},
      {"no login session to be read", {.Pid = 125, .SessionId = "x"}, kOtherLoginSession, kOtherLoginSession, kNone},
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
      {"a mount namespace that cannot be read (a process that is ending)",
       {.Pid = 126, .MountNs = ""},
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

// A caller outside any login (a container, a service) has for its session the processes of its user
// outside any login too; pid 1 and the never-inject list stay out all the same.
TEST(TargetFilter, WithoutALoginTheSessionIsTheUsersProcessesOutsideAnyLogin) {
  using enum TargetSkip;
  const struct {
    const char* why;
    FakeProcess process;
    TargetSkip skip;
  } rows[] = {
      {"outside any login", {.Pid = 100, .SessionId = "4294967295"}, kNone},
      {"in a login", {.Pid = 101, .SessionId = "3"}, kOtherLoginSession},
      {"init", {.Pid = 1, .Exe = "/sbin/myinit", .SessionId = "4294967295"}, kNeverInject},
      {"a bus broker", {.Pid = 102, .Exe = "/usr/bin/dbus-daemon", .SessionId = "4294967295"}, kNeverInject},
      {"another user outside any login",
       {.Pid = 103, .Uids = "1001\t1001\t1001\t1001", .SessionId = "4294967295"},
       kOtherUser},
  };
  FakeProcTree tree;
  for (const auto& row : rows) tree.Add(row.process);
  TargetFilter filter = Filter(tree, kUser, false);
  filter.LoginSession = kNoLoginSession;
  for (const auto& row : rows)
    EXPECT_EQ(TargetSkipName(ClassifyTarget(filter, row.process.Pid).Skip), TargetSkipName(row.skip)) << row.why;
}

// The current session of a run is the caller's login session as its own entry of the tree says:
// three real clients, listed in a fake tree with three login sessions, and only the one in the
// caller's session is reached (then the same with a caller outside any login).
TEST(InjectSession, CurrentSessionIsTheCallersLoginSession) {
  const std::string me = std::to_string(::getuid());
  const std::string uids = me + "\t" + me + "\t" + me + "\t" + me;
  for (const char* own : {"3", "4294967295"}) {
    SCOPED_TRACE(own);
    testing::TestClient inLogin("poll"), inOther("poll"), outside("poll");
    ASSERT_TRUE(inLogin.Started() && inOther.Started() && outside.Started());
    FakeProcTree tree;
    tree.SetOwnLoginSession(own);
    tree.Add({.Pid = inLogin.Pid(), .Exe = testing::kClientPath, .Uids = uids, .SessionId = "3"});
    tree.Add({.Pid = inOther.Pid(), .Exe = testing::kClientPath, .Uids = uids, .SessionId = "4"});
    tree.Add({.Pid = outside.Pid(), .Exe = testing::kClientPath, .Uids = uids, .SessionId = "4294967295"});
    InjectOptions options;
    options.ProcRoot = tree.Root();
    options.Timeout = std::chrono::milliseconds(5000);
    InjectResult result = InjectLibrary(kCurrentSession, testing::kProbePath, options);
    if (result.Error == InjectError::kAccessDenied) GTEST_SKIP() << "ptrace is not permitted: " << result.Message;
    EXPECT_EQ(result.Message, "injected 1 of 1; 0 refused");
    testing::TestClient& reached = std::string_view(own) == "3" ? inLogin : outside;
    ASSERT_EQ(result.Outcomes.size(), 1u);
    EXPECT_EQ(result.Outcomes[0].Pid, reached.Pid());
    EXPECT_EQ(reached.Reports(), "loaded\n");
    EXPECT_EQ(inOther.Reports(std::chrono::milliseconds(50)), "");
  }
}

// What a privileged helper accepts as wholly a user's: every user id the user's, a program neither
// set-user-id nor set-group-id, no secure-execution mode. (The owner of the fake files is the
// user: the kernel gives a process's files to root when it is not dumpable.)
TEST(CheckWhollyOwned, RefusesEachWayAProcessIsNotWhollyTheUsers) {
  const uid_t me = ::geteuid();
  const std::string id = std::to_string(me), other = std::to_string(me + 1);
  auto ids = [&](int otherAt) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += (i ? "\t" : "") + (i == otherAt ? other : id);
    return text;
  };
  const struct {
    const char* why;
    FakeProcess process;
    const char* refusal;  // empty: accepted
  } rows[] = {
      {"wholly the user's", {.Pid = 100, .Uids = ids(-1)}, ""},
      {"real user id another", {.Pid = 101, .Uids = ids(0)}, "does not run wholly as user"},
      {"effective user id another", {.Pid = 102, .Uids = ids(1)}, "does not run wholly as user"},
      {"saved user id another", {.Pid = 103, .Uids = ids(2)}, "does not run wholly as user"},
      {"file-system user id another", {.Pid = 104, .Uids = ids(3)}, "does not run wholly as user"},
      {"a set-group-id program", {.Pid = 105, .Uids = ids(-1), .ExeMode = 02755}, "set-user-id or set-group-id"},
      {"a set-user-id program", {.Pid = 106, .Uids = ids(-1), .ExeMode = 04755}, "set-user-id or set-group-id"},
      {"secure-execution mode", {.Pid = 107, .Uids = ids(-1), .Secure = true}, "secure-execution mode"},
  };
  FakeProcTree tree;
  for (const auto& row : rows) tree.Add(row.process);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::optional<std::string> why = CheckWhollyOwned(tree.Root(), row.process.Pid, me);
    if (*row.refusal == '\0') {
      EXPECT_EQ(why, std::nullopt);
    } else {
      ASSERT_TRUE(why);
      EXPECT_NE(why->find(row.refusal), std::string::npos) << *why;
    }
  }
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
