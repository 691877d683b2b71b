// Values the request derives from its fields, and the content pipeline that turns the received
// bytes into response headers, a raw body and a decoded body.
//
// Every operation here holds the request's lock for its whole run, so the pipeline never sees the
// intake thread half-way through an append.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "RequestImpl.h"
#include "vx/CaseFold.h"
#include "vx/StreamAdapters.h"
#include "vx/SysUtil.h"
#include "vx/ZLibStreams.h"
#include "wi/HttpHeader.h"
#include "wi/MimeTable.h"
#include "wi/RequestGroups.h"
#include "wi/WinInetUtil.h"

namespace wi {

using namespace vx;

namespace {

// A decimal integer as the platform parses it for header values (an optional sign, digits only,
// 32 bits); nothing when the text is anything else.
std::optional<int32_t> ParseDecimal(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

// The stored time when set, else the stamp's tick as a date-time (0 when the stamp is unset too).
DateTime TimeOrTick(DateTime stored, uint32_t tick) {
  if (stored.Days > 0) return stored;
  if (tick != 0) return TickCountToDateTime(tick);
  return stored;
}

std::string TrimmedValue(const HeaderLines& lines, std::string_view name) { return TrimText(lines.Value(name)); }

bool IsCompressedEncoding(std::string_view encoding) {
  const std::string enc = TrimText(encoding);
  return SameTextAscii(enc, "GZIP") || SameTextAscii(enc, "deflate");
}

bool IsChunkedEncoding(std::string_view transferEncoding) {
  return SameTextAscii(TrimText(transferEncoding), "chunked");
}

void CopyAll(IMemoryStream* from, IMemoryStream* to) {
  to->Clear();
  to->WriteString(from->AsString());
  to->SetPosition(0);
}

}  // namespace

// ---- Header-derived values ----------------------------------------------------------------------

Ref<IStringList> TwiRequestImpl::GetRequestHeaders() {
  Guard g(mu_);
  return Headers(/*response=*/false).List();
}

Ref<IStringList> TwiRequestImpl::GetResponseHeaders() {
  Guard g(mu_);
  return Headers(/*response=*/true).List();
}

std::string TwiRequestImpl::GetOR_Verb() {
  Guard g(mu_);
  if (!orVerb_.empty()) return orVerb_;
  const HeaderLines& lines = Headers(/*response=*/false);
  if (lines.Count() == 0) return orVerb_;
  return SplitStartLine(lines.Line(0)).Part1;
}

std::string TwiRequestImpl::GetCookie() {
  Guard g(mu_);
  return Headers(/*response=*/false).Value("Cookie");
}

std::string TwiRequestImpl::GetContentEncoding() {
  Guard g(mu_);
  return Headers(/*response=*/true).Value("Content-Encoding");
}

bool TwiRequestImpl::IsCompressed() { return IsCompressedEncoding(GetContentEncoding()); }

bool TwiRequestImpl::IsChunked() {
  Guard g(mu_);
  return IsChunkedEncoding(Headers(/*response=*/true).Value("Transfer-Encoding"));
}

std::string TwiRequestImpl::GetRequestContentType() {
  Guard g(mu_);
  return SplitContentType(TrimmedValue(Headers(/*response=*/false), "Content-Type")).first;
}

std::string TwiRequestImpl::GetSetCookies() {
  Guard g(mu_);
  const HeaderLines& lines = Headers(/*response=*/true);
  std::string out;
  const int32_t n = lines.Count();
  for (int32_t i = 0; i < n; ++i) {
    const std::string item = lines.Line(i);
    const size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    if (SameTextAscii(TrimText(std::string_view(item).substr(0, colon)), "Set-Cookie"))
      out.append(item, colon + 1).append("\r\n");
  }
  return out;
}

std::string TwiRequestImpl::GetRedirectURL() {
  Guard g(mu_);
  if (!IsIEAddon() && Rare(&RareTexts::RedirectUrl).empty()) {
    std::string location = Headers(/*response=*/true).Value("Location");
    if (!location.empty()) SetRare(&RareTexts::RedirectUrl, std::move(location));
  }
  return Rare(&RareTexts::RedirectUrl);
}

void TwiRequestImpl::SetResponseRawHeaders(std::string_view text) {
  Guard g(mu_);
  responseHeaders_.SetText(text);
  // A response served from the cache shows as "304 Not Modified" rather than the stored "200".
  if (responseHeaders_.Count() > 0 && responseCameFromCache_) {
    const std::string first = responseHeaders_.Line(0);
    const size_t blank = first.find(' ');
    const std::string prefix = blank == std::string::npos ? std::string() : first.substr(0, blank + 1);
    const std::string_view rest = std::string_view(first).substr(prefix.size());
    if (rest.size() >= 4 && SameTextAscii(rest.substr(0, 4), "200 "))
      responseHeaders_.List()->Put(0, prefix + "304 Not Modified");
  }
  Changed();
}

// ---- Status and content type (cached per revision) ----------------------------------------------

const TwiRequestImpl::DerivedValues& TwiRequestImpl::Derived() {
  // Callers hold mu_. The revision moves with every change, so a stale entry is never used; the
  // values are computed together because grids ask for them together.
  (void)Headers(/*response=*/true);  // a dropped trailing empty line moves the revision first
  if (derived_ && derived_->Revision == GetRevision()) return *derived_;
  DerivedValues d = ComputeDerived();
  if (!derived_) derived_ = std::make_unique<DerivedValues>();
  *derived_ = std::move(d);
  return *derived_;
}

TDerivedPeek TwiRequestImpl::PeekDerived() {
  Guard g(mu_);
  (void)Headers(/*response=*/true);
  DerivedValues d = derived_ && derived_->Revision == GetRevision() ? *derived_ : ComputeDerived();
  return {std::move(d.StatusText), d.StatusCode, std::move(d.ContentType)};
}

TwiRequestImpl::DerivedValues TwiRequestImpl::ComputeDerived() {
  const HeaderLines& lines = Headers(/*response=*/true);
  DerivedValues d;
  d.Revision = GetRevision();

  if (!srResult_)
    d.StatusText = Rare(&RareTexts::SrErrorMessage);
  else if (lines.Count() > 0) {
    const std::string first = lines.Line(0);
    const size_t blank = first.find(' ');
    d.StatusText = blank == std::string::npos ? first : first.substr(blank + 1);
  }
  if (requestCameFromCache_) d.StatusText = "(Cache)";

  d.StatusCode = -1;
  if (lines.Count() > 0) {
    const size_t blank = d.StatusText.find(' ');
    if (blank != std::string::npos)
      d.StatusCode = ParseDecimal(TrimText(std::string_view(d.StatusText).substr(0, blank + 1))).value_or(-1);
    else if (srResult_ && !requestCameFromCache_ && IsHTTPStartLine(lines.Line(0), /*isResponse=*/true))
      d.StatusCode = ParseDecimal(TrimText(d.StatusText)).value_or(-1);  // "HTTP/1.1 200": no reason phrase
  }

  std::string type;
  if (nonHttpResponse_)
    type = "text/html";
  else {
    if (lines.HasName("Content-Type")) type = lines.Value("Content-Type");
    if (type.empty() && responseCameFromCache_) {
      const auto after = afterCache_ ? afterCache_ : NewCacheInfo();
      auto cached = NewStringListFromText(after->GetHeaderInfo());
      cached->SetNameValueSeparator(':');
      type = cached->GetValue("Content-Type");
      if (type.empty()) type = GetMimeType(after->GetLocalFileName());
    }
    if (type.empty() && !url_.empty()) type = MimeTable().FindMimeType(url_);
    if (const size_t semi = type.find(';'); semi != std::string::npos) type.resize(semi);
    if (type.empty()) type = "(None)";
  }
  d.ContentType = TrimText(type);
  return d;
}

std::string TwiRequestImpl::GetStatusText() {
  Guard g(mu_);
  return Derived().StatusText;
}

int32_t TwiRequestImpl::GetStatusCode() {
  Guard g(mu_);
  return Derived().StatusCode;
}

std::string TwiRequestImpl::GetContentType() {
  Guard g(mu_);
  return Derived().ContentType;
}

// ---- Sizes and times ----------------------------------------------------------------------------

int32_t TwiRequestImpl::GetContentLength() {
  Guard g(mu_);
  try {
    int32_t result = 0;
    const HeaderLines& lines = Headers(/*response=*/true);
    if (lines.HasName("Content-Length")) {
      const std::string text = TrimmedValue(lines, "Content-Length");
      const auto n = ParseDecimal(text);
      if (!n) throw EConvertError(Format("'%s' is not a valid integer value", text));
      result = *n;
    }
    if (result == 0 && afterCache_ && afterCache_->GetURLInCache())
      result = static_cast<int32_t>(afterCache_->GetFileSize());
    if (result == 0 && IsFinished() && readLength_ > 0) result = static_cast<int32_t>(SizeOf(decompressed_));
    return result;
  } catch (const Exception& e) {
    Trace("GetContentLength Error:" + e.Message());
    return -1;
  }
}

int32_t TwiRequestImpl::GetResponseSize() {
  if (UseSocketStreams()) return static_cast<int32_t>(Get(recvSize_));
  return GetContentLength();
}

int32_t TwiRequestImpl::GetReceivedSize() {
  Guard g(mu_);
  int64_t size = recvSize_;
  if (size == 0) size = recvBytes_.Size();
  if (size == 0 && !IsSocketCaptureAvailable()) size = SizeOf(content_);
  return static_cast<int32_t>(size);
}

int32_t TwiRequestImpl::GetSentSize() {
  Guard g(mu_);
  int64_t size = sendSize_;
  if (size == 0) size = sendBytes_.Size();
  if (size == 0 && !IsSocketCaptureAvailable()) size = GetPostData()->GetSize() + requestHeaders_.TextLength();
  return static_cast<int32_t>(size);
}

namespace {

double CompressionRatio(bool fromCache, int64_t decoded, bool compressed, int64_t readLength) {
  if (fromCache || decoded == 0 || !compressed) return 0;
  return static_cast<double>(decoded - readLength) / static_cast<double>(decoded);
}

}  // namespace

double TwiRequestImpl::GetCompressionRatio() {
  Guard g(mu_);
  const int64_t decoded = SizeOf(decompressed_);
  return CompressionRatio(responseCameFromCache_, decoded, decoded != 0 && IsCompressed(), readLength_);
}

// A request with a stored time (one loaded from a log) keeps the times of its own record: its
// ticks were taken on another boot of another machine and say nothing against this clock, and an
// unfinished one stays without an end.
DateTime TwiRequestImpl::GetTimeStart() {
  Guard g(mu_);
  if (timeEnd_.Days > 0) return timeStart_;
  return TimeOrTick(timeStart_, timing_->GetStartTick());
}

DateTime TwiRequestImpl::GetTimeEnd() {
  Guard g(mu_);
  if (timeStart_.Days > 0) return timeEnd_;
  return TimeOrTick(timeEnd_, timing_->GetRequestComplete());
}

int32_t TwiRequestImpl::GetDuration() {
  Guard g(mu_);
  const DateTime end = GetTimeEnd(), start = GetTimeStart();
  if (end.Days == 0 || start.Days > end.Days) return 0;
  // Rounded: the times are whole milliseconds, and their difference in days is not exact.
  const double ms = std::round((end.Days - start.Days) * 86400000.0);
  if (!(ms >= 0)) return 0;  // a time that is no number (a damaged record or log)
  return ms > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(ms);
}

std::string TwiRequestImpl::GetPageTitle() {
  Guard g(mu_);
  // The page group's name, looked up once: the browser names the page after the request began.
  if (Rare(&RareTexts::PageTitle).empty())
    if (auto pages = WebPageInfoMgr())
      if (auto page = pages->Find(Variant(pageId_))) SetRare(&RareTexts::PageTitle, page->GetName());
  return Rare(&RareTexts::PageTitle);
}

// ---- Post data ----------------------------------------------------------------------------------

Ref<IMemoryStream> TwiRequestImpl::GetPostData() {
  Guard g(mu_);
  Made(postData_, NewMemStream);
  if (IsIEAddon() || srOptionalLength_ == 0 || postData_->GetSize() == srOptionalLength_) return postData_;
  // Rebuilt from the sent bytes after the header block, each time the sizes disagree: the stream is
  // emptied first, so more bytes arriving never duplicate what was copied before. The body starts
  // where the header reader found the end of the block (bare LF line ends included).
  const std::string_view sent = sendBytes_.View();
  std::vector<std::string_view> scratch;
  const size_t bodyStart = sent.empty() ? 0 : ReadHttpHeaderLines(sent, /*isResponse=*/false, scratch);
  postData_->Clear();
  if (bodyStart < sent.size()) postData_->WriteString(sent.substr(bodyStart));
  postData_->SetPosition(0);
  srOptionalLength_ = static_cast<uint32_t>(postData_->GetSize());
  Changed();
  return postData_;
}

// ---- Content pipeline ---------------------------------------------------------------------------

void TwiRequestImpl::PrepareContent() {
  Guard g(mu_);
  if (!IsFinished()) return;
  if (IsIEAddon() && recvBytes_.Size() == 0) {
    // The add-on's producer filled headers and raw body itself. Without socket capture the body is
    // what the browser read through WinINet, which hands it over de-chunked: de-chunking it again
    // would corrupt a body that happens to look like chunk framing.
    if (!UseSocketStreams()) rawDechunked_ = true;
    if (GetDecompressContent()->GetSize() == 0) DecompressContent();
    return;
  }
  const std::string_view received = recvBytes_.View();
  size_t bodyStart = 0;
  if (!received.empty()) {
    std::vector<std::string_view> lines;
    bodyStart = ReadHttpHeaderLines(received, /*isResponse=*/true, lines);
    responseHeaders_.Assign(lines);
  }
  Changed();
  if (bodyStart != received.size()) {
    Made(content_, NewMemStream);
    content_->Clear();
    if (bodyStart < received.size()) content_->WriteString(received.substr(bodyStart));
    content_->SetPosition(0);
    readLength_ = content_->GetSize();
    rawDechunked_ = false;
  }
  DecompressContent();
}

namespace {

// The plain size a gzip member announces in its last four bytes (modulo 4 GiB), as a capacity hint.
int64_t GzipSizeHint(const std::string& raw) {
  if (raw.size() < 18) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data() + raw.size() - 4);
  return int64_t{p[0]} | int64_t{p[1]} << 8 | int64_t{p[2]} << 16 | int64_t{p[3]} << 24;
}

// The decoded bytes up to a limit; the byte past it ends the decode (TDecodeCut).
struct TDecodeCut {};
class TLimitedStream : public TStream {
 public:
  TLimitedStream(TStream& dest, int64_t limit) : dest_(dest), room_(limit) {}
  int32_t Read(void* buffer, int32_t count) override { return dest_.Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count > room_) {
      dest_.WriteBuffer(buffer, static_cast<int32_t>(room_));
      room_ = 0;
      throw TDecodeCut{};
    }
    dest_.WriteBuffer(buffer, count);
    room_ -= count;
    return count;
  }
  int64_t Seek(int64_t offset, int origin) override { return dest_.Seek(offset, origin); }
  int64_t GetSize() override { return dest_.GetSize(); }

