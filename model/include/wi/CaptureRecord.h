// The capture's own access to a request record: the intake and the log writers read and fill the
// header blocks and socket bytes through it without making the live member objects the request's
// getters hand out (lists, streams, snapshots), which most captured requests never need. The
// request's records (NewRequest) support it; get it with vx::Query<IwiCaptureRecord>(request).
//
// Every operation takes the request's lock itself; a caller that uses a view across calls holds
// RequestLock or RequestUpdate. A view is valid until the next change of the same part.
#pragma once

#include <cstdint>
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
  // The request or response header lines, as the header list's GetCount, Get, GetValue and the
  // length of its text.
  virtual int32_t HeaderCount(bool response) = 0;
  virtual std::string HeaderLine(bool response, int32_t index) = 0;
  virtual std::string HeaderValue(bool response, std::string_view name) = 0;
  virtual int64_t HeaderTextLength(bool response) = 0;
  // The live header list when made, else a new list of the lines.
  virtual Ref<vx::IStringList> PeekHeaders(bool response) = 0;
  // The live socket stream when made, else a stream over the bytes (read it under the lock).
  virtual Ref<vx::IMemoryStream> PeekSocketStream(bool received) = 0;
  // The before-request snapshot when made, else a new one of what it would hold.
  virtual Ref<IwiCacheInfo> PeekBeforeRequestCache() = 0;
  // Looks the URL up in the cache for the before-request snapshot, as LookupCacheEntry does on the
  // snapshot; a miss keeps no snapshot until one is asked for.
  virtual void LookupBeforeRequestCache(const std::string& url) = 0;
};

}  // namespace wi
