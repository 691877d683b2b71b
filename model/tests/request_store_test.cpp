/*
 * Tests the request store. The memory store runs through the shared RequestStoreContract suite.
 * Two direct tests check the global controller hook that CurrentRequestMgr depends on, and the
 * memory store's guards on Add and its start tick.
 */
#include <gtest/gtest.h>

#include "RequestStoreContract.h"
#include "wi/OmbrixType.h"

using namespace wi;

namespace wi::test {
INSTANTIATE_TEST_SUITE_P(Memory, RequestStoreContract, ::testing::Values(&NewMemoryRequestMgr));
}  // namespace wi::test

namespace {

// A minimal controller that owns one memory store and hands it out. It records the owner passed to
// Start so the test can see the value, and forwards Clear to that store.
class TestController : public vx::TInterfacedObject, public virtual IwiOmbrixType {
 public:
  vx::Ref<IwiRequestMgr> GetRequestMgr() override { return store_; }
  void Start(int32_t owner) override { started_ = owner; }
  void Stop(int32_t) override {}
  void Clear() override { store_->Clear(); }
  vx::Ref<IwiRequestMgr> store_ = NewMemoryRequestMgr();
  int32_t started_ = 0;
};

// Expects no controller to be set when the test begins, and resets it to nullptr at the end so
// later tests also start with none.
TEST(OmbrixType, CurrentRequestMgrNeedsAController) {
  ASSERT_FALSE(OmbrixType());
  EXPECT_THROW(CurrentRequestMgr(), EWiNetException);
  auto c = vx::MakeRef<TestController>();
  SetOmbrixType(c);
  EXPECT_TRUE(vx::SameIdentity(CurrentRequestMgr(), c->store_));
  OmbrixType()->Start(CURRENT_SESSION);
  // Pins the value CURRENT_SESSION arrives with at Start, next to the value of ALL_SESSIONS.
  EXPECT_EQ(c->started_, -20);
  EXPECT_EQ(ALL_SESSIONS, -19);
  SetOmbrixType(nullptr);
  EXPECT_FALSE(OmbrixType());
}

TEST(MemoryRequestStore, AddRefusesARequestWithoutGuid) {
  auto store = NewMemoryRequestMgr();
  EXPECT_THROW(store->Add(NewRequest(false)), EWiNetException);
  // A null request is refused with a validation error and a GUID-less one with a network
  // exception; neither reaches the map, so the count stays 0.
  EXPECT_THROW(store->Add(nullptr), vx::EvxValidation);
  EXPECT_EQ(store->GetMap()->GetCount(), 0);
  store->SetStartTick(77);
  EXPECT_EQ(store->GetStartTick(), 77u);
}

}  // namespace
