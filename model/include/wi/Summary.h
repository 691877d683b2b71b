// Figures over a set of captured requests: bytes, decoded sizes, lookups, connects, round trips,
// elapsed time, and counts of errors and status codes. The same object serves every scope: all
// requests of the session, one web page, one process (the groups derive from it).
//
// Figures are computed on each call from the requests' current state; the set is a thread-safe map
// that the capture may fill meanwhile, and each figure reflects the requests as they are visited.
#pragma once

#include <cstdint>
#include <string>

#include "vx/GenUtil.h"

namespace vx {
struct IIntfMap;
}

namespace wi {

using vx::Ref;

struct IwiRequest;
struct IwiRequestMgr;

// One row of a grouped count.
struct IwiSummaryResult : virtual vx::IInterface {
  VX_IID("{B273863A-A00C-48B7-9E5B-58958443A7A8}");
  virtual int32_t GetCount() = 0;
  virtual std::string GetDescription() = 0;
  virtual std::string GetKey() = 0;
  virtual void SetCount(int32_t value) = 0;
  virtual void SetDescription(const std::string& value) = 0;
  virtual void SetKey(const std::string& value) = 0;
};

struct IwiSummaryInfo : virtual vx::IInterface {
  VX_IID("{08FAE50D-EBC6-42FC-BFBB-605EEB9EFBDD}");
  // Sums are 32-bit and wrap (64-bit lengths contribute their low 32 bits).
  virtual uint32_t GetBytesReceived() = 0;
  virtual uint32_t GetBytesSent() = 0;
  // Read lengths of the responses that did not come from the cache.
  virtual uint32_t GetContentReadLength() = 0;
  // Decoded sizes of the responses that did not come from the cache, decoding compressed ones on
  // demand; a read length stands in for a body that cannot be decoded (and sets SizeEstimated).
  virtual uint32_t GetDecompressSize() = 0;
  virtual int32_t GetDNSLookups() = 0;
  // TimeEnd - TimeStart in milliseconds; 0 while TimeEnd is 0.
  virtual uint32_t GetElapsed() = 0;
  // Failed sends by error message: IwiSummaryResult rows (Key: the first one's error code).
  virtual Ref<vx::IIntfMap> GetErrors() = 0;
  // The set itself (ObjGUID -> IwiRequest).
  virtual Ref<vx::IIntfMap> GetRequests() = 0;
  virtual int32_t GetRoundTrips() = 0;
  // Successful sends by status code (or status text when there is no code): IwiSummaryResult rows.
  virtual Ref<vx::IIntfMap> GetStatusCodes() = 0;
  virtual int32_t GetTCPConnects() = 0;
  virtual uint32_t GetTimeEnd() = 0;
  virtual uint32_t GetTimeStart() = 0;
  // Puts the request under its ObjGUID, replacing an entry with that key.
  virtual void Add(const Ref<IwiRequest>& request) = 0;
  virtual void Remove(const Ref<IwiRequest>& request) = 0;
  // Empties the set; both ticks become 0.
  virtual void Clear() = 0;
  virtual bool GetSizeEstimated() = 0;
  virtual void SetSizeEstimated(bool value) = 0;
  virtual void SetTimeEnd(uint32_t tick) = 0;
  virtual void SetTimeStart(uint32_t tick) = 0;
};

// A summary over the map (shared, not copied).
Ref<IwiSummaryInfo> NewSummaryInfo(const Ref<vx::IIntfMap>& requests);
// A summary of every request of the store: over its live map (shared, not copied), so its Clear
// empties the store's map. Its owner keeps it beside the store (the view manager does).
Ref<IwiSummaryInfo> NewAllRequestsSummary(IwiRequestMgr& store);

}  // namespace wi
