#include "plat/OwnDescriptorTable.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace plat {
namespace {

// Closes [first, last] of the thread's own table. close_range where the kernel has it (5.9), else
// one close per number up to the descriptor limit (only in our copy: the host's stay open).
void CloseStretch(unsigned first, unsigned last) noexcept {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
  rlimit limit{};
  const unsigned end = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < UINT_MAX
                           ? static_cast<unsigned>(limit.rlim_cur)
                           : 65536u;
  for (unsigned fd = first; fd <= last && fd < end; ++fd) syscall(SYS_close, fd);
}

}  // namespace

bool TakeOwnDescriptorTable(std::span<const int> keep) noexcept {
  const int saved = errno;
  if (unshare(CLONE_FILES) != 0) {
    errno = saved;
    return false;
  }
  // The numbers to keep, in order, without duplicates (at most a few).
  std::array<int, 8> kept{};
  size_t count = 0;
  for (const int fd : keep)
    if (fd >= 0 && count < kept.size() && std::find(kept.begin(), kept.begin() + count, fd) == kept.begin() + count)
      kept[count++] = fd;
  std::sort(kept.begin(), kept.begin() + count);
  unsigned from = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto fd = static_cast<unsigned>(kept[i]);
    if (fd > from) CloseStretch(from, fd - 1);
    from = fd + 1;
  }
  CloseStretch(from, UINT_MAX);
  errno = saved;
  return true;
}

}  // namespace plat
