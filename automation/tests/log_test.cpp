// The log and its events through late binding and connected sinks.
#include "OmbrixFixture.h"
#include "wi/OmbrixType.h"

namespace {

using namespace oatest;

// What one sink saw.
struct SinkLog {
  std::vector<std::string> calls;  // "new <url>" / "update <url>"
  std::vector<vx::Ref<vx::IInterface>> entries;
};

class LogTest : public OmbrixTest {
 protected:
  // Connects a sink that records into seen (shared order list) and answers DiscardIt with discard.
  uint32_t Connect(const std::string& name, bool discard = false, plat::HResult fail = plat::S_OK) {
    // Each call appends "<name> new|update <URL>" to order and keeps the entry under
    // entries[name]; the sink returns fail, so a test can make it refuse the event.
    auto sink = vx::MakeRef<plat::DispatchSink>(
        oa::IID_ILogEvents,
        [this, name, discard, fail](plat::DispId id, uint16_t flags, const plat::DispParams& p, vx::Variant*) {
          EXPECT_EQ(flags, plat::DISPATCH_METHOD);
          // p.Args[0] is the entry; wrapping it as a successful CallResult lets the fixture's Obj
          // helper read it like a property result.
          auto entry = Obj(CallResult{plat::S_OK, p.Args[0].Value(), {}});
          order.push_back(name + (id == oa::kDispIdOnNewEntry ? " new " : " update ") + Str(entry.get(), u"URL"));
          entries[name].push_back(vx::Ref<vx::IInterface>(entry.get()));
          if (id == oa::kDispIdOnNewEntry) {
            EXPECT_TRUE(p.Args[1].IsByRef());
            EXPECT_EQ(p.Args[1].Type(), vx::varBoolean | vx::varByRef);
            // Writing through Target changes the caller's boolean, which is how a sink asks for
            // the request to be discarded.
            if (discard) *p.Args[1].Target() = vx::Variant(true);
          }
          return fail;
        });
    auto container = vx::Query<plat::IConnectionPointContainer>(LogDispatch());
    vx::Ref<plat::IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(oa::IID_ILogEvents, &point), plat::S_OK);
    uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<plat::IDispatch*>(sink.get()), &cookie), plat::S_OK);
    // The cookie is the value Unadvise takes to disconnect this sink.
    return cookie;
  }

  // order is shared by every sink of a test, so it shows the calling order across sinks; entries
  // is keyed by sink name.
  std::vector<std::string> order;
  std::map<std::string, std::vector<vx::Ref<vx::IInterface>>> entries;
};

// With no sink connected both captures still reach the grid, and no entry object is cached because
// nothing asked for one.
TEST_F(LogTest, WithoutClientsEveryRequestGetsARowAndNoEntryIsMade) {
  LogDispatch();
  Capture();
  Capture();
  Flush();
  EXPECT_EQ(view_.Engine().RequestCount(), 2);
  EXPECT_EQ(ombrix_->CachedEntryCount(), 0u);
}

TEST_F(LogTest, TheFirstDiscardStopsTheSecondSinkAndTheRequestLeaves) {
  Connect("first", /*discard=*/true);
  Connect("second");
  auto r = Capture({.url = "http://example.test/gone"});
  Flush();
  // Only the first sink is called: its discard ends the event, and the request then gets no row,
  // leaves the request manager and is not counted by the log.
  EXPECT_EQ(order, std::vector<std::string>{"first new http://example.test/gone"});
  EXPECT_EQ(view_.Engine().RequestCount(), 0);
  EXPECT_FALSE(wi::CurrentRequestMgr()->Find(r->GetObjGUID()));
  EXPECT_EQ(Int(LogDispatch().get(), u"Count"), 0);
  EXPECT_EQ(ombrix_->CachedEntryCount(), 0u) << "the discarded request's entry is forgotten";
}

