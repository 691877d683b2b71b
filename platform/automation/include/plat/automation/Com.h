// Result codes, automation errors, the per-thread error record and the safe-call wrapper.
//
// Every method of an automation interface returns an HResult: 0 or 1 for success (S_OK, S_FALSE),
// a negative code for failure. Such methods never throw: their bodies run inside SafeCall, which
// clears the out-values first, catches every exception, turns it into the method's HResult and sets
// the calling thread's error record (the interface GUID and the message), so a client (in process,
// or across the socket) can show what went wrong.
//
// Threads: the error record is per thread; everything else here is stateless.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "vx/Exceptions.h"
#include "vx/Guid.h"
#include "vx/Interface.h"
#include "vx/Strings.h"
#include "vx/Variant.h"

namespace plat {

using HResult = int32_t;

constexpr HResult MakeHResult(uint32_t code) { return static_cast<HResult>(code); }

// The result codes the automation objects, their servers and clients use, with their values.
inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HResult E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HResult E_POINTER = MakeHResult(0x80004003);
inline constexpr HResult E_ABORT = MakeHResult(0x80004004);
inline constexpr HResult E_FAIL = MakeHResult(0x80004005);
inline constexpr HResult E_UNEXPECTED = MakeHResult(0x8000FFFF);
inline constexpr HResult E_ACCESSDENIED = MakeHResult(0x80070005);
inline constexpr HResult E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HResult E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HResult DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001);
inline constexpr HResult DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
inline constexpr HResult DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004);
inline constexpr HResult DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
inline constexpr HResult DISP_E_UNKNOWNNAME = MakeHResult(0x80020006);
inline constexpr HResult DISP_E_NONAMEDARGS = MakeHResult(0x80020007);
inline constexpr HResult DISP_E_BADVARTYPE = MakeHResult(0x80020008);
inline constexpr HResult DISP_E_EXCEPTION = MakeHResult(0x80020009);
inline constexpr HResult DISP_E_OVERFLOW = MakeHResult(0x8002000A);
inline constexpr HResult DISP_E_BADINDEX = MakeHResult(0x8002000B);
inline constexpr HResult DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000E);
inline constexpr HResult DISP_E_PARAMNOTOPTIONAL = MakeHResult(0x8002000F);
inline constexpr HResult TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802B);
inline constexpr HResult TYPE_E_LIBNOTREGISTERED = MakeHResult(0x8002801D);
inline constexpr HResult TYPE_E_CANTLOADLIBRARY = MakeHResult(0x80029C4A);
inline constexpr HResult REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
inline constexpr HResult CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HResult CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HResult CONNECT_E_NOCONNECTION = MakeHResult(0x80040200);
inline constexpr HResult CONNECT_E_CANNOTCONNECT = MakeHResult(0x80040202);
inline constexpr HResult CO_E_CLASSSTRING = MakeHResult(0x800401F3);
inline constexpr HResult RPC_E_DISCONNECTED = MakeHResult(0x80010108);
inline constexpr HResult CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005);

constexpr bool Succeeded(HResult hr) { return hr >= 0; }
constexpr bool Failed(HResult hr) { return hr < 0; }

// A short English text for the codes above ("Unspecified error", "Type mismatch.", ...); for others
// "Error 0x%08X".
std::string HResultMessage(HResult hr);

// An automation error: a failure that carries its own result code. A safe call that catches it
// returns its code; every other exception becomes E_UNEXPECTED.
class EOleError : public vx::Exception {
 public:
  // A rebuilt error (from a stream, by class name) carries E_FAIL.
  explicit EOleError(std::string message, HResult code = E_FAIL)
      : vx::Exception(std::move(message)), ErrorCode(code) {}
  static const vx::ExceptionClass& StaticClass();
  const vx::ExceptionClass& Class() const override { return StaticClass(); }
  [[noreturn]] void Raise() const override { throw *this; }
  HResult ErrorCode;
};
// Registers EOleError by name (streams rebuild it); done by the runtime's module start-up.
void RegisterAutomationExceptions();

// Raises EOleError for a failed result: the message is the description of the thread's error record
// when one is set (it is taken), else HResultMessage. Succeeded results pass.
void OleCheck(HResult hr);

// ---- The per-thread error record ----------------------------------------------------------------

// What a failed automation call leaves for its caller.
struct ErrorRecord {
  vx::Guid Guid;             // the interface whose method failed
  vx::WideString Source;     // empty for the model's wrappers
  vx::WideString Description;
  friend bool operator==(const ErrorRecord&, const ErrorRecord&) = default;
};
// Sets (or with nullopt clears) the calling thread's record.
void SetErrorInfo(std::optional<ErrorRecord> record);
// Takes the calling thread's record: the record is cleared, as each failure is reported once.
std::optional<ErrorRecord> GetErrorInfo();

// Answers whether an object's failures on an interface come with an error record. Every automation
// object answers it, true exactly for its dispatch interface.
struct ISupportErrorInfo : virtual vx::IInterface {
  VX_IID("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
  virtual HResult InterfaceSupportsErrorInfo(const vx::Guid& iid) = 0;
};

// ---- Safe calls --------------------------------------------------------------------------------

// Out-values start a call cleared: interfaces nil, texts empty, values empty, numbers 0.
template <class T>
void ClearOut(T* out) noexcept {
  if (!out) return;
  if constexpr (std::is_same_v<T, vx::Variant>) {
    *out = vx::Variant();
  } else if constexpr (std::is_arithmetic_v<T>) {
    *out = T{};
  } else {
    *out = T();
  }
}

namespace detail {
// Maps the exception in flight to a result code and sets the thread's error record with iid.
HResult FailCurrentException(const vx::Guid& iid) noexcept;
}  // namespace detail

// Runs body as a method of the interface iid: each out-value is cleared first (a nil out pointer
// fails with E_POINTER before the body runs); an EOleError gives its own code (a non-negative one
// E_UNEXPECTED, as a failure must be reported as one), any other exception E_UNEXPECTED, and both set
// the thread's error record {iid, no source, the message}. S_OK when the body returns normally.
template <class Body, class... Outs>
HResult SafeCall(const vx::Guid& iid, Body&& body, Outs*... outs) noexcept {
  if ((!outs || ...)) return E_POINTER;
  (ClearOut(outs), ...);
  try {
    if constexpr (std::is_same_v<std::invoke_result_t<Body>, HResult>) {
      return body();
    } else {
      body();
      return S_OK;
    }
  } catch (...) {
    (ClearOut(outs), ...);  // a failed call leaves no half-made value behind
    return detail::FailCurrentException(iid);
  }
}

}  // namespace plat
