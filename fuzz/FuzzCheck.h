// The fuzz targets' assertion: a property that fails stops the run as a crash.
#pragma once

#include <cstdlib>

namespace fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace fuzz
