/*
 * Tests the wi utility functions under GoogleTest. The areas covered are process-wide flags and
 * the program name, per-user folders, lock files and private temporary files, size and time
 * formatting, HTTP start-line and header-block parsing over memory streams, query-string decoding
 * and form encoding, and the error-name map. Environment changes go through ScopedEnv and folders
 * through TempDir, so each test restores the process environment and removes its files when it
 * ends. Tests that flip the process-wide add-on flag set it back to false before returning,
 * because later tests rely on that default. The traced fixture swaps the trace sink in SetUp and
 * restores it in TearDown, gathering lines into a file-scope vector.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "TestCases.h"
#include "vx/Exceptions.h"
#include "vx/GenUtil.h"
#include "vx/HashMap.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/Variant.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"
#include "wi/WinInetUtil.h"

namespace {

using namespace std::string_literals;

using wi::test::Case;

using wi::test::Lines;
using wi::test::ListOf;

// A memory stream holding bytes, standing at position.
vx::Ref<vx::IMemoryStream> StreamOf(std::string_view bytes, int64_t position = 0) {
  // Writing leaves the stream at its end, so the position is set afterwards; callers pass a
  // non-zero start to check that the tested functions give the position back unchanged.
  auto stream = vx::NewMemStream();
  stream->WriteString(bytes);
  stream->SetPosition(position);
  return stream;
}

// ---- Process-wide values ------------------------------------------------------------------------

TEST(WinInetUtil, ProcessFlags) {
  // Checked at compile time: these are constants of the build, not values set at start-up.
  static_assert(wi::Win2000OrLater && !wi::EntAPILoaded);
  EXPECT_FALSE(wi::IsIEAddon()) << "the stand-alone edition unless start-up says otherwise";
  EXPECT_TRUE(wi::IsSocketCaptureAvailable());
  // The add-on flag does not change whether socket capture counts as available; the override in
  // the next test is what turns it off.
  wi::SetIsIEAddon(true);
  EXPECT_TRUE(wi::IsIEAddon());
  EXPECT_TRUE(wi::IsSocketCaptureAvailable());
  // The flag is process-wide, so it is reset here or every later test in the binary would run as
  // the add-on.
  wi::SetIsIEAddon(false);
}

// The test override wins over the real check until it is cleared with nullopt; both the override
// and the flag are reset at the end so later tests see the defaults.
TEST(WinInetUtil, SocketCaptureOverrideForTesting) {
  wi::SetIsIEAddon(true);
  wi::SetSocketCaptureAvailableForTesting(false);
  EXPECT_FALSE(wi::IsSocketCaptureAvailable());
  EXPECT_FALSE(wi::UseSocketStreams()) << "the add-on without socket capture reads WinINet's answers";
  wi::SetSocketCaptureAvailableForTesting(std::nullopt);
  EXPECT_TRUE(wi::IsSocketCaptureAvailable()) << "the check again";
  wi::SetIsIEAddon(false);
}

// The executable path is absolute and resolves to the same file as /proc/self/exe; the process
// name is its base name followed by the process id in brackets, e.g. "model_tests[4242]".
TEST(WinInetUtil, ProgramFileAndProcessName) {
  const std::string exe = wi::GetExeFileName();
  EXPECT_TRUE(exe.starts_with('/')) << exe;
  EXPECT_TRUE(exe.ends_with("/model_tests")) << exe;
  EXPECT_TRUE(std::filesystem::equivalent(exe, "/proc/self/exe"));
  EXPECT_EQ(wi::ProcessNameWithPID(), "model_tests[" + std::to_string(getpid()) + "]");
}

// ---- Folders, lock files, temporary files ---------------------------------------------------------

using vxtest::ScopedEnv;
using TempFolder = vxtest::TempDir;

// lstat reports a symbolic link itself rather than its target, which the private-folder checks
// depend on; on failure a non-fatal expectation is recorded and a zeroed struct comes back.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// O_TRUNC replaces what an earlier case wrote; an ASSERT failing here returns only from this
// helper, and the calling test goes on.
void WriteFile(const std::string& path, std::string_view text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// HOME is fixed so that "$HOME" in the file expands to a known path, and XDG_CONFIG_HOME points
// the lookup at a temporary user-dirs.dirs that each case rewrites.
TEST(WinInetUtil, DocumentsDataFolderIsBelowTheUsersDocumentsFolder) {
  TempFolder config;
  const ScopedEnv home("HOME", "/home/tester");
  const ScopedEnv configHome("XDG_CONFIG_HOME", config.Path().c_str());
  const struct {
    const char* userDirs;  // nullptr: no file
    const char* expected;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/tester/Docs/Kestrova/OmbrixV3"},
      {"XDG_DOCUMENTS_DIR=\"/srv/My Docs\"\n", "/srv/My Docs/Kestrova/OmbrixV3"},
      {nullptr, "/home/tester/Documents/Kestrova/OmbrixV3"},
  };
  // The same file path is reused by all cases; only its content, or its absence, changes.
  const std::string userDirs = config.Path() + "/user-dirs.dirs";
  for (const auto& c : cases) {
    // Removed before every case so the nullptr row really sees no file and falls back to HOME plus
    // "Documents".
    std::filesystem::remove(userDirs);
    if (c.userDirs) WriteFile(userDirs, c.userDirs);
    // A quoted value keeps its spaces; the fixed two-level application path is appended in every
    // case.
    EXPECT_EQ(wi::GetDocumentsDataFolder(), c.expected) << (c.userDirs ? c.userDirs : "(no file)");
  }
}

// The lock file is named after the mutex plus ".lock" and is created owner-only (0600) inside
// XDG_RUNTIME_DIR.
TEST(WinInetUtil, AppMutexIsASharedLockHeldInTheRuntimeFolder) {
  TempFolder runtime;
  const ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  ASSERT_TRUE(wi::CreateAppMutexes("Mutex_OmbrixStdV3"));
  const std::string lockFile = runtime.Path() + "/Mutex_OmbrixStdV3.lock";
  EXPECT_EQ(StatOf(lockFile).st_mode & 07777, 0600u);

  const int probe = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  // CreateAppMutexes still holds a shared lock on the file, so a non-blocking exclusive lock must
  // fail.
  const int exclusive = flock(probe, LOCK_EX | LOCK_NB);  // fails while an instance runs
  // errno is copied at once, before any later call can overwrite it.
  const int error = errno;
  EXPECT_NE(exclusive, 0);
  EXPECT_EQ(error, EWOULDBLOCK);
  // A shared lock succeeds alongside the held one, so a second instance is not blocked.
  EXPECT_EQ(flock(probe, LOCK_SH | LOCK_NB), 0);  // another instance may start
  close(probe);
  // Calling again with the same name also succeeds, because shared locks stack.
  EXPECT_TRUE(wi::CreateAppMutexes("Mutex_OmbrixStdV3"));
}

TEST(WinInetUtil, AppMutexAvoidsARuntimeFolderOthersMayWrite) {
  TempFolder runtime;
  TempFolder tmp;
  // chmod is not masked by umask, so the runtime folder becomes writable by everyone, which
  // CreateAppMutexes must refuse.
  ASSERT_EQ(chmod(runtime.Path().c_str(), 0777), 0);
  const ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  const ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
  // With the runtime folder refused, the lock goes into TMPDIR/ombrix-<euid>, created 0700, and
  // nothing is written into the refused folder.
  ASSERT_TRUE(wi::CreateAppMutexes("Mutex_IEOmbrixV3"));
  EXPECT_FALSE(std::filesystem::exists(runtime.Path() + "/Mutex_IEOmbrixV3.lock"));
  const std::string privateFolder = tmp.Path() + "/ombrix-" + std::to_string(geteuid());
  EXPECT_EQ(StatOf(privateFolder).st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(privateFolder + "/Mutex_IEOmbrixV3.lock"));
}

TEST(WinInetUtil, AppMutexNameMustBeAFileName) {
  // The s suffix keeps the embedded zero byte in "a\0b"; 251 characters plus the five of ".lock"
  // make 256, one past the usual 255-byte limit for a file name.
  for (const std::string& name : {""s, "a/b"s, "a\0b"s, std::string(251, 'm')}) {
    EXPECT_THROW(wi::CreateAppMutexes(name), vx::EvxValidation) << name;
  }
}

// Files go into TMPDIR/ombrix-<euid>; each is an empty regular file, 0600, named with the "CON"
// prefix and the given extension, in a folder that is 0700 and owned by the effective user.
TEST(WinInetUtil, ContentTempFileIsCreatedPrivateAndUnique) {
  TempFolder tmp;
  const ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
  const std::string privateFolder = tmp.Path() + "/ombrix-" + std::to_string(geteuid());

  const std::string path = wi::GetContentTempFileName(".html");
  const std::filesystem::path file(path);
  EXPECT_EQ(file.parent_path().string(), privateFolder);
  EXPECT_TRUE(file.filename().string().starts_with("CON")) << path;
  EXPECT_EQ(file.extension().string(), ".html");
  const struct stat st = StatOf(path);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  const struct stat folder = StatOf(privateFolder);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, geteuid());

  // Eight threads making 25 files each, plus the first file, must give 201 distinct paths; any two
  // calls racing to the same name would shrink the set.
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::vector<std::string>> made(kThreads);
  {
    // The jthreads join when this block ends, so every list is complete before it is read; each
    // thread appends only to its own list, so no lock is needed.
    std::vector<std::jthread> threads;
    for (auto& list : made) {
      threads.emplace_back([&list] {
        for (int i = 0; i < kEach; ++i) list.push_back(wi::GetContentTempFileName(".bin"));
      });
    }
  }
  // Seeded with the first path so that a thread repeating it would also be caught.
  std::set<std::string> unique{path};
  for (const auto& list : made) {
    for (const auto& p : list) {
      EXPECT_TRUE(std::filesystem::is_regular_file(p)) << p;
      unique.insert(p);
    }
  }
  EXPECT_EQ(unique.size(), 1u + kThreads * kEach);
}

TEST(WinInetUtil, ContentTempFileWithoutTMPDIRIsNotInTheSharedFolder) {
  // A nullptr value unsets TMPDIR for the scope, so the fallback folder under /tmp is used.
  const ScopedEnv tmpdir("TMPDIR", nullptr);
  const std::string path = wi::GetContentTempFileName(".txt");
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  EXPECT_EQ(folder.string(), "/tmp/ombrix-" + std::to_string(geteuid()));
  EXPECT_EQ(StatOf(folder.string()).st_mode & 07777, 0700u);
  // This file lives in the real /tmp rather than a TempFolder, so it is removed by hand.
  std::filesystem::remove(path);
}

TEST(WinInetUtil, ContentTempFileRefusesAFolderItDoesNotOwnAlone) {
  TempFolder tmp;
  TempFolder elsewhere;
  const ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
  const std::string privateFolder = tmp.Path() + "/ombrix-" + std::to_string(geteuid());

  // A symbolic link named like the private folder must be refused with EOSError, even though it
  // points at a folder the user owns, and nothing may be created at its target.
  std::filesystem::create_directory_symlink(elsewhere.Path(), privateFolder);
  EXPECT_THROW(wi::GetContentTempFileName(".html"), vx::EOSError);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));

  std::filesystem::remove(privateFolder);
  // mkdir's mode is masked by umask, so chmod then sets 0755 exactly; a folder that others can
  // read is refused as well, and it stays empty.
  ASSERT_EQ(mkdir(privateFolder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(privateFolder.c_str(), 0755), 0);
  EXPECT_THROW(wi::GetContentTempFileName(".html"), vx::EOSError);
  EXPECT_TRUE(std::filesystem::is_empty(privateFolder));
}

TEST(WinInetUtil, ContentTempFileExtensionMustStayInTheFolder) {
  // A path component that climbs out of the folder, an embedded zero byte and an over-long
  // extension are all rejected with EvxValidation before any file is made.
  for (const std::string& ext : {"/../x"s, ".a\0b"s, std::string(247, 'e')}) {
    EXPECT_THROW(wi::GetContentTempFileName(ext), vx::EvxValidation) << ext;
  }
}

// ---- Texts ----------------------------------------------------------------------------------------

TEST(WinInetUtil, FormatSizeUsesUnitsAndTwoDecimalsOnlyForFractions) {
  // Below 1000 the bare number is followed by a space and no unit; up to 1000000 the unit is K,
  // above that M, in steps of 1000. Whole quotients print without decimals and others with two,
  // e.g. 1500 / 1000 = 1.5 gives "1.50 K" and 2147483647 / 1000000 = 2147.483647 gives "2147.48
  // M". Rounding can reach 1000.00, as 999999 shows.
  const struct {
    int64_t bytes;
    const char* expected;
  } cases[] = {
      {0, "0 "},
      {999, "999 "},
      {-5, "-5 "},
      {1000, "1 K"},
      {1500, "1.50 K"},
      {1005, "1.00 K"},  // the double nearest 1.005 lies just below it
      {999999, "1000.00 K"},
      {1000000, "1000 K"},
      {1000001, "1.00 M"},
      {2000000, "2 M"},
      {2500000, "2.50 M"},
      {2147483647, "2147.48 M"},
      {3000000000, "3000 M"},  // totals past 2 GiB stay positive
      {4294967295, "4294.97 M"},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::FormatSize(c.bytes), c.expected) << c.bytes;
}

TEST(WinInetUtil, FormatElapsedTimeAbsoluteAndRelative) {
  // The absolute form always has two-digit hours, minutes and seconds, and hours do not wrap at
  // 24: 4294967295 ms is 1193 h 2 min 47.295 s. The relative form starts with '+', drops hours and
  // minutes when they are zero, leaves seconds unpadded and ends with " s", e.g. 61000 ms gives
  // "+01:1.000 s".
  const struct {
    uint32_t ms;
    const char* absolute;
    const char* relative;
  } cases[] = {
      {3723004, "01:02:03.004", "+01:02:3.004 s"},
      {5, "00:00:00.005", "+0.005 s"},
      {0, "00:00:00.000", "+0.000 s"},
      {61000, "00:01:01.000", "+01:1.000 s"},
      {3600999, "01:00:00.999", "+01:0.999 s"},  // minutes of 0 are left out
      {45296789, "12:34:56.789", "+12:34:56.789 s"},
      {4294967295u, "1193:02:47.295", "+1193:02:47.295 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wi::FormatElapsedTime(c.ms, false), c.absolute) << c.ms;
    EXPECT_EQ(wi::FormatElapsedTime(c.ms, true), c.relative) << c.ms;
  }
}

// ---- HTTP start lines ---------------------------------------------------------------------------

TEST(WinInetUtil, IsHTTPStartLineForRequestsAndResponses) {
  // A request needs exactly three blank-separated pieces, the third starting with upper-case
  // "HTTP/"; a response starts with "HTTP/" and needs a three-digit code, while the reason phrase
  // is optional. Leading, trailing and repeated blanks are allowed, tabs are not.
  const struct {
    const char* line;
    bool asRequest;
    bool asResponse;
  } cases[] = {
      {"GET / HTTP/1.1", true, false},
      {"GET  /  HTTP/1.1", true, false},
      {" GET / HTTP/1.1 ", true, false},
      {"HTTP/1.1 200 OK", false, true},
      {"HTTP/1.1 404 Not Found", false, true},
      {"HTTP/1.1 200", false, true},  // no reason phrase
      {"HTTP/1.1 200 ", false, true},
      {"HTTP/1.1 20", false, false},
      {"HTTP/1.1 2000", false, false},
      {"HTTP/1.1 2x0", false, false},
      {"HTTP/1.1", false, false},
      {"GET / http/1.1", false, false},
      {"http/1.1 200 OK", false, false},
      {"GET / HTTP/1.1 extra", false, false},
      {"GET\t/\tHTTP/1.1", false, false},  // only blanks separate
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wi::IsHTTPStartLine(c.line, false), c.asRequest) << c.line;
    EXPECT_EQ(wi::IsHTTPStartLine(c.line, true), c.asResponse) << c.line;
  }
}

// Only the first three blank-separated pieces are returned, so "Not Found" yields just "Not"; runs
// of blanks count as one separator.
TEST(WinInetUtil, SplitStartLineKeepsThreePieces) {
  const struct {
    const char* line;
    const char* part1;
    const char* part2;
    const char* part3;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", "HTTP/1.1", "404", "Not"},
      {"GET  /index.html   HTTP/1.0", "GET", "/index.html", "HTTP/1.0"},
      {"a b c", "a", "b", "c"},
  };
  for (const auto& c : cases) {
    const auto [part1, part2, part3] = wi::SplitStartLine(c.line);
    EXPECT_EQ(part1, c.part1) << c.line;
    EXPECT_EQ(part2, c.part2) << c.line;
    EXPECT_EQ(part3, c.part3) << c.line;
  }
}

// Fewer than three pieces raise the string-list error carrying the index of the first missing
// piece: "GET /" has two, so index 2.
TEST(WinInetUtil, SplitStartLineWithFewerPiecesRaisesTheIndexError) {
  wi::test::ExpectMessages<vx::EStringListError>(
      {
          {"GET /", "List index out of bounds (2)"},
          {"  GET   ", "List index out of bounds (1)"},
          {"", "List index out of bounds (0)"},
      },
      wi::SplitStartLine);
}

// ---- HTTP header blocks in captured bytes ---------------------------------------------------------

TEST(WinInetUtil, IsHTTPProtocolStreamTestsTheFirstLine) {
  // The first line runs from the start of the stream to the first CR or LF and is judged by the
  // same rules as IsHTTPStartLine; an empty or blank first line never matches.
  const struct {
    std::string bytes;
    bool asRequest;
    bool asResponse;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true, false},
      {"HTTP/1.1 200 OK\r\n\r\nbody", false, true},
      {"HTTP/1.1 200 OK", false, true},
      {"POST /a b HTTP/1.1\r\n", false, false},
      {"GET / HTTP/1.1\rX: y\n", true, false},      // a lone CR ends the first line
      {"  GET   /  HTTP/1.1  ", true, false},       // runs of blanks separate the pieces
      {" HTTP/1.1 200 OK\r\n", false, true},        // blanks before the protocol
      {"HTTP/1.1 200\r\n", false, true},            // no reason phrase
      {"HTTP/1.1 OK\r\n", false, false},            // two pieces, no code
      {"  \r\nHTTP/1.1 200 OK\r\n", false, false},  // only blanks on the first line
      {"\r\nGET / HTTP/1.1\r\n", false, false},     // the first line is empty
      {"\x16\x03\x01\x02\x00\x01\x00"s, false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // Starting in the middle shows that the check reads from the start anyway, and the next
    // assertion shows it puts the position back where it was.
    const auto stream = StreamOf(c.bytes, static_cast<int64_t>(c.bytes.size() / 2));
    EXPECT_EQ(wi::IsHTTPProtocolStream(stream.get(), false), c.asRequest) << c.bytes;
    EXPECT_EQ(wi::IsHTTPProtocolStream(stream.get(), true), c.asResponse) << c.bytes;
    EXPECT_EQ(stream->GetPosition(), static_cast<int64_t>(c.bytes.size() / 2)) << c.bytes;
  }
}

// Filled by the sink installed in the fixture and cleared at the start of each traced test.
std::vector<std::string> traced;
void CollectTrace(std::string_view line) { traced.emplace_back(line); }

// Collects the traces of one test; TearDown gives the trace back to its previous sink even when an
// assertion failed.
class WinInetUtilTraced : public ::testing::Test {
 protected:
  void SetUp() override {
    traced.clear();
    // SetTraceSink hands back the sink it replaces, which TearDown reinstalls.
    previous_ = vx::SetTraceSink(CollectTrace);
  }
  void TearDown() override { vx::SetTraceSink(previous_); }

 private:
  vx::TraceSink previous_ = nullptr;
};

// A closed stream and a null stream both give false and leave one trace line each rather than
// throwing; the line is prefixed with the function name.
TEST_F(WinInetUtilTraced, IsHTTPProtocolStreamTracesAnyErrorAndGivesFalse) {
  const auto closed = StreamOf("GET / HTTP/1.1\r\n");
  closed->Close();
  EXPECT_FALSE(wi::IsHTTPProtocolStream(closed.get(), false));
  EXPECT_FALSE(wi::IsHTTPProtocolStream(nullptr, true));
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_TRUE(traced[0].starts_with("IsHTTPProtocolStream:")) << traced[0];
  EXPECT_EQ(traced[1], "IsHTTPProtocolStream:wINetUtil.IsHTTPProtocolStream: parameter \"Stream\" is nil");
}

// The lines are replaced by the header block and bodyStart is set to the offset just past its
// empty line. For a response, bytes after the block that begin with "HTTP/" start another block,
// and the last one wins: in the second row 25 bytes of "100 Continue" block, 17 for the status
// line, 6 for "A: b" and 2 for the empty line give 50.
TEST(WinInetUtil, ReadHttpHeaderLinesFindsTheLastResponseOfAnInterimChain) {
  const struct {
    std::string bytes;
    bool isResponse;
    Lines lines;
    int32_t bodyStart;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", true, {"HTTP/1.1 200 OK", "Content-Length: 4"}, 38},
      // One interim response, then two.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", true, {"HTTP/1.1 200 OK", "A: b"}, 50},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
       true,
       {"HTTP/1.1 204 No Content"},
       79},
      // A request block never chains.
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", false, {"GET / HTTP/1.1", "Host: h"}, 27},
      // Only "HTTP/" in exactly these letters, with all five bytes present, starts another block.
      {"HTTP/1.1 100 Continue\r\n\r\nhttp/1.1 200 OK\r\n\r\n", true, {"HTTP/1.1 100 Continue"}, 25},
      {"HTTP/1.1 200 OK\r\n\r\nHTTP", true, {"HTTP/1.1 200 OK"}, 19},
      {"HTTP/1.1 200 OK\n\nHTTP/ in the body", true, {"HTTP/ in the body"}, 34},
      // No status line: a simple response.
      {"abc\r\n\r\nbody", true, {"HTTP/1.0 200 Simple Response"}, 7},
      {"\r\nbody", true, {"HTTP/1.0 200 Simple Response"}, 2},
      {"\r\nbody", false, {}, 2},
      {" HTTP/1.1 200 OK\r\n\r\n", true, {" HTTP/1.1 200 OK"}, 20},  // "HTTP/" anywhere in the first line
      // No empty line: every line, and the body starts at the end.
      {"HTTP/1.1 200 OK\r\nA: b", true, {"HTTP/1.1 200 OK", "A: b"}, 21},
      {"abc\ndef", false, {"abc", "def"}, 7},
      {"abc\r", false, {"abc"}, 4},
      // CR alone and LF alone end lines too.
      {"HTTP/1.1 200 OK\rA: b\r\rbody", true, {"HTTP/1.1 200 OK", "A: b"}, 22},
      {"HTTP/1.1 200 OK\r\n\r\n\x00\xFF\x1F\x8B"s, true, {"HTTP/1.1 200 OK"}, 19},
  };
  for (const auto& c : cases) {
    // Position 3 is arbitrary; the block is still read from the start and the position is restored
    // afterwards.
    const auto stream = StreamOf(c.bytes, 3);
    // The stale entry must vanish, so the list is cleared whenever bytes are present.
    const auto lines = ListOf({"old line"});
    int32_t bodyStart = -1;
    wi::ReadHttpHeaderLines(stream.get(), lines.get(), c.isResponse, bodyStart);
    EXPECT_EQ(lines->ToArray(), c.lines) << c.bytes;
    EXPECT_EQ(bodyStart, c.bodyStart) << c.bytes;
    EXPECT_EQ(stream->GetPosition(), 3) << c.bytes;
  }
}

// The capture path reads the block again after every append: the lines follow the bytes as they grow.
TEST(WinInetUtil, ReadHttpHeaderLinesFollowsBytesAsTheyArrive) {
  // Without an empty line the body starts at the end of the bytes. A lone CR already ends a line,
  // and "HTT" is fewer than the five bytes "HTTP/", so at 25 no second block has started yet; once
  // it is complete the body moves to 50 and later body bytes leave it there.
  const struct {
    std::string_view appended;
    Lines lines;
    int32_t bodyStart;
  } steps[] = {
      {"HTTP/1.1 100 Contin", {"HTTP/1.1 100 Contin"}, 19},
      {"ue\r", {"HTTP/1.1 100 Continue"}, 22},
      {"\n\r\nHTT", {"HTTP/1.1 100 Continue"}, 25},
      {"P/1.1 200 OK\r\nA: b\r\n\r\n", {"HTTP/1.1 200 OK", "A: b"}, 50},
      {"body", {"HTTP/1.1 200 OK", "A: b"}, 50},
  };
  const auto stream = vx::NewMemStream();
  const auto lines = ListOf({"old line"});
  for (const auto& step : steps) {
    // Moved to the end before every write so each step appends rather than overwriting earlier
    // bytes.
    stream->SetPosition(stream->GetSize());
    stream->WriteString(step.appended);
    int32_t bodyStart = -1;
    wi::ReadHttpHeaderLines(stream.get(), lines.get(), /*isResponse=*/true, bodyStart);
    EXPECT_EQ(lines->ToArray(), step.lines) << step.appended;
    EXPECT_EQ(bodyStart, step.bodyStart) << step.appended;
  }
}