TEST_F(LogTest, BothSinksGetTheSameEntryInConnectionOrderAndUpdatesReachAll) {
  Connect("first");
  Connect("second");
  auto r = Capture({.url = "http://example.test/a"});
  Flush();
  auto n = wi::NewNotify();
  n->SetRequestGUID(r->GetObjGUID());
  view_.WMNotifyReceived(n);
  Flush();
  EXPECT_EQ(order, (std::vector<std::string>{"first new http://example.test/a", "second new http://example.test/a",
                                             "first update http://example.test/a",
                                             "second update http://example.test/a"}));
  ASSERT_EQ(entries["first"].size(), 2u);
  ASSERT_EQ(entries["second"].size(), 2u);
  EXPECT_EQ(entries["first"][0], entries["second"][0]);
  EXPECT_EQ(entries["first"][0], entries["first"][1]) << "updates carry the entry OnNewEntry gave";
  auto item = Obj(LogDispatch().get(), u"Item", {vx::Variant(0)});
  EXPECT_EQ(vx::Ref<vx::IInterface>(item.get()), entries["first"][0]);
}

TEST_F(LogTest, AFailingSinkEndsTheEventButTheFlushGoesOn) {
  Connect("broken", false, plat::E_FAIL);
  Connect("second");
  Capture({.url = "http://example.test/1"});
  Capture({.url = "http://example.test/2"});
  Flush();
  // The broken sink's E_FAIL ends each event before second is called, so second never appears, yet
  // both requests are flushed into rows and nothing waits.
  EXPECT_EQ(order, (std::vector<std::string>{"broken new http://example.test/1", "broken new http://example.test/2"}));
  EXPECT_EQ(view_.Engine().RequestCount(), 2) << "both requests got their rows";
  EXPECT_EQ(view_.TodoCount(), 0u);
  Capture({.url = "http://example.test/3"});
  Flush();
  EXPECT_EQ(view_.Engine().RequestCount(), 3) << "later flushes work";
}

TEST_F(LogTest, ASinkThatDoesNotAnswerTheEventInterfaceIsSkippedWithoutHarm) {
  auto container = vx::Query<plat::IConnectionPointContainer>(LogDispatch());
  vx::Ref<plat::IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(oa::IID_ILogEvents, &point), plat::S_OK);
  // The sink answers an interface id other than IID_ILogEvents; Advise still accepts it and the
  // flush must run as usual.
  auto stranger = vx::MakeRef<plat::DispatchSink>(vx::Guid::Parse("{11111111-2222-3333-4444-555555555555}"),
                                                  [](auto, auto, auto&, auto) { return plat::S_OK; });
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<plat::IDispatch*>(stranger.get()), &cookie), plat::S_OK);
  Capture();
  Flush();
  EXPECT_EQ(view_.Engine().RequestCount(), 1);
  EXPECT_EQ(point->Unadvise(cookie), plat::S_OK);
}

TEST_F(LogTest, FilteredCountAndItemsFollowTheGridFilterAndSortOrder) {
  Capture({.url = "http://example.test/b-keep"});
  Capture({.url = "http://example.test/drop"});
  Capture({.url = "http://example.test/a-keep"});
  Flush();
  view_.SortBy(cv::GridColumn::URL, /*ascending=*/true);
  parts_.ApplyFilter(UrlLikeFilter("%keep%"));
  auto log = LogDispatch();
  // Count ignores the filter (3); FilteredCount counts the 2 URLs matching %keep%.
  EXPECT_EQ(Int(log.get(), u"Count"), 3);
  EXPECT_EQ(Int(log.get(), u"FilteredCount"), 2);
  // Item follows record order, so index 0 is b-keep; FilteredItem follows the ascending URL sort,
  // so a-keep comes first.
  EXPECT_EQ(Str(Obj(log.get(), u"Item", {vx::Variant(0)}).get(), u"URL"), "http://example.test/b-keep");
  EXPECT_EQ(Str(Obj(log.get(), u"FilteredItem", {vx::Variant(0)}).get(), u"URL"), "http://example.test/a-keep");
  EXPECT_EQ(Str(Obj(log.get(), u"FilteredItem", {vx::Variant(1)}).get(), u"URL"), "http://example.test/b-keep");
  EXPECT_EQ(Get(log.get(), u"FilteredItem", {vx::Variant(2)}).hr, plat::DISP_E_BADINDEX);
  EXPECT_EQ(Get(log.get(), u"Item", {vx::Variant(3)}).hr, plat::DISP_E_BADINDEX);
  // The successful lookups touched b-keep twice and a-keep once, giving 2 cached entries; the two
  // index failures add none.
  EXPECT_EQ(ombrix_->CachedEntryCount(), 2u) << "a failed item makes no entry";
}

