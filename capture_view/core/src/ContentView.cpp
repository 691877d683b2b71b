/*
 * Decides how a captured response body is shown and turns its bytes into pages for a browser view
 * and text for an editor. PlanContent chooses between waiting, a cache file on disk and bytes held
 * in memory; TabsForKind picks which tabs show and which page opens; BrowserPage decodes at most
 * kRenderLimit bytes with ContentCharset and ContentTextUtf8, then passes HTML through and wraps
 * XML, JSON and plain text, indented where it can, in escaped pre blocks. ContentInfoText builds
 * the status line. NotificationPause suspends notifications during a load and resumes once, on
 * completion, failure, timeout or destruction.
 */
#include "cv/ContentView.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "plat/UrlCache.h"
#include "vx/CaseFold.h"
#include "vx/ErrorHandling.h"
#include "vx/Format.h"
#include "vx/StringList.h"
#include "wi/MimeTable.h"
#include "wi/QueryStrings.h"
#include "wi/Request.h"

namespace cv {
namespace {

// Strips ASCII space, tab, CR and LF from both ends and returns a view into the input.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool IsCharsetChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

// The name after the first "charset=" (letter case ignored), without quotes; only the characters
// a character-set name has, so nothing else ever reaches the converter.
std::string CharsetAfterKey(std::string_view text) {
  // Positions found in the lowered copy are used in the original text, which holds while lowering
  // keeps one byte per byte.
  const std::string lower = vx::LowerCaseLatin1(text);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  // 8 is the length of "charset="; leading quotes and spaces are skipped and the name stops at the
  // first other character or after 40, so `text/html; Charset="utf-8"` gives "utf-8" in its
  // original case.
  std::size_t i = at + 8;
  while (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == ' ')) ++i;
  std::size_t end = i;
  while (end < text.size() && end - i < 40 && IsCharsetChar(text[end])) ++end;
  return std::string(text.substr(i, end - i));
}

// The text is escaped before wrapping, so markup in it shows as text.
std::string Pre(std::string_view utf8) { return "<html><body><pre>" + HtmlEscape(utf8) + "</pre></body></html>"; }

bool IsJsonType(std::string_view contentType) {
  const std::string lower = vx::LowerCaseLatin1(BareContentType(contentType));
  // Case-insensitive on the bare type: "application/ld+json; charset=x" counts as JSON.
  return lower.ends_with("/json") || lower.ends_with("+json") || lower.ends_with("/x-json");
}

// Two spaces per level.
std::string Indent(std::size_t depth) { return std::string(depth * 2, ' '); }

}  // namespace

std::string BareContentType(std::string_view contentType) {
  // Everything before the first ';', trimmed: " text/html ; charset=x" gives "text/html".
  return std::string(Trim(contentType.substr(0, contentType.find(';'))));
}

// ---- What is shown ------------------------------------------------------------------------------

bool CacheFileUsable(const std::string& path, std::int64_t decodedSize) {
  // The path must be known to the URL cache as an existing local file.
  if (path.empty() || !plat::CurrentUrlCache()->LocalFileExists(path)) return false;
  struct stat st {};
  // lstat refuses a symbolic link; only a regular file passes.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A file smaller than the decoded body is treated as truncated; a decoded size of 0 lets any
  // regular file pass.
  return static_cast<std::int64_t>(st.st_size) >= decodedSize;
}

ContentPlan PlanContent(wi::IwiRequest& request) {
  wi::RequestLock lock(&request);
  ContentPlan plan;
  plan.contentType = request.GetContentType();
  // The content type and the raw Content-Type header are recorded even while waiting.
  if (auto headers = request.GetResponseHeaders(); headers->IndexOfName("Content-Type") >= 0)
    plan.typeHeader = headers->GetValue("Content-Type");
  // An unfinished request gives Waiting and no bytes.
  if (!request.IsFinished()) {
    plan.action = ContentPlan::Action::Waiting;
    return plan;
  }
  auto decoded = request.GetDecompressContent();
  const std::string cacheFile = request.GetAfterRequestCacheInfo()->GetLocalFileName();
  // A usable cache file wins; otherwise, when any response bytes were read, the decoded body is
  // used if non-empty, else the raw body; with nothing read the action stays ContentPlan's
  // default.
  if (CacheFileUsable(cacheFile, decoded->GetSize())) {
    plan.action = ContentPlan::Action::ShowFile;
    plan.file = cacheFile;
  } else if (request.GetResponseContent_ReadLength() > 0) {
    plan.action = ContentPlan::Action::ShowStream;
    plan.bytes = decoded->GetSize() > 0 ? decoded->AsString() : request.GetResponseContent()->AsString();
  }
  return plan;
}

