// Runs a test as one edition: the browser add-on (IsIEAddon true) or the stand-alone program, and
// restores the process-wide flag when the scope ends.
#pragma once

#include "wi/WinInetUtil.h"

namespace wi::test {

class ScopedIsIEAddon {
 public:
  explicit ScopedIsIEAddon(bool value) : old_(IsIEAddon()) { SetIsIEAddon(value); }
  ~ScopedIsIEAddon() { SetIsIEAddon(old_); }
  ScopedIsIEAddon(const ScopedIsIEAddon&) = delete;
  ScopedIsIEAddon& operator=(const ScopedIsIEAddon&) = delete;

 private:
  bool old_;
};

}  // namespace wi::test
