// The browser core without the GUI toolkit or a server: about:blank, the document and its window
// object by late binding, the type library against the bindings. Runs under the sanitizers.
#include <gtest/gtest.h>

#include <memory>

#include "BrowserTestSupport.h"
#include "wh/Browser.h"

namespace {

namespace pb = plat::browser;
using wh::test::Call;
using wh::test::Event;
using wh::test::EventRecorder;

// A browser without a window; nothing here is posted to a UI thread (about:blank is local).
class BrowserCore : public ::testing::Test, public wh::test::BrowserCalls {
 protected:
  void SetUp() override {
    wh::BrowserOptions options;
    options.Workers = 1;
    env_ = std::make_shared<wh::BrowserEnvironment>(options, [](std::function<void()>) {});
    browser_ = vx::MakeRef<wh::TWebBrowser>(env_, nullptr);
  }
  void TearDown() override {
    browser_->Close();
    browser_ = nullptr;
    env_->Stop();
  }

  std::shared_ptr<wh::BrowserEnvironment> env_;
};

TEST_F(BrowserCore, AboutBlankCompletesBeforeNavigateReturns) {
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
}

TEST_F(BrowserCore, WindowObjectIsAPropertyBagWithoutScript) {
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

TEST_F(BrowserCore, LateBoundMembersMatchTheTypeLibrary) {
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
