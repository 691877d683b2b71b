// Walking a window's menus as a user does: an action found by its caption in a menu prepared as when
// it opens, and a table of actions checked for their enabled state and, when enabled, for an effect.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <functional>
#include <string>
#include <vector>

namespace bandtest {

// The action of a menu by caption, the menu prepared as when it opens; "Sub|Item" looks into a submenu.
inline QAction* MenuAction(QMenu* menu, const QString& path) {
  emit menu->aboutToShow();
  const QString head = path.section('|', 0, 0), rest = path.section('|', 1);
  for (QAction* a : menu->actions())
    if (a->text() == head) return rest.isEmpty() ? a : a->menu() ? MenuAction(a->menu(), rest) : nullptr;
  return nullptr;
}

// One action of the walk: where it is and whether it is enabled for each selection of the walk.
struct WalkRow {
  const char* menu;           // the menu's object name
  const char* path;           // the caption ("Sub|Item" in a submenu)
  std::vector<bool> enabled;  // per selection
};

// What a walk needs of the window: a fresh window with the selection made for the row's action (its
// menus found by object name), what the user can observe of it, and the window closed again.
struct WalkTarget {
  std::function<QWidget*(size_t selection, const WalkRow& row)> open;
  std::function<std::string()> observe;
  std::function<void()> close;
};

// For every selection and row: the action is found and enabled as the row says; an enabled action,
// triggered on a fresh window, changes what the user observes.
inline void WalkActions(const std::vector<WalkRow>& rows, size_t selections, const WalkTarget& target) {
  for (size_t s = 0; s < selections; ++s)
    for (const WalkRow& row : rows) {
      SCOPED_TRACE(std::string(row.path) + " with selection " + std::to_string(s));
      QWidget* window = target.open(s, row);
      QMenu* menu = window->findChild<QMenu*>(row.menu);
      ASSERT_TRUE(menu) << row.menu;
      QAction* a = MenuAction(menu, row.path);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->isEnabled(), bool(row.enabled.at(s)));
      if (a->isEnabled()) {
        const std::string before = target.observe();
        a->trigger();
        QApplication::processEvents();
        EXPECT_NE(target.observe(), before) << "an enabled action without an effect";
      }
      target.close();
    }
}

}  // namespace bandtest
