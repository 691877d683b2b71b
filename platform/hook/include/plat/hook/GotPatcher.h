// Points the GOT/PLT slots of loaded objects at replacement functions, and puts them back.
//
// Used when the hook library is loaded into a running process with dlopen: the loader has already
// bound every object's references, so the library's exported wrappers are never reached by name.
// The patcher walks each loaded object's dynamic section (dl_iterate_phdr), finds the
// R_X86_64_JUMP_SLOT and R_X86_64_GLOB_DAT relocations naming a hooked symbol, and stores the
// replacement into the slot (an aligned 8-byte store; read-only RELRO pages are made writable for
// the store and read-only again). Nothing is allocated; what cannot be patched is traced and skipped.
// The hooking layer (plat/hook/Hooking.h) is built on it; the socket capture library uses it directly.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct dl_phdr_info;

namespace plat::hook {

struct GotHook {
  const char* name;   // the symbol whose slots are patched
  void* replacement;  // what the slots get
  // Leaves the slots of objects with a run path alone: a call that resolves names relative to its
  // caller (dlopen) would see the replacement's object as the caller.
  bool callerRelative = false;
  // When set, only slots holding this value (the function the hook stands in for) are patched, and
  // restoring gives them this value when the one from before was not recorded. Lazily bound slots that
  // still point into their own object (the not yet resolved PLT entry) count as holding it.
  const void* expected = nullptr;
};

// The hook of name when both its real function and its replacement were found; otherwise traces
// "Module:<module> API:<name> hook failed" and gives nothing: that name stays unpatched and the
// installation goes on with the others.
std::optional<GotHook> MakeGotHook(const char* module, const char* name, const void* real, void* replacement,
                                   bool callerRelative = false) noexcept;

class TGotPatcher {
 public:
  // ownBase: load address of the object never patched (the library itself). The hooks must stay
  // valid while the patcher lives.
  TGotPatcher(std::span<const GotHook> hooks, uintptr_t ownBase) noexcept : hooks_(hooks), ownBase_(ownBase) {}
  TGotPatcher(const TGotPatcher&) = delete;
  TGotPatcher& operator=(const TGotPatcher&) = delete;

  // Patches every slot of every loaded object (but the loader, the vDSO, the C library and the
  // own object) naming a hook and not already holding its replacement. Returns the slots patched.
  int PatchAll() noexcept;
  // The same for the objects whose load address is not in knownBases (sorted ascending): the
  // objects a dlopen added, given the addresses of those loaded before it.
  int PatchObjectsNotIn(std::span<const uintptr_t> knownBases) noexcept;
  // The load addresses of the objects loaded now, ascending (the list PatchObjectsNotIn takes);
  // at most out.size() of them, and how many there are in all.
  static size_t LoadedBases(std::span<uintptr_t> out) noexcept;
  // Gives each slot that holds a replacement its value from before the patch (the hook's fallback
  // when that value was not recorded). Only objects still loaded are touched. Returns the slots restored.
  int RestoreAll(void* (*fallback)(const char* name)) noexcept;

  // Restores only the slots of hooks[index] (of the current hooks); the count of slots restored.
  int Restore(size_t index, void* (*fallback)(const char* name)) noexcept;
  // Replaces the hooks (the next PatchAll and RestoreAll use them). The hooks must stay valid while used.
  void SetHooks(std::span<const GotHook> hooks) noexcept;

  // How many objects were loaded into the process so far (grows with each dlopen that loads one);
  // cheap enough to ask at every hooked call.
  static uint64_t LoadedObjectCount() noexcept;

  // The first slot of symbol in the loaded object whose path ends with objectSuffix ("" for the
  // main program), or null.
  static void** FindSlot(const char* objectSuffix, const char* symbol) noexcept;

  static constexpr size_t kMaxRecords = 4096;

 private:
  struct Record {
    void** slot;
    void* original;
  };
  struct Walk;
  static int Visit(::dl_phdr_info* info, size_t size, void* data) noexcept;
  int RestoreWhere(const GotHook* only, void* (*fallback)(const char*)) noexcept;
  void Remember(void** slot, void* original) noexcept;
  void* Original(void** slot) const noexcept;

  std::span<const GotHook> hooks_;
  uintptr_t ownBase_;
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  // Only the first recordCount_ are ever read: the rest stays unwritten, so that a patcher made in
  // static storage (the hook library's, at start-up) touches none of these pages until it records.
  Record records_[kMaxRecords];
  size_t recordCount_ = 0;
  bool overflowTraced_ = false;
};

}  // namespace plat::hook
