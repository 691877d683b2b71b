// Window handles and messages for bands and their host, in place of the platform's windows.
//
// A window handle is a number that names one widget (QtWindow.h maps between them); 0 names none.
// Handles are never reused within a process. A window may have a window procedure: SendMessage
// calls it, and SetWindowProc replaces it, answering the one before so that a replacement can pass
// messages on (CallWindowProc). A window without a procedure answers 0 to every message.
//
// Messages the host and its bands use:
//   WM_ACTIVATE (wParam 1 active / 0 inactive, lParam a window handle), sent by whoever activates;
//   WM_PARENTNOTIFY (wParam WM_LBUTTONDOWN etc.), sent to a window with a procedure when a mouse
//     button is pressed on one of its descendants (not on the window itself);
//   WM_KEYDOWN / WM_SYSKEYDOWN in Msg records: wParam the virtual key, Modifiers the shortcut bits of
//     the modifier keys down when the key was pressed.
//
// The functions live in the shared window library (libombrix_browserwin.so), so the host and every
// band library it loads see one table. Threads: the UI thread only (the thread of QApplication).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// The window library's exports (the rest of the library is hidden).
#define PLAT_BROWSERWIN_API __attribute__((visibility("default")))

namespace plat::browser {

using WindowHandle = uint64_t;

inline constexpr uint32_t WM_ACTIVATE = 0x0006;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_PARENTNOTIFY = 0x0210;  // 528
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_USER = 0x0400;

// Virtual keys (letters and digits are their upper-case ASCII codes, 'A' = 0x41, '0' = 0x30).
inline constexpr uint16_t VK_BACK = 0x08;
inline constexpr uint16_t VK_TAB = 0x09;
inline constexpr uint16_t VK_RETURN = 0x0D;
inline constexpr uint16_t VK_SHIFT = 0x10;
inline constexpr uint16_t VK_CONTROL = 0x11;
inline constexpr uint16_t VK_MENU = 0x12;  // Alt
inline constexpr uint16_t VK_ESCAPE = 0x1B;
inline constexpr uint16_t VK_SPACE = 0x20;
inline constexpr uint16_t VK_PRIOR = 0x21;
inline constexpr uint16_t VK_NEXT = 0x22;
inline constexpr uint16_t VK_END = 0x23;
inline constexpr uint16_t VK_HOME = 0x24;
inline constexpr uint16_t VK_LEFT = 0x25;
inline constexpr uint16_t VK_UP = 0x26;
inline constexpr uint16_t VK_RIGHT = 0x27;
inline constexpr uint16_t VK_DOWN = 0x28;
inline constexpr uint16_t VK_INSERT = 0x2D;
inline constexpr uint16_t VK_DELETE = 0x2E;  // 46
inline constexpr uint16_t VK_F1 = 0x70;
inline constexpr uint16_t VK_F5 = 0x74;
inline constexpr uint16_t VK_F11 = 0x7A;
inline constexpr uint16_t VK_F12 = 0x7B;

// Modifier bits as shortcut values combine them with a virtual key (Ctrl+N = 0x4000 | 'N').
inline constexpr uint16_t kShortcutShift = 0x2000;
inline constexpr uint16_t kShortcutCtrl = 0x4000;
inline constexpr uint16_t kShortcutAlt = 0x8000;

// One message as the host passes it to a band (TranslateAcceleratorIO, UIActivateIO).
struct Msg {
  WindowHandle hwnd = 0;      // the window that has the focus
  uint32_t message = 0;       // WM_KEYDOWN, WM_SYSKEYDOWN, ...
  uint64_t wParam = 0;        // the virtual key for key messages
  int64_t lParam = 0;         // repeat count and flags, 0 from our host
  uint16_t Modifiers = 0;     // kShortcutShift | kShortcutCtrl | kShortcutAlt of the keys down
  friend bool operator==(const Msg&, const Msg&) = default;
};

// The key with its modifiers as a shortcut value.
constexpr uint32_t ShortcutOf(const Msg& m) { return static_cast<uint32_t>(m.wParam & 0xFFFF) | m.Modifiers; }

using WindowProc = std::function<int64_t(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)>;

// Whether the handle names a live window.
PLAT_BROWSERWIN_API bool IsWindow(WindowHandle window);
// Calls the window's procedure; 0 when the window is gone or has none.
PLAT_BROWSERWIN_API int64_t SendMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
// Replaces the window's procedure and answers the one before (empty when it had none, or the window
// is gone; then nothing is set).
PLAT_BROWSERWIN_API WindowProc SetWindowProc(WindowHandle window, WindowProc proc);
// Calls proc when it is set, else answers 0.
PLAT_BROWSERWIN_API int64_t CallWindowProc(const WindowProc& proc, WindowHandle window, uint32_t message, uint64_t wParam,
                       int64_t lParam);

// Kept for the shape of message loops: key messages need no translation here. Always true.
PLAT_BROWSERWIN_API bool TranslateMessage(const Msg& msg);
// Delivers a key message as a key press (and release) to the widget holding the keyboard focus, or,
// when none does, to msg.hwnd's widget. Answers whether a widget received it.
PLAT_BROWSERWIN_API bool DispatchMessage(const Msg& msg);

// The height of the primary screen in pixels (a test may set it; nullopt goes back to the screen).
PLAT_BROWSERWIN_API int ScreenHeight();
PLAT_BROWSERWIN_API void SetScreenHeightForTesting(std::optional<int> height);

}  // namespace plat::browser
