// The request builder's rules without a display: the texts of its window, the header and body
// texts as lines, the body length, the Host and Content-Type lines, a draft copied from a captured
// request, the call the client sends (SendHTTPRequest, TvxHTTPRequestSender) and the status text
// of each outcome.
//
// Header and body texts are lists of lines as the window's editors hold them; bytes are one
// character each (ISO-8859-1), as everywhere in the views.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/HttpClient.h"
#include "vx/GenUtil.h"
#include "wi/WebQuery.h"

namespace wi {
struct IwiRequest;
}  // namespace wi

namespace cv {

// ---- Texts of the window (verbatim) ----
inline constexpr std::string_view kRequestBuilderCaption = "Request Builder";
inline constexpr std::string_view kRequestBuilderTopLabel =
    "  You can clone a prior request by dragging and dropping a session from HTTP session grid.";
inline constexpr std::string_view kRequestBuilderResultHint =
    "The operation is successful, Click here to analyze the request in the session grid of main form.";
inline constexpr std::string_view kAutoAuthenticationCaption = "Auto Authenticattion";  // verbatim
inline constexpr std::string_view kPleaseWaitStatus = "Please wait...";
inline constexpr std::string_view kDefaultBuilderUrl = "http://";
inline constexpr std::string_view kBuilderMethods[] = {"GET",      "POST",      "PUT",   "HEAD", "MOVE",
                                                       "TRACE",    "DELETE",    "CONNECT", "PROPFIND",
                                                       "PROPPATCH", "MKCOL",    "COPY",  "LOCK", "UNLOCK",
                                                       "OPTIONS"};
inline constexpr std::string_view kBuilderVersions[] = {"HTTP/1.1", "HTTP/1.0"};

// ---- Lines ----
// A text as the lines an editor holds: split at CR LF, LF or CR; a final line break adds no empty
// line; an empty text has no lines.
std::vector<std::string> SplitTextLines(std::string_view text);
// The body as it is sent: every line followed by CR LF (no lines: empty).
std::string JoinBodyLines(std::span<const std::string> lines);

// "Content-Length: %d" with n: the figure under the body.
std::string ContentLengthText(int64_t n);
// The first line named Content-Length (name before ':', letter case ignored) becomes
// "Content-Length: " n; true when there was one. Without one no line is added.
bool RewriteContentLength(std::vector<std::string>& headerLines, int64_t n);
// Unless a line longer than 4 characters begins with "Host:" (letter case ignored), appends
// "Host:" + host (no blank; host as HostHeaderOfUrl gives it); true when it appended.
bool AppendHostHeader(std::vector<std::string>& headerLines, std::string_view host);
// The Host line the builder appended after an earlier send ("Host:" + the host it sent to, given
// as appended) follows the URL of the next send: when a header line is still exactly that line, it
// becomes "Host:" + host (host as HostHeaderOfUrl gives it), where it stands. When another line is a
// Host line too (one the user typed), the builder's line goes and the user's stays, so a request
// never carries two. A line the user edited or typed is no longer the builder's and stays as it is.
// Answers the builder's line as the header lines now hold it; empty when they hold it no more.
std::string FollowHostHeader(std::vector<std::string>& headerLines, std::string_view appended, std::string_view host);
// The host name of a URL: between "//" and the path, without user information and port
// (an IPv6 literal keeps its brackets); empty when there is none.
std::string HostOfUrl(std::string_view url);
// The value of the Host header a request to the URL carries: its host name (HostOfUrl) and, when the
// URL names a port other than its scheme's default (80 for http, 443 for https), ":" and that port
// as typed. A URL of another scheme keeps any port it names. Empty when the URL names no host.
std::string HostHeaderOfUrl(std::string_view url);
// Whether a captured request's URL names what was sent to the builder's URL. Both are compared as
// the request goes out: scheme and host without letter case, without user information, fragment
// and the scheme's default port, an empty path as "/"; the path and query as typed. A text that
// is no http or https URL matches only itself.
bool SameRequestURL(std::string_view builderUrl, std::string_view capturedUrl);

// The value of the first "Content-Type" line, trimmed; empty when there is none.
std::string GetContentType(std::span<const std::string> headerLines);
// The first "Content-Type" line becomes "Content-Type:" + value (no blank); appended when there is
// none; removed when value is empty.
void SetContentType(std::vector<std::string>& headerLines, std::string_view value);

// ---- A draft ----
struct RequestDraft {
  std::string method = "GET";
  std::string url = std::string(kDefaultBuilderUrl);
  std::string version = "HTTP/1.1";
  std::vector<std::string> headerLines;
  std::vector<std::string> bodyLines;
};

// The draft of a captured request: method and version from the first header line (split at
// blanks; fewer than three pieces raise the split's error before anything is copied), its URL, the
// header lines but the first, and, when SR_OptionalLength is not 0, the post data as lines (the
// stream's position is kept); otherwise no body lines.
RequestDraft DraftFromRequest(wi::IwiRequest& request);

// ---- Sending ----
// Whether a placeholder part may upload the file it names. Any server or page can make a program
// send a body whose part carries the placeholder and names a private file; so only a name the user
// gave in the builder during this run may be read, never one that came with a capture or a log.
using UploadPermit = std::function<bool(const std::string& fileName)>;

// What the client does with the switches of the window.
struct SendSwitches {
  bool autoAuthentication = false;
  bool autoCookies = false;
  bool autoRedirect = false;
  // Unset: no placeholder part uploads a file.
  UploadPermit mayUploadFile;
};

// Where a multipart part names a file: the part's data must be exactly the editors' file
// placeholder, the permit must allow the name and the name must be an existing regular file; then
// the file's bytes go out under its base name. Every other part goes out with its own data and no
// file name.
struct UploadFile {
  bool exists = false;
  std::string bytes;
};
using UploadFileReader = std::function<UploadFile(const std::string& path)>;
// Reads a regular file of at most 1 GiB, opened without following a link (a link, a device, a
// folder or a larger file give nothing).
UploadFile ReadRegularFile(const std::string& path);
// The file names of the parts of a multipart body (under contentType) whose data is the file
// placeholder; none when the type is not multipart or the body does not parse.
std::vector<std::string> PlaceholderFileNames(std::string_view body, std::string_view contentType);

// One send: the call made from the window's fields (or a reissued request) and started on the
// client. Lives for one Send.
class TvxHTTPRequestSender {
 public:
  vx::Ref<wi::IWebQuery> Query;  // the parsed multipart body; set only for a multipart post
  bool AutoRedirect = false;
  plat::HttpClient* HTTP = nullptr;  // not owned
  std::string Method;
  std::string Version;
  std::span<const std::string> Body;     // body lines
  std::span<const std::string> Headers;  // header lines without a request line
  std::string URL;
  bool AutoAuthentication = false;
  bool AutoCookies = false;
  // Which placeholder parts may upload their file; unset: none.
  UploadPermit MayUploadFile;
  // Reads the file of a placeholder part (tests replace it).
  UploadFileReader ReadFile = ReadRegularFile;

