/*
 * Tests the sorting, searching and number helpers. QuickSort is run in three forms: raw over bytes
 * with a comparer object, typed over a span with a lambda, and raw with a plain lambda over
 * fixed-size records. BinarySearch must report either a hit or the index where a missing item
 * would be inserted. The comparer factories are checked for their errors and for sharing, and
 * NextPrime is checked against a trial-division reference. Shapes and the random samples use fixed
 * seeds, so every run sees the same data, and each sort result is compared with std::sort.
 */
#include "vx/SortUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vx/GenUtil.h"
#include "vx/MathUtil.h"
#include "error_text.h"

namespace vx {
namespace {

using test::ErrorOf;

// Lets the raw QuickSort and BinarySearch order int32_t blocks. Both untyped addresses must point
// at int32_t values.
int32_t CompareInts(const void* a, const void* b) {
  return CompareInteger(*static_cast<const int32_t*>(a), *static_cast<const int32_t*>(b));
}

// Builds n values in the named layout. "sorted" gives 0..n-1 and "reversed" gives n..1. "equal"
// gives all 42. "organ" rises then falls: n=10 gives 0,1,2,3,4,5,4,3,2,1. Any other name gives
// values 0..99 from the generator seeded with 7, so the random case repeats exactly.
std::vector<int32_t> Shapes(const std::string& shape, int n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  std::mt19937 rng(7);
  for (int i = 0; i < n; ++i) {
    if (shape == "sorted") v[static_cast<size_t>(i)] = i;
    else if (shape == "reversed") v[static_cast<size_t>(i)] = n - i;
    else if (shape == "equal") v[static_cast<size_t>(i)] = 42;
    else if (shape == "organ") v[static_cast<size_t>(i)] = std::min(i, n - i);
    else v[static_cast<size_t>(i)] = static_cast<int32_t>(rng() % 100);
  }
  return v;
}

// Every shape is tried at every size from empty to 20000, and each result must equal what
// std::sort produces from the same input.
TEST(QuickSort, SortsEveryShape) {
  for (const char* shape : {"sorted", "reversed", "equal", "organ", "random"}) {
    for (int n : {0, 1, 2, 3, 10, 1000, 20000}) {
      std::vector<int32_t> v = Shapes(shape, n);
      std::vector<int32_t> expected = v;
      std::sort(expected.begin(), expected.end());
      // The Ref returned by NewMethCompare is a temporary that lives to the end of the full
      // expression, so the raw pointer from .get() stays valid during the sort.
      QuickSort(v.data(), v.size(), sizeof(int32_t), NewMethCompare(CompareInts).get());
      EXPECT_EQ(v, expected) << shape << " " << n;
    }
  }
}

// Where equal elements end up is fixed by the algorithm: the middle element is the pivot, tracked
// by position; each side stops at elements equal to it and they are exchanged.
TEST(QuickSort, PlacesEqualElementsAsTheAlgorithmDoes) {
  struct Item {
    int key;
    char tag;
  };
  // The keys are 2,1,2,1,2 with tags a to e. The expected "dbeac" puts key 2 as e,a,c and key 1 as
  // d,b, so the sort is not stable. Any change to its exchange steps changes this string.
  std::vector<Item> items = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {2, 'e'}};
  QuickSort(std::span<Item>(items), [](const Item& e, const Item& pivot) { return CompareInteger(e.key, pivot.key); });
  std::string order;
  for (const Item& i : items) order += i.tag;
  EXPECT_EQ(order, "dbeac");

