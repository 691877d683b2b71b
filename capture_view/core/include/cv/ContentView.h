// The Content tab's rules: what a captured response body is shown from (the decoded body, the raw
// body or a cache file of this run's URL cache), which viewer and tabs a content type gets, the info
// line, the form-data lines, the pages the rendered view shows (HTML, XML indented, JSON, images'
// error page, the "no preview" page) and the pause of capture notifications around a load.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/TextViewer.h"

namespace wi {
struct IwiRequest;
}

namespace cv {

inline constexpr std::string_view kContentNotCompleted = "<Request is not completed.  waiting...>";  // verbatim
inline constexpr std::string_view kCompressedInfoFormat = ", %s compressed to %d bytes (%s saving)";  // verbatim
inline constexpr std::string_view kFormUrlEncoded = "application/x-www-form-urlencoded";

// The type without parameters and surrounding blanks ("Text/HTML; charset=x " -> "Text/HTML").
std::string BareContentType(std::string_view contentType);

// What the Content tab shows for a request.
struct ContentPlan {
  enum class Action : std::uint8_t {
    Waiting,     // the request is not finished: the waiting text only
    ShowFile,    // a cache file of this run's URL cache (file)
    ShowStream,  // the bytes (the decoded body, else the raw body)
    Clear,       // nothing was received
  };
  Action action = Action::Clear;
  std::string file;
  std::string bytes;
  std::string contentType;  // the request's type, without parameters
  std::string typeHeader;   // the Content-Type header as received (its charset parameter counts)
};
// Reads the request under its lock. A cache file counts only when CacheFileUsable says so.
ContentPlan PlanContent(wi::IwiRequest& request);

// A cache file named by a snapshot is used only when the URL cache of this run keeps a file under
// that name (snapshots read from a log name files of another machine or run: never read those), it
// is a regular file reached without a symbolic link at its end, and it holds at least decodedSize
// bytes.
bool CacheFileUsable(const std::string& path, std::int64_t decodedSize);

// The type a shown file gets: the type of its extension unless that is "application/octet-stream"
// (then contentType); with an empty (trimmed) contentType always the extension's type.
std::string ChooseFileContentType(std::string_view fileName, std::string_view contentType);

// The Content tab's pages, in tab order.
enum class ContentPage : std::uint8_t { Editor, Browser, URLDecode };
struct ContentTabs {
  bool tabsShown = false;
  bool browserVisible = false;
  ContentPage active = ContentPage::Editor;
  friend bool operator==(const ContentTabs&, const ContentTabs&) = default;
};
// Image: browser only, no tabs; other: browser active with tabs; HTML and XML: editor and browser,
// the remembered page active (Editor when none); every other kind: the editor alone.
ContentTabs TabsForKind(ContentViewerKind kind, std::optional<ContentPage> remembered);

// The info line above the content ("text/html: 2048 bytes, gzip compressed to 512 bytes (75.00%
// saving)"; the error message of a failed send; " came from cache" and "(Marked Deleted)").
std::string ContentInfoText(wi::IwiRequest& request);

// The decoded name=value lines of a form body; nullopt when the text lacks '&' or '='.
std::optional<std::vector<std::string>> UrlDecodedLines(std::string_view bytes);

// The character set the body is read in for rendering: the type's charset parameter, else for HTML
// a <meta> charset near the top, else UTF-8 for JSON; else ISO-8859-1 (one character a byte).
std::string ContentCharset(std::string_view contentType, std::string_view bytes, ContentViewerKind kind);
// The bytes as UTF-8 text read in that character set; bytes that are not valid in it are read as
// ISO-8859-1 instead.
std::string ContentTextUtf8(std::string_view bytes, const std::string& charset);

// The rendered view shows at most this much of a page (laying out rich text costs about 2 ms a
// kilobyte); a longer page is cut with a note above it.
inline constexpr std::size_t kRenderLimit = 256 * 1024;

// The page the rendered view shows for a body (UTF-8 HTML for a script-free, fetch-free viewer).
// Images are decoded by the viewer itself: for them this gives the error page, used when decoding
// fails.
std::string BrowserPage(ContentViewerKind kind, std::string_view contentType, std::string_view bytes);
std::string NoPreviewPage(std::string_view contentType);
std::string ImageErrorPage(std::string_view contentType, std::string_view reason);
// Why a picture's bytes must not be decoded, or nullopt: an SVG drawing with an image element is
// refused, since the SVG reader would load the local file such an element names.
std::optional<std::string> ImageDecodeRefusal(std::string_view bytes);
// Text made safe inside HTML (& < > " escaped).
std::string HtmlEscape(std::string_view text);
// The XML with one tag a line, indented two blanks a level; an element holding only text stays on
// one line. Text between tags is trimmed. Malformed input is laid out as far as it goes, never
// refused; the nesting is tracked without recursion.
std::string IndentXml(std::string_view xml);
// The JSON with one member or element a line, indented two blanks a level (strings kept as they
// are); works on any text, valid or not, without recursion.
std::string IndentJson(std::string_view json);

// Capture notifications are paused while the program loads content (so that its own loads are not
// captured) and resumed on every path: completion, failure, time-out and destruction. Each Begin is
// matched by exactly one resume.
class NotificationPause {
 public:
  NotificationPause(std::function<void()> suspend, std::function<void()> resume, std::uint32_t timeoutMs = 5000);
  ~NotificationPause();
  NotificationPause(const NotificationPause&) = delete;
  NotificationPause& operator=(const NotificationPause&) = delete;

  void Begin(std::uint64_t nowMs);
  // The page at url finished loading; "about:blank" does not count.
  void DocumentComplete(std::string_view url);
  void DownloadComplete();
  void Fail();
  // Resumes when the time-out has passed; true when it did.
  bool Tick(std::uint64_t nowMs);
  bool Active() const { return active_; }

 private:
  void End();

  std::function<void()> suspend_, resume_;
  std::uint32_t timeoutMs_;
  std::uint64_t startedMs_ = 0;
  bool active_ = false;
};

}  // namespace cv
