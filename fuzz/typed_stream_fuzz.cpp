// Reads outside bytes as a typed stream: variants until the end, then objects until the end, inside a
// context so that back-references are followed. Objects of one registered class carry a variant and
// child objects, so nesting, sharing and cycles are reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vx/Persist.h"
#include "vx/TypedStreams.h"

namespace {

class TFuzzNode : public vx::TIdentityObject, public virtual vx::IPersistObject {
 public:
  TFuzzNode() { Made().push_back(vx::Ref<TFuzzNode>(this)); }
  void WriteObject(vx::ITypedOutputStream& s) override {
    s.WriteVariant(Value);
    s.WriteLongInt(static_cast<int32_t>(Children.size()));
    for (const auto& c : Children) s.WriteObject(c.get());
  }
  void ReadObject(vx::ITypedInputStream& s) override {
    Value = s.ReadVariant();
    const int32_t n = s.ReadLongInt();
    for (int32_t i = 0; i < n; ++i) Children.push_back(s.ReadObject());
  }
  std::string_view GetPersistName() override { return "fuzz.Node"; }

  // Every node of one run, so the cycles read can be broken afterwards.
  static std::vector<vx::Ref<TFuzzNode>>& Made() {
    static std::vector<vx::Ref<TFuzzNode>> nodes;
    return nodes;
  }

  vx::Variant Value;
  std::vector<vx::Ref<vx::IPersistObject>> Children;
};

vx::Ref<vx::ITypedInputStream> ReaderFrom(const vx::Ref<vx::IRandomStream>& bytes) {
  bytes->SetPosition(0);
  auto r = vx::NewTypedInputStream(bytes);
  r->BeginContext();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::InitFoundation();
  // Containers read here could hold themselves and outlive the run; their records have their own
  // target (list_record_fuzz), which breaks such cycles.
  for (const char* name : {"vx.List", "vx.VectorIterator", "vx.IntfList", "vx.IntfListIterator"})
    vx::PersistManager()->UnregisterObject(name);
  vx::PersistManager()->RegisterObjectProc("fuzz.Node",
                                           [] { return vx::Ref<vx::IPersistObject>(vx::MakeRef<TFuzzNode>()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::Ref<vx::IRandomStream> bytes(
      new vx::TRandomStream(new vx::TStringStream(std::string(reinterpret_cast<const char*>(data), size)), true));
  try {
    auto r = ReaderFrom(bytes);
    vx::Variant v;
    while (r->TryReadVariant(v)) {
    }
  } catch (const vx::Exception&) {
  }
  try {
    auto r = ReaderFrom(bytes);
    vx::Ref<vx::IPersistObject> obj;
    while (r->TryReadObject(nullptr, obj)) {
    }
  } catch (const vx::Exception&) {
  }
  for (auto& n : TFuzzNode::Made()) {
    n->Children.clear();
    n->Value = vx::Variant();
  }
  TFuzzNode::Made().clear();
  return 0;
}
