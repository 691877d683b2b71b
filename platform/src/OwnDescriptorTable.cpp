#include "plat/OwnDescriptorTable.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace plat {
namespace {

// Opens path at the number fd of the calling thread's table (which holds nothing there yet).
void OpenAt(const char* path, int flags, int fd) noexcept {
  const long opened = syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC | O_NOCTTY);
  if (opened < 0 || opened == fd) return;
  syscall(SYS_dup3, opened, fd, O_CLOEXEC);
  syscall(SYS_close, opened);
}

}  // namespace

bool UnderSeccompFilter() noexcept {
  const int saved = errno;
  // The thread's own mode (a filter applies to the threads it was installed on and those they
  // start). Asked of prctl, not read from /proc: opening a file would take one of the host's numbers
  // for a moment, which a host thread may be looking at. A filter that refuses prctl counts as one.
  const long mode = syscall(SYS_prctl, PR_GET_SECCOMP, 0, 0, 0, 0);
  errno = saved;
  return mode != 0;
}

bool TakeOwnDescriptorTable(std::span<const int> reopen) noexcept {
  if (UnderSeccompFilter()) return false;
  const int saved = errno;
  // ENOSYS or EINVAL on a kernel without it: nothing changed.
  if (syscall(SYS_close_range, 0u, ~0u, CLOSE_RANGE_UNSHARE) != 0) {
    errno = saved;
    return false;
  }
  // "/proc/self" is the process's first thread, whose table is the host's.
  for (const int fd : reopen)
    if (fd >= 0 && syscall(SYS_fcntl, fd, F_GETFD) < 0) {
      char path[40];
      std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
      // Appended, never truncated; not waited for (a pipe nobody reads).
      OpenAt(path, O_WRONLY | O_APPEND | O_NONBLOCK, fd);
    }
  if (syscall(SYS_fcntl, STDERR_FILENO, F_GETFD) < 0) OpenAt("/dev/null", O_RDWR, STDERR_FILENO);
  errno = saved;
  return true;
}

}  // namespace plat
