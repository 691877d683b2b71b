// The add-on object's listener on the band's log: an event sink that connects itself to an object's
// connection point and turns the calls it gets into C++ handlers.
//
// TOmbrixEventsBaseSink answers the event interface with its IDispatch and passes only method calls
// on, their arguments in declaration order (positional arguments first to last, a named argument at
// the position of its dispid). TOmbrixILogEvents is the sink of ILogEvents: dispid 201 OnNewEntry
// (Entry, var DiscardIt), 202 OnUpdateEntry (Entry).
//
// Lifetime: the sink is reference-counted like any object, so a source that still holds it after the
// owner let go never calls freed memory. The owner detaches it when it goes (Detach, also done by
// Disconnect's caller at destruction): from then on every call fails with RPC_E_DISCONNECTED, as the
// client it served is gone.
//
// Apartment-threaded: connected, called and disconnected on the owner's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "oa/OmbrixTypeLib.h"
#include "plat/automation/ConnectionPoint.h"

namespace ieband {

inline constexpr char kUnableToConnectFormat[] = "Unable to connect %s.\r%s";                   // verbatim
inline constexpr char kOnlyMethodCallsFormat[] = "%s only supports sinking of method calls!";  // verbatim

class TOmbrixEventsBaseSink : public vx::TInterfacedObject, public plat::IDispatch, public plat::IGuidQuery {
 public:
  // name: the component's name in connection errors; className: its class name in Invoke's error.
  TOmbrixEventsBaseSink(const vx::Guid& eventIid, std::string name, std::string className);
  ~TOmbrixEventsBaseSink() override;

  // Disconnects, then advises this sink at source's connection point of the event interface and
  // holds source. Raises plat::EOleError "Unable to connect <name>.\r<why>" on any failure.
  void Connect(vx::IInterface* source);
  // Unadvises when connected and drops the point and the source; a failing Unadvise (the source may
  // be gone) drops them without calling again.
  void Disconnect() noexcept;
  bool Connected() const noexcept { return source_ != nullptr; }
  // Disconnects and makes every later call fail with RPC_E_DISCONNECTED.
  void Detach() noexcept;
  bool Detached() const noexcept { return detached_; }
  uint32_t Cookie() const noexcept { return cookie_; }

  // ---- IDispatch ----
  plat::HResult GetTypeInfoCount(uint32_t* count) override;
  plat::HResult GetTypeInfo(uint32_t index, vx::Ref<plat::ITypeInfo>* info) override;
  plat::HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<plat::DispId> ids) override;
  plat::HResult Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& params, vx::Variant* result,
                       plat::ExcepInfo* excep, uint32_t* argErr) override;
  // ---- IGuidQuery: the event interface is this IDispatch ----
  vx::Ref<vx::IInterface> QueryGuid(const vx::Guid& iid) override;

 protected:
  // One method call, its arguments in declaration order.
  virtual plat::HResult DoInvoke(plat::DispId id, std::span<plat::DispArg> args) = 0;

 private:
  vx::Guid eventIid_;
  std::string name_;
  std::string className_;
  vx::Ref<plat::IConnectionPoint> point_;
  vx::Ref<vx::IInterface> source_;
  uint32_t cookie_ = 0;
  bool detached_ = false;
};

// The arguments of a call in declaration order; a named argument that names no position of the call
// (or twice the same one) gives DISP_E_PARAMNOTFOUND.
plat::HResult ArgumentsInDeclarationOrder(const plat::DispParams& params, std::vector<plat::DispArg>& out);

class TOmbrixILogEvents final : public TOmbrixEventsBaseSink {
 public:
  // Entry is the log entry as the log passed it; discard the log's own flag.
  using NewEntryHandler = std::function<void(TOmbrixILogEvents& sender, const vx::Ref<vx::IInterface>& entry,
                                             vx::Variant& discard)>;
  using UpdateEntryHandler = std::function<void(TOmbrixILogEvents& sender, const vx::Ref<vx::IInterface>& entry)>;

  TOmbrixILogEvents();

  NewEntryHandler OnNewEntry;
  UpdateEntryHandler OnUpdateEntry;

 protected:
  plat::HResult DoInvoke(plat::DispId id, std::span<plat::DispArg> args) override;
};

}  // namespace ieband
