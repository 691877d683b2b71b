// The add-on automation object over a scripted browser: attaching, creating a browser, forwarding,
// events to clients, NavigateAndWait, and the class's registration keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "FakeDispatch.h"
#include "ieband/BandRegInfo.h"
#include "ieband/OmbrixAddon.h"
#include "plat/automation/ClassFactory.h"
#include "plat/automation/Registry.h"

namespace ieband {
namespace {

using bandtest::FakeDispatch;
using namespace std::chrono_literals;

plat::IDispatch* D(const vx::Ref<FakeDispatch>& f) { return static_cast<plat::IDispatch*>(f.get()); }
vx::Ref<vx::IInterface> I(const vx::Ref<FakeDispatch>& f) { return vx::Ref<vx::IInterface>(D(f)); }

// A virtual clock: Now answers the stored time and Sleep only moves it forward, so NavigateAndWait
// costs no real time and its elapsed span can be compared exactly; ProcessMessages runs onPump,
// which lets a test change the page after a chosen number of pumps.
class FakeWait final : public IWaitPlatform {
 public:
  std::chrono::steady_clock::time_point Now() override { return now; }
  void Sleep(std::chrono::milliseconds d) override { now += d; }
  void ProcessMessages() override {
    if (onPump) onPump();
  }
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::function<void()> onPump;
};

// A browser of the host with a document, its window, and the band's capture object and log on it.
struct BrowserWorld {
  // The fakes are chained by object members (browser Document, document parentWindow, window
  // kScriptObjectName, band Log), which is the path attaching follows; removing a link, as the
  // test at 273 does, makes the attach fail with that member's error.
  vx::Ref<FakeDispatch> browser = vx::MakeRef<FakeDispatch>();
  vx::Ref<FakeDispatch> document = vx::MakeRef<FakeDispatch>();
  vx::Ref<FakeDispatch> window = vx::MakeRef<FakeDispatch>();
  vx::Ref<FakeDispatch> band = vx::MakeRef<FakeDispatch>();
  vx::Ref<FakeDispatch> log = vx::MakeRef<FakeDispatch>();
  std::vector<std::string> order;  // ShowBrowserBar and the band's calls
  // Collects the arguments of every ShowBrowserBar call in order, so a second call appends after
  // the first three; the release test expects six.
  std::vector<vx::Variant> barArgs;
  // Busy and ReadyState read these live, so a test turns a page slow (true, 1) or complete (false,
  // 4) between or during calls.
  bool busy = false;
  int readyState = 4;

  BrowserWorld() {
    // The members capture this, so a BrowserWorld must stay where it was built and outlive every
    // call into its fakes; in each test the add-on is declared after the world and is therefore
    // released first.
    browser->Members["ShowBrowserBar"] = [this](uint16_t, std::span<plat::DispArg> a) {
      order.push_back("ShowBrowserBar");
      for (auto& x : a) barArgs.push_back(x.Value());
      return vx::Variant();
    };
    browser->Object("Document", I(document));
    browser->Members["Busy"] = [this](uint16_t, std::span<plat::DispArg>) { return vx::Variant(busy); };
    browser->Members["ReadyState"] = [this](uint16_t, std::span<plat::DispArg>) { return vx::Variant(int32_t{readyState}); };
    browser->Value("Navigate2", vx::Variant());
    browser->Value("Quit", vx::Variant());
    document->Object("parentWindow", I(window));
    window->Object(kScriptObjectName, I(band));
    // Listing this IID lets the band answer QueryGuid for it; the test at 280 clears the list to
    // show what happens without it.
    band->ExtraIids.push_back(oa::IID_IOmbrix);
    // Each band member appends its name to the same vector ShowBrowserBar uses, so the order
    // across both objects can be checked; m is a string literal, so capturing the pointer stays
    // valid.
    for (const char* m : {"Stop", "Clear", "ClearFilter", "Start"})
      band->Members[m] = [this, m](uint16_t, std::span<plat::DispArg>) {
        order.push_back(m);
        return vx::Variant();
      };
    band->Value("IsLogging", vx::Variant(true));
    // A distinct value so the test can see the add-on pass the band's count through unchanged.
    band->Value("ClearPersistentCookies", vx::Variant(int16_t{-3}));
    band->Object("Log", I(log));
    // Only the log has a connection point; setting EventIid makes its point be created for the log
    // events interface on first use.
    log->HasConnectionPoint = true;
    log->EventIid = oa::IID_ILogEvents;
  }
};

class AddonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs on a fresh in-memory automation registry, so typelib and class registration
    // start empty and do not carry over; TearDown puts the previous one back.
    previous_ = plat::SetAutomationRegistry(std::make_shared<plat::MemoryAutomationRegistry>());
    ASSERT_EQ(oa::RegisterOmbrixTypeLib(OMBRIX_TYPELIB_FILE), plat::S_OK);
    // Gives the add-on the band's class id text, which the attach test then sees as
    // ShowBrowserBar's first argument; TearDown resets it.
    SetBandCLSIDText(CLSID_OmbrixBand.ToString());
  }
  void TearDown() override {
    SetBandCLSIDText("");
    plat::SetAutomationRegistry(previous_);
  }
  // Every add-on shares wait_, so the tests drive its clock and its pumps through that one object.
  vx::Ref<TOmbrixAddon> NewAddon() { return vx::MakeRef<TOmbrixAddon>(wait_); }

