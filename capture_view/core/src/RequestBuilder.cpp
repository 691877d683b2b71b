/*
 * Builds, edits and sends requests for the request builder: header and body lines of a draft, Host
 * and Content-Length lines, URL comparison and status texts. DraftFromRequest turns a captured
 * request into a RequestDraft. TvxHTTPRequestSender::BuildCall turns method, URL, header lines and
 * body lines into a plat::HttpCall, parsing a multipart POST body into upload fields and swapping
 * placeholder parts for file contents, and Send starts it. StatusTextFor and UploadProgressText
 * phrase a transfer's result and progress.
 */
#include "cv/RequestBuilder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "cv/RequestEditors.h"
#include "vx/CaseFold.h"
#include "vx/Exceptions.h"
#include "vx/Format.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/Trim.h"
#include "vx/Variant.h"
#include "wi/HttpHeader.h"
#include "wi/HttpStartLines.h"
#include "wi/Request.h"
#include "wi/WebQuery.h"

namespace cv {

namespace {

// The largest file a placeholder part uploads.
constexpr int64_t kMaxUploadFileBytes = int64_t{1} << 30;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only the prefix's length is compared, letters folded with std::tolower.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The index of the first line whose name (the text before its first ':') is name, letter case
// ignored; -1 when none.
int IndexOfName(std::span<const std::string> lines, std::string_view name) {
  // The name is not trimmed, so a line "Content-Length :" does not match "Content-Length".
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon != std::string::npos && EqualsNoCase(std::string_view(lines[i]).substr(0, colon), name))
      return static_cast<int>(i);
  }
  return -1;
}

