#include "plat/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

// Threads. Every libcurl handle (the multi handle, the easy handles, the cookie share) is made, used
// and freed on the worker thread only; the share therefore needs no lock callbacks. The caller's
// threads reach the worker through new transfers, abort requests (by id, or every id below a
// bound for AbortAll) and the stop flag,
// guarded by `mutex`, followed by curl_multi_wakeup. `running` counts transfers from Start until
// their `ended` is handed on; it is read without the lock (Busy).
//
// Events leave the worker through Post. Each posted event holds a weak reference to `alive`, which
// the destructor clears on the caller's thread before it stops the worker: an event the dispatcher
// runs later finds it cleared and does nothing, so no handler runs once the client is gone.

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// An RFC 9110 token: what a request verb may be.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

// Quotes, CR and LF percent-encoded inside a quoted disposition parameter (RFC 7578, 4.2).
std::string QuoteSafe(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// The URL as its request names it: user information goes out as an Authorization header, if at all.
std::string WithoutUserInfo(std::string url) {
  const size_t authority = url.find("://");
  if (authority == std::string::npos) return url;
  const size_t end = url.find_first_of("/?#", authority + 3);
  const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at != std::string::npos && at > authority) url.erase(authority + 3, at - authority - 2);
  return url;
}

// The "name=value" pairs of a Cookie header value, blanks around each left out.
std::vector<std::string> CookiePairs(std::string_view value) {
  std::vector<std::string> pairs;
  while (!value.empty()) {
    const size_t semi = value.find(';');
    const std::string_view pair = Trim(value.substr(0, semi));
    if (!pair.empty()) pairs.emplace_back(pair);
    value = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
  }
  return pairs;
}

// Whether a cookie of the engine's list (CURLINFO_COOKIELIST: domain, subdomains, path, secure,
// expiry, name, value, tab-separated) goes out to the URL with the pair "name=value": its domain and
// path match, it is not secure-only on plain HTTP and not expired.
bool EngineSendsPair(std::string_view line, std::string_view host, std::string_view path, bool https,
                     std::string_view pair) {
  std::vector<std::string_view> f;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (f.size() < 7 || std::string(f[5]) + "=" + std::string(f[6]) != pair) return false;
  std::string_view domain = f[0];
  if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(10);
  if (domain.starts_with('.')) domain.remove_prefix(1);
  const bool domainMatches =
      EqualsNoCase(host, domain) ||
      (f[1] == "TRUE" && host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
       EqualsNoCase(host.substr(host.size() - domain.size()), domain));
  const std::string_view cookiePath = f[2];
  const bool pathMatches =
      path.starts_with(cookiePath) &&
      (path.size() == cookiePath.size() || cookiePath.ends_with('/') || path[cookiePath.size()] == '/');
  const bool secureOk = f[3] != "TRUE" || https;
  const long long expires = std::atoll(std::string(f[4]).c_str());
  const bool fresh = expires == 0 || expires > static_cast<long long>(std::time(nullptr));
  return domainMatches && pathMatches && secureOk && fresh;
}

// The most redirections a transfer follows.
constexpr int kMaxRedirects = 20;

// The parts of a URL as curl reads it (the port always given, the scheme's default when the URL names
// none; user and password decoded); all empty when it does not parse.
struct UrlParts {
  std::string scheme, host, port, path, user, password;
};

UrlParts PartsOf(const std::string& url) {
  UrlParts p;
  CURLU* u = curl_url();
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    const auto get = [u](CURLUPart part, unsigned flags) {
      char* v = nullptr;
      std::string out = curl_url_get(u, part, &v, flags) == CURLUE_OK && v ? v : "";
      curl_free(v);
      return out;
    };
    p.scheme = get(CURLUPART_SCHEME, 0);
    p.host = get(CURLUPART_HOST, 0);
    p.port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    p.path = get(CURLUPART_PATH, 0);
    p.user = get(CURLUPART_USER, CURLU_URLDECODE);
    p.password = get(CURLUPART_PASSWORD, CURLU_URLDECODE);
  }
  curl_url_cleanup(u);
  return p;
}

