// The band in the real web host, in one process: the host loads libIEOmbrixV3.so through the
// registration store when a browser shows the bar (from a script's ShowBrowserBar, or from the
// toolbar button the add-on's registration puts in every window), the band captures the pages the
// browser loads from the local test server and what its request builder and reissue send, and the
// host window with the band is photographed. The band's widgets are reached as a user reaches them,
// by their names and captions (the library's classes are its own).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>

#include "plat/automation/Dispatch.h"
#include "plat/browser/WebBrowser.h"
#include "plat/testing/RunUntil.h"
#include "support/https_server.h"
#include "vx/Strings.h"
#include "wh/WebHostApp.h"

namespace {

namespace pb = plat::browser;
constexpr char kBandClsid[] = "{38C13A04-1317-4C7F-ADC6-4C565D650A44}";

using plat::testing::RunUntil;

vx::Variant Member(plat::IDispatch& object, const char16_t* name, uint16_t flags = plat::DISPATCH_PROPERTYGET,
                   std::vector<plat::DispArg> args = {}) {
  plat::DispId id = 0;
  const std::u16string_view names[] = {name};
  plat::OleCheck(object.GetIDsOfNames(names, std::span<plat::DispId>(&id, 1)));
  return plat::InvokeOrRaise(object, id, flags, args);
}
vx::Ref<plat::IDispatch> Object(const vx::Variant& v) {
  return v.IsInterface() ? vx::Query<plat::IDispatch>(v.Intf()) : vx::Ref<plat::IDispatch>();
}

// The item of the menu of that name in the band, by its caption, after the menu prepared itself as
// it does when it opens.
QAction* BandMenuItem(QWidget& band, const char* menu, const QString& caption) {
  auto* popup = band.findChild<QMenu*>(menu);
  if (!popup) return nullptr;
  emit popup->aboutToShow();
  for (QAction* a : popup->actions())
    if (a->text() == caption) return a;
  return nullptr;
}

// The band's "HTTP Request Builder..." from its Tools menu, as a user opens it; the builder window
// shown, or null.
QWidget* OpenBandBuilder(QWidget& band) {
  QAction* item = BandMenuItem(band, "ToolsPopupMenu", "HTTP Request Builder...");
  if (!item || !item->isEnabled()) return nullptr;
  item->trigger();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "RequestBuilderForm" && w->isVisible()) return w;
  return nullptr;
}

// The band shown in the window and its request builder opened from the band's Tools menu, with the
// builder's URL line, Execute button and link.
struct BandBuilder {
  wh::THostWindow* window = nullptr;
  QWidget* band = nullptr;
  QWidget* builder = nullptr;
  QLineEdit* url = nullptr;
  QPushButton* execute = nullptr;
  QLabel* link = nullptr;
};
void OpenBuilderOfBand(wh::THostWindow& window, BandBuilder& b) {
  b.band = window.findChild<QWidget*>("Ombrix_BandForm");
  ASSERT_TRUE(b.band);
  b.builder = OpenBandBuilder(*b.band);
  ASSERT_TRUE(b.builder) << "the builder is shown";
  b.url = b.builder->findChild<QLineEdit*>("URLEdit");
  b.execute = b.builder->findChild<QPushButton*>("ExecuteButton");
  b.link = b.builder->findChild<QLabel*>("ResultHintLabel");
  ASSERT_TRUE(b.url && b.execute && b.link);
}

class BandHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("bandhost-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "server");
    ::setenv("OMBRIX_SETTINGS_DIR", (dir_ / "settings").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("OMBRIX_WININET_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    // The library registers itself as a registration tool would: its DllRegisterServer.
    void* lib = ::dlopen(IEOMBRIX_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_TRUE(lib) << ::dlerror();
    auto reg = reinterpret_cast<plat::HResult (*)()>(::dlsym(lib, "DllRegisterServer"));
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg(), plat::S_OK);
    server_ = std::make_unique<taplin::test::HttpsTestServer>((dir_ / "server").string());
    ASSERT_TRUE(server_->Running());
  }
  void TearDown() override {
    app_.reset();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server_->HttpPort()) + path; }

  // Shows the band below the window's page.
  static void ShowBand(wh::THostWindow& window) {
    window.resize(1000, 700);
    ASSERT_EQ(window.Browser().ShowBrowserBar(vx::Variant(vx::WideString(vx::Utf8ToWide(kBandClsid))),
                                              vx::Variant(true), vx::Variant(int32_t{0})),
              plat::S_OK);
    QApplication::processEvents();
  }
  // Hides it again.
  static void HideBand(wh::THostWindow& window) {
    ASSERT_EQ(window.Browser().ShowBrowserBar(vx::Variant(vx::WideString(vx::Utf8ToWide(kBandClsid))),
                                              vx::Variant(false), vx::Variant(int32_t{0})),
              plat::S_OK);
  }

  // A host window with the band shown and the band's builder opened from its Tools menu.
  void OpenBuilder(BandBuilder& b) {
    app_ = std::make_unique<wh::TWebHostApp>(wh::WebHostAppOptions{});
    b.window = &app_->NewWindow(true);
    ASSERT_NO_FATAL_FAILURE(ShowBand(*b.window));
    ASSERT_NO_FATAL_FAILURE(OpenBuilderOfBand(*b.window, b));
  }

  std::filesystem::path dir_;
  std::unique_ptr<taplin::test::HttpsTestServer> server_;
  std::unique_ptr<wh::TWebHostApp> app_;
};

TEST_F(BandHostTest, TheBandCapturesThePagesOfItsBrowser) {
  wh::WebHostAppOptions options;
  wh::TWebHostApp app(options);
  wh::THostWindow& window = app.NewWindow(true);
  ASSERT_NO_FATAL_FAILURE(ShowBand(window));
  pb::IWebBrowser2& browser = window.Browser();

  // The band published its capture object on the document's window object.
  auto captureObject = [&]() -> vx::Ref<plat::IDispatch> {
    vx::Ref<plat::IDispatch> doc;
    if (plat::Failed(browser.GetDocument(&doc)) || !doc) return {};
    auto win = Object(Member(*doc, u"parentWindow"));
    return win ? Object(Member(*win, u"VX_Ombrix_AddOn_Obj_2007")) : nullptr;
  };
  auto band = captureObject();
  ASSERT_TRUE(band) << "the band did not publish its capture object";
  EXPECT_TRUE(vx::VarToBool(Member(*band, u"IsLogging"))) << "showing the band starts capture";
  // What the add-on object does when it attaches, then its client's Start.
  for (const char16_t* m : {u"Stop", u"Clear", u"ClearFilter", u"Start"}) Member(*band, m, plat::DISPATCH_METHOD);
  EXPECT_TRUE(vx::VarToBool(Member(*band, u"IsLogging")));

  for (const char* page : {"/__web/page/1", "/__web/page/2"}) {
    ASSERT_EQ(browser.Navigate2(vx::Variant(vx::Utf8ToWide(Url(page))), {}, {}, {}, {}), plat::S_OK);
    ASSERT_TRUE(RunUntil([&] {
      bool busy = true;
      return plat::Succeeded(browser.GetBusy(&busy)) && !busy;
    }));
  }
  band = captureObject();
  ASSERT_TRUE(band) << "each new document gets the object";
  auto log = Object(Member(*band, u"Log"));
  ASSERT_TRUE(log);
  EXPECT_TRUE(RunUntil([&] { return vx::VarToInt32(Member(*log, u"Count")) >= 12; }, 10000))
      << "the band's log holds " << vx::VarToInt32(Member(*log, u"Count"));
  auto groups = Object(Member(*log, u"PageGroups"));
  EXPECT_GE(vx::VarToInt32(Member(*groups, u"Count")), 2);

  // A cacheable answer: the request's snapshot after it finds the entry in the browser's cache.
  const std::string cached = Url("/__addon/cache");
  ASSERT_EQ(browser.Navigate2(vx::Variant(vx::Utf8ToWide(cached)), {}, {}, {}, {}), plat::S_OK);
  const auto inCacheAfter = [&] {
    const int32_t count = vx::VarToInt32(Member(*log, u"Count"));
    for (int32_t i = 0; i < count; ++i) {
      auto entry = Object(Member(*log, u"Item", plat::DISPATCH_PROPERTYGET, {vx::Variant(i)}));
      if (!entry || vx::WideToUtf8(vx::VarToWide(Member(*entry, u"URL"))) != cached) continue;
      auto after = Object(Member(*entry, u"CacheInfoAfter"));
      if (after && vx::VarToBool(Member(*after, u"URLInCache"))) return true;
    }
    return false;
  };
  EXPECT_TRUE(RunUntil(inCacheAfter, 10000)) << "the add-on reads the cache of the layer its browser loads through";

  QDir().mkpath(OMBRIX_SNAPSHOT_DIR);
  RunUntil([] { return false; }, 300);  // the grid's flush timer
  window.grab().toImage().save(QString(OMBRIX_SNAPSHOT_DIR) + "/web_host_with_band.png");
  ASSERT_EQ(browser.ShowBrowserBar(vx::Variant(vx::WideString(vx::Utf8ToWide(kBandClsid))), vx::Variant(false),
                                   vx::Variant(int32_t{0})),
            plat::S_OK);
  EXPECT_FALSE(vx::VarToBool(Member(*band, u"IsLogging"))) << "hiding the band stops capture";
  band = nullptr;
  log = nullptr;
  groups = nullptr;
  app.Shutdown();
}

