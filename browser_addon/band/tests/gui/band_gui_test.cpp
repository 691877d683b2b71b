// The band in a host made of fakes, over the add-on's object graph as the library builds it: its life
// (site, window, show, hide, close), activation and capture over two browser windows, publishing on
// the page's window object, the band's keys and its grid bounds, and its menus from where the user
// reaches them (the Tools menu's cache and cookie tools on the browser's cache, navigation in the
// host browser, the stored layout and the automatic update check mark), and the automatic update
// check that hiding the band or a script's automation object switches off.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <thread>

#include "ActionWalk.h"
#include "FakeBrowser.h"
#include "UpdateServer.h"
#include "cv/AutoUpdate.h"
#include "cv/BrowserThread.h"
#include "cv/GridMenus.h"
#include "cv/RequestDetail.h"
#include "cv/ViewManager.h"
#include "cv/ViewSettings.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/forms/ViewTools.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/models/RequestGridModel.h"
#include "cvqt/utils/SlotGuard.h"
#include "ieband/AddonGraph.h"
#include "ieband/BandForm.h"
#include "ieband/BandRules.h"
#include "ieband/OmbrixAddon.h"
#include "oa/OmbrixAuto.h"
#include "ombrix/WinInetUrlCache.h"
#include "ombrix/wininet.h"
#include "plat/Settings.h"
#include "plat/UrlCache.h"
#include "plat/automation/Registry.h"
#include "vx/Trace.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"
#include "wi/Notify.h"
#include "wi/OmbrixType.h"
#include "wi/ProcessFiles.h"
#include "wi/Request.h"

