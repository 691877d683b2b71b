// Waiting until a browser is not busy, with the thread's events running.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "plat/browser/Wait.h"

namespace plat::browser {

bool WaitWhileBusy(IWebBrowser2& browser, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    bool busy = false;
    if (Failed(browser.GetBusy(&busy))) return false;
    if (!busy) return true;
    if (clock.elapsed() >= limit.count()) return false;
    // Short slices: the page's events arrive meanwhile; polling keeps the wait independent of which
    // event ends it.
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

}  // namespace plat::browser
