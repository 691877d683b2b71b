/*
 * Gives the automation side its view of the main window. View builds the view parts once, from the
 * form's capture view, and points the filter callbacks at that view's log tools. The visibility
 * pair shows or hides the form.
 */
#include "sqt/StandAloneHost.h"

#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/ViewLogTools.h"
#include "sqt/StdOmbrixForm.h"

namespace sqt {

oa::IOmbrixView* TStandAloneHost::View() {
  if (!parts_) {
    cvqt::THttpViewFrame& frame = form_.GetView();
    parts_ = std::make_unique<oa::TOmbrixViewParts>(frame.Core(), views_, frame.CaptureControls().Core());
    cvqt::TViewLogTools& tools = frame.LogTools();
    // These lambdas capture tools by reference, so they stay valid only while the form's view
    // frame lives.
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

}  // namespace sqt