namespace ieband {
namespace {

using namespace bandtest;

// The item of the menu at that caption path ("Clear Cache > Clear All Sessions' Caches"), the menu
// prepared as when the user opens it.
QAction* MenuAction(QMenu* menu, const QString& path) {
  std::vector<cvqt::test::WalkedItem> items;
  cvqt::test::WalkMenu(*menu, QString(), items);
  return cvqt::test::FindItem(items, path);
}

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
    // An update module of the test's own: no fetcher, so no check reaches the network.
    previousUpdate_ = cv::SetAutoUpdateDataModule(std::make_unique<cv::TAutoUpdateDataModule>(
        cv::TAutoUpdateDataModule::Parts{nullptr, std::make_unique<cv::test::CheckingRandom>(),
                                         dir_.File("upgrade.lock"), "https://u/", "3.0.0.0"}));
    controller_ = vx::MakeRef<CountingController>();
    // The add-on's graph and band factory, as the library makes them.
    graph_.emplace(controller_);
    factory_ = CreateOmbrixBandFactory();
  }
  void TearDown() override {
    graph_.reset();
    cv::SetAutoUpdateDataModule(std::move(previousUpdate_));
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
  // The process's update module becomes this one, and the add-on's graph is made again as the
  // library makes it (the graph gives the module its GUI); the module it replaced is answered.
  std::unique_ptr<cv::TAutoUpdateDataModule> UseUpdateModule(std::unique_ptr<cv::TAutoUpdateDataModule> module) {
    graph_.reset();
    auto replaced = cv::SetAutoUpdateDataModule(std::move(module));
    graph_.emplace(controller_);
    return replaced;
  }
  void CloseBand(HostWindow& host) {
    if (!host.band) return;
    host.band->ShowDW(false);
    host.band->CloseDW(0);
    host.Band().SetSite(nullptr);
    host.band = nullptr;
  }
  // A finished request of the browser, in the add-on's store and shown by the band's view.
  void Capture(cvqt::THttpViewFrame& view, const std::string& url) {
    auto r = wi::NewRequest(true);
    r->SetURL(url);
    r->SetOR_Verb("GET");
    r->SetResponseRawHeaders("HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n");
    r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
    r->MarkChanged();
    controller_->GetRequestMgr()->Add(r);
    auto n = wi::NewNotify();
    n->SetRequestGUID(r->GetObjGUID());
    view.Core().WMNotifyReceived(n);
    view.Core().OnFlushTimer();
    view.GroupTree().expandAll();
  }
  // Selects the rows of these URLs, the first focused (and shown in the detail view).
  static void Select(cvqt::THttpViewFrame& view, const std::vector<std::string>& urls) {
    QItemSelectionModel& selection = *view.RequestGrid().selectionModel();
    selection.clearSelection();
    bool first = true;
    for (const std::string& url : urls)
      for (int32_t record = 0; record < 64; ++record)
        if (auto r = view.Core().GetRequestAtRecord(record); r && r->GetURL() == url) {
          const QModelIndex i = view.Model().IndexOfRecord(record);
          selection.setCurrentIndex(i, (first ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                                           QItemSelectionModel::Rows);
          first = false;
          break;
        }
    QApplication::processEvents();
  }
  // A shown band whose view holds one request of that URL, selected and shown in the detail view.
  cvqt::THttpViewFrame& ShowBandWithRow(HostWindow& host, const std::string& url) {
    ShowBand(host);
    cvqt::THttpViewFrame& view = host.Form()->GetViewFrame();
    Capture(view, url);
    Select(view, {url});
    return view;
  }
  // An entry of the browser's URL cache (a cookie entry with cookie set).
  static void PutInBrowserCache(const std::string& url, bool cookie = false) {
    const FILETIME never{0xFFFFFFFFu, 0x7FFFFFFFu}, none{0, 0};
    ASSERT_TRUE(CommitUrlCacheEntryA(url.c_str(), nullptr, never, none, cookie ? COOKIE_CACHE_ENTRY : 0u, nullptr, 0,
                                     nullptr, nullptr));
  }
  static bool InBrowserCache(const std::string& url) { return ombrix::WinInetUrlCache().GetEntry(url).has_value(); }

  vxtest::TempDir dir_;
  // The browser's cache lives in this run's folder.
  vxtest::ScopedEnv cacheDir_{"OMBRIX_WININET_CACHE_DIR", dir_.File("cache").c_str()};
  vx::Ref<CountingController> controller_;
  std::optional<TAddonGraph> graph_;
  vx::Ref<TDeskBandFactory> factory_;
  std::shared_ptr<plat::IAutomationRegistry> previous_;
  std::unique_ptr<cv::TAutoUpdateDataModule> previousUpdate_;
};

TEST_F(BandTest, ShownHiddenAndClosedInTheHost) {
  HostWindow host;
  ShowBand(host);
  EXPECT_TRUE(wi::IsIEAddon()) << "the add-on's graph puts the model in the add-on edition";
  EXPECT_EQ(cv::GetViewManager().GetEdition(), cv::Edition::AddOn);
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

// The grid's height the user left comes back as it was at every start of the band, within the band's
// bounds, also when the browser window grows after the band showed; a band without one shows the grid
// at more than its least height.
TEST_F(BandTest, StoredGridHeightComesBackAtEveryStart) {
  const auto stored = [] {
    plat::SettingsStore store;
    return cv::ViewSettings(store, cv::Edition::AddOn).ReadIntegerProperty(cv::kRequestGridHeight);
  };
  const auto store = [](int height) {
    plat::SettingsStore settings;
    return cv::ViewSettings(settings, cv::Edition::AddOn).WriteIntegerProperty(cv::kRequestGridHeight, height);
  };
  ASSERT_FALSE(store(0));  // none
  {
    HostWindow host;
    ShowBand(host);
    cvqt::THttpViewFrame& view = host.Form()->GetViewFrame();
    EXPECT_GT(view.RequestGridHeight(), view.RequestGrid().minimumSizeHint().height() + 50);
    CloseBand(host);
  }
  ASSERT_FALSE(store(900));
  {
    HostWindow host;
    ShowBand(host);
    EXPECT_LE(host.Form()->GetViewFrame().RequestGridHeight(), host.Form()->height() - 100);
    CloseBand(host);
  }
  ASSERT_FALSE(store(150));
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    HostWindow host;
    ShowBand(host);
    cvqt::THttpViewFrame& view = host.Form()->GetViewFrame();
    EXPECT_EQ(view.RequestGridHeight(), 150);
    const int detail = view.DetailPanel().height();
    EXPECT_GT(detail, 150) << "the detail panel keeps the rest of the band";
    // The browser window grows after the band showed: the detail panel takes the room.
    host.window.resize(host.window.width(), host.window.height() + 200);
    QApplication::processEvents();
    EXPECT_EQ(view.RequestGridHeight(), 150);
    EXPECT_EQ(view.RequestGrid().height(), 150);
    EXPECT_EQ(view.DetailPanel().height(), detail + 200);
    if (start == 3) Snapshot(host.window, "band_stored_grid_height");
    CloseBand(host);
    EXPECT_EQ(stored(), 150);
  }
}

// The band's toolbar from left to right, read from the toolbar: Start has no targets here.
TEST_F(BandTest, ToolBarButtonsInOrder) {
  HostWindow host;
  ShowBand(host);
  const auto buttons = cvqt::test::ReadToolBar(host.Form()->GetViewFrame().ToolBar());
  EXPECT_EQ(cvqt::test::Captions(buttons), cvqt::test::kViewToolBarCaptions);
  EXPECT_EQ(cvqt::test::Glyphs(buttons), cvqt::test::kViewToolBarGlyphs);
  Snapshot(host.window, "band_toolbar");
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

TEST_F(BandTest, ToolsMenuClearsTheBrowsersCacheAndCookies) {
  PutInBrowserCache("http://127.0.0.1/a.css");
  PutInBrowserCache("http://127.0.0.1/b.css");
  PutInBrowserCache("Cookie:user@127.0.0.1/", /*cookie=*/true);
  HostWindow host;
  ShowBand(host);
  cvqt::THttpViewFrame& view = host.Form()->GetViewFrame();
  ASSERT_TRUE(dynamic_cast<ombrix::WinInetUrlCache*>(plat::CurrentUrlCache().get()))
      << "the add-on acts on the cache of the layer its browser loads through";
  Capture(view, "http://127.0.0.1/a.css");
  Capture(view, "http://127.0.0.1/b.css");
  Select(view, {"http://127.0.0.1/a.css"});
  QMenu* tools = view.Menus().ToolsPopupMenu;
  // The detail view's Cache page on the focused request.
  cvqt::TRequestViewFrame& detail = view.GetDetailFrame();
  detail.ShowPage(static_cast<int>(cv::DetailTab::Cache));
  const auto afterCaption = [&] { return detail.CacheGrid->horizontalHeaderItem(2)->text().toStdString(); };
  ASSERT_EQ(afterCaption(), cv::kAfterRequestCaption);

  QAction* selected = MenuAction(tools, "Clear Cache > Clear Selected Sessions' Cache");
  ASSERT_TRUE(selected);
  ASSERT_TRUE(selected->isEnabled());
  ASSERT_TRUE(MenuAction(tools, "Clear Cache")->isEnabled());
  selected->trigger();
  EXPECT_FALSE(InBrowserCache("http://127.0.0.1/a.css"));
  EXPECT_TRUE(InBrowserCache("http://127.0.0.1/b.css")) << "only the selected request's entry";
  EXPECT_EQ(view.TipStaticText().text(), "1 cache files had been cleared.");
  EXPECT_EQ(afterCaption(), cv::kAfterRequestDeletedCaption) << "the focused request shown again";

  MenuAction(tools, "Clear Cache > Clear All Sessions' Caches")->trigger();
  EXPECT_FALSE(InBrowserCache("http://127.0.0.1/b.css"));
  EXPECT_EQ(view.TipStaticText().text(), "1 cache files had been cleared.") << "a.css was gone already";

  QAction* cookies = MenuAction(tools, "Clear Cookie > Clear All Sessions' Persistent Cookie");
  ASSERT_TRUE(cookies && cookies->isEnabled());
  cookies->trigger();
  EXPECT_FALSE(InBrowserCache("Cookie:user@127.0.0.1/"));
  EXPECT_EQ(view.TipStaticText().text(), "1 persistent cookies had been cleared.");
  Snapshot(host.window, "band_cache_cleared");
  QMenu* cookieMenu = MenuAction(tools, "Clear Cookie")->menu();
  cookieMenu->popup(host.window.mapToGlobal(QPoint(300, 40)));
  QApplication::processEvents();
  Snapshot(*cookieMenu, "band_tools_clear_cookie_menu");
  cookieMenu->hide();

  // The in-memory cookies: the session of the cache's layer ends (observed on a cache of the test's).
  auto observed = std::make_shared<plat::MemoryUrlCache>();
  auto layer = plat::SetUrlCache(observed);
  QAction* memory = MenuAction(tools, "Clear Cookie > Clear All In-Memory Cookies");
  ASSERT_TRUE(memory && memory->isEnabled());
  memory->trigger();
  plat::SetUrlCache(layer);
  EXPECT_EQ(observed->SessionsEnded(), 1u);
  EXPECT_FALSE(layer->EndSession()) << "the layer accepts the end of its session";
  CloseBand(host);
}

TEST_F(BandTest, NavigateOpensTheUrlInTheHostBrowser) {
  HostWindow host;
  cvqt::THttpViewFrame& view = ShowBandWithRow(host, "http://127.0.0.1/next.html");
  QMenu* record = view.Menus().GridRecordPopupMenu;
  QAction* navigate = MenuAction(record, "Navigate to \"http://127.0.0.1/next.html\"");
  ASSERT_TRUE(navigate && navigate->isEnabled());
  host.browser->Navigations.clear();
  navigate->trigger();
  EXPECT_EQ(host.browser->Navigations, std::vector<std::string>{"http://127.0.0.1/next.html"});

  QAction* clearFirst = MenuAction(record, "Clear And Navigate to \"http://127.0.0.1/next.html\"");
  ASSERT_TRUE(clearFirst && clearFirst->isEnabled());
  clearFirst->trigger();
  EXPECT_EQ(host.browser->Navigations.size(), 2u);
  EXPECT_EQ(host.browser->Navigations.back(), "http://127.0.0.1/next.html");
  EXPECT_EQ(view.Core().Engine().ShownCount(), 0) << "cleared first";
  CloseBand(host);
}

TEST_F(BandTest, LayoutCommandsForgetTheStoredLayout) {
  const auto stored = [] {
    plat::SettingsStore store;
    return cv::ViewSettings(store, cv::Edition::AddOn).LoadGridLayout().has_value();
  };
  for (const QString caption : {"Restore to Default View", "Classic View (Version 2)"}) {
    {
      HostWindow host;
      ShowBand(host);
      CloseBand(host);  // the band stores its layout when it goes
    }
    ASSERT_TRUE(stored());
    HostWindow host;
    ShowBand(host);
    QAction* a = MenuAction(host.Form()->GetViewFrame().Menus().ViewPopupMenu, caption);
    ASSERT_TRUE(a && a->isEnabled()) << caption.toStdString();
    a->trigger();
    EXPECT_FALSE(stored()) << caption.toStdString();
    CloseBand(host);
  }
}

TEST_F(BandTest, AutomaticUpdateCheckMarkIsKeptAndStartsTheCheck) {
  cv::TAutoUpdateDataModule& module = cv::GetAutoUpdateDataModule();
  {
    HostWindow host;
    ShowBand(host);
    QAction* a = MenuAction(host.Form()->GetViewFrame().Menus().AboutPopupMenu, "Enable Automatic Update");
    ASSERT_TRUE(a && a->isEnabled());
    EXPECT_TRUE(a->isChecked()) << "on when never stored";
    EXPECT_TRUE(module.AutoCheckEnabled);
    EXPECT_TRUE(module.AutomaticCheckOn()) << "the band's settings start the automatic check";
    a->trigger();
    EXPECT_FALSE(module.AutoCheckEnabled);
    CloseBand(host);
  }
  plat::SettingsStore store;
  EXPECT_EQ(cv::ViewSettings(store, cv::Edition::AddOn).ReadProperty(cv::kAutoCheckUpdateChecked), false);
  HostWindow host;
  ShowBand(host);
  EXPECT_FALSE(MenuAction(host.Form()->GetViewFrame().Menus().AboutPopupMenu, "Enable Automatic Update")->isChecked());
  EXPECT_FALSE(module.AutoCheckEnabled);
  CloseBand(host);
}

// Runs its work when it goes, however the test ends (a hook set by the test must not outlive it).
struct AtExit {
  std::function<void()> work;
  ~AtExit() { work(); }
};

// The band hidden, or a script's automation object made (as the automation runtime makes it, by the
// class's factory), while the automatic update check waits for its delay: no check reaches the
// update server. A manual check from the band's About menu afterwards does, so the server was there.
TEST_F(BandTest, HidingTheBandOrAScriptsObjectSwitchesAWaitingUpdateCheckOff) {
  cv::test::UpdateServer updates;
  ASSERT_TRUE(updates.Running());
  int offered = 0;
  const cvqt::UpdatePrompts prompts{[&](QWidget*, const QString&, bool) {
    ++offered;
    return false;
  }};
  const AtExit restore{[old = cvqt::SetUpdatePrompts(prompts)] { cvqt::SetUpdatePrompts(old); }};

  auto setUps = UseUpdateModule(updates.Module(dir_.File("hidden.lock")));
  cv::TAutoUpdateDataModule* hidden = &cv::GetAutoUpdateDataModule();
  HostWindow first;
  ShowBand(first);
  ASSERT_TRUE(hidden->AutomaticCheckOn()) << "the band's settings switched it on";
  ASSERT_EQ(first.band->ShowDW(false), plat::S_OK);
  EXPECT_FALSE(hidden->AutomaticCheckOn());
  CloseBand(first);

  auto kept = UseUpdateModule(updates.Module(dir_.File("scripted.lock")));  // the first module lives on
  cv::TAutoUpdateDataModule& scripted = cv::GetAutoUpdateDataModule();
  HostWindow second;
  ShowBand(second);
  ASSERT_TRUE(scripted.AutomaticCheckOn());
  vx::Ref<vx::IInterface> script;
  ASSERT_EQ(vx::MakeRef<THttpAutoObjectFactory>()->CreateInstance(nullptr, plat::IDispatch::IID, &script), plat::S_OK);
  EXPECT_FALSE(scripted.AutomaticCheckOn());
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < cv::kAutoCheckDelayMs + 1000 && updates.Requests() == 0 && !hidden->Checking() &&
         !scripted.Checking())
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(updates.Requests(), 0u) << "a check ran after its delay";
  EXPECT_FALSE(hidden->Checking() || scripted.Checking());

  MenuAction(second.Form()->GetViewFrame().Menus().AboutPopupMenu, "Check Update...")->trigger();
  t.restart();
  while (offered == 0 && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(offered, 1);
  EXPECT_EQ(updates.Requests(), 1u);
  script = nullptr;
  CloseBand(second);
}

std::vector<std::string>& Traced() {
  static std::vector<std::string> lines;
  return lines;
}

TEST_F(BandTest, ErrorsThatReachTheApplicationAreTracedOnly) {
  HostWindow host;
  cvqt::THttpViewFrame& view = ShowBandWithRow(host, "http://127.0.0.1/refused.html");
  host.browser->NavigateResult = plat::E_ACCESSDENIED;
  int boxes = 0;
  auto prompts =
      cvqt::SetUserPrompts({.info = {}, .error = [&](QWidget*, const QString&) { ++boxes; }, .yesNoCancel = {}});
  Traced().clear();
  auto sink = vx::SetTraceSink([](std::string_view line) { Traced().emplace_back(line); });
  MenuAction(view.Menus().GridRecordPopupMenu, "Navigate to \"http://127.0.0.1/refused.html\"")->trigger();
  vx::SetTraceSink(sink);
  cvqt::SetUserPrompts(prompts);
  EXPECT_EQ(boxes, 0) << "nothing pops up in the host's window";
  ASSERT_EQ(Traced().size(), 1u);
  EXPECT_TRUE(Traced()[0].starts_with("EOleError:")) << Traced()[0];
  CloseBand(host);
}

// The browser's cache, with the end of its layer's session counted.
class ObservedCache final : public plat::IUrlCache {
 public:
  std::optional<plat::UrlCacheEntry> GetEntry(std::string_view url) override { return layer_.GetEntry(url); }
  std::error_code DeleteEntry(std::string_view url) override { return layer_.DeleteEntry(url); }
  void EnumerateEntries(const std::function<void(const plat::UrlCacheEntry&)>& visit) override {
    layer_.EnumerateEntries(visit);
  }
  bool LocalFileExists(std::string_view name) override { return layer_.LocalFileExists(name); }
  std::error_code EndSession() override {
    ++SessionsEnded;
    return layer_.EndSession();
  }
  int SessionsEnded = 0;

 private:
  ombrix::WinInetUrlCache layer_;
};

using cvqt::test::ActionCase;
using cvqt::test::Is;
using cvqt::test::Selection;
using cvqt::test::WalkedItem;
constexpr Is On = Is::On, Off = Is::Off, Gone = Is::Gone;

// The band's toolbar with its drop-down menus; columns: no row, one row, two rows selected.
constexpr ActionCase kBandToolBar[] = {
    {"Start", {On, On, On}, "starts capture"},
    {"Stop", {On, On, On}, "capture runs while the band shows"},
    {"Pause", {On, On, On}, "capture runs while the band shows"},
    {"Auto Scroll", {On, On, On}, "check item"},
    {"Clear", {On, On, On}, "clears the session"},
    {"Help", {On, On, On}, "opens the help"},
    {"Load", {On, On, On}, "loads a log"},
    {"Save", {On, On, On}, "saves the visible requests"},
    {"Save > *", {On, On, On}, "the save and export formats"},
    {"Filter > Customize Current Filter...", {On, On, On}, "filter dialog"},
    {"Filter > Save Current Filter...", {On, On, On}, "filter file"},
    {"Filter > Refresh Filters", {On, On, On}, "filter list"},
    {"View > Group By Process", {Gone, Gone, Gone}, "the add-on has no process column"},
    {"View > Group By Webpage", {On, On, On}, "grouping"},
    {"View > Show Timeline Column", {On, On, On}, "column"},
    {"View > Show Summary Panel", {On, On, On}, "the band's detail view has its panel"},
    {"View > Show Group by box", {On, On, On}, "group-by box"},
    {"View > Restore to Default View", {On, On, On}, "layout"},
    {"View > Classic View (Version 2)", {On, On, On}, "layout"},
    {"View > Best Fit (all columns)", {On, On, On}, "layout"},
    {"View > Customize Columns...", {On, On, On}, "column chooser"},
    {"View > Collapse All", {On, On, On}, "groups"},
    {"View > Expand All", {On, On, On}, "groups"},
    {"Tools > HTTP Request Builder...", {On, On, On}, "the add-on's graph installs the builder"},
    {"Tools > Text Encode/Decode...", {On, On, On}, "tool window"},
    {"Tools > JSON Viewer...", {On, On, On}, "tool window"},
    {"Tools > Clear Cache", {On, On, On}, "the browser's cache tools"},
    {"Tools > Clear Cache > Clear All Sessions' Caches", {On, On, On}, "the browser's cache (an empty log says so)"},
    {"Tools > Clear Cache > Clear Selected Sessions' Cache", {On, On, On}, "says so when no request is selected"},
    {"Tools > Clear Cookie", {On, On, On}, "the browser's cookie tools"},
    {"Tools > Clear Cookie > Clear All In-Memory Cookies", {On, On, On}, "ends the cookie session"},
    {"Tools > Clear Cookie > Clear All Sessions' Persistent Cookie", {On, On, On}, "the browser's cookies"},
    {"Tools > Clear Cookie > Clear Selected Sessions' Persistent Cookie",
     {On, On, On},
     "says so when no request is selected"},
    {"Find", {On, On, On}, "the view's finder"},
    {"About > Check Update...", {On, On, On}, "update check"},
    {"About > Enable Automatic Update", {On, On, On}, "check item"},
    {"About > About", {On, On, On}, "about box"},
};

// The menu a right click on the request grid opens (on the page's group row when no request is
// selected, else on the first selected row); columns as above.
constexpr ActionCase kBandRecordMenu[] = {
    {"Add Star", {Off, On, On}, "stars the selected rows"},
    {"Remove Star", {Off, On, On}, "stars the selected rows"},
    {"Copy Cell \"*", {On, On, On}, "copies the right-clicked cell"},
    {"Copy selected rows", {On, On, On}, "grid actions"},
    {"Copy all rows", {On, On, On}, "grid actions"},
    // The detail view keeps showing the request last shown when the page's row is taken.
    {"Clear And Navigate to \"*", {On, On, On}, "the URL of the request on show, in the band's browser"},
    {"Navigate to \"*", {On, On, On}, "the URL of the request on show, in the band's browser"},
    {"Export Grid", {On, On, On}, "grid actions"},
    {"Export Grid > *", {On, On, On}, "grid actions"},
    {"Compare", {On, On, On}, "compare tool"},
    {"Compare > Compare(Decompression and No Chunked)", {Off, Off, On}, "exactly two rows"},
    {"Compare > Compare(Raw Data)", {Off, Off, On}, "exactly two rows"},
    {"Compare > Compare(Only Headers)", {Off, Off, On}, "exactly two rows"},
    {"Compare > Reset Compare Program...", {On, On, On}, "chooses the compare program"},
    {"Send It to Request Builder", {Off, On, On}, "needs a focused request"},
    {"Reissue Selected Requests", {Off, On, On}, "needs a focused request"},
    {"Delete Selected Records", {Off, On, On}, "needs a selection"},
    {"Delete All UnSelected Records", {Off, On, On}, "needs a selection"},
    {"Select all rows", {On, On, On}, "grid actions"},
    {"View Raw Data...", {Gone, Gone, Gone}, "detail grids only"},
};

// The items whose effect the user sees here, triggered one by one on a fresh band (the others open
// dialogs, programs or the network; their own tests follow them).
constexpr const char* kBandToolBarEffects[] = {
    "Stop",
    "Clear",
    "View > Group By Webpage",
    "View > Show Timeline Column",
    "View > Show Group by box",
    "View > Restore to Default View",
    "View > Classic View (Version 2)",
    "View > Collapse All",
    "Tools > HTTP Request Builder...",
    "Tools > Text Encode/Decode...",
    "Tools > JSON Viewer...",
    "Tools > Clear Cache > Clear All Sessions' Caches",
    "Tools > Clear Cache > Clear Selected Sessions' Cache",
    "Tools > Clear Cookie > Clear All In-Memory Cookies",
    "Tools > Clear Cookie > Clear All Sessions' Persistent Cookie",
    "Tools > Clear Cookie > Clear Selected Sessions' Persistent Cookie",
    "Find",
    "About > Check Update...",
    "About > Enable Automatic Update",
};
constexpr const char* kBandRecordMenuEffects[] = {
    "Add Star",
    "Copy Cell \"*",
    "Copy all rows",
    "Clear And Navigate to \"*",
    "Navigate to \"*",
    "Send It to Request Builder",
    "Delete Selected Records",
    "Delete All UnSelected Records",
    "Select all rows",
};

// Walks of the band for no, one and two selected rows of three (all starred for "Remove Star"):
// every item of its toolbar and of its grid's right-click menu as the tables say, and the items
// whose effect the test sees change it.
class BandWalkTest : public BandTest {
 protected:
  // Where the walk starts.
  enum class Where : uint8_t { ToolBar, RecordMenu };

  void SetUp() override {
    BandTest::SetUp();
    layer_ = plat::SetUrlCache(cache_);
    oldPrompts_ = cvqt::SetUserPrompts({.info = [this](QWidget*, const QString&) { ++prompts_; },
                                        .error = [this](QWidget*, const QString&) { ++prompts_; },
                                        .yesNoCancel = {}});
  }
  void TearDown() override {
    if (host_) Close();
    cvqt::SetUserPrompts(oldPrompts_);
    plat::SetUrlCache(layer_);
    BandTest::TearDown();
  }

  // A fresh band over three captured requests, the selection made, its items walked from where.
  std::vector<WalkedItem> Open(Selection selection, Where where, bool starred = false) {
    for (const std::string& url : kUrls) PutInBrowserCache(url);
    PutInBrowserCache("Cookie:user@127.0.0.1/", /*cookie=*/true);
    // Each band starts from the add-on's default layout, stored (grouped by page).
    plat::SettingsStore store;
    EXPECT_FALSE(cv::ViewSettings(store, cv::Edition::AddOn).SaveGridLayout(cv::DefaultViewLayout(true).grid));
    host_.emplace();
    ShowBand(*host_);
    cvqt::THttpViewFrame& view = host_->Form()->GetViewFrame();
    for (const std::string& url : kUrls) Capture(view, url);
    if (starred)
      for (const auto& r : view.Core().GetVisibleRequests()) r->SetStarred(true);
    const std::vector<std::vector<std::string>> selections = {{}, {kUrls[0]}, {kUrls[1], kUrls[2]}};
    const auto& urls = selections[static_cast<size_t>(selection)];
    Select(view, urls);
    if (urls.empty()) view.RequestGrid().selectionModel()->clear();
    if (where == Where::ToolBar) return cvqt::test::WalkToolBar(view.ToolBar());
    host_->window.resize(900, 640);  // room for the menu below the rows
    QAbstractItemView& grid = view.RequestGrid();
    const QModelIndex at = urls.empty() ? view.Model().index(0, 0) : grid.selectionModel()->selectedRows().value(0);
    std::vector<WalkedItem> items;
    QMenu* popup = cvqt::test::RightClick(grid, at);
    EXPECT_TRUE(popup) << "a right click opens the record menu";
    if (popup) cvqt::test::WalkMenu(*popup, QString(), items);
    return items;
  }
  // What the user sees of the band and around it.
  std::string Observe() {
    cvqt::THttpViewFrame& view = host_->Form()->GetViewFrame();
    std::string seen = view.TipStaticText().isVisible() ? view.TipStaticText().text().toStdString() : "";
    for (const auto& r : view.Core().GetVisibleRequests()) seen += "|" + r->GetURL() + (r->GetStarred() ? "*" : "");
    seen += "|selected " + std::to_string(view.Core().GetSelectedRequests().size());
    const QHeaderView& header = view.GridHeader();
    for (int i = 0; i < header.count(); ++i)
      seen +=
          "|" + std::to_string(header.logicalIndex(i)) + (header.isSectionHidden(header.logicalIndex(i)) ? "h" : "");
    plat::SettingsStore store;
    seen += cv::ViewSettings(store, cv::Edition::AddOn).LoadGridLayout() ? "|stored" : "|none";
    seen += view.Menus().Action("AutoCheckUpdateAction")->isChecked() ? "|auto" : "|manual";
    int entries = 0;
    cache_->EnumerateEntries([&](const plat::UrlCacheEntry&) { ++entries; });
    seen += "|cache " + std::to_string(entries) + " sessions " + std::to_string(cache_->SessionsEnded);
    seen +=
        "|prompts " + std::to_string(prompts_) + " navigations " + std::to_string(host_->browser->Navigations.size());
    seen += "|clipboard " + QGuiApplication::clipboard()->text().toStdString();
    seen += "|capture " + std::to_string(controller_->Starts) + "/" + std::to_string(controller_->Stops);
    seen += "|top rows " + std::to_string(view.Model().rowCount());
    seen += view.GroupTree().isExpanded(view.Model().index(0, 0)) ? "|expanded" : "|collapsed";
    if (auto* box = view.findChild<QWidget*>("GroupByBox"); box && box->isVisible()) seen += "|group-by box";
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w != &host_->window && !qobject_cast<QMenu*>(w))
        seen += "|window " + w->objectName().toStdString();
    return seen;
  }
  // The host window with the popup menu open in it, as the user sees them.
  void SnapshotWithMenu(const QString& name) {
    QPixmap shot = host_->window.grab();
    if (QWidget* popup = QApplication::activePopupWidget()) {
      QPainter painter(&shot);
      painter.drawPixmap(host_->window.mapFromGlobal(popup->pos()), popup->grab());
    }
    QDir().mkpath(OMBRIX_SNAPSHOT_DIR);
    EXPECT_TRUE(shot.save(QString(OMBRIX_SNAPSHOT_DIR) + "/" + name + ".png"));
  }
  void Close() {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
    CloseBand(*host_);
    host_.reset();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && !qobject_cast<QMenu*>(w)) w->close();
    QApplication::processEvents();
    QGuiApplication::clipboard()->clear();
    ombrix::WinInetUrlCache().EnumerateEntries(
        [](const plat::UrlCacheEntry& e) { (void)ombrix::WinInetUrlCache().DeleteEntry(e.SourceUrlName); });
  }
  // The walks from the toolbar and the record menu, then the effects of their items; "Remove Star"
  // on starred rows.
  void Walk(Selection selection) {
    cvqt::test::CheckWalk(Open(selection, Where::ToolBar), kBandToolBar, selection);
    Close();
    cvqt::test::CheckWalk(Open(selection, Where::RecordMenu), kBandRecordMenu, selection);
    if (selection == Selection::TwoRows) SnapshotWithMenu("band_action_walk");
    Close();
    const auto target = [&](Where where, bool starred) {
      return cvqt::test::EffectTarget{[=, this] { return Open(selection, where, starred); },
                                      [this] { return Observe(); }, [this] { Close(); }};
    };
    cvqt::test::CheckEffects(kBandToolBarEffects, target(Where::ToolBar, false));
    cvqt::test::CheckEffects(kBandRecordMenuEffects, target(Where::RecordMenu, false));
    constexpr const char* kStarred[] = {"Remove Star"};
    cvqt::test::CheckEffects(kStarred, target(Where::RecordMenu, true));
    // With only the page's row taken no request row is selected: "Copy selected rows" copies nothing.
    constexpr const char* kRowsTaken[] = {"Copy selected rows"};
    if (selection != Selection::None) cvqt::test::CheckEffects(kRowsTaken, target(Where::RecordMenu, false));
  }

  static inline const std::vector<std::string> kUrls = {"http://127.0.0.1/1.css", "http://127.0.0.1/2.css",
                                                        "http://127.0.0.1/3.css"};
  std::shared_ptr<ObservedCache> cache_ = std::make_shared<ObservedCache>();
  std::shared_ptr<plat::IUrlCache> layer_;
  cvqt::UserPrompts oldPrompts_;
  int prompts_ = 0;
  std::optional<HostWindow> host_;
};

TEST_F(BandWalkTest, NoRow) { Walk(Selection::None); }
TEST_F(BandWalkTest, OneRow) { Walk(Selection::OneRow); }
TEST_F(BandWalkTest, TwoRows) { Walk(Selection::TwoRows); }

}  // namespace
}  // namespace ieband
