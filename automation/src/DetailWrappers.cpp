// The detail wrappers below a log entry.
#include "oa/DetailWrappers.h"

#include "vx/Format.h"
#include "vx/StringList.h"
#include "vx/Trim.h"
#include "wi/Request.h"

namespace oa {

// The index goes into the message, so index 5 gives "List index out of bounds (5)". EListError is
// the list's index error named in IVariantCollection::GetItem.
void RaiseListIndexError(int32_t index) {
  throw vx::EListError(vx::Format("List index out of bounds (%d)", index));
}

// The enumerator starts at cursor 0 and holds the collection and its controller until it is
// released, so a script loop keeps the collection alive.
vx::Ref<vx::IInterface> NewCollectionEnumerator(IVariantCollection* collection) {
  return vx::MakeRef<TEnumVariantCollection>(vx::Ref<IVariantCollection>(collection));
}

namespace {

// A value field read as a safe call of the interface.
template <class V>
HResult Field(const vx::Guid& iid, V* out, const V& value) {
  // The copy into *out runs inside SafeCall under iid, so any exception in the copy becomes the
  // getter's HResult instead of leaving the call.
  return plat::SafeCall(iid, [&] { *out = value; }, out);
}

}  // namespace

// ---- TCacheInfo ----------------------------------------------------------------------------------

TCacheInfo::TCacheInfo(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid)
    : AutoSelf(lib, dispIid, Table()) {}

// The table is built on first use as a function-local static and shared by every TCacheInfo. Each
// name binds a property get of the dispatch interface to a getter below.
const plat::BindingTable& TCacheInfo::Table() {
  static const auto table = plat::DispatchTable<TCacheInfo>()
                                .propget("URLInCache", &TCacheInfo::GetURLInCache)
                                .propget("ExpireTime", &TCacheInfo::GetExpireTime)
                                .propget("LastAccessTime", &TCacheInfo::GetLastAccessTime)
                                .propget("LastModifiedTime", &TCacheInfo::GetLastModifiedTime)
                                .propget("EntryType", &TCacheInfo::GetEntryType)
                                .propget("UseCount", &TCacheInfo::GetUseCount)
                                .propget("SourceUrlName", &TCacheInfo::GetSourceUrlName)
                                .propget("LocalFileName", &TCacheInfo::GetLocalFileName)
                                .propget("LastSyncTime", &TCacheInfo::GetLastSyncTime)
                                .propget("HitRate", &TCacheInfo::GetHitRate)
                                .propget("HeaderInfo", &TCacheInfo::GetHeaderInfo)
                                .propget("FileSize", &TCacheInfo::GetFileSize)
                                .propget("FileExtension", &TCacheInfo::GetFileExtension)
                                .propget("ExemptDelta", &TCacheInfo::GetExemptDelta);
  return table;
}

// This is the common path of every cache getter. Without a snapshot in info_ it raises
// E_UNEXPECTED, which SafeCall returns under ICacheInfo. Otherwise it stores read(*info_) in *out.
// The lambdas convert counts to int32_t and strings to WideString with vx::W.
template <class V, class F>
HResult TCacheInfo::Read(V* out, F&& read) {
  return plat::SafeCall(
      ICacheInfo::IID,
      [&] {
        if (!info_) throw plat::EOleError("The cache snapshot is not set", plat::E_UNEXPECTED);
        *out = read(*info_);
      },
      out);
}

HResult TCacheInfo::GetURLInCache(bool* v) { return Read(v, [](wi::IwiCacheInfo& c) { return c.GetURLInCache(); }); }
HResult TCacheInfo::GetExpireTime(vx::DateTime* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return c.GetExpireTime(); });
}
HResult TCacheInfo::GetLastAccessTime(vx::DateTime* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return c.GetLastAccessTime(); });
}
HResult TCacheInfo::GetLastModifiedTime(vx::DateTime* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return c.GetLastModifiedTime(); });
}
HResult TCacheInfo::GetEntryType(int32_t* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return static_cast<int32_t>(c.GetEntryType()); });
}
HResult TCacheInfo::GetUseCount(int32_t* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return static_cast<int32_t>(c.GetUseCount()); });
}
HResult TCacheInfo::GetSourceUrlName(vx::WideString* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return vx::W(c.GetSourceUrlName()); });
}
HResult TCacheInfo::GetLocalFileName(vx::WideString* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return vx::W(c.GetLocalFileName()); });
}
HResult TCacheInfo::GetLastSyncTime(vx::DateTime* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return c.GetLastSyncTime(); });
}
HResult TCacheInfo::GetHitRate(int32_t* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return static_cast<int32_t>(c.GetHitRate()); });
}
HResult TCacheInfo::GetHeaderInfo(vx::WideString* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return vx::W(c.GetHeaderInfo()); });
}
HResult TCacheInfo::GetFileSize(int32_t* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return static_cast<int32_t>(c.GetFileSize()); });
}
HResult TCacheInfo::GetFileExtension(vx::WideString* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return vx::W(c.GetFileExtension()); });
}
HResult TCacheInfo::GetExemptDelta(int32_t* v) {
  return Read(v, [](wi::IwiCacheInfo& c) { return static_cast<int32_t>(c.GetExemptDelta()); });
}

