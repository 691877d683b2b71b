/*
 * Turns one captured request into what a details view shows: name/value rows for headers, cookies,
 * set-cookies, query and cache, which tabs to show or grey out, the separator used when copying
 * grid rows, and the raw text behind a grid. Each builder reads a wi::IwiRequest; the header and
 * raw-data readers hold a wi::RequestLock while they read. Most list builders end in
 * FillNameValueRows and fall back to a single placeholder row when nothing was parsed, so their
 * grids are not left empty. Cache times go through FormatCacheTime, which uses the caller's
 * formatter when one is given and the user's date order otherwise.
 */
#include "cv/RequestDetail.h"

#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/PrintStream.h"
#include "vx/StringList.h"
#include "wi/CacheInfo.h"
#include "wi/Cookies.h"
#include "wi/HttpHeader.h"
#include "wi/QueryStrings.h"
#include "wi/Request.h"
#include "wi/UserDateFormat.h"

namespace cv {

namespace {

// Indexed by the DetailTab value cast to size_t, so the order here must follow the enum;
// DetailTabCaption reads it with at(), so a value past the end throws std::out_of_range instead of
// reading outside the array.
constexpr std::array<std::string_view, kDetailTabCount> kTabCaptions = {
    "Headers", "Timing",    "Content", "Cookies", "Cache", "Query String", "Post Data", "Stream",
    "Status Code Definition"};  // verbatim

// The header lines with the first line under its own name ("(Request-Line):GET / HTTP/1.1").
vx::Ref<vx::IStringList> WithStartLine(vx::IStringList& lines, std::string_view startName) {
  auto copy = vx::NewStringList();
  // FillNameValueRows splits on the list's own separator, so the copy must use ':' to split header
  // lines into name and value.
  copy->SetNameValueSeparator(':');
  const int32_t n = lines.GetCount();
  for (int32_t i = 0; i < n; ++i) copy->Add(i == 0 ? std::string(startName) + ":" + lines.Get(0) : lines.Get(i));
  return copy;
}

}  // namespace

// Builds a format pattern from the user's date order and separator, then formats with it; for
// example DMY with '.' gives "dd.mm.yyyy hh:nn:ss".
std::string UserDateTimeText(vx::DateTime value) {
  const wi::UserDateFormat f = wi::GetUserDateFormat();
  const std::string s(1, f.Separator);
  std::string date;
  switch (f.Order) {
    case wi::DateOrder::YMD:
      date = "yyyy" + s + "mm" + s + "dd";
      break;
    case wi::DateOrder::MDY:
      date = "mm" + s + "dd" + s + "yyyy";
      break;
    case wi::DateOrder::DMY:
      date = "dd" + s + "mm" + s + "yyyy";
      break;
  }
  return vx::FormatDateTime(date + " hh:nn:ss", value);
}

std::string_view DetailTabCaption(DetailTab tab) { return kTabCaptions.at(static_cast<size_t>(tab)); }

// Every tab except Cache is shown in both editions; Cache is shown only in the AddOn edition.
bool DetailTabShown(DetailTab tab, Edition edition) { return tab != DetailTab::Cache || edition == Edition::AddOn; }

// Each line is trimmed, split at the list's separator, and both halves trimmed again; with ':' the
// line " Host : a.b " becomes {"Host", "a.b"}.
NameValueRows FillNameValueRows(vx::IStringList& lines) {
  NameValueRows rows;
  const char sep = lines.GetNameValueSeparator();
  const int32_t n = lines.GetCount();
  // One row per input line, so the vector never reallocates in the loop.
  rows.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const auto [name, value] = wi::SplitAtChar(sep, wi::TrimText(lines.Get(i)));
    rows.push_back({wi::TrimText(name), wi::TrimText(value)});
  }
  return rows;
}

HeaderRows BuildHeaderRows(wi::IwiRequest& request) {
  wi::RequestLock lock(&request);
  // An exact match with kCacheText, without trimming, marks an answer served from the cache.
  const bool fromCache = request.GetStatusText() == kCacheText;
  HeaderRows out;
  auto req = request.GetRequestHeaders();
  // Without request headers, one placeholder row is shown; its value tells a cached answer apart
  // from one with no data.
  if (req->GetCount() > 0)
    out.request = FillNameValueRows(*WithStartLine(*req, kRequestLineName));
  else
    out.request = {{std::string(kNoneText), std::string(fromCache ? kCacheText : kNoneText)}};
  auto resp = request.GetResponseHeaders();
  // Without response headers, a cached answer shows the cache text; otherwise the trimmed status
  // text appears under the status line name, so the grid still says what happened.
  if (resp->GetCount() > 0)
    out.response = FillNameValueRows(*WithStartLine(*resp, kStatusLineName));
  else if (fromCache)
    out.response = {{std::string(kNoneText), std::string(kCacheText)}};
  else
    out.response = {{std::string(kStatusLineName), wi::TrimText(request.GetStatusText())}};
  return out;
}

