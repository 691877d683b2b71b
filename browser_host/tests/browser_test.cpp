// The browser object against the local test server: the events of a page with sub-resources and a
// frame (the frame's come from another browser object), about:blank, busy and ready state, the
// document and its window object by late binding, refused and cancelled navigations.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "BrowserTestSupport.h"
#include "support/https_server.h"
#include "plat/browser/Wait.h"
#include "wh/Browser.h"

namespace {

namespace pb = plat::browser;
using wh::test::Call;
using wh::test::Event;
using wh::test::EventRecorder;
using wh::test::RunUntil;

// A browser without a window over a fresh environment, and the test server.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("webhost-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("OMBRIX_WININET_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    server_ = std::make_unique<taplin::test::HttpsTestServer>(dir_.string());
    ASSERT_TRUE(server_->Running());
    env_ = std::make_shared<wh::BrowserEnvironment>(wh::BrowserOptions{}, [this](std::function<void()> fn) {
      QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    });
    browser_ = vx::MakeRef<wh::TWebBrowser>(env_, nullptr);
  }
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
  plat::HResult Navigate(const std::string& url) {
    return browser_->Navigate2(vx::Variant(vx::Utf8ToWide(url)), {}, {}, {}, {});
  }
  bool Busy() {
    bool busy = true;
    EXPECT_EQ(browser_->GetBusy(&busy), plat::S_OK);
    return busy;
  }
  int32_t State() {
    int32_t state = -1;
    EXPECT_EQ(browser_->GetReadyState(&state), plat::S_OK);
    return state;
  }
  vx::Ref<plat::IDispatch> WindowObject() {
    vx::Ref<plat::IDispatch> doc;
    EXPECT_EQ(browser_->GetDocument(&doc), plat::S_OK);
    vx::Variant win;
    EXPECT_EQ(Call(*doc, u"parentWindow", plat::DISPATCH_PROPERTYGET, {}, &win), plat::S_OK);
    return vx::Query<plat::IDispatch>(win.Intf());
  }

  std::filesystem::path dir_;
  std::unique_ptr<taplin::test::HttpsTestServer> server_;
  std::shared_ptr<wh::BrowserEnvironment> env_;
  vx::Ref<wh::TWebBrowser> browser_;
};

bool IsTop(const Event& e, const vx::Ref<wh::TWebBrowser>& top) {
  return vx::SameIdentity(e.Browser.get(), static_cast<pb::IWebBrowser2*>(top.get()));
}