 private:
  TStream& dest_;
  int64_t room_;
};

// Decodes the raw body as gzip or deflate into the decoded body, as decoding it in place would: a
// failure leaves the decoded body a copy of the raw body, except past a size limit (the decode cap,
// or kMaxDecodeRatio times the raw size), where the bytes decoded up to it are kept. Either way the
// failure is traced under the routine's name with the raw size, and nothing is raised. True when
// the body was cut at a limit.
bool DecodeBody(IMemoryStream* raw, IMemoryStream* decoded, bool gzip) {
  const int64_t rawSize = raw->GetSize();
  const int64_t cap = GetMaxInflatedSize();
  const int64_t limit = std::min(cap, std::max(kMinDecodeLimit, rawSize * kMaxDecodeRatio));
  std::string bytes = raw->AsString();
  decoded->Clear();
  // The announced size is outside input: never reserve beyond what the body may decode to.
  if (gzip) decoded->SetCapacity(std::min(GzipSizeHint(bytes), limit));
  TStringStream source(std::move(bytes));
  bool cut = false;
  try {
    TPlatformRandomStream dest{Ref<IRandomStream>(decoded)};
    TLimitedStream limited(dest, limit < cap ? limit : cap + 1);  // the cap itself raises
    if (gzip)
      DecompressGZipStreamTo(&source, &limited);
    else
      DecompressStream(&source, &limited);
  } catch (const TDecodeCut&) {
    TraceFmt("%s%lld decoded past %lld bytes",
             gzip ? "GZipDecompress(FDecompressContent):" : "InflateStream(FDecompressContent):",
             static_cast<long long>(rawSize), static_cast<long long>(limit));
    cut = true;
  } catch (const Exception& e) {
    TraceFmt("%s%lld %s", gzip ? "GZipDecompress(FDecompressContent):" : "InflateStream(FDecompressContent):",
             static_cast<long long>(rawSize), e.Message());
    if (decoded->GetSize() < cap - kZLibBufferSize)
      CopyAll(raw, decoded);
    else
      cut = true;
  }
  decoded->SetPosition(0);
  return cut;
}

// Turns the raw body into the decoded body: de-chunked in place first when chunked and not
// de-chunked yet (a chunk header that does not parse leaves the decoded body empty), then decoded by
// the encoding (trimmed) or copied. True when the decoded body was cut at a limit.
bool DecodeContent(IMemoryStream* raw, IMemoryStream* decoded, bool chunked, bool& dechunked,
                   std::string_view encoding) {
  Ref<IHttpChunkedInStream> reader;
  // The add-on path decodes a raw body it already de-chunked again only when the decoded body is
  // empty; de-chunking it twice would corrupt it, so it is done once.
  if (chunked && !dechunked) {
    auto copy = NewMemStream();
    CopyAll(raw, copy.get());
    reader = NewHttpChunkedInStream(copy->AsBufInStream());
    raw->Clear();
    dechunked = true;
    try {
      CopyStream(static_cast<IInputStream*>(reader.get()), static_cast<IOutputStream*>(raw));
    } catch (const EvxReadChunkHeader&) {
      raw->SetPosition(0);
      decoded->Clear();
      return false;
    }
    raw->SetPosition(0);
  }
  bool cut = false;
  if (SameTextAscii(encoding, "GZIP"))
    cut = DecodeBody(raw, decoded, /*gzip=*/true);
  else if (SameTextAscii(encoding, "deflate"))
    cut = DecodeBody(raw, decoded, /*gzip=*/false);
  else
    CopyAll(raw, decoded);
  if (reader) {
    try {
      reader->Finish();
    } catch (const Exception& e) {
      TraceFmt("lChunkReader Error:%lld %s", static_cast<long long>(raw->GetSize()), e.Message());
    }
  }
  return cut;
}

std::string_view BytesOf(const Ref<IMemoryStream>& stream) {
  const int64_t size = stream ? stream->GetSize() : 0;
  if (size <= 0) return {};
  return {static_cast<const char*>(stream->GetMemory()), static_cast<size_t>(size)};
}

}  // namespace

