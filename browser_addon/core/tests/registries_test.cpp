/*
 * Tests the add-on's request, connection and status-callback registries through the objects
 * returned by NewIPCConnectMgr, NewIPCInternet_Status_CallBackMgr and NewIPCRequestMgr; the
 * request registry is built on the other two. The callback registry is given FakeLayer::Set in
 * place of the real status-callback setter, so a test can choose which handles refuse a callback
 * and read back what was installed. Each test gets fresh registries from the fixture, and SetUp
 * clears the fake layer's static state so call counts start at zero. The file ends by running the
 * shared RequestStoreContract suite against a request registry built with no callback registry.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "RequestStoreContract.h"
#include "addon/Registries.h"
#include "vx/HashMap.h"
#include "wi/ProcessFiles.h"

namespace addon {
namespace {

using wi::IwiRequest;

// A scripted InternetSetStatusCallback: the callback of each handle, -1 for refused handles.
struct FakeLayer {
  // Serialises Set and Reset over the static maps and counter, which are shared by every registry
  // and test in the process.
  static inline std::mutex mu;
  // Maps a handle value to the callback last set on it; operator[] in Set gives a first-seen
  // handle a null entry, and Set returns that null as the previous callback.
  static inline std::map<uintptr_t, INTERNET_STATUS_CALLBACK> callbacks;
  // Handles whose set is refused: Set answers INTERNET_INVALID_STATUS_CALLBACK for them and stores
  // nothing.
  static inline std::set<uintptr_t> refused;
  // Counts each call, refused ones included, so a test can tell whether the registry reached the
  // layer at all.
  static inline int calls = 0;
  static INTERNET_STATUS_CALLBACK Set(HINTERNET h, INTERNET_STATUS_CALLBACK cb) {
    std::lock_guard g(mu);
    ++calls;
    const auto key = reinterpret_cast<uintptr_t>(h);
    // The refusal is checked before any map access, so a refused handle never gains an entry in
    // callbacks.
    if (refused.count(key)) return INTERNET_INVALID_STATUS_CALLBACK;
    auto previous = callbacks[key];
    callbacks[key] = cb;
    return previous;
  }
  // The statics outlive each fixture, so SetUp calls this to drop the callbacks, refusals and
  // count left by earlier tests.
  static void Reset() {
    std::lock_guard g(mu);
    callbacks.clear();
    refused.clear();
    calls = 0;
  }
};

// Two distinct empty functions; only their addresses matter, telling the application's callback
// apart from the registry's replacement.
void AppCallback(HINTERNET, DWORD_PTR, DWORD, void*, DWORD) {}
void Replacement(HINTERNET, DWORD_PTR, DWORD, void*, DWORD) {}

class Registries : public ::testing::Test {
 protected:
  void SetUp() override { FakeLayer::Reset(); }
  // Switches the hook-failure mode off again, since with it on RemoveByHandle also drops sockets
  // and later tests would see that behaviour.
  void TearDown() override { SetCloseSocketHookFailed(false); }

  Ref<IwiIPCConnectMgr> connects_ = NewIPCConnectMgr();
  Ref<IwiIPCInternet_Status_CallBackMgr> callbacks_ = NewIPCInternet_Status_CallBackMgr(&FakeLayer::Set);
  // The request registry gets both others: BindConnectHandle looks the connection up in connects_
  // and installs callbacks through callbacks_.
  Ref<IwiIPCRequestMgr> requests_ = NewIPCRequestMgr(connects_, callbacks_);
};


TEST_F(Registries, ClearStartsNumberingAgainAndTheNextRequestIsTheFirst) {
  auto a = requests_->NewRequest(1);
  a->GetTimingInfos()->SetStartTick(500);
  requests_->NewRequest(2);
  // 500 is a's tick: the registry's start tick follows the first request numbered, not b, the
  // latest.
  EXPECT_EQ(requests_->GetStartTick(), 500u);
  requests_->Clear();
  EXPECT_EQ(requests_->GetStartTick(), 0u);
  auto c = requests_->NewRequest(3);
  c->GetTimingInfos()->SetStartTick(900);
  // Clear restarted the numbering, so c is request 1 and its tick 900 becomes the start tick,
  // while the cleared handle 1 is no longer found.
  EXPECT_EQ(c->GetSeqNO(), 1);
  EXPECT_EQ(requests_->GetStartTick(), 900u);
  EXPECT_FALSE(requests_->FindByHandle(1));
}

// With no requests there is nothing for SetStartTick or SetStartTime to write to, so both getters
// keep their zero values.
TEST_F(Registries, EmptyRegistryStartsAtZeroAndIgnoresSetters) {
  requests_->SetStartTick(77);
  requests_->SetStartTime(vx::DateTime{45000.0});
  EXPECT_EQ(requests_->GetStartTick(), 0u);
  EXPECT_EQ(requests_->GetStartTime(), vx::DateTime{});
}

TEST_F(Registries, StartTimeIsTheFirstRequestsEvenAfterItIsRemoved) {
  auto a = requests_->NewRequest(1);
  a->SetTimeStart(vx::DateTime{45001.5});
  auto b = requests_->NewRequest(2);
  b->SetTimeStart(vx::DateTime{45002.5});
  EXPECT_EQ(requests_->GetStartTime(), vx::DateTime{45001.5});
  // Only when the GUID map was empty does a request become the first.
  requests_->Remove(a);
  // b is still in the GUID map when c is made, so c does not become the first and the start time
  // stays a's 45001.5 although a is gone.
  auto c = requests_->NewRequest(3);
  EXPECT_EQ(requests_->GetStartTime(), vx::DateTime{45001.5});
  (void)c;
}

TEST_F(Registries, NewRequestFillsHandleProcessAndMaps) {
  auto r = requests_->NewRequest(42);
  EXPECT_EQ(r->GetRequestHandle(), 42);
  EXPECT_EQ(r->GetProcessName(), wi::ProcessNameWithPID());
  // 38 characters is the length of a GUID in its braced text form.
  EXPECT_EQ(r->GetObjGUID().size(), 38u);
  EXPECT_TRUE(vx::SameIdentity(requests_->FindByHandle(42), r));
  EXPECT_TRUE(vx::SameIdentity(requests_->Find(r->GetObjGUID()), r));
}

TEST_F(Registries, ClosingAHandleKeepsTheRequestByGuid) {
  auto r = requests_->NewRequest(7);
  requests_->SetRequestSocket(r, 30);
  r->SetSocketHandle(30);
  // Closing handle 7 drops only the handle index; the GUID entry stays, and so does the socket
  // entry while the closesocket hook is working.
  requests_->RemoveByHandle(7);
  EXPECT_FALSE(requests_->FindByHandle(7));
  EXPECT_TRUE(vx::SameIdentity(requests_->Find(r->GetObjGUID()), r));
  // The closesocket hook removes the socket, not the handle's close.
  EXPECT_TRUE(vx::SameIdentity(requests_->FindBySocket(30), r));
}

TEST_F(Registries, WithoutTheCloseSocketHookClosingTheHandleForgetsItsSocket) {
  // With the hook marked failed, RemoveByHandle also forgets the socket of the closed request, and
  // only that one: request 8's socket 31 stays.
  SetCloseSocketHookFailed(true);
  auto r = requests_->NewRequest(7);
  requests_->SetRequestSocket(r, 30);
  r->SetSocketHandle(30);
  auto other = requests_->NewRequest(8);
  requests_->SetRequestSocket(other, 31);
  other->SetSocketHandle(31);
  requests_->RemoveByHandle(7);
  EXPECT_FALSE(requests_->FindBySocket(30));
  EXPECT_TRUE(requests_->FindBySocket(31));
}

TEST_F(Registries, SocketTakenOverByANewerRequestStaysWhenTheOlderHandleCloses) {
  SetCloseSocketHookFailed(true);
  auto older = requests_->NewRequest(7);
  requests_->SetRequestSocket(older, 30);
  older->SetSocketHandle(30);
  auto newer = requests_->NewRequest(8);
  requests_->SetRequestSocket(newer, 30);  // the kept-alive connection carries the next request
  newer->SetSocketHandle(30);
  // Socket 30 now belongs to newer, so the close of handle 7 must leave it; only a socket still
  // held by the closed request is forgotten.
  requests_->RemoveByHandle(7);
  EXPECT_TRUE(vx::SameIdentity(requests_->FindBySocket(30), newer));
}

TEST_F(Registries, ReopeningARegisteredHandleReplacesItsEntry) {
  auto older = requests_->NewRequest(9);
  // The second open of handle 9 moves the handle index to newer, while both records stay in the
  // GUID map, giving a count of 2.
  auto newer = requests_->NewRequest(9);
  EXPECT_TRUE(vx::SameIdentity(requests_->FindByHandle(9), newer));
  EXPECT_TRUE(vx::SameIdentity(requests_->Find(older->GetObjGUID()), older));
  EXPECT_EQ(requests_->GetMap()->GetCount(), 2);
  // The views removing the older request leave the newer one's handle alone.
  EXPECT_TRUE(requests_->Remove(older));
  EXPECT_TRUE(vx::SameIdentity(requests_->FindByHandle(9), newer));
}

TEST_F(Registries, RemoveTakesTheRequestOutOfEveryMap) {
  auto r = requests_->NewRequest(5);
  requests_->SetRequestSocket(r, 12);
  r->SetSocketHandle(12);
  // Remove answers true once, after taking the request out of each index, and false on a repeat.
  EXPECT_TRUE(requests_->Remove(r));
  EXPECT_FALSE(requests_->FindByHandle(5));
  EXPECT_FALSE(requests_->FindBySocket(12));
  EXPECT_FALSE(requests_->Remove(r));
}

TEST_F(Registries, SocketsAreTakenOverAndRemoved) {
  auto a = requests_->NewRequest(1), b = requests_->NewRequest(2);
  requests_->SetRequestSocket(a, 10);
  // The later bind of socket 10 takes it over from a, so the lookup returns b.
  requests_->SetRequestSocket(b, 10);
  EXPECT_TRUE(vx::SameIdentity(requests_->FindBySocket(10), b));
  requests_->RemoveSocket(10);
  EXPECT_FALSE(requests_->FindBySocket(10));
  requests_->RemoveSocket(11);  // unknown: nothing
}

TEST_F(Registries, DuplicateGuidRaisesAndNumbersNothing) {
  auto a = wi::NewRequest(true);
  // a takes sequence number 1.
  requests_->Add(a);
  auto twin = wi::NewRequest(false);
  twin->SetObjGUID(a->GetObjGUID());
  // The twin's GUID is already held, so Add throws and the twin uses no number: next gets 2, right
  // after a's 1.
  EXPECT_THROW(requests_->Add(twin), vx::Exception);
  auto next = wi::NewRequest(true);
  requests_->Add(next);
  EXPECT_EQ(next->GetSeqNO(), 2);
}

// Unknown handles: the request registry calls them asynchronous, the connect registry does not.
TEST_F(Registries, AsyncFlagsOfKnownAndUnknownHandles) {
  struct Case {
    bool registerRequest;
    bool requestAsync;
    bool expected;
    const char* why;
  };
  // Each case uses a fresh handle (101, 102, 103), so one case's registration cannot affect the
  // next.
  const Case cases[] = {
      {false, false, true, "a handle never seen is treated as asynchronous"},
      {true, false, false, "a request of a synchronous connection"},
      {true, true, true, "a request of an asynchronous connection"},
  };
  int32_t handle = 100;
  for (const Case& c : cases) {
    ++handle;
    // A registered request takes its async flag from the case; an unregistered handle leaves the
    // registry's default answer in play.
    if (c.registerRequest) requests_->NewRequest(handle)->SetIsAsyncConnect(c.requestAsync);
    EXPECT_EQ(requests_->IsAsyncHandle(handle), c.expected) << c.why;
  }
  // Handle 999 was never added: the connect registry answers false, unlike the request registry's
  // true for an unknown handle.
  EXPECT_FALSE(connects_->IsAsync(999));
  EXPECT_FALSE(connects_->Exists(999));
}

TEST_F(Registries, ConnectRegistryStoresReplacesAndForgets) {
  connects_->Add(3, true);
  EXPECT_TRUE(connects_->Exists(3));
  EXPECT_TRUE(connects_->IsAsync(3));
  // Adding a known handle again overwrites its flag rather than keeping the first.
  connects_->Add(3, false);
  EXPECT_FALSE(connects_->IsAsync(3));
  connects_->Remove(3);
  EXPECT_FALSE(connects_->Exists(3));
  // Removing a handle that is already gone must do nothing.
  connects_->Remove(3);
}

TEST_F(Registries, InstallingTwiceKeepsTheApplicationsCallback) {
  callbacks_->SetReplacementCallback(&Replacement);
  // The application's callback is put on handle 5 straight through the fake layer, before the
  // registry takes part.
  FakeLayer::Set(HandleOf(5), &AppCallback);
  callbacks_->InstallCallback(5);
  // The second install gets the replacement back as the previous callback and must not record it
  // as the application's: the stored callback stays AppCallback.
  callbacks_->InstallCallback(5);
  EXPECT_EQ(callbacks_->GetCallback(5), &AppCallback);
  EXPECT_EQ(FakeLayer::callbacks[5], &Replacement);
  // Restoring puts the stored application callback back on the layer and keeps the registry entry.
  callbacks_->RestoreCallback(5);
  EXPECT_EQ(FakeLayer::callbacks[5], &AppCallback);
  EXPECT_EQ(callbacks_->GetCallback(5), &AppCallback);  // the entry stays
}

TEST_F(Registries, CallbackEntriesTable) {
  struct Case {
    uint32_t handle;
    INTERNET_STATUS_CALLBACK appCallback;
    bool refused;
    bool stored;
    INTERNET_STATUS_CALLBACK afterRestore;
    const char* why;
  };
  // Handle 12 had no callback, so the registry stores a null previous callback; handle 13 is
  // refused, so its set returns the invalid marker and no entry is kept.
  const Case cases[] = {
      {11, &AppCallback, false, true, &AppCallback, "the application's callback comes back"},
      {12, nullptr, false, true, nullptr, "no callback before: restoring removes the replacement"},
      {13, nullptr, true, false, nullptr, "a refused set stores nothing (never address -1)"},
  };
  callbacks_->SetReplacementCallback(&Replacement);
  for (const Case& c : cases) {
    if (c.refused) FakeLayer::refused.insert(c.handle);
    if (c.appCallback) FakeLayer::Set(HandleOf(c.handle), c.appCallback);
    callbacks_->InstallCallback(c.handle);
    EXPECT_EQ(callbacks_->GetCallback(c.handle), c.stored ? c.appCallback : nullptr) << c.why;
  }
  // RestoreAll sets the layer once per stored entry: two calls, for handles 11 and 12, and none
  // for the refused 13.
  const int before = FakeLayer::calls;
  callbacks_->RestoreAll();
  EXPECT_EQ(FakeLayer::calls - before, 2);
  for (const Case& c : cases)
    if (!c.refused) {
      EXPECT_EQ(FakeLayer::callbacks[c.handle], c.afterRestore) << c.why;
    }
}

TEST_F(Registries, NoReplacementNoInstall) {
  // No replacement was given, so InstallCallback makes no Set call; restoring a handle with no
  // entry makes none either.
  callbacks_->InstallCallback(5);
  EXPECT_EQ(FakeLayer::calls, 0);
  callbacks_->RestoreCallback(77);  // no entry: nothing
  EXPECT_EQ(FakeLayer::calls, 0);
}

TEST_F(Registries, BindConnectHandleOnlyForRegisteredConnections) {
  callbacks_->SetReplacementCallback(&Replacement);
  auto r = requests_->NewRequest(20);
  // Connection 4 is not in the connect registry, so the request keeps connect handle 0 and nothing
  // is installed.
  requests_->BindConnectHandle(20, 4);  // connection 4 unknown
  EXPECT_EQ(r->GetConnectHandle(), 0);
  EXPECT_EQ(FakeLayer::calls, 0);
  connects_->Add(4, true);
  requests_->BindConnectHandle(20, 4);
  EXPECT_EQ(r->GetConnectHandle(), 4);
  // Once 4 is known, binding records it on the request and installs the replacement on request
  // handle 20.
  EXPECT_EQ(FakeLayer::callbacks[20], &Replacement);
  requests_->BindConnectHandle(21, 4);  // no request on the handle: the callback still goes on
  EXPECT_EQ(FakeLayer::callbacks[21], &Replacement);
}

TEST_F(Registries, EightThreadsOpeningRequestsGetUniqueNumbers) {
  // Eight threads of 200 requests each must share out 1600 distinct sequence numbers.
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::vector<Ref<IwiRequest>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Handles are t*200+i+1, so thread 0 uses 1..200 and thread 7 uses 1401..1600, with no
        // overlap.
        auto r = requests_->NewRequest(t * kEach + i + 1);
        // Each thread keeps binding its own socket t, so writes to the socket index run alongside
        // the numbering.
        requests_->SetRequestSocket(r, t);
        made[t].push_back(r);
        (void)requests_->IsAsyncHandle(t * kEach + i + 1);
      }
    });
  for (auto& th : threads) th.join();
  std::set<int32_t> numbers;
  for (const auto& list : made)
    for (const auto& r : list) numbers.insert(r->GetSeqNO());
  // 1600 distinct numbers with a minimum of 1 and a maximum of 1600 means no gaps and no repeats.
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kThreads * kEach);
  EXPECT_EQ(requests_->GetMap()->GetCount(), kThreads * kEach);
}

TEST(AddInReqMgrUnit, MakesAndReleasesTheProcessWideRegistries) {
  DoneAddInReqMgr();  // other tests of this process may have started the unit
  EXPECT_FALSE(IPCRequestMgr());
  InitAddInReqMgr();
  ASSERT_TRUE(IPCRequestMgr() && IPCConnectMgr() && IPCInternet_Status_CallBackMgr());
  auto requests = IPCRequestMgr();
  InitAddInReqMgr();  // a second start keeps the registries
  EXPECT_TRUE(vx::SameIdentity(IPCRequestMgr(), requests));
  // Querying a plain IInterface reference for IwiIPCRequestMgr must succeed.
  EXPECT_TRUE(vx::Query<IwiIPCRequestMgr>(vx::Ref<vx::IInterface>(requests)));
  // Done releases the registries, so both getters return null again.
  DoneAddInReqMgr();
  EXPECT_FALSE(IPCRequestMgr());
  EXPECT_FALSE(IPCConnectMgr());
}

}  // namespace
}  // namespace addon

namespace wi::test {
namespace {
// Built without a callback registry, as the contract uses only the store operations.
vx::Ref<IwiRequestMgr> MakeAddInStore() { return addon::NewIPCRequestMgr(addon::NewIPCConnectMgr(), nullptr); }
}  // namespace
// Runs each RequestStoreContract test against a store made by MakeAddInStore.
INSTANTIATE_TEST_SUITE_P(AddInRequests, RequestStoreContract, ::testing::Values(&MakeAddInStore));
}  // namespace wi::test
