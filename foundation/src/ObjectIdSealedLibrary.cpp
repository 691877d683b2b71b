// The object-id counter of a library that keeps its foundation to itself (linked in with hidden
// symbols, its objects never handed to another module): ids in the libraries' range (first id
// 0x8000000000000001), from a counter of its own, so that loading it loads no rendezvous library.
#include "ObjectIdCounter.h"

extern "C" std::atomic<uint64_t>* vx_module_object_id_counter() {
  static std::atomic<uint64_t> counter{0x8000000000000000ull};
  return &counter;
}
