// One request as an "entry" element of the XML log: the writer's element order and value texts, and
// the reader's fill rules.
#include "wi/RequestXML.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "vx/CaseFold.h"
#include "vx/Exceptions.h"
#include "vx/Format.h"
#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/StringUtil.h"
#include "wi/CaptureRecord.h"
#include "wi/Cookies.h"
#include "wi/HttpHeader.h"
#include "wi/WebQuery.h"
#include "wi/WinInetUtil.h"

namespace wi {

using vx::Format;
using vx::Query;

namespace {

// ---- Value texts --------------------------------------------------------------------------------

// 1 January 0001 and 31 December 9999 as days since 30 December 1899.
constexpr double kFirstDay = -693593;
// FormatXMLDateTime keeps values below kLastDay + 1, so any time of day on the last day is still
// written as a date.
constexpr double kLastDay = 2958465;

// Days since 30 December 1899 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day falls at the end of a year: January and February
  // belong to the year before, and m = 1 with y = 2000 becomes y = 1999.
  y -= m <= 2;
  // The number of 400-year cycles. For negative years, 399 is subtracted before the division so
  // that it rounds toward minus infinity.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  // The year within its cycle, always from 0 to 399.
  const int64_t yoe = y - era * 400;
  // The day within the March-based year, with 1 March as 0. (153 * month + 2) / 5 gives each
  // month's first day: m = 3 gives 0, and m = 1 (month 10 of that year) gives (1530 + 2) / 5 =
  // 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // The day within the cycle, from 0 to 146096: 365 days a year, plus one every fourth year, minus
  // one every hundredth.
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the distance from the March-based day 0 to 1970-01-01. Trace for 1899-12-30: era 4,
  // yoe 299, doy 304, doe 109511, and 584388 + 109511 - 719468 + 25569 = 0.
  return era * 146097 + doe - 719468 + 25569;  // 25569: days from 1899-12-30 to 1970-01-01
}

// Used only to allow 29 February when a parsed date is checked.
bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The reader's Boolean accepts these texts without regard to case, and also accepts "1" and "0".
std::string Bool(bool value) { return value ? "True" : "False"; }

// "0.000" of the seconds, always with '.', whatever the locale.
std::string Seconds(int32_t milliseconds) {
  char buf[64];
  // Three decimals of the whole seconds. For example, 1234 ms gives "1.234" and -500 gives
  // "-0.500".
  auto r = std::to_chars(buf, buf + sizeof buf, milliseconds / 1000.0, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr) + " s";
}

// Six significant digits, scientific notation when shorter, always with '.'.
std::string Float6(double value) {
  char buf[64];
  // Like printf's %g: 0.5 gives "0.5" and 1234567 gives "1.23457e+06".
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

// Every reading error in this file is raised through here, so a bad log surfaces as
// EWiNetException.
[[noreturn]] void Fail(const std::string& message) { throw EWiNetException(message); }

// ---- Writing ------------------------------------------------------------------------------------

pugi::xml_node AddText(pugi::xml_node parent, const char* name, std::string_view value) {
  // The node is returned so that callers can add attributes to it, as the cookie and parameter
  // writers do.
  pugi::xml_node node = parent.append_child(name);
  // An empty value is an empty element.
  if (!value.empty()) node.append_child(pugi::node_pcdata).set_value(value.data(), value.size());
  return node;
}

template <class Int>
void AddInt(pugi::xml_node parent, const char* name, Int value) {
  // std::to_string writes plain decimal digits with no grouping, which is what ParseInt32Bits
  // reads back.
  AddText(parent, name, std::to_string(value));
}

void AddBool(pugi::xml_node parent, const char* name, bool value) { AddText(parent, name, Bool(value)); }

void AddDateTime(pugi::xml_node parent, const char* name, vx::DateTime value) {
  AddText(parent, name, FormatXMLDateTime(value));
}

// One character-data section.
void AddCData(pugi::xml_node parent, const char* name, std::string_view value) {
  // The element has no text child other than this section. TextOf joins sections again when the
  // value was stored as several.
  parent.append_child(name).append_child(pugi::node_cdata).set_value(value.data(), value.size());
}

// One character-data section of the bytes as Base64, or its place when the writer defers it.
void AddBase64(pugi::xml_node parent, const char* name, std::string_view bytes,
               std::vector<TXMLDeferredBytes>* deferred) {
  // The section is always created, so a deferred value already has its place in the tree.
  pugi::xml_node data = parent.append_child(name).append_child(pugi::node_cdata);
  // A deferred entry holds only a view of the bytes, so those bytes must still exist when the
  // entry is filled. The writer keeps its copies in its own members for that reason.
  if (deferred)
    deferred->push_back({data, bytes});
  else
    data.set_value(vx::Base64Encode(bytes).c_str());
}

void AddAttribute(pugi::xml_node node, const char* name, std::string_view value) {
  // The length is passed so that a value with a zero byte is not cut short.
  node.append_attribute(name).set_value(value.data(), value.size());
}

// A header list, only when its first line is a start line of the right kind.
void WriteHeaderLines(pugi::xml_node parent, const char* name, vx::IStringList* lines, bool isResponse) {
  // The element is always added, even with no lines, so every entry has both header elements.
  pugi::xml_node node = parent.append_child(name);
  const int32_t count = lines->GetCount();
  // A list whose first line fails the start-line test is written as an empty element. For example,
  // a request list starting "GET / HTTP/1.1" passes, while a response list starting with a header
  // line does not.
  if (count == 0 || !IsHTTPStartLine(lines->Get(0), isResponse)) return;
  for (int32_t i = 0; i < count; ++i) AddText(node, "header", lines->Get(i));
}

void WriteCacheInfo(pugi::xml_node parent, const char* name, IwiCacheInfo* c) {
  pugi::xml_node node = parent.append_child(name);
  // When the URL is not in the cache, only UrlInCache is written, and ReadCacheInfo stops at the
  // same point.
  const bool inCache = c->GetURLInCache();
  AddBool(node, "UrlInCache", inCache);
  if (!inCache) return;
  AddInt(node, "EntryType", c->GetEntryType());
  AddInt(node, "UseCount", c->GetUseCount());
  AddText(node, "SourceUrlName", c->GetSourceUrlName());
  AddText(node, "LocalFilename", c->GetLocalFileName());
  AddDateTime(node, "LastSyncTime", c->GetLastSyncTime());
  AddDateTime(node, "LastModifiedTime", c->GetLastModifiedTime());
  AddDateTime(node, "LastAccessTime", c->GetLastAccessTime());
  AddInt(node, "HitRate", c->GetHitRate());
  // The cached header text as it is, not Base64.
  AddCData(node, "HeaderInfo", c->GetHeaderInfo());
  AddInt(node, "FileSize", c->GetFileSize());
  AddText(node, "FileExtension", c->GetFileExtension());
  AddDateTime(node, "ExpireTime", c->GetExpireTime());
  AddInt(node, "ExemptDelta", c->GetExemptDelta());
}

// The derived values the grids keep, read without keeping them.
std::string ContentTypeOf(IwiRequest* r) {
  // A capture record gives its derived value without storing it. Any other request computes it
  // through its getter.
  if (auto* record = vx::QueryPtr<IwiCaptureRecord>(r)) return record->PeekDerived().ContentType;
  return r->GetContentType();
}
std::string StatusTextOf(IwiRequest* r) {
  if (auto* record = vx::QueryPtr<IwiCaptureRecord>(r)) return record->PeekDerived().StatusText;
  return r->GetStatusText();
}

// The body as the content pipeline reads it out of the received bytes, into temporaries: saving a
// session leaves no bodies in its requests. The view points into scratch or copy.
struct TBodyView {
  // Points into the scratch buffer or the copy given to BodyOf, so it is valid only while they
  // are.
  std::string_view Decoded;
  // Written only when the response has a content encoding.
  double Ratio = 0;
  // True when the decoded body was cut short. It is then marked with a "truncated" element.
  bool Cut = false;
};
TBodyView BodyOf(IwiRequest* r, TContentScratch& scratch, std::string& copy) {
  // For a record, the body is decoded into scratch and nothing is kept in the record.
  if (auto* record = vx::QueryPtr<IwiCaptureRecord>(r)) {
    const TContentPeek peek = record->PeekContent(/*prepared=*/true, scratch);
    return {peek.Decoded, peek.CompressionRatio, peek.DecodedCut};
  }
  // Other requests decode their content first; their copy is never marked as cut.
  r->PrepareContent();
  copy = r->GetDecompressContent()->AsString();
  return {copy, r->GetCompressionRatio(), false};
}

void WriteContent(pugi::xml_node parent, IwiRequest* r, const TBodyView& body, bool compact,
                  std::vector<TXMLDeferredBytes>* deferred) {
  pugi::xml_node node = parent.append_child("content");
  // The length of the decoded body, not of the bytes received.
  AddInt(node, "contentLength", body.Decoded.size());
  AddText(node, "mimetype", ContentTypeOf(r));
  const std::string encoding = r->GetContentEncoding();
  // Without a content encoding, the reader sees no encodingscheme or compression elements.
  if (!encoding.empty()) {
    AddText(node, "encodingscheme", encoding);
    AddText(node, "compression", Float6(body.Ratio));
  }
  // In compact form, or for an empty body, there is no text element. The reader then restores no
  // body, because it needs both contentLength and text.
  if (!compact && !body.Decoded.empty()) AddBase64(node, "text", body.Decoded, deferred);
  if (body.Cut) AddBool(node, "truncated", true);
}

void WriteCookies(pugi::xml_node parent, IwiRequest* r) {
  pugi::xml_node node = parent.append_child("cookies");
  pugi::xml_node sent = node.append_child("sent");
  // The sent Cookie header, split into name and value pairs.
  auto cookies = ParseCookieHeader(r->GetCookie());
  for (int32_t i = 0; i < cookies->GetCount(); ++i) {
    pugi::xml_node cookie = AddText(sent, "cookie", cookies->GetValueFromIndex(i));
    AddAttribute(cookie, "name", cookies->GetName(i));
  }
  pugi::xml_node received = node.append_child("received");
  // Each Set-Cookie header becomes one setcookie element carrying its attributes.
  auto setCookies = ParseSetCookieHeaders(r->GetSetCookies());
  for (int32_t i = 0; i < setCookies->GetCount(); ++i) {
    auto c = Query<IwiSetCookie>(setCookies->GetIntf(i));
    pugi::xml_node cookie = AddText(received, "setcookie", c->GetValue());
    AddAttribute(cookie, "name", c->GetName());
    AddAttribute(cookie, "path", c->GetPath());
    AddAttribute(cookie, "domain", c->GetDomain());
    AddAttribute(cookie, "expires", c->GetExpires());
  }
}

void WriteQueryString(pugi::xml_node parent, IwiRequest* r) {
  pugi::xml_node node = parent.append_child("QueryString");
  // The parameters come from the object name, which holds the path with its query.
  auto params = vx::NewStringList();
  ParseURLQuery(r->GetOR_ObjectName(), params.get());
  for (int32_t i = 0; i < params->GetCount(); ++i) {
    pugi::xml_node param = AddText(node, "param", params->GetValueFromIndex(i));
    AddAttribute(param, "name", params->GetName(i));
  }
}

// The body's parameters, or nothing when its type is not a form type or it does not parse.
Ref<IWebQuery> ParsePostParams(std::string_view body, const std::string& contentType, bool& multipart) {
  // The media type is compared in lower case. For example, "Multipart/Form-Data; boundary=x" sets
  // multipart.
  const std::string media = vx::LowerCaseLatin1(SplitContentType(contentType).first);
  multipart = media == "multipart/form-data";
  // multipart is already set when this returns, so the caller's flag is valid on every path.
  if (!multipart && media != "application/x-www-form-urlencoded") return {};
  auto query = NewWebQuery();
  try {
    // Read in place when the stream can hold the size: the parser only reads.
    const Ref<vx::IInputStream> in = body.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max())
                                         ? Ref<vx::IInputStream>(vx::NewRawMemoryStream(
                                               const_cast<char*>(body.data()), static_cast<int32_t>(body.size())))
                                         : Ref<vx::IInputStream>(vx::NewStrStream(std::string(body)));
    query->ReadContentIntoQuery(in.get(), contentType);
  } catch (const vx::Exception&) {
    return {};  // the raw data is still written
  }
  // A body that parses to no parameters is treated like one that does not parse.
  return query->GetCount() > 0 ? query : Ref<IWebQuery>();
}

std::string ItemText(const vx::Variant& value) {
  try {
    // VarToAnsi raises for values that have no text; they are written as an empty parameter.
    return vx::VarToAnsi(value);
  } catch (const vx::Exception&) {
    return {};  // a nested part has no text of its own
  }
}

// The parts the writer reads, without making the members a record keeps in compact form (the
// writer holds the request's lock).
Ref<vx::IStringList> HeadersOf(IwiRequest* r, bool response) {
  // A record gives its compact members without expanding them, which is possible because Write
  // holds the request's lock.
  if (auto* record = vx::QueryPtr<IwiCaptureRecord>(r)) return record->PeekHeaders(response);
  return response ? r->GetResponseHeaders() : r->GetRequestHeaders();
}
Ref<IwiCacheInfo> BeforeCacheOf(IwiRequest* r) {
  if (auto* record = vx::QueryPtr<IwiCaptureRecord>(r)) return record->PeekBeforeRequestCache();
  return r->GetBeforeRequestCacheInfo();
}
Ref<IwiCacheInfo> AfterCacheOf(IwiRequest* r) {
  if (auto* record = vx::QueryPtr<IwiCaptureRecord>(r)) return record->PeekAfterRequestCache();
  return r->GetAfterRequestCacheInfo();
}
// In place for a record (valid under the request's lock), else copied into copy.
std::string_view PostDataOf(IwiRequest* r, std::string& copy) {
  // This view needs no copy, but it is only valid while the lock is held.
  if (auto* record = vx::QueryPtr<IwiCaptureRecord>(r)) return record->PeekPostDataView();
  copy = r->GetPostData()->AsString();
  return copy;
}
std::string_view SocketBytesOf(IwiRequest* r, bool received, std::string& copy) {
  if (auto* record = vx::QueryPtr<IwiCaptureRecord>(r)) return record->SocketBytes(received);
  // Other requests give a copy of their socket stream, kept in the writer's member.
  copy = (received ? r->GetSocket_RecvStream() : r->GetSocket_SendStream())->AsString();
  return copy;
}

void WritePostData(pugi::xml_node parent, IwiRequest* r, std::string_view body,
                   std::vector<TXMLDeferredBytes>* deferred) {
  // The element is always present; an empty body leaves it empty.
  pugi::xml_node node = parent.append_child("PostData");
  if (body.empty()) return;
  // The parser needs the whole header value (the boundary is one of its parameters).
  const std::string headerValue = TrimText(HeadersOf(r, /*response=*/false)->GetValue("Content-Type"));
  bool multipart = false;
  // The params list is written only for a form body that parsed. rawdata follows it in every case.
  if (auto params = ParsePostParams(body, headerValue, multipart)) {
    AddText(node, "mimetype", r->GetRequestContentType());
    AddInt(node, "size", body.size());
    pugi::xml_node list = node.append_child("params");
    for (int32_t i = 0; i < params->GetCount(); ++i) {
      const TWebQueryPair item = params->GetItem(i);
      // A file part is written as its file name, and any other part as its value text.
      pugi::xml_node param = AddText(list, "param", !item.FileName.empty() ? item.FileName : ItemText(item.Value));
      AddAttribute(param, "name", item.Name);
      if (multipart) {
        AddAttribute(param, "filename", item.FileName);
        // Only multipart parts carry a part header. It is written only when that header has
        // values.
        if (item.Header && item.Header->GetValues()->GetCount() > 0)
          AddAttribute(param, "attributes", item.Header->GetText());
      }
    }
  }
  AddBase64(node, "rawdata", body, deferred);
}

void WriteStreamSide(pugi::xml_node parent, const char* name, bool encrypted, std::string_view bytes, uint32_t wireSize,
                     const std::string& address, bool compact, std::vector<TXMLDeferredBytes>* deferred) {
  pugi::xml_node node = parent.append_child(name);
  // For an encrypted stream, size is the length of the captured plain bytes and encryptedsize is
  // the count on the wire. ReadStreamSide reads the wire count back from whichever of the two
  // applies.
  if (encrypted) {
    AddInt(node, "size", bytes.size());
    AddInt(node, "encryptedsize", wireSize);
  } else {
    AddInt(node, "size", wireSize);
  }
  AddText(node, "address", address);
  // Compact form keeps the sizes and addresses but no bytes.
  if (!compact) AddBase64(node, "rawdata", bytes, deferred);
}

void WriteStream(pugi::xml_node parent, IwiRequest* r, std::string_view send, std::string_view recv, bool compact,
                 std::vector<TXMLDeferredBytes>* deferred) {
  // When neither side has bytes, there is no stream element, and the reader keeps the socket sizes
  // read from the entry's own elements.
  if (send.empty() && recv.empty()) return;
  pugi::xml_node node = parent.append_child("stream");
  const bool encrypted = r->IsEncrypted();
  AddBool(node, "isencrypted", encrypted);
  // The request side carries the remote address and the response side the local one.
  // ReadStreamSide sets them back the same way.
  WriteStreamSide(node, "request", encrypted, send, r->GetSocket_SendSize(), r->GetSocket_RemoteAddr(), compact,
                  deferred);
  WriteStreamSide(node, "response", encrypted, recv, r->GetSocket_RecvSize(), r->GetSocket_LocalAddr(), compact,
                  deferred);
}

// The timing children in the order written; the reader finds them by name.
struct TimingTick {
  // The element name; the reader compares it without regard to case.
  const char* Name;
  // Pointers to member functions, so that writing and reading go through this single table.
  uint32_t (IwiTimingInfos::*Get)();
  void (IwiTimingInfos::*Set)(uint32_t);
};
constexpr TimingTick kTimingTicks[] = {
    {"DNSLookUpStart", &IwiTimingInfos::GetDNSLookUpStart, &IwiTimingInfos::SetDNSLookUpStart},
    {"ConnectStart", &IwiTimingInfos::GetConnectStart, &IwiTimingInfos::SetConnectStart},
    {"SendFirstByte", &IwiTimingInfos::GetSendFirstByte, &IwiTimingInfos::SetSendFirstByte},
    {"SendLastByte", &IwiTimingInfos::GetSendLastByte, &IwiTimingInfos::SetSendLastByte},
    {"ReceiveFirstByte", &IwiTimingInfos::GetReceiveFirstByte, &IwiTimingInfos::SetReceiveFirstByte},
    {"ReceiveLastByte", &IwiTimingInfos::GetReceiveLastByte, &IwiTimingInfos::SetReceiveLastByte},
    {"RequestComplete", &IwiTimingInfos::GetRequestComplete, &IwiTimingInfos::SetRequestComplete},
};

void WriteTiming(pugi::xml_node parent, IwiRequest* r) {
  pugi::xml_node node = parent.append_child("timing");
  auto t = r->GetTimingInfos();
  // Written as an unsigned decimal attribute, which ParseInt32Bits accepts up to 2^32 - 1.
  const uint32_t start = t->GetStartTick();
  AddAttribute(node, "RequestStart", std::to_string(start));
  for (const TimingTick& tick : kTimingTicks) {
    // The getter is called through the member pointer on the timing object.
    const uint32_t value = (t.get()->*tick.Get)();
    // Offsets from the start with 32-bit wrapping, so a tick just after a counter wrap stays small.
    AddInt(node, tick.Name, value == 0 ? 0 : static_cast<int32_t>(value - start));
  }
}

// ---- Reading ------------------------------------------------------------------------------------

bool NameIs(const char* name, std::string_view wanted) { return vx::SameTextAscii(name, wanted); }

pugi::xml_node Find(pugi::xml_node parent, std::string_view name) {
  // Returns the first matching element. Non-element children such as comments or text are passed
  // over.
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && NameIs(n.name(), name)) return n;
  // A null node. pugixml's calls on it return null nodes and empty values, so chains like
  // Find(Find(...)) and Text of a missing element need no checks.
  return {};
}

