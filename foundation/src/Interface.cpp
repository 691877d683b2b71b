#include "vx/Interface.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "vx/GenUtil.h"

namespace vx {

std::string Guid::ToString() const {
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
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

void TInterfacedObject::Destroy() noexcept {
  // A count of 1 while finishing: a reference taken and dropped by BeforeDestruction goes back to 1,
  // never to 0, so the object is not freed twice.
  refCount_.store(1, std::memory_order_relaxed);
  DestructorGuard([&] { BeforeDestruction(); });
  delete this;
}

}  // namespace vx
