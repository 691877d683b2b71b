// The browser core without the GUI toolkit or a server: about:blank, the document and its window
// object by late binding, the type library against the bindings, the registered toolbar buttons.
// Runs under the sanitizers.
#include <gtest/gtest.h>

#include <memory>

#include "BrowserTestSupport.h"
#include "plat/browser/Extensions.h"
#include "wh/BarButtons.h"
#include "wh/Browser.h"

namespace {

namespace pb = plat::browser;
using wh::test::Call;
using wh::test::Event;
using wh::test::EventRecorder;

// A browser without a window; nothing here is posted to a UI thread (about:blank is local).
class BrowserCore : public ::testing::Test, public wh::test::BrowserCalls {
 protected:
  // A single worker, and a post function that drops every function it is given. These tests can
  // pass only if about:blank and the window object work without any posted step.
  void SetUp() override {
    wh::BrowserOptions options;
    options.Workers = 1;
    env_ = std::make_shared<wh::BrowserEnvironment>(options, [](std::function<void()>) {});
    browser_ = vx::MakeRef<wh::TWebBrowser>(env_, nullptr);
  }
  // No events are processed here: nothing was posted, and this test program has no application
  // object.
  void TearDown() override {
    browser_->Close();
    browser_ = nullptr;
    env_->Stop();
  }

