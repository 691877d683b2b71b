// The exec and spawn family. In session mode a program started from a captured process gets the
// library in its LD_PRELOAD (and the session's variables), so that capturing a session also covers
// what its processes start later; an environment that names the library already is passed on as it
// is. Otherwise each wrapper only does what the C library's function does.
//
// No allocation here: these run in the children of vfork, which share the parent's memory. The new
// environment is built in a bounded buffer on the wrapper's stack (or a private mapping when it is
// larger), and only pointers to the caller's entries and to entries made when the settings arrived
// are put in it.
#include <alloca.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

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

// Calls call(env) with envp, or with envp plus the session's entries while session capture is on.
template <class Call>
[[gnu::noinline]] int WithSessionEnvironment(char* const* envp, Call&& call) {
  const SpawnEntries* add =
      active.load(std::memory_order_acquire) ? sessionSpawn.load(std::memory_order_acquire) : nullptr;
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
  return WithSessionEnvironment(envp, [&](char* const* env) { return f(path, argv, env); });
}

int Execvpe(const char* file, char* const argv[], char* const envp[]) {
  auto f = Next(next.execvpe, "execvpe");
  if (!f) {
    errno = ENOSYS;
    return -1;
  }
  return WithSessionEnvironment(envp, [&](char* const* env) { return f(file, argv, env); });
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
  return tl::WithSessionEnvironment(envp, [&](char* const* env) { return f(fd, argv, env); });
}

TAPLIN_EXPORT int execveat(int dirfd, const char* path, char* const argv[], char* const envp[], int flags) {
  auto f = tl::Next(next.execveat, "execveat");
  if (!f) return static_cast<int>(syscall(SYS_execveat, dirfd, path, argv, envp, flags));
  return tl::WithSessionEnvironment(envp, [&](char* const* env) { return f(dirfd, path, argv, env, flags); });
}

TAPLIN_EXPORT int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                              const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  auto f = tl::Next(next.posix_spawn, "posix_spawn");
  if (!f) return ENOSYS;
  return tl::WithSessionEnvironment(envp,
                                    [&](char* const* env) { return f(pid, path, actions, attributes, argv, env); });
}

TAPLIN_EXPORT int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                               const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  auto f = tl::Next(next.posix_spawnp, "posix_spawnp");
  if (!f) return ENOSYS;
  return tl::WithSessionEnvironment(envp,
                                    [&](char* const* env) { return f(pid, file, actions, attributes, argv, env); });
}
