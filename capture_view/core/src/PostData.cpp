/*
 * Turns a captured request's body into display data: a summary line, a grid of form fields, and
 * the body with its transfer and content encodings undone. BuildPostGrid parses the body with a
 * web query and flattens nested queries through AddRows. DecodeRequestBody removes chunked framing
 * before gzip or deflate decompression, and DecodedBodyCache::Get keeps the last decoded body per
 * request, revision and addon flag so repeated views decode only once.
 */
#include "cv/PostData.h"

#include <algorithm>

#include "vx/CaseFold.h"
#include "vx/Exceptions.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/Streams.h"
#include "vx/Trace.h"
#include "vx/ZLibStreams.h"
#include "wi/HttpHeader.h"
#include "wi/Request.h"
#include "wi/WebQuery.h"

namespace cv {

using vx::Ref;

namespace {

// Header values are trimmed so the encoding checks compare bare tokens.
std::string HeaderValue(wi::IwiRequest& request, std::string_view name) {
  return wi::TrimText(request.GetRequestHeaders()->GetValue(name));
}

// Each parent row is added before the rows of its nested query, whose names get the parent's name
// and a dot, e.g. "a" holding "b" gives rows "a" and then "a.b".
void AddRows(wi::IWebQuery& query, bool urlEncoded, const std::string& prefix, std::vector<PostGridRow>& rows) {
  for (int32_t i = 0; i < query.GetCount(); ++i) {
    wi::TWebQueryPair item = query.GetItem(i);
    PostGridRow row;
    row.name = prefix + item.Name;
    Ref<wi::IWebQuery> nested = item.Value.IsInterface() ? vx::Query<wi::IWebQuery>(item.Value.Intf()) : nullptr;
    if (urlEncoded) {
      row.value = vx::VarToAnsi(item.Value);
    } else {
      row.fileName = item.FileName;
      if (item.Header) row.attributes = item.Header->GetText();
      // In multipart data a file part shows the file placeholder instead of its content, and a
      // nested part an empty value.
      row.value = !item.FileName.empty() ? std::string(kFilePlaceholder) : nested ? std::string() : vx::VarToAnsi(item.Value);
    }
    rows.push_back(std::move(row));
    if (nested) AddRows(*nested, urlEncoded, prefix + item.Name + ".", rows);
  }
}

}  // namespace

// "Size:" stays but the figure is omitted when size is zero or less; ("text/plain", 12) gives
// "MimeType:text/plain\tSize:12 bytes".
std::string PostInfoText(std::string_view type, int64_t size) {
  std::string s = "MimeType:" + std::string(type) + "\tSize:";
  if (size > 0) s += std::to_string(size) + " bytes";
  return s;
}

std::string PostInfoText(wi::IwiRequest& request) {
  const bool post = vx::SameTextAscii(request.GetOR_Verb(), "POST");
  return PostInfoText(post ? request.GetRequestContentType() : std::string(kNonPostMethod),
                      request.GetSR_OptionalLength());
}

// A POST without a content type counts as a form post; verb and type compare without letter case.
bool IsFormPost(std::string_view verb, std::string_view type) {
  const std::string t = wi::TrimText(type);
  return vx::SameTextAscii(verb, "POST") &&
         (t.empty() || vx::SameTextAscii(t, "application/x-www-form-urlencoded") ||
          vx::SameTextAscii(t, "multipart/form-data"));
}

// requestType decides how values are shown, while contentTypeHeader, with its boundary, is what
// the parser reads. A parse error is kept in grid.error, and a grid without rows gets the one
// no-data row, so the grid never comes back empty.
PostGrid BuildPostGrid(std::string_view body, std::string_view contentTypeHeader, std::string_view requestType) {
  PostGrid grid;
  grid.urlEncoded = vx::SameTextAscii(wi::TrimText(requestType), "application/x-www-form-urlencoded");
  if (!body.empty()) {
    try {
      auto query = wi::NewWebQuery();
      auto stream = vx::NewMemStream();
      stream->WriteString(body);
      stream->SetPosition(0);
      query->ReadContentIntoQuery(stream.get(), wi::TrimText(contentTypeHeader));
      AddRows(*query, grid.urlEncoded, "", grid.rows);
    } catch (const vx::Exception& e) {
      grid.error = e.what();
    }
  }
  if (grid.rows.empty()) grid.rows.push_back({std::string(kNoPostDataName), std::string(kNoPostDataValue), "", ""});
  return grid;
}

// The result can be three characters longer than limit because of the appended "...".
std::string TruncateForDisplay(std::string_view value, size_t limit) {
  if (value.size() <= limit) return std::string(value);
  return std::string(value.substr(0, limit)) + "...";
}

// "chunked" is matched with letter case; the content encodings ignore it.
bool NeedsBodyDecoding(std::string_view transferEncoding, std::string_view contentEncoding) {
  const std::string ce = wi::TrimText(contentEncoding);
  return wi::TrimText(transferEncoding) == "chunked" || vx::SameTextAscii(ce, "GZIP") ||
         vx::SameTextAscii(ce, "deflate");
}

// Chunked framing is undone first because it wraps the compressed bytes; decompression then runs
// on the dechunked body.
std::string DecodeRequestBody(std::string body, std::string_view transferEncoding, std::string_view contentEncoding) {
  if (body.empty()) return body;
  if (wi::TrimText(transferEncoding) == "chunked") {
    auto copy = vx::NewMemStream();
    copy->WriteString(body);
    copy->SetPosition(0);
    auto reader = wi::NewHttpChunkedInStream(copy->AsBufInStream());
    vx::TStringStream out;
    try {
      vx::CopyStream(reader.get(), &out);
    } catch (const vx::Exception&) {
      // A missing or damaged chunk header ends the body: what was read before it stays.
    }
    body.assign(out.DataString());
  }
  const std::string ce = wi::TrimText(contentEncoding);
  const bool gzip = vx::SameTextAscii(ce, "GZIP");
  if (!gzip && !vx::SameTextAscii(ce, "deflate")) return body;
  vx::TStringStream source(body);
  vx::TStringStream dest;
  try {
    if (gzip)
      vx::DecompressGZipStreamTo(&source, &dest);
    else
      vx::DecompressStream(&source, &dest);
    return std::string(dest.DataString());
  } catch (const vx::Exception& e) {
    vx::Trace(std::string(gzip ? "GZipDecompress(aStream):" : "InflateStream(aStream):") + std::to_string(body.size()));
    // Past the cap the inflated part is what the user can read; otherwise the body as sent.
    if (dest.GetSize() >= vx::GetMaxInflatedSize() - (int64_t{1} << 16)) return std::string(dest.DataString());
    return body;
  }
}

// Only the first non-blank line counts and it must start with "<?xml" at its first character, so
// leading blanks on that line give false; empty text gives false.
bool LooksLikeXmlBody(std::string_view text, bool xmlViewerKind) {
  if (xmlViewerKind) return true;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    if (!wi::TrimText(line).empty()) return line.starts_with("<?xml");
    pos = end + 1;
  }
  return false;
}

// The request lock is held while the body is read and decoded. With addon set the raw post data is
// returned undecoded. The returned reference stays valid until the next Get or Clear.
const std::string& DecodedBodyCache::Get(wi::IwiRequest& request, bool addon) {
  wi::RequestLock lock(&request);
  const uint64_t revision = request.GetRevision();
  if (request_ == &request && revision_ == revision && addon_ == addon) return body_;
  request_ = &request;
  addon_ = addon;
  revision_ = revision;
  body_ = request.GetPostData()->AsString();
  if (!addon) {
    const std::string te = HeaderValue(request, "Transfer-Encoding");
    const std::string ce = HeaderValue(request, "Content-Encoding");
    if (NeedsBodyDecoding(te, ce)) body_ = DecodeRequestBody(std::move(body_), te, ce);
  }
  return body_;
}

// With request_ null the next Get always reads afresh.
void DecodedBodyCache::Clear() {
  request_ = nullptr;
  revision_ = 0;
  body_.clear();
}

}  // namespace cv
