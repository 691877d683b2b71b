// The summary's implementation, the base of the page and process groups.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vx/HashMap.h"
#include "wi/Summary.h"

namespace wi {

// Invariants: requests_ never changes after construction (a thread-safe map, shared with its
// owner); the ticks and the flag are atomics, since the capture view updates them while the
// summary frame reads them.
class TwiSummaryInfoIMPL : public vx::TInterfacedObject, public virtual IwiSummaryInfo {
 public:
  explicit TwiSummaryInfoIMPL(Ref<vx::IIntfMap> requests) : requests_(std::move(requests)) {}

  uint32_t GetBytesReceived() override;
  uint32_t GetBytesSent() override;
  uint32_t GetContentReadLength() override;
  uint32_t GetDecompressSize() override;
  int32_t GetDNSLookups() override;
  uint32_t GetElapsed() override;
  Ref<vx::IIntfMap> GetErrors() override;
  Ref<vx::IIntfMap> GetRequests() override { return requests_; }
  int32_t GetRoundTrips() override;
  Ref<vx::IIntfMap> GetStatusCodes() override;
  int32_t GetTCPConnects() override;
  uint32_t GetTimeEnd() override { return timeEnd_; }
  uint32_t GetTimeStart() override { return timeStart_; }
  void Add(const Ref<IwiRequest>& request) override;
  void Remove(const Ref<IwiRequest>& request) override;
  void Clear() override;
  bool GetSizeEstimated() override { return sizeEstimated_; }
  void SetSizeEstimated(bool value) override { sizeEstimated_ = value; }
  void SetTimeEnd(uint32_t tick) override { timeEnd_ = tick; }
  void SetTimeStart(uint32_t tick) override { timeStart_ = tick; }

 private:
  // Calls f with each request of the set, in the map's order (defined in Summary.cpp).
  template <class F>
  void ForEach(F&& f);

  const Ref<vx::IIntfMap> requests_;
  std::atomic<uint32_t> timeEnd_{0}, timeStart_{0};
  std::atomic<bool> sizeEstimated_{false};
  // Decoded sizes of bodies GetDecompressSize decoded and let go again, by request identity, with
  // the raw length they were decoded from (a body that grew is decoded again).
  struct TDecodedSize {
    int64_t readLength = 0, decoded = 0;
  };
  std::mutex decodedMu_;
  std::unordered_map<std::string, TDecodedSize> decodedSizes_;
};

}  // namespace wi