// The server a URL names: scheme, host and port, letter case ignored.
std::string OriginOf(const UrlParts& p) {
  std::string origin = p.scheme + "://" + p.host + ":" + p.port;
  for (char& ch : origin) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return origin;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string WriteMultipartBody(const std::vector<HttpUploadField>& fields, const std::string& boundary) {
  if (fields.empty()) return {};
  std::string out;
  for (const auto& f : fields) {
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + QuoteSafe(f.name) + "\"";
    if (!f.fileName.empty()) out += "; filename=\"" + QuoteSafe(f.fileName) + "\"";
    out += "\r\n\r\n";
    out += f.content;
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n";
  return out;
}

bool IsHttpUrl(const std::string& url) {
  const std::string_view u = Trim(url);
  const auto colon = u.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = u.substr(0, colon);
  return EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https");
}

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  struct Transfer {
    HttpTransferId id = 0;
    HttpCall call;
    HttpHandlers handlers;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string sentBody;
    std::string cookies;  // the call's own cookies, beside the engine's in one Cookie line
    // The request of the hop under way: the first one is the call's; each followed redirection
    // makes the next (see Follow).
    std::string url;
    std::string method;
    bool withBody = true;  // a 303, or a POST answered by 301 or 302, goes on without its body
    int redirects = 0;
    std::string block;  // the header block being received
    std::string lastBlock;
    std::string content;
    bool tooLarge = false;
    Clock::time_point started = Clock::now();
    Clock::time_point lastProgress{};
    bool finalProgressSent = false;
    char error[CURL_ERROR_SIZE] = {};
    Impl* owner = nullptr;
    // With an `exchanged` handler: the exchange under way, and the start of a connection that the
    // next exchange goes out on.
    std::optional<HttpExchange> exchange;
    Clock::time_point connecting{};
  };

  explicit Impl(HttpClientOptions o) : options(std::move(o)) {}

  HttpClientOptions options;
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> running{0};
  std::atomic<HttpTransferId> nextId{1};

  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
  std::set<HttpTransferId> aborts;                  // guarded by mutex
  HttpTransferId abortBelow = 0;                    // guarded by mutex; AbortAll: ids below end
  bool stop = false;                                // guarded by mutex
  CURLM* multi = nullptr;                           // made before the worker starts, freed after it ends
  std::thread worker;

  // ---- worker thread only ----
  CURLSH* share = nullptr;
  std::map<CURL*, std::unique_ptr<Transfer>> active;

  void Post(std::function<void()> work) {
    if (!options.post) {
      work();
      return;
    }
    std::weak_ptr<std::atomic<bool>> token = alive;
    options.post([token, work = std::move(work)] {
      auto a = token.lock();
      if (a && a->load()) work();
    });
  }

  // Hands the exchange under way on, with the transfer's error when it ends the transfer.
  void FinishExchange(Transfer& t, const std::string& error) {
    if (!t.exchange) return;
    t.exchange->error = error;
    Post([h = options.exchanged, x = std::move(*t.exchange)] { h(x); });
    t.exchange.reset();
  }

  void End(Transfer& t, HttpResult result) {
    FinishExchange(t, result.error);
    if (result.redirects > 0 && t.handlers.redirected) {
      Post([h = t.handlers.redirected, url = result.effectiveUrl] { h(url); });
    }
    running.fetch_sub(1);
    if (t.handlers.ended) {
      Post([h = t.handlers.ended, r = std::move(result)] { h(r); });
    }
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) t.block.clear();
    t.block.append(line);
    if (line == "\r\n" || line == "\n") {
      // A complete block; interim (1xx) blocks are not the response's.
      const auto sp = t.block.find(' ');
      const bool interim = sp != std::string::npos && t.block.size() > sp + 1 && t.block[sp + 1] == '1';
      if (!interim) {
        t.lastBlock = t.block;
        if (t.handlers.headerInfo) t.owner->Post([h = t.handlers.headerInfo, b = t.block] { h(b); });
      }
      t.block.clear();
    }
    return size * count;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (static_cast<int64_t>(t.content.size() + n) > t.owner->options.maxResponseBytes) {
      t.tooLarge = true;
      return 0;
    }
    t.content.append(data, n);
    return n;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    if (ultotal <= 0 || !t.handlers.uploadProgress || t.finalProgressSent) return 0;
    const auto now = Clock::now();
    const bool last = ulnow >= ultotal;
    if (!last && now - t.lastProgress < std::chrono::milliseconds(200)) return 0;
    t.lastProgress = now;
    t.finalProgressSent = last;
    HttpUploadProgress p;
    p.percent = static_cast<int>(ulnow * 100 / ultotal);
    const double seconds = std::max(std::chrono::duration<double>(now - t.started).count(), 0.001);
    const double bytesPerSecond = static_cast<double>(ulnow) / seconds;
    p.rateKBs = bytesPerSecond / 1024.0;
    p.secondsLeft = bytesPerSecond > 0 ? static_cast<int64_t>(static_cast<double>(ultotal - ulnow) / bytesPerSecond) : 0;
    t.owner->Post([h = t.handlers.uploadProgress, p] { h(p); });
    return 0;
  }

  // What libcurl reports of the bytes it sends and receives: the request heads and bodies as they
  // leave, the answers as they arrive (header lines one by one, then the body as framed). A head
  // that goes out after a whole one begins the next exchange; a head sent in parts stays one.
  static int OnDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const auto now = Clock::now();
    const std::string_view bytes(data, size);
    switch (type) {
      case CURLINFO_HEADER_OUT:
        if (!t.exchange || t.exchange->sent.find("\r\n\r\n") != std::string::npos) {
          Clock::time_point started = t.started;
          if (t.exchange) started = std::max(t.exchange->sendEnded, t.exchange->receiveEnded);
          t.owner->FinishExchange(t, {});
          t.exchange = BeginExchange(t, easy, started, now);
        }
        [[fallthrough]];
      case CURLINFO_DATA_OUT:
        if (!t.exchange) break;
        t.exchange->sent.append(bytes);
        t.exchange->sendEnded = now;
        break;
      case CURLINFO_HEADER_IN:
      case CURLINFO_DATA_IN: {
        if (!t.exchange) break;
        std::string& received = t.exchange->received;
        if (received.empty()) t.exchange->receiveStarted = now;
        // libcurl leaves out the blank line that ends an interim head: a status line that follows
        // a head still open puts it back (no header line can begin with "HTTP/").
        if (type == CURLINFO_HEADER_IN && bytes.starts_with("HTTP/") && !received.empty() &&
            !received.ends_with("\r\n\r\n") && !received.ends_with("\n\n"))
          received += received.ends_with("\r\n") ? "\r\n" : "\n";
        received.append(bytes);
        t.exchange->receiveEnded = now;
        break;
      }
      default: break;
    }
    return 0;
  }

  static HttpExchange BeginExchange(Transfer& t, CURL* easy, Clock::time_point started, Clock::time_point now) {
    HttpExchange x;
    const auto text = [&](CURLINFO info) {
      char* value = nullptr;
      return curl_easy_getinfo(easy, info, &value) == CURLE_OK && value ? std::string(value) : std::string();
    };
    const auto end = [&](CURLINFO address, CURLINFO port) {
      const std::string ip = text(address);
      long number = 0;
      if (ip.empty() || curl_easy_getinfo(easy, port, &number) != CURLE_OK) return std::string();
      return (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + std::to_string(number);
    };
    x.url = WithoutUserInfo(text(CURLINFO_EFFECTIVE_URL));
    x.method = text(CURLINFO_EFFECTIVE_METHOD);
    x.secure = EqualsNoCase(std::string_view(x.url).substr(0, 6), "https:");
    x.localAddress = end(CURLINFO_LOCAL_IP, CURLINFO_LOCAL_PORT);
    x.remoteAddress = end(CURLINFO_PRIMARY_IP, CURLINFO_PRIMARY_PORT);
    x.started = started;
    x.connectStarted = std::exchange(t.connecting, Clock::time_point{});
    x.sendStarted = now;
    return x;
  }

  // A connection's socket is made: the moment its connect starts.
  static int OnSocket(void* user, curl_socket_t, curlsocktype purpose) {
    auto& t = *static_cast<Transfer*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && t.connecting == Clock::time_point{}) t.connecting = Clock::now();
    return CURL_SOCKOPT_OK;
  }

  // Sets up the first hop of the call; a refused call gives its reason.
  std::string Prepare(Transfer& t) {
    const HttpCall& c = t.call;
    if (!IsHttpUrl(c.url)) return "only http and https URLs can be sent";
    if (!IsToken(c.method)) return "the request method is not a valid HTTP token";
    t.url = std::string(Trim(c.url));
    t.method = c.method;
    t.sentBody = c.multipart ? WriteMultipartBody(c.fields, c.boundary) : c.body;
    return PrepareHop(t);
  }

  // Sets up the easy handle of the hop under way (t.url, t.method, t.withBody).
  //
  // Redirections are followed here, one easy handle a hop, not by curl: curl carries a Host line of
  // the call to another port of the same host name, and after a Host line it matches the cookies of
  // every later hop against the first host's name, so one host's cookies would go to another. Here
  // each hop is a request of its own: the call's Host, Cookie and Authorization lines go only where
  // the call was sent (scheme, host and port alike: they name or belong to that server), and the jar
  // matches each hop's cookies against that hop's own host and path.
  std::string PrepareHop(Transfer& t) {
    const HttpCall& c = t.call;
    const UrlParts hop = PartsOf(t.url);
    const UrlParts first = PartsOf(std::string(Trim(c.url)));
    const bool firstServer = OriginOf(hop) == OriginOf(first);
    CURL* e = t.easy = curl_easy_init();
    if (!e) return "the HTTP library could not make a transfer";
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.extraCaFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.extraCaFile.c_str());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(
        e, CURLOPT_HTTP_VERSION,
        c.version == "HTTP/1.0" ? static_cast<long>(CURL_HTTP_VERSION_1_0) : static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, options.stallTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, c.autoAuthentication ? CURLAUTH_ANY : CURLAUTH_BASIC);
    // The first URL's credentials answer its own server on later hops too, never another one.
    if (t.redirects > 0 && firstServer && hop.user.empty() && !first.user.empty()) {
      curl_easy_setopt(e, CURLOPT_USERNAME, first.user.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, first.password.c_str());
    }
    if (c.autoCookies) {
      curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // the in-memory engine; never a file
      if (share) curl_easy_setopt(e, CURLOPT_SHARE, share);
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (options.exchanged) {
      // The debug function sees the bytes; "verbose" only turns it on (nothing is printed).
      curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &OnDebug);
      curl_easy_setopt(e, CURLOPT_DEBUGDATA, &t);
      curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
      curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &OnSocket);
      curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &t);
    }

    // The method and the body. POST goes through curl's own POST, HEAD through NOBODY (a custom
    // "HEAD" would wait for a body), every other verb as a custom request; any verb but HEAD may
    // carry a body.
    const bool head = EqualsNoCase(t.method, "HEAD");
    const bool post = t.method == "POST";
    const bool multipart = c.multipart && t.withBody;
    const bool hasBody = !head && t.withBody && (post || !t.sentBody.empty() || c.multipart);
    if (head) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      if (t.method != "HEAD") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    } else if (hasBody) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.sentBody.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.sentBody.data());
      if (!post) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    } else if (t.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }

    // The header lines. curl would add "Accept: */*", a form Content-Type to a body without one,
    // and "Expect: 100-continue" to large bodies: none of them unless the caller gave them.
    bool accept = false, contentType = false, expect = false;
    t.cookies.clear();
    for (const std::string& raw : c.headers) {
      const std::string_view line = Trim(raw);
      const auto colon = line.find(':');
      if (line.empty() || colon == std::string_view::npos || colon == 0) continue;
      if (line.find_first_of("\r\n") != std::string_view::npos) continue;
      const std::string_view name = Trim(line.substr(0, colon));
      const std::string_view value = Trim(line.substr(colon + 1));
      if (EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Transfer-Encoding")) continue;
      if (!firstServer &&
          (EqualsNoCase(name, "Host") || EqualsNoCase(name, "Cookie") || EqualsNoCase(name, "Authorization")))
        continue;
      if (!t.withBody && EqualsNoCase(name, "Content-Type")) continue;
      // With the cookie engine on, curl writes the cookies it keeps in a Cookie line of its own: a
      // second one would follow from the call's line. The call's cookies go into curl's line instead
      // (a request carries one Cookie line, RFC 6265 section 5.4), less those the engine sends anyway.
      if (c.autoCookies && EqualsNoCase(name, "Cookie")) {
        for (std::string& pair : CookiePairs(value)) t.cookies += (t.cookies.empty() ? "" : "; ") + pair;
        continue;
      }
      accept |= EqualsNoCase(name, "Accept");
      contentType |= EqualsNoCase(name, "Content-Type");
      expect |= EqualsNoCase(name, "Expect");
      // "Name:" would make curl drop the header; "Name;" sends it with an empty value.
      const std::string item = value.empty() ? std::string(name) + ";" : std::string(name) + ": " + std::string(value);
      t.headerList = curl_slist_append(t.headerList, item.c_str());
    }
    if (!accept) t.headerList = curl_slist_append(t.headerList, "Accept:");
    if (!expect) t.headerList = curl_slist_append(t.headerList, "Expect:");
    if (!contentType && multipart) {
      t.headerList =
          curl_slist_append(t.headerList, ("Content-Type: multipart/form-data; boundary=" + c.boundary).c_str());
    } else if (!contentType && hasBody) {
      t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    }
    if (!t.cookies.empty()) DropPairsTheEngineSends(t, hop);
    if (!t.cookies.empty()) curl_easy_setopt(e, CURLOPT_COOKIE, t.cookies.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
    return {};
  }

  // Where a hop's answer redirects the call, when the call follows it: the next URL (resolved
  // against the hop's), or nothing. 304 is no redirection.
  static std::optional<std::string> RedirectionOf(Transfer& t) {
    if (!t.call.autoRedirect) return std::nullopt;
    long status = 0;
    char* next = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &next);
    if (status < 300 || status > 399 || status == 304 || !next || !*next) return std::nullopt;
    return std::string(next);
  }

  // Why the redirection to next is not followed; empty when it is.
  static std::string RefusedRedirection(const Transfer& t, const std::string& next) {
    if (t.redirects >= kMaxRedirects) return "more than " + std::to_string(kMaxRedirects) + " redirections";
    if (!IsHttpUrl(next)) return "a redirection to a URL that is neither http nor https is not followed";
    return {};
  }

  // Makes the next hop: the easy handle of the hop that redirected is freed (it left the multi
  // handle) and the next one is set up. A 303, and a POST answered by 301 or 302, go on as a GET
  // without the body (as browsers do); every other redirection repeats the method and the body.
  std::string NextHop(Transfer& t, std::string next) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if ((status == 303 && !EqualsNoCase(t.method, "HEAD")) ||
        ((status == 301 || status == 302) && t.method == "POST")) {
      t.method = "GET";
      t.withBody = false;
    }
    Free(t);
    t.url = std::move(next);
    ++t.redirects;
    t.content.clear();
    t.tooLarge = false;
    t.error[0] = '\0';
    return PrepareHop(t);
  }

  // Leaves out of the call's cookie pairs those the engine sends the same (name and value) to the
  // hop's URL: a cookie the server set and the captured request carried goes out once.
  static void DropPairsTheEngineSends(Transfer& t, const UrlParts& hop) {
    curl_slist* list = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_COOKIELIST, &list);
    std::string kept;
    for (const std::string& pair : CookiePairs(t.cookies)) {
      bool sent = false;
      for (curl_slist* l = list; l && !hop.host.empty() && !sent; l = l->next)
        sent = EngineSendsPair(l->data, hop.host, hop.path, EqualsNoCase(hop.scheme, "https"), pair);
      if (!sent) kept += (kept.empty() ? "" : "; ") + pair;
    }
    curl_slist_free_all(list);
    t.cookies = std::move(kept);
  }

  static void Free(Transfer& t) {
    if (t.easy) curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    curl_slist_free_all(t.headerList);
    t.headerList = nullptr;
  }

  HttpResult ResultOf(Transfer& t, CURLcode code) {
    HttpResult r;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    char* url = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
    char* type = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type);
    r.status = static_cast<int>(status);
    r.redirects = t.redirects;
    if (url) r.effectiveUrl = url;
    if (type) r.contentType = type;
    r.headers = std::move(t.lastBlock);
    r.content = std::move(t.content);
    switch (code) {
      case CURLE_OK:
        r.outcome = status >= 400 ? HttpOutcome::HttpError : HttpOutcome::Done;
        return r;
      case CURLE_PARTIAL_FILE:
        r.outcome = HttpOutcome::DoneInterrupted;
        break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
        r.outcome = HttpOutcome::HostUnreachable;
        break;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_OPERATION_TIMEDOUT:
        r.outcome = HttpOutcome::ConnectionLost;
        break;
      default:
        r.outcome = HttpOutcome::AnyError;
        break;
    }
    r.error = t.tooLarge ? "the response is larger than the client keeps"
                         : (t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code)));
    return r;
  }

  void Run() {
    share = curl_share_init();
    if (share) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      std::set<HttpTransferId> stops;
      HttpTransferId below = 0;
      {
        std::lock_guard g(mutex);
        if (stop) break;
        fresh.swap(incoming);
        stops.swap(aborts);
        below = abortBelow;
      }
      for (auto& t : fresh) {
        if (t->id < below || stops.count(t->id)) {
          End(*t, {.outcome = HttpOutcome::Aborted, .error = "aborted"});
          continue;
        }
        const std::string refused = Prepare(*t);
        if (!refused.empty()) {
          Free(*t);
          End(*t, {.outcome = HttpOutcome::AnyError, .effectiveUrl = t->call.url, .error = refused});
          continue;
        }
        curl_multi_add_handle(multi, t->easy);
        active.emplace(t->easy, std::move(t));
      }
      for (auto it = active.begin(); it != active.end();) {
        if (it->second->id < below || stops.count(it->second->id)) {
          curl_multi_remove_handle(multi, it->first);
          Free(*it->second);
          End(*it->second, {.outcome = HttpOutcome::Aborted, .error = "aborted"});
          it = active.erase(it);
        } else {
          ++it;
        }
      }
      int stillRunning = 0;
      curl_multi_perform(multi, &stillRunning);
      std::vector<std::unique_ptr<Transfer>> hops;
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg != CURLMSG_DONE) continue;
        auto it = active.find(m->easy_handle);
        if (it == active.end()) continue;
        const CURLcode code = m->data.result;
        auto t = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi, t->easy);
        if (const auto next = code == CURLE_OK ? RedirectionOf(*t) : std::nullopt) {
          if (const std::string refused = RefusedRedirection(*t, *next); !refused.empty()) {
            HttpResult r = ResultOf(*t, code);
            r.outcome = HttpOutcome::AnyError;
            r.error = refused;
            Free(*t);
            End(*t, std::move(r));
          } else if (const std::string failed = NextHop(*t, *next); !failed.empty()) {
            Free(*t);
            End(*t,
                {.outcome = HttpOutcome::AnyError, .effectiveUrl = t->url, .redirects = t->redirects, .error = failed});
          } else {
            hops.push_back(std::move(t));
          }
          continue;
        }
        HttpResult r = ResultOf(*t, code);
        Free(*t);
        End(*t, std::move(r));
      }
      // The next hops of redirected transfers join once the finished ones are read.
      for (auto& t : hops) {
        curl_multi_add_handle(multi, t->easy);
        active.emplace(t->easy, std::move(t));
      }
      hops.clear();
      curl_multi_poll(multi, nullptr, 0, active.empty() ? 1000 : 100, nullptr);
    }
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi, easy);
      Free(*t);
    }
    active.clear();
    if (share) curl_share_cleanup(share);
    share = nullptr;
  }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  GlobalInit();
  impl_->multi = curl_multi_init();
  impl_->worker = std::thread([impl = impl_.get()] { impl->Run(); });
}

