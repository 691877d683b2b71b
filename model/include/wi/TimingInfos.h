// The tick stamps of a request (or of one socket observation) and the phases derived from them.
//
// A stamp is a 32-bit tick of vx::GetTickCount(); 0 means the moment was not seen. Phases are measured
// in milliseconds from StartTick with 32-bit wrapping arithmetic.
#pragma once

#include <cstdint>

#include "vx/GenUtil.h"
#include "vx/Persist.h"

namespace wi {

using vx::Ref;

// One phase: where it starts after StartTick, how long it lasts (-1: begun, end not seen) and whether
// it exists at all (start and duration of a disabled phase carry no meaning).
struct IwiTimingInfo : virtual vx::IInterface {
  VX_IID("{496DB160-5236-4EAD-A8EB-7EC0D4606A38}");
  virtual int32_t GetDuration() = 0;
  virtual bool GetEnabled() = 0;
  virtual int32_t GetStart() = 0;
  virtual void SetDuration(int32_t value) = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual void SetStart(int32_t value) = 0;
};

struct IwiTimingInfos : virtual vx::IInterface {
  VX_IID("{8E3FA582-3027-41BD-AFD1-4555F7C2D3E4}");
  // Copies the six activity stamps (not StartTick, not RequestComplete).
  virtual void Assign(IwiTimingInfos* source) = 0;
  virtual Ref<IwiTimingInfo> GetBeginToEnd() = 0;
  virtual Ref<IwiTimingInfo> GetBlocked() = 0;
  virtual Ref<IwiTimingInfo> GetConnect() = 0;
  virtual uint32_t GetConnectStart() = 0;
  virtual Ref<IwiTimingInfo> GetDNSLookUp() = 0;
  virtual uint32_t GetDNSLookUpStart() = 0;
  virtual Ref<IwiTimingInfo> GetNetWork() = 0;
  virtual uint32_t GetFirstActivityTick() = 0;
  virtual Ref<IwiTimingInfo> GetReceivedToComplete() = 0;
  virtual Ref<IwiTimingInfo> GetReceive() = 0;
  virtual uint32_t GetReceiveFirstByte() = 0;
  virtual uint32_t GetReceiveLastByte() = 0;
  virtual uint32_t GetRequestComplete() = 0;
  virtual Ref<IwiTimingInfo> GetSend() = 0;
  virtual uint32_t GetSendFirstByte() = 0;
  virtual uint32_t GetSendLastByte() = 0;
  virtual uint32_t GetStartTick() = 0;
  virtual Ref<IwiTimingInfo> GetTimeToFirstByte() = 0;
  virtual Ref<IwiTimingInfo> GetWait() = 0;
  virtual void SetConnectStart(uint32_t value) = 0;
  virtual void SetDNSLookUpStart(uint32_t value) = 0;
  virtual void SetReceiveFirstByte(uint32_t value) = 0;
  virtual void SetReceiveLastByte(uint32_t value) = 0;
  virtual void SetRequestComplete(uint32_t value) = 0;
  virtual void SetSendFirstByte(uint32_t value) = 0;
  virtual void SetSendLastByte(uint32_t value) = 0;
  virtual void SetStartTick(uint32_t value) = 0;
};

inline constexpr std::string_view kTimingInfosPersistName = "wStdNotifyParams_dll.TwiTimingInfosImpl";

// A record with all stamps 0.
Ref<IwiTimingInfos> NewTimingInfos();

}  // namespace wi