// The band's request grid as shown (a tree while grouped, a table while not).
QAbstractItemView* ShownGrid(QWidget& band) {
  for (const char* name : {"RequestGrid", "FlatRequestGrid"})
    if (auto* grid = band.findChild<QAbstractItemView*>(name); grid && grid->isVisibleTo(&band)) return grid;
  return nullptr;
}

int ColumnOf(const QAbstractItemModel& model, const QString& caption) {
  for (int c = 0; c < model.columnCount(); ++c)
    if (model.headerData(c, Qt::Horizontal).toString() == caption) return c;
  return -1;
}

// The rows of the grid (every group's too) whose URL cell is url.
std::vector<QModelIndex> RowsOf(const QAbstractItemModel& model, const QString& url,
                                const QModelIndex& parent = QModelIndex()) {
  std::vector<QModelIndex> rows;
  const int column = ColumnOf(model, "URL");
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex row = model.index(r, 0, parent);
    if (model.index(r, column, parent).data().toString() == url) rows.push_back(row);
    for (const QModelIndex& inner : RowsOf(model, url, row)) rows.push_back(inner);
  }
  return rows;
}

// The band's Tools menu opens the request builder; it sends to the local test server, the band
// captures the request of its browser's process, and "Click here to analyze the request..." focuses
// its row, selects it and shows it in the detail view. The grid's "Reissue Selected Requests" sends it
// again: the grid gets it, and the link, from the builder opened again, focuses that newer row.
TEST_F(BandHostTest, TheBandCapturesWhatItsRequestBuilderAndReissueSend) {
  BandBuilder b;
  ASSERT_NO_FATAL_FAILURE(OpenBuilder(b));
  wh::THostWindow& window = *b.window;
  QWidget* const band = b.band;
  QWidget* const builder = b.builder;
  QLineEdit* const urlEdit = b.url;
  QPushButton* const execute = b.execute;
  QLabel* const link = b.link;

  const QString url = QString::fromStdString(Url("/builder/echo?band=1"));
  urlEdit->setText(url);
  execute->click();
  ASSERT_TRUE(RunUntil([&] { return link->isVisible(); })) << "the send succeeded";
  QAbstractItemView* grid = ShownGrid(*band);
  ASSERT_TRUE(grid);
  QAbstractItemModel& model = *grid->model();
  ASSERT_TRUE(RunUntil([&] { return RowsOf(model, url).size() == 1; })) << "the band captured it";
  ASSERT_EQ(server_->Exchanges().size(), 1u);

  // The focused row is the request, and the detail view shows it: its number in the grid.
  const auto locate = [&]() -> QString {
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_FALSE(builder->isVisible());
    grid = ShownGrid(*band);
    auto* headers = band->findChild<QTableWidget*>("RequestHeadersGrid");
    if (!grid || !headers || headers->rowCount() < 2) {
      ADD_FAILURE() << "no grid or detail view";
      return {};
    }
    const QModelIndex current = grid->selectionModel()->currentIndex();
    EXPECT_EQ(current.siblingAtColumn(ColumnOf(model, "URL")).data().toString(), url);
    EXPECT_TRUE(grid->selectionModel()->isRowSelected(current.row(), current.parent()));
    EXPECT_EQ(headers->item(0, 0)->text(), "(Request-Line)");
    EXPECT_EQ(headers->item(0, 1)->text(), "GET /builder/echo?band=1 HTTP/1.1");
    return current.siblingAtColumn(ColumnOf(model, "NO.")).data().toString();
  };
  const QString first = locate();
  RunUntil([] { return false; }, 300);  // the grid's flush timer
  window.grab().toImage().save(QString(OMBRIX_SNAPSHOT_DIR) + "/web_host_band_located_request.png");

  QAction* reissue = BandMenuItem(*band, "GridRecordPopupMenu", "Reissue Selected Requests");
  ASSERT_TRUE(reissue);
  ASSERT_TRUE(reissue->isEnabled());
  reissue->trigger();
  ASSERT_TRUE(RunUntil([&] { return RowsOf(model, url).size() == 2; })) << "the reissued request is in the grid";
  ASSERT_EQ(server_->Exchanges().size(), 2u);
  auto* tip = band->findChild<QLabel*>("TipStaticText");
  ASSERT_TRUE(tip);
  EXPECT_TRUE(RunUntil([&] { return tip->text() == "1 request reissued."; })) << tip->text().toStdString();

  ASSERT_EQ(OpenBandBuilder(*band), builder);
  EXPECT_NE(locate(), first) << "the newer row";

  ASSERT_NO_FATAL_FAILURE(HideBand(window));
  app_->Shutdown();
}