NameValueRows BuildCookieRows(wi::IwiRequest& request) {
  // Reads the request's Cookie text without a lock; an empty parse result gives one placeholder
  // row.
  auto list = wi::ParseCookieHeader(request.GetCookie());
  if (list->GetCount() == 0) return {{std::string(kNoneText), std::string(kNoCookieData)}};
  return FillNameValueRows(*list);
}

std::vector<SetCookieRow> BuildSetCookieRows(wi::IwiRequest& request) {
  auto list = wi::ParseSetCookieHeaders(request.GetSetCookies());
  std::vector<SetCookieRow> rows;
  // Entries that do not answer to IwiSetCookie are skipped, because Query yields nothing for them.
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (auto c = vx::Query<wi::IwiSetCookie>(list->GetIntf(i)))
      rows.push_back({c->GetName(), c->GetValue(), c->GetPath(), c->GetDomain(), c->GetExpires()});
  // The placeholder fills only name and value; path, domain and expires stay empty strings.
  if (rows.empty()) rows.push_back({std::string(kNoneText), std::string(kNoSetCookieData), "", "", ""});
  return rows;
}

NameValueRows BuildQueryRows(wi::IwiRequest& request) {
  auto list = vx::NewStringList();
  // The query is taken from the request's object name, that is, the part after '?'.
  wi::ParseURLQuery(request.GetOR_ObjectName(), list.get());
  if (list->GetCount() == 0) return {{std::string(kNoneText), std::string(kNoQueryString)}};
  return FillNameValueRows(*list);
}

std::string FormatCacheTime(vx::DateTime value, const CacheTimeFormatter& format) {
  // A day count of zero or less is shown as kNotSetTime, so an unset time never reaches the
  // formatter.
  if (value.Days <= 0) return std::string(kNotSetTime);
  // An empty formatter falls back to the user's locale date order.
  return format ? format(value) : UserDateTimeText(value);
}

// Each row has a label, a before cell and an after cell; a null side, or a side whose URL is not
// in the cache, leaves its cell empty.
CacheRows BuildCacheRows(wi::IwiCacheInfo* before, wi::IwiCacheInfo* after, const CacheTimeFormatter& format) {
  using Getter = std::string (*)(wi::IwiCacheInfo&, const CacheTimeFormatter&);
  struct Field {
    std::string_view label;
    Getter get;
  };
  // The lambdas capture nothing, so they convert to the plain Getter function pointer. The table
  // is built once, and its order is the row order below the first row.
  static const Field kFields[] = {
      {"EntryType", [](wi::IwiCacheInfo& c, const CacheTimeFormatter&) { return std::to_string(c.GetEntryType()); }},
      {"UseCount", [](wi::IwiCacheInfo& c, const CacheTimeFormatter&) { return std::to_string(c.GetUseCount()); }},
      {"SourceUrlName", [](wi::IwiCacheInfo& c, const CacheTimeFormatter&) { return c.GetSourceUrlName(); }},
      {"LocalFileName", [](wi::IwiCacheInfo& c, const CacheTimeFormatter&) { return c.GetLocalFileName(); }},
      {"LastSyncTime",
       [](wi::IwiCacheInfo& c, const CacheTimeFormatter& f) { return FormatCacheTime(c.GetLastSyncTime(), f); }},
      {"LastModifiedTime",
       [](wi::IwiCacheInfo& c, const CacheTimeFormatter& f) { return FormatCacheTime(c.GetLastModifiedTime(), f); }},
      {"LastAccessTime",
       [](wi::IwiCacheInfo& c, const CacheTimeFormatter& f) { return FormatCacheTime(c.GetLastAccessTime(), f); }},
      {"HitRate", [](wi::IwiCacheInfo& c, const CacheTimeFormatter&) { return std::to_string(c.GetHitRate()); }},
      {"HeaderInfo", [](wi::IwiCacheInfo& c, const CacheTimeFormatter&) { return c.GetHeaderInfo(); }},
      {"FileSize", [](wi::IwiCacheInfo& c, const CacheTimeFormatter&) { return std::to_string(c.GetFileSize()); }},
      {"FileExtension", [](wi::IwiCacheInfo& c, const CacheTimeFormatter&) { return c.GetFileExtension(); }},
      {"ExpireTime",
       [](wi::IwiCacheInfo& c, const CacheTimeFormatter& f) { return FormatCacheTime(c.GetExpireTime(), f); }},
      {"ExemptDelta",
       [](wi::IwiCacheInfo& c, const CacheTimeFormatter&) { return std::to_string(c.GetExemptDelta()); }},
  };  // labels verbatim
  // Either pointer may be null; the URL In Cache? row then reads False for that side.
  const bool beforeIn = before && before->GetURLInCache();
  const bool afterIn = after && after->GetURLInCache();
  CacheRows out;
  out.rows.push_back({"URL In Cache?", beforeIn ? "True" : "False", afterIn ? "True" : "False"});  // verbatim
  for (const Field& f : kFields)
    out.rows.push_back({std::string(f.label), beforeIn ? f.get(*before, format) : std::string(),
                        afterIn ? f.get(*after, format) : std::string()});
  // The after-column caption marks the entry as deleted when the after side reports it; a null
  // after side uses the plain caption.
  out.afterCaption = std::string(after && after->GetDeleted() ? kAfterRequestDeletedCaption : kAfterRequestCaption);
  return out;
}

