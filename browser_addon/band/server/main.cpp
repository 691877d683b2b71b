// IEOmbrixServer: the add-on object's server for scripts in other processes.
//
//   IEOmbrixServer --automation                  started by activation: serves "IEOmbrix.OmbrixAddOn"
//                                                at its per-user socket and ends with its last client,
//                                                or when its starter died while nobody is connected
//   IEOmbrixServer --regserver | --unregserver   runs the registration of libIEOmbrixV3.so beside it
//
// The add-on object is an in-process class of the library; a script that is no C++ program (our
// Python client) reaches it through this server, which makes the objects in its own process. While
// idle it serves its clients and the events of the browsers its objects hold.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ieband/BandRegInfo.h"
#include "ieband/OmbrixAddon.h"
#include "oa/AutoObjects.h"
#include "plat/automation/Remote.h"
#include "plat/automation/ServerLoop.h"
#include "plat/browser/WebBrowser.h"
#include "vx/Foundation.h"
#include "vx/Strings.h"
#include "wi/Model.h"

namespace {

std::string ProgramDir() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

int RunRegistration(bool registering) {
  const std::string lib = ProgramDir() + "/libIEOmbrixV3.so";
  void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    std::fprintf(stderr, "IEOmbrixServer: cannot load %s: %s\n", lib.c_str(), ::dlerror());
    return 1;
  }
  using Entry = plat::HResult (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, registering ? "DllRegisterServer" : "DllUnregisterServer"));
  if (!entry) {
    std::fprintf(stderr, "IEOmbrixServer: %s has no registration entry\n", lib.c_str());
    return 1;
  }
  const plat::HResult hr = entry();
  if (plat::Succeeded(hr)) return 0;
  std::fprintf(stderr, "IEOmbrixServer: registration failed: %s\n", plat::HResultMessage(hr).c_str());
  return 1;
}

// starter: the process that started this one (its parent at start), normally the client that
// connects next.
int Serve(pid_t starter) {
  plat::InstallRemoteActivator();
  plat::AutomationServer server;
  if (std::error_code e = server.ServeClass(ieband::CLSID_OmbrixAddOn, vx::MakeRef<ieband::THttpAutoObjectFactory>())) {
    std::fprintf(stderr, "IEOmbrixServer: cannot serve the add-on object: %s\n", e.message().c_str());
    return 1;
  }
  const plat::StarterWatch starterWatch(starter);
  bool done = false;
  server.SetOnLastClientGone([&done] { done = true; });
  while (!done) {
    server.PollOnce(20);
    ieband::PumpLiveAddons();
    // A starter that died before it connected never comes: with nobody else connected the server
    // would wait for ever. (Once a client came, the last one leaving ends it as above.)
    if (starterWatch.Abandoned(server, false)) done = true;
  }
  server.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t starter = ::getppid();
  const std::string arg = argc == 2 ? argv[1] : "";
  if (arg == "--regserver" || arg == "--unregserver") return RunRegistration(arg == "--regserver");
  if (arg != "--automation") {
    std::fprintf(stderr, "usage: IEOmbrixServer --automation | --regserver | --unregserver\n");
    return 2;
  }
  vx::InitFoundation();
  wi::InitModel();
  plat::RegisterAutomationRuntime();
  oa::RegisterAutomationObjects();
  plat::browser::RegisterBrowserInterfaces();
  ieband::SetBandCLSIDText(ieband::CLSID_OmbrixBand.ToString());
  return Serve(starter);
}
