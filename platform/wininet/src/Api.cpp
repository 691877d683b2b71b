// The exported entries: each checks its arguments, does its work on internal objects and answers in
// the shape its callers expect. None calls another exported entry (a hook on one sees one event per
// call of the application).
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "Internal.h"

namespace ombrix::wininet {
namespace {

// The headers-length value that means a zero-terminated text, as HeadersArgument and
// HttpSendRequestW read it.
constexpr DWORD kNoLength = 0xFFFFFFFFu;

// The handle table outlives every thread that may still finish an exchange at exit, so it is
// never destroyed.
struct HandleTable {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> map;
  // Handles start at 0x100 and step by 4, and the counter only grows, so a closed handle's value
  // is never handed out again and a stale handle fails lookup.
  uintptr_t next = 0x100;
};
HandleTable& Table() {
  // Allocated once and never deleted, so no static destructor runs at exit.
  static HandleTable* table = new HandleTable();
  return *table;
}

HINTERNET AsHandle(uintptr_t h) { return reinterpret_cast<HINTERNET>(h); }

// Sets the thread's last error and answers FALSE, so a BOOL entry can return Fail(code) directly.
BOOL Fail(DWORD error) {
  SetError(error);
  return 0;
}

// A text argument of the layer: printable bytes without CR, LF or other controls.
bool CleanText(const char* s, bool allowSpace) {
  // A null pointer counts as clean, so optional arguments pass; with allowSpace false a single
  // space fails the check, as for a host name or a verb.
  for (; s && *s; ++s)
    if (IsControlByte(*s) || (!allowSpace && *s == ' ')) return false;
  return true;
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// On success *length becomes the text length without the terminator; on a short or missing buffer
// it becomes the size needed with it. Example: "abc" with *length 3 fails and sets 4; with 4 it
// writes four bytes and sets 3.
BOOL CopyText(std::string_view text, void* buffer, DWORD* length) {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer || *length < needed) {
    *length = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.data(), text.size());
  static_cast<char*>(buffer)[text.size()] = '\0';
  *length = static_cast<DWORD>(text.size());
  return 1;
}

template <class T>
BOOL CopyValue(const T& value, void* buffer, DWORD* length) {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  if (!buffer || *length < sizeof(T)) {
    *length = sizeof(T);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, &value, sizeof(T));
  *length = sizeof(T);
  return 1;
}

// A snapshot at creation: later changes to the parent's callback or timeouts do not reach children
// already made. The callback is an atomic load, the timeouts are copied under the parent's lock.
void InheritFrom(Object& child, Object& parent) {
  child.callback = parent.callback.load();
  std::lock_guard lock(parent.mu);
  child.timeouts = parent.timeouts;
}

// A null pointer gives no headers; kNoLength reads up to the terminator, any other length is a
// byte count that may include NULs.
std::string HeadersArgument(const char* headers, DWORD length) {
  if (!headers) return {};
  return length == kNoLength ? std::string(headers) : std::string(headers, length);
}

// Runs a send (or the end of a piecewise one): on the caller's thread in a synchronous session, on a
// worker thread in an asynchronous one (answering ERROR_IO_PENDING; status 100 tells the end).
BOOL StartSend(const std::shared_ptr<Request>& request, std::string headers, std::string body) {
  {
    // The check and the switch to Sending share one lock, so a second send on the same request
    // while one runs fails instead of racing; the previous answer and read position are cleared
    // here.
    std::lock_guard lock(request->mu);
    if (request->state == Request::State::Sending) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    request->state = Request::State::Sending;
    request->haveResponse = false;
    request->response = Response{};
    request->body.clear();
    request->readPos = 0;
    request->fromCache = false;
  }
  // Marks the exchange over; a failed exchange also drops any partly filled answer, so reads and
  // response queries then answer the state error.
  auto finish = [](Request& r, bool ok) {
    std::lock_guard lock(r.mu);
    r.state = Request::State::Done;
    if (!ok) r.haveResponse = false;
  };
  if (!request->connect->session->async) {
    DWORD error = 0;
    // A synchronous session runs the whole exchange on the caller's thread before answering.
    const bool ok = RunExchange(request, std::move(headers), std::move(body), &error);
    // Cleared once the exchange is over, so InternetCloseHandle no longer shuts down a socket the
    // request has finished with.
    request->activeFd = -1;
    finish(*request, ok);
    return ok ? 1 : Fail(error);
  }
  try {
    // The thread holds its own shared_ptr, so the request outlives InternetCloseHandle while the
    // exchange finishes; headers and body are moved into the thread.
    std::thread([request, headers = std::move(headers), body = std::move(body), finish]() mutable {
      DWORD error = 0;
      const bool ok = RunExchange(request, std::move(headers), std::move(body), &error);
      request->activeFd = -1;
      finish(*request, ok);
      INTERNET_ASYNC_RESULT result{static_cast<DWORD_PTR>(ok ? 1 : 0), ok ? 0u : error};
      // The completion carries TRUE or FALSE and the error; FireStatus fires nothing if the handle
      // was closed meanwhile.
      FireStatus(*request, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof result);
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws std::system_error when no thread can be started; the request is set back
    // to Done so it can be sent again.
    finish(*request, false);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // An asynchronous send answers FALSE with ERROR_IO_PENDING even when it started; the outcome
  // comes only through status 100.
  return Fail(ERROR_IO_PENDING);
}

// The header name a query level stands for (0: none).
const char* HeaderNameOf(DWORD level) {
  // Levels absent from the table, such as 18 to 22 and 45, have no header name; HttpQueryInfoA
  // answers those itself or reports an invalid query.
  static const std::pair<DWORD, const char*> kNames[] = {
      {0, "Mime-Version"},        {1, "Content-Type"},        {2, "Content-Transfer-Encoding"},
      {3, "Content-ID"},          {4, "Content-Description"}, {5, "Content-Length"},
      {6, "Content-Language"},    {7, "Allow"},               {8, "Public"},
      {9, "Date"},                {10, "Expires"},            {11, "Last-Modified"},
      {12, "Message-Id"},         {13, "URI"},                {14, "Derived-From"},
      {15, "Cost"},               {16, "Link"},               {17, "Pragma"},
      {23, "Connection"},         {24, "Accept"},             {25, "Accept-Charset"},
      {26, "Accept-Encoding"},    {27, "Accept-Language"},    {28, "Authorization"},
      {29, "Content-Encoding"},   {30, "Forwarded"},          {31, "From"},
      {32, "If-Modified-Since"},  {33, "Location"},           {34, "Orig-Uri"},
      {35, "Referer"},            {36, "Retry-After"},        {37, "Server"},
      {38, "Title"},              {39, "User-Agent"},         {40, "WWW-Authenticate"},
      {41, "Proxy-Authenticate"}, {42, "Accept-Ranges"},      {43, "Set-Cookie"},
      {44, "Cookie"},             {46, "Refresh"},            {47, "Content-Disposition"},
      {48, "Age"},                {49, "Cache-Control"},
  };
  // A linear search; level 0 has a name too, so only a null result means no header.
  for (const auto& [id, name] : kNames)
    if (id == level) return name;
  return nullptr;
}

}  // namespace

// The handle is stored in the object before the object is published, so FireStatus can pass it as
// soon as the object is findable.
uintptr_t Register(const std::shared_ptr<Object>& object) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  const uintptr_t h = t.next;
  t.next += 4;
  object->handle = h;
  t.map.emplace(h, object);
  return h;
}

// Answers a shared_ptr, so the object stays alive for the caller even if another thread
// unregisters the handle meanwhile.
std::shared_ptr<Object> Find(HINTERNET handle) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  const auto it = t.map.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.map.end() ? nullptr : it->second;
}

// Answers the removed object, or null when the handle is unknown or already closed.
std::shared_ptr<Object> Unregister(HINTERNET handle) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mu);
  const auto it = t.map.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.map.end()) return nullptr;
  auto o = std::move(it->second);
  t.map.erase(it);
  return o;
}

