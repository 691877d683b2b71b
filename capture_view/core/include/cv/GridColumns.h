// The request grid's columns: captions, value types, default visibility, the value each column reads
// from a request, its display text, the sort comparison, row styles, group summaries and the text of
// group rows. Everything the grid shows is decided here; the Qt model only asks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/Timing.h"

namespace wi {
struct IwiRequest;
struct IwiRequestMgr;
struct IwiSummaryInfo;
}

namespace cv {

// The columns in the order of the form (their component names drop the "Request…Column" frame).
enum class GridColumn : uint8_t {
  TimeStart,
  TimeEnd,
  Duration,
  Verb,
  HttpResult,
  Received,
  Type,
  ResponseFromCache,
  URL,
  RedirectURL,
  GUID,
  Handle,
  FromCache,
  Stage,
  Process,
  SeqNO,
  Caching,
  BodySize,
  HeaderContentLength,
  Host,
  IPAddress,
  Sent,
  ContentLength,
  StartTick,
  TimeLine,
  WebPageID,
  Cookie,
  SetCookie,
  Starred,
};
inline constexpr int kGridColumnCount = 29;

enum class ValueType : uint8_t { None, Text, Integer, Int64, Float, DateTime, Boolean };

struct ColumnInfo {
  std::string_view name;     // component name: the key in layouts and filter files
  std::string_view caption;  // two columns share "Content-Length"
  ValueType type;
  bool shownByDefault;  // stand-alone edition (see ColumnShown for the add-on)
  bool offered;         // listed in the column chooser (stand-alone edition)
};
const ColumnInfo& ColumnInfoOf(GridColumn column);
// Default visibility and offering for an edition: Process is shown and offered only outside the
// add-on, WebPage shown only in it.
bool ColumnShown(GridColumn column, bool isAddon);
bool ColumnOffered(GridColumn column, bool isAddon);
// "NO.", "Starred", "OffSet", "Timeline", then the others in form order.
const std::array<GridColumn, kGridColumnCount>& DefaultColumnOrder();

// A cell's value. Date-times are days since 30 December 1899; integers and Booleans are numbers.
struct CellValue {
  enum Kind : uint8_t { Null, Number, DateTime, Text, Boolean };
  Kind kind = Null;
  double number = 0;
  std::string text;

  static CellValue Num(double v) { return {Number, v, {}}; }
  static CellValue Str(std::string v) { return {Text, 0, std::move(v)}; }
};

// A cell's value as the grid engine hands it out: the text is a view of the engine's copy, valid
// until the same cell is read again at a newer revision of its request or the engine rebuilds.
struct CellView {
  CellValue::Kind kind = CellValue::Null;
  double number = 0;
  std::string_view text;

  CellView() = default;
  CellView(CellValue::Kind k, double n, std::string_view t) : kind(k), number(n), text(t) {}
  CellView(const CellValue& v) : kind(v.kind), number(v.number), text(v.text) {}  // NOLINT: a view of it
};

// The value of the column for the request, read now (the request takes its own lock). Header values
// (Host, Cookie, Cache-Control, Set-Cookie, and the header length Body-Size subtracts) are read from
// the request's compact header blocks: reading a column makes no header list the request would keep.
// The columns of ValueType::Text always give a Text value.
CellValue GetCellValue(wi::IwiRequest& request, GridColumn column);

// What display texts depend on besides the request.
struct GridTextContext {
  bool isAddon = false;
  // The grid is grouped by the edition's grouping column (Process, or WebPage in the add-on).
  bool groupedByProcess = false;
  bool groupedByWebPage = false;
  uint32_t baseTick = 0;  // the request manager's start tick
  // The request store the rows come from (held by the view; null: none, and no all-requests span).
  wi::IwiRequestMgr* store = nullptr;
  // The all-requests summary of that store (held by the view; null: no all-requests span).
  wi::IwiSummaryInfo* allRequests = nullptr;
  char decimalPoint = '.';
};

inline constexpr std::string_view kMaskText = "******";  // verbatim
inline constexpr std::string_view kNoWebPageText =
    "( Recorded by stand-alone edition, Webpage information is not available,)";  // verbatim

// The cell's text. Offsets before their base show as 0 (an unsigned difference would wrap to about
// 49 days).
std::string CellDisplayText(wi::IwiRequest& request, GridColumn column, const CellView& value,
                            const GridTextContext& context);

// Three-way comparison of two values of the column: Duration by its value, Content-Length, NO. and
// WebPage as rounded integers, date-times as date-times, texts without regard to letter case (the
// upper-cased texts compared by code unit), anything else numerically with nulls first.
int CompareCells(GridColumn column, const CellView& a, const CellView& b);
// The text a column sorts by: the upper-cased text (ISO-8859-1 letters included).
std::string SortText(std::string_view text);
// SortText(a) against SortText(b) without making either.
int CompareUpper(std::string_view a, std::string_view b) noexcept;

// ---- Styles ----
enum class GridStyle : uint8_t {
  Default,
  EvenLine,
  Group,
  StatusCodeError,
  RequestFail,
  ResponseCached,
  Status304,
  Caption,
  NoData,
};
struct StyleLook {
  std::optional<Rgb> text, background;
  bool bold = false;
};
StyleLook LookOf(GridStyle style);
// The style of a data row from its Result text: "(Cache)" olive, 304 teal, 400 and above bold red,
// "ERROR…" bold purple, anything else default.
GridStyle RowStyleFor(std::string_view resultText);

// ---- Group rows ----
// The figures of a group's summaries.
struct GroupFigures {
  int32_t count = 0;
  int64_t sent = 0, received = 0;
  std::optional<uint32_t> minStartTick;
  std::optional<double> minTimeStart;  // days
  double maxTimeEnd = 0;               // days; not above 0 while no request ended
};
// The group row's text: "<Caption> : <value> (<summaries>)"; for WebPage and Process groupings
// "<value> (<offset summary>, <summaries>)" rewritten so that it starts with the offset, then the
// value, then the other summaries.
std::string GroupRowText(GridColumn groupColumn, std::string_view valueText, const GroupFigures& figures,
                         uint32_t baseTick);
// The rewrite of a group row's text (exposed for tests).
std::string RewriteGroupRowText(std::string text, std::string_view caption);

// ---- Timeline cell ----
struct TickSpan {
  uint32_t start = 0, end = 0;
};
// The span a row's timeline is drawn against: its group's while grouped by process or page (the
// all-requests summary for a page that does not exist), else the all-requests summary's.
std::optional<TickSpan> TimelineSpan(wi::IwiRequest& request, const GridTextContext& context);

// ---- Info tip ----
// Kind 1 (errors) red, any other kind maroon; the text is white.
Rgb InfoTipColor(int kind);

}  // namespace cv
