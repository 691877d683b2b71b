// The bases of the automation objects and the class factory of creatable classes.
#include "oa/AutoObjects.h"

#include "oa/OmbrixInterfaces.h"
#include "oa/VariantCollection.h"
#include "vx/ExceptionStreams.h"
#include "vx/Trace.h"

namespace oa {

namespace {

// Looks up the type info of iid in lib. A nil library raises TYPE_E_LIBNOTREGISTERED as an OLE
// error, and OleCheck raises a failing lookup instead of returning it, so a caller never receives
// a half-found info.
vx::Ref<plat::ITypeInfo> InfoOf(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& iid) {
  if (!lib) throw plat::EOleError(plat::HResultMessage(plat::TYPE_E_LIBNOTREGISTERED), plat::TYPE_E_LIBNOTREGISTERED);
  vx::Ref<plat::ITypeInfo> info;
  plat::OleCheck(lib->GetTypeInfoOfGuid(iid, &info));
  return info;
}

// verbatim: the log's debug traces while its sink list is built
constexpr const char* kTraceSinkSupports = "Supports(ConnectData.pUnk,FSinkID)";
constexpr const char* kTraceSinkNotSupports = "not Supports(ConnectData.pUnk,FSinkID)";

}  // namespace

// InfoOf runs in the initialiser list, so a missing library or interface throws before the object
// is built. The dispatcher pairs the interface's type info with the binding table of the concrete
// class.
THTTPAutoIntfObject::THTTPAutoIntfObject(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid,
                                         const plat::BindingTable& table)
    : dispIid_(dispIid), dispatcher_(InfoOf(lib, dispIid), table) {}

plat::HResult THTTPAutoIntfObject::GetTypeInfoCount(uint32_t* count) { return dispatcher_.GetTypeInfoCount(count); }

plat::HResult THTTPAutoIntfObject::GetTypeInfo(uint32_t index, vx::Ref<plat::ITypeInfo>* info) {
  return dispatcher_.GetTypeInfo(index, info);
}

plat::HResult THTTPAutoIntfObject::GetIDsOfNames(std::span<const std::u16string_view> names,
                                                 std::span<plat::DispId> ids) {
  return dispatcher_.GetIDsOfNames(names, ids);
}

// Calls are passed on with DispatchSelf() as the target, so the dispatcher resolves id through the
// binding table given at construction and calls this object's getters and methods.
plat::HResult THTTPAutoIntfObject::Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& params,
                                          vx::Variant* result, plat::ExcepInfo* excep, uint32_t* argErr) {
  return dispatcher_.Invoke(DispatchSelf(), id, flags, params, result, excep, argErr);
}

// Only the dispatch interface this object was built for reports error info; every other IID gets
// S_FALSE.
plat::HResult THTTPAutoIntfObject::InterfaceSupportsErrorInfo(const vx::Guid& iid) {
  return iid == dispIid_ ? plat::S_OK : plat::S_FALSE;
}

// Only dispIid is answered here, with the IDispatch face of this object; any other IID gets an
// empty reference.
vx::Ref<vx::IInterface> THTTPAutoIntfObject::QueryGuid(const vx::Guid& iid) {
  if (iid == dispIid_) return vx::Ref<vx::IInterface>(static_cast<plat::IDispatch*>(this));
  return {};
}

// Plain objects do not check connecting sinks (SinkCheck::None).
TAutoIntfObjectWithEvents::TAutoIntfObjectWithEvents(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid,
                                                     const vx::Guid& eventIid, const plat::BindingTable& table)
    : TAutoIntfObjectWithEvents(lib, dispIid, eventIid, table, plat::SinkCheck::None) {}

TAutoIntfObjectWithEvents::TAutoIntfObjectWithEvents(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid,
                                                     const vx::Guid& eventIid, const plat::BindingTable& table,
                                                     plat::SinkCheck check)
    : THTTPAutoIntfObject(lib, dispIid, table), eventIid_(eventIid) {
  // A null event IID means the object has no outgoing interface, so no connection point is added
  // and both connection point lookups find nothing. The callback given to the point calls
  // EventSinkChanged.
  if (!eventIid.IsNull()) points_.Add(eventIid, check, [this] { EventSinkChanged(); });
}

plat::HResult TAutoIntfObjectWithEvents::EnumConnectionPoints(vx::Ref<plat::IEnumConnectionPoints>* points) {
  return points_.EnumConnectionPoints(points);
}

plat::HResult TAutoIntfObjectWithEvents::FindConnectionPoint(const vx::Guid& iid,
                                                             vx::Ref<plat::IConnectionPoint>* point) {
  return points_.FindConnectionPoint(iid, point);
}

