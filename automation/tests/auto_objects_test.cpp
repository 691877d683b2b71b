// The bases of the automation objects: making wrappers through the registered library, dispatch and
// error support, event objects with their cached sink list, creatable classes with events.
#include <gtest/gtest.h>

#include "DemoObjects.h"
#include "vx/ExceptionStreams.h"
#include "vx/Trace.h"

namespace {

using namespace plat;
using namespace demo;

class AutoObjects : public AutomationObjectsTest {};

// With the library unregistered the wrapper cannot be made: CreateAutoIntfObject throws EOleError
// carrying TYPE_E_LIBNOTREGISTERED, and FAIL() is reached only if nothing was thrown.
TEST_F(AutoObjects, NotRegisteredLibraryMakesNoObject) {
  ASSERT_EQ(oa::UnregisterOmbrixTypeLib(), S_OK);
  try {
    oa::CreateAutoIntfObject<NameValues>(INameValues::IID);
    FAIL();
  } catch (const EOleError& e) {
    EXPECT_EQ(e.ErrorCode, TYPE_E_LIBNOTREGISTERED);
  }
}

// The library is registered here, so the failure comes from the interface look-up: an IID the
// library does not hold gives TYPE_E_ELEMENTNOTFOUND.
TEST_F(AutoObjects, LibraryWithoutTheInterfaceMakesNoObject) {
  const vx::Guid notInLibrary = vx::Guid::Parse("{00000000-1111-2222-3333-444444444444}");
  try {
    oa::CreateAutoIntfObject<NameValues>(notInLibrary);
    FAIL();
  } catch (const EOleError& e) {
    EXPECT_EQ(e.ErrorCode, TYPE_E_ELEMENTNOTFOUND);
  }
  // GetErrorInfo is called after the expected failure with its result left unchecked, as after the
  // other expected failures in this file.
  GetErrorInfo();
}

TEST_F(AutoObjects, MethodThatMakesAChildFailsWithTheLookupsCodeAndLeavesItsOutNil) {
  // The items are made while the library is still registered; the count check at the end shows
  // they keep working after it is unregistered.
  auto items = ThreeItems();
  ASSERT_EQ(oa::UnregisterOmbrixTypeLib(), S_OK);
  // A library method whose body makes a wrapper: the failure is the look-up's, the out stays nil.
  vx::Ref<INameValue> out = vx::Ref<INameValue>();
  // GetItem fills out first, so the nil check below shows that SafeCall cleared an out that
  // already held an object, not one that was never set.
  ASSERT_EQ(items->GetItem(0, &out), S_OK);
  // SafeCall turns the exception thrown in the lambda into its HResult, clears the out it is given
  // and records the error under the IID it was passed, which is INameValues::IID here and not the
  // INameValue the failing look-up asked for.
  HResult hr = SafeCall(
      INameValues::IID, [&] { out = oa::CreateAutoIntfObject<NameValue>(INameValue::IID, u"x", u"y"); }, &out);
  EXPECT_EQ(hr, TYPE_E_LIBNOTREGISTERED);
  EXPECT_FALSE(out);
  std::optional<ErrorRecord> rec = GetErrorInfo();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Guid, INameValues::IID);
  // Objects made before keep working.
  int32_t count = 0;
  EXPECT_EQ(items->GetCount(&count), S_OK);
  EXPECT_EQ(count, 3);
}

TEST_F(AutoObjects, DispatchAndErrorSupport) {
  auto items = ThreeItems();
  uint32_t n = 0;
  // One type info is reported, so index 0 is the only valid one and index 1 gives DISP_E_BADINDEX.
  EXPECT_EQ(items->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 1u);
  vx::Ref<ITypeInfo> info;
  EXPECT_EQ(items->GetTypeInfo(1, &info), DISP_E_BADINDEX);
  EXPECT_EQ(items->GetTypeInfo(0, &info), S_OK);
  EXPECT_EQ(info->Desc().Name, "INameValues");
  // Error support is answered only for the object's own library interface: S_OK for INameValues,
  // S_FALSE for another such as INameValue.
  EXPECT_EQ(items->InterfaceSupportsErrorInfo(INameValues::IID), S_OK);
  EXPECT_EQ(items->InterfaceSupportsErrorInfo(INameValue::IID), S_FALSE);
  std::u16string_view names[] = {u"count"};
  DispId id = 0;
  // One name in, one DispId out: the span over id has room for exactly one result, and the name
  // resolves to 1.
  EXPECT_EQ(items->GetIDsOfNames(names, std::span(&id, 1)), S_OK);
  EXPECT_EQ(id, 1);
  // The in-process collection interface is reached behind the library interface.
  vx::Ref<INameValues> asLibrary(items.get());
  EXPECT_TRUE(vx::Query<oa::IVariantCollection>(asLibrary));
}

