// The event sink: connecting, the call rules of Invoke, and a sink whose client is gone.
#include <gtest/gtest.h>

#include "FakeDispatch.h"
#include "ieband/EventSink.h"

namespace ieband {
namespace {

using bandtest::FakeDispatch;

// Makes a source that offers a connection point for the log-events interface, so that Connect on a
// sink can find it and advise. Tests that need a source without events use a bare FakeDispatch
// instead.
vx::Ref<FakeDispatch> NewLog() {
  auto log = vx::MakeRef<FakeDispatch>();
  log->HasConnectionPoint = true;
  log->EventIid = oa::IID_ILogEvents;
  return log;
}

// Connect advises exactly once at the log, leaving one entry in its sink list. Disconnect
// unadvises, which empties that list and leaves the sink unconnected.
TEST(EventSink, ConnectAdvisesAtTheLogAndDisconnectLeaves) {
  auto log = NewLog();
  auto sink = vx::MakeRef<TOmbrixILogEvents>();
  sink->Connect(static_cast<plat::IDispatch*>(log.get()));
  EXPECT_TRUE(sink->Connected());
  ASSERT_EQ(log->Sinks().size(), 1u);
  sink->Disconnect();
  EXPECT_FALSE(sink->Connected());
  EXPECT_TRUE(log->Sinks().empty());
}

// A bare FakeDispatch offers no connection point, so Connect throws an EOleError whose message
// starts with the component's name and a carriage return. The sink must still count as unconnected
// after the failure.
TEST(EventSink, ConnectFailureNamesTheComponent) {
  auto noEvents = vx::MakeRef<FakeDispatch>();
  auto sink = vx::MakeRef<TOmbrixILogEvents>();
  try {
    sink->Connect(static_cast<plat::IDispatch*>(noEvents.get()));
    FAIL() << "connected to an object without events";
  } catch (const plat::EOleError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Unable to connect OmbrixILogEvents.\r")) << e.what();
  }
  EXPECT_FALSE(sink->Connected());
}

// The discard flag travels by reference, so the handler's write of true reaches the caller's
// variant. The handler also gets the sink itself as sender and the same entry interface the log
// fired.
TEST(EventSink, NewEntryPassesEntryAndTheLogsOwnDiscardFlag) {
  auto log = NewLog();
  auto sink = vx::MakeRef<TOmbrixILogEvents>();
  vx::Ref<vx::IInterface> seen;
  sink->OnNewEntry = [&](TOmbrixILogEvents& sender, const vx::Ref<vx::IInterface>& entry, vx::Variant& discard) {
    EXPECT_EQ(&sender, sink.get());
    seen = entry;
    discard = true;
  };
  sink->Connect(static_cast<plat::IDispatch*>(log.get()));
  auto entry = vx::MakeRef<FakeDispatch>();
  vx::Variant discard(false);
  // The arguments go first to last: the entry at position 0, then the discard flag by reference.
  plat::DispArg args[] = {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(static_cast<plat::IDispatch*>(entry.get()))}),
                          plat::DispArg::ByRef(discard)};
  log->Fire(oa::kDispIdOnNewEntry, args);
  EXPECT_TRUE(vx::VarToBool(discard));
  EXPECT_EQ(seen.get(), static_cast<vx::IInterface*>(static_cast<plat::IDispatch*>(entry.get())));
}

// Property reads are refused with an exception description, and unknown dispids are not found.
// Method calls run the handler, and a handler that throws still gives S_OK.
TEST(EventSink, InvokeRules) {
  auto sink = vx::MakeRef<TOmbrixILogEvents>();
  int updates = 0;
  sink->OnUpdateEntry = [&](TOmbrixILogEvents&, const vx::Ref<vx::IInterface>&) { ++updates; };
  // A single default argument fills the one interface parameter that the OnUpdateEntry handler
  // takes.
  plat::DispArg none[1];
  // A property read is no event.
  plat::ExcepInfo excep;
  EXPECT_EQ(sink->Invoke(oa::kDispIdOnUpdateEntry, plat::DISPATCH_PROPERTYGET, plat::DispParams{{none, 1}, {}}, nullptr,
                         &excep, nullptr),
            plat::DISP_E_EXCEPTION);
  EXPECT_EQ(vx::WideToUtf8(excep.Description), "TOmbrixILogEvents only supports sinking of method calls!");
  EXPECT_EQ(updates, 0);
  // Unknown dispids.
  EXPECT_EQ(sink->Invoke(999, plat::DISPATCH_METHOD, plat::DispParams{{none, 1}, {}}, nullptr, nullptr, nullptr),
            plat::DISP_E_MEMBERNOTFOUND);
  // A method call reaches the handler; a handler that throws is dropped with S_OK.
  EXPECT_EQ(sink->Invoke(oa::kDispIdOnUpdateEntry, plat::DISPATCH_METHOD, plat::DispParams{{none, 1}, {}}, nullptr,
                         nullptr, nullptr),
            plat::S_OK);
  // Exactly one run proves that only the method call reached the handler, not the refused property
  // read.
  EXPECT_EQ(updates, 1);
  // With this handler the expected S_OK shows that Invoke keeps the handler's exception from its
  // caller.
  sink->OnUpdateEntry = [&](TOmbrixILogEvents&, const vx::Ref<vx::IInterface>&) { throw std::runtime_error("bad"); };
  EXPECT_EQ(sink->Invoke(oa::kDispIdOnUpdateEntry, plat::DISPATCH_METHOD, plat::DispParams{{none, 1}, {}}, nullptr,
                         nullptr, nullptr),
            plat::S_OK);
  // Type information is not offered.
  uint32_t count = 7;
  // The count starts at 7, so finding 0 proves that GetTypeInfoCount writes it even while
  // answering E_NOTIMPL.
  EXPECT_EQ(sink->GetTypeInfoCount(&count), plat::E_NOTIMPL);
  EXPECT_EQ(count, 0u);
}

