// The browser object against the local test server: the events of a page with sub-resources and a
// frame (the frame's come from another browser object), about:blank, busy and ready state, the
// document and its window object by late binding, refused and cancelled navigations.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "BrowserTestSupport.h"
#include "plat/testing/RunUntil.h"
#include "support/https_server.h"
#include "plat/browser/Wait.h"
#include "wh/Browser.h"
#include "wh/HostWindow.h"

namespace {

namespace pb = plat::browser;
using wh::test::Call;
using wh::test::Event;
using wh::test::EventRecorder;
using plat::testing::RunUntil;

// A browser without a window over a fresh environment, and the test server.
class BrowserTest : public ::testing::Test, public wh::test::BrowserCalls {
 protected:
  // Each test gets its own directory named by process id and test name, so runs side by side never
  // share cache or server files; remove_all first clears whatever an earlier run of the same name
  // left behind.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("webhost-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("OMBRIX_WININET_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    // The server is given the test's directory, which is also where the cache variable above
    // points, so every file a test produces lies under dir_ and TearDown removes it in one call.
    server_ = std::make_unique<taplin::test::HttpsTestServer>(dir_.string());
    ASSERT_TRUE(server_->Running());
    // The second argument posts each function to the application's event loop as a queued call.
    // Results therefore reach the test only while it processes events, which is why the checks
    // below run RunUntil or processEvents instead of reading state straight after a call.
    env_ = std::make_shared<wh::BrowserEnvironment>(wh::BrowserOptions{}, [this](std::function<void()> fn) {
      QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    });
    // browser_ is the BrowserCalls base's member, the object its Navigate, Busy and State helpers
    // act on.
    browser_ = vx::MakeRef<wh::TWebBrowser>(env_, nullptr);
  }
  // The order matters: the browser is closed and dropped before the environment stops, and the
  // environment is reset before the server, so nothing can still reach a server or directory that
  // is already gone; the directory goes last.
  void TearDown() override {
    browser_->Close();
    browser_ = nullptr;
    env_->Stop();
    QCoreApplication::processEvents();  // posted results of the stopped browser are dropped
    env_.reset();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->HttpPort()) + path;
  }

  std::filesystem::path dir_;
  std::unique_ptr<taplin::test::HttpsTestServer> server_;
  std::shared_ptr<wh::BrowserEnvironment> env_;
};

// An event belongs to the top browser when its Browser is the same object as browser_ seen as
// IWebBrowser2. Identity is compared, not pointers, because the event holds a generic interface
// reference; events with no Browser are handled by the caller.
bool IsTop(const Event& e, const vx::Ref<wh::TWebBrowser>& top) {
  return vx::SameIdentity(e.Browser.get(), static_cast<pb::IWebBrowser2*>(top.get()));
}

