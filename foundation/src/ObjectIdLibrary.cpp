// A library module's object-id counter: the one that every library module of the process shares.
#include "ObjectIdCounter.h"

extern "C" std::atomic<uint64_t>* vx_identity_shared_counter_v1();

extern "C" std::atomic<uint64_t>* vx_module_object_id_counter() { return vx_identity_shared_counter_v1(); }