// The band's builder sends twice to the test server's own port: the Host line the first send appends
// names that port, so the second send asks the server for the same host and port.
TEST_F(BandHostTest, TheBuildersSecondSendNamesThePortInItsHostLine) {
  BandBuilder b;
  ASSERT_NO_FATAL_FAILURE(OpenBuilder(b));
  wh::THostWindow& window = *b.window;
  QPushButton* const execute = b.execute;
  b.url->setText(QString::fromStdString(Url("/builder/echo?band=2")));
  const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(server_->HttpPort()) + "\r\n";
  for (size_t send = 1; send <= 2; ++send) {
    SCOPED_TRACE(send);
    execute->click();
    ASSERT_TRUE(RunUntil([&] { return server_->Exchanges().size() == send && execute->isEnabled(); }));
    const std::string request = server_->Exchanges().back().request;
    EXPECT_NE(request.find(host), std::string::npos) << request;
  }
  ASSERT_NO_FATAL_FAILURE(HideBand(window));
  app_->Shutdown();
}

// The values of the Host lines of a request's head (blanks after the colon left out).
std::vector<std::string> HostsOf(const std::string& request) {
  const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  std::vector<std::string> hosts;
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    if (head.compare(at + 2, 5, "Host:") != 0 && head.compare(at + 2, 5, "host:") != 0) continue;
    const auto value = head.find_first_not_of(' ', at + 7);
    hosts.push_back(head.substr(value, head.find("\r\n", value) - value));
  }
  return hosts;
}

// The band's builder sends to one service, then to others without its window cleared. The first, to
// the test server's HTTPS port, is refused (the builder's client does not trust the test
// certificate) and leaves the Host line of that port; each send after it, over HTTP to the HTTP port
// and then to another host name, asks the server for the host and port of its own URL in its one
// Host line, and the band's grid records it under that URL.
TEST_F(BandHostTest, TheBuildersHostLineFollowsItsURL) {
  BandBuilder b;
  ASSERT_NO_FATAL_FAILURE(OpenBuilder(b));
  wh::THostWindow& window = *b.window;
  auto* headers = b.builder->findChild<QPlainTextEdit*>("RequestHeadersMemo");
  ASSERT_TRUE(headers);
  const std::string http = std::to_string(server_->HttpPort()), https = std::to_string(server_->HttpsPort());

  b.url->setText(QString::fromStdString("https://127.0.0.1:" + https + "/builder/echo?band=3"));
  b.execute->click();
  ASSERT_TRUE(RunUntil([&] { return b.execute->isEnabled(); }));
  EXPECT_TRUE(server_->Exchanges().empty()) << "the test certificate is not trusted";
  EXPECT_EQ(headers->toPlainText().toStdString(), "Host:127.0.0.1:" + https);

  QAbstractItemView* grid = ShownGrid(*b.band);
  ASSERT_TRUE(grid);
  const struct {
    std::string url, host;
  } sends[] = {
      {Url("/builder/echo?band=4"), "127.0.0.1:" + http},
      {"http://localhost:" + http + "/builder/echo?band=5", "localhost:" + http},
  };
  size_t sent = 0;
  for (const auto& s : sends) {
    SCOPED_TRACE(s.url);
    b.url->setText(QString::fromStdString(s.url));
    b.execute->click();
    ++sent;
    ASSERT_TRUE(RunUntil([&] { return server_->Exchanges().size() == sent && b.execute->isEnabled(); }));
    EXPECT_EQ(HostsOf(server_->Exchanges().back().request), std::vector<std::string>{s.host})
        << server_->Exchanges().back().request;
    EXPECT_EQ(headers->toPlainText().toStdString(), "Host:" + s.host);
    EXPECT_TRUE(RunUntil([&] { return RowsOf(*grid->model(), QString::fromStdString(s.url)).size() == 1; }))
        << "the band records it under its URL";
  }
  ASSERT_NO_FATAL_FAILURE(HideBand(window));
  app_->Shutdown();
}

