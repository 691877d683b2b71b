// Bands in the host window: ShowBrowserBar loads the test band's library through the registration
// store, sets the site (which answers the browser), places and shows the band's window, hides it,
// offers keys to it, and on Quit closes it and clears its site; a band's registered toolbar button
// shows and hides it. Writes snapshots of the window.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include "BrowserTestSupport.h"
#include "plat/Settings.h"
#include "plat/automation/Registry.h"
#include "plat/browser/Extensions.h"
#include "plat/browser/QtWindow.h"
#include "plat/testing/RunUntil.h"
#include "wh/HostWindow.h"

namespace {

namespace pb = plat::browser;
using wh::test::Call;

constexpr char kBandClass[] = "{5D3E2A10-8C4B-4F7E-9A21-6B0C3D4E5F60}";

std::string TakeBandLog() {
  void* lib = ::dlopen(WEBHOST_TEST_BAND, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return "";  // not loaded yet: no calls
  auto take = reinterpret_cast<const char* (*)()>(::dlsym(lib, "WebHostTestBandLog"));
  std::string log = take ? take() : "(no log)";
  ::dlclose(lib);  // only the reference NOLOAD took; the host never unloads it
  return log;
}

void Snapshot(QWidget& w, const char* name) {
  QDir().mkpath(OMBRIX_SNAPSHOT_DIR);
  EXPECT_TRUE(w.grab().save(QString(OMBRIX_SNAPSHOT_DIR) + "/" + name + ".png"));
}

class BandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_shared<plat::MemoryAutomationRegistry>();
    previous_ = plat::SetAutomationRegistry(registry_);
    std::string key = "HKCR\\CLSID\\";
    key.append(kBandClass).append("\\InprocServer32");
    registry_->WriteValue(key, WEBHOST_TEST_BAND);
    env_ = std::make_shared<wh::BrowserEnvironment>(wh::BrowserOptions{}, [](std::function<void()> fn) {
      QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    });
    OpenWindow();
    TakeBandLog();
  }
  // A new window in place of the test's (it reads the registered buttons as it is made).
  void OpenWindow() {
    window_.reset();
    window_ = std::make_unique<wh::THostWindow>(env_);
    window_->resize(800, 560);
    window_->show();
  }
  // The window's toolbar buttons with a text, as they show.
  std::vector<QToolButton*> ToolbarButtons() {
    std::vector<QToolButton*> buttons;
    for (QToolBar* bar : window_->findChildren<QToolBar*>())
      for (QToolButton* b : bar->findChildren<QToolButton*>())
        if (b->isVisible() && !b->text().isEmpty()) buttons.push_back(b);
    return buttons;
  }
  void TearDown() override {
    window_.reset();
    env_->Stop();
    plat::SetAutomationRegistry(previous_);
  }
  // The call's result; a failure of the member itself gives its own code (as clients see it).
  plat::HResult ShowBar(const char* clsid, bool show) {
    plat::ExcepInfo excep;
    const plat::HResult hr =
        Call(window_->Browser(), u"ShowBrowserBar", plat::DISPATCH_METHOD,
             {vx::Variant(vx::Utf8ToWide(clsid)), vx::Variant(show), vx::Variant(int32_t{0})}, nullptr, &excep);
    return hr == plat::DISP_E_EXCEPTION ? excep.Code : hr;
  }
  QWidget* BandWidget() { return window_->BandAreaWidget()->findChild<QWidget*>("testBand"); }

  std::shared_ptr<plat::MemoryAutomationRegistry> registry_;
  std::shared_ptr<plat::IAutomationRegistry> previous_;
  std::shared_ptr<wh::BrowserEnvironment> env_;
  std::unique_ptr<wh::THostWindow> window_;
};

