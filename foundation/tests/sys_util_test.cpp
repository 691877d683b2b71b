/*
 * Checks the system helpers against the running Linux system. The areas covered are the descriptor
 * limit raised and handed back across fork, the 32-bit millisecond tick and its wraparound
 * arithmetic, and the tick's conversion to local date and time. Also covered are errno texts, the
 * documents folder read from the desktop's user-dirs file, module file names, terminal detection
 * and the debug text of variants. Tests that change process-wide state run in a forked child or
 * save and restore environment variables, so the test process keeps its own state.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "vx/GenUtil.h"
#include "vx/Interface.h"
#include "vx/SysUtil.h"

namespace vx {
namespace {

// A program that serves many sockets starts with room for them: the soft limit goes up to the hard
// one. A child it forks to start another program gives that program the soft limit found back,
// while the program itself keeps the raised one (checked in a child, whose limits the test may lower).
TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOneAndGivenBackToStartedPrograms) {
  // In the child, each exit code names the failed step: 2 for an unusable limit, 3 for the
  // lowering, 1 for the raise, 4 for the wait and 5 for the final checks. Only 0 passes.
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 128) _exit(2);
    // The soft limit is lowered to 64 before RaiseDescriptorLimit runs, and that is the value the
    // started program must get back.
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    const uint64_t now = RaiseDescriptorLimit();
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    if (after.rlim_cur != limit.rlim_max || now != static_cast<uint64_t>(after.rlim_cur)) _exit(1);
    // The grandchild stands in for a started program. After RestoreStartingDescriptorLimit, its
    // soft limit must be 64 again with the hard limit unchanged, while the child that forked it
    // keeps the raised limit.
    const pid_t started = ::fork();
    if (started == 0) {
      RestoreStartingDescriptorLimit();
      rlimit given{};
      ::getrlimit(RLIMIT_NOFILE, &given);
      _exit(given.rlim_cur == 64 && given.rlim_max == limit.rlim_max ? 0 : 1);
    }
    int status = 0;
    if (started < 0 || ::waitpid(started, &status, 0) != started) _exit(4);
    ::getrlimit(RLIMIT_NOFILE, &after);
    _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 && after.rlim_cur == limit.rlim_max ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Ticks, DifferenceAcrossTheWrap) {
  struct Case {
    // With now 5 and start 10, the modular difference is 4294967291 and the result is 4294967290.
    // With now 0 and start 4294967295, the difference is 1 and the result is 0. Without a wrap,
    // the plain difference is returned.
    uint32_t now, start, elapsed;
  } cases[] = {{10, 5, 5},
               {7, 7, 0},
               {4294967295u, 0, 4294967295u},
               // Across the wrap: one less than the modular difference.
               {5, 10, 4294967290u},
               {0, 4294967295u, 0},
               {0, 1, 4294967294u}};
  for (const Case& c : cases) EXPECT_EQ(TickDif(c.now, c.start), c.elapsed) << c.now << " - " << c.start;
}

TEST(Ticks, DecodeMilliseconds) {
  // 3723004 ms is 1 h (3600000) plus 2 min (120000) plus 3 s (3000) plus 4 ms. The largest tick,
  // 4294967295, gives 1193 h with 167295 ms left over, which is 2 min, 47 s and 295 ms.
  struct Case {
    uint32_t ms, h, m, s, milli;
  } cases[] = {{3723004, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, {59999, 0, 0, 59, 999}, {4294967295u, 1193, 2, 47, 295}};
  for (const Case& c : cases) {
    DecodedMilliseconds d = DecodeMilliseconds(c.ms);
    EXPECT_EQ(d.Hours, c.h);
    EXPECT_EQ(d.Minutes, c.m);
    EXPECT_EQ(d.Seconds, c.s);
    EXPECT_EQ(d.Milliseconds, c.milli);
  }
}

// Ticks are the system-wide monotonic clock: a tick taken in another process lies between two
// ticks taken here around it.
TEST(Ticks, OneClockForAllProcesses) {
  // The child's tick comes back through a pipe. TickDif keeps the comparison right even if the
  // count wraps between readings: the child's tick must lie no further from before than after
  // does.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const uint32_t before = GetTickCount();
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const uint32_t t = GetTickCount();
    _exit(write(fds[1], &t, sizeof t) == sizeof t ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const uint32_t after = GetTickCount();
  uint32_t inChild = 0;
  ASSERT_EQ(read(fds[0], &inChild, sizeof inChild), static_cast<ssize_t>(sizeof inChild));
  close(fds[0]);
  close(fds[1]);
  EXPECT_LE(TickDif(inChild, before), TickDif(after, before));

  // The milliseconds of CLOCK_MONOTONIC, truncated to 32 bits.
  const uint32_t first = GetTickCount();
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const auto monotonicMs = static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
  const uint32_t last = GetTickCount();
  // Measuring both values from first keeps the check valid across a wrap of the 32-bit count.
  EXPECT_LE(TickDif(monotonicMs, first), TickDif(last, first));
}

TEST(Ticks, TickToLocalDateTime) {
  const uint32_t now = GetTickCount();
  const double days = TickCountToDateTime(now).Days;
  // The local date and time now, computed independently.
  const time_t secs = std::time(nullptr);
  tm local{};
  localtime_r(&secs, &local);
  // tm_gmtoff shifts Unix seconds to local time, and dividing by 86400 turns them into days on the
  // DateTime scale, on which 25569 is the day count at Unix time zero.
  const double expected = 25569.0 + static_cast<double>(secs + local.tm_gmtoff) / 86400.0;
  // The tolerance is one minute, expressed in days.
  EXPECT_NEAR(days, expected, 60.0 / 86400.0);

  // A day of ticks, 86400000 ms, must move the result by exactly 1.0, and a second by 1/86400. For
  // the wrap check below: 2^32 ms is 49.7 days and 1000000000 ms is about 11.6 days, so the
  // earlier tick lands about 38 days ahead of now, above the 30 required.
  EXPECT_NEAR(TickCountToDateTime(now + 86400000).Days - days, 1.0, 1e-9);
  EXPECT_NEAR(TickCountToDateTime(now + 1000).Days - days, 1.0 / 86400.0, 1e-9);
  // A tick from before the module started lies almost 49.7 days after its start.
  EXPECT_GT(TickCountToDateTime(now - 1000000000u).Days, days + 30);
}

TEST(SystemErrorText, Texts) {
  // The texts are compared with the standard English wording. An error number that has no text
  // raises EvxValidation instead of returning a generic text.
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(EACCES), "Permission denied");
  // LastSystemErrorText reads errno as it stands, so errno is set just before the call.
  errno = EPERM;
  EXPECT_EQ(LastSystemErrorText(), "Operation not permitted");
  try {
    SystemErrorText(99999);
    ADD_FAILURE() << "no error";
  } catch (const EvxValidation& e) {
    EXPECT_STREQ(e.what(), "vxGenUtil.SystemErrorText: unknown error 99999");
  }
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
}

// Runs f with environment variables set (nullopt: unset), restoring them afterwards.
void WithEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars,
             const std::function<void()>& f) {
  // Every old value is saved before any variable changes, so the restore loop puts back set and
  // unset variables alike.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : vars) {
    const char* old = getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  f();
  for (const auto& [name, value] : saved) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

TEST(GetPersonalFolder, FollowsTheUsersDirectoryFile) {
  // mkdtemp gives a fresh directory to use as HOME. XDG_CONFIG_HOME points at its conf subfolder,
  // where the user-dirs file is rewritten for each case.
  char tmpl[] = "/tmp/vx_personal_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string home = tmpl;
  const std::string config = home + "/conf";
  ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
  const std::string file = config + "/user-dirs.dirs";
  auto writeDirs = [&](const std::string& text) {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  // Only XDG_DOCUMENTS_DIR counts. '$HOME' is replaced only when followed by '/' or the end of the
  // value, a trailing slash is dropped, and escaped quotes lose their backslash. An unquoted
  // value, '$HOMEWORK' or a missing entry falls back to Documents under HOME.
  struct Case {
    const char* contents;
    std::string folder;
  } cases[] = {
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n",
       home + "/Docs"},
      {"XDG_DOCUMENTS_DIR=\"/srv/shared docs/\"\n", "/srv/shared docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"\n", home + "/My \"Files\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home},
      {"XDG_DOCUMENTS_DIR=relative\n", home + "/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", home + "/Documents"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", home + "/Documents"},
  };
  WithEnv({{"HOME", home}, {"XDG_CONFIG_HOME", config}}, [&] {
    for (const Case& c : cases) {
      writeDirs(c.contents);
      EXPECT_EQ(GetPersonalFolder(), c.folder) << c.contents;
    }
    std::remove(file.c_str());
    EXPECT_EQ(GetPersonalFolder(), home + "/Documents") << "the desktop's default, not the home folder";
  });
  // Without XDG_CONFIG_HOME the file is in ~/.config.
  const std::string dotConfig = home + "/.config";
  ASSERT_EQ(mkdir(dotConfig.c_str(), 0700), 0);
  const std::string dotFile = dotConfig + "/user-dirs.dirs";
  // This file lives under HOME/.config, which is where the lookup goes once XDG_CONFIG_HOME is
  // unset.
  FILE* f = std::fopen(dotFile.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", f);
  std::fclose(f);
  WithEnv({{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}},
          [&] { EXPECT_EQ(GetPersonalFolder(), home + "/Dokumente"); });
  // Cleanup runs in reverse order of creation, because rmdir removes only empty directories.
  std::remove(dotFile.c_str());
  rmdir(dotConfig.c_str());
  rmdir(config.c_str());
  rmdir(home.c_str());
}

TEST(GetModuleFileNameStr, ExecutableAndLibraries) {
  char exe[4096];
  // readlink adds no terminating null, so the length it returns is used to build the string.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  const std::string self(exe, static_cast<size_t>(n));
  EXPECT_EQ(GetModuleFileNameStr(), self);
  // An address inside the test executable maps to the executable's own path. An address in the C
  // library maps to an absolute path containing 'libc', and a stack address maps to an empty
  // string.
  EXPECT_EQ(GetModuleFileNameStr(reinterpret_cast<const void*>(&GetModuleFileNameStr)), self);
  const std::string libc = GetModuleFileNameStr(reinterpret_cast<const void*>(&dladdr));
  EXPECT_EQ(libc.front(), '/');
  EXPECT_NE(libc.find("libc"), std::string::npos) << libc;
  int local = 0;
  EXPECT_EQ(GetModuleFileNameStr(&local), "");
}

TEST(IsConsoleHandle, TerminalsOnly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(IsConsoleHandle(fds[0]));
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(IsConsoleHandle(-1));
  // A pseudo-terminal pair gives a real terminal without needing a console. The slave side, opened
  // by name after grantpt and unlockpt, must count as a console, while a pipe and -1 must not.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  EXPECT_TRUE(IsConsoleHandle(terminal));
  close(terminal);
  close(master);
  static_assert(OSFamily() == TOSFamily::NT);
}

// A minimal interfaced object, stored in variants both as an interface and as a dispatch
// reference.
struct Obj : TInterfacedObject {};

TEST(VariantToDebugText, Table) {
  // Integer, Double, String and Boolean values print bare, and other types add their name in
  // parentheses. Currency shows four decimals, so -123400 gives -12.3400. DateTime 2.5 is noon on
  // 1900-01-01, and wide text is shown as ISO-8859-1 bytes.
  Ref<IInterface> o(new Obj);
  struct Case {
    Variant v;
    std::string text;
  } cases[] = {
      {int16_t(7), "7(Smallint)"},
      {int32_t(-3), "-3"},
      {1.5f, "1.5(Single)"},
      {0.25, "0.25"},
      {Currency{-123400}, "-12.3400(varCurrency)"},
      {Currency{5}, "0.0005(varCurrency)"},
      {DateTime{2.5}, "1900-01-01 12:00:00(Date)"},
      {u"h\u00E9", "\"h\xE9\"(WideString)"},
      {ErrorCode{5}, "5(Error)"},
      {true, "true"},
      {false, "false"},
      {int8_t(-1), "-1(ShortInt)"},
      {uint8_t(200), "200(Byte)"},
      {uint16_t(65535), "65535(Word)"},
      {uint32_t(4000000000u), "4000000000(LongWord)"},
      {int64_t(-5000000000), "-5000000000(Int64)"},
      {"abc", "\"abc\""},
      {Variant(), "Unassigned"},
      {Variant::Null(), "Null"},
      {o, "IInterface"},
      {DispatchRef{o}, "IDispatch"},
      {VarArray::Create(varInteger, {{0, 1}}), "array of Integer"},
      {VarArray::Create(varVariant, {{0, 0}}), "array of Variant"},
  };
  for (const Case& c : cases) EXPECT_EQ(VariantToDebugText(c.v), c.text) << c.text;

  // Codes with no name give '<Unexpected>'. Flag bits above the type code change the phrase:
  // 0x2011 is Byte (17) as an array, and 0x4003 is Integer (3) by reference.
  struct Name {
    uint16_t type;
    const char* name;
  } names[] = {{0, "Unassigned"},
               {1, "Null"},
               {2, "Smallint"},
               {3, "Integer"},
               {4, "Single"},
               {5, "Double"},
               {6, "Currency"},
               {7, "TDateTime"},
               {8, "WideString"},
               {9, "IDispatch"},
               {10, "Error"},
               {11, "Boolean"},
               {12, "Variant"},
               {13, "IInterface"},
               {16, "ShortInt"},
               {17, "Byte"},
               {18, "Word"},
               {19, "LongWord"},
               {20, "Int64"},
               {72, "StrArg(CLSID)"},
               {256, "String"},
               {257, "Any(CORBA)"},
               {14, "<Unexpected>"},
               {999, "<Unexpected>"},
               {0x2011, "array of Byte"},
               {0x4003, "Integer by reference"}};
  for (const Name& n : names) EXPECT_EQ(VariantTypeDebugName(n.type), n.name) << n.type;
}

}  // namespace
}  // namespace vx
