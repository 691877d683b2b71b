// Deep-bound libraries in a preloaded process. An object loaded with RTLD_DEEPBIND looks its names up
// in its own dependencies before the global scope, so it reaches the C library's send and its TLS
// library's SSL_read directly and the preloaded wrappers never see its traffic (PHP's curl extension
// loads libcurl this way).
//
// The watch points the loaded objects' dlopen slots at a trampoline. A call without RTLD_DEEPBIND
// jumps on to the real dlopen with the caller's return address intact: the loader takes the caller's
// namespace, run paths and $ORIGIN from it, so such a call behaves exactly as before. A deep-bound
// call goes through DeepBindDlopen, which loads the objects and then points their slots of the
// hooked names at the wrappers: only for names whose deep-bound lookup finds the very function the
// wrapper calls next (a library's own definition of such a name stays its own), and only in the
// objects that load added. Their dlopen slots get the trampoline too, so what they load deep-bound
// later is seen as well. The loader's search order is never changed.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "Library.h"
#include "plat/hook/GotPatcher.h"

#if defined(__x86_64__)

extern "C" {
// The C library's dlopen; read by the trampoline.
__attribute__((visibility("hidden"))) void* taplin_real_dlopen = nullptr;
// The trampoline (below, in assembly) and where it sends deep-bound calls.
__attribute__((visibility("hidden"))) void* taplin_watched_dlopen(const char* file, int mode);
__attribute__((visibility("hidden"))) void* taplin_deepbind_dlopen(const char* file, int mode);
}

static_assert(RTLD_DEEPBIND == 0x8, "the trampoline tests this bit");

// No frame of its own: a plain call leaves with a jump, so the real dlopen sees our caller's return
// address as its caller's.
asm(R"(
  .text
  .p2align 4
  .globl taplin_watched_dlopen
  .hidden taplin_watched_dlopen
  .type taplin_watched_dlopen, @function
taplin_watched_dlopen:
  .cfi_startproc
  testl $8, %esi
  jnz 1f
  jmp *taplin_real_dlopen(%rip)
1:
  jmp taplin_deepbind_dlopen
  .cfi_endproc
  .size taplin_watched_dlopen, .-taplin_watched_dlopen
)");

namespace taplin::lib {
namespace {

using plat::hook::GotHook;
using plat::hook::TGotPatcher;

uintptr_t ownBase = 0;
void* self = nullptr;
alignas(TGotPatcher) unsigned char patcherStorage[sizeof(TGotPatcher)];
TGotPatcher* patcher = nullptr;  // made once, never freed (hooks may run while the process exits)
GotHook dlopenHook[1];
pthread_once_t prepared = PTHREAD_ONCE_INIT;
// Serialises the patcher's hook list between deep-bound loads of several threads. Never held while
// the loader runs (a constructor of a loaded object may load another one deep-bound).
pthread_mutex_t patchLock = PTHREAD_MUTEX_INITIALIZER;

void Prepare() noexcept {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&taplin_watched_dlopen), &info) || !info.dli_fname) return;
  ownBase = reinterpret_cast<uintptr_t>(info.dli_fbase);
  self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  // Watch only where a global lookup of dlopen finds the C library's: another library's dlopen
  // wrapper (a sanitizer's, an interposer's) is never bypassed.
  void* real = ResolveNext("dlopen");
  if (!self || !real || dlsym(RTLD_DEFAULT, "dlopen") != real) {
    dlerror();
    return;
  }
  taplin_real_dlopen = real;
  // Objects with a run path are left alone, as a deep-bound call from them would not search it.
  dlopenHook[0] = GotHook{"dlopen", reinterpret_cast<void*>(&taplin_watched_dlopen), true, real};
  patcher = new (patcherStorage) TGotPatcher(std::span<const GotHook>(dlopenHook), ownBase);
}

// The hook of name for the objects of a deep-bound load whose lookup scope begins with handle: when
// that lookup finds the function the wrapper calls next (`next`), the slots holding it get the wrapper.
void AddHook(GotHook* hooks, size_t& count, void* handle, const char* name, void* nextFunction) {
  void* local = dlsym(handle, name);
  void* wrapper = dlsym(self, name);
  if (local && local == nextFunction && InOwnLibrary(wrapper)) hooks[count++] = GotHook{name, wrapper, false, local};
}

// Points the slots of the objects that are not in known at the wrappers. Returns the slots patched.
int PatchDeepBound(void* handle, std::span<const uintptr_t> known) {
  GotHook hooks[kHookedFunctionCount + 1];
  size_t count = 0;
#define TAPLIN_ADD(name) AddHook(hooks, count, handle, #name, reinterpret_cast<void*>(Next(next.name, #name)));
  TAPLIN_HOOKED_FUNCTIONS(TAPLIN_ADD)
  TAPLIN_SPAWN_FUNCTIONS(TAPLIN_ADD)
#undef TAPLIN_ADD
#define TAPLIN_ADD_TLS(name) AddHook(hooks, count, handle, #name, ResolveTlsNext(#name));
  TAPLIN_TLS_FUNCTIONS(TAPLIN_ADD_TLS)
#undef TAPLIN_ADD_TLS
  hooks[count++] = dlopenHook[0];
  dlerror();  // a failed look-up above must not show in the host's next dlerror()
  pthread_mutex_lock(&patchLock);
  patcher->SetHooks(std::span<const GotHook>(hooks, count));
  const int patched = patcher->PatchObjectsNotIn(known);
  patcher->SetHooks(std::span<const GotHook>(dlopenHook));
  pthread_mutex_unlock(&patchLock);
  return patched;
}

}  // namespace

void WatchDeepBoundLoads() noexcept {
  pthread_once(&prepared, &Prepare);
  if (!patcher) return;
  pthread_mutex_lock(&patchLock);
  patcher->PatchAll();
  pthread_mutex_unlock(&patchLock);
}

}  // namespace taplin::lib

namespace tl = taplin::lib;

// A deep-bound dlopen: the real one, then the new objects' slots. The loader's and the host's errno
// and dlerror() stay what the real dlopen left.
void* taplin_deepbind_dlopen(const char* file, int mode) {
  using DlopenFunction = void* (*)(const char*, int);
  const auto real = reinterpret_cast<DlopenFunction>(taplin_real_dlopen);
  std::vector<uintptr_t> known;
  try {
    known.resize(256);
    size_t n;
    while ((n = plat::hook::TGotPatcher::LoadedBases(known)) > known.size()) known.resize(n + 16);
    known.resize(n);
  } catch (...) {
    return real(file, mode);  // no room to tell old objects from new: load without patching
  }
  void* handle = real(file, mode);
  if (handle && tl::patcher) {
    const int saved = errno;
    try {
      const int n = tl::PatchDeepBound(handle, known);
      if (vx::TraceEnabled()) vx::TraceFmt("TaplinV3: patched %d slots of a deep-bound load", n);
    } catch (...) {
    }
    errno = saved;
  }
  return handle;
}

#else

namespace taplin::lib {
void WatchDeepBoundLoads() noexcept {}
}  // namespace taplin::lib

#endif
