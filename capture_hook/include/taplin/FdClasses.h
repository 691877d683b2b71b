// The class of each descriptor, so that a read or write on a file, pipe or terminal costs the hook one
// array load. Learned from the calls that make descriptors (socket, accept, the dup family), and for
// those the process held when the library was loaded, asked once then: on the host's threads the
// system is never asked what a descriptor is (see LinuxPlatform::ClassifyFd).
#pragma once

#include <atomic>
#include <cstdint>

#include "taplin/HookPlatform.h"

namespace taplin {

// Lock-free. Descriptors from kSize on are never cached (they are classified each time, a rare
// cost: such numbers need a raised descriptor limit). A closed descriptor goes back to Unknown.
// Constant-initialised: a table with static storage costs nothing at load and its pages are made
// only as descriptors' classes are read and written.
class TFdClassTable {
 public:
  static constexpr int kSize = 65536;

  // The class of fd; when not known yet, what the platform can tell (cached when it tells).
  FdClass Classify(int fd, HookPlatform& platform) noexcept {
    FdClass c = Get(fd);
    if (c == FdClass::Unknown) {
      c = platform.ClassifyFd(fd);
      if (c != FdClass::Unknown) Set(fd, c);
    }
    return c;
  }

  FdClass Get(int fd) const noexcept {
    if (fd < 0 || fd >= kSize) return FdClass::Unknown;
    return static_cast<FdClass>(classes_[fd].load(std::memory_order_relaxed));
  }
  // Sets fd's class unless one was learned already.
  void Learn(int fd, FdClass c) noexcept {
    uint8_t unknown = 0;
    if (fd >= 0 && fd < kSize)
      classes_[fd].compare_exchange_strong(unknown, static_cast<uint8_t>(c), std::memory_order_relaxed);
  }
  void Set(int fd, FdClass c) noexcept {
    if (fd >= 0 && fd < kSize) classes_[fd].store(static_cast<uint8_t>(c), std::memory_order_relaxed);
  }
  // Forgets fd; answers the class it had (Unknown for descriptors that are never cached).
  FdClass Reset(int fd) noexcept {
    if (fd < 0 || fd >= kSize) return FdClass::Unknown;
    return static_cast<FdClass>(classes_[fd].exchange(0, std::memory_order_relaxed));
  }
  void ResetRange(unsigned first, unsigned last) noexcept {
    for (unsigned fd = first; fd < static_cast<unsigned>(kSize) && fd <= last; ++fd)
      classes_[fd].store(0, std::memory_order_relaxed);
  }

 private:
  std::atomic<uint8_t> classes_[kSize] = {};
};

}  // namespace taplin
