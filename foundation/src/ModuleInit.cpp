// The foundation's module start-up: each unit's registration, in order, once per module.
#include <mutex>

#include "vx/GenUtil.h"

namespace vx {

// One registration function per unit (defined in the unit's source).
void RegisterGenUtil();
void RegisterStreams();
void RegisterLock();
void RegisterSortUtil();
void RegisterStringUtil();
void RegisterSysUtil();

namespace {
std::once_flag initOnce;
}

void InitFoundation() {
  std::call_once(initOnce, [] {
    RegisterGenUtil();
    RegisterStreams();
    RegisterLock();
    RegisterSortUtil();
    RegisterStringUtil();
    RegisterSysUtil();
  });
}

void DoneFoundation() {}

}  // namespace vx
