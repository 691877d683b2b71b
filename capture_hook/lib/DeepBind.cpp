// Deep-bound libraries in a preloaded process. An object loaded with RTLD_DEEPBIND looks its names up
// in its own dependencies before the global scope, so it reaches the C library's send and its TLS
// library's SSL_read directly and the preloaded wrappers never see its traffic (PHP's curl extension
// loads libcurl this way).
//
// The library exports dlopen: a trampoline that every object binding the name through the global
// scope calls (the program and all it loads, now or later). A call without RTLD_DEEPBIND jumps on to
// the real dlopen with the caller's return address intact: the loader takes the caller's namespace,
// run paths and $ORIGIN from it, so such a call behaves exactly as before. So does a deep-bound call
// from an object with a run path of its own, or one whose name holds a dynamic string token ($ORIGIN,
// $LIB, $PLATFORM): a load made from here would search other folders. And so does one from code in no
// loaded object (compiled at run time into an anonymous mapping), which the loader takes as the main
// program's: what it would search for it is not ours to guess. Any other deep-bound call goes
// through DeepBindDlopen, which loads the objects and then points their slots of the hooked names at
// the wrappers: only for names whose deep-bound lookup finds the very function the wrapper calls next
// (a library's own definition of such a name stays its own), and only in the objects that load added.
// Their dlopen slots get the trampoline too (their own lookups find the C library's), so what they
// load deep-bound later is seen as well. Nothing of it costs a process anything before its first
// deep-bound load, which prepares the patcher. The loader's search order is never changed.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "Library.h"
#include "plat/hook/GotPatcher.h"

#if defined(__x86_64__)

extern "C" {
// The real dlopen (the next one after this library); read by the trampoline, resolved by it when the
// load routine has not run yet (another library's constructor may load objects before ours runs).
__attribute__((visibility("hidden"))) std::atomic<void*> taplin_real_dlopen{nullptr};
// The trampoline (below, in assembly; exported as dlopen) and what it calls.
__attribute__((visibility("hidden"))) void* taplin_watched_dlopen(const char* file, int mode);
__attribute__((visibility("hidden"))) void* taplin_deepbind_dlopen(const char* file, int mode);
__attribute__((visibility("hidden"))) bool taplin_deepbind_takes(const char* file, int mode,
                                                                 const void* caller) noexcept;
__attribute__((visibility("hidden"))) void* taplin_resolve_dlopen() noexcept;
}

static_assert(RTLD_DEEPBIND == 0x8, "the trampoline tests this bit");
static_assert(sizeof(std::atomic<void*>) == sizeof(void*), "the trampoline reads the cell as a pointer");

// No frame of its own on the way to the real dlopen: those calls leave with a jump, so the real dlopen
// sees our caller's return address as its caller's. The calls it makes itself keep the arguments on
// the stack (aligned as the ABI wants at a call) and take them back before jumping on.
asm(R"(
  .macro taplin_call_keeping_arguments target
  pushq %rdi
  .cfi_adjust_cfa_offset 8
  pushq %rsi
  .cfi_adjust_cfa_offset 8
  subq $8, %rsp
  .cfi_adjust_cfa_offset 8
  call \target
  addq $8, %rsp
  .cfi_adjust_cfa_offset -8
  popq %rsi
  .cfi_adjust_cfa_offset -8
  popq %rdi
  .cfi_adjust_cfa_offset -8
  .endm

  .text
  .p2align 4
  .globl dlopen
  .type dlopen, @function
  .globl taplin_watched_dlopen
  .hidden taplin_watched_dlopen
  .type taplin_watched_dlopen, @function
dlopen:
taplin_watched_dlopen:
  .cfi_startproc
  testl $8, %esi
  jnz 2f
1:
  movq taplin_real_dlopen(%rip), %rax
  testq %rax, %rax
  jz 3f
  jmp *%rax
2:
  movq (%rsp), %rdx
  taplin_call_keeping_arguments taplin_deepbind_takes
  testb %al, %al
  jz 1b
  jmp taplin_deepbind_dlopen
3:
  taplin_call_keeping_arguments taplin_resolve_dlopen
  testq %rax, %rax
  jz 4f
  jmp *%rax
4:
  ret
  .cfi_endproc
  .size dlopen, .-dlopen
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
// Set by the load routine of a preloaded library (never in patching mode, where the exported name is
// not in the global scope anyway).
std::atomic<bool> watching{false};
// Serialises the patcher's hook list between deep-bound loads of several threads. Never held while
// the loader runs (a constructor of a loaded object may load another one deep-bound).
pthread_mutex_t patchLock = PTHREAD_MUTEX_INITIALIZER;

void Prepare() noexcept {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&taplin_watched_dlopen), &info) || !info.dli_fname) return;
  ownBase = reinterpret_cast<uintptr_t>(info.dli_fbase);
  self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  void* real = taplin_resolve_dlopen();
  if (!self || !real) {
    dlerror();
    return;
  }
  // Objects with a run path are left alone, as a deep-bound call from them would not search it.
  dlopenHook[0] = GotHook{"dlopen", reinterpret_cast<void*>(&taplin_watched_dlopen), true, real};
  patcher = new (patcherStorage) TGotPatcher(std::span<const GotHook>(dlopenHook), ownBase);
}

// Whether a load made from here searches the folders the loader would search for caller (a return
// address): caller lies in a loaded object without a run path of its own (DT_RUNPATH or DT_RPATH), as
// this library has none. A name loaded for an object with a run path is searched along it; code in no
// object the loader lists is taken by the loader as the main program's, and such a call is not ours.
bool LoadsAsFromHere(const void* caller) noexcept {
  Dl_info info;
  link_map* object = nullptr;
  if (!dladdr1(caller, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) || !object || !object->l_ld)
    return false;
  for (const ElfW(Dyn)* d = object->l_ld; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_RUNPATH || d->d_tag == DT_RPATH) return false;
  return true;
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
  taplin_resolve_dlopen();
  watching.store(true, std::memory_order_release);
}

}  // namespace taplin::lib

namespace tl = taplin::lib;

void* taplin_resolve_dlopen() noexcept {
  void* real = taplin_real_dlopen.load(std::memory_order_acquire);
  if (real) return real;
  const int saved = errno;
  real = tl::ResolveNext("dlopen");
  if (real) taplin_real_dlopen.store(real, std::memory_order_release);
  errno = saved;
  return real;
}

// Whether a deep-bound call from caller (its return address) goes through DeepBindDlopen: while the
// watch is on, for names without a dynamic string token, from loaded objects without a run path.
bool taplin_deepbind_takes(const char* file, int, const void* caller) noexcept {
  if (!tl::watching.load(std::memory_order_acquire) || !file || std::strchr(file, '$')) return false;
  const int saved = errno;
  pthread_once(&tl::prepared, &tl::Prepare);
  const bool takes = tl::patcher && tl::LoadsAsFromHere(caller);
  errno = saved;
  return takes;
}

// A deep-bound dlopen: the real one, then the new objects' slots. The loader's and the host's errno
// and dlerror() stay what the real dlopen left.
void* taplin_deepbind_dlopen(const char* file, int mode) {
  using DlopenFunction = void* (*)(const char*, int);
  const auto real = reinterpret_cast<DlopenFunction>(taplin_real_dlopen.load(std::memory_order_acquire));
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
