// The process's class table, ProgID look-up and activation of in-process server libraries.
#include "plat/automation/ClassFactory.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

#include "plat/automation/Registry.h"

namespace plat {

namespace {

// One registration of a factory for a class. The same CLSID may be registered several times, and
// each registration has its own cookie.
struct ClassEntry {
  vx::Guid Clsid;
  vx::Ref<IClassFactory> Factory;
  uint32_t Cookie;
};

struct ClassTable {
  std::mutex Mu;
  std::vector<ClassEntry> Entries;
  // Cookies start at 1 and only increase, so 0 never names a registration; RegisterClassObject
  // leaves 0 when it fails.
  uint32_t NextCookie = 1;
  LocalServerActivator Activator;
};

ClassTable& Table() {
  static ClassTable table;
  return table;
}

// For example, a GUID g gives the key "HKCR\CLSID\" followed by g.ToString().
std::string ClassKey(const vx::Guid& clsid) { return "HKCR\\CLSID\\" + clsid.ToString(); }

vx::Ref<IClassFactory> FromLibrary(const vx::Guid& clsid, const std::string& path) {
  // RTLD_NODELETE: the library stays mapped for the life of the process.
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!lib) {
    const char* why = ::dlerror();
    throw EOleError("Cannot load \"" + path + "\": " + (why ? why : "unknown error"), CO_E_SERVER_EXEC_FAILURE);
  }
  auto entry = reinterpret_cast<DllGetClassObjectFn>(::dlsym(lib, "DllGetClassObject"));
  if (!entry) throw EOleError("\"" + path + "\" exports no DllGetClassObject", CO_E_SERVER_EXEC_FAILURE);
  vx::IInterface* raw = nullptr;
  HResult hr = entry(&clsid, &IClassFactory::IID, &raw);
  vx::Ref<vx::IInterface> obj(raw);
  if (raw) raw->Release();  // the library handed over a counted reference, now held by obj
  if (Failed(hr)) throw EOleError(HResultMessage(hr), hr);
  // The object is queried rather than cast, so a library that hands back some other interface gets
  // E_NOINTERFACE.
  vx::Ref<IClassFactory> factory = vx::Query<IClassFactory>(obj);
  if (!factory) throw EOleError(HResultMessage(E_NOINTERFACE), E_NOINTERFACE);
  return factory;
}

}  // namespace

HResult RegisterClassObject(const vx::Guid& clsid, vx::Ref<IClassFactory> factory, uint32_t* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!factory) return E_POINTER;
  ClassTable& t = Table();
  std::lock_guard lock(t.Mu);
  *cookie = t.NextCookie++;
  t.Entries.push_back(ClassEntry{clsid, std::move(factory), *cookie});
  return S_OK;
}

HResult RevokeClassObject(uint32_t cookie) {
  vx::Ref<IClassFactory> gone;  // released after the lock
  ClassTable& t = Table();
  std::lock_guard lock(t.Mu);
  for (auto it = t.Entries.begin(); it != t.Entries.end(); ++it) {
    if (it->Cookie == cookie) {
      gone = std::move(it->Factory);
      t.Entries.erase(it);
      return S_OK;
    }
  }
  // A cookie that was never issued, or was already revoked, gives E_INVALIDARG.
  return E_INVALIDARG;
}

LocalServerActivator SetLocalServerActivator(LocalServerActivator activator) {
  ClassTable& t = Table();
  std::lock_guard lock(t.Mu);
  // Returns the previous activator, so a caller can put it back later.
  return std::exchange(t.Activator, std::move(activator));
}

HResult GetClassObject(const vx::Guid& clsid, vx::Ref<IClassFactory>* factory) {
  return SafeCall(
      IClassFactory::IID,
      [&] {
        ClassTable& t = Table();
        LocalServerActivator activator;
        {
          std::lock_guard lock(t.Mu);
          // Searches newest first, so the latest registration of a CLSID wins.
          for (auto it = t.Entries.rbegin(); it != t.Entries.rend(); ++it) {
            if (it->Clsid == clsid) {
              *factory = it->Factory;
              return;
            }
          }
          // The activator is copied while the lock is held. Registry reads, library loading and
          // activation then run without the lock, so their code may call back into the table.
          activator = t.Activator;
        }
        auto store = CurrentAutomationRegistry();
        // The order is a registered object, then an in-process library, then a local server
        // command; an empty value counts as absent.
        if (auto path = store->ReadValue(ClassKey(clsid) + "\\InprocServer32"); path && !path->empty()) {
          *factory = FromLibrary(clsid, *path);
          return;
        }
        if (auto command = store->ReadValue(ClassKey(clsid) + "\\LocalServer32"); command && !command->empty()) {
          if (!activator) throw EOleError(HResultMessage(CO_E_SERVER_EXEC_FAILURE), CO_E_SERVER_EXEC_FAILURE);
          // OleCheck throws on a failing activator result, and a success that produced no factory
          // is also treated as a failure.
          OleCheck(activator(clsid, *command, factory));
          if (!*factory) throw EOleError(HResultMessage(CO_E_SERVER_EXEC_FAILURE), CO_E_SERVER_EXEC_FAILURE);
          return;
        }
        throw EOleError("Class not registered: " + clsid.ToString(), REGDB_E_CLASSNOTREG);
      },
      factory);
}

