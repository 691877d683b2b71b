/* Loads objects the way a host does, from an object without a run path, through its own dlopen and
   dlmopen slots (the ones the hooking layer's watch patches). */
#define _GNU_SOURCE
#include <dlfcn.h>

__attribute__((visibility("default"))) void* hook_test_dlopen(const char* path) { return dlopen(path, RTLD_NOW); }
__attribute__((visibility("default"))) void* hook_test_dlmopen(const char* path) {
  return dlmopen(LM_ID_BASE, path, RTLD_NOW);
}
