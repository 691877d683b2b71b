// Loads objects whose folder only the caller knows, with the hook library preloaded or not: the
// program (no run path of its own) loads "$ORIGIN/paths/libtaplin_path_probe_origin.so" deep-bound,
// then a loader object in paths/ (its run path "$ORIGIN") loads two objects of that folder by bare
// name, one deep-bound and one plainly. Prints one line per load: "<what>: ok" or "<what>: <dlerror>".
#include <dlfcn.h>

#include <cstdio>

namespace {

void Say(const char* what, void* handle) { std::printf("%s: %s\n", what, handle ? "ok" : dlerror()); }

}  // namespace

int main() {
  Say("origin deep", dlopen("$ORIGIN/paths/libtaplin_path_probe_origin.so", RTLD_NOW | RTLD_DEEPBIND));
  void* loader = dlopen("$ORIGIN/paths/libtaplin_path_loader.so", RTLD_NOW);
  Say("loader", loader);
  if (!loader) return 2;
  auto load = reinterpret_cast<void* (*)(const char*, int)>(dlsym(loader, "taplin_path_load"));
  if (!load) return 3;
  Say("run path deep", load("libtaplin_path_probe_deep.so", RTLD_NOW | RTLD_DEEPBIND));
  Say("run path plain", load("libtaplin_path_probe_plain.so", RTLD_NOW));
  return 0;
}
