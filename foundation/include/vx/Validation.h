// Argument checks (EvxValidation with the fixed fault messages) and operating-system error checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vx/Format.h"
#include "vx/Interface.h"

namespace vx {

// ---- Validation ---------------------------------------------------------------------------------

// Raises EvxValidation with msg when the condition is false.
void Validate(bool condition, std::string_view msg);
template <class... Args>
void ValidateFmt(bool condition, std::string_view fmt, const Args&... args) {
  if (!condition) Validate(false, Format(fmt, args...));
}

// The fault messages. `where` is "Module.Class.Method" (or "Module.Routine"); the result is
// `where: parameter "Param" ...`.
namespace fault {
std::string IsNil(std::string_view where, std::string_view param);
std::string IsBlank(std::string_view where, std::string_view param);
std::string IsNegative(std::string_view where, std::string_view param);
std::string CannotBeNegative(std::string_view where, std::string_view param);
std::string MustBePositive(std::string_view where, std::string_view param);
std::string IsNotPositive(std::string_view where, std::string_view param);
std::string IsInvalid(std::string_view where, std::string_view param);
std::string OutOfBounds(std::string_view where, std::string_view param, int64_t index, int64_t high);
std::string IsExhausted(std::string_view where, std::string_view param);
std::string SameObject(std::string_view where, std::string_view param1, std::string_view param2);
std::string SameAsOther(std::string_view where, std::string_view param, std::string_view other);
std::string IsEmptyArray(std::string_view where, std::string_view param);
std::string UnsupportedType(std::string_view where, std::string_view param, int typeCode);
std::string IteratorAtEof(std::string_view where);
}  // namespace fault

// Raise EvxValidation with the fault message when the check fails.
inline void ValidateNotNil(const void* p, std::string_view where, std::string_view param) {
  if (!p) Validate(false, fault::IsNil(where, param));
}
template <class T>
void ValidateNotNil(const Ref<T>& p, std::string_view where, std::string_view param) {
  ValidateNotNil(static_cast<const void*>(p.get()), where, param);
}
inline void ValidateIndex(int64_t index, int64_t count, std::string_view where, std::string_view param) {
  if (index < 0 || index >= count) Validate(false, fault::OutOfBounds(where, param, index, count - 1));
}

// ---- OS errors ----------------------------------------------------------------------------------

// When the condition is false, raises EOSError for errno: "<text>: <system message>" with the code.
void CheckOSResult(bool condition, std::string_view text);
// The system message of an errno value.
std::string SysErrorMessage(int code);
[[noreturn]] void RaiseLastOSError(std::string_view text, int code);

}  // namespace vx