pugi::xml_attribute FindAttribute(pugi::xml_node node, std::string_view name) {
  // The first attribute whose name matches, or a null attribute whose value() is empty.
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (NameIs(a.name(), name)) return a;
  return {};
}

bool IsText(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

// All text and character-data children joined: a section that held "]]>" was written as two.
std::string TextOf(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling())
    if (IsText(n)) out += n.value();
  return out;
}

// The same without a copy when the value is one piece (large Base64 values nearly always are).
template <class F>
auto WithTextOf(pugi::xml_node node, F&& f) {
  pugi::xml_node first = node.first_child();
  // An element with no children gives an empty view.
  if (!first) return f(std::string_view());
  // A single text child is viewed in the document itself, without a copy.
  if (!first.next_sibling() && IsText(first)) return f(std::string_view(first.value()));
  // The joined string is a temporary that lives until f returns, so the view stays valid for the
  // call.
  return f(std::string_view(TextOf(node)));
}

// A missing element reads as "".
std::string Text(pugi::xml_node parent, std::string_view name) { return TextOf(Find(parent, name)); }

std::string_view Trimmed(std::string_view s) {
  // Blanks, tabs, CR and LF are trimmed from both ends, and nothing else.
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// A whole decimal number from -2^31 to 2^32 - 1; both 32-bit readings are then the same bits.
uint32_t ParseInt32Bits(std::string_view text, std::string_view what) {
  // The trimmed text must be all number: "12a", "" and " " all raise.
  const std::string_view t = Trimmed(text);
  int64_t v = 0;
  // The '+' is skipped because std::from_chars does not accept one.
  const char* first = t.data() + (t.starts_with('+') ? 1 : 0);
  auto r = std::from_chars(first, t.data() + t.size(), v);
  // Checking the range in 64 bits lets both signed and unsigned logs read. For example, "-1" and
  // "4294967295" both give 0xFFFFFFFF.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<uint32_t>::max())
    Fail(Format("'%s' is not a valid integer value (%s)", std::string(text), std::string(what)));
  // The cast keeps the low 32 bits, which is exact for the whole accepted range.
  return static_cast<uint32_t>(v);
}

uint32_t Uint(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node node = Find(parent, name);
  // A missing element raises, and an empty one raises in ParseInt32Bits.
  if (!node) Fail(Format("The element \"%s\" is missing", std::string(name)));
  return ParseInt32Bits(TextOf(node), name);
}

// The same bits read as signed, so "4294967295" gives -1.
int32_t Int(pugi::xml_node parent, std::string_view name) { return static_cast<int32_t>(Uint(parent, name)); }

bool Boolean(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node node = Find(parent, name);
  // A missing element reads as false, but an element that is present with any other text raises.
  if (!node) return false;
  const std::string text = TextOf(node);
  const std::string_view t = Trimmed(text);
  if (vx::SameTextAscii(t, "True") || t == "1") return true;
  if (vx::SameTextAscii(t, "False") || t == "0") return false;
  // Fail never returns, so no value is needed after it.
  Fail(Format("'%s' is not a valid boolean value (%s)", text, std::string(name)));
}

vx::DateTime Date(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node node = Find(parent, name);
  // A missing element gives the zero date-time, while a malformed one raises.
  return node ? ParseXMLDateTime(TextOf(node)) : vx::DateTime{};
}

// Base64 text as written, also with line breaks or blanks that other writers put in.
std::string DecodeBase64(std::string_view text) {
  // Every Base64 character lies above the blank, every blank at or below it.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  // Text with no blanks, the usual case for this writer, is decoded without a copy.
  if (std::none_of(text.begin(), text.end(), blank)) return vx::Base64Decode(text);
  std::string packed(text);
  // All control characters and spaces are removed before decoding, not only line breaks.
  std::erase_if(packed, blank);
  return vx::Base64Decode(packed);
}

std::string DecodeBase64Of(pugi::xml_node node) {
  return WithTextOf(node, [](std::string_view text) { return DecodeBase64(text); });
}

void Fill(vx::IMemoryStream* stream, std::string_view bytes) {
  // The stream's old content is replaced, not appended to.
  stream->Clear();
  stream->WriteString(bytes);
  // Rewound so that the stream's next reader starts at the first byte.
  stream->SetPosition(0);
}

// The header lines of the element into the request's block (a new record keeps them as one text).
void ReadHeaderLines(pugi::xml_node parent, std::string_view name, IwiRequest* r, bool response) {
  std::vector<std::string> texts;
  // Only "header" children are read, in their order. A missing element gives no lines, so the
  // request's list is emptied.
  for (pugi::xml_node n = Find(parent, name).first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && NameIs(n.name(), "header")) texts.push_back(TextOf(n));
  // The views point into texts, which outlive both uses below.
  const std::vector<std::string_view> lines(texts.begin(), texts.end());
  if (auto* record = vx::QueryPtr<IwiCaptureRecord>(r)) {
    // A record takes the lines as one block.
    record->AssignHeaderLines(response, lines);
    return;
  }
  auto list = response ? r->GetResponseHeaders() : r->GetRequestHeaders();
  // Other requests get their list refilled line by line.
  list->Clear();
  for (std::string_view line : lines) list->Add(line);
}

void ReadCacheInfo(pugi::xml_node node, IwiCacheInfo* c) {
  // A missing UrlInCache reads as false, and nothing more is read.
  const bool inCache = Boolean(node, "UrlInCache");
  c->SetURLInCache(inCache);
  if (!inCache) return;
  // Each numeric field is required once UrlInCache is true; a missing one raises.
  c->SetEntryType(Uint(node, "EntryType"));
  c->SetUseCount(Uint(node, "UseCount"));
  c->SetSourceUrlName(Text(node, "SourceUrlName"));
  c->SetLocalFileName(Text(node, "LocalFilename"));
  c->SetLastSyncTime(Date(node, "LastSyncTime"));
  c->SetLastModifiedTime(Date(node, "LastModifiedTime"));
  c->SetLastAccessTime(Date(node, "LastAccessTime"));
  c->SetHitRate(Uint(node, "HitRate"));
  c->SetHeaderInfo(Text(node, "HeaderInfo"));
  c->SetFileSize(Uint(node, "FileSize"));
  c->SetFileExtension(Text(node, "FileExtension"));
  c->SetExpireTime(Date(node, "ExpireTime"));
  c->SetExemptDelta(Uint(node, "ExemptDelta"));
}

// One side's sizes, address and bytes; the bytes go to a new record's compact socket bytes.
void ReadStreamSide(pugi::xml_node node, bool encrypted, IwiRequest* r, bool received, uint32_t& wireSize,
                    std::string& address) {
  // Reads the wire count from the same element the writer put it in, depending on encryption.
  wireSize = Uint(node, encrypted ? "encryptedsize" : "size");
  address = Text(node, "address");
  pugi::xml_node raw = Find(node, "rawdata");
  // Without rawdata, as in compact form, the request's bytes are left as they are.
  if (!raw) return;
  const std::string bytes = DecodeBase64Of(raw);
  auto* record = vx::QueryPtr<IwiCaptureRecord>(r);
  // A record whose bytes for this side are still empty takes them by appending, so they stay in
  // its compact form.
  if (record && record->SocketBytes(received).empty()) {
    received ? r->AppendSocketRecv(bytes) : r->AppendSocketSend(bytes);
    return;
  }
  // Otherwise the side's stream is replaced with the decoded bytes.
  Fill((received ? r->GetSocket_RecvStream() : r->GetSocket_SendStream()).get(), bytes);
}

}  // namespace

