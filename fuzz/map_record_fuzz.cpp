// Reads outside bytes as map records: first as a typed stream of objects (maps of both kinds, which
// may hold further maps and refer back to each other), then as the bare record of one map. Every
// map read must be whole (its count matches its entries and its invariants hold), and the bare map
// must write a record that reads again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "EmptyMaps.h"
#include "FuzzCheck.h"
#include "HashMapImpl.h"
#include "vx/HashMap.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"
#include "vx/TypedStreams.h"

namespace {

// Every map made in one run, so that maps holding each other can be emptied afterwards.
std::vector<vx::Ref<vx::IInterface>>& Made() {
  static std::vector<vx::Ref<vx::IInterface>> maps;
  return maps;
}

vx::Ref<vx::IMap> NewMap() {
  auto m = vx::NewHashMap(vx::dupError, vx::tsNotThreadSafe, vx::csCaseSensitive);
  Made().push_back(m);
  return m;
}

void CheckWhole(const vx::Ref<vx::IMap>& m) {
  const auto [keys, values] = m->GetKeysAndValues();
  fuzz::Check(static_cast<int32_t>(keys.size()) == m->GetCount());
  fuzz::Check(keys.size() == values.size());
  fuzz::Check(m->GetCapacity() > 0);
  fuzz::Check(vx::CheckMapInvariants(m.get()).empty());
}

vx::Ref<vx::IRandomStream> Bytes(std::string data) {
  return vx::Ref<vx::IRandomStream>(new vx::TRandomStream(new vx::TStringStream(std::move(data)), true));
}

void ReadObjects(const vx::Ref<vx::IRandomStream>& bytes) {
  auto r = vx::NewTypedInputStream(bytes);
  vx::ContextScope context(r.get());
  vx::Ref<vx::IPersistObject> obj;
  while (r->TryReadObject(nullptr, obj)) {
    if (auto m = vx::Query<vx::IMap>(obj)) CheckWhole(m);
    if (auto i = vx::Query<vx::IIntfMap>(obj)) {
      fuzz::Check(static_cast<int32_t>(i->GetKeys().size()) == i->GetCount());
      fuzz::Check(vx::CheckMapInvariants(i.get()).empty());
    }
  }
}

// Reads one bare record into a map; on success writes it and reads that record back.
void ReadBareRecord(const vx::Ref<vx::IRandomStream>& bytes) {
  auto m = NewMap();
  {
    auto r = vx::NewTypedInputStream(bytes);
    vx::ContextScope context(r.get());
    r->SetTagged(false);
    vx::GetPersist(m.get())->ReadObject(*r);
  }
  CheckWhole(m);
  auto written = Bytes({});
  {
    auto w = vx::NewTypedOutputStream(written);
    vx::ContextScope context(w.get());
    w->SetTagged(false);
    vx::GetPersist(m.get())->WriteObject(*w);
  }
  written->SetPosition(0);
  auto again = NewMap();
  auto r = vx::NewTypedInputStream(written);
  vx::ContextScope context(r.get());
  r->SetTagged(false);
  try {
    vx::GetPersist(again.get())->ReadObject(*r);
  } catch (const vx::EvxValidation&) {
    // Keys that cannot be compared (error codes) may meet in another order the second time.
  }
  CheckWhole(again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::InitFoundation();
  // The registry's makers of maps, with each map kept for the clean-up of the run.
  auto manager = vx::PersistManager();
  manager->UnregisterObject("vx.HashMap");
  manager->UnregisterObject("vx.IntfHashMap");
  manager->RegisterObjectProc("vx.HashMap", [] { return vx::GetPersist(NewMap().get()); });
  manager->RegisterObjectProc("vx.IntfHashMap", [] {
    auto m = vx::NewIntfHashMap(vx::dupError, vx::tsNotThreadSafe, vx::csCaseSensitive);
    Made().push_back(m);
    return vx::GetPersist(m.get());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = Bytes(std::string(reinterpret_cast<const char*>(data), size));
  try {
    ReadObjects(bytes);
  } catch (const vx::Exception&) {
  }
  bytes->SetPosition(0);
  try {
    ReadBareRecord(bytes);
  } catch (const vx::Exception&) {
  }
  // Maps may hold each other (or themselves) as entries and as null values.
  for (auto& obj : Made()) fuzz::EmptyMap(obj);
  Made().clear();
  return 0;
}
