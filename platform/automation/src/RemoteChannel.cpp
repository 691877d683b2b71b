// One automation connection: calls, serving, handle tables and proxies (see RemoteChannel.h).
#include "RemoteChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "vx/Trace.h"

namespace plat::remote {

namespace {

using Clock = std::chrono::steady_clock;

// Calls on a closed channel, and calls whose wait ran out, end here; RemoteClassFactory looks for
// RPC_E_DISCONNECTED to decide whether to connect again.
[[noreturn]] void Disconnected() {
  throw EOleError("The automation connection is closed", RPC_E_DISCONNECTED);
}

// A call or answer the peer would not take (it drops a connection that sends one): it fails
// instead, and the connection stays.
constexpr HResult kTooLargeCode = E_OUTOFMEMORY;
// The same text serves an oversize call, which is thrown to the caller, and an oversize answer,
// which is replaced by an error answer.
constexpr const char* kTooLarge = "The message is too large for the automation connection";

std::string Utf8(const vx::WideString& s) { return vx::WideToUtf8(s); }

// Builds the {"error": {...}} shape that TakeError reads on the other end; "guid" is added only
// when one is given.
Json ErrorAnswer(HResult hr, const std::string& description, const vx::Guid* guid = nullptr) {
  Json e{{"hr", hr}, {"description", description}};
  if (guid) e["guid"] = guid->ToString();
  return Json{{"error", std::move(e)}};
}

// The failure of the exception in flight as an answer.
Json CurrentFailure() {
  // Must run inside a catch block: rethrowing the active exception sorts it by kind. An EOleError
  // whose code is not a failure becomes E_UNEXPECTED, so the answer never carries a success code.
  try {
    throw;
  } catch (const EOleError& e) {
    return ErrorAnswer(Failed(e.ErrorCode) ? e.ErrorCode : E_UNEXPECTED, e.what());
  } catch (const std::exception& e) {
    return ErrorAnswer(E_UNEXPECTED, e.what());
  } catch (...) {
    return ErrorAnswer(E_UNEXPECTED, HResultMessage(E_UNEXPECTED));
  }
}

const char* KindText(MemberKind kind) { return MemberKindName(kind); }

// Restricted members are left out. A parameter counts as optional when it is marked so or has a
// default value, and each member's kind travels as its text name.
Json DescribeInterface(const InterfaceDesc& desc) {
  Json members = Json::array();
  for (const MemberDesc& m : desc.Members) {
    if (m.Restricted) continue;
    Json params = Json::array();
    for (const ParamDesc& p : m.Params)
      params.push_back(Json{{"name", p.Name}, {"optional", p.IsOptional() || p.Default.has_value()}, {"byref", p.IsByRef()}});
    members.push_back(Json{{"name", m.Name}, {"dispid", m.Id}, {"kind", KindText(m.Kind)}, {"params", std::move(params)}});
  }
  return Json{{"iid", desc.Iid.ToString()}, {"name", desc.Name}, {"members", std::move(members)}};
}

// An interface described by the library or one it imports.
const InterfaceDesc* FindInLibrary(const std::shared_ptr<const TypeLibDesc>& lib, const vx::Guid& iid,
                                   std::vector<vx::Ref<ITypeLib>>& keep) {
  // The library itself is searched first, then each import in the listed order; an import that
  // fails to load is skipped.
  if (const InterfaceDesc* d = lib->FindInterface(iid)) return d;
  for (const auto& [libid, version] : lib->Imports) {
    // The version text splits at the first dot: "2.1" gives major 2 and minor 1, and "3" gives
    // minor 0. Text that atoi cannot read counts as 0.
    const auto dot = version.find('.');
    const auto major = static_cast<uint16_t>(std::atoi(version.substr(0, dot).c_str()));
    const auto minor = static_cast<uint16_t>(dot == std::string::npos ? 0 : std::atoi(version.substr(dot + 1).c_str()));
    vx::Ref<ITypeLib> imported;
    if (Failed(LoadRegTypeLib(libid, major, minor, 0, &imported)) || !imported) continue;
    // Each loaded import is kept in keep, because the returned description points into that
    // library and must stay valid while the caller uses it.
    keep.push_back(imported);
    if (const InterfaceDesc* d = imported->Desc().FindInterface(iid)) return d;
  }
  return nullptr;
}

}  // namespace

// ---- Proxies ------------------------------------------------------------------------------------

class RemoteProxy final : public vx::TInterfacedObject,
                          public IDispatch,
                          public IGuidQuery,
                          public IConnectionPointContainer,
                          public IRemoteObject {
 public:
  // count_ starts at 1 for the reference that GetObject hands out when it makes this proxy.
  RemoteProxy(std::shared_ptr<Channel> channel, int64_t handle) : channel_(std::move(channel)), handle_(handle) {}
  // On destruction the channel drops the handle from its imports and, if still open, asks the peer
  // in one message to release every reference counted for it.
  ~RemoteProxy() override { channel_->ForgetProxy(handle_, count_); }

  Channel* Owner() const { return channel_.get(); }
  int64_t Handle() const { return handle_; }
  // Called by GetObject each time the same handle arrives again. The peer counted one more
  // reference for that arrival, so the release sent at destruction matches them all.
  void AddCount() { ++count_; }

  // IDispatch
  HResult GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 0;  // descriptions travel through `describe`, not as type information objects
    return S_OK;
  }
  HResult GetTypeInfo(uint32_t, vx::Ref<ITypeInfo>* info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
  }
  // Only single-name lookups are cached, keyed by the name lower-cased byte by byte (ASCII only).
  // A lookup of several names goes to the peer each time.
  HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<DispId> ids) override {
    // ids needs a slot for each name; extra slots are left untouched.
    if (ids.size() < names.size()) return E_INVALIDARG;
    std::string key;
    if (names.size() == 1) {
      key = vx::WideToUtf8(names[0]);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto it = nameCache_.find(key); it != nameCache_.end()) {
        ids[0] = it->second;
        return S_OK;
      }
    }
    try {
      Json list = Json::array();
      for (auto n : names) list.push_back(vx::WideToUtf8(n));
      Json answer = channel_->Call(Json{{"op", "names"}, {"obj", handle_}, {"names", std::move(list)}});
      if (answer.contains("error")) return TakeError(answer);
      const Json& got = Field(answer, "ids");
      for (size_t i = 0; i < names.size(); ++i)
        ids[i] = got.is_array() && i < got.size() && got[i].is_number_integer() ? got[i].get<DispId>() : DISPID_UNKNOWN;
      const HResult hr = static_cast<HResult>(IntField(answer, "hr"));
      // Only a successful lookup is cached, so an unknown name is asked for again next time.
      if (Succeeded(hr) && !key.empty()) nameCache_[key] = ids[0];
      return hr;
    } catch (const EOleError& e) {
      return e.ErrorCode;
    }
  }
  // By-reference arguments travel as {"ref": value}. The answer's "refs" list pairs an argument
  // index with its new value, and a pair is written back only when its index is in range and that
  // argument is by-reference here.
  HResult Invoke(DispId id, uint16_t flags, const DispParams& params, vx::Variant* result, ExcepInfo* excep,
                 uint32_t* argErr) override {
    // Reset first, so any failure leaves an empty result.
    if (result) *result = vx::Variant();
    try {
      Json args = Json::array();
      for (const DispArg& a : params.Args) {
        if (a.IsByRef())
          args.push_back(Json{{"ref", EncodeValue(*a.Target(), *channel_)}});
        else
          args.push_back(EncodeValue(a.Value(), *channel_));
      }
      Json named = Json::array();
      for (DispId n : params.Named) named.push_back(n);
      Json answer = channel_->Call(Json{{"op", "invoke"},
                                        {"obj", handle_},
                                        {"dispid", id},
                                        {"flags", flags},
                                        {"args", std::move(args)},
                                        {"named", std::move(named)}});
      // The peer's error fills excep and argErr through TakeError, as a local dispatch failure
      // would.
      if (answer.contains("error")) return TakeError(answer, excep, argErr);
      if (auto refs = answer.find("refs"); refs != answer.end() && refs->is_array()) {
        for (const Json& r : *refs) {
          if (!r.is_array() || r.size() != 2 || !r[0].is_number_unsigned()) continue;
          const auto i = r[0].get<size_t>();
          if (i < params.Args.size() && params.Args[i].IsByRef()) *params.Args[i].Target() = DecodeValue(r[1], *channel_);
        }
      }
      // An answer without "value" gives an empty variant, e.g. for a property put.
      vx::Variant value = answer.contains("value") ? DecodeValue(answer["value"], *channel_) : vx::Variant();
      if (result) *result = std::move(value);
      return S_OK;
    } catch (const EOleError& e) {
      // Failures of the connection itself, such as a closed channel or an oversize call, become
      // the return code together with an error record for IDispatch.
      SetErrorInfo(ErrorRecord{IDispatch::IID, {}, vx::Utf8ToWide(e.what())});
      return e.ErrorCode;
    }
  }

  // IGuidQuery
  vx::Ref<vx::IInterface> QueryGuid(const vx::Guid& iid) override {
    // These four interfaces are answered by the proxy itself. Any other IID asks the peer once,
    // and the answer is remembered per IID, so a repeated query costs no round trip.
    if (iid == IDispatch::IID || iid == IConnectionPointContainer::IID || iid == IRemoteObject::IID ||
        iid == IGuidQuery::IID)
      return vx::Ref<vx::IInterface>(static_cast<IDispatch*>(this));
    auto it = queries_.find(iid);
    if (it == queries_.end()) {
      bool ok = false;
      try {
        Json answer = channel_->Call(Json{{"op", "query"}, {"obj", handle_}, {"iid", iid.ToString()}});
        ok = !answer.contains("error") && answer.value("ok", false);
      } catch (const EOleError&) {
        return nullptr;  // not remembered: the connection is gone
      }
      it = queries_.emplace(iid, ok).first;
    }
    // A positive answer returns this same proxy seen as IDispatch, not a separate object for that
    // IID.
    return it->second ? vx::Ref<vx::IInterface>(static_cast<IDispatch*>(this)) : nullptr;
  }

  // IConnectionPointContainer
  HResult EnumConnectionPoints(vx::Ref<IEnumConnectionPoints>* points) override {
    if (!points) return E_POINTER;
    *points = nullptr;
    return E_NOTIMPL;
  }
  HResult FindConnectionPoint(const vx::Guid& iid, vx::Ref<IConnectionPoint>* point) override;

  // IRemoteObject
  bool PumpEvents(int timeoutMs, const std::function<bool()>& stop) override {
    // The local copy keeps the channel alive for the whole pump, even if the proxy is released
    // while messages are served.
    auto keep = channel_;
    return keep->Pump(timeoutMs, stop);
  }
  void Disconnect() override {
    auto keep = channel_;
    keep->Close();
  }
  bool Connected() const override { return !channel_->Closed(); }

  // The cookie is set to 0 before the sink is checked. The sink travels as an object reference, so
  // the server holds a proxy to it and events come back over this channel.
  HResult Advise(const vx::Guid& iid, vx::IInterface* sink, uint32_t* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    try {
      Json answer = channel_->Call(Json{{"op", "advise"},
                                        {"obj", handle_},
                                        {"iid", iid.ToString()},
                                        {"sink", EncodeValue(vx::Variant(vx::Ref<vx::IInterface>(sink)), *channel_)}});
      if (answer.contains("error")) return TakeError(answer);
      *cookie = static_cast<uint32_t>(IntField(answer, "cookie"));
      return S_OK;
    } catch (const EOleError& e) {
      return e.ErrorCode;
    }
  }
  // The cookie is matched on the server by IID and cookie together, among the advices made on this
  // connection.
  HResult Unadvise(const vx::Guid& iid, uint32_t cookie) {
    try {
      Json answer =
          channel_->Call(Json{{"op", "unadvise"}, {"obj", handle_}, {"iid", iid.ToString()}, {"cookie", cookie}});
      if (answer.contains("error")) return TakeError(answer);
      return S_OK;
    } catch (const EOleError& e) {
      return e.ErrorCode;
    }
  }

 private:
  std::shared_ptr<Channel> channel_;
  int64_t handle_;
  // References the peer has counted for this handle, all of which are released together when the
  // proxy goes.
  uint64_t count_ = 1;
  // Maps a lower-cased name to its dispatch id for this remote object only.
  std::map<std::string, DispId> nameCache_;
  // Maps an IID to whether the remote object supports it; a query that failed because the
  // connection was lost is not stored.
  std::map<vx::Guid, bool> queries_;
};