void TwiRequestImpl::DecompressContent() {
  Guard g(mu_);
  if (readLength_ <= 0 || SizeOf(content_) == 0) return;
  Changed();
  const bool chunked = IsChunked();
  DecodeContent(content_.get(), GetDecompressContent().get(), chunked, rawDechunked_,
                TrimText(GetContentEncoding()));
}

namespace {

// The raw body PrepareContent reads out of the received bytes (the response lines into lines), or
// nothing when they hold none and the present body stands.
std::optional<std::string_view> PreparedRawBody(std::string_view received, std::vector<std::string_view>& lines) {
  if (received.empty()) return std::nullopt;
  const size_t bodyStart = ReadHttpHeaderLines(received, /*isResponse=*/true, lines);
  if (bodyStart == received.size()) return std::nullopt;
  return bodyStart < received.size() ? received.substr(bodyStart) : std::string_view();
}

}  // namespace

// PrepareContent and DecompressContent run on copies: the received bytes are read into views, and a
// body is copied into the scratch streams only when it needs de-chunking or decoding.
TContentPeek TwiRequestImpl::PeekContent(bool prepared, TContentScratch& scratch) {
  Guard g(mu_);
  TContentPeek peek;
  peek.ReadLength = readLength_;
  peek.Decoded = BytesOf(decompressed_);
  peek.Raw = BytesOf(content_);
  peek.RawPosition = content_ ? content_->GetPosition() : 0;
  peek.CompressionRatio = GetCompressionRatio();
  if (!prepared || !IsFinished()) return peek;

  bool dechunked = rawDechunked_;
  // The response lines PrepareContent reads out of the received bytes; the present ones without.
  std::vector<std::string_view> lines;
  const std::string_view received = recvBytes_.View();
  const bool addOnBody = IsIEAddon() && received.empty();
  if (addOnBody) {
    if (!UseSocketStreams()) dechunked = true;
    if (!peek.Decoded.empty()) return peek;
  } else if (const auto body = PreparedRawBody(received, lines)) {
    peek.Raw = *body;
    peek.RawPosition = 0;
    peek.ReadLength = static_cast<int64_t>(peek.Raw.size());
    dechunked = false;
  }
  const auto value = [&](std::string_view name) {
    return !addOnBody && !received.empty() ? HeaderLinesValue(lines, name) : responseHeaders_.Value(name);
  };
  if (peek.ReadLength <= 0 || peek.Raw.empty()) return peek;
  const std::string encoding = TrimText(value("Content-Encoding"));
  const bool chunked = IsChunkedEncoding(value("Transfer-Encoding")) && !dechunked;
  if (chunked || IsCompressedEncoding(encoding)) {
    scratch.Raw = NewMemStream();
    scratch.Raw->WriteString(peek.Raw);
    scratch.Raw->SetPosition(peek.RawPosition);
    scratch.Decoded = NewMemStream();
    peek.DecodedCut = DecodeContent(scratch.Raw.get(), scratch.Decoded.get(), chunked, dechunked, encoding);
    peek.Raw = BytesOf(scratch.Raw);
    peek.RawPosition = scratch.Raw->GetPosition();
    peek.Decoded = BytesOf(scratch.Decoded);
  } else {
    peek.Decoded = peek.Raw;  // the copy the pipeline makes of a plain body
  }
  peek.CompressionRatio = CompressionRatio(responseCameFromCache_, static_cast<int64_t>(peek.Decoded.size()),
                                           IsCompressedEncoding(encoding), peek.ReadLength);
  return peek;
}