  std::shared_ptr<FakeWait> wait_ = std::make_shared<FakeWait>();
  std::shared_ptr<plat::IAutomationRegistry> previous_;
};

TEST_F(AddonTest, AttachShowsTheBandFindsItsObjectAndLeavesItStoppedEmptyAndUnfiltered) {
  BrowserWorld w;
  auto addon = NewAddon();
  ASSERT_EQ(addon->AttachIE(D(w.browser)), plat::S_OK);
  // The bar is shown before the band is stopped, cleared and unfiltered; the shared order vector
  // proves the sequence.
  EXPECT_EQ(w.order, (std::vector<std::string>{"ShowBrowserBar", "Stop", "Clear", "ClearFilter"}));
  ASSERT_EQ(w.barArgs.size(), 3u);
  EXPECT_EQ(vx::VarToWide(w.barArgs[0]), u"{38C13A04-1317-4C7F-ADC6-4C565D650A44}");
  EXPECT_TRUE(vx::VarToBool(w.barArgs[1]));
  EXPECT_EQ(vx::VarToInt32(w.barArgs[2]), 0);
  // Attaching advises one sink on the band's log; Sinks lists the log's current connections.
  EXPECT_EQ(w.log->Sinks().size(), 1u) << "the sink listens to the band's log";
  EXPECT_FALSE(addon->CreatedIE());

  bool logging = false;
  EXPECT_EQ(addon->GetIsLogging(&logging), plat::S_OK);
  EXPECT_TRUE(logging);
  int16_t count = 0;
  EXPECT_EQ(addon->ClearPersistentCookies(u"http://a/", &count), plat::S_OK);
  EXPECT_EQ(count, -3);
  EXPECT_EQ(addon->Start(), plat::S_OK) << "an attached browser is used, none is made";

  // Dropping the last reference must unadvise from the log and must not Quit a browser it did not
  // make.
  addon = nullptr;
  EXPECT_EQ(w.browser->CountCalls("Quit"), 0u) << "a browser given to AttachIE is never quit";
  EXPECT_TRUE(w.log->Sinks().empty()) << "the sink left the log";
}

TEST_F(AddonTest, APageWithoutTheObjectFailsWithTheWindowsError) {
  BrowserWorld w;
  w.window->Members.erase(kScriptObjectName);
  auto addon = NewAddon();
  // The window fake finds no member of that name and answers DISP_E_MEMBERNOTFOUND, which AttachIE
  // returns as it is.
  EXPECT_EQ(addon->AttachIE(D(w.browser)), plat::DISP_E_MEMBERNOTFOUND);
}

TEST_F(AddonTest, AnObjectThatIsNoCaptureObjectLeavesNoTarget) {
  BrowserWorld w;
  w.band->ExtraIids.clear();
  auto addon = NewAddon();
  EXPECT_EQ(addon->AttachIE(D(w.browser)), plat::S_OK);
  // The attach still succeeds, but with no capture object the add-on keeps no target: band calls
  // answer E_UNEXPECTED and never reach the band.
  EXPECT_FALSE(addon->BandAutomation());
  EXPECT_EQ(addon->Stop(), plat::E_UNEXPECTED);
  EXPECT_EQ(w.band->CountCalls("Stop"), 0u);
}

TEST_F(AddonTest, FailuresOfTheBandReachTheClientWithTheirCode) {
  BrowserWorld w;
  auto addon = NewAddon();
  ASSERT_EQ(addon->AttachIE(D(w.browser)), plat::S_OK);
  // The fake's Invoke turns this throw into DISP_E_EXCEPTION with the code and text in ExcepInfo;
  // the add-on must answer that code and leave the text in the error record.
  w.band->Members["SaveLog"] = [](uint16_t, std::span<plat::DispArg>) -> vx::Variant {
    throw plat::EOleError("cannot save there", plat::E_INVALIDARG);
  };
  EXPECT_EQ(addon->SaveLog(u"/x", 99), plat::E_INVALIDARG);
  auto record = plat::GetErrorInfo();
  ASSERT_TRUE(record);
  EXPECT_EQ(vx::WideToUtf8(record->Description), "cannot save there");
}