HttpClient::~HttpClient() {
  impl_->alive->store(false);
  {
    std::lock_guard g(impl_->mutex);
    impl_->stop = true;
  }
  curl_multi_wakeup(impl_->multi);
  impl_->worker.join();
  curl_multi_cleanup(impl_->multi);
}

HttpTransferId HttpClient::Start(HttpCall call, HttpHandlers handlers) {
  auto t = std::make_unique<Impl::Transfer>();
  t->id = impl_->nextId.fetch_add(1);
  t->call = std::move(call);
  t->handlers = std::move(handlers);
  t->owner = impl_.get();
  const HttpTransferId id = t->id;
  impl_->running.fetch_add(1);
  {
    std::lock_guard g(impl_->mutex);
    impl_->incoming.push_back(std::move(t));
  }
  curl_multi_wakeup(impl_->multi);
  return id;
}

void HttpClient::Abort(HttpTransferId id) {
  {
    std::lock_guard g(impl_->mutex);
    impl_->aborts.insert(id);
  }
  curl_multi_wakeup(impl_->multi);
}

void HttpClient::AbortAll() {
  {
    std::lock_guard g(impl_->mutex);
    // Transfers started before this call; a Start right after it is not touched.
    impl_->abortBelow = std::max(impl_->abortBelow, impl_->nextId.load());
  }
  curl_multi_wakeup(impl_->multi);
}

bool HttpClient::Busy() const { return impl_->running.load() > 0; }

}  // namespace plat
