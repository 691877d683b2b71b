// The band object's decisions as pure functions: the sizes it reports to the host (GetBandInfo) and
// what it does with a key the host offers it (TranslateAcceleratorIO). The band object adapts them
// to the host's calls; tests check them without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plat/browser/BandSite.h"

namespace ieband {

using plat::browser::BandPoint;
using plat::browser::DeskBandInfo;

// Fills info for a screen screenHeight pixels high: minimum (-1, 25), maximum (-1, screen - 150),
// integral (1, 1), the actual size of the form when there is one (its height capped at the
// maximum), variable height; DBIM_BKCOLOR is cleared from the mask (the band keeps the default
// background); the title is set to bandName only when the mask asks for it.
void FillBandInfo(DeskBandInfo& info, int32_t screenHeight, std::optional<BandPoint> formClientSize,
                  const std::string& bandName);

// The message the band sends its form for F12 (nothing handles it: F12 in a visible band is
// swallowed).
inline constexpr uint32_t kBandF12Message = 11025;

// A shortcut value: the key with the modifier bits.
constexpr uint16_t MakeShortcut(uint32_t key, bool shift, bool ctrl, bool alt) {
  using namespace plat::browser;
  return static_cast<uint16_t>((key & 0x1FFF) | (shift ? kShortcutShift : 0) | (ctrl ? kShortcutCtrl : 0) |
                               (alt ? kShortcutAlt : 0));
}

// The browser's own shortcuts, which the band always leaves to the browser.
bool IsBrowserShortcut(uint16_t shortcut);

enum class AcceleratorAction : uint8_t {
  LeaveToBrowser,  // S_FALSE: the browser handles the key
  SendF12,         // send kBandF12Message to the form; S_OK
  Dispatch,        // translate and dispatch the message to the focused control; S_OK
};

// The decision for a key: Tab or a browser shortcut go to the browser; F12 in a visible band with a
// form is sent to the form; keys below Delete, or any key while the form's active control has the
// focus, are dispatched; everything else goes to the browser.
AcceleratorAction DecideAccelerator(uint32_t key, uint16_t shortcut, bool formExists, bool bandVisible,
                                    bool activeControlFocused);

// The band's request grid: at most the form's height - 100, then at least 30 (the lower bound wins
// on a very low band).
constexpr int LimitBandGridHeight(int gridHeight, int formHeight) {
  if (gridHeight > formHeight - 100) gridHeight = formHeight - 100;
  return gridHeight < 30 ? 30 : gridHeight;
}

}  // namespace ieband