// A client of the add-on object: a sink with a name, counting its calls.
vx::Ref<plat::DispatchSink> Client(std::vector<std::string>& calls, std::string name, bool discard) {
  // Each call is recorded as name and dispid, so the test at 313 reads which client got which
  // event; calls is captured by reference and must outlive the sink.
  return vx::MakeRef<plat::DispatchSink>(
      oa::IID_ILogEvents, [&calls, name, discard](plat::DispId id, uint16_t, const plat::DispParams& p, vx::Variant*) {
        calls.push_back(name + ":" + std::to_string(id));
        // Only a two-argument new-entry event whose second argument is by reference is marked
        // discarded, by writing true through that reference.
        if (id == oa::kDispIdOnNewEntry && discard && p.Args.size() == 2 && p.Args[1].Target()) *p.Args[1].Target() = true;
        return plat::S_OK;
      });
}

TEST_F(AddonTest, ADiscardingClientEndsTheEventAndReachesTheBandsLog) {
  BrowserWorld w;
  auto addon = NewAddon();
  ASSERT_EQ(addon->AttachIE(D(w.browser)), plat::S_OK);
  std::vector<std::string> calls;
  vx::Ref<plat::IConnectionPoint> point;
  // Clients advise on the add-on's own point, not on the band's log.
  ASSERT_EQ(addon->FindConnectionPoint(oa::IID_ILogEvents, &point), plat::S_OK);
  uint32_t c1 = 0, c2 = 0;
  ASSERT_EQ(point->Advise(static_cast<plat::IDispatch*>(Client(calls, "first", true).get()), &c1), plat::S_OK);
  ASSERT_EQ(point->Advise(static_cast<plat::IDispatch*>(Client(calls, "second", false).get()), &c2), plat::S_OK);

  auto entry = vx::MakeRef<FakeDispatch>();
  vx::Variant discard(false);
  plat::DispArg args[] = {vx::Variant(vx::DispatchRef{I(entry)}), plat::DispArg::ByRef(discard)};
  // The log's sink is the add-on's, which forwards to its clients in advise order; the first sets
  // the flag, the add-on stops there, and the value reaches the log's own variable through the
  // by-reference argument.
  w.log->Fire(oa::kDispIdOnNewEntry, args);
  EXPECT_TRUE(vx::VarToBool(discard)) << "the band's log learns of the discard";
  EXPECT_EQ(calls, (std::vector<std::string>{"first:201"})) << "the later client is not called";

  calls.clear();
  plat::DispArg update[] = {vx::Variant(vx::DispatchRef{I(entry)})};
  // An update event has no discard flag, so both clients get it.
  w.log->Fire(oa::kDispIdOnUpdateEntry, update);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:202", "second:202"}));
}

