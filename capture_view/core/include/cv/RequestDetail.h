// The request detail view's rules: its nine tabs (order = page index, which the main window's
// "Switch to tab" items use), the rows of the header, cookie, cache and query grids, the grey tab
// captions, the copy separators of its grids and the bytes "View Raw Data..." writes for each.
// Every text here is what the view shows; the Qt layer only puts it into widgets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/Edition.h"
#include "vx/Variant.h"

namespace vx {
struct IStringList;
}
namespace wi {
struct IwiRequest;
struct IwiCacheInfo;
}  // namespace wi

namespace cv {

enum class DetailTab : uint8_t {
  Headers = 0,
  Timing = 1,
  Content = 2,
  Cookies = 3,
  Cache = 4,
  QueryString = 5,
  PostData = 6,
  Stream = 7,
  HttpStatus = 8,
};
inline constexpr int kDetailTabCount = 9;
// "Headers", "Timing", ... "Status Code Definition".
std::string_view DetailTabCaption(DetailTab tab);
// The Cache tab shows only in the browser add-on (the stand-alone program has no URL cache).
bool DetailTabShown(DetailTab tab, Edition edition);

// ---- Grid rows ----------------------------------------------------------------------------------
struct NameValueRow {
  std::string name, value;
  bool operator==(const NameValueRow&) const = default;
};
using NameValueRows = std::vector<NameValueRow>;

inline constexpr std::string_view kRequestLineName = "(Request-Line)";  // verbatim
inline constexpr std::string_view kStatusLineName = "(Status-Line)";    // verbatim
inline constexpr std::string_view kNoneText = "(None)";                 // verbatim
inline constexpr std::string_view kCacheText = "(Cache)";               // verbatim
inline constexpr std::string_view kNoCookieData = "(No Cookie Data)";           // verbatim
inline constexpr std::string_view kNoSetCookieData = "(No Set-Cookie Data)";    // verbatim
inline constexpr std::string_view kNoQueryString = "(The URL does not contain a query string)";  // verbatim
inline constexpr std::string_view kNotSetTime = "(not set)";                    // verbatim
inline constexpr std::string_view kAfterRequestCaption = "After Request";       // verbatim
inline constexpr std::string_view kAfterRequestDeletedCaption = "After Request(Marked Deleted)";  // verbatim

// FillNameValueGrid's rows: each line trimmed, split at the first name/value separator of Lines
// (none: all of it is the name), name and value trimmed.
NameValueRows FillNameValueRows(vx::IStringList& lines);

struct HeaderRows {
  NameValueRows request, response;
};
// The request line shows as "(Request-Line)", the status line as "(Status-Line)"; a request without
// lines shows "(None)" with "(Cache)" or "(None)", a response without lines "(None)"/"(Cache)" or the
// status text (a failed send's error message) under "(Status-Line)".
HeaderRows BuildHeaderRows(wi::IwiRequest& request);
// The request's cookies, or "(None)" / "(No Cookie Data)".
NameValueRows BuildCookieRows(wi::IwiRequest& request);

struct SetCookieRow {
  std::string name, value, path, domain, expires;
  bool operator==(const SetCookieRow&) const = default;
};
// One row a Set-Cookie; none: "(None)" / "(No Set-Cookie Data)".
std::vector<SetCookieRow> BuildSetCookieRows(wi::IwiRequest& request);
// The URL's query parameters, or "(None)" / "(The URL does not contain a query string)".
NameValueRows BuildQueryRows(wi::IwiRequest& request);

// A cache snapshot's date-time as text: "(not set)" for 0 or less, else the formatter's text
// (default: the user's date order and separator, then hh:nn:ss).
using CacheTimeFormatter = std::function<std::string(vx::DateTime)>;
// The user's date order and separator, then hh:nn:ss (the program's short date and long time).
std::string UserDateTimeText(vx::DateTime value);
std::string FormatCacheTime(vx::DateTime value, const CacheTimeFormatter& format = {});

struct CacheRow {
  std::string label, before, after;
  bool operator==(const CacheRow&) const = default;
};
struct CacheRows {
  std::vector<CacheRow> rows;  // 14 rows, "URL In Cache?" first
  std::string afterCaption;    // "After Request" or "After Request(Marked Deleted)"
};
// A snapshot not in the cache fills only its "URL In Cache?" cell. A missing snapshot counts as one
// not in the cache.
CacheRows BuildCacheRows(wi::IwiCacheInfo* before, wi::IwiCacheInfo* after, const CacheTimeFormatter& format = {});

// ---- Tabs ---------------------------------------------------------------------------------------
bool HasPostData(wi::IwiRequest& request);
bool HasQueryString(wi::IwiRequest& request);
// Per page index: the caption is grey because the tab would show nothing for the request.
std::array<bool, kDetailTabCount> GreyTabCaptions(wi::IwiRequest& request);

// ---- Grids --------------------------------------------------------------------------------------
enum class DetailGrid : uint8_t { RequestHeaders, ResponseHeaders, Cookies, SetCookies, Cache, QueryParams, PostData, Other };
// What the grid actions put between the cells of a copied row: "" for more than two columns, ":"
// for the header grids, "=" for the query, cookie and (two-column) post-data grids, else "".
std::string GetGridCopySeparator(DetailGrid grid, int columnCount);
// The bytes "View Raw Data..." writes for the focused grid; nothing for grids without raw data.
std::optional<std::string> RawDataForGrid(DetailGrid grid, wi::IwiRequest& request);
// "View Raw Data..." files always end in ".txt": captured data never chooses the program.
inline constexpr std::string_view kRawDataExtension = ".txt";

}  // namespace cv
