// A program's own object-id counter: the first id is 1.
#include "ObjectIdCounter.h"

extern "C" std::atomic<uint64_t>* vx_module_object_id_counter() {
  static std::atomic<uint64_t> counter{0};
  return &counter;
}
