/*
 * Checks the variant-keyed hash map and its interface-valued form from the outside: how keys hash,
 * the order in which keys and values are walked, when the bucket count grows and shrinks, and how
 * duplicates, null values, callbacks, merges, clones and locks behave. Most cases fill a map built
 * by the helper below, then compare GetKeys, GetValues, GetCapacity or a raised message against
 * numbers worked from the bucket rule, where an integer key lands in bucket key mod capacity. The
 * shared checks EXPECT_MAP_WHOLE and CheckMapInvariants run after steps that reshape buckets or
 * walks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "map_test_util.h"
#include "typed_test_util.h"
#include "vx/Format.h"
#include "vx/HashMap.h"
#include "vx/MathUtil.h"

using namespace vx;
using vxtest::I;
using vxtest::Ints;
using vxtest::Raised;
using vxtest::S;
using vxtest::Texts;

namespace {

// Builds a one-dimensional variant array whose bounds run from low to low + n - 1, so three items
// at low 0 give {0, 2} and no items give {0, -1}, the empty array that hashes to 0 below.
Variant Array(std::vector<Variant> items, int32_t low = 0) {
  VarArray a;
  a.ElemType = varVariant;
  a.Bounds = {{low, low + static_cast<int32_t>(items.size()) - 1}};
  a.Items = std::move(items);
  return Variant(std::move(a));
}

// An object that hashes and compares by a number.
class THashed : public TInterfacedObject, public virtual IHashable {
 public:
  explicit THashed(uint32_t n) : n_(n) {}
  uint32_t GetHashCode() override { return n_; }
  // Equality goes only through IHashable: any other object reporting the same number is equal, so
  // two separately made objects with 5 are one key, and an object without IHashable is never
  // equal.
  bool Equals(IInterface* other) override {
    auto o = Query<IHashable>(other);
    return o && o->GetHashCode() == n_;
  }

 private:
  uint32_t n_;
};

// Capacity 0 gives the default 31 buckets, so bucket arithmetic in the cases below is mod 31
// unless a case regrows the map.
Ref<IMap> Map(TDuplicates d = dupIgnore, TCaseSensitivity cs = csCaseSensitive) {
  return NewHashMap(d, tsNotThreadSafe, 0, cs);
}

// ---- Key hashing --------------------------------------------------------------------------------

TEST(VariantToHash, Vectors) {
  // 2^63 lies just past the int64 range, while -2^63 is inside it and hashes like int64 min.
  const double two63 = std::ldexp(1.0, 63);
  struct Case {
    const char* name;
    Variant key;
    TCaseSensitivity cs;
    uint32_t hash;
  } cases[] = {
      {"empty", Variant(), csCaseSensitive, 0},
      {"null", Variant::Null(), csCaseSensitive, 1},
      {"int32 -1", I(-1), csCaseSensitive, 0xFFFFFFFF},
      {"int16 -2", Variant(int16_t{-2}), csCaseSensitive, 0xFFFFFFFE},
      {"int8 -1", Variant(int8_t{-1}), csCaseSensitive, 0xFFFFFFFF},
      {"true", Variant(true), csCaseSensitive, 0xFFFFFFFF},
      {"false", Variant(false), csCaseSensitive, 0},
      {"error code", Variant(ErrorCode{-3}), csCaseSensitive, 0xFFFFFFFD},
      {"byte", Variant(uint8_t{200}), csCaseSensitive, 200},
      {"longword", Variant(uint32_t{0xFFFFFFF0}), csCaseSensitive, 0xFFFFFFF0},
      {"int64 high word xor", Variant(int64_t{0x100000005}), csCaseSensitive, 4},
      {"int64 -1", Variant(int64_t{-1}), csCaseSensitive, 0xFFFFFFFF},
      {"int64 min", Variant(std::numeric_limits<int64_t>::min()), csCaseSensitive, 0x80000000},
      {"double 5", Variant(5.0), csCaseSensitive, 5},
      {"double 0.5", Variant(0.5), csCaseSensitive, 0x3EE692F8},
      {"double -0.5", Variant(-0.5), csCaseSensitive, 0xD35E11D8},
      {"double 2.5", Variant(2.5), csCaseSensitive, 0x4C2E7486},
      {"double 0.1", Variant(0.1), csCaseSensitive, 0x7EF67E0C},
      {"single 0.1", Variant(0.1f), csCaseSensitive, 0x170F6FCD},
      {"double 1e300", Variant(1e300), csCaseSensitive, 0x8BB0ABC3},
      {"double 2^63 (outside the integers)", Variant(two63), csCaseSensitive, 0x35A6291B},
      {"double -2^63", Variant(-two63), csCaseSensitive, 0x80000000},
      {"double 2^40", Variant(std::ldexp(1.0, 40)), csCaseSensitive, 0x100},
      {"double -0", Variant(-0.0), csCaseSensitive, 0},
      {"double +inf", Variant(std::numeric_limits<double>::infinity()), csCaseSensitive, 0x5121E229},
      {"double -inf", Variant(-std::numeric_limits<double>::infinity()), csCaseSensitive, 0xBC996109},
      {"double nan", Variant(std::numeric_limits<double>::quiet_NaN()), csCaseSensitive, 0x21BB6FE9},
      {"date 2.5", Variant(DateTime{2.5}), csCaseSensitive, 0x4C2E7486},
      {"currency 0.5", Variant(Currency{5000}), csCaseSensitive, 0x3EE692F8},
      {"currency 5", Variant(Currency{50000}), csCaseSensitive, 5},
      {"8-bit abc", S("abc"), csCaseSensitive, 0xAD957AB0},
      {"wide abc", Variant(u"abc"), csCaseSensitive, 0xAD957AB0},
      {"8-bit ABC folded", S("ABC"), csCaseInsensitive, 0xAD957AB0},
      {"wide ABC folded", Variant(u"ABC"), csCaseInsensitive, 0xAD957AB0},
      {"8-bit Host folded", S("Host"), csCaseInsensitive, 0xAD576A68},
      // The 8-bit fold is ASCII only, the wide one is not: these two stay apart in a
      // case-insensitive map.
      {"8-bit E-acute capital folded", S("\xC9"), csCaseInsensitive, 0x5BE17EF8},
      {"wide E-acute capital folded", Variant(u"\u00C9"), csCaseInsensitive, 0xCE655A5A},
      {"array [1,2]", Array({I(1), I(2)}), csCaseSensitive, 0x10300},
      {"empty array", Array({}), csCaseSensitive, 0},
      {"empty interface", Variant(Ref<IInterface>()), csCaseSensitive, 0},
      {"empty dispatch", Variant(DispatchRef{}), csCaseSensitive, 0},
      {"hashable object", Variant(Ref<IInterface>(MakeRef<THashed>(77))), csCaseSensitive, 77},
  };
  // The table ties types together: int8 -1, int64 -1 and true all give 0xFFFFFFFF; int64
  // 0x100000005 gives its high word 1 xor low word 5 = 4; a whole-number double, date or currency
  // inside the int64 range hashes like the equal integer (2^40 gives its high word 0x100, currency
  // 50000 gives 5); fractional values agree across double, date and currency; and -0 hashes like
  // 0.
  for (const Case& c : cases) EXPECT_EQ(VariantToHash(c.key, c.cs), c.hash) << c.name;
}

TEST(VariantToHash, AnArrayKeptAsBytesHashesAsItsItems) {
  VarArray items = VarArray::Create(varByte, {{0, 2}});
  items.Items = {uint8_t(1), uint8_t(2), uint8_t(250)};
  const Variant packed(ByteArray{0, {1, 2, 250}});
  // A packed byte array and a byte variant array with the same items and low bound must hash alike
  // and also compare equal, so a key stored in one form is found by the other.
  EXPECT_EQ(VariantToHash(packed, csCaseSensitive), VariantToHash(Variant(items), csCaseSensitive));
  auto map = Map();
  map->Add(Variant(items), I(1));
  Variant found;
  EXPECT_TRUE(map->Find(packed, found));
  EXPECT_EQ(found, I(1));
}

TEST(VariantToHash, Refusals) {
  VarArray twoDims = VarArray::Create(varVariant, {{0, 1}, {0, 1}});
  struct Case {
    Variant key;
    TCaseSensitivity cs;
    const char* error;
  } cases[] = {
      {I(1), static_cast<TCaseSensitivity>(3), "EvxValidation: vxMap.VariantToHash: invalid case sensitivity"},
      {S("a"), static_cast<TCaseSensitivity>(0), "EvxValidation: vxMap.VariantToHash: invalid case sensitivity"},
      {Variant(twoDims), csCaseSensitive,
       "EvxValidation: vxMap.VariantArrayToHash: multidimensional arrays not supported"},
  };
  // The sensitivity value is checked even for an integer key, so 3 raises there; 0 is refused too,
  // and any array of two or more dimensions is rejected.
  for (const Case& c : cases) EXPECT_EQ(Raised([&] { VariantToHash(c.key, c.cs); }), c.error);
}

// ---- Order, growth and shrinking ----------------------------------------------------------------

// Integer keys hash to themselves: with 31 buckets 5, 36 and 67 share bucket 5, newest first.
TEST(HashMap, IterationIsInBucketOrderNewestFirst) {
  auto m = Map();
  for (int32_t k : {5, 36, 1, 67, 30, 0}) m->Add(I(k), I(k * 10));
  // Worked mod 31: 0, 1 and 30 have their own buckets, while 5, 36 and 67 fill bucket 5 as 67, 36,
  // 5, giving 0, 1, 67, 36, 5, 30; the values follow the same walk.
  EXPECT_EQ(Ints(m->GetKeys()), (std::vector<int32_t>{0, 1, 67, 36, 5, 30}));
  EXPECT_EQ(Ints(m->GetValues()), (std::vector<int32_t>{0, 10, 670, 360, 50, 300}));
  auto [keys, values] = m->GetKeysAndValues();
  // GetKeysAndValues must yield exactly the walk of the two separate getters.
  EXPECT_EQ(Ints(keys), Ints(m->GetKeys()));
  EXPECT_EQ(Ints(values), Ints(m->GetValues()));
}

// Text keys by their CRC-32 (UTF-16LE) modulo 31: zeta 0, alpha and delta 9, gamma 11, epsilon 13,
// beta 25.
TEST(HashMap, TextKeysInBucketOrder) {
  auto m = Map();
  for (const char* k : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"}) m->Add(S(k), I(1));
  // Alpha was added before delta, so delta comes first within bucket 9.
  EXPECT_EQ(Texts(m->GetKeys()), (std::vector<std::string>{"zeta", "delta", "alpha", "gamma", "epsilon", "beta"}));
}

TEST(HashMap, GrowsAndShrinksAtTheThresholds) {
  auto m = Map();
  EXPECT_EQ(m->GetCapacity(), 31);
  for (int32_t k = 0; k < 496; ++k) m->Add(I(k), I(k));
  // The map grows only when the count passes 16 × capacity: 496 = 16 × 31 entries still fit, and
  // the 497th moves to NextPrime(497) = 499.
  EXPECT_EQ(m->GetCapacity(), 31);
  m->Add(I(496), I(0));
  EXPECT_EQ(m->GetCapacity(), 499);
  for (int32_t k = 497; k < 7984; ++k) m->Add(I(k), I(k));
  EXPECT_EQ(m->GetCapacity(), 499);
  m->Add(I(7984), I(0));
  // 7984 = 16 × 499 entries fit, and the 7985th gives NextPrime(7985) = 7993.
  EXPECT_EQ(m->GetCapacity(), 7993);
  EXPECT_MAP_WHOLE(m);

  // Shrinks when 16 x count falls below the bucket count (after a lookup, so with the key index).
  EXPECT_TRUE(m->HasKey(I(7000)));
  // Keys 7984 down to 500 go, leaving keys 0..499: 16 × 500 = 8000 is not below 7993, so the
  // capacity holds.
  for (int32_t k = 7984; m->GetCount() > 500; --k) m->Remove(I(k));
  EXPECT_EQ(m->GetCapacity(), 7993);
  // 499 entries are left and 16 × 499 = 7984 < 7993, so the map shrinks to NextPrime(499) = 499.
  m->Remove(I(499));
  EXPECT_MAP_WHOLE(m);
  EXPECT_EQ(m->GetCapacity(), 499);
  EXPECT_TRUE(m->HasKey(I(0)));
  EXPECT_MAP_WHOLE(m);
}

// Each case grows to 499 buckets with 497 entries, lowers the initial capacity, then removes from
// the top; shrinking starts at 31 entries (16 × 31 = 496 < 499) and aims at NextPrime(count) but
// not below InitialCapacity.
TEST(HashMap, ShrinkTargets) {
  struct Case {
    int32_t initialCapacity;
    int32_t keep;
    int32_t capacity;
  } cases[] = {
      {31, 40, 499},  // 16 x 40 = 640 is not below 499
      {31, 31, 31},   // 16 x 31 < 499: NextPrime(31)
      {2, 20, 31},    // shrank to 31 at 31 entries; 16 x 20 is not below 31
      {2, 1, 2},      // 16 x 1 < 31, and 1 is below InitialCapacity
      {37, 20, 37},   // 31 is below InitialCapacity
  };
  for (const Case& c : cases) {
    auto m = Map();
    for (int32_t k = 0; k < 497; ++k) m->Add(I(k), I(k));
    ASSERT_EQ(m->GetCapacity(), 499);
    m->SetInitialCapacity(c.initialCapacity);
    // Removing downward from 496 leaves keys 0..keep - 1.
    for (int32_t k = 496; m->GetCount() > c.keep; --k) m->Remove(I(k));
    EXPECT_EQ(m->GetCapacity(), c.capacity) << c.initialCapacity << " " << c.keep;
    EXPECT_MAP_WHOLE(m);
  }
}

TEST(HashMap, ResizeKeepsTheOrderWithinBuckets) {
  auto m = NewHashMap(dupAccept, tsNotThreadSafe, 0);
  // dupAccept keeps all three entries for 7, newest first, so their values read 2, 1, 0.
  for (int32_t v = 0; v < 3; ++v) m->Add(I(7), I(v));
  m->Add(I(38), I(9));
  m->Resize(100);  // NextPrime(100) = 101: 7 and 38 part
  EXPECT_EQ(m->GetCapacity(), 101);
  // The three entries of 7 keep their newest-first order through the rehash.
  EXPECT_EQ(Ints(m->GetKeyValues(I(7))), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(Ints(m->GetKeys()), (std::vector<int32_t>{7, 7, 7, 38}));
  m->SetInitialCapacity(2);
  // With InitialCapacity 2, Resize(20) takes NextPrime(20) = 23; 7 stays in bucket 7 while 38
  // moves to 15.
  m->Resize(20);
  EXPECT_EQ(m->GetCapacity(), 23);
  m->SetInitialCapacity(31);
  m->Resize(5);  // below InitialCapacity 31; 7 and 38 meet again, in the order met at 23 buckets
  EXPECT_MAP_WHOLE(m);
  EXPECT_EQ(m->GetCapacity(), 31);
  // At 31 buckets 38 mod 31 = 7, so all four share bucket 7; 38 ends after the 7s rather than in
  // front, where a fresh Add would put it.
  EXPECT_EQ(Ints(m->GetKeys()), (std::vector<int32_t>{7, 7, 7, 38}));
  EXPECT_EQ(Ints(m->GetKeyValues(I(7))), (std::vector<int32_t>{2, 1, 0}));
}

TEST(HashMap, CapacityAndAutoResizeSettings) {
  EXPECT_EQ(NewHashMap(dupIgnore, tsNotThreadSafe, 0)->GetCapacity(), 31);
  // A requested capacity is raised to the next prime, 100 to 101.
  EXPECT_EQ(NewHashMap(dupIgnore, tsNotThreadSafe, 100)->GetCapacity(), 101);
  EXPECT_EQ(NewHashMap(dupIgnore, tsNotThreadSafe)->GetInitialCapacity(), 31);
  // A negative capacity reaches NextPrime, whose error is passed on unchanged.
  EXPECT_EQ(Raised([] { NewHashMap(dupIgnore, tsNotThreadSafe, -1); }),
            "EvxValidation: vxMathUtil.NextPrime: Negative numbers not allowed (-1)");
  auto m = Map();
  // The stored value is the next prime not below the request, with 0 and 1 raised to 2: 32 gives
  // 37 and 37 stays.
  for (auto [value, stored] : {std::pair{1, 2}, {2, 2}, {0, 2}, {32, 37}, {37, 37}}) {
    m->SetInitialCapacity(value);
    EXPECT_EQ(m->GetInitialCapacity(), stored) << value;
  }
  EXPECT_EQ(Raised([&] { m->SetInitialCapacity(-1); }),
            "EvxValidation: vxMathUtil.NextPrime: Negative numbers not allowed (-1)");
  m->SetAutoResize(false);
  // With auto resize off, 600 entries, well past the 496 threshold, stay in 31 buckets.
  for (int32_t k = 0; k < 600; ++k) m->Add(I(k), I(k));
  EXPECT_EQ(m->GetCapacity(), 31);
  // Clear empties the map without touching its capacity.
  m->Clear();
  EXPECT_EQ(m->GetCount(), 0);
  EXPECT_EQ(m->GetCapacity(), 31);
}

// ---- Duplicates, null values, keys --------------------------------------------------------------

TEST(HashMap, DuplicateModes) {
  auto ignore = Map(dupIgnore);
  ignore->Add(S("k"), I(1));
  // 8-bit and wide "k" are one key under dupIgnore: the second Add replaces the value with 2.
  ignore->Add(Variant(u"k"), I(2));
  EXPECT_EQ(ignore->GetCount(), 1);
  EXPECT_EQ(VarToInt32(ignore->Lookup(S("k"))), 2);
  EXPECT_EQ(ignore->GetKeys()[0].Type(), varString) << "the stored key stays";

  auto error = Map(dupError);
  error->Add(S("k"), I(1));
  // The message carries the map's name, "Map" until SetName changes it; Put follows the same
  // duplicate rule as Add.
  EXPECT_EQ(Raised([&] { error->Add(S("k"), I(2)); }), "EvxValidation: Map does not allow duplicates");
  error->SetName("Jar");
  EXPECT_EQ(Raised([&] { error->Put(S("k"), I(2)); }), "EvxValidation: Jar does not allow duplicates");
  // ReplaceOrAdd is allowed under dupError: it returns the old value 1 and stores 3.
  EXPECT_EQ(VarToInt32(error->ReplaceOrAdd(S("k"), I(3))), 1);
  EXPECT_EQ(VarToInt32(error->Lookup(S("k"))), 3);
  EXPECT_TRUE(error->ReplaceOrAdd(S("new"), I(4)).IsEmpty()) << "a new key gives the first null value";

  auto accept = Map(dupAccept);
  accept->Add(S("k"), I(1));
  accept->Add(S("k"), I(2));
  EXPECT_EQ(accept->CountValues(S("k")), 2);
  EXPECT_EQ(Ints(accept->GetKeyValues(S("k"))), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(VarToInt32(accept->Lookup(S("k"))), 2);
  // Under dupAccept the newest entry answers: Remove returns 2, and Lookup then finds 1.
  EXPECT_EQ(VarToInt32(accept->Remove(S("k"))), 2);
  EXPECT_EQ(VarToInt32(accept->Lookup(S("k"))), 1);
  EXPECT_EQ(Map(dupAccept)->CountValues(S("k")), 0);
  const auto ambiguous = [](const char* op) {
    return std::string("EvxValidation: Ambiguous call to ") + op + " on Map (duplicates are allowed)";
  };
  // "k" holds a single entry at this point, yet each single-value call raises, so the refusal
  // follows the dupAccept mode rather than the count.
  EXPECT_EQ(Raised([&] { accept->GetValue(S("k")); }), ambiguous("GetValue"));
  EXPECT_EQ(Raised([&] { accept->SetValue(S("k"), I(1)); }), ambiguous("SetValue"));
  EXPECT_EQ(Raised([&] { accept->ReplaceOrAdd(S("k"), I(1)); }), ambiguous("ReplaceOrAdd"));
  EXPECT_EQ(Raised([&] { accept->UpdateValue(S("k"), [](auto&, auto&, auto&) {}); }), ambiguous("UpdateValue"));
}

TEST(HashMap, NullValues) {
  auto m = Map();
  m->SetValue(S("k"), I(1));
  // "" is in the default null list, so SetValue deletes the key instead of storing it.
  m->SetValue(S("k"), S(""));
  EXPECT_FALSE(m->HasKey(S("k"))) << "SetValue of a null value deletes";
  // SetValue with a null value on an absent key adds nothing.
  m->SetValue(S("absent"), Variant::Null());
  EXPECT_EQ(m->GetCount(), 0);

  // Add does not check for null values.
  m->Add(S("k"), S(""));
  EXPECT_TRUE(m->HasKey(S("k"))) << "Add stores a null value";
  Variant v;
  EXPECT_TRUE(m->Find(S("k"), v));
  EXPECT_EQ(v, S(""));
  // A failed Find writes the first null value, Empty by default, into v; Lookup and Remove on a
  // miss return the same value.
  EXPECT_FALSE(m->Find(S("other"), v));
  EXPECT_TRUE(v.IsEmpty()) << "the first null value";
  EXPECT_TRUE(m->Lookup(S("other")).IsEmpty());
  EXPECT_TRUE(m->Remove(S("other")).IsEmpty());

  // With the list "none", 0 a miss answers "none", 0 now deletes through SetValue, and "" is an
  // ordinary stored value.
  m->SetNullValueList(std::vector<Variant>{S("none"), I(0)});
  EXPECT_EQ(m->Lookup(S("other")), S("none"));
  m->SetValue(S("k"), I(0));
  EXPECT_FALSE(m->HasKey(S("k")));
  m->SetValue(S("k"), S(""));
  EXPECT_TRUE(m->HasKey(S("k"))) << "no longer a null value";

  // With an empty list a miss gives an Empty variant.
  m->SetNullValues({});
  EXPECT_TRUE(m->Lookup(S("other")).IsEmpty());
  EXPECT_TRUE(m->GetNullValues().empty());
  // The default list holds Empty, Null, "", an empty interface and an empty dispatch reference, in
  // that order.
  EXPECT_EQ(Map()->GetNullValues(),
            (TVariantArray{Variant(), Variant::Null(), S(""), Variant(Ref<IInterface>()), Variant(DispatchRef{})}));
}

TEST(HashMap, KeyEquivalence) {
  auto m = Map();
  m->Add(I(1), S("int"));
  // int64 1, double 1.0, currency 10000 and byte 1 all equal integer 1, so dupIgnore keeps one
  // entry and replaces its value each time, while text "1" is a separate key.
  for (const Variant& same : {Variant(int64_t{1}), Variant(1.0), Variant(Currency{10000}), Variant(uint8_t{1})}) {
    m->Add(same, S("same"));
    EXPECT_EQ(m->GetCount(), 1) << VarTypeName(same.Type());
  }
  m->Add(S("1"), S("text"));
  EXPECT_EQ(m->GetCount(), 2);
  EXPECT_EQ(m->Lookup(Variant(1.0)), S("same"));

  auto cs = Map(dupIgnore, csCaseSensitive);
  auto ci = Map(dupIgnore, csCaseInsensitive);
  for (auto& map : {cs, ci}) {
    map->Add(S("abc"), I(1));
    map->Add(Variant(u"wide"), I(2));
  }
  EXPECT_TRUE(cs->HasKey(Variant(u"abc"))) << "8-bit and wide text with the same characters";
  // Folding applies only in the case-insensitive map, for 8-bit and wide text alike.
  for (const Variant& k : {S("ABC"), Variant(u"aBc"), S("WIDE"), Variant(u"Wide")}) {
    EXPECT_TRUE(ci->HasKey(k)) << VarToAnsi(k);
    EXPECT_FALSE(cs->HasKey(k)) << VarToAnsi(k);
  }
  auto objects = Map();
  objects->Add(Variant(Ref<IInterface>(MakeRef<THashed>(5))), I(1));
  // A second THashed with the same number finds the first one's entry through IHashable equality.
  EXPECT_TRUE(objects->HasKey(Variant(Ref<IInterface>(MakeRef<THashed>(5))))) << "IHashable keys";

  // A NaN key is never equal to itself.
  objects->Add(Variant(std::nan("")), I(1));
  // The NaN entry is stored but cannot be found again, whereas infinity compares equal to itself
  // and is found.
  EXPECT_FALSE(objects->HasKey(Variant(std::nan(""))));
  objects->Add(Variant(std::numeric_limits<double>::infinity()), I(2));
  EXPECT_TRUE(objects->HasKey(Variant(std::numeric_limits<double>::infinity())));
}

// Once its chains grow long a map finds keys through an index beside its buckets; every answer
// stays the one the chain walk gives.
TEST(HashMap, LongChainsAnswerAsTheChainWalk) {
  auto m = Map();
  // 200 keys stay in 31 buckets (below 496), so each chain is about seven long and lookups use the
  // index.
  for (int32_t k = 0; k < 200; ++k) m->Add(I(k), I(k));
  const Variant high(int64_t{0x100000005});  // the hash of 4, another key
  m->Add(high, S("high"));
  EXPECT_EQ(VarToInt32(m->Lookup(I(4))), 4);
  EXPECT_MAP_WHOLE(m);
  EXPECT_EQ(m->Lookup(high), S("high"));
  // 0x200000006 gives 2 xor 6 = 4 as well, so its hash lands among the chain of 4 but matches no
  // key.
  EXPECT_FALSE(m->HasKey(Variant(int64_t{0x200000006}))) << "the same hash again, no such key";
  // Type equivalence must also hold when the index answers.
  EXPECT_EQ(VarToInt32(m->Lookup(Variant(7.0))), 7);
  EXPECT_EQ(VarToInt32(m->Lookup(Variant(int64_t{7}))), 7);

  // dupIgnore replaces the value, so the count stays 200 keys plus the int64 key.
  m->Add(I(4), I(40));
  EXPECT_EQ(m->GetCount(), 201);
  EXPECT_EQ(VarToInt32(m->Remove(I(4))), 40);
  EXPECT_EQ(m->Lookup(high), S("high"));
  EXPECT_FALSE(m->HasKey(I(4)));
  // A walk that removes every even key and adds others.
  m->Enum([&](const Variant& key, auto&, Variant& v) {
    // The int64 key fails the int32 test, and keys of 1000 and above added during the walk return
    // at once, so each original key is handled once; Empty is a default null value, so assigning
    // it removes the entry.
    if (!key.Is<int32_t>() || key.Get<int32_t>() >= 1000) return;
    if (key.Get<int32_t>() % 2 == 0)
      v = Variant();
    else
      m->Add(I(key.Get<int32_t>() + 1000), I(-1));
  });
  EXPECT_MAP_WHOLE(m);
  for (int32_t k = 0; k < 200; ++k) {
    // Key 4 was already removed, so of 0..199 only odd keys remain, each with its k + 1000 twin.
    EXPECT_EQ(m->HasKey(I(k)), k % 2 == 1) << k;
    EXPECT_EQ(m->HasKey(I(k + 1000)), k % 2 == 1) << k;
  }

  auto ci = Map(dupIgnore, csCaseInsensitive);
  for (int32_t k = 0; k < 100; ++k) ci->Add(Variant(Format("Key-%d", k)), I(k));
  // The index of a case-insensitive map has to fold case too: wide "KEY-42" finds "Key-42".
  EXPECT_EQ(VarToInt32(ci->Lookup(Variant(u"KEY-42"))), 42);
  EXPECT_FALSE(ci->HasKey(S("Key-100")));
  EXPECT_MAP_WHOLE(ci);

  // A key held twice from dupAccept days: the newest entry answers, and then the older one.
  auto twice = Map(dupAccept);
  twice->Add(S("k"), I(1));
  twice->Add(S("k"), I(2));
  twice->SetDuplicates(dupIgnore);
  for (int32_t k = 0; k < 100; ++k) twice->Add(I(k), I(k));
  EXPECT_EQ(VarToInt32(twice->Lookup(S("k"))), 2);
  // Now under dupIgnore, Add replaces only the newest "k" entry, leaving values 3 and 1.
  twice->Add(S("k"), I(3));
  EXPECT_EQ(Ints(twice->GetKeyValues(S("k"))), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(VarToInt32(twice->Remove(S("k"))), 3);
  EXPECT_EQ(VarToInt32(twice->Lookup(S("k"))), 1);
  EXPECT_MAP_WHOLE(twice);
}

// Threads that only read may share a map that is not thread-safe, also while its first lookups
// build the index.
TEST(HashMap, ReadersMayShareAMapThatIsNotThreadSafe) {
  auto m = Map();
  for (int32_t k = 0; k < 2000; ++k) m->Add(I(k), I(k));
  std::vector<std::future<int64_t>> readers;
  for (int t = 0; t < 4; ++t)
    readers.push_back(std::async(std::launch::async, [&] {
      int64_t sum = 0;
      for (int32_t k = 0; k < 2000; ++k) sum += VarToInt32(m->Lookup(I(k)));
      return sum;
    }));
  for (auto& r : readers) EXPECT_EQ(r.get(), int64_t{1999} * 2000 / 2);
  EXPECT_MAP_WHOLE(m);
}

TEST(HashMap, CaseSensitivitySetting) {
  auto m = Map();
  m->SetCaseSensitivity(csCaseInsensitive);
  m->Add(S("A"), I(1));
  // Setting the same sensitivity again is allowed on a non-empty map; only a change raises.
  m->SetCaseSensitivity(csCaseInsensitive);
  EXPECT_EQ(Raised([&] { m->SetCaseSensitivity(csCaseSensitive); }),
            "EvxValidation: Map: vxMap.THashMap.SetCaseSensitivity: Cannot change CaseSensitivity unless the map "
            "is empty");
  m->Clear();
  // An empty map accepts even the invalid 5, and the error surfaces when the first key is hashed.
  m->SetCaseSensitivity(static_cast<TCaseSensitivity>(5));
  EXPECT_EQ(Raised([&] { m->Add(S("A"), I(1)); }), "EvxValidation: vxMap.VariantToHash: invalid case sensitivity");
}

TEST(HashMap, UniqueKeysUseACaseSensitiveMap) {
  auto m = NewHashMap(dupAccept, tsNotThreadSafe, csCaseInsensitive);
  for (const char* k : {"a", "A", "a", "7"}) m->Add(S(k), I(1));
  EXPECT_EQ(m->GetKeys().size(), 4u);
  // Unique keys compare case-sensitively: a, A, a, 7 give three.
  const auto unique = Texts(m->GetUniqueKeys());
  EXPECT_EQ(unique.size(), 3u);
  EXPECT_EQ(m->GetUniqueStringKeys(), (TStringArray{unique.begin(), unique.end()}));
  auto ints = NewHashMap(dupAccept, tsNotThreadSafe);
  // Text keys are converted, " 3 " reading as 3; the result is sorted because its order follows
  // the buckets.
  for (const char* k : {"12", "12", " 3 "}) ints->Add(S(k), I(1));
  auto intKeys = ints->GetIntegerKeys();
  std::sort(intKeys.begin(), intKeys.end());
  EXPECT_EQ(intKeys, (TIntegerArray{3, 12, 12}));
  EXPECT_EQ(ints->GetUniqueIntegerKeys().size(), 2u);
  auto plain = Map();
  plain->Add(S("x"), I(1));
  EXPECT_EQ(plain->GetUniqueKeys(), plain->GetKeys());
  // Text that is not a number raises, and 1e20 is out of the 32-bit range and raises as well.
  EXPECT_EQ(Raised([&] { plain->GetIntegerKeys(); }).rfind("EConvertError: ", 0), 0u);
  plain->Clear();
  plain->Add(Variant(1e20), I(1));
  EXPECT_EQ(Raised([&] { plain->GetIntegerKeys(); }).rfind("EConvertError: ", 0), 0u) << "range-checked";
}

TEST(HashMap, Lists) {
  auto m = NewHashMap(dupAccept, tsNotThreadSafe, csCaseInsensitive);
  // Mod 31, key 1 has bucket 1 and 5, 36, 5 share bucket 5 newest first, so the walk is 1, second
  // 5, 36, first 5.
  for (int32_t k : {5, 36, 1, 5}) m->Add(I(k), I(k * 10));
  auto keys = NewVariantList(csCaseSensitive);
  auto values = NewVariantList(csCaseSensitive);
  keys->Add(S("before"));
  // CopyTo appends after "before" already in the list; the integer keys come back as text through
  // Texts.
  m->CopyTo(keys, values);
  EXPECT_EQ(Texts(keys->GetValues()), (std::vector<std::string>{"before", "1", "5", "36", "5"}));
  EXPECT_EQ(Ints(values->GetValues()), (std::vector<int32_t>{10, 50, 360, 50}));
  // A nil key list copies only values: 4 more make 8.
  m->CopyTo(nullptr, values);
  EXPECT_EQ(values->GetCount(), 8);

  auto keyList = m->GetKeyList();
  EXPECT_EQ(Ints(keyList->GetValues()), (std::vector<int32_t>{1, 5, 36, 5}));
  // GetKeyList takes the map's case sensitivity, not the default.
  EXPECT_EQ(keyList->GetCaseSensitivity(), csCaseInsensitive);
  EXPECT_EQ(Ints(m->GetUniqueKeyList()->GetValues()), Ints(m->GetUniqueKeys()));
  // Key 5 appears twice, so the unique list has 3 entries.
  EXPECT_EQ(m->GetUniqueKeyList()->GetCount(), 3);
  EXPECT_EQ(Ints(m->GetValueList()->GetValues()), Ints(m->GetValues()));

  auto strict = NewVariantList(csCaseSensitive);
  strict->SetDuplicates(dupError);
  // The copied keys include 5 twice, which the dupError list refuses.
  EXPECT_NE(Raised([&] { m->CopyTo(strict, nullptr); }), "<no error>") << "the list's own rule applies";
}

TEST(HashMap, RemovePairAndGetNextEntry) {
  auto m = Map(dupAccept);
  // Mod 31, 4 and 35 share bucket 4.
  for (int32_t v : {1, 2, 3}) m->Add(I(4), I(v));
  m->Add(I(35), I(9));
  // RemovePair needs both key and value to match: 4 with 7 finds nothing and returns false.
  EXPECT_FALSE(m->RemovePair(I(4), I(7)));
  EXPECT_TRUE(m->RemovePair(I(4), I(2)));
  EXPECT_EQ(Ints(m->GetKeyValues(I(4))), (std::vector<int32_t>{3, 1}));

  // Bucket and index are an in-out cursor: start at bucket 0, index -1, and each call advances to
  // the next entry.
  int32_t bucket = 0, index = -1;
  Variant key, value;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> steps;
  while (m->GetNextEntry(bucket, index, key, value)) steps.emplace_back(bucket, index, VarToInt32(value));
  // Bucket 4 holds 35 (newest, value 9) at index 0, then key 4 with 3 and 1 once 2 is removed.
  EXPECT_EQ(steps, (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{4, 0, 9}, {4, 1, 3}, {4, 2, 1}}));
  // After the last entry the call returns false and empties key and value.
  EXPECT_TRUE(key.IsEmpty());
  EXPECT_TRUE(value.IsEmpty());
  bucket = -1;
  // A negative starting bucket, or an empty map, returns false at once.
  EXPECT_FALSE(m->GetNextEntry(bucket, index, key, value));
  EXPECT_FALSE(Map()->GetNextEntry(bucket = 0, index = -1, key, value));
}

TEST(HashMap, ErrorsCarryTheName) {
  auto m = Map();
  // "[Name]" is replaced whatever its case, by "Map" before any SetName.
  EXPECT_EQ(std::string(m->CreateError("[Name]: x [NAME] [name]").what()), "Map: x Map Map");
  m->SetName("Jar");
  EXPECT_EQ(std::string(m->CreateErrorFmt("[Name] %d", 5).what()), "Jar 5");
  EXPECT_EQ(m->GetName(), "Jar");
}

// ---- Walks with callbacks -----------------------------------------------------------------------

TEST(HashMap, EnumVisitsInOrderAndRemovesNullValues) {
  auto m = Map();
  for (int32_t k = 0; k < 600; ++k) m->Add(I(k), I(k));
  // 600 entries pass 496, so the map has grown to 499 buckets.
  ASSERT_EQ(m->GetCapacity(), 499);
  const auto order = Ints(m->GetKeys());
  std::vector<int32_t> seen;
  m->Enum(
      [&](const Variant& k, const Variant& param, Variant& v) {
        seen.push_back(VarToInt32(k));
        EXPECT_EQ(param, S("p"));
        // Odd values become Null and are removed, even values grow by one: 600 entries leave 300,
        // and key 4 now holds 5.
        v = VarToInt32(v) % 2 ? Variant::Null() : I(VarToInt32(v) + 1);
      },
      S("p"));
  EXPECT_EQ(seen, order);
  EXPECT_EQ(m->GetCount(), 300);
  EXPECT_EQ(VarToInt32(m->Lookup(I(4))), 5);
  // Every value set to Null empties the map, and it shrinks to InitialCapacity 31 once the walk is
  // over.
  m->Enum([](auto&, auto&, Variant& v) { v = Variant::Null(); });
  EXPECT_EQ(m->GetCount(), 0);
  EXPECT_EQ(m->GetCapacity(), 31) << "shrinks after the walk";
  // A default-constructed proc raises the mutually-exclusive error.
  EXPECT_EQ(Raised([&] { m->Enum(TMapEnumProc()); }),
            "EvxValidation: Map: vxMap.THashMap.Enum: EnumProc and EnumMethod are mutually exclusive");
}

TEST(HashMap, EnumStopsAtAnErrorKeepingEarlierChanges) {
  auto m = Map();
  for (int32_t k = 0; k < 5; ++k) m->Add(I(k), I(k));
  EXPECT_EQ(Raised([&] {
              m->Enum([](const Variant& k, auto&, Variant& v) {
                if (VarToInt32(k) == 3) throw EvxValidation("stop");
                v = VarToInt32(k) == 1 ? Variant::Null() : I(100);
              });
            }),
            "EvxValidation: stop");
  // Keys 0..4 sit in buckets 0..4 and are walked in order: 0 becomes 100, 1 is removed, 2 becomes
  // 100, and 3 throws before changing anything, so 3 and 4 keep their values.
  EXPECT_EQ(Ints(m->GetValues()), (std::vector<int32_t>{100, 100, 3, 4}));
  m->Add(I(9), I(9));  // the map works on after the error
  // The map still adds after the error: 4 entries plus 9 make 5.
  EXPECT_EQ(m->GetCount(), 5);
  EXPECT_MAP_WHOLE(m);
}

// A callback may remove the entry it is given and others, and add entries, even enough to grow the
// map: those take effect for memory when the walk ends.
TEST(HashMap, CallbacksMayChangeTheMap) {
  auto m = Map();
  for (int32_t k = 0; k < 400; ++k) m->Add(I(k), I(k));
  int32_t calls = 0;
  // At 31 buckets k and k - 31 share a chain, and k - 31 is older, so it sits after k and is
  // removed before its visit; calls can exceed 400 only because entries added during the walk are
  // visited as well.
  m->Enum([&](const Variant& key, auto&, Variant& v) {
    ++calls;
    const int32_t k = VarToInt32(key);
    if (k >= 1000) return;
    m->Remove(key);                        // this entry
    if (k % 3 == 0) m->Remove(I(k - 31));  // an older entry further down its chain
    m->Add(I(k + 1000), I(k));             // two more: the map passes 496 entries
    m->Add(I(k + 2000), I(k));
    v = I(-1);                               // lost with the removed entry
    m->Enum([](auto&, auto&, Variant&) {});  // a nested walk
  });
  EXPECT_GT(calls, 400);
  for (const Variant& k : m->GetKeys()) EXPECT_GE(VarToInt32(k), 1000);
  for (const Variant& v : m->GetValues()) EXPECT_NE(VarToInt32(v), -1);
  ASSERT_GT(m->GetCount(), 496);
  // Growth held back during the walk takes place at its end, to NextPrime of the final count.
  EXPECT_EQ(m->GetCapacity(), NextPrime(m->GetCount())) << "grown when the walk ended";
  EXPECT_MAP_WHOLE(m);

  // Clearing inside a walk, and adding again.
  m->Enum([&](auto&, auto&, Variant&) {
    m->Clear();
    m->Add(S("after"), I(1));
    // Inside a walk the invariant check reports the unfinished walk instead of checking buckets.
    EXPECT_EQ(CheckMapInvariants(m.get()), "a walk has not finished");
  });
  EXPECT_EQ(Texts(m->GetKeys()), (std::vector<std::string>{"after"}));
  EXPECT_MAP_WHOLE(m);

  // UpdateValue's callback gets the stored value itself, even when it removes the entry.
  m->Add(S("x"), I(1));
  EXPECT_EQ(VarToInt32(m->UpdateValue(S("x"),
                                      [&](auto&, auto&, Variant& v) {
                                        m->Remove(S("x"));
                                        v = I(42);
                                      })),
            42);
  EXPECT_FALSE(m->HasKey(S("x")));
  EXPECT_MAP_WHOLE(m);
}

TEST(HashMap, UpdateValues) {
  auto m = Map(dupAccept);
  // Values of "k" sit newest first as 3, 2, 1.
  for (int32_t v : {1, 2, 3}) m->Add(S("k"), I(v));
  m->Add(S("other"), I(7));
  m->UpdateValues(
      S("k"),
      [](auto&, const Variant& p, Variant& v) {
        // With p = 10, 3 becomes 30, 2 becomes Empty and is removed, and 1 becomes 10.
        v = VarToInt32(v) == 2 ? Variant() : I(VarToInt32(v) * VarToInt32(p));
      },
      I(10));
  EXPECT_EQ(Ints(m->GetKeyValues(S("k"))), (std::vector<int32_t>{30, 10}));
  EXPECT_EQ(VarToInt32(m->Lookup(S("other"))), 7);
  // On an empty map the callback is not called.
  Map()->UpdateValues(S("k"), [](auto&, auto&, Variant&) { FAIL(); });

  // A key of the same hash (int64 0x100000005 hashes as 4) keeps its value, even a null one.
  auto h = Map();
  // "" is a default null value, so key 4 must survive the update of the other key with the same
  // hash.
  h->Add(I(4), S(""));
  h->Add(Variant(int64_t{0x100000005}), I(1));
  h->UpdateValues(Variant(int64_t{0x100000005}), [](auto&, auto&, Variant& v) { v = I(2); });
  EXPECT_TRUE(h->HasKey(I(4)));
  EXPECT_EQ(VarToInt32(h->Lookup(Variant(int64_t{0x100000005}))), 2);
}

TEST(HashMap, UpdateValueOnAnAbsentKeyStoresTheResult) {
  auto m = Map();
  // On an absent key the callback receives a null value, and its result is stored even when it
  // stays Empty.
  EXPECT_TRUE(m->UpdateValue(S("k"), [](auto&, auto&, Variant&) {}).IsEmpty());
  EXPECT_TRUE(m->HasKey(S("k")));
  EXPECT_EQ(VarToInt32(m->UpdateValue(S("k"), [](auto&, auto&, Variant& v) { v = I(3); })), 3);
  m->UpdateValue(S("k"), [](auto&, auto&, Variant& v) { v = Variant::Null(); });
  EXPECT_TRUE(m->HasKey(S("k"))) << "no null-value check";
}

// ---- Two maps, copies, locks --------------------------------------------------------------------

TEST(HashMap, MergeCloneAndCloneEmpty) {
  auto a = Map(dupError);
  a->Add(I(1), I(1));
  // Merging a map into itself changes nothing, even under dupError.
  a->Merge(a);
  EXPECT_EQ(a->GetCount(), 1);
  auto b = Map();
  for (int32_t k : {0, 1, 2}) b->Add(I(k), I(k + 10));
  // b walks 0, 1, 2: 0 is added, 1 raises, and 2 is not reached.
  EXPECT_EQ(Raised([&] { a->Merge(b); }), "EvxValidation: Map does not allow duplicates");
  EXPECT_EQ(Ints(a->GetKeys()), (std::vector<int32_t>{0, 1})) << "pairs before the duplicate stay";
  EXPECT_EQ(Raised([&] { a->Merge(nullptr); }), "EvxValidation: Map: vxMap.THashMap.Merge: parameter \"Value\" is nil");

  auto accept = NewHashMap(dupAccept, tsThreadSafe, 0, csCaseInsensitive);
  for (int32_t v : {1, 2}) accept->Add(I(3), I(v));
  accept->SetName("N");
  accept->SetNullValues({I(0)});
  accept->SetInitialCapacity(7);
  accept->SetAutoResize(false);
  // Clone re-adds in walk order, and each Add goes to the front of its bucket, so a bucket's
  // entries come out reversed.
  auto clone = accept->Clone();
  EXPECT_EQ(Ints(clone->GetKeyValues(I(3))), (std::vector<int32_t>{1, 2})) << "one bucket's entries reverse";
  // CloneEmpty copies the settings but neither the entries nor the name.
  auto empty = accept->CloneEmpty();
  EXPECT_EQ(empty->GetCount(), 0);
  EXPECT_EQ(empty->GetDuplicates(), dupAccept);
  EXPECT_EQ(empty->GetCaseSensitivity(), csCaseInsensitive);
  EXPECT_EQ(empty->GetNullValues(), TVariantArray{I(0)});
  EXPECT_EQ(empty->GetInitialCapacity(), 7);
  EXPECT_FALSE(empty->GetAutoResize());
  EXPECT_TRUE(empty->IsThreadSafe());
  EXPECT_EQ(empty->GetName(), "");
}

TEST(HashMap, Locks) {
  auto m = Map();
  EXPECT_FALSE(m->IsThreadSafe());
  // Lock and Unlock raise on a map that is not thread-safe.
  EXPECT_EQ(Raised([&] { m->Lock(); }), "EvxValidation: vxMap.THashMap.Lock: Map is not threadsafe");
  EXPECT_EQ(Raised([&] { m->Unlock(); }), "EvxValidation: vxMap.THashMap.Unlock: Map is not threadsafe");
  // A second MakeThreadSafe is accepted.
  m->MakeThreadSafe();
  m->MakeThreadSafe();
  EXPECT_TRUE(m->IsThreadSafe());
  // Locks nest: each Lock is matched by its own Unlock.
  m->Lock();
  m->Lock();
  m->Add(I(1), I(1));
  m->Unlock();
  m->Unlock();
}

// Eight threads add and remove their own keys on one self-locking map while another walks it, and two
// more merge a pair of maps into each other in opposite directions (both locks are taken lower id
// first, so they cannot deadlock).
TEST(HashMap, ConcurrentUse) {
  auto m = NewHashMap(dupError, tsThreadSafe);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 8; ++t)
    threads.emplace_back([&m, t] {
      // Each thread's keys start at t × 100000, so ranges never overlap and dupError does not
      // raise; removing the even ones leaves 1000 per thread, 8000 in all.
      for (int32_t i = 0; i < 2000; ++i) m->Add(I(t * 100000 + i), I(i));
      for (int32_t i = 0; i < 2000; i += 2) m->Remove(I(t * 100000 + i));
      EXPECT_GE(m->GetCount(), 0);
    });
  auto a = NewHashMap(dupIgnore, tsThreadSafe);
  auto b = NewHashMap(dupIgnore, tsThreadSafe);
  a->Add(S("a"), I(1));
  b->Add(S("b"), I(2));
  threads.emplace_back([&] {
    // Both maps are dupIgnore, so repeated merges leave each holding "a" and "b".
    for (int i = 0; i < 300; ++i) a->Merge(b);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) b->Merge(a);
  });
  // A reader walking with an iterator (one locked step at a time) and reading unlocked settings.
  threads.emplace_back([&m] {
    for (int pass = 0; pass < 20; ++pass) {
      for (auto it = m->GetKeyIterator(); !it->Eof(); it->Next()) EXPECT_TRUE(it->Value().Is<int32_t>());
      EXPECT_GT(m->GetCapacity(), 0);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(m->GetCount(), 8000);
  EXPECT_MAP_WHOLE(m);
  // 1999 is odd, so it survives in every thread's range.
  for (int32_t t = 0; t < 8; ++t) EXPECT_TRUE(m->HasKey(I(t * 100000 + 1999)));
  EXPECT_EQ(a->GetCount(), 2);
  EXPECT_EQ(b->GetCount(), 2);
  EXPECT_MAP_WHOLE(b);
}

// Two-map operations take the lower object id's lock first. While a caller holds the lower-id map's
// lock, a Merge in either direction waits for that lock without holding the higher-id map's, so
// readers of the higher-id map go on.
TEST(HashMap, MergeWaitsForTheLowerIdLockFirst) {
  for (const bool intoHigher : {true, false}) {
    auto low = NewHashMap(dupIgnore, tsThreadSafe);
    auto high = NewHashMap(dupIgnore, tsThreadSafe);
    ASSERT_LT(Query<IIdentity>(low)->GetID(), Query<IIdentity>(high)->GetID());
    high->Add(S("h"), I(1));
    // The main thread holds low's lock, so the merger blocks on it in both directions.
    low->Lock();
    std::thread merger([&] { intoHigher ? high->Merge(low) : low->Merge(high); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the merger is waiting by now
    auto read = std::async(std::launch::async, [&] { return high->HasKey(S("h")); });
    // If the merger held high's lock while waiting, the reader would stay blocked and the 5-second
    // wait would run out.
    const bool readerWentOn = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Unlocking before the join lets the merger finish in either outcome.
    low->Unlock();
    merger.join();
    EXPECT_TRUE(readerWentOn) << (intoHigher ? "high->Merge(low)" : "low->Merge(high)");
    EXPECT_TRUE(read.get());
  }
}

// ---- Interface maps -----------------------------------------------------------------------------

TEST(IntfHashMap, ValuesAreInterfaces) {
  auto m = NewIntfHashMap(dupIgnore, tsNotThreadSafe);
  auto x = Ref<IInterface>(MakeRef<THashed>(1));
  auto y = Ref<IInterface>(MakeRef<THashed>(2));
  m->Add(S("x"), x);
  EXPECT_EQ(m->Lookup(S("x")), x);
  // A miss returns an empty reference; Get wraps the value in a Variant that is still of interface
  // type on a miss.
  EXPECT_EQ(m->Lookup(S("absent")), nullptr);
  EXPECT_MAP_WHOLE(m);
  EXPECT_EQ(m->Get(S("x")).Intf(), x);
  EXPECT_TRUE(m->Get(S("absent")).IsInterface());
  // ReplaceOrAdd returns the previous interface, or an empty reference for a new key.
  EXPECT_EQ(m->ReplaceOrAdd(S("x"), y), x);
  EXPECT_EQ(m->ReplaceOrAdd(S("z"), x), nullptr);
  Ref<IInterface> found;
  EXPECT_TRUE(m->Find(S("z"), found));
  EXPECT_EQ(found, x);
  m->Put(S("p"), Variant(y));
  // Put accepts a Variant that holds an interface and raises a conversion error for an integer.
  EXPECT_EQ(Raised([&] { m->Put(S("q"), I(1)); }).rfind("EConvertError: ", 0), 0u);
  // Remove returns the removed interface, and an empty reference once the key is gone.
  EXPECT_EQ(m->Remove(S("p")), y);
  EXPECT_EQ(m->Remove(S("p")), nullptr);

  // RemoveNilValues is on by default, so storing an empty reference removes the key; once it is
  // off, the empty reference is stored.
  m->SetValue(S("x"), nullptr);
  EXPECT_FALSE(m->HasKey(S("x"))) << "an empty reference removes";
  EXPECT_TRUE(m->GetRemoveNilValues());
  m->SetRemoveNilValues(false);
  EXPECT_FALSE(m->GetRemoveNilValues());
  m->SetValue(S("x"), nullptr);
  EXPECT_TRUE(m->HasKey(S("x")));
  EXPECT_EQ(m->Lookup(S("absent")), nullptr);
}

TEST(IntfHashMap, Lists) {
  auto m = NewIntfHashMap(dupAccept, tsNotThreadSafe);
  auto x = Ref<IInterface>(MakeRef<THashed>(1));
  auto y = Ref<IInterface>(MakeRef<THashed>(2));
  m->Add(I(2), x);
  m->Add(I(1), y);
  m->Add(I(2), y);

  Ref<IIntfList> values;
  // Keys 1 and 2 have buckets 1 and 2, and key 2 holds y then x, newest first, so the values are
  // y, y, x.
  EXPECT_EQ(Ints(m->GetKeysAndValues(values)), (std::vector<int32_t>{1, 2, 2}));
  ASSERT_TRUE(values);
  // A list created by the map has an empty element GUID.
  EXPECT_EQ(values->GetElementGUID(), Guid{});
  EXPECT_EQ(values->GetCount(), 3);
  EXPECT_EQ(values->GetIntf(0), y);
  EXPECT_EQ(values->GetIntf(2), x);
  auto given = values;
  m->GetKeysAndValues(values);
  // A given list is reused and cleared first, so the count stays 3 and does not become 6.
  EXPECT_EQ(values, given) << "the given list, cleared first";
  EXPECT_EQ(values->GetCount(), 3);

  auto list = m->GetValueList();
  EXPECT_EQ(list->GetCount(), 3);
  // The created value list is sized to the count exactly.
  EXPECT_EQ(list->GetCapacity(), 3);
  EXPECT_EQ(m->GetValueList(list), list);
  EXPECT_EQ(list->GetCount(), 3);
  auto of2 = m->GetKeyValueList(I(2));
  ASSERT_EQ(of2->GetCount(), 2);
  EXPECT_EQ(of2->GetIntf(0), y) << "the most recent first";
  Ref<IIntfList> made;
  // A null list argument is replaced by a newly created list.
  m->GetKeyValues(I(1), made);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetIntf(0), y);
  EXPECT_EQ(Ints(m->GetKeyList()->GetValues()), (std::vector<int32_t>{1, 2, 2}));
  EXPECT_EQ(m->GetUniqueKeyList()->GetCount(), 2);

  auto typed = NewIntfList(IVector::IID);
  // A list typed to IVector refuses THashed values.
  EXPECT_NE(Raised([&] { m->GetValueList(typed); }), "<no error>") << "a typed list refuses other objects";
}

TEST(IntfHashMap, CallbacksSeeInterfaces) {
  auto m = NewIntfHashMap(dupIgnore, tsThreadSafe);
  auto x = Ref<IInterface>(MakeRef<THashed>(1));
  for (int32_t k : {1, 2, 3}) m->Add(I(k), x);
  m->Enum([&](const Variant& k, auto&, Ref<IInterface>& v) {
    EXPECT_EQ(v, x);
    // Because RemoveNilValues is on, an empty reference set in Enum removes key 2.
    if (VarToInt32(k) == 2) v = nullptr;
  });
  EXPECT_EQ(Ints(m->GetKeys()), (std::vector<int32_t>{1, 3}));
  auto y = Ref<IInterface>(MakeRef<THashed>(2));
  // UpdateValue on the absent key 9 stores y and returns it.
  EXPECT_EQ(m->UpdateValue(I(9), [&](auto&, auto&, Ref<IInterface>& v) { v = y; }), y);
  m->UpdateValues(I(9), [&](auto&, auto&, Ref<IInterface>& v) { v = x; });
  EXPECT_EQ(m->Lookup(I(9)), x);
  int32_t bucket = 0, index = -1;
  Variant key;
  Ref<IInterface> value;
  EXPECT_TRUE(m->GetNextEntry(bucket, index, key, value));
  // The first entry in bucket order is key 1, holding x.
  EXPECT_EQ(value, x);
}

TEST(IntfHashMap, MergeAndClone) {
  auto a = NewIntfHashMap(dupError, tsThreadSafe);
  auto x = Ref<IInterface>(MakeRef<THashed>(1));
  a->Add(I(1), x);
  a->Merge(a);
  EXPECT_EQ(Raised([&] { a->Merge(nullptr); }),
            "EvxValidation: Map: vxMap.TIntfHashMap.Merge: parameter \"Value\" is nil");
  auto b = NewIntfHashMap(dupIgnore, tsNotThreadSafe);
  b->Add(I(2), x);
  // Entries can be merged from a map that is not thread-safe into one that is.
  a->Merge(b);
  EXPECT_EQ(a->GetCount(), 2);
  auto c = a->Clone();
  EXPECT_EQ(c->GetCount(), 2);
  EXPECT_TRUE(c->IsThreadSafe());
  EXPECT_TRUE(c->GetRemoveNilValues());
  // The clone keeps dupError, thread safety and RemoveNilValues, so re-adding key 1 raises.
  EXPECT_EQ(Raised([&] { c->Add(I(1), x); }), "EvxValidation: Map does not allow duplicates");
  a->SetName("Box");
  EXPECT_EQ(std::string(a->CreateError("[Name]!").what()), "Box!");
}

}  // namespace
