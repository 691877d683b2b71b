/*
 * Connects a dispatch sink to a source's connection point and turns incoming Invoke calls into
 * handler callbacks. TOmbrixEventsBaseSink holds the source, point and cookie between Connect and
 * Disconnect. It rejects anything but method calls and reorders named arguments before handing
 * them to the subclass's DoInvoke. TOmbrixILogEvents maps the log's new-entry and update-entry ids
 * to its two handlers. Once Detach has run, Connect fails and Invoke returns RPC_E_DISCONNECTED.
 */
#include "ieband/EventSink.h"

#include <algorithm>

#include "vx/FormatImpl.h"
#include "vx/Strings.h"
#include "vx/Trace.h"

namespace ieband {

TOmbrixEventsBaseSink::TOmbrixEventsBaseSink(const vx::Guid& eventIid, std::string name, std::string className)
    : eventIid_(eventIid), name_(std::move(name)), className_(std::move(className)) {}

TOmbrixEventsBaseSink::~TOmbrixEventsBaseSink() { Disconnect(); }

void TOmbrixEventsBaseSink::Connect(vx::IInterface* source) {
  // Any earlier connection is dropped first, so a sink serves at most one source.
  Disconnect();
  // Every failure leaves as an EOleError carrying CONNECT_E_CANNOTCONNECT, with the sink's name in
  // its message.
  auto fail = [&](const std::string& why) {
    throw plat::EOleError(vx::Format(kUnableToConnectFormat, name_, why), plat::CONNECT_E_CANNOTCONNECT);
  };
  try {
    if (!source) fail(plat::HResultMessage(plat::E_POINTER));
    if (detached_) fail(plat::HResultMessage(plat::RPC_E_DISCONNECTED));
    auto container = vx::Query<plat::IConnectionPointContainer>(
        plat::QueryInterface(source, plat::IConnectionPointContainer::IID));
    if (!container) fail(plat::HResultMessage(plat::E_NOINTERFACE));
    vx::Ref<plat::IConnectionPoint> point;
    plat::OleCheck(container->FindConnectionPoint(eventIid_, &point));
    uint32_t cookie = 0;
    plat::OleCheck(point->Advise(static_cast<plat::IDispatch*>(this), &cookie));
    // The members are set only after Advise succeeds, so a failed Connect leaves the sink
    // disconnected.
    point_ = point;
    cookie_ = cookie;
    source_ = vx::Ref<vx::IInterface>(source);
  } catch (const plat::EOleError& e) {
    // An error with this code and message prefix is rethrown as it is. Any other error is wrapped
    // once, with its own text, through fail.
    if (e.ErrorCode == plat::CONNECT_E_CANNOTCONNECT && std::string_view(e.what()).starts_with("Unable to connect"))
      throw;
    fail(e.what());
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void TOmbrixEventsBaseSink::Disconnect() noexcept {
  if (!source_) return;
  // The members are moved out before Unadvise, so the sink reads as disconnected even if the call
  // throws.
  vx::Ref<plat::IConnectionPoint> point = std::move(point_);
  vx::Ref<vx::IInterface> source = std::move(source_);
  const uint32_t cookie = std::exchange(cookie_, 0);
  try {
    // A failure means the source is gone (or forgot us): the references are dropped all the same.
    if (point && plat::Failed(point->Unadvise(cookie))) vx::Trace("TOmbrixEventsBaseSink.Disconnect: Unadvise failed");
  } catch (...) {
    vx::TraceException("TOmbrixEventsBaseSink.Disconnect");
  }
}

void TOmbrixEventsBaseSink::Detach() noexcept {
  detached_ = true;
  Disconnect();
}

// The sink reports no type information and resolves no names, so callers reach it by dispatch id
// only.
plat::HResult TOmbrixEventsBaseSink::GetTypeInfoCount(uint32_t* count) {
  if (count) *count = 0;
  return plat::E_NOTIMPL;
}

plat::HResult TOmbrixEventsBaseSink::GetTypeInfo(uint32_t, vx::Ref<plat::ITypeInfo>* info) {
  if (info) *info = nullptr;
  return plat::E_NOTIMPL;
}

plat::HResult TOmbrixEventsBaseSink::GetIDsOfNames(std::span<const std::u16string_view>, std::span<plat::DispId> ids) {
  std::fill(ids.begin(), ids.end(), plat::DISPID_UNKNOWN);
  return plat::E_NOTIMPL;
}

// Positional arguments keep their slots, and the last entries of Named give the slots of the
// remaining arguments in order. With two arguments and Named {1, 0}, Args[0] goes to slot 1 and
// Args[1] to slot 0. A slot that is out of range or filled twice gives DISP_E_PARAMNOTFOUND, and
// an unnamed gap stays an empty DispArg.
plat::HResult ArgumentsInDeclarationOrder(const plat::DispParams& params, std::vector<plat::DispArg>& out) {
  const size_t total = params.Args.size();
  const size_t named = std::min(params.Named.size(), total);
  const size_t positional = total - named;
  out.assign(total, plat::DispArg());
  std::vector<bool> filled(total, false);
  for (size_t i = 0; i < positional; ++i) {
    out[i] = params.Args[i];
    filled[i] = true;
  }
  for (size_t k = 0; k < named; ++k) {
    const plat::DispId pos = params.Named[params.Named.size() - named + k];
    if (pos < 0 || static_cast<size_t>(pos) >= total || filled[static_cast<size_t>(pos)])
      return plat::DISP_E_PARAMNOTFOUND;
    out[static_cast<size_t>(pos)] = params.Args[positional + k];
    filled[static_cast<size_t>(pos)] = true;
  }
  return plat::S_OK;
}

plat::HResult TOmbrixEventsBaseSink::Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& params,
                                            vx::Variant* result, plat::ExcepInfo* excep, uint32_t*) {
  if (result) *result = vx::Variant();
  // The client this sink served is gone: a late call must not reach its handlers.
  if (detached_) return plat::RPC_E_DISCONNECTED;
  vx::Ref<TOmbrixEventsBaseSink> keep(this);  // a handler may drop the owner's last reference
  // Property gets and puts are refused with an error record and, when an ExcepInfo is given,
  // exception info.
  if (!(flags & plat::DISPATCH_METHOD)) {
    const std::string text = vx::Format(kOnlyMethodCallsFormat, className_);
    plat::SetErrorInfo(plat::ErrorRecord{eventIid_, {}, vx::Utf8ToWide(text)});
    if (excep) {
      excep->Code = plat::E_FAIL;
      excep->Description = vx::Utf8ToWide(text);
    }
    return plat::DISP_E_EXCEPTION;
  }
  std::vector<plat::DispArg> args;
  if (plat::HResult hr = ArgumentsInDeclarationOrder(params, args); plat::Failed(hr)) return hr;
  return DoInvoke(id, args);
}

vx::Ref<vx::IInterface> TOmbrixEventsBaseSink::QueryGuid(const vx::Guid& iid) {
  if (iid == eventIid_) return vx::Ref<vx::IInterface>(static_cast<plat::IDispatch*>(this));
  return {};
}

TOmbrixILogEvents::TOmbrixILogEvents()
    : TOmbrixEventsBaseSink(oa::IID_ILogEvents, "OmbrixILogEvents", "TOmbrixILogEvents") {}

plat::HResult TOmbrixILogEvents::DoInvoke(plat::DispId id, std::span<plat::DispArg> args) {
  // A missing argument, or one that holds no interface, gives a null entry.
  auto entryOf = [&](size_t i) -> vx::Ref<vx::IInterface> {
    if (i >= args.size()) return {};
    const vx::Variant& v = args[i].Value();
    return v.IsInterface() ? v.Intf() : vx::Ref<vx::IInterface>();
  };
  try {
    switch (id) {
      case oa::kDispIdOnNewEntry: {
        vx::Variant local(false);
        // The handler writes into the caller's by-reference flag when one was passed; otherwise it
        // writes into a local false that is thrown away.
        vx::Variant* discard = args.size() > 1 && args[1].Target() ? args[1].Target() : &local;
        if (OnNewEntry) OnNewEntry(*this, entryOf(0), *discard);
        return plat::S_OK;
      }
      case oa::kDispIdOnUpdateEntry:
        if (OnUpdateEntry) OnUpdateEntry(*this, entryOf(0));
        return plat::S_OK;
      default:
        return plat::DISP_E_MEMBERNOTFOUND;
    }
  } catch (...) {
    // A handler's failure stays here: the band's log goes on.
    vx::TraceException("TOmbrixILogEvents.DoInvoke");
    return plat::S_OK;
  }
}

}  // namespace ieband
