#pragma once

#include <cstdint>

namespace cv {

// The edition views and the manager are built for: the stand-alone program or the browser add-on.
// Only the program's start-up reads the process-wide flag (wi::IsIEAddon) and hands it down.
enum class Edition : uint8_t { StandAlone, AddOn };

}  // namespace cv
