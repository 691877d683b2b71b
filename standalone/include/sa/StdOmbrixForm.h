// The display-free side of the main window TStdOmbrixForm: its texts and numbers, the title rule,
// the layout of the main menu, the window properties it keeps, and the order of its end. The Qt
// window (standalone/qt) shows what these say.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wi {
struct IwiRequest;
}

namespace sa {

// verbatim
inline constexpr char kMainCaption[] = "Ombrix V3";
inline constexpr int kMainFormWidth = 780;
inline constexpr int kMainFormHeight = 615;
// The message that asks the window to load a handed-over log file.
inline constexpr int WM_OPENLOGFILE = 1226;
// verbatim
inline constexpr char kTestExceptionCaption[] = "TestExceptionAction";
inline constexpr char kTestExceptionMessage[] = "Test MadExcept";
inline constexpr char kWinInetOnlySuffix[] = " (WinInet Only)";
inline constexpr char kAppMutexName[] = "Mutex_OmbrixStdV3";
inline constexpr int kConsoleParamsTimerInterval = 300;

// The caption: "Ombrix V3", preceded by the request's URL (its object name when the URL has 80 or
// more characters) and " - " when a request is given and that text is not empty.
std::string MainWindowTitle(wi::IwiRequest* request);

// ---- The main menu ----

// Where an item of the main menu comes from.
enum class MenuSource {
  Own,        // the window's own item (its caption below)
  ViewAction, // the view's action of that name, shared
  ViewMenu,   // copies of the items of the view's popup menu of that name
  Separator,
  TabSwitch,  // "Switch to tab >>" with its sub-items
  SubMenu,    // an own item (its caption) holding copies of the view's popup menu of that name
};

struct MainMenuEntry {
  MenuSource Source;
  std::string_view Caption;  // own caption; for view actions the caption the action shows
  std::string_view Name;     // the view's action or popup menu; for own items the handler
};

struct MainMenu {
  std::string_view Caption;
  std::span<const MainMenuEntry> Items;
  bool Visible = true;
};

// The menus in order, each with its items in order.
std::span<const MainMenu> MainMenuLayout();

// "Switch to tab >>" and its items: the detail view's page index is the tag (4 is not offered).
inline constexpr char kSwitchTabCaption[] = "Switch to tab >>";
struct TabSwitchItem {
  std::string_view Caption;
  int Tag;
};
inline constexpr std::array<TabSwitchItem, 8> kSwitchTabItems{{{"Headers", 0},
                                                                {"Timing Info", 1},
                                                                {"Content", 2},
                                                                {"Cookies", 3},
                                                                {"Query String", 5},
                                                                {"Post Data", 6},
                                                                {"Stream", 7},
                                                                {"Status Code Definition", 8}}};

// The view's actions whose captions get kWinInetOnlySuffix.
inline constexpr std::array<std::string_view, 5> kWinInetOnlyActions{
    "ClearSessionCacheAction", "ClearSelectedURLCacheAction", "ClearInMemoryCookiesAction",
    "ClearAllPersistentCookieAction", "ClearSelectedURLCookieAction"};

// ---- Window properties ----

// What FormPropertiesStore keeps: "FormStyle", "Height", "Left", "Top", "Width", "WindowState".
struct TFormProperties {
  int32_t FormStyle = 0;  // 0 normal, 3 stay on top (the platform's numbers)
  int32_t Height = kMainFormHeight;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = kMainFormWidth;
  int32_t WindowState = 0;  // 0 normal, 1 minimised, 2 maximised
};
inline constexpr int32_t kFormStyleNormal = 0;
inline constexpr int32_t kFormStyleStayOnTop = 3;

// Where the window keeps its properties (the settings store under the key).
class IFormPropertiesStore {
 public:
  virtual ~IFormPropertiesStore() = default;
  // Nothing when none were stored.
  virtual std::optional<TFormProperties> Restore(std::string_view key) = 0;
  virtual void Store(std::string_view key, const TFormProperties& properties) = 0;
};

// The window's properties in the user's settings store (plat/Settings.h), one integer value per
// property under the key. Restore answers nothing while none is stored.
std::shared_ptr<IFormPropertiesStore> NewSettingsFormPropertiesStore(std::string settingsFolder = {});

// ---- The window's end ----

// The steps of FormDestroy, each of the host.
class IStdFormTeardown {
 public:
  virtual ~IStdFormTeardown() = default;
  virtual void UnregisterView() = 0;
  // Makes the library idle in the user's session (only where this program captured one).
  virtual void UninjectSession() = 0;
  virtual void StoreFormProperties() = 0;
  virtual void SaveViewSettings() = 0;
  virtual void StoreMainProperties() = 0;
  virtual void FreeView() = 0;
};

// FormDestroy in its order: unregister the view, make the library idle in the session, and unless in
// console mode store the window's properties, the view's settings and its main properties; then free
// the view. A step that fails is traced and the others still run.
void StdFormDestroy(IStdFormTeardown& host, bool consoleMode) noexcept;

}  // namespace sa