std::string ChooseFileContentType(std::string_view fileName, std::string_view contentType) {
  std::string extType = wi::GetMimeType(fileName);
  // The extension's type wins unless it is application/octet-stream and a content type was given:
  // "a.png" keeps its own type, while "a.bin" with "image/png" gives "image/png".
  if (Trim(contentType).empty() || !vx::SameTextAscii(extType, "application/octet-stream")) return extType;
  return std::string(contentType);
}

ContentTabs TabsForKind(ContentViewerKind kind, std::optional<ContentPage> remembered) {
  using K = ContentViewerKind;
  // Images and Other open on the Browser page, HTML and XML on the remembered page or else the
  // Editor; every other kind opens the Editor with both flags off.
  switch (kind) {
    case K::Image:
      return {false, true, ContentPage::Browser};
    case K::Other:
      return {true, true, ContentPage::Browser};
    case K::Html:
    case K::Xml:
      return {true, true, remembered.value_or(ContentPage::Editor)};
    default:
      return {false, false, ContentPage::Editor};
  }
}

std::string ContentInfoText(wi::IwiRequest& request) {
  wi::RequestLock lock(&request);
  // Starts with the content type on success, otherwise the error message; size details follow only
  // for a finished request with a positive content length.
  std::string text = request.GetSR_Result() ? request.GetContentType() : request.GetSR_ErrorMessage();
  if (!request.IsFinished() || request.GetContentLength() <= 0) return text;
  const std::int64_t decodedSize = request.GetDecompressContent()->GetSize();
  // The decoded size is preferred; when it is 0 the declared content length is shown.
  text += ": " + std::to_string(decodedSize > 0 ? decodedSize : request.GetContentLength()) + " bytes";
  // Cache origin is reported instead of compression details.
  if (request.GetResponseCameFromCache()) {
    text += " came from cache";
    if (request.GetAfterRequestCacheInfo()->GetDeleted()) text += "(Marked Deleted)";
  } else if (request.IsCompressed()) {
    // The ratio is scaled and written with two decimals: 0.4237 gives "42.37%".
    char ratio[32];
    // to_chars never consults the locale: the separator is '.' everywhere.
    const auto end = std::to_chars(std::begin(ratio), std::end(ratio), request.GetCompressionRatio() * 100,
                                   std::chars_format::fixed, 2)
                         .ptr;
    text += vx::Format(kCompressedInfoFormat, std::string(Trim(request.GetContentEncoding())),
                       request.GetResponseContent_ReadLength(), std::string(std::begin(ratio), end) + "%");
  }
  return text;
}

std::optional<std::vector<std::string>> UrlDecodedLines(std::string_view bytes) {
  // Bytes that do not look like form data give nullopt; otherwise each parsed parameter is one
  // line.
  if (!wi::LooksLikeFormData(bytes)) return std::nullopt;
  auto lines = vx::NewStringList();
  wi::ParseURLQuery(bytes, lines.get());
  return lines->ToArray();
}

// ---- Rendered pages -----------------------------------------------------------------------------

std::string ContentCharset(std::string_view contentType, std::string_view bytes, ContentViewerKind kind) {
  // The Content-Type charset parameter wins; HTML and XML are then sniffed in their first 2048
  // bytes.
  if (std::string cs = CharsetAfterKey(contentType); !cs.empty()) return cs;
  if (kind == ContentViewerKind::Html || kind == ContentViewerKind::Xml) {
    const std::string_view head = bytes.substr(0, 2048);
    // <meta charset="x">, <meta http-equiv="Content-Type" content="text/html; charset=x"> or
    // <?xml ... encoding="x"?>.
    if (std::string cs = CharsetAfterKey(head); !cs.empty()) return cs;
    const std::string lower = vx::LowerCaseLatin1(head);
    // For XML, the text after "encoding=" (9 characters) is fed back behind "charset=" so quotes
    // are handled the same way: `encoding="UTF-8"` gives "UTF-8".
    if (const auto at = lower.find("encoding="); kind == ContentViewerKind::Xml && at != std::string::npos)
      if (std::string cs = CharsetAfterKey("charset=" + std::string(head.substr(at + 9))); !cs.empty()) return cs;
  }
  // With no declared charset, JSON is read as UTF-8 and everything else as ISO-8859-1.
  if (IsJsonType(contentType)) return "UTF-8";
  return "ISO-8859-1";
}

