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
#include <system_error>
#include <utility>
#include <vector>

namespace sa {

// The hook library: the one built beside a program that runs from the build tree, else the
// installed one (<libdir>/ombrix/libTaplinV3.so).
std::string HookLibraryPath();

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
// the options' variables. Errors: invalid_argument for an empty argv or a library path that the
// loader would split (a ':' or blank in it), no_such_file_or_directory for a missing library, and
// those of posix_spawn and pidfd_open.
[[nodiscard]] std::unique_ptr<TCapturedProcess> SpawnCaptured(std::span<const std::string> argv,
                                                              const LaunchOptions& options, std::error_code& error);

}  // namespace sa
