#include "wi/Summary.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "SummaryImpl.h"
#include "vx/MemStreams.h"
#include "vx/SysUtil.h"
#include "vx/ZLibStreams.h"
#include "wi/CaptureRecord.h"
#include "wi/Request.h"

namespace wi {

using namespace vx;

namespace {

class TwiSummaryResultIMPL : public TInterfacedObject, public virtual IwiSummaryResult {
 public:
  TwiSummaryResultIMPL(std::string key, std::string description)
      : key_(std::move(key)), description_(std::move(description)) {}
  int32_t GetCount() override { return count_; }
  std::string GetDescription() override { return description_; }
  std::string GetKey() override { return key_; }
  void SetCount(int32_t v) override { count_ = v; }
  void SetDescription(const std::string& v) override { description_ = v; }
  void SetKey(const std::string& v) override { key_ = v; }

 private:
  std::string key_, description_;
  int32_t count_ = 1;
};

// Counts one more row under the key, making it with the description and row key on first sight.
void CountUnder(IIntfMap* rows, const std::string& key, const std::string& rowKey, const std::string& description) {
  if (auto row = Query<IwiSummaryResult>(rows->Lookup(Variant(key)))) {
    row->SetCount(row->GetCount() + 1);
    return;
  }
  rows->Add(Variant(key), MakeRef<TwiSummaryResultIMPL>(rowKey, description));
}

}  // namespace

template <class F>
void TwiSummaryInfoIMPL::ForEach(F&& f) {
  for (const Ref<IIntfPair>& p : requests_->GetEnumerator())
    if (auto r = Query<IwiRequest>(p->GetIntfValue())) f(*r);
}

uint32_t TwiSummaryInfoIMPL::GetBytesReceived() {
  uint32_t sum = 0;
  ForEach([&](IwiRequest& r) { sum += static_cast<uint32_t>(r.GetReceivedSize()); });
  return sum;
}

uint32_t TwiSummaryInfoIMPL::GetBytesSent() {
  uint32_t sum = 0;
  ForEach([&](IwiRequest& r) { sum += static_cast<uint32_t>(r.GetSentSize()); });
  return sum;
}

// The figures of a body are those of the body as the content pipeline leaves it, whether or not
// anything (a view, a script, a save) read it before: a captured record's read length and plain
// decoded size are read out of its received bytes without keeping anything.
uint32_t TwiSummaryInfoIMPL::GetContentReadLength() {
  uint32_t sum = 0;
  ForEach([&](IwiRequest& r) {
    if (!r.GetResponseCameFromCache()) sum += static_cast<uint32_t>(BodyReadLength(r));
  });
  return sum;
}

uint32_t TwiSummaryInfoIMPL::GetDecompressSize() {
  sizeEstimated_ = false;
  uint64_t sum = 0;
  std::lock_guard cacheLock(decodedMu_);
  // Bodies decoded here are kept up to one body's decode cap in all; past it only their sizes are
  // kept, so a session of many large compressed bodies is never held decoded at once.
  const int64_t keepBudget = GetMaxInflatedSize();
  int64_t kept = 0;
  std::unordered_map<std::string, TDecodedSize> sizes;
  ForEach([&](IwiRequest& r) {
    if (r.GetResponseCameFromCache()) return;
    // Decoded under the request's lock and the decode cap, so a hostile body costs at most the cap.
    RequestLock lock(&r);
    auto* record = QueryPtr<IwiCaptureRecord>(&r);
    TContentScratch scratch;
    const auto storedSize = [&] {
      return record ? static_cast<int64_t>(record->PeekContent(/*prepared=*/false, scratch).Decoded.size())
                    : r.GetDecompressContent()->GetSize();
    };
    int64_t decoded = storedSize();
    const int64_t readLength = BodyReadLength(r);
    if (decoded == 0) {
      const std::string guid = r.GetObjGUID();
      bool keptInRequest = false;  // the decoded body stays in the request: its size is read from there
      if (auto known = decodedSizes_.find(guid);
          known != decodedSizes_.end() && known->second.readLength == readLength) {
        decoded = known->second.decoded;
      } else if (r.IsCompressed()) {
        try {
          r.PrepareContent();
        } catch (const Exception& e) {
          Trace("TwiSummaryInfoIMPL.GetDecompressSize Raised." + std::string(e.Class().Name) + ":" + e.Message());
        }
        decoded = storedSize();
        if (kept + decoded <= keepBudget) {
          kept += decoded;
          keptInRequest = true;
        } else {
          r.GetDecompressContent()->Clear();  // the views decode what they show again
        }
      } else if (record && readLength > 0) {
        // A plain body (de-chunked when chunked) counts as the pipeline would leave it; without a
        // read length there is no body to read (the pipeline's figure is 0 too).
        decoded = static_cast<int64_t>(record->PeekContent(/*prepared=*/true, scratch).Decoded.size());
      }
      if (decoded > 0 && !keptInRequest) sizes[guid] = {readLength, decoded};
    }
    if (decoded > 0) {
      sum += static_cast<uint64_t>(decoded);
    } else {
      sizeEstimated_ = true;
      sum += static_cast<uint64_t>(std::max<int64_t>(readLength, 0));
    }
  });
  decodedSizes_ = std::move(sizes);  // requests no longer in the set are forgotten
  // A sum past the figure's range stays at its top and is marked estimated instead of wrapping.
  if (sum > UINT32_MAX) {
    sizeEstimated_ = true;
    return UINT32_MAX;
  }
  return static_cast<uint32_t>(sum);
}

int32_t TwiSummaryInfoIMPL::GetDNSLookups() {
  int32_t n = 0;
  ForEach([&](IwiRequest& r) { n += r.GetTimingInfos()->GetDNSLookUpStart() != 0; });
  return n;
}

int32_t TwiSummaryInfoIMPL::GetTCPConnects() {
  int32_t n = 0;
  ForEach([&](IwiRequest& r) { n += r.GetTimingInfos()->GetConnectStart() != 0; });
  return n;
}

int32_t TwiSummaryInfoIMPL::GetRoundTrips() {
  int32_t n = 0;
  ForEach([&](IwiRequest& r) {
    auto t = r.GetTimingInfos();
    n += t->GetFirstActivityTick() != 0 && t->GetReceiveFirstByte() != 0;
  });
  return n;
}

uint32_t TwiSummaryInfoIMPL::GetElapsed() {
  const uint32_t end = timeEnd_;
  return end == 0 ? 0 : end - timeStart_;  // 32-bit ticks: the difference wraps with them
}

Ref<IIntfMap> TwiSummaryInfoIMPL::GetErrors() {
  auto rows = NewIntfHashMap(dupError, tsNotThreadSafe);
  ForEach([&](IwiRequest& r) {
    if (r.GetSR_Result()) return;
    const std::string message = r.GetSR_ErrorMessage();
    CountUnder(rows.get(), message, Format("%u", r.GetSR_ErrorCode()), message);
  });
  return rows;
}

Ref<IIntfMap> TwiSummaryInfoIMPL::GetStatusCodes() {
  auto rows = NewIntfHashMap(dupError, tsNotThreadSafe);
  ForEach([&](IwiRequest& r) {
    if (!r.GetSR_Result()) return;
    const int32_t code = r.GetStatusCode();
    const std::string text = r.GetStatusText();
    const std::string key = code > 0 ? Format("%d", code) : text;
    CountUnder(rows.get(), key, key, text);
  });
  return rows;
}

void TwiSummaryInfoIMPL::Add(const Ref<IwiRequest>& request) {
  ValidateNotNil(request, "wiSummary.TwiSummaryInfoIMPL.Add", "Request");
  requests_->ReplaceOrAdd(Variant(request->GetObjGUID()), request);
}

void TwiSummaryInfoIMPL::Remove(const Ref<IwiRequest>& request) {
  ValidateNotNil(request, "wiSummary.TwiSummaryInfoIMPL.Remove", "Request");
  requests_->Remove(Variant(request->GetObjGUID()));
}

void TwiSummaryInfoIMPL::Clear() {
  requests_->Clear();
  timeEnd_ = 0;
  timeStart_ = 0;
}

Ref<IwiSummaryInfo> NewSummaryInfo(const Ref<IIntfMap>& requests) {
  ValidateNotNil(requests, "wiSummary.NewSummaryInfo", "Requests");
  return MakeRef<TwiSummaryInfoIMPL>(requests);
}

Ref<IwiSummaryInfo> NewAllRequestsSummary(IwiRequestMgr& store) { return NewSummaryInfo(store.GetMap()); }

void RegisterSummary() {
  RegisterInterface<IwiSummaryInfo>("IwiSummaryInfo");
  RegisterInterface<IwiSummaryResult>("IwiSummaryResult");
}

}  // namespace wi
