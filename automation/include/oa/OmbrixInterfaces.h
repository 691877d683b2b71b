// The library interfaces of the capture automation model, as C++ interfaces: one per interface of
// the shared type library (OmbrixTypeLib.h), each a dual interface whose methods return an HResult
// and hand their result through the last (pointer) parameter. Late-bound clients reach the same
// methods through IDispatch; in-process clients may call them directly.
//
// The event interface ILogEvents is dispatch-only: clients implement it as a sink (its dispids are
// kDispIdOnNewEntry and kDispIdOnUpdateEntry).
#pragma once

#include <cstdint>

#include "oa/OmbrixTypeLib.h"
#include "plat/automation/Dispatch.h"

namespace oa {

using plat::HResult;

struct ILog;
struct ILogEntry;
struct ISummary;
struct ILogEntryGroups;

// The root interface that clients reach first. OmbrixMembers binds its getters as the properties
// Log, IsLogging, IsFiltered, IsPaused and MaxEntries, and the rest as methods. Because the base
// is virtual, a class that answers this and other model interfaces still has a single IDispatch.
struct IOmbrix : virtual plat::IDispatch {
  // Declared constexpr static so code can read T::IID from the type alone, without an object. The
  // value is the library's identifier from OmbrixTypeLib.h, so a query by GUID and the registered
  // library's description name the same interface.
  static constexpr vx::Guid IID = IID_IOmbrix;
  virtual HResult Stop() = 0;
  virtual HResult Clear() = 0;
  // TOmbrixAuto builds the log on the first call and hands out that same log on later calls.
  virtual HResult GetLog(vx::Ref<ILog>* log) = 0;
  virtual HResult GetIsLogging(bool* value) = 0;
  virtual HResult Start() = 0;
  // TOmbrixAuto resolves this file name against the documents data folder before using it.
  virtual HResult OpenLog(const vx::WideString& fileName) = 0;
  // TOmbrixAuto turns format into the view's code through MapAutomationLogFormat. For example, 6
  // becomes 0, 2 becomes 3, and 255 becomes 0, because (255 + 1) modulo 256 is 0.
  virtual HResult SaveLog(const vx::WideString& fileName, int32_t format) = 0;
  virtual HResult LoadFilter(const vx::WideString& fileName) = 0;
  virtual HResult GetIsFiltered(bool* value) = 0;
  virtual HResult ClearFilter() = 0;
  virtual HResult DeleteUrlCacheEntry(const vx::WideString& url, bool* deleted) = 0;
  virtual HResult ClearInMemoryCookies() = 0;
  // The count comes back as a 16-bit value. ILog's own ClearPersistentCookies takes no url.
  virtual HResult ClearPersistentCookies(const vx::WideString& url, int16_t* count) = 0;
  virtual HResult Pause() = 0;
  virtual HResult Resume() = 0;
  virtual HResult GetIsPaused(bool* value) = 0;
  // The getter and the setter are bound under the single name MaxEntries, one as propget and one
  // as propput.
  virtual HResult GetMaxEntries(int32_t* value) = 0;
  virtual HResult SetMaxEntries(int32_t value) = 0;
};

// The log's items are of two kinds. Count and Item reach every entry, while FilteredCount and
// FilteredItem reach only the entries the grid's filter lets through. So a filtered index and an
// unfiltered index can name different entries.
struct ILog : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ILog;
  virtual HResult GetCount(int32_t* count) = 0;
  virtual HResult GetItem(int32_t index, vx::Ref<ILogEntry>* entry) = 0;
  // The enumerator comes back as a plain IInterface, so a late-bound client can walk it with For
  // Each.
  virtual HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) = 0;
  virtual HResult GetFilteredCount(int32_t* count) = 0;
  virtual HResult ClearPersistentCookies(int16_t* count) = 0;
  virtual HResult ClearCacheEntries(int32_t* count) = 0;
  virtual HResult GetFilteredItem(int32_t index, vx::Ref<ILogEntry>* entry) = 0;
  // Summary.h builds summary objects whose figures are read from the traffic model at every call.
  virtual HResult GetSummary(vx::Ref<ISummary>* summary) = 0;
  // The page and process groupings are each a new collection per call. Each is built by
  // NewLogEntryGroups over the web-page manager or the process manager, and an absent manager
  // yields no groups.
  virtual HResult GetPageGroups(vx::Ref<ILogEntryGroups>* groups) = 0;
  virtual HResult GetProcessGroups(vx::Ref<ILogEntryGroups>* groups) = 0;
  // The entry is passed as a raw pointer, and whether it was removed comes back through deleted.
  virtual HResult DeleteEntry(ILogEntry* entry, bool* deleted) = 0;
  virtual HResult DeleteCompleted() = 0;
};

