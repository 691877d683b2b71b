// OmbrixWebHost: the smallest browser that loads pages through our WinINet-shaped layer and hosts
// bands (the browser add-on runs inside it).
//
//   OmbrixWebHost [URL]                       a browser window (about:blank without URL)
//   OmbrixWebHost --automation                started for an automation client: no window until a
//                                             client makes a browser and sets Visible
//   OmbrixWebHost --regserver | --unregserver registers (removes) the program as the server of
//                                             "InternetExplorer.Application" and ends
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "plat/automation/Dispatch.h"
#include "plat/browser/WebBrowser.h"
#include "vx/Foundation.h"
#include "vx/Strings.h"
#include "wh/WebHostApp.h"

namespace {

int UpdateRegistration(bool registering) {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  self.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const plat::HResult hr = registering ? wh::RegisterWebHostServer(self) : wh::UnregisterWebHostServer();
  if (plat::Succeeded(hr)) return 0;
  auto record = plat::GetErrorInfo();
  std::fprintf(stderr, "OmbrixWebHost: %s\n",
               record ? vx::WideToUtf8(record->Description).c_str() : plat::HResultMessage(hr).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  vx::InitFoundation();
  plat::RegisterAutomationRuntime();
  plat::browser::RegisterBrowserInterfaces();
  if (args.size() == 2 && (args[1] == "--regserver" || args[1] == "--unregserver"))
    return UpdateRegistration(args[1] == "--regserver");
  const bool forAutomation = args.size() == 2 && args[1] == "--automation";
  if (args.size() > 2 || (args.size() == 2 && args[1].starts_with("--") && !forAutomation)) {
    std::fprintf(stderr, "usage: OmbrixWebHost [URL] | --automation | --regserver | --unregserver\n");
    return 2;
  }

  QApplication app(argc, argv);
  app.setApplicationName("OmbrixWebHost");
  int code = 0;
  {
    wh::WebHostAppOptions options;
    options.ForAutomation = forAutomation;
    wh::TWebHostApp host(options);
    if (std::error_code e = host.Serve()) {
      if (forAutomation) {
        std::fprintf(stderr, "OmbrixWebHost: cannot serve automation clients: %s\n", e.message().c_str());
        return 1;
      }
      std::fprintf(stderr, "OmbrixWebHost: scripts cannot reach this window: %s\n", e.message().c_str());
    }
    if (!forAutomation) {
      wh::THostWindow& window = host.NewWindow(true);
      const std::string url = args.size() == 2 ? args[1] : "about:blank";
      if (plat::Failed(window.Browser().Navigate2(vx::Variant(vx::Utf8ToWide(url)), {}, {}, {}, {}))) {
        auto record = plat::GetErrorInfo();
        std::fprintf(stderr, "OmbrixWebHost: %s\n",
                     record ? vx::WideToUtf8(record->Description).c_str() : "the address cannot be opened");
      }
    }
    code = app.exec();
  }
  return code;
}
