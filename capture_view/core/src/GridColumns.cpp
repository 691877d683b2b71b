/*
 * Describes each request-grid column and turns a request into cells, display text, sort order, row
 * styles and group header lines. A column's value is read fresh from the request by GetCellValue;
 * callers keep it as a CellView and pass it back to CellDisplayText for text and to CompareCells
 * for ordering. Values that read headers, timings, status or duration are read while a
 * wi::RequestLock is held. SortText and CompareUpper upper-case bytes the same way, so texts that
 * group together also compare equal. GroupRowText builds the caption-and-figures line of a group.
 * For Process and WebPageID groups, RewriteGroupRowText then moves the start offset to the front.
 */
#include "cv/GridColumns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vx/CaseFold.h"
#include "vx/PrintStream.h"
#include "vx/StringList.h"
#include "vx/Variant.h"
#include "wi/CaptureRecord.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"
#include "wi/WinInetUtil.h"

namespace cv {

using vx::Ref;

namespace {

using C = GridColumn;
using T = ValueType;

// ColumnInfoOf indexes this table by the column's enum value without a check, so rows must stay in
// GridColumn order. Each row gives a name, a caption, a value type and two flags, which
// ColumnShown and ColumnOffered read. GroupRowText prints the caption, and two rows share the
// caption "Content-Length".
constexpr std::array<ColumnInfo, kGridColumnCount> kColumns{{
    {"RequestTimeStartColumn", "TimeStart", T::DateTime, false, true},
    {"RequestTimeEndColumn", "TimeEnd", T::DateTime, false, true},
    // Its values carry their unit ("0.161 s"), so the caption does not repeat it.
    {"RequestDurationColumn", "Duration", T::Float, true, true},
    {"RequestVerbColumn", "Method", T::Text, true, true},
    {"RequestHttpResultColumn", "Result", T::Text, true, true},
    {"RequestReceivedColumn", "Received", T::Integer, true, true},
    {"RequestTypeColumn", "Type", T::Text, true, true},
    {"RequestResponseFromCacheColumn", "Response From Cache", T::Boolean, false, false},
    {"RequestURLColumn", "URL", T::Text, true, true},
    {"RequestRedirectURLColumn", "RedirectURL", T::Text, true, true},
    {"RequestGUIDColumn", "GUID", T::Text, false, false},
    {"RequestHandleColumn", "RequestHandle", T::Integer, false, false},
    {"RequestFromCacheColumn", "Request From Cache", T::Boolean, false, false},
    {"RequestStageColumn", "Stage", T::Text, false, true},
    {"RequestProcessColumn", "Process", T::Text, true, true},
    {"RequestSeqNOColumn", "NO.", T::Integer, true, true},
    {"RequestCachingColumn", "Caching", T::Text, false, true},
    {"RequestBodySizeColumn", "Body-Size", T::Integer, false, true},
    {"RequestHeaderContentLengthColumn", "Content-Length", T::Integer, false, false},
    {"RequestHostColumn", "Host", T::Text, false, true},
    {"RequestIPAddressColumn", "IP Address", T::Text, false, true},
    {"RequestSentColumn", "Sent", T::Integer, false, true},
    {"RequestContentLengthColumn", "Content-Length", T::Integer, false, true},
    {"RequestStartTickColumn", "OffSet", T::Int64, true, true},
    {"RequestTimeLineColumn", "Timeline", T::None, true, true},
    {"RequestWebPageIDColumn", "WebPage", T::Integer, false, true},
    {"RequestCookieColumn", "Cookie", T::Text, false, true},
    {"RequestSetCookieColumn", "Set-Cookie", T::Text, false, true},
    {"RequestStarredColumn", "Starred", T::Boolean, true, true},
}};

// A header's value read from the request's compact header block when it has one (no header list is
// made and kept), else from its header list.
std::string HeaderValue(wi::IwiRequest& r, bool response, std::string_view name) {
  // When lines is null the header is absent and the result is an empty string, the same result as
  // a header that has no value.
  if (auto* record = vx::QueryPtr<wi::IwiCaptureRecord>(&r)) return record->HeaderValue(response, name);
  auto lines = response ? r.GetResponseHeaders() : r.GetRequestHeaders();
  return lines ? lines->GetValue(name) : std::string();
}

// BodySize subtracts this length from the response size when no body was read; with no record and
// no header list it is 0, so no bytes are subtracted.
int64_t HeaderTextLength(wi::IwiRequest& r, bool response) {
  if (auto* record = vx::QueryPtr<wi::IwiCaptureRecord>(&r)) return record->HeaderTextLength(response);
  auto lines = response ? r.GetResponseHeaders() : r.GetRequestHeaders();
  return lines ? static_cast<int64_t>(lines->GetTextStr().size()) : 0;
}

// Size text: only a non-zero integer value gets FormatSize; 0 keeps the plain text.
bool IsSizeColumn(GridColumn c) {
  return c == C::Received || c == C::BodySize || c == C::HeaderContentLength || c == C::Sent || c == C::ContentLength;
}

// Null gives an empty string and Boolean gives "True" or "False". Every other kind is printed
// rounded to a whole number, so 1234.6 becomes "1235" and a date-time shows only its rounded day
// count.
std::string PlainText(const CellView& v) {
  switch (v.kind) {
    case CellValue::Null:
      return {};
    case CellValue::Text:
      return std::string(v.text);
    case CellValue::Boolean:
      return v.number != 0 ? "True" : "False";
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.0f", v.number);
      return buf;
    }
  }
}

// The base tick is the start of the request's own group when rows are grouped by it: its web page
// in the addon, its process otherwise. If no group is found, ctx.baseTick is the base.
std::string OffsetText(wi::IwiRequest& r, uint32_t startTick, const GridTextContext& ctx) {
  Ref<wi::IwiRequestGroupInfo> group;
  if (ctx.isAddon ? ctx.groupedByWebPage : ctx.groupedByProcess) {
    if (ctx.isAddon) {
      if (auto pages = wi::WebPageInfoMgr()) group = pages->Find(vx::Variant(r.GetIE_PageID()));
    } else if (auto procs = wi::ProcessInfoMgr()) {
      group = procs->FindByName(r.GetProcessName());
    }
  }
  const uint32_t base = group ? group->GetTimeStart() : ctx.baseTick;
  // Ticks are unsigned 32-bit: a start before the base would wrap; it shows as 0.
  const uint32_t elapsed = static_cast<int32_t>(startTick - base) < 0 ? 0 : startTick - base;
  // For example, startTick 5000 against a base of 3000 gives 2000. The relative flag is set only
  // when a group supplied the base.
  return wi::FormatElapsedTime(elapsed, /*relative=*/group != nullptr);
}

// With no page manager or no page for the number, the result is kNoWebPageText. Otherwise the
// first place where the number's digits appear in text is replaced by the page's name, so 7 with
// text "7" becomes that name.
std::string WebPageText(const CellView& v, const GridTextContext& ctx, std::string text) {
  auto pages = wi::WebPageInfoMgr();
  auto page = pages ? pages->Find(vx::Variant(static_cast<uint32_t>(v.number))) : nullptr;
  if (!page) return std::string(kNoWebPageText);
  const std::string digits = PlainText(v);
  if (auto at = text.find(digits); at != std::string::npos) text.replace(at, digits.size(), page->GetName());
  (void)ctx;
  return text;
}

// The all-requests summary, or empty when the grid has no request store.
Ref<wi::IwiSummaryInfo> AllRequestsSummary(const GridTextContext& ctx) {
  if (!ctx.store) return nullptr;
  return Ref<wi::IwiSummaryInfo>(ctx.allRequests);
}

// Upper-cases ASCII a–z and Latin-1 0xE0–0xFE, leaving out 0xF7, by subtracting 32. So 0x61
// becomes 0x41 and 0xE9 becomes 0xC9, while 0xF7, 0xFF and every other byte stay as they are.
constexpr unsigned UpperLatin1(unsigned char b) noexcept {
  return (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7) ? b - 32u : b;
}

int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

}  // namespace

