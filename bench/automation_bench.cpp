// A late-bound property get in process (GetIDsOfNames once, then Invoke by dispid) against the
// floor, a virtual call of the same property: calls per second of each, and their ratio.
#include <benchmark/benchmark.h>

#include "plat/automation/Binder.h"

namespace {

using namespace plat;

// Three propget members; Item has dispid 0 and one int parameter, so Invoke with DISPID_VALUE
// reaches it.
constexpr const char* kLibrary = R"({
  "name": "Bench", "libid": "{5D1A2B3C-4E5F-4061-8273-94A5B6C7D8E9}", "version": "1.0",
  "interfaces": [{"name": "IBench", "iid": "{5D1A2B3C-4E5F-4061-8273-94A5B6C7D8EA}", "members": [
    {"name": "Name", "dispid": 1, "kind": "propget", "ret": "bstr"},
    {"name": "Count", "dispid": 2, "kind": "propget", "ret": "int"},
    {"name": "Item", "dispid": 0, "kind": "propget", "params": [{"name": "Index", "type": "int"}], "ret": "int"}
  ]}]})";

// Only GetCount is virtual here, giving the floor benchmark a direct virtual call to the same
// property the late-bound path reaches.
struct IBench : virtual IDispatch {
  static constexpr vx::Guid IID = vx::Guid::Parse("{5D1A2B3C-4E5F-4061-8273-94A5B6C7D8EA}");
  virtual HResult GetCount(int32_t* count) = 0;
};

class Bench final : public vx::TInterfacedObject, public IBench {
 public:
  // The Dispatcher pairs the type info with the binding table; all four IDispatch methods delegate
  // to it.
  explicit Bench(vx::Ref<ITypeInfo> info) : d_(std::move(info), Table()) {}
  static const BindingTable& Table() {
    // Built once, on the first call; each name must match a member of kLibrary for the binding to
    // line up.
    static const auto table = DispatchTable<Bench>()
                                  .propget("Name", &Bench::GetName)
                                  .propget("Count", &Bench::GetCount)
                                  .propget("Item", &Bench::GetItem);
    return table;
  }
  HResult GetTypeInfoCount(uint32_t* n) override { return d_.GetTypeInfoCount(n); }
  HResult GetTypeInfo(uint32_t i, vx::Ref<ITypeInfo>* info) override { return d_.GetTypeInfo(i, info); }
  HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<DispId> ids) override {
    return d_.GetIDsOfNames(names, ids);
  }
  HResult Invoke(DispId id, uint16_t flags, const DispParams& p, vx::Variant* r, ExcepInfo* e, uint32_t* a) override {
    // Passes this so the dispatcher can call the bound member functions on this object.
    return d_.Invoke(this, id, flags, p, r, e, a);
  }
  HResult GetName(vx::WideString* v) {
    return SafeCall(IID, [&] { *v = u"name"; }, v);
  }
  HResult GetCount(int32_t* v) override {
    // Each call returns the next value, starting at 0.
    return SafeCall(IID, [&] { *v = count_++; }, v);
  }
  HResult GetItem(int32_t index, int32_t* v) {
    return SafeCall(IID, [&] { *v = index; }, v);
  }

 private:
  Dispatcher d_;
  int32_t count_ = 0;
};

// Loads the library from kLibrary, takes IBench's type info by its IID, and hands that to a new
// Bench.
vx::Ref<Bench> MakeBench() {
  vx::Ref<ITypeLib> lib;
  LoadTypeLibFromText(kLibrary, &lib);
  vx::Ref<ITypeInfo> info;
  lib->GetTypeInfoOfGuid(IBench::IID, &info);
  return vx::MakeRef<Bench>(info);
}

void BM_VirtualPropertyGet(benchmark::State& state) {
  vx::Ref<IBench> obj = MakeBench();
  IBench* p = obj.get();
  // Hides the pointer's origin from the optimizer, so the call in the loop stays a virtual call.
  benchmark::DoNotOptimize(p);
  for (auto _ : state) {
    int32_t n = 0;
    benchmark::DoNotOptimize(p->GetCount(&n));
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualPropertyGet);

void BM_LateBoundPropertyGet(benchmark::State& state) {
  vx::Ref<IDispatch> obj = MakeBench();
  // The name is resolved once, outside the loop, so only Invoke is timed.
  std::u16string_view names[] = {u"count"};
  DispId id = DISPID_UNKNOWN;
  obj->GetIDsOfNames(names, std::span(&id, 1));
  vx::Variant result;
  for (auto _ : state) {
    benchmark::DoNotOptimize(obj->Invoke(id, DISPATCH_PROPERTYGET, DispParams{}, &result, nullptr, nullptr));
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LateBoundPropertyGet);

// With an argument (a collection's Item) and a text result.
void BM_LateBoundItemAndText(benchmark::State& state) {
  vx::Ref<IDispatch> obj = MakeBench();
  vx::Variant result;
  // Item simply returns its index, so each call yields 3.
  DispArg index(int32_t(3));
  for (auto _ : state) {
    benchmark::DoNotOptimize(obj->Invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, DispParams{std::span(&index, 1), {}},
                                         &result, nullptr, nullptr));
    benchmark::DoNotOptimize(obj->Invoke(1, DISPATCH_PROPERTYGET, DispParams{}, &result, nullptr, nullptr));
  }
  // Two Invokes run per iteration, and both are counted.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LateBoundItemAndText);

}  // namespace
