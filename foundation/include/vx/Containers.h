// The modes shared by the library's containers (lists, maps and sets).
#pragma once

#include <cstdint>

#include "vx/VariantCompare.h"  // TCaseSensitivity

namespace vx {

// How a container treats an item (or key) equal to one it already holds.
enum TDuplicates : int32_t {
  dupIgnore = 0,  // held once; see each container for what adding it again does
  dupAccept = 1,  // held as often as it is added
  dupError = 2,   // held once; adding it again raises
};

// Whether a container guards itself with its own lock: 2 yes, any other value (1 is the usual) no.
enum TThreadSafety : int32_t {
  tsNotThreadSafe = 1,
  tsThreadSafe = 2,
};

}  // namespace vx
