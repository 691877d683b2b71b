// What the capture view does only in the browser add-on: activation by the band and the browser whose
// pages it tracks.
#include <QTableView>
#include <QTreeView>

#include "cv/BrowserThread.h"
#include "cv/ViewManager.h"
#include "wi/Request.h"
#include "wi/Notify.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "plat/browser/WebBrowser.h"
#include "vx/Strings.h"
#include "vx/Trace.h"
#include "wi/RequestGroups.h"

namespace cvqt {

// The view's HostBrowser and its page tracking (HTTP_WebBrowserEvents): the browser's events start
// a page group per top-level navigation, close it when the document is complete and name it by the
// page's title. A frame's events (their browser is not HostBrowser) start no page.
class THttpViewBrowserLink {
 public:
  explicit THttpViewBrowserLink(vx::Ref<plat::browser::IWebBrowser2> browser) : browser_(std::move(browser)) {}
  ~THttpViewBrowserLink() { Disconnect(); }
  THttpViewBrowserLink(const THttpViewBrowserLink&) = delete;
  THttpViewBrowserLink& operator=(const THttpViewBrowserLink&) = delete;

  plat::browser::IWebBrowser2* Browser() const noexcept { return browser_.get(); }

  void Connect() {
    auto container = vx::Query<plat::IConnectionPointContainer>(
        plat::QueryInterface(browser_.get(), plat::IConnectionPointContainer::IID));
    if (!container) throw plat::EOleError(plat::HResultMessage(plat::E_NOINTERFACE), plat::E_NOINTERFACE);
    vx::Ref<plat::IConnectionPoint> point;
    plat::OleCheck(container->FindConnectionPoint(plat::browser::DIID_DWebBrowserEvents2, &point));
    // The sink only reaches the browser through a raw pointer kept alive by this link, and the link
    // unadvises before it goes.
    auto sink = vx::MakeRef<plat::DispatchSink>(
        plat::browser::DIID_DWebBrowserEvents2,
        [this](plat::DispId id, uint16_t, const plat::DispParams& p, vx::Variant*) { return OnEvent(id, p.Args); });
    uint32_t cookie = 0;
    plat::OleCheck(point->Advise(static_cast<plat::IDispatch*>(sink.get()), &cookie));
    point_ = point;
    cookie_ = cookie;
  }

  void Disconnect() noexcept {
    if (!point_) return;
    try {
      point_->Unadvise(cookie_);
    } catch (...) {
      vx::TraceException("THttpViewFrame.HTTP_WebBrowserEvents");
    }
    point_ = nullptr;
  }

 private:
  bool IsHostBrowser(std::span<plat::DispArg> args) const {
    if (args.empty() || !args[0].Value().IsInterface()) return false;
    return vx::SameIdentity(args[0].Value().Intf().get(), static_cast<plat::IDispatch*>(browser_.get()));
  }
  static std::string Text(std::span<plat::DispArg> args, size_t i) {
    return i < args.size() ? vx::WideToUtf8(vx::VarToWide(args[i].Value())) : std::string();
  }

  plat::HResult OnEvent(plat::DispId id, std::span<plat::DispArg> args) {
    using namespace plat::browser;
    switch (id) {
      case DISPID_BEFORENAVIGATE2:
        if (IsHostBrowser(args) && Text(args, 3).empty()) wi::BeginWebPage(Text(args, 1));
        break;
      case DISPID_NAVIGATECOMPLETE2:
        if (IsHostBrowser(args)) wi::WebPageNavigateComplete();
        break;
      case DISPID_DOCUMENTCOMPLETE:
        if (IsHostBrowser(args)) wi::WebPageDocumentComplete();
        break;
      case DISPID_TITLECHANGE:
        if (auto pages = wi::WebPageInfoMgr()) pages->SetPageTitle(wi::GetCurrentWebPageID(), Text(args, 0));
        break;
      case DISPID_PROGRESSCHANGE: {
        if (args.size() < 2) break;
        const int32_t progress = vx::VarToInt32(args[0].Value());
        const int32_t progressMax = vx::VarToInt32(args[1].Value());
        if (!wi::CurrentWebPageState().Navigating && progress == 100) {
          vx::WideString url;
          browser_->GetLocationURL(&url);
          wi::BeginWebPage(vx::WideToUtf8(url));
          progressStarted_ = true;
        }
        if (progressStarted_ && progressMax > 0 && progress >= progressMax) {
          progressStarted_ = false;
          wi::WebPageNavigateComplete();
          wi::WebPageDocumentComplete();
        }
        break;
      }
      default:
        break;
    }
    return plat::S_OK;
  }

  vx::Ref<plat::browser::IWebBrowser2> browser_;
  vx::Ref<plat::IConnectionPoint> point_;
  uint32_t cookie_ = 0;
  bool progressStarted_ = false;  // WebPageProgressStarted of the view's thread
};

void THttpViewFrame::SetViewActive(bool active) {
  if (active == viewActive_) return;
  viewActive_ = active;
  // Cell hints off while the view changes.
  tree_->setToolTipDuration(0);
  table_->setToolTipDuration(0);
  cv::THttpViewManager& manager = *manager_;
  const int32_t before = manager.GetViewCount();
  if (active)
    manager.RegisterView(core_.get());
  else
    manager.UnregisterView(core_.get());
  if (before == 0 && active) {
    // The first active view of the process: capture starts in the browser's process.
    tree_->setToolTipDuration(-1);
    table_->setToolTipDuration(-1);
    Guard("THttpViewFrame.SetViewActive", [&] { captureControls_->Core().StartCapture(); });
  }
  core_->SetCaptureButtons(manager.IsCapturing());
  if (manager.GetViewCount() == 0) {
    manager.StopCapture();
    // The manager presses the stop buttons of its views only, and this one has just left it: its
    // own buttons must not go on saying that capture runs.
    core_->SetCaptureButtons(false);
  }
}

void THttpViewFrame::SetIE(plat::browser::IWebBrowser2* browser) {
  cv::SetIsBrowserUIThread(true);
  if (browser == HostBrowser()) return;
  try {
    browserLink_.reset();  // disconnects the events of the previous browser
    if (browser) {
      auto link = std::make_shared<THttpViewBrowserLink>(vx::Ref<plat::browser::IWebBrowser2>(browser));
      browserLink_ = link;
      link->Connect();
    }
  } catch (const std::exception& e) {
    vx::Trace(std::string("THttpViewFrame.SetIE Error:") + e.what());
  }
}

plat::browser::IWebBrowser2* THttpViewFrame::HostBrowser() const noexcept {
  return browserLink_ ? browserLink_->Browser() : nullptr;
}

}  // namespace cvqt
