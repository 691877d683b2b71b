// The contract every request store keeps, as one value-parameterised suite. A test binary includes
// this header once and instantiates the suite with its store's factory:
//
//   INSTANTIATE_TEST_SUITE_P(Memory, RequestStoreContract, ::testing::Values(&wi::NewMemoryRequestMgr));
#pragma once

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vx/HashMap.h"
#include "wi/Request.h"

namespace wi::test {

using RequestStoreFactory = vx::Ref<IwiRequestMgr> (*)();

class RequestStoreContract : public ::testing::TestWithParam<RequestStoreFactory> {
 protected:
  vx::Ref<IwiRequestMgr> store_ = GetParam()();
};

TEST_P(RequestStoreContract, AddNumbersFromOneAndClearStartsAgain) {
  auto a = NewRequest(true), b = NewRequest(true);
  store_->Add(a);
  store_->Add(b);
  EXPECT_EQ(a->GetSeqNO(), 1);
  EXPECT_EQ(b->GetSeqNO(), 2);
  EXPECT_TRUE(vx::SameIdentity(store_->Find(a->GetObjGUID()), a));
  store_->Clear();
  EXPECT_FALSE(store_->Find(a->GetObjGUID()));
  EXPECT_EQ(store_->GetMap()->GetCount(), 0);
  auto c = NewRequest(true);
  store_->Add(c);
  EXPECT_EQ(c->GetSeqNO(), 1);
}

TEST_P(RequestStoreContract, FindAndRemoveOfUnknownRequests) {
  auto a = NewRequest(true);
  store_->Add(a);
  EXPECT_FALSE(store_->Find(NewGuidText()));
  EXPECT_FALSE(store_->Find(""));
  EXPECT_FALSE(store_->Remove(NewRequest(true)));
  EXPECT_FALSE(store_->Remove(NewRequest(false)));
  EXPECT_EQ(store_->GetMap()->GetCount(), 1);
  EXPECT_TRUE(store_->Remove(a));
  EXPECT_FALSE(store_->Remove(a));
  EXPECT_FALSE(store_->Find(a->GetObjGUID()));
}

// The map is the store's own, not a copy: what the store does shows in it at once.
TEST_P(RequestStoreContract, MapIsLive) {
  auto map = store_->GetMap();
  auto a = NewRequest(true);
  store_->Add(a);
  ASSERT_EQ(map->GetCount(), 1);
  EXPECT_TRUE(vx::SameIdentity(map->GetValue(vx::Variant(a->GetObjGUID())), a));
  store_->Remove(a);
  EXPECT_EQ(map->GetCount(), 0);
}

TEST_P(RequestStoreContract, StartTickAndTime) {
  store_->SetStartTick(1234);
  store_->SetStartTime(vx::DateTime{45000.0});
  // A store may keep its own start; one that takes the values gives them back.
  if (store_->GetStartTick() == 1234u) {
    EXPECT_EQ(store_->GetStartTime(), vx::DateTime{45000.0});
  }
}

// Adds on several threads never share a sequence number.
TEST_P(RequestStoreContract, ConcurrentAddsGetDistinctNumbers) {
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::vector<vx::Ref<IwiRequest>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = NewRequest(true);
        store_->Add(r);
        made[t].push_back(r);
      }
    });
  for (auto& th : threads) th.join();
  std::vector<bool> seen(kThreads * kEach + 1, false);
  for (const auto& list : made)
    for (const auto& r : list) {
      const int32_t n = r->GetSeqNO();
      ASSERT_TRUE(n >= 1 && n <= kThreads * kEach) << n;
      EXPECT_FALSE(seen[n]) << n;
      seen[n] = true;
    }
  EXPECT_EQ(store_->GetMap()->GetCount(), kThreads * kEach);
}

}  // namespace wi::test
