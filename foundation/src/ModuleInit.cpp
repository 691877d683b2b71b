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
void RegisterChecksums();
void RegisterMemStreams();
void RegisterFileStreams();
void RegisterPrintStream();
void UnregisterPrintStream();
void RegisterTypedStreams();
void UnregisterTypedStreams();
void UnregisterMemStreams();
void RegisterChunkedStreams();
void RegisterExceptionStreams();
void UnregisterExceptionStreams();
void RegisterStringList();
void UnregisterStringList();
void RegisterIntfList();
void UnregisterIntfList();
void RegisterList();
void UnregisterList();
void RegisterZLibStreams();
void UnregisterZLibStreams();
void RegisterHashMap();
void UnregisterHashMap();
void RegisterPropertyBag();
void UnregisterPropertyBag();
void RegisterPairList();
void RegisterSets();
void UnregisterSets();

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
    RegisterTypedStreams();
    RegisterMemStreams();
    RegisterFileStreams();
    RegisterPrintStream();
    RegisterChunkedStreams();
    RegisterExceptionStreams();
    RegisterStringList();
    RegisterIntfList();
    RegisterList();
    RegisterZLibStreams();
    RegisterHashMap();
    RegisterPropertyBag();
    RegisterPairList();
    RegisterSets();
  });
}

// Units are released in the reverse order of their registration.
void DoneFoundation() {
  UnregisterSets();
  UnregisterPropertyBag();
  UnregisterHashMap();
  UnregisterZLibStreams();
  UnregisterList();
  UnregisterIntfList();
  UnregisterStringList();
  UnregisterExceptionStreams();
  UnregisterPrintStream();
  UnregisterMemStreams();
  UnregisterTypedStreams();
}

}  // namespace vx
