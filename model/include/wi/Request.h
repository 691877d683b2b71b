// One captured HTTP request with everything the capture knows about it, and the request store that
// keeps the captured requests of a session.
//
// Thread safety: the intake thread fills a request while the GUI thread reads it. Every operation of
// IwiRequest takes the request's own (reentrant) lock. The member objects it hands out (header lists,
// streams, snapshots, timing record) are live: a caller that works on one across several calls holds
// RequestLock (reading) or RequestUpdate (changing; its release bumps the revision) for the whole
// work. Every mutation through the request's operations bumps GetRevision(), so views can cache what
// they derive from a request and recompute only when the revision moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "vx/GenUtil.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"
#include "wi/CacheInfo.h"
#include "wi/TimingInfos.h"

namespace vx {
struct IStringList;
struct IIntfMap;
struct IObjectCompare;
}  // namespace vx

namespace wi {

using vx::Ref;

// The error class of the traffic model; the capture view shows its messages to the user.
VX_DECLARE_EXCEPTION(EWiNetException, vx::Exception);

// The stage of a request, one byte in the record.
enum TwiRequestEvent : uint8_t {
  re_REQUEST_OPEN = 0,
  re_REQUEST_SEND = 1,
  re_REQUEST_SENT = 2,
  re_REQUEST_COMPLETE = 3,
  re_REQUEST_CLOSE = 4,
  re_REQUEST_REDIRECT = 5,
};
inline constexpr uint8_t kLastRequestStage = re_REQUEST_REDIRECT;

// The bit of SocketFlags that marks a TLS connection.
inline constexpr uint32_t kSocketFlagSecure = 2;
// The bit of SocketFlags that marks a request whose capture may lack data: the captured process
// reported notifications it had to drop (its reader stalled) just before one of this request.
inline constexpr uint32_t kSocketFlagLost = 4;

struct IwiRequest : virtual vx::IInterface {
  VX_IID("{3985C82F-7C41-47C5-97E4-34F72CA613D5}");

  // ---- Locking and revision ----
  // The request's reentrant lock; every operation below takes it itself.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Counts mutations; MarkChanged() bumps it for a change made through a live member object.
  virtual uint64_t GetRevision() = 0;
  // The counter GetRevision reads, for readers that check many requests in a row without a call
  // each (counters of requests made one after another are adjacent); null when there is none. It
  // lives as long as the request.
  virtual const std::atomic<uint64_t>* RevisionCounter() { return nullptr; }
  virtual void MarkChanged() = 0;
  // Appends bytes at the end of the socket send or receive stream (under the lock; the stream's
  // position is kept).
  virtual void AppendSocketSend(std::string_view bytes) = 0;
  virtual void AppendSocketRecv(std::string_view bytes) = 0;

