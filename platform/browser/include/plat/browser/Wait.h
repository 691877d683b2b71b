// Waiting for a browser on the thread that runs it.
//
// A band runs on the browser's own UI thread, so a wait there must keep the thread's events going
// (the page loads meanwhile) and must end: a page that never completes may not hang the browser.
#pragma once

#include <chrono>

#include "plat/browser/WebBrowser.h"
#include "plat/browser/Window.h"

namespace plat::browser {

// The default limit of WaitWhileBusy: generous for a page on a slow link, short enough that a stuck
// one does not freeze the band.
inline constexpr std::chrono::milliseconds kBusyWaitLimit{30000};

// Runs the thread's events (a nested event loop) until browser.GetBusy answers false or fails, or
// limit has passed. Answers true when the browser is no longer busy, false on time-out or when
// the browser does not answer. From the shared window
// library; needs the application object (QApplication) to exist.
PLAT_BROWSERWIN_API bool WaitWhileBusy(IWebBrowser2& browser, std::chrono::milliseconds limit = kBusyWaitLimit);

}  // namespace plat::browser
