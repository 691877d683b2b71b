// Reads outside bytes as list records. The first byte picks the form: 0 object elements in a context
// until the end (tagged-value lists, interface lists and their iterators, nested and shared), 1 the
// record body of a tagged-value list, 2 that of an interface list. A list that loads keeps its count
// within its capacity, and written out and read back it has the same shape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "vx/IntfList.h"
#include "vx/List.h"
#include "vx/Persist.h"
#include "vx/TypedStreams.h"

namespace {

// Every object the registry made in one run, so the cycles read can be broken afterwards.
std::vector<vx::Ref<vx::IPersistObject>>& Made() {
  static std::vector<vx::Ref<vx::IPersistObject>> made;
  return made;
}

vx::Ref<vx::IPersistObject> Track(vx::Ref<vx::IPersistObject> obj) {
  Made().push_back(obj);
  return obj;
}

void Reregister(const char* name, vx::PersistProc make) {
  vx::PersistManager()->UnregisterObject(name);
  vx::PersistManager()->RegisterObjectProc(name, [make] { return Track(make()); });
}

void BreakCycles() {
  for (auto& obj : Made()) {
    if (auto list = vx::Query<vx::IList>(obj)) {
      list->Clear();
      list->SetNullValueList({});
    } else if (auto intfs = vx::Query<vx::IIntfList>(obj)) {
      intfs->Clear();
    } else if (auto it = vx::Query<vx::IIterator>(obj)) {
      while (!it->Eof()) it->Next();
    }
  }
  Made().clear();
}

vx::Ref<vx::IRandomStream> Bytes(std::string data) {
  return vx::Ref<vx::IRandomStream>(new vx::TRandomStream(new vx::TStringStream(std::move(data)), true));
}

vx::Ref<vx::ITypedInputStream> ReaderFrom(const vx::Ref<vx::IRandomStream>& bytes) {
  bytes->SetPosition(0);
  auto r = vx::NewTypedInputStream(bytes);
  r->BeginContext();
  return r;
}

void CheckShape(vx::IPersistObject* obj) {
  if (auto list = vx::Query<vx::IList>(obj)) {
    fuzz::Check(list->GetCount() >= 0 && list->GetCount() <= list->GetCapacity());
    fuzz::Check(list->GetGrowPercent() >= 0);
  } else if (auto intfs = vx::Query<vx::IIntfList>(obj)) {
    fuzz::Check(intfs->GetCount() >= 0 && intfs->GetCount() <= intfs->GetCapacity());
  }
}

// Written in a context and read back, a tagged-value list keeps its settings and sizes.
void CheckRoundTrip(vx::IPersistObject* obj) {
  auto list = vx::Query<vx::IList>(obj);
  if (!list) return;
  auto bytes = Bytes({});
  try {
    auto w = vx::NewTypedOutputStream(bytes);
    vx::ContextScope scope(w.get());
    w->WriteObject(obj);
  } catch (const vx::Exception&) {
    return;  // an item the writer cannot carry (nesting beyond the limit)
  }
  vx::Ref<vx::IList> back;
  try {
    back = vx::Query<vx::IList>(ReaderFrom(bytes)->ReadObject());
  } catch (const vx::Exception&) {
    fuzz::Check(false);  // what was written reads back
  }
  fuzz::Check(back && back->GetCount() == list->GetCount() && back->GetCapacity() == list->GetCapacity() &&
              back->GetGrowPercent() == list->GetGrowPercent() && back->GetDuplicates() == list->GetDuplicates() &&
              back->GetCaseSensitivity() == list->GetCaseSensitivity() && back->GetSorted() == list->GetSorted() &&
              back->GetNullValues().size() == list->GetNullValues().size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::InitFoundation();
  Reregister("vx.List", [] { return vx::Query<vx::IPersistObject>(vx::NewVariantList(vx::csCaseInsensitive)); });
  Reregister("vx.IntfList", [] { return vx::Query<vx::IPersistObject>(vx::NewIntfList()); });
  Reregister("vx.VectorIterator", [] {
    return vx::Query<vx::IPersistObject>(vx::NewVectorIterator(vx::NewVariantList(vx::csCaseInsensitive)));
  });
  Reregister("vx.IntfListIterator",
             [] { return vx::Query<vx::IPersistObject>(vx::NewIntfListIterator(vx::NewIntfList())); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t form = data[0] % 3;
  auto bytes = Bytes(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    auto r = ReaderFrom(bytes);
    if (form == 0) {
      vx::Ref<vx::IPersistObject> obj;
      while (r->TryReadObject(nullptr, obj)) {
        if (!obj) continue;
        CheckShape(obj.get());
        CheckRoundTrip(obj.get());
      }
    } else {
      auto obj = Track(form == 1 ? vx::Query<vx::IPersistObject>(vx::NewVariantList(vx::csCaseSensitive))
                                 : vx::Query<vx::IPersistObject>(vx::NewIntfList()));
      r->SetTagged(false);
      obj->ReadObject(*r);
      CheckShape(obj.get());
      CheckRoundTrip(obj.get());
    }
  } catch (const vx::Exception&) {
  }
  BreakCycles();
  return 0;
}
