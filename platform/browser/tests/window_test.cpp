// The window stand-ins: handles of widgets, procedures and their replacement, mouse presses told to
// ancestors, keys delivered to the focused widget, the screen-height seam, the bounded busy wait.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <memory>
#include <vector>

#include "plat/browser/QtWindow.h"
#include "plat/browser/Wait.h"
#include "plat/browser/Window.h"

namespace pb = plat::browser;

namespace {

TEST(WindowTable, HandlesNameWidgetsUntilTheyGo) {
  auto w = std::make_unique<QWidget>();
  const pb::WindowHandle h = pb::HandleOfWidget(w.get());
  EXPECT_NE(h, 0u);
  EXPECT_EQ(pb::HandleOfWidget(w.get()), h);
  EXPECT_EQ(pb::WidgetOfHandle(h), w.get());
  EXPECT_TRUE(pb::IsWindow(h));
  w.reset();
  EXPECT_FALSE(pb::IsWindow(h));
  EXPECT_EQ(pb::WidgetOfHandle(h), nullptr);
  auto other = std::make_unique<QWidget>();
  EXPECT_NE(pb::HandleOfWidget(other.get()), h) << "handles are never reused";
  EXPECT_EQ(pb::HandleOfWidget(nullptr), 0u);
  EXPECT_EQ(pb::SendMessage(h, pb::WM_ACTIVATE, 1, 0), 0) << "a gone window answers 0";
}

TEST(WindowTable, ReplacedProcedurePassesMessagesOnOnce) {
  QWidget w;
  const pb::WindowHandle h = pb::HandleOfWidget(&w);
  std::vector<std::string> calls;
  EXPECT_FALSE(pb::SetWindowProc(h, [&](pb::WindowHandle, uint32_t m, uint64_t, int64_t) -> int64_t {
    calls.push_back("own " + std::to_string(m));
    return 7;
  }));
  pb::WindowProc saved;
  saved = pb::SetWindowProc(h, [&](pb::WindowHandle win, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
    calls.push_back("band " + std::to_string(m));
    return pb::CallWindowProc(saved, win, m, wp, lp);
  });
  ASSERT_TRUE(saved);
  EXPECT_EQ(pb::SendMessage(h, pb::WM_ACTIVATE, 1, static_cast<int64_t>(h)), 7);
  EXPECT_EQ(calls, (std::vector<std::string>{"band 6", "own 6"}));
}

TEST(WindowTable, MousePressOnDescendantNotifiesAncestorOnly) {
  QWidget parent;
  auto* child = new QWidget(&parent);
  parent.resize(100, 100);
  child->setGeometry(10, 10, 50, 50);
  parent.show();
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  pb::SetWindowProc(pb::HandleOfWidget(&parent), [&](pb::WindowHandle, uint32_t m, uint64_t wp, int64_t) -> int64_t {
    seen.emplace_back(m, wp);
    return 0;
  });
  QTest::mouseClick(child, Qt::LeftButton);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair<uint32_t, uint64_t>{pb::WM_PARENTNOTIFY, pb::WM_LBUTTONDOWN}));
  seen.clear();
  QTest::mouseClick(&parent, Qt::LeftButton);
  EXPECT_TRUE(seen.empty()) << "a press on the window itself is no parent notification";
}

TEST(WindowTable, DispatchedKeyReachesFocusedWidget) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  edit->setFocus();
  QApplication::processEvents();
  pb::Msg m{pb::HandleOfWidget(&window), pb::WM_KEYDOWN, 'A', 0, 0};
  EXPECT_TRUE(pb::TranslateMessage(m));
  EXPECT_TRUE(pb::DispatchMessage(m));
  m.wParam = 'B';
  m.Modifiers = pb::kShortcutShift;
  EXPECT_TRUE(pb::DispatchMessage(m));
  EXPECT_EQ(edit->text(), QStringLiteral("aB"));
  EXPECT_EQ(pb::ShortcutOf(pb::Msg{0, pb::WM_KEYDOWN, 'N', 0, pb::kShortcutCtrl}), 0x404Eu);
}

TEST(WindowTable, ScreenHeightSeam) {
  pb::SetScreenHeightForTesting(1024);
  EXPECT_EQ(pb::ScreenHeight(), 1024);
  pb::SetScreenHeightForTesting(std::nullopt);
  EXPECT_GT(pb::ScreenHeight(), 0);
}

}  // namespace
