// The band in a host made of fakes: its life (site, window, show, hide, close), activation and
// capture over two browser windows, publishing on the page's window object, the band's keys and its
// grid bounds.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <thread>

#include "FakeBrowser.h"
#include "cv/BrowserThread.h"
#include "cv/ViewManager.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "ieband/BandForm.h"
#include "ieband/BandRules.h"
#include "ieband/OmbrixAddon.h"
#include "oa/OmbrixAuto.h"
#include "plat/automation/Registry.h"
#include "wi/OmbrixType.h"

namespace ieband {
namespace {

using namespace bandtest;

class CountingController final : public vx::TInterfacedObject, public virtual wi::IwiOmbrixType {
 public:
  vx::Ref<wi::IwiRequestMgr> GetRequestMgr() override { return store_; }
  void Start(int32_t) override { ++Starts; }
  void Stop(int32_t) override { ++Stops; }
  void Clear() override { store_->Clear(); }
  int Starts = 0, Stops = 0;

 private:
  vx::Ref<wi::IwiRequestMgr> store_ = wi::NewMemoryRequestMgr();
};

void Snapshot(QWidget& w, const QString& name) {
  QDir().mkpath(OMBRIX_SNAPSHOT_DIR);
  w.window()->grab().toImage().save(QString(OMBRIX_SNAPSHOT_DIR) + "/" + name + ".png");
}

// A browser window of the host: its band area, its browser and site.
struct HostWindow {
  QWidget window;
  QWidget* area = nullptr;
  vx::Ref<FakeBrowser> browser = vx::MakeRef<FakeBrowser>();
  vx::Ref<FakeSite> site;
  vx::Ref<IDeskBand> band;
  HostWindow() {
    window.resize(900, 420);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    area = new QWidget(&window);
    area->setObjectName("BandArea");
    layout->addWidget(area);
    new QVBoxLayout(area);
    area->layout()->setContentsMargins(0, 0, 0, 0);
    site = vx::MakeRef<FakeSite>(*area, browser);
    window.show();
  }
  TDeskBand& Band() { return *dynamic_cast<TDeskBand*>(band.get()); }
  TOmbrix_BandForm* Form() { return static_cast<TOmbrix_BandForm*>(Band().Form()); }
};

class BandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = plat::SetAutomationRegistry(std::make_shared<plat::MemoryAutomationRegistry>());
    ASSERT_EQ(oa::RegisterOmbrixTypeLib(OMBRIX_TYPELIB_FILE), plat::S_OK);
    SetupBandRegInfo();
    controller_ = vx::MakeRef<CountingController>();
    wi::SetOmbrixType(controller_);
    cv::GetViewManager().SetCaptureController(controller_);
    factory_ = CreateDeskBandFactory([](QWidget* parent) -> TDeskBandForm* { return new TOmbrix_BandForm(parent); });
  }
  void TearDown() override {
    cv::GetViewManager().SetCaptureController(nullptr);
    wi::SetOmbrixType(nullptr);
    plat::SetAutomationRegistry(previous_);
  }
  // What the host does to show a band: make it, SetSite, GetWindow (laid out in the band area), ShowDW.
  void ShowBand(HostWindow& host) {
    vx::Ref<vx::IInterface> made;
    ASSERT_EQ(factory_->CreateInstance(nullptr, IDeskBand::IID, &made), plat::S_OK);
    host.band = vx::Query<IDeskBand>(made);
    ASSERT_TRUE(host.band);
    ASSERT_EQ(host.Band().SetSite(static_cast<IInputObjectSite*>(host.site.get())), plat::S_OK);
    WindowHandle h = 0;
    ASSERT_EQ(host.band->GetWindow(&h), plat::S_OK);
    host.area->layout()->addWidget(WidgetOfHandle(h));
    ASSERT_EQ(host.band->ShowDW(true), plat::S_OK);
    QApplication::processEvents();
  }
  void CloseBand(HostWindow& host) {
    if (!host.band) return;
    host.band->ShowDW(false);
    host.band->CloseDW(0);
    host.Band().SetSite(nullptr);
    host.band = nullptr;
  }

  vx::Ref<CountingController> controller_;
  vx::Ref<TDeskBandFactory> factory_;
  std::shared_ptr<plat::IAutomationRegistry> previous_;
};

