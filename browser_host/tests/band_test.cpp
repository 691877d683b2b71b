// Bands in the host window: ShowBrowserBar loads the test band's library through the registration
// store, sets the site (which answers the browser), places and shows the band's window, hides it,
// offers keys to it, and on Quit closes it and clears its site. Writes a snapshot of the window.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>

#include "BrowserTestSupport.h"
#include "plat/testing/RunUntil.h"
#include "plat/automation/Registry.h"
#include "plat/browser/QtWindow.h"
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
    window_ = std::make_unique<wh::THostWindow>(env_);
    window_->resize(800, 560);
    window_->show();
    TakeBandLog();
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