TEST_F(BrowserTest, PageWithSubResourcesAndFrameFiresEventsInOrder) {
  // The recorder is attached before Navigate so that the first event, BeforeNavigate2, is seen.
  EventRecorder rec(static_cast<pb::IWebBrowser2*>(browser_.get()));
  const std::string page = Url("/__web/page/1"), frame = Url("/__web/frame/1");
  ASSERT_EQ(Navigate(page), plat::S_OK);
  // Navigate returns while the page still loads, so the browser is busy at once; the state becomes
  // complete only after the posted results have been run.
  EXPECT_TRUE(Busy());
  ASSERT_TRUE(RunUntil([&] { return !Busy(); }));
  EXPECT_EQ(State(), pb::READYSTATE_COMPLETE);

  // The page's own events, progress aside, in their order.
  std::vector<std::string> top, framed;
  vx::Ref<vx::IInterface> frameObject;
  std::vector<std::pair<int32_t, int32_t>> progress;
  // i counts every event from 1, progress included, so topNavigated and downloadDone hold 1-based
  // positions in rec.events, and 0 means the event was not seen.
  size_t topNavigated = 0, downloadDone = 0, i = 0;
  for (const Event& e : rec.events) {
    ++i;
    if (e.Id == pb::DISPID_PROGRESSCHANGE) {
      progress.emplace_back(e.A, e.B);
      continue;
    }
    // Any event whose Browser is another object than the top one is counted as the frame's; events
    // with no Browser at all go to the top list.
    if (e.Browser && !IsTop(e, browser_)) {
      // The first foreign browser seen becomes the frame object, and every later frame event must
      // come from that same object.
      if (!frameObject) frameObject = e.Browser;
      EXPECT_TRUE(vx::SameIdentity(frameObject, e.Browser)) << "one frame object for all its events";
      framed.push_back(std::string(wh::test::EventName(e.Id)) + " " + e.Text);
      EXPECT_GT(i, topNavigated) << "frame events follow the page's NavigateComplete2";
      continue;
    }
    top.push_back(std::string(wh::test::EventName(e.Id)) + " " + e.Text);
    if (e.Id == pb::DISPID_NAVIGATECOMPLETE2) topNavigated = i;
    if (e.Id == pb::DISPID_DOWNLOADCOMPLETE) downloadDone = i;
  }
  // DownloadComplete carries no text, so its entry ends in a space.
  EXPECT_EQ(top, (std::vector<std::string>{"BeforeNavigate2 " + page, "NavigateComplete2 " + page, "TitleChange Page 1",
                                           "DownloadComplete ", "DocumentComplete " + page}));
  EXPECT_EQ(framed, (std::vector<std::string>{"BeforeNavigate2 " + frame, "NavigateComplete2 " + frame,
                                              "DocumentComplete " + frame}));
  ASSERT_TRUE(frameObject);
  EXPECT_TRUE(vx::Query<pb::IWebBrowser2>(frameObject)) << "a frame is a browser object";
  EXPECT_GT(downloadDone, 0u);
  // Progress: from 0 of 4 (style sheet, script, image, frame) up to 4, then -1 when done.
  ASSERT_GE(progress.size(), 2u);
  // With four sub-resources the sequence runs (0,4), ..., (4,4), (-1,4): the last report is -1 and
  // the one before it counts all four.
  EXPECT_EQ(progress.front(), (std::pair<int32_t, int32_t>{0, 4}));
  EXPECT_EQ(progress.back(), (std::pair<int32_t, int32_t>{-1, 4}));
  EXPECT_EQ(progress[progress.size() - 2], (std::pair<int32_t, int32_t>{4, 4}));

  // Every part came from the server through the layer.
  std::vector<std::string> paths;
  // Each request line is cut at " HTTP/", so "GET /__web/page/1 HTTP/1.1" becomes "GET
  // /__web/page/1"; a line without it stays whole.
  for (const auto& ex : server_->Exchanges()) paths.push_back(ex.request.substr(0, ex.request.find(" HTTP/")));
  for (const char* p : {"GET /__web/page/1", "GET /__web/page/style1.css", "GET /__web/page/script1.js",
                        "GET /__web/img/picture1.png", "GET /__web/frame/1", "GET /__web/img/inframe1.png"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p;

  // The document and the frame's own.
  vx::WideString location, title;
  EXPECT_EQ(browser_->GetLocationURL(&location), plat::S_OK);
  EXPECT_EQ(vx::WideToUtf8(location), page);
  ASSERT_NE(browser_->Document(), nullptr);
  EXPECT_EQ(browser_->Document()->GetTitle(&title), plat::S_OK);
  EXPECT_EQ(title, u"Page 1");
  EXPECT_NE(browser_->Document()->Text().find("A page with an image and a frame."), std::string::npos);
  // The frame's browser keeps its own document and busy state, which is read here through the
  // frame object.
  ASSERT_EQ(browser_->Frames().size(), 1u);
  EXPECT_EQ(browser_->Frames()[0]->Document()->Title(), u"Frame 1");
  bool frameBusy = true;
  EXPECT_EQ(browser_->Frames()[0]->GetBusy(&frameBusy), plat::S_OK);
  EXPECT_FALSE(frameBusy);
}

TEST_F(BrowserTest, BusyUntilASlowPageCompletesAndANewNavigationAbandonsTheOld) {
  ASSERT_EQ(Navigate(Url("/__web/slow/600")), plat::S_OK);
  EXPECT_TRUE(Busy());
  EXPECT_EQ(State(), pb::READYSTATE_LOADING);
  // The recorder starts after the first navigation, so it counts the second navigation's events
  // and any late ones from the abandoned page; exactly one DocumentComplete shows the abandoned
  // page fired none.
  EventRecorder rec(static_cast<pb::IWebBrowser2*>(browser_.get()));
  ASSERT_EQ(Navigate(Url("/__web/frame/2")), plat::S_OK);
  ASSERT_TRUE(RunUntil([&] { return !Busy(); }));
  // The wait outlasts the slow response, so the abandoned page really arrives before the checks.
  // They then show it changed neither the location nor the document.
  QThread::msleep(700);  // the abandoned page arrives meanwhile and is ignored
  QCoreApplication::processEvents();
  vx::WideString location;
  browser_->GetLocationURL(&location);
  EXPECT_EQ(vx::WideToUtf8(location), Url("/__web/frame/2"));
  EXPECT_EQ(browser_->Document()->Title(), u"Frame 2");
  const auto completes = std::count_if(rec.events.begin(), rec.events.end(),
                                       [](const Event& e) { return e.Id == pb::DISPID_DOCUMENTCOMPLETE; });
  EXPECT_EQ(completes, 1);
}

TEST_F(BrowserTest, HostWindowShowsTheLoadedPage) {
  // The window makes its own browser over the shared environment; browser_ is not involved here.
  wh::THostWindow window(env_);
  window.resize(800, 500);
  window.show();
  ASSERT_EQ(window.Browser().Navigate2(vx::Variant(vx::Utf8ToWide(Url("/__web/page/3"))), {}, {}, {}, {}), plat::S_OK);
  ASSERT_TRUE(RunUntil([&] {
    bool busy = true;
    window.Browser().GetBusy(&busy);
    return !busy;
  }));
  // startsWith, because the window's title may carry more after the page's title.
  EXPECT_TRUE(window.windowTitle().startsWith("Page 3"));
  EXPECT_TRUE(window.DocumentView()->toPlainText().contains("A page with an image and a frame."));
  QDir().mkpath(OMBRIX_SNAPSHOT_DIR);
  EXPECT_TRUE(window.grab().save(QString(OMBRIX_SNAPSHOT_DIR) + "/webhost_page.png"));
}

TEST_F(BrowserTest, APageThatFramesItselfStopsAtTheDepthLimit) {
  ASSERT_EQ(Navigate(Url("/__web/mirror")), plat::S_OK);
  ASSERT_TRUE(RunUntil([&] { return !Busy(); }));
  int depth = 0;
  // The mirror page frames itself, so the depth is counted by following the first frame at each
  // level until a browser has none.
  for (wh::TWebBrowser* b = browser_.get(); !b->Frames().empty(); b = b->Frames()[0].get()) ++depth;
  EXPECT_EQ(depth, wh::kMaxFrameDepth);
  size_t fetched = 0;
  // The trailing space after the path makes only the exact path count. The top page plus one fetch
  // per frame level gives kMaxFrameDepth + 1; a limit of 3 would mean 4 fetches.
  for (const auto& ex : server_->Exchanges()) fetched += ex.request.starts_with("GET /__web/mirror ");
  EXPECT_EQ(fetched, static_cast<size_t>(wh::kMaxFrameDepth + 1));
}

TEST_F(BrowserTest, WaitWhileBusyHasATimeLimit) {
  ASSERT_EQ(Navigate(Url("/__web/slow/800")), plat::S_OK);
  QElapsedTimer clock;
  clock.start();
  // With a 100 ms limit the wait gives up while the page still loads. The elapsed check shows it
  // returned at the limit and did not wait for the page.
  EXPECT_FALSE(pb::WaitWhileBusy(*browser_, std::chrono::milliseconds(100))) << "a page still loading is busy";
  EXPECT_LT(clock.elapsed(), 700);
  EXPECT_TRUE(pb::WaitWhileBusy(*browser_)) << "the page completes while the wait runs the events";
  EXPECT_EQ(State(), pb::READYSTATE_COMPLETE);
  EXPECT_EQ(browser_->Document()->Title(), u"Slow");
}

TEST_F(BrowserTest, RefusedAndCancelledNavigations) {
  // Each of these is refused at once with E_INVALIDARG, before any event: the empty string,
  // schemes other than http, and an http URL without a host.
  for (const char* bad : {"", "ftp://127.0.0.1/", "file:///etc/passwd", "javascript:alert(1)", "http://"})
    EXPECT_EQ(Navigate(bad), plat::E_INVALIDARG) << bad;
  EventRecorder rec(static_cast<pb::IWebBrowser2*>(browser_.get()));
  // With cancel set, the recorder cancels BeforeNavigate2. Navigate still returns S_OK, but the
  // browser is never busy, sets no location and sends no request to the server.
  rec.cancel = true;
  ASSERT_EQ(Navigate(Url("/__web/page/1")), plat::S_OK);
  EXPECT_FALSE(Busy());
  ASSERT_EQ(rec.events.size(), 1u) << "nothing after a cancelled BeforeNavigate2";
  vx::WideString location;
  browser_->GetLocationURL(&location);
  EXPECT_TRUE(location.empty());
  EXPECT_TRUE(server_->Exchanges().empty());
}

TEST_F(BrowserTest, UnreachableServerOpensAnErrorDocument) {
  // A port nothing listens on (the server's HTTPS port spoken to in plain HTTP would answer).
  ASSERT_EQ(Navigate("http://127.0.0.1:1/nothing"), plat::S_OK);
  // A connection failure is not a failed Navigate: the browser still completes, with an error
  // document whose title is fixed and whose text names the URL.
  ASSERT_TRUE(RunUntil([&] { return !Busy(); }));
  EXPECT_EQ(State(), pb::READYSTATE_COMPLETE);
  EXPECT_EQ(browser_->Document()->Title(), u"Cannot open the page");
  EXPECT_NE(browser_->Document()->Text().find("http://127.0.0.1:1/nothing"), std::string::npos);
}

}  // namespace