namespace {

// A connection point of a remote object: advises local sinks in the server.
class RemotePoint final : public vx::TInterfacedObject, public IConnectionPoint {
 public:
  // The point holds a reference to its proxy, so the proxy, and through it the channel, lives as
  // long as the point.
  RemotePoint(vx::Ref<RemoteProxy> owner, const vx::Guid& iid) : owner_(std::move(owner)), iid_(iid) {}
  HResult GetConnectionInterface(vx::Guid* iid) override {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  HResult GetConnectionPointContainer(vx::Ref<IConnectionPointContainer>* container) override {
    if (!container) return E_POINTER;
    *container = owner_.get();
    return S_OK;
  }
  // Both calls delegate to the proxy with this point's interface IID.
  HResult Advise(vx::IInterface* sink, uint32_t* cookie) override { return owner_->Advise(iid_, sink, cookie); }
  HResult Unadvise(uint32_t cookie) override { return owner_->Unadvise(iid_, cookie); }
  HResult EnumConnections(vx::Ref<IEnumConnections>* connections) override {
    if (!connections) return E_POINTER;
    *connections = nullptr;
    return E_NOTIMPL;
  }

 private:
  vx::Ref<RemoteProxy> owner_;
  vx::Guid iid_;
};

}  // namespace

// A new point is made on each call without asking the peer; whether the object fires that
// interface shows only when Advise reaches the server.
HResult RemoteProxy::FindConnectionPoint(const vx::Guid& iid, vx::Ref<IConnectionPoint>* point) {
  if (!point) return E_POINTER;
  *point = vx::MakeRef<RemotePoint>(vx::Ref<RemoteProxy>(this), iid);
  return S_OK;
}

// Goes through GetObject with a plain object reference, so an existing proxy for the handle is
// reused with its count raised instead of a second proxy being made.
vx::Ref<vx::IInterface> NewRemoteProxy(std::shared_ptr<Channel> channel, int64_t handle) {
  Json ref{{"vt", vx::varUnknown}, {"obj", handle}};
  return channel->GetObject(ref);
}

// Reads the error shape that ErrorAnswer and ServeInvoke write. Each field is used only when
// present with the right type, so a malformed error still yields a failure (E_FAIL by default).
// excep's code takes "scode" when given and hr otherwise.
HResult TakeError(const Json& answer, ExcepInfo* excep, uint32_t* argErr) {
  const Json& e = answer["error"];
  HResult hr = E_FAIL;
  ErrorRecord record;
  if (e.is_object()) {
    if (e.contains("hr") && e["hr"].is_number_integer()) hr = e["hr"].get<HResult>();
    if (e.contains("description") && e["description"].is_string())
      record.Description = vx::Utf8ToWide(e["description"].get<std::string>());
    if (e.contains("source") && e["source"].is_string()) record.Source = vx::Utf8ToWide(e["source"].get<std::string>());
    if (e.contains("guid") && e["guid"].is_string())
      record.Guid = vx::Guid::TryParse(e["guid"].get<std::string>()).value_or(vx::Guid{});
    if (excep) {
      excep->Code = e.contains("scode") && e["scode"].is_number_integer() ? e["scode"].get<HResult>() : hr;
      excep->Description = record.Description;
      excep->Source = record.Source;
    }
    if (argErr && e.contains("argerr") && e["argerr"].is_number_unsigned()) *argErr = e["argerr"].get<uint32_t>();
  }
  if (Succeeded(hr)) hr = E_FAIL;  // a failure answer never reads as success
  // The error record is set even when "error" is not an object, so a stale record from an earlier
  // call is replaced.
  SetErrorInfo(record);
  return hr;
}

// ---- Channel ------------------------------------------------------------------------------------

Channel::Channel(UniqueFd fd, std::chrono::milliseconds callTimeout, size_t maxUnsent)
    : fd_(std::move(fd)), callTimeout_(callTimeout), maxUnsent_(maxUnsent) {}

Channel::~Channel() {
  // Proxies hold the channel, so none is left; what the peer held goes now.
  closed_ = true;
  fd_.Reset();
  std::vector<Advice> advices = std::move(advices_);
  // Unadvising ends the server-side connections that the peer's sinks made through this channel.
  for (Advice& a : advices) a.Point->Unadvise(a.Cookie);
  // The exports are moved into a local, so the table is already empty when their objects are
  // released at the end of scope.
  auto exports = std::move(exports_);
  exportIds_.clear();
}

// Does nothing after the first close. closed_ is set before any callback runs, so a callback that
// closes again returns at once.
void Channel::Close() {
  if (closed_) return;
  auto self = weak_from_this().lock();  // OnClose may drop the owner's reference
  closed_ = true;
  // The owner stops watching for output before it forgets the channel.
  if (std::exchange(outputWaiting_, false) && OnOutputWaiting) OnOutputWaiting(*this, false);
  // The owner, e.g. the server's Drop, forgets the channel here; the self reference above keeps it
  // alive through the rest of this method.
  if (OnClose) OnClose(*this);
  fd_.Reset();
  // Unsent output, stored answers and deferred requests are discarded. A call still waiting sees
  // closed_ and throws RPC_E_DISCONNECTED.
  outbox_.clear();
  outStart_ = 0;
  answers_.clear();
  deferred_.clear();
  // Unadvise first: a sink that goes stops receiving before the objects it watched are released.
  std::vector<Advice> advices = std::move(advices_);
  advices_.clear();
  for (Advice& a : advices) a.Point->Unadvise(a.Cookie);
  advices.clear();
  auto exports = std::move(exports_);
  exports_.clear();
  exportIds_.clear();
  exports.clear();  // releasing may run destructors that call back; the tables are consistent
}

// Reports only changes, and none after close, so the owner's write watch is switched once per
// change.
void Channel::SetOutputWaiting(bool waiting) {
  if (waiting == outputWaiting_ || closed_) return;
  outputWaiting_ = waiting;
  if (OnOutputWaiting) OnOutputWaiting(*this, waiting);
}

// Sends from outStart_ without blocking until the socket would block. A send that takes nothing,
// or fails with anything but EINTR or EAGAIN, closes the channel.
void Channel::Flush() {
  while (!closed_ && Unsent() > 0) {
    const ssize_t n = ::send(fd_.Get(), outbox_.data() + outStart_, Unsent(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      outStart_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close();  // the peer is gone
    return;
  }
  if (closed_) return;
  if (Unsent() == 0) {
    outbox_.clear();
    outStart_ = 0;
  } else if (outStart_ > 65536 && outStart_ * 2 > outbox_.size()) {
    outbox_.erase(0, outStart_);
    outStart_ = 0;
  }
  // The owner watches for writability only while output is left over.
  SetOutputWaiting(Unsent() > 0);
}

// Returns false when the channel was already closed, or closed while sending.
bool Channel::SendFrame(std::string_view frame) {
  if (closed_) return false;
  // Behind output that still waits, in order; the socket takes what it can now, never waiting.
  outbox_.append(frame);
  Flush();
  if (closed_) return false;
  // A peer that leaves more than maxUnsent_ bytes unread is dropped, which bounds the outbox.
  if (Unsent() > maxUnsent_) {
    vx::Trace("automation: the peer does not read what it is sent; the connection is closed");
    Close();
    return false;
  }
  return true;
}

// A message without an id gets no answer; a failed send is ignored here, and the channel closes
// itself if needed.
void Channel::Notify(const Json& message) { SendFrame(EncodeFrame(message)); }

// Returns true when ReadOnce has something to do (data, hang-up, a poll error, or the channel
// closed) and false only when the time is up. While it waits, output is flushed whenever the
// socket can take it.
bool Channel::WaitReadable(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (closed_) return true;
    pollfd p{fd_.Get(), static_cast<short>(POLLIN | (Unsent() > 0 ? POLLOUT : 0)), 0};
    // A negative timeout reaches poll unchanged and waits without limit, and zero polls once. A
    // positive one is recomputed from the deadline each round and rounded up, e.g. 0.4 ms left
    // waits 1 ms.
    int wait = timeoutMs;
    if (timeoutMs > 0)
      wait = static_cast<int>(
          std::max<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0));
    const int n = ::poll(&p, 1, wait);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;  // ReadOnce finds the error
    }
    if (p.revents & POLLOUT) Flush();
    if (p.revents & ~POLLOUT) return true;
  }
}

