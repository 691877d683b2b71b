/*
 * Keeps the process-wide capture controller behind a mutex and gives an in-memory request store
 * keyed by each request's ObjGUID. CurrentRequestMgr reaches the store through the controller and
 * raises when none is set. The store numbers requests in the order they are added and records its
 * start tick and time.
 */
#include "wi/OmbrixType.h"

#include <mutex>

#include "vx/HashMap.h"
#include "vx/SysUtil.h"

namespace wi {

using namespace vx;

namespace {

std::mutex controllerMutex;
Ref<IwiOmbrixType> controller;  // the process-wide controller, set once at start-up

// The store's count, start tick and start time are guarded by mu_; the map is thread-safe on its
// own and is handed out live, so it is never replaced.
class TwiMemoryRequestMgr : public TInterfacedObject, public virtual IwiRequestMgr {
 public:
  // The start time is derived from the same tick, so the two agree at construction; the setters
  // can later change either one alone.
  TwiMemoryRequestMgr()
      : map_(NewIntfHashMap(dupIgnore, tsThreadSafe, csCaseSensitive)),
        startTick_(GetTickCount()),
        startTime_(TickCountToDateTime(startTick_)) {}

  void Add(const Ref<IwiRequest>& request) override {
    ValidateNotNil(request, "wINetTypes.TwiMemoryRequestMgr.Add", "Request");
    const std::string guid = request->GetObjGUID();
    if (guid.empty()) throw EWiNetException("wINetTypes.TwiMemoryRequestMgr.Add: the request has no ObjGUID");
    std::lock_guard g(mu_);
    // Numbering happens under mu_, so two concurrent Adds never get the same SeqNO; the first
    // request gets 1.
    request->SetSeqNO(++count_);
    map_->SetValue(Variant(guid), request);
  }
  // No lock is taken here: Find and Remove rely on the map's own thread safety and leave count_
  // unchanged.
  Ref<IwiRequest> Find(const std::string& guid) override {
    if (guid.empty()) return {};
    return Query<IwiRequest>(map_->Lookup(Variant(guid)));
  }
  bool Remove(const Ref<IwiRequest>& request) override {
    if (!request) return false;
    const std::string guid = request->GetObjGUID();
    if (guid.empty()) return false;
    return map_->Remove(Variant(guid)) != nullptr;
  }
  void Clear() override {
    std::lock_guard g(mu_);
    // count_ goes back to 0, so the next Add numbers from 1 again.
    map_->Clear();
    count_ = 0;
  }
  Ref<IIntfMap> GetMap() override { return map_; }
  uint32_t GetStartTick() override {
    std::lock_guard g(mu_);
    return startTick_;
  }
  DateTime GetStartTime() override {
    std::lock_guard g(mu_);
    return startTime_;
  }
  void SetStartTick(uint32_t tick) override {
    std::lock_guard g(mu_);
    startTick_ = tick;
  }
  void SetStartTime(DateTime time) override {
    std::lock_guard g(mu_);
    startTime_ = time;
  }

 private:
  std::mutex mu_;
  const Ref<IIntfMap> map_;
  int32_t count_ = 0;
  uint32_t startTick_;
  DateTime startTime_;
};

}  // namespace

Ref<IwiOmbrixType> OmbrixType() {
  std::lock_guard g(controllerMutex);
  return controller;
}

void SetOmbrixType(const Ref<IwiOmbrixType>& value) {
  std::lock_guard g(controllerMutex);
  controller = value;
}

Ref<IwiRequestMgr> CurrentRequestMgr() {
  auto c = OmbrixType();
  if (!c) throw EWiNetException("wINetTypes.CurrentRequestMgr: no capture controller is set");
  return c->GetRequestMgr();
}

Ref<IwiRequestMgr> NewMemoryRequestMgr() { return MakeRef<TwiMemoryRequestMgr>(); }

void RegisterOmbrixType() { RegisterInterface<IwiOmbrixType>("IwiOmbrixType"); }

void ReleaseOmbrixType() noexcept {
  Ref<IwiOmbrixType> old;
  {
    std::lock_guard g(controllerMutex);
    // The old controller is moved out under the lock, so its last reference is dropped after the
    // mutex is released.
    old.swap(controller);
  }
}

}  // namespace wi