// ---- Name/value pairs ----------------------------------------------------------------------------

TNameValue::TNameValue(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, vx::WideString name,
                       vx::WideString value)
    : AutoSelf(lib, dispIid, Table()), name_(std::move(name)), value_(std::move(value)) {}

// The table is built once and shared by every pair object.
const plat::BindingTable& TNameValue::Table() {
  static const auto table = plat::DispatchTable<TNameValue>()
                                .propget("Name", &TNameValue::GetName)
                                .propget("Value", &TNameValue::GetValue);
  return table;
}

// Both getters return the strings that were given to the constructor.
HResult TNameValue::GetName(vx::WideString* v) { return Field(INameValue::IID, v, name_); }
HResult TNameValue::GetValue(vx::WideString* v) { return Field(INameValue::IID, v, value_); }

// Both strings are converted with vx::W, and a new TNameValue created for INameValue is appended
// at the end.
void TNameValues::AddNameValue(const std::string& name, const std::string& value) {
  Append(CreateAutoIntfObject<TNameValue>(INameValue::IID, vx::W(name), vx::W(value)));
}

// One pair is added per list line, in list order, from the list's own name and value split. With
// trimmed set, blanks around both parts are removed, so a name " a " and a value " b " are added
// as "a" and "b". An empty list adds nothing.
void TNameValues::AddFromStrings(vx::IStringList& list, bool trimmed) {
  const int32_t n = list.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const std::string name = list.GetName(i), value = list.GetValueFromIndex(i);
    if (trimmed) {
      AddNameValue(std::string(vx::TrimBlanks(name)), std::string(vx::TrimBlanks(value)));
    } else {
      AddNameValue(name, value);
    }
  }
}

// The oldest pair (the front of items_) is removed; on an empty collection nothing happens and no
// error is raised.
void TNameValues::DeleteFirst() {
  if (!items_.empty()) items_.erase(items_.begin());
}

// ---- Post parameters -----------------------------------------------------------------------------

TPostParam::TPostParam(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, const PostParamFields& f)
    : AutoSelf(lib, dispIid, Table()),
      name_(vx::W(f.Name)),
      value_(vx::W(f.Value)),
      fileName_(vx::W(f.FileName)),
      headers_(vx::W(f.Headers)) {}

// The table is built once and shared by every post parameter.
const plat::BindingTable& TPostParam::Table() {
  static const auto table = plat::DispatchTable<TPostParam>()
                                .propget("Name", &TPostParam::GetName)
                                .propget("Value", &TPostParam::GetValue)
                                .propget("FileName", &TPostParam::GetFileName)
                                .propget("Headers", &TPostParam::GetHeaders);
  return table;
}

HResult TPostParam::GetName(vx::WideString* v) { return Field(IPostParam::IID, v, name_); }
HResult TPostParam::GetValue(vx::WideString* v) { return Field(IPostParam::IID, v, value_); }
HResult TPostParam::GetFileName(vx::WideString* v) { return Field(IPostParam::IID, v, fileName_); }
HResult TPostParam::GetHeaders(vx::WideString* v) { return Field(IPostParam::IID, v, headers_); }

// Each field is converted with vx::W by the TPostParam constructor before the object is appended.
void TPostParams::AddPostParam(const PostParamFields& fields) {
  Append(CreateAutoIntfObject<TPostParam>(IPostParam::IID, fields));
}

// ---- Set-cookies ---------------------------------------------------------------------------------

TSetCookie::TSetCookie(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, const SetCookieFields& f)
    : AutoSelf(lib, dispIid, Table()),
      name_(vx::W(f.Name)),
      value_(vx::W(f.Value)),
      domain_(vx::W(f.Domain)),
      path_(vx::W(f.Path)),
      expires_(vx::W(f.Expires)) {}

