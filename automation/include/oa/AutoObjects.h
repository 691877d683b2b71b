// The bases of the automation objects: wrappers over the model (non-creatable), objects with events,
// creatable classes with events, and their class factory.
//
// A wrapper implements one dual interface of the shared library (OmbrixTypeLib.h) and serves its
// IDispatch through the binder: the class declares its members once (plat::DispatchTable) and gives
// the table to its base. Its library methods return plat::HResult and run their bodies in
// plat::SafeCall with the dispatch IID, so every failure reaches the client as a code with an error
// record; ISupportErrorInfo answers true for the dispatch IID only. Its helper interface (declared per
// class by the later objects: `GetObject` first, then in-process accessors) is plain C++ that may
// throw.
//
// Events: an event object keeps one connection point (several sinks) for its event interface and a
// cached list of the connected sinks, built by the first firing, dropped on every Advise and
// Unadvise and before destruction. GetEventSinks returns a snapshot that stays valid while sinks
// connect or disconnect during a firing. Firing (FireEvent) goes to the sinks in connection order;
// events with by-reference results (OnNewEntry's DiscardIt) are fired sink by sink by the caller
// with plat::FireEventOnSink, which reads the result after each.
//
// Apartment-threaded: made and called on the thread that owns the capture view.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "oa/OmbrixTypeLib.h"
#include "plat/automation/Binder.h"
#include "plat/automation/ClassFactory.h"
#include "plat/automation/ConnectionPoint.h"

namespace oa {

// The base of every wrapper. T (the most-derived class) names its table through its constructor.
class THTTPAutoIntfObject : public vx::TInterfacedObject,
                            public virtual plat::IDispatch,
                            public plat::ISupportErrorInfo,
                            public plat::IGuidQuery {
 public:
  // Takes the description of dispIid from the library (raises plat::EOleError with the look-up's code
  // when the library lacks it) and binds table to it.
  THTTPAutoIntfObject(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, const plat::BindingTable& table);

  const vx::Guid& DispatchIid() const { return dispIid_; }

  plat::HResult GetTypeInfoCount(uint32_t* count) override;
  plat::HResult GetTypeInfo(uint32_t index, vx::Ref<plat::ITypeInfo>* info) override;
  plat::HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<plat::DispId> ids) override;
  plat::HResult Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& params, vx::Variant* result,
                       plat::ExcepInfo* excep, uint32_t* argErr) override;
  plat::HResult InterfaceSupportsErrorInfo(const vx::Guid& iid) override;
  // The dispatch interface by its GUID, also in a process whose interface table does not know it (a
  // host that loaded the library serving this object answers its clients' queries this way).
  vx::Ref<vx::IInterface> QueryGuid(const vx::Guid& iid) override;

 protected:
  // The object as the T of its table; see AutoSelf.
  virtual void* DispatchSelf() = 0;

 private:
  vx::Guid dispIid_;
  plat::Dispatcher dispatcher_;
};

// Supplies DispatchSelf for T: derive T from AutoSelf<T, Base> instead of Base.
template <class T, class Base>
class AutoSelf : public Base {
 public:
  using Base::Base;

 protected:
  void* DispatchSelf() override { return static_cast<T*>(this); }
};

// Makes a wrapper: loads the registered library (a failure raises plat::EOleError with its code and
// no object is made), then constructs T with the library, the dispatch IID and args.
template <class T, class... Args>
vx::Ref<T> CreateAutoIntfObject(const vx::Guid& dispIid, Args&&... args) {
  vx::Ref<plat::ITypeLib> lib = LoadOmbrixTypeLib();
  return vx::MakeRef<T>(lib, dispIid, std::forward<Args>(args)...);
}

using SinkList = std::shared_ptr<const std::vector<vx::Ref<vx::IInterface>>>;

// A non-creatable object with events (base of the log object).
class TAutoIntfObjectWithEvents : public THTTPAutoIntfObject, public plat::IConnectionPointContainer {
 public:
  TAutoIntfObjectWithEvents(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, const vx::Guid& eventIid,
                            const plat::BindingTable& table);

  plat::HResult EnumConnectionPoints(vx::Ref<plat::IEnumConnectionPoints>* points) override;
  plat::HResult FindConnectionPoint(const vx::Guid& iid, vx::Ref<plat::IConnectionPoint>* point) override;

  const vx::Guid& EventIid() const { return eventIid_; }
  // The connected sinks in connection order (cached until the next Advise or Unadvise).
  SinkList GetEventSinks();
  void ClearEventSinks() { sinks_.reset(); }
  // Fires the event on every sink of GetEventSinks in order with the arguments; a sink that does not
  // answer the event interface raises vx::EIntfCastError, a failed Invoke plat::EOleError.
  void FireEvent(plat::DispId id, std::span<plat::DispArg> args);

 protected:
  // Creatable classes check sinks at Advise; this base keeps any sink.
  TAutoIntfObjectWithEvents(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, const vx::Guid& eventIid,
                            const plat::BindingTable& table, plat::SinkCheck check);
  void BeforeDestruction() override;
  // Runs for each sink while the list is built (the log writes its debug traces here).
  virtual void SinkListed(vx::IInterface* /*sink*/) {}
  // Runs after every Advise and Unadvise.
  virtual void EventSinkChanged() { ClearEventSinks(); }

 private:
  vx::Guid eventIid_;
  plat::ConnectionPoints points_{this};
  SinkList sinks_;  // absent until first needed
};

// The log's event object: traces, while its sink list is built, whether each sink answers the event
// interface.
class THTTPAutoIntfEventObject : public TAutoIntfObjectWithEvents {
 public:
  using TAutoIntfObjectWithEvents::TAutoIntfObjectWithEvents;

 protected:
  void SinkListed(vx::IInterface* sink) override;
};

class TAutoObjectWithEvents;

// The class factory of a creatable class: knows the class's dispatch interface (its default
// interface) and, when the library names one, its event interface (the class's source interface).
class TAutoObjectFactory final : public vx::TInterfacedObject, public plat::IClassFactory {
 public:
  using Creator = std::function<vx::Ref<TAutoObjectWithEvents>(const TAutoObjectFactory& factory)>;
  // Raises plat::EOleError(TYPE_E_ELEMENTNOTFOUND) when the library lacks the class or its default
  // interface.
  TAutoObjectFactory(vx::Ref<plat::ITypeLib> lib, const vx::Guid& clsid, Creator creator);

  const vx::Ref<plat::ITypeLib>& TypeLib() const { return lib_; }
  const vx::Guid& ClassId() const { return clsid_; }
  const vx::Guid& DispatchIid() const { return dispIid_; }
  // The null GUID when the class fires no events.
  const vx::Guid& EventIid() const { return eventIid_; }

  plat::HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override;
  plat::HResult LockServer(bool lock) override;

 private:
  vx::Ref<plat::ITypeLib> lib_;
  vx::Guid clsid_;
  vx::Guid dispIid_;
  vx::Guid eventIid_;
  Creator creator_;
};

// A creatable class with events, made by its factory. The connection point exists only when the
// factory knows an event interface; a sink must answer that interface to connect.
class TAutoObjectWithEvents : public TAutoIntfObjectWithEvents {
 public:
  TAutoObjectWithEvents(const TAutoObjectFactory& factory, const plat::BindingTable& table);
};

// The IIDs, for run-time queries by GUID, of the runtime and this module; called by the module
// start-up of each deliverable that serves automation.
void RegisterAutomationObjects();

}  // namespace oa
