// Walking a window's menus as a user reaches them, and checking them against a table of cases.
//
// The walk opens each menu of a menu bar or a toolbar in turn (its aboutToShow runs first, as when
// the user opens it, so items prepare their captions and states), descends into submenus and leaves
// out separators and hidden items. Each item is named by its caption path, mnemonics dropped:
// "Grid > Compare > Compare(Raw Data)".
//
// A table says, for each item and a fixed selection (no row, one row, two rows), whether the item is
// shown enabled, shown disabled or not shown. CheckWalk holds the window to the table both ways:
// every item the walk finds has a row, every row expected on screen was found, each enabled state
// is the table's, and no enabled item is connected to nothing (an item without a handler is dead
// in the window however well its inner function is tested). CheckEffects goes further for the items
// named: triggered on a fresh window, each enabled one changes what the user sees.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace cvqt::test {

// One item the user can reach: its caption path and its action.
struct WalkedItem {
  QString path;
  QPointer<QAction> action;
};

// The caption as the user reads it: "&" mnemonics dropped, "&&" shown as "&".
inline QString ReadableCaption(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

inline constexpr char kPathSeparator[] = " > ";

// Opens the menu (aboutToShow; not again when it is open already, popped up by a right click) and
// lists its shown items in order, submenus descended (the submenu's own item first; a disabled
// submenu is not opened, as the user cannot open it).
inline void WalkMenu(QMenu& menu, const QString& prefix, std::vector<WalkedItem>& out) {
  if (!menu.isVisible()) emit menu.aboutToShow();
  for (QAction* a : menu.actions()) {
    if (a->isSeparator() || !a->isVisible()) continue;
    const QString path = prefix + ReadableCaption(a->text());
    out.push_back({path, a});
    if (QMenu* sub = a->menu(); sub && a->isEnabled()) WalkMenu(*sub, path + kPathSeparator, out);
  }
}

// Every menu of the menu bar in order ("File > Open Log", ...).
inline std::vector<WalkedItem> WalkMenuBar(QMenuBar& bar) {
  std::vector<WalkedItem> out;
  for (QAction* a : bar.actions()) {
    if (!a->isVisible() || !a->menu()) continue;
    WalkMenu(*a->menu(), ReadableCaption(a->text()) + kPathSeparator, out);
  }
  return out;
}

// Every button of the toolbar in order, with the items of its drop-down menu ("Tools > JSON
// Viewer..."); a button of a widget other than a tool button is left out.
inline std::vector<WalkedItem> WalkToolBar(QToolBar& bar) {
  std::vector<WalkedItem> out;
  for (QAction* a : bar.actions()) {
    if (a->isSeparator() || !a->isVisible()) continue;
    auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(a));
    if (!button) continue;
    QAction* own = button->defaultAction() ? button->defaultAction() : a;
    const QString path = ReadableCaption(button->text().isEmpty() ? own->text() : button->text());
    QMenu* menu = button->menu() ? button->menu() : own->menu();
    // A button that only opens its menu is no action of its own.
    if (!menu || button->popupMode() != QToolButton::InstantPopup) out.push_back({path, own});
    if (menu && button->isEnabled()) WalkMenu(*menu, path + kPathSeparator, out);
  }
  return out;
}

// A toolbar button as the user sees it: its caption (drawn, or only its tooltip's when the button
// shows its glyph only), whether it shows a glyph alone, and its tooltip.
struct ToolBarButton {
  QString caption;
  bool glyphOnly = false;
  QString toolTip;
};

// The toolbar's shown buttons from left to right (separators left out).
inline std::vector<ToolBarButton> ReadToolBar(QToolBar& bar) {
  std::vector<ToolBarButton> out;
  for (QAction* a : bar.actions()) {
    if (a->isSeparator() || !a->isVisible()) continue;
    auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(a));
    if (!button) continue;
    const bool glyphOnly = button->toolButtonStyle() == Qt::ToolButtonIconOnly && !button->icon().isNull();
    out.push_back({ReadableCaption(button->text()), glyphOnly, button->toolTip()});
  }
  return out;
}

// The buttons' captions in order ("Start, Stop, ..."), and the glyph-only ones with their tooltips
// ("Stop: Stop Logging | ...").
inline std::string Captions(const std::vector<ToolBarButton>& buttons) {
  QStringList out;
  for (const auto& b : buttons) out << b.caption;
  return out.join(", ").toStdString();
}
inline std::string Glyphs(const std::vector<ToolBarButton>& buttons) {
  QStringList out;
  for (const auto& b : buttons)
    if (b.glyphOnly) out << b.caption + ": " + b.toolTip;
  return out.join(" | ").toStdString();
}

// The capture view's toolbar, the same in both editions: Stop, Pause, Load, Auto Scroll, About and
// Help show their glyph, their hint (or caption) as tooltip.
inline constexpr char kViewToolBarCaptions[] =
    "Start, Stop, Pause, Load, Save, Auto Scroll, Clear, Find, View, Filter, Tools, About, Help";
inline constexpr char kViewToolBarGlyphs[] =
    "Stop: Stop Logging | Pause: Pause/Resume Logging | Load: Stop logging and Load log from file | "
    "Auto Scroll: Auto Scroll | About: About | Help: Help";

