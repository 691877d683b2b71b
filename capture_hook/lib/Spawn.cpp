// The exec and spawn family. In session mode a program started from a captured process gets the
// library in its LD_PRELOAD (and the session's variables), so that capturing a session also covers
// what its processes start later; an environment that names the library already is passed on as it
// is. Otherwise each wrapper only does what the C library's function does.
//
// No allocation in the exec and spawn wrappers: these run in the children of vfork, which share the
// parent's memory. The new environment is built in a bounded buffer on the wrapper's stack (or a
// private mapping when it is larger), and only pointers to the caller's entries and to entries made
// when the settings arrived are put in it. (system and popen, which allocate themselves, are told
// apart below.)
//
// A process captured by its id (injected) keeps its capture across its own exec: the exec family
// passes the library and the capture on when the calling process is that target.
#include <alloca.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "Library.h"

#define TAPLIN_EXPORT extern "C" __attribute__((visibility("default")))

extern char** environ;

namespace taplin::lib {
namespace {

// Room for the new environment that the wrapper's stack can always spare: a thread may run on a
// few KiB of stack. Larger environments go to a private mapping (a system call, safe in a vfork
// child); when that fails too, envp is passed on unchanged and the program is not captured.
constexpr size_t kStackEntries = 128;
constexpr size_t kStackPreload = 1024;

// What a program started while capture is on gets: the session's entries in session mode; for an
// exec of the process itself (`exec`: not a spawned child), the entries of a capture of that process
// alone. Null: nothing.
const SpawnEntries* SpawnEntriesFor(bool exec) {
  if (!active.load(std::memory_order_acquire)) return nullptr;
  if (const SpawnEntries* session = sessionSpawn.load(std::memory_order_acquire)) return session;
  // (getpid is the system call's answer: in the child of a vfork, the child's id.)
  const OwnExecEntries* own = exec ? ownExecSpawn.load(std::memory_order_acquire) : nullptr;
  return own && own->Pid == getpid() ? &own->Entries : nullptr;
}

// Calls call(env) with envp, or with envp plus the entries SpawnEntriesFor(exec) gives.
template <class Call>
[[gnu::noinline]] int WithSessionEnvironment(char* const* envp, bool exec, Call&& call) {
  const SpawnEntries* add = SpawnEntriesFor(exec);
  if (!add) return call(envp);
  const int callerErrno = errno;
  const SpawnRoom room = MeasureSpawnEnvironment(envp, *add);
  if (!room.Needed()) return call(envp);
  char* stackEntries[kStackEntries];
  char stackPreload[kStackPreload];
  std::span<char*> entries(stackEntries);
  std::span<char> preload(stackPreload);
  void* mapped = MAP_FAILED;
  size_t mappedBytes = 0;
  if (room.Entries > kStackEntries || room.PreloadBytes > kStackPreload) {
    mappedBytes = room.Entries * sizeof(char*) + room.PreloadBytes;
    mapped = reinterpret_cast<void*>(
        syscall(SYS_mmap, nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mapped == MAP_FAILED) {
      errno = callerErrno;
      return call(envp);
    }
    entries = {static_cast<char**>(mapped), room.Entries};
    preload = {static_cast<char*>(mapped) + room.Entries * sizeof(char*), room.PreloadBytes};
  }
  char* const* env = BuildSpawnEnvironment(envp, *add, entries, preload);
  errno = callerErrno;
  const int result = call(env);
  // Reached only when the call returned (a failed exec, or a spawn): the mapping goes. After a
  // successful exec from a vfork child it stays in the parent, a rare cost of a huge environment.
  if (mapped != MAP_FAILED) {
    const int callErrno = errno;
    syscall(SYS_munmap, mapped, mappedBytes);
    errno = callErrno;
  }
  return result;
}

// The argument list of execl and its kin, up to the null that ends it, gathered on the caller's
// stack by the macro below (the list's length is only known by walking it).
size_t CountArguments(const char* first, va_list& args) {
  size_t n = 1;
  va_list walk;
  va_copy(walk, args);
  for (const char* a = first; a; a = va_arg(walk, const char*)) ++n;
  va_end(walk);
  return n;  // with the null
}
void GatherArguments(const char* first, va_list& args, char** argv, size_t n) {
  argv[0] = const_cast<char*>(first);
  for (size_t i = 1; i < n; ++i) argv[i] = va_arg(args, char*);
}

// The library's own calls go to these, never to the exported names: in a process the library was
// injected into, its own references to those names are bound to the C library's functions.
int Execve(const char* path, char* const argv[], char* const envp[]) {
  auto f = Next(next.execve, "execve");
  if (!f) return static_cast<int>(syscall(SYS_execve, path, argv, envp));
  return WithSessionEnvironment(envp, /*exec=*/true, [&](char* const* env) { return f(path, argv, env); });
}

int Execvpe(const char* file, char* const argv[], char* const envp[]) {
  auto f = Next(next.execvpe, "execvpe");
  if (!f) {
    errno = ENOSYS;
    return -1;
  }
  return WithSessionEnvironment(envp, /*exec=*/true, [&](char* const* env) { return f(file, argv, env); });
}

// system() and popen() start the shell from inside the C library, past the exec wrappers, with the
// process's own environment: in session mode the shell is told to pass the session's entries on (see
// taplin::SessionShellCommand), and the C library's function does everything else as it does
// without us (signals, errno, the status, the stream that pclose waits for).
template <class Call>
auto WithSessionShell(const char* command, Call&& call) -> decltype(call(command)) {
  const SpawnEntries* add = command ? SpawnEntriesFor(/*exec=*/false) : nullptr;
  if (!add) return call(command);
  const int callerErrno = errno;
  std::string shell;
  try {
    shell = SessionShellCommand(command, environ, *add);
  } catch (...) {
    shell.clear();  // (no memory: the command runs as it is)
  }
  errno = callerErrno;
  return call(shell.empty() ? command : shell.c_str());
}

}  // namespace
}  // namespace taplin::lib

namespace tl = taplin::lib;
using tl::next;

// Gathers the argument list that starts with first into argv, on the wrapper's stack.
#define TAPLIN_GATHER_ARGV(first, args, argv)                          \
  const size_t argCount = tl::CountArguments(first, args);             \
  auto** argv = static_cast<char**>(alloca(argCount * sizeof(char*))); \
  tl::GatherArguments(first, args, argv, argCount)

TAPLIN_EXPORT int execve(const char* path, char* const argv[], char* const envp[]) {
  return tl::Execve(path, argv, envp);
}

TAPLIN_EXPORT int execv(const char* path, char* const argv[]) { return tl::Execve(path, argv, environ); }

TAPLIN_EXPORT int execvpe(const char* file, char* const argv[], char* const envp[]) {
  return tl::Execvpe(file, argv, envp);
}

TAPLIN_EXPORT int execvp(const char* file, char* const argv[]) { return tl::Execvpe(file, argv, environ); }

TAPLIN_EXPORT int execl(const char* path, const char* arg, ...) {
  va_list args;
  va_start(args, arg);
  TAPLIN_GATHER_ARGV(arg, args, argv);
  va_end(args);
  return tl::Execve(path, argv, environ);
}

TAPLIN_EXPORT int execle(const char* path, const char* arg, ...) {
  va_list args;
  va_start(args, arg);
  TAPLIN_GATHER_ARGV(arg, args, argv);
  char* const* envp = va_arg(args, char* const*);  // after the null that ends the arguments
  va_end(args);
  return tl::Execve(path, argv, envp);
}

TAPLIN_EXPORT int execlp(const char* file, const char* arg, ...) {
  va_list args;
  va_start(args, arg);
  TAPLIN_GATHER_ARGV(arg, args, argv);
  va_end(args);
  return tl::Execvpe(file, argv, environ);
}

TAPLIN_EXPORT int fexecve(int fd, char* const argv[], char* const envp[]) {
  auto f = tl::Next(next.fexecve, "fexecve");
  if (!f) {
    errno = ENOSYS;
    return -1;
  }
  return tl::WithSessionEnvironment(envp, /*exec=*/true, [&](char* const* env) { return f(fd, argv, env); });
}

TAPLIN_EXPORT int execveat(int dirfd, const char* path, char* const argv[], char* const envp[], int flags) {
  auto f = tl::Next(next.execveat, "execveat");
  if (!f) return static_cast<int>(syscall(SYS_execveat, dirfd, path, argv, envp, flags));
  return tl::WithSessionEnvironment(envp, /*exec=*/true,
                                    [&](char* const* env) { return f(dirfd, path, argv, env, flags); });
}

TAPLIN_EXPORT int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                              const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  auto f = tl::Next(next.posix_spawn, "posix_spawn");
  if (!f) return ENOSYS;
  return tl::WithSessionEnvironment(envp, /*exec=*/false,
                                    [&](char* const* env) { return f(pid, path, actions, attributes, argv, env); });
}

TAPLIN_EXPORT int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                               const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  auto f = tl::Next(next.posix_spawnp, "posix_spawnp");
  if (!f) return ENOSYS;
  return tl::WithSessionEnvironment(envp, /*exec=*/false,
                                    [&](char* const* env) { return f(pid, file, actions, attributes, argv, env); });
}

TAPLIN_EXPORT int system(const char* command) {
  auto f = tl::Next(next.system, "system");
  if (!f) {
    errno = ENOSYS;
    return -1;
  }
  return tl::WithSessionShell(command, [&](const char* c) { return f(c); });
}

TAPLIN_EXPORT FILE* popen(const char* command, const char* mode) {
  auto f = tl::Next(next.popen, "popen");
  if (!f) {
    errno = ENOSYS;
    return nullptr;
  }
  return tl::WithSessionShell(command, [&](const char* c) { return f(c, mode); });
}