std::string ContentTextUtf8(std::string_view bytes, const std::string& charset) {
  std::optional<std::string> text = DecodeBytes(bytes, charset);
  // If the named charset cannot decode the bytes, ISO-8859-1 is used instead.
  if (!text) text = DecodeBytes(bytes, "ISO-8859-1");
  std::string out;
  out.reserve(text->size());
  // Every NUL is replaced by a two-byte sequence, so the output can be one character longer per
  // NUL.
  for (const char c : *text) {
    if (c == '\0')
      out += "\xC2\xB7";  // a NUL cannot live in a text document: shown as the mask character
    else
      out += c;
  }
  return out;
}

// Escapes only &, <, > and "; a single quote is copied unchanged.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string NoPreviewPage(std::string_view contentType) {
  // An empty or blank type is shown as "(none)".
  const std::string type = Trim(contentType).empty() ? std::string("(none)") : std::string(Trim(contentType));
  return "<html><body><h3>No preview</h3><p>Content of type <b>" + HtmlEscape(type) +
         "</b> cannot be shown rendered.</p><p>The Editor tab shows it as text; Export... saves it.</p></body></html>";
}

std::string ImageErrorPage(std::string_view contentType, std::string_view reason) {
  // An empty reason ends the sentence with a full stop; otherwise the escaped reason follows a
  // colon.
  return "<html><body><h3>The image cannot be shown</h3><p>Content of type <b>" +
         HtmlEscape(std::string(Trim(contentType))) + "</b> could not be decoded" +
         (reason.empty() ? std::string(".") : ": " + HtmlEscape(reason)) + "</p></body></html>";
}

std::optional<std::string> ImageDecodeRefusal(std::string_view bytes) {
  const std::string lower = vx::LowerCaseLatin1(bytes);
  // Only input containing "<svg" or ":svg" in any case is checked; anything else is never refused.
  if (lower.find("<svg") == std::string::npos && lower.find(":svg") == std::string::npos) return std::nullopt;
  // "<svg><image href=x>" is refused, while "<svg><imagex>" is not (no blank, '/' or '>' after)
  // and "myimage " is not (no '<' or ':' before).
  for (std::size_t at = lower.find("image"); at != std::string::npos; at = lower.find("image", at + 1)) {
    // "<image" or "<prefix:image" followed by a blank, '/' or '>'.
    const std::size_t after = at + 5;
    const bool tagEnd = after < lower.size() && (lower[after] == ' ' || lower[after] == '\t' || lower[after] == '\n' ||
                                                 lower[after] == '\r' || lower[after] == '/' || lower[after] == '>');
    const bool tagStart = at > 0 && (lower[at - 1] == '<' || lower[at - 1] == ':');
    if (tagStart && tagEnd) return std::string("the drawing refers to other pictures, which are not read");
  }
  return std::nullopt;
}

// One markup item per line, two spaces per depth, capped at 64 levels; "<a><b>x</b></a>" gives
// "<a>", "  <b>x</b>", "</a>" on three lines.
std::string IndentXml(std::string_view xml) {
  std::string out;
  out.reserve(xml.size() + xml.size() / 4);
  std::size_t depth = 0, i = 0;
  // An element whose start tag was just written: its text and end tag stay on its line.
  bool openLine = false;
  auto newLine = [&](std::size_t d) {
    if (!out.empty()) out += '\n';
    out += Indent(std::min<std::size_t>(d, 64));
  };
  while (i < xml.size()) {
    if (xml[i] != '<') {
      const std::size_t end = std::min(xml.find('<', i), xml.size());
      const std::string_view text = Trim(xml.substr(i, end - i));
      if (!text.empty()) {
        // True when the next '<' begins an end tag, so text between a start tag and its end tag
        // stays inline.
        const bool closesNext = end < xml.size() && end + 1 < xml.size() && xml[end + 1] == '/';
        if (!(openLine && closesNext)) {
          newLine(depth);
          openLine = false;
        }
        out += text;
      }
      i = end;
      continue;
    }
    // A markup item: comment, CDATA, declaration or instruction, end tag or start tag.
    std::string_view close = ">";
    if (xml.substr(i, 4) == "<!--")
      close = "-->";
    else if (xml.substr(i, 9) == "<![CDATA[")
      close = "]]>";
    else if (xml.substr(i, 2) == "<?")
      close = "?>";
    // An unterminated item runs to the end of the input.
    const std::size_t found = xml.find(close, i + 1);
    const std::size_t end = found == std::string_view::npos ? xml.size() : found + close.size();
    const std::string_view item = xml.substr(i, end - i);
    const bool isEnd = item.starts_with("</");
    // Self-closing tags, comments, CDATA, declarations and instructions do not change depth.
    const bool isStart = !isEnd && close == ">" && !item.starts_with("<!") && !item.ends_with("/>");
    if (isEnd) {
      // An unmatched end tag at depth 0 leaves the depth at 0.
      if (depth > 0) --depth;
      if (!openLine) newLine(depth);
      openLine = false;
    } else {
      newLine(depth);
      openLine = isStart;
      if (isStart) ++depth;
    }
    out += item;
    i = end;
  }
  return out;
}

