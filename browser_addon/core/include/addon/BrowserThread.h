// Whether the calling thread is the browser's user-interface thread: the band marks the thread it
// runs on, and the request transfer stamps the requests made there with that thread's current page.
#pragma once

namespace addon {

// False in every thread until set.
bool IsBrowserUIThread() noexcept;
void SetIsBrowserUIThread(bool value) noexcept;

}  // namespace addon
