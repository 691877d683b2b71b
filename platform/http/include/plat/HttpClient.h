// The program's own HTTP client: what the request builder and the grid's reissue need of a client
// component. One request is composed by the caller (method, URL, HTTP version, header lines, body
// bytes or multipart fields) and sent over libcurl; the response's header block, content and
// outcome come back as events on the caller's thread.
//
// Safety, fixed here for every caller:
// - only http and https, for the first URL and for every redirection (a typed or captured
//   "file://", "dict://" ... URL is refused before anything is read or sent);
// - TLS certificates and host names are always verified (a test may add one trusted CA file);
// - no credentials from .netrc; credentials only from the URL's user information;
// - cookies only in the client's own memory, and only for calls that ask for them;
// - the framing is the client's: the Content-Length sent always counts the bytes sent, a caller's
//   Content-Length or Transfer-Encoding line is dropped, and no chunked body is ever sent.
//
// Threads. The transfers run on one worker thread of the client (libcurl's multi interface). The
// events of a transfer are handed to the dispatcher given at construction (Qt: a queued call to the
// GUI thread) in the order they happen; without a dispatcher they run on the worker thread.
// Start, Abort, AbortAll and Busy may be called on any thread. After the client is destroyed no
// further event of it runs, even one that was already handed to the dispatcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// One part of a multipart body. With a file name the part's disposition carries `filename="..."`
// (the caller decides the name: the client never reads files).
struct HttpUploadField {
  std::string name{};
  std::string fileName{};
  std::string content{};  // the bytes of the part
};

struct HttpCall {
  std::string url{};
  // The request verb as typed: GET, POST, HEAD and any other token (sent as given).
  std::string method = "GET";
  // "HTTP/1.0" sends an HTTP/1.0 request line; anything else HTTP/1.1.
  std::string version = "HTTP/1.1";
  // Header lines "Name: value" (no request line). A line "Name:" sends the header with an empty
  // value. Content-Length and Transfer-Encoding lines are dropped (the client frames the body).
  std::vector<std::string> headers{};
  // The body bytes, sent unchanged with their exact length. HEAD sends no body.
  std::string body{};
  // A multipart body instead of `body`: the fields written as parts between the boundary lines.
  // The caller's Content-Type line names the type and the boundary; the body is made whole before
  // the transfer starts, so its length is known.
  bool multipart = false;
  std::string boundary{};
  std::vector<HttpUploadField> fields{};
  // Follow redirections (at most 20), http and https only. Each hop is a request of its own: the
  // call's Host, Cookie and Authorization lines (and the URL's credentials) go only to the server the
  // call names (scheme, host and port); a 303, and a POST answered by 301 or 302, go on as a GET
  // without the body; other redirections repeat the method and the body.
  bool autoRedirect = false;
  // Send and keep cookies in the client's in-memory cookie jar; each hop gets the jar's cookies of its
  // own host and path. The call's own Cookie line joins the jar's in one line, less the pairs the jar
  // sends alike.
  bool autoCookies = false;
  // Answer authentication challenges with any scheme the server offers, using the URL's user
  // information; off: only Basic, and only when the URL carries credentials.
  bool autoAuthentication = false;
};

// The bytes of a multipart body: for each field "--" boundary CR LF, the disposition line
// (name and file name with '"', CR and LF percent-encoded), CR LF CR LF, the content, CR LF; then
// "--" boundary "--" CR LF. No fields give an empty body.
std::string WriteMultipartBody(const std::vector<HttpUploadField>& fields, const std::string& boundary);

// Whether the URL's scheme is http or https (letter case ignored).
bool IsHttpUrl(const std::string& url);

enum class HttpOutcome {
  Done,             // a response arrived whole and its status is below 400
  DoneInterrupted,  // the response ended before the length it announced
  HttpError,        // a response arrived with status 400 or above
  Aborted,          // Abort or AbortAll stopped the transfer
  ConnectionLost,   // sending or receiving failed, nothing came back, or the peer went silent
  HostUnreachable,  // the host's name did not resolve or no connection could be made
  AnyError,         // anything else: refused scheme, TLS verification, bad URL, too large ...
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::AnyError;
  int status = 0;            // the last response's status code; 0 without a response
  std::string headers{};       // the last response header block as received (CR LF lines, blank line)
  std::string contentType{};   // the last response's Content-Type value
  std::string content{};       // the response body as received (no content decoding)
  std::string effectiveUrl{};  // the URL of the last request (after redirections)
  int redirects = 0;         // how many redirections were followed
  std::string error{};         // a sentence on the failure; empty on success
};

struct HttpUploadProgress {
  int percent = 0;            // of the body sent
  double rateKBs = 0;         // kilobytes (1024 bytes) per second since the transfer began
  int64_t secondsLeft = 0;    // estimated at that rate
};

// The events of one transfer. Unset members are skipped. `ended` comes exactly once, last.
struct HttpHandlers {
  // A complete response header block (each one, interim blocks left out).
  std::function<void(const std::string& rawHeaders)> headerInfo{};
  // The transfer followed a redirection to this URL.
  std::function<void(const std::string& newUrl)> redirected{};
  // At most every 200 ms while a body is sent, and once at its end.
  std::function<void(const HttpUploadProgress&)> uploadProgress{};
  std::function<void(const HttpResult&)> ended{};
};

// One request and its answer as they passed over the connection, in plaintext also over TLS: what a
// capture of the client's sockets records. A transfer makes one exchange for every request it sends
// (a followed redirection or an answered authentication challenge sends another).
struct HttpExchange {
  using Moment = std::chrono::steady_clock::time_point;
  std::string url{};           // the request's URL
  std::string method{};        // its verb
  bool secure = false;         // over TLS
  std::string localAddress{};  // "address:port" ("[address]:port" for IPv6); empty when not known
  std::string remoteAddress{};
  std::string sent{};       // the request head and body as sent
  std::string received{};   // the answer as received: interim heads, its head, its body as framed
  Moment started{};         // the transfer's start, or the end of the exchange before it
  Moment connectStarted{};  // the connection's start; unset when the request went on one made before
  Moment sendStarted{}, sendEnded{};
  Moment receiveStarted{}, receiveEnded{};  // unset when nothing came back
  // Why the transfer ended during this exchange; empty when it did not.
  std::string error{};
};

struct HttpClientOptions {
  // Posts work to the caller's thread; null runs events on the worker thread.
  std::function<void(std::function<void()>)> post{};
  // Every exchange of every transfer of the client, once it is over (before the `ended` of its
  // transfer); null: none is kept.
  std::function<void(const HttpExchange&)> exchanged{};
  // A PEM file of certificates trusted besides the system's (tests: the test server's own).
  std::string extraCaFile{};
  long connectTimeoutSeconds = 60;
  // A transfer that moves fewer than 1 byte a second for this long ends as ConnectionLost.
  long stallTimeoutSeconds = 120;
  // Responses above this size end the transfer (AnyError).
  int64_t maxResponseBytes = int64_t{1} << 30;
};

using HttpTransferId = uint64_t;

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  // Aborts every transfer and waits for the worker; no event runs afterwards.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the call; its events go to handlers. A URL that is not http or https ends at once
  // (AnyError, through the dispatcher like every event). The id names the transfer for Abort.
  HttpTransferId Start(HttpCall call, HttpHandlers handlers);
  // Stops the transfer (its `ended` reports Aborted); nothing when it has ended already.
  void Abort(HttpTransferId id);
  // Aborts every transfer started before the call (a Start right after it runs).
  void AbortAll();
  // A transfer runs (started and its `ended` not yet handed on).
  bool Busy() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace plat