// Reads without blocking until reader_ has no room left or the socket has nothing more; the 64 KiB
// buffer bounds one recv.
void Channel::ReadOnce() {
  if (closed_) return;
  uint8_t buffer[65536];
  // Never more than the frame being read needs: a peer that keeps sending cannot grow the buffer
  // past one frame before its length is checked and the frame served.
  for (size_t room = reader_.Room(); room > 0; room = reader_.Room()) {
    // A little past the frame's end: the next frames' length prefixes come in the same read.
    const ssize_t n = ::recv(fd_.Get(), buffer, std::min(sizeof buffer, room + 4096), MSG_DONTWAIT);
    // With 100 bytes missing from the current frame, recv asks for at most 4196 bytes.
    if (n > 0) {
      reader_.Append(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Close();  // end of stream or a failed socket
    return;
  }
}

// Handles one message and reports whether it did. A deferred request comes first once no call
// waits, then the next whole frame in the reader; an oversize frame closes the channel.
bool Channel::HandleBuffered() {
  if (closed_) return false;
  // Deferred requests stay held while any call of this end waits, so they cannot run in the middle
  // of that call.
  if (waiting_.empty() && !deferred_.empty()) {
    const Json message = std::move(deferred_.front());
    deferred_.pop_front();
    ServeRequest(message);
    return true;
  }
  std::error_code error;
  auto frame = reader_.Next(error);
  if (error) {
    vx::Trace("automation: a message longer than the limit; the connection is closed");
    Close();
    return false;
  }
  if (!frame) return false;
  HandleFrame(*frame);
  return true;
}

void Channel::ReadAvailable() {
  // The channel is kept alive although serving may make the owner drop its last reference.
  auto self = shared_from_this();
  ReadOnce();
  ServeBuffered();
}

void Channel::ServeBuffered() {
  auto self = shared_from_this();
  while (HandleBuffered()) {
  }
}

// Serves messages until stop() holds, the time is up or the connection closes, and returns false
// only when it is closed. stop is checked after each message, so an event handler can end the
// pump.
bool Channel::Pump(int timeoutMs, const std::function<bool()>& stop) {
  auto self = shared_from_this();
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  // The socket is looked at once at least, however little time is left: an idle loop's short pump
  // (or one that a busy machine delayed past its deadline) still serves what the peer sent.
  bool looked = false;
  for (;;) {
    while (HandleBuffered()) {
      if (stop && stop()) return !closed_;
    }
    if (closed_) return false;
    if (stop && stop()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 && looked) return true;
    looked = true;
    if (WaitReadable(static_cast<int>(std::max<decltype(left)>(left, 0)))) ReadOnce();
  }
}

// Sends a request with a fresh id and serves other messages while it waits, so the peer may call
// back in, e.g. to fire an event into a sink. Calls nest, and answers are matched by id rather
// than by order.
Json Channel::Call(Json request) {
  auto self = shared_from_this();
  if (closed_) Disconnected();
  const int64_t id = nextId_++;
  request["id"] = id;
  const std::string frame = EncodeFrame(request);
  // The size is checked before sending, so an oversize call fails with E_OUTOFMEMORY and the
  // connection stays usable.
  if (!Receivable(frame)) throw EOleError(kTooLarge, kTooLargeCode);
  if (!SendFrame(frame)) Disconnected();
  // A zero timeout, as the client side uses, waits without limit; otherwise the deadline is fixed
  // once the request has been sent.
  const bool limited = callTimeout_.count() > 0;
  const auto deadline = Clock::now() + callTimeout_;
  // waiting_ is a stack of the ids of calls in progress; the guard below pops this one however the
  // call ends.
  waiting_.push_back(id);
  struct Waiting {
    std::vector<int64_t>& ids;
    ~Waiting() { ids.pop_back(); }  // calls nest: the innermost ends first
  } waiting{waiting_};
  for (;;) {
    if (auto it = answers_.find(id); it != answers_.end()) {
      Json answer = std::move(it->second);
      answers_.erase(it);
      // Messages read together with the answer wait in the buffer, and fresh requests held back
      // during the call wait too; the descriptor's readiness will not announce them again.
      if ((reader_.Buffered() > 0 || !deferred_.empty()) && !closed_ && OnMessagesLeft) OnMessagesLeft(*this);
      return answer;
    }
    if (closed_) Disconnected();
    // A handled message may be a nested request that was served, or this call's own answer, which
    // the loop then finds.
    if (HandleBuffered()) continue;
    if (closed_) Disconnected();
    int wait = -1;
    if (limited) {
      // The remaining time is truncated, so 0.7 ms left counts as 0 and ends the call.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        vx::Trace("automation: the peer did not answer in time; the connection is closed");
        // Closing before throwing means no answer can later arrive for a call that has given up.
        Close();
        Disconnected();
      }
      wait = static_cast<int>(left);
    }
    if (WaitReadable(wait)) ReadOnce();
  }
}

void Channel::HandleFrame(const std::string& frame) {
  auto self = shared_from_this();
  // An unparsable frame closes the connection, because the stream can no longer be trusted to stay
  // in step.
  std::optional<Json> parsed = ParseFrame(frame);
  if (!parsed) {
    vx::Trace("automation: a message that is not a JSON object or builds too much; the connection is closed");
    Close();
    return;
  }
  Json& message = *parsed;
  if (auto re = message.find("re"); re != message.end()) {
    // Kept only for a call that waits for it. Every call that gives up closes the connection, so
    // an answer nobody waits for (or a second one) breaks the protocol: the peer is dropped.
    if (!re->is_number_integer() || std::ranges::find(waiting_, re->get<int64_t>()) == waiting_.end()) {
      vx::Trace("automation: an answer to no waiting call; the connection is closed");
      Close();
      return;
    }
    // The answer is stored by id for the waiting call, which may be an outer one finding it later.
    answers_.insert_or_assign(re->get<int64_t>(), std::move(message));
    return;
  }
  // A fresh request is no part of what this end waits for: it is served once the wait is over.
  if (!waiting_.empty()) {
    // Requests without the "fresh" flag are served at once even during a wait, as they may belong
    // to the call this end waits for.
    if (auto fresh = message.find("fresh"); fresh != message.end() && fresh->is_boolean() && fresh->get<bool>()) {
      // kMaxDeferred bounds how many requests a peer can queue during one wait.
      if (deferred_.size() >= kMaxDeferred) {
        vx::Trace("automation: too many requests wait for a call to end; the connection is closed");
        Close();
        return;
      }
      deferred_.push_back(std::move(message));
      return;
    }
  }
  ServeRequest(message);
}

// Exceptions from Serve become error answers. A message without an id, such as a release, gets no
// reply. The reply echoes the id under "re", and an oversize reply is swapped for a small error,
// so the caller is not left waiting.
void Channel::ServeRequest(const Json& message) {
  auto id = message.find("id");
  const bool answer = id != message.end();
  Json reply;
  try {
    reply = Serve(message);
  } catch (...) {
    reply = CurrentFailure();
  }
  // A channel closed while serving sends nothing.
  if (answer && !closed_) {
    reply["re"] = *id;
    std::string frame = EncodeFrame(reply);
    if (!Receivable(frame)) {
      Json failure = ErrorAnswer(kTooLargeCode, kTooLarge);
      failure["re"] = *id;
      frame = EncodeFrame(failure);
    }
    SendFrame(frame);
  }
}

// An unknown handle fails as RPC_E_DISCONNECTED.
vx::Ref<vx::IInterface> Channel::Exported(const Json& request) {
  const int64_t h = IntField(request, "obj");
  auto it = exports_.find(h);
  if (it == exports_.end()) throw EOleError("Unknown object handle", RPC_E_DISCONNECTED);
  return it->second.Object;
}

// Dispatches on "op". Malformed fields throw EOleError, which ServeRequest turns into an error
// answer carrying the message's id.
Json Channel::Serve(const Json& request) {
  const std::string op = TextField(request, "op");
  if (op == "invoke") return ServeInvoke(request);
  if (op == "release") {
    // A missing count means 1, and zero or a negative count releases nothing.
    const int64_t count = request.contains("count") ? IntField(request, "count") : 1;
    if (count > 0) Release(IntField(request, "obj"), static_cast<uint64_t>(count));
    return Json::object();
  }
  if (op == "names") {
    vx::Ref<IDispatch> d = vx::Query<IDispatch>(Exported(request));
    if (!d) return ErrorAnswer(E_NOINTERFACE, HResultMessage(E_NOINTERFACE));
    const Json& list = Field(request, "names");
    // Between 1 and 64 names are accepted.
    if (!list.is_array() || list.empty() || list.size() > 64) throw EOleError("Malformed message: \"names\"", E_INVALIDARG);
    std::vector<vx::WideString> names;
    for (const Json& n : list) {
      if (!n.is_string()) throw EOleError("Malformed message: \"names\"", E_INVALIDARG);
      names.push_back(vx::Utf8ToWide(n.get<std::string>()));
    }
    std::vector<std::u16string_view> views(names.begin(), names.end());
    std::vector<DispId> ids(names.size(), DISPID_UNKNOWN);
    const HResult hr = d->GetIDsOfNames(views, ids);
    // hr travels beside the ids, so a partly failed lookup still returns the ids that were found.
    return Json{{"hr", hr}, {"ids", ids}};
  }
  if (op == "query") {
    auto obj = Exported(request);
    // Only a yes or no is answered; the proxy then answers for that IID itself.
    return Json{{"ok", static_cast<bool>(QueryInterface(obj.get(), GuidField(request, "iid")))}};
  }
  if (op == "describe") return ServeDescribe(request);
  if (op == "advise") {
    const vx::Guid iid = GuidField(request, "iid");
    auto container = vx::Query<IConnectionPointContainer>(Exported(request));
    if (!container) return ErrorAnswer(E_NOINTERFACE, "The object fires no events");
    vx::Ref<IConnectionPoint> point;
    HResult hr = container->FindConnectionPoint(iid, &point);
    if (Failed(hr) || !point) return ErrorAnswer(Failed(hr) ? hr : E_FAIL, HResultMessage(Failed(hr) ? hr : E_FAIL));
    // The sink arrives as a reference to the peer's object, so here it decodes to a proxy that
    // fires events back over this channel.
    vx::Variant sink = DecodeValue(Field(request, "sink"), *this);
    uint32_t cookie = 0;
    hr = point->Advise(sink.Intf().get(), &cookie);
    if (Failed(hr)) {
      auto record = GetErrorInfo();
      return ErrorAnswer(hr, record ? Utf8(record->Description) : HResultMessage(hr));
    }
    if (closed_) {  // the peer went while the point checked its sink
      point->Unadvise(cookie);
      return Json::object();
    }
    // Advices are recorded so that Close and the destructor can unadvise them.
    advices_.push_back(Advice{point, iid, cookie});
    return Json{{"cookie", cookie}};
  }
  if (op == "unadvise") {
    const vx::Guid iid = GuidField(request, "iid");
    const auto cookie = static_cast<uint32_t>(IntField(request, "cookie"));
    (void)Exported(request);
    for (auto it = advices_.begin(); it != advices_.end(); ++it) {
      if (it->Iid != iid || it->Cookie != cookie) continue;
      vx::Ref<IConnectionPoint> point = it->Point;
      // Erased before Unadvise runs, and the loop returns at once, so the invalidated iterator is
      // never used.
      advices_.erase(it);
      const HResult hr = point->Unadvise(cookie);
      if (Failed(hr)) return ErrorAnswer(hr, HResultMessage(hr));
      return Json::object();
    }
    return ErrorAnswer(CONNECT_E_NOCONNECTION, HResultMessage(CONNECT_E_NOCONNECTION));
  }
  if (op == "create") {
    // Create is set only on connections that the server accepts.
    if (!Create) return ErrorAnswer(REGDB_E_CLASSNOTREG, "This end makes no objects");
    vx::Ref<vx::IInterface> object;
    const HResult hr = Create(GuidField(request, "clsid"), &object);
    if (Failed(hr) || !object) {
      auto record = GetErrorInfo();
      const HResult code = Failed(hr) ? hr : E_FAIL;
      return ErrorAnswer(code, record && !record->Description.empty() ? Utf8(record->Description) : HResultMessage(code));
    }
    // The object is exported as a dispatch reference under a handle of this channel.
    return Json{{"value", EncodeValue(vx::Variant(vx::DispatchRef{object}), *this)}};
  }
  throw EOleError("Malformed message: unknown operation \"" + op + "\"", E_NOTIMPL);
}

// Checks the message's shape before calling into the object.
Json Channel::ServeInvoke(const Json& request) {
  vx::Ref<IDispatch> d = vx::Query<IDispatch>(Exported(request));
  if (!d) return ErrorAnswer(E_NOINTERFACE, HResultMessage(E_NOINTERFACE));
  const auto id = static_cast<DispId>(IntField(request, "dispid"));
  const int64_t flags = IntField(request, "flags");
  // Only flags from 1 to 15 are accepted.
  if (flags <= 0 || flags > 15) throw EOleError("Malformed message: \"flags\" out of range", E_INVALIDARG);
  const Json& args = Field(request, "args");
  // At most 256 arguments are accepted, and "named" may not list more ids than there are
  // arguments.
  if (!args.is_array() || args.size() > 256) throw EOleError("Malformed message: \"args\"", E_INVALIDARG);
  std::vector<DispId> named;
  if (auto it = request.find("named"); it != request.end()) {
    if (!it->is_array() || it->size() > args.size()) throw EOleError("Malformed message: \"named\"", E_INVALIDARG);
    for (const Json& n : *it) {
      if (!n.is_number_integer()) throw EOleError("Malformed message: \"named\"", E_INVALIDARG);
      named.push_back(n.get<DispId>());
    }
  }
  // Sized up front, so the by-reference arguments that point into refs stay valid.
  std::vector<vx::Variant> refs(args.size());
  std::vector<DispArg> dargs(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const Json& a = args[i];
    // An object with "ref" and no "vt" is a by-reference argument; anything else decodes as a
    // plain value.
    if (a.is_object() && a.contains("ref") && !a.contains("vt")) {
      refs[i] = DecodeValue(a["ref"], *this);
      dargs[i] = DispArg::ByRef(refs[i]);
    } else {
      dargs[i] = DispArg(DecodeValue(a, *this));
    }
  }
  vx::Variant result;
  ExcepInfo excep;
  uint32_t argErr = 0;
  // Cleared first, so an error record left over from an earlier call is not sent with this
  // failure.
  SetErrorInfo(std::nullopt);
  const HResult hr = d->Invoke(id, static_cast<uint16_t>(flags), DispParams{dargs, named}, &result, &excep, &argErr);
  if (Failed(hr)) {
    auto record = GetErrorInfo();
    // The description is taken from excep, then from the error record, then from the text of the
    // exception's code or hr.
    Json e{{"hr", hr}, {"scode", excep.Code}, {"argerr", argErr}};
    std::string description = Utf8(excep.Description);
    if (description.empty() && record) description = Utf8(record->Description);
    if (description.empty()) description = HResultMessage(hr == DISP_E_EXCEPTION && Failed(excep.Code) ? excep.Code : hr);
    e["description"] = description;
    e["source"] = Utf8(excep.Source);
    if (record) {
      e["guid"] = record->Guid.ToString();
    } else if (hr == DISP_E_EXCEPTION) {
      // The dispatcher gave the member's record to excep; its interface is the dispatch interface.
      vx::Ref<ITypeInfo> info;
      if (Succeeded(d->GetTypeInfo(0, &info)) && info) e["guid"] = info->Desc().Iid.ToString();
    }
    return Json{{"error", std::move(e)}};
  }
  Json answer{{"value", EncodeValue(result, *this)}};
  Json back = Json::array();
  for (size_t i = 0; i < dargs.size(); ++i)
    if (dargs[i].IsByRef()) back.push_back(Json::array({i, EncodeValue(refs[i], *this)}));
  if (!back.empty()) answer["refs"] = std::move(back);
  return answer;
}

// Answers with the object's interface description when it has type information, plus the IIDs of
// the events it fires.
Json Channel::ServeDescribe(const Json& request) {
  auto obj = Exported(request);
  Json answer = Json::object();
  vx::Ref<IDispatch> d = vx::Query<IDispatch>(obj);
  vx::Ref<ITypeInfo> info;
  if (d && Succeeded(d->GetTypeInfo(0, &info)) && info) {
    std::vector<vx::Ref<ITypeLib>> keep;
    const InterfaceDesc* desc = &info->Desc();
    // With "iid", the description comes from the object's library or one it imports, instead of
    // its own interface.
    if (request.contains("iid")) {
      desc = FindInLibrary(info->LibDesc(), GuidField(request, "iid"), keep);
      if (!desc) return ErrorAnswer(TYPE_E_ELEMENTNOTFOUND, HResultMessage(TYPE_E_ELEMENTNOTFOUND));
    }
    answer = DescribeInterface(*desc);
  } else if (request.contains("iid")) {
    return ErrorAnswer(TYPE_E_ELEMENTNOTFOUND, HResultMessage(TYPE_E_ELEMENTNOTFOUND));
  }
  Json events = Json::array();
  if (auto container = vx::Query<IConnectionPointContainer>(obj)) {
    vx::Ref<IEnumConnectionPoints> points;
    if (Succeeded(container->EnumConnectionPoints(&points)) && points) {
      vx::Ref<IConnectionPoint> p[1];
      uint32_t fetched = 0;
      // Connection points are fetched one at a time until Next gives none or fails.
      while (Succeeded(points->Next(p, &fetched)) && fetched == 1) {
        vx::Guid iid;
        if (p[0] && Succeeded(p[0]->GetConnectionInterface(&iid))) events.push_back(iid.ToString());
        fetched = 0;
      }
    }
  }
  answer["events"] = std::move(events);
  return answer;
}

// Lowers the handle's count: with Count 3, releasing 2 leaves 1, and releasing 3 or more removes
// the export.
void Channel::Release(int64_t handle, uint64_t count) {
  auto it = exports_.find(handle);
  if (it == exports_.end()) return;
  if (it->second.Count > count) {
    it->second.Count -= count;
    return;
  }
  vx::Ref<vx::IInterface> gone = std::move(it->second.Object);
  exports_.erase(it);
  exportIds_.erase(gone.get());
  gone = nullptr;  // may run the object's destructor, which may call back into this channel
}

// Called from the proxy's destructor. The release goes to the peer only while the channel is open,
// since a closed peer has dropped its exports already.
void Channel::ForgetProxy(int64_t handle, uint64_t count) {
  imports_.erase(handle);
  if (!closed_) Notify(Json{{"op", "release"}, {"obj", handle}, {"count", count}});
}

// A proxy of this same channel goes back as "yours" with the peer's own handle, so the peer gets
// its original object and not a proxy of a proxy. An object already exported reuses its handle
// with its count raised; any other gets the next handle.
void Channel::PutObject(vx::IInterface* object, Json& into) {
  if (auto* proxy = dynamic_cast<RemoteProxy*>(object); proxy && proxy->Owner() == this) {
    into["yours"] = proxy->Handle();
    return;
  }
  if (auto it = exportIds_.find(object); it != exportIds_.end()) {
    ++exports_[it->second].Count;
    into["obj"] = it->second;
    return;
  }
  const int64_t h = nextHandle_++;
  exports_.emplace(h, Export{vx::Ref<vx::IInterface>(object), 1});
  exportIds_.emplace(object, h);
  into["obj"] = h;
}

// A "yours" value is one of this end's own exports coming back; any other is an object of the
// peer.
vx::Ref<vx::IInterface> Channel::GetObject(const Json& value) {
  if (auto y = value.find("yours"); y != value.end()) {
    if (!y->is_number_integer()) throw EOleError("Malformed value: a bad object handle", DISP_E_BADVARTYPE);
    auto it = exports_.find(y->get<int64_t>());
    if (it == exports_.end()) throw EOleError("Malformed value: an unknown object handle", E_INVALIDARG);
    return it->second.Object;
  }
  auto o = value.find("obj");
  // Only positive handles are accepted.
  if (o == value.end() || !o->is_number_integer() || o->get<int64_t>() <= 0)
    throw EOleError("Malformed value: a bad object handle", DISP_E_BADVARTYPE);
  const int64_t h = o->get<int64_t>();
  // The existing proxy is reused, and AddCount matches the reference the peer counted for this
  // arrival.
  if (auto it = imports_.find(h); it != imports_.end()) {
    it->second->AddCount();
    return vx::Ref<vx::IInterface>(static_cast<IDispatch*>(it->second));
  }
  // The proxy holds the channel, while imports_ keeps only a raw pointer that the proxy's
  // destructor removes through ForgetProxy.
  auto proxy = vx::MakeRef<RemoteProxy>(shared_from_this(), h);
  imports_.emplace(h, proxy.get());
  return vx::Ref<vx::IInterface>(static_cast<IDispatch*>(proxy.get()));
}

}  // namespace plat::remote
