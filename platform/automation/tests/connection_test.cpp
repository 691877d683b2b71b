// Connection points: advise, unadvise, connection order, sinks that come and go while firing, events
// with by-reference results.
#include <gtest/gtest.h>

#include "TestObject.h"
#include "vx/ExceptionStreams.h"

namespace {

using namespace plat;
using namespace automation_test;

// An object with one event interface.
class Source final : public vx::TInterfacedObject, public IConnectionPointContainer {
 public:
  // The callback runs on each connection change: the first test expects `changes` to reach 3 after
  // three Advise calls and 4 after one successful Unadvise, with refused Unadvise calls not
  // counting.
  explicit Source(SinkCheck check) {
    points_.Add(kEventsIid, check, [this] { ++changes; });
  }
  HResult EnumConnectionPoints(vx::Ref<IEnumConnectionPoints>* p) override { return points_.EnumConnectionPoints(p); }
  HResult FindConnectionPoint(const vx::Guid& iid, vx::Ref<IConnectionPoint>* p) override {
    return points_.FindConnectionPoint(iid, p);
  }
  // Fires OnItem on each sink in order; stops at the first that sets DiscardIt.
  bool Fire() {
    // The third test expects a sink advised while this loop runs to be reached only from the next
    // Fire, not within this one.
    for (const auto& sink : ConnectedSinks(*this, kEventsIid)) {
      // Each sink gets a fresh `false`, so one sink's answer never carries over to the next.
      vx::Variant discard = false;
      // Argument 0 is an empty value and argument 1 refers to `discard`, so a sink that writes
      // through Args[1] changes this local.
      DispArg args[] = {vx::Variant(), DispArg::ByRef(discard)};
      // 201 is the event's dispid, which every sink made by `Sink` checks.
      FireEventOnSink(sink.get(), kEventsIid, 201, args);
      if (vx::VarToBool(discard)) return true;
    }
    return false;
  }
  int changes = 0;