// An object with the log's events, firing them as the log does.
class EventDemo final : public oa::AutoSelf<EventDemo, oa::THTTPAutoIntfEventObject>, public INameValue {
 public:
  // Whatever dispIid is, the events this object serves are IID_ILogEvents, the interface that
  // Connect and Recorder use.
  EventDemo(const vx::Ref<ITypeLib>& lib, const vx::Guid& dispIid)
      : AutoSelf(lib, dispIid, oa::IID_ILogEvents, Table()) {}
  // The binding table is a function-local static, built on first use and shared by every
  // EventDemo.
  static const BindingTable& Table() {
    static const auto table = DispatchTable<EventDemo>()
                                  .propget("Name", &EventDemo::GetName)
                                  .propget("Value", &EventDemo::GetValue);
    return table;
  }
  // The getters run an empty body through SafeCall; INameValue requires them, and the event tests
  // only need this object as the event's argument.
  HResult GetName(vx::WideString* v) override { return SafeCall(INameValue::IID, [] {}, v); }
  HResult GetValue(vx::WideString* v) override { return SafeCall(INameValue::IID, [] {}, v); }
  void FireUpdate() {
    // The single argument is this object seen as INameValue, wrapped as a dispatch reference;
    // Recorder checks that the first argument holds a DispatchRef.
    DispArg args[] = {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(static_cast<INameValue*>(this))})};
    FireEvent(oa::kDispIdOnUpdateEntry, args);
  }
  // Counts SinkListed calls, one per connected sink each time the cached sink list is rebuilt, so
  // a test can tell how often the list was built.
  int listed = 0;

 protected:
  // The override counts and then forwards, so the base's own per-sink handling, including the
  // trace lines checked below, still runs.
  void SinkListed(vx::IInterface* sink) override {
    ++listed;
    THTTPAutoIntfEventObject::SinkListed(sink);
  }
};

// The sink answers IID_ILogEvents and appends its name to log on each call; log is captured by
// reference, so it must outlive the sink.
vx::Ref<DispatchSink> Recorder(std::vector<int>& log, int name) {
  return vx::MakeRef<DispatchSink>(oa::IID_ILogEvents, [&log, name](DispId id, uint16_t flags, const DispParams& p,
                                                                    vx::Variant*) {
    EXPECT_EQ(id, oa::kDispIdOnUpdateEntry);
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_TRUE(p.Args[0].Value().Is<vx::DispatchRef>());
    log.push_back(name);
    return S_OK;
  });
}

// The Ref that the caller's Recorder(...) call makes dies at the end of that statement, so later
// firings that reach the sink rely on the connection point keeping its own reference; the cookie
// is returned for Unadvise.
uint32_t Connect(IConnectionPointContainer& c, vx::IInterface* sink) {
  vx::Ref<IConnectionPoint> point;
  EXPECT_EQ(c.FindConnectionPoint(oa::IID_ILogEvents, &point), S_OK);
  uint32_t cookie = 0;
  EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
  return cookie;
}

