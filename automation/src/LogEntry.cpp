// The log entry, its request and response sides and its response body.
#include "oa/LogEntry.h"

#include <ctime>
#include <fstream>
#include <iterator>

#include "cv/ContentView.h"
#include "oa/AutomationPath.h"
#include "vx/CaseFold.h"
#include "vx/FileStreams.h"
#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/Trace.h"
#include "vx/Trim.h"
#include "wi/CaptureRecord.h"
#include "wi/Cookies.h"
#include "wi/QueryStrings.h"
#include "wi/WebQuery.h"

namespace oa {

// ---- Helpers -------------------------------------------------------------------------------------

namespace {

// Puts a stream's position back at the end of a scope, also when reading failed.
class PositionRestore {
 public:
  // Captures the position at construction, so the destructor can put the stream back to exactly
  // where the caller had it.
  explicit PositionRestore(vx::IRandomInputStream* stream) : stream_(stream), at_(stream->GetPosition()) {}
  // An exception escaping a destructor that runs during unwinding would call std::terminate, so a
  // failing SetPosition is traced and swallowed instead of rethrown.
  ~PositionRestore() {
    try {
      stream_->SetPosition(at_);
    } catch (...) {
      vx::TraceException("PositionRestore");
    }
  }
  // Copying is disabled so that only one object restores a given position, and the stream is never
  // set back twice.
  PositionRestore(const PositionRestore&) = delete;
  PositionRestore& operator=(const PositionRestore&) = delete;

