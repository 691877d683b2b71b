#include "cvqt/utils/GuiDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace cvqt {
namespace {

class QtGuiDispatcher : public cv::IGuiDispatcher {
 public:
  void Post(std::function<void()> work) override {
    // A queued call on the application object: it runs on the GUI thread's event loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
  }
};

}  // namespace

std::shared_ptr<cv::IGuiDispatcher> NewQtGuiDispatcher() { return std::make_shared<QtGuiDispatcher>(); }

}  // namespace cvqt