// Blanks outside strings are dropped and rebuilt; string contents are copied as they stand.
// {"a":[1,2]} becomes {, "a": [, 1,, 2, ], } over six lines with the inner ones indented.
std::string IndentJson(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 2);
  std::size_t depth = 0;
  bool inString = false, escaped = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      out += c;
      // A backslash escapes the next character, so \" does not end the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case ' ': case '\t': case '\r': case '\n': break;
      case '"': inString = true; out += c; break;
      case '{': case '[': {
        // An empty object or array stays "{}" / "[]".
        std::size_t j = i + 1;
        while (j < json.size() && (json[j] == ' ' || json[j] == '\t' || json[j] == '\r' || json[j] == '\n')) ++j;
        if (j < json.size() && (json[j] == (c == '{' ? '}' : ']'))) {
          out += c;
          out += json[j];
          i = j;
          break;
        }
        out += c;
        ++depth;
        out += '\n' + Indent(std::min<std::size_t>(depth, 64));
        break;
      }
      case '}': case ']':
        // Extra closers leave the depth at 0.
        if (depth > 0) --depth;
        out += '\n' + Indent(std::min<std::size_t>(depth, 64)) + c;
        break;
      case ',': out += ",\n" + Indent(std::min<std::size_t>(depth, 64)); break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return out;
}

std::string BrowserPage(ContentViewerKind kind, std::string_view contentType, std::string_view bytes) {
  using K = ContentViewerKind;
  // Only the first kRenderLimit bytes are decoded, and the charset is sniffed from that prefix
  // alone.
  const bool cut = bytes.size() > kRenderLimit;
  const std::string_view shown = bytes.substr(0, kRenderLimit);
  const std::string charset = ContentCharset(contentType, shown, kind);
  std::string page;
  switch (kind) {
    // Images always get the error page with no reason here.
    case K::Image:
      return ImageErrorPage(contentType, {});
    case K::Html:
      // HTML is passed through as decoded, without escaping; Other kinds are shown only when the
      // type is JSON.
      page = ContentTextUtf8(shown, charset);
      break;
    case K::Xml:
      page = Pre(IndentXml(ContentTextUtf8(shown, charset)));
      break;
    case K::Other:
      if (!IsJsonType(contentType)) return NoPreviewPage(contentType);
      page = Pre(IndentJson(ContentTextUtf8(shown, charset)));
      break;
    default:
      page = Pre(ContentTextUtf8(shown, charset));
  }
  // When bytes were cut, a notice giving both counts is put before the page.
  if (cut)
    page = vx::Format("<p style=\"background-color:#ffffe0\">Only the first %d of %d bytes are shown rendered; the "
                      "Editor tab and Export... have all of them.</p>",
                      kRenderLimit, bytes.size()) +
           page;
  return page;
}

// ---- Notification pause -------------------------------------------------------------------------

NotificationPause::NotificationPause(std::function<void()> suspend, std::function<void()> resume,
                                     std::uint32_t timeoutMs)
    : suspend_(std::move(suspend)), resume_(std::move(resume)), timeoutMs_(timeoutMs) {}

NotificationPause::~NotificationPause() {
  // A pause still active at destruction is resumed.
  vx::DestructorGuard([this] { End(); });
}

void NotificationPause::Begin(std::uint64_t nowMs) {
  // Each call restarts the timeout, but suspend is called only on the first.
  startedMs_ = nowMs;
  if (active_) return;  // already paused: one resume ends both loads
  active_ = true;
  suspend_();
}

void NotificationPause::DocumentComplete(std::string_view url) {
  // A completion for about:blank leaves the pause running.
  if (url != "about:blank") End();
}

void NotificationPause::DownloadComplete() { End(); }
void NotificationPause::Fail() { End(); }

bool NotificationPause::Tick(std::uint64_t nowMs) {
  // Returns true only when this call ended the pause by timeout: with a timeout of 5000 and Begin
  // at 1000, a tick at 5999 returns false and one at 6000 resumes and returns true.
  if (!active_ || nowMs - startedMs_ < timeoutMs_) return false;
  End();
  return true;
}

void NotificationPause::End() {
  // Resume is called at most once per suspend; later calls do nothing.
  if (!active_) return;
  active_ = false;
  resume_();
}

}  // namespace cv
