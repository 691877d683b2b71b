// An in-process server library for the activation test: one class, made through the exported
// DllGetClassObject, answering a late-bound "Answer" property.
#include "plat/automation/Binder.h"
#include "plat/automation/ClassFactory.h"
#include "plat/automation/ConnectionPoint.h"

namespace {

using namespace plat;

// The only class id DllGetClassObject accepts.
constexpr vx::Guid kServerClass = vx::Guid::Parse("{3E9B1C55-7D20-4A6F-9C18-5B2E8D4F6A01}");

// A one-interface library whose IServer iid is parsed again in CreateInstance, so the two texts
// must stay equal. Answer is dispid 1, a read-only int.
constexpr const char* kLibrary = R"({"name": "Server", "libid": "{3E9B1C55-7D20-4A6F-9C18-5B2E8D4F6A02}",
  "interfaces": [{"name": "IServer", "iid": "{3E9B1C55-7D20-4A6F-9C18-5B2E8D4F6A03}", "members": [
    {"name": "Answer", "dispid": 1, "kind": "propget", "ret": "int"}]}]})";

// Every IDispatch call goes to the Dispatcher `d_`, which holds the type info and the binding
// table.
class Server final : public vx::TInterfacedObject, public IDispatch {
 public:
  explicit Server(vx::Ref<ITypeInfo> info) : d_(std::move(info), Table()) {}
  static const BindingTable& Table() {
    // Built once, on first use, and shared by every Server.
    static const auto table = DispatchTable<Server>().propget("Answer", &Server::GetAnswer);
    return table;
  }
  HResult GetTypeInfoCount(uint32_t* n) override { return d_.GetTypeInfoCount(n); }
  HResult GetTypeInfo(uint32_t i, vx::Ref<ITypeInfo>* info) override { return d_.GetTypeInfo(i, info); }
  HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<DispId> ids) override {
    return d_.GetIDsOfNames(names, ids);
  }
  HResult Invoke(DispId id, uint16_t flags, const DispParams& p, vx::Variant* r, ExcepInfo* e, uint32_t* a) override {
    // Passes `this` so the dispatcher can run the bound member on this object.
    return d_.Invoke(this, id, flags, p, r, e, a);
  }
  HResult GetAnswer(int32_t* v) {
    // The failure record, if any, carries IDispatch::IID; on success the answer is always 42.
    return SafeCall(IDispatch::IID, [&] { *v = 42; }, v);
  }

 private:
  Dispatcher d_;
};

class Factory final : public vx::TInterfacedObject, public IClassFactory {
 public:
  // Each call loads the library anew. Aggregation is refused, and only IDispatch or IInterface is
  // handed out. Errors thrown inside the lambda become SafeCall's result.
  HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override {
    return SafeCall(
        IClassFactory::IID,
        [&] {
          if (outer) throw EOleError("no aggregation", CLASS_E_NOAGGREGATION);
          vx::Ref<ITypeLib> lib;
          OleCheck(LoadTypeLibFromText(kLibrary, &lib));
          vx::Ref<ITypeInfo> info;
          OleCheck(lib->GetTypeInfoOfGuid(vx::Guid::Parse("{3E9B1C55-7D20-4A6F-9C18-5B2E8D4F6A03}"), &info));
          auto server = vx::MakeRef<Server>(info);
          if (iid == IDispatch::IID || iid == vx::IInterface::IID) {
            *object = vx::Ref<vx::IInterface>(static_cast<IDispatch*>(server.get()));
          } else {
            throw EOleError("no such interface", E_NOINTERFACE);
          }
        },
        object);
  }
  // Locking is accepted and has no effect.
  HResult LockServer(bool) override { return S_OK; }
};

}  // namespace

// Clears `out` first, so every failure leaves it null, then checks the class before the interface.
extern "C" __attribute__((visibility("default"))) plat::HResult DllGetClassObject(const vx::Guid* clsid,
                                                                                  const vx::Guid* iid,
                                                                                  vx::IInterface** out) {
  *out = nullptr;
  if (*clsid != kServerClass) return CLASS_E_CLASSNOTAVAILABLE;
  if (*iid != IClassFactory::IID && *iid != vx::IInterface::IID) return E_NOINTERFACE;
  vx::Ref<IClassFactory> factory = vx::MakeRef<Factory>();
  *out = static_cast<vx::IInterface*>(factory.detach());
  return S_OK;
}
