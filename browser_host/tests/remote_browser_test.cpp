// The browser as a client in another process holds it: the program started through the automation
// transport, its browser reached through the typed interface over late binding (WebBrowserOf), its
// document and window object, its events through the proxy, and Quit ending the program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "BrowserTestSupport.h"
#include "plat/automation/Registry.h"
#include "plat/automation/Remote.h"

namespace {

namespace pb = plat::browser;
using wh::test::Call;

TEST(RemoteBrowser, StartedHiddenDrivenThroughTheTypedInterfaceAndQuit) {
  // The test gets a private runtime directory, owner-only, set as XDG_RUNTIME_DIR for the started
  // program; the old value is saved to be put back at the end.
  const auto home = std::filesystem::temp_directory_path() / ("owh-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = oldRuntime ? oldRuntime : "";
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  // An in-memory registry replaces the global one for this test. Its LocalServer32 entry names the
  // program that connecting to the class starts.
  auto registry = std::make_shared<plat::MemoryAutomationRegistry>();
  auto previous = plat::SetAutomationRegistry(registry);
  registry->WriteValue("HKCR\\CLSID\\" + pb::CLSID_WebHostApplication.ToString() + "\\LocalServer32", WEBHOST_PROGRAM);

  {
    vx::Ref<plat::IClassFactory> factory;
    ASSERT_EQ(plat::ConnectToClassServer(pb::CLSID_WebHostApplication, {}, &factory), plat::S_OK);
    vx::Ref<vx::IInterface> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, plat::IDispatch::IID, &object), plat::S_OK);
    auto browser = pb::WebBrowserOf(object);
    ASSERT_TRUE(browser);
    // Unlike a local browser, a proxy is wrapped, so the typed browser is a different object from
    // the proxy.
    EXPECT_FALSE(vx::SameIdentity(browser, object)) << "a proxy gets the late-bound wrapper";

    bool visible = true;
    EXPECT_EQ(browser->GetVisible(&visible), plat::S_OK);
    EXPECT_FALSE(visible) << "started hidden";
    wh::test::EventRecorder rec(browser.get());
    ASSERT_EQ(browser->Navigate2(vx::Variant(u"about:blank"), {}, {}, {}, {}), plat::S_OK);
    int32_t state = 0;
    bool busy = true;
    EXPECT_EQ(browser->GetReadyState(&state), plat::S_OK);
    // about:blank completes within Navigate2, so the state and busy flag read back straight after
    // it already show completion.
    EXPECT_EQ(state, pb::READYSTATE_COMPLETE);
    EXPECT_EQ(browser->GetBusy(&busy), plat::S_OK);
    EXPECT_FALSE(busy);
    vx::WideString location;
    EXPECT_EQ(browser->GetLocationURL(&location), plat::S_OK);
    EXPECT_EQ(location, u"about:blank");
    // The events came through the proxy's connection point, the browser being the proxy's object.
    auto remote = vx::Query<plat::IRemoteObject>(object);
    ASSERT_TRUE(remote);
    // Events arrive only while pumped. This waits until six have come, the count about:blank
    // produces in the core test, or until the time limit.
    remote->PumpEvents(2000, [&] { return rec.events.size() >= 6; });
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(rec.events.back().Id, pb::DISPID_DOCUMENTCOMPLETE);
    // The event's Browser is the proxy object, not the typed wrapper.
    EXPECT_TRUE(vx::SameIdentity(rec.events.back().Browser, object));

    vx::Ref<plat::IDispatch> doc;
    ASSERT_EQ(browser->GetDocument(&doc), plat::S_OK);
    vx::Variant win, out;
    // The window is reached only by late binding, through the document's parentWindow property,
    // and it keeps names across calls like a local one.
    ASSERT_EQ(Call(*doc, u"parentWindow", plat::DISPATCH_PROPERTYGET, {}, &win), plat::S_OK);
    auto window = vx::Query<plat::IDispatch>(win.Intf());
    ASSERT_TRUE(window);
    EXPECT_EQ(Call(*window, u"Missing", plat::DISPATCH_PROPERTYGET, {}, &out), plat::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(*window, u"Seen", plat::DISPATCH_PROPERTYPUT, {vx::Variant(u"yes")}, nullptr), plat::S_OK);
    EXPECT_EQ(Call(*window, u"Seen", plat::DISPATCH_PROPERTYGET, {}, &out), plat::S_OK);
    EXPECT_EQ(out, vx::Variant(u"yes"));

    // The member's own error comes back through the proxy, not a generic dispatch failure.
    EXPECT_EQ(browser->ShowBrowserBar(vx::Variant(u"{00000000-0000-0000-0000-0000000000AB}"), vx::Variant(true), {}),
              plat::REGDB_E_CLASSNOTREG)
        << "a member's failure comes back with its own code";
    EXPECT_EQ(browser->Quit(), plat::S_OK);
    // The program ends: its connection closes.
    for (int i = 0; i < 200 && remote->Connected(); ++i) remote->PumpEvents(50);
    EXPECT_FALSE(remote->Connected());
    bool after = false;
    // Once disconnected, every call through the wrapper fails with RPC_E_DISCONNECTED.
    EXPECT_EQ(browser->GetBusy(&after), plat::RPC_E_DISCONNECTED);
  }
  plat::SetAutomationRegistry(previous);
  if (oldRuntime) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  // Reaps, without blocking, every child process that has already ended, so the started program
  // does not linger as a zombie.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::filesystem::remove_all(home);
}

}  // namespace
