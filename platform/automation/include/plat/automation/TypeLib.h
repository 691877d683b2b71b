// Type descriptions: what an automation library declares (interfaces, their members with dispids,
// parameters and defaults, classes and their event interfaces), read from a JSON file.
//
// File format (one object):
//   {"name": "Ombrix", "libid": "{…}", "version": "3.0", "lcid": 0,
//    "imports": [{"libid": "{…}", "version": "3.0"}],
//    "interfaces": [{"name": "ILog", "iid": "{…}", "dual": true, "dispatchOnly": false,
//                    "parent": "IDispatch",
//                    "members": [{"name": "Item", "dispid": 0, "kind": "propget",
//                                 "params": [{"name": "Index", "type": "int",
//                                             "flags": ["in", "optional"], "default": 0}],
//                                 "ret": "ILogEntry", "restricted": false}]}],
//    "coclasses": [{"name": "…", "clsid": "{…}", "default": "IOmbrix", "source": "ILogEvents"}]}
// kind is "method", "propget", "propput" or "propputref"; a member's position in "members" is its
// place in the interface's method table. Types: "void", "bool", "short", "int", "unsigned",
// "double", "date", "currency", "bstr", "variant", "unknown", "dispatch", "bytes" (a variant
// holding a one-dimensional byte array with lower bound 0) or the name of an interface. Flags:
// "in", "out" (an in-out parameter is passed by reference), "optional". A default is a JSON
// number, string or Boolean converted to the parameter's type.
//
// Libraries are found through the registry (Registry.h) every time one is loaded; the parsed file is
// kept per path while its size and modification time stay the same. Descriptions are immutable and
// shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/automation/Com.h"

namespace plat {

using DispId = int32_t;
inline constexpr DispId DISPID_VALUE = 0;
inline constexpr DispId DISPID_UNKNOWN = -1;
inline constexpr DispId DISPID_PROPERTYPUT = -3;
inline constexpr DispId DISPID_NEWENUM = -4;

enum class MemberKind : uint8_t { Method, PropGet, PropPut, PropPutRef };
// "method", "propget", "propput", "propputref".
const char* MemberKindName(MemberKind kind);

enum ParamFlag : uint8_t { pfIn = 1, pfOut = 2, pfOptional = 4 };

struct ParamDesc {
  std::string Name;
  std::string Type;
  uint8_t Flags = pfIn;
  std::optional<vx::Variant> Default;  // already of the parameter's type
  bool IsByRef() const { return (Flags & pfOut) != 0; }
  bool IsOptional() const { return (Flags & pfOptional) != 0; }
};

struct MemberDesc {
  std::string Name;
  DispId Id = DISPID_UNKNOWN;
  MemberKind Kind = MemberKind::Method;
  std::vector<ParamDesc> Params;
  std::string Result = "void";
  bool Restricted = false;
  bool HasResult() const { return Result != "void"; }
};

struct InterfaceDesc {
  std::string Name;
  vx::Guid Iid;
  bool Dual = true;
  bool DispatchOnly = false;  // an event interface: reached through Invoke only
  std::string Parent = "IDispatch";
  std::vector<MemberDesc> Members;  // in method-table order
  // The member of that dispid and kind, or nullptr.
  const MemberDesc* Find(DispId id, MemberKind kind) const;
  // The dispid of a member name (ASCII letter case ignored), or nothing.
  std::optional<DispId> IdOfName(std::string_view name) const;
};

struct CoClassDesc {
  std::string Name;
  vx::Guid Clsid;
  std::string DefaultInterface;
  std::string Source;  // the event interface's name; empty when the class fires no events
};

struct TypeLibDesc {
  std::string Name;
  vx::Guid LibId;
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint32_t Lcid = 0;
  std::vector<std::pair<vx::Guid, std::string>> Imports;  // library id, "major.minor"
  std::vector<InterfaceDesc> Interfaces;
  std::vector<CoClassDesc> CoClasses;

  const InterfaceDesc* FindInterface(const vx::Guid& iid) const;
  const InterfaceDesc* FindInterface(std::string_view name) const;
  const CoClassDesc* FindCoClass(const vx::Guid& clsid) const;
};

// Parses a description. Malformed text, a bad GUID, an unknown kind, type or flag, a duplicate
// interface or a member declared twice with one kind raise EOleError(TYPE_E_CANTLOADLIBRARY)
// "Type library: <reason>".
std::shared_ptr<const TypeLibDesc> ParseTypeLib(std::string_view json);

// The variant type code of a declared type (varDispatch for interface names, varArray|varByte for
// "bytes", varEmpty for "void").
uint16_t VarTypeOfTypeName(std::string_view type);

struct ITypeInfo;

// A loaded library.
struct ITypeLib : virtual vx::IInterface {
  VX_IID("{00020402-0000-0000-C000-000000000046}");
  virtual const TypeLibDesc& Desc() const = 0;
  // The description of an interface; TYPE_E_ELEMENTNOTFOUND when the library lacks it.
  virtual HResult GetTypeInfoOfGuid(const vx::Guid& iid, vx::Ref<ITypeInfo>* info) = 0;
};

// One interface of a loaded library.
struct ITypeInfo : virtual vx::IInterface {
  VX_IID("{00020401-0000-0000-C000-000000000046}");
  virtual const InterfaceDesc& Desc() const = 0;
  // The description of the whole library (Desc() lives as long as it).
  virtual std::shared_ptr<const TypeLibDesc> LibDesc() const = 0;
  virtual vx::Ref<ITypeLib> GetContainingTypeLib() = 0;
  // names[0] is a member, the others its parameters; ids receives the member's dispid and the
  // parameters' positions. DISP_E_UNKNOWNNAME when a name is unknown (its id is DISPID_UNKNOWN);
  // E_INVALIDARG when ids is shorter than names. Letter case is ignored.
  virtual HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<DispId> ids) = 0;
};

// Loads the file as a library (cached by path, size and modification time). A file that cannot be
// read or parsed gives TYPE_E_CANTLOADLIBRARY with the reason in the error record.
HResult LoadTypeLib(const std::string& path, vx::Ref<ITypeLib>* lib);
// A library from a description held in the program (one compiled into a binary); the text is
// parsed at every call, so keep the result.
HResult LoadTypeLibFromText(std::string_view json, vx::Ref<ITypeLib>* lib);
// Looks the library up in the registry and loads it. TYPE_E_LIBNOTREGISTERED (with an error record)
// when the key is absent; TYPE_E_CANTLOADLIBRARY when the file cannot be loaded or is another one.
HResult LoadRegTypeLib(const vx::Guid& libid, uint16_t major, uint16_t minor, uint32_t lcid,
                       vx::Ref<ITypeLib>* lib);
// Loads the file and registers its path under its own library id, version and locale.
HResult RegisterTypeLib(const std::string& path);
HResult UnRegisterTypeLib(const vx::Guid& libid, uint16_t major, uint16_t minor, uint32_t lcid);
// The registry key of a library: "HKCR\TypeLib\{LIBID}\3.0\0\linux64".
std::string TypeLibKey(const vx::Guid& libid, uint16_t major, uint16_t minor, uint32_t lcid);
// Where a program writes its built-in type description for registration: the user's data folder
// ($XDG_DATA_HOME when absolute, else ~/.local/share) + "/ombrix/" + fileName.
std::string UserTypeLibPath(std::string_view fileName);

}  // namespace plat
