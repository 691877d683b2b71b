// OmbrixWebHost: the smallest browser that loads pages through our WinINet-shaped layer and hosts
// bands (the browser add-on runs inside it).
//
//   OmbrixWebHost [URL]                       a browser window (about:blank without URL); when another
//                                             host serves this user's scripts already, the window
//                                             opens in that host, where scripts reach it
//   OmbrixWebHost --automation                started for an automation client: no window until a
//                                             client makes a browser and sets Visible
//   OmbrixWebHost --regserver | --unregserver registers (removes) the program as the server of
//                                             "InternetExplorer.Application" and ends
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "plat/automation/Dispatch.h"
#include "plat/automation/Remote.h"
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

// Opens a window in the host that serves this user's scripts and navigates it to url, as a script
// would (a new browser, Visible, Navigate2); the window stays when this client goes. An address the
// window refuses is told on standard error, as in a window of this start. False, with the reason on
// standard error, when that host cannot open a window.
bool OpenInServingHost(const std::string& url) {
  try {
    vx::Ref<plat::IClassFactory> factory;
    plat::OleCheck(plat::ConnectToClassServer(plat::browser::CLSID_WebHostApplication, {}, &factory));
    vx::Ref<vx::IInterface> made;
    plat::OleCheck(factory->CreateInstance(nullptr, plat::IDispatch::IID, &made));
    vx::Ref<plat::IDispatch> browser = vx::Query<plat::IDispatch>(made.get());
    if (!browser) throw plat::EOleError("the serving host made no browser", plat::E_NOINTERFACE);
    const auto idOf = [&](std::u16string_view name) {
      const std::u16string_view names[] = {name};
      plat::DispId id = 0;
      plat::OleCheck(browser->GetIDsOfNames(names, std::span<plat::DispId>(&id, 1)));
      return id;
    };
    plat::DispArg visible[] = {vx::Variant(true)};
    const plat::DispId named[] = {plat::DISPID_PROPERTYPUT};
    plat::OleCheck(browser->Invoke(idOf(u"Visible"), plat::DISPATCH_PROPERTYPUT, plat::DispParams{visible, named},
                                   nullptr, nullptr, nullptr));
    try {
      plat::DispArg navigate[] = {vx::Variant(vx::Utf8ToWide(url)), plat::MissingArg(), plat::MissingArg(),
                                  plat::MissingArg(), plat::MissingArg()};
      plat::InvokeOrRaise(*browser, idOf(u"Navigate2"), plat::DISPATCH_METHOD, navigate);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "OmbrixWebHost: %s\n", e.what());
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OmbrixWebHost: the running host cannot open the window: %s\n", e.what());
    return false;
  }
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
      // Another host serves this user's scripts: the window opens there, so that scripts reach it
      // (one of its own here would be out of their reach), and this start ends.
      const std::string url = args.size() == 2 ? args[1] : "about:blank";
      if (e == std::errc::address_in_use && OpenInServingHost(url)) return 0;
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