TEST_F(AutoObjects, EventsReachSinksInConnectionOrderWithTheCachedListDroppedOnEveryChange) {
  auto obj = oa::CreateAutoIntfObject<EventDemo>(INameValue::IID);
  std::vector<int> log;
  obj->FireUpdate();  // no sink: an empty list is built and kept
  EXPECT_EQ(obj->listed, 0);
  Connect(*obj, Recorder(log, 1).get());
  uint32_t second = Connect(*obj, Recorder(log, 2).get());
  obj->FireUpdate();
  obj->FireUpdate();
  EXPECT_EQ(log, (std::vector<int>{1, 2, 1, 2}));
  // Both firings between the second connect and the third reuse one list built over two sinks.
  EXPECT_EQ(obj->listed, 2) << "the list is built once for both firings";
  // Connecting drops the cached list, so the next firing rebuilds it over three sinks.
  Connect(*obj, Recorder(log, 3).get());
  log.clear();
  obj->FireUpdate();
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3})) << "a sink connected after a firing is reached next time";
  vx::Ref<IConnectionPoint> point;
  obj->FindConnectionPoint(oa::IID_ILogEvents, &point);
  // Unadvise by the second sink's cookie removes it from the middle; the other two keep their
  // order, 1 then 3.
  ASSERT_EQ(point->Unadvise(second), S_OK);
  log.clear();
  obj->FireUpdate();
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
  // Rebuilds counted: 2 for the list over two sinks, 3 after the third connect, 2 after Unadvise;
  // each Advise or Unadvise dropped the list, and firings in between reused it.
  EXPECT_EQ(obj->listed, 2 + 3 + 2);
}

TEST_F(AutoObjects, SinkThatDoesNotAnswerRaisesAnInterfaceCastError) {
  auto obj = oa::CreateAutoIntfObject<EventDemo>(INameValue::IID);
  // The stranger answers only INameValue::IID and has no handler; Connect accepts it because this
  // object does not check a sink's interface on Advise.
  auto stranger = vx::MakeRef<DispatchSink>(INameValue::IID, nullptr);
  Connect(*obj, stranger.get());  // this object keeps any sink
  // The cast to the event interface happens when firing, so the error comes out of FireUpdate.
  EXPECT_THROW(obj->FireUpdate(), vx::EIntfCastError);
}

// A global, so the trace lambda can stay captureless.
std::vector<std::string> gTraced;

TEST_F(AutoObjects, TracesWhetherEachListedSinkAnswers) {
  std::vector<std::string>& lines = gTraced;
  lines.clear();
  // The previous trace sink is kept and put back before the checks, so later tests trace as
  // before.
  auto previous = vx::SetTraceSink([](std::string_view line) { gTraced.emplace_back(line); });
  auto obj = oa::CreateAutoIntfObject<EventDemo>(INameValue::IID);
  std::vector<int> log;
  Connect(*obj, Recorder(log, 1).get());
  Connect(*obj, vx::MakeRef<DispatchSink>(INameValue::IID, nullptr).get());
  // Listing alone traces one line per sink, answering or not, and does not throw for the stranger;
  // the cast error in the previous test comes from firing.
  obj->GetEventSinks();
  vx::SetTraceSink(previous);
  EXPECT_EQ(lines, (std::vector<std::string>{"Supports(ConnectData.pUnk,FSinkID)",
                                             "not Supports(ConnectData.pUnk,FSinkID)"}));
}

// A creatable class with events.
struct IDemoServer : virtual IDispatch {
  static constexpr vx::Guid IID = vx::Guid::Parse("{4C1D7E92-0A3B-4E5F-8D62-9B7A1C3E5F08}");
  virtual HResult Ping(int32_t* n) = 0;
};
// These GUIDs are only compared and looked up in the loaded library: kDemoEvents is the event
// interface that the kDemoServer class names, and kQuietServer is a class that names none.
const vx::Guid kDemoEvents = vx::Guid::Parse("{4C1D7E92-0A3B-4E5F-8D62-9B7A1C3E5F0A}");
const vx::Guid kDemoServer = vx::Guid::Parse("{4C1D7E92-0A3B-4E5F-8D62-9B7A1C3E5F10}");
const vx::Guid kQuietServer = vx::Guid::Parse("{4C1D7E92-0A3B-4E5F-8D62-9B7A1C3E5F11}");

