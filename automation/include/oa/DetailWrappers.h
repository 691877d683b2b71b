// The small objects below a log entry: the browser-cache snapshot before and after a request,
// name/value pairs (headers, cookies, query parameters), form fields of the post data, the cookies
// a response sets, the request's timing phases, and the collections of the first three.
//
// Cache and timing wrappers read their model objects at every call; the pairs, fields and cookies
// are values fixed when their owner builds them. Texts are the model's 8-bit strings as wide strings
// (one code unit a byte). Every library method runs as a safe call; helper methods are in-process.
#pragma once

#include <array>

#include "oa/Collections.h"
#include "oa/OmbrixInterfaces.h"
#include "wi/CacheInfo.h"
#include "wi/TimingInfos.h"

namespace vx {
struct IStringList;
}
namespace wi {
struct IwiRequest;
}

namespace oa {

class TCacheInfo;
class TNameValue;
class TNameValues;
class TPostParam;
class TPostParams;
class TSetCookie;
class TSetCookies;
class TTimingInfo;
class TTimingInfos;

// ---- Helper interfaces (in process) ----------------------------------------------------------

struct ICacheInfoHelper : virtual ICacheInfo {
  VX_IID("{7D7E8247-15AB-4CDA-84FB-25B817E0A1D4}");
  virtual ILogEntry* GetLogEntry() = 0;
  virtual TCacheInfo* GetObject() = 0;
  virtual vx::Ref<wi::IwiCacheInfo> GetWiCacheInfo() = 0;
  virtual void SetLogEntry(ILogEntry* entry) = 0;
  virtual void SetWiCacheInfo(vx::Ref<wi::IwiCacheInfo> info) = 0;
};
struct INameValueHelper : virtual INameValue {
  VX_IID("{00832256-12FC-4F94-B685-8D01AB79F424}");
  virtual TNameValue* GetObject() = 0;
};
struct INameValuesHelper : virtual INameValues {
  VX_IID("{8C5EB1E7-35DE-4897-85DC-22026EDD10D9}");
  virtual TNameValues* GetObject() = 0;
};
struct IPostParamHelper : virtual IPostParam {
  VX_IID("{BFD56306-21B0-4FD5-93AB-F07863FEDD3D}");
  virtual TPostParam* GetObject() = 0;
};
// Derives from the base interface only, not from IPostParams.
struct IPostParamsHelper : virtual vx::IInterface {
  VX_IID("{F4C242F0-EE6F-4351-B834-213EEA19E6B9}");
  virtual TPostParams* GetObject() = 0;
};
struct ISetCookieHelper : virtual ISetCookie {
  VX_IID("{051D7F51-C121-45D7-B996-962C5D1AFD80}");
  virtual TSetCookie* GetObject() = 0;
};
struct ISetCookiesHelper : virtual ISetCookies {
  VX_IID("{4A779F52-5F6B-4503-BC09-F326BE47FAC6}");
  virtual TSetCookies* GetObject() = 0;
};
struct ITimingInfoHelper : virtual ITimingInfo {
  VX_IID("{9B7F420E-9FAA-4F8B-AEBC-041914E46296}");
  virtual TTimingInfo* GetObject() = 0;
  virtual void SetWiTimingInfo(vx::Ref<wi::IwiTimingInfo> info) = 0;
};
struct ITimingInfosHelper : virtual ITimingInfos {
  VX_IID("{EE70EDAE-7674-4BF6-885F-9237E9427BFE}");
  virtual TTimingInfos* GetObject() = 0;
  virtual void SetWiTimingInfos(vx::Ref<wi::IwiTimingInfos> infos) = 0;
};

// ---- Cache snapshot ----------------------------------------------------------------------------

class TCacheInfo final : public AutoSelf<TCacheInfo, THTTPAutoIntfObject>, public ICacheInfoHelper {
 public:
  TCacheInfo(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid);
  static const plat::BindingTable& Table();

  HResult GetURLInCache(bool* value) override;
  HResult GetExpireTime(vx::DateTime* value) override;
  HResult GetLastAccessTime(vx::DateTime* value) override;
  HResult GetLastModifiedTime(vx::DateTime* value) override;
  HResult GetEntryType(int32_t* value) override;
  HResult GetUseCount(int32_t* value) override;
  HResult GetSourceUrlName(vx::WideString* value) override;
  HResult GetLocalFileName(vx::WideString* value) override;
  HResult GetLastSyncTime(vx::DateTime* value) override;
  HResult GetHitRate(int32_t* value) override;
  HResult GetHeaderInfo(vx::WideString* value) override;
  HResult GetFileSize(int32_t* value) override;
  HResult GetFileExtension(vx::WideString* value) override;
  HResult GetExemptDelta(int32_t* value) override;

  ILogEntry* GetLogEntry() override { return entry_; }
  TCacheInfo* GetObject() override { return this; }
  vx::Ref<wi::IwiCacheInfo> GetWiCacheInfo() override { return info_; }
  void SetLogEntry(ILogEntry* entry) override { entry_ = entry; }
  void SetWiCacheInfo(vx::Ref<wi::IwiCacheInfo> info) override { info_ = std::move(info); }

 private:
  // Reads the snapshot (a wrapper without one fails).
  template <class V, class F>
  HResult Read(V* out, F&& read);

  ILogEntry* entry_ = nullptr;  // not counted
  vx::Ref<wi::IwiCacheInfo> info_;
};

// ---- Name/value pairs ----------------------------------------------------------------------------

class TNameValue final : public AutoSelf<TNameValue, THTTPAutoIntfObject>, public INameValueHelper {
 public:
  TNameValue(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, vx::WideString name, vx::WideString value);
  static const plat::BindingTable& Table();
  HResult GetName(vx::WideString* value) override;
  HResult GetValue(vx::WideString* value) override;
  TNameValue* GetObject() override { return this; }

