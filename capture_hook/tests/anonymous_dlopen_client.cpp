// Loads an object deep-bound from code that lies in no loaded object, as code compiled at run time
// calls dlopen: a few instructions copied into an anonymous executable mapping call dlopen for
// "libtaplin_path_probe_anonymous.so", which only the program's run path (its folder paths/) holds.
// The loader takes such a caller as the main program and searches its run path. Prints
// "anonymous code deep: ok" or the dlerror; x86-64 only (elsewhere it says so and ends with 1).
#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main() {
#if defined(__x86_64__)
  // sub $8,%rsp; movabs $dlopen,%rax | call *%rax; add $8,%rsp; ret: a call of its own, so that the
  // return address dlopen sees lies in the mapping.
  const unsigned char before[] = {0x48, 0x83, 0xec, 0x08, 0x48, 0xb8};
  const unsigned char after[] = {0xff, 0xd0, 0x48, 0x83, 0xc4, 0x08, 0xc3};
  const auto target = reinterpret_cast<uintptr_t>(&dlopen);
  auto* page =
      static_cast<unsigned char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (page == MAP_FAILED) return 2;
  std::memcpy(page, before, sizeof before);
  std::memcpy(page + sizeof before, &target, sizeof target);
  std::memcpy(page + sizeof before + sizeof target, after, sizeof after);
  if (mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0) return 3;
  const auto stub = reinterpret_cast<void* (*)(const char*, int)>(page);
  void* handle = stub("libtaplin_path_probe_anonymous.so", RTLD_NOW | RTLD_DEEPBIND);
  std::printf("anonymous code deep: %s\n", handle ? "ok" : dlerror());
  return 0;
#else
  std::puts("anonymous code deep: not on this machine");
  return 1;
#endif
}
