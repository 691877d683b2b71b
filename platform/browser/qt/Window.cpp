// The window table: handles of widgets, their procedures, mouse presses told to ancestors, keys
// delivered as key events, the screen's height.
//
// The table is made on first use and never destroyed (no Qt work in static destructors); a widget's
// entry goes when the widget is destroyed (its destroyed signal). Everything runs on the UI thread.
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <unordered_map>

#include "plat/browser/QtWindow.h"
#include "plat/browser/Window.h"

namespace plat::browser {

namespace {

struct Entry {
  QWidget* Widget = nullptr;
  WindowProc Proc;
};

class ParentNotifier;

struct Table {
  std::unordered_map<WindowHandle, Entry> byHandle;
  std::unordered_map<const QWidget*, WindowHandle> byWidget;
  WindowHandle next = 1;
  ParentNotifier* notifier = nullptr;  // child of qApp once a procedure is set
  std::optional<int> screenHeight;     // test seam
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: widgets may outlive static destruction order
  return *table;
}

// Tells ancestors with a procedure about mouse presses on their descendants (WM_PARENTNOTIFY).
class ParentNotifier final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    uint64_t button = WM_LBUTTONDOWN;
    if (mouse->button() == Qt::RightButton) button = WM_RBUTTONDOWN;
    if (mouse->button() == Qt::MiddleButton) button = WM_MBUTTONDOWN;
    // Handles first, then calls: a procedure may destroy widgets.
    std::vector<WindowHandle> told;
    Table& t = TheTable();
    for (QWidget* w = static_cast<QWidget*>(watched)->parentWidget(); w; w = w->parentWidget()) {
      auto it = t.byWidget.find(w);
      if (it != t.byWidget.end() && t.byHandle[it->second].Proc) told.push_back(it->second);
    }
    for (WindowHandle h : told) SendMessage(h, WM_PARENTNOTIFY, button, 0);
    return false;
  }
};

Entry* Find(WindowHandle window) {
  Table& t = TheTable();
  auto it = t.byHandle.find(window);
  return it == t.byHandle.end() ? nullptr : &it->second;
}

Qt::KeyboardModifiers QtModifiers(uint16_t modifiers) {
  Qt::KeyboardModifiers m;
  if (modifiers & kShortcutShift) m |= Qt::ShiftModifier;
  if (modifiers & kShortcutCtrl) m |= Qt::ControlModifier;
  if (modifiers & kShortcutAlt) m |= Qt::AltModifier;
  return m;
}

// The Qt key of a virtual key, and the text it types (letters and digits only).
std::pair<int, QString> QtKey(uint16_t vk, uint16_t modifiers) {
  if (vk >= 'A' && vk <= 'Z') {
    const bool plain = (modifiers & (kShortcutCtrl | kShortcutAlt)) == 0;
    QChar c(plain && !(modifiers & kShortcutShift) ? vk + ('a' - 'A') : vk);
    return {Qt::Key_A + (vk - 'A'), plain ? QString(c) : QString()};
  }
  if (vk >= '0' && vk <= '9') return {Qt::Key_0 + (vk - '0'), QString(QChar(vk))};
  if (vk >= VK_F1 && vk <= VK_F12) return {Qt::Key_F1 + (vk - VK_F1), {}};
  switch (vk) {
    case VK_BACK: return {Qt::Key_Backspace, {}};
    case VK_TAB: return {Qt::Key_Tab, {}};
    case VK_RETURN: return {Qt::Key_Return, QStringLiteral("\r")};
    case VK_ESCAPE: return {Qt::Key_Escape, {}};
    case VK_SPACE: return {Qt::Key_Space, QStringLiteral(" ")};
    case VK_PRIOR: return {Qt::Key_PageUp, {}};
    case VK_NEXT: return {Qt::Key_PageDown, {}};
    case VK_END: return {Qt::Key_End, {}};
    case VK_HOME: return {Qt::Key_Home, {}};
    case VK_LEFT: return {Qt::Key_Left, {}};
    case VK_UP: return {Qt::Key_Up, {}};
    case VK_RIGHT: return {Qt::Key_Right, {}};
    case VK_DOWN: return {Qt::Key_Down, {}};
    case VK_INSERT: return {Qt::Key_Insert, {}};
    case VK_DELETE: return {Qt::Key_Delete, {}};
    case VK_SHIFT: return {Qt::Key_Shift, {}};
    case VK_CONTROL: return {Qt::Key_Control, {}};
    case VK_MENU: return {Qt::Key_Alt, {}};
    default: return {Qt::Key_unknown, {}};
  }
}

}  // namespace

WindowHandle HandleOfWidget(QWidget* widget) {
  if (!widget) return 0;
  Table& t = TheTable();
  if (auto it = t.byWidget.find(widget); it != t.byWidget.end()) return it->second;
  const WindowHandle h = t.next++;
  t.byHandle[h] = Entry{widget, {}};
  t.byWidget[widget] = h;
  QObject::connect(widget, &QObject::destroyed, [h, widget] {
    Table& table = TheTable();
    table.byHandle.erase(h);
    table.byWidget.erase(widget);
  });
  return h;
}

QWidget* WidgetOfHandle(WindowHandle window) {
  Entry* e = Find(window);
  return e ? e->Widget : nullptr;
}

bool IsWindow(WindowHandle window) { return Find(window) != nullptr; }

int64_t SendMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
  Entry* e = Find(window);
  if (!e || !e->Proc) return 0;
  WindowProc proc = e->Proc;  // the procedure may replace itself or destroy the window
  return proc(window, message, wParam, lParam);
}

WindowProc SetWindowProc(WindowHandle window, WindowProc proc) {
  Entry* e = Find(window);
  if (!e) return {};
  Table& t = TheTable();
  if (!t.notifier && qApp) {
    t.notifier = new ParentNotifier(qApp);
    qApp->installEventFilter(t.notifier);
  }
  return std::exchange(e->Proc, std::move(proc));
}

int64_t CallWindowProc(const WindowProc& proc, WindowHandle window, uint32_t message, uint64_t wParam,
                       int64_t lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

bool TranslateMessage(const Msg&) { return true; }

bool DispatchMessage(const Msg& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN && msg.message != WM_KEYUP &&
      msg.message != WM_SYSKEYUP)
    return false;
  QWidget* target = QApplication::focusWidget();
  if (!target) target = WidgetOfHandle(msg.hwnd);
  if (!target) return false;
  QPointer<QWidget> guard(target);
  const auto [key, text] = QtKey(static_cast<uint16_t>(msg.wParam), msg.Modifiers);
  const Qt::KeyboardModifiers mods = QtModifiers(msg.Modifiers);
  const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  QKeyEvent press(down ? QEvent::KeyPress : QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &press);
  if (down && guard) {
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(guard.data(), &release);
  }
  return true;
}

int ScreenHeight() {
  Table& t = TheTable();
  if (t.screenHeight) return *t.screenHeight;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 768;
}

void SetScreenHeightForTesting(std::optional<int> height) { TheTable().screenHeight = height; }

}  // namespace plat::browser
