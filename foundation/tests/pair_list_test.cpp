#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_test_util.h"
#include "typed_test_util.h"
#include "vx/PairList.h"

using namespace vx;
using vxtest::I;
using vxtest::Raised;
using vxtest::S;
using vxtest::Texts;

namespace {

// The keys by position, and each key's value through the map, as text.
std::vector<std::string> Keys(const Ref<IvxPairList>& p) { return Texts(p->GetKeys()->GetValues()); }

std::vector<std::string> ValuesByPosition(const Ref<IvxPairList>& p) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < p->GetCount(); ++i) out.push_back(VarToAnsi(p->GetValueFromIndex(i)));
  return out;
}

Ref<IvxPairList> Finder() {
  auto p = NewPairList();
  for (const char* key : {"Headers", "Body", "Cookies", "Query", "Auth"}) p->Add(S(key), S(key));
  return p;
}

TEST(PairList, KeysKeepTheOrderOfAdd) {
  auto p = NewPairList();
  // Integer keys hash to themselves: a map walk would give 1, 2, 40, 100.
  int32_t position = 0;
  for (int32_t key : {100, 2, 40, 1}) EXPECT_EQ(p->Add(I(key), I(key * 10)), position++);
  EXPECT_EQ(vxtest::Ints(p->GetKeys()->GetValues()), (std::vector<int32_t>{100, 2, 40, 1}));
  for (int32_t i = 0; i < p->GetCount(); ++i)
    EXPECT_EQ(VarToInt32(p->GetValueFromIndex(i)), VarToInt32(p->GetValue(p->GetKey(i)))) << i;
  EXPECT_EQ(VarToInt32(p->GetValueFromIndex(2)), 400);
  EXPECT_EQ(Raised([&] { p->GetKey(4); }), "EvxValidation: vxList: index out of bounds (4)");
}

// The key list refuses a key in another letter case; the map has not been touched. The map finds a
// key only in the letter case it was added with.
TEST(PairList, CaseVariantOfAKeyChangesNothing) {
  auto p = Finder();
  EXPECT_EQ(Raised([&] { p->Add(S("BODY"), S("other")); }),
            "EvxValidation: vxList.TVariantList.Add: duplicates items are not allowed");
  EXPECT_EQ(Keys(p), (std::vector<std::string>{"Headers", "Body", "Cookies", "Query", "Auth"}));
  EXPECT_FALSE(p->HasKey(S("BODY")));
  EXPECT_EQ(VarToAnsi(p->Lookup(S("Body"))), "Body");
  EXPECT_TRUE(p->Lookup(S("body")).IsEmpty()) << "absent: the map's first null value";
}

// Keys the key list lets through twice (its null values) are refused by the map; the key list drops
// the copy again.
TEST(PairList, KeyRefusedByTheMapLeavesTheKeyListUnchanged) {
  auto p = NewPairList();
  p->Add(S(""), I(1));
  EXPECT_EQ(Raised([&] { p->Add(S(""), I(2)); }), "EvxValidation: Map does not allow duplicates");
  EXPECT_EQ(p->GetCount(), 1);
  EXPECT_EQ(VarToInt32(p->GetValue(S(""))), 1);
}

TEST(PairList, PutKeepsThePositionOfAPresentKeyAndAppendsANewOne) {
  auto p = Finder();
  EXPECT_EQ(VarToAnsi(p->Put(S("Cookies"), S("jar"))), "jar");
  p->SetValue(S("Headers"), S("lines"));
  p->Put(S("Raw"), S("bytes"));
  EXPECT_EQ(Keys(p), (std::vector<std::string>{"Headers", "Body", "Cookies", "Query", "Auth", "Raw"}));
  EXPECT_EQ(ValuesByPosition(p), (std::vector<std::string>{"lines", "Body", "jar", "Query", "Auth", "bytes"}));
  // A new key in another letter case of a present one is a key-list duplicate.
  EXPECT_EQ(Raised([&] { p->Put(S("raw"), S("x")); }),
            "EvxValidation: vxList.TVariantList.Add: duplicates items are not allowed");
  EXPECT_EQ(p->GetCount(), 6);
}

// Storing one of the map's null values under a present key removes the pair from both structures.
TEST(PairList, PutOfANullValueRemovesThePair) {
  auto p = Finder();
  p->Put(S("Body"), Variant());
  p->SetValue(S("Query"), S(""));
  EXPECT_EQ(Keys(p), (std::vector<std::string>{"Headers", "Cookies", "Auth"}));
  EXPECT_FALSE(p->HasKey(S("Body")));
  EXPECT_EQ(ValuesByPosition(p), (std::vector<std::string>{"Headers", "Cookies", "Auth"}));
}

TEST(PairList, Remove) {
  auto p = Finder();
  EXPECT_EQ(VarToAnsi(p->Remove(S("Cookies"))), "Cookies");
  // Another letter case is not the key the map holds: nothing is removed from either structure.
  EXPECT_TRUE(p->Remove(S("QUERY")).IsEmpty());
  EXPECT_TRUE(p->Remove(S("Gone")).IsEmpty());
  EXPECT_EQ(Keys(p), (std::vector<std::string>{"Headers", "Body", "Query", "Auth"}));
  EXPECT_EQ(ValuesByPosition(p), (std::vector<std::string>{"Headers", "Body", "Query", "Auth"}));
  // The key can come back, at the end.
  p->Add(S("cookies"), S("again"));
  EXPECT_EQ(Keys(p).back(), "cookies");
}

TEST(PairList, KeyListIsShared) {
  auto p = Finder();
  EXPECT_EQ(p->GetKeys().get(), p->GetKeys().get());
  EXPECT_EQ(p->GetKeys()->GetCount(), 5);
}

}  // namespace
