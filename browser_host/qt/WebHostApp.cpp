/*
 * Owns the shared browser environment, the host windows and the automation server. The environment
 * posts work to the UI thread as queued calls on this object. Each window reports its close
 * through a queued callback that removes and deletes it, and when the last window goes, exit is
 * queued on the event loop. Serve registers the class factory, and each create adds a hidden
 * window and hands out its browser.
 */
#include "wh/WebHostApp.h"

#include <QApplication>

#include "plat/automation/QtServerLoop.h"
#include "plat/browser/WebBrowser.h"

namespace wh {

namespace pb = plat::browser;

TWebHostApp::TWebHostApp(WebHostAppOptions options) : options_(std::move(options)) {
  env_ = std::make_shared<BrowserEnvironment>(options_.Browser, [this](std::function<void()> fn) {
    // The queued call runs on this object's thread; calls still queued when this object is
    // destroyed are dropped by Qt.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  });
}

TWebHostApp::~TWebHostApp() {
  // Posting stops first. The server is closed next, so clients' objects go before the windows they
  // reach.
  env_->Stop();
  // Clients' objects go before the windows they reach.
  if (server_) server_->Close();
  server_.reset();
  delete notifierParent_;
  // Windows are moved out first, so windows_ is already empty while their destructors run.
  std::vector<std::unique_ptr<THostWindow>> windows;
  windows.swap(windows_);
  windows.clear();
}

THostWindow& TWebHostApp::NewWindow(bool visible) {
  auto window = std::make_unique<THostWindow>(env_);
  THostWindow* w = window.get();
  // The callback holds a raw pointer; WindowClosed looks it up first, so a call for a window
  // already removed does nothing.
  w->SetOnClosed(this, [this, w] { WindowClosed(w); });
  windows_.push_back(std::move(window));
  if (visible) w->show();
  return *w;
}

void TWebHostApp::WindowClosed(THostWindow* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; });
  if (it == windows_.end()) return;
  // The window is erased from the list before it is destroyed.
  std::unique_ptr<THostWindow> gone = std::move(*it);
  windows_.erase(it);
  gone.reset();
  if (windows_.empty()) QuitWhenIdle();
}

void TWebHostApp::QuitWhenIdle() {
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

std::error_code TWebHostApp::Serve() {
  auto server = std::make_unique<plat::AutomationServer>();
  notifierParent_ = new QObject;
  plat::AutomationServer* s = server.get();
  // notifierParent_ is kept until the destructor, even when ServeClass below fails.
  plat::ServeFromQtLoop(*s, *notifierParent_);
  if (options_.ForAutomation)
    plat::QuitWhenLastClientGone(*s, [this] {
      return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->isVisible(); });
    });
  // On failure the local server is destroyed and server_ stays empty.
  if (std::error_code e = s->ServeClass(pb::CLSID_WebHostApplication, vx::MakeRef<TWebHostFactory>(*this))) return e;
  server_ = std::move(server);
  return {};
}

void TWebHostApp::Shutdown() {
  // Only the browsers close here; the windows remain until the queued exit and the destructor.
  for (auto& w : windows_) w->Browser().Close();
  QuitWhenIdle();
}

plat::HResult TWebHostFactory::CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) {
  if (!object) return plat::E_POINTER;
  *object = nullptr;
  if (outer) return plat::CLASS_E_NOAGGREGATION;
  THostWindow& window = app_.NewWindow(false);
  *object = plat::QueryInterface(static_cast<pb::IWebBrowser2*>(&window.Browser()), iid);
  if (*object) return plat::S_OK;
  // A window whose browser lacks the asked interface is closed, and its close callback then
  // removes it from the app.
  window.close();
  return plat::E_NOINTERFACE;
}

plat::HResult RegisterWebHostServer(const std::string& programPath) {
  return plat::RegisterClass(pb::CLSID_WebHostApplication, pb::kWebHostProgId, "LocalServer32", programPath);
}

plat::HResult UnregisterWebHostServer() {
  return plat::UnregisterClass(pb::CLSID_WebHostApplication, pb::kWebHostProgId);
}

}  // namespace wh
