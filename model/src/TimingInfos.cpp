/*
 * Keeps a request's timing stamps as 32-bit ticks and derives from them the phases a timing view
 * shows, each as an offset from the start tick, a duration and an enabled flag. A stamp of 0 means
 * the moment was not recorded: a phase whose start is missing is disabled, and one whose end is
 * missing gets duration -1. Each phase getter recomputes one object per phase that the record
 * keeps and hands out again. The record persists as its eight stamps under named keys, and
 * RegisterTimingInfos adds a factory under the persist name so a stored record can be made and
 * read back.
 */
#include "wi/TimingInfos.h"

#include <array>
#include <memory>

#include "PersistRegistration.h"
#include "vx/PropertyBag.h"

namespace wi {

using namespace vx;

namespace {

// One phase as the view reads it; its values are overwritten by each call of the phase getter that
// owns it.
class TwiTimingInfoImpl : public TInterfacedObject, public virtual IwiTimingInfo {
 public:
  int32_t GetDuration() override { return duration_; }
  bool GetEnabled() override { return enabled_; }
  int32_t GetStart() override { return start_; }
  void SetDuration(int32_t value) override { duration_ = value; }
  void SetEnabled(bool value) override { enabled_ = value; }
  void SetStart(int32_t value) override { start_ = value; }

 private:
  int32_t start_ = 0;
  int32_t duration_ = 0;
  bool enabled_ = false;
};

// The difference of two stamps with 32-bit wrap, read as signed.
int32_t Dif(uint32_t to, uint32_t from) { return static_cast<int32_t>(to - from); }

// Indexes of the phase slots; kPhases is their count and sizes the slot array.
enum Phase {
  kBeginToEnd,
  kBlocked,
  kConnect,
  kDNS,
  kNetWork,
  kReceivedToComplete,
  kReceive,
  kSend,
  kTTFB,
  kWait,
  kPhases
};

// The record's keys, in the order they are set.
constexpr std::string_view kKeys[] = {"StartTick",    "ConnectStart",     "DNSLookUpStart",  "SendFirstByte",
                                      "SendLastByte", "ReceiveFirstByte", "ReceiveLastByte", "RequestComplete"};

class TwiTimingInfosImpl : public TIdentityObject, public virtual IPersistObject, public virtual IwiTimingInfos {
 public:
  // IPersistObject
  std::string_view GetPersistName() override { return kTimingInfosPersistName; }
  void WriteObject(ITypedOutputStream& stream) override {
    // One layout shared by every write.
    static const NoDestructor<PropertyRecordLayout> layout;
    std::array<PropertyPair, std::size(kKeys)> pairs;
    for (size_t i = 0; i < std::size(kKeys); ++i) pairs[i] = {kKeys[i], Variant(*Stamp(i))};
    layout->Write(stream, pairs);
  }
  void ReadObject(ITypedInputStream& stream) override {
    const auto record = PropertyRecord::Read(stream);
    // Each stamp takes whatever the record holds under its key, in key order.
    for (size_t i = 0; i < std::size(kKeys); ++i) *Stamp(i) = VarToUInt32(record.Get(kKeys[i]));
  }

  // IwiTimingInfos
  void Assign(IwiTimingInfos* source) override {
    ValidateNotNil(source, "wStdNotifyParams_dll.TwiTimingInfosImpl.Assign", "Source");
    connectStart_ = source->GetConnectStart();
    dnsLookUpStart_ = source->GetDNSLookUpStart();
    sendFirstByte_ = source->GetSendFirstByte();
    sendLastByte_ = source->GetSendLastByte();
    receiveFirstByte_ = source->GetReceiveFirstByte();
    receiveLastByte_ = source->GetReceiveLastByte();
  }
  // The earliest recorded activity, checked in order DNS, connect, first byte sent, first byte
  // received; 0 when none is set.
  uint32_t GetFirstActivityTick() override {
    for (uint32_t t : {dnsLookUpStart_, connectStart_, sendFirstByte_, receiveFirstByte_})
      if (t) return t;
    return 0;
  }
  Ref<IwiTimingInfo> GetDNSLookUp() override {
    // Without a connect stamp the lookup ends at the first byte sent.
    return Generic(kDNS, dnsLookUpStart_, connectStart_ ? connectStart_ : sendFirstByte_);
  }
  Ref<IwiTimingInfo> GetConnect() override { return Generic(kConnect, connectStart_, sendFirstByte_); }
  Ref<IwiTimingInfo> GetSend() override { return Generic(kSend, sendFirstByte_, sendLastByte_); }
  Ref<IwiTimingInfo> GetWait() override { return Generic(kWait, sendLastByte_, receiveFirstByte_); }
  Ref<IwiTimingInfo> GetReceive() override { return Generic(kReceive, receiveFirstByte_, receiveLastByte_); }
  // Runs from the start tick to the first of DNS, connect or first byte sent. The first byte
  // received is not checked here, so a record with only receive stamps shows this phase as
  // disabled.
  Ref<IwiTimingInfo> GetBlocked() override {
    auto& p = PhaseObject(kBlocked);
    p->SetStart(0);
    uint32_t b = 0;
    for (uint32_t t : {dnsLookUpStart_, connectStart_, sendFirstByte_})
      if (t) {
        b = t;
        break;
      }
    p->SetEnabled(b != 0);
    p->SetDuration(b ? Dif(b, startTick_) : 0);
    return p;
  }
  Ref<IwiTimingInfo> GetTimeToFirstByte() override { return FromFirstActivity(kTTFB, receiveFirstByte_); }
  Ref<IwiTimingInfo> GetNetWork() override { return FromFirstActivity(kNetWork, receiveLastByte_); }
  Ref<IwiTimingInfo> GetReceivedToComplete() override {
    auto& p = PhaseObject(kReceivedToComplete);
    // With network activity the phase needs the last received byte; without any, it runs from the
    // start tick.
    if (GetFirstActivityTick() != 0) {
      if (receiveLastByte_ == 0) {
        p->SetEnabled(false);
        return p;
      }
      p->SetStart(Dif(receiveLastByte_, startTick_));
    } else {
      p->SetStart(0);
    }
    p->SetEnabled(true);
    // Casting the start back to unsigned and adding startTick_ restores receiveLastByte_ modulo
    // 2^32. So startTick_ 1000, receiveLastByte_ 1300 and requestComplete_ 1350 give start 300 and
    // duration 50.
    p->SetDuration(requestComplete_ ? Dif(requestComplete_, static_cast<uint32_t>(p->GetStart()) + startTick_) : -1);
    return p;
  }
  Ref<IwiTimingInfo> GetBeginToEnd() override {
    auto& p = PhaseObject(kBeginToEnd);
    p->SetEnabled(true);
    p->SetStart(0);
    p->SetDuration(requestComplete_ ? Dif(requestComplete_, startTick_) : -1);
    return p;
  }

