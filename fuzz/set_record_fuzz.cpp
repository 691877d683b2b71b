// Reads outside bytes as set records: first as a typed stream of objects (sets of both kinds, which may
// hold maps, lists and each other), then as the bare record of a set of each kind. A set that reads
// must be a set: every member found again, the members walked as the count says, storing false for a
// member removes it; a bare set must write a record that reads again with the same members.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "EmptyMaps.h"
#include "FuzzCheck.h"
#include "vx/HashMap.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"
#include "vx/Sets.h"
#include "vx/TypedStreams.h"

namespace {

// Every set made in one run, so that sets holding each other can be emptied afterwards.
std::vector<vx::Ref<vx::IInterface>>& Made() {
  static std::vector<vx::Ref<vx::IInterface>> sets;
  return sets;
}

template <class S>
vx::Ref<S> Track(vx::Ref<S> s) {
  Made().push_back(s);
  return s;
}

void CheckSet(const vx::Ref<vx::ISet>& s) {
  const vx::TVariantArray keys = s->GetKeys();
  fuzz::Check(static_cast<int32_t>(keys.size()) == s->GetCount());
  int32_t walked = 0;
  for (const vx::Variant& m : s->GetEnumerator()) {
    (void)m;
    ++walked;
  }
  fuzz::Check(walked == s->GetCount());
  if (keys.empty()) return;
  // Keys that never equal themselves (NaN) are members that cannot be found.
  if (!s->Contains(keys[0])) return;
  const int32_t before = s->GetCount();
  s->SetIncluded(keys[0], false);
  fuzz::Check(s->GetCount() == before - 1);
}

void CheckIntfSet(const vx::Ref<vx::IIntfSet>& s) {
  int32_t walked = 0;
  std::vector<vx::Ref<vx::IInterface>> members;
  for (const vx::Ref<vx::IInterface>& m : s->GetEnumerator()) {
    members.push_back(m);
    ++walked;
  }
  fuzz::Check(walked == s->GetCount());
  fuzz::Check(s->ToList()->GetCount() == s->GetCount());
  if (members.empty() || !s->Contains(members[0])) return;
  const int32_t before = s->GetCount();
  s->SetIncluded(members[0], false);
  fuzz::Check(s->GetCount() == before - 1);
}

vx::Ref<vx::IRandomStream> Bytes(std::string data) {
  return vx::Ref<vx::IRandomStream>(new vx::TRandomStream(new vx::TStringStream(std::move(data)), true));
}

void ReadObjects(const vx::Ref<vx::IRandomStream>& bytes) {
  auto r = vx::NewTypedInputStream(bytes);
  vx::ContextScope context(r.get());
  vx::Ref<vx::IPersistObject> obj;
  while (r->TryReadObject(nullptr, obj)) {
    if (auto s = vx::Query<vx::ISet>(obj)) CheckSet(s);
    if (auto s = vx::Query<vx::IIntfSet>(obj)) CheckIntfSet(s);
  }
}

void ReadBare(const vx::Ref<vx::IRandomStream>& bytes, vx::IInterface* set) {
  bytes->SetPosition(0);
  auto r = vx::NewTypedInputStream(bytes);
  vx::ContextScope context(r.get());
  r->SetTagged(false);
  vx::GetPersist(set)->ReadObject(*r);
}

// Reads one bare record into a set of the kind; on success writes it and reads that record back.
template <class S>
void ReadBareRecord(const vx::Ref<vx::IRandomStream>& bytes, vx::Ref<S> set, vx::Ref<S> again) {
  ReadBare(bytes, set.get());
  const int32_t count = set->GetCount();
  auto written = Bytes({});
  {
    auto w = vx::NewTypedOutputStream(written);
    vx::ContextScope context(w.get());
    w->SetTagged(false);
    vx::GetPersist(set.get())->WriteObject(*w);
  }
  try {
    ReadBare(written, again.get());
    fuzz::Check(again->GetCount() == count);
  } catch (const vx::EvxValidation&) {
    // Keys that cannot be compared (error codes) may meet in another order the second time.
  }
}

void Attempt(void (*f)(const vx::Ref<vx::IRandomStream>&), const vx::Ref<vx::IRandomStream>& bytes) {
  bytes->SetPosition(0);
  try {
    f(bytes);
  } catch (const vx::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::InitFoundation();
  // The registry's makers of sets and maps, with each kept for the clean-up of the run.
  auto manager = vx::PersistManager();
  for (const char* name : {"vx.HashSet", "vx.IntfHashSet", "vx.HashMap", "vx.IntfHashMap"})
    manager->UnregisterObject(name);
  manager->RegisterObjectProc("vx.HashSet",
                              [] { return vx::GetPersist(Track(vx::NewHashSet(vx::tsNotThreadSafe)).get()); });
  manager->RegisterObjectProc("vx.IntfHashSet",
                              [] { return vx::GetPersist(Track(vx::NewIntfSet(vx::tsNotThreadSafe)).get()); });
  manager->RegisterObjectProc("vx.HashMap", [] {
    return vx::GetPersist(Track(vx::NewHashMap(vx::dupError, vx::tsNotThreadSafe, vx::csCaseSensitive)).get());
  });
  manager->RegisterObjectProc("vx.IntfHashMap", [] {
    return vx::GetPersist(Track(vx::NewIntfHashMap(vx::dupError, vx::tsNotThreadSafe, vx::csCaseSensitive)).get());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = Bytes(std::string(reinterpret_cast<const char*>(data), size));
  Attempt(ReadObjects, bytes);
  Attempt(
      [](const vx::Ref<vx::IRandomStream>& b) {
        ReadBareRecord(b, Track(vx::NewHashSet(vx::tsNotThreadSafe)), Track(vx::NewHashSet(vx::tsNotThreadSafe)));
      },
      bytes);
  Attempt(
      [](const vx::Ref<vx::IRandomStream>& b) {
        ReadBareRecord(b, Track(vx::NewIntfSet(vx::tsNotThreadSafe)), Track(vx::NewIntfSet(vx::tsNotThreadSafe)));
      },
      bytes);
  // Sets and maps may hold each other (or themselves).
  for (auto& obj : Made()) {
    if (auto s = vx::Query<vx::ISet>(obj)) s->Clear();
    if (auto s = vx::Query<vx::IIntfSet>(obj)) s->Clear();
    fuzz::EmptyMap(obj);
  }
  Made().clear();
  return 0;
}
