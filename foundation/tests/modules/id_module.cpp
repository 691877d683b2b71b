// A minimal library module: it links the foundation as a shared library would and hands out ids.
#include "vx/GenUtil.h"

extern "C" __attribute__((visibility("default"))) int64_t test_next_object_id() { return vx::NextObjectID(); }
