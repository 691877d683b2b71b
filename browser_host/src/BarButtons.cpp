/*
 * Lists the browser-bar buttons registered under the local machine's browser extensions key. A
 * subkey qualifies only when its CLSID is the bar-showing class, its "Default Visible" value is
 * "yes" in any case, its BandCLSID parses, that band is not already listed, and its button text is
 * not empty. RegisteredBarButtons loads the store and returns an empty list when it cannot be
 * loaded.
 */
#include "wh/BarButtons.h"

#include <algorithm>

#include "plat/browser/Extensions.h"
#include "vx/CaseFold.h"

namespace wh {

namespace {

namespace pb = plat::browser;

// A text value of the key; empty when it is missing or of another type.
std::string TextOf(const plat::SettingsTree& tree, const std::string& key, std::string_view name) {
  const plat::SettingsValue* value = tree.Find(key, name);
  const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
  return text ? *text : std::string();
}

}  // namespace

std::vector<TBarButton> BarButtonsOf(const plat::SettingsTree& localMachine) {
  constexpr vx::Guid kShowsBar = vx::Guid::Parse(pb::kButtonShowsBarClsid);
  std::vector<TBarButton> buttons;
  for (const std::string& name : localMachine.SubKeys(pb::kBrowserExtensionsKey)) {
    const std::string key = plat::SubKeyPath(pb::kBrowserExtensionsKey, name);
    const auto text = [&](std::string_view value) { return TextOf(localMachine, key, value); };
    // A missing or unparsable CLSID gives an empty optional, which never equals kShowsBar, so that
    // subkey is skipped.
    if (vx::Guid::TryParse(text("CLSID")) != kShowsBar) continue;
    if (vx::LowerCaseLatin1(text("Default Visible")) != "yes") continue;
    const std::optional<vx::Guid> band = vx::Guid::TryParse(text("BandCLSID"));
    if (!band) continue;
    // Only the first subkey naming a given band is kept; later subkeys with the same BandCLSID are
    // dropped whatever their texts.
    if (std::any_of(buttons.begin(), buttons.end(), [&](const TBarButton& b) { return b.BandClsid == *band; }))
      continue;
    TBarButton button{name, *band, text("ButtonText"), text("ToolTip")};
    if (button.Text.empty()) continue;
    // A missing or empty tooltip falls back to the button text.
    if (button.ToolTip.empty()) button.ToolTip = button.Text;
    buttons.push_back(std::move(button));
  }
  return buttons;
}

std::vector<TBarButton> RegisteredBarButtons() {
  const std::optional<plat::SettingsTree> tree = plat::SettingsStore(plat::SettingsRoot::LocalMachine).Load();
  return tree ? BarButtonsOf(*tree) : std::vector<TBarButton>{};
}

}  // namespace wh
