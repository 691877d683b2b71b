// The toolbar buttons a window of the host shows: those registered in the settings store's
// LocalMachine root that show a band (plat/browser/Extensions.h says which and how).
//
// The list is read when a window is made; a button registered later shows in windows made after it.
#pragma once

#include <string>
#include <vector>

#include "plat/Settings.h"
#include "vx/Guid.h"

namespace wh {

struct TBarButton {
  std::string Key;      // the button's key name below the extensions key
  vx::Guid BandClsid;   // the band it shows and hides
  std::string Text;     // "ButtonText"
  std::string ToolTip;  // "ToolTip", else the text
};

// The buttons of a LocalMachine tree, in the order of their key names. Left out: entries of another
// kind than a band's button, without "Default Visible" = "Yes" (letter case ignored), whose
// "BandCLSID" is no braced GUID, without a button text, and a second button of the same band.
std::vector<TBarButton> BarButtonsOf(const plat::SettingsTree& localMachine);
// The buttons registered in the settings store now (none when it cannot be read).
std::vector<TBarButton> RegisteredBarButtons();

}  // namespace wh
