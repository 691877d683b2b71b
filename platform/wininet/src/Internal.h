// The layer's internal objects: handles and what they own, the connection to a server, one HTTP
// exchange. Nothing here is exported; the exported entries in Api.cpp are thin wrappers over it.
//
// Invariants:
// - Handle values come from one counter and are never reused; the table holds each open handle's
//   object. A closed object stays alive while an exchange or a child handle still refers to it.
// - A request's fields below `mu` are read and written under it. An exchange never holds `mu` while
//   it calls a status callback or the network: callbacks may call back into the layer on the handle.
// - A connect handle keeps at most one idle connection (keep-alive); a connection is used by one
//   exchange at a time (taken out of the connect handle while in use).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix/wininet.h"

namespace ombrix::wininet {

// The calling thread's last error.
DWORD LastError();
void SetError(DWORD error);
DWORD Tick();

struct Timeouts {
  DWORD connect = 60000, send = 30000, receive = 30000;  // milliseconds
};

enum class Kind { Session, Connect, Request };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  uintptr_t handle = 0;
  std::atomic<DWORD_PTR> context{0};
  std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};
  std::atomic<bool> closed{false};
  std::mutex mu;
  Timeouts timeouts;  // under mu
};

struct Session : Object {
  Session() : Object(Kind::Session) {}
  std::string agent;
  DWORD flags = 0;
  bool async = false;
  std::string extraCaFile;  // under mu
};

struct TlsStream;  // Tls.cpp

// One TCP connection, plain or TLS. Reads and writes wait at most the given time.
struct Connection {
  Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  int fd = -1;
  bool secure = false;
  std::string host;
  uint16_t port = 0;
  DWORD sourcePort = 0, destPort = 0;
  std::string pending;  // plaintext received and not yet used
  std::unique_ptr<TlsStream> tls;

  // Sends all of data; false with the error set.
  bool WriteAll(std::string_view data, DWORD timeoutMs, DWORD* error);
  // Appends what arrives to pending: >0 bytes, 0 at the end of the stream, -1 on error.
  long ReadMore(DWORD timeoutMs, DWORD* error);
  // A kept-alive connection the server has not closed meanwhile.
  bool StillOpen() const;
};

struct Connect : Object {
  Connect() : Object(Kind::Connect) {}
  std::shared_ptr<Session> session;
  std::string host;
  uint16_t port = 0;
  bool secure = false;  // the default for requests made below it
  std::string user, password;  // under mu
  DWORD flags = 0;
  std::mutex idleMu;
  std::unique_ptr<Connection> idle;  // under idleMu
};

struct Header {
  std::string name, value;
};

struct Response {
  DWORD status = 0;
  std::string version, statusText;
  std::string head;  // status line and header lines, CR LF each, and the empty line
  std::vector<Header> headers;
};

// A control byte (C0 or DEL). Text the layer puts into a request head holds none: a CR or LF
// there would end a line early and start one of the writer's choosing.
constexpr bool IsControlByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// A request's or response's header block as sent or received.
const std::string* FindHeader(const std::vector<Header>& headers, std::string_view name, size_t index = 0);
// The header lines of a block every line as it came: a received block is shown as the server sent it.
std::vector<Header> ParseHeaderLines(std::string_view block);
// The caller's header lines for a request head: a line holding a control byte other than a tab (a
// bare CR would end the line for some readers) is left out, never sent.
std::vector<Header> ParseOutgoingHeaderLines(std::string_view block);

struct Request : Object {
  Request() : Object(Kind::Request) {}
  std::shared_ptr<Connect> connect;
  std::string verb, object, version, referrer;
  std::vector<std::string> accept;
  DWORD flags = 0;
  bool secure = false;

  enum class State { Open, Writing, Sending, Done };
  // Under mu:
  State state = State::Open;
  std::string url;          // the URL the request has reached (after redirects)
  std::string requestHead;  // the last request line and headers sent
  Response response;
  bool haveResponse = false;
  std::string body;
  size_t readPos = 0;
  bool fromCache = false;
  bool haveSocket = false;
  INTERNET_DIAGNOSTIC_SOCKET_INFO socketInfo{};
  std::string exHeaders;   // HttpSendRequestExA's headers, sent at HttpEndRequestA
  std::string exBody;      // InternetWriteFile's bytes
  DWORD exTotal = 0;       // the total announced, 0 when none

  std::atomic<int> activeFd{-1};  // the socket of the exchange in flight (to abort it at close)
};

// Handles.
uintptr_t Register(const std::shared_ptr<Object>& object);
std::shared_ptr<Object> Find(HINTERNET handle);
std::shared_ptr<Object> Unregister(HINTERNET handle);
template <class T>
std::shared_ptr<T> FindAs(HINTERNET handle, Kind kind) {
  auto o = Find(handle);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}

void FireStatus(Object& object, DWORD status, void* info, DWORD infoLength);

// An answer read from a connection; keep: the connection can carry another request.
struct Answer {
  Response response;
  std::string body;
  bool keep = false;
};
// Reads answers from c up to the final one to a request with verb (the stream is outside input):
// interim answers (1xx but 101) go to onInterim, which answers false to stop. *received counts the
// bytes read. 1 with the answer, 0 when the stream ended before any byte, -1 with the error set.
int ReadAnswer(Connection& c, std::string_view verb, DWORD timeoutMs, Answer* out, DWORD* received,
               const std::function<bool(DWORD)>& onInterim, DWORD* error);

// Runs the exchange of a request (connect, send, answers, redirects, authentication) and stores the
// answer in it. True when an answer arrived, else false with the error in *error.
bool RunExchange(const std::shared_ptr<Request>& request, std::string headers, std::string body, DWORD* error);

// A URL split into its parts: scheme http or https, host, port, path with query.
struct Url {
  bool secure = false;
  std::string host;
  uint16_t port = 0;
  std::string path;
  std::string Text() const;
  std::string HostHeader() const;
};
bool ParseAbsoluteUrl(std::string_view text, Url* url);
// The target of a Location value seen from base; false when it cannot be followed.
bool ResolveLocation(const Url& base, std::string_view location, Url* target);

// The URL cache of this layer (UrlCacheStore.cpp).
struct CachedAnswer {
  Response response;
  std::string body;
};
bool CacheLookupFresh(const std::string& url, CachedAnswer* answer);
void CacheStoreAnswer(const std::string& url, const Response& response, std::string_view body);

// Small text helpers.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string Base64(std::string_view bytes);

}  // namespace ombrix::wininet
