// Making objects by class: class factories, the process's class table, and CreateObject by ProgID
// or CLSID through the registry (Registry.h).
//
// Where a class is looked for, in order: the factories this process registered
// (RegisterClassObject); the class's InprocServer32 library, loaded with dlopen and never unloaded
// (libraries that use the GUI toolkit cannot be unloaded safely), asked through its exported
// `DllGetClassObject`; its LocalServer32 program, through the activator the out-of-process layer
// installs (SetLocalServerActivator). Library paths come from the user's own registration store.
//
// Exports of an in-process server library (C linkage, see DllGetClassObjectFn):
//   DllGetClassObject(clsid, iid, out)  the class factory (or another interface of it)
//   DllCanUnloadNow()                   S_FALSE while objects of the library live (we never unload)
//   DllRegisterServer(), DllUnregisterServer()
//
// The class table is safe to use from any thread; factories make objects on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plat/automation/Com.h"

namespace plat {

struct IClassFactory : virtual vx::IInterface {
  VX_IID("{00000001-0000-0000-C000-000000000046}");
  // A new object as the interface iid. CLASS_E_NOAGGREGATION for a non-nil outer object.
  virtual HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) = 0;
  virtual HResult LockServer(bool lock) = 0;
};

// The entry point of an in-process server library ("DllGetClassObject"); *out receives a counted
// reference.
using DllGetClassObjectFn = HResult (*)(const vx::Guid* clsid, const vx::Guid* iid, vx::IInterface** out);

// Registers a factory of this process for the class; the cookie revokes it. A class registered twice
// answers with the later factory until that one is revoked.
HResult RegisterClassObject(const vx::Guid& clsid, vx::Ref<IClassFactory> factory, uint32_t* cookie);
HResult RevokeClassObject(uint32_t cookie);

// Starts (or attaches to) the registered program of a class and returns its factory; installed by the
// out-of-process layer. commandLine is the LocalServer32 value.
using LocalServerActivator =
    std::function<HResult(const vx::Guid& clsid, const std::string& commandLine, vx::Ref<IClassFactory>* factory)>;
// Installs the activator (nullptr: none) and returns the previous one.
LocalServerActivator SetLocalServerActivator(LocalServerActivator activator);

// The factory of a class (see the header comment for where it is looked for). REGDB_E_CLASSNOTREG
// when the class is found nowhere; CO_E_SERVER_EXEC_FAILURE when its library or program fails.
HResult GetClassObject(const vx::Guid& clsid, vx::Ref<IClassFactory>* factory);
// The class of a ProgID ("Ombrix.OmbrixStdV3") or of a braced CLSID text. CO_E_CLASSSTRING when the
// text is neither a GUID nor a registered ProgID.
HResult CLSIDFromProgID(std::string_view progId, vx::Guid* clsid);
// A new object of the class named by ProgID or braced CLSID, as the interface iid.
HResult CreateObject(std::string_view progIdOrClsid, const vx::Guid& iid, vx::Ref<vx::IInterface>* object);

// What a class's registration says besides its server: the server key's "ThreadingModel" value, and
// the class key's "Version" and "TypeLib" subkeys (each written only when given).
struct ClassRegistrationInfo {
  std::string_view threadingModel;  // "Apartment", ...
  std::string_view version;         // the type library's version, "3.0"
  std::optional<vx::Guid> typeLib;  // the LIBID
};

// Registration helpers for servers: the ProgID and class keys, and removing them.
HResult RegisterClass(const vx::Guid& clsid, std::string_view progId, std::string_view serverKind,
                      std::string_view serverPath, const ClassRegistrationInfo& info = {});
HResult UnregisterClass(const vx::Guid& clsid, std::string_view progId);

}  // namespace plat
