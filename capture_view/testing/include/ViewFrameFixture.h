// A capture view window over an in-memory store for the Qt tests: the frame of the stand-alone
// program (grouped by process) registered with a view manager of its own, capture started, and
// requests shown as the intake shows them.
#pragma once

#include <gtest/gtest.h>

#include "GridFixture.h"
#include "cv/ViewManager.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "wi/Notify.h"

namespace cvqt::test {

class ViewFrameTest : public ::testing::Test {
 protected:
  ViewFrameTest(int width, int height) {
    manager_.RegisterView(&frame_.Core());
    frame_.Core().SetCaptureButtons(true);
    frame_.resize(width, height);
  }
  ~ViewFrameTest() override { manager_.UnregisterView(&frame_.Core()); }

  // Marks the request finished and successful and hands the view its notification; the grid takes
  // it at the next flush (frame_.Core().OnFlushTimer()).
  vx::Ref<wi::IwiRequest> Finish(vx::Ref<wi::IwiRequest> r) {
    r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
    r->SetSR_Result(true);
    r->MarkChanged();
    auto n = wi::NewNotify();
    n->SetRequestGUID(r->GetObjGUID());
    frame_.Core().WMNotifyReceived(n);
    return r;
  }

  cv::test::StoreScope store_;
  cv::THttpViewManager manager_{cv::Edition::StandAlone, store_.Setup().store};
  THttpViewFrame frame_{store_.Setup(cv::Edition::StandAlone), nullptr, &manager_};
};

}  // namespace cvqt::test
