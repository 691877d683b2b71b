// The variant enumerator: exact S_OK/S_FALSE and cursor rules, clones, items added meanwhile.
#include <gtest/gtest.h>

#include "DemoObjects.h"

namespace {

using namespace plat;
using namespace demo;

// Returns an empty name when the variant's interface does not answer INameValue, because GetName
// is then never called and name keeps its default.
vx::WideString NameOf(const vx::Variant& v) {
  vx::Ref<INameValue> item = vx::Query<INameValue>(v.Intf());
  vx::WideString name;
  if (item) item->GetName(&name);
  return name;
}

class Enumerator : public AutomationObjectsTest {};

TEST_F(Enumerator, NextSkipResetTable) {
  auto items = ThreeItems();
  oa::TEnumVariantCollection e(items);
  vx::Ref<IEnumVARIANT> hold(&e);  // counted like any object
  // Each row runs op and then checks both its HRESULT and the cursor, so a step with the right
  // code but a wrong cursor still fails.
  struct Step {
    const char* what;
    std::function<HResult()> op;
    HResult expected;
    int32_t cursor;
  };
  std::vector<vx::Variant> got(10);
  uint32_t fetched = 99;
  // The rows depend on each other's cursor: S_FALSE marks a Next or Skip that got fewer than it
  // asked for (10 of 3, 5 of 3), while an empty Next, Skip(0) at the end or a Skip landing exactly
  // on the count gives S_OK.
  const Step steps[] = {
      {"Next 10 of 3 copies 3", [&] { return e.Next(got, &fetched); }, S_FALSE, 3},
      {"a second Next copies none", [&] { return e.Next(std::span(got).first(1), &fetched); }, S_FALSE, 3},
      {"Reset", [&] { return e.Reset(); }, S_OK, 0},
      {"Skip 5 of 3 stops at the end", [&] { return e.Skip(5); }, S_FALSE, 3},
      {"Reset again", [&] { return e.Reset(); }, S_OK, 0},
      {"Skip to exactly the end", [&] { return e.Skip(3); }, S_OK, 3},
      {"Skip 0 at the end", [&] { return e.Skip(0); }, S_OK, 3},
      {"Reset once more", [&] { return e.Reset(); }, S_OK, 0},
      {"Next 0 asks for nothing", [&] { return e.Next({}, &fetched); }, S_OK, 0},
      {"Next 2 of 3", [&] { return e.Next(std::span(got).first(2), nullptr); }, S_OK, 2},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.op(), s.expected) << s.what;
    EXPECT_EQ(e.Cursor(), s.cursor) << s.what;
  }
  // detach gives up the hold without a Release, so hold's destruction makes no call on e, whose
  // storage the stack owns.
  hold.detach();  // e lives on the stack
  fetched = 0;
  oa::TEnumVariantCollection e2(items);
  vx::Ref<IEnumVARIANT> hold2(&e2);
  // A new enumerator over the same list starts at 0, so asking for 10 again yields fetched 3.
  EXPECT_EQ(e2.Next(got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(NameOf(got[0]), u"a");
  EXPECT_EQ(NameOf(got[2]), u"c");
  EXPECT_TRUE(got[0].Is<vx::DispatchRef>());
  EXPECT_TRUE(got[3].IsEmpty());
  hold2.detach();
}

TEST_F(Enumerator, CloneStartsWhereItsOriginalIsAndMovesAlone) {
  auto items = ThreeItems();
  auto e = vx::MakeRef<oa::TEnumVariantCollection>(items);
  vx::Variant one[1];
  // After this Next the original's cursor is 1, so a clone made now must start at b.
  ASSERT_EQ(e->Next(one, nullptr), S_OK);
  vx::Ref<IEnumVARIANT> clone = vx::MakeRef<oa::TEnumVariantCollection>(nullptr);
  ASSERT_EQ(e->Clone(&clone), S_OK);
  ASSERT_EQ(clone->Next(one, nullptr), S_OK);
  EXPECT_EQ(NameOf(one[0]), u"b");
  ASSERT_EQ(clone->Next(one, nullptr), S_OK);
  EXPECT_EQ(NameOf(one[0]), u"c");
  ASSERT_EQ(e->Next(one, nullptr), S_OK);
  EXPECT_EQ(NameOf(one[0]), u"b") << "the original is not moved by the clone";
}

TEST_F(Enumerator, SeesItemsAddedAndRemovedWhileItRuns) {
  auto items = ThreeItems();
  auto e = vx::MakeRef<oa::TEnumVariantCollection>(items);
  vx::Variant got[3];
  uint32_t fetched = 0;
  ASSERT_EQ(e->Next(got, &fetched), S_OK);
  items->Add(u"d", u"4");
  // The first Next left the cursor at 3; adding d makes the count 4, so asking for 2 gets only d:
  // fetched 1, S_FALSE, cursor 4.
  EXPECT_EQ(e->Next(std::span(got).first(2), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(NameOf(got[0]), u"d");
  items->RemoveLast();
  items->RemoveLast();
  // Two removals bring the count to 2 while the cursor is 4: Skip(0) reports S_FALSE and the
  // cursor is pulled back to 2.
  EXPECT_EQ(e->Skip(0), S_FALSE) << "the cursor is beyond the new count";
  EXPECT_EQ(e->Cursor(), 2);
}

TEST_F(Enumerator, KeepsItsCollectionAlive) {
  vx::Ref<IEnumVARIANT> e;
  {
    auto items = ThreeItems();
    vx::Ref<vx::IInterface> unk;
    ASSERT_EQ(items->Get_NewEnum(&unk), S_OK);
    e = vx::Query<IEnumVARIANT>(unk);
  }
  // items was released at the end of the block, so the enumerator from Get_NewEnum must hold the
  // collection itself for c to be read.
  vx::Variant got[3];
  uint32_t fetched = 0;
  EXPECT_EQ(e->Next(got, &fetched), S_OK);
  EXPECT_EQ(NameOf(got[2]), u"c");
}

TEST_F(Enumerator, ForEachThroughLateBinding) {
  auto items = ThreeItems();
  vx::Variant unk;
  ASSERT_EQ(items->Invoke(DISPID_NEWENUM, DISPATCH_PROPERTYGET, DispParams{}, &unk, nullptr, nullptr), S_OK);
  vx::Ref<IEnumVARIANT> e = vx::Query<IEnumVARIANT>(unk.Intf());
  ASSERT_TRUE(e);
  std::u16string names;
  // Fetching one at a time until Next stops returning S_OK is the for-each pattern; three items
  // give abc.
  vx::Variant v[1];
  while (e->Next(v, nullptr) == S_OK) names += NameOf(v[0]);
  EXPECT_EQ(names, u"abc");
  vx::Variant count, item;
  DispArg index(int32_t(1));
  ASSERT_EQ(items->Invoke(1, DISPATCH_PROPERTYGET, DispParams{}, &count, nullptr, nullptr), S_OK);
  EXPECT_EQ(count, vx::Variant(int32_t(3)));
  // The index is zero-based, so DISPID_VALUE with 1 returns the second item, b.
  ASSERT_EQ(items->Invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, DispParams{std::span(&index, 1), {}}, &item, nullptr,
                          nullptr),
            S_OK);
  EXPECT_EQ(NameOf(item), u"b");
  // An index outside the items: the list's index error reaches the client.
  DispArg bad(int32_t(3));
  ExcepInfo excep;
  // Index 3 is one past the last of three items; Invoke returns DISP_E_EXCEPTION and the code and
  // the message naming the index arrive in excep.
  EXPECT_EQ(items->Invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, DispParams{std::span(&bad, 1), {}}, &item, &excep,
                          nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.Code, E_UNEXPECTED);
  EXPECT_EQ(excep.Description, u"List index out of bounds (3)");
}

}  // namespace
