// The main window as the automation object sees it (sa::IStandAloneHost), and the automation
// server served from the window's event loop.
#pragma once

#include <QObject>
#include <map>
#include <memory>

#include "oa/OmbrixView.h"
#include "sa/OmbrixStandAlone.h"

class QSocketNotifier;

namespace plat {
class AutomationServer;
}

namespace sqt {

class TStdOmbrixForm;

class TStandAloneHost final : public sa::IStandAloneHost {
 public:
  TStandAloneHost(TStdOmbrixForm& form, cv::THttpViewManager& views) : form_(form), views_(views) {}
  oa::IOmbrixView* View() override;
  bool MainWindowVisible() override;
  // Shows (brought to the front) or hides the main window.
  void SetMainWindowVisible(bool visible) override;

 private:
  TStdOmbrixForm& form_;
  cv::THttpViewManager& views_;
  std::unique_ptr<oa::TOmbrixViewParts> parts_;
};

// Watches the server's descriptors with socket notifiers owned by parent; the server is served on
// the GUI thread.
void WatchAutomationServer(plat::AutomationServer& server, QObject& parent);

}  // namespace sqt
