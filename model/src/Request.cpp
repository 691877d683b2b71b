#include "wi/Request.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "PersistRegistration.h"
#include "RequestImpl.h"
#include "vx/CaseFold.h"
#include "vx/GuidText.h"
#include "vx/PropertyBag.h"
#include "vx/SortUtil.h"
#include "vx/TypedStreams.h"
#include "wi/HttpStartLines.h"

namespace wi {

using namespace vx;

VX_DEFINE_EXCEPTION(EWiNetException, vx::Exception);

// ---- Construction and plain operations ----------------------------------------------------------

TwiRequestImpl::TwiRequestImpl() : timing_(NewTimingInfos()) {}

bool TwiRequestImpl::IsFinished() {
  const TwiRequestEvent stage = Get(stage_);
  return stage == re_REQUEST_CLOSE || stage == re_REQUEST_REDIRECT;
}

int32_t TwiRequestImpl::GetVersion() {
  Guard g(mu_);
  if (version_ == 0) version_ = 3;  // records before versioning count as version 3
  return version_;
}

void TwiRequestImpl::SetURL(const std::string& v) {
  Guard g(mu_);
  // A kept miss names the URL it was looked up for.
  if (beforeCacheMiss_ && v != url_) (void)GetBeforeRequestCacheInfo();
  Set(url_, v);
}

Ref<IwiCacheInfo> TwiRequestImpl::GetBeforeRequestCacheInfo() {
  Guard g(mu_);
  if (!beforeCache_) {
    beforeCache_ = NewCacheInfo();
    if (std::exchange(beforeCacheMiss_, false)) SetCacheMiss(url_, beforeCache_.get());
  }
  return beforeCache_;
}

Ref<IwiCacheInfo> TwiRequestImpl::BeforeCacheSnapshot() {
  if (beforeCache_) return beforeCache_;
  auto snapshot = NewCacheInfo();
  if (beforeCacheMiss_) SetCacheMiss(url_, snapshot.get());
  return snapshot;
}

void TwiRequestImpl::SetBeforeRequestCacheInfo(const Ref<IwiCacheInfo>& v) {
  ValidateNotNil(v, "wINetTypes.TwiRequestImpl.SetBeforeRequestCacheInfo", "Value");
  Guard g(mu_);
  beforeCache_ = v;
  beforeCacheMiss_ = false;
  Changed();
}

void TwiRequestImpl::SetAfterRequestCacheInfo(const Ref<IwiCacheInfo>& v) {
  ValidateNotNil(v, "wINetTypes.TwiRequestImpl.SetAfterRequestCacheInfo", "Value");
  Guard g(mu_);
  afterCache_ = v;
  Changed();
}

Ref<IMemoryStream> TwiRequestImpl::GetDecompressContent() { return Made(decompressed_, NewMemStream); }

void TwiRequestImpl::Append(SocketBuffer& bytes, std::string_view data) {
  Guard g(mu_);
  bytes.Append(data);
  Changed();
}

// ---- The capture's access -----------------------------------------------------------------------

std::string_view TwiRequestImpl::SocketBytes(bool received) {
  Guard g(mu_);
  return Bytes(received).View();
}

void TwiRequestImpl::ClearSocketRecv() {
  Guard g(mu_);
  recvBytes_.Clear();
  Changed();
}

void TwiRequestImpl::TrimSocketBytes(bool received) {
  Guard g(mu_);
  Bytes(received).Trim();
}

void TwiRequestImpl::ReadSocketHeaders(bool response) {
  Guard g(mu_);
  const std::string_view data = Bytes(response).View();
  if (data.empty()) return;
  std::vector<std::string_view> lines;
  lines.reserve(32);  // room for a usual block in one allocation
  (void)ReadHttpHeaderLines(data, response, lines);
  if ((response ? responseHeaders_ : requestHeaders_).Assign(lines)) Changed();
}

void TwiRequestImpl::AssignHeaderLines(bool response, std::span<const std::string_view> lines) {
  Guard g(mu_);
  HeaderLines& block = response ? responseHeaders_ : requestHeaders_;
  const auto breaks = [](std::string_view line) { return line.find_first_of("\r\n") != std::string_view::npos; };
  if (std::any_of(lines.begin(), lines.end(), breaks)) {
    const Ref<IStringList>& list = block.List();
    list->Clear();
    for (std::string_view line : lines) list->Add(line);
  } else {
    (void)block.Assign(lines);
  }
  Changed();
}

int32_t TwiRequestImpl::HeaderCount(bool response) {
  Guard g(mu_);
  return Headers(response).Count();
}

std::string TwiRequestImpl::HeaderLine(bool response, int32_t index) {
  Guard g(mu_);
  HeaderLines& lines = Headers(response);
  // Out of range raises the list's own index error.
  if (index < 0 || index >= lines.Count()) return lines.List()->Get(index);
  return lines.Line(index);
}

std::string TwiRequestImpl::HeaderValue(bool response, std::string_view name) {
  Guard g(mu_);
  return Headers(response).Value(name);
}

int64_t TwiRequestImpl::HeaderTextLength(bool response) {
  Guard g(mu_);
  return Headers(response).TextLength();
}

std::string TwiRequestImpl::HeaderText(bool response) {
  Guard g(mu_);
  return Headers(response).Text();
}

Ref<IStringList> TwiRequestImpl::PeekHeaders(bool response) {
  Guard g(mu_);
  return Headers(response).Snapshot();
}

Ref<IMemoryStream> TwiRequestImpl::PeekSocketStream(bool received) {
  Guard g(mu_);
  return Bytes(received).Snapshot();
}

Ref<IwiCacheInfo> TwiRequestImpl::PeekAfterRequestCache() {
  Guard g(mu_);
  return afterCache_ ? afterCache_ : NewCacheInfo();
}

void TwiRequestImpl::LookupBeforeRequestCache(const std::string& url) {
  Guard g(mu_);
  Changed();
  if (beforeCache_ || url != url_) {
    LookupCacheEntry(url, GetBeforeRequestCacheInfo().get());
    return;
  }
  auto probe = NewCacheInfo();
  if (LookupCacheEntry(url, probe.get()))
    beforeCache_ = std::move(probe);
  else
    beforeCacheMiss_ = true;
}

// ---- Persisted form -----------------------------------------------------------------------------

void TwiRequestImpl::WriteObject(ITypedOutputStream& stream) {
  Guard g(mu_);
  static const NoDestructor<PropertyRecordLayout> layout;
  const PropertyPair pairs[] = {
      {"Version", Variant(GetVersion())},
      {"RequestHandle", Variant(requestHandle_)},
      {"ConnectHandle", Variant(connectHandle_)},
      {"OR_ObjectName", Variant(orObjectName_)},
      {"OR_Verb", Variant(orVerb_)},  // the stored method, not the derived one
      {"SR_OptionalLength", Variant(srOptionalLength_)},
      {"SR_Result", Variant(srResult_)},
      {"SR_ErrorCode", Variant(srErrorCode_)},
      {"SR_ErrorMessage", Variant(Rare(&RareTexts::SrErrorMessage))},
      {"RequestRawHeaders", Variant(requestHeaders_.Text())},
      {"ResponseRawHeaders", Variant(responseHeaders_.Text())},
      {"RequestCameFromCache", Variant(requestCameFromCache_)},
      {"ResponseCameFromCache", Variant(responseCameFromCache_)},
      {"OriginCallBack", Variant(originCallBack_)},
      {"IsAsyncConnect", Variant(isAsyncConnect_)},
      {"ObjGUID", Variant(objGuid_)},
      {"TimeStart", Variant(GetTimeStart())},
      {"TimeEnd", Variant(GetTimeEnd())},
      {"URL", Variant(url_)},
      {"RedirectURL", Variant(Rare(&RareTexts::RedirectUrl))},  // the stored target
      {"Request_Stage", Variant(static_cast<uint8_t>(stage_))},
      {"ProcessName", Variant(processName_)},
      {"IE_PageID", Variant(pageId_)},
      {"PageTitle", Variant(GetPageTitle())},
      {"ResponseContent_ReadLength", Variant(readLength_)},
      {"Socket_SendSize", Variant(sendSize_)},
      {"Socket_RecvSize", Variant(recvSize_)},
      {"Socket_RemoteAddr", Variant(remoteAddr_)},
      {"Socket_LocalAddr", Variant(localAddr_)},
      {"Starred", Variant(static_cast<uint8_t>(starred_ ? 1 : 0))},
  };
  layout->Write(stream, pairs);
  // A member not made yet is written as the empty one it stands for.
  const Ref<IwiCacheInfo> before = BeforeCacheSnapshot();
  const Ref<IwiCacheInfo> after = afterCache_ ? afterCache_ : NewCacheInfo();
  const Ref<IMemoryStream> post = postData_ ? postData_ : NewMemStream();
  const Ref<IMemoryStream> sent = sendBytes_.Snapshot(), received = recvBytes_.Snapshot();
  for (IInterface* child : {static_cast<IInterface*>(before.get()), static_cast<IInterface*>(after.get()),
                            static_cast<IInterface*>(timing_.get()), static_cast<IInterface*>(post.get()),
                            static_cast<IInterface*>(sent.get()), static_cast<IInterface*>(received.get())})
    stream.WriteObject(GetPersist(child).get());
}

namespace {

constexpr std::string_view kMemStreamName = "vx.MemStream";

// Reads one child slot into its member. Records are outside input: the slot admits only the
// member's class (anything else is refused before an object is made, so a record cannot hold a
// record); a nil leaves the member as it is, and so does a back-reference to another object.
void ReadChildInto(ITypedInputStream& stream, IInterface* member, std::string_view persistName) {
  const std::string_view allowed[] = {persistName};
  (void)stream.ReadObjectIntoOf(GetPersist(member).get(), allowed);
}

// True when the snapshot holds nothing but, maybe, the URL (what a new snapshot or a kept cache miss
// for the URL stands for).
bool HoldsOnlyUrl(IwiCacheInfo& c, std::string_view url) {
  return !c.GetURLInCache() && !c.GetDeleted() && c.GetEntryType() == 0 && c.GetUseCount() == 0 &&
         c.GetHitRate() == 0 && c.GetFileSize() == 0 && c.GetExemptDelta() == 0 && c.GetLastSyncTime().Days == 0 &&
         c.GetLastModifiedTime().Days == 0 && c.GetLastAccessTime().Days == 0 && c.GetExpireTime().Days == 0 &&
         c.GetHeaderInfo().empty() && c.GetLocalFileName().empty() && c.GetFileExtension().empty() &&
         c.GetSourceUrlName() == url;
}

// Reads a socket stream's slot into the compact bytes of a new record (bytes already there are read
// into as their stream, so a nil slot leaves them as they are).
void ReadSocketBytesInto(ITypedInputStream& stream, SocketBuffer& bytes) {
  if (bytes.HasStream() || bytes.Size() > 0) {
    ReadChildInto(stream, bytes.Stream().get(), kMemStreamName);
    return;
  }
  const auto read = NewMemStream();
  ReadChildInto(stream, read.get(), kMemStreamName);
  bytes.Clear();
  bytes.Append(std::string_view(static_cast<const char*>(read->GetMemory()), static_cast<size_t>(read->GetSize())));
}

// Starred is true only for a stored 1; any other value (another number, text) is false.
bool StarredValue(const Variant& v) {
  try {
    return VarToInt64(v) == 1;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

void TwiRequestImpl::ReadObject(ITypedInputStream& stream) {
  Guard g(mu_);
  const auto record = PropertyRecord::Read(stream);
  version_ = VarToInt32(record.Get("Version"));
  requestHandle_ = VarToInt32(record.Get("RequestHandle"));
  connectHandle_ = VarToInt32(record.Get("ConnectHandle"));
  orObjectName_ = VarToAnsi(record.Get("OR_ObjectName"));
  orVerb_ = VarToAnsi(record.Get("OR_Verb"));
  srOptionalLength_ = VarToUInt32(record.Get("SR_OptionalLength"));
  srResult_ = VarToBool(record.Get("SR_Result"));
  srErrorCode_ = VarToUInt32(record.Get("SR_ErrorCode"));
  SetRare(&RareTexts::SrErrorMessage, VarToAnsi(record.Get("SR_ErrorMessage")));
  requestHeaders_.SetText(VarToAnsi(record.Get("RequestRawHeaders")));
  responseHeaders_.SetText(VarToAnsi(record.Get("ResponseRawHeaders")));
  requestCameFromCache_ = VarToBool(record.Get("RequestCameFromCache"));
  responseCameFromCache_ = VarToBool(record.Get("ResponseCameFromCache"));
  originCallBack_ = VarToInt32(record.Get("OriginCallBack"));
  isAsyncConnect_ = VarToBool(record.Get("IsAsyncConnect"));
  objGuid_ = VarToAnsi(record.Get("ObjGUID"));
  timeStart_ = VarToDateTime(record.Get("TimeStart"));
  timeEnd_ = VarToDateTime(record.Get("TimeEnd"));
  url_ = VarToAnsi(record.Get("URL"));
  SetRare(&RareTexts::RedirectUrl, VarToAnsi(record.Get("RedirectURL")));
  // A stage beyond the known ones (a damaged or newer log) counts as closed.
  const int64_t stage = VarToInt64(record.Get("Request_Stage"));
  stage_ = stage >= 0 && stage <= kLastRequestStage ? static_cast<TwiRequestEvent>(stage) : re_REQUEST_CLOSE;
  processName_ = VarToAnsi(record.Get("ProcessName"));
  pageId_ = VarToUInt32(record.Get("IE_PageID"));
  SetRare(&RareTexts::PageTitle, VarToAnsi(record.Get("PageTitle")));
  readLength_ = VarToInt64(record.Get("ResponseContent_ReadLength"));
  sendSize_ = VarToUInt32(record.Get("Socket_SendSize"));
  recvSize_ = VarToUInt32(record.Get("Socket_RecvSize"));
  // Logs written before these keys existed load with empty addresses and no star.
  if (record.Has("Socket_RemoteAddr")) remoteAddr_ = VarToAnsi(record.Get("Socket_RemoteAddr"));
  if (record.Has("Socket_LocalAddr")) localAddr_ = VarToAnsi(record.Get("Socket_LocalAddr"));
  if (record.Has("Starred")) starred_ = StarredValue(record.Get("Starred"));
  // Members not made yet are read into temporaries and kept only when they hold something: most
  // logged requests have empty snapshots (or a before-request miss) and no post data, which a record
  // keeps without objects.
  if (beforeCache_) {
    ReadChildInto(stream, beforeCache_.get(), kCacheInfoPersistName);
  } else {
    const Ref<IwiCacheInfo> read = BeforeCacheSnapshot();
    ReadChildInto(stream, read.get(), kCacheInfoPersistName);
    beforeCacheMiss_ = !url_.empty() && HoldsOnlyUrl(*read, url_);
    if (!beforeCacheMiss_ && !HoldsOnlyUrl(*read, "")) beforeCache_ = read;
  }
  const Ref<IwiCacheInfo> after = afterCache_ ? afterCache_ : NewCacheInfo();
  ReadChildInto(stream, after.get(), kCacheInfoPersistName);
  if (!HoldsOnlyUrl(*after, "")) afterCache_ = after;
  ReadChildInto(stream, timing_.get(), kTimingInfosPersistName);
  const Ref<IMemoryStream> post = postData_ ? postData_ : NewMemStream();
  ReadChildInto(stream, post.get(), kMemStreamName);
  if (post->GetSize() > 0) postData_ = post;
  ReadSocketBytesInto(stream, sendBytes_);
  ReadSocketBytesInto(stream, recvBytes_);
  requestHeaders_.Share();
  responseHeaders_.Share();
  Changed();
}

// ---- Factory, comparer, stages, addresses -------------------------------------------------------

std::string NewGuidText() {
  std::array<uint8_t, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWiNetException(Format("wINetTypes.NewGuidText: no random bytes: %s", SysErrorMessage(errno)));
    }
    got += static_cast<size_t>(n);
  }
  vx::MarkRandomGuid(b);
  char text[vx::kGuidTextLength + 1];
  return std::string(vx::FormatGuidText(b, text));
}

Ref<IwiRequest> NewRequest(bool assignGuid) {
  auto r = MakeRef<TwiRequestImpl>();
  if (assignGuid) r->SetObjGUID(NewGuidText());
  return r;
}

namespace {

class TwiRequestCompare : public TInterfacedObject, public virtual IObjectCompare {
 public:
  int32_t Compare(IInterface* obj1, IInterface* obj2) override {
    auto a = Query<IwiRequest>(obj1), b = Query<IwiRequest>(obj2);
    ValidateNotNil(a, "wINetTypes.TwiRequestCompare.Compare", "Obj1");
    ValidateNotNil(b, "wINetTypes.TwiRequestCompare.Compare", "Obj2");
    return CompareInteger(a->GetSeqNO(), b->GetSeqNO());
  }
};

constexpr std::string_view kStageTexts[] = {"REQUEST_OPEN",     "REQUEST_SEND",  "REQUEST_SENT",
                                            "REQUEST_COMPLETE", "REQUEST_CLOSE", "REQUEST_REDIRECT"};

}  // namespace

Ref<IObjectCompare> GetRequestComparer() {
  // Holds no state, so one instance serves every thread for the life of the process.
  static const Ref<IObjectCompare> comparer = MakeRef<TwiRequestCompare>();
  return comparer;
}

std::string RequestStageToStr(TwiRequestEvent stage) {
  return std::string(kStageTexts[stage <= kLastRequestStage ? stage : re_REQUEST_CLOSE]);
}

TwiRequestEvent StrToRequestStage(std::string_view text) {
  for (uint8_t i = 0; i <= kLastRequestStage; ++i)
    if (SameTextAscii(text, kStageTexts[i])) return static_cast<TwiRequestEvent>(i);
  return re_REQUEST_CLOSE;
}

namespace {

int DigitValue(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  return d < base ? d : -1;
}

// The platform's integer parse of a port: blanks, a sign, '$' or "0x" for hexadecimal, digits; it
// stops at the first bad character with the value so far. An overflowing value counts as no number.
int32_t ParsePort(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    const int d = DigitValue(s[i], base);
    if (d < 0) break;
    value = value * base + d;
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

HostPort SplitAddressPort(std::string_view addr) {
  HostPort r;
  if (!addr.empty() && addr[0] == '[') {
    // "[v6]:port", as the hook library writes IPv6 addresses.
    const size_t close = addr.find(']');
    if (close != std::string_view::npos) {
      r.Host = std::string(addr.substr(1, close - 1));
      if (close + 1 < addr.size() && addr[close + 1] == ':') r.Port = ParsePort(addr.substr(close + 2));
      return r;
    }
  }
  const size_t colon = addr.find(':');
  if (colon == std::string_view::npos) return r;
  r.Host = std::string(addr.substr(0, colon));
  r.Port = ParsePort(addr.substr(colon + 1));
  return r;
}

// ---- Module start-up ----------------------------------------------------------------------------

void RegisterRequest() {
  RegisterInterface<IwiRequest>("IwiRequest");
  RegisterInterface<IwiRequestMgr>("IwiRequestMgr");
  RegisterExceptionClass(EWiNetException::StaticClass());
  // Records made while a log is read get their GUID from the stream.
  PersistManager()->RegisterObjectProc(kRequestPersistName,
                                       [] { return Ref<IPersistObject>(MakeRef<TwiRequestImpl>()); });
  (void)GetRequestComparer();
}

void UnregisterRequest() noexcept { UnregisterPersistQuietly(kRequestPersistName, "wINetTypes.finalization"); }

}  // namespace wi