TEST(EventSink, NamedArgumentsGoToTheirPositions) {
  auto sink = vx::MakeRef<TOmbrixILogEvents>();
  bool called = false;
  sink->OnNewEntry = [&](TOmbrixILogEvents&, const vx::Ref<vx::IInterface>& entry, vx::Variant& discard) {
    called = true;
    EXPECT_TRUE(entry);
    discard = true;
  };
  auto entry = vx::MakeRef<FakeDispatch>();
  vx::Variant discard(false);
  // DiscardIt named first (position 1), the entry named second (position 0).
  plat::DispArg args[] = {plat::DispArg::ByRef(discard),
                          vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(static_cast<plat::IDispatch*>(entry.get()))})};
  const plat::DispId named[] = {1, 0};
  EXPECT_EQ(sink->Invoke(oa::kDispIdOnNewEntry, plat::DISPATCH_METHOD, plat::DispParams{args, named}, nullptr, nullptr,
                         nullptr),
            plat::S_OK);
  EXPECT_TRUE(called);
  EXPECT_TRUE(vx::VarToBool(discard));
  // Naming position 1 twice leaves position 0 without an argument, and Invoke refuses the call
  // with DISP_E_PARAMNOTFOUND.
  const plat::DispId twice[] = {1, 1};
  EXPECT_EQ(sink->Invoke(oa::kDispIdOnNewEntry, plat::DISPATCH_METHOD, plat::DispParams{args, twice}, nullptr, nullptr,
                         nullptr),
            plat::DISP_E_PARAMNOTFOUND);
}

// The log cannot unadvise, so it keeps the sink after Detach. The sink must still drop its
// references, and a later event must get RPC_E_DISCONNECTED without running the handler.
TEST(EventSink, ASourceThatKeepsTheSinkAfterItsClientWentGetsDisconnected) {
  auto log = NewLog();
  log->UnadviseResult = plat::RPC_E_DISCONNECTED;  // the source cannot be reached to unadvise
  bool handlerRan = false;
  {
    auto sink = vx::MakeRef<TOmbrixILogEvents>();
    sink->OnUpdateEntry = [&](TOmbrixILogEvents&, const vx::Ref<vx::IInterface>&) { handlerRan = true; };
    sink->Connect(static_cast<plat::IDispatch*>(log.get()));
    sink->Detach();  // the owner goes
    EXPECT_FALSE(sink->Connected()) << "references dropped although Unadvise failed";
  }
  // The log still holds the sink (its Unadvise "failed"): a late event neither crashes nor runs.
  ASSERT_EQ(log->Sinks().size(), 1u);
  // One empty variant stands for the single interface argument of OnUpdateEntry.
  plat::DispArg args[] = {vx::Variant()};
  // The test's own reference ended at the closing brace, so the sink is now reached only through
  // the log's list.
  auto sink = log->Sinks().front();
  auto disp = vx::Query<plat::IDispatch>(plat::QueryInterface(sink.get(), oa::IID_ILogEvents));
  ASSERT_TRUE(disp);
  EXPECT_EQ(disp->Invoke(oa::kDispIdOnUpdateEntry, plat::DISPATCH_METHOD, plat::DispParams{args, {}}, nullptr, nullptr,
                         nullptr),
            plat::RPC_E_DISCONNECTED);
  EXPECT_FALSE(handlerRan);
}

}  // namespace
}  // namespace ieband