// No range check: column must lie below kGridColumnCount.
const ColumnInfo& ColumnInfoOf(GridColumn column) { return kColumns[static_cast<size_t>(column)]; }

// Process shows only outside the addon and WebPageID only inside it, whatever the table says.
// Every other column follows its table flag.
bool ColumnShown(GridColumn column, bool isAddon) {
  if (column == C::Process) return !isAddon;
  if (column == C::WebPageID) return isAddon;
  return ColumnInfoOf(column).shownByDefault;
}

// Only Process depends on the mode. WebPageID is offered exactly as its table row says.
bool ColumnOffered(GridColumn column, bool isAddon) {
  if (column == C::Process) return !isAddon;
  return ColumnInfoOf(column).offered;
}

// Built once on first call. SeqNO, Starred, StartTick and TimeLine come first, then the remaining
// columns in enum order. Each of the four is skipped exactly once, so the array fills to
// kGridColumnCount.
const std::array<GridColumn, kGridColumnCount>& DefaultColumnOrder() {
  static const auto order = [] {
    std::array<GridColumn, kGridColumnCount> o{};
    size_t n = 0;
    for (auto c : {C::SeqNO, C::Starred, C::StartTick, C::TimeLine}) o[n++] = c;
    for (int i = 0; i < kGridColumnCount; ++i) {
      const auto c = static_cast<GridColumn>(i);
      if (c != C::SeqNO && c != C::Starred && c != C::StartTick && c != C::TimeLine) o[n++] = c;
    }
    return o;
  }();
  return order;
}