HResult CLSIDFromProgID(std::string_view progId, vx::Guid* clsid) {
  return SafeCall(
      IClassFactory::IID,
      [&] {
        // Text that parses as a GUID is taken as the CLSID directly, with no registry look-up.
        if (auto g = vx::Guid::TryParse(progId)) {
          *clsid = *g;
          return;
        }
        // A ProgID is a registry key name: no path separators, no empty name.
        if (progId.empty() || progId.find('\\') != std::string_view::npos)
          throw EOleError("Invalid class string", CO_E_CLASSSTRING);
        auto text = CurrentAutomationRegistry()->ReadValue("HKCR\\" + std::string(progId) + "\\CLSID");
        // A missing value and a value that is not a GUID both give CO_E_CLASSSTRING.
        auto g = text ? vx::Guid::TryParse(*text) : std::nullopt;
        if (!g) throw EOleError("Invalid class string: " + std::string(progId), CO_E_CLASSSTRING);
        *clsid = *g;
      },
      clsid);
}

// Name to CLSID, CLSID to factory, then the instance without an outer object; the first failing
// step's code is returned.
HResult CreateObject(std::string_view progIdOrClsid, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  vx::Guid clsid;
  HResult hr = CLSIDFromProgID(progIdOrClsid, &clsid);
  if (Failed(hr)) return hr;
  vx::Ref<IClassFactory> factory;
  hr = GetClassObject(clsid, &factory);
  if (Failed(hr)) return hr;
  return factory->CreateInstance(nullptr, iid, object);
}

HResult RegisterClass(const vx::Guid& clsid, std::string_view progId, std::string_view serverKind,
                      std::string_view serverPath, const ClassRegistrationInfo& info) {
  return SafeCall(IClassFactory::IID, [&] {
    if (serverKind != "InprocServer32" && serverKind != "LocalServer32")
      throw EOleError("Unknown server kind", E_INVALIDARG);
    // Refused before anything is written, so a refused class leaves no keys behind.
    if (progId.find('\\') != std::string_view::npos) throw EOleError("Invalid ProgID", E_INVALIDARG);
    auto store = CurrentAutomationRegistry();
    // Any write error aborts with E_ACCESSDENIED, and values written before it stay in place.
    auto check = [](std::error_code ec) {
      if (ec) throw EOleError("Cannot register the class: " + ec.message(), E_ACCESSDENIED);
    };
    const std::string serverKey = ClassKey(clsid) + "\\" + std::string(serverKind);
    // The server key's value is the library path or command line that GetClassObject reads back.
    check(store->WriteValue(serverKey, serverPath));
    if (!info.threadingModel.empty()) check(store->WriteNamedValue(serverKey, "ThreadingModel", info.threadingModel));
    if (!info.version.empty()) check(store->WriteValue(ClassKey(clsid) + "\\Version", info.version));
    if (info.typeLib) check(store->WriteValue(ClassKey(clsid) + "\\TypeLib", info.typeLib->ToString()));
    // Writes the mapping both ways; the ProgID-to-CLSID value is the one CLSIDFromProgID reads.
    if (!progId.empty()) {
      check(store->WriteValue(ClassKey(clsid) + "\\ProgID", progId));
      check(store->WriteValue("HKCR\\" + std::string(progId) + "\\CLSID", clsid.ToString()));
    }
  });
}

HResult UnregisterClass(const vx::Guid& clsid, std::string_view progId) {
  return SafeCall(IClassFactory::IID, [&] {
    auto store = CurrentAutomationRegistry();
    store->DeleteTree(ClassKey(clsid));
    // A ProgID containing a backslash is skipped, the same rule RegisterClass refuses at write
    // time, so the deletion stays within a single key name.
    if (!progId.empty() && progId.find('\\') == std::string_view::npos)
      store->DeleteTree("HKCR\\" + std::string(progId));
  });
}

}  // namespace plat