class DemoServer final : public oa::AutoSelf<DemoServer, oa::TAutoObjectWithEvents>, public IDemoServer {
 public:
  explicit DemoServer(const oa::TAutoObjectFactory& f) : AutoSelf(f, Table()) {}
  static const BindingTable& Table() {
    // Ping is the table's only entry; the test invokes it as DispId 1.
    static const auto table = DispatchTable<DemoServer>().method("Ping", &DemoServer::Ping);
    return table;
  }
  HResult Ping(int32_t* n) override {
    return SafeCall(
        IDemoServer::IID,
        [&] {
          // Fired sink by sink, stopping at the first that discards.
          int32_t reached = 0;
          // With sinks 1, 2, 3 where 2 sets the flag, the loop fires 1 and 2, counts both and
          // breaks, so reached is 2 and sink 3 is never called.
          for (const auto& sink : *GetEventSinks()) {
            // A fresh false for each sink, so one sink's answer never carries into the next.
            vx::Variant discard = false;
            // Passed by reference, so a sink writes through Target() into discard and the loop
            // sees its answer once the call returns.
            DispArg args[] = {DispArg::ByRef(discard)};
            // 301 is the DispId each sink receives; the test's sinks ignore it.
            FireEventOnSink(sink.get(), kDemoEvents, 301, args);
            // The count is raised before the check, so the sink that discards is counted too.
            ++reached;
            if (vx::VarToBool(discard)) break;
          }
          *n = reached;
        },
        n);
  }
};

TEST_F(AutoObjects, CreatableClassChecksSinksAndFiresWithByReferenceResults) {
  vx::Ref<ITypeLib> lib;
  // The library comes from the JSON type library in the test data directory, not from the
  // registered library.
  ASSERT_EQ(LoadTypeLib(std::string(AUTOMATION_TEST_DATA) + "/server.tlb.json", &lib), S_OK);
  auto factory = vx::MakeRef<oa::TAutoObjectFactory>(
      lib, kDemoServer, [](const oa::TAutoObjectFactory& f) { return vx::MakeRef<DemoServer>(f); });
  EXPECT_EQ(factory->EventIid(), kDemoEvents);
  vx::Ref<vx::IInterface> obj;
  // Passing an outer object, here the factory itself, asks for aggregation, which the factory
  // refuses with CLASS_E_NOAGGREGATION.
  EXPECT_EQ(factory->CreateInstance(factory.get(), IDispatch::IID, &obj), CLASS_E_NOAGGREGATION);
  GetErrorInfo();
  ASSERT_EQ(factory->CreateInstance(nullptr, IDispatch::IID, &obj), S_OK);
  auto container = vx::Query<IConnectionPointContainer>(obj);
  ASSERT_TRUE(container);
  vx::Ref<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(kDemoEvents, &point), S_OK);
  uint32_t cookie = 0;
  auto stranger = vx::MakeRef<DispatchSink>(oa::IID_ILogEvents, nullptr);
  // Unlike the event object above, this class checks sinks on Advise: one that answers only
  // IID_ILogEvents is refused.
  EXPECT_EQ(point->Advise(stranger.get(), &cookie), CONNECT_E_CANNOTCONNECT);
  std::vector<int> log;
  for (int name : {1, 2, 3}) {
    auto sink = vx::MakeRef<DispatchSink>(kDemoEvents, [&log, name](DispId, uint16_t, const DispParams& p,
                                                                    vx::Variant*) {
      log.push_back(name);
      // Sink 2 writes true through the by-reference argument, which is Ping's discard flag.
      if (name == 2) *p.Args[0].Target() = true;
      return S_OK;
    });
    // cookie is overwritten on each pass; no sink is unadvised.
    ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);
  }
  vx::Variant reached;
  auto disp = vx::Query<IDispatch>(obj);
  // DispId 1 reaches Ping, and its out value comes back in reached as a 32-bit integer.
  ASSERT_EQ(disp->Invoke(1, DISPATCH_METHOD, DispParams{}, &reached, nullptr, nullptr), S_OK);
  EXPECT_EQ(reached, vx::Variant(int32_t(2)));
  EXPECT_EQ(log, (std::vector<int>{1, 2}));

  // A class whose library names no event interface has no connection point.
  auto quiet = vx::MakeRef<oa::TAutoObjectFactory>(
      lib, kQuietServer, [](const oa::TAutoObjectFactory& f) { return vx::MakeRef<DemoServer>(f); });
  EXPECT_TRUE(quiet->EventIid().IsNull());
  // kDemoEvents names an interface, not a class, so making a factory for it throws.
  EXPECT_THROW(vx::MakeRef<oa::TAutoObjectFactory>(lib, kDemoEvents, nullptr), EOleError);
  GetErrorInfo();
}

}  // namespace