TEST_F(BandTest, ShownHiddenAndClosedWithSiteSetAndCleared) {
  ASSERT_EQ(window_->Browser().Navigate2(vx::Variant(u"about:blank"), {}, {}, {}, {}), plat::S_OK);
  ASSERT_EQ(ShowBar(kBandClass, true), plat::S_OK);
  EXPECT_EQ(TakeBandLog(),
            "created\nSetSite input=yes browser=yes\nGetWindow parent=area\nShowDW(true)\nGetBandInfo 0\n");
  QWidget* band = BandWidget();
  ASSERT_NE(band, nullptr) << "the band's window sits in the band area";
  EXPECT_TRUE(band->isVisible());
  EXPECT_TRUE(window_->BandAreaWidget()->isVisible());
  EXPECT_EQ(band->minimumHeight(), 60) << "the band's minimum height from GetBandInfo";
  auto* caption = window_->BandAreaWidget()->findChild<QLabel*>("bandTitle");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), "Test Band");
  window_->DocumentView()->setPlainText("A page shown read only.\nThe band below hosts the capture view.");
  QApplication::processEvents();
  Snapshot(*window_, "webhost_band");

  // Showing again changes nothing; hiding and showing go through ShowDW only.
  ASSERT_EQ(ShowBar(kBandClass, true), plat::S_OK);
  EXPECT_EQ(TakeBandLog(), "");
  ASSERT_EQ(ShowBar(kBandClass, false), plat::S_OK);
  EXPECT_EQ(TakeBandLog(), "ShowDW(false)\n");
  EXPECT_FALSE(band->isVisible());
  EXPECT_FALSE(window_->BandAreaWidget()->isVisible());
  ASSERT_EQ(ShowBar(kBandClass, true), plat::S_OK);
  EXPECT_EQ(TakeBandLog(), "ShowDW(true)\n");
  EXPECT_TRUE(band->isVisible());
  // The caption's close button hides the bar as ShowBrowserBar(false) does.
  auto* close = window_->BandAreaWidget()->findChild<QToolButton*>();
  ASSERT_NE(close, nullptr);
  close->click();
  EXPECT_EQ(TakeBandLog(), "ShowDW(false)\n");
  EXPECT_FALSE(window_->BandAreaWidget()->isVisible());
  ASSERT_EQ(ShowBar(kBandClass, true), plat::S_OK);
  TakeBandLog();

  // Quit: hidden, closed, site cleared, released; the window goes.
  ASSERT_EQ(Call(window_->Browser(), u"Quit", plat::DISPATCH_METHOD, {}, nullptr), plat::S_OK);
  EXPECT_EQ(TakeBandLog(), "ShowDW(false)\nCloseDW\nSetSite(nil)\nreleased\n");
  EXPECT_EQ(BandWidget(), nullptr);
  ASSERT_TRUE(plat::testing::RunUntil([&] { return !window_->isVisible(); }, 2000)) << "Quit closes the window";
}

