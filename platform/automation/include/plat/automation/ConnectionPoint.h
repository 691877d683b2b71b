// Events: connection points, their container, and sinks.
//
// An object that fires events keeps a ConnectionPoints container with one ConnectionPoint per event
// interface. A client connects a sink (an object that answers the event interface, in practice its
// IDispatch) with Advise and gets a cookie; Unadvise(cookie) disconnects it. Connections are listed
// in the order they were made, and an event goes to the sinks in that order. Firing takes a snapshot
// of the sinks (Sinks()), so a sink may connect or disconnect sinks, or call back into the firing
// object, while an event is delivered; a sink connected during a firing is reached from the next one.
//
// Events with by-reference results (`OnNewEntry(Entry, var DiscardIt)`) pass DispArg::ByRef of the
// firer's variable and read it after each sink returned; the firer decides whether to go on.
//
// Query by GUID: a C++ interface registered with vx::RegisterInterface, or, for dispatch-only event
// interfaces and proxies of remote objects, whatever the object's IGuidQuery answers.
//
// Apartment-threaded like the objects that own them: one thread advises, unadvises and fires.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "plat/automation/Dispatch.h"

namespace plat {

// Answers GUIDs beyond the object's C++ interfaces: the dispatch-only event interfaces a sink serves
// through its IDispatch, the interfaces of a remote object behind a proxy.
struct IGuidQuery : virtual vx::IInterface {
  VX_IID("{6B1F0E3A-52C4-4E0B-9D8A-0F3C2B7A41D5}");
  // The object as that interface, or empty.
  virtual vx::Ref<vx::IInterface> QueryGuid(const vx::Guid& iid) = 0;
};

// The object as the interface of that GUID, or empty: IInterface's GUID always; a registered C++
// interface; else what IGuidQuery answers.
vx::Ref<vx::IInterface> QueryInterface(vx::IInterface* object, const vx::Guid& iid);

struct ConnectData {
  vx::Ref<vx::IInterface> Sink;
  uint32_t Cookie = 0;
};

struct IEnumConnections : virtual vx::IInterface {
  VX_IID("{B196B287-BAB4-101A-B69C-00AA00341D07}");
  virtual HResult Next(std::span<ConnectData> out, uint32_t* fetched) = 0;
  virtual HResult Skip(uint32_t count) = 0;
  virtual HResult Reset() = 0;
  virtual HResult Clone(vx::Ref<IEnumConnections>* clone) = 0;
};

struct IConnectionPointContainer;

struct IConnectionPoint : virtual vx::IInterface {
  VX_IID("{B196B286-BAB4-101A-B69C-00AA00341D07}");
  virtual HResult GetConnectionInterface(vx::Guid* iid) = 0;
  // The owner; E_UNEXPECTED once the owner is gone.
  virtual HResult GetConnectionPointContainer(vx::Ref<IConnectionPointContainer>* container) = 0;
  // E_POINTER for a nil sink; CONNECT_E_CANNOTCONNECT when the point checks sinks and this one does
  // not answer the event interface.
  virtual HResult Advise(vx::IInterface* sink, uint32_t* cookie) = 0;
  // CONNECT_E_NOCONNECTION for an unknown cookie.
  virtual HResult Unadvise(uint32_t cookie) = 0;
  // The connections in connection order.
  virtual HResult EnumConnections(vx::Ref<IEnumConnections>* connections) = 0;
};

struct IEnumConnectionPoints : virtual vx::IInterface {
  VX_IID("{B196B285-BAB4-101A-B69C-00AA00341D07}");
  virtual HResult Next(std::span<vx::Ref<IConnectionPoint>> out, uint32_t* fetched) = 0;
  virtual HResult Skip(uint32_t count) = 0;
  virtual HResult Reset() = 0;
  virtual HResult Clone(vx::Ref<IEnumConnectionPoints>* clone) = 0;
};

struct IConnectionPointContainer : virtual vx::IInterface {
  VX_IID("{B196B284-BAB4-101A-B69C-00AA00341D07}");
  virtual HResult EnumConnectionPoints(vx::Ref<IEnumConnectionPoints>* points) = 0;
  // CONNECT_E_NOCONNECTION when the object fires no events of that interface.
  virtual HResult FindConnectionPoint(const vx::Guid& iid, vx::Ref<IConnectionPoint>* point) = 0;
};

// How a connection point treats sinks at Advise.
enum class SinkCheck : uint8_t {
  None,            // any sink is kept; firing finds out whether it answers
  EventInterface,  // the sink must answer the event interface (QueryInterface), else the Advise fails
};

// One event interface of an object. The owner (the container's object) is not counted: the point
// lives inside it and is detached when the owner goes.
class ConnectionPoint final : public vx::TInterfacedObject, public IConnectionPoint {
 public:
  // onChange runs after every successful Advise and Unadvise (the owner drops its cached sinks).
  ConnectionPoint(IConnectionPointContainer* owner, const vx::Guid& iid, SinkCheck check,
                  std::function<void()> onChange);

