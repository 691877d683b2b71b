// The web host program: its browser windows, its automation class ("InternetExplorer.Application"
// on this host, plat/browser/WebBrowser.h) and its registration.
//
// Every start serves the class at its per-user socket (a second program that finds the socket taken
// only opens its own window). A client's create makes a new browser window, hidden until the client
// sets Visible. The program ends when its last window closed (Quit or its user), and, when started
// for automation, also when its last client went while no window is visible.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "plat/automation/ClassFactory.h"
#include "plat/automation/Remote.h"
#include "wh/HostWindow.h"

namespace wh {

struct WebHostAppOptions {
  bool ForAutomation = false;  // started by activation: no window of its own
  BrowserOptions Browser;
};

class TWebHostApp final : public QObject {
 public:
  // Needs the QApplication.
  explicit TWebHostApp(WebHostAppOptions options);
  ~TWebHostApp() override;

  // A new browser window; shown when visible.
  THostWindow& NewWindow(bool visible);
  // Serves the class; address_in_use when another program serves it.
  std::error_code Serve();
  size_t WindowCount() const { return windows_.size(); }
  const std::vector<std::unique_ptr<THostWindow>>& Windows() const { return windows_; }
  plat::AutomationServer* Server() { return server_.get(); }
  // Closes every window and the server, and ends the event loop.
  void Shutdown();

 private:
  void WindowClosed(THostWindow* window);
  void QuitWhenIdle();

  WebHostAppOptions options_;
  std::shared_ptr<BrowserEnvironment> env_;
  std::vector<std::unique_ptr<THostWindow>> windows_;
  std::unique_ptr<plat::AutomationServer> server_;
  QObject* notifierParent_ = nullptr;
};

// The class factory served to clients: each object is the browser of a new hidden window.
class TWebHostFactory final : public vx::TInterfacedObject, public plat::IClassFactory {
 public:
  explicit TWebHostFactory(TWebHostApp& app) : app_(app) {}
  plat::HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override;
  plat::HResult LockServer(bool) override { return plat::S_OK; }

 private:
  TWebHostApp& app_;
};

// --regserver / --unregserver: the class with this program as its LocalServer32, its ProgID.
plat::HResult RegisterWebHostServer(const std::string& programPath);
plat::HResult UnregisterWebHostServer();

}  // namespace wh