TEST_F(BandTest, KeysGoToTheFocusedBandFirst) {
  ASSERT_EQ(ShowBar(kBandClass, true), plat::S_OK);
  TakeBandLog();
  auto* edit = window_->BandAreaWidget()->findChild<QLineEdit*>("testBandEdit");
  ASSERT_NE(edit, nullptr);
  QApplication::setActiveWindow(window_.get());
  edit->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  QTest::keyClick(edit, Qt::Key_A);
  QTest::keyClick(edit, Qt::Key_F12);
  QTest::keyClick(edit, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(TakeBandLog(), "TranslateAcceleratorIO 65\nTranslateAcceleratorIO 123\nTranslateAcceleratorIO 16462\n");
  EXPECT_EQ(edit->text(), "a") << "a key the band leaves reaches the widget";
  // Keys elsewhere in the window are not the band's.
  window_->DocumentView()->setFocus();
  QTest::keyClick(window_->DocumentView(), Qt::Key_B);
  EXPECT_EQ(TakeBandLog(), "");
}

TEST_F(BandTest, ClassesThatCannotBeShown) {
  EXPECT_EQ(ShowBar("{00000000-0000-0000-0000-0000000000AB}", true), plat::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ShowBar("not a class", true), plat::E_INVALIDARG);
  EXPECT_EQ(ShowBar("{00000000-0000-0000-0000-0000000000AB}", false), plat::S_OK) << "hiding a band never shown";
  EXPECT_EQ(TakeBandLog(), "");
}

// A band's button registered for the browser's toolbar, as a band's registration writes it: the
// window shows it, a click shows the band and another hides it, and the button is down exactly while
// the band shows, also when the band's caption or a script hid or showed it. A button of a band that
// cannot be shown says why and stays up; a registration of another kind or one not to be shown gets
// no button.
TEST_F(BandTest, ARegisteredButtonShowsAndHidesItsBand) {
  namespace pe = plat::browser;
  const auto button = [](plat::SettingsTree& t, const char* key, const char* kind, const char* band,
                         const char* visible, const char* text) {
    const std::string k = plat::SubKeyPath(pe::kBrowserExtensionsKey, key);
    t.Set(k, "CLSID", std::string(kind));
    t.Set(k, "BandCLSID", std::string(band));
    t.Set(k, "Default Visible", std::string(visible));
    t.Set(k, "ButtonText", std::string(text));
    t.Set(k, "ToolTip", std::string("Displays ") + text);
  };
  ASSERT_FALSE(plat::SettingsStore(plat::SettingsRoot::LocalMachine).Edit([&](plat::SettingsTree& t) {
    button(t, "{00000000-0000-0000-0000-0000000000B1}", pe::kButtonShowsBarClsid, kBandClass, "Yes", "Test Band");
    button(t, "{00000000-0000-0000-0000-0000000000B2}", pe::kButtonShowsBarClsid,
           "{00000000-0000-0000-0000-0000000000AB}", "Yes", "Missing Band");
    button(t, "{00000000-0000-0000-0000-0000000000B3}", "{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}", kBandClass, "Yes",
           "Runs A Program");
    t.Set(plat::SubKeyPath(pe::kBrowserExtensionsKey, "{00000000-0000-0000-0000-0000000000B3}"), "Exec",
          std::string("/bin/false"));
    button(t, "{00000000-0000-0000-0000-0000000000B4}", pe::kButtonShowsBarClsid, kBandClass, "No", "Not Shown");
  }));
  OpenWindow();
  const std::vector<QToolButton*> buttons = ToolbarButtons();
  ASSERT_EQ(buttons.size(), 2u);
  QToolButton* const band = buttons[0];
  QToolButton* const missing = buttons[1];
  EXPECT_EQ(band->text(), "Test Band");
  EXPECT_EQ(band->toolTip(), "Displays Test Band");
  EXPECT_EQ(missing->text(), "Missing Band");
  EXPECT_FALSE(band->isChecked());
  ASSERT_EQ(window_->Browser().Navigate2(vx::Variant(u"about:blank"), {}, {}, {}, {}), plat::S_OK);

  QTest::mouseClick(band, Qt::LeftButton);
  EXPECT_EQ(TakeBandLog(),
            "created\nSetSite input=yes browser=yes\nGetWindow parent=area\nShowDW(true)\nGetBandInfo 0\n");
  ASSERT_NE(BandWidget(), nullptr);
  EXPECT_TRUE(BandWidget()->isVisible());
  EXPECT_TRUE(band->isChecked());
  window_->DocumentView()->setPlainText("The band shown from its toolbar button.");
  QApplication::processEvents();
  Snapshot(*window_, "webhost_band_button");

  QTest::mouseClick(band, Qt::LeftButton);
  EXPECT_EQ(TakeBandLog(), "ShowDW(false)\n");
  EXPECT_FALSE(window_->BandAreaWidget()->isVisible());
  EXPECT_FALSE(band->isChecked());
  QApplication::processEvents();
  Snapshot(*window_, "webhost_band_button_hidden");

  // Shown and hidden elsewhere: the button follows.
  QTest::mouseClick(band, Qt::LeftButton);
  ASSERT_TRUE(BandWidget() && BandWidget()->isVisible());
  window_->BandAreaWidget()->findChild<QToolButton*>()->click();  // the caption's close button
  EXPECT_FALSE(BandWidget()->isVisible());
  EXPECT_FALSE(band->isChecked());
  ASSERT_EQ(ShowBar(kBandClass, true), plat::S_OK);
  EXPECT_TRUE(band->isChecked());
  TakeBandLog();

  QTest::mouseClick(missing, Qt::LeftButton);
  EXPECT_FALSE(missing->isChecked());
  EXPECT_TRUE(window_->StatusLine()->text().contains("{00000000-0000-0000-0000-0000000000AB}"))
      << window_->StatusLine()->text().toStdString();
  EXPECT_TRUE(band->isChecked()) << "the other band still shows";
  EXPECT_EQ(TakeBandLog(), "");
}

TEST(WindowKeys, VirtualKeysAndModifiers) {
  using wh::THostWindow;
  EXPECT_EQ(pb::ShortcutOf(THostWindow::KeyMessage(Qt::Key_N, Qt::ControlModifier, 0)), 0x404Eu);
  EXPECT_EQ(pb::ShortcutOf(THostWindow::KeyMessage(Qt::Key_Left, Qt::AltModifier, 0)), 0x8025u);
  EXPECT_EQ(THostWindow::KeyMessage(Qt::Key_Left, Qt::AltModifier, 0).message, pb::WM_SYSKEYDOWN);
  EXPECT_EQ(pb::ShortcutOf(THostWindow::KeyMessage(Qt::Key_F5, {}, 0)), 0x74u);
  EXPECT_EQ(pb::ShortcutOf(THostWindow::KeyMessage(Qt::Key_Backtab, Qt::ShiftModifier, 0)), 0x2009u);
  EXPECT_EQ(THostWindow::KeyMessage(Qt::Key_Delete, {}, 7).hwnd, 7u);
  EXPECT_EQ(THostWindow::KeyMessage(Qt::Key_Delete, {}, 7).wParam, pb::VK_DELETE);
}

}  // namespace
