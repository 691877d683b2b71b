/*
 * Fixes the band's size and title for the host, and decides which keystrokes the band handles
 * itself and which go back to the browser.
 */
#include "ieband/BandRules.h"

#include <algorithm>
#include <array>

#include "vx/Strings.h"

namespace ieband {

using namespace plat::browser;

void FillBandInfo(DeskBandInfo& info, int32_t screenHeight, std::optional<BandPoint> formClientSize,
                  const std::string& bandName) {
  // This is the tallest allowed height. With a 1080-pixel screen it is 930, so a form 1000 pixels
  // high is reported at 930 while its width passes unchanged.
  const int32_t maxHeight = screenHeight - 150;
  info.ptMinSize = {-1, 25};
  info.ptMaxSize = {-1, maxHeight};
  info.ptIntegral = {1, 1};
  if (formClientSize) info.ptActual = {formClientSize->x, std::min(formClientSize->y, maxHeight)};
  info.dwModeFlags = DBIMF_VARIABLEHEIGHT;
  info.dwMask &= ~DBIM_BKCOLOR;
  if (info.dwMask & DBIM_TITLE) info.wszTitle = vx::Utf8ToWide(bandName);
}

bool IsBrowserShortcut(uint16_t shortcut) {
  // Ctrl+N, Ctrl+O, Ctrl+P, Ctrl+I, Ctrl+H, Alt+Left, Alt+Right, Alt+Home, F5, F11.
  static constexpr std::array<uint16_t, 10> kBrowserShortcuts = {0x404E, 0x404F, 0x4050, 0x4049, 0x4048,
                                                                  0x8025, 0x8027, 0x8024, 0x0074, 0x007A};
  return std::find(kBrowserShortcuts.begin(), kBrowserShortcuts.end(), shortcut) != kBrowserShortcuts.end();
}

AcceleratorAction DecideAccelerator(uint32_t key, uint16_t shortcut, bool formExists, bool bandVisible,
                                    bool activeControlFocused) {
  // Tab and browser shortcuts always go to the browser first. F12 is sent only when the form
  // exists and the band is visible. Keys below VK_DELETE, or any key while the active control is
  // focused, are dispatched.
  if (key == VK_TAB || IsBrowserShortcut(shortcut)) return AcceleratorAction::LeaveToBrowser;
  if (shortcut == VK_F12 && formExists && bandVisible) return AcceleratorAction::SendF12;
  if (key < VK_DELETE || activeControlFocused) return AcceleratorAction::Dispatch;
  return AcceleratorAction::LeaveToBrowser;
}

}  // namespace ieband
