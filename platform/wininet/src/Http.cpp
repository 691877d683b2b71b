// HTTP/1.1 exchanges over the C library's socket calls: connections and their reuse, request heads,
// answers (Content-Length, chunked, to the end of the stream), interim answers, redirects and the
// re-send after an authentication challenge.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include "Internal.h"
#include "Tls.h"
#include "UrlCacheStore.h"

namespace ombrix::wininet {
namespace {

// ReadHead and TakeLine give up with ERROR_HTTP_INVALID_SERVER_RESPONSE once this many bytes are
// pending without a complete head or line.
constexpr size_t kMaxHead = 256 * 1024;             // a longer header block is not an HTTP answer
// ReadChunked, ReadToEnd and ReadBody refuse bodies past this size.
constexpr size_t kMaxBody = size_t{512} * 1024 * 1024;  // bodies are held in memory
constexpr int kMaxRedirects = 10;
constexpr DWORD kContinueWaitMs = 1000;  // how long a body waits for "100 Continue"

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ContainsTokenNoCase(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (EqualsNoCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

int WaitFor(int fd, short events, DWORD timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    // Timeouts above INT_MAX are clamped to 0x7FFFFFFF ms, so a DWORD timeout never becomes a
    // negative value, which would mean waiting forever. A poll interrupted by a signal is started
    // again with the full timeout.
    const int r = poll(&p, 1, static_cast<int>(std::min<DWORD>(timeoutMs, 0x7FFFFFFF)));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Socket errno values that are not listed are all reported as ERROR_INTERNET_CONNECTION_ABORTED.
DWORD SocketError(int e) {
  switch (e) {
    case ECONNRESET:
    case EPIPE:
      return ERROR_INTERNET_CONNECTION_RESET;
    case ECONNABORTED:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case ETIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    default:
      return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded; other bytes must match exactly.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three input bytes fill 24 bits, read as four 6-bit indices; missing bytes become '='. For
    // example, "Ma" (0x4D, 0x61) gives v = 0x4D6100, which gives indices 19, 22 and 4, so the
    // output is "TWE=".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

const std::string* FindHeader(const std::vector<Header>& headers, std::string_view name, size_t index) {
  for (const Header& h : headers)
    if (EqualsNoCase(h.name, name) && index-- == 0) return &h.value;
  return nullptr;
}

namespace {

std::vector<Header> ParseLines(std::string_view block, bool outgoing) {
  std::vector<Header> headers;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // For outgoing headers, a line holding any byte that IsControlByte flags, tab aside, is
    // dropped whole.
    if (outgoing && std::any_of(line.begin(), line.end(), [](char c) { return c != '\t' && IsControlByte(c); }))
      continue;
    // A line starting with space or tab is joined to the previous header's value with one space;
    // with no previous header, it falls through and is parsed as its own line.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {  // folded continuation
      headers.back().value += ' ';
      headers.back().value += Trim(line);
      continue;
    }
    const size_t colon = line.find(':');
    // Lines without a colon, or starting with one, are skipped rather than failing the whole
    // block.
    if (colon == std::string_view::npos || colon == 0) continue;
    headers.push_back({std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
  }
  return headers;
}

}  // namespace

std::vector<Header> ParseHeaderLines(std::string_view block) { return ParseLines(block, /*outgoing=*/false); }

std::vector<Header> ParseOutgoingHeaderLines(std::string_view block) { return ParseLines(block, /*outgoing=*/true); }

// ---- URLs ----------------------------------------------------------------------------------------

std::string Url::HostHeader() const {
  // A host holding ':' is an IPv6 literal and gets brackets. The port is added only when it is not
  // the scheme's default; host "::1" on port 8080 over plain text gives "[::1]:8080".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != (secure ? 443 : 80)) h += ":" + std::to_string(port);
  return h;
}

std::string Url::Text() const { return (secure ? "https://" : "http://") + HostHeader() + path; }

namespace {
bool CleanUrlText(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}
}  // namespace

bool ParseAbsoluteUrl(std::string_view text, Url* url) {
  if (!CleanUrlText(text)) return false;
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  if (EqualsNoCase(scheme, "http"))
    url->secure = false;
  else if (EqualsNoCase(scheme, "https"))
    url->secure = true;
  else
    return false;
  text.remove_prefix(colon + 3);
  const size_t pathStart = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, pathStart);
  std::string_view path = pathStart == std::string_view::npos ? std::string_view{} : text.substr(pathStart);
  // Anything up to the last '@' in the authority (user information) is dropped.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  url->port = url->secure ? 443 : 80;
  std::string_view host = authority;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    authority.remove_prefix(close + 1);
    // After "]", only ":port" or nothing is accepted.
    if (!authority.empty() && authority.front() != ':') return false;
    if (!authority.empty()) authority.remove_prefix(1);
    else authority = {};
    if (!authority.empty()) {
      unsigned p = 0;
      const auto r = std::from_chars(authority.data(), authority.data() + authority.size(), p);
      if (r.ec != std::errc() || r.ptr != authority.data() + authority.size() || p == 0 || p > 65535) return false;
      url->port = static_cast<uint16_t>(p);
    }
  } else if (const size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
    host = authority.substr(0, pc);
    const std::string_view portText = authority.substr(pc + 1);
    if (!portText.empty()) {
      unsigned p = 0;
      const auto r = std::from_chars(portText.data(), portText.data() + portText.size(), p);
      if (r.ec != std::errc() || r.ptr != portText.data() + portText.size() || p == 0 || p > 65535) return false;
      url->port = static_cast<uint16_t>(p);
    }
  }
  if (host.empty()) return false;
  url->host = std::string(host);
  if (const size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  url->path = path.empty() ? "/" : path.front() == '?' ? "/" + std::string(path) : std::string(path);
  return true;
}

bool ResolveLocation(const Url& base, std::string_view location, Url* target) {
  location = Trim(location);
  if (location.empty() || !CleanUrlText(location)) return false;
  if (location.find("://") != std::string_view::npos) return ParseAbsoluteUrl(location, target);
  // A scheme-relative location takes the base's scheme.
  if (location.starts_with("//")) return ParseAbsoluteUrl((base.secure ? "https:" : "http:") + std::string(location), target);
  *target = base;
  if (const size_t hash = location.find('#'); hash != std::string_view::npos) location = location.substr(0, hash);
  // A location made of only a fragment leaves target equal to base.
  if (location.empty()) return true;
  if (location.front() == '/') {
    target->path = std::string(location);
  } else if (location.front() == '?') {
    // A query-only location replaces the base's query: base "/a/b?q" with location "?x" gives
    // "/a/b?x".
    target->path = base.path.substr(0, base.path.find('?')) + std::string(location);
  } else {
    const std::string dir = base.path.substr(0, base.path.find('?'));
    // A relative path replaces the last segment of the base's path: base "/a/b?q" with location
    // "c" gives "/a/c".
    target->path = dir.substr(0, dir.rfind('/') + 1) + std::string(location);
  }
  return true;
}

// ---- connections ---------------------------------------------------------------------------------

bool Connection::WriteAll(std::string_view data, DWORD timeoutMs, DWORD* error) {
  if (tls) return TlsWrite(*this, data, timeoutMs, error);
  return PlainWrite(fd, data, timeoutMs, error);
}

long Connection::ReadMore(DWORD timeoutMs, DWORD* error) {
  if (tls) return TlsRead(*this, timeoutMs, error);
  char buffer[16384];
  const long n = PlainRead(fd, buffer, sizeof buffer, timeoutMs, error);
  if (n > 0) pending.append(buffer, static_cast<size_t>(n));
  return n;
}

bool Connection::StillOpen() const {
  // Bytes already buffered, or no socket, count as not reusable. A peek that finds data or end of
  // stream (n >= 0) also means the idle connection is not clean; only "would block" means it is
  // open and quiet.
  if (fd < 0 || !pending.empty()) return false;
  char c;
  const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool PlainWrite(int fd, std::string_view data, DWORD timeoutMs, DWORD* error) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE. Each wait for
    // room gets the full timeout, so the timeout bounds each stall, not the whole write.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int w = WaitFor(fd, POLLOUT, timeoutMs);
      if (w == 0) {
        *error = ERROR_INTERNET_TIMEOUT;
        return false;
      }
      if (w > 0) continue;
    }
    *error = SocketError(errno);
    return false;
  }
  return true;
}

long PlainRead(int fd, char* buffer, size_t size, DWORD timeoutMs, DWORD* error) {
  for (;;) {
    const int w = WaitFor(fd, POLLIN, timeoutMs);
    if (w == 0) {
      *error = ERROR_INTERNET_TIMEOUT;
      return -1;
    }
    if (w < 0) {
      *error = SocketError(errno);
      return -1;
    }
    const ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
    // 0 is returned for end of stream and is not an error; callers tell it apart from the -1
    // failures.
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    *error = SocketError(errno);
    return -1;
  }
}

namespace {

std::string AddressText(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  // A family other than IPv4 or IPv6 gives an empty text.
  return text;
}

DWORD PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

// Connects to the first address of the host that answers, firing 20 and 21 with its address text.
std::unique_ptr<Connection> OpenConnection(Request& request, const Url& target, const Timeouts& t, DWORD* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(target.port);
  if (getaddrinfo(target.host.c_str(), port.c_str(), &hints, &list) != 0 || !list) {
    *error = ERROR_INTERNET_NAME_NOT_RESOLVED;
    return nullptr;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, freeaddrinfo);
  *error = ERROR_INTERNET_CANNOT_CONNECT;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    std::string text = AddressText(a->ai_addr);
    FireStatus(request, INTERNET_STATUS_CONNECTING_TO_SERVER, text.data(), static_cast<DWORD>(text.size() + 1));
    auto c = std::make_unique<Connection>();
    c->fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (c->fd < 0) continue;
    // activeFd is published before connect so that closing the request can reach the socket;
    // closed is then checked before the connect starts.
    request.activeFd = c->fd;
    if (request.closed) {
      *error = ERROR_INTERNET_OPERATION_CANCELLED;
      return nullptr;
    }
    int r = connect(c->fd, a->ai_addr, a->ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
      const int w = WaitFor(c->fd, POLLOUT, t.connect);
      if (w == 0) {
        *error = ERROR_INTERNET_TIMEOUT;
        continue;
      }
      int soError = 0;
      socklen_t len = sizeof soError;
      // After a non-blocking connect, SO_ERROR tells whether it succeeded; a failed poll counts as
      // failure and the next address is tried.
      r = (w > 0 && getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) ? 0 : -1;
    }
    if (r != 0) continue;
    const int one = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage local{}, remote{};
    socklen_t ll = sizeof local, rl = sizeof remote;
    getsockname(c->fd, reinterpret_cast<sockaddr*>(&local), &ll);
    getpeername(c->fd, reinterpret_cast<sockaddr*>(&remote), &rl);
    c->sourcePort = PortOf(local);
    c->destPort = PortOf(remote);
    c->host = target.host;
    c->port = target.port;
    FireStatus(request, INTERNET_STATUS_CONNECTED_TO_SERVER, text.data(), static_cast<DWORD>(text.size() + 1));
    if (target.secure) {
      std::string caFile;
      {
        std::lock_guard lock(request.connect->session->mu);
        caFile = request.connect->session->extraCaFile;
      }
      // A TLS failure ends the attempt for all addresses; *error is what TlsStart left in it.
      if (!TlsStart(*c, target.host, caFile, t.receive, error)) return nullptr;
    }
    return c;
  }
  return nullptr;
}

// The connection for target: the connect handle's idle one when it is to the same server and still
// open, else a new one. *reused tells which.
std::unique_ptr<Connection> TakeConnection(Request& request, const Url& target, const Timeouts& t, bool* reused,
                                           DWORD* error) {
  {
    std::lock_guard lock(request.connect->idleMu);
    auto& idle = request.connect->idle;
    // The connect handle keeps at most one idle connection. It is reused only for the same host,
    // port and scheme and while StillOpen. Any other idle connection is dropped here, and the one
    // taken is moved out so no two requests share it.
    if (idle && idle->host == target.host && idle->port == target.port && idle->secure == target.secure &&
        idle->StillOpen()) {
      *reused = true;
      return std::move(idle);
    }
    idle.reset();
  }
  *reused = false;
  return OpenConnection(request, target, t, error);
}

void ReturnConnection(Request& request, std::unique_ptr<Connection> c) {
  // On a closed request or connect handle, the connection is not kept and is released with c.
  if (request.closed || request.connect->closed) return;
  std::lock_guard lock(request.connect->idleMu);
  // Any connection already idle is replaced.
  request.connect->idle = std::move(c);
}

// Reads until pending holds a whole header block; its length (through the empty line), 0 when the
// stream ended before any byte, -1 on error.
long ReadHead(Connection& c, DWORD timeoutMs, DWORD* error) {
  for (;;) {
    const size_t crlf = c.pending.find("\r\n\r\n");
    const size_t lf = c.pending.find("\n\n");
    // A bare LF LF also ends a head, and whichever of the two endings comes first wins. For
    // "HTTP/1.1 200 OK\r\n\r\n" the length is 19.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) return static_cast<long>(crlf + 4);
    if (lf != std::string::npos) return static_cast<long>(lf + 2);
    // -2 means at least five bytes came and they do not start with "HTTP/"; ReadAnswer then reads
    // the whole stream as a body.
    if (c.pending.size() >= 5 && !c.pending.starts_with("HTTP/")) return -2;  // not an HTTP answer
    if (c.pending.size() > kMaxHead) {
      *error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
      return -1;
    }
    const long n = c.ReadMore(timeoutMs, error);
    if (n < 0) return -1;
    if (n == 0) {
      if (c.pending.empty()) return 0;
      if (!c.pending.starts_with("HTTP/")) return -2;
      *error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
      return -1;
    }
  }
}

bool ParseStatusLine(std::string_view head, Response* r) {
  const size_t end = head.find('\n');
  std::string_view line = head.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || !line.starts_with("HTTP/")) return false;
  r->version = std::string(line.substr(0, sp1));
  std::string_view rest = line.substr(sp1 + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const size_t sp2 = rest.find(' ');
  const std::string_view code = rest.substr(0, sp2);
  unsigned status = 0;
  const auto p = std::from_chars(code.data(), code.data() + code.size(), status);
  // The code must be exactly three digits and at least 100; the reason text may be missing.
  if (code.size() != 3 || p.ec != std::errc() || p.ptr != code.data() + code.size() || status < 100) return false;
  r->status = status;
  r->statusText = sp2 == std::string_view::npos ? std::string() : std::string(rest.substr(sp2 + 1));
  r->headers = ParseHeaderLines(head.substr(end + 1));
  // The stored block always ends lines with CR LF, whatever the server sent.
  r->head = std::string(line) + "\r\n";
  for (const Header& h : r->headers) r->head += h.name + ": " + h.value + "\r\n";
  r->head += "\r\n";
  return true;
}

bool TakeBytes(Connection& c, size_t count, std::string* into, DWORD timeoutMs, DWORD* error) {
  while (c.pending.size() < count) {
    const long n = c.ReadMore(timeoutMs, error);
    if (n < 0) return false;
    if (n == 0) {
      *error = ERROR_INTERNET_CONNECTION_ABORTED;
      return false;
    }
  }
  // Bytes past count stay in pending for the next read on this connection.
  into->append(c.pending, 0, count);
  c.pending.erase(0, count);
  return true;
}

bool TakeLine(Connection& c, std::string* line, DWORD timeoutMs, DWORD* error) {
  for (;;) {
    const size_t lf = c.pending.find('\n');
    if (lf != std::string::npos) {
      line->assign(c.pending, 0, lf);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      c.pending.erase(0, lf + 1);
      return true;
    }
    if (c.pending.size() > kMaxHead) {
      *error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
      return false;
    }
    const long n = c.ReadMore(timeoutMs, error);
    if (n < 0) return false;
    if (n == 0) {
      *error = ERROR_INTERNET_CONNECTION_ABORTED;
      return false;
    }
  }
}

bool ReadChunked(Connection& c, std::string* body, DWORD timeoutMs, DWORD* error) {
  for (std::string line;;) {
    if (!TakeLine(c, &line, timeoutMs, error)) return false;
    // Chunk extensions after ';' are ignored and the size is read as hex; "1a;x=y" gives 26.
    std::string_view size = Trim(std::string_view(line).substr(0, line.find(';')));
    uint64_t n = 0;
    const auto p = std::from_chars(size.data(), size.data() + size.size(), n, 16);
    // The check runs against the body so far, so the limit applies to all chunks together and
    // cannot wrap.
    if (size.empty() || p.ec != std::errc() || p.ptr != size.data() + size.size() || n > kMaxBody - body->size()) {
      *error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
      return false;
    }
    if (n == 0) {  // trailer lines up to the empty one
      do {
        if (!TakeLine(c, &line, timeoutMs, error)) return false;
      } while (!line.empty());
      return true;
    }
    if (!TakeBytes(c, static_cast<size_t>(n), body, timeoutMs, error)) return false;
    // Consumes the line ending that follows the chunk data; its content is not checked.
    if (!TakeLine(c, &line, timeoutMs, error)) return false;
  }
}

bool ReadToEnd(Connection& c, std::string* body, DWORD timeoutMs, DWORD* error) {
  for (;;) {
    const long n = c.ReadMore(timeoutMs, error);
    if (n < 0) return false;
    // Bytes already in pending from reading the head count too. The size check runs before the
    // append, also on the final read.
    if (c.pending.size() > kMaxBody - body->size()) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    body->append(c.pending);
    c.pending.clear();
    if (n == 0) return true;
  }
}

// The body of an answer to verb; *keep tells whether the connection can carry another request.
bool ReadBody(Connection& c, const std::string& verb, const Response& r, std::string* body, bool* keep,
              DWORD timeoutMs, DWORD* error) {
  const std::string* connection = FindHeader(r.headers, "Connection");
  *keep = r.version != "HTTP/1.0" ? !(connection && ContainsTokenNoCase(*connection, "close"))
                                  : (connection && ContainsTokenNoCase(*connection, "keep-alive"));
  // These answers have no body on the wire, so nothing more is read and keep is left as decided
  // above.
  if (EqualsNoCase(verb, "HEAD") || r.status < 200 || r.status == 204 || r.status == 304) return true;
  // Transfer-Encoding takes precedence over Content-Length. An encoding other than chunked can
  // only be ended by the stream's end, so the connection is not kept.
  if (const std::string* te = FindHeader(r.headers, "Transfer-Encoding"); te && !EqualsNoCase(Trim(*te), "identity")) {
    if (ContainsTokenNoCase(*te, "chunked")) return ReadChunked(c, body, timeoutMs, error);
    *keep = false;
    return ReadToEnd(c, body, timeoutMs, error);
  }
  if (const std::string* cl = FindHeader(r.headers, "Content-Length")) {
    uint64_t n = 0;
    const std::string_view text = Trim(*cl);
    const auto p = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || p.ec != std::errc() || p.ptr != text.data() + text.size()) {
      *error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
      return false;
    }
    if (n > kMaxBody) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    return TakeBytes(c, static_cast<size_t>(n), body, timeoutMs, error);
  }
  *keep = false;
  return ReadToEnd(c, body, timeoutMs, error);
}

// The request line and headers to send. Our own headers come first; the caller's follow as given
// (line by line, each ended by CR LF).
std::string BuildHead(const Request& request, const std::string& verb, const Url& target, const std::string& headers,
                      size_t bodySize, const std::string& authorization) {
  std::string head = verb + " " + target.path + " " + request.version + "\r\n";
  head += "Host: " + target.HostHeader() + "\r\n";
  if (!request.connect->session->agent.empty()) head += "User-Agent: " + request.connect->session->agent + "\r\n";
  if (!request.accept.empty()) {
    head += "Accept: ";
    for (size_t i = 0; i < request.accept.size(); ++i) head += (i ? ", " : "") + request.accept[i];
    head += "\r\n";
  }
  if (!request.referrer.empty()) head += "Referer: " + request.referrer + "\r\n";
  if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
  const auto caller = ParseOutgoingHeaderLines(headers);
  // POST and PUT always carry a Content-Length, even "Content-Length: 0" for an empty body, unless
  // the caller's headers already have one.
  if (bodySize > 0 || EqualsNoCase(verb, "POST") || EqualsNoCase(verb, "PUT"))
    if (!FindHeader(caller, "Content-Length")) head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
  for (const Header& h : caller) head += h.name + ": " + h.value + "\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

int ReadAnswer(Connection& c, std::string_view verb, DWORD timeoutMs, Answer* out, DWORD* received,
               const std::function<bool(DWORD)>& onInterim, DWORD* error) {
  for (;;) {
    const long headLength = ReadHead(c, timeoutMs, error);
    // 0 means the connection closed before any answer byte; SendAndReceive treats that as a retry
    // on a reused connection.
    if (headLength == 0) return 0;
    if (headLength == -2) {  // an answer without status line: all of it is the body
      out->response = Response{};
      out->response.status = 200;
      out->response.version = "HTTP/0.9";
      out->response.statusText = "OK";
      out->response.head = "HTTP/0.9 200 OK\r\n\r\n";
      if (!ReadToEnd(c, &out->body, timeoutMs, error)) return -1;
      *received += static_cast<DWORD>(out->body.size());
      out->keep = false;
      return 1;
    }
    if (headLength < 0) return -1;
    // Bytes after the head stay pending and are the start of the body.
    const std::string block = c.pending.substr(0, static_cast<size_t>(headLength));
    c.pending.erase(0, static_cast<size_t>(headLength));
    *received += static_cast<DWORD>(block.size());
    Response r;
    if (!ParseStatusLine(block, &r)) {
      *error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
      return -1;
    }
    // Interim answers are reported and skipped, and the loop reads the next head. 101 is returned
    // as the final answer. A false return from onInterim fails the read with whatever error it
    // set.
    if (r.status >= 100 && r.status < 200 && r.status != 101) {
      if (!onInterim(r.status)) return -1;
      continue;
    }
    out->response = std::move(r);
    if (!ReadBody(c, std::string(verb), out->response, &out->body, &out->keep, timeoutMs, error)) return -1;
    *received += static_cast<DWORD>(out->body.size());
    return 1;
  }
}

namespace {

using Attempt = Answer;

// One request on one connection: head and body out, interim answers, the final answer in. *retry
// is set when a reused connection turned out closed before any answer byte (send again on a new one).
bool SendAndReceive(Request& request, Connection& c, bool reused, const std::string& verb, const std::string& head,
                    const std::string& body, bool expectContinue, const Timeouts& t, Attempt* out, bool* retry,
                    DWORD* error) {
  *retry = false;
  FireStatus(request, INTERNET_STATUS_SENDING_REQUEST, nullptr, 0);
  bool bodySent = body.empty() || !expectContinue;
  // With Expect: 100-continue and a body, only the head goes first. A failed write on a reused
  // connection asks for a retry.
  if (!c.WriteAll(bodySent ? head + body : head, t.send, error)) {
    *retry = reused;
    return false;
  }
  DWORD sent = static_cast<DWORD>(head.size() + (bodySent ? body.size() : 0));
  if (!bodySent) {  // wait a moment for "100 Continue"; send the body anyway when none comes
    // Bytes already decrypted by TLS count as an answer having started, since polling the socket
    // cannot see them.
    const bool early = c.pending.empty() && (c.tls ? TlsHasData(c) : false);
    // If an answer has started, the body waits for a 100 in the interim callback below; if nothing
    // comes within a second, it is sent now.
    if (!early && WaitFor(c.fd, POLLIN, kContinueWaitMs) == 0) {
      if (!c.WriteAll(body, t.send, error)) return false;
      sent += static_cast<DWORD>(body.size());
      bodySent = true;
    }
  }
  FireStatus(request, INTERNET_STATUS_REQUEST_SENT, &sent, sizeof sent);
  FireStatus(request, INTERNET_STATUS_RECEIVING_RESPONSE, nullptr, 0);
  DWORD received = 0;
  const int got = ReadAnswer(c, verb, t.receive, out, &received, [&](DWORD code) {
    FireStatus(request, INTERNET_STATUS_INTERMEDIATE_RESPONSE, &code, sizeof code);
    if (code == 100 && !bodySent) {
      if (!c.WriteAll(body, t.send, error)) return false;
      bodySent = true;
    }
    return true;
  }, error);
  if (got == 0) {
    *retry = reused;
    *error = ERROR_INTERNET_CONNECTION_RESET;
    return false;
  }
  if (got < 0) return false;
  // A final answer that came before the body went out leaves the connection out of step.
  if (!bodySent) out->keep = false;
  FireStatus(request, INTERNET_STATUS_RESPONSE_RECEIVED, &received, sizeof received);
  return true;
}

bool IsRedirect(DWORD status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

bool RunExchange(const std::shared_ptr<Request>& request, std::string headers, std::string body, DWORD* error) {
  Request& req = *request;
  Url target;
  Timeouts t;
  std::string user, password;
  {
    std::lock_guard lock(req.mu);
    t = req.timeouts;
    target.secure = req.secure;
    target.host = req.connect->host;
    target.port = req.connect->port;
    target.path = req.object;
  }
  {
    std::lock_guard lock(req.connect->mu);
    user = req.connect->user;
    password = req.connect->password;
  }
  std::string verb = req.verb;
  const bool expectContinue = [&] {
    const auto caller = ParseOutgoingHeaderLines(headers);
    const std::string* e = FindHeader(caller, "Expect");
    return e && ContainsTokenNoCase(*e, "100-continue");
  }();

  // A fresh cached answer to a GET is served without the network.
  if (EqualsNoCase(verb, "GET") && !(req.flags & INTERNET_FLAG_RELOAD)) {
    CachedAnswer cached;
    if (CacheLookupFresh(target.Text(), &cached)) {
      std::lock_guard lock(req.mu);
      req.url = target.Text();
      req.requestHead = BuildHead(req, verb, target, headers, 0, {});
      req.response = std::move(cached.response);
      req.body = std::move(cached.body);
      req.readPos = 0;
      req.haveResponse = true;
      req.fromCache = true;
      req.haveSocket = false;
      return true;
    }
  }

  std::string authorization;
  bool authTried = false;
  for (int redirects = 0;;) {
    Attempt attempt;
    std::string head = BuildHead(req, verb, target, headers, body.size(), authorization);
    bool ok = false;
    std::unique_ptr<Connection> c;
    // A second try happens only when the first used a reused connection that turned out dead. The
    // idle slot is empty by then, so TakeConnection opens a new one.
    for (int tries = 0; tries < 2 && !ok; ++tries) {
      bool reused = false, retry = false;
      c = TakeConnection(req, target, t, &reused, error);
      if (!c) return false;
      req.activeFd = c->fd;
      {
        std::lock_guard lock(req.mu);
        req.url = target.Text();
        req.requestHead = head;
        req.haveSocket = true;
        req.socketInfo = {static_cast<DWORD>(c->fd), c->sourcePort, c->destPort, c->secure ? IDSI_FLAG_SECURE : 0u};
      }
      if (req.closed) {
        *error = ERROR_INTERNET_OPERATION_CANCELLED;
        return false;
      }
      ok = SendAndReceive(req, *c, reused, verb, head, body, expectContinue, t, &attempt, &retry, error);
      if (!ok && !retry) {
        if (req.closed) *error = ERROR_INTERNET_OPERATION_CANCELLED;
        return false;
      }
    }
    if (!ok) return false;
    // activeFd is cleared before the connection is returned or dropped, so a close no longer
    // reaches this socket.
    req.activeFd = -1;
    const DWORD status = attempt.response.status;
    {
      std::lock_guard lock(req.mu);
      req.response = attempt.response;
      req.body = attempt.body;
      req.readPos = 0;
      req.haveResponse = true;
      req.fromCache = false;
    }
    // Only a connection that can carry another request goes back to the idle slot; c.reset()
    // releases any other.
    if (attempt.keep) ReturnConnection(req, std::move(c));
    c.reset();
    if (!(req.flags & INTERNET_FLAG_NO_COOKIES)) CacheStoreCookies(target, attempt.response);
    if (EqualsNoCase(verb, "GET") && status == 200 && !(req.flags & INTERNET_FLAG_NO_CACHE_WRITE))
      CacheStoreAnswer(target.Text(), attempt.response, attempt.body);

    // Redirects: the 3xx answer stays readable on the handle while the callback runs.
    const std::string* location = FindHeader(attempt.response.headers, "Location");
    Url next;
    if (IsRedirect(status) && location && !(req.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) &&
        redirects < kMaxRedirects && ResolveLocation(target, *location, &next) &&
        (!target.secure || next.secure)) {  // never from TLS down to plain text
      // After kMaxRedirects redirects, the next 3xx answer is returned as the final one.
      ++redirects;
      std::string text = next.Text();
      FireStatus(req, INTERNET_STATUS_REDIRECT, text.data(), static_cast<DWORD>(text.size() + 1));
      if (req.closed) {
        *error = ERROR_INTERNET_OPERATION_CANCELLED;
        return false;
      }
      // 303, and 301 or 302 after a POST, are followed with GET and no body; HEAD stays HEAD.
      if (status == 303 || ((status == 301 || status == 302) && EqualsNoCase(verb, "POST"))) {
        if (!EqualsNoCase(verb, "HEAD")) verb = "GET";
        body.clear();
      }
      // Credentials go to the server they were given for only.
      if (next.host != target.host || next.port != target.port || next.secure != target.secure) {
        authorization.clear();
        user.clear();
        password.clear();
      }
      target = next;
      // The new target may be answered from the cache; haveResponse is already true from the 3xx
      // answer above.
      if (EqualsNoCase(verb, "GET") && !(req.flags & INTERNET_FLAG_RELOAD)) {
        CachedAnswer cached;
        if (CacheLookupFresh(target.Text(), &cached)) {
          std::lock_guard lock(req.mu);
          req.url = target.Text();
          req.response = std::move(cached.response);
          req.body = std::move(cached.body);
          req.readPos = 0;
          req.fromCache = true;
          req.haveSocket = false;
          return true;
        }
      }
      continue;
    }
    // An authentication challenge answered once with the credentials of the connect handle.
    const std::string* challenge = FindHeader(attempt.response.headers, "WWW-Authenticate");
    // Basic credentials are tried once per exchange and only when the first challenge starts with
    // "Basic". The authorization is kept on later requests to the same server, including after a
    // same-server redirect.
    if (status == 401 && !authTried && !(req.flags & INTERNET_FLAG_NO_AUTH) && !user.empty() && challenge &&
        EqualsNoCase(std::string_view(*challenge).substr(0, 5), "Basic")) {
      authTried = true;
      authorization = "Basic " + Base64(user + ":" + password);
      continue;
    }
    return true;
  }
}

}  // namespace ombrix::wininet