// Date columns hold vx::DateTime::Days, which GroupRowText treats as days and converts to
// milliseconds with 86400000. Columns with nothing to read return a default CellValue.
CellValue GetCellValue(wi::IwiRequest& r, GridColumn column) {
  const auto boolean = [](bool b) { return CellValue{CellValue::Boolean, b ? 1.0 : 0.0, {}}; };
  const auto date = [](vx::DateTime d) { return CellValue{CellValue::DateTime, d.Days, {}}; };
  switch (column) {
    case C::TimeStart:
      return date(r.GetTimeStart());
    case C::TimeEnd:
      return date(r.GetTimeEnd());
    case C::Duration: {
      wi::RequestLock lock(&r);
      // A request with no end time has no duration, so the cell is Null and shows kMaskText.
      // Otherwise GetDuration is divided by 1000, so 161 becomes 0.161.
      if (r.GetTimeEnd().Days == 0) return {};
      return CellValue::Num(r.GetDuration() / 1000.0);
    }
    case C::Verb:
      return CellValue::Str(r.GetOR_Verb());
    case C::HttpResult: {
      wi::RequestLock lock(&r);
      const int32_t code = r.GetStatusCode();
      // A status code of 1 or more becomes its digits. Otherwise the status text is used, so
      // RowStyleFor sees either a number or a text.
      return CellValue::Str(code >= 1 ? std::to_string(code) : r.GetStatusText());
    }
    case C::Received:
      return CellValue::Num(r.GetReceivedSize());
    case C::Type:
      return CellValue::Str(r.GetContentType());
    case C::ResponseFromCache:
      return boolean(r.GetResponseCameFromCache());
    case C::URL:
      return CellValue::Str(r.GetURL());
    case C::RedirectURL:
      return CellValue::Str(r.GetRedirectURL());
    case C::GUID:
      return CellValue::Str(r.GetObjGUID());
    case C::Handle:
      return CellValue::Num(r.GetRequestHandle());
    case C::FromCache:
      return boolean(r.GetRequestCameFromCache());
    case C::Stage:
      return CellValue::Str(wi::RequestStageToStr(r.GetRequest_Stage()));
    case C::Process:
      return CellValue::Str(r.GetProcessName());
    case C::SeqNO:
      return CellValue::Num(r.GetSeqNO());
    case C::Caching: {
      wi::RequestLock lock(&r);
      return CellValue::Str(HeaderValue(r, /*response=*/true, "Cache-Control"));
    }
    case C::BodySize: {
      wi::RequestLock lock(&r);
      // The body's figure whether or not a view or script read it, as the summary and logs give it.
      const int64_t read = wi::BodyReadLength(r);
      int64_t size = read;
      // Falls back to the response size minus the response header text and 2 more bytes. For
      // example, 1000 minus 300 gives 698, and any result below 1 is stored as 0.
      if (read <= 0) size = int64_t{r.GetResponseSize()} - HeaderTextLength(r, /*response=*/true) - 2;
      return CellValue::Num(static_cast<double>(size < 1 ? 0 : size));
    }
    case C::HeaderContentLength:
    // Both columns are always Null, so they display empty and sort first.
    case C::TimeLine:
      return {};
    case C::Host: {
      wi::RequestLock lock(&r);
      return CellValue::Str(HeaderValue(r, /*response=*/false, "Host"));
    }
    case C::IPAddress:
      return CellValue::Str(r.GetSocket_RemoteAddr());
    case C::Sent:
      return CellValue::Num(r.GetSentSize());
    case C::ContentLength:
      return CellValue::Num(r.GetContentLength());
    case C::StartTick: {
      wi::RequestLock lock(&r);
      auto timing = r.GetTimingInfos();
      // A request without timing information gets tick 0.
      return CellValue::Num(timing ? timing->GetStartTick() : 0);
    }
    case C::WebPageID:
      return CellValue::Num(r.GetIE_PageID());
    case C::Cookie: {
      wi::RequestLock lock(&r);
      return CellValue::Str(HeaderValue(r, /*response=*/false, "Cookie"));
    }
    case C::SetCookie: {
      wi::RequestLock lock(&r);
      return CellValue::Str(HeaderValue(r, /*response=*/true, "Set-Cookie"));
    }
    case C::Starred:
      return boolean(r.GetStarred());
  }
  return {};
}

