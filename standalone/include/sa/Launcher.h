// Starting a program under capture: the program gets the hook library through LD_PRELOAD, so it
// captures from its first connection on, and so do its children (they inherit the environment).
// The program is started from an argument list, never through a shell, and watched through a
// pidfd, so its id cannot be taken by another process before the program is reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace sa {

inline constexpr char kHookLibraryName[] = "libTaplinV3.so";

// Where the hook library may be for the program file programFile, in the order looked at, found from
// that file itself so that a moved or copied build or installation and a link to the program work:
// the build's layout (<build>/standalone/OmbrixStdV3 beside <build>/capture_hook/), the
// installation's (<prefix>/bin/OmbrixStdV3 beside <prefix>/<libdir>/ombrix/), then, for a file inside
// the build this code was made in (a test program in a deeper folder), that build's library, and the
// configured install path.
std::vector<std::string> HookLibraryCandidates(std::string_view programFile);
// The first candidate of this process's own file that exists; when none does, the installation's
// place beside this program (which SpawnCaptured then reports as missing).
std::string HookLibraryPath();

// SpawnCaptured's own errors (beside the system's), and the controller's refusal to start a program
// while another program of this user holds the capture queue.
enum class LaunchError { HookLibraryMissing = 1, AnotherInstanceCapturing };
const std::error_category& LaunchCategory() noexcept;
inline std::error_code make_error_code(LaunchError e) noexcept { return {static_cast<int>(e), LaunchCategory()}; }

struct LaunchOptions {
  std::string LibraryPath;  // empty: HookLibraryPath()
  // Variables set for the program (an empty value removes the variable).
  std::vector<std::pair<std::string, std::string>> Environment;
  // The user's "ProcessesExclude" setting, handed to the library when not empty.
  std::string ProcessesExclude;
  // Descriptors for the program's standard output and error; -1 keeps the caller's.
  int StdoutFd = -1;
  int StderrFd = -1;
};

// A started program. Not thread-safe. The destructor never waits: a program that still runs is left
// running (its exit is then not reaped by this object).
class TCapturedProcess {
 public:
  ~TCapturedProcess();
  TCapturedProcess(const TCapturedProcess&) = delete;
  TCapturedProcess& operator=(const TCapturedProcess&) = delete;

  pid_t Pid() const noexcept { return pid_; }
  // Readable once the program ended (for an event loop's socket notifier).
  int PidFd() const noexcept { return pidfd_; }
  // False once the program ended; reaps it then.
  bool Running();
  // The wait status (as waitpid gives it) once the program ended within the time-out, else nothing.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  std::optional<int> ExitStatus() const noexcept { return status_; }
  // Sends the signal while the program was not yet reaped; false otherwise.
  bool Signal(int signal);

 private:
  friend std::unique_ptr<TCapturedProcess> SpawnCaptured(std::span<const std::string>, const LaunchOptions&,
                                                         std::error_code&);
  TCapturedProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  bool Reap(bool block);

  pid_t pid_;
  int pidfd_;
  std::optional<int> status_;
};

// Starts argv[0] (looked up in PATH when it holds no '/') with the arguments argv[1...] and the
// environment of this process with LD_PRELOAD = the library (before any preload already set) plus
// the options' variables, and the soft descriptor limit this process started with (not the one
// vx::RaiseDescriptorLimit raised). Errors: invalid_argument for an empty argv or a library path
// that the loader would split (a ':' or blank in it), LaunchError::HookLibraryMissing for a missing
// library, and those of fork, exec (as posix_spawnp answers them) and pidfd_open.
[[nodiscard]] std::unique_ptr<TCapturedProcess> SpawnCaptured(std::span<const std::string> argv,
                                                              const LaunchOptions& options, std::error_code& error);

// The sentence for a failed start of program: "cannot start PROGRAM: reason", for a missing hook
// library which library is missing (and, for the program's own choice, where it was looked for), and
// for a queue held by another program that this other program is capturing (the program is fine).
std::string LaunchFailureText(std::string_view program, const LaunchOptions& options, std::error_code error);

// The status the dynamic loader ends a program with when it cannot load it or a shared library it
// needs (the capture library's among them), before the program's own code runs. A shell ends with
// it too when a command it runs is not found.
inline constexpr int kNotLoadedExitStatus = 127;
// The wait status (as waitpid gives it) says the program ended with kNotLoadedExitStatus.
bool EndedAsNotLoaded(int waitStatus) noexcept;
// The sentence for a started program that ended with the wait status: nothing for status 0 (and
// for -1, an end not seen); else "PROGRAM ended with status N" or "PROGRAM ended by signal N",
// and for kNotLoadedExitStatus what that status may mean.
std::string ProgramEndText(std::string_view program, int waitStatus);

}  // namespace sa

template <>
struct std::is_error_code_enum<sa::LaunchError> : std::true_type {};