 private:
  ConnectionPoints points_{this};
};

// `log` is captured by reference and must outlive the sink. The sink appends `name`, sets the
// by-reference argument to true when `discard` is set, and then runs `also`, so `also` sees its
// own entry already logged.
vx::Ref<DispatchSink> Sink(std::vector<int>& log, int name, bool discard = false,
                           std::function<void()> also = nullptr) {
  return vx::MakeRef<DispatchSink>(kEventsIid, [&log, name, discard, also](DispId id, uint16_t,
                                                                            const DispParams& p, vx::Variant*) {
    EXPECT_EQ(id, 201);
    EXPECT_TRUE(p.Args[1].IsByRef());
    log.push_back(name);
    if (discard) *p.Args[1].Target() = true;
    if (also) also();
    return S_OK;
  });
}

// Looks the point up afresh on each call; a failed lookup is reported as a test failure and yields
// a null reference.
vx::Ref<IConnectionPoint> Point(Source& s) {
  vx::Ref<IConnectionPoint> p;
  EXPECT_EQ(s.FindConnectionPoint(kEventsIid, &p), S_OK);
  return p;
}

TEST(ConnectionPoints, SinksAreReachedInConnectionOrderAndALaterOneFromTheNextFiring) {
  auto source = vx::MakeRef<Source>(SinkCheck::EventInterface);
  std::vector<int> log;
  uint32_t c1 = 0, c2 = 0, c3 = 0;
  // Each Advise must hand out its own cookie, since c1 and c2 are later compared and c2 alone is
  // removed.
  ASSERT_EQ(Point(*source)->Advise(Sink(log, 1).get(), &c1), S_OK);
  ASSERT_EQ(Point(*source)->Advise(Sink(log, 2).get(), &c2), S_OK);
  EXPECT_FALSE(source->Fire());
  // Sink 3 joins between the two firings, so the log reads 1, 2 from the first and 1, 2, 3 from
  // the second.
  ASSERT_EQ(Point(*source)->Advise(Sink(log, 3).get(), &c3), S_OK);
  EXPECT_FALSE(source->Fire());
  EXPECT_EQ(log, (std::vector<int>{1, 2, 1, 2, 3}));
  EXPECT_EQ(source->changes, 3);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(Point(*source)->Unadvise(c2), S_OK);
  // A cookie already removed, and 0, both give CONNECT_E_NOCONNECTION and leave `changes` at 4.
  EXPECT_EQ(Point(*source)->Unadvise(c2), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(Point(*source)->Unadvise(0), CONNECT_E_NOCONNECTION);
  log.clear();
  source->Fire();
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
  EXPECT_EQ(source->changes, 4);
}

TEST(ConnectionPoints, ByReferenceResultStopsTheFiring) {
  auto source = vx::MakeRef<Source>(SinkCheck::EventInterface);
  std::vector<int> log;
  uint32_t c = 0;
  Point(*source)->Advise(Sink(log, 1, /*discard=*/true).get(), &c);
  Point(*source)->Advise(Sink(log, 2).get(), &c);
  // Sink 1 sets discard, so Fire returns true before sink 2 is reached, although both were
  // advised.
  EXPECT_TRUE(source->Fire());
  EXPECT_EQ(log, (std::vector<int>{1}));
}

TEST(ConnectionPoints, SinkThatConnectsAndDisconnectsWhileAnEventIsDelivered) {
  auto source = vx::MakeRef<Source>(SinkCheck::EventInterface);
  std::vector<int> log;
  uint32_t first = 0, late = 0;
  auto lateSink = Sink(log, 9);
  // `late` is 0 only on the first call, so lateSink is advised once. The sink then removes its own
  // connection while it is being called.
  auto sink = Sink(log, 1, false, [&] {
    if (!late) Point(*source)->Advise(lateSink.get(), &late);
    Point(*source)->Unadvise(first);  // itself
  });
  Point(*source)->Advise(sink.get(), &first);
  sink = nullptr;  // the connection holds the only reference now
  // First firing: sink 1 logs, advises sink 9 and removes itself, dropping the last reference to
  // itself mid-call; sink 9 waits for the second firing, which reaches only it.
  source->Fire();
  EXPECT_EQ(log, (std::vector<int>{1}));
  source->Fire();
  EXPECT_EQ(log, (std::vector<int>{1, 9}));
}

TEST(ConnectionPoints, AdviseChecksTheSinkWhenAskedTo) {
  auto strict = vx::MakeRef<Source>(SinkCheck::EventInterface);
  auto lax = vx::MakeRef<Source>(SinkCheck::None);
  auto notASink = vx::MakeRef<DispatchSink>(vx::Guid{}, nullptr);
  uint32_t c = 7;
  EXPECT_EQ(Point(*strict)->Advise(notASink.get(), &c), CONNECT_E_CANNOTCONNECT);
  // A refused Advise resets the cookie, here from 7 to 0.
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(Point(*strict)->Advise(nullptr, &c), E_POINTER);
  ASSERT_EQ(Point(*lax)->Advise(notASink.get(), &c), S_OK);
  // Firing finds out: the sink does not answer the event interface.
  EXPECT_THROW(lax->Fire(), vx::EIntfCastError);
}

TEST(ConnectionPoints, FailingSinkRaisesItsError) {
  auto source = vx::MakeRef<Source>(SinkCheck::EventInterface);
  auto bad = vx::MakeRef<DispatchSink>(kEventsIid, [](DispId, uint16_t, const DispParams&, vx::Variant*) -> HResult {
    throw EOleError("sink broke", E_ACCESSDENIED);
  });
  uint32_t c = 0;
  Point(*source)->Advise(bad.get(), &c);
  // The sink's EOleError is not caught by Fire, so it reaches the caller with its code and message
  // unchanged.
  try {
    source->Fire();
    FAIL();
  } catch (const EOleError& e) {
    EXPECT_EQ(e.ErrorCode, E_ACCESSDENIED);
    EXPECT_EQ(e.Message(), "sink broke");
  }
}

TEST(ConnectionPoints, ContainerEnumerationAndOwnerLifetime) {
  auto source = vx::MakeRef<Source>(SinkCheck::None);
  vx::Ref<IEnumConnectionPoints> e;
  ASSERT_EQ(source->EnumConnectionPoints(&e), S_OK);
  vx::Ref<IConnectionPoint> got[2];
  uint32_t fetched = 0;
  // Two slots are asked for but the source has one point, so Next gives S_FALSE with one fetched.
  EXPECT_EQ(e->Next(got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  vx::Guid iid;
  EXPECT_EQ(got[0]->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, kEventsIid);
  vx::Ref<IConnectionPoint> none;
  // No point serves this interface, so the lookup fails.
  EXPECT_EQ(source->FindConnectionPoint(ITestObj::IID, &none), CONNECT_E_NOCONNECTION);
  vx::Ref<IConnectionPointContainer> back;
  EXPECT_EQ(got[0]->GetConnectionPointContainer(&back), S_OK);
  EXPECT_TRUE(vx::SameIdentity(back, source));
  back = nullptr;
  e = nullptr;
  source = nullptr;  // the point outlives its owner, detached
  // Once the source is gone, the point it handed out still exists but answers container and Advise
  // calls with E_UNEXPECTED.
  EXPECT_EQ(got[0]->GetConnectionPointContainer(&back), E_UNEXPECTED);
  uint32_t c = 0;
  EXPECT_EQ(got[0]->Advise(got[0].get(), &c), E_UNEXPECTED);
}

}  // namespace
