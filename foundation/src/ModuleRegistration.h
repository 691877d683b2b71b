// Every registration and removal function of the foundation's units, each named after the source
// that defines it. InitFoundation calls the first in order, DoneFoundation the second in reverse.
#pragma once

namespace vx {

void RegisterChecksums();         // Checksums.cpp
void RegisterChunkedStreams();    // ChunkedStreams.cpp
void RegisterExceptionStreams();  // ExceptionStreams.cpp
void UnregisterExceptionStreams();
void RegisterFileStreams();  // FileStreams.cpp
void RegisterGenUtil();      // GenUtil.cpp
void RegisterIntfList();     // IntfList.cpp
void UnregisterIntfList();
void RegisterList();  // List.cpp
void UnregisterList();
void RegisterLock();        // Lock.cpp
void RegisterMapRecords();  // MapRecords.cpp
void UnregisterMapRecords();
void RegisterMemStreams();  // MemStreams.cpp
void UnregisterMemStreams();
void RegisterPairList();  // PairList.cpp
void RegisterPersist();   // Persist.cpp
void UnregisterPersist();
void RegisterPrintStream();  // PrintStream.cpp
void UnregisterPrintStream();
void RegisterPropertyBag();  // PropertyBag.cpp
void UnregisterPropertyBag();
void RegisterSets();  // Sets.cpp
void UnregisterSets();
void RegisterSortUtil();    // SortUtil.cpp
void RegisterStreams();     // Streams.cpp
void RegisterStringList();  // StringList.cpp
void UnregisterStringList();
void RegisterStringUtil();   // StringUtil.cpp
void RegisterSysUtil();      // SysUtil.cpp
void RegisterZLibStreams();  // ZLibStreams.cpp
void UnregisterZLibStreams();

}  // namespace vx
