// The monotonic millisecond clock, without allocation or exceptions and with errno kept, for code
// that may run inside another program (the hook library) as well as the program itself.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace vx {

// Milliseconds of CLOCK_MONOTONIC: system-wide, never set back, not counting before boot.
inline uint64_t MonotonicMs() noexcept {
  const int saved = errno;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  errno = saved;
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

}  // namespace vx