TEST_F(BandTest, ShownHiddenAndClosedInTheHost) {
  HostWindow host;
  ShowBand(host);
  TDeskBand& band = host.Band();
  EXPECT_TRUE(band.HasSite());
  EXPECT_EQ(band.ParentWindow(), HandleOfWidget(host.area));
  EXPECT_EQ(band.Browser(), static_cast<IWebBrowser2*>(host.browser.get()));
  TOmbrix_BandForm* form = host.Form();
  ASSERT_TRUE(form);
  EXPECT_EQ(form->parentWidget(), host.area);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->BandVisible());
  EXPECT_EQ(form->Browser(), static_cast<IWebBrowser2*>(host.browser.get()));
  EXPECT_EQ(band.HasFocusIO(), plat::S_OK);
  EXPECT_EQ(host.site->FocusChanges, std::vector<bool>{true});
  EXPECT_TRUE(form->GetViewFrame().ViewActive());
  EXPECT_EQ(cv::GetViewManager().GetViewCount(), 1);
  EXPECT_TRUE(cv::GetViewManager().IsCapturing());
  EXPECT_EQ(controller_->Starts, 1);
  EXPECT_EQ(form->GetViewFrame().HostBrowser(), static_cast<IWebBrowser2*>(host.browser.get()));
  EXPECT_EQ(host.browser->SinkCount(), 2u) << "the form's DocumentComplete and the view's page tracking";

  DeskBandInfo info;
  info.dwMask = DBIM_ALL;
  EXPECT_EQ(band.GetBandInfo(7, DBIF_VIEWMODE_NORMAL, &info), plat::S_OK);
  EXPECT_EQ(band.BandId(), 7u);
  EXPECT_EQ(info.wszTitle, u"IE Ombrix V3");
  EXPECT_EQ(info.ptMinSize, (BandPoint{-1, 25}));
  EXPECT_EQ(info.dwMask & DBIM_BKCOLOR, 0u);
  Snapshot(host.window, "band_in_host");

  EXPECT_EQ(band.ShowDW(false), plat::S_OK);
  EXPECT_EQ(band.HasFocusIO(), plat::S_FALSE);
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->GetViewFrame().ViewActive());
  EXPECT_FALSE(cv::GetViewManager().IsCapturing()) << "hiding the last band stops capture";
  EXPECT_EQ(controller_->Stops, 1);
  EXPECT_EQ(band.UIActivateIO(true, nullptr), plat::S_OK);
  EXPECT_EQ(band.HasFocusIO(), plat::S_OK);

  EXPECT_EQ(band.CloseDW(0), plat::S_OK);
  EXPECT_EQ(band.Form(), nullptr);
  EXPECT_EQ(cv::GetViewManager().GetViewCount(), 0);
  EXPECT_EQ(host.browser->SinkCount(), 0u) << "the form and its view left the browser's events";
  // Taking the site away changes nothing.
  EXPECT_EQ(band.SetSite(nullptr), plat::S_OK);
  EXPECT_TRUE(band.HasSite());
  vx::Guid clsid;
  EXPECT_EQ(band.GetClassID(&clsid), plat::S_OK);
  EXPECT_EQ(clsid, CLSID_OmbrixBand);
  host.band = nullptr;
}

TEST_F(BandTest, GetWindowTwiceGivesOneWindowAndOneHookOfItsMessages) {
  HostWindow host;
  ShowBand(host);
  WindowHandle again = 0;
  ASSERT_EQ(host.band->GetWindow(&again), plat::S_OK);
  EXPECT_EQ(again, host.Form()->Handle());
  const int before = host.Form()->MessagesReceived(WM_ACTIVATE);
  SendMessage(again, WM_ACTIVATE, 1, 0);
  EXPECT_EQ(host.Form()->MessagesReceived(WM_ACTIVATE), before + 1) << "the form's own procedure runs once";
  // A click inside the band tells the site the band has the focus.
  host.band->ShowDW(false);
  host.site->FocusChanges.clear();
  SendMessage(again, WM_PARENTNOTIFY, WM_LBUTTONDOWN, 0);
  EXPECT_EQ(host.site->FocusChanges, std::vector<bool>{true});
  EXPECT_EQ(host.Band().HasFocusIO(), plat::S_OK);
  CloseBand(host);
}

TEST_F(BandTest, ASiteWithoutInputObjectSiteLeavesTheBandWithoutSite) {
  vx::Ref<vx::IInterface> made;
  ASSERT_EQ(factory_->CreateInstance(nullptr, IDeskBand::IID, &made), plat::S_OK);
  auto band = vx::Query<IObjectWithSite>(made);
  auto site = vx::MakeRef<WindowOnlySite>();
  EXPECT_EQ(band->SetSite(static_cast<IOleWindow*>(site.get())), plat::S_OK);
  auto* b = dynamic_cast<TDeskBand*>(band.get());
  EXPECT_FALSE(b->HasSite());
  EXPECT_EQ(b->Browser(), nullptr);
  vx::Ref<vx::IInterface> got;
  EXPECT_EQ(band->GetSite(IOleWindow::IID, &got), plat::S_OK) << "the site itself is remembered";
}

