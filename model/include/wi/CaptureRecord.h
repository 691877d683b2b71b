// The capture's own access to a request record: the intake, the log readers and writers, the finder
// and automation read and fill the header blocks, socket bytes, post data, snapshots and body
// through it without making the live member objects the request's getters hand out (lists, streams,
// snapshots, bodies), which most captured requests never need: a session searched or read by a
// script stays as compact as the capture filed it. The request's records (NewRequest) support it;
// get it with vx::Query<IwiCaptureRecord>(request).
//
// Every operation takes the request's lock itself; a caller that uses a view across calls holds
// RequestLock or RequestUpdate. A view is valid until the next change of the same part.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vx/Interface.h"
#include "vx/MemStreams.h"
#include "wi/CacheInfo.h"

namespace vx {
struct IStringList;
}  // namespace vx

namespace wi {

using vx::Ref;

struct IwiRequest;

// The response body as a reader sees it, viewed without making the body members (see PeekContent).
struct TContentPeek {
  // GetResponseContent_ReadLength.
  int64_t ReadLength = 0;
  // The bytes of GetDecompressContent and of GetResponseContent (from 0), and the raw body's position.
  std::string_view Decoded, Raw;
  int64_t RawPosition = 0;
  // GetCompressionRatio.
  double CompressionRatio = 0;
  // The decoded body stops short of what the raw body decodes to: it reached the decode cap, or the
  // most a body of its wire size may decode to (kMaxDecodeRatio times it, at least kMinDecodeLimit).
  bool DecodedCut = false;
};

// A compressed body decodes to at most this many times its raw size (no real page comes near; a
// body built to blow up does), or kMinDecodeLimit when that is more, and never past the decode cap.
inline constexpr int64_t kMaxDecodeRatio = 100;
inline constexpr int64_t kMinDecodeLimit = int64_t{1} << 20;

// What PeekContent decodes into when the body needs it; the views point into it.
struct TContentScratch {
  Ref<vx::IMemoryStream> Raw, Decoded;
};

// The values grids ask for on every paint, as their getters give them (see PeekDerived).
struct TDerivedPeek {
  std::string StatusText;  // GetStatusText
  int32_t StatusCode = -1;  // GetStatusCode
  std::string ContentType;  // GetContentType
};

struct IwiCaptureRecord : virtual vx::IInterface {
  VX_IID("{0B6E3C1A-5D27-4F8E-9A41-7C2D8E5F6B13}");
  // The sent (received false) or received socket bytes.
  virtual std::string_view SocketBytes(bool received) = 0;
  // Empties the received socket bytes.
  virtual void ClearSocketRecv() = 0;
  // Gives the sent or received bytes back their unused room (the side is complete).
  virtual void TrimSocketBytes(bool received) = 0;
  // Reads the header block at the start of the sent (response false) or received bytes into the
  // request or response header lines, as ReadHttpHeaderLines does; bytes still empty change nothing.
  virtual void ReadSocketHeaders(bool response) = 0;
  // Gives the request or response header block these lines, as a header list's Clear and Add of each
  // (a line holding CR or LF is kept whole in the live list).
  virtual void AssignHeaderLines(bool response, std::span<const std::string_view> lines) = 0;
  // The request or response header lines, as the header list's GetCount, Get, GetValue and the
  // length of its text.
  virtual int32_t HeaderCount(bool response) = 0;
  virtual std::string HeaderLine(bool response, int32_t index) = 0;
  virtual std::string HeaderValue(bool response, std::string_view name) = 0;
  virtual int64_t HeaderTextLength(bool response) = 0;
  // The text of the request or response header lines (every line followed by CR LF), as the header
  // list's GetTextStr.
  virtual std::string HeaderText(bool response) = 0;
  // The live header list when made, else a new list of the lines.
  virtual Ref<vx::IStringList> PeekHeaders(bool response) = 0;
  // The live socket stream when made, else a stream over the bytes (read it under the lock).
  virtual Ref<vx::IMemoryStream> PeekSocketStream(bool received) = 0;
  // The before-request snapshot when made, else a new one of what it would hold.
  virtual Ref<IwiCacheInfo> PeekBeforeRequestCache() = 0;
  // The after-response snapshot when made, else a new empty one.
  virtual Ref<IwiCacheInfo> PeekAfterRequestCache() = 0;
  // The bytes GetPostData hands out, without making the member or recording a new optional length.
  virtual std::string PeekPostData() = 0;
  // The same bytes in place: valid while the caller holds the request's lock and changes nothing.
  virtual std::string_view PeekPostDataView() = 0;
  // The response body as it stands or, with prepared, as PrepareContent would leave it (read out of
  // the received bytes of a finished request and decoded), without making the body members or
  // changing the request. The views are valid while the caller holds the request's lock and keeps
  // scratch.
  virtual TContentPeek PeekContent(bool prepared, TContentScratch& scratch) = 0;
  // The read length PeekContent(prepared) gives, without decoding the body: the figure of a body
  // whether or not anyone read it before.
  virtual int64_t PeekReadLength() = 0;
  // The status text, status code and content type, as kept for the grids when they are, else
  // computed without keeping them.
  virtual TDerivedPeek PeekDerived() = 0;
  // Looks the URL up in the cache for the before-request snapshot, as LookupCacheEntry does on the
  // snapshot; a miss keeps no snapshot until one is asked for.
  virtual void LookupBeforeRequestCache(const std::string& url) = 0;
};

// The read length of the request's body as the content pipeline leaves it, whether or not anything
// (a view, a script, a save) read the body before: a record's PeekReadLength, else the request's
// GetResponseContent_ReadLength. The grids, the summary and the logs all give this figure.
int64_t BodyReadLength(IwiRequest& request);

}  // namespace wi