  // The raw form exchanges bytes, here of records whose size is no multiple of 4.
  std::array<std::array<char, 7>, 5> records{};
  // snprintf with size 7 writes six characters (key digit, tag, "----") plus the terminator, so it
  // fills each 7-byte record exactly.
  for (size_t i = 0; i < 5; ++i) std::snprintf(records[i].data(), 7, "%c%c----", "21212"[i], "abcde"[i]);
  // Only the first byte, the key digit, is compared, so '1' orders before '2' just as in the typed
  // case.
  QuickSort(records.data(), records.size(), 7, [](const void* a, const void* b) {
    return CompareInteger(*static_cast<const char*>(a), *static_cast<const char*>(b));
  });
  order.clear();
  for (const auto& r : records) order += r[1];
  EXPECT_EQ(order, "dbeac");
  // The last record must come out intact as "2c----", which shows all 7 bytes moved together and
  // not only a leading word.
  EXPECT_EQ(std::string(records[4].data()), "2c----");
}

TEST(QuickSort, TypedFormMovesValuesSafely) {
  // The values mix narrow and wide strings, an explicit Null, an int32 and a default Variant. Both
  // "Apple" and "apple" are present, so the case-insensitive comparer sees them as equal.
  std::vector<Variant> values = {"pear", u"Apple", Variant::Null(), int32_t(3), "banana", "apple", Variant()};
  Ref<IVariantCompare> cmp = GetStdVariantCompare(csCaseInsensitive);
  QuickSort(std::span<Variant>(values), [&](const Variant& a, const Variant& b) { return cmp->Compare(a, b); });
  // Each neighbouring pair is checked with the same comparer. This confirms the order without
  // fixing where equal elements such as "Apple" and "apple" land.
  for (size_t i = 1; i < values.size(); ++i) EXPECT_LE(cmp->Compare(values[i - 1], values[i]), 0) << i;
  EXPECT_TRUE(values[0].IsNull());
  EXPECT_EQ(values.back(), Variant("pear"));

  // Tagged values through the IQSCompare adapter over their addresses.
  std::vector<Variant> numbers = {int32_t(3), 1.5, int64_t(-2)};
  // The adapter compares Variants through their addresses, so the lambda passes &a and &b. Values
  // of different types are ordered by number: int64 -2, then double 1.5, then int32 3.
  Ref<IQSCompare> qs = NewVariantQSCompare(GetStdVariantCompare(csCaseSensitive));
  QuickSort(std::span<Variant>(numbers), [&](const Variant& a, const Variant& b) { return qs->Compare(&a, &b); });
  EXPECT_EQ(numbers, (std::vector<Variant>{int64_t(-2), 1.5, int32_t(3)}));
}

TEST(BinarySearch, FoundOrInsertionPlace) {
  // For a miss, Index is the insertion place that keeps the block ordered. 25 falls between 20
  // (index 1) and 30, so it gets 2. 5 gets 0, and 45 gets 4, one past the end.
  const int32_t block[] = {10, 20, 30, 40};
  struct Case {
    int32_t item;
    bool found;
    std::ptrdiff_t index;
  } cases[] = {{20, true, 1}, {25, false, 2}, {5, false, 0}, {45, false, 4}, {40, true, 3}, {10, true, 0}};
  Ref<IQSCompare> cmp = NewMethCompare(CompareInts);
  for (const Case& c : cases) {
    // The raw form takes the item's address, the block, the count and the comparer, with the
    // element size last.
    SearchResult r = BinarySearch(&c.item, block, 4, cmp.get(), sizeof(int32_t));
    EXPECT_EQ(r.Found, c.found) << c.item;
    EXPECT_EQ(r.Index, c.index) << c.item;
    SearchResult typed = BinarySearch(c.item, std::span<const int32_t>(block), CompareInteger);
    EXPECT_EQ(typed.Found, c.found);
    EXPECT_EQ(typed.Index, c.index);
  }
  const int32_t item = 7;
  // An empty block (count 0) finds nothing and offers index 0. Here CompareInts is passed as a
  // TQSCompareMethod, not through a comparer object.
  SearchResult none = BinarySearch(&item, block, 0, TQSCompareMethod(CompareInts), sizeof(int32_t));
  EXPECT_FALSE(none.Found);
  EXPECT_EQ(none.Index, 0);
}

TEST(Comparers, CreationAndSharing) {
  // A null callback is refused, and the message names the unit, the class and the parameter.
  EXPECT_EQ(ErrorOf<EvxValidation>([] { NewMethCompare(nullptr); }),
            "vxSortUtil.TQSMethCompare.Create: parameter \"Meth\" is nil");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { NewVariantQSCompare(nullptr); }),
            "vxSortUtil.TVariantCompare.Create: parameter \"Compare\" is nil");
  // GetStdVariantCompare hands back the same object for the same sensitivity and a different
  // object for the other one.
  EXPECT_EQ(GetStdVariantCompare(csCaseSensitive), GetStdVariantCompare(csCaseSensitive));
  EXPECT_NE(GetStdVariantCompare(csCaseSensitive), GetStdVariantCompare(csCaseInsensitive));
  // Case-sensitive, "a" (97) sorts after "B" (66). Case-insensitive, it compares a with b and
  // sorts first.
  EXPECT_EQ(GetStdVariantCompare(csCaseSensitive)->Compare("a", "B"), 1);
  EXPECT_EQ(GetStdVariantCompare(csCaseInsensitive)->Compare("a", "B"), -1);
  // An out-of-range sensitivity value must raise a validation error; only that some error occurs
  // is checked, not its text.
  EXPECT_NE(ErrorOf<EvxValidation>([] { GetStdVariantCompare(TCaseSensitivity(3)); }), "<no error>");
  EXPECT_EQ(CompareInteger(-5, 3), -1);
  EXPECT_EQ(CompareInteger(3, 3), 0);
  // The extremes must give 1. A result made by subtracting INT64_MIN from INT64_MAX would
  // overflow.
  EXPECT_EQ(CompareInteger(INT64_MAX, INT64_MIN), 1);
}

// Reference primality test by trial division up to the square root. Using int64_t keeps d*d from
// overflowing when n is near INT32_MAX.
bool IsPrime(int64_t n) {
  if (n < 2) return false;
  for (int64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// NextPrime returns n when n is prime and otherwise the next prime; 0 and 1 both give 2. The cases
// around 46340 (the square root of INT32_MAX) and up to 2147483647, the largest int32 and a prime,
// cover the upper edge.
TEST(NextPrime, Values) {
  struct Case {
    int32_t n, prime;
  } cases[] = {{0, 2},           {1, 2},           {2, 2},          {3, 3},         {4, 5},
               {31, 31},         {32, 37},         {46337, 46337},  {46338, 46349}, {1000000, 1000003},
               {155921, 155921}, {2147483630, 2147483647}, {2147483647, 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(NextPrime(c.n), c.prime) << c.n;
  // A negative input raises, and the message carries the value.
  EXPECT_EQ(ErrorOf<EvxValidation>([] { NextPrime(-1); }), "vxMathUtil.NextPrime: Negative numbers not allowed (-1)");
}

TEST(NextPrime, AgreesWithTrialDivision) {
  std::mt19937 rng(11);
  std::vector<int32_t> samples;
  // The values 46000..46999 surround the square root of INT32_MAX. The 300 seeded values below
  // 2147483000 cover the rest of the range.
  for (int32_t n = 46000; n < 47000; ++n) samples.push_back(n);
  for (int i = 0; i < 300; ++i) samples.push_back(static_cast<int32_t>(rng() % 2147483000u));
  for (int32_t n : samples) {
    // expected is int64_t, so counting upward from near the top of the int32 range cannot
    // overflow.
    int64_t expected = n;
    while (!IsPrime(expected)) ++expected;
    // ASSERT stops at the first mismatch, so a broken NextPrime reports one failure and not
    // hundreds.
    ASSERT_EQ(NextPrime(n), expected) << n;
  }
}

}  // namespace
}  // namespace vx
