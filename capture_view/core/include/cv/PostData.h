// The Post Data tab's rules: the info line, which tabs show, the form-field grid of a url-encoded or
// multipart body, the decoding of a chunked or compressed request body (inflating capped like the
// model's content pipeline) and the display limit of long values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wi {
struct IwiRequest;
}

namespace cv {

inline constexpr std::string_view kNonPostMethod = "(Non-Post method)";          // verbatim
inline constexpr std::string_view kFilePlaceholder = "<Place Holder for File>";  // verbatim
inline constexpr std::string_view kNoPostDataName = "(None)";                    // verbatim
inline constexpr std::string_view kNoPostDataValue = "(No POST data)";           // verbatim
inline constexpr std::string_view kNoPostDataText = "No post data";              // verbatim
inline constexpr size_t kPostValueDisplayLimit = 3072;

// "MimeType:" type TAB "Size:" and, above 0, the size and " bytes".
std::string PostInfoText(std::string_view type, int64_t size);
// The info line of a request: its content type for POST, "(Non-Post method)" otherwise.
std::string PostInfoText(wi::IwiRequest& request);
// POST with an empty, url-encoded or multipart/form-data content type (type without parameters).
bool IsFormPost(std::string_view verb, std::string_view type);

struct PostGridRow {
  std::string name, value, fileName, attributes;
  bool operator==(const PostGridRow&) const = default;
};
struct PostGrid {
  std::vector<PostGridRow> rows;  // never empty: "(None)" / "(No POST data)" when the body has no field
  bool urlEncoded = false;        // "FileName" and "Attributes" hidden
  std::string error;              // the parser's message when the body could not be read (rows kept)
};
// The grid of a form body. contentTypeHeader is the request's Content-Type value with its parameters
// (the multipart boundary); requestType the type without them. A nested multipart part shows its
// fields after its own row, their names prefixed with the part's name and '.'.
PostGrid BuildPostGrid(std::string_view body, std::string_view contentTypeHeader, std::string_view requestType);

// A value longer than the limit shows as its first 3072 characters and "...".
std::string TruncateForDisplay(std::string_view value, size_t limit = kPostValueDisplayLimit);

// The stand-alone program decodes a request body sent with Transfer-Encoding exactly "chunked" or
// Content-Encoding "gzip"/"deflate" (any case); the add-on shows bodies as they were sent.
bool NeedsBodyDecoding(std::string_view transferEncoding, std::string_view contentEncoding);
// Removes the chunked coding (a damaged chunk header ends it, keeping what was read), then inflates.
// Inflating stops at the foundation's size cap; a failure is traced and leaves what the failed step
// left (the body as it was, or the part inflated up to the cap).
std::string DecodeRequestBody(std::string body, std::string_view transferEncoding, std::string_view contentEncoding);

// The body is XML: the viewer kind is XML, or the first non-blank line begins with "<?xml".
bool LooksLikeXmlBody(std::string_view text, bool xmlViewerKind);

// The decoded body of the request on show, remembered for that request only: a different request,
// or a new revision of the same one, decodes again.
class DecodedBodyCache {
 public:
  // The body to show (GetPostDataStream): the post data, decoded when the edition and headers ask.
  const std::string& Get(wi::IwiRequest& request, bool addon);
  void Clear();

 private:
  const wi::IwiRequest* request_ = nullptr;
  uint64_t revision_ = 0;
  bool addon_ = false;
  std::string body_;
};

}  // namespace cv
