// Which processes of a session the injector may touch, read from a process tree (normally /proc;
// tests point it at a folder laid out like it).
//
// Left out: kernel threads, ended processes, our own process, processes of other users (for the
// current session a process counts as the user's only when its real, effective, saved and file-system
// user ids all are the user's), processes of another login session (for the current session: a login
// gives its processes an audit session id, /proc/<pid>/sessionid, that their descendants keep; system
// services have none, and a session without a login is the processes that have none either), processes
// another tracer holds, processes in another mount namespace (the library
// path would not name the same file there), programs that are not x86-64, processes that already map
// the library (when injecting) or do not map it (when removing), names the caller excludes, and the
// built-in never-inject list: the programs a desktop stands on, where a stop of even a few
// milliseconds or a fault in a hooked call can take the whole desktop down.
//
// Thread-safety: the functions read the tree and keep no state; call them from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class TargetSkip {
  kNone,  // a target
  kGone,  // ended (or a zombie) while we looked
  kKernelThread,
  kOwnProcess,
  kOtherUser,
  kBeingTraced,  // another tracer holds it
  kOtherMountNamespace,
  kNotX86_64,          // a 32-bit or foreign program
  kAlreadyMapped,      // injecting: the library is there already
  kNotMapped,          // removing: the library is not there
  kExcluded,           // named by the caller's exclusion list
  kNeverInject,        // on the built-in never-inject list
  kNotDumpable,        // made itself not dumpable (only with TargetFilter::DumpableOnly)
  kOtherLoginSession,  // another login session than the one meant, or none (only with TargetFilter::LoginSession)
};
std::string_view TargetSkipName(TargetSkip skip);

struct TargetFilter {
  std::string ProcRoot = "/proc";
  pid_t SelfPid = 0;         // our own process
  std::optional<uid_t> Uid;  // the session's user; nothing = every user
  // The session's login session (kNoLoginSession: processes outside any login); nothing = any.
  std::optional<std::uint32_t> LoginSession;
  std::string OwnMountNamespace;  // the text of our ns/mnt link, e.g. "mnt:[4026531841]"
  std::string LibraryPath;        // absolute path of the library
  dev_t LibraryDevice = 0;        // and its file's device and inode (0: compare paths only)
  ino_t LibraryInode = 0;
  bool Removing = false;                   // select the processes that map the library
  std::vector<std::string> ExcludedNames;  // executable file names, compared without regard to case
  bool DumpableOnly = false;               // leave out processes that are not dumpable
};

// The session id of a process outside any login (the kernel's "unset").
inline constexpr std::uint32_t kNoLoginSession = 0xFFFFFFFF;

// The login session of a process of the tree (entry: a process id, or "self"): nothing when it cannot
// be read, or, with `realUid`, when that process's real user id is another (the id was taken by
// another process since). A kernel without audit has no such file: every process counts as outside
// any login.
std::optional<std::uint32_t> ReadLoginSession(const std::string& procRoot, const std::string& entry,
                                              std::optional<uid_t> realUid = std::nullopt);

// A filter for this process: our pid and mount namespace read from the tree's "self" entry.
TargetFilter MakeTargetFilter(std::string procRoot, std::optional<uid_t> uid, std::string libraryPath,
                              dev_t libraryDevice, ino_t libraryInode, bool removing,
                              std::vector<std::string> excludedNames);

struct TargetInfo {
  pid_t Pid = 0;
  std::string Name;  // the executable's file name (else the process's short name)
  TargetSkip Skip = TargetSkip::kNone;
};

// Classifies one process of the tree.
TargetInfo ClassifyTarget(const TargetFilter& filter, pid_t pid);
// Every process of the tree, in process id order, each with its classification.
std::vector<TargetInfo> ScanTargets(const TargetFilter& filter);

// Whether a process is wholly the user's, as a helper with more rights than the user must see it
// before acting for that user: real, effective, saved and file-system user ids all uid's, dumpable,
// its program file neither set-user-id nor set-group-id nor carrying file capabilities, and not
// started in secure-execution mode (AT_SECURE in its auxiliary vector). Nothing when it passes, else
// the reason (also when something cannot be read: what cannot be seen is refused).
std::optional<std::string> CheckWhollyOwned(const std::string& procRoot, pid_t pid, uid_t uid);

// The built-in never-inject list: executable names; a trailing '*' matches any rest.
std::span<const std::string_view> NeverInjectNames();
bool IsNeverInject(std::string_view executableName);

}  // namespace plat
