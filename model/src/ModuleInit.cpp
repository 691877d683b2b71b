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
void RegisterRequest();
void RegisterHttpHeader();
void RegisterOmbrixType();
void RegisterSummary();
void RegisterRequestGroups();
void RegisterWebQuery();
void RegisterCookies();
void ReleaseRequestGroups() noexcept;
void UnregisterRequest() noexcept;
void ReleaseOmbrixType() noexcept;
void UnregisterNotify() noexcept;
void UnregisterDLLNotifyParams() noexcept;
void UnregisterTimingInfos() noexcept;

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
    RegisterHttpHeader();
    RegisterRequest();
    RegisterOmbrixType();
    RegisterSummary();
    RegisterRequestGroups();
    RegisterWebQuery();
    RegisterCookies();
    // Units that persist objects or raise errors of their own add their RegisterXxx() here.
  });
}

void DoneModel() {
  // Persist classes leave the registry in the reverse order of their registration; a failure there
  // is traced by each unit and not passed on.
  ReleaseRequestGroups();
  ReleaseOmbrixType();
  UnregisterRequest();
  UnregisterNotify();
  UnregisterDLLNotifyParams();
  UnregisterTimingInfos();
}

}  // namespace wi