// The host program's browser class, made in this process for the test.
class BrowserFactory final : public vx::TInterfacedObject, public plat::IClassFactory {
 public:
  explicit BrowserFactory(BrowserWorld& w) : w_(w) {}
  // Counts each creation in made and answers the world's browser for the asked interface, or
  // E_NOINTERFACE when the browser has none.
  plat::HResult CreateInstance(vx::IInterface*, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override {
    ++made;
    *object = plat::QueryInterface(D(w_.browser), iid);
    return *object ? plat::S_OK : plat::E_NOINTERFACE;
  }
  plat::HResult LockServer(bool) override { return plat::S_OK; }
  int made = 0;

 private:
  BrowserWorld& w_;
};

TEST_F(AddonTest, IEOnAFreshObjectMakesABrowserWithTheBandAndReleaseQuitsIt) {
  BrowserWorld w;
  const vx::Guid clsid = vx::Guid::Parse("{4E9C72C5-B617-467E-8F43-C6F568CDACC3}");
  // The write answers no error on success; together with the in-process factory it makes the
  // add-on's browser creation land on the fake.
  ASSERT_FALSE(plat::CurrentAutomationRegistry()->WriteValue("HKCR\\InternetExplorer.Application\\CLSID", clsid.ToString()));
  auto factory = vx::MakeRef<BrowserFactory>(w);
  uint32_t cookie = 0;
  ASSERT_EQ(plat::RegisterClassObject(clsid, factory, &cookie), plat::S_OK);
  {
    auto addon = NewAddon();
    vx::Ref<plat::IDispatch> ie;
    // With nothing attached, GetIE makes a browser through the factory and runs the same show,
    // stop, clear and unfilter sequence as attaching.
    ASSERT_EQ(addon->GetIE(&ie), plat::S_OK);
    EXPECT_EQ(ie.get(), D(w.browser));
    EXPECT_TRUE(addon->CreatedIE());
    EXPECT_EQ(factory->made, 1);
    EXPECT_EQ(w.order, (std::vector<std::string>{"ShowBrowserBar", "Stop", "Clear", "ClearFilter"}));
  }
  // The block's end released the add-on, and a browser it made is quit exactly once.
  EXPECT_EQ(w.browser->CountCalls("Quit"), 1u);
  // Three arguments from showing and three from hiding; index 4 is the second call's visibility
  // flag.
  ASSERT_EQ(w.barArgs.size(), 6u);
  EXPECT_FALSE(vx::VarToBool(w.barArgs[4])) << "the band is hidden before the browser quits";
  plat::RevokeClassObject(cookie);
}

TEST_F(AddonTest, NavigateAndWaitOnASlowPage) {
  BrowserWorld w;
  auto addon = NewAddon();
  ASSERT_EQ(addon->AttachIE(D(w.browser)), plat::S_OK);
  w.busy = true;
  w.readyState = 1;
  bool value = true;
  const auto t0 = wait_->now;
  // Limit 0 on a page that never completes answers S_OK with false; only Sleep moves the clock, so
  // now minus t0 is the total time slept, 200ms.
  EXPECT_EQ(addon->NavigateAndWait(u"http://127.0.0.1:1/slow", 0, &value), plat::S_OK);
  EXPECT_FALSE(value);
  EXPECT_EQ(wait_->now - t0, 200ms);
  EXPECT_EQ(w.browser->CountCalls("Navigate2"), 1u);

  // Without a limit it returns once the page is complete (the page completes while messages run).
  int pumps = 0;
  // The page completes on the fifth pump; pumps ending at 5 shows the wait returned at its first
  // check after that pump.
  wait_->onPump = [&] {
    if (++pumps == 5) {
      w.busy = false;
      w.readyState = 4;
    }
  };
  EXPECT_EQ(addon->NavigateAndWait(u"http://127.0.0.1:1/slow", -1, &value), plat::S_OK);
  EXPECT_TRUE(value);
  EXPECT_EQ(pumps, 5);
}

TEST_F(AddonTest, NavigateAndWaitWithoutBrowserFails) {
  auto addon = NewAddon();
  bool value = true;
  const auto t0 = wait_->now;
  // No browser is attached and none is registered to be made, so the call fails, answers false,
  // and still sleeps 150ms.
  EXPECT_TRUE(plat::Failed(addon->NavigateAndWait(u"http://a/", -1, &value)));
  EXPECT_FALSE(value);
  EXPECT_EQ(wait_->now - t0, 150ms) << "the settle runs on the failure too";
}

TEST_F(AddonTest, RegistrationWritesTheVersionedProgIdAndUnregisteringRemovesIt) {
  auto store = plat::CurrentAutomationRegistry();
  const std::string tlb = ::testing::TempDir() + "/IEOmbrix-test.tlb";
  // Writes the ProgID keys, the versioned ProgID, the class keys with both server paths, the
  // typelib registration, and the typelib file at tlb.
  RegisterAddOnClass("/lib/libIEOmbrixV3.so", tlb, "/bin/IEOmbrixServer");
  EXPECT_EQ(store->ReadValue("HKCR\\IEOmbrix.OmbrixAddOn\\CurVer"), "IEOmbrix.OmbrixAddOn.3");
  EXPECT_EQ(store->ReadValue("HKCR\\IEOmbrix.OmbrixAddOn.3\\Clsid"), "{F144FA3C-150C-4960-85B1-B36553364E78}");
  EXPECT_EQ(store->ReadValue("HKCR\\IEOmbrix.OmbrixAddOn\\CLSID"), "{F144FA3C-150C-4960-85B1-B36553364E78}");
  EXPECT_EQ(store->ReadValue("HKCR\\CLSID\\{F144FA3C-150C-4960-85B1-B36553364E78}\\InprocServer32"),
            "/lib/libIEOmbrixV3.so");
  EXPECT_EQ(store->ReadValue("HKCR\\CLSID\\{F144FA3C-150C-4960-85B1-B36553364E78}\\LocalServer32"),
            "/bin/IEOmbrixServer");
  const std::string classKey = "HKCR\\CLSID\\{F144FA3C-150C-4960-85B1-B36553364E78}";
  EXPECT_EQ(store->ReadNamedValue(classKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(store->ReadValue(classKey + "\\Version"), "3.0");
  EXPECT_EQ(store->ReadValue(classKey + "\\TypeLib"), "{A845C3E9-9C88-4EDE-8994-E3648C4F462B}");
  // Either of two locale subkeys is accepted.
  EXPECT_TRUE(store->ReadValue("HKCR\\TypeLib\\{A845C3E9-9C88-4EDE-8994-E3648C4F462B}\\3.0\\409\\linux64") ||
              store->ReadValue("HKCR\\TypeLib\\{A845C3E9-9C88-4EDE-8994-E3648C4F462B}\\3.0\\1033\\linux64"));
  ASSERT_TRUE(std::filesystem::exists(tlb));
  // Unregistering must delete the typelib file and every key checked below.
  UnregisterAddOnClass(tlb);
  EXPECT_FALSE(std::filesystem::exists(tlb)) << "the description the registration wrote";
  EXPECT_FALSE(store->ReadValue("HKCR\\TypeLib\\{A845C3E9-9C88-4EDE-8994-E3648C4F462B}\\3.0\\1033\\linux64"));
  EXPECT_FALSE(store->ReadValue("HKCR\\IEOmbrix.OmbrixAddOn\\CurVer"));
  EXPECT_FALSE(store->ReadValue("HKCR\\IEOmbrix.OmbrixAddOn.3\\Clsid"));
  EXPECT_FALSE(store->ReadValue("HKCR\\IEOmbrix.OmbrixAddOn.3"));
  EXPECT_FALSE(store->ReadValue("HKCR\\CLSID\\{F144FA3C-150C-4960-85B1-B36553364E78}\\InprocServer32"));
  EXPECT_FALSE(store->ReadNamedValue(classKey + "\\InprocServer32", "ThreadingModel"));
  EXPECT_FALSE(store->ReadValue(classKey + "\\TypeLib"));
}

TEST_F(AddonTest, ScriptsReachTheMembersByTheirIdsAndNavigateAndWaitWaitsWithoutLimitByDefault) {
  BrowserWorld w;
  auto addon = NewAddon();
  plat::IDispatch* disp = addon.get();
  const std::u16string_view names[] = {u"AttachIE", u"IE", u"NavigateAndWait"};
  for (size_t i = 0; i < std::size(names); ++i) {
    plat::DispId id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(std::span(&names[i], 1), std::span(&id, 1)), plat::S_OK);
    // The names are asked one at a time and must answer 301, 302 and 303 in their listed order.
    EXPECT_EQ(id, static_cast<plat::DispId>(301 + i)) << vx::WideToUtf8(names[i]);
  }
  plat::DispArg attach[] = {vx::Variant(vx::DispatchRef{I(w.browser)})};
  // 301 is AttachIE, with the browser as its only argument.
  ASSERT_EQ(disp->Invoke(301, plat::DISPATCH_METHOD, plat::DispParams{attach, {}}, nullptr, nullptr, nullptr),
            plat::S_OK);
  // Without TimeOutSecs (-1): a slow page is waited for until it completes.
  w.busy = true;
  w.readyState = 1;
  int pumps = 0;
  wait_->onPump = [&] {
    if (++pumps == 40) {
      w.busy = false;
      w.readyState = 4;
    }
  };
  plat::DispArg url[] = {vx::Variant(vx::WideString(u"http://127.0.0.1:1/slow"))};
  vx::Variant value;
  // 303 is NavigateAndWait with the URL only; without the timeout argument it waits until the page
  // completes on the fortieth pump.
  ASSERT_EQ(disp->Invoke(303, plat::DISPATCH_METHOD, plat::DispParams{url, {}}, &value, nullptr, nullptr), plat::S_OK);
  EXPECT_TRUE(vx::VarToBool(value));
  EXPECT_EQ(pumps, 40);
}

TEST_F(AddonTest, EveryMemberOfTheTypeLibraryHasItsBinding) {
  const plat::InterfaceDesc* desc = IEOmbrixTypeLib()->Desc().FindInterface(IID_IOmbrixAddOn);
  ASSERT_TRUE(desc);
  // CheckBindings answers the names of interface members that have no entry in the add-on's table,
  // so an empty list means each one is bound.
  EXPECT_EQ(plat::CheckBindings(*desc, TOmbrixAddon::Table()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ieband