  // ---- Record fields and derived values ----
  // Decodes the raw body into the decoded body (chunked coding removed, gzip or deflate inflated).
  virtual void DecompressContent() = 0;
  // Stage is re_REQUEST_CLOSE or re_REQUEST_REDIRECT.
  virtual bool IsFinished() = 0;
  virtual int32_t GetRequestHandle() = 0;
  virtual void SetRequestHandle(int32_t value) = 0;
  virtual int32_t GetConnectHandle() = 0;
  virtual void SetConnectHandle(int32_t value) = 0;
  // The stored method; when empty, the method of the first request line.
  virtual std::string GetOR_Verb() = 0;
  virtual void SetOR_Verb(const std::string& value) = 0;
  // Request path and query.
  virtual std::string GetOR_ObjectName() = 0;
  virtual void SetOR_ObjectName(const std::string& value) = 0;
  // Value of the request header Cookie.
  virtual std::string GetCookie() = 0;
  // The live request line and header lines (separator ':', names ignore case).
  virtual Ref<vx::IStringList> GetRequestHeaders() = 0;
  // The Set-Cookie values, each followed by CR LF.
  virtual std::string GetSetCookies() = 0;
  // The live status line and response header lines.
  virtual Ref<vx::IStringList> GetResponseHeaders() = 0;
  virtual uint32_t GetSR_ErrorCode() = 0;
  virtual std::string GetSR_ErrorMessage() = 0;
  // The request body, rebuilt from the sent bytes when its size disagrees with SR_OptionalLength.
  virtual Ref<vx::IMemoryStream> GetPostData() = 0;
  virtual uint32_t GetSR_OptionalLength() = 0;
  virtual bool GetSR_Result() = 0;
  virtual void SetSR_ErrorCode(uint32_t value) = 0;
  virtual void SetSR_ErrorMessage(const std::string& value) = 0;
  virtual void SetSR_OptionalLength(uint32_t value) = 0;
  virtual void SetSR_Result(bool value) = 0;
  virtual bool GetRequestCameFromCache() = 0;
  virtual bool GetResponseCameFromCache() = 0;
  virtual void SetRequestCameFromCache(bool value) = 0;
  virtual void SetResponseCameFromCache(bool value) = 0;
  virtual bool GetIsAsyncConnect() = 0;
  virtual void SetIsAsyncConnect(bool value) = 0;
  // The stored start time when set (above 0), else the timing record's StartTick as a date-time.
  virtual vx::DateTime GetTimeStart() = 0;
  virtual void SetTimeStart(vx::DateTime value) = 0;
  // Milliseconds from start to end; 0 while the end is unknown.
  virtual int32_t GetDuration() = 0;
  // The request's identity, a braced GUID; its key in the store.
  virtual std::string GetObjGUID() = 0;
  virtual void SetObjGUID(const std::string& value) = 0;
  // The stored end time when set, else the timing record's RequestComplete tick as a date-time.
  virtual vx::DateTime GetTimeEnd() = 0;
  virtual void SetTimeEnd(vx::DateTime value) = 0;
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& value) = 0;
  virtual Ref<IwiCacheInfo> GetBeforeRequestCacheInfo() = 0;
  // Replaces the reference (an empty one is refused: the record always has both snapshots).
  virtual void SetBeforeRequestCacheInfo(const Ref<IwiCacheInfo>& value) = 0;
  virtual Ref<IwiCacheInfo> GetAfterRequestCacheInfo() = 0;
  virtual int32_t GetReceivedSize() = 0;
  virtual int32_t GetSentSize() = 0;
  virtual double GetCompressionRatio() = 0;
  // Value of the response header Content-Encoding.
  virtual std::string GetContentEncoding() = 0;
  virtual void SetAfterRequestCacheInfo(const Ref<IwiCacheInfo>& value) = 0;
  // The redirect target; the stand-alone program takes it from Location once.
  virtual std::string GetRedirectURL() = 0;
  virtual void SetRedirectURL(const std::string& value) = 0;
  // The raw response body as received (possibly chunked and compressed).
  virtual Ref<vx::IMemoryStream> GetResponseContent() = 0;
  virtual int64_t GetResponseContent_ReadLength() = 0;
  virtual void SetResponseContent_ReadLength(int64_t value) = 0;
  virtual int32_t GetContentLength() = 0;
  virtual std::string GetContentType() = 0;
  virtual std::string GetStatusText() = 0;
  virtual TwiRequestEvent GetRequest_Stage() = 0;
  virtual void SetRequest_Stage(TwiRequestEvent value) = 0;
  virtual bool IsCompressed() = 0;
  // The decoded body, created empty on first use.
  virtual Ref<vx::IMemoryStream> GetDecompressContent() = 0;
  // Replaces the response lines by the text (split at CR, LF or CR LF).
  virtual void SetResponseRawHeaders(std::string_view text) = 0;
  virtual bool GetNonHTTPResponse() = 0;
  virtual void SetNonHTTPResponse(bool value) = 0;
  virtual bool GetIntermediateResponse() = 0;
  virtual int32_t GetStatusCode() = 0;
  virtual uint32_t GetIE_PageID() = 0;
  virtual bool IsChunked() = 0;
  // The record version; a 0 becomes 3 and is stored.
  virtual int32_t GetVersion() = 0;
  virtual std::string GetPageTitle() = 0;
  virtual std::string GetRequestContentType() = 0;
  // "file[pid]" of the process that made the request.
  virtual std::string GetProcessName() = 0;
  // Given by the store when the request is added, counting from 1.
  virtual int32_t GetSeqNO() = 0;
  virtual void SetIntermediateResponse(bool value) = 0;
  virtual uint32_t GetSocketHandle() = 0;
  virtual void SetSocketHandle(uint32_t value) = 0;
  // "a.b.c.d:port" or "[v6]:port".
  virtual std::string GetSocket_LocalAddr() = 0;
  virtual void SetSocket_LocalAddr(const std::string& value) = 0;
  virtual std::string GetSocket_RemoteAddr() = 0;
  virtual void SetSocket_RemoteAddr(const std::string& value) = 0;
  virtual uint32_t GetSocketFlags() = 0;
  virtual void SetSocketFlags(uint32_t value) = 0;
  virtual Ref<vx::IMemoryStream> GetSocket_SendStream() = 0;
  virtual Ref<vx::IMemoryStream> GetSocket_RecvStream() = 0;
  // The kSocketFlagSecure bit is set.
  virtual bool IsEncrypted() = 0;
  virtual uint32_t GetSocket_RecvSize() = 0;
  virtual void SetSocket_RecvSize(uint32_t value) = 0;
  virtual uint32_t GetSocket_SendSize() = 0;
  virtual bool GetStarred() = 0;
  virtual Ref<IwiTimingInfos> GetTimingInfos() = 0;
  virtual int32_t GetResponseSize() = 0;
  // Parses the received bytes into response headers and body and decodes the body (finished
  // requests only).
  virtual void PrepareContent() = 0;
  virtual void SetIE_PageID(uint32_t value) = 0;
  virtual void SetVersion(int32_t value) = 0;
  virtual void SetPageTitle(const std::string& value) = 0;
  virtual void SetProcessName(const std::string& value) = 0;
  virtual void SetSeqNO(int32_t value) = 0;
  virtual void SetSocket_SendSize(uint32_t value) = 0;
  virtual void SetStarred(bool value) = 0;
};

