// Connection points, their enumerators, the container part, firing, and function sinks.
#include "plat/automation/ConnectionPoint.h"

#include <algorithm>

#include "vx/ExceptionStreams.h"

namespace plat {

// The object's own query runs first; IGuidQuery is the fallback for objects that answer GUIDs at
// run time, such as DispatchSink. A null object gives an empty reference.
vx::Ref<vx::IInterface> QueryInterface(vx::IInterface* object, const vx::Guid& iid) {
  if (!object) return {};
  if (vx::Ref<vx::IInterface> r = vx::QueryByGuid(object, iid)) return r;
  if (IGuidQuery* q = vx::QueryPtr<IGuidQuery>(object)) return q->QueryGuid(iid);
  return {};
}

namespace {

// An enumerator over a snapshot of items, with the cursor rules of every enumerator here.
template <class Intf, class Item>
class SnapshotEnum final : public vx::TInterfacedObject, public Intf {
 public:
  // The items are shared with every clone and are const, so changes to the source after the
  // snapshot never show.
  SnapshotEnum(std::shared_ptr<const std::vector<Item>> items, size_t cursor)
      : items_(std::move(items)), cursor_(cursor) {}
  HResult Next(std::span<Item> out, uint32_t* fetched) override {
    size_t n = 0;
    while (n < out.size() && cursor_ < items_->size()) out[n++] = (*items_)[cursor_++];
    if (fetched) *fetched = static_cast<uint32_t>(n);
    // Returns S_FALSE when fewer items remain than were asked for; an empty request gives S_OK
    // with 0 fetched.
    return n == out.size() ? S_OK : S_FALSE;
  }
  HResult Skip(uint32_t count) override {
    // The cursor never exceeds the size, so the subtraction cannot wrap. Example: 5 items, cursor
    // 3, Skip(4) moves the cursor to 5 and returns S_FALSE.
    if (items_->size() - cursor_ >= count) {
      cursor_ += count;
      return S_OK;
    }
    cursor_ = items_->size();
    return S_FALSE;
  }
  HResult Reset() override {
    cursor_ = 0;
    return S_OK;
  }
  HResult Clone(vx::Ref<Intf>* clone) override {
    if (!clone) return E_POINTER;
    *clone = vx::MakeRef<SnapshotEnum>(items_, cursor_);
    return S_OK;
  }

 private:
  std::shared_ptr<const std::vector<Item>> items_;
  size_t cursor_;
};

}  // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* owner, const vx::Guid& iid, SinkCheck check,
                                 std::function<void()> onChange)
    : owner_(owner), iid_(iid), check_(check), onChange_(std::move(onChange)) {}

HResult ConnectionPoint::GetConnectionInterface(vx::Guid* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HResult ConnectionPoint::GetConnectionPointContainer(vx::Ref<IConnectionPointContainer>* container) {
  if (!container) return E_POINTER;
  *container = owner_;
  // *container is assigned even when owner_ is null, so it is cleared on the failure path.
  return owner_ ? S_OK : E_UNEXPECTED;
}

HResult ConnectionPoint::Advise(vx::IInterface* sink, uint32_t* cookie) {
  // The cookie is zeroed before any check, so every failure leaves 0.
  if (cookie) *cookie = 0;
  if (!sink || !cookie) return E_POINTER;
  if (!owner_) return E_UNEXPECTED;
  vx::Ref<vx::IInterface> held(sink);
  // With the EventInterface check, the connection holds the sink's event-interface reference
  // rather than the pointer given; otherwise the sink is kept as given.
  if (check_ == SinkCheck::EventInterface) {
    held = QueryInterface(sink, iid_);
    if (!held) return CONNECT_E_CANNOTCONNECT;
  }
  *cookie = nextCookie_++;
  connections_.push_back(ConnectData{std::move(held), *cookie});
  if (onChange_) onChange_();
  return S_OK;
}

HResult ConnectionPoint::Unadvise(uint32_t cookie) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [&](const ConnectData& c) { return c.Cookie == cookie; });
  // Cookie 0 is never a connection, since a failed Advise leaves 0.
  if (cookie == 0 || it == connections_.end()) return CONNECT_E_NOCONNECTION;
  // The sink is released after the list changed: its release may run code that advises again.
  vx::Ref<vx::IInterface> sink = std::move(it->Sink);
  connections_.erase(it);
  if (onChange_) onChange_();
  return S_OK;
}

HResult ConnectionPoint::EnumConnections(vx::Ref<IEnumConnections>* connections) {
  if (!connections) return E_POINTER;
  *connections = vx::MakeRef<SnapshotEnum<IEnumConnections, ConnectData>>(
      std::make_shared<const std::vector<ConnectData>>(connections_), 0);
  return S_OK;
}