// With no bytes at all, neither the list nor bodyStart is touched, so a caller keeps the earlier
// result.
TEST(WinInetUtil, ReadHttpHeaderLinesLeavesEverythingAsItWasForAnEmptyStream) {
  const auto stream = vx::NewMemStream();
  const auto lines = ListOf({"HTTP/1.1 200 OK"});
  int32_t bodyStart = 1234;
  wi::ReadHttpHeaderLines(stream.get(), lines.get(), true, bodyStart);
  EXPECT_EQ(lines->ToArray(), Lines{"HTTP/1.1 200 OK"});
  EXPECT_EQ(bodyStart, 1234);
}

// The raw stream reads the string's own buffer, so bytes must outlive it; this overload takes no
// bodyStart.
TEST(WinInetUtil, ReadHttpHeaderLinesReadsRawMemory) {
  std::string bytes = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nx";
  const auto stream = vx::NewRawMemoryStream(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(static_cast<int64_t>(bytes.size()));
  const auto lines = vx::NewStringList();
  wi::ReadHttpHeaderLines(stream.get(), lines.get(), true);
  EXPECT_EQ(lines->ToArray(), Lines{"HTTP/1.1 200 OK"});
  EXPECT_EQ(stream->GetPosition(), static_cast<int64_t>(bytes.size()));
}

// A null stream and a null list are both rejected with EvxValidation rather than traced.
TEST(WinInetUtil, ReadHttpHeaderLinesRefusesNullArguments) {
  int32_t bodyStart = 0;
  EXPECT_THROW(wi::ReadHttpHeaderLines(nullptr, vx::NewStringList().get(), true, bodyStart), vx::EvxValidation);
  EXPECT_THROW(wi::ReadHttpHeaderLines(StreamOf("a").get(), nullptr, true, bodyStart), vx::EvxValidation);
}

// ---- Query strings and URL coding ---------------------------------------------------------------

TEST(WinInetUtil, ExtractQueryString) {
  // The query runs from the first '?' to the next '#'. Without a '?' the whole text is returned if
  // it contains '=', else an empty string, so "/p?a=1?b=2#c#d" gives "a=1?b=2".
  const Case cases[] = {
      {"http://h/p?a=1#top", "a=1"},
      {"http://h/p?a=1&b=2", "a=1&b=2"},
      {"a=1&b=2", "a=1&b=2"},
      {"http://h/p", ""},
      {"http://h/p#x=1", "http://h/p#x=1"},  // no '?': the whole text when it has '='
      {"/p?", ""},
      {"/p?#a=1", ""},
      {"/p?a=1?b=2#c#d", "a=1?b=2"},
      {"/p#frag?a=1", "a=1"},  // the first '?' counts, even inside a fragment
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::ExtractQueryString(c.input), c.expected) << c.input;
}

TEST(WinInetUtil, URLDecodeReadsPercentPlusAndUnicodeForms) {
  // '+' becomes a space, "%%" a single '%', %XX a byte, and %uXXXX a code unit mapped to the 8-bit
  // code page, with '?' when it has no byte there; "%%u0041" shows "%%" is taken before the %u
  // form is seen.
  const Case cases[] = {
      {"%u00E9", "\xE9"s},
      {"%u00e9x", "\xE9x"s},
      {"a%u0041b", "aAb"},
      {"%u0000", "\0"s},
      {"%u20AC", "?"},  // outside the 8-bit code page
      {"%u00FF%FF", "\xFF\xFF"s},
      {"a+b%20c%%d", "a b c%d"},
      {"%%u0041", "%u0041"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::URLDecode(c.input), c.expected) << c.input;
}

TEST(WinInetUtil, URLDecodeRejectsBrokenEscapes) {
  const std::string incomplete = "vxHtmlUtil.HTTPDecode: incomplete URL-encoded character";
  // A bad two-digit escape quotes the three characters it saw; a bad or cut-short %u form and an
  // escape cut off at the end give the bare message.
  wi::test::ExpectMessages<vx::EvxValidation>(
      {
          {"%u00", incomplete},
          {"%u", incomplete},
          {"%u00G9", incomplete},
          {"%u+0E9", incomplete},
          {"%U00E9", incomplete + ": '%U0'"},  // only a lower-case 'u' starts the form
          {"%zz", incomplete + ": '%zz'"},
          {"abc%4", incomplete},
      },
      wi::URLDecode);
}

TEST(WinInetUtil, SafeURLDecodeKeepsUndecodableText) {
  // Decoding is all or nothing: one undecodable escape returns the whole input, so "a+%u00" keeps
  // its '+' as well.
  const Case cases[] = {
      {"%zz", "%zz"},
      {"a+%u00", "a+%u00"},
      {"a+%41", "a A"},
      {"%u00E9", "\xE9"s},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::SafeURLDecode(c.input), c.expected) << c.input;
}

TEST(WinInetUtil, DecodeQueryItemsPrefersUTF8) {
  // Each item is decoded as by SafeURLDecode; if the resulting bytes are valid UTF-8 they are
  // converted to the 8-bit code page with one '?' per UTF-16 unit it cannot hold, otherwise the
  // bytes stay. Overlong forms, encoded surrogates and cut-short sequences are not valid UTF-8.
  const Case cases[] = {
      {"n=%C3%A9", "n=\xE9"s},
      {"n=%E9", "n=\xE9"s},        // not UTF-8: the bytes stay
      {"n=\xC3\xA9"s, "n=\xE9"s},  // UTF-8 that came unencoded
      {"%u00C3%u00A9", "\xE9"s},   // the %u form gives bytes, then UTF-8 is read
      {"%u00E9", "\xE9"s},
      {"e=%E2%82%AC", "e=?"},              // UTF-8 beyond the 8-bit code page
      {"e=%F0%9F%98%80", "e=??"},          // one '?' per UTF-16 unit
      {"o=%C0%AF", "o=\xC0\xAF"s},         // overlong form: not UTF-8
      {"o=%E0%80%AF", "o=\xE0\x80\xAF"s},  // overlong three-byte form: not UTF-8
      {"s=%ED%A0%80", "s=\xED\xA0\x80"s},  // an encoded surrogate: not UTF-8
      {"t=%C3", "t=\xC3"s},                // cut short
      {"a+b%20c", "a b c"},
      {"x=%zz&%u00", "x=%zz&%u00"},  // undecodable: the line as it was
      {"%00", "\0"s},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto list = ListOf({c.input});
    wi::DecodeQueryItems(list.get());
    EXPECT_EQ(list->Get(0), c.expected) << c.input;
  }
}

TEST(WinInetUtil, ParseQueryStringDropsOnlyAnEmptyFirstPiece) {
  // The text is split at every '&', only an empty first piece is dropped and later empty pieces
  // are kept, then each piece is decoded; "&" splits into two empty pieces and leaves one. An
  // undecodable piece stays as written.
  wi::test::ExpectLists(
      {
          {"&a=1&b=%41", {"a=1", "b=A"}},
          {"a=1&&b", {"a=1", "", "b"}},
          {"a=1&", {"a=1", ""}},
          {"&&x", {"", "x"}},
          {"&", {""}},
          {"q=caf%C3%A9+au+lait&bad=%G1", {"q=caf\xE9 au lait"s, "bad=%G1"}},
          {"", {}},
      },
      wi::ParseQueryString);
}

TEST(WinInetUtil, ParseURLQueryReadsTheQueryOfTheURL) {
  // The query is extracted as by ExtractQueryString and then parsed; UTF-8 is judged per item over
  // its whole decoded bytes, so mixing a %u byte with an encoded UTF-8 pair leaves all the bytes
  // as they are.
  wi::test::ExpectLists(
      {
          {"http://h/p?q=%C3%A9t%C3%A9&x=1#top", {"q=\xE9t\xE9"s, "x=1"}},
          {"/p?q=%u00E9t%C3%A9", {"q=\xE9t\xC3\xA9"s}},  // as a whole not UTF-8: the bytes stay
          {"http://h/p?&a=1", {"a=1"}},
          {"a=1&b=2", {"a=1", "b=2"}},
          {"http://h/p", {}},
          {"http://h/p?#a=1", {}},
      },
      wi::ParseURLQuery);
}

// Each parser rejects a null output list with EvxValidation, even when the text is valid.
TEST(WinInetUtil, QueryParsersRefuseANullList) {
  EXPECT_THROW(wi::ParseQueryString("a=1", nullptr), vx::EvxValidation);
  EXPECT_THROW(wi::ParseURLQuery("/p?a=1", nullptr), vx::EvxValidation);
  EXPECT_THROW(wi::DecodeQueryItems(nullptr), vx::EvxValidation);
}

TEST(WinInetUtil, FormURLEncodeUsesPlusAndLowerCaseHex) {
  // Letters, digits and !$'()*-.@_ pass through, a space becomes '+', every other byte becomes '%'
  // with two lower-case hex digits, and the input ends at its first zero byte.
  const Case cases[] = {
      {"a b/c@d", "a+b%2fc@d"},
      {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
      {"~+&=%#", "%7e%2b%26%3d%25%23"},
      {"\xE9\xFF\n"s, "%e9%ff%0a"},
      {"ab\0cd"s, "ab"},  // ends at the first zero byte
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wi::FormURLEncode(c.input), c.expected) << c.input;
}

TEST(WinInetUtil, LooksLikeFormDataNeedsAmpersandAndEquals) {
  // Both an '&' and an '=' must appear somewhere; their order and the text around them do not
  // matter.
  EXPECT_TRUE(wi::LooksLikeFormData("a=1&b=2"));
  EXPECT_TRUE(wi::LooksLikeFormData("&="));
  EXPECT_FALSE(wi::LooksLikeFormData("a=1"));
  EXPECT_FALSE(wi::LooksLikeFormData("a&b"));
  EXPECT_FALSE(wi::LooksLikeFormData(""));
}

TEST(WinInetUtil, SplitAtCharSplitsAtTheFirst) {
  // The text is split at the first occurrence of the character, which goes to neither side; when
  // it is absent the whole text is on the left and the right is empty.
  const struct {
    char ch;
    const char* text;
    const char* left;
    const char* right;
  } cases[] = {
      {'=', "a=b=c", "a", "b=c"}, {'=', "=x", "", "x"}, {'=', "x=", "x", ""},
      {'=', "abc", "abc", ""},    {':', "", "", ""},
  };
  for (const auto& c : cases) {
    const auto [left, right] = wi::SplitAtChar(c.ch, c.text);
    EXPECT_EQ(left, c.left) << c.text;
    EXPECT_EQ(right, c.right) << c.text;
  }
}

// ---- WinINet error names ------------------------------------------------------------------------

// Every row, from the public list of the constants: each is the error base 12000 plus the offset
// given here. Offsets the table leaves out (34, 35, 51, 54 and above in the first group, ...) must
// be absent.
TEST(WinInetUtil, ErrorNamesMatchTheConstantsRowByRow) {
  const std::pair<int32_t, const char*> rows[] = {
      {1, "ERROR_INTERNET_OUT_OF_HANDLES"},
      {2, "ERROR_INTERNET_TIMEOUT"},
      {3, "ERROR_INTERNET_EXTENDED_ERROR"},
      {4, "ERROR_INTERNET_INTERNAL_ERROR"},
      {5, "ERROR_INTERNET_INVALID_URL"},
      {6, "ERROR_INTERNET_UNRECOGNIZED_SCHEME"},
      {7, "ERROR_INTERNET_NAME_NOT_RESOLVED"},
      {8, "ERROR_INTERNET_PROTOCOL_NOT_FOUND"},
      {9, "ERROR_INTERNET_INVALID_OPTION"},
      {10, "ERROR_INTERNET_BAD_OPTION_LENGTH"},
      {11, "ERROR_INTERNET_OPTION_NOT_SETTABLE"},
      {12, "ERROR_INTERNET_SHUTDOWN"},
      {13, "ERROR_INTERNET_INCORRECT_USER_NAME"},
      {14, "ERROR_INTERNET_INCORRECT_PASSWORD"},
      {15, "ERROR_INTERNET_LOGIN_FAILURE"},
      {16, "ERROR_INTERNET_INVALID_OPERATION"},
      {17, "ERROR_INTERNET_OPERATION_CANCELLED"},
      {18, "ERROR_INTERNET_INCORRECT_HANDLE_TYPE"},
      {19, "ERROR_INTERNET_INCORRECT_HANDLE_STATE"},
      {20, "ERROR_INTERNET_NOT_PROXY_REQUEST"},
      {21, "ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND"},
      {22, "ERROR_INTERNET_BAD_REGISTRY_PARAMETER"},
      {23, "ERROR_INTERNET_NO_DIRECT_ACCESS"},
      {24, "ERROR_INTERNET_NO_CONTEXT"},
      {25, "ERROR_INTERNET_NO_CALLBACK"},
      {26, "ERROR_INTERNET_REQUEST_PENDING"},
      {27, "ERROR_INTERNET_INCORRECT_FORMAT"},
      {28, "ERROR_INTERNET_ITEM_NOT_FOUND"},
      {29, "ERROR_INTERNET_CANNOT_CONNECT"},
      {30, "ERROR_INTERNET_CONNECTION_ABORTED"},
      {31, "ERROR_INTERNET_CONNECTION_RESET"},
      {32, "ERROR_INTERNET_FORCE_RETRY"},
      {33, "ERROR_INTERNET_INVALID_PROXY_REQUEST"},
      {36, "ERROR_INTERNET_HANDLE_EXISTS"},
      {37, "ERROR_INTERNET_SEC_CERT_DATE_INVALID"},
      {38, "ERROR_INTERNET_SEC_CERT_CN_INVALID"},
      {39, "ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR"},
      {40, "ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR"},
      {41, "ERROR_INTERNET_MIXED_SECURITY"},
      {42, "ERROR_INTERNET_CHG_POST_IS_NON_SECURE"},
      {43, "ERROR_INTERNET_POST_IS_NON_SECURE"},
      {44, "ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED"},
      {45, "ERROR_INTERNET_INVALID_CA"},
      {46, "ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP"},
      {47, "ERROR_INTERNET_ASYNC_THREAD_FAILED"},
      {48, "ERROR_INTERNET_REDIRECT_SCHEME_CHANGE"},
      {49, "ERROR_INTERNET_DIALOG_PENDING"},
      {50, "ERROR_INTERNET_RETRY_DIALOG"},
      {52, "ERROR_INTERNET_HTTPS_HTTP_SUBMIT_REDIR"},
      {53, "ERROR_INTERNET_INSERT_CDROM"},
      {110, "ERROR_FTP_TRANSFER_IN_PROGRESS"},
      {111, "ERROR_FTP_DROPPED"},
      {112, "ERROR_FTP_NO_PASSIVE_MODE"},
      {130, "ERROR_GOPHER_PROTOCOL_ERROR"},
      {131, "ERROR_GOPHER_NOT_FILE"},
      {132, "ERROR_GOPHER_DATA_ERROR"},
      {133, "ERROR_GOPHER_END_OF_DATA"},
      {134, "ERROR_GOPHER_INVALID_LOCATOR"},
      {135, "ERROR_GOPHER_INCORRECT_LOCATOR_TYPE"},
      {136, "ERROR_GOPHER_NOT_GOPHER_PLUS"},
      {137, "ERROR_GOPHER_ATTRIBUTE_NOT_FOUND"},
      {138, "ERROR_GOPHER_UNKNOWN_LOCATOR"},
      {150, "ERROR_HTTP_HEADER_NOT_FOUND"},
      {151, "ERROR_HTTP_DOWNLEVEL_SERVER"},
      {152, "ERROR_HTTP_INVALID_SERVER_RESPONSE"},
      {153, "ERROR_HTTP_INVALID_HEADER"},
      {154, "ERROR_HTTP_INVALID_QUERY_REQUEST"},
      {155, "ERROR_HTTP_HEADER_ALREADY_EXISTS"},
      {156, "ERROR_HTTP_REDIRECT_FAILED"},
      {157, "ERROR_INTERNET_SECURITY_CHANNEL_ERROR"},
      {158, "ERROR_INTERNET_UNABLE_TO_CACHE_FILE"},
      {159, "ERROR_INTERNET_TCPIP_NOT_INSTALLED"},
      {160, "ERROR_HTTP_NOT_REDIRECTED"},
      {161, "ERROR_HTTP_COOKIE_NEEDS_CONFIRMATION"},
      {162, "ERROR_HTTP_COOKIE_DECLINED"},
      {163, "ERROR_INTERNET_DISCONNECTED"},
      {164, "ERROR_INTERNET_SERVER_UNREACHABLE"},
      {165, "ERROR_INTERNET_PROXY_SERVER_UNREACHABLE"},
      {166, "ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT"},
      {167, "ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT"},
      {168, "ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION"},
      {169, "ERROR_INTERNET_SEC_INVALID_CERT"},
      {170, "ERROR_INTERNET_SEC_CERT_REVOKED"},
      {171, "ERROR_INTERNET_FAILED_DUETOSECURITYCHECK"},
  };
  // The map is read into an ordered std::map so the comparison does not depend on enumeration
  // order or key type.
  const vx::Ref<vx::IMap>& map = wi::WinInetErrorNames();
  ASSERT_TRUE(map);
  std::map<int32_t, std::string> actual;
  for (const vx::Ref<vx::IPair>& p : map->GetEnumerator()) {
    actual[vx::VarToInt32(p->GetKey())] = vx::VarToAnsi(p->GetValue());
  }
  std::map<int32_t, std::string> expected;
  for (const auto& [offset, name] : rows) expected[12000 + offset] = name;
  // Guards the table itself, so a row dropped here cannot also pass as absent from the map.
  EXPECT_EQ(std::size(rows), 84u);
  EXPECT_EQ(actual, expected);
}

TEST(WinInetUtil, ErrorNamesAreASharedMapThatRefusesDuplicates) {
  // The same shared instance is returned on every call, so an accepted Add would leak into other
  // tests; it must throw on an existing code and leave the count at 84.
  const vx::Ref<vx::IMap>& map = wi::WinInetErrorNames();
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->IsThreadSafe());
  EXPECT_THROW(map->Add(12002, "ERROR_OTHER"), vx::EvxValidation);
  EXPECT_EQ(map->GetCount(), 84);

  const struct {
    vx::Variant code;
    const char* name;  // nullptr: absent
  } cases[] = {
      {12002, "ERROR_INTERNET_TIMEOUT"},
      {12029, "ERROR_INTERNET_CANNOT_CONNECT"},
      {12150, "ERROR_HTTP_HEADER_NOT_FOUND"},
      {12171, "ERROR_INTERNET_FAILED_DUETOSECURITYCHECK"},
      {12001u, "ERROR_INTERNET_OUT_OF_HANDLES"},  // an unsigned code finds the same entry
      {12034, nullptr},
      {12051, nullptr},
      {12172, nullptr},
      {0, nullptr},
  };
  // Codes in the gaps, past the last offset and zero all give false from Find; an unsigned Variant
  // matches the signed key.
  for (const auto& c : cases) {
    vx::Variant name;
    const bool found = map->Find(c.code, name);
    EXPECT_EQ(found, c.name != nullptr) << vx::VarToAnsi(c.code);
    if (found && c.name) {
      EXPECT_EQ(vx::VarToAnsi(name), c.name);
    }
  }
}

}  // namespace