TEST_F(LogTest, DeleteEntryRemovesTheRequestOnceAndRefusesForeignObjects) {
  Capture();
  Flush();
  auto log = LogDispatch();
  auto entry = Obj(log.get(), u"Item", {vx::Variant(0)});
  // DeleteEntry takes the entry as a dispatch argument and answers true when it removed the
  // request, false when it was already gone.
  auto r = Do(log.get(), u"DeleteEntry", {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(entry.get())})});
  ASSERT_TRUE(r.Ok());
  EXPECT_TRUE(vx::VarToBool(r.value));
  EXPECT_EQ(Int(log.get(), u"Count"), 0);
  r = Do(log.get(), u"DeleteEntry", {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(entry.get())})});
  ASSERT_TRUE(r.Ok());
  EXPECT_FALSE(vx::VarToBool(r.value)) << "already removed";
  EXPECT_EQ(Str(entry.get(), u"URL"), "http://example.test/") << "the entry itself still answers";
  // The log object itself is no entry.
  EXPECT_FALSE(Do(log.get(), u"DeleteEntry", {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(log.get())})}).Ok());
  // An empty variant carries no entry, so the call fails instead of answering false.
  EXPECT_FALSE(Do(log.get(), u"DeleteEntry", {vx::Variant()}).Ok());
}

TEST_F(LogTest, DeleteCompletedLeavesRunningRequests) {
  auto done = Capture({.url = "http://example.test/done"});
  Capture({.url = "http://example.test/running"});
  // The close stage marks this request completed; the other stays running and survives
  // DeleteCompleted.
  done->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  Flush();
  auto log = LogDispatch();
  ASSERT_TRUE(Do(log.get(), u"DeleteCompleted").Ok());
  EXPECT_EQ(Int(log.get(), u"Count"), 1);
  EXPECT_EQ(Str(Obj(log.get(), u"Item", {vx::Variant(0)}).get(), u"URL"), "http://example.test/running");
}

TEST_F(LogTest, EnumeratesEntriesInRecordOrder) {
  for (const char* url : {"http://x.test/1", "http://x.test/2", "http://x.test/3"}) Capture({.url = url});
  Flush();
  auto log = LogDispatch();
  auto e = vx::Query<plat::IEnumVARIANT>(Val(log.get(), u"_NewEnum").Intf());
  ASSERT_TRUE(e);
  std::vector<vx::Variant> items(5);
  uint32_t fetched = 0;
  // Five slots for three entries: S_FALSE with fetched 3, in the order the captures were made.
  EXPECT_EQ(e->Next(items, &fetched), plat::S_FALSE);
  ASSERT_EQ(fetched, 3u);
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(Str(Obj(CallResult{plat::S_OK, items[i], {}}).get(), u"URL"), "http://x.test/" + std::to_string(i + 1));
}

TEST_F(LogTest, GroupCollectionsAreNewPerCallOverTheSameGroups) {
  Capture({.process = "curl[1]"});
  Capture({.process = "wget[2]"});
  Flush();
  auto log = LogDispatch();
  auto a = Obj(log.get(), u"ProcessGroups");
  auto b = Obj(log.get(), u"ProcessGroups");
  ASSERT_TRUE(a && b);
  // Each ProcessGroups read builds a new collection object, yet both count the same two process
  // groups.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(Int(a.get(), u"Count"), 2);
  EXPECT_EQ(Int(b.get(), u"Count"), 2);
  EXPECT_TRUE(Obj(log.get(), u"PageGroups"));
  auto s1 = Obj(log.get(), u"Summary");
  EXPECT_EQ(s1.get(), Obj(log.get(), u"Summary").get()) << "the summary is made once";
}

}  // namespace
