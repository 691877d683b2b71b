/*
 * Builds what the Stream tab shows: a status text per side with its byte counts, and the request
 * and response texts, either copied raw from captured socket streams or rebuilt from headers and
 * bodies. StreamFillModeFor picks the mode from the edition and from whether socket capture is
 * available, and BuildStreamTexts follows that mode under a wi::RequestLock. A raw side keeps
 * identical text and hex; a rebuilt side joins its lines with CRLF and passes the same lines to
 * the hex view. Also holds the status code help text and a map, built on first use, from each code
 * to the line of its heading, which StatusTopLine reads.
 */
#include "cv/StreamView.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "cv/TextViewer.h"
#include "vx/Format.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "wi/ProcessFiles.h"
#include "wi/Request.h"

namespace cv {
namespace {

// The sizes of a side: with TLS the plaintext stream's size and, when known, the size on the wire.
std::string SideStatus(bool encrypted, std::int64_t streamSize, std::uint32_t socketSize, const std::string& addr,
                       std::string_view encryptedFormat, std::string_view plainFormat) {
  // Encrypted with a known wire size: the format gets the plaintext stream size, the wire size and
  // the address.
  if (encrypted && socketSize != 0) return vx::Format(encryptedFormat, streamSize, socketSize, addr);
  // Encrypted without a wire size: only the plaintext stream size and the address.
  if (encrypted) return vx::Format(plainFormat, streamSize, addr);
  // Unencrypted: the socket byte count and the address, even when that count is zero.
  return vx::Format(plainFormat, socketSize, addr);
}

std::vector<std::string> Lines(const vx::Ref<vx::IStringList>& list) { return list->ToArray(); }

// The body's lines as a text viewer splits them (CR LF, LF or CR), appended to lines.
void AppendBodyLines(std::string_view body, std::vector<std::string>& lines) {
  // "a\r\nb\rc\n" gives "a", "b", "c"; "a\n\nb" gives "a", "", "b". A trailing line end adds no
  // empty last line.
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\r' && body[i] != '\n') continue;
    lines.emplace_back(body.substr(start, i - start));
    // A CR that is directly followed by LF counts as one line end, so CRLF does not yield an extra
    // empty line.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last line end becomes its own line; an empty body adds nothing.
  if (start < body.size()) lines.emplace_back(body.substr(start));
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string text;
  // Every line, the last one included, ends with CRLF.
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

StreamSide Rebuilt(const std::vector<std::string>& lines) {
  StreamSide side;
  side.text = JoinCrLf(lines);
  side.hex = HexViewBytes(lines);
  return side;
}

StreamSide Captured(std::string bytes) {
  StreamSide side;
  // hex must be copied before the move below; after the move, bytes no longer reliably holds the
  // data and the hex view could come out empty.
  side.hex = bytes;
  side.text = std::move(bytes);
  // Marks the side as raw captured bytes, not lines joined by this code.
  side.captured = true;
  return side;
}

}  // namespace

StreamStatusTexts BuildStreamStatusTexts(wi::IwiRequest& request) {
  wi::RequestLock lock(&request);
  const bool encrypted = request.IsEncrypted();
  // The sent side is shown with the remote address and the received side with the local address.
  return {SideStatus(encrypted, request.GetSocket_SendStream()->GetSize(), request.GetSocket_SendSize(),
                     request.GetSocket_RemoteAddr(), kSentEncryptedFormat, kSentFormat),
          SideStatus(encrypted, request.GetSocket_RecvStream()->GetSize(), request.GetSocket_RecvSize(),
                     request.GetSocket_LocalAddr(), kReceivedEncryptedFormat, kReceivedFormat)};
}

StreamFillMode StreamFillModeFor(Edition edition) {
  // The stand-alone edition always shows both raw socket streams.
  if (edition == Edition::StandAlone) return StreamFillMode::SocketStreams;
  // The add-on shows socket streams only where this process captures at socket level.
  return wi::IsSocketCaptureAvailable() ? StreamFillMode::AddonSocketStreams : StreamFillMode::Reconstructed;
}

StreamTexts BuildStreamTexts(wi::IwiRequest& request, StreamFillMode mode) {
  wi::RequestLock lock(&request);
  StreamTexts t;
  // Both sides come straight from the send and receive socket streams; nothing is rebuilt.
  if (mode == StreamFillMode::SocketStreams) {
    t.request = Captured(request.GetSocket_SendStream()->AsString());
    t.response = Captured(request.GetSocket_RecvStream()->AsString());
    return t;
  }
  // The request side: its header lines above the post data.
  std::vector<std::string> lines = Lines(request.GetRequestHeaders());
  // The post-data test differs by mode: the add-on with socket capture checks the post-data size,
  // while the rebuilt mode checks GetSR_OptionalLength.
  const bool withPostData =
      mode == StreamFillMode::AddonSocketStreams ? request.GetPostData()->GetSize() > 0 : request.GetSR_OptionalLength() != 0;
  if (withPostData) AppendBodyLines(request.GetPostData()->AsString(), lines);
  t.request = Rebuilt(lines);
  // With socket capture in the add-on, only the request is rebuilt; the response is the raw
  // received stream.
  if (mode == StreamFillMode::AddonSocketStreams) {
    t.response = Captured(request.GetSocket_RecvStream()->AsString());
    return t;
  }
  // The response side: an interim "100 Continue" with the Server line and a blank line, the header
  // lines, then the raw body (not for an answer from the cache).
  auto headers = request.GetResponseHeaders();
  lines.clear();
  if (request.GetIntermediateResponse()) {
    lines.emplace_back(kContinueLine);
    // The Server line is added only when the headers contain one.
    if (const int32_t at = headers->IndexOfName("Server"); at >= 0) lines.push_back(headers->Get(at));
    lines.emplace_back();
  }
  for (auto& l : Lines(headers)) lines.push_back(std::move(l));
  // The body is appended only when bytes were read and the answer did not come from the cache.
  if (request.GetResponseContent_ReadLength() > 0 && !request.GetResponseCameFromCache())
    AppendBodyLines(request.GetResponseContent()->AsString(), lines);
  t.response = Rebuilt(lines);
  return t;
}

// ---- Status code help ---------------------------------------------------------------------------

std::string_view StatusHelpText() {
  // Written for this program from the HTTP/1.1 standards; one heading a code.
  static constexpr std::string_view kText = R"HELP(10 Status Code Definitions

This page explains each status code an HTTP/1.1 server may send in its
status line. The first digit gives the class of the answer; the other two
digits pick the exact meaning. A client that meets an unknown code treats
it like the x00 code of its class. The reason phrase after the code is only
a hint for people: programs act on the number.

10.1 Informational 1xx

A 1xx answer is provisional: it consists of the status line and headers
only, and the final answer follows on the same connection. HTTP/1.0 clients
do not expect it, so servers do not send it to them.

10.1.1 100 Continue

The server has received the request headers and has not refused them: the
client may go on and send the request body. Clients that announce a large
body often wait for this answer first. The final status follows once the
whole request has been read.

10.1.2 101 Switching Protocols

The server agrees to the client's Upgrade header and changes the protocol
of this connection right after the empty line that ends this answer. The
Upgrade header of the answer names the protocol now in use.

10.2 Successful 2xx

The request was received, understood and carried out.

10.2.1 200 OK

The request succeeded. For GET the body is the resource itself; for HEAD
only the headers are sent; for POST the body describes or holds the
result of the action; for TRACE it echoes the request as the server got it.

10.2.2 201 Created

The request made a new resource. The Location header (or the body) gives
the address of the new resource. The server should have made the resource
before it answers; when that takes longer, 202 is the better answer.

10.2.3 202 Accepted

The request was accepted for processing, which has not finished and may
still fail. The answer makes no promise about the outcome; its body may say
where the client can later look up the state of the work.

10.2.4 203 Non-Authoritative Information

The headers in the answer did not come from the origin server as they are:
a copy held by a third party (for example a proxy) supplied or changed
them. Otherwise the answer means the same as 200.

10.2.5 204 No Content

The request succeeded and there is nothing to send back: the answer has no
body. A browser keeps showing the page it shows; new header values may
still update it.

10.2.6 205 Reset Content

The request succeeded and the client should clear the form or view that
sent it, so the user can enter the next input. The answer has no body.

10.2.7 206 Partial Content

The server sends only the part of the resource that a Range header asked
for. The answer states the part in Content-Range (or uses a multipart body
for several parts) and carries Date and the validators of the resource.

10.3 Redirection 3xx

The client must take a further step to complete the request, usually a new
request to another address. A client follows at most a few redirections in
a row, so that a loop between addresses cannot keep it busy for ever.

10.3.1 300 Multiple Choices

The resource exists in several forms, each with its own address, and the
server leaves the choice to the client or the user. The body lists the
choices; a Location header may name the server's preferred one.

10.3.2 301 Moved Permanently

The resource has a new permanent address, given in the Location header.
Clients should use the new address from now on and links may be updated.
The answer may be cached. A client must not repeat a POST at the new
address without asking the user.

10.3.3 302 Moved Temporarily

The resource lives at another address for now, given in the Location
header; later requests should still use the original address. The answer
is cached only when its headers allow it. Many clients repeat the request
at the new address with GET even when the first request was a POST.

10.3.4 303 See Other

The result of the request can be fetched with a GET at the address in the
Location header. This is the usual answer to a form POST: the browser then
loads the result page without sending the form again. Not cached.

10.3.5 304 Not Modified

The client made a conditional GET (If-Modified-Since or If-None-Match) and
the resource has not changed since: the client may use its stored copy.
The answer never has a body; it repeats Date and the validators.

10.3.6 305 Use Proxy

The resource must be requested through the proxy named in the Location
header. Only an origin server may send this answer.

10.4 Client Error 4xx

The request seems to be at fault. Except for HEAD requests, the server
should send a body that explains the problem and whether it is lasting.

10.4.1 400 Bad Request

The server could not understand the request: its syntax is broken. The
client should not send it again unchanged.

10.4.2 401 Unauthorized

The request needs user authentication. The answer carries a
WWW-Authenticate header with a challenge. The client may send the request
again with an Authorization header; when it already sent one, those
credentials were refused.

10.4.3 402 Payment Required

Reserved for future use.

10.4.4 403 Forbidden

The server understood the request and refuses to carry it out.
Authentication will not help, and the request should not be repeated. The
body may say why; a server that does not want to say so may answer 404
instead.

10.4.5 404 Not Found

The server has found nothing at the requested address. Nothing tells
whether the state is lasting; when the server knows the resource is gone
for good, 410 is the better answer.

10.4.6 405 Method Not Allowed

The method of the request is not allowed for this resource. The answer
carries an Allow header that lists the methods the resource accepts.

10.4.7 406 Not Acceptable

The resource has no form that matches the Accept headers of the request.
The body should list the forms that exist, so the user or client can pick
one of them.

10.4.8 407 Proxy Authentication Required

Like 401, but the client must first authenticate with the proxy. The proxy
sends a Proxy-Authenticate header; the client answers with a
Proxy-Authorization header.

10.4.9 408 Request Timeout

The client did not finish its request in the time the server was prepared
to wait. The client may send the request again later.

10.4.10 409 Conflict

The request conflicts with the current state of the resource, for example
two edits of the same document. The body should explain the conflict well
enough for the user to resolve it and send the request again.

10.4.11 410 Gone

The resource is no longer available at the server and no forwarding
address is known. The state is expected to last: clients and links should
forget the address.

10.4.12 411 Length Required

The server refuses the request because it has no Content-Length header. The
client may send it again with the length of its body stated.

10.4.13 412 Precondition Failed

A condition in the request headers (If-Match, If-Unmodified-Since and the
like) was false when the server tested it, so the method was not applied.

10.4.14 413 Request Entity Too Large

The request body is larger than the server is willing or able to handle.
The server may close the connection; a Retry-After header says when the
state is temporary.

10.4.15 414 Request-URI Too Long

The address in the request line is longer than the server will read. This
is rare: it happens when a form with much data is sent with GET instead of
POST, or when a redirection loop keeps growing the address.

10.4.16 415 Unsupported Media Type

The body of the request is in a format that the resource does not support
for this method.

10.5 Server Error 5xx

The server knows that it is at fault or unable to carry out the request.
Except for HEAD requests, it should send a body that explains the problem
and whether it is lasting.

10.5.1 500 Internal Server Error

The server met an unexpected condition that kept it from carrying out the
request.

10.5.2 501 Not Implemented

The server does not support what the request needs, for example a method
it does not know for any resource.

10.5.3 502 Bad Gateway

The server works as a gateway or proxy and got an invalid answer from the
server further upstream that it contacted for this request.

10.5.4 503 Service Unavailable

The server cannot handle the request for now, because it is overloaded or
down for maintenance. The state is temporary; a Retry-After header may say
how long it will last. Without one the client should treat the answer like
a 500.

10.5.5 504 Gateway Timeout

The server works as a gateway or proxy and did not get an answer in time
from the server further upstream.

10.5.6 505 HTTP Version Not Supported

The server does not support, or refuses to support, the HTTP version of
the request line. The body should say why and which versions the server
does support.
)HELP";
  return kText;
}

vx::Ref<vx::IMap> GetStatusCodeLineMap() {
  // Built once, on the first call; after that the map is only read. dupError sets how a second
  // heading with the same code is handled.
  static const vx::Ref<vx::IMap> map = [] {
    auto m = vx::NewHashMap(vx::dupError, vx::tsNotThreadSafe);
    // A heading is "10.<class>.<n> <code> <reason>": the code is the second word.
    std::string_view text = StatusHelpText();
    // Lines are counted from 1, the same count StatusTopLine returns for an unknown code.
    int32_t line = 1;
    // Running while start <= size also handles a last line with no newline; when the text ends in
    // '\n', the final pass sees an empty line and skips it, and start then passes size.
    for (std::size_t start = 0; start <= text.size(); ++line) {
      // When no newline is left, find gives npos and min clamps it to the end of the text.
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view l = text.substr(start, end - start);
      const std::size_t blank = l.find(' ');
      // "10.1.1 100 Continue": the blank is at 6, "1.1" holds a dot, l[7] is a digit and l[10] is
      // a space, so "100" maps to this line. "10.1 Informational 1xx" has no dot in "1", so it is
      // skipped.
      if (l.starts_with("10.") && blank != std::string_view::npos && l.substr(3, blank - 3).find('.') != std::string_view::npos &&
          l.size() > blank + 4 && std::isdigit(static_cast<unsigned char>(l[blank + 1])) && l[blank + 4] == ' ')
        m->Add(vx::AnsiString(l.substr(blank + 1, 3)), line);
      start = end + 1;
    }
    return m;
  }();
  return map;
}

int StatusTopLine(std::string_view codeText) {
  vx::Variant line;
  if (GetStatusCodeLineMap()->Find(vx::AnsiString(codeText), line)) return vx::VarToInt32(line);
  return 1;
}

}  // namespace cv
