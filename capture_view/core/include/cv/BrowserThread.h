// Whether the calling thread runs the browser's window: the add-on's band marks the thread it runs
// on (THttpViewFrame::SetIE), and the add-on's request transfer stamps the requests made on that
// thread with its current web page. Other threads of the browser that make requests stay unmarked.
#pragma once

namespace cv {

// False in every thread until set on it.
bool IsBrowserUIThread() noexcept;
void SetIsBrowserUIThread(bool value) noexcept;

}  // namespace cv
