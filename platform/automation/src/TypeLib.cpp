// Type descriptions: parsing the JSON form, the loaded library objects, registration and look-up.
#include "plat/automation/TypeLib.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "plat/automation/Registry.h"
#include "vx/Format.h"

namespace plat {

namespace {

using Json = nlohmann::json;

// Every parse or load failure raises with TYPE_E_CANTLOADLIBRARY and a "Type library: " prefix.
[[noreturn]] void Bad(const std::string& reason) {
  throw EOleError("Type library: " + reason, TYPE_E_CANTLOADLIBRARY);
}

// Compares case-insensitively for ASCII letters only; all other bytes, UTF-8 sequences included,
// must match exactly. So "add" equals "ADD", but accented letters differing in case do not match.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

// One row of the table that maps a type name used in descriptions to its variant type code.
struct TypeRow {
  const char* Name;
  uint16_t Code;
};
// IsBuiltinType and VarTypeOfTypeName both scan this table, so a row added here is at once valid
// in descriptions and mapped to its code. Names are matched case-sensitively.
constexpr TypeRow kTypes[] = {
    {"void", vx::varEmpty},       {"bool", vx::varBoolean},   {"short", vx::varSmallint},
    {"int", vx::varInteger},      {"unsigned", vx::varLongWord}, {"double", vx::varDouble},
    {"date", vx::varDate},        {"currency", vx::varCurrency}, {"bstr", vx::varOleStr},
    {"variant", vx::varVariant},  {"unknown", vx::varUnknown}, {"dispatch", vx::varDispatch},
    {"bytes", vx::varArray | vx::varByte},
};

bool IsBuiltinType(std::string_view t) {
  for (const TypeRow& r : kTypes)
    if (t == r.Name) return true;
  return false;
}

// Reads a required GUID member; an absent, non-text or unparsable value raises with the key or the
// text in the message.
vx::Guid GuidField(const Json& o, const char* key) {
  if (!o.contains(key) || !o[key].is_string()) Bad(std::string("missing \"") + key + "\"");
  auto g = vx::Guid::TryParse(o[key].get<std::string>());
  if (!g) Bad("malformed GUID " + o[key].get<std::string>());
  return *g;
}

// An absent key yields fallback, but a present key that is not text raises rather than falling
// back.
std::string StringField(const Json& o, const char* key, std::string fallback = {}) {
  if (!o.contains(key)) return fallback;
  if (!o[key].is_string()) Bad(std::string("\"") + key + "\" is not a string");
  return o[key].get<std::string>();
}

// Accepts exactly "major.minor": "2.5" gives {2, 5}. For "2" sscanf returns 1 and for "2.5x" it
// returns 3, so both raise, as does any part above 65535.
std::pair<uint16_t, uint16_t> ParseVersion(const std::string& v) {
  unsigned major = 0, minor = 0;
  char tail = 0;
  if (std::sscanf(v.c_str(), "%u.%u%c", &major, &minor, &tail) != 2 || major > 0xFFFF || minor > 0xFFFF)
    Bad("malformed version \"" + v + "\"");
  return {static_cast<uint16_t>(major), static_cast<uint16_t>(minor)};
}

// Kind names come from MemberKindName, so parsing and printing share one set of spellings; an
// unknown name raises.
MemberKind ParseKind(const std::string& k) {
  for (MemberKind m : {MemberKind::Method, MemberKind::PropGet, MemberKind::PropPut, MemberKind::PropPutRef})
    if (k == MemberKindName(m)) return m;
  Bad("unknown member kind \"" + k + "\"");
}

// Reads the JSON literal into a Variant first, with integers as 64-bit, then converts it to the
// parameter's declared type. A default of 1 for a "double" parameter is therefore stored as a
// double, while a "variant" parameter keeps the raw value. Conversion errors are reported as load
// failures.
vx::Variant DefaultOf(const Json& j, const std::string& type) {
  vx::Variant raw;
  if (j.is_boolean()) {
    raw = vx::Variant(j.get<bool>());
  } else if (j.is_number_integer()) {
    raw = vx::Variant(j.get<int64_t>());
  } else if (j.is_number()) {
    raw = vx::Variant(j.get<double>());
  } else if (j.is_string()) {
    raw = vx::Variant(vx::Utf8ToWide(j.get<std::string>()));
  } else {
    Bad("default of a " + type + " parameter is not a number, text or Boolean");
  }
  uint16_t code = VarTypeOfTypeName(type);
  if (code == vx::varVariant) return raw;
  try {
    return vx::VarAsType(raw, code);
  } catch (const std::exception& e) {
    Bad("default does not convert to " + type + ": " + e.what());
  }
}

// Builds the whole description and raises on the first problem, so a caller gets either a complete
// TypeLibDesc or nothing. All interfaces are read before any type is checked, so members may name
// interfaces declared later in the text.
std::shared_ptr<TypeLibDesc> Parse(std::string_view text) {
  Json root = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // Parsing without exceptions yields a discarded value on bad JSON, which is reported like a root
  // that is not an object.
  if (root.is_discarded() || !root.is_object()) Bad("not a JSON object");
  auto lib = std::make_shared<TypeLibDesc>();
  lib->Name = StringField(root, "name");
  lib->LibId = GuidField(root, "libid");
  std::tie(lib->Major, lib->Minor) = ParseVersion(StringField(root, "version", "1.0"));
  if (root.contains("lcid")) {
    if (!root["lcid"].is_number_unsigned()) Bad("\"lcid\" is not a number");
    lib->Lcid = root["lcid"].get<uint32_t>();
  }
  if (root.contains("imports")) {
    for (const Json& imp : root["imports"]) {
      lib->Imports.emplace_back(GuidField(imp, "libid"), StringField(imp, "version", "1.0"));
    }
  }
  // Both sections share one loop. An interface listed under "dispinterfaces" is dispatch-only
  // whatever its own flag says.
  for (const char* section : {"interfaces", "dispinterfaces"}) {
    if (!root.contains(section)) continue;
    if (!root[section].is_array()) Bad(std::string("\"") + section + "\" is not a list");
    for (const Json& ji : root[section]) {
      InterfaceDesc d;
      d.Name = StringField(ji, "name");
      if (d.Name.empty()) Bad("an interface without a name");
      d.Iid = GuidField(ji, "iid");
      d.DispatchOnly = std::string_view(section) == "dispinterfaces" || ji.value("dispatchOnly", false);
      // Dual defaults to true, but a dispatch-only interface is never dual.
      d.Dual = !d.DispatchOnly && ji.value("dual", true);
      d.Parent = StringField(ji, "parent", "IDispatch");
      // Duplicates are found by IID, or by case-insensitive name, among the interfaces read so far
      // in either section.
      if (lib->FindInterface(d.Iid) || lib->FindInterface(d.Name)) Bad("interface " + d.Name + " declared twice");
      for (const Json& jm : ji.value("members", Json::array())) {
        MemberDesc m;
        m.Name = StringField(jm, "name");
        if (m.Name.empty()) Bad("a member of " + d.Name + " without a name");
        if (!jm.contains("dispid") || !jm["dispid"].is_number_integer()) Bad(d.Name + "." + m.Name + ": no dispid");
        m.Id = jm["dispid"].get<int32_t>();
        m.Kind = ParseKind(StringField(jm, "kind", "method"));
        m.Result = StringField(jm, "ret", "void");
        m.Restricted = jm.value("restricted", false);
        for (const Json& jp : jm.value("params", Json::array())) {
          ParamDesc p;
          p.Name = StringField(jp, "name");
          p.Type = StringField(jp, "type", "variant");
          p.Flags = 0;
          // Flags default to ["in"]. A flag that is not text becomes the empty string and so
          // raises as unknown.
          for (const Json& f : jp.value("flags", Json::array({"in"}))) {
            std::string flag = f.is_string() ? f.get<std::string>() : std::string();
            if (flag == "in") p.Flags |= pfIn;
            else if (flag == "out") p.Flags |= pfOut;
            else if (flag == "optional") p.Flags |= pfOptional;
            else Bad(d.Name + "." + m.Name + ": unknown flag \"" + flag + "\"");
          }
          // Any default value makes the parameter optional, even without that flag.
          if (jp.contains("default")) {
            p.Default = DefaultOf(jp["default"], p.Type);
            p.Flags |= pfOptional;
          }
          m.Params.push_back(std::move(p));
        }
        // Members clash only when they have the same kind and share a dispid or a name. A propget
        // and a propput of one property may therefore use the same name and dispid.
        for (const MemberDesc& other : d.Members) {
          if (other.Kind == m.Kind && (other.Id == m.Id || SameText(other.Name, m.Name)))
            Bad(d.Name + "." + m.Name + " declared twice");
        }
        d.Members.push_back(std::move(m));
      }
      lib->Interfaces.push_back(std::move(d));
    }
  }
  // Types name built-in types or interfaces of this library (imported names are checked where the
  // importing library is loaded with its imports).
  auto checkType = [&](const std::string& owner, const std::string& t) {
    // Built-in names are matched case-sensitively, while interface names of this library are
    // matched case-insensitively.
    if (IsBuiltinType(t) || lib->FindInterface(t) || !lib->Imports.empty()) return;
    Bad(owner + ": unknown type \"" + t + "\"");
  };
  for (const InterfaceDesc& d : lib->Interfaces) {
    for (const MemberDesc& m : d.Members) {
      checkType(d.Name + "." + m.Name, m.Result);
      for (const ParamDesc& p : m.Params) checkType(d.Name + "." + m.Name, p.Type);
    }
  }
  // Coclasses are copied as given; their default and source interface names are not looked up
  // here.
  for (const Json& jc : root.value("coclasses", Json::array())) {
    CoClassDesc c;
    c.Name = StringField(jc, "name");
    c.Clsid = GuidField(jc, "clsid");
    c.DefaultInterface = StringField(jc, "default");
    c.Source = StringField(jc, "source");
    lib->CoClasses.push_back(std::move(c));
  }
  return lib;
}

class TypeLib;

// Describes one interface of a TypeLib and keeps both the library object and the shared
// description alive.
class TypeInfo final : public vx::TInterfacedObject, public ITypeInfo {
 public:
  TypeInfo(vx::Ref<ITypeLib> lib, std::shared_ptr<const TypeLibDesc> desc, const InterfaceDesc& intf)
      : lib_(std::move(lib)), desc_(std::move(desc)), intf_(intf) {}
  const InterfaceDesc& Desc() const override { return intf_; }
  std::shared_ptr<const TypeLibDesc> LibDesc() const override { return desc_; }
  vx::Ref<ITypeLib> GetContainingTypeLib() override { return lib_; }
  // Maps a member name, then its parameter names, to ids; ids must be at least as long as names,
  // and every slot starts as DISPID_UNKNOWN. For Add(a, b) with dispid 1, names ["Add", "a"] give
  // [1, 0]. An unknown member name returns DISP_E_UNKNOWNNAME at once. An unknown parameter name
  // leaves its slot DISPID_UNKNOWN and returns the same code, with the other slots still filled.
  HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<DispId> ids) override {
    if (ids.size() < names.size()) return E_INVALIDARG;
    if (names.empty()) return S_OK;
    HResult hr = S_OK;
    std::fill(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(names.size()), DISPID_UNKNOWN);
    std::string member = vx::WideToUtf8(names[0]);
    // The id comes from the first member of that name, whatever its kind.
    std::optional<DispId> id = intf_.IdOfName(member);
    if (!id) return DISP_E_UNKNOWNNAME;
    ids[0] = *id;
    // Parameter names: positions in the first member of that name that declares parameters.
    const MemberDesc* m = nullptr;
    for (const MemberDesc& c : intf_.Members)
      if (SameText(c.Name, member) && (!m || m->Params.empty())) m = &c;
    for (size_t i = 1; i < names.size(); ++i) {
      std::string pn = vx::WideToUtf8(names[i]);
      for (size_t p = 0; m && p < m->Params.size(); ++p)
        if (SameText(m->Params[p].Name, pn)) ids[i] = static_cast<DispId>(p);
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

 private:
  vx::Ref<ITypeLib> lib_;
  std::shared_ptr<const TypeLibDesc> desc_;
  // Refers into the interface list of the description held by desc_, so it stays valid as long as
  // this object holds desc_.
  const InterfaceDesc& intf_;
};

class TypeLib final : public vx::TInterfacedObject, public ITypeLib {
 public:
  explicit TypeLib(std::shared_ptr<const TypeLibDesc> desc) : desc_(std::move(desc)) {}
  const TypeLibDesc& Desc() const override { return *desc_; }
  // Looks the interface up by IID only; a missing one raises TYPE_E_ELEMENTNOTFOUND inside
  // SafeCall. The new TypeInfo holds a reference to this library.
  HResult GetTypeInfoOfGuid(const vx::Guid& iid, vx::Ref<ITypeInfo>* info) override {
    return SafeCall(
        ITypeLib::IID,
        [&] {
          const InterfaceDesc* d = desc_->FindInterface(iid);
          if (!d) throw EOleError("Element not found: " + iid.ToString(), TYPE_E_ELEMENTNOTFOUND);
          *info = vx::MakeRef<TypeInfo>(vx::Ref<ITypeLib>(this), desc_, *d);
        },
        info);
  }

 private:
  std::shared_ptr<const TypeLibDesc> desc_;
};

// Parsed files by path; a file is read again when its size or modification time changes.
struct CachedFile {
  // Size and MTime are compared with the file's current stat result to decide whether Desc is
  // still current.
  off_t Size = 0;
  timespec MTime{};
  std::shared_ptr<const TypeLibDesc> Desc;
};
// Guards the map only; reading and parsing run outside it.
std::mutex gCacheMu;
std::map<std::string, CachedFile>& Cache() {
  static std::map<std::string, CachedFile> cache;
  return cache;
}

// Returns the cached description while the file's size and modification time, to the nanosecond,
// are unchanged; otherwise it reads and parses the file again. Only regular files are accepted.
// The lock is not held while reading, so two threads loading one changed path may both parse it,
// and the later store replaces the earlier one.
std::shared_ptr<const TypeLibDesc> LoadFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Bad("cannot open \"" + path + "\"");
  {
    std::lock_guard lock(gCacheMu);
    auto it = Cache().find(path);
    if (it != Cache().end() && it->second.Size == st.st_size && it->second.MTime.tv_sec == st.st_mtim.tv_sec &&
        it->second.MTime.tv_nsec == st.st_mtim.tv_nsec)
      return it->second.Desc;
  }
  // The size cap is checked against the stat result before anything is read.
  constexpr off_t kMaxSize = 16 << 20;  // a description is a few hundred kilobytes at most
  if (st.st_size > kMaxSize) Bad("\"" + path + "\" is too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) Bad("cannot open \"" + path + "\"");
  std::ostringstream text;
  text << in.rdbuf();
  std::shared_ptr<const TypeLibDesc> desc = Parse(text.str());
  std::lock_guard lock(gCacheMu);
  // The stat taken before reading is what gets stored, so a change made while the file was being
  // read shows up as a mismatch on the next load.
  Cache()[path] = CachedFile{st.st_size, st.st_mtim, desc};
  return desc;
}

}  // namespace

// These spellings are the ones ParseKind accepts in descriptions.
const char* MemberKindName(MemberKind kind) {
  switch (kind) {
    case MemberKind::Method: return "method";
    case MemberKind::PropGet: return "propget";
    case MemberKind::PropPut: return "propput";
    case MemberKind::PropPutRef: return "propputref";
  }
  return "?";
}

// Matches id and kind together, since the get and put members of one property may share a dispid.
const MemberDesc* InterfaceDesc::Find(DispId id, MemberKind kind) const {
  for (const MemberDesc& m : Members)
    if (m.Id == id && m.Kind == kind) return &m;
  return nullptr;
}

// Returns the first member with that name in declaration order, ignoring kind.
std::optional<DispId> InterfaceDesc::IdOfName(std::string_view name) const {
  for (const MemberDesc& m : Members)
    if (SameText(m.Name, name)) return m.Id;
  return std::nullopt;
}

const InterfaceDesc* TypeLibDesc::FindInterface(const vx::Guid& iid) const {
  for (const InterfaceDesc& d : Interfaces)
    if (d.Iid == iid) return &d;
  return nullptr;
}

const InterfaceDesc* TypeLibDesc::FindInterface(std::string_view name) const {
  for (const InterfaceDesc& d : Interfaces)
    if (SameText(d.Name, name)) return &d;
  return nullptr;
}

const CoClassDesc* TypeLibDesc::FindCoClass(const vx::Guid& clsid) const {
  for (const CoClassDesc& c : CoClasses)
    if (c.Clsid == clsid) return &c;
  return nullptr;
}

// Uses an exact, case-sensitive match against the built-in table; any other name is taken as an
// interface name.
uint16_t VarTypeOfTypeName(std::string_view type) {
  for (const TypeRow& r : kTypes)
    if (type == r.Name) return r.Code;
  return vx::varDispatch;  // the interfaces of automation libraries are dispatch interfaces
}

std::shared_ptr<const TypeLibDesc> ParseTypeLib(std::string_view json) { return Parse(json); }

// XDG_DATA_HOME counts only when it is an absolute path. Otherwise HOME plus /.local/share is
// used, and with HOME unset the folder becomes "/.local/share".
std::string UserTypeLibPath(std::string_view fileName) {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string folder;
  if (data && *data == '/') {
    folder = data;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home ? home : "") + "/.local/share";
  }
  return folder + "/ombrix/" + std::string(fileName);
}

