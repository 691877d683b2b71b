// The library IEOmbrixV3: the four entry points of an in-process server and the library's start-up.
//
// Loading the library does nothing but bind symbols (no static initialiser runs work). The start-up
// runs once, at the first entry point called, on the host's UI thread after its QApplication exists:
// the automation side (the band's class text, the add-on object's factory), then the capture side
// (the process's capture controller and its queue name, the band's registration data and factory).
// The first band made builds the add-on's object graph (ieband/AddonGraph.h: the model's and the
// views' add-on edition, the update module in add-on mode...) around that controller. The library
// is never unloaded (DllCanUnloadNow answers S_FALSE while anything of it lives, and the runtime
// never unloads libraries anyway).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "ieband/AddonGraph.h"
#include "ieband/OmbrixAddon.h"
#include "oa/AutoObjects.h"
#include "oa/OmbrixTypeLib.h"
#include "plat/automation/Registry.h"
#include "plat/automation/TypeLib.h"
#include "plat/browser/WebBrowser.h"
#include "vx/Foundation.h"
#include "vx/NoDestructor.h"
#include "vx/Strings.h"
#include "vx/Trace.h"
#include "wi/Model.h"
#include "wi/OmbrixType.h"
#ifdef OMBRIX_ADDON_CORE
#include "addon/AddinOmbrixType.h"
#endif

#define IEOMBRIX_API extern "C" __attribute__((visibility("default")))

namespace ieband {
namespace {

struct Library {
  std::once_flag Started;
  vx::Ref<THttpAutoObjectFactory> AddonFactory;
  vx::Ref<TDeskBandFactory> BandFactory;
  vx::Ref<wi::IwiOmbrixType> Controller;
  std::optional<TAddonGraph> Graph;
};
Library& Lib() {
  static vx::NoDestructor<Library> lib;
  return *lib;
}

// Until the add-on's capture core is part of the library, the band shows what its store holds and
// captures nothing.
class TBandOnlyOmbrixType final : public vx::TInterfacedObject, public virtual wi::IwiOmbrixType {
 public:
  vx::Ref<wi::IwiRequestMgr> GetRequestMgr() override { return store_; }
  void Start(int32_t) override {}
  void Stop(int32_t) override {}
  void Clear() override { store_->Clear(); }

 private:
  vx::Ref<wi::IwiRequestMgr> store_ = wi::NewMemoryRequestMgr();
};

void StartLibrary() {
  std::call_once(Lib().Started, [] {
    vx::InitFoundation();
    wi::InitModel();
    plat::RegisterAutomationRuntime();
    oa::RegisterAutomationObjects();
    plat::browser::RegisterBrowserInterfaces();
    // The automation unit.
    SetBandCLSIDText(CLSID_OmbrixBand.ToString());
    Lib().AddonFactory = vx::MakeRef<THttpAutoObjectFactory>();
    // The library's main block.
#ifdef OMBRIX_ADDON_CORE
    Lib().Controller = vx::MakeRef<addon::TwiAddinOmbrixType>();
    addon::SetNotifyIPCQueueName(addon::AddinQueueName(::getpid()));
#else
    Lib().Controller = vx::MakeRef<TBandOnlyOmbrixType>();
#endif
    SetupBandRegInfo();
    Lib().BandFactory = CreateOmbrixBandFactory();
  });
}

// The rest of the graph needs the host's application object: made when the first band is.
void StartViews() {
  if (!Lib().Graph) Lib().Graph.emplace(Lib().Controller);
}

// The band factory, which prepares the views before its first band.
class TBandFactoryGate final : public vx::TInterfacedObject, public plat::IClassFactory {
 public:
  plat::HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override {
    StartViews();
    return Lib().BandFactory->CreateInstance(outer, iid, object);
  }
  plat::HResult LockServer(bool lock) override { return Lib().BandFactory->LockServer(lock); }
};

std::string LibraryPath() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&StartLibrary), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  return ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

plat::HResult Report(plat::HResult hr) {
  if (plat::Failed(hr))
    if (auto record = plat::GetErrorInfo()) {
      vx::Trace("IEOmbrixV3 registration: " + vx::WideToUtf8(record->Description));
      plat::SetErrorInfo(record);
    }
  return hr;
}

// Where the shared library "Ombrix.tlb" is looked for beside the library: installed (<libdir>/ombrix
// beside <datadir>/ombrix), then the build's <build>/share.
std::vector<std::string> SharedTypeLibCandidates(const std::string& dir) {
  return {dir + "/" OMBRIX_DATA_FROM_INSTALLED_LIBRARY "/Ombrix.tlb", dir + "/../share/ombrix/Ombrix.tlb",
          dir + "/../../share/Ombrix.tlb"};
}

std::string DirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The stand-alone program's class (its objects are described by the shared library too).
constexpr char kStandAloneProgId[] = "OmbrixStd.OmbrixStandAlone";  // verbatim

}  // namespace
}  // namespace ieband

