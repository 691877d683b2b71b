// The heap bytes in use as the C library's allocator counts them: the measure of the memory benches
// and of the tests that check what an object keeps.
#pragma once

#include <malloc.h>

namespace vxtest {

// False under a sanitizer whose allocator the C library's count does not see.
constexpr bool HeapBytesCounted() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

// Bytes allocated and in use (free memory given back first, so the figure is of live blocks only).
inline double HeapBytes() {
  malloc_trim(0);
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

}  // namespace vxtest