  std::shared_ptr<wh::BrowserEnvironment> env_;
};

// The state is READYSTATE_UNINITIALIZED and GetDocument fails with E_FAIL until the first
// navigation; only after that does a document exist.
TEST_F(BrowserCore, AboutBlankCompletesBeforeNavigateReturns) {
  EventRecorder rec(static_cast<pb::IWebBrowser2*>(browser_.get()));
  EXPECT_EQ(State(), pb::READYSTATE_UNINITIALIZED);
  vx::Ref<plat::IDispatch> none;
  EXPECT_EQ(browser_->GetDocument(&none), plat::E_FAIL) << "no document before the first navigation";
  // The mixed-case "About:Blank" is accepted. The events and the location report it in lower case,
  // and it completes before Navigate returns, so Busy is already false.
  ASSERT_EQ(Navigate("About:Blank"), plat::S_OK);
  EXPECT_FALSE(Busy());
  EXPECT_EQ(State(), pb::READYSTATE_COMPLETE);
  std::vector<std::string> names;
  for (const Event& e : rec.events) names.push_back(wh::test::EventName(e.Id));
  // The six events in this order are the whole sequence for about:blank, with one progress report.
  EXPECT_EQ(names, (std::vector<std::string>{"BeforeNavigate2", "NavigateComplete2", "TitleChange", "ProgressChange",
                                             "DownloadComplete", "DocumentComplete"}));
  EXPECT_EQ(rec.events.back().Text, "about:blank");
  vx::WideString location;
  browser_->GetLocationURL(&location);
  EXPECT_EQ(location, u"about:blank");
}

// The window object keeps names like a property bag: an unknown name fails with
// DISP_E_MEMBERNOTFOUND until a declaration or a put creates it.
TEST_F(BrowserCore, WindowObjectIsAPropertyBagWithoutScript) {
  ASSERT_EQ(Navigate("about:blank"), plat::S_OK);
  vx::Ref<plat::IDispatch> win = WindowObject();
  ASSERT_TRUE(win);
  vx::Variant out;
  EXPECT_EQ(Call(*win, u"Published", plat::DISPATCH_PROPERTYGET, {}, &out), plat::DISP_E_MEMBERNOTFOUND)
      << "a name nothing was put on does not exist";
  // Only a bare "var Name" declaration in jscript is taken from execScript; it creates the name
  // with an empty value.
  EXPECT_EQ(Call(*win, u"execScript", plat::DISPATCH_METHOD, {vx::Variant(u"var Published"), vx::Variant(u"jscript")}, &out),
            plat::S_OK);
  EXPECT_EQ(Call(*win, u"Published", plat::DISPATCH_PROPERTYGET, {}, &out), plat::S_OK);
  EXPECT_TRUE(out.IsEmpty()) << "declared, no value yet";
  // Any dispatch object serves as the value; only its identity and reference count are checked.
  auto object = vx::MakeRef<plat::DispatchSink>(vx::Guid{}, nullptr);
  vx::Variant byRef(vx::DispatchRef{vx::Ref<vx::IInterface>(static_cast<plat::IDispatch*>(object.get()))});
  // A by-reference put stores the object itself, so the get returns the same identity.
  EXPECT_EQ(Call(*win, u"Published", plat::DISPATCH_PROPERTYPUT, {plat::DispArg::ByRef(byRef)}, nullptr), plat::S_OK);
  EXPECT_EQ(Call(*win, u"Published", plat::DISPATCH_PROPERTYGET, {}, &out), plat::S_OK);
  EXPECT_TRUE(vx::SameIdentity(out.Intf().get(), static_cast<plat::IDispatch*>(object.get())));
  EXPECT_EQ(Call(*win, u"Other", plat::DISPATCH_PROPERTYPUT, {vx::Variant(int32_t{7})}, nullptr), plat::S_OK)
      << "a put creates the name";
  EXPECT_EQ(Call(*win, u"Other", plat::DISPATCH_PROPERTYGET, {}, &out), plat::S_OK);
  EXPECT_EQ(out, vx::Variant(int32_t{7}));

  plat::ExcepInfo excep;
  // Any other script, and any script in vbscript, fails with DISP_E_EXCEPTION; the exception's
  // code is E_NOTIMPL.
  EXPECT_EQ(Call(*win, u"execScript", plat::DISPATCH_METHOD, {vx::Variant(u"alert(document.cookie)")}, &out, &excep),
            plat::DISP_E_EXCEPTION);
  EXPECT_EQ(excep.Code, plat::E_NOTIMPL) << "no script engine runs anything";
  EXPECT_EQ(Call(*win, u"execScript", plat::DISPATCH_METHOD, {vx::Variant(u"var x"), vx::Variant(u"vbscript")}, &out, &excep),
            plat::DISP_E_EXCEPTION);

  // A new document has a new, empty window; the old one let go of its values.
  const int32_t before = object->RefCount();
  ASSERT_EQ(Navigate("about:blank"), plat::S_OK);
  // The count falls even though the test still holds win. The old window released its values when
  // the new document replaced it, not when its last reference went.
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
  // An empty result from CheckBindings is the pass condition: every member the type library lists
  // for the interface must agree with the late-binding table, for the browser and the document
  // alike.
  EXPECT_TRUE(plat::CheckBindings(*desc, wh::TWebBrowser::Table()).empty());
  const auto* doc = lib->Desc().FindInterface(pb::IHTMLDocument2::IID);
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(plat::CheckBindings(*doc, wh::THtmlDocument::Table()).empty());
  // The typed interface over late binding, as a client holds a remote browser.
  auto typed = pb::WebBrowserOf(vx::Ref<vx::IInterface>(static_cast<plat::IDispatch*>(browser_.get())));
  EXPECT_TRUE(vx::SameIdentity(typed, browser_)) << "a browser object is returned as it is";
}

// The registered toolbar buttons a window shows: only visible buttons that show a band, with a text,
// one a band; a registration of another kind (a program to run) or a damaged one is left out.
TEST(BarButtons, OnlyVisibleBandButtonsWithATextOnceABand) {
  // kBand is the same GUID string as the class served by the test band library.
  constexpr char kBand[] = "{5D3E2A10-8C4B-4F7E-9A21-6B0C3D4E5F60}";
  constexpr char kOther[] = "{0A1B2C3D-0000-4000-8000-000000000001}";
  struct Entry {
    const char* key;
    plat::SettingsValue clsid, band, visible, text, tip;
  };
  const std::string showsBar = pb::kButtonShowsBarClsid;
  // Only entries 1 and 8 pass: 2 repeats a band already taken, 3 has another CLSID, 4 is not
  // visible, 5 has a band without braces, 6 has no text, 7 has an integer for Default Visible.
  // Entry 8 shares kOther with 4, 6 and 7, so a refused entry does not claim its band.
  const Entry entries[] = {
      {"{00000000-0000-0000-0000-000000000001}", showsBar, kBand, "Yes", "Capture", "Shows the capture"},
      {"{00000000-0000-0000-0000-000000000002}", showsBar, kBand, "Yes", "Twice", ""},  // the same band again
      {"{00000000-0000-0000-0000-000000000003}", "{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}", kOther, "Yes", "Runs", ""},
      {"{00000000-0000-0000-0000-000000000004}", showsBar, kOther, "No", "Not shown", ""},
      {"{00000000-0000-0000-0000-000000000005}", showsBar, "38C13A04-1317-4C7F-ADC6-4C565D650A44", "Yes", "Bad", ""},
      {"{00000000-0000-0000-0000-000000000006}", showsBar, kOther, "Yes", "", "no text"},
      {"{00000000-0000-0000-0000-000000000007}", showsBar, kOther, std::int64_t{1}, "Integer", ""},
      {"{00000000-0000-0000-0000-000000000008}", "{e0dd6cab-2d10-11d2-8f1a-0000f87abd16}", kOther, "YES", "Other", ""},
  };
  plat::SettingsTree tree;
  for (const Entry& e : entries) {
    const std::string key = plat::SubKeyPath(pb::kBrowserExtensionsKey, e.key);
    tree.Set(key, "CLSID", e.clsid);
    tree.Set(key, "BandCLSID", e.band);
    tree.Set(key, "Default Visible", e.visible);
    tree.Set(key, "ButtonText", e.text);
    tree.Set(key, "ToolTip", e.tip);
  }
  // A key outside the browser extensions key is never read, even with the right CLSID.
  tree.Set("Software\\Elsewhere\\{00000000-0000-0000-0000-000000000009}", "CLSID", showsBar);
  const std::vector<wh::TBarButton> buttons = wh::BarButtonsOf(tree);
  ASSERT_EQ(buttons.size(), 2u);
  // The buttons keep the order of their keys in the table.
  EXPECT_EQ(buttons[0].Key, entries[0].key);
  EXPECT_EQ(buttons[0].BandClsid, vx::Guid::Parse(kBand));
  EXPECT_EQ(buttons[0].Text, "Capture");
  EXPECT_EQ(buttons[0].ToolTip, "Shows the capture");
  EXPECT_EQ(buttons[1].BandClsid, vx::Guid::Parse(kOther)) << "letter case is no matter in the GUID and the Yes";
  EXPECT_EQ(buttons[1].ToolTip, "Other") << "without a tip: the text";
  // An empty tree gives no buttons rather than an error.
  EXPECT_TRUE(wh::BarButtonsOf(plat::SettingsTree{}).empty());
}

}  // namespace
