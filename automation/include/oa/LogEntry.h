// One captured request as automation clients see it: the log entry, its request side, its response
// side and its response body, plus the cache snapshots and timing (DetailWrappers.h).
//
// Simple properties read the request record at every call (under the record's lock), so a request
// still being captured shows new values; sub-objects and the collections of the request and response
// are made on first use and kept. A sub-object holds the request record itself (counted) and its
// entry without a count; the entry clears that back reference when it goes, so a sub-object kept by
// a client after its entry went still answers.
#pragma once

#include "oa/DetailWrappers.h"
#include "oa/OmbrixInterfaces.h"
#include "wi/Request.h"

namespace vx {
struct IInputStream;
}

namespace oa {

class TLogEntry;
class TRequest;
class TResponse;
class TResponseContent;

struct ILogEntryHelper : virtual ILogEntry {
  VX_IID("{95846BCE-6030-42AA-A5AE-17FFB7B4FE4C}");
  virtual TLogEntry* GetObject() = 0;
  virtual vx::Ref<wi::IwiRequest> GetWiRequest() = 0;
  virtual void SetWiRequest(vx::Ref<wi::IwiRequest> request) = 0;
};
struct IRequestHelper : virtual IRequest {
  VX_IID("{5CE7FDBC-61CD-4933-AC19-8070EF096A49}");
  virtual ILogEntry* GetLogEntry() = 0;
  virtual TRequest* GetObject() = 0;
  virtual void SetLogEntry(ILogEntry* entry) = 0;
};
struct IResponseHelper : virtual IResponse {
  VX_IID("{6A4DA797-38FD-49BC-B1E5-E2D9EE35D1FF}");
  virtual ILogEntry* GetLogEntry() = 0;
  virtual TResponse* GetObject() = 0;
  virtual void SetLogEntry(ILogEntry* entry) = 0;
};
struct IResponseContentHelper : virtual IResponseContent {
  VX_IID("{366D9F4D-0281-4AD4-87D9-940400343950}");
  virtual ILogEntry* GetLogEntry() = 0;
  virtual TResponseContent* GetObject() = 0;
  virtual void SetLogEntry(ILogEntry* entry) = 0;
};

// ---- Helpers (exposed for tests) ------------------------------------------------------------------

// The bytes from the start of the stream as a byte array (lower bound 0), or an empty value when the
// stream holds none; the stream's position is kept. A nil stream raises
// "vxVarUtil.ReadVariantFromStream: parameter "Stream" is nil".
vx::Variant ReadVariantFromStream(vx::IRandomInputStream* stream);
// Seconds since 1970-01-01 00:00 UTC of a local date-time, converted with the UTC offset in force at
// that date (signed: dates before 1970 are negative); 0 for the date 0.
double LocalDateTimeToUnixTime(vx::DateTime value);
// A process name up to its first "[" ("app[12]" gives "app"); empty without one.
std::string ProcessFileName(std::string_view processName);

// ---- The entry ----------------------------------------------------------------------------------

class TLogEntry final : public AutoSelf<TLogEntry, THTTPAutoIntfObject>, public ILogEntryHelper {
 public:
  TLogEntry(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid);
  ~TLogEntry() override;
  static const plat::BindingTable& Table();

  HResult GetURL(vx::WideString* value) override;
  HResult GetMethod(vx::WideString* value) override;
  HResult GetTimeStart(vx::DateTime* value) override;
  HResult GetDuration(int32_t* value) override;
  HResult GetResult(vx::WideString* value) override;
  HResult GetCacheInfoBefore(vx::Ref<ICacheInfo>* value) override;
  HResult GetCacheInfoAfter(vx::Ref<ICacheInfo>* value) override;
  HResult GetRequest(vx::Ref<IRequest>* value) override;
  HResult GetResponse(vx::Ref<IResponse>* value) override;
  HResult GetResponseContent(vx::Ref<IResponseContent>* value) override;
  HResult GetBytesSent(int32_t* value) override;
  HResult GetBytesReceived(int32_t* value) override;
  HResult GetIsCompleted(bool* value) override;
  HResult GetStatusCode(int32_t* value) override;
  HResult GetIsRedirected(bool* value) override;
  HResult GetRedirectURL(vx::WideString* value) override;
  HResult GetTimeEnd(vx::DateTime* value) override;
  HResult GetLocalAddress(vx::WideString* value) override;
  HResult GetLocalPort(int32_t* value) override;
  HResult GetRemoteAddress(vx::WideString* value) override;
  HResult GetRemotePort(int32_t* value) override;
  HResult GetIsError(bool* value) override;
  HResult GetErrorCode(int32_t* value) override;
  HResult GetErrorMessage(vx::WideString* value) override;
  HResult GetProcessName(vx::WideString* value) override;
  HResult GetUnixTimeStart(double* value) override;
  HResult GetUnixTimeEnd(double* value) override;
  HResult GetTimingInfos(vx::Ref<ITimingInfos>* value) override;
  HResult GetNumber(int32_t* value) override;

