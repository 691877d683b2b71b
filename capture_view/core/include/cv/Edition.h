// The edition views, the manager and the settings are built for: the stand-alone program or the
// browser add-on. Only the program's start-up reads the process-wide flag (wi::IsIEAddon) and hands
// it down.
#pragma once

#include <cstdint>

namespace cv {

// Both spellings name the same two values (the view manager and the settings came with one each).
enum class Edition : uint8_t { StandAlone, AddOn, Standalone = StandAlone, Addon = AddOn };

}  // namespace cv