  uint32_t GetConnectStart() override { return connectStart_; }
  uint32_t GetDNSLookUpStart() override { return dnsLookUpStart_; }
  uint32_t GetReceiveFirstByte() override { return receiveFirstByte_; }
  uint32_t GetReceiveLastByte() override { return receiveLastByte_; }
  uint32_t GetRequestComplete() override { return requestComplete_; }
  uint32_t GetSendFirstByte() override { return sendFirstByte_; }
  uint32_t GetSendLastByte() override { return sendLastByte_; }
  uint32_t GetStartTick() override { return startTick_; }
  void SetConnectStart(uint32_t v) override { connectStart_ = v; }
  void SetDNSLookUpStart(uint32_t v) override { dnsLookUpStart_ = v; }
  void SetReceiveFirstByte(uint32_t v) override { receiveFirstByte_ = v; }
  void SetReceiveLastByte(uint32_t v) override { receiveLastByte_ = v; }
  void SetRequestComplete(uint32_t v) override { requestComplete_ = v; }
  void SetSendFirstByte(uint32_t v) override { sendFirstByte_ = v; }
  void SetSendLastByte(uint32_t v) override { sendLastByte_ = v; }
  void SetStartTick(uint32_t v) override { startTick_ = v; }

 private:
  uint32_t* Stamp(size_t keyIndex) {
    uint32_t* stamps[] = {&startTick_,    &connectStart_,     &dnsLookUpStart_,  &sendFirstByte_,
                          &sendLastByte_, &receiveFirstByte_, &receiveLastByte_, &requestComplete_};
    return stamps[keyIndex];
  }
  // Each phase object is made on first use and recomputed by every call of its getter; the slots are
  // made with the first of them (most records are never asked for a phase).
  Ref<IwiTimingInfo>& PhaseObject(Phase p) {
    if (!phases_) phases_ = std::make_unique<std::array<Ref<IwiTimingInfo>, kPhases>>();
    auto& slot = (*phases_)[p];
    if (!slot) slot = MakeRef<TwiTimingInfoImpl>();
    return slot;
  }
  // Disabled when s is 0. For example, startTick_ 1000, s 1010 and e 1040 give start 10 and
  // duration 30.
  Ref<IwiTimingInfo> Generic(Phase phase, uint32_t s, uint32_t e) {
    auto& p = PhaseObject(phase);
    if (s == 0) {
      p->SetEnabled(false);
      return p;
    }
    p->SetEnabled(true);
    p->SetStart(Dif(s, startTick_));
    p->SetDuration(e ? Dif(e, s) : -1);
    return p;
  }
  // Starts at the first activity, not at a given stamp, so TTFB and network time cover DNS and
  // connect too.
  Ref<IwiTimingInfo> FromFirstActivity(Phase phase, uint32_t end) {
    auto& p = PhaseObject(phase);
    uint32_t first = GetFirstActivityTick();
    if (first == 0) {
      p->SetEnabled(false);
      return p;
    }
    p->SetEnabled(true);
    p->SetStart(Dif(first, startTick_));
    p->SetDuration(end ? Dif(end, first) : -1);
    return p;
  }

  // Zero means not recorded, which is why every getter tests a stamp before taking a difference.
  uint32_t startTick_ = 0, dnsLookUpStart_ = 0, connectStart_ = 0, sendFirstByte_ = 0, sendLastByte_ = 0,
           receiveFirstByte_ = 0, receiveLastByte_ = 0, requestComplete_ = 0;
  std::unique_ptr<std::array<Ref<IwiTimingInfo>, kPhases>> phases_;
};

}  // namespace

Ref<IwiTimingInfos> NewTimingInfos() { return MakeRef<TwiTimingInfosImpl>(); }

void RegisterTimingInfos() {
  RegisterInterface<IwiTimingInfos>("IwiTimingInfos");
  RegisterInterface<IwiTimingInfo>("IwiTimingInfo");
  // The factory lets a persisted record be made by name before ReadObject fills its stamps.
  PersistManager()->RegisterObjectProc(kTimingInfosPersistName,
                                       [] { return Ref<IPersistObject>(MakeRef<TwiTimingInfosImpl>()); });
}

// Removes the factory registered by RegisterTimingInfos without raising.
void UnregisterTimingInfos() noexcept {
  UnregisterPersistQuietly(kTimingInfosPersistName, "wStdNotifyParams_dll.finalization");
}

}  // namespace wi