using namespace ieband;

IEOMBRIX_API plat::HResult DllGetClassObject(const vx::Guid* clsid, const vx::Guid* iid, vx::IInterface** out) {
  if (!clsid || !iid || !out) return plat::E_POINTER;
  *out = nullptr;
  StartLibrary();
  vx::Ref<plat::IClassFactory> factory;
  if (*clsid == CLSID_OmbrixBand)
    factory = vx::MakeRef<TBandFactoryGate>();
  else if (*clsid == CLSID_OmbrixAddOn)
    factory = Lib().AddonFactory;
  else
    return plat::CLASS_E_CLASSNOTAVAILABLE;
  vx::Ref<vx::IInterface> answer = plat::QueryInterface(static_cast<plat::IClassFactory*>(factory.get()), *iid);
  if (!answer) return plat::E_NOINTERFACE;
  *out = answer.detach();
  return plat::S_OK;
}

IEOMBRIX_API plat::HResult DllCanUnloadNow() {
  // Qt objects and thread-local state of this library must never be unloaded while the host runs.
  return plat::S_FALSE;
}

// Registers every class of the library: the band (its class keys and toolbar button) and the
// add-on object (its class, ProgID, versioned ProgID and type library; and the add-on's server
// program beside the library when it is there, for scripts in other processes). The shared library
// "Ombrix.tlb" the band's capture object is described by is registered too when it is found.
IEOMBRIX_API plat::HResult DllRegisterServer() {
  StartLibrary();
  return Report(plat::SafeCall(plat::IClassFactory::IID, [] {
    const std::string lib = LibraryPath();
    const std::string dir = DirOf(lib);
    RegistryRoots roots;
    try {
      Lib().BandFactory->UpdateRegistry(true, lib, roots);
    } catch (const std::exception& e) {
      throw plat::EOleError(e.what(), plat::E_ACCESSDENIED);
    }
    const std::string server = dir + "/IEOmbrixServer";
    RegisterAddOnClass(lib, DefaultIEOmbrixTypeLibPath(), IsFile(server) ? server : std::string());
    for (const std::string& candidate : SharedTypeLibCandidates(dir))
      if (IsFile(candidate)) {
        plat::OleCheck(oa::RegisterOmbrixTypeLib(candidate));
        break;
      }
  }));
}

IEOMBRIX_API plat::HResult DllUnregisterServer() {
  StartLibrary();
  return Report(plat::SafeCall(plat::IClassFactory::IID, [] {
    RegistryRoots roots;
    try {
      Lib().BandFactory->UpdateRegistry(false, LibraryPath(), roots);
    } catch (const std::exception& e) {
      throw plat::EOleError(e.what(), plat::E_ACCESSDENIED);
    }
    UnregisterAddOnClass(DefaultIEOmbrixTypeLibPath());
    // The shared library registered above goes too, unless it names another file or the stand-alone
    // program's class, whose objects are described by it, is still registered.
    plat::OleCheck(
        oa::UnregisterOmbrixTypeLibUnlessUsed(SharedTypeLibCandidates(DirOf(LibraryPath())), {kStandAloneProgId}));
  }));
}