int64_t TwiRequestImpl::PeekReadLength() {
  Guard g(mu_);
  if (!IsFinished()) return readLength_;
  std::vector<std::string_view> lines;
  const auto body = PreparedRawBody(recvBytes_.View(), lines);
  return body ? static_cast<int64_t>(body->size()) : readLength_;
}

int64_t BodyReadLength(IwiRequest& request) {
  if (auto* record = QueryPtr<IwiCaptureRecord>(&request)) return record->PeekReadLength();
  return request.GetResponseContent_ReadLength();
}

std::string TwiRequestImpl::PeekPostData() { return std::string(PeekPostDataView()); }

std::string_view TwiRequestImpl::PeekPostDataView() {
  Guard g(mu_);
  const std::string_view made = BytesOf(postData_);
  if (IsIEAddon() || srOptionalLength_ == 0 || made.size() == srOptionalLength_) return made;
  const std::string_view sent = sendBytes_.View();
  std::vector<std::string_view> scratch;
  const size_t bodyStart = sent.empty() ? 0 : ReadHttpHeaderLines(sent, /*isResponse=*/false, scratch);
  return bodyStart < sent.size() ? sent.substr(bodyStart) : std::string_view();
}

// ---- Save-as name -------------------------------------------------------------------------------

namespace {

constexpr std::string_view kInvalidFileNameChars = "\\/:*?<>|,\"";
constexpr std::string_view kFallbackFileName = "content";
constexpr size_t kMaxFileName = 255;

void ReplaceAllNoCase(std::string& s, std::string_view what) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.size() - i >= what.size() && SameTextAscii(std::string_view(s).substr(i, what.size()), what)) {
      i += what.size();
    } else {
      out += s[i++];
    }
  }
  s = std::move(out);
}

