#include "plat/hook/Hooking.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "plat/hook/GotPatcher.h"
#include "vx/Trace.h"

namespace plat::hook {
namespace {

struct ModuleName {
  std::string_view platform;
  const char* file;
};
constexpr char kLibcFile[] = "libc.so.6";
// verbatim: the module names the hook tables were written against.
constexpr ModuleName kModules[] = {
    {"wininet.dll", "libombrix_wininet.so"},
    {"secur32.dll", "libombrix_sspi.so"},
    {"wsock32.dll", kLibcFile},
    {"ws2_32.dll", kLibcFile},
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Keeps errno across a scope: the hooking runs inside callers' calls.
class SavedErrno {
 public:
  SavedErrno() : saved_(errno) {}
  ~SavedErrno() { errno = saved_; }

 private:
  int saved_;
};

void TraceLine(const char* fmt, const char* a, const char* b) noexcept {
  try {
    if (vx::TraceEnabled()) vx::TraceFmt(fmt, a, b);
  } catch (...) {
  }
}

// The loader's calls that load objects, watched while any hook is installed: each object they load
// is patched before the call returns.
using DlopenFunction = void* (*)(const char*, int);
using DlmopenFunction = void* (*)(Lmid_t, const char*, int);
std::atomic<DlopenFunction> realDlopen{nullptr};
std::atomic<DlmopenFunction> realDlmopen{nullptr};

void* WatchedDlopen(const char* file, int mode);
void* WatchedDlmopen(Lmid_t ns, const char* file, int mode);

// The installed hooks: hooks[i] patches with next cell cells[i]. Invariants (under lock): the first
// count entries are in use; while count > 0 the watch's hooks follow them in hooks and the patcher's
// hooks are all of those, else none; loaded is the object count at the last patching, collecting
// counts open CollectHooks.
struct Registry {
  static constexpr size_t kMaxHooks = 64;
  static constexpr size_t kWatchHooks = 2;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  GotHook hooks[kMaxHooks + kWatchHooks]{};
  void** cells[kMaxHooks]{};
  size_t count = 0;
  GotHook watch[kWatchHooks]{};
  size_t watchCount = 0;
  int collecting = 0;
  bool pending = false;  // hooks installed while collecting, not patched yet
  std::atomic<uint64_t> loaded{0};
  TGotPatcher patcher;

  explicit Registry(uintptr_t ownBase) : patcher({}, ownBase) {
    // The functions the objects' slots hold (an interposer's, such as a sanitizer's run-time, when
    // there is one). The watch leaves objects with a run path alone: a load relative to its caller
    // would search the watch's object's paths instead.
    if (auto f = reinterpret_cast<DlopenFunction>(dlsym(RTLD_DEFAULT, "dlopen"))) {
      realDlopen.store(f, std::memory_order_release);
      watch[watchCount++] = GotHook{"dlopen", reinterpret_cast<void*>(&WatchedDlopen), true, reinterpret_cast<void*>(f)};
    }
    if (auto f = reinterpret_cast<DlmopenFunction>(dlsym(RTLD_DEFAULT, "dlmopen"))) {
      realDlmopen.store(f, std::memory_order_release);
      watch[watchCount++] = GotHook{"dlmopen", reinterpret_cast<void*>(&WatchedDlmopen), true, reinterpret_cast<void*>(f)};
    }
  }

  int IndexOf(void** next) const {
    for (size_t i = 0; i < count; ++i)
      if (cells[i] == next) return static_cast<int>(i);
    return -1;
  }
  // The patcher's hooks: the installed ones, then the watch while any is installed.
  void UseHooks() {
    size_t n = count;
    if (count > 0)
      for (size_t i = 0; i < watchCount; ++i) hooks[n++] = watch[i];
    patcher.SetHooks({hooks, n});
  }
  void PatchNow() {
    loaded.store(TGotPatcher::LoadedObjectCount());
    UseHooks();
    patcher.PatchAll();
  }
  // The watch's slots get the loader's functions back (no hook is installed any more).
  void EndWatch() {
    for (size_t i = 0; i < watchCount; ++i) hooks[i] = watch[i];
    patcher.SetHooks({hooks, watchCount});
    patcher.RestoreAll(nullptr);
    patcher.SetHooks({});
  }
};

uintptr_t OwnBase() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&HookAPI), &info) && info.dli_fbase)
    return reinterpret_cast<uintptr_t>(info.dli_fbase);
  return 0;
}

// Made at first use and never destroyed: callbacks may run while the process ends.
Registry& TheRegistry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = new (storage) Registry(OwnBase());
  return *registry;
}