// Runs the add-on's server as its user runs it ("--regserver", "--unregserver"); its exit status.
int RunAddonServer(const char* what) {
  return QProcess::execute(QStringLiteral(IEOMBRIX_SERVER), {QString::fromLatin1(what)});
}

// The window's toolbar button of that text, or null.
QToolButton* ToolbarButton(wh::THostWindow& window, const QString& text) {
  for (QToolBar* bar : window.findChildren<QToolBar*>())
    for (QToolButton* b : bar->findChildren<QToolButton*>())
      if (b->text() == text && b->isVisible()) return b;
  return nullptr;
}

// Once the add-on's server registered it, the web host's window shows the add-on's toolbar button: a
// click shows the band, which captures the pages the user opens from the address line, and another
// click hides it. Without the registration the window has no such button.
TEST_F(BandHostTest, TheAddOnsToolbarButtonShowsAndHidesTheBand) {
  ASSERT_EQ(RunAddonServer("--unregserver"), 0);
  wh::WebHostAppOptions options;
  wh::TWebHostApp app(options);
  EXPECT_EQ(ToolbarButton(app.NewWindow(true), "IE Ombrix V3"), nullptr) << "a button before registration";
  ASSERT_EQ(RunAddonServer("--regserver"), 0);
  wh::THostWindow& window = app.NewWindow(true);
  window.resize(1000, 700);
  QApplication::processEvents();
  QToolButton* button = ToolbarButton(window, "IE Ombrix V3");
  ASSERT_TRUE(button) << "the add-on's button";
  EXPECT_EQ(button->toolTip(), "Displays IE Ombrix V3 Plug-In");
  EXPECT_FALSE(button->isChecked());
  EXPECT_EQ(window.findChild<QWidget*>("Ombrix_BandForm"), nullptr);

  QTest::mouseClick(button, Qt::LeftButton);
  auto* band = window.findChild<QWidget*>("Ombrix_BandForm");
  ASSERT_TRUE(band) << "the band is made";
  EXPECT_TRUE(band->isVisible());
  EXPECT_TRUE(button->isChecked());

  // The user opens a page from the address line; the band captures it.
  auto* address = window.findChildren<QToolBar*>().value(0)->findChild<QLineEdit*>();
  ASSERT_TRUE(address);
  const QString page = QString::fromStdString(Url("/__web/page/1"));
  address->clear();
  QTest::keyClicks(address, page);
  QTest::keyClick(address, Qt::Key_Return);
  QAbstractItemView* grid = ShownGrid(*band);
  ASSERT_TRUE(grid);
  EXPECT_TRUE(RunUntil([&] { return !RowsOf(*grid->model(), page).empty(); }, 10000)) << "the band captured the page";
  RunUntil([] { return false; }, 300);  // the grid's flush timer
  QDir().mkpath(OMBRIX_SNAPSHOT_DIR);
  window.grab().toImage().save(QString(OMBRIX_SNAPSHOT_DIR) + "/web_host_band_from_button.png");

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(band->isVisible());
  EXPECT_FALSE(button->isChecked());
  QApplication::processEvents();
  window.grab().toImage().save(QString(OMBRIX_SNAPSHOT_DIR) + "/web_host_band_button_hidden.png");
  app.Shutdown();
}

}  // namespace
