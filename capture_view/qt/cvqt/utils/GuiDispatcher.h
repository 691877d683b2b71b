// The view manager's hand-over to the GUI thread: work posted from any thread runs later on the
// thread of the application object, in order.
#pragma once

#include <memory>

#include "cv/ViewManager.h"

namespace cvqt {

std::shared_ptr<cv::IGuiDispatcher> NewQtGuiDispatcher();

}  // namespace cvqt