bool HasPostData(wi::IwiRequest& request) { return request.GetPostData()->GetSize() > 0; }

bool HasQueryString(wi::IwiRequest& request) {
  // A query that is empty or only whitespace after trimming counts as absent.
  return !wi::TrimText(wi::ExtractQueryString(request.GetOR_ObjectName())).empty();
}

std::array<bool, kDetailTabCount> GreyTabCaptions(wi::IwiRequest& request) {
  // Value-initialized to false, so the tabs not set below (Timing, Content, Stream Code
  // Definition) are never grey.
  std::array<bool, kDetailTabCount> grey{};
  // Headers and Stream grey out only when the request neither sent nor received any bytes.
  const bool noTraffic = request.GetSentSize() == 0 && request.GetReceivedSize() == 0;
  grey[static_cast<size_t>(DetailTab::Headers)] = noTraffic;
  grey[static_cast<size_t>(DetailTab::Stream)] = noTraffic;
  grey[static_cast<size_t>(DetailTab::Cookies)] = request.GetCookie().empty() && request.GetSetCookies().empty();
  auto before = request.GetBeforeRequestCacheInfo();
  auto after = request.GetAfterRequestCacheInfo();
  // Cache greys out only when neither the before nor the after entry holds the URL.
  grey[static_cast<size_t>(DetailTab::Cache)] =
      !(before && before->GetURLInCache()) && !(after && after->GetURLInCache());
  grey[static_cast<size_t>(DetailTab::QueryString)] = !HasQueryString(request);
  grey[static_cast<size_t>(DetailTab::PostData)] = !HasPostData(request);
  return grey;
}

std::string GetGridCopySeparator(DetailGrid grid, int columnCount) {
  // Rows with more than two columns are copied with no separator, whatever the grid.
  if (columnCount > 2) return "";
  switch (grid) {
    case DetailGrid::RequestHeaders:
    case DetailGrid::ResponseHeaders:
      return ":";
    case DetailGrid::QueryParams:
    case DetailGrid::Cookies:
    case DetailGrid::PostData:
      return "=";
    // SetCookies and any other grid get no separator.
    default:
      return "";
  }
}

// Returns the text the grid was parsed from, with a line prefix where the grid needs one; grids
// not listed here give nullopt.
std::optional<std::string> RawDataForGrid(DetailGrid grid, wi::IwiRequest& request) {
  wi::RequestLock lock(&request);
  switch (grid) {
    case DetailGrid::RequestHeaders:
      return request.GetRequestHeaders()->GetTextStr();
    case DetailGrid::ResponseHeaders:
      return request.GetResponseHeaders()->GetTextStr();
    case DetailGrid::Cookies:
      // One "Cookie:" prefix before the whole cookie text, with no space after the colon.
      return "Cookie:" + request.GetCookie();
    case DetailGrid::SetCookies: {
      auto lines = vx::NewStringListFromText(request.GetSetCookies());
      std::string out;
      // Each stored Set-Cookie line gets its own prefix and a CRLF, including the last one.
      for (int32_t i = 0; i < lines->GetCount(); ++i) out += "Set-Cookie:" + lines->Get(i) + "\r\n";
      return out;
    }
    case DetailGrid::QueryParams:
      return wi::ExtractQueryString(request.GetOR_ObjectName());
    case DetailGrid::PostData: {
      auto body = request.GetPostData();
      return body->AsString();
    }
    default:
      return std::nullopt;
  }
}

}  // namespace cv