 private:
  vx::WideString name_, value_;
};

class TNameValues final : public TItemCollection<TNameValues, INameValues, INameValue>, public INameValuesHelper {
 public:
  using TItemCollection::TItemCollection;
  TNameValues* GetObject() override { return this; }
  // A new pair (made through the library) appended.
  void AddNameValue(const std::string& name, const std::string& value);
  // One pair per line of the list, in order: the text before and after the list's separator; with
  // trimmed, both without surrounding blanks (header lines and cookies, as the detail view shows
  // them: "Host: x" gives "x", not " x").
  void AddFromStrings(vx::IStringList& list, bool trimmed = false);
  // Removes the first pair (the request or status line of a header list).
  void DeleteFirst();
};

// ---- Post parameters -----------------------------------------------------------------------------

struct PostParamFields {
  std::string Name, Value, FileName, Headers;
};

class TPostParam final : public AutoSelf<TPostParam, THTTPAutoIntfObject>, public IPostParamHelper {
 public:
  TPostParam(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, const PostParamFields& fields);
  static const plat::BindingTable& Table();
  HResult GetName(vx::WideString* value) override;
  HResult GetValue(vx::WideString* value) override;
  HResult GetFileName(vx::WideString* value) override;
  HResult GetHeaders(vx::WideString* value) override;
  TPostParam* GetObject() override { return this; }

 private:
  vx::WideString name_, value_, fileName_, headers_;
};

class TPostParams final : public TItemCollection<TPostParams, IPostParams, IPostParam>, public IPostParamsHelper {
 public:
  using TItemCollection::TItemCollection;
  TPostParams* GetObject() override { return this; }
  void AddPostParam(const PostParamFields& fields);
};

// ---- Set-cookies ---------------------------------------------------------------------------------

struct SetCookieFields {
  std::string Name, Value, Domain, Path, Expires;
};

class TSetCookie final : public AutoSelf<TSetCookie, THTTPAutoIntfObject>, public ISetCookieHelper {
 public:
  TSetCookie(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, const SetCookieFields& fields);
  static const plat::BindingTable& Table();
  HResult GetName(vx::WideString* value) override;
  HResult GetValue(vx::WideString* value) override;
  HResult GetDomain(vx::WideString* value) override;
  HResult GetPath(vx::WideString* value) override;
  HResult GetExpires(vx::WideString* value) override;
  TSetCookie* GetObject() override { return this; }

 private:
  vx::WideString name_, value_, domain_, path_, expires_;
};

class TSetCookies final : public TItemCollection<TSetCookies, ISetCookies, ISetCookie>, public ISetCookiesHelper {
 public:
  using TItemCollection::TItemCollection;
  TSetCookies* GetObject() override { return this; }
  void AddSetCookie(const SetCookieFields& fields);
};

// ---- Timing --------------------------------------------------------------------------------------

// One phase of the request's timing.
class TTimingInfo final : public AutoSelf<TTimingInfo, THTTPAutoIntfObject>, public ITimingInfoHelper {
 public:
  // How the phase is worked out again from the record's stamps before it is read (the record's
  // phase getter, which refreshes the same phase object); empty: the phase is read as it stands.
  using Refresh = std::function<void()>;
  TTimingInfo(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid);
  static const plat::BindingTable& Table();
  HResult GetStartOffset(int32_t* value) override;
  HResult GetDuration(int32_t* value) override;
  HResult GetIsValid(bool* value) override;
  TTimingInfo* GetObject() override { return this; }
  void SetWiTimingInfo(vx::Ref<wi::IwiTimingInfo> info) override { info_ = std::move(info); }
  void SetRefresh(Refresh refresh) { refresh_ = std::move(refresh); }

 private:
  template <class V, class F>
  HResult Read(V* out, F&& read);
  vx::Ref<wi::IwiTimingInfo> info_;
  Refresh refresh_;
};

// The nine phases; each getter returns the same phase object on every call.
class TTimingInfos final : public AutoSelf<TTimingInfos, THTTPAutoIntfObject>, public ITimingInfosHelper {
 public:
  TTimingInfos(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid);
  static const plat::BindingTable& Table();
  HResult GetBlocked(vx::Ref<ITimingInfo>* phase) override;
  HResult GetDNSLookup(vx::Ref<ITimingInfo>* phase) override;
  HResult GetConnect(vx::Ref<ITimingInfo>* phase) override;
  HResult GetSend(vx::Ref<ITimingInfo>* phase) override;
  HResult GetWait(vx::Ref<ITimingInfo>* phase) override;
  HResult GetReceive(vx::Ref<ITimingInfo>* phase) override;
  HResult GetTimeToFirstByte(vx::Ref<ITimingInfo>* phase) override;
  HResult GetNetwork(vx::Ref<ITimingInfo>* phase) override;
  HResult GetReceivedToComplete(vx::Ref<ITimingInfo>* phase) override;
  TTimingInfos* GetObject() override { return this; }
  // Wraps the nine phases of infos in table order.
  void SetWiTimingInfos(vx::Ref<wi::IwiTimingInfos> infos) override { SetWiTimingInfos(std::move(infos), nullptr); }
  // As above; with request, each phase is worked out again under the request's lock whenever it is
  // read, so a request still being captured shows its current timing.
  void SetWiTimingInfos(vx::Ref<wi::IwiTimingInfos> infos, vx::Ref<wi::IwiRequest> request);

 private:
  HResult Phase(size_t index, vx::Ref<ITimingInfo>* phase);
  vx::Ref<wi::IwiTimingInfos> infos_;
  std::array<vx::Ref<TTimingInfo>, 9> phases_;
};

}  // namespace oa
