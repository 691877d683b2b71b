/*
 * Backs the query-string and post-data editors: each model parses captured text into editable rows
 * and rebuilds text from those rows. Both models skip a reload when they get the same text they
 * last loaded, so rows the user edited survive repeated SetURL or SetPostData calls with unchanged
 * input. Post data is read through wi::IWebQuery and rebuilt either as form-encoded pairs or as a
 * multipart body with a kept or new boundary; building rewrites the stored content type, which the
 * next load reads. GetResult returns the user's raw text when one is given, and the rebuilt text
 * otherwise.
 */
#include "cv/RequestEditors.h"

#include <time.h>

#include <algorithm>

#include "cv/RequestDetail.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/StringUtil.h"
#include "wi/HttpHeader.h"
#include "wi/MimeTable.h"
#include "wi/QueryStrings.h"
#include "wi/WebQuery.h"

namespace cv {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Returns the local wall clock as a fractional day count: tm_gmtoff adds the zone offset to the
// epoch seconds, and dividing by 86400 turns them into days.
vx::DateTime LocalNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  tm local{};
  localtime_r(&t.tv_sec, &local);
  const double seconds = static_cast<double>(t.tv_sec + local.tm_gmtoff) + static_cast<double>(t.tv_nsec) / 1e9;
  return vx::DateTime{seconds / 86400.0 + 25569.0};  // 1970-01-01 is day 25569 after 1899-12-30
}

// The boundary of a multipart content type whose parameters begin with "boundary=" (any case; one
// pair of surrounding double quotes removed); nothing otherwise.
std::optional<std::string> LeadingBoundary(std::string_view contentType) {
  constexpr std::string_view kKey = "boundary=";
  const std::string params = wi::SplitContentType(contentType).second;
  // Only a boundary that is the first parameter is found; "charset=x; boundary=y" gives nothing
  // here.
  if (!vx::StartsWithText(params, kKey)) return std::nullopt;
  std::string_view b = std::string_view(params).substr(kKey.size());
  // Quotes are stripped only as a matching pair; a single leading or trailing '"' is kept.
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  // A value of just "" is empty after stripping and counts as no boundary.
  if (b.empty()) return std::nullopt;
  return std::string(b);
}

