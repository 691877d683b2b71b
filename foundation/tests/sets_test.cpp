/*
 * Tests hash sets of Variant members and sets of interfaces. They cover membership, bucket order,
 * in-place algebra that returns the set itself, enumeration that drops members whose keep flag is
 * cleared, settings carried over to clones, the persisted record and the records it refuses, and
 * two threads running opposite operations. Helpers build sets from integer lists and compare
 * sorted contents, because iteration follows bucket order. TItem gives interface sets members that
 * compare by number and can be persisted once registered under "test.SetItem".
 */
#include "vx/Sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "map_test_util.h"
#include "typed_test_util.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"

using namespace vx;
using vxtest::Buffer;
using vxtest::H;
using vxtest::Hex;
using vxtest::I;
using vxtest::Raised;
using vxtest::S;
using vxtest::Texts;

namespace {

using Ints = std::vector<int32_t>;

// Fills a new set through the integer-span Union. ts picks whether the set takes a lock.
Ref<ISet> IntSet(const Ints& members, TThreadSafety ts = tsNotThreadSafe) {
  Ref<ISet> s = NewHashSet(ts);
  s->Union(std::span<const int32_t>(members));
  return s;
}

// The members in ascending order (iteration order is the map's bucket order).
Ints Sorted(const Ref<ISet>& s) {
  // GetIntegers raises when any member is not an integer (see MembersInBucketOrder), so only pass
  // sets built from integers.
  Ints out = s->GetIntegers();
  std::sort(out.begin(), out.end());
  return out;
}

// A persistable object that hashes and compares by its number.
class TItem : public TIdentityObject, public virtual IPersistObject, public virtual IHashable {
 public:
  // The hash is N itself, and Equals matches any other TItem with the same N. A freshly made
  // TItem(4) therefore finds a stored TItem(4).
  explicit TItem(int32_t n = 0) : N(n) {}
  void WriteObject(ITypedOutputStream& s) override { s.WriteLongInt(N); }
  void ReadObject(ITypedInputStream& s) override { N = s.ReadLongInt(); }
  // Must match the name registered in SetRecordOfItems::SetUp, or reading a set of items back
  // cannot rebuild its members.
  std::string_view GetPersistName() override { return "test.SetItem"; }
  uint32_t GetHashCode() override { return static_cast<uint32_t>(N); }
  bool Equals(IInterface* other) override {
    auto* o = dynamic_cast<TItem*>(other);
    return o && o->N == N;
  }
  int32_t N;
};

// An object compared by identity.
class TPlain : public TInterfacedObject {};

// The reference dynamic_cast throws std::bad_cast when the member is not a TItem, so call it only
// on sets of items.
int32_t NumberOf(const Ref<IInterface>& i) { return dynamic_cast<TItem&>(*i).N; }

Ints Numbers(const std::vector<Ref<IInterface>>& items) {
  Ints out;
  for (const auto& i : items) out.push_back(NumberOf(i));
  std::sort(out.begin(), out.end());
  return out;
}

Ints Numbers(const Ref<IIntfSet>& s) {
  std::vector<Ref<IInterface>> items;
  // Collects through the enumerator, then sorts, since bucket order is not numeric order.
  for (const Ref<IInterface>& i : s->GetEnumerator()) items.push_back(i);
  return Numbers(items);
}

std::vector<Ref<IInterface>> Items(const Ints& numbers) {
  std::vector<Ref<IInterface>> out;
  for (int32_t n : numbers) out.push_back(MakeRef<TItem>(n));
  return out;
}

// The temporary vector from Items lives until the end of the full expression, which covers the
// IntfSetOf call.
Ref<IIntfSet> ItemSet(const Ints& numbers) { return IntfSetOf(std::span<const Ref<IInterface>>(Items(numbers))); }

// ---- Membership ---------------------------------------------------------------------------------

TEST(HashSet, Membership) {
  auto s = NewHashSet(tsNotThreadSafe);
  s->Add(I(1));
  s->Add(I(1));
  s->Add(S("a"));
  s->SetIncluded(I(2), true);
  // The three members are 1, "a" and 2. The second Add(1) changes nothing.
  EXPECT_EQ(s->GetCount(), 3) << "a member added twice is held once";
  EXPECT_TRUE(s->Contains(I(2)));
  EXPECT_TRUE(s->GetIncluded(S("a")));
  EXPECT_FALSE(s->Contains(S("A"))) << "case-sensitive";
  // Text "1" and integer 1 are different members.
  EXPECT_FALSE(s->Contains(S("1"))) << "members compare strictly";
  EXPECT_TRUE(s->Remove(I(1)));
  EXPECT_FALSE(s->Remove(I(1)));
  s->SetIncluded(I(2), false);
  // Excluding a value that was never a member is a no-op and does not raise.
  s->SetIncluded(I(9), false);
  EXPECT_EQ(Texts(s->GetKeys()), std::vector<std::string>{"a"});
  s->Clear();
  EXPECT_EQ(s->GetCount(), 0);
}

TEST(HashSet, MembersInBucketOrder) {
  // Text hashes as the CRC-32 of its UTF-16LE form, modulo 31 buckets: HEAD 0, GET 21, POST and
  // DELETE 30 (the newer first).
  auto s = NewHashSet(tsNotThreadSafe);
  // Insertion order differs from the expected order on purpose, so the test really checks bucket
  // order.
  for (const char* m : {"GET", "POST", "HEAD", "DELETE"}) s->Add(S(m));
  const std::vector<std::string> order{"HEAD", "GET", "DELETE", "POST"};
  EXPECT_EQ(Texts(s->GetKeys()), order);
  EXPECT_EQ(s->GetStrings(), order);
  EXPECT_EQ(Texts(s->GetList()->GetValues()), order);
  std::vector<Variant> walked;
  for (const Variant& m : s->GetEnumerator()) walked.push_back(m);
  EXPECT_EQ(Texts(walked), order);
  EXPECT_EQ(s->Join(", ", false), "HEAD, GET, DELETE, POST");
  // Each member is wrapped in the given opening and closing quotes.
  EXPECT_EQ(s->Join(",", false, "'", "'", "''"), "'HEAD','GET','DELETE','POST'");
  // "EConvertError:" is 14 characters, so only the exception class is compared.
  EXPECT_EQ(Raised([&] { s->GetIntegers(); }).substr(0, 14), "EConvertError:");
}

// ---- Algebra ------------------------------------------------------------------------------------

enum class Operand { Set, Self, IntArray, VariantArray, ThreadSafeSet };

TEST(HashSet, AlgebraTable) {
  struct Row {
    const char* name;
    Ints a;
    std::function<Ref<ISet>(const Ref<ISet>&, Operand, const Ints&)> op;
    Operand kind;
    Ints b;
    Ints expected;
  };
  // Self hands the set its own reference, to test an operation against itself. ThreadSafeSet gives
  // the other operand a lock of its own.
  auto other = [](const Ref<ISet>& a, Operand kind, const Ints& b) -> Ref<ISet> {
    if (kind == Operand::Self) return a;
    return IntSet(b, kind == Operand::ThreadSafeSet ? tsThreadSafe : tsNotThreadSafe);
  };
  auto variants = [](const Ints& b) {
    std::vector<Variant> v;
    for (int32_t n : b) v.push_back(I(n));
    return v;
  };
  auto intersect = [&](const Ref<ISet>& a, Operand kind, const Ints& b) {
    if (kind == Operand::IntArray) return a->Intersect(std::span<const int32_t>(b));
    if (kind == Operand::VariantArray) return a->Intersect(std::span<const Variant>(variants(b)));
    return a->Intersect(other(a, kind, b));
  };
  auto unite = [&](const Ref<ISet>& a, Operand kind, const Ints& b) {
    if (kind == Operand::IntArray) return a->Union(std::span<const int32_t>(b));
    if (kind == Operand::VariantArray) return a->Union(std::span<const Variant>(variants(b)));
    return a->Union(other(a, kind, b));
  };
  auto subtract = [&](const Ref<ISet>& a, Operand kind, const Ints& b) {
    if (kind == Operand::IntArray) return a->Subtract(std::span<const int32_t>(b));
    if (kind == Operand::VariantArray) return a->Subtract(std::span<const Variant>(variants(b)));
    return a->Subtract(other(a, kind, b));
  };
  const Row rows[] = {
      {"intersect", {1, 2, 3, 4}, intersect, Operand::Set, {2, 4, 6}, {2, 4}},
      {"intersect disjoint", {1, 2}, intersect, Operand::Set, {3}, {}},
      {"intersect empty", {1, 2}, intersect, Operand::Set, {}, {}},
      {"intersect self", {1, 2}, intersect, Operand::Self, {}, {1, 2}},
      {"intersect ints", {1, 2, 3}, intersect, Operand::IntArray, {3, 1, 9}, {1, 3}},
      {"intersect variants", {1, 2, 3}, intersect, Operand::VariantArray, {2}, {2}},
      {"intersect locked", {1, 2, 3}, intersect, Operand::ThreadSafeSet, {3}, {3}},
      {"union", {1, 2}, unite, Operand::Set, {2, 3}, {1, 2, 3}},
      {"union empty", {}, unite, Operand::Set, {5}, {5}},
      {"union self", {1, 2}, unite, Operand::Self, {}, {1, 2}},
      {"union ints", {1}, unite, Operand::IntArray, {1, 7, 7}, {1, 7}},
      {"union variants", {1}, unite, Operand::VariantArray, {4}, {1, 4}},
      {"union locked", {1}, unite, Operand::ThreadSafeSet, {2}, {1, 2}},
      {"subtract", {1, 2, 3}, subtract, Operand::Set, {2, 5}, {1, 3}},
      {"subtract all", {1, 2}, subtract, Operand::Set, {1, 2}, {}},
      {"subtract self", {1, 2}, subtract, Operand::Self, {}, {}},
      {"subtract ints", {1, 2, 3}, subtract, Operand::IntArray, {3, 4}, {1, 2}},
      {"subtract variants", {1, 2, 3}, subtract, Operand::VariantArray, {1}, {2, 3}},
      {"subtract locked", {1, 2, 3}, subtract, Operand::ThreadSafeSet, {1}, {2, 3}},
  };
  for (const Row& r : rows) {
    // a is always thread-safe, so the Self rows run with both operands under the same lock.
    auto a = IntSet(r.a, tsThreadSafe);
    auto result = r.op(a, r.kind, r.b);
    // Every form works in place and returns the set itself, which allows chaining.
    EXPECT_EQ(result.get(), a.get()) << r.name << ": the set itself";
    // Worked rows: intersecting {1,2,3} with ints {3,1,9} keeps {1,3}, and union with {1,7,7} adds
    // 7 once.
    EXPECT_EQ(Sorted(a), r.expected) << r.name;
  }
}

TEST(HashSet, IsSubsetOf) {
  struct Row {
    Ints a;
    Ints b;
    bool subset;
  } rows[] = {
      {{}, {}, true}, {{}, {1}, true}, {{1, 2}, {1, 2, 3}, true}, {{1, 2}, {2, 3}, false}, {{1}, {}, false},
  };
  for (const Row& r : rows) {
    auto a = IntSet(r.a);
    EXPECT_EQ(a->IsSubsetOf(IntSet(r.b)), r.subset) << ::testing::PrintToString(r.a);
    // IsSubsetOf only asks. It must not remove members.
    EXPECT_EQ(Sorted(a), r.a) << "no member is dropped";
  }
  auto a = IntSet({1, 2});
  EXPECT_TRUE(a->IsSubsetOf(a));
}

TEST(HashSet, OtherSetMissing) {
  auto s = IntSet({1});
  // The message starts with the set's name. Before SetName that name is "Set".
  EXPECT_EQ(Raised([&] { s->Union(Ref<ISet>()); }),
            "EvxValidation: Set: vxSet.THashSet.Union: parameter \"Other\" is nil");
  s->SetName("Tabs");
  EXPECT_EQ(Raised([&] { s->IsSubsetOf(Ref<ISet>()); }),
            "EvxValidation: Tabs: vxSet.THashSet.IsSubsetOf: parameter \"Other\" is nil");
}

// A case-insensitive set meets arrays: Union and Subtract go through its own map, Intersect through
// a case-sensitive set made of the array.
TEST(HashSet, ArrayFormsAndLetterCase) {
  auto s = NewHashSet(tsNotThreadSafe);
  s->SetCaseSensitivity(csCaseInsensitive);
  const std::vector<AnsiString> lower{"abc", "def"};
  // Three strings fold to two members under case-insensitive comparison.
  s->Union(std::vector<AnsiString>{"ABC", "DEF", "abc"});
  EXPECT_EQ(s->GetCount(), 2);
  EXPECT_TRUE(s->Contains(S("Abc")));
  s->Subtract(std::vector<AnsiString>{"def"});
  // The member keeps the spelling of its first insert, "ABC", even after "abc" was added.
  EXPECT_EQ(s->GetStrings(), std::vector<AnsiString>{"ABC"});
  s->Intersect(std::span<const AnsiString>(lower));
  EXPECT_EQ(s->GetCount(), 0) << "\"ABC\" is not in the case-sensitive set of the array";

  // Integers enter as Integer values, strings as 8-bit strings.
  auto t = NewHashSet(tsNotThreadSafe);
  t->Union(std::vector<int32_t>{5});
  t->Union(std::vector<AnsiString>{"x"});
  // The order of the two keys is not fixed here, so either position may hold the integer.
  EXPECT_TRUE(t->GetKeys()[0].Is<int32_t>() || t->GetKeys()[1].Is<int32_t>());
  EXPECT_TRUE(t->Contains(Variant(AnsiString("x"))));
  // The 8-bit and UTF-16 forms of "x" find the same member.
  EXPECT_TRUE(t->Contains(Variant(u"x"))) << "8-bit and wide text of the same characters are one key";
}

// ---- Enumerate ----------------------------------------------------------------------------------

TEST(HashSet, EnumerateDropsWhatTheCallbackDoesNotKeep) {
  auto s = IntSet({1, 2, 3, 4, 5, 6});
  Ints seen;
  Variant param;
  s->Enumerate(
      [&](const Variant& m, const Variant& p, bool& keep) {
        // keep must start true on every call, so a callback that leaves it alone keeps the member.
        EXPECT_TRUE(keep) << "Keep starts true";
        seen.push_back(VarToInt32(m));
        param = p;
        // Clearing keep for odd numbers leaves {2, 4, 6}.
        keep = VarToInt32(m) % 2 == 0;
      },
      S("even"));
  EXPECT_EQ(seen, (Ints{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(VarToAnsi(param), "even");
  EXPECT_EQ(Sorted(s), (Ints{2, 4, 6}));

  // Without a parameter, the callback receives an empty Variant.
  s->Enumerate([](const Variant&, const Variant& p, bool& keep) {
    EXPECT_TRUE(p.IsEmpty());
    keep = false;
  });
  EXPECT_EQ(s->GetCount(), 0);
  // Emptying the set through Enumerate leaves the bucket count at the default 31.
  EXPECT_EQ(s->GetCapacity(), 31);
}

TEST(HashSet, EnumerateErrors) {
  auto s = IntSet({1, 2, 3}, tsThreadSafe);
  EXPECT_EQ(Raised([&] { s->Enumerate(nullptr); }),
            "EvxValidation: Map: vxSet.THashSet.Enumerate: parameter \"EnumProc\" is nil");
  s->SetName("Handles");
  EXPECT_EQ(Raised([&] { s->Enumerate(nullptr, I(1)); }),
            "EvxValidation: Handles: vxSet.THashSet.Enumerate: parameter \"EnumProc\" is nil");

  // A callback error ends the walk; what was dropped stays dropped and the lock is free again.
  int calls = 0;
  EXPECT_EQ(Raised([&] {
              s->Enumerate([&](const Variant&, const Variant&, bool& keep) {
                // The first call drops its member. The second throws before touching keep, so that
                // member stays, leaving 3 - 1 = 2.
                if (++calls == 2) throw EvxValidation("stop");
                keep = false;
              });
            }),
            "EvxValidation: stop");
  EXPECT_EQ(s->GetCount(), 2);
  // The join would hang if the failed Enumerate had left the lock held, so finishing shows it was
  // released.
  std::thread([&] { s->Add(I(7)); }).join();
  EXPECT_EQ(s->GetCount(), 3);
}

// ---- Settings, copies, factories ----------------------------------------------------------------

TEST(HashSet, SettingsAndCopies) {
  auto s = NewHashSet(tsNotThreadSafe);
  EXPECT_FALSE(s->IsThreadSafe());
  // Lock is refused on a set that was made without thread safety.
  EXPECT_EQ(Raised([&] { s->Lock(); }), "EvxValidation: vxMap.THashMap.Lock: Map is not threadsafe");
  // "[name]" in the message is replaced by the set's name, in either letter case (see "[Name]"
  // below).
  EXPECT_EQ(s->CreateError("[name] is full").Message(), "Set is full");
  s->SetName("Ids");
  EXPECT_EQ(s->CreateErrorFmt("[Name] holds %d", 3).Message(), "Ids holds 3");
  s->MakeThreadSafe();
  s->SetCaseSensitivity(csCaseInsensitive);
  s->SetAutoResize(false);
  // 50 reads back as 53 in the copies, the next prime at or above the request, matching
  // NextPrime(1) = 2 further down.
  s->SetInitialCapacity(50);
  s->Union(std::vector<AnsiString>{"a", "b"});

  auto empty = s->CloneEmpty();
  auto copy = s->Clone();
  for (const Ref<ISet>& c : {empty, copy}) {
    EXPECT_TRUE(c->IsThreadSafe());
    EXPECT_EQ(c->GetCaseSensitivity(), csCaseInsensitive);
    EXPECT_FALSE(c->GetAutoResize());
    EXPECT_EQ(c->GetInitialCapacity(), 53);
    // Clones keep thread safety, case sensitivity, auto-resize and capacity, but not the name.
    EXPECT_EQ(c->GetName(), "");
  }
  EXPECT_EQ(empty->GetCount(), 0);
  EXPECT_TRUE(copy->Contains(S("A")));
  copy->SetIncluded(S("a"), false);
  EXPECT_EQ(copy->GetCount(), 1) << "the copy's null value is false again";
  // Changing the copy leaves the original's two members in place.
  EXPECT_EQ(s->GetCount(), 2);
}

TEST(HashSet, SetOfBucketCounts) {
  std::vector<int32_t> hundred(100);
  for (int32_t i = 0; i < 100; ++i) hundred[static_cast<size_t>(i)] = i;
  struct Row {
    size_t length;
    int32_t buckets;
  } rows[] = {{0, 31}, {5, 5}, {37, 37}, {100, 37}};
  for (const Row& r : rows) {
    auto s = SetOf(std::span<const int32_t>(hundred.data(), r.length));
    EXPECT_EQ(s->GetCapacity(), r.buckets) << r.length;
    EXPECT_EQ(s->GetCount(), static_cast<int32_t>(r.length));
    EXPECT_FALSE(s->IsThreadSafe());
  }
  const std::vector<Variant> variants{I(1), S("a"), I(1)};
  // The duplicate I(1) counts once, giving 2 members.
  EXPECT_EQ(SetOf(std::span<const Variant>(variants))->GetCount(), 2);
  EXPECT_EQ(SetOf(std::vector<AnsiString>{"x", "y"})->GetCaseSensitivity(), csCaseSensitive);
}

// ---- Interface sets -----------------------------------------------------------------------------

TEST(IntfSet, MembersByIdentityOrByIHashable) {
  auto s = NewIntfSet(tsNotThreadSafe);
  Ref<IInterface> plain = MakeRef<TPlain>();
  s->Add(plain);
  s->Add(plain);
  s->Add(MakeRef<TItem>(4));
  // A null interface is an ordinary member. The count of 3 covers plain, TItem(4) and null.
  s->SetIncluded(Ref<IInterface>(), true);
  EXPECT_EQ(s->GetCount(), 3);
  EXPECT_TRUE(s->Contains(plain));
  // TPlain compares by identity, so a second TPlain is a different member.
  EXPECT_FALSE(s->Contains(MakeRef<TPlain>()));
  EXPECT_TRUE(s->GetIncluded(MakeRef<TItem>(4))) << "an equal object";
  EXPECT_TRUE(s->Contains(Ref<IInterface>()));
  EXPECT_TRUE(s->Remove(MakeRef<TItem>(4)));
  EXPECT_FALSE(s->Remove(MakeRef<TItem>(4)));
  s->SetIncluded(plain, false);
  // After removing TItem(4) and plain, only the null member remains.
  EXPECT_EQ(s->GetCount(), 1);
}

TEST(IntfSet, AlgebraWithSetsListsAndArrays) {
  auto list = [](const Ints& n) {
    Ref<IIntfList> l = NewIntfList();
    for (const auto& i : Items(n)) l->Add(i);
    return l;
  };
  auto s = ItemSet({1, 2, 3, 4, 5});
  // Item 5 is not in the other set, so it is dropped, and the call returns s itself.
  EXPECT_EQ(s->Intersect(ItemSet({1, 2, 3, 4, 9})).get(), s.get());
  EXPECT_EQ(Numbers(s), (Ints{1, 2, 3, 4}));
  s->Intersect(list({1, 2, 3}));
  EXPECT_EQ(Numbers(s), (Ints{1, 2, 3}));
  s->Intersect(std::span<const Ref<IInterface>>(Items({2, 3})));
  EXPECT_EQ(Numbers(s), (Ints{2, 3}));
  // Merge takes a list. Item 2 is already present, so only 8 is new.
  s->Union(ItemSet({7}))->Merge(list({8, 2}))->Union(std::span<const Ref<IInterface>>(Items({9})));
  EXPECT_EQ(Numbers(s), (Ints{2, 3, 7, 8, 9}));
  s->Subtract(ItemSet({7}))->Subtract(list({8}))->Subtract(std::span<const Ref<IInterface>>(Items({9})));
  EXPECT_EQ(Numbers(s), (Ints{2, 3}));
  EXPECT_TRUE(ItemSet({3})->IsSubsetOf(s));
  EXPECT_FALSE(ItemSet({3, 4})->IsSubsetOf(s));
  EXPECT_TRUE(s->IsSubsetOf(s));
  // Intersecting with itself keeps everything, while subtracting itself empties the set.
  s->Intersect(s);
  EXPECT_EQ(s->GetCount(), 2);
  s->Subtract(s);
  EXPECT_EQ(s->GetCount(), 0);

  EXPECT_EQ(Numbers(IntfSetOf(list({5, 6, 5}))), (Ints{5, 6}));
  // A list of one item gives 2 buckets.
  EXPECT_EQ(IntfSetOf(list({5}))->GetCapacity(), 2) << "NextPrime(1)";
  EXPECT_EQ(Raised([] { IntfSetOf(Ref<IIntfList>()); }), "EvxValidation: vxSet.IntfSetOf: parameter \"Values\" is nil");
  // Merge names its parameter "Keys", unlike Subtract and Union.
  EXPECT_EQ(Raised([&] { s->Merge(nullptr); }), "EvxValidation: Set: vxSet.TIntfSet.Merge: parameter \"Keys\" is nil");
  EXPECT_EQ(Raised([&] { s->Subtract(Ref<IIntfList>()); }),
            "EvxValidation: Set: vxSet.TIntfSet.Subtract: parameter \"Values\" is nil");
  EXPECT_EQ(Raised([&] { s->Union(Ref<IIntfSet>()); }),
            "EvxValidation: Set: vxSet.TIntfSet.Union: parameter \"Other\" is nil");
}

TEST(IntfSet, EnumerateToListAndIterator) {
  auto s = ItemSet({1, 2, 3});
  Ints seen;
  s->Enumerate(
      [&](const Ref<IInterface>& m, const Variant& p, bool& keep) {
        // Multiplying by the parameter 10 shows it reached every call.
        seen.push_back(NumberOf(m) * VarToInt32(p));
        keep = NumberOf(m) != 2;
      },
      I(10));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (Ints{10, 20, 30})) << "the parameter reaches the callback";
  EXPECT_EQ(Numbers(s), (Ints{1, 3}));
  EXPECT_EQ(Raised([&] { s->Enumerate(nullptr); }),
            "EvxValidation: Map: vxSet.TIntfSet.Enumerate: parameter \"EnumProc\" is nil");

  Ref<IIntfList> old = NewIntfList();
  old->Add(MakeRef<TItem>(99));
  // ToList fills and returns the list it is given, after removing item 99.
  EXPECT_EQ(s->ToList(old).get(), old.get());
  std::vector<Ref<IInterface>> listed;
  for (const Ref<IInterface>& i : IntfItems(old)) listed.push_back(i);
  EXPECT_EQ(Numbers(listed), (Ints{1, 3})) << "the given list is cleared first";
  EXPECT_EQ(s->ToList()->GetCount(), 2);
  Ref<IIntfList> typed = NewIntfList(IIdentity::IID);
  s->Add(MakeRef<TPlain>());
  // Adding a TPlain makes ToList raise from the list's type check on the typed list.
  EXPECT_EQ(Raised([&] { s->ToList(typed); }).substr(0, 38), "EvxValidation: vxList.TIntfList.CheckT");

  auto it = ItemSet({4})->GetIterator();
  EXPECT_EQ(NumberOf(it->IntfValue()), 4);
  EXPECT_EQ(NumberOf(it->Value().Intf()), 4);
  // Asking the iterator for a nested iterator raises EAbort.
  EXPECT_EQ(Raised([&] { it->GetIterator(); }), "EAbort: Operation aborted");
  EXPECT_EQ(Raised([&] { it->GetIntfIterator(); }), "EAbort: Operation aborted");
  it->Next();
  // One Next past the only member reaches Eof.
  EXPECT_TRUE(it->Eof());
}

// ---- Records ------------------------------------------------------------------------------------

// The record of the inner map, version 5: dupIgnore, case-sensitive, AutoResize, 31 buckets, no
// Name, the null values [false], then each member with true in bucket order (see MembersInBucketOrder).
TEST(SetRecord, Golden) {
  auto s = NewHashSet(tsNotThreadSafe);
  for (const char* m : {"GET", "POST", "HEAD", "DELETE"}) s->Add(S(m));
  Buffer b;
  WriteObject(s.get(), b.Stream().get());
  EXPECT_EQ(Hex(b.Data()), Hex(H("13 0C0A'vx.HashSet' 05 00 01 01 1F000000 0C00 01000000 00 1F000000 04000000"
                                 " 0C04'HEAD' 01 0C03'GET' 01 0C06'DELETE' 01 0C04'POST' 01")));
  Buffer e;
  WriteObject(NewIntfSet(tsNotThreadSafe).get(), e.Stream().get());
  // With no members, the record ends in a zero member count.
  EXPECT_EQ(Hex(e.Data()), Hex(H("13 0C0E'vx.IntfHashSet' 05 00 01 01 1F000000 0C00 01000000 00 1F000000 00000000")));
}

Ref<IPersistObject> RoundTrip(IInterface* obj) {
  Buffer b;
  WriteObject(obj, b.Stream().get());
  // Rewind, because ReadObject reads from the current position.
  b.Stream()->SetPosition(0);
  return ReadObject(b.Stream().get());
}

// Registers the test item class for one test; TearDown removes it even when an assertion failed.
class SetRecordOfItems : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory lets ReadObject rebuild TItem members by their persist name.
    PersistManager()->RegisterObjectProc("test.SetItem", [] { return Ref<IPersistObject>(MakeRef<TItem>()); });
  }
  // Runs after every test, even a failed one, so the registration never leaks into later tests.
  void TearDown() override { PersistManager()->UnregisterObject("test.SetItem"); }
};

TEST_F(SetRecordOfItems, RoundTrip) {
  auto s = IntSet({3, 1, 40}, tsThreadSafe);
  s->Add(S("x"));
  s->SetName("Sockets");
  auto r = Query<ISet>(RoundTrip(s.get()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetCount(), 4);
  // The key order read back matches the written set's.
  EXPECT_EQ(Texts(r->GetKeys()), Texts(s->GetKeys()));
  EXPECT_EQ(r->GetName(), "Sockets");
  // Thread safety is not kept in the record. The set comes back without a lock.
  EXPECT_FALSE(r->IsThreadSafe());
  r->SetIncluded(I(3), false);
  EXPECT_FALSE(r->Contains(I(3))) << "the null value false came back";

  auto items = ItemSet({5, 6});
  // A null member must survive the round trip, as the checks below confirm.
  items->Add(Ref<IInterface>());
  auto ri = Query<IIntfSet>(RoundTrip(items.get()));
  ASSERT_TRUE(ri);
  EXPECT_EQ(ri->GetCount(), 3);
  EXPECT_TRUE(ri->Contains(MakeRef<TItem>(6)));
  EXPECT_TRUE(ri->Contains(Ref<IInterface>()));
  ri->SetIncluded(MakeRef<TItem>(5), false);
  EXPECT_EQ(ri->GetCount(), 2);
}

// A map record that is not a set's is refused; the set is left empty and still a set.
TEST(SetRecord, RefusesRecordsOfOtherMaps) {
  const std::string head = "05 00 01 01 1F000000 0C00 ";
  struct Case {
    bool intf;
    std::string record;
    const char* error;
  } cases[] = {
      {false, "05 01 01 01 1F000000 0C00 01000000 00 1F000000 00000000",
       "vxSet.THashSet.ReadObject: invalid duplicates value: 1"},
      {false, head + "00000000 1F000000 00000000", "vxSet.THashSet.ReadObject: invalid null values"},
      {false, head + "02000000 00 15 1F000000 00000000", "vxSet.THashSet.ReadObject: invalid null values"},
      {false, head + "01000000 01 1F000000 00000000", "vxSet.THashSet.ReadObject: invalid null values"},
      {false, head + "01000000 00 1F000000 01000000 04 01000000 04 01000000",
       "vxSet.THashSet.ReadObject: invalid member value"},
      {false, head + "01000000 00 1F000000 01000000 04 01000000 00", "vxSet.THashSet.ReadObject: invalid member value"},
      {true, head + "01000000 00 1F000000 01000000 04 01000000 01",
       "vxSet.TIntfSet.ReadObject: member is not an interface"},
  };
  for (const Case& c : cases) {
    // The integer case starts with {1,2}, so each failed read also shows the set was emptied
    // first.
    Ref<IInterface> set = c.intf ? Ref<IInterface>(NewIntfSet(tsNotThreadSafe)) : Ref<IInterface>(IntSet({1, 2}));
    Buffer b(H(c.record));
    auto r = b.Reader();
    // The records are given without type tags, so the reader is switched to untagged mode.
    r->SetTagged(false);
    EXPECT_EQ(Raised([&] { GetPersist(set.get())->ReadObject(*r); }), std::string("EvxValidation: Set: ") + c.error)
        << c.record;
    // After a refused record the set is empty and still acts as a set: excluding removes, and a
    // repeated Add is held once.
    if (auto s = Query<ISet>(set)) {
      EXPECT_EQ(s->GetCount(), 0) << c.record;
      s->Add(I(1));
      s->SetIncluded(I(1), false);
      EXPECT_EQ(s->GetCount(), 0) << c.record;
      s->Add(I(1));
      s->Add(I(1));
      EXPECT_EQ(s->GetCount(), 1) << c.record;
    }
  }
  // The map's own refusals pass through, named as the map names itself.
  auto s = IntSet({1});
  // The version is checked first and its error passes through unchanged.
  Buffer b(H("07"));
  auto r = b.Reader();
  r->SetTagged(false);
  EXPECT_EQ(Raised([&] { GetPersist(s.get())->ReadObject(*r); }),
            "EvxValidation: Map: vxMap.THashMap.ReadObject: unknown stream version: 7");
  // The set is emptied even when reading fails at the version.
  EXPECT_EQ(s->GetCount(), 0);
}

// ---- Two threads --------------------------------------------------------------------------------

// Two threads run A.op(B) and B.op(A) on thread-safe sets: both sets' locks are taken in one order,
// so neither waits for the other for ever.
TEST(HashSet, OppositeOperationsOnTwoSetsFinish) {
  auto a = IntSet({1, 2, 3}, tsThreadSafe);
  auto b = IntSet({3, 4, 5}, tsThreadSafe);
  auto work = [](const Ref<ISet>& x, const Ref<ISet>& y) {
    for (int i = 0; i < 2000; ++i) {
      x->Union(y);
      x->IsSubsetOf(y);
      x->Intersect(y);
      // Members only ever come from 1 to 5, so the count bound is loose. The real check is that
      // both joins return.
      x->Subtract(std::vector<int32_t>{i % 7});
    }
  };
  // std::thread copies the Refs, so both sets stay alive while the threads run.
  std::thread t1(work, a, b);
  std::thread t2(work, b, a);
  t1.join();
  t2.join();
  EXPECT_LE(a->GetCount(), 7);
}

TEST(IntfSet, OppositeOperationsOnTwoSetsFinish) {
  auto a = ItemSet({1, 2});
  auto b = ItemSet({2, 3});
  // ItemSet builds a set without a lock, so thread safety is switched on before the threads start.
  a->MakeThreadSafe();
  b->MakeThreadSafe();
  auto work = [](const Ref<IIntfSet>& x, const Ref<IIntfSet>& y) {
    for (int i = 0; i < 2000; ++i) {
      x->Union(y);
      x->Subtract(y);
    }
  };
  std::thread t1(work, a, b);
  std::thread t2(work, b, a);
  t1.join();
  t2.join();
  // Only items 1 to 3 exist in either set, and the test requires that both joins return.
  EXPECT_LE(a->GetCount() + b->GetCount(), 3);
}

}  // namespace