void FireStatus(Object& object, DWORD status, void* info, DWORD infoLength) {
  const INTERNET_STATUS_CALLBACK cb = object.callback.load();
  // A null callback, the invalid-callback marker or a closed object fire nothing; the handle and
  // context are read at the time of the call.
  if (!cb || cb == INTERNET_INVALID_STATUS_CALLBACK || object.closed) return;
  cb(AsHandle(object.handle), object.context.load(), status, info, infoLength);
}

}  // namespace ombrix::wininet

namespace wn = ombrix::wininet;
using wn::Fail;

extern "C" {

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass, DWORD flags) {
  (void)proxyBypass;
  // Proxies are not supported: a named proxy would silently be bypassed.
  if (accessType == 3 /* proxy */ || (proxy && *proxy) || !wn::CleanText(agent, true)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The session flags decide once, here, whether every send below this session runs on a worker
  // thread.
  auto s = std::make_shared<wn::Session>();
  s->agent = wn::Text(agent);
  s->flags = flags;
  s->async = (flags & INTERNET_FLAG_ASYNC) != 0;
  return wn::AsHandle(wn::Register(s));
}

HINTERNET InternetConnectA(HINTERNET session, const char* serverName, INTERNET_PORT port, const char* userName,
                           const char* password, DWORD service, DWORD flags, DWORD_PTR context) {
  auto s = wn::FindAs<wn::Session>(session, wn::Kind::Session);
  if (!s) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Refuses empty names, controls, spaces and any of / ? # @, so a URL or credentials cannot pass
  // as a host.
  if (!serverName || !*serverName || !wn::CleanText(serverName, false) || std::strpbrk(serverName, "/?#@")) {
    Fail(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  if (service != INTERNET_SERVICE_HTTP) {
    Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  auto c = std::make_shared<wn::Connect>();
  c->session = s;
  c->host = serverName;
  // A bracketed IPv6 literal loses its brackets: "[::1]" becomes "::1", while "[]" is kept as it
  // is.
  if (c->host.size() > 2 && c->host.front() == '[' && c->host.back() == ']') c->host = c->host.substr(1, c->host.size() - 2);
  // Port 443 alone makes the connection secure; port 0 takes the scheme's default, so
  // INTERNET_FLAG_SECURE with port 0 gives 443 and no flag with port 0 gives 80.
  c->secure = (flags & INTERNET_FLAG_SECURE) || port == INTERNET_DEFAULT_HTTPS_PORT;
  c->port = port != INTERNET_INVALID_PORT_NUMBER ? port : (c->secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  c->user = wn::Text(userName);
  c->password = wn::Text(password);
  c->flags = flags;
  c->context = context;
  // Inherits before registering, so the session's callback is already in place for the
  // HANDLE_CREATED status fired next.
  wn::InheritFrom(*c, *s);
  const uintptr_t h = wn::Register(c);
  INTERNET_ASYNC_RESULT created{h, 0};
  wn::FireStatus(*c, INTERNET_STATUS_HANDLE_CREATED, &created, sizeof created);
  return wn::AsHandle(h);
}

HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb, const char* objectName, const char* version,
                           const char* referrer, const char** acceptTypes, DWORD flags, DWORD_PTR context) {
  auto c = wn::FindAs<wn::Connect>(connect, wn::Kind::Connect);
  if (!c) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Defaults: GET for no verb and "/" for no object; an object without a leading slash gets one,
  // so "index.html" becomes "/index.html".
  const std::string v = verb && *verb ? verb : "GET";
  std::string object = objectName && *objectName ? objectName : "/";
  if (!wn::CleanText(v.c_str(), false) || !wn::CleanText(object.c_str(), false) || !wn::CleanText(referrer, false)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (object.front() != '/') object.insert(0, "/");
  auto r = std::make_shared<wn::Request>();
  r->connect = c;
  r->verb = v;
  r->object = object;
  r->version = version && *version ? version : "HTTP/1.1";
  // Only these two versions are accepted; a refused request is never registered, so no handle is
  // spent on it.
  if (r->version != "HTTP/1.1" && r->version != "HTTP/1.0") {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  r->referrer = wn::Text(referrer);
  // acceptTypes is a null-terminated list; spaces are allowed in each type, but a control byte
  // refuses the whole call.
  for (const char** a = acceptTypes; a && *a; ++a) {
    if (!wn::CleanText(*a, true)) {
      Fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    r->accept.emplace_back(*a);
  }
  r->flags = flags;
  // A request may ask for TLS on a plain connection by its own flag; its URL text then starts with
  // the secure scheme.
  r->secure = c->secure || (flags & INTERNET_FLAG_SECURE);
  r->context = context;
  wn::InheritFrom(*r, *c);
  wn::Url url{r->secure, c->host, c->port, object};
  r->url = url.Text();
  // Registered only after every check has passed; HANDLE_CREATED uses the callback inherited just
  // above.
  const uintptr_t h = wn::Register(r);
  INTERNET_ASYNC_RESULT created{h, 0};
  wn::FireStatus(*r, INTERNET_STATUS_HANDLE_CREATED, &created, sizeof created);
  return wn::AsHandle(h);
}

BOOL HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength, void* optional,
                      DWORD optionalLength) {
  auto r = wn::FindAs<wn::Request>(request, wn::Kind::Request);
  if (!r) return Fail(ERROR_INVALID_HANDLE);
  // A body length without a body pointer is refused; a body pointer with length 0 sends an empty
  // body.
  if (!optional && optionalLength) return Fail(ERROR_INVALID_PARAMETER);
  std::string body = optional ? std::string(static_cast<const char*>(optional), optionalLength) : std::string();
  return wn::StartSend(r, wn::HeadersArgument(headers, headersLength), std::move(body));
}

BOOL HttpSendRequestW(HINTERNET request, const WCHAR* headers, DWORD headersLength, void* optional,
                      DWORD optionalLength) {
  auto r = wn::FindAs<wn::Request>(request, wn::Kind::Request);
  if (!r) return Fail(ERROR_INVALID_HANDLE);
  if (!optional && optionalLength) return Fail(ERROR_INVALID_PARAMETER);
  // Header texts are ASCII; other characters cannot go into a header and are refused.
  std::string narrow;
  // With kNoLength the loop stops at the zero code unit; otherwise it takes exactly headersLength
  // units, zeros included.
  for (DWORD i = 0; headers && (headersLength == wn::kNoLength ? headers[i] != 0 : i < headersLength); ++i) {
    // Any unit above 0x7F fails the whole call: a header containing U+00E9 answers
    // ERROR_HTTP_INVALID_HEADER and nothing is sent.
    if (headers[i] > 0x7F) return Fail(ERROR_HTTP_INVALID_HEADER);
    narrow += static_cast<char>(headers[i]);
  }
  std::string body = optional ? std::string(static_cast<const char*>(optional), optionalLength) : std::string();
  return wn::StartSend(r, std::move(narrow), std::move(body));
}

BOOL HttpSendRequestExA(HINTERNET request, INTERNET_BUFFERSA* buffersIn, INTERNET_BUFFERSA* buffersOut, DWORD flags,
                        DWORD_PTR context) {
  (void)buffersOut;
  (void)flags;
  (void)context;
  auto r = wn::FindAs<wn::Request>(request, wn::Kind::Request);
  if (!r) return Fail(ERROR_INVALID_HANDLE);
  // The state check and the switch to Writing share one lock, so a write or a second start cannot
  // come in between.
  std::lock_guard lock(r->mu);
  if (r->state == wn::Request::State::Sending || r->state == wn::Request::State::Writing)
    return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  r->exHeaders = buffersIn ? wn::HeadersArgument(buffersIn->lpcszHeader, buffersIn->dwHeadersLength) : std::string();
  r->exBody.clear();
  // dwBufferTotal is the announced body length; 0 turns off the length checks of InternetWriteFile
  // and HttpEndRequestA.
  r->exTotal = buffersIn ? buffersIn->dwBufferTotal : 0;
  if (buffersIn && buffersIn->lpvBuffer && buffersIn->dwBufferLength)
    r->exBody.assign(static_cast<const char*>(buffersIn->lpvBuffer), buffersIn->dwBufferLength);
  r->state = wn::Request::State::Writing;
  return 1;
}

BOOL HttpEndRequestA(HINTERNET request, INTERNET_BUFFERSA* buffersOut, DWORD flags, DWORD_PTR context) {
  (void)buffersOut;
  (void)flags;
  (void)context;
  auto r = wn::FindAs<wn::Request>(request, wn::Kind::Request);
  if (!r) return Fail(ERROR_INVALID_HANDLE);
  std::string headers, body;
  {
    std::lock_guard lock(r->mu);
    if (r->state != wn::Request::State::Writing) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    // A body shorter than announced would leave the server waiting for the rest.
    if (r->exTotal && r->exBody.size() != r->exTotal) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    headers = std::move(r->exHeaders);
    body = std::move(r->exBody);
    // Set back to Open before StartSend, which refuses only Sending, so piecewise headers and body
    // take the same send path as HttpSendRequestA.
    r->state = wn::Request::State::Open;
  }
  return wn::StartSend(r, std::move(headers), std::move(body));
}

BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
  auto r = wn::FindAs<wn::Request>(file, wn::Kind::Request);
  if (!r) return Fail(ERROR_INVALID_HANDLE);
  if (!bytesWritten || (!buffer && bytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(r->mu);
  if (r->state != wn::Request::State::Writing) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // Refuses a piece that would run past the announced total: with total 10 and 8 bytes held, a
  // 3-byte write fails and nothing is appended.
  if (r->exTotal && r->exBody.size() + bytesToWrite > r->exTotal) return Fail(ERROR_INVALID_PARAMETER);
  r->exBody.append(static_cast<const char*>(buffer), bytesToWrite);
  *bytesWritten = bytesToWrite;
  return 1;
}

namespace ombrix::wininet {
namespace {
// Reads from the answer held by the request.
BOOL ReadBody(HINTERNET file, void* buffer, DWORD toRead, DWORD* read) {
  auto r = FindAs<Request>(file, Kind::Request);
  if (!r) return Fail(ERROR_INVALID_HANDLE);
  if (!read || (!buffer && toRead)) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(r->mu);
  if (!r->haveResponse) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // Copies at most what is left: with a 10-byte body, readPos 8 and toRead 4, two bytes are
  // copied; at the end it answers TRUE with 0 bytes read.
  const size_t n = std::min<size_t>(toRead, r->body.size() - r->readPos);
  if (n) std::memcpy(buffer, r->body.data() + r->readPos, n);
  r->readPos += n;
  *read = static_cast<DWORD>(n);
  return 1;
}
}  // namespace
}  // namespace ombrix::wininet

BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
  // Both read entries share ReadBody, so neither calls the other exported entry.
  return wn::ReadBody(file, buffer, bytesToRead, bytesRead);
}

BOOL InternetReadFileExA(HINTERNET file, INTERNET_BUFFERSA* buffersOut, DWORD flags, DWORD_PTR context) {
  (void)flags;
  (void)context;
  if (!buffersOut) return Fail(ERROR_INVALID_PARAMETER);
  DWORD read = 0;
  // dwBufferLength is the room on input and the bytes read on output.
  if (!wn::ReadBody(file, buffersOut->lpvBuffer, buffersOut->dwBufferLength, &read)) return 0;
  buffersOut->dwBufferLength = read;
  return 1;
}

BOOL InternetQueryDataAvailable(HINTERNET file, DWORD* bytesAvailable, DWORD flags, DWORD_PTR context) {
  (void)flags;
  (void)context;
  auto r = wn::FindAs<wn::Request>(file, wn::Kind::Request);
  if (!r) return Fail(ERROR_INVALID_HANDLE);
  if (!bytesAvailable) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(r->mu);
  if (!r->haveResponse) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  *bytesAvailable = static_cast<DWORD>(std::min<size_t>(r->body.size() - r->readPos, 0xFFFFFFFFu));
  return 1;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  auto o = wn::Find(handle);
  if (!o) return Fail(ERROR_INVALID_HANDLE);
  HINTERNET h = handle;
  // HANDLE_CLOSING fires before closed is set, because FireStatus drops every status of a closed
  // object; after this nothing more reaches the callback.
  wn::FireStatus(*o, INTERNET_STATUS_HANDLE_CLOSING, &h, sizeof h);
  o->closed = true;
  // The handle leaves the table, but o and any worker thread still hold the object.
  wn::Unregister(handle);
  if (o->kind == wn::Kind::Request) {
    // An exchange in flight ends at once; its thread finishes with an error and fires nothing more.
    if (const int fd = static_cast<wn::Request&>(*o).activeFd.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
  } else if (o->kind == wn::Kind::Connect) {
    // Closing a connect handle drops its idle connection under idleMu; requests made from it still
    // hold the Connect through their connect pointer.
    auto& c = static_cast<wn::Connect&>(*o);
    std::lock_guard lock(c.idleMu);
    c.idle.reset();
  }
  return 1;
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  auto o = wn::Find(handle);
  // The invalid-callback marker cannot be installed, because it is the value this function answers
  // on error.
  if (!o || callback == INTERNET_INVALID_STATUS_CALLBACK) {
    wn::SetError(o ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  // Answers the callback replaced; children already made keep the callback they inherited.
  return o->callback.exchange(callback);
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength) {
  // The length pointer is checked before the handle, so a null bufferLength answers
  // ERROR_INVALID_PARAMETER even for an unknown handle.
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  auto o = wn::Find(handle);
  if (!o) return Fail(ERROR_INVALID_HANDLE);
  // Null unless the handle is a request; request-only options use it to answer
  // ERROR_INTERNET_INCORRECT_HANDLE_TYPE for other kinds.
  auto* r = o->kind == wn::Kind::Request ? static_cast<wn::Request*>(o.get()) : nullptr;
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_RECEIVE_TIMEOUT: {
      std::lock_guard lock(o->mu);
      const DWORD v = option == INTERNET_OPTION_CONNECT_TIMEOUT ? o->timeouts.connect
                      : option == INTERNET_OPTION_SEND_TIMEOUT  ? o->timeouts.send
                                                                : o->timeouts.receive;
      return wn::CopyValue(v, buffer, bufferLength);
    }
    case INTERNET_OPTION_HANDLE_TYPE: {
      // Any kind other than Session and Connect is reported as a request handle.
      const DWORD type = o->kind == wn::Kind::Session   ? INTERNET_HANDLE_TYPE_INTERNET
                         : o->kind == wn::Kind::Connect ? INTERNET_HANDLE_TYPE_CONNECT_HTTP
                                                        : INTERNET_HANDLE_TYPE_HTTP_REQUEST;
      return wn::CopyValue(type, buffer, bufferLength);
    }
    case INTERNET_OPTION_CONTEXT_VALUE:
      return wn::CopyValue(o->context.load(), buffer, bufferLength);
    case INTERNET_OPTION_USERNAME: {
      // A request answers the user name of its connect; a session has none and answers the
      // handle-type error.
      wn::Connect* c = o->kind == wn::Kind::Connect ? static_cast<wn::Connect*>(o.get()) : r ? r->connect.get() : nullptr;
      if (!c) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      std::lock_guard lock(c->mu);
      return wn::CopyText(c->user, buffer, bufferLength);
    }
    case INTERNET_OPTION_REQUEST_FLAGS: {
      if (!r) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      std::lock_guard lock(r->mu);
      const DWORD flags = r->fromCache ? INTERNET_REQFLAG_FROM_CACHE : 0u;
      return wn::CopyValue(flags, buffer, bufferLength);
    }
    case INTERNET_OPTION_SECURITY_FLAGS: {
      if (!r) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      std::lock_guard lock(r->mu);
      // Derived from the scheme of the request's URL text.
      const DWORD flags = r->url.starts_with("https:") ? SECURITY_FLAG_SECURE : 0u;
      return wn::CopyValue(flags, buffer, bufferLength);
    }
    case INTERNET_OPTION_URL: {
      if (!r) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      std::lock_guard lock(r->mu);
      return wn::CopyText(r->url, buffer, bufferLength);
    }
    case INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO: {
      if (!r) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      std::lock_guard lock(r->mu);
      // Socket details exist only once an exchange has set haveSocket; before that the state error
      // is answered.
      if (!r->haveSocket) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
      return wn::CopyValue(r->socketInfo, buffer, bufferLength);
    }
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD bufferLength) {
  // Answers TRUE before the handle lookup, so any handle, null included, is accepted for this
  // option.
  if (option == INTERNET_OPTION_END_BROWSER_SESSION) return 1;  // no session cookies are kept
  auto o = wn::Find(handle);
  if (!o) return Fail(ERROR_INVALID_HANDLE);
  // Reads a DWORD option value; a null buffer or fewer than four bytes makes the caller answer
  // ERROR_INTERNET_BAD_OPTION_LENGTH.
  auto dword = [&](DWORD* out) {
    if (!buffer || bufferLength < sizeof(DWORD)) return false;
    std::memcpy(out, buffer, sizeof(DWORD));
    return true;
  };
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_RECEIVE_TIMEOUT: {
      DWORD v = 0;
      if (!dword(&v)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
      std::lock_guard lock(o->mu);
      (option == INTERNET_OPTION_CONNECT_TIMEOUT ? o->timeouts.connect
       : option == INTERNET_OPTION_SEND_TIMEOUT  ? o->timeouts.send
                                                 : o->timeouts.receive) = v;
      return 1;
    }
    case INTERNET_OPTION_CONTEXT_VALUE: {
      if (!buffer || bufferLength < sizeof(DWORD_PTR)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
      DWORD_PTR v = 0;
      std::memcpy(&v, buffer, sizeof v);
      // Changes the context passed to later status callbacks of this handle only.
      o->context = v;
      return 1;
    }
    case INTERNET_OPTION_USERNAME:
    case INTERNET_OPTION_PASSWORD: {
      // Credentials set on a request go to its connect, and so reach every request of that
      // connect.
      wn::Connect* c = o->kind == wn::Kind::Connect   ? static_cast<wn::Connect*>(o.get())
                       : o->kind == wn::Kind::Request ? static_cast<wn::Request*>(o.get())->connect.get()
                                                      : nullptr;
      if (!c) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      const char* text = static_cast<const char*>(buffer);
      // strnlen bounds the text by bufferLength, so an unterminated buffer is read only that far;
      // a null buffer clears the value.
      std::string value = text ? std::string(text, strnlen(text, bufferLength)) : std::string();
      std::lock_guard lock(c->mu);
      (option == INTERNET_OPTION_USERNAME ? c->user : c->password) = std::move(value);
      return 1;
    }
    case OMBRIX_OPTION_EXTRA_TRUSTED_CA_FILE: {
      // Accepted on session handles only; the path is stored and no file is read here.
      if (o->kind != wn::Kind::Session) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      const char* text = static_cast<const char*>(buffer);
      std::lock_guard lock(o->mu);
      static_cast<wn::Session&>(*o).extraCaFile = text ? std::string(text, strnlen(text, bufferLength)) : std::string();
      return 1;
    }
    case INTERNET_OPTION_HANDLE_TYPE:
    case INTERNET_OPTION_REQUEST_FLAGS:
    case INTERNET_OPTION_URL:
    case INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO:
    case INTERNET_OPTION_SECURITY_FLAGS:
      // Read-only options answer a different error from options that are not known at all.
      return Fail(ERROR_INTERNET_OPTION_NOT_SETTABLE);
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD* index) {
  auto r = wn::FindAs<wn::Request>(request, wn::Kind::Request);
  if (!r) return Fail(ERROR_INVALID_HANDLE);
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  // The low 16 bits pick the level and two high bits modify it; any other bit refuses the query,
  // so 0x40000013 fails.
  const DWORD level = infoLevel & 0xFFFF;
  const bool ofRequest = infoLevel & HTTP_QUERY_FLAG_REQUEST_HEADERS;
  const bool asNumber = infoLevel & HTTP_QUERY_FLAG_NUMBER;
  if (infoLevel & ~(0xFFFFu | HTTP_QUERY_FLAG_REQUEST_HEADERS | HTTP_QUERY_FLAG_NUMBER))
    return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);

  std::string value;
  {
    std::lock_guard lock(r->mu);
    // The method comes from the request itself, before any flag or answer is looked at, so it can
    // be read before the send.
    if (level == HTTP_QUERY_REQUEST_METHOD) {
      value = r->verb;
    } else if (ofRequest) {
      // Request headers exist only after an exchange has built them; until then the state error is
      // answered.
      if (r->requestHead.empty()) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
      const std::string& head = r->requestHead;
      // Without any CR LF the whole head counts as the first line.
      const std::string_view firstLine = std::string_view(head).substr(0, head.find("\r\n"));
      if (level == HTTP_QUERY_RAW_HEADERS_CRLF) {
        value = head;
      } else if (level == HTTP_QUERY_RAW_HEADERS) {
        // Each line becomes a zero-terminated piece and the first empty line ends the list: "GET /
        // HTTP/1.1\r\nHost: a\r\n\r\n" gives "GET / HTTP/1.1\0Host: a\0", and CopyText adds one
        // more terminator.
        for (size_t at = 0; at < head.size();) {
          const size_t end = head.find("\r\n", at);
          if (end == at || end == std::string::npos) break;
          value.append(head, at, end - at).push_back('\0');
          at = end + 2;
        }
      } else if (level == HTTP_QUERY_VERSION) {
        // The version is the last space-separated word of the first line: "GET / HTTP/1.1" gives
        // "HTTP/1.1".
        value = std::string(firstLine.substr(firstLine.rfind(' ') + 1));
      } else {
        // For HTTP_QUERY_CUSTOM the header name is read from buffer itself, bounded by
        // *bufferLength, and the answer later overwrites it.
        std::string name = level == HTTP_QUERY_CUSTOM && buffer
                               ? std::string(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), *bufferLength))
                               : wn::Text(wn::HeaderNameOf(level));
        if (name.empty()) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
        // Header lines are parsed from what follows the first line.
        const auto headers = wn::ParseHeaderLines(std::string_view(head).substr(firstLine.size()));
        // index picks which occurrence of a repeated header to answer, 0 when no index is given.
        const std::string* v = wn::FindHeader(headers, name, index ? *index : 0);
        if (!v) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
        value = *v;
      }
    } else {
      // Response levels need a completed answer; a failed or running exchange answers the state
      // error.
      if (!r->haveResponse) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
      const wn::Response& resp = r->response;
      switch (level) {
        // Decimal text, or a DWORD when HTTP_QUERY_FLAG_NUMBER is set.
        case HTTP_QUERY_STATUS_CODE: value = std::to_string(resp.status); break;
        case HTTP_QUERY_STATUS_TEXT: value = resp.statusText; break;
        case HTTP_QUERY_VERSION: value = resp.version; break;
        case HTTP_QUERY_RAW_HEADERS_CRLF: value = resp.head; break;
        case HTTP_QUERY_RAW_HEADERS:
          for (size_t at = 0; at < resp.head.size();) {
            const size_t end = resp.head.find("\r\n", at);
            if (end == at || end == std::string::npos) break;
            value.append(resp.head, at, end - at).push_back('\0');
            at = end + 2;
          }
          break;
        default: {
          std::string name = level == HTTP_QUERY_CUSTOM && buffer
                                 ? std::string(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), *bufferLength))
                                 : wn::Text(wn::HeaderNameOf(level));
          if (name.empty()) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
          const std::string* v = wn::FindHeader(resp.headers, name, index ? *index : 0);
          if (!v) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
          value = *v;
        }
      }
    }
  }
  BOOL ok;
  if (asNumber) {
    DWORD n = 0;
    const std::string_view t = value;
    // The whole text must be a decimal number that fits a DWORD: "200" gives 200, while "", "12a"
    // or "4294967296" answer ERROR_HTTP_INVALID_HEADER.
    const auto p = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || p.ec != std::errc() || p.ptr != t.data() + t.size()) return Fail(ERROR_HTTP_INVALID_HEADER);
    ok = wn::CopyValue(n, buffer, bufferLength);
  } else {
    ok = wn::CopyText(value, buffer, bufferLength);
  }
  // On success index moves to the next occurrence, so repeated calls walk every instance of a
  // header until ERROR_HTTP_HEADER_NOT_FOUND.
  if (ok && index) ++*index;
  return ok;
}

}  // extern "C"