TEST_F(BandTest, TwoWindowsShareCaptureHidingOneKeepsItHidingBothStopsIt) {
  HostWindow first, second;
  ShowBand(first);
  ShowBand(second);
  EXPECT_EQ(controller_->Starts, 1) << "the second band does not start capture again";
  EXPECT_EQ(cv::GetViewManager().GetViewCount(), 2);
  first.band->ShowDW(false);
  EXPECT_TRUE(cv::GetViewManager().IsCapturing());
  EXPECT_EQ(controller_->Stops, 0);
  second.band->ShowDW(false);
  EXPECT_FALSE(cv::GetViewManager().IsCapturing());
  EXPECT_EQ(controller_->Stops, 1);
  CloseBand(first);
  CloseBand(second);
}

TEST_F(BandTest, TopLevelDocumentCompletePublishesTheCaptureObjectAFramesDoesNot) {
  HostWindow host;
  ShowBand(host);
  FakeWindow& win = *host.browser->Document->Window;
  ASSERT_EQ(win.Puts, 1) << "showing the band publishes";
  EXPECT_EQ(win.Scripts, std::vector<std::string>{"var VX_Ombrix_AddOn_Obj_2007"});
  const vx::Variant& published = win.Bag[kScriptObjectName];
  ASSERT_TRUE(published.IsInterface());
  EXPECT_TRUE(plat::QueryInterface(published.Intf().get(), oa::IID_IOmbrix)) << "the capture object";

  auto frame = vx::MakeRef<FakeFrame>();
  host.browser->FireDocumentComplete(static_cast<IWebBrowser2*>(frame.get()), u"http://127.0.0.1/frame.html");
  EXPECT_EQ(win.Puts, 1) << "a frame's document does not publish";

  // A new page has a new window object: its DocumentComplete publishes there.
  host.browser->Document = vx::MakeRef<FakeDocument>();
  host.browser->FireDocumentComplete(static_cast<IWebBrowser2*>(host.browser.get()), u"http://127.0.0.1/next.html");
  EXPECT_EQ(host.browser->Document->Window->Puts, 1);
  CloseBand(host);
}

TEST_F(BandTest, AnEmptyBrowserIsNavigatedToAboutBlankFirst) {
  HostWindow host;
  host.browser->Location.clear();
  ShowBand(host);
  EXPECT_EQ(host.browser->Navigations, std::vector<std::string>{"about:blank"});
  CloseBand(host);
}

TEST_F(BandTest, SetIEMarksOnlyTheCallingThread) {
  HostWindow host;
  ShowBand(host);
  EXPECT_TRUE(cv::IsBrowserUIThread());
  bool other = true;
  std::thread([&] { other = cv::IsBrowserUIThread(); }).join();
  EXPECT_FALSE(other);
  CloseBand(host);
}

TEST_F(BandTest, RequestGridStaysWithinTheBand) {
  HostWindow host;
  ShowBand(host);
  TOmbrix_BandForm* form = host.Form();
  host.area->layout()->removeWidget(form);  // sized by the test from here on
  form->resize(600, 600);
  QApplication::processEvents();
  form->GetViewFrame().SetRequestGridHeight(560);
  QApplication::processEvents();
  form->FormResize();
  EXPECT_LE(form->GetViewFrame().RequestGridHeight(), 500) << "the grid leaves room for the detail panel";
  form->resize(600, 120);
  QApplication::processEvents();
  form->FormResize();
  // Asked for 30: the grid goes down to what its header and scroll bar need.
  EXPECT_LE(form->GetViewFrame().RequestGridHeight(), form->GetViewFrame().RequestGrid().minimumSizeHint().height() + 2);
  CloseBand(host);
}

TEST_F(BandTest, KeysOfTheBand) {
  HostWindow host;
  ShowBand(host);
  TDeskBand& band = host.Band();
  TOmbrix_BandForm* form = host.Form();
  QAbstractItemView& grid = form->GetViewFrame().RequestGrid();
  grid.setFocus();
  QApplication::processEvents();
  // An action of the view runs from its shortcut while the grid has the focus.
  auto* action = new QAction("Test", &form->GetViewFrame());
  action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
  int runs = 0;
  QObject::connect(action, &QAction::triggered, [&] { ++runs; });
  QTest::keyClick(&grid, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(runs, 1);

  Msg ctrlN{form->Handle(), WM_KEYDOWN, 'N', 0, kShortcutCtrl};
  EXPECT_EQ(band.TranslateAcceleratorIO(&ctrlN), plat::S_FALSE);
  Msg f12{form->Handle(), WM_KEYDOWN, VK_F12, 0, 0};
  const int before = form->MessagesReceived(kBandF12Message);
  EXPECT_EQ(band.TranslateAcceleratorIO(&f12), plat::S_OK);
  EXPECT_EQ(form->MessagesReceived(kBandF12Message), before + 1);
  Msg down{form->Handle(), WM_KEYDOWN, VK_DOWN, 0, 0};
  EXPECT_EQ(band.TranslateAcceleratorIO(&down), plat::S_OK) << "arrows go to the band's focused control";
  CloseBand(host);
}

}  // namespace
}  // namespace ieband
