// The request builder's query-string and post-data editors without their dialogs: the rows a query
// string or a form body is split into, the texts written back from the rows (url-encoded or
// multipart), the multipart boundary and the content type that goes with a written body.
//
// Texts are 8-bit strings (one byte a character, ISO-8859-1), as everywhere in the model. The
// models are values of one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vx/Variant.h"

namespace cv {

// Stands in a multipart body for the content of a "File" row; the request builder's sender puts the
// file's bytes in its place.
inline constexpr std::string_view kFileContentPlaceholder = "<file content placeholder>";  // verbatim
inline constexpr std::string_view kParameterRowType = "Parameter";                         // verbatim
inline constexpr std::string_view kFileRowType = "File";                                   // verbatim
inline constexpr std::string_view kUrlEncodedContentType = "application/x-www-form-urlencoded";
inline constexpr std::string_view kMultipartContentTypePrefix = "multipart/form-data;boundary=";
// The dialogs' texts.
inline constexpr std::string_view kQueryEditorCaption = "Query String Editor";
inline constexpr std::string_view kPostDataEditorCaption = "Post Data Editor";
inline constexpr std::string_view kEditorTabCaption = "Edtior";  // verbatim
inline constexpr std::string_view kRawDataTabCaption = "Raw Data";
inline constexpr std::string_view kMultipartCheckCaption = "multipart/form-data (upload files)";
inline constexpr std::string_view kRegenerateBoundaryCaption = "Regenerate Unique Boundary";
// 27 hyphens: the start of every boundary NewBoundary makes.
inline constexpr std::string_view kBoundaryPrefix = "---------------------------";

// The content type begins, ignoring letter case, with "multipart/form-data" or "multipart/mixed".
bool IsMultipartContentType(std::string_view contentType);
// The URL up to, not including, its first '?'; the whole URL when it has none.
std::string URLWithoutQuery(std::string_view url);

// ---- Query-string editor -------------------------------------------------------------------------

struct QueryRow {
  std::string name, value;
  friend bool operator==(const QueryRow&, const QueryRow&) = default;
};

// Each row with a name as FormURLEncode(name) "=" FormURLEncode(value), "&" between the rows written;
// rows without a name are left out.
std::string JoinFormRows(std::span<const QueryRow> rows);

// The query-string editor's state: the URL it was opened on and the rows of its query.
class QueryEditorModel {
 public:
  // Nothing when url equals the URL loaded last; else the base URL becomes URLWithoutQuery(url) and
  // the rows are read from the URL's query string (ExtractQueryString).
  void SetURL(std::string_view url);
  // The rows become the query's items (split at '&' and decoded), each trimmed, split at its first
  // '=' and both sides trimmed again.
  void SetQueryText(std::string_view query);
  // The rows joined (JoinFormRows).
  std::string BuildQueryString() const;
  // The base URL, "?" and the query text: rawText when the raw tab is active, else the rows joined.
  // The "?" is always written, also for an empty query.
  std::string GetResult(std::optional<std::string_view> rawText = std::nullopt) const;

  const std::string& LoadedURL() const noexcept { return loadedURL_; }
  const std::string& BaseURL() const noexcept { return baseURL_; }
  std::vector<QueryRow> rows;

 private:
  std::string loadedURL_;
  std::string baseURL_;
  bool loaded_ = false;
};

// ---- Post-data editor ----------------------------------------------------------------------------

enum class PostRowType : std::uint8_t { Parameter, File };

struct PostDataRow {
  std::string name;
  PostRowType type = PostRowType::Parameter;
  // A parameter's value, or a file row's file name (a path on this machine).
  std::string value;
  // The part's further header lines as read from a multipart body (not written back).
  std::string attributes;
  friend bool operator==(const PostDataRow&, const PostDataRow&) = default;
};
std::string_view PostRowTypeText(PostRowType type);
// "File" gives File, anything else Parameter.
PostRowType PostRowTypeFromText(std::string_view text);

// The local date and time now; tests give their own.
using EditorClock = std::function<vx::DateTime()>;
// 27 hyphens followed by the date and time now (the user's date format, then hh:nn:ss) in the URL-safe
// Base64 alphabet without padding, so the boundary is a valid content-type token without quotes.
std::string NewBoundary(const EditorClock& clock = {});

// A part's name or file name made safe between the double quotes of its disposition line: '"', CR
// and LF become "%22", "%0D" and "%0A".
std::string EscapeDispositionValue(std::string_view text);

// The raw tab shows a body as lines: CR LF line ends become LF for the text box, and every LF of the
// text comes back as CR LF, which form bodies (multipart above all) use.
std::string BodyToLines(std::string_view body);
std::string LinesToBody(std::string_view text);

// The post-data editor's state: the content type, the body it was opened on, the rows, and the two
// check boxes "multipart/form-data (upload files)" and "Regenerate Unique Boundary".
class PostDataEditorModel {
 public:
  explicit PostDataEditorModel(std::string contentType = {}, EditorClock clock = {});

  // Nothing when body equals the body loaded last; else LoadGrid(body).
  void SetPostData(std::string_view body);
  // multipart := IsMultipartContentType(content type); the rows are read from the body by the web
  // query's parser under the content type: url-encoded (or no type) gives name/value rows, multipart
  // one row a part (a part with a file name is a File row holding the file name), any other type or
  // an empty body no row. A multipart type without a boundary, or a malformed multipart body, raises the parser's
  // error (vx::EvxValidation) with the rows of the parts before it loaded.
  void LoadGrid(std::string_view body);

  // BuildMultipartData when multipart is checked, else BuildURLEncodedData.
  std::string BuildPostData();
  // Content type := application/x-www-form-urlencoded; the rows joined as a query string (types
  // ignored).
  std::string BuildURLEncodedData();
  // The rows as multipart/form-data. The boundary is kept from a multipart content type's leading
  // "boundary=" parameter when regenerateBoundary is off; otherwise a new one is made and the content
  // type becomes "multipart/form-data;boundary=" + boundary. Every row is written (rows without a
  // name included), a File row with its file name, the file's type and the placeholder as its data;
  // the closing boundary only after at least one row, so no rows give an empty body.
  std::string BuildMultipartData();
  // The raw text when the raw tab is active, else BuildPostData.
  std::string GetResult(std::optional<std::string_view> rawText = std::nullopt);
  // A row appended by the user starts as a File row.
  static PostDataRow NewRow();

  const std::string& ContentType() const noexcept { return contentType_; }
  const std::string& LoadedBody() const noexcept { return loadedBody_; }

  std::vector<PostDataRow> rows;
  // "multipart/form-data (upload files)": the body is written as multipart and the Type column shows.
  bool multipart = false;
  // "Regenerate Unique Boundary" (checked at first).
  bool regenerateBoundary = true;

 private:
  std::string contentType_;
  std::string loadedBody_;
  bool loaded_ = false;
  EditorClock clock_;
};

}  // namespace cv