// Right-clicks the cell as the user does: the window is shown and active, the grid takes the focus,
// the press goes to the cell (the grid's selection rules apply), then the context menu is asked for.
// The popup menu shown, or null.
inline QMenu* RightClick(QAbstractItemView& grid, const QModelIndex& at) {
  QWidget* window = grid.window();
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  QApplication::processEvents();
  grid.scrollTo(at);
  const QPoint pos = grid.visualRect(at).center();
  const QPoint global = grid.viewport()->mapToGlobal(pos);
  grid.setFocus(Qt::MouseFocusReason);
  QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &release);
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, pos, global);
  QApplication::sendEvent(grid.viewport(), &menuEvent);
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Clicks the item of the open popup menu at that caption path ("Compare > Compare(Raw Data)"): the
// menu closes, then the item acts. False when the path names no enabled item.
inline bool ChooseItem(QMenu& popup, const QString& path) {
  std::vector<WalkedItem> items;
  WalkMenu(popup, QString(), items);
  QAction* action = nullptr;
  for (const auto& item : items)
    if (item.path == path) action = item.action.data();
  if (!action || !action->isEnabled()) return false;
  popup.hide();
  action->trigger();
  return true;
}

// The item at that caption path, or null.
inline QAction* FindItem(const std::vector<WalkedItem>& items, const QString& path) {
  for (const auto& item : items)
    if (item.path == path) return item.action.data();
  return nullptr;
}

// How an item shows.
enum class Is : uint8_t {
  On,    // shown, enabled
  Off,   // shown, disabled
  Gone,  // not shown
};

// The fixed selections the walk is made for.
enum class Selection : uint8_t { None, OneRow, TwoRows };

// One row of the table: the item's caption path (a trailing '*' matches every caption that starts
// so, for captions that show the focused cell or URL), how it shows for each selection, and why.
struct ActionCase {
  const char* path;
  std::array<Is, 3> shows;  // by Selection
  const char* why;
};

// Whether something acts when the item is triggered: a submenu, or a receiver of its triggered
// (or, for a check item, toggled) signal beyond the action group's own bookkeeping.
inline bool HasEffect(QAction& action) {
  if (action.menu()) return true;
  // QObject::receivers is protected: reached through a pointer to member named in a subclass.
  struct Peek : QObject {
    using QObject::receivers;
  };
  const auto receivers = &Peek::receivers;
  const int own = action.actionGroup() ? 1 : 0;  // the group connects itself to triggered
  return (action.*receivers)(SIGNAL(triggered(bool))) > own ||
         (action.isCheckable() && (action.*receivers)(SIGNAL(toggled(bool))) > 0);
}

inline bool PathMatches(const QString& path, const char* pattern) {
  const QString p = QString::fromUtf8(pattern);
  return p.endsWith(QLatin1Char('*')) ? path.startsWith(p.chopped(1)) : path == p;
}

// Holds the walked items to the table for the selection (see the top of this file).
inline void CheckWalk(const std::vector<WalkedItem>& items, std::span<const ActionCase> table, Selection selection) {
  const auto at = static_cast<size_t>(selection);
  std::vector<bool> found(table.size(), false);
  for (const auto& item : items) {
    const std::string path = item.path.toStdString();
    ASSERT_TRUE(item.action) << path;
    size_t row = 0;
    while (row < table.size() && !PathMatches(item.path, table[row].path)) ++row;
    if (row == table.size()) {
      ADD_FAILURE() << "\"" << path << "\" is in the window but not in the table";
      continue;
    }
    found[row] = true;
    const ActionCase& c = table[row];
    EXPECT_NE(c.shows[at], Is::Gone) << "\"" << path << "\" is shown: " << c.why;
    EXPECT_EQ(item.action->isEnabled(), c.shows[at] == Is::On)
        << "\"" << path << "\" is " << (item.action->isEnabled() ? "enabled" : "disabled") << ": " << c.why;
    if (item.action->isEnabled()) {
      EXPECT_TRUE(HasEffect(*item.action)) << "\"" << path << "\" is enabled but connected to nothing";
    }
  }
  for (size_t row = 0; row < table.size(); ++row) {
    if (!found[row] && table[row].shows[at] != Is::Gone) {
      ADD_FAILURE() << "\"" << table[row].path << "\" is not in the window: " << table[row].why;
    }
  }
}

// A window made afresh for each item CheckEffects triggers: open makes it with the selection and
// walks its items as the user reaches them (a right-clicked menu stays open), observe tells what the
// user sees of it, close ends it.
struct EffectTarget {
  std::function<std::vector<WalkedItem>()> open;
  std::function<std::string()> observe;
  std::function<void()> close;
};

// Each item at these caption paths (patterns as in ActionCase) that shows enabled, chosen on a fresh
// window as the user chooses it (an open popup menu closes first), changes what the user sees.
inline void CheckEffects(std::span<const char* const> paths, const EffectTarget& target) {
  for (const char* pattern : paths) {
    SCOPED_TRACE(pattern);
    const std::vector<WalkedItem> items = target.open();
    QAction* action = nullptr;
    for (const auto& item : items)
      if (!action && PathMatches(item.path, pattern)) action = item.action.data();
    EXPECT_TRUE(action) << "\"" << pattern << "\" is not in the window";
    if (action && action->isEnabled()) {
      const std::string before = target.observe();
      if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
      action->trigger();
      QApplication::processEvents();
      EXPECT_NE(target.observe(), before) << "\"" << pattern << "\" is enabled but changes nothing the user sees";
    }
    target.close();
  }
}

}  // namespace cvqt::test