// The table is built once and shared by every set-cookie object.
const plat::BindingTable& TSetCookie::Table() {
  static const auto table = plat::DispatchTable<TSetCookie>()
                                .propget("Name", &TSetCookie::GetName)
                                .propget("Value", &TSetCookie::GetValue)
                                .propget("Domain", &TSetCookie::GetDomain)
                                .propget("Path", &TSetCookie::GetPath)
                                .propget("Expires", &TSetCookie::GetExpires);
  return table;
}

HResult TSetCookie::GetName(vx::WideString* v) { return Field(ISetCookie::IID, v, name_); }
HResult TSetCookie::GetValue(vx::WideString* v) { return Field(ISetCookie::IID, v, value_); }
HResult TSetCookie::GetDomain(vx::WideString* v) { return Field(ISetCookie::IID, v, domain_); }
HResult TSetCookie::GetPath(vx::WideString* v) { return Field(ISetCookie::IID, v, path_); }
HResult TSetCookie::GetExpires(vx::WideString* v) { return Field(ISetCookie::IID, v, expires_); }

// The fields are converted to wide strings by TSetCookie's constructor, and the new object is
// appended.
void TSetCookies::AddSetCookie(const SetCookieFields& fields) {
  Append(CreateAutoIntfObject<TSetCookie>(ISetCookie::IID, fields));
}

// ---- Timing --------------------------------------------------------------------------------------

TTimingInfo::TTimingInfo(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid)
    : AutoSelf(lib, dispIid, Table()) {}

// The table is built once and shared by every timing phase object.
const plat::BindingTable& TTimingInfo::Table() {
  static const auto table = plat::DispatchTable<TTimingInfo>()
                                .propget("StartOffset", &TTimingInfo::GetStartOffset)
                                .propget("Duration", &TTimingInfo::GetDuration)
                                .propget("IsValid", &TTimingInfo::GetIsValid);
  return table;
}

// This works as the cache reader does, except that refresh_, when set, runs before the read. That
// way a phase tied to a request reports the stamps as they are at the time of the call rather than
// when the phase was made.
template <class V, class F>
HResult TTimingInfo::Read(V* out, F&& read) {
  return plat::SafeCall(
      ITimingInfo::IID,
      [&] {
        if (!info_) throw plat::EOleError("The timing phase is not set", plat::E_UNEXPECTED);
        if (refresh_) refresh_();
        *out = read(*info_);
      },
      out);
}

HResult TTimingInfo::GetStartOffset(int32_t* v) { return Read(v, [](wi::IwiTimingInfo& p) { return p.GetStart(); }); }
HResult TTimingInfo::GetDuration(int32_t* v) { return Read(v, [](wi::IwiTimingInfo& p) { return p.GetDuration(); }); }
HResult TTimingInfo::GetIsValid(bool* v) { return Read(v, [](wi::IwiTimingInfo& p) { return p.GetEnabled(); }); }

TTimingInfos::TTimingInfos(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid)
    : AutoSelf(lib, dispIid, Table()) {}

// The nine property names follow the order of kPhaseGetters and the indexes 0 to 8 used by the
// getters below.
const plat::BindingTable& TTimingInfos::Table() {
  static const auto table = plat::DispatchTable<TTimingInfos>()
                                .propget("Blocked", &TTimingInfos::GetBlocked)
                                .propget("DNSLookup", &TTimingInfos::GetDNSLookup)
                                .propget("Connect", &TTimingInfos::GetConnect)
                                .propget("Send", &TTimingInfos::GetSend)
                                .propget("Wait", &TTimingInfos::GetWait)
                                .propget("Receive", &TTimingInfos::GetReceive)
                                .propget("TimeToFirstByte", &TTimingInfos::GetTimeToFirstByte)
                                .propget("Network", &TTimingInfos::GetNetwork)
                                .propget("ReceivedToComplete", &TTimingInfos::GetReceivedToComplete);
  return table;
}

