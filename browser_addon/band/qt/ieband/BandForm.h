// The window inside the browser's band: one capture view filling it, the capture automation object
// of that view, and the ties between the view and the browser (page tracking, activation, shortcuts).
//
// Publishing: the form puts its automation object on the host-side window object of the browser's
// current document as "VX_Ombrix_AddOn_Obj_2007" (at every top-level DocumentComplete and whenever
// the band is shown). The host keeps that object out of page content: only code in the host process
// and the host's local, same-user automation clients (the add-on object) reach it, so no web page
// can read captured requests or write files through it.
//
// Threads: the browser window's thread only.
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include "ieband/DeskBand.h"

namespace cvqt {
class THttpViewFrame;
}
namespace oa {
class TOmbrixAuto;
class TOmbrixViewParts;
}

namespace ieband {

inline constexpr char kInitScriptFailedTrace[] = "InitScriptOmbrixObj Failed:Ombrix Add on is uninitialized";  // verbatim

class TOmbrix_BandForm final : public TDeskBandForm {
  Q_OBJECT

 public:
  // FormCreate: the view, the automation object bound to it, the view's actions registered.
  explicit TOmbrix_BandForm(QWidget* parent);
  // FormDestroy.
  ~TOmbrix_BandForm() override;

  cvqt::THttpViewFrame& GetViewFrame();
  // The automation object (nil when the shared type library is not registered).
  oa::TOmbrixAuto* Automation() const noexcept { return auto_.get(); }

  void SetBrowser(plat::browser::IWebBrowser2* browser) override;
  void SetBandVisible(bool visible) override;

  // Publishes the automation object on the current document's window object.
  void InitScriptOmbrixObj();
  // The browser's DocumentComplete: only the top-level document's publishes.
  void WebBrowserEventsDocumentComplete(vx::IInterface* pDisp, const vx::WideString& url);

  // Lists of actions (a list is an object owning actions) whose shortcuts work anywhere in the band.
  void AddActionList(QObject* list);
  void RemoveActionList(QObject* list);
  const std::vector<QObject*>& ActionLists() const noexcept { return actionLists_; }

  // The key press seen before the focused control: runs the registered action of that shortcut
  // (the key still goes on to the control). True when an action ran.
  bool FormKeyDown(QKeyEvent* event);
  // Keeps the request grid within the band: at most height - 100, at least 30 (as the band resizes
  // and as it shows).
  void FormResize();
  // The add-on's handler of errors that reach the application (ieband/AddonGraph.h installs it):
  // traced as "<class>:<message>", nothing is shown in the host's windows.
  static void ApplicationEvents1Exception(const std::exception& e);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ConnectBrowserEvents(plat::browser::IWebBrowser2* browser);
  void DisconnectBrowserEvents() noexcept;

  std::vector<QObject*> actionLists_;
  vx::Ref<oa::TOmbrixAuto> auto_;
  std::unique_ptr<oa::TOmbrixViewParts> parts_;
  cvqt::THttpViewFrame* view_ = nullptr;
  vx::Ref<plat::IConnectionPoint> eventsPoint_;
  uint32_t eventsCookie_ = 0;
};

}  // namespace ieband
