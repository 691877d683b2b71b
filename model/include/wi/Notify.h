// The capture notification: the unit of capture that travels from the hooks to the views.
//
// A sender fills one record per observation and sends its capture message: exactly the bytes of the
// record's own WriteObject on a fresh tagged typed stream (no context, no persist name in front).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vx/GenUtil.h"
#include "vx/Persist.h"

namespace wi {

using vx::Ref;

enum TwiNotifyType : uint8_t {
  ntApiCall = 1,        // a trace of one hooked call
  ntRequestNotify = 2,  // a notification about a captured request
};

struct IwiNotify : virtual vx::IInterface {
  VX_IID("{DEB95329-0DF3-4C56-A3D5-531FDFA1989E}");
  virtual std::string GetApiName() = 0;
  virtual void SetApiName(const std::string& value) = 0;
  // The sender's executable file name followed by its process id in square brackets: "app[1234]".
  virtual std::string GetProcessName() = 0;
  virtual void SetProcessName(const std::string& value) = 0;
  virtual std::string GetApiParams() = 0;
  virtual void SetApiParams(const std::string& value) = 0;
  virtual std::string GetApiResult() = 0;
  virtual uint32_t GetConnectHandle() = 0;
  virtual void SetApiResult(const std::string& value) = 0;
  virtual uint32_t GetTimeStamp() = 0;
  virtual void SetTimeStamp(uint32_t value) = 0;
  // The child object: from the hook library an IwiDLLNotifyParams, otherwise empty.
  virtual Ref<vx::IInterface> GetNotifyParams() = 0;
  virtual void SetNotifyParams(const Ref<vx::IInterface>& value) = 0;
  virtual uint32_t GetCurrentThreadID() = 0;
  virtual void SetCurrentThreadID(uint32_t value) = 0;
  virtual uint8_t GetNotifyType() = 0;
  virtual void SetNotifyType(uint8_t value) = 0;
  // The request's identity: a GUID in braced text form.
  virtual std::string GetRequestGUID() = 0;
  virtual void SetConnectHandle(uint32_t value) = 0;
  virtual void SetRequestGUID(const std::string& value) = 0;
};

inline constexpr std::string_view kNotifyPersistName = "wINetTypes.TwiNotifyImpl";

// A record with empty strings, zero numbers and no child.
Ref<IwiNotify> NewNotify();

// The capture message of a notification.
std::string WriteCaptureMessage(IwiNotify* notify);
// The same bytes written to out (the hook library's sender writes into a buffer it reuses).
void WriteCaptureMessage(IwiNotify* notify, const Ref<vx::IOutputStream>& out);
// How many notifications the sender dropped (its buffer was full) since the one before this that
// got through. It travels as the extra key "Lost" of the capture message, only when not 0, so every
// other message keeps its exact bytes; readers look keys up by name. 0 for other implementations.
uint32_t GetNotifyLost(IwiNotify* notify);
void SetNotifyLost(IwiNotify* notify, uint32_t lost);

// Reads a capture message (outside input: another process sent it). Only a socket-parameters child is
// accepted; any malformed message raises a typed-stream or property-bag error.
Ref<IwiNotify> ReadCaptureMessage(std::string_view message);

}  // namespace wi