namespace {

using PhaseGetter = vx::Ref<wi::IwiTimingInfo> (wi::IwiTimingInfos::*)();
// The phases in the order of the interface.
constexpr PhaseGetter kPhaseGetters[9] = {
    &wi::IwiTimingInfos::GetBlocked,         &wi::IwiTimingInfos::GetDNSLookUp, &wi::IwiTimingInfos::GetConnect,
    &wi::IwiTimingInfos::GetSend,            &wi::IwiTimingInfos::GetWait,      &wi::IwiTimingInfos::GetReceive,
    &wi::IwiTimingInfos::GetTimeToFirstByte, &wi::IwiTimingInfos::GetNetWork,
    &wi::IwiTimingInfos::GetReceivedToComplete,
};

// A phase computed from a copy of the stamps: the record's getter would keep a phase object in the
// record, which a script reading the timing of every request must not leave behind.
vx::Ref<wi::IwiTimingInfo> PhaseOf(wi::IwiTimingInfos& infos, PhaseGetter get) {
  // The copy gets the record's data through Assign, and then the start tick and completion state
  // are set on it as well. The getter runs on the copy, and the record itself is only read.
  const auto copy = wi::NewTimingInfos();
  copy->Assign(&infos);
  copy->SetStartTick(infos.GetStartTick());
  copy->SetRequestComplete(infos.GetRequestComplete());
  return (copy.get()->*get)();
}

}  // namespace

// This replaces infos_ and rebuilds every slot of phases_, with slot i taking getter i of
// kPhaseGetters. With nil infos each slot still gets a phase object, but its reads raise "The
// timing phase is not set". With a request, each phase is computed under the request's lock and
// refreshed on every read. Without a request, each phase stays fixed as computed here.
void TTimingInfos::SetWiTimingInfos(vx::Ref<wi::IwiTimingInfos> infos, vx::Ref<wi::IwiRequest> request) {
  infos_ = std::move(infos);
  for (size_t i = 0; i < phases_.size(); ++i) {
    auto phase = CreateAutoIntfObject<TTimingInfo>(ITimingInfo::IID);
    if (infos_) {
      const PhaseGetter get = kPhaseGetters[i];
      if (request) {
        wi::RequestLock lock(request.get());
        // The phase is computed while the lock is held, so the stamps are copied under the
        // request's lock.
        vx::Ref<wi::IwiTimingInfo> held = PhaseOf(*infos_, get);
        phase->SetWiTimingInfo(held);
        // The same phase object is refreshed from the stamps as they are now.
        phase->SetRefresh([request, infos = infos_, get, held] {
          wi::RequestLock again(request.get());
          const vx::Ref<wi::IwiTimingInfo> now = PhaseOf(*infos, get);
          // The new values are copied into the held object rather than replacing it, so a script
          // that kept a phase object sees it updated.
          held->SetEnabled(now->GetEnabled());
          held->SetStart(now->GetStart());
          held->SetDuration(now->GetDuration());
        });
      } else {
        phase->SetWiTimingInfo(PhaseOf(*infos_, get));
      }
    }
    phases_[i] = std::move(phase);
  }
}

// The index is fixed by each getter below. A slot that SetWiTimingInfos has not filled raises
// E_UNEXPECTED instead of returning an empty phase.
HResult TTimingInfos::Phase(size_t index, vx::Ref<ITimingInfo>* phase) {
  return plat::SafeCall(
      ITimingInfos::IID,
      [&] {
        if (!phases_[index]) throw plat::EOleError("The timing is not set", plat::E_UNEXPECTED);
        *phase = phases_[index];
      },
      phase);
}

// The indexes 0 to 8 follow the order of kPhaseGetters, so Blocked reads slot 0 and
// ReceivedToComplete reads slot 8.
HResult TTimingInfos::GetBlocked(vx::Ref<ITimingInfo>* p) { return Phase(0, p); }
HResult TTimingInfos::GetDNSLookup(vx::Ref<ITimingInfo>* p) { return Phase(1, p); }
HResult TTimingInfos::GetConnect(vx::Ref<ITimingInfo>* p) { return Phase(2, p); }
HResult TTimingInfos::GetSend(vx::Ref<ITimingInfo>* p) { return Phase(3, p); }
HResult TTimingInfos::GetWait(vx::Ref<ITimingInfo>* p) { return Phase(4, p); }
HResult TTimingInfos::GetReceive(vx::Ref<ITimingInfo>* p) { return Phase(5, p); }
HResult TTimingInfos::GetTimeToFirstByte(vx::Ref<ITimingInfo>* p) { return Phase(6, p); }
HResult TTimingInfos::GetNetwork(vx::Ref<ITimingInfo>* p) { return Phase(7, p); }
HResult TTimingInfos::GetReceivedToComplete(vx::Ref<ITimingInfo>* p) { return Phase(8, p); }

}  // namespace oa
