// The environment a program started from a captured session gets: the caller's, plus the hook
// library in LD_PRELOAD and the session's variables, so that the new program is captured too.
//
// Built without allocating: the exec family may run in the child of a vfork, which shares the
// parent's memory and must not touch its allocator. The caller measures, reserves the room on its
// own stack and builds into it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace taplin {

struct SpawnEntries {
  const char* LibraryPath = nullptr;   // this library, as LD_PRELOAD shall name it
  const char* LibraryName = nullptr;   // its file name: an LD_PRELOAD naming a file of this name has it already
  std::span<const char* const> Extra;  // "NAME=value" entries, each added when NAME is absent
  // "NAME=value" entries that take the place of every entry of NAME, also in an environment that
  // names the library already ("NAME=" removes them): what the started program must not inherit
  // from an earlier capture (the capture it belongs to).
  std::span<const char* const> Replace;
};

// Beyond these an environment is passed on unchanged (left uncaptured rather than risk the stack).
inline constexpr size_t kMaxSpawnEnvironment = 4096;
inline constexpr size_t kMaxPreloadText = 8192;

struct SpawnRoom {
  size_t Entries = 0;       // pointers, the final null included
  size_t PreloadBytes = 0;  // the new "LD_PRELOAD=..." text, its zero included (0: LD_PRELOAD stays)
  // False: pass envp on as it is (it names the library already and holds the replacements, or it
  // is too large).
  [[nodiscard]] bool Needed() const { return Entries != 0; }
};

// What building the environment for envp (null: an empty one) takes.
SpawnRoom MeasureSpawnEnvironment(char* const* envp, const SpawnEntries& add) noexcept;

// envp with the additions, built in the room measured for it: LD_PRELOAD gets the library first
// ("LD_PRELOAD=<library>:<what it held>", or a new entry), each extra entry whose name is absent is
// added at the end; an environment that names the library already keeps its LD_PRELOAD and gets no
// extra entries. Entries of a replacement's name are left out, and the replacement (when it has a
// value) is added at the end. Entries are not copied, only pointed at.
char* const* BuildSpawnEnvironment(char* const* envp, const SpawnEntries& add, std::span<char*> entries,
                                   std::span<char> preload) noexcept;

// The command that system() and popen() hand the shell so that what it runs gets the environment
// BuildSpawnEnvironment gives a started program (those functions start the shell from inside the C
// library, past the exec wrappers, with the process's own environment): the shell sets the entries
// that change and runs the command in a shell of its own, in the same process,
//   unset NAME; export NAME='value'; exec /bin/sh -c '<command>' sh
// so that the command's `$0`, status and signals are those of the command run directly (the C
// library's `sh -c COMMAND`: a command beginning with '-' or '+' is the shell's options as there, and
// is given no name, which would be read as the command). Empty when
// envp needs nothing, or a changed entry is not one the shell can set (the command then runs as it
// is). Allocates: for the C library's functions, never for a child of vfork.
std::string SessionShellCommand(std::string_view command, char* const* envp, const SpawnEntries& add);
// The longest argument the system passes to a program, its zero included (Linux's MAX_ARG_STRLEN):
// a longer shell command is not made.
inline constexpr size_t kMaxShellArgument = 32 * 4096;

}  // namespace taplin
