/* The object of the dlopen path tests that loads for its caller: its own dlopen call, searched along its
   run path. Built once as the loader and, without the function's use, as the probes it loads. */
#define _GNU_SOURCE
#include <dlfcn.h>

__attribute__((visibility("default"))) void* taplin_path_load(const char* name, int flags) {
  return dlopen(name, flags);
}
