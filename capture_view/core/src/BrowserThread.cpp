/*
 * Per-thread flag marking whether the calling thread is the browser UI thread; false until set.
 */
#include "cv/BrowserThread.h"

namespace cv {

namespace {
thread_local bool t_browserUIThread = false;
}

bool IsBrowserUIThread() noexcept { return t_browserUIThread; }
void SetIsBrowserUIThread(bool value) noexcept { t_browserUIThread = value; }

}  // namespace cv