// The key combines libid, version and locale, so version 1.0 with locale 0 ends in \1.0\0\linux64
// under the library's GUID.
std::string TypeLibKey(const vx::Guid& libid, uint16_t major, uint16_t minor, uint32_t lcid) {
  return vx::Format("HKCR\\TypeLib\\%s\\%u.%u\\%u\\linux64", libid.ToString(), unsigned(major), unsigned(minor),
                    unsigned(lcid));
}

// Loads through the same path cache as LoadRegTypeLib and RegisterTypeLib, so repeated loads of an
// unchanged file share one description.
HResult LoadTypeLib(const std::string& path, vx::Ref<ITypeLib>* lib) {
  return SafeCall(ITypeLib::IID, [&] { *lib = vx::MakeRef<TypeLib>(LoadFile(path)); }, lib);
}

// Parses the text directly, without the file cache.
HResult LoadTypeLibFromText(std::string_view json, vx::Ref<ITypeLib>* lib) {
  return SafeCall(ITypeLib::IID, [&] { *lib = vx::MakeRef<TypeLib>(Parse(json)); }, lib);
}

// Resolves the path stored under exactly that key; an absent or empty value raises
// TYPE_E_LIBNOTREGISTERED.
HResult LoadRegTypeLib(const vx::Guid& libid, uint16_t major, uint16_t minor, uint32_t lcid, vx::Ref<ITypeLib>* lib) {
  return SafeCall(
      ITypeLib::IID,
      [&] {
        std::optional<std::string> path = CurrentAutomationRegistry()->ReadValue(TypeLibKey(libid, major, minor, lcid));
        if (!path || path->empty())
          throw EOleError(vx::Format("Library not registered: %s %u.%u", libid.ToString(), unsigned(major),
                                     unsigned(minor)),
                          TYPE_E_LIBNOTREGISTERED);
        std::shared_ptr<const TypeLibDesc> desc = LoadFile(*path);
        // The file at the registered path must still be that library in that version.
        if (desc->LibId != libid || desc->Major != major || desc->Minor < minor)
          Bad("\"" + *path + "\" is not the registered library " + libid.ToString());
        *lib = vx::MakeRef<TypeLib>(std::move(desc));
      },
      lib);
}

// Loads the file before writing, so only a description that parses is registered. It is stored
// under the libid, version and locale read from the file, and the stored value is the path as
// given.
HResult RegisterTypeLib(const std::string& path) {
  return SafeCall(ITypeLib::IID, [&] {
    std::shared_ptr<const TypeLibDesc> desc = LoadFile(path);
    std::error_code ec =
        CurrentAutomationRegistry()->WriteValue(TypeLibKey(desc->LibId, desc->Major, desc->Minor, desc->Lcid), path);
    if (ec) throw EOleError("Cannot register the type library: " + ec.message(), E_ACCESSDENIED);
  });
}

// Removes the whole key for that library version and locale; the description file itself is not
// touched.
HResult UnRegisterTypeLib(const vx::Guid& libid, uint16_t major, uint16_t minor, uint32_t lcid) {
  return SafeCall(ITypeLib::IID, [&] {
    std::error_code ec = CurrentAutomationRegistry()->DeleteTree(TypeLibKey(libid, major, minor, lcid));
    if (ec) throw EOleError("Cannot unregister the type library: " + ec.message(), E_ACCESSDENIED);
  });
}

}  // namespace plat