 private:
  // Not owned; the stream must outlive this object, which holds for the scope-local use in
  // ReadVariantFromStream.
  vx::IRandomInputStream* stream_;
  int64_t at_;
};

}  // namespace

// Reads the stream's bytes from its start into a byte-array Variant and leaves the caller's
// position unchanged; an empty stream gives an empty Variant.
vx::Variant ReadVariantFromStream(vx::IRandomInputStream* stream) {
  // verbatim
  if (!stream) throw vx::EvxValidation("vxVarUtil.ReadVariantFromStream: parameter \"Stream\" is nil");
  // Declared before the rewind, so the original position comes back on every exit, including when
  // ReadChecked throws.
  PositionRestore restore(stream);
  stream->SetPosition(0);
  const int64_t size = stream->GetSize();
  const int64_t position = stream->GetPosition();
  // After the rewind the position is 0, so this returns an empty Variant only when the stream has
  // no bytes.
  if (size <= position) return vx::Variant();
  // Example: a 300-byte stream gives a 300-byte buffer, read in one ReadChecked call whose length
  // is passed as int32_t.
  std::vector<uint8_t> bytes(static_cast<size_t>(size - position));
  stream->ReadChecked(bytes.data(), static_cast<int32_t>(bytes.size()));
  return plat::MakeByteArray(bytes);
}

// Converts a local DateTime to seconds since the Unix epoch, keeping milliseconds as the fraction;
// a value whose Days part is 0 is treated as unset and gives 0.
double LocalDateTimeToUnixTime(vx::DateTime value) {
  if (value.Days == 0) return 0;
  const vx::DateTimeParts p = vx::DecodeDateTime(value);
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2024-03 becomes tm_year 124 and tm_mon 2.
  tm.tm_year = static_cast<int>(p.Year - 1900);
  tm.tm_mon = static_cast<int>(p.Month - 1);
  tm.tm_mday = static_cast<int>(p.Day);
  tm.tm_hour = static_cast<int>(p.Hour);
  tm.tm_min = static_cast<int>(p.Minute);
  tm.tm_sec = static_cast<int>(p.Second);
  tm.tm_isdst = -1;  // the offset in force at that date, not today's
  // std::mktime reads the fields as local time, so the result depends on the machine's time zone.
  const std::time_t t = std::mktime(&tm);
  // Example: a time with 250 ms adds 0.25 to the whole seconds from mktime.
  return static_cast<double>(t) + static_cast<double>(p.Millisecond) / 1000.0;
}

// Keeps the text before the first '[': "app.exe[1234]" gives "app.exe", while a name with no '['
// gives an empty string.
std::string ProcessFileName(std::string_view processName) {
  const size_t at = processName.find('[');
  return at == std::string_view::npos ? std::string() : std::string(processName.substr(0, at));
}

namespace {

// Bytes as a byte array (none: empty value), as ReadVariantFromStream gives a stream's.
vx::Variant BytesValue(std::string_view bytes) {
  // An empty span gives an empty Variant rather than a zero-length array, matching
  // ReadVariantFromStream on an empty stream.
  if (bytes.empty()) return vx::Variant();
  return plat::MakeByteArray(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The record's capture access: the entry reads header blocks, socket bytes, post data, snapshots
// and body through it, so reading a request through automation leaves it as compact as the capture
// filed it.
wi::IwiCaptureRecord& CaptureRecord(wi::IwiRequest& request) {
  // Every read below goes through this interface, so a request object that does not expose it
  // fails with E_UNEXPECTED rather than being read some other way.
  auto* record = vx::QueryPtr<wi::IwiCaptureRecord>(&request);
  if (!record) throw plat::EOleError("The request has no capture record", plat::E_UNEXPECTED);
  return *record;
}

// The first request or response header line; empty when there is none.
std::string FirstLine(wi::IwiRequest& request, bool response) {
  wi::IwiCaptureRecord& record = CaptureRecord(request);
  // Index 0 holds the request or status line, so this needs at least one stored header line.
  return record.HeaderCount(response) > 0 ? record.HeaderLine(response, 0) : std::string();
}

// A copy of a header list whose name/value separator is ':'.
vx::Ref<vx::IStringList> HeaderLines(const vx::Ref<vx::IStringList>& lines) {
  // Copied so the separator change does not affect the record's own list; a null list gives an
  // empty copy.
  auto copy = lines ? vx::NewStringList(lines.get()) : vx::NewStringList();
  copy->SetNameValueSeparator(':');
  return copy;
}

// Builds a name/value collection from the header block with trimmed entries and drops its first
// entry, so only real headers remain.
vx::Ref<INameValues> HeaderCollection(const vx::Ref<vx::IStringList>& lines) {
  auto values = CreateAutoIntfObject<TNameValues>(INameValues::IID);
  values->AddFromStrings(*HeaderLines(lines), /*trimmed=*/true);
  values->DeleteFirst();  // the request or status line
  return vx::Ref<INameValues>(static_cast<INameValuesHelper*>(values.get()));
}

// The value of a header line (any letter case), trimmed; empty when absent.
std::string HeaderValue(const vx::Ref<vx::IStringList>& lines, std::string_view name) {
  // Starts at index 1 to skip the request or status line, and returns the first match; for
  // "Content-Type : text/plain" with name "content-type" it gives "text/plain".
  if (!lines) return {};
  for (int32_t i = 1, n = lines->GetCount(); i < n; ++i) {
    const std::string line = lines->Get(i);
    const size_t colon = line.find(':');
    // Lines without a colon, such as folded continuations, are skipped.
    if (colon == std::string::npos) continue;
    if (vx::SameTextLatin1(vx::TrimBlanks(std::string_view(line).substr(0, colon)), name))
      return std::string(vx::TrimBlanks(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

// Splits a captured socket address into host and port for the address and port properties below.
wi::HostPort Split(const std::string& address) { return wi::SplitAddressPort(address); }

}  // namespace

// ---- TLogEntry -----------------------------------------------------------------------------------

TLogEntry::TLogEntry(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid) : AutoSelf(lib, dispIid, Table()) {}

// Runs when the last reference to the entry goes away, which may come before the client releases
// the sub-objects it holds.
TLogEntry::~TLogEntry() {
  // Sub-objects a client keeps answer from their own reference to the record.
  if (auto c = vx::Query<ICacheInfoHelper>(cacheBefore_)) c->SetLogEntry(nullptr);
  if (auto c = vx::Query<ICacheInfoHelper>(cacheAfter_)) c->SetLogEntry(nullptr);
  if (auto r = vx::Query<IRequestHelper>(requestSide_)) r->SetLogEntry(nullptr);
  if (auto r = vx::Query<IResponseHelper>(responseSide_)) r->SetLogEntry(nullptr);
  if (auto c = vx::Query<IResponseContentHelper>(content_)) c->SetLogEntry(nullptr);
}

// Built once on first use and then shared by every entry; the names are the automation property
// names clients use.
const plat::BindingTable& TLogEntry::Table() {
  static const auto table = plat::DispatchTable<TLogEntry>()
                                .propget("URL", &TLogEntry::GetURL)
                                .propget("Method", &TLogEntry::GetMethod)
                                .propget("TimeStart", &TLogEntry::GetTimeStart)
                                .propget("Duration", &TLogEntry::GetDuration)
                                .propget("Result", &TLogEntry::GetResult)
                                .propget("CacheInfoBefore", &TLogEntry::GetCacheInfoBefore)
                                .propget("CacheInfoAfter", &TLogEntry::GetCacheInfoAfter)
                                .propget("Request", &TLogEntry::GetRequest)
                                .propget("Response", &TLogEntry::GetResponse)
                                .propget("ResponseContent", &TLogEntry::GetResponseContent)
                                .propget("BytesSent", &TLogEntry::GetBytesSent)
                                .propget("BytesReceived", &TLogEntry::GetBytesReceived)
                                .propget("IsCompleted", &TLogEntry::GetIsCompleted)
                                .propget("StatusCode", &TLogEntry::GetStatusCode)
                                .propget("IsRedirected", &TLogEntry::GetIsRedirected)
                                .propget("RedirectURL", &TLogEntry::GetRedirectURL)
                                .propget("TimeEnd", &TLogEntry::GetTimeEnd)
                                .propget("LocalAddress", &TLogEntry::GetLocalAddress)
                                .propget("LocalPort", &TLogEntry::GetLocalPort)
                                .propget("RemoteAddress", &TLogEntry::GetRemoteAddress)
                                .propget("RemotePort", &TLogEntry::GetRemotePort)
                                .propget("IsError", &TLogEntry::GetIsError)
                                .propget("ErrorCode", &TLogEntry::GetErrorCode)
                                .propget("ErrorMessage", &TLogEntry::GetErrorMessage)
                                .propget("ProcessName", &TLogEntry::GetProcessName)
                                .propget("UnixTimeStart", &TLogEntry::GetUnixTimeStart)
                                .propget("UnixTimeEnd", &TLogEntry::GetUnixTimeEnd)
                                .propget("TimingInfos", &TLogEntry::GetTimingInfos)
                                .propget("Number", &TLogEntry::GetNumber);
  return table;
}

// Every getter reads through this, so an entry whose request was never set answers with
// E_UNEXPECTED.
wi::IwiRequest& TLogEntry::Record() {
  if (!request_) throw plat::EOleError("The log entry has no request", plat::E_UNEXPECTED);
  return *request_;
}

template <class V, class F>
HResult TLogEntry::Read(V* out, F&& read) {
  return plat::SafeCall(
      ILogEntry::IID,
      [&] {
        wi::IwiRequest& r = Record();
        // The lock is held only while read runs and is released before SafeCall returns.
        wi::RequestLock lock(&r);
        *out = read(r);
      },
      out);
}

using R = wi::IwiRequest;

HResult TLogEntry::GetURL(vx::WideString* v) { return Read(v, [](R& r) { return vx::W(r.GetURL()); }); }
HResult TLogEntry::GetMethod(vx::WideString* v) {
  return Read(v, [](R& r) {
    // Falls back to the first word of the request line: "GET /a HTTP/1.1" gives "GET", and a line
    // with no space gives the whole line.
    std::string verb = r.GetOR_Verb();
    if (verb.empty()) {
      const std::string line = FirstLine(r, /*response=*/false);
      verb = line.substr(0, line.find(' '));
    }
    return vx::W(verb);
  });
}
HResult TLogEntry::GetTimeStart(vx::DateTime* v) { return Read(v, [](R& r) { return r.GetTimeStart(); }); }
HResult TLogEntry::GetDuration(int32_t* v) { return Read(v, [](R& r) { return r.GetDuration(); }); }
HResult TLogEntry::GetResult(vx::WideString* v) {
  // The status text comes from values the capture record derives; the request keeps no member for
  // it.
  return Read(v, [](R& r) { return vx::W(CaptureRecord(r).PeekDerived().StatusText); });
}

// Wraps a cache snapshot for automation; a missing snapshot becomes a fresh, empty cache info, so
// clients always receive an object.
vx::Ref<ICacheInfo> TLogEntry::CacheWrapper(const vx::Ref<wi::IwiCacheInfo>& snapshot) {
  auto info = CreateAutoIntfObject<TCacheInfo>(ICacheInfo::IID);
  info->SetLogEntry(this);
  info->SetWiCacheInfo(snapshot ? snapshot : wi::NewCacheInfo());
  return vx::Ref<ICacheInfo>(static_cast<ICacheInfoHelper*>(info.get()));
}

HResult TLogEntry::GetCacheInfoBefore(vx::Ref<ICacheInfo>* v) {
  return Read(v, [&](R& r) {
    // Built once and then reused, so repeated reads give the same object, which the destructor
    // later detaches.
    if (!cacheBefore_) cacheBefore_ = CacheWrapper(CaptureRecord(r).PeekBeforeRequestCache());
    return cacheBefore_;
  });
}
HResult TLogEntry::GetCacheInfoAfter(vx::Ref<ICacheInfo>* v) {
  return Read(v, [&](R& r) {
    if (!cacheAfter_) cacheAfter_ = CacheWrapper(CaptureRecord(r).PeekAfterRequestCache());
    return cacheAfter_;
  });
}
HResult TLogEntry::GetRequest(vx::Ref<IRequest>* v) {
  // The request is not read here; the side object keeps its own reference to the request and reads
  // it on later calls.
  return Read(v, [&](R&) {
    if (!requestSide_) {
      // Gets its own reference to the request, so it keeps working through ReadRecord after this
      // entry is gone.
      auto side = CreateAutoIntfObject<TRequest>(IRequest::IID, request_);
      side->SetLogEntry(this);
      requestSide_ = vx::Ref<IRequest>(static_cast<IRequestHelper*>(side.get()));
    }
    return requestSide_;
  });
}
HResult TLogEntry::GetResponse(vx::Ref<IResponse>* v) {
  return Read(v, [&](R&) {
    if (!responseSide_) {
      // Built like the request side, with its own reference to the same request.
      auto side = CreateAutoIntfObject<TResponse>(IResponse::IID, request_);
      side->SetLogEntry(this);
      responseSide_ = vx::Ref<IResponse>(static_cast<IResponseHelper*>(side.get()));
    }
    return responseSide_;
  });
}
HResult TLogEntry::GetResponseContent(vx::Ref<IResponseContent>* v) {
  return Read(v, [&](R&) {
    if (!content_) {
      // The content object reads the body on demand; nothing is copied from the record here.
      auto content = CreateAutoIntfObject<TResponseContent>(IResponseContent::IID, request_);
      content->SetLogEntry(this);
      content_ = vx::Ref<IResponseContent>(static_cast<IResponseContentHelper*>(content.get()));
    }
    return content_;
  });
}
HResult TLogEntry::GetBytesSent(int32_t* v) { return Read(v, [](R& r) { return r.GetSentSize(); }); }
HResult TLogEntry::GetBytesReceived(int32_t* v) { return Read(v, [](R& r) { return r.GetReceivedSize(); }); }
// Reports whether the capture of this request has finished.
HResult TLogEntry::GetIsCompleted(bool* v) { return Read(v, [](R& r) { return r.IsFinished(); }); }
HResult TLogEntry::GetStatusCode(int32_t* v) {
  return Read(v, [](R& r) { return CaptureRecord(r).PeekDerived().StatusCode; });
}
HResult TLogEntry::GetIsRedirected(bool* v) {
  // Any redirect URL that is not blank counts as a redirect; whitespace alone does not.
  return Read(v, [](R& r) { return !vx::TrimBlanks(r.GetRedirectURL()).empty(); });
}
HResult TLogEntry::GetRedirectURL(vx::WideString* v) { return Read(v, [](R& r) { return vx::W(r.GetRedirectURL()); }); }
HResult TLogEntry::GetTimeEnd(vx::DateTime* v) { return Read(v, [](R& r) { return r.GetTimeEnd(); }); }
HResult TLogEntry::GetLocalAddress(vx::WideString* v) {
  // Host and port come from one split of the same address string, here and in LocalPort.
  return Read(v, [](R& r) { return vx::W(Split(r.GetSocket_LocalAddr()).Host); });
}
HResult TLogEntry::GetLocalPort(int32_t* v) {
  return Read(v, [](R& r) { return Split(r.GetSocket_LocalAddr()).Port; });
}
HResult TLogEntry::GetRemoteAddress(vx::WideString* v) {
  return Read(v, [](R& r) { return vx::W(Split(r.GetSocket_RemoteAddr()).Host); });
}
HResult TLogEntry::GetRemotePort(int32_t* v) {
  return Read(v, [](R& r) { return Split(r.GetSocket_RemoteAddr()).Port; });
}
// The error flag is the inverse of the record's result.
HResult TLogEntry::GetIsError(bool* v) { return Read(v, [](R& r) { return !r.GetSR_Result(); }); }
HResult TLogEntry::GetErrorCode(int32_t* v) {
  return Read(v, [](R& r) { return static_cast<int32_t>(r.GetSR_ErrorCode()); });
}
HResult TLogEntry::GetErrorMessage(vx::WideString* v) {
  return Read(v, [](R& r) { return vx::W(r.GetSR_ErrorMessage()); });
}
HResult TLogEntry::GetProcessName(vx::WideString* v) {
  // Only the process file name is exposed, without any bracketed part that follows it.
  return Read(v, [](R& r) { return vx::W(ProcessFileName(r.GetProcessName())); });
}
HResult TLogEntry::GetUnixTimeStart(double* v) {
  // A start time that was never set gives 0 through LocalDateTimeToUnixTime.
  return Read(v, [](R& r) { return LocalDateTimeToUnixTime(r.GetTimeStart()); });
}
HResult TLogEntry::GetUnixTimeEnd(double* v) {
  return Read(v, [](R& r) { return LocalDateTimeToUnixTime(r.GetTimeEnd()); });
}
HResult TLogEntry::GetTimingInfos(vx::Ref<ITimingInfos>* v) {
  return Read(v, [&](R& r) {
    if (!timing_) {
      auto timing = CreateAutoIntfObject<TTimingInfos>(ITimingInfos::IID);
      // The timing object keeps the request as well as the timing data.
      timing->SetWiTimingInfos(r.GetTimingInfos(), request_);
      timing_ = vx::Ref<ITimingInfos>(static_cast<ITimingInfosHelper*>(timing.get()));
    }
    return timing_;
  });
}
HResult TLogEntry::GetNumber(int32_t* v) { return Read(v, [](R& r) { return r.GetSeqNO(); }); }

// ---- Sub-objects ---------------------------------------------------------------------------------

namespace {

// Shared by the sub-objects: like TLogEntry::Read, but it checks and locks the reference the
// sub-object holds, and reports under the given interface's IID.
template <class V, class F>
HResult ReadRecord(const vx::Guid& iid, const vx::Ref<wi::IwiRequest>& request, V* out, F&& read) {
  return plat::SafeCall(
      iid,
      [&] {
        // A sub-object built without a request answers with E_UNEXPECTED instead of dereferencing
        // null.
        if (!request) throw plat::EOleError("No request", plat::E_UNEXPECTED);
        wi::RequestLock lock(request.get());
        *out = read(*request);
      },
      out);
}

}  // namespace

TRequest::TRequest(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, vx::Ref<wi::IwiRequest> request)
    : AutoSelf(lib, dispIid, Table()), request_(std::move(request)) {}

const plat::BindingTable& TRequest::Table() {
  static const auto table = plat::DispatchTable<TRequest>()
                                .propget("RequestLine", &TRequest::GetRequestLine)
                                .propget("Cookies", &TRequest::GetCookies)
                                .propget("Headers", &TRequest::GetHeaders)
                                .propget("PostParams", &TRequest::GetPostParams)
                                .propget("ContentType", &TRequest::GetContentType)
                                .propget("QueryParams", &TRequest::GetQueryParams)
                                .propget("PostDataLength", &TRequest::GetPostDataLength)
                                .propget("RawData", &TRequest::GetRawData)
                                .propget("PostData", &TRequest::GetPostData);
  return table;
}

template <class V, class F>
HResult TRequest::Read(V* out, F&& read) {
  // Errors are reported under IRequest's IID.
  return ReadRecord(IRequest::IID, request_, out, std::forward<F>(read));
}

HResult TRequest::GetRequestLine(vx::WideString* v) {
  return Read(v, [](R& r) { return vx::W(FirstLine(r, /*response=*/false)); });
}
HResult TRequest::GetCookies(vx::Ref<INameValues>* v) {
  return Read(v, [&](R& r) {
    if (!cookies_) {
      auto values = CreateAutoIntfObject<TNameValues>(INameValues::IID);
      // The Cookie header is parsed once; the collection is reused on later calls.
      values->AddFromStrings(*wi::ParseCookieHeader(r.GetCookie()), /*trimmed=*/true);
      cookies_ = vx::Ref<INameValues>(static_cast<INameValuesHelper*>(values.get()));
    }
    return cookies_;
  });
}
HResult TRequest::GetHeaders(vx::Ref<INameValues>* v) {
  return Read(v, [&](R& r) {
    // Takes the request header block with the request line dropped.
    if (!headers_) headers_ = HeaderCollection(CaptureRecord(r).PeekHeaders(/*response=*/false));
    return headers_;
  });
}
HResult TRequest::GetPostParams(vx::Ref<IPostParams>* v) {
  return Read(v, [&](R&) {
    // A collection whose build failed is not kept: the next call tries again.
    if (!postParams_) postParams_ = BuildPostParams();
    // The collection is built on the first call and returned again on later calls.
    return postParams_;
  });
}

// Parses the captured post data by the request's Content-Type header, one post parameter for each
// query item.
vx::Ref<IPostParams> TRequest::BuildPostParams() {
  auto params = CreateAutoIntfObject<TPostParams>(IPostParams::IID);
  auto query = wi::NewWebQuery();
  wi::IwiCaptureRecord& record = CaptureRecord(*request_);  // the caller holds the request's lock
  // Reads through a string stream over the post data, so the record is not changed; with no
  // Content-Type header an empty type is passed.
  query->ReadContentIntoQuery(vx::NewStrStream(record.PeekPostData()).get(),
                              HeaderValue(record.PeekHeaders(/*response=*/false), "Content-Type"));
  // Items keep the order the parser gives them.
  for (int32_t i = 0, n = query->GetCount(); i < n; ++i) {
    const wi::TWebQueryPair item = query->GetItem(i);
    PostParamFields f;
    f.Name = item.Name;
    // A nested multipart part has no text of its own.
    f.Value = item.Value.IsInterface() ? std::string() : vx::VarToAnsi(item.Value);
    f.FileName = item.FileName;
    // Part headers are copied only for items that carry a header object, such as multipart parts.
    if (item.Header) f.Headers = item.Header->GetHeaderText();
    params->AddPostParam(f);
  }
  return vx::Ref<IPostParams>(static_cast<IPostParams*>(params.get()));
}

HResult TRequest::GetContentType(vx::WideString* v) {
  return Read(v, [](R& r) { return vx::W(r.GetRequestContentType()); });
}
HResult TRequest::GetQueryParams(vx::Ref<INameValues>* v) {
  return Read(v, [&](R& r) {
    if (!query_) {
      auto lines = vx::NewStringList();
      // The query is parsed from the object name, the request target as the capture stored it,
      // into name=value lines.
      wi::ParseURLQuery(r.GetOR_ObjectName(), lines.get());
      auto values = CreateAutoIntfObject<TNameValues>(INameValues::IID);
      values->AddFromStrings(*lines);
      query_ = vx::Ref<INameValues>(static_cast<INameValuesHelper*>(values.get()));
    }
    return query_;
  });
}
HResult TRequest::GetPostDataLength(int32_t* v) {
  // The length is cast to int32_t for automation.
  return Read(v, [](R& r) { return static_cast<int32_t>(r.GetSR_OptionalLength()); });
}
HResult TRequest::GetRawData(vx::Variant* v) {
  // The bytes sent on the socket for this request; none gives an empty Variant.
  return Read(v, [](R& r) { return BytesValue(CaptureRecord(r).SocketBytes(/*received=*/false)); });
}
HResult TRequest::GetPostData(vx::Variant* v) {
  // Only the request body, without the request line and headers.
  return Read(v, [](R& r) { return BytesValue(CaptureRecord(r).PeekPostData()); });
}

TResponse::TResponse(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, vx::Ref<wi::IwiRequest> request)
    : AutoSelf(lib, dispIid, Table()), request_(std::move(request)) {}

const plat::BindingTable& TResponse::Table() {
  static const auto table = plat::DispatchTable<TResponse>()
                                .propget("StatusLine", &TResponse::GetStatusLine)
                                .propget("SetCookies", &TResponse::GetSetCookies)
                                .propget("Headers", &TResponse::GetHeaders)
                                .propget("RawData", &TResponse::GetRawData);
  return table;
}

template <class V, class F>
HResult TResponse::Read(V* out, F&& read) {
  return ReadRecord(IResponse::IID, request_, out, std::forward<F>(read));
}

// The status line, such as "HTTP/1.1 200 OK"; empty when no response header was captured.
HResult TResponse::GetStatusLine(vx::WideString* v) {
  return Read(v, [](R& r) { return vx::W(FirstLine(r, /*response=*/true)); });
}
HResult TResponse::GetSetCookies(vx::Ref<ISetCookies>* v) {
  return Read(v, [&](R& r) {
    if (!setCookies_) {
      auto cookies = CreateAutoIntfObject<TSetCookies>(ISetCookies::IID);
      // The parser may return null; the count then stays 0 and an empty collection is kept.
      auto parsed = wi::ParseSetCookieHeaders(r.GetSetCookies());
      for (int32_t i = 0, n = parsed ? parsed->GetCount() : 0; i < n; ++i) {
        auto c = vx::Query<wi::IwiSetCookie>(parsed->GetIntf(i));
        // Items that do not support IwiSetCookie are skipped rather than failing the whole read.
        if (!c) continue;
        cookies->AddSetCookie({c->GetName(), c->GetValue(), c->GetDomain(), c->GetPath(), c->GetExpires()});
      }
      setCookies_ = vx::Ref<ISetCookies>(static_cast<ISetCookiesHelper*>(cookies.get()));
    }
    return setCookies_;
  });
}
HResult TResponse::GetHeaders(vx::Ref<INameValues>* v) {
  return Read(v, [&](R& r) {
    if (!headers_) headers_ = HeaderCollection(CaptureRecord(r).PeekHeaders(/*response=*/true));
    return headers_;
  });
}
HResult TResponse::GetRawData(vx::Variant* v) {
  // The bytes received on the socket, raw as captured; none gives an empty Variant.
  return Read(v, [](R& r) { return BytesValue(CaptureRecord(r).SocketBytes(/*received=*/true)); });
}

TResponseContent::TResponseContent(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid,
                                   vx::Ref<wi::IwiRequest> request)
    : AutoSelf(lib, dispIid, Table()), request_(std::move(request)) {}

const plat::BindingTable& TResponseContent::Table() {
  static const auto table = plat::DispatchTable<TResponseContent>()
                                .method("SaveToFile", &TResponseContent::SaveToFile)
                                .propget("ContentType", &TResponseContent::GetContentType)
                                .propget("Size", &TResponseContent::GetSize)
                                .propget("FromCache", &TResponseContent::GetFromCache)
                                .propget("IsCompressed", &TResponseContent::GetIsCompressed)
                                .propget("ReadLength", &TResponseContent::GetReadLength)
                                .propget("ContentEncoding", &TResponseContent::GetContentEncoding)
                                .propget("CompressionRatio", &TResponseContent::GetCompressionRatio)
                                .propget("IsChunked", &TResponseContent::GetIsChunked)
                                .propget("Data", &TResponseContent::GetData);
  return table;
}

template <class V, class F>
HResult TResponseContent::Read(V* out, F&& read) {
  return ReadRecord(IResponseContent::IID, request_, out, std::forward<F>(read));
}

// The body as the record's content pipeline leaves it, read out into temporaries: the request keeps
// no body members for a script that read it.
std::string TResponseContent::ContentBytes() {
  // Called directly by SaveToFile and GetData, outside Read, so it makes its own null check and
  // takes its own lock.
  if (!request_) throw plat::EOleError("No request", plat::E_UNEXPECTED);
  R& r = *request_;
  wi::RequestLock lock(&r);
  wi::IwiCaptureRecord& record = CaptureRecord(r);
  // 1. The cache file, only when this run's cache keeps it (snapshots from logs name foreign files).
  const std::string file = record.PeekAfterRequestCache()->GetLocalFileName();
  // The cache file is used only when present and usable in this run; otherwise the captured body
  // is read.
  if (!file.empty() && cv::CacheFileUsable(file, 0)) {
    std::ifstream in(file, std::ios::binary);
    if (in) return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  wi::TContentScratch scratch;
  // The scratch object holds what the peek returns only for this call, so the request keeps no
  // body copies.
  const wi::TContentPeek body = record.PeekContent(/*prepared=*/true, scratch);
  // 2. Nothing read.
  if (body.ReadLength <= 0) return {};
  // 3. The decoded body from its start.
  if (!body.Decoded.empty()) return std::string(body.Decoded);
  // 4. The raw body from its current position.
  const int64_t at = body.RawPosition;
  // Example: with 100 raw bytes and RawPosition 40 this gives the last 60; a negative position or
  // one at or past the end gives an empty string.
  return at >= 0 && static_cast<size_t>(at) < body.Raw.size() ? std::string(body.Raw.substr(static_cast<size_t>(at)))
                                                             : std::string();
}

// Saves the body as ContentBytes picks it, to a path resolved for automation saves.
HResult TResponseContent::SaveToFile(const vx::WideString& fileName) {
  return plat::SafeCall(IResponseContent::IID, [&] {
    const std::string file = ResolveAutomationSavePath(vx::WideToUtf8(fileName));
    const std::string bytes = ContentBytes();
    auto stream = vx::NewMemStream();
    // Written through a memory stream so the stream's SaveToFile writes the file in one call.
    stream->WriteString(bytes);
    stream->SaveToFile(file);
  });
}
HResult TResponseContent::GetContentType(vx::WideString* v) {
  // Content type as the capture record derives it, not the raw header value.
  return Read(v, [](R& r) { return vx::W(CaptureRecord(r).PeekDerived().ContentType); });
}
HResult TResponseContent::GetSize(int32_t* v) {
  return Read(v, [](R& r) {
    wi::TContentScratch scratch;
    // Prefers the decoded body size; when nothing was decoded, the record's content length is
    // reported instead.
    const auto size = static_cast<int64_t>(CaptureRecord(r).PeekContent(/*prepared=*/true, scratch).Decoded.size());
    return size > 0 ? static_cast<int32_t>(size) : r.GetContentLength();
  });
}
HResult TResponseContent::GetFromCache(bool* v) { return Read(v, [](R& r) { return r.GetResponseCameFromCache(); }); }
HResult TResponseContent::GetIsCompressed(bool* v) {
  // A response served from the cache never counts as compressed, whatever its flags say.
  return Read(v, [](R& r) { return !r.GetResponseCameFromCache() && r.IsCompressed(); });
}
HResult TResponseContent::GetReadLength(int32_t* v) {
  return Read(v, [](R& r) {
    wi::TContentScratch scratch;
    const int64_t length = CaptureRecord(r).PeekContent(/*prepared=*/true, scratch).ReadLength;
    // Keeps the low 32 bits of the length for the int32_t property.
    return static_cast<int32_t>(static_cast<uint32_t>(length));
  });
}
HResult TResponseContent::GetContentEncoding(vx::WideString* v) {
  return Read(v, [](R& r) { return vx::W(r.GetContentEncoding()); });
}
HResult TResponseContent::GetCompressionRatio(double* v) {
  return Read(v, [](R& r) {
    wi::TContentScratch scratch;
    // The ratio comes from the same content peek as Size and ReadLength.
    return CaptureRecord(r).PeekContent(/*prepared=*/true, scratch).CompressionRatio;
  });
}
HResult TResponseContent::GetIsChunked(bool* v) {
  // Like IsCompressed, a cached response never counts as chunked.
  return Read(v, [](R& r) { return !r.GetResponseCameFromCache() && r.IsChunked(); });
}
// Not routed through Read, because ContentBytes locks the request itself; an empty body gives an
// empty Variant rather than a zero-length array.
HResult TResponseContent::GetData(vx::Variant* v) {
  return plat::SafeCall(
      IResponseContent::IID,
      [&] {
        const std::string bytes = ContentBytes();
        *v = bytes.empty() ? vx::Variant()
                           : plat::MakeByteArray(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      },
      v);
}

}  // namespace oa