// The request store of a capture session: requests by ObjGUID, numbered as they are added.
// Called from the intake thread and the GUI thread at once; implementations are thread-safe.
struct IwiRequestMgr : virtual vx::IInterface {
  VX_IID("{6F2504F3-3A66-4DC4-9AD3-13B8852F7F4C}");
  // Stores the request under its ObjGUID; the store's count goes up by one and becomes the
  // request's SeqNO (the first request after creation or Clear gets 1).
  virtual void Add(const Ref<IwiRequest>& request) = 0;
  // The request stored under the GUID, or empty.
  virtual Ref<IwiRequest> Find(const std::string& guid) = 0;
  // Removes the request stored under the request's ObjGUID; true when one was removed.
  virtual bool Remove(const Ref<IwiRequest>& request) = 0;
  // Removes every request; numbering starts again.
  virtual void Clear() = 0;
  // The live, thread-safe map from ObjGUID text to IwiRequest (not a copy).
  virtual Ref<vx::IIntfMap> GetMap() = 0;
  virtual uint32_t GetStartTick() = 0;
  virtual vx::DateTime GetStartTime() = 0;
  virtual void SetStartTick(uint32_t tick) = 0;
  virtual void SetStartTime(vx::DateTime time) = 0;
};

inline constexpr std::string_view kRequestPersistName = "wINetTypes.TwiRequestImpl";

// A new record; with assignGuid its ObjGUID is a fresh random GUID ("{XXXXXXXX-...}", 38
// characters, upper-case hexadecimal).
Ref<IwiRequest> NewRequest(bool assignGuid);
// A fresh random (version 4) GUID in braced upper-case text form.
std::string NewGuidText();

// Holds the request's lock for a scope (reading through live members).
class RequestLock {
 public:
  explicit RequestLock(IwiRequest* request) : r_(request) { r_->Lock(); }
  ~RequestLock() { r_->Unlock(); }
  RequestLock(const RequestLock&) = delete;
  RequestLock& operator=(const RequestLock&) = delete;

 private:
  IwiRequest* r_;
};

// Holds the request's lock for a scope that changes it through live members; the release bumps the
// revision.
class RequestUpdate {
 public:
  explicit RequestUpdate(IwiRequest* request) : r_(request) { r_->Lock(); }
  ~RequestUpdate() {
    r_->MarkChanged();
    r_->Unlock();
  }
  RequestUpdate(const RequestUpdate&) = delete;
  RequestUpdate& operator=(const RequestUpdate&) = delete;

 private:
  IwiRequest* r_;
};

// The process-wide comparer of requests by SeqNO (ascending).
Ref<vx::IObjectCompare> GetRequestComparer();

// "REQUEST_OPEN" ... "REQUEST_REDIRECT"; a value above the last stage gives the text of
// re_REQUEST_CLOSE.
std::string RequestStageToStr(TwiRequestEvent stage);
// The stage of a text (letter case ignored); any other text gives re_REQUEST_CLOSE.
TwiRequestEvent StrToRequestStage(std::string_view text);

// A file name for saving the request's body, from the object name (or the Host header) and the
// content type's extension: always one path component, never "", "." or "..", without control
// characters, at most 255 bytes; "content" when nothing usable is left.
std::string GetRequestFileName(IwiRequest* request);

struct HostPort {
  std::string Host;
  int32_t Port = -1;
};
// Splits "host:port" at the first ':' (or "[v6]:port" after the bracket; the host is given without
// brackets). No ':' gives an empty host and -1. The port is read like the platform's integer parse:
// blanks skipped, a sign, '$' or "0x" for hexadecimal; text that does not parse completely gives the
// value of the digits before the first bad character (0 when none), and an overflowing port gives 0.
HostPort SplitAddressPort(std::string_view addr);

}  // namespace wi
