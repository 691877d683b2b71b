// The foundation's module start-up: each unit's registration, in order, once per module.
#include <mutex>

#include "ModuleRegistration.h"
#include "vx/GenUtil.h"

namespace vx {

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
    RegisterChecksums();
    // Before the memory streams, which register a persistable class.
    RegisterPersist();
    RegisterMemStreams();
    RegisterFileStreams();
    RegisterPrintStream();
    RegisterChunkedStreams();
    RegisterExceptionStreams();
    RegisterStringList();
    RegisterIntfList();
    RegisterList();
    RegisterZLibStreams();
    RegisterMapRecords();
    RegisterPropertyBag();
    RegisterPairList();
    RegisterSets();
  });
}

namespace {
// A removal that fails is traced and the next one still runs, so DoneFoundation never stops halfway.
void Quietly(void (*unregister)(), const char* name) noexcept {
  try {
    unregister();
  } catch (...) {
    TraceException(name);
  }
}
}  // namespace

// Units are released in the reverse order of their registration.
void DoneFoundation() {
  Quietly(UnregisterSets, "vx.DoneFoundation.UnregisterSets");
  Quietly(UnregisterPropertyBag, "vx.DoneFoundation.UnregisterPropertyBag");
  Quietly(UnregisterMapRecords, "vx.DoneFoundation.UnregisterMapRecords");
  Quietly(UnregisterZLibStreams, "vx.DoneFoundation.UnregisterZLibStreams");
  Quietly(UnregisterList, "vx.DoneFoundation.UnregisterList");
  Quietly(UnregisterIntfList, "vx.DoneFoundation.UnregisterIntfList");
  Quietly(UnregisterStringList, "vx.DoneFoundation.UnregisterStringList");
  Quietly(UnregisterExceptionStreams, "vx.DoneFoundation.UnregisterExceptionStreams");
  Quietly(UnregisterPrintStream, "vx.DoneFoundation.UnregisterPrintStream");
  Quietly(UnregisterMemStreams, "vx.DoneFoundation.UnregisterMemStreams");
  Quietly(UnregisterPersist, "vx.DoneFoundation.UnregisterPersist");
}

}  // namespace vx