// Times that are Null or 0 show kMaskText. TimeStart is also masked while the request is still at
// stage re_REQUEST_OPEN.
std::string CellDisplayText(wi::IwiRequest& r, GridColumn column, const CellView& v, const GridTextContext& ctx) {
  switch (column) {
    case C::TimeStart:
      if (v.kind == CellValue::Null || v.number == 0 || r.GetRequest_Stage() == wi::re_REQUEST_OPEN)
        return std::string(kMaskText);
      return vx::FormatDateTime("hh:nn:ss:zzz", vx::DateTime{v.number});
    case C::TimeEnd:
      if (v.kind == CellValue::Null || v.number == 0) return std::string(kMaskText);
      return vx::FormatDateTime("hh:nn:ss:zzz", vx::DateTime{v.number});
    case C::Duration: {
      if (v.kind == CellValue::Null) return std::string(kMaskText);
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.3f s", v.number);
      std::string s = buf;
      // Only the first '.' is swapped, so "0.161 s" becomes "0,161 s" when ctx.decimalPoint is
      // ','.
      if (auto dot = s.find('.'); dot != std::string::npos) s[dot] = ctx.decimalPoint;
      return s;
    }
    case C::StartTick:
      return OffsetText(r, static_cast<uint32_t>(v.number), ctx);
    case C::Process:
      return std::string(v.text);
    case C::WebPageID:
      return WebPageText(v, ctx, PlainText(v));
    case C::TimeLine:
    case C::Starred:
      return {};
    default:
      break;
  }
  // A zero size falls through to PlainText and shows "0", and a Null size shows an empty string.
  if (IsSizeColumn(column) && v.kind == CellValue::Number && static_cast<int64_t>(v.number) != 0)
    return wi::FormatSize(static_cast<int64_t>(v.number));
  return PlainText(v);
}

// Applies the same per-byte mapping as CompareUpper, so two texts give equal keys exactly when
// CompareUpper returns 0.
std::string SortText(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(UpperLatin1(static_cast<unsigned char>(c)));
  return s;
}