// The boundary parameter of a content type, found as the body's parser finds it: among the
// parameters in any letter case, double quotes removed.
std::string BoundaryOf(std::string_view contentType) {
  // The loop runs while start <= size so the last parameter is still seen; e.g. parameters
  // `charset=x; Boundary="ab"` give ab.
  const std::string params = wi::SplitContentType(contentType).second;
  size_t start = 0;
  while (start <= params.size()) {
    const size_t end = std::min(params.find(';', start), params.size());
    const std::string p = wi::TrimText(std::string_view(params).substr(start, end - start));
    if (StartsWithNoCase(p, "boundary=")) {
      std::string b = p.substr(9);
      if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
      return b;
    }
    start = end + 1;
  }
  return {};
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- Lines ----

std::vector<std::string> SplitTextLines(std::string_view text) {
  // CR, LF and CRLF each end a line and a final break adds no empty line, so "a\r\n\r\nb\n" gives
  // {"a", "", "b"}.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

// Every line, the last included, ends with CRLF, so joining the split of "a\r\nb" gives
// "a\r\nb\r\n".
std::string JoinBodyLines(std::span<const std::string> lines) {
  std::string body;
  for (const auto& line : lines) body += line + "\r\n";
  return body;
}

std::string ContentLengthText(int64_t n) { return vx::Format("Content-Length: %d", n); }

// Only the first Content-Length line is rewritten; false means there is none and nothing is added.
bool RewriteContentLength(std::vector<std::string>& headerLines, int64_t n) {
  const int i = IndexOfName(headerLines, "Content-Length");
  if (i < 0) return false;
  headerLines[static_cast<size_t>(i)] = "Content-Length: " + std::to_string(n);
  return true;
}

namespace {

// A Host line as the builder tells one: longer than 4 characters and beginning with "Host:", letter
// case ignored.
bool IsHostLine(const std::string& line) { return line.size() > 4 && StartsWithNoCase(line, "Host:"); }

}  // namespace

// Any Host line already present wins: nothing is added and false is returned.
bool AppendHostHeader(std::vector<std::string>& headerLines, std::string_view host) {
  if (std::any_of(headerLines.begin(), headerLines.end(), IsHostLine)) return false;
  headerLines.push_back("Host:" + std::string(host));
  return true;
}

// appended is the Host line added earlier. If another Host line now exists, the earlier one is
// removed and "" returned; otherwise it is rewritten for host and the new line returned, to be
// passed in next time. "" also means the earlier line is gone.
std::string FollowHostHeader(std::vector<std::string>& headerLines, std::string_view appended, std::string_view host) {
  if (appended.empty()) return {};
  const auto mine = std::find(headerLines.begin(), headerLines.end(), appended);
  if (mine == headerLines.end()) return {};
  const bool typed = std::any_of(headerLines.begin(), headerLines.end(),
                                 [&](const std::string& l) { return &l != &*mine && IsHostLine(l); });
  if (typed) {
    headerLines.erase(mine);
    return {};
  }
  *mine = "Host:" + std::string(host);
  return *mine;
}

namespace {

// The host and port of a URL's authority (between "//" and the path, user information left out);
// the port is the text after the host's ':' (empty when there is none). An IPv6 literal keeps its
// brackets, and its colons are no port's.
struct HostAndPort {
  std::string_view host;
  std::string_view port;
};

HostAndPort AuthorityOf(std::string_view url) {
  const auto scheme = url.find("//");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  size_t hostEnd = 0;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    hostEnd = close == std::string_view::npos ? rest.size() : close + 1;
  } else {
    hostEnd = std::min(rest.find(':'), rest.size());
  }
  const std::string_view afterHost = rest.substr(hostEnd);
  return {rest.substr(0, hostEnd), afterHost.starts_with(':') ? afterHost.substr(1) : std::string_view()};
}

// Whether port names the scheme's default port (a figure, leading zeros allowed).
bool IsDefaultPort(std::string_view scheme, std::string_view port) {
  const std::string s = vx::LowerCaseLatin1(scheme);
  const std::string_view standard = s == "http" ? "80" : s == "https" ? "443" : "";
  if (standard.empty() || port.empty() || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // Leading zeros are dropped, so "0080" matches http; "000" becomes empty and matches nothing.
  port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
  return port == standard;
}

}  // namespace

std::string HostOfUrl(std::string_view url) { return std::string(AuthorityOf(url).host); }

std::string HostHeaderOfUrl(std::string_view url) {
  const HostAndPort a = AuthorityOf(url);
  if (a.host.empty()) return {};
  // The scheme's default port goes unsaid, as clients send it; any other one is part of the host
  // the server is asked for and must be named.
  const std::string_view scheme = url.substr(0, std::min(url.find(':'), url.size()));
  if (a.port.empty() || IsDefaultPort(vx::TrimBlanks(scheme), a.port)) return std::string(a.host);
  return std::string(a.host) + ":" + std::string(a.port);
}

namespace {

// The URL as the request names it (see SameRequestURL); nothing for a text that is no http or
// https URL.
std::optional<std::string> UrlAsSent(std::string_view url) {
  url = vx::TrimBlanks(url);
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = vx::LowerCaseLatin1(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find('#'));
  const auto pathAt = std::min(rest.find_first_of("/?"), rest.size());
  std::string_view authority = rest.substr(0, pathAt);
  const std::string_view path = rest.substr(pathAt);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A port after the host (an IPv6 literal's colons are inside its brackets).
  if (const auto portAt = authority.rfind(':');
      portAt != std::string_view::npos && authority.find(']', portAt) == std::string_view::npos) {
    const std::string_view port = authority.substr(portAt + 1);
    if (port.empty() || port == (scheme == "http" ? "80" : "443")) authority = authority.substr(0, portAt);
  }
  std::string out = scheme + "://" + vx::LowerCaseLatin1(authority);
  if (path.empty() || path.front() == '?') out += '/';
  out += path;
  return out;
}

}  // namespace

// When either text is no http or https URL, the two must match exactly.
bool SameRequestURL(std::string_view builderUrl, std::string_view capturedUrl) {
  const auto a = UrlAsSent(builderUrl), b = UrlAsSent(capturedUrl);
  return a && b ? *a == *b : builderUrl == capturedUrl;
}

std::string GetContentType(std::span<const std::string> headerLines) {
  const int i = IndexOfName(headerLines, "Content-Type");
  if (i < 0) return {};
  const std::string& line = headerLines[static_cast<size_t>(i)];
  // The value is the trimmed text after the first colon.
  return wi::TrimText(std::string_view(line).substr(line.find(':') + 1));
}

void SetContentType(std::vector<std::string>& headerLines, std::string_view value) {
  const int i = IndexOfName(headerLines, "Content-Type");
  // An empty value removes the first Content-Type line, if any.
  if (value.empty()) {
    if (i >= 0) headerLines.erase(headerLines.begin() + i);
    return;
  }
  // The line has no blank after the colon and replaces the first Content-Type line or is appended.
  const std::string line = "Content-Type:" + std::string(value);
  if (i >= 0) {
    headerLines[static_cast<size_t>(i)] = line;
  } else {
    headerLines.push_back(line);
  }
}

// ---- A draft ----

RequestDraft DraftFromRequest(wi::IwiRequest& request) {
  // As in ReissueCallOf, the first header line gives method and version and the request gives the
  // URL; body lines come only when the optional length is nonzero.
  RequestDraft d;
  vx::Ref<vx::IStringList> headers = request.GetRequestHeaders();
  const wi::StartLineParts start = wi::SplitStartLine(headers->GetCount() > 0 ? headers->Get(0) : std::string());
  d.method = start.Part1;
  d.url = request.GetURL();
  d.version = start.Part3;
  for (int32_t i = 1; i < headers->GetCount(); ++i) d.headerLines.push_back(headers->Get(i));
  if (request.GetSR_OptionalLength() != 0) {
    // The whole stream, read without moving its position.
    d.bodyLines = SplitTextLines(request.GetPostData()->AsString());
  }
  return d;
}

// ---- Sending ----

UploadFile ReadRegularFile(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link as the last component and O_NONBLOCK keeps the open from
  // blocking on a FIFO. Anything not a regular file, or larger than 1 GiB, comes back with no
  // bytes and exists as initialised.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  UploadFile f;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxUploadFileBytes) {
    f.bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < f.bytes.size()) {
      const ssize_t n = read(fd, f.bytes.data() + done, f.bytes.size() - done);
      // A read error or early end keeps the bytes read so far, and the file still counts as
      // existing.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    f.bytes.resize(done);
    f.exists = true;
  }
  close(fd);
  return f;
}

// Only multipart types are parsed and a parse error gives an empty list; a part counts when it has
// a file name and its text is exactly the placeholder.
std::vector<std::string> PlaceholderFileNames(std::string_view body, std::string_view contentType) {
  std::vector<std::string> names;
  if (!IsMultipartContentType(contentType)) return names;
  vx::Ref<wi::IWebQuery> query = wi::NewWebQuery();
  try {
    vx::Ref<vx::IStrStream> stream = vx::NewStrStream(std::string(body));
    query->ReadContentIntoQuery(stream.get(), wi::TrimText(contentType));
  } catch (const vx::Exception&) {
    return names;
  }
  for (int32_t i = 0; i < query->GetCount(); ++i) {
    const wi::TWebQueryPair item = query->GetItem(i);
    if (!item.FileName.empty() && !item.Value.IsInterface() && vx::VarToAnsi(item.Value) == kFileContentPlaceholder)
      names.push_back(item.FileName);
  }
  return names;
}

// Reads Query, so BuildCall must have parsed the body first. The file replaces the placeholder
// only when ReadFile and MayUploadFile are set, the name is approved and the file exists; it is
// then sent under its base name. Otherwise the part's text, possibly the placeholder itself, is
// the content.
plat::HttpUploadField TvxHTTPRequestSender::UploadFieldRequest(int32_t fieldIndex) {
  const wi::TWebQueryPair item = Query->GetItem(fieldIndex);
  plat::HttpUploadField field;
  field.name = item.Name;
  const std::string value = item.Value.IsInterface() ? std::string() : vx::VarToAnsi(item.Value);
  if (value == kFileContentPlaceholder && !item.FileName.empty() && ReadFile && MayUploadFile &&
      MayUploadFile(item.FileName)) {
    UploadFile file = ReadFile(item.FileName);
    if (file.exists) {
      field.fileName = BaseName(item.FileName);
      field.content = std::move(file.bytes);
      return field;
    }
  }
  field.content = value;
  return field;
}

plat::HttpCall TvxHTTPRequestSender::BuildCall() {
  plat::HttpCall call;
  call.url = URL;
  call.method = Method;
  call.version = Version;
  call.headers.assign(Headers.begin(), Headers.end());
  call.autoRedirect = AutoRedirect;
  call.autoCookies = AutoCookies;
  call.autoAuthentication = AutoAuthentication;
  const std::string contentType = GetContentType(Headers);
  // Only a POST, in any letter case, with a multipart type is sent as fields; a parse error in
  // ReadContentIntoQuery leaves BuildCall by exception. Query stays a member because
  // UploadFieldRequest reads it.
  if (Upper(Method) == "POST" && IsMultipartContentType(contentType)) {
    Query = wi::NewWebQuery();
    vx::Ref<vx::IStrStream> stream = vx::NewStrStream(JoinBodyLines(Body));
    Query->ReadContentIntoQuery(stream.get(), contentType);
    call.multipart = true;
    call.boundary = BoundaryOf(contentType);
    for (int32_t i = 0; i < Query->GetCount(); ++i) call.fields.push_back(UploadFieldRequest(i));
  } else {
    // Any other body goes out as the joined lines, each ending with CRLF.
    call.body = JoinBodyLines(Body);
  }
  return call;
}

plat::HttpTransferId TvxHTTPRequestSender::Send(plat::HttpHandlers handlers) {
  // Every transfer on this client is aborted first, so only the newest send stays active.
  HTTP->AbortAll();
  return HTTP->Start(BuildCall(), std::move(handlers));
}

plat::HttpTransferId SendHTTPRequest(plat::HttpClient& http, const std::string& url,
                                     std::span<const std::string> headers, const SendSwitches& switches,
                                     const std::string& method, const std::string& version,
                                     std::span<const std::string> body, plat::HttpHandlers handlers) {
  // The sender is local, so its Query lives only while the call is built and started.
  TvxHTTPRequestSender sender;
  sender.AutoRedirect = switches.autoRedirect;
  sender.HTTP = &http;
  sender.Method = method;
  sender.Version = version;
  sender.Body = body;
  sender.Headers = headers;
  sender.URL = url;
  sender.AutoAuthentication = switches.autoAuthentication;
  sender.AutoCookies = switches.autoCookies;
  sender.MayUploadFile = switches.mayUploadFile;
  return sender.Send(std::move(handlers));
}

plat::HttpTransferId SendHTTPRequestBytes(plat::HttpClient& http, const std::string& url,
                                          std::span<const std::string> headers, const std::string& method,
                                          const std::string& version, std::string bodyBytes,
                                          plat::HttpHandlers handlers) {
  // The bytes go out unchanged, never as multipart fields, and the auto switches keep the call's
  // defaults.
  plat::HttpCall call;
  call.url = url;
  call.method = method;
  call.version = version;
  call.headers.assign(headers.begin(), headers.end());
  call.body = std::move(bodyBytes);
  return http.Start(std::move(call), std::move(handlers));
}

// ---- Status texts ----

namespace {

// The text of the outcome alone.
BuilderStatus OutcomeStatus(const plat::HttpResult& r) {
  using O = plat::HttpOutcome;
  switch (r.outcome) {
    case O::Done:
      return {vx::Format(" HTTP Done.   ByteReceived:%d  ContentType:%s", static_cast<int64_t>(r.content.size()),
                         r.contentType),
              false, false};
    case O::DoneInterrupted:
      return {" HTTP Interrupted", false, false};
    case O::HttpError:
      return {" HTTP Error Code:" + std::to_string(r.status), true, true};
    case O::Aborted:
      return {" HTTP Aborted", true, true};
    case O::ConnectionLost:
      return {" HTTP Connection Lost", true, true};
    case O::HostUnreachable:
      return {" Host Unreachable!", true, true};
    // AnyError shares the unknown-error text with any value not listed.
    case O::AnyError:
      break;
  }
  return {" HTTP Unknown Error", true, true};
}

}  // namespace

BuilderStatus StatusTextFor(const plat::HttpResult& r) {
  BuilderStatus status = OutcomeStatus(r);
  // The outcome alone does not say why a send failed (an untrusted certificate and a refused
  // scheme are both "Unknown Error"): the client's reason follows it.
  if (!r.error.empty() && r.outcome != plat::HttpOutcome::Aborted) status.text += " - " + r.error;
  return status;
}

std::string UploadProgressText(int percent, double rateKBs, int64_t secondsLeft) {
  // E.g. 50, 12.34 and 3725 give "Upload Progress:50%   Transfer rate: 12.3 Kb/s   Estimated time
  // left: 1:02:05".
  return vx::Format("Upload Progress:%s   Transfer rate: %.1f Kb/s   Estimated time left: %d:%.2d:%.2d",
                    std::to_string(percent) + "%", rateKBs, secondsLeft / 3600, secondsLeft / 60 % 60,
                    secondsLeft % 60);
}

}  // namespace cv
