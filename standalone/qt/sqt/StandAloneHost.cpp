#include "sqt/StandAloneHost.h"

#include <QSocketNotifier>

#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/ViewLogTools.h"
#include "plat/automation/Remote.h"
#include "sqt/StdOmbrixForm.h"

namespace sqt {

oa::IOmbrixView* TStandAloneHost::View() {
  if (!parts_) {
    cvqt::THttpViewFrame& frame = form_.GetView();
    parts_ = std::make_unique<oa::TOmbrixViewParts>(frame.Core(), views_, frame.CaptureControls().Core());
    cvqt::TViewLogTools& tools = frame.LogTools();
    parts_->currentFilter = [&tools]() -> const cv::FilterCriteria& { return tools.CurrentFilter(); };
    parts_->applyFilter = [&tools](cv::FilterCriteria criteria) { tools.ApplyFilter(std::move(criteria)); };
  }
  return parts_.get();
}

bool TStandAloneHost::MainWindowVisible() { return form_.isVisible(); }

void TStandAloneHost::SetMainWindowVisible(bool visible) {
  if (visible) {
    form_.show();
    form_.raise();
    form_.activateWindow();
  } else {
    form_.hide();
  }
}

void WatchAutomationServer(plat::AutomationServer& server, QObject& parent) {
  server.SetOnMessagesLeft([&server, &parent] {
    QMetaObject::invokeMethod(&parent, [&server] { server.ServeBuffered(); }, Qt::QueuedConnection);
  });
  auto notifiers = std::make_shared<std::map<int, QSocketNotifier*>>();
  server.SetWatcher([&server, &parent, notifiers](int fd, bool watch) {
    auto it = notifiers->find(fd);
    if (!watch) {
      if (it != notifiers->end()) {
        it->second->setEnabled(false);
        it->second->deleteLater();
        notifiers->erase(it);
      }
      return;
    }
    if (it != notifiers->end()) return;
    auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, &parent);
    QObject::connect(n, &QSocketNotifier::activated, &parent, [&server, fd] { server.OnReadable(fd); });
    notifiers->emplace(fd, n);
  });
}

}  // namespace sqt