// Browser-cache data for one URL. ILogEntry hands out two of these, one read before the request
// and one after, so comparing them shows what the request changed in the cache.
struct ICacheInfo : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ICacheInfo;
  virtual HResult GetURLInCache(bool* value) = 0;
  virtual HResult GetExpireTime(vx::DateTime* value) = 0;
  virtual HResult GetLastAccessTime(vx::DateTime* value) = 0;
  virtual HResult GetLastModifiedTime(vx::DateTime* value) = 0;
  virtual HResult GetEntryType(int32_t* value) = 0;
  virtual HResult GetUseCount(int32_t* value) = 0;
  virtual HResult GetSourceUrlName(vx::WideString* value) = 0;
  virtual HResult GetLocalFileName(vx::WideString* value) = 0;
  virtual HResult GetLastSyncTime(vx::DateTime* value) = 0;
  virtual HResult GetHitRate(int32_t* value) = 0;
  virtual HResult GetHeaderInfo(vx::WideString* value) = 0;
  virtual HResult GetFileSize(int32_t* value) = 0;
  virtual HResult GetFileExtension(vx::WideString* value) = 0;
  virtual HResult GetExemptDelta(int32_t* value) = 0;
};

// A single name and value pair. Request cookies, request headers, query parameters and response
// headers all hand these out.
struct INameValue : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_INameValue;
  virtual HResult GetName(vx::WideString* value) = 0;
  virtual HResult GetValue(vx::WideString* value) = 0;
};

// This has the same Count, Item and _NewEnum shape as the other collections of the model (post
// params, set-cookies, summary results and entry groups), so it works with the same client loops.
struct INameValues : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_INameValues;
  virtual HResult GetCount(int32_t* count) = 0;
  virtual HResult GetItem(int32_t index, vx::Ref<INameValue>* item) = 0;
  virtual HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) = 0;
};

// One posted field. FileName and Headers are kept alongside Name and Value.
struct IPostParam : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_IPostParam;
  virtual HResult GetName(vx::WideString* value) = 0;
  virtual HResult GetValue(vx::WideString* value) = 0;
  virtual HResult GetFileName(vx::WideString* value) = 0;
  virtual HResult GetHeaders(vx::WideString* value) = 0;
};

struct IPostParams : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_IPostParams;
  virtual HResult GetCount(int32_t* count) = 0;
  virtual HResult GetItem(int32_t index, vx::Ref<IPostParam>* item) = 0;
  virtual HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) = 0;
};

// One Set-Cookie of a response, with its attributes split out as separate text properties.
struct ISetCookie : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ISetCookie;
  virtual HResult GetName(vx::WideString* value) = 0;
  virtual HResult GetValue(vx::WideString* value) = 0;
  virtual HResult GetDomain(vx::WideString* value) = 0;
  virtual HResult GetPath(vx::WideString* value) = 0;
  virtual HResult GetExpires(vx::WideString* value) = 0;
};

struct ISetCookies : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ISetCookies;
  virtual HResult GetCount(int32_t* count) = 0;
  virtual HResult GetItem(int32_t index, vx::Ref<ISetCookie>* item) = 0;
  virtual HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) = 0;
};

// One timing phase. IsValid tells whether StartOffset and Duration hold a measurement.
struct ITimingInfo : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ITimingInfo;
  virtual HResult GetStartOffset(int32_t* value) = 0;
  virtual HResult GetDuration(int32_t* value) = 0;
  virtual HResult GetIsValid(bool* value) = 0;
};