  // The call of these fields. A POST whose Content-Type is multipart sends the parts of the body
  // (an invalid multipart body raises the web query's error); anything else sends the body lines
  // each followed by CR LF.
  plat::HttpCall BuildCall();
  // Aborts the client's transfers, then starts BuildCall's call.
  plat::HttpTransferId Send(plat::HttpHandlers handlers);
  // The part FieldIndex of Query as it is sent (see UploadFile).
  plat::HttpUploadField UploadFieldRequest(int32_t fieldIndex);
};

// Sends a request from the window's texts; raises what building the call raises (nothing is sent
// then). The events arrive through handlers.
plat::HttpTransferId SendHTTPRequest(plat::HttpClient& http, const std::string& url,
                                     std::span<const std::string> headers, const SendSwitches& switches,
                                     const std::string& method, const std::string& version,
                                     std::span<const std::string> body, plat::HttpHandlers handlers);
// Sends a captured request's body bytes unchanged (the grid's reissue), with all three switches off.
plat::HttpTransferId SendHTTPRequestBytes(plat::HttpClient& http, const std::string& url,
                                          std::span<const std::string> headers, const std::string& method,
                                          const std::string& version, std::string bodyBytes,
                                          plat::HttpHandlers handlers);

// ---- Status texts ----
struct BuilderStatus {
  std::string text;
  bool bold = false;
  // Whether the event sets the font's weight (Done, Interrupted and progress leave it alone).
  bool setsWeight = false;
};
// The status text of a transfer's end: the outcome's text and, when the client gave a reason for a
// failure (the certificate problem, the refused connection ...), " - " and that reason. An abort, the
// user's own doing, says no more than " HTTP Aborted".
BuilderStatus StatusTextFor(const plat::HttpResult& result);
// "Upload Progress:<percent>%   Transfer rate: <rate> Kb/s   Estimated time left: h:mm:ss".
std::string UploadProgressText(int percent, double rateKBs, int64_t secondsLeft);

}  // namespace cv
