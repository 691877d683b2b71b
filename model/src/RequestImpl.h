// The one implementation of IwiRequest, shared by the record's sources: Request.cpp holds the fields,
// the lock and the persisted form, RequestDerived.cpp the derived values and the content pipeline.
//
// Invariants:
// - mu_ guards every field; every public operation holds it, and so does a caller between
//   RequestLock/RequestUpdate and their release. It is reentrant, so operations call each other.
// - revision_ is read without the lock (an atomic); every change through an operation bumps it.
//   derived_ is valid only for the revision it records.
// - The member objects (lists, streams, snapshots, timing record) live as long as the record once
//   made; only the two snapshots are ever replaced, by their setters, and never by empty
//   references. Only the timing record is made with the record. The header lists and the socket
//   streams are kept in compact form (RequestParts.h) until their getter first hands them out; the
//   post data, the raw and decoded bodies and the two snapshots, which most captured requests never
//   need, are made on first use (under the lock): a getter always hands out the member, and code
//   here reads a member not made yet as the empty one it would be. A before-request cache lookup
//   that missed is kept as a flag (beforeCacheMiss_) and becomes the snapshot of the miss for the
//   URL when the snapshot is asked for.
// - The texts few requests carry (page title, error message, redirect target) live in one block made
//   when the first of them is set, and the derived values in one made when first asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "RequestParts.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"
#include "RevisionCell.h"
#include "vx/StringList.h"
#include "wi/CaptureRecord.h"
#include "wi/Request.h"