// ---- Date-times ---------------------------------------------------------------------------------

std::string FormatXMLDateTime(vx::DateTime value) {
  // Only what a log of ours or a native log could hold is a date; anything else is written as day 0.
  if (!std::isfinite(value.Days) || value.Days < kFirstDay || value.Days >= kLastDay + 1) value = {};
  // Applied to the zero value when the input was out of range, so out-of-range values come out as
  // day 0.
  const vx::DateTimeParts p = vx::DecodeDateTime(value);
  char buf[64];
  // A value with no time of day is written as a date alone. A fraction of 0.5 instead adds
  // "T12:00:00.000Z".
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.Millisecond == 0)
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d", int(p.Year), int(p.Month), int(p.Day));
  else
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", int(p.Year), int(p.Month), int(p.Day),
                  int(p.Hour), int(p.Minute), int(p.Second), int(p.Millisecond));
  return buf;
}

// Accepts the writer's two forms. The time part may also follow 't' or a blank, a fraction may
// have any number of digits, and the 'Z' is optional.
vx::DateTime ParseXMLDateTime(std::string_view text) {
  const std::string_view t = Trimmed(text);
  size_t pos = 0;
  // Once ok is false, the steps that follow move no further, and the error is raised after the
  // checks.
  bool ok = true;
  // Exactly `digits` decimal digits.
  auto number = [&](size_t digits) {
    int64_t v = 0;
    // Too few characters left fails without reading past the end.
    if (pos + digits > t.size()) ok = false;
    for (size_t i = 0; ok && i < digits; ++i, ++pos) {
      if (t[pos] < '0' || t[pos] > '9')
        ok = false;
      else
        v = v * 10 + (t[pos] - '0');
    }
    return v;
  };
  auto expect = [&](char c) {
    if (pos < t.size() && t[pos] == c)
      ++pos;
    else
      ok = false;
  };
  const int64_t y = number(4);
  expect('-');
  const int64_t m = number(2);
  expect('-');
  const int64_t d = number(2);
  int64_t hh = 0, mm = 0, ss = 0, ms = 0;
  // The time is optional: a text that ends after the day is midnight.
  if (ok && pos < t.size() && (t[pos] == 'T' || t[pos] == 't' || t[pos] == ' ')) {
    ++pos;
    hh = number(2);
    expect(':');
    mm = number(2);
    expect(':');
    ss = number(2);
    if (ok && pos < t.size() && t[pos] == '.') {
      ++pos;
      // Milliseconds from the first three digits; further digits are below the resolution.
      int64_t scale = 100;
      const size_t first = pos;
      while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
        ms += (t[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      // A '.' with no digit after it is an error.
      if (pos == first) ok = false;
    }
  }
  // The "Z" of the writer marks no time zone: the times are local.
  if (ok && pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) ++pos;
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Short-circuiting keeps m in 1..12 before kMonthDays is indexed. A value of 60 for seconds is
  // refused.
  ok = ok && pos == t.size() && y >= 1 && m >= 1 && m <= 12 && d >= 1 &&
       d <= kMonthDays[m - 1] + (m == 2 && IsLeapYear(y)) && hh < 24 && mm < 60 && ss < 60;
  if (!ok) Fail(Format("'%s' is not a valid date and time", std::string(text)));
  const double days = static_cast<double>(DaysFromCivil(y, m, d));
  // The time of day as a fraction of a day: 12:00:00.000 gives 0.5.
  const double time = static_cast<double>(((hh * 60 + mm) * 60 + ss) * 1000 + ms) / 86400000.0;
  // Before 30 December 1899 the time of day still counts forward from the (negative) day.
  return vx::DateTime{days < 0 ? days - time : days + time};
}

// ---- Writer -------------------------------------------------------------------------------------

void TRequestXMLWriter::Write(bool compact) {
  // The request written is the one the writer was given.
  IwiRequest* r = Request;
  // One consistent view of the request while it is written.
  RequestLock lock(r);
  // The given node is renamed, so the caller may pass any new child.
  Node.set_name("entry");
  AddAttribute(Node, "method", r->GetOR_Verb());
  AddAttribute(Node, "url", r->GetURL());
  AddDateTime(Node, "timestart", r->GetTimeStart());
  AddDateTime(Node, "timeend", r->GetTimeEnd());
  // The duration as text with " s", not as a number of milliseconds.
  AddText(Node, "duration", Seconds(r->GetDuration()));
  AddText(Node, "processname", r->GetProcessName());
  AddText(Node, "result", StatusTextOf(r));
  AddInt(Node, "size", r->GetResponseSize());
  AddText(Node, "stage", RequestStageToStr(r->GetRequest_Stage()));
  AddText(Node, "mimetype", ContentTypeOf(r));
  AddText(Node, "redirecturl", r->GetRedirectURL());
  AddBool(Node, "requestCamefromCache", r->GetRequestCameFromCache());
  AddBool(Node, "responseCamefromCache", r->GetResponseCameFromCache());
  AddText(Node, "requestobjectname", r->GetOR_ObjectName());
  AddBool(Node, "winet_sr_result", r->GetSR_Result());
  AddText(Node, "winet_sr_errormessage", r->GetSR_ErrorMessage());
  // Keeps the low 32 bits of the length: 3000000000 is written as -1294967296, and Int reads back
  // the same bits.
  AddInt(Node, "bodySize", static_cast<int32_t>(static_cast<uint32_t>(BodyReadLength(*r))));
  AddInt(Node, "IE_PageID", r->GetIE_PageID());
  // Base64, so that any bytes of the title survive the XML.
  AddText(Node, "PageTitle", vx::Base64Encode(r->GetPageTitle()));
  AddInt(Node, "Socket_SendSize", r->GetSocket_SendSize());
  AddInt(Node, "Socket_RecvSize", r->GetSocket_RecvSize());
  pugi::xml_node headers = Node.append_child("headers");
  WriteHeaderLines(headers, "requestheaders", HeadersOf(r, /*response=*/false).get(), /*isResponse=*/false);
  WriteHeaderLines(headers, "responseheaders", HeadersOf(r, /*response=*/true).get(), /*isResponse=*/true);
  // The body is decoded into the writer's scratch_ or body_, which keep deferred views valid after
  // Write returns.
  WriteContent(Node, r, BodyOf(r, scratch_, body_), compact, Deferred);
  WriteCookies(Node, r);
  pugi::xml_node cache = Node.append_child("cache");
  WriteCacheInfo(cache, "BeforeRequest", BeforeCacheOf(r).get());
  WriteCacheInfo(cache, "AfterRequest", AfterCacheOf(r).get());
  WriteQueryString(Node, r);
  // postData_, sent_ and received_ hold the copies for non-record requests for the same reason.
  WritePostData(Node, r, PostDataOf(r, postData_), Deferred);
  WriteStream(Node, r, SocketBytesOf(r, /*received=*/false, sent_), SocketBytesOf(r, /*received=*/true, received_),
              compact, Deferred);
  WriteTiming(Node, r);
}

// ---- Reader -------------------------------------------------------------------------------------

void TRequestXMLReader::Read() {
  // The request is filled from the entry node given to the reader.
  IwiRequest* r = Request;
  RequestUpdate update(r);
  // A missing attribute reads as "", so the verb and URL become empty.
  r->SetOR_Verb(FindAttribute(Node, "method").value());
  r->SetURL(FindAttribute(Node, "url").value());
  r->SetTimeStart(Date(Node, "timestart"));
  r->SetTimeEnd(Date(Node, "timeend"));
  if (pugi::xml_node n = Find(Node, "processname")) r->SetProcessName(TextOf(n));
  // The entry's size sets the received count first. Socket_RecvSize and the stream's response
  // side, when present, later overwrite it.
  if (Find(Node, "size")) r->SetSocket_RecvSize(Uint(Node, "size"));
  r->SetRequest_Stage(StrToRequestStage(Text(Node, "stage")));
  r->SetRedirectURL(Text(Node, "redirecturl"));
  r->SetRequestCameFromCache(Boolean(Node, "requestCamefromCache"));
  r->SetResponseCameFromCache(Boolean(Node, "responseCamefromCache"));
  r->SetOR_ObjectName(Text(Node, "requestobjectname"));
  r->SetSR_Result(Boolean(Node, "winet_sr_result"));
  r->SetSR_ErrorMessage(Text(Node, "winet_sr_errormessage"));
  // Only a positive value here keeps the read length from being set from the decoded body below.
  if (Find(Node, "bodySize")) r->SetResponseContent_ReadLength(Int(Node, "bodySize"));
  if (Find(Node, "IE_PageID")) r->SetIE_PageID(Uint(Node, "IE_PageID"));
  if (pugi::xml_node n = Find(Node, "PageTitle")) r->SetPageTitle(DecodeBase64Of(n));
  if (Find(Node, "Socket_SendSize")) r->SetSocket_SendSize(Uint(Node, "Socket_SendSize"));
  if (Find(Node, "Socket_RecvSize")) r->SetSocket_RecvSize(Uint(Node, "Socket_RecvSize"));

  pugi::xml_node content = Find(Node, "content");
  pugi::xml_node text = Find(content, "text");
  // Without both elements, for example in compact form, no body is restored.
  if (Find(content, "contentLength") && text) {
    const std::string body = DecodeBase64Of(text);
    // An empty body leaves the content stream as it was.
    if (!body.empty()) Fill(r->GetDecompressContent().get(), body);
    if (r->GetResponseContent_ReadLength() <= 0)
      r->SetResponseContent_ReadLength(static_cast<int64_t>(body.size()));
  }

  if (pugi::xml_node cache = Find(Node, "cache")) {
    // A snapshot of an entry not in the cache is the empty one a new record stands for.
    for (const bool before : {true, false}) {
      pugi::xml_node n = Find(cache, before ? "BeforeRequest" : "AfterRequest");
      if (!n) continue;
      const auto read = NewCacheInfo();
      ReadCacheInfo(n, read.get());
      // Only an entry in the cache is copied in; the others leave the request's snapshot as it is.
      if (read->GetURLInCache())
        (before ? r->GetBeforeRequestCacheInfo() : r->GetAfterRequestCacheInfo())->Assign(read.get());
    }
  }

  if (pugi::xml_node post = Find(Node, "PostData")) {
    pugi::xml_node raw = Find(post, "rawdata");
    const std::string data = raw ? DecodeBase64Of(raw) : std::string();
    // The post data length is set even when there are no bytes: a PostData element without rawdata
    // gives 0.
    if (!data.empty()) Fill(r->GetPostData().get(), data);
    r->SetSR_OptionalLength(static_cast<uint32_t>(data.size()));
  }

  if (pugi::xml_node timing = Find(Node, "timing")) {
    // "RequestStart" by name; a log with another first attribute name still gives its start.
    pugi::xml_attribute startAttr = FindAttribute(timing, "RequestStart");
    if (!startAttr) startAttr = timing.first_attribute();
    if (!startAttr) Fail("The attribute \"RequestStart\" is missing");
    // Accepts signed or unsigned text, so negative starts from other writers read as the same
    // bits.
    const uint32_t start = ParseInt32Bits(startAttr.value(), "RequestStart");
    auto t = r->GetTimingInfos();
    t->SetStartTick(start);
    for (pugi::xml_node n = timing.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      for (const TimingTick& tick : kTimingTicks) {
        // Each offset is added to the start with 32-bit wrapping, undoing the writer's
        // subtraction. Unknown children are ignored, and a repeated child overwrites the earlier
        // one.
        if (NameIs(n.name(), tick.Name)) (t.get()->*tick.Set)(start + ParseInt32Bits(TextOf(n), tick.Name));
      }
    }
  }

  if (pugi::xml_node stream = Find(Node, "stream")) {
    const bool encrypted = Boolean(stream, "isencrypted");
    // Only sets the secure flag; an unencrypted stream leaves the socket flags as they were.
    if (encrypted) r->SetSocketFlags(kSocketFlagSecure);
    uint32_t size = 0;
    std::string address;
    if (pugi::xml_node side = Find(stream, "request")) {
      ReadStreamSide(side, encrypted, r, /*received=*/false, size, address);
      // The sizes and addresses from the stream override those set from the entry's own elements
      // above.
      r->SetSocket_SendSize(size);
      r->SetSocket_RemoteAddr(address);
    }
    if (pugi::xml_node side = Find(stream, "response")) {
      ReadStreamSide(side, encrypted, r, /*received=*/true, size, address);
      r->SetSocket_RecvSize(size);
      r->SetSocket_LocalAddr(address);
    }
  }

  // After the socket bytes: header lines that are their first bytes are kept as those bytes.
  if (pugi::xml_node headers = Find(Node, "headers")) {
    // A headers element with only one of the two children empties the other's list.
    ReadHeaderLines(headers, "requestheaders", r, /*response=*/false);
    ReadHeaderLines(headers, "responseheaders", r, /*response=*/true);
  }
}

}  // namespace wi