// Each getter returns the phase of that name as its own ITimingInfo.
struct ITimingInfos : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ITimingInfos;
  virtual HResult GetBlocked(vx::Ref<ITimingInfo>* phase) = 0;
  virtual HResult GetDNSLookup(vx::Ref<ITimingInfo>* phase) = 0;
  virtual HResult GetConnect(vx::Ref<ITimingInfo>* phase) = 0;
  virtual HResult GetSend(vx::Ref<ITimingInfo>* phase) = 0;
  virtual HResult GetWait(vx::Ref<ITimingInfo>* phase) = 0;
  virtual HResult GetReceive(vx::Ref<ITimingInfo>* phase) = 0;
  virtual HResult GetTimeToFirstByte(vx::Ref<ITimingInfo>* phase) = 0;
  virtual HResult GetNetwork(vx::Ref<ITimingInfo>* phase) = 0;
  virtual HResult GetReceivedToComplete(vx::Ref<ITimingInfo>* phase) = 0;
};

struct IRequest : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_IRequest;
  virtual HResult GetRequestLine(vx::WideString* value) = 0;
  virtual HResult GetCookies(vx::Ref<INameValues>* value) = 0;
  virtual HResult GetHeaders(vx::Ref<INameValues>* value) = 0;
  virtual HResult GetPostParams(vx::Ref<IPostParams>* value) = 0;
  virtual HResult GetContentType(vx::WideString* value) = 0;
  virtual HResult GetQueryParams(vx::Ref<INameValues>* value) = 0;
  virtual HResult GetPostDataLength(int32_t* value) = 0;
  // The raw bytes and the post data come back as Variants, not as text.
  virtual HResult GetRawData(vx::Variant* value) = 0;
  virtual HResult GetPostData(vx::Variant* value) = 0;
};

struct IResponse : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_IResponse;
  virtual HResult GetStatusLine(vx::WideString* value) = 0;
  virtual HResult GetSetCookies(vx::Ref<ISetCookies>* value) = 0;
  virtual HResult GetHeaders(vx::Ref<INameValues>* value) = 0;
  virtual HResult GetRawData(vx::Variant* value) = 0;
};

struct IResponseContent : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_IResponseContent;
  virtual HResult SaveToFile(const vx::WideString& fileName) = 0;
  virtual HResult GetContentType(vx::WideString* value) = 0;
  virtual HResult GetSize(int32_t* value) = 0;
  virtual HResult GetFromCache(bool* value) = 0;
  virtual HResult GetIsCompressed(bool* value) = 0;
  virtual HResult GetReadLength(int32_t* value) = 0;
  virtual HResult GetContentEncoding(vx::WideString* value) = 0;
  virtual HResult GetCompressionRatio(double* value) = 0;
  virtual HResult GetIsChunked(bool* value) = 0;
  virtual HResult GetData(vx::Variant* value) = 0;
};

// One captured request. TOmbrixAuto keeps a single entry per request in its entry cache, so
// reaching the same request again gives back the same object until RemoveLogEntry forgets it.
struct ILogEntry : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ILogEntry;
  virtual HResult GetURL(vx::WideString* value) = 0;
  virtual HResult GetMethod(vx::WideString* value) = 0;
  virtual HResult GetTimeStart(vx::DateTime* value) = 0;
  virtual HResult GetDuration(int32_t* value) = 0;
  virtual HResult GetResult(vx::WideString* value) = 0;
  // The before and after cache reads, matching the two ICacheInfo objects described above.
  virtual HResult GetCacheInfoBefore(vx::Ref<ICacheInfo>* value) = 0;
  virtual HResult GetCacheInfoAfter(vx::Ref<ICacheInfo>* value) = 0;
  virtual HResult GetRequest(vx::Ref<IRequest>* value) = 0;
  virtual HResult GetResponse(vx::Ref<IResponse>* value) = 0;
  virtual HResult GetResponseContent(vx::Ref<IResponseContent>* value) = 0;
  virtual HResult GetBytesSent(int32_t* value) = 0;
  virtual HResult GetBytesReceived(int32_t* value) = 0;
  virtual HResult GetIsCompleted(bool* value) = 0;
  virtual HResult GetStatusCode(int32_t* value) = 0;
  virtual HResult GetIsRedirected(bool* value) = 0;
  virtual HResult GetRedirectURL(vx::WideString* value) = 0;
  virtual HResult GetTimeEnd(vx::DateTime* value) = 0;
  virtual HResult GetLocalAddress(vx::WideString* value) = 0;
  virtual HResult GetLocalPort(int32_t* value) = 0;
  virtual HResult GetRemoteAddress(vx::WideString* value) = 0;
  virtual HResult GetRemotePort(int32_t* value) = 0;
  virtual HResult GetIsError(bool* value) = 0;
  virtual HResult GetErrorCode(int32_t* value) = 0;
  virtual HResult GetErrorMessage(vx::WideString* value) = 0;
  virtual HResult GetProcessName(vx::WideString* value) = 0;
  // These are the start and end times as doubles, next to the DateTime values of TimeStart and
  // TimeEnd.
  virtual HResult GetUnixTimeStart(double* value) = 0;
  virtual HResult GetUnixTimeEnd(double* value) = 0;
  virtual HResult GetTimingInfos(vx::Ref<ITimingInfos>* value) = 0;
  virtual HResult GetNumber(int32_t* value) = 0;
};