  TLogEntry* GetObject() override { return this; }
  vx::Ref<wi::IwiRequest> GetWiRequest() override { return request_; }
  void SetWiRequest(vx::Ref<wi::IwiRequest> request) override { request_ = std::move(request); }

 private:
  // Runs read on the record under its lock as a safe call of ILogEntry.
  template <class V, class F>
  HResult Read(V* out, F&& read);
  wi::IwiRequest& Record();
  vx::Ref<ICacheInfo> CacheWrapper(const vx::Ref<wi::IwiCacheInfo>& snapshot);

  vx::Ref<ICacheInfo> cacheBefore_;
  vx::Ref<ICacheInfo> cacheAfter_;
  vx::Ref<IResponseContent> content_;
  vx::Ref<IRequest> requestSide_;
  vx::Ref<IResponse> responseSide_;
  vx::Ref<ITimingInfos> timing_;
  vx::Ref<wi::IwiRequest> request_;
};

// ---- Request side --------------------------------------------------------------------------------

class TRequest final : public AutoSelf<TRequest, THTTPAutoIntfObject>, public IRequestHelper {
 public:
  TRequest(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, vx::Ref<wi::IwiRequest> request);
  static const plat::BindingTable& Table();

  HResult GetRequestLine(vx::WideString* value) override;
  HResult GetCookies(vx::Ref<INameValues>* value) override;
  HResult GetHeaders(vx::Ref<INameValues>* value) override;
  HResult GetPostParams(vx::Ref<IPostParams>* value) override;
  HResult GetContentType(vx::WideString* value) override;
  HResult GetQueryParams(vx::Ref<INameValues>* value) override;
  HResult GetPostDataLength(int32_t* value) override;
  HResult GetRawData(vx::Variant* value) override;
  HResult GetPostData(vx::Variant* value) override;

  ILogEntry* GetLogEntry() override { return entry_; }
  TRequest* GetObject() override { return this; }
  void SetLogEntry(ILogEntry* entry) override { entry_ = entry; }

 private:
  template <class V, class F>
  HResult Read(V* out, F&& read);
  vx::Ref<IPostParams> BuildPostParams();

  vx::Ref<INameValues> cookies_, headers_, query_;
  vx::Ref<IPostParams> postParams_;
  ILogEntry* entry_ = nullptr;  // not counted
  vx::Ref<wi::IwiRequest> request_;
};

// ---- Response side -------------------------------------------------------------------------------

class TResponse final : public AutoSelf<TResponse, THTTPAutoIntfObject>, public IResponseHelper {
 public:
  TResponse(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, vx::Ref<wi::IwiRequest> request);
  static const plat::BindingTable& Table();

  HResult GetStatusLine(vx::WideString* value) override;
  HResult GetSetCookies(vx::Ref<ISetCookies>* value) override;
  HResult GetHeaders(vx::Ref<INameValues>* value) override;
  HResult GetRawData(vx::Variant* value) override;

  ILogEntry* GetLogEntry() override { return entry_; }
  TResponse* GetObject() override { return this; }
  void SetLogEntry(ILogEntry* entry) override { entry_ = entry; }

 private:
  template <class V, class F>
  HResult Read(V* out, F&& read);

  vx::Ref<ISetCookies> setCookies_;
  vx::Ref<INameValues> headers_;
  ILogEntry* entry_ = nullptr;  // not counted
  vx::Ref<wi::IwiRequest> request_;
};

// ---- Response body -------------------------------------------------------------------------------

class TResponseContent final : public AutoSelf<TResponseContent, THTTPAutoIntfObject>,
                               public IResponseContentHelper {
 public:
  TResponseContent(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, vx::Ref<wi::IwiRequest> request);
  static const plat::BindingTable& Table();

  HResult SaveToFile(const vx::WideString& fileName) override;
  HResult GetContentType(vx::WideString* value) override;
  HResult GetSize(int32_t* value) override;
  HResult GetFromCache(bool* value) override;
  HResult GetIsCompressed(bool* value) override;
  HResult GetReadLength(int32_t* value) override;
  HResult GetContentEncoding(vx::WideString* value) override;
  HResult GetCompressionRatio(double* value) override;
  HResult GetIsChunked(bool* value) override;
  HResult GetData(vx::Variant* value) override;

  ILogEntry* GetLogEntry() override { return entry_; }
  TResponseContent* GetObject() override { return this; }
  void SetLogEntry(ILogEntry* entry) override { entry_ = entry; }

  // The body as the first rule that applies gives it: the after-request cache snapshot's file when
  // this run's cache keeps it; nothing when the read length is not above 0; the decoded body; else the
  // raw body from its current position.
  std::string ContentBytes();

 private:
  template <class V, class F>
  HResult Read(V* out, F&& read);

  ILogEntry* entry_ = nullptr;  // not counted
  vx::Ref<wi::IwiRequest> request_;
};

}  // namespace oa