  HResult GetConnectionInterface(vx::Guid* iid) override;
  HResult GetConnectionPointContainer(vx::Ref<IConnectionPointContainer>* container) override;
  HResult Advise(vx::IInterface* sink, uint32_t* cookie) override;
  HResult Unadvise(uint32_t cookie) override;
  HResult EnumConnections(vx::Ref<IEnumConnections>* connections) override;

  const vx::Guid& Iid() const { return iid_; }
  // The connections as they stand, in connection order.
  std::vector<ConnectData> Connections() const { return connections_; }
  // Forgets the owner and every sink (the owner is being destroyed).
  void Detach();

 private:
  IConnectionPointContainer* owner_;
  vx::Guid iid_;
  SinkCheck check_;
  std::function<void()> onChange_;
  std::vector<ConnectData> connections_;
  uint32_t nextCookie_ = 1;
};

// The connection points of one object: it implements IConnectionPointContainer by forwarding here.
class ConnectionPoints {
 public:
  explicit ConnectionPoints(IConnectionPointContainer* owner) : owner_(owner) {}
  ConnectionPoints(const ConnectionPoints&) = delete;
  ConnectionPoints& operator=(const ConnectionPoints&) = delete;
  ~ConnectionPoints() { Clear(); }

  vx::Ref<ConnectionPoint> Add(const vx::Guid& iid, SinkCheck check, std::function<void()> onChange);
  // The point of that interface, or nullptr.
  ConnectionPoint* Find(const vx::Guid& iid) const;
  HResult EnumConnectionPoints(vx::Ref<IEnumConnectionPoints>* points);
  HResult FindConnectionPoint(const vx::Guid& iid, vx::Ref<IConnectionPoint>* point);
  // Detaches and releases every point.
  void Clear();

 private:
  IConnectionPointContainer* owner_;
  std::vector<vx::Ref<ConnectionPoint>> points_;
};

// The sinks connected to an object's point of that event interface, in connection order (every
// connection whose sink is not nil): for firing, and for an object's cached sink list.
std::vector<vx::Ref<vx::IInterface>> ConnectedSinks(IConnectionPointContainer& container, const vx::Guid& eventIid);

// Fires one event on one sink: the sink as the event interface, then Invoke of the dispid as a
// method with the arguments. A sink that does not answer raises vx::EIntfCastError; a failed Invoke
// raises EOleError.
void FireEventOnSink(vx::IInterface* sink, const vx::Guid& eventIid, DispId id, std::span<DispArg> args);

// A sink made of a function, for in-process clients and tests: it answers the event interface (its
// IDispatch) and hands each Invoke to the handler.
class DispatchSink final : public vx::TInterfacedObject, public IDispatch, public IGuidQuery {
 public:
  using Handler = std::function<HResult(DispId id, uint16_t flags, const DispParams& params, vx::Variant* result)>;
  DispatchSink(const vx::Guid& eventIid, Handler handler) : iid_(eventIid), handler_(std::move(handler)) {}

  HResult GetTypeInfoCount(uint32_t* count) override;
  HResult GetTypeInfo(uint32_t index, vx::Ref<ITypeInfo>* info) override;
  HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<DispId> ids) override;
  HResult Invoke(DispId id, uint16_t flags, const DispParams& params, vx::Variant* result, ExcepInfo* excep,
                 uint32_t* argErr) override;
  vx::Ref<vx::IInterface> QueryGuid(const vx::Guid& iid) override;

 private:
  vx::Guid iid_;
  Handler handler_;
};

}  // namespace plat