TEST_F(BrowserTest, PageWithSubResourcesAndFrameFiresEventsInOrder) {
  EventRecorder rec(static_cast<pb::IWebBrowser2*>(browser_.get()));
  const std::string page = Url("/__web/page/1"), frame = Url("/__web/frame/1");
  ASSERT_EQ(Navigate(page), plat::S_OK);
  EXPECT_TRUE(Busy());
  ASSERT_TRUE(RunUntil([&] { return !Busy(); }));
  EXPECT_EQ(State(), pb::READYSTATE_COMPLETE);

  // The page's own events, progress aside, in their order.
  std::vector<std::string> top, framed;
  vx::Ref<vx::IInterface> frameObject;
  std::vector<std::pair<int32_t, int32_t>> progress;
  size_t topNavigated = 0, downloadDone = 0, i = 0;
  for (const Event& e : rec.events) {
    ++i;
    if (e.Id == pb::DISPID_PROGRESSCHANGE) {
      progress.emplace_back(e.A, e.B);
      continue;
    }
    if (e.Browser && !IsTop(e, browser_)) {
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
  EXPECT_EQ(top, (std::vector<std::string>{"BeforeNavigate2 " + page, "NavigateComplete2 " + page, "TitleChange Page 1",
                                           "DownloadComplete ", "DocumentComplete " + page}));
  EXPECT_EQ(framed, (std::vector<std::string>{"BeforeNavigate2 " + frame, "NavigateComplete2 " + frame,
                                              "DocumentComplete " + frame}));
  ASSERT_TRUE(frameObject);
  EXPECT_TRUE(vx::Query<pb::IWebBrowser2>(frameObject)) << "a frame is a browser object";
  EXPECT_GT(downloadDone, 0u);
  // Progress: from 0 of 4 (style sheet, script, image, frame) up to 4, then -1 when done.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), (std::pair<int32_t, int32_t>{0, 4}));
  EXPECT_EQ(progress.back(), (std::pair<int32_t, int32_t>{-1, 4}));
  EXPECT_EQ(progress[progress.size() - 2], (std::pair<int32_t, int32_t>{4, 4}));

  // Every part came from the server through the layer.
  std::vector<std::string> paths;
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
  ASSERT_EQ(browser_->Frames().size(), 1u);
  EXPECT_EQ(browser_->Frames()[0]->Document()->Title(), u"Frame 1");
  bool frameBusy = true;
  EXPECT_EQ(browser_->Frames()[0]->GetBusy(&frameBusy), plat::S_OK);
  EXPECT_FALSE(frameBusy);
}

TEST_F(BrowserTest, AboutBlankCompletesBeforeNavigateReturns) {
  EventRecorder rec(static_cast<pb::IWebBrowser2*>(browser_.get()));
  EXPECT_EQ(State(), pb::READYSTATE_UNINITIALIZED);
  vx::Ref<plat::IDispatch> none;
  EXPECT_EQ(browser_->GetDocument(&none), plat::E_FAIL) << "no document before the first navigation";
  ASSERT_EQ(Navigate("About:Blank"), plat::S_OK);
  EXPECT_FALSE(Busy());
  EXPECT_EQ(State(), pb::READYSTATE_COMPLETE);
  std::vector<std::string> names;
  for (const Event& e : rec.events) names.push_back(wh::test::EventName(e.Id));
  EXPECT_EQ(names, (std::vector<std::string>{"BeforeNavigate2", "NavigateComplete2", "TitleChange", "ProgressChange",
                                             "DownloadComplete", "DocumentComplete"}));
  EXPECT_EQ(rec.events.back().Text, "about:blank");
  vx::WideString location;
  browser_->GetLocationURL(&location);
  EXPECT_EQ(location, u"about:blank");
  EXPECT_TRUE(server_->Exchanges().empty()) << "about:blank is local";
}

TEST_F(BrowserTest, BusyUntilASlowPageCompletesAndANewNavigationAbandonsTheOld) {
  ASSERT_EQ(Navigate(Url("/__web/slow/600")), plat::S_OK);
  EXPECT_TRUE(Busy());
  EXPECT_EQ(State(), pb::READYSTATE_LOADING);
  EventRecorder rec(static_cast<pb::IWebBrowser2*>(browser_.get()));
  ASSERT_EQ(Navigate(Url("/__web/frame/2")), plat::S_OK);
  ASSERT_TRUE(RunUntil([&] { return !Busy(); }));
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

TEST_F(BrowserTest, WaitWhileBusyHasATimeLimit) {
  ASSERT_EQ(Navigate(Url("/__web/slow/800")), plat::S_OK);
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(pb::WaitWhileBusy(*browser_, std::chrono::milliseconds(100))) << "a page still loading is busy";
  EXPECT_LT(clock.elapsed(), 700);
  EXPECT_TRUE(pb::WaitWhileBusy(*browser_)) << "the page completes while the wait runs the events";
  EXPECT_EQ(State(), pb::READYSTATE_COMPLETE);
  EXPECT_EQ(browser_->Document()->Title(), u"Slow");
}

TEST_F(BrowserTest, WindowObjectIsAPropertyBagWithoutScript) {
  ASSERT_EQ(Navigate("about:blank"), plat::S_OK);
  vx::Ref<plat::IDispatch> win = WindowObject();
  ASSERT_TRUE(win);
  vx::Variant out;
  EXPECT_EQ(Call(*win, u"Published", plat::DISPATCH_PROPERTYGET, {}, &out), plat::DISP_E_MEMBERNOTFOUND)
      << "a name nothing was put on does not exist";
  EXPECT_EQ(Call(*win, u"execScript", plat::DISPATCH_METHOD, {vx::Variant(u"var Published"), vx::Variant(u"jscript")}, &out),
            plat::S_OK);
  EXPECT_EQ(Call(*win, u"Published", plat::DISPATCH_PROPERTYGET, {}, &out), plat::S_OK);
  EXPECT_TRUE(out.IsEmpty()) << "declared, no value yet";
  auto object = vx::MakeRef<plat::DispatchSink>(vx::Guid{}, nullptr);
  vx::Variant byRef(vx::DispatchRef{vx::Ref<vx::IInterface>(static_cast<plat::IDispatch*>(object.get()))});
  EXPECT_EQ(Call(*win, u"Published", plat::DISPATCH_PROPERTYPUT, {plat::DispArg::ByRef(byRef)}, nullptr), plat::S_OK);
  EXPECT_EQ(Call(*win, u"Published", plat::DISPATCH_PROPERTYGET, {}, &out), plat::S_OK);
  EXPECT_TRUE(vx::SameIdentity(out.Intf().get(), static_cast<plat::IDispatch*>(object.get())));
  EXPECT_EQ(Call(*win, u"Other", plat::DISPATCH_PROPERTYPUT, {vx::Variant(int32_t{7})}, nullptr), plat::S_OK)
      << "a put creates the name";
  EXPECT_EQ(Call(*win, u"Other", plat::DISPATCH_PROPERTYGET, {}, &out), plat::S_OK);
  EXPECT_EQ(out, vx::Variant(int32_t{7}));

  plat::ExcepInfo excep;
  EXPECT_EQ(Call(*win, u"execScript", plat::DISPATCH_METHOD, {vx::Variant(u"alert(document.cookie)")}, &out, &excep),
            plat::DISP_E_EXCEPTION);
  EXPECT_EQ(excep.Code, plat::E_NOTIMPL) << "no script engine runs anything";
  EXPECT_EQ(Call(*win, u"execScript", plat::DISPATCH_METHOD, {vx::Variant(u"var x"), vx::Variant(u"vbscript")}, &out, &excep),
            plat::DISP_E_EXCEPTION);

  // A new document has a new, empty window; the old one let go of its values.
  const int32_t before = object->RefCount();
  ASSERT_EQ(Navigate("about:blank"), plat::S_OK);
  EXPECT_LT(object->RefCount(), before);
  vx::Ref<plat::IDispatch> fresh = WindowObject();
  EXPECT_FALSE(vx::SameIdentity(fresh, win));
  EXPECT_EQ(Call(*fresh, u"Published", plat::DISPATCH_PROPERTYGET, {}, &out), plat::DISP_E_MEMBERNOTFOUND);
}

TEST_F(BrowserTest, RefusedAndCancelledNavigations) {
  for (const char* bad : {"", "ftp://127.0.0.1/", "file:///etc/passwd", "javascript:alert(1)", "http://"})
    EXPECT_EQ(Navigate(bad), plat::E_INVALIDARG) << bad;
  EventRecorder rec(static_cast<pb::IWebBrowser2*>(browser_.get()));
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
  ASSERT_TRUE(RunUntil([&] { return !Busy(); }));
  EXPECT_EQ(State(), pb::READYSTATE_COMPLETE);
  EXPECT_EQ(browser_->Document()->Title(), u"Cannot open the page");
  EXPECT_NE(browser_->Document()->Text().find("http://127.0.0.1:1/nothing"), std::string::npos);
}

TEST_F(BrowserTest, LateBoundMembersMatchTheTypeLibrary) {
  auto lib = env_->TypeLib();
  ASSERT_TRUE(lib);
  const auto* desc = lib->Desc().FindInterface(pb::IWebBrowser2::IID);
  ASSERT_NE(desc, nullptr);
  EXPECT_TRUE(plat::CheckBindings(*desc, wh::TWebBrowser::Table()).empty());
  const auto* doc = lib->Desc().FindInterface(pb::IHTMLDocument2::IID);
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(plat::CheckBindings(*doc, wh::THtmlDocument::Table()).empty());
  // The typed interface over late binding, as a client holds a remote browser.
  auto typed = pb::WebBrowserOf(vx::Ref<vx::IInterface>(static_cast<plat::IDispatch*>(browser_.get())));
  EXPECT_TRUE(vx::SameIdentity(typed, browser_)) << "a browser object is returned as it is";
}

}  // namespace