// ISummary returns ISummaryResults before that interface is defined, so it is declared here first.
struct ISummaryResults;

// The figures of a set of requests. The set can be the whole log, one page group or one process
// group, depending on which object handed out the summary.
struct ISummary : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ISummary;
  virtual HResult GetElapsedTime(int32_t* value) = 0;
  virtual HResult GetBytesReceived(int32_t* value) = 0;
  virtual HResult GetBytesSent(int32_t* value) = 0;
  virtual HResult GetCompressionSaving(int32_t* value) = 0;
  virtual HResult GetRoundTrips(int32_t* value) = 0;
  virtual HResult GetDNSLookups(int32_t* value) = 0;
  virtual HResult GetTCPConnects(int32_t* value) = 0;
  // StatusCodes and Errors are breakdowns that TSummaryResults loads from a map, with one result
  // per row and keys in ascending order.
  virtual HResult GetStatusCodes(vx::Ref<ISummaryResults>* value) = 0;
  virtual HResult GetErrors(vx::Ref<ISummaryResults>* value) = 0;
};

// One row of a breakdown: its code, the code's description, and how many requests had that code.
struct ISummaryResult : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ISummaryResult;
  virtual HResult GetCode(vx::WideString* value) = 0;
  virtual HResult GetDescription(vx::WideString* value) = 0;
  virtual HResult GetCount(int32_t* value) = 0;
};

struct ISummaryResults : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ISummaryResults;
  virtual HResult GetCount(int32_t* count) = 0;
  virtual HResult GetItem(int32_t index, vx::Ref<ISummaryResult>* item) = 0;
  virtual HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) = 0;
};

// A group is itself a collection of log entries, and it also has its own summary, name and start.
// TLogEntryGroup keeps a counted reference to the log, so a group a client keeps stays usable.
struct ILogEntryGroup : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ILogEntryGroup;
  virtual HResult GetCount(int32_t* count) = 0;
  virtual HResult GetItem(int32_t index, vx::Ref<ILogEntry>* entry) = 0;
  virtual HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) = 0;
  virtual HResult GetSummary(vx::Ref<ISummary>* summary) = 0;
  virtual HResult GetName(vx::WideString* value) = 0;
  // StartOffset and StartOffsetText are worked out in TLogEntryGroup from the capture's start
  // tick, using unsigned 32-bit millisecond arithmetic.
  virtual HResult GetStartOffsetText(vx::WideString* value) = 0;
  virtual HResult GetStartOffset(double* value) = 0;
  virtual HResult GetStartTime(vx::DateTime* value) = 0;
};

// The groups either by web page or by process. Each item is an ILogEntryGroup taken from the
// manager the collection was built over.
struct ILogEntryGroups : virtual plat::IDispatch {
  static constexpr vx::Guid IID = IID_ILogEntryGroups;
  virtual HResult GetCount(int32_t* count) = 0;
  virtual HResult GetItem(int32_t index, vx::Ref<ILogEntryGroup>* group) = 0;
  virtual HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) = 0;
};

// Registers the library interfaces above and the model's helper interfaces for queries by GUID
// (part of RegisterAutomationObjects).
void RegisterOmbrixInterfaces();

}  // namespace oa
