// The object-id counter of this module. Exactly one of two small objects provides it at link time:
// a program's own counter (first id 1), or the counter that all library modules of a process share
// through the identity rendezvous library (first id 0x8000000000000001).
#pragma once

#include <atomic>
#include <cstdint>

extern "C" __attribute__((visibility("hidden"))) std::atomic<uint64_t>* vx_module_object_id_counter();

namespace vx {
// Test support: sets the last id handed out.
void SetObjectIDCounterForTest(uint64_t last);
}