// The name as one safe path component: no separators, NUL or control characters, never "", "."
// or "..", at most 255 bytes with its extension kept; anything else becomes "content".
std::string SafeFileName(std::string name) {
  std::string out;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || kInvalidFileNameChars.find(c) != std::string_view::npos) continue;
    out += c;
  }
  out = TrimText(out);
  if (out.size() > kMaxFileName) {
    const size_t dot = out.rfind('.');
    const size_t ext = dot == std::string::npos ? 0 : out.size() - dot;
    if (ext >= kMaxFileName) return std::string(kFallbackFileName);
    out = TrimText(out.substr(0, kMaxFileName - ext)) + out.substr(out.size() - ext);
  }
  if (out.empty() || out == "." || out == "..") return std::string(kFallbackFileName);
  return out;
}

}  // namespace

std::string GetRequestFileName(IwiRequest* request) {
  ValidateNotNil(request, "wINetTypes.GetRequestFileName", "Request");
  RequestLock lock(request);
  std::string n = TrimText(request->GetOR_ObjectName());
  for (char& c : n)
    if (c == '/') c = '\\';
  if (!n.empty() && n.back() == '\\') {
    n.pop_back();
    n += ".html";
  }
  if (n.empty()) {
    n = request->GetRequestHeaders()->GetValue("Host");
    ReplaceAllNoCase(n, "www.");
    for (char& c : n)
      if (c == '.') c = '_';
  }
  const size_t lastSep = n.find_last_of("\\:");
  const size_t lastDot = n.rfind('.');
  if (lastDot == std::string::npos || (lastSep != std::string::npos && lastDot < lastSep))
    n += MimeTable().GetExtension(request->GetContentType());
  if (lastSep != std::string::npos) n = n.substr(lastSep + 1);
  return SafeFileName(std::move(n));
}

}  // namespace wi
