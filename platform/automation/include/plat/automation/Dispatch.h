// Late binding: IDispatch, its arguments, and the variant enumerator.
//
// A late-bound call names a member by dispid (GetIDsOfNames maps names, any letter case) and passes
// tagged values. Arguments are given first to last (unlike the platform this replaces, which lists
// them last to first); named arguments follow the positional ones and Named gives their positions.
// A property put passes its value as the named argument DISPID_PROPERTYPUT; put and put-by-reference
// are served alike. An argument passed by reference points at the caller's variable, which the callee
// reads and may write (an event's `var DiscardIt`). An omitted optional argument is either left out
// at the end or passed as the "missing" value (MissingArg()).
//
// Re-entrancy: Invoke keeps no state between calls, so a member may call back into its own object
// or make calls that come back (an event sink that reads the entry it was given). Objects are
// apartment-threaded: one thread makes and calls them (see ConnectionPoint.h for firing events).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "plat/automation/Com.h"
#include "plat/automation/TypeLib.h"

namespace plat {

inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;

// One argument: a value, or a reference to the caller's variable.
class DispArg {
 public:
  DispArg() = default;
  // By value: anything a tagged value is made from.
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, DispArg> && std::is_constructible_v<vx::Variant, T>)
  DispArg(T&& value) : value_(std::forward<T>(value)) {}
  // The callee reads and may write target; target must outlive the call.
  static DispArg ByRef(vx::Variant& target) {
    DispArg a;
    a.ref_ = &target;
    return a;
  }
  bool IsByRef() const { return ref_ != nullptr; }
  const vx::Variant& Value() const { return ref_ ? *ref_ : value_; }
  // The caller's variable, or nullptr for a value.
  vx::Variant* Target() const { return ref_; }
  // The value's type code, with varByRef for a reference.
  uint16_t Type() const { return static_cast<uint16_t>(Value().Type() | (ref_ ? vx::varByRef : 0)); }

 private:
  vx::Variant value_;
  vx::Variant* ref_ = nullptr;
};

struct DispParams {
  std::span<DispArg> Args;        // positional arguments first to last, then the named ones
  std::span<const DispId> Named;  // the positions (or DISPID_PROPERTYPUT) of the last Named.size() args
};

// The "missing" value of an omitted optional argument: an error value DISP_E_PARAMNOTFOUND.
vx::Variant MissingArg();
bool IsMissingArg(const vx::Variant& v);

// What a member that failed inside Invoke reported (Invoke then returns DISP_E_EXCEPTION).
struct ExcepInfo {
  HResult Code = S_OK;
  vx::WideString Source;
  vx::WideString Description;
};

struct IDispatch : virtual vx::IInterface {
  VX_IID("{00020400-0000-0000-C000-000000000046}");
  // 1 for objects with type information.
  virtual HResult GetTypeInfoCount(uint32_t* count) = 0;
  // Index 0 only; other indexes give DISP_E_BADINDEX.
  virtual HResult GetTypeInfo(uint32_t index, vx::Ref<ITypeInfo>* info) = 0;
  // As ITypeInfo::GetIDsOfNames over the object's dispatch interface.
  virtual HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<DispId> ids) = 0;
  // Calls the member. result (may be nullptr) is cleared first and receives the member's result;
  // excep (may be nullptr) the failure of a member that ran; argErr (may be nullptr) the argument
  // position of DISP_E_TYPEMISMATCH and DISP_E_PARAMNOTFOUND. Results: the member's success code;
  // DISP_E_MEMBERNOTFOUND (no member of that dispid and kind), DISP_E_BADPARAMCOUNT,
  // DISP_E_PARAMNOTOPTIONAL, DISP_E_PARAMNOTFOUND, DISP_E_TYPEMISMATCH (an argument that does not
  // convert), DISP_E_EXCEPTION (the member failed: excep and the thread's error record tell why).
  // Never throws.
  virtual HResult Invoke(DispId id, uint16_t flags, const DispParams& params, vx::Variant* result,
                         ExcepInfo* excep, uint32_t* argErr) = 0;
};

// Calls a dispatch member with positional arguments and raises EOleError on failure (the message is
// the member's description when it gave one). For events and in-process clients.
vx::Variant InvokeOrRaise(IDispatch& target, DispId id, uint16_t flags, std::span<DispArg> args);

// Byte data as automation passes it: a one-dimensional byte array with lower bound 0.
vx::Variant MakeByteArray(std::span<const uint8_t> bytes);
// The bytes of such an array; raises EOleError(DISP_E_TYPEMISMATCH) for other values (an empty value
// gives no bytes).
std::vector<uint8_t> ByteArrayData(const vx::Variant& v);

// The variant enumerator (for-each over a collection). Next copies up to rgVar.size() items and
// gives S_OK when it filled them all, else S_FALSE; Skip gives S_FALSE when it ran past the end.
struct IEnumVARIANT : virtual vx::IInterface {
  VX_IID("{00020404-0000-0000-C000-000000000046}");
  virtual HResult Next(std::span<vx::Variant> rgVar, uint32_t* fetched) = 0;
  virtual HResult Skip(uint32_t count) = 0;
  virtual HResult Reset() = 0;
  // A new enumerator at the same position; the out pointer is cleared first.
  virtual HResult Clone(vx::Ref<IEnumVARIANT>* clone) = 0;
};

// Registers the runtime's interfaces for run-time queries by GUID and its exception classes; called
// by the module start-up of every deliverable that uses automation (and by the tests).
void RegisterAutomationRuntime();

}  // namespace plat
