/*
 * Exercises the variant list from NewVariantList and the vector iterator: how capacity grows and
 * shrinks, the duplicates modes under sorted and unsorted insertion, searching, letter case, null
 * values, bulk setters, copies and the persisted record. ListOf sets the duplicates mode and the
 * sorted flag before it adds the items, so every item passes through the chosen rule. Errors are
 * compared as the text Raised captures, which is "<no error>" when the call returns normally.
 * Record tests either write through a Buffer writer and compare Hex dumps with golden bytes built
 * by H, or read a buffer back into a new or existing object.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "typed_test_util.h"
#include "vx/IntfList.h"
#include "vx/List.h"
#include "vx/Persist.h"
#include "vx/StringUtil.h"

using namespace vx;
using vxtest::Buffer;
using vxtest::H;
using vxtest::Hex;
using vxtest::Raised;

namespace {

using Ints = std::vector<int32_t>;
using Texts = std::vector<AnsiString>;

// Builds a case-sensitive list with the default grow percent. Because duplicates and sorting are
// set before AddValues, a sorted list orders the items as they arrive, and dupIgnore or dupError
// already filters them.
Ref<IList> ListOf(const Ints& items, TDuplicates duplicates = dupAccept, bool sorted = false) {
  Ref<IList> l = NewVariantList(csCaseSensitive);
  l->SetDuplicates(duplicates);
  l->SetSorted(sorted);
  l->AddValues(items);
  return l;
}

// Formats the text Raised gives for an EvxValidation carrying the given message.
std::string Validation(const std::string& message) { return "EvxValidation: " + message; }

// ---- Capacity -----------------------------------------------------------------------------------

TEST(VariantList, CapacityGrowsByGrowPercentFromSixteenSlots) {
  // Each pair is a total number of appends and the capacity expected once that many items are in.
  struct Row {
    int32_t growPercent;
    std::vector<std::pair<int32_t, int32_t>> appendsAndCapacity;
  };
  // At 50%, the first Add makes room for 16 items. The 17th adds 16*50/100 = 8 slots, giving 24;
  // then 24 grows by 12 to 36, and 36 by 18 to 54. At 10% the step is 16*10/100 = 1, so capacity
  // rises one slot at a time. At 1% the step rounds to 0 and is raised to one slot. At 200%, 16
  // grows by 32 to 48, and 48 by 96 to 144.
  const Row rows[] = {
      {50, {{1, 16}, {16, 16}, {17, 24}, {24, 24}, {25, 36}, {37, 54}}},
      {10, {{16, 16}, {17, 17}, {18, 18}, {19, 19}}},  // 16 + 1, then 17 + 1, ...
      {1, {{16, 16}, {17, 17}, {18, 18}}},             // a step of 0 becomes one slot
      {200, {{16, 16}, {17, 48}, {49, 144}}},
  };
  for (const Row& r : rows) {
    Ref<IList> l = NewVariantList(csCaseSensitive, r.growPercent);
    // A new list reserves nothing until its first Add.
    EXPECT_EQ(l->GetCapacity(), 0);
    int32_t added = 0;
    // added carries over between pairs, so each pair only appends up to its new total.
    for (const auto& [appends, capacity] : r.appendsAndCapacity) {
      while (added < appends) l->Add(added++);
      EXPECT_EQ(l->GetCapacity(), capacity) << "GrowPercent " << r.growPercent << ", " << appends << " appends";
    }
  }
}

TEST(VariantList, CapacityShrinksWithOneStepOfSlack) {
  Ref<IList> l = NewVariantList(csCaseSensitive);
  for (int32_t i = 0; i < 25; ++i) l->Add(i);
  // 25 appends end at 36, the same value the 50% row reaches after 25 appends.
  ASSERT_EQ(l->GetCapacity(), 36);
  // After each Delete from the end: count -> capacity.
  const std::vector<std::pair<int32_t, int32_t>> steps = {{24, 36}, {16, 36}, {15, 22}, {14, 22}, {1, 22}, {0, 0}};
  // Capacity holds at 36 down to 16 items. It falls to 22 at 15 items (15 plus a 50% step of 7),
  // then holds again down to a single item, and returns to 0 only when the list is empty.
  for (const auto& [count, capacity] : steps) {
    while (l->GetCount() > count) l->Delete(l->GetCount() - 1);
    EXPECT_EQ(l->GetCapacity(), capacity) << "count " << count;
  }

  Ref<IList> packed = NewVariantList(csCaseSensitive);
  // Items from index 15 on are Null, which Pack drops, leaving 15 items in 36 slots.
  for (int32_t i = 0; i < 36; ++i) packed->Add(i < 15 ? Variant(i) : Variant::Null());
  ASSERT_EQ(packed->GetCapacity(), 36);
  packed->Pack();
  EXPECT_EQ(packed->GetCount(), 15);
  // Pack shrinks the capacity in the same way as Delete: 15 items give 22.
  EXPECT_EQ(packed->GetCapacity(), 22);
  packed->Clear();
  // Clear releases every slot.
  EXPECT_EQ(packed->GetCapacity(), 0);

  Ref<IList> set = ListOf({1, 2});
  // SetCapacity accepts any value not below the count, whether larger or smaller than the current
  // capacity.
  set->SetCapacity(1000);
  EXPECT_EQ(set->GetCapacity(), 1000);
  set->SetCapacity(2);
  EXPECT_EQ(set->GetCapacity(), 2);
  EXPECT_EQ(Raised([&] { set->SetCapacity(1); }),
            Validation("vxList.TVariantList.SetCapacity: capacity (1) cannot be less than count (2)"));
}

// ---- Duplicates and sorting ---------------------------------------------------------------------

TEST(VariantList, AddingAnItemAlreadyPresentInEachDuplicatesMode) {
  struct Row {
    TDuplicates mode;
    bool sorted;
    std::string result;  // of adding 2 to [1, 2, 3], or the error
    Ints items;
  };
  // Unsorted dupAccept appends the new 2 at index 3. dupIgnore adds nothing and returns the index
  // of the 2 already present. Sorted dupAccept places the new 2 at index 1. dupError raises from
  // Add, or from AddSorted on a sorted list, and leaves the items as they were.
  const Row rows[] = {
      {dupAccept, false, "3", {1, 2, 3, 2}},
      {dupIgnore, false, "1", {1, 2, 3}},
      {dupError, false, Validation("vxList.TVariantList.Add: duplicates items are not allowed"), {1, 2, 3}},
      {dupAccept, true, "1", {1, 2, 2, 3}},
      {dupIgnore, true, "1", {1, 2, 3}},
      {dupError, true, Validation("vxList.TVariantList.AddSorted: duplicates items are not allowed"), {1, 2, 3}},
  };
  for (const Row& r : rows) {
    Ref<IList> l = ListOf({1, 2, 3}, r.mode, r.sorted);
    std::string result;
    // Raised runs the lambda, so result is set only when Add returns normally.
    const std::string raised = Raised([&] { result = std::to_string(l->Add(2)); });
    EXPECT_EQ(raised == "<no error>" ? result : raised, r.result) << r.mode << " sorted " << r.sorted;
    EXPECT_EQ(l->GetIntegers(), r.items) << r.mode << " sorted " << r.sorted;
    // Null values are exempt.
    l->Add(Variant::Null());
    // Two Nulls are added under every mode, including dupIgnore and dupError. On a sorted list the
    // second one lands at index 0; on an unsorted list it is appended.
    const int32_t added = l->Add(Variant::Null());
    EXPECT_EQ(added, r.sorted ? 0 : l->GetCount() - 1);
  }
}

TEST(VariantList, InsertSetItemAndAddSortedUnderTheDuplicatesRule) {
  struct Row {
    const char* name;
    TDuplicates mode;
    std::function<void(IList&)> op;
    std::string error;
    Ints items;
  };
  const std::string insertDup = Validation("vxList.TVariantList.Insert: duplicates items are not allowed");
  // Under dupError, SetItem raises with Insert's message, while under dupIgnore it is refused
  // whatever the value. Setting an item to the value it already holds passes the duplicates check.
  // AddSorted with a nil comparer still places items by order on this unsorted list: it returns
  // the existing 2's index under dupIgnore, and 0 for a new smallest item.
  const Row rows[] = {
      {"insert", dupAccept, [](IList& l) { l.Insert(0, 3); }, "<no error>", {3, 1, 2, 3}},
      {"insert", dupIgnore, [](IList& l) { l.Insert(0, 3); }, "<no error>", {1, 2, 3}},
      {"insert", dupError, [](IList& l) { l.Insert(0, 3); }, insertDup, {1, 2, 3}},
      {"insert past the end", dupAccept, [](IList& l) { l.Insert(4, 0); }, Validation("vxList: index out of bounds (4)"),
       {1, 2, 3}},
      {"set", dupAccept, [](IList& l) { l.SetItem(0, 3); }, "<no error>", {3, 2, 3}},
      {"set", dupIgnore, [](IList& l) { l.SetItem(0, 3); },
       Validation("vxList.TVariantList.SetItem: operation not allowed on a list with dupIgnore"), {1, 2, 3}},
      {"set", dupError, [](IList& l) { l.SetItem(0, 3); }, insertDup, {1, 2, 3}},
      {"set to itself", dupError, [](IList& l) { l.SetItem(2, 3); }, "<no error>", {1, 2, 3}},
      {"set to a new value", dupError, [](IList& l) { l.SetItem(2, 9); }, "<no error>", {1, 2, 9}},
      {"set out of bounds", dupError, [](IList& l) { l.SetItem(3, 9); }, Validation("vxList: index out of bounds (3)"),
       {1, 2, 3}},
      {"add sorted", dupIgnore, [](IList& l) { EXPECT_EQ(l.AddSorted(2, nullptr), 1); }, "<no error>", {1, 2, 3}},
      {"add sorted", dupAccept, [](IList& l) { EXPECT_EQ(l.AddSorted(0, nullptr), 0); }, "<no error>", {0, 1, 2, 3}},
  };
  for (const Row& r : rows) {
    Ref<IList> l = ListOf({1, 2, 3}, r.mode);
    // Every row starts from a fresh [1, 2, 3], so a refused operation must leave exactly those
    // items.
    EXPECT_EQ(Raised([&] { r.op(*l); }), r.error) << r.name << " " << r.mode;
    EXPECT_EQ(l->GetIntegers(), r.items) << r.name << " " << r.mode;
  }
}

TEST(VariantList, ASortedListKeepsItsOrderAndRefusesPositionalChanges) {
  // The list is already sorted when ListOf adds the items, so they arrive in order.
  Ref<IList> l = ListOf({3, 1, 2}, dupAccept, true);
  EXPECT_EQ(l->GetIntegers(), (Ints{1, 2, 3}));
  // Each positional change is refused while Sorted is true.
  const std::vector<std::pair<std::function<void()>, const char*>> refusals = {
      {[&] { l->Insert(0, 5); }, "vxList.TVariantList.Insert: operation not allowed on a sorted list"},
      {[&] { l->Move(0, 1); }, "vxList.TVariantList.Move: operation not allowed on a sorted list"},
      {[&] { l->Exchange(0, 1); }, "vxList.TVariantList.Exchange: operation not allowed on a sorted list"},
      {[&] { l->SetItem(0, 5); }, "vxList.TVariantList.SetItem: operation not allowed on a sorted list"},
  };
  for (const auto& [op, message] : refusals) EXPECT_EQ(Raised(op), Validation(message));
  EXPECT_EQ(l->GetIntegers(), (Ints{1, 2, 3}));

  Ref<IList> unsorted = ListOf({3, 1, 2});
  // Sort orders the items once but leaves the Sorted flag off, so positional changes stay allowed.
  unsorted->Sort();
  EXPECT_FALSE(unsorted->GetSorted());
  EXPECT_EQ(unsorted->GetIntegers(), (Ints{1, 2, 3}));
  // An explicit comparer works the same way; a nil comparer is refused.
  unsorted->Sort(MakeRef<TStdVariantCompare>(csCaseSensitive));
  EXPECT_EQ(Raised([&] { unsorted->Sort(nullptr); }),
            Validation("vxList.TVariantList.Sort: parameter \"Compare\" is nil"));
  unsorted->SetSorted(false);
  unsorted->Insert(0, 9);
  // Turning Sorted back on sorts again, moving the inserted 9 from the front to the end.
  unsorted->SetSorted(true);
  EXPECT_EQ(unsorted->GetIntegers(), (Ints{1, 2, 3, 9}));
}

TEST(VariantList, IndexOfFindsTheFirstEqualItemAndFindGivesTheBisection) {
  // Sorted lists of more than four items are searched by bisection, then back to the first equal one.
  Ref<IList> sorted = ListOf({1, 2, 2, 2, 2, 2, 3}, dupAccept, true);
  EXPECT_EQ(sorted->IndexOf(2), 1);
  EXPECT_EQ(sorted->IndexOf(Variant("3")), 6);  // compared as text against text
  EXPECT_EQ(sorted->IndexOf(4), -1);
  // On an unsorted list, the first of two equal items is returned.
  EXPECT_EQ(ListOf({5, 7, 5})->IndexOf(5), 0);

  struct Row {
    int32_t value;
    bool found;
    std::ptrdiff_t index;
  };
  Ref<IList> l = ListOf({10, 20, 30, 40});
  // Find reports whether the value is present and, when it is missing, the index where it would
  // go. 25 goes before 30 at index 2, 5 before everything at 0, and 50 after everything at the
  // count, 4. On an empty list the index is 0.
  for (const Row& r : {Row{30, true, 2}, Row{25, false, 2}, Row{5, false, 0}, Row{50, false, 4}}) {
    const SearchResult s = l->Find(r.value);
    EXPECT_EQ(s.Found, r.found) << r.value;
    EXPECT_EQ(s.Index, r.index) << r.value;
  }
  const SearchResult none = NewVariantList(csCaseSensitive)->Find(1);
  EXPECT_FALSE(none.Found);
  EXPECT_EQ(none.Index, 0);
  // Index 3 is the middle of seven items, where the bisection hits a 2. Find does not step back to
  // the first 2 the way IndexOf does.
  EXPECT_EQ(sorted->Find(2).Index, 3);  // the bisection's hit as it is

  // Remove returns the index the item had, or -1 when the item is absent.
  EXPECT_EQ(l->Remove(20), 1);
  EXPECT_EQ(l->Remove(20), -1);
  EXPECT_EQ(l->GetIntegers(), (Ints{10, 30, 40}));
}

TEST(VariantList, LetterCase) {
  Ref<IList> l = NewVariantList(csCaseInsensitive);
  // Case-insensitive matching lets "c" find "C" at index 1.
  l->AssignValues(Texts{"b", "C", "a"});
  EXPECT_EQ(l->IndexOf("c"), 1);
  l->SetSorted(true);
  EXPECT_EQ(l->GetStrings(), (Texts{"a", "b", "C"}));
  // Changing the sensitivity of a sorted list sorts it again. Case-sensitive ordering puts
  // uppercase "C" before the lowercase letters, and "c" no longer matches.
  l->SetCaseSensitivity(csCaseSensitive);
  EXPECT_EQ(l->GetStrings(), (Texts{"C", "a", "b"}));
  EXPECT_EQ(l->IndexOf("c"), -1);

  // A case sensitivity other than 1 or 2 is refused as soon as the list compares.
  const auto invalid = static_cast<TCaseSensitivity>(3);
  const std::string refused = Validation("vxSortUtil.GetStdVariantCompare: parameter \"CaseSensitivity\" is invalid");
  EXPECT_EQ(Raised([&] { l->SetCaseSensitivity(invalid); }), refused);  // a sorted list sorts again
  // The failed re-sort keeps the previous sensitivity.
  EXPECT_EQ(l->GetCaseSensitivity(), csCaseSensitive);
  l->SetSorted(false);
  // On an unsorted list the invalid value is stored without complaint, and the error surfaces at
  // the next comparison.
  l->SetCaseSensitivity(invalid);
  EXPECT_EQ(Raised([&] { l->IndexOf("a"); }), refused);
}

TEST(VariantList, MovingAnItemNeverLosesIt) {
  Ref<IList> l = ListOf({1, 2, 3, 1});
  l->SetDuplicates(dupError);  // the items already present are not re-examined
  // Move takes the item out and reinserts it at the target, so [1, 2, 3, 1] becomes [2, 3, 1, 1].
  // Neither Move nor Exchange objects to the duplicate 1 under dupError.
  l->Move(0, 2);
  EXPECT_EQ(l->GetIntegers(), (Ints{2, 3, 1, 1}));
  l->Exchange(0, 3);
  EXPECT_EQ(l->GetIntegers(), (Ints{1, 3, 1, 2}));
  // Index 4 on four items is out of bounds for Move, as it is for Delete and GetItem.
  EXPECT_EQ(Raised([&] { l->Move(0, 4); }), Validation("vxList: index out of bounds (4)"));
  EXPECT_EQ(Raised([&] { l->Delete(-1); }), Validation("vxList: index out of bounds (-1)"));
  EXPECT_EQ(Raised([&] { l->GetItem(4); }), Validation("vxList: index out of bounds (4)"));
}

// ---- Null values --------------------------------------------------------------------------------

TEST(VariantList, NullValues) {
  Ref<IList> l = NewVariantList(csCaseSensitive);
  // A fresh list has five default null values: Empty, Null, Unknown, Dispatch and the empty
  // string.
  const std::vector<Variant> defaults = l->GetNullValues();
  ASSERT_EQ(defaults.size(), 5u);
  EXPECT_EQ(defaults[0].Type(), varEmpty);
  EXPECT_EQ(defaults[1].Type(), varNull);
  EXPECT_EQ(defaults[2].Type(), varUnknown);
  EXPECT_EQ(defaults[3].Type(), varDispatch);
  EXPECT_EQ(defaults[4], Variant(AnsiString()));
  // On an empty list, First and Last return an Empty variant instead of raising.
  EXPECT_TRUE(l->First().IsEmpty());
  EXPECT_TRUE(l->Last().IsEmpty());

  l->AddValues(std::vector<Variant>{Variant(1), Variant(""), Variant::Null(), Variant(2), Variant()});
  // First and Last return the end items as stored, null values included.
  EXPECT_EQ(l->First(), Variant(1));
  EXPECT_EQ(l->Last(), Variant());
  // Pack drops every item that counts as a null value: here the empty string, Null and Empty.
  l->Pack();
  EXPECT_EQ(l->GetIntegers(), (Ints{1, 2}));

  EXPECT_EQ(Raised([&] { l->SetNullValues({}); }),
            Validation("vxList.TVariantList.SetNullValues: parameter \"Value\" is an empty array"));
  l->SetNullValues(std::vector<Variant>{Variant(0)});
  // The null-value check compares by value, so a 16-bit 0 matches the stored 32-bit 0, and Null
  // stops counting once the defaults are replaced.
  EXPECT_TRUE(l->IsNullValue(Variant(int16_t{0})));
  EXPECT_FALSE(l->IsNullValue(Variant::Null()));
  // Unlike SetNullValues, SetNullValueList accepts an empty set, which leaves no value treated as
  // null.
  l->SetNullValueList({});
  EXPECT_TRUE(l->GetNullValues().empty());
  EXPECT_TRUE(NewVariantList(csCaseSensitive)->First().IsEmpty());
}

// ---- Bulk values and copies ---------------------------------------------------------------------

TEST(VariantList, ValuesIntegersAndStrings) {
  // Under dupAccept the items become exactly the given ones, even on a sorted list.
  Ref<IList> sorted = ListOf({}, dupAccept, true);
  sorted->SetIntegers(Ints{3, 1, 3});
  EXPECT_EQ(sorted->GetIntegers(), (Ints{3, 1, 3}));
  // Capacity is set to exactly the number of values given.
  EXPECT_EQ(sorted->GetCapacity(), 3);
  // Under the other modes each is added.
  Ref<IList> unique = ListOf({9}, dupIgnore, true);
  unique->SetStrings(Texts{"3", "1", "3"});
  // Each string went through sorted insertion under dupIgnore. The second "3" was dropped, the old
  // 9 is gone, and the items are kept as strings.
  EXPECT_EQ(unique->GetStrings(), (Texts{"1", "3"}));
  EXPECT_EQ(unique->GetValues()[0].Type(), varString);

  Ref<IList> l = ListOf({7});
  l->AssignValues(Texts{"x", "12"});
  // AssignValues replaces the 7 and sizes the capacity to the two new items.
  EXPECT_EQ(l->GetCapacity(), 2);
  // GetIntegers converts every item, so a single non-numeric string makes the whole call raise.
  EXPECT_EQ(Raised([&] { l->GetIntegers(); }),
            "EConvertError: Could not convert variant of type (String) into type (Integer)");
  l->SetValues(std::vector<Variant>{Variant(1.5), Variant(true)});
  // Items are turned into text by variant conversion; a boolean gives "True".
  EXPECT_EQ(l->GetStrings(), (Texts{"1.5", "True"}));
  EXPECT_EQ(l->Join(", ", false), "1.5, True");
  EXPECT_EQ(ListOf({1, 2})->Join(";", false, "'", "'", "''"), "'1';'2'");

  Ref<IList> dupErr = ListOf({1}, dupError);
  // AddValues adds the values one by one: 2 goes in, 1 raises, and 3 is never reached.
  EXPECT_EQ(Raised([&] { dupErr->AddValues(Ints{2, 1, 3}); }),
            Validation("vxList.TVariantList.Add: duplicates items are not allowed"));
  EXPECT_EQ(dupErr->GetIntegers(), (Ints{1, 2}));  // what came before the error stays
  EXPECT_EQ(dupErr->GetCapacity(), 4);             // and so does the capacity set for all
}

TEST(VariantList, CopiesAndAddingFromOtherSources) {
  // Every setting differs from its default, so each one is checked on both copies.
  Ref<IList> src = NewVariantList(csCaseInsensitive, 20);
  src->SetDuplicates(dupIgnore);
  src->SetNullValues(std::vector<Variant>{Variant(-1)});
  src->AddValues(Ints{5, 4});
  src->SetSorted(true);
  src->SetCapacity(40);
  // Clone, and Assign onto a case-sensitive list, must both carry over the items and every
  // setting, the explicit capacity of 40 included.
  for (const Ref<IList>& copy : {src->Clone(), [&] {
         Ref<IList> l = NewVariantList(csCaseSensitive);
         l->Assign(src);
         return l;
       }()}) {
    EXPECT_EQ(copy->GetIntegers(), (Ints{4, 5}));
    EXPECT_EQ(copy->GetCaseSensitivity(), csCaseInsensitive);
    EXPECT_EQ(copy->GetGrowPercent(), 20);
    EXPECT_EQ(copy->GetDuplicates(), dupIgnore);
    EXPECT_TRUE(copy->GetSorted());
    EXPECT_EQ(copy->GetCapacity(), 40);
    EXPECT_EQ(copy->GetNullValues(), (std::vector<Variant>{Variant(-1)}));
  }

  Ref<IList> l = ListOf({1});
  l->AddItems(ListOf({2, 3}));
  // AddItems from a list grows the capacity to exactly the new count, 3.
  EXPECT_EQ(l->GetCapacity(), 3);
  // Adding through an iterator walks it to its end.
  l->AddItems(NewVectorIterator(ListOf({4})));
  EXPECT_EQ(l->GetIntegers(), (Ints{1, 2, 3, 4}));
  const std::vector<std::pair<std::function<void()>, const char*>> errors = {
      {[&] { l->Assign(nullptr); }, "vxList.TVariantList.Assign: parameter \"Value\" is nil"},
      {[&] { l->AddItems(Ref<IList>()); }, "vxList.TVariantList.AddItems: parameter \"Value\" is nil"},
      {[&] { l->AddItems(l); }, "vxList.TVariantList.AddItems: parameter \"Value\" is the same object as \"Self\""},
      {[&] { l->AddItems(Ref<IIterator>()); }, "vxList.TVariantList.AddItems: parameter \"Iterator\" is nil"},
      {[&] { l->SetGrowPercent(0); }, "vxList.TVariantList.SetGrowPercent: parameter \"Value\" must be positive"},
      {[&] { NewVariantList(csCaseSensitive, -5); },
       "vxList.TVariantList.SetGrowPercent: parameter \"Value\" must be positive"},
  };
  for (const auto& [op, message] : errors) EXPECT_EQ(Raised(op), Validation(message));
}

// ---- Records ------------------------------------------------------------------------------------

// The record body after the persist name: version, Duplicates, CaseSensitivity, Sorted, the null
// values, Capacity, GrowPercent, Count, the items.
const std::string kListHead = "13 0C 07 'vx.List' ";
// The null-value bytes written for a list whose default null values were left in place.
const std::string kDefaultNulls = "05 00 00 00 16 15 12 12 0C 00";

TEST(VariantListRecord, GoldenBytes) {
  struct Row {
    Ref<IList> list;
    std::string body;
  };
  // A case-insensitive dupError list holding an integer and a string, so both kinds of item appear
  // in its record.
  Ref<IList> small = NewVariantList(csCaseInsensitive);
  small->SetDuplicates(dupError);
  small->Add(7);
  small->Add("ab");
  // An empty sorted list with grow percent 10 and a single replaced null value.
  Ref<IList> sorted = NewVariantList(csCaseSensitive, 10);
  sorted->SetNullValues(std::vector<Variant>{Variant(true)});
  sorted->SetSorted(true);
  const Row rows[] = {
      {NewVariantList(csCaseSensitive), "00 01 01 00 " + kDefaultNulls + " 00 00 00 00 32 00 00 00 00 00 00 00"},
      {small, "00 02 02 00 " + kDefaultNulls + " 10 00 00 00 32 00 00 00 02 00 00 00 04 07 00 00 00 0C 02 'ab'"},
      {sorted, "00 01 01 01 01 00 00 00 01 00 00 00 00 0A 00 00 00 00 00 00 00"},
  };
  for (const Row& r : rows) {
    Buffer b;
    // WriteInterface writes the head carrying the persist name, followed by the body.
    b.Writer()->WriteInterface(r.list.get());
    EXPECT_EQ(Hex(b.Data()), Hex(H(kListHead + r.body)));
  }
}

TEST(VariantListRecord, RoundTrip) {
  Ref<IList> l = NewVariantList(csCaseSensitive, 75);
  l->SetDuplicates(dupIgnore);
  // With no null values, the Null item survives sorting, and the empty null-value set must come
  // back as it was written.
  l->SetNullValueList({});
  l->AddValues(std::vector<Variant>{Variant(3), Variant(u"w\u20ACx"), Variant(2.5), Variant::Null()});
  l->SetSorted(true);
  Buffer b;
  {
    auto w = b.Writer();
    // The block ends the writer and its scope before the buffer is read back.
    ContextScope scope(w.get());
    w->WriteInterface(l.get());
  }
  auto reader = b.Reader();
  ContextScope scope(reader.get());
  // ReadObject builds the object from the persist name; Query yields null if the result is not an
  // IList.
  Ref<IList> r = Query<IList>(reader->ReadObject());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetValues(), l->GetValues());
  EXPECT_EQ(r->GetCapacity(), 4);
  EXPECT_EQ(r->GetGrowPercent(), 75);
  EXPECT_EQ(r->GetDuplicates(), dupIgnore);
  EXPECT_EQ(r->GetCaseSensitivity(), csCaseSensitive);
  EXPECT_TRUE(r->GetSorted());
  EXPECT_TRUE(r->GetNullValues().empty());
}

TEST(VariantListRecord, RefusedRecordsLeaveTheListAsItWas) {
  // Capacity, GrowPercent, Count.
  const std::string settings = "00 01 01 00 00 00 00 00 ";
  struct Row {
    std::string body;
    std::string error;
  };
  // Each body is wrong at one field: an unknown version, a negative null-value count, a negative
  // capacity, count or grow percent, or a count above the capacity.
  const Row rows[] = {
      {"01 01 01 00", "unknown IList stream version: 1"},
      {"FF", "unknown IList stream version: -1"},
      {"00 01 01 00 FF FF FF FF", "null-value count is negative"},
      {settings + "01 00 00 00 32 00 00 00 02 00 00 00", "count (2) is above the capacity (1)"},
      {settings + "FF FF FF FF 32 00 00 00 00 00 00 00", "capacity is negative"},
      {settings + "00 00 00 00 32 00 00 00 FF FF FF FF", "count is negative"},
      {settings + "00 00 00 00 F6 FF FF FF 00 00 00 00", "GrowPercent is negative"},
  };
  for (const Row& r : rows) {
    // The target holds [1, 2] with capacity 2, and both must be unchanged after each refused read.
    // Every check must therefore come before the list is altered.
    Ref<IList> l = ListOf({1, 2});
    Buffer b(H(r.body));
    auto reader = b.Reader();
    // ReadObject is called directly on the existing list with tagging off, so the buffer holds
    // only the body, without the persist-name head.
    reader->SetTagged(false);
    EXPECT_EQ(Raised([&] { Query<IPersistObject>(l)->ReadObject(*reader); }),
              "EvxTypedStream: vxList.TVariantList.ReadObject: " + r.error);
    EXPECT_EQ(l->GetIntegers(), (Ints{1, 2}));
    EXPECT_EQ(l->GetCapacity(), 2);
  }
}

TEST(VariantListRecord, DeclaredSizesCostNothingUntilTheInputDelivers) {
  // A capacity of 2^31 - 1 with one item: loaded as a number.
  Buffer big(H(kListHead + "00 01 01 00 00 00 00 00 FF FF FF 7F 32 00 00 00 01 00 00 00 04 05 00 00 00"));
  // The record loads even though its declared capacity is INT32_MAX, and that capacity is reported
  // as declared.
  Ref<IList> l = Query<IList>(big.Reader()->ReadObject());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->GetCapacity(), INT32_MAX);
  EXPECT_EQ(l->GetIntegers(), (Ints{5}));
  EXPECT_TRUE(l->GetNullValues().empty());  // a record without null values loads
  // The new item fits within the declared capacity, so the capacity stays INT32_MAX.
  l->Add(6);
  EXPECT_EQ(l->GetCount(), 2);
  EXPECT_EQ(l->GetCapacity(), INT32_MAX);

  // Counts far beyond the input run out of input.
  for (const std::string body : {"00 01 01 00 FF FF FF 7F 16", "00 01 01 00 00 00 00 00 FF FF FF 7F 32 00 00 00 "
                                                                "FF FF FF 7F 16"}) {
    // Following the field order above, the first body declares 2^31 - 1 null values and the second
    // 2^31 - 1 items. Both must end in an EReadError once the input runs out.
    Buffer b(H(kListHead + body));
    const std::string raised = Raised([&] { b.Reader()->ReadObject(); });
    // rfind from position 0 checks that the text starts with the prefix.
    EXPECT_EQ(raised.rfind("EReadError: ", 0), 0u) << raised;
  }
}

// ---- Vector iterator ----------------------------------------------------------------------------

TEST(VectorIterator, WritesTheRestAndReadsBackIntoANewList) {
  Ref<IIterator> it = NewVectorIterator(ListOf({1, 2, 3}));
  // After one Next, the iterator stands on 2.
  it->Next();
  Buffer b;
  // Writing stores only the items from the current one to the end and consumes them, leaving the
  // iterator at Eof.
  b.Writer()->WriteInterface(it.get());
  EXPECT_EQ(Hex(b.Data()), Hex(H("13 0C 11 'vx.VectorIterator' 04 02 00 00 00 04 03 00 00 00 17")));
  EXPECT_TRUE(it->Eof());

  // Reading back yields an iterator positioned on the first written item.
  Ref<IIterator> back = Query<IIterator>(b.Reader()->ReadObject());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Value(), Variant(2));
  std::vector<Variant> seen;
  for (const Variant& v : Items(back)) seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<Variant>{Variant(2), Variant(3)}));

  // A record with no items reads as an iterator already at Eof.
  Buffer none(H("13 0C 11 'vx.VectorIterator' 17"));
  EXPECT_TRUE(Query<IIterator>(none.Reader()->ReadObject())->Eof());
}

TEST(VectorIterator, ReadsIntoAListThatAcceptsDuplicates) {
  // The new list accepts duplicates: "A" and "a" both stay.
  Buffer b(H("13 0C 11 'vx.VectorIterator' 0C 01 'A' 0C 01 'a' 17"));
  Ref<IIterator> it = Query<IIterator>(b.Reader()->ReadObject());
  ASSERT_TRUE(it);
  EXPECT_EQ(JoinIterator(it.get(), ",", false), "A,a");
}

TEST(VectorIterator, WalksAnyVectorAndEnds) {
  Ref<IIntfList> intfs = NewIntfList();
  // A nil interface item is yielded as a Variant of type varUnknown.
  intfs->Add(nullptr);
  Ref<IIterator> overIntfs = NewVectorIterator(intfs);
  EXPECT_EQ(overIntfs->Value().Type(), varUnknown);
  // GetIterator returns the iterator itself.
  EXPECT_TRUE(SameIdentity(overIntfs->GetIterator(), overIntfs));
  overIntfs->Next();
  EXPECT_TRUE(overIntfs->Eof());

  Ref<IIterator> empty = NewVectorIterator(NewVariantList(csCaseSensitive));
  EXPECT_TRUE(empty->Eof());
  const std::vector<std::pair<std::function<void()>, const char*>> errors = {
      {[&] { empty->Next(); }, "vxList.TVectorIterator.Next: iterator is already at EOF"},
      {[&] { empty->Value(); }, "vxList.TVectorIterator.Value: iterator is already at EOF"},
      {[&] { NewVectorIterator(nullptr); }, "vxList.TVectorIterator.Create: paramter \"Vector\" is nil"},
  };
  for (const auto& [op, message] : errors) EXPECT_EQ(Raised(op), Validation(message));

  // The count is read at every step: items added behind the current one are visited.
  Ref<IList> l = ListOf({1});
  Ref<IIterator> it = NewVectorIterator(l);
  // An item added after the iterator was created, but before walking, is still visited.
  l->Add(2);
  EXPECT_EQ(JoinIterator(it.get(), ",", false), "1,2");
}

}  // namespace