class Locked {
 public:
  explicit Locked(Registry& r) : r_(r) { pthread_mutex_lock(&r_.lock); }
  ~Locked() { pthread_mutex_unlock(&r_.lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Registry& r_;
};

// An object was loaded: patched now, when any hook is installed and nothing waits for FlushHooks.
void ObjectLoaded() noexcept {
  SavedErrno keep;
  Registry& r = TheRegistry();
  if (TGotPatcher::LoadedObjectCount() == r.loaded.load(std::memory_order_acquire)) return;
  Locked g(r);
  if (r.count > 0 && r.collecting == 0) r.PatchNow();
}

// The loader's namespace of the object holding code (the base one when that cannot be told), so a
// load from an object of another namespace stays in that namespace.
Lmid_t NamespaceOf(const void* code) noexcept {
  Dl_info info;
  void* map = nullptr;
  Lmid_t ns = LM_ID_BASE;
  if (dladdr1(code, &info, &map, RTLD_DL_LINKMAP) && map && dlinfo(map, RTLD_DI_LMID, &ns) == 0) return ns;
  return LM_ID_BASE;
}

// The real call first, untouched (its result, errno and dlerror state are the caller's); then the
// object it loaded is patched.
__attribute__((noinline)) void* WatchedDlopen(const char* file, int mode) {
  const Lmid_t ns = NamespaceOf(__builtin_return_address(0));
  void* handle = nullptr;
  if (ns == LM_ID_BASE) {
    handle = realDlopen.load(std::memory_order_acquire)(file, mode);
  } else if (auto f = realDlmopen.load(std::memory_order_acquire)) {
    handle = f(ns, file, mode);
  } else {
    handle = realDlopen.load(std::memory_order_acquire)(file, mode);
  }
  if (handle) ObjectLoaded();
  return handle;
}

__attribute__((noinline)) void* WatchedDlmopen(Lmid_t ns, const char* file, int mode) {
  void* handle = realDlmopen.load(std::memory_order_acquire)(ns, file, mode);
  if (handle) ObjectLoaded();
  return handle;
}

}  // namespace

const char* ModuleFileName(std::string_view module) noexcept {
  for (const ModuleName& m : kModules)
    if (SameIgnoringCase(m.platform, module)) return m.file;
  return module.data();
}

const char* FunctionName(std::string_view module, const char* function) noexcept {
  const bool socketModule = SameIgnoringCase(module, "wsock32.dll") || SameIgnoringCase(module, "ws2_32.dll");
  if (socketModule && function && std::strcmp(function, "closesocket") == 0) return "close";
  return function;
}

bool HookAPI(const char* module, const char* function, void* callback, void** next, uint32_t) noexcept {
  SavedErrno keep;
  if (!module || !function || !callback || !next) return false;
  const char* file = ModuleFileName(module);
  const char* name = FunctionName(module, function);
  void* object = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  void* real = object ? dlsym(object, name) : nullptr;
  if (object) dlclose(object);  // NOLOAD took a reference of its own
  // A C library function may be interposed (a sanitizer's run-time, a preloaded library): the
  // objects' slots hold the interposer, which then is what the hook stands in front of.
  if (real && std::strcmp(file, kLibcFile) == 0) {
    if (void* global = dlsym(RTLD_DEFAULT, name)) real = global;
  }
  if (!real) {
    TraceLine("Hooking: %s has no function %s", module, function);
    return false;
  }
  Registry& r = TheRegistry();
  Locked g(r);
  if (r.count == Registry::kMaxHooks || r.IndexOf(next) >= 0) return false;
  for (size_t i = 0; i < r.count; ++i)
    if (r.hooks[i].expected == real) {
      TraceLine("Hooking: %s %s is hooked already", module, function);
      return false;
    }
  *next = real;
  r.hooks[r.count] = GotHook{name, callback, false, real};
  r.cells[r.count] = next;
  ++r.count;
  if (r.collecting > 0) {
    r.pending = true;
  } else {
    r.PatchNow();
  }
  return true;
}

bool UnhookAPI(void** next) noexcept {
  SavedErrno keep;
  Registry& r = TheRegistry();
  Locked g(r);
  const int i = r.IndexOf(next);
  if (i < 0) return false;
  r.UseHooks();
  r.patcher.Restore(static_cast<size_t>(i), nullptr);
  // The last entry takes the freed place; the patcher sees the shorter list from now on.
  r.hooks[i] = r.hooks[r.count - 1];
  r.cells[i] = r.cells[r.count - 1];
  --r.count;
  if (r.count == 0)
    r.EndWatch();
  else
    r.UseHooks();
  return true;
}

bool RenewHook(void** next) noexcept {
  SavedErrno keep;
  Registry& r = TheRegistry();
  // The common case (nothing loaded since) costs one look at the loader's counter and no lock.
  const uint64_t loaded = TGotPatcher::LoadedObjectCount();
  if (loaded == r.loaded.load(std::memory_order_acquire)) return true;
  Locked g(r);
  if (r.IndexOf(next) < 0) return false;
  if (loaded != r.loaded.load() && r.collecting == 0) r.PatchNow();
  return true;
}

void RenewHooks() noexcept {
  SavedErrno keep;
  Registry& r = TheRegistry();
  Locked g(r);
  if (r.count > 0 && r.collecting == 0) r.PatchNow();
}

void CollectHooks() noexcept {
  Registry& r = TheRegistry();
  Locked g(r);
  ++r.collecting;
}

void FlushHooks() noexcept {
  SavedErrno keep;
  Registry& r = TheRegistry();
  Locked g(r);
  if (r.collecting > 0 && --r.collecting == 0 && r.pending) {
    r.pending = false;
    r.PatchNow();
  }
}

int InstalledHookCount() noexcept {
  Registry& r = TheRegistry();
  Locked g(r);
  return static_cast<int>(r.count);
}

}  // namespace plat::hook