namespace wi {

class TwiRequestImpl : public vx::TIdentityObject,
                       public virtual vx::IPersistObject,
                       public virtual IwiRequest,
                       public virtual IwiCaptureRecord {
 public:
  TwiRequestImpl();

  // ---- Persistence ----
  std::string_view GetPersistName() override { return kRequestPersistName; }
  void WriteObject(vx::ITypedOutputStream& stream) override;
  void ReadObject(vx::ITypedInputStream& stream) override;

  // ---- Locking ----
  void Lock() override { mu_.lock(); }
  void Unlock() override { mu_.unlock(); }
  uint64_t GetRevision() override { return revision_.load(std::memory_order_acquire); }
  const std::atomic<uint64_t>* RevisionCounter() override { return revision_.Counter(); }
  void MarkChanged() override { Changed(); }
  void AppendSocketSend(std::string_view bytes) override { Append(sendBytes_, bytes); }
  void AppendSocketRecv(std::string_view bytes) override { Append(recvBytes_, bytes); }

  // ---- Plain fields ----
  bool IsFinished() override;
  int32_t GetRequestHandle() override { return Get(requestHandle_); }
  void SetRequestHandle(int32_t v) override { Set(requestHandle_, v); }
  int32_t GetConnectHandle() override { return Get(connectHandle_); }
  void SetConnectHandle(int32_t v) override { Set(connectHandle_, v); }
  void SetOR_Verb(const std::string& v) override { Set(orVerb_, v); }
  std::string GetOR_ObjectName() override { return Get(orObjectName_); }
  void SetOR_ObjectName(const std::string& v) override { Set(orObjectName_, v); }
  uint32_t GetSR_ErrorCode() override { return Get(srErrorCode_); }
  std::string GetSR_ErrorMessage() override { return GetRare(&RareTexts::SrErrorMessage); }
  uint32_t GetSR_OptionalLength() override { return Get(srOptionalLength_); }
  bool GetSR_Result() override { return Get(srResult_); }
  void SetSR_ErrorCode(uint32_t v) override { Set(srErrorCode_, v); }
  void SetSR_ErrorMessage(const std::string& v) override { SetRare(&RareTexts::SrErrorMessage, v); }
  void SetSR_OptionalLength(uint32_t v) override { Set(srOptionalLength_, v); }
  void SetSR_Result(bool v) override { Set(srResult_, v); }
  bool GetRequestCameFromCache() override { return Get(requestCameFromCache_); }
  bool GetResponseCameFromCache() override { return Get(responseCameFromCache_); }
  void SetRequestCameFromCache(bool v) override { Set(requestCameFromCache_, v); }
  void SetResponseCameFromCache(bool v) override { Set(responseCameFromCache_, v); }
  bool GetIsAsyncConnect() override { return Get(isAsyncConnect_); }
  void SetIsAsyncConnect(bool v) override { Set(isAsyncConnect_, v); }
  void SetTimeStart(vx::DateTime v) override { Set(timeStart_, v); }
  std::string GetObjGUID() override { return Get(objGuid_); }
  void SetObjGUID(const std::string& v) override { Set(objGuid_, v); }
  void SetTimeEnd(vx::DateTime v) override { Set(timeEnd_, v); }
  std::string GetURL() override { return Get(url_); }
  void SetURL(const std::string& v) override;
  Ref<IwiCacheInfo> GetBeforeRequestCacheInfo() override;
  void SetBeforeRequestCacheInfo(const Ref<IwiCacheInfo>& v) override;
  Ref<IwiCacheInfo> GetAfterRequestCacheInfo() override { return Made(afterCache_, NewCacheInfo); }
  void SetAfterRequestCacheInfo(const Ref<IwiCacheInfo>& v) override;
  void SetRedirectURL(const std::string& v) override { SetRare(&RareTexts::RedirectUrl, v); }
  Ref<vx::IMemoryStream> GetResponseContent() override { return Made(content_, vx::NewMemStream); }
  int64_t GetResponseContent_ReadLength() override { return Get(readLength_); }
  void SetResponseContent_ReadLength(int64_t v) override { Set(readLength_, v); }
  TwiRequestEvent GetRequest_Stage() override { return Get(stage_); }
  void SetRequest_Stage(TwiRequestEvent v) override { Set(stage_, v); }
  Ref<vx::IMemoryStream> GetDecompressContent() override;
  bool GetNonHTTPResponse() override { return Get(nonHttpResponse_); }
  void SetNonHTTPResponse(bool v) override { Set(nonHttpResponse_, v); }
  bool GetIntermediateResponse() override { return Get(intermediateResponse_); }
  void SetIntermediateResponse(bool v) override { Set(intermediateResponse_, v); }
  uint32_t GetIE_PageID() override { return Get(pageId_); }
  void SetIE_PageID(uint32_t v) override { Set(pageId_, v); }
  int32_t GetVersion() override;
  void SetVersion(int32_t v) override { Set(version_, v); }
  void SetPageTitle(const std::string& v) override { SetRare(&RareTexts::PageTitle, v); }
  std::string GetProcessName() override { return Get(processName_); }
  void SetProcessName(const std::string& v) override { Set(processName_, v); }
  int32_t GetSeqNO() override { return Get(seqNo_); }
  void SetSeqNO(int32_t v) override { Set(seqNo_, v); }
  uint32_t GetSocketHandle() override { return Get(socketHandle_); }
  void SetSocketHandle(uint32_t v) override { Set(socketHandle_, v); }
  std::string GetSocket_LocalAddr() override { return Get(localAddr_); }
  void SetSocket_LocalAddr(const std::string& v) override { Set(localAddr_, v); }
  std::string GetSocket_RemoteAddr() override { return Get(remoteAddr_); }
  void SetSocket_RemoteAddr(const std::string& v) override { Set(remoteAddr_, v); }
  uint32_t GetSocketFlags() override { return Get(socketFlags_); }
  void SetSocketFlags(uint32_t v) override { Set(socketFlags_, v); }
  Ref<vx::IMemoryStream> GetSocket_SendStream() override { return Made(sendBytes_); }
  Ref<vx::IMemoryStream> GetSocket_RecvStream() override { return Made(recvBytes_); }
  bool IsEncrypted() override { return (Get(socketFlags_) & kSocketFlagSecure) != 0; }
  uint32_t GetSocket_RecvSize() override { return Get(recvSize_); }
  void SetSocket_RecvSize(uint32_t v) override { Set(recvSize_, v); }
  uint32_t GetSocket_SendSize() override { return Get(sendSize_); }
  void SetSocket_SendSize(uint32_t v) override { Set(sendSize_, v); }
  bool GetStarred() override { return Get(starred_); }
  void SetStarred(bool v) override { Set(starred_, v); }
  Ref<IwiTimingInfos> GetTimingInfos() override { return timing_; }

  // ---- Derived values and the content pipeline (RequestDerived.cpp) ----
  void DecompressContent() override;
  std::string GetOR_Verb() override;
  std::string GetCookie() override;
  Ref<vx::IStringList> GetRequestHeaders() override;
  std::string GetSetCookies() override;
  Ref<vx::IStringList> GetResponseHeaders() override;
  Ref<vx::IMemoryStream> GetPostData() override;
  vx::DateTime GetTimeStart() override;
  int32_t GetDuration() override;
  vx::DateTime GetTimeEnd() override;
  int32_t GetReceivedSize() override;
  int32_t GetSentSize() override;
  double GetCompressionRatio() override;
  std::string GetContentEncoding() override;
  std::string GetRedirectURL() override;
  int32_t GetContentLength() override;
  std::string GetContentType() override;
  std::string GetStatusText() override;
  bool IsCompressed() override;
  void SetResponseRawHeaders(std::string_view text) override;
  int32_t GetStatusCode() override;
  bool IsChunked() override;
  std::string GetPageTitle() override;
  std::string GetRequestContentType() override;
  int32_t GetResponseSize() override;
  void PrepareContent() override;

  // ---- The capture's access (Request.cpp) ----
  std::string_view SocketBytes(bool received) override;
  void ClearSocketRecv() override;
  void TrimSocketBytes(bool received) override;
  void ReadSocketHeaders(bool response) override;
  void AssignHeaderLines(bool response, std::span<const std::string_view> lines) override;
  int32_t HeaderCount(bool response) override;
  std::string HeaderLine(bool response, int32_t index) override;
  std::string HeaderValue(bool response, std::string_view name) override;
  int64_t HeaderTextLength(bool response) override;
  std::string HeaderText(bool response) override;
  Ref<vx::IStringList> PeekHeaders(bool response) override;
  Ref<vx::IMemoryStream> PeekSocketStream(bool received) override;
  Ref<IwiCacheInfo> PeekBeforeRequestCache() override {
    Guard g(mu_);
    return BeforeCacheSnapshot();
  }
  void LookupBeforeRequestCache(const std::string& url) override;
  Ref<IwiCacheInfo> PeekAfterRequestCache() override;
  std::string PeekPostData() override;
  std::string_view PeekPostDataView() override;
  TContentPeek PeekContent(bool prepared, TContentScratch& scratch) override;
  int64_t PeekReadLength() override;
  TDerivedPeek PeekDerived() override;

 private:
  using Guard = std::lock_guard<std::recursive_mutex>;

  template <class T>
  T Get(const T& field) {
    Guard g(mu_);
    return field;
  }
  template <class T, class V>
  void Set(T& field, const V& value) {
    Guard g(mu_);
    if (field == value) return;  // an unchanged value keeps the revision, so caches stay valid
    field = value;
    Changed();
  }
  void Changed() noexcept { revision_.fetch_add(1, std::memory_order_acq_rel); }
  // The member, made now when it was not yet.
  template <class T, class Make>
  Ref<T> Made(Ref<T>& member, Make make) {
    Guard g(mu_);
    if (!member) member = make();
    return member;
  }
  Ref<vx::IMemoryStream> Made(SocketBuffer& bytes) {
    Guard g(mu_);
    return bytes.Stream();
  }
  // The size of a stream made on first use; 0 while it is not made.
  static int64_t SizeOf(const Ref<vx::IMemoryStream>& stream) { return stream ? stream->GetSize() : 0; }
  // The header lines as the getters hand them out (a trailing empty line dropped); callers hold mu_.
  HeaderLines& Headers(bool response) {
    HeaderLines& lines = response ? responseHeaders_ : requestHeaders_;
    if (lines.DropTrailingEmptyLine()) Changed();
    return lines;
  }
  SocketBuffer& Bytes(bool received) { return received ? recvBytes_ : sendBytes_; }
  // The before-request snapshot as it stands, made or not: a miss kept as a flag is made for writing.
  Ref<IwiCacheInfo> BeforeCacheSnapshot();

  // The texts few requests carry.
  struct RareTexts {
    std::string PageTitle, SrErrorMessage, RedirectUrl;
  };
  const std::string& Rare(std::string RareTexts::*text) const {
    static const std::string empty;
    return rare_ ? (*rare_).*text : empty;
  }
  std::string GetRare(std::string RareTexts::*text) {
    Guard g(mu_);
    return Rare(text);
  }
  void SetRare(std::string RareTexts::*text, std::string value) {
    Guard g(mu_);
    if (Rare(text) == value) return;
    if (!rare_) rare_ = std::make_unique<RareTexts>();
    (*rare_).*text = std::move(value);
    Changed();
  }
  void Append(SocketBuffer& bytes, std::string_view data);

  // Values grids ask for on every paint, kept for the revision they were computed at.
  struct DerivedValues {
    uint64_t Revision = 0;
    std::string StatusText;
    int32_t StatusCode = -1;
    std::string ContentType;
  };
  const DerivedValues& Derived();
  // The values as they are now (callers hold mu_).
  DerivedValues ComputeDerived();

  std::recursive_mutex mu_;
  RevisionCell revision_;

  int32_t version_ = 0;
  int32_t connectHandle_ = 0;
  std::string orObjectName_, orVerb_;
  int32_t requestHandle_ = 0;
  // The socket bytes come first: the header blocks read from them are made with a link to them.
  SocketBuffer sendBytes_, recvBytes_;
  HeaderLines requestHeaders_{sendBytes_}, responseHeaders_{recvBytes_};
  uint32_t srErrorCode_ = 0;
  Ref<vx::IMemoryStream> postData_;
  uint32_t srOptionalLength_ = 0;
  bool srResult_ = true;
  int32_t originCallBack_ = 0;
  bool requestCameFromCache_ = false, responseCameFromCache_ = false, isAsyncConnect_ = false;
  vx::DateTime timeStart_;
  std::string objGuid_;
  vx::DateTime timeEnd_;
  std::string url_;
  Ref<IwiCacheInfo> afterCache_, beforeCache_;
  Ref<vx::IMemoryStream> content_;
  int64_t readLength_ = 0;
  TwiRequestEvent stage_ = re_REQUEST_OPEN;
  Ref<vx::IMemoryStream> decompressed_;
  bool nonHttpResponse_ = false, intermediateResponse_ = false;
  uint32_t pageId_ = 0;
  std::string processName_;
  int32_t seqNo_ = 0;
  std::string remoteAddr_;
  uint32_t socketFlags_ = 0, socketHandle_ = 0;
  std::string localAddr_;
  uint32_t recvSize_ = 0, sendSize_ = 0;
  bool starred_ = false;
  Ref<IwiTimingInfos> timing_;

  std::unique_ptr<RareTexts> rare_;
  std::unique_ptr<DerivedValues> derived_;
  // The raw body holds de-chunked bytes already (until the next extraction from the received bytes).
  bool rawDechunked_ = false;
  // A before-request lookup missed for url_ and the snapshot is not made yet.
  bool beforeCacheMiss_ = false;
};

}  // namespace wi
