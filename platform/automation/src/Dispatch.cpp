// Late-binding helpers: the missing argument, byte arrays, calls that raise, the runtime's registration.
#include "plat/automation/Dispatch.h"

#include "plat/automation/ClassFactory.h"
#include "plat/automation/ConnectionPoint.h"
#include "vx/Format.h"

namespace plat {

// A variant holding the error code DISP_E_PARAMNOTFOUND stands for an argument the caller leaves
// out, and IsMissingArg recognises exactly that value and no other error code.
vx::Variant MissingArg() { return vx::Variant(vx::ErrorCode{DISP_E_PARAMNOTFOUND}); }

bool IsMissingArg(const vx::Variant& v) {
  return v.Is<vx::ErrorCode>() && v.Get<vx::ErrorCode>().Code == DISP_E_PARAMNOTFOUND;
}

// Turns every failed call into an EOleError. For DISP_E_EXCEPTION the message is the exception's
// description, or the text of its code when that is empty. The thrown code is the exception's own
// code when it is a failure, otherwise DISP_E_EXCEPTION.
vx::Variant InvokeOrRaise(IDispatch& target, DispId id, uint16_t flags, std::span<DispArg> args) {
  vx::Variant result;
  ExcepInfo excep;
  uint32_t argErr = 0;
  HResult hr = target.Invoke(id, flags, DispParams{args, {}}, &result, &excep, &argErr);
  if (Succeeded(hr)) return result;
  if (hr == DISP_E_EXCEPTION) {
    std::string message = excep.Description.empty() ? HResultMessage(excep.Code) : vx::WideToUtf8(excep.Description);
    throw EOleError(std::move(message), Failed(excep.Code) ? excep.Code : hr);
  }
  // These two failures name the offending argument by the index the callee put in argErr, e.g.
  // "... (argument 2)".
  if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)
    throw EOleError(vx::Format("%s (argument %u)", HResultMessage(hr), argErr), hr);
  // Any other failure code goes through OleCheck; the result is returned only when OleCheck comes
  // back.
  OleCheck(hr);
  return result;
}

vx::Variant MakeByteArray(std::span<const uint8_t> bytes) {
  return vx::Variant(vx::ByteArray{0, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

// An empty variant gives an empty vector, and a ByteArray variant gives its bytes as they are.
// Otherwise only a one-dimensional array of byte elements is accepted, and an element that does
// not hold a uint8_t becomes 0.
std::vector<uint8_t> ByteArrayData(const vx::Variant& v) {
  if (v.IsEmpty()) return {};
  if (v.IsByteArray()) return v.Bytes().Data;
  if (!v.IsArray() || v.Array().ElemType != vx::varByte || v.Array().DimCount() != 1)
    throw EOleError(HResultMessage(DISP_E_TYPEMISMATCH), DISP_E_TYPEMISMATCH);
  std::vector<uint8_t> out;
  out.reserve(v.Array().Items.size());
  for (const vx::Variant& item : v.Array().Items) out.push_back(item.Is<uint8_t>() ? item.Get<uint8_t>() : 0);
  return out;
}

// Registers the automation exception types first, then ten interfaces, each under its plain
// interface name.
void RegisterAutomationRuntime() {
  RegisterAutomationExceptions();
  vx::RegisterInterface<IDispatch>("IDispatch");
  vx::RegisterInterface<ITypeInfo>("ITypeInfo");
  vx::RegisterInterface<ITypeLib>("ITypeLib");
  vx::RegisterInterface<IEnumVARIANT>("IEnumVARIANT");
  vx::RegisterInterface<ISupportErrorInfo>("ISupportErrorInfo");
  vx::RegisterInterface<IConnectionPoint>("IConnectionPoint");
  vx::RegisterInterface<IConnectionPointContainer>("IConnectionPointContainer");
  vx::RegisterInterface<IEnumConnections>("IEnumConnections");
  vx::RegisterInterface<IEnumConnectionPoints>("IEnumConnectionPoints");
  vx::RegisterInterface<IClassFactory>("IClassFactory");
}

}  // namespace plat