// The list is built once and kept in sinks_ while that is set; each sink is passed to SinkListed
// as it is listed. With a null event IID the kept list is empty but never null, so callers may
// dereference it without a check.
SinkList TAutoIntfObjectWithEvents::GetEventSinks() {
  if (!sinks_) {
    std::vector<vx::Ref<vx::IInterface>> sinks;
    if (!eventIid_.IsNull()) sinks = plat::ConnectedSinks(*this, eventIid_);
    for (const auto& s : sinks) SinkListed(s.get());
    sinks_ = std::make_shared<const std::vector<vx::Ref<vx::IInterface>>>(std::move(sinks));
  }
  return sinks_;
}

void TAutoIntfObjectWithEvents::FireEvent(plat::DispId id, std::span<plat::DispArg> args) {
  SinkList sinks = GetEventSinks();  // a snapshot: sinks may connect or go while it is delivered
  // The shared const list stays alive for the loop even if sinks_ is replaced meanwhile; each sink
  // gets the event on eventIid_.
  for (const auto& sink : *sinks) plat::FireEventOnSink(sink.get(), eventIid_, id, args);
}

// The object's own sinks and connection points are dropped before the base class's teardown runs.
void TAutoIntfObjectWithEvents::BeforeDestruction() {
  ClearEventSinks();
  points_.Clear();
  THTTPAutoIntfObject::BeforeDestruction();
}

void THTTPAutoIntfEventObject::SinkListed(vx::IInterface* sink) {
  // Each sink is traced by whether it answers the event interface.
  vx::Trace(plat::QueryInterface(sink, EventIid()) ? kTraceSinkSupports : kTraceSinkNotSupports);
}

// The type library is resolved once. The coclass of clsid is found first, then its default
// interface's IID becomes the dispatch IID, and then the source interface's IID becomes the event
// IID when the coclass names a source. Any element that is missing throws TYPE_E_ELEMENTNOTFOUND
// with its name.
TAutoObjectFactory::TAutoObjectFactory(vx::Ref<plat::ITypeLib> lib, const vx::Guid& clsid, Creator creator)
    : lib_(std::move(lib)), clsid_(clsid), creator_(std::move(creator)) {
  const plat::TypeLibDesc& d = lib_->Desc();
  const plat::CoClassDesc* c = d.FindCoClass(clsid);
  if (!c) throw plat::EOleError("Element not found: " + clsid.ToString(), plat::TYPE_E_ELEMENTNOTFOUND);
  const plat::InterfaceDesc* def = d.FindInterface(c->DefaultInterface);
  if (!def) throw plat::EOleError("Element not found: " + c->DefaultInterface, plat::TYPE_E_ELEMENTNOTFOUND);
  dispIid_ = def->Iid;
  if (!c->Source.empty()) {
    const plat::InterfaceDesc* src = d.FindInterface(c->Source);
    if (!src) throw plat::EOleError("Element not found: " + c->Source, plat::TYPE_E_ELEMENTNOTFOUND);
    eventIid_ = src->Iid;
  }
}

// Aggregation is refused with CLASS_E_NOAGGREGATION. The creator builds the object from this
// factory, and the object is then queried for iid through its IDispatch face; E_NOINTERFACE is
// raised when it lacks iid. SafeCall turns each raised error into the returned HResult under
// IClassFactory.
plat::HResult TAutoObjectFactory::CreateInstance(vx::IInterface* outer, const vx::Guid& iid,
                                                 vx::Ref<vx::IInterface>* object) {
  return plat::SafeCall(
      plat::IClassFactory::IID,
      [&] {
        if (outer) throw plat::EOleError(plat::HResultMessage(plat::CLASS_E_NOAGGREGATION), plat::CLASS_E_NOAGGREGATION);
        vx::Ref<TAutoObjectWithEvents> obj = creator_(*this);
        *object = plat::QueryInterface(static_cast<plat::IDispatch*>(obj.get()), iid);
        if (!*object) throw plat::EOleError(plat::HResultMessage(plat::E_NOINTERFACE), plat::E_NOINTERFACE);
      },
      object);
}

// Lock requests are accepted and ignored.
plat::HResult TAutoObjectFactory::LockServer(bool) { return plat::S_OK; }

// Created objects take the library and both IIDs from the factory and check connecting sinks
// against the event interface.
TAutoObjectWithEvents::TAutoObjectWithEvents(const TAutoObjectFactory& factory, const plat::BindingTable& table)
    : TAutoIntfObjectWithEvents(factory.TypeLib(), factory.DispatchIid(), factory.EventIid(), table,
                                plat::SinkCheck::EventInterface) {}

// The runtime is registered first, then IVariantCollection under its name, then the program's own
// interfaces.
void RegisterAutomationObjects() {
  plat::RegisterAutomationRuntime();
  vx::RegisterInterface<IVariantCollection>("IVariantCollection");
  RegisterOmbrixInterfaces();
}

}  // namespace oa
