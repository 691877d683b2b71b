// Removing a persist class at module end: a failure is traced under the unit's finalization name and
// never passed on, since nothing can act on it while the module goes away.
#pragma once

#include <string_view>

#include "vx/GenUtil.h"
#include "vx/Persist.h"

namespace wi {

inline void UnregisterPersistQuietly(std::string_view persistName, std::string_view finalization) noexcept {
  try {
    vx::PersistManager()->UnregisterObject(persistName);
  } catch (...) {
    vx::TraceException(finalization);
  }
}

}  // namespace wi