// Compares the upper-cased bytes in order, and a text that is a prefix of the other sorts first.
// So "a" equals "A" and "ab" sorts before "ABC".
int CompareUpper(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned ca = UpperLatin1(static_cast<unsigned char>(a[i]));
    const unsigned cb = UpperLatin1(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// ContentLength, SeqNO and WebPageID compare as rounded integers, and a non-numeric value counts
// as 0, so a Null cell ties with 0. Other columns compare two texts without letter case, and put
// Nulls first.
int CompareCells(GridColumn column, const CellView& a, const CellView& b) {
  const auto asInteger = [](const CellView& v) {
    return v.kind == CellValue::Number || v.kind == CellValue::DateTime ? std::round(v.number) : 0.0;
  };
  switch (column) {
    case C::ContentLength:
    case C::SeqNO:
    case C::WebPageID:
      return Sign(asInteger(a) - asInteger(b));
    default:
      break;
  }
  if (a.kind == CellValue::Text && b.kind == CellValue::Text) return CompareUpper(a.text, b.text);
  // Nulls sort first; numbers, date-times (and Duration, by its value) numerically.
  if (a.kind == CellValue::Null || b.kind == CellValue::Null)
    return (a.kind != CellValue::Null) - (b.kind != CellValue::Null);
  // The sign of the difference orders numbers and date-times, so 2.5 against 2.4 gives 1.
  return Sign(a.number - b.number);
}

// Group and NoData share one look, and Default returns a value-initialized look.
StyleLook LookOf(GridStyle style) {
  switch (style) {
    case GridStyle::EvenLine:
      return {std::nullopt, Rgb{0xFF, 0xFF, 0xE1}, false};
    case GridStyle::Group:
    case GridStyle::NoData:
      return {std::nullopt, Rgb{0xF0, 0xF0, 0xF0}, false};
    case GridStyle::StatusCodeError:
      return {Rgb{0xFF, 0, 0}, std::nullopt, true};
    case GridStyle::RequestFail:
      return {Rgb{0x80, 0, 0x80}, std::nullopt, true};
    case GridStyle::ResponseCached:
      return {Rgb{0x80, 0x80, 0}, std::nullopt, false};
    case GridStyle::Status304:
      return {Rgb{0, 0x80, 0x80}, std::nullopt, false};
    case GridStyle::Caption:
      return {std::nullopt, Rgb{0xF6, 0xF6, 0xF6}, true};
    case GridStyle::Default:
      break;
  }
  return {};
}

// "(Cache)" matches in any letter case. Only texts of at most nine digits are parsed, so stol
// cannot overflow. "304" gives Status304, "404" gives StatusCodeError and "200" gives Default. A
// text beginning "ERROR" in any case gives RequestFail.
GridStyle RowStyleFor(std::string_view result) {
  if (result.empty()) return GridStyle::Default;
  if (vx::SameTextAscii(result, "(Cache)")) return GridStyle::ResponseCached;
  bool digits = result.size() <= 9;
  for (char c : result) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    const long code = std::stol(std::string(result));
    if (code == 304) return GridStyle::Status304;
    if (code >= 400) return GridStyle::StatusCodeError;
    return GridStyle::Default;
  }
  if (result.size() >= 5 && vx::SameTextAscii(result.substr(0, 5), "ERROR")) return GridStyle::RequestFail;
  return GridStyle::Default;
}

// First each "caption :" is replaced by a blank. If both markers are present, the text between
// "(~&" and "~_" becomes the start of the row, followed by two blanks and the head. The head is
// cut to 100 characters plus "...". Finally ", ," is collapsed to ",", which removes the empty
// field that GroupRowText leaves before ElapsedTime.
std::string RewriteGroupRowText(std::string text, std::string_view caption) {
  const std::string tag = std::string(caption) + " :";
  for (size_t at = 0; (at = text.find(tag, at)) != std::string::npos; at += 1) text.replace(at, tag.size(), " ");
  const size_t p1 = text.find("(~&"), p2 = text.find("~_");
  if (p1 != std::string::npos && p2 != std::string::npos && p2 > p1) {
    const std::string offset = text.substr(p1 + 3, p2 - p1 - 3);
    std::string head = text.substr(0, p1);
    if (head.size() > 100) head = head.substr(0, 100) + "...";
    head += " (";
    // Skips the four characters "~_, " that GroupRowText writes after the offset.
    const std::string tail = p2 + 4 <= text.size() ? text.substr(p2 + 4) : std::string();
    text = offset + "  " + head + tail;
  }
  for (size_t at = 0; (at = text.find(", ,", at)) != std::string::npos;) text.replace(at, 3, ",");
  return text;
}

// A group that is not timed reads "Caption : value (Count=…, Sent=…, Received=…)". Process and
// WebPageID groups also get the earliest start tick as an offset from baseTick, with a wrapped
// negative offset shown as 0, and an ElapsedTime from the earliest start to the latest end.
std::string GroupRowText(GridColumn groupColumn, std::string_view valueText, const GroupFigures& f, uint32_t baseTick) {
  // Byte counts below 1000 get their unit like the others ("840 B" beside "1.26 K"), not a bare blank.
  const auto size = [](int64_t v) {
    std::string s = wi::FormatSize(v);
    if (!s.empty() && s.back() == ' ') s += 'B';
    return s;
  };
  std::string summaries;
  const bool timed = groupColumn == C::Process || groupColumn == C::WebPageID;
  if (timed) {
    const uint32_t min = f.minStartTick.value_or(baseTick);
    const uint32_t offset = static_cast<int32_t>(min - baseTick) < 0 ? 0 : min - baseTick;
    summaries += "~&" + wi::FormatElapsedTime(offset, /*relative=*/false) + "~_, ";
  }
  summaries += "Count=" + std::to_string(f.count) + ", Sent=" + size(f.sent) + ", Received=" + size(f.received);
  if (timed) {
    summaries += ", , ElapsedTime=";
    if (f.maxTimeEnd > 0) {
      // The span in days is turned into whole milliseconds. For example, 0.00001 days is 864 ms
      // and shows as "0.864 s". With no start time the start equals the end, which gives "0.000
      // s".
      const double ms = std::round((f.maxTimeEnd - f.minTimeStart.value_or(f.maxTimeEnd)) * 86400000.0);
      char buf[48];
      std::snprintf(buf, sizeof buf, "%0.3f s", ms / 1000.0);
      summaries += buf;
    } else {
      summaries += kMaskText;
    }
  }
  const std::string_view caption = ColumnInfoOf(groupColumn).caption;
  if (!timed) return std::string(caption) + " : " + std::string(valueText) + " (" + summaries + ")";
  // The rewrite puts the offset first; without the caption in front the row then reads "offset, two
  // blanks, value, two blanks, (summaries)".
  return RewriteGroupRowText(std::string(valueText) + " (" + summaries + ")", caption);
}

// Picks the summary whose start and end bound a request's timeline bar. With web-page grouping it
// is the request's page, falling back to all requests outside the addon. With process grouping
// outside the addon it is the request's process. In every other case it is all requests, and the
// result is nullopt when none is found.
std::optional<TickSpan> TimelineSpan(wi::IwiRequest& r, const GridTextContext& ctx) {
  Ref<wi::IwiSummaryInfo> span;
  if (ctx.groupedByWebPage) {
    if (auto pages = wi::WebPageInfoMgr()) span = pages->Find(vx::Variant(r.GetIE_PageID()));
    if (!span && !ctx.isAddon) span = AllRequestsSummary(ctx);
  } else if (ctx.groupedByProcess && !ctx.isAddon) {
    if (auto procs = wi::ProcessInfoMgr()) span = procs->FindByName(r.GetProcessName());
  } else {
    span = AllRequestsSummary(ctx);
  }
  if (!span) return std::nullopt;
  return TickSpan{span->GetTimeStart(), span->GetTimeEnd()};
}

// Kind 1 gets pure red, and any other kind gets a darker red.
Rgb InfoTipColor(int kind) { return kind == 1 ? Rgb{0xFF, 0, 0} : Rgb{0x80, 0, 0}; }

}  // namespace cv
