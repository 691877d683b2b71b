#include "vx/Interface.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "vx/GenUtil.h"

namespace vx {

std::string Guid::ToString() const {
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1], D4[2],
                D4[3], D4[4], D4[5], D4[6], D4[7]);
  return buf;
}

namespace {
struct Entry {
  InterfaceCaster cast;
  const char* name;
};
struct Registry {
  std::mutex lock;
  std::map<Guid, Entry> entries;
};
Registry& TheRegistry() {
  static Registry* r = new Registry;  // lives to process end: objects may be queried during shut-down
  return *r;
}
}  // namespace

void RegisterInterfaceGuid(const Guid& iid, InterfaceCaster cast, const char* name) {
  auto& r = TheRegistry();
  std::lock_guard g(r.lock);
  r.entries[iid] = Entry{cast, name};
}

void UnregisterInterfaceGuid(const Guid& iid) {
  auto& r = TheRegistry();
  std::lock_guard g(r.lock);
  r.entries.erase(iid);
}

const char* InterfaceName(const Guid& iid) {
  auto& r = TheRegistry();
  std::lock_guard g(r.lock);
  auto it = r.entries.find(iid);
  return it == r.entries.end() ? nullptr : it->second.name;
}

Ref<IInterface> QueryByGuid(IInterface* p, const Guid& iid) {
  if (!p) return {};
  if (iid == IInterface::IID) return Ref<IInterface>(p);
  InterfaceCaster cast = nullptr;
  {
    auto& r = TheRegistry();
    std::lock_guard g(r.lock);
    auto it = r.entries.find(iid);
    if (it != r.entries.end()) cast = it->second.cast;
  }
  return cast ? Ref<IInterface>(cast(p)) : Ref<IInterface>();
}

bool SupportsGuid(IInterface* p, const Guid& iid) { return bool(QueryByGuid(p, iid)); }

// ---- The cast cache -----------------------------------------------------------------------------
//
// A dynamic_cast walks the class hierarchy of the object (with a string compare per type on the
// way), which costs more than most of the calls that ask for it. Its answer depends only on the
// object's type and the target: every object of one type holds the target (or lacks it) at the same
// distance from its identity. The type is told by the identity's vtable pointer, the first word of
// every polymorphic subobject in the C++ ABI of the compilers we build with; an object under
// construction or destruction carries the vtables of that phase, so its casts are told apart from
// those of the finished object as well.
//
// Invariants: a slot goes empty -> claimed -> ready once and never changes afterwards. Its fields are
// written by the claiming thread before it publishes ready (release); a reader that sees ready
// (acquire) reads them without a lock. A miss is cast directly and stored in the first empty slot of
// the key's neighbourhood; with no empty slot there the cast is simply not remembered. Types live as
// long as their module, and modules exchange objects only as bytes, so a vtable address never comes
// to stand for another type while this table can see it.

namespace {

#if defined(__GXX_ABI_VERSION)
constexpr bool kCastCache = true;
#else
constexpr bool kCastCache = false;
#endif

enum : uint8_t { kSlotEmpty, kSlotClaimed, kSlotReady };

struct CastSlot {
  std::atomic<uint8_t> State{kSlotEmpty};
  bool Found = false;
  const void* Vtable = nullptr;
  detail::DynamicCaster Cast = nullptr;
  std::ptrdiff_t Offset = 0;
};

constexpr size_t kCastSlotBits = 10;
constexpr size_t kCastSlots = size_t{1} << kCastSlotBits;  // (object type, target) pairs of a program
constexpr size_t kCastProbes = 8;
CastSlot castSlots[kCastSlots];

size_t CastSlotOf(const void* vtable, detail::DynamicCaster cast) noexcept {
  const uint64_t key = reinterpret_cast<uintptr_t>(vtable) ^ (reinterpret_cast<uintptr_t>(cast) >> 4);
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kCastSlotBits));
}

}  // namespace

void* detail::CachedCast(IInterface* p, DynamicCaster cast) noexcept {
  if constexpr (!kCastCache) return cast(p);
  const void* vtable;
  std::memcpy(&vtable, static_cast<const void*>(p), sizeof vtable);
  char* const identity = reinterpret_cast<char*>(p);
  size_t i = CastSlotOf(vtable, cast);
  for (size_t probe = 0; probe < kCastProbes; ++probe, i = (i + 1) % kCastSlots) {
    CastSlot& slot = castSlots[i];
    uint8_t state = slot.State.load(std::memory_order_acquire);
    if (state == kSlotReady) {
      if (slot.Vtable == vtable && slot.Cast == cast) return slot.Found ? identity + slot.Offset : nullptr;
      continue;
    }
    if (state == kSlotClaimed) continue;
    void* const result = cast(p);
    if (slot.State.compare_exchange_strong(state, kSlotClaimed, std::memory_order_acquire)) {
      slot.Found = result != nullptr;
      slot.Vtable = vtable;
      slot.Cast = cast;
      slot.Offset = result ? static_cast<char*>(result) - identity : 0;
      slot.State.store(kSlotReady, std::memory_order_release);
    }
    return result;
  }
  return cast(p);
}

void TInterfacedObject::Destroy() noexcept {
  // A count of 1 while finishing: a reference taken and dropped by BeforeDestruction goes back to 1,
  // never to 0, so the object is not freed twice.
  refCount_.store(1, std::memory_order_relaxed);
  DestructorGuard([&] { BeforeDestruction(); });
  delete this;
}

}  // namespace vx
