// The model's module start-up: each unit's registration, in order, once per module.
#include <mutex>

#include "vx/GenUtil.h"
#include "wi/Model.h"

namespace wi {

// One start-up function per unit that has process-wide state (defined in the unit's source).
void InitWinInetUtil();
void RegisterTimingInfos();
void RegisterDLLNotifyParams();
void RegisterNotify();
void RegisterCacheInfo();

namespace {
std::once_flag initOnce;
}

void InitModel() {
  std::call_once(initOnce, [] {
    vx::InitFoundation();
    InitWinInetUtil();
    RegisterTimingInfos();
    RegisterDLLNotifyParams();
    RegisterNotify();
    RegisterCacheInfo();
    // Units that persist objects or raise errors of their own add their RegisterXxx() here.
  });
}

}  // namespace wi