// After Detach, Advise returns E_UNEXPECTED and no change callback runs. The sinks are released
// when gone leaves scope, after connections_ is already empty.
void ConnectionPoint::Detach() {
  owner_ = nullptr;
  onChange_ = nullptr;
  std::vector<ConnectData> gone = std::move(connections_);
  connections_.clear();
}

vx::Ref<ConnectionPoint> ConnectionPoints::Add(const vx::Guid& iid, SinkCheck check, std::function<void()> onChange) {
  auto point = vx::MakeRef<ConnectionPoint>(owner_, iid, check, std::move(onChange));
  points_.push_back(point);
  return point;
}

ConnectionPoint* ConnectionPoints::Find(const vx::Guid& iid) const {
  for (const auto& p : points_)
    if (p->Iid() == iid) return p.get();
  return nullptr;
}

HResult ConnectionPoints::EnumConnectionPoints(vx::Ref<IEnumConnectionPoints>* points) {
  if (!points) return E_POINTER;
  auto items = std::make_shared<std::vector<vx::Ref<IConnectionPoint>>>();
  for (const auto& p : points_) items->emplace_back(p.get());
  *points = vx::MakeRef<SnapshotEnum<IEnumConnectionPoints, vx::Ref<IConnectionPoint>>>(std::move(items), 0);
  return S_OK;
}

HResult ConnectionPoints::FindConnectionPoint(const vx::Guid& iid, vx::Ref<IConnectionPoint>* point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  ConnectionPoint* p = Find(iid);
  if (!p) return CONNECT_E_NOCONNECTION;
  *point = p;
  return S_OK;
}

void ConnectionPoints::Clear() {
  // The list is emptied before any point is detached, so code run by released sinks sees no
  // points.
  std::vector<vx::Ref<ConnectionPoint>> gone = std::move(points_);
  points_.clear();
  for (auto& p : gone) p->Detach();
}

// Collects the sinks from a snapshot, so firing on them is undisturbed by sinks that advise or
// unadvise during the calls. Any failed step gives an empty list.
std::vector<vx::Ref<vx::IInterface>> ConnectedSinks(IConnectionPointContainer& container, const vx::Guid& eventIid) {
  std::vector<vx::Ref<vx::IInterface>> sinks;
  vx::Ref<IConnectionPoint> point;
  if (Failed(container.FindConnectionPoint(eventIid, &point)) || !point) return sinks;
  vx::Ref<IEnumConnections> e;
  if (Failed(point->EnumConnections(&e)) || !e) return sinks;
  ConnectData cd;
  uint32_t fetched = 0;
  // Fetches one connection at a time and stops at the first short fetch.
  while (e->Next(std::span<ConnectData>(&cd, 1), &fetched) == S_OK && fetched == 1) {
    if (cd.Sink) sinks.push_back(std::move(cd.Sink));
    // Reset after each item so the loop never carries a moved-from value into the next Next.
    cd = ConnectData{};
  }
  return sinks;
}

void FireEventOnSink(vx::IInterface* sink, const vx::Guid& eventIid, DispId id, std::span<DispArg> args) {
  // The sink must answer eventIid with an IDispatch; otherwise this throws before any call is
  // made.
  vx::Ref<IDispatch> disp = vx::Query<IDispatch>(QueryInterface(sink, eventIid));
  if (!disp) throw vx::EIntfCastError("Interface not supported");
  InvokeOrRaise(*disp, id, DISPATCH_METHOD, args);
}

HResult DispatchSink::GetTypeInfoCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HResult DispatchSink::GetTypeInfo(uint32_t, vx::Ref<ITypeInfo>* info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

HResult DispatchSink::GetIDsOfNames(std::span<const std::u16string_view>, std::span<DispId> ids) {
  // Names are never resolved, so this sink can only be called by dispid.
  std::fill(ids.begin(), ids.end(), DISPID_UNKNOWN);
  return DISP_E_UNKNOWNNAME;
}

HResult DispatchSink::Invoke(DispId id, uint16_t flags, const DispParams& params, vx::Variant* result,
                             ExcepInfo* excep, uint32_t*) {
  if (result) *result = vx::Variant();
  HResult hr = SafeCall(iid_, [&] { return handler_(id, flags, params, result); });
  if (Succeeded(hr)) return hr;
  std::optional<ErrorRecord> rec = GetErrorInfo();
  if (excep) {
    excep->Code = hr;
    if (rec) excep->Description = rec->Description;
  }
  // Every failure is reported as DISP_E_EXCEPTION, with the handler's own code in excep->Code when
  // excep is given.
  return DISP_E_EXCEPTION;
}

vx::Ref<vx::IInterface> DispatchSink::QueryGuid(const vx::Guid& iid) {
  // Only the sink's own event interface is answered here; every other GUID gives an empty
  // reference.
  if (iid == iid_) return vx::Ref<vx::IInterface>(static_cast<IDispatch*>(this));
  return {};
}

}  // namespace plat
