#pragma once

#include <cstdint>

namespace cv {

// The edition views and the manager are built for: the stand-alone program or the browser add-on.
// Only the program's start-up reads the process-wide flag (wi::IsIEAddon) and hands it down.
// Both spellings name the same two values while the code moves from one to the other.
enum class Edition : uint8_t { StandAlone, AddOn, Standalone = StandAlone, Addon = AddOn };

}  // namespace cv
