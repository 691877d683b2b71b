/*
 * Defines the stand-alone main window's fixed parts and its save-and-teardown path. The menu bar
 * is a set of tables, where each entry names a source (a view action, a view popup menu, the
 * form's own handler, a submenu, a tab switch or a separator) together with a caption and a
 * handler name. A settings-backed store keeps six integer window properties under a key.
 * StdFormDestroy runs the form's teardown steps in a fixed order.
 */
#include "sa/StdOmbrixForm.h"

#include <exception>

#include "plat/Settings.h"
#include "vx/Trace.h"
#include "wi/Request.h"

namespace sa {
namespace {

using S = MenuSource;

// Entries whose source is ViewMenu or Separator carry empty captions in these tables.
constexpr MainMenuEntry kFile[] = {
    {S::ViewAction, "Open Log", "LoadFromFileAction"},
    {S::ViewMenu, "", "SavePopupMenu"},
    {S::Separator, "", ""},
    {S::Own, "E&xit", "Exit1Click"},
};
constexpr MainMenuEntry kAction[] = {
    {S::SubMenu, "Start", "StartLogPopupMenu"},
    {S::ViewAction, "Stop", "StopAction"},
    {S::Separator, "", ""},
    {S::ViewAction, "Clear", "ClearAction"},
    {S::Separator, "", ""},
    {S::ViewAction, "Find", "FindAction"},
};
constexpr MainMenuEntry kView[] = {
    {S::ViewMenu, "", "ViewPopupMenu"},
    {S::Separator, "", ""},
    {S::TabSwitch, kSwitchTabCaption, "StatusCodeDefinitionBtnClick"},
    {S::Separator, "", ""},
    {S::ViewAction, "AutoScroll", "AutoScrollAction"},
    {S::Own, "Stay On Top", "StayOnTop1Click"},
};
constexpr MainMenuEntry kGrid[] = {{S::ViewMenu, "", "GridRecordPopupMenu"}};
constexpr MainMenuEntry kFilter[] = {{S::ViewMenu, "", "FiltersPopupMenu"}};
constexpr MainMenuEntry kTools[] = {{S::ViewMenu, "", "ToolsPopupMenu"}};
constexpr MainMenuEntry kHelp[] = {
    {S::ViewAction, "Help", "HelpAction"},
    {S::Separator, "", ""},
    {S::ViewAction, "CheckUpdate", "CheckUpdateAction"},
    {S::ViewAction, "EnableAutoUpdate", "AutoCheckUpdateAction"},
    {S::Separator, "", ""},
    {S::ViewAction, "About", "AboutAction"},
};

// Top-level menus in bar order. "Test Web" has no entries and starts hidden.
const MainMenu kMenus[] = {
    {"&File", kFile},     {"&Action", kAction},  {"&View", kView}, {"&Grid", kGrid},
    {"Fi&lter", kFilter}, {"&Tools", kTools},    {"&Help", kHelp}, {"Test Web", {}, /*Visible=*/false},
};

}  // namespace

std::string MainWindowTitle(wi::IwiRequest* request) {
  std::string title;
  if (request) {
    // The URL stays readable up to 79 characters; a longer one gives way to its path and query.
    std::string text = request->GetURL();
    if (text.size() >= 80) text = request->GetOR_ObjectName();
    if (!text.empty()) title = text + " - ";
  }
  return title + kMainCaption;
}

std::span<const MainMenu> MainMenuLayout() { return kMenus; }

namespace {

// "FormStyle", "Height", "Left", "Top", "Width", "WindowState" as integers under the key.
class SettingsFormPropertiesStore : public IFormPropertiesStore {
 public:
  // An empty folder selects the settings store's default location.
  explicit SettingsFormPropertiesStore(std::string folder)
      : store_(folder.empty() ? plat::SettingsStore() : plat::SettingsStore(plat::SettingsRoot::CurrentUser, folder)) {}

  // Returns nullopt only when none of the six values exists. Missing values keep TFormProperties'
  // defaults, and stored values are narrowed to int32_t.
  std::optional<TFormProperties> Restore(std::string_view key) override {
    TFormProperties p;
    bool any = false;
    for (auto [name, field] : Fields(p))
      if (auto v = store_.ReadInteger(key, name)) {
        *field = static_cast<int32_t>(*v);
        any = true;
      }
    if (!any) return std::nullopt;
    return p;
  }
  // The copy is needed because Fields takes a non-const reference. All six values are written in
  // one edit, and a failed edit is only traced.
  void Store(std::string_view key, const TFormProperties& properties) override {
    TFormProperties p = properties;
    if (auto e = store_.Edit([&](plat::SettingsTree& tree) {
          for (auto [name, field] : Fields(p)) tree.Set(key, name, static_cast<std::int64_t>(*field));
        }))
      vx::TraceFmt("TStdOmbrixForm.FormPropertiesStore: %s", store_.LastProblem());
  }

 private:
  static std::array<std::pair<const char*, int32_t*>, 6> Fields(TFormProperties& p) {
    return {{{"FormStyle", &p.FormStyle},
             {"Height", &p.Height},
             {"Left", &p.Left},
             {"Top", &p.Top},
             {"Width", &p.Width},
             {"WindowState", &p.WindowState}}};
  }
  plat::SettingsStore store_;
};

}  // namespace

std::shared_ptr<IFormPropertiesStore> NewSettingsFormPropertiesStore(std::string settingsFolder) {
  return std::make_shared<SettingsFormPropertiesStore>(std::move(settingsFolder));
}

// Each step catches its own exceptions, so a failure is traced and the later steps still run.
// Console mode skips the three saving steps. FreeView always runs last, after every other step
// that goes through the host.
void StdFormDestroy(IStdFormTeardown& host, bool consoleMode) noexcept {
  auto step = [](const char* name, auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      vx::TraceFmt("TStdOmbrixForm.FormDestroy: %s: %s", name, e.what());
    } catch (...) {
      vx::TraceFmt("TStdOmbrixForm.FormDestroy: %s failed", name);
    }
  };
  step("UnregisterView", [&] { host.UnregisterView(); });
  step("UninjectLibrary", [&] { host.UninjectSession(); });
  if (!consoleMode) {
    step("FormPropertiesStore", [&] { host.StoreFormProperties(); });
    step("SaveSettings", [&] { host.SaveViewSettings(); });
    step("MainPropertiesStore", [&] { host.StoreMainProperties(); });
  }
  step("FreeView", [&] { host.FreeView(); });
}

}  // namespace sa
