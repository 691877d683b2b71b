// The main window as the automation object sees it (sa::IStandAloneHost).
#pragma once

#include <memory>

#include "oa/OmbrixView.h"
#include "sa/OmbrixStandAlone.h"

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

}  // namespace sqt
