// A scriptable late-bound object for the add-on's tests: members by name with handlers, optional
// extra interfaces answered by GUID, and optional connection points. Stands in for the browser, its
// document and window, the band's capture object and its log.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plat/automation/ConnectionPoint.h"
#include "vx/Strings.h"

namespace bandtest {

class FakeDispatch final : public vx::TInterfacedObject,
                           public plat::IDispatch,
                           public plat::IGuidQuery,
                           public plat::IConnectionPointContainer {
 public:
  // A member: gets the flags and the arguments first to last; answers the result or throws
  // plat::EOleError.
  using Member = std::function<vx::Variant(uint16_t flags, std::span<plat::DispArg> args)>;

  std::map<std::string, Member> Members;  // by name, any case when looked up
  std::vector<std::string> Calls;         // every invoked member name, in order
  std::vector<vx::Guid> ExtraIids;        // answered through IGuidQuery with this object
  bool HasConnectionPoint = false;
  vx::Guid EventIid;
  plat::HResult UnadviseResult = plat::S_OK;  // what a failing source would answer
  std::function<void()> OnDestroy;

  ~FakeDispatch() override {
    if (OnDestroy) OnDestroy();
  }

  void Value(const std::string& name, vx::Variant value) {
    Members[name] = [value](uint16_t, std::span<plat::DispArg>) { return value; };
  }
  void Object(const std::string& name, vx::Ref<vx::IInterface> object) {
    Members[name] = [object](uint16_t, std::span<plat::DispArg>) { return vx::Variant(vx::DispatchRef{object}); };
  }
  size_t CountCalls(const std::string& name) const { return std::count(Calls.begin(), Calls.end(), name); }

  // The sinks advised now, in order.
  std::vector<vx::Ref<vx::IInterface>> Sinks() {
    std::vector<vx::Ref<vx::IInterface>> out;
    if (point_)
      for (const auto& c : point_->Connections()) out.push_back(c.Sink);
    return out;
  }
  // Fires an event on every advised sink (stops when fire answers false).
  void Fire(plat::DispId id, std::span<plat::DispArg> args, const std::function<bool()>& goOn = nullptr) {
    for (auto& sink : Sinks()) {
      plat::FireEventOnSink(sink.get(), EventIid, id, args);
      if (goOn && !goOn()) return;
    }
  }

  // ---- IDispatch ----
  plat::HResult GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return plat::S_OK;
  }
  plat::HResult GetTypeInfo(uint32_t, vx::Ref<plat::ITypeInfo>*) override { return plat::E_NOTIMPL; }
  plat::HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<plat::DispId> ids) override {
    for (size_t i = 0; i < names.size(); ++i) {
      std::string n = vx::WideToUtf8(names[i]);
      auto it = ids_.find(Fold(n));
      if (it == ids_.end()) it = ids_.emplace(Fold(n), static_cast<plat::DispId>(ids_.size() + 1)).first;
      names_[it->second] = n;
      ids[i] = it->second;
    }
    return plat::S_OK;
  }
  plat::HResult Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& params, vx::Variant* result,
                       plat::ExcepInfo* excep, uint32_t*) override {
    if (result) *result = vx::Variant();
    auto name = names_.find(id);
    if (name == names_.end()) return plat::DISP_E_MEMBERNOTFOUND;
    Calls.push_back(name->second);
    const Member* member = nullptr;
    for (auto& [n, m] : Members)
      if (Fold(n) == Fold(name->second)) member = &m;
    if (!member) {
      // An unknown name of the window's bag: no such property.
      if (excep) excep->Code = plat::DISP_E_MEMBERNOTFOUND;
      return plat::DISP_E_MEMBERNOTFOUND;
    }
    try {
      vx::Variant r = (*member)(flags, params.Args);
      if (result) *result = r;
      return plat::S_OK;
    } catch (const plat::EOleError& e) {
      if (excep) {
        excep->Code = e.ErrorCode;
        excep->Description = vx::Utf8ToWide(e.what());
      }
      return plat::DISP_E_EXCEPTION;
    }
  }

  // ---- IGuidQuery ----
  vx::Ref<vx::IInterface> QueryGuid(const vx::Guid& iid) override {
    for (const auto& g : ExtraIids)
      if (g == iid) return vx::Ref<vx::IInterface>(static_cast<plat::IDispatch*>(this));
    return {};
  }

  // ---- IConnectionPointContainer ----
  plat::HResult EnumConnectionPoints(vx::Ref<plat::IEnumConnectionPoints>* points) override {
    return Points().EnumConnectionPoints(points);
  }
  plat::HResult FindConnectionPoint(const vx::Guid& iid, vx::Ref<plat::IConnectionPoint>* point) override {
    if (!HasConnectionPoint) {
      *point = nullptr;
      return plat::CONNECT_E_NOCONNECTION;
    }
    plat::HResult hr = Points().FindConnectionPoint(iid, point);
    if (plat::Succeeded(hr) && UnadviseResult != plat::S_OK) *point = vx::MakeRef<FailingUnadvise>(*point, UnadviseResult);
    return hr;
  }

 private:
  // A point whose Unadvise fails (the source is gone), keeping its sink.
  class FailingUnadvise final : public vx::TInterfacedObject, public plat::IConnectionPoint {
   public:
    FailingUnadvise(vx::Ref<plat::IConnectionPoint> inner, plat::HResult hr) : inner_(std::move(inner)), hr_(hr) {}
    plat::HResult GetConnectionInterface(vx::Guid* iid) override { return inner_->GetConnectionInterface(iid); }
    plat::HResult GetConnectionPointContainer(vx::Ref<plat::IConnectionPointContainer>* c) override {
      return inner_->GetConnectionPointContainer(c);
    }
    plat::HResult Advise(vx::IInterface* sink, uint32_t* cookie) override { return inner_->Advise(sink, cookie); }
    plat::HResult Unadvise(uint32_t) override { return hr_; }
    plat::HResult EnumConnections(vx::Ref<plat::IEnumConnections>* c) override { return inner_->EnumConnections(c); }

   private:
    vx::Ref<plat::IConnectionPoint> inner_;
    plat::HResult hr_;
  };

  plat::ConnectionPoints& Points() {
    if (!point_ && HasConnectionPoint) point_ = points_.Add(EventIid, plat::SinkCheck::None, nullptr);
    return points_;
  }
  static std::string Fold(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  std::map<std::string, plat::DispId> ids_;
  std::map<plat::DispId, std::string> names_;
  plat::ConnectionPoints points_{this};
  vx::Ref<plat::ConnectionPoint> point_;
};

}  // namespace bandtest