// One row an item of the query: name and value; for a multipart body a part with a file name is a
// File row holding the file name, and the part's further header lines are kept.
std::vector<PostDataRow> RowsOf(wi::IWebQuery& query, bool multipart) {
  std::vector<PostDataRow> rows;
  const int32_t n = query.GetCount();
  rows.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    wi::TWebQueryPair item = query.GetItem(i);
    // Every row starts as a Parameter with no attributes; only the multipart file case below
    // changes the type.
    PostDataRow row{item.Name, PostRowType::Parameter, {}, {}};
    // A nested multipart part has no text of its own; its row keeps an empty value.
    const std::string valueText = item.Value.IsInterface() ? std::string() : vx::VarToAnsi(item.Value);
    // A part with a non-blank file name becomes a File row whose value is the file name; the
    // part's content is not kept in the row.
    if (multipart && !wi::TrimText(item.FileName).empty()) {
      row.type = PostRowType::File;
      row.value = item.FileName;
    } else {
      row.value = valueText;
    }
    // Header lines of a part are kept only for multipart bodies and only when the part has a
    // header list.
    if (multipart && item.Header) row.attributes = item.Header->GetText();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

bool IsMultipartContentType(std::string_view contentType) {
  // A prefix match, so a content type that carries parameters after the type still counts.
  return vx::StartsWithText(contentType, "multipart/form-data") || vx::StartsWithText(contentType, "multipart/mixed");
}

// Without '?', find gives npos and substr keeps the whole URL.
std::string URLWithoutQuery(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

std::string JoinFormRows(std::span<const QueryRow> rows) {
  std::string out;
  for (const QueryRow& row : rows) {
    // Rows without a name are dropped even when they have a value, and '&' goes only between kept
    // rows: {a,1},{"",x},{b,""} gives "a=1&b=".
    if (row.name.empty()) continue;
    if (!out.empty()) out += '&';
    out += wi::FormURLEncode(row.name);
    out += '=';
    out += wi::FormURLEncode(row.value);
  }
  return out;
}

// ---- Query-string editor -------------------------------------------------------------------------

void QueryEditorModel::SetURL(std::string_view url) {
  // The same URL again keeps the current rows and any edits in them.
  if (loaded_ && url == loadedURL_) return;
  loaded_ = true;
  loadedURL_ = url;
  baseURL_ = URLWithoutQuery(url);
  SetQueryText(wi::ExtractQueryString(url));
}

void QueryEditorModel::SetQueryText(std::string_view query) {
  auto list = vx::NewStringList();
  wi::ParseQueryString(query, list.get());
  rows.clear();
  const int32_t n = list->GetCount();
  rows.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    // Each item is trimmed, split at '=', and both halves trimmed again.
    auto [name, value] = wi::SplitAtChar('=', wi::TrimText(list->Get(i)));
    rows.push_back({wi::TrimText(name), wi::TrimText(value)});
  }
}

std::string QueryEditorModel::BuildQueryString() const { return JoinFormRows(rows); }

std::string QueryEditorModel::GetResult(std::optional<std::string_view> rawText) const {
  return baseURL_ + "?" + (rawText ? std::string(*rawText) : BuildQueryString());
}

// ---- Post-data editor ----------------------------------------------------------------------------

std::string_view PostRowTypeText(PostRowType type) {
  return type == PostRowType::File ? kFileRowType : kParameterRowType;
}

PostRowType PostRowTypeFromText(std::string_view text) {
  // Any text other than kFileRowType maps to Parameter.
  return text == kFileRowType ? PostRowType::File : PostRowType::Parameter;
}

std::string NewBoundary(const EditorClock& clock) {
  // Base64 of the formatted time, from the given clock or else the local time; two calls within
  // the same second give the same boundary.
  std::string text = vx::Base64Encode(UserDateTimeText(clock ? clock() : LocalNow()));
  // The URL-safe alphabet without padding: '+', '/' and '=' would need quotes in a content type.
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  // Base64 padding sits only at the end, so erasing from the first '=' removes just the padding.
  text.erase(std::find(text.begin(), text.end(), '='), text.end());
  return std::string(kBoundaryPrefix) + text;
}

// Percent-encodes '"', CR and LF, so a name or file name cannot end the quoted value or start a
// new header line.
std::string EscapeDispositionValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

std::string BodyToLines(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i)
    if (!(body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')) out += body[i];
  return out;
}

std::string LinesToBody(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // An LF gets a CR in front unless one is already there: "a\nb\r\nc" becomes "a\r\nb\r\nc".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

PostDataEditorModel::PostDataEditorModel(std::string contentType, EditorClock clock)
    : multipart(IsMultipartContentType(contentType)), contentType_(std::move(contentType)), clock_(std::move(clock)) {}

void PostDataEditorModel::SetPostData(std::string_view body) {
  if (loaded_ && body == loadedBody_) return;
  loaded_ = true;
  loadedBody_ = body;
  LoadGrid(body);
}

void PostDataEditorModel::LoadGrid(std::string_view body) {
  // BuildPostData may have rewritten the content type, so the mode is worked out again on each
  // load.
  multipart = IsMultipartContentType(contentType_);
  rows.clear();
  // An empty body has no rows under any type (the multipart parser would miss its first boundary).
  if (body.empty()) return;
  auto query = wi::NewWebQuery();
  auto stream = vx::NewStrStream(std::string(body));
  try {
    // A failure keeps the rows read so far and passes the exception on to the caller.
    query->ReadContentIntoQuery(stream.get(), contentType_);
  } catch (...) {
    rows = RowsOf(*query, multipart);  // the parts read before the error
    throw;
  }
  rows = RowsOf(*query, multipart);
}

std::string PostDataEditorModel::BuildPostData() { return multipart ? BuildMultipartData() : BuildURLEncodedData(); }

std::string PostDataEditorModel::BuildURLEncodedData() {
  // Switches the stored content type, so the next load parses the body as form-encoded; File rows
  // go out with their file name as the value.
  contentType_ = kUrlEncodedContentType;
  std::vector<QueryRow> pairs;
  pairs.reserve(rows.size());
  for (const PostDataRow& row : rows) pairs.push_back({row.name, row.value});
  return JoinFormRows(pairs);
}

std::string PostDataEditorModel::BuildMultipartData() {
  std::optional<std::string> boundary;
  // The current boundary is kept unless regeneration is asked for, the type is not multipart, or
  // it has no leading boundary; in those cases a new one is made and the content type is rewritten
  // to carry it.
  if (!regenerateBoundary && IsMultipartContentType(contentType_)) boundary = LeadingBoundary(contentType_);
  if (!boundary) {
    boundary = NewBoundary(clock_);
    contentType_ = std::string(kMultipartContentTypePrefix) + *boundary;
  }
  std::string out;
  for (const PostDataRow& row : rows) {
    const bool file = row.type == PostRowType::File;
    out += "--";
    out += *boundary;
    out += kCrLf;
    out += "Content-Disposition: form-data; name=\"";
    out += EscapeDispositionValue(row.name);
    out += '"';
    if (file) {
      out += "; filename=\"";
      out += EscapeDispositionValue(row.value);
      out += '"';
      out += kCrLf;
      out += "Content-Type: ";
      // The part's Content-Type comes from the MIME table, looked up by the file name taken from
      // the stored path.
      out += wi::GetMimeType(vx::ExtractNameFromPath(row.value));
    }
    out += kCrLf;
    out += kCrLf;
    // File rows carry only a name, so their content is replaced by the placeholder text.
    out += file ? kFileContentPlaceholder : std::string_view(row.value);
    out += kCrLf;
  }
  // The closing delimiter is written only after at least one part; no rows give an empty body.
  if (!rows.empty()) out += "--" + *boundary + "--" + std::string(kCrLf);
  return out;
}

std::string PostDataEditorModel::GetResult(std::optional<std::string_view> rawText) {
  return rawText ? std::string(*rawText) : BuildPostData();
}

// New rows start as File rows with empty name, value and attributes.
PostDataRow PostDataEditorModel::NewRow() { return PostDataRow{{}, PostRowType::File, {}, {}}; }

}  // namespace cv
