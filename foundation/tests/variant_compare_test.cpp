/*
 * Checks the variant comparison functions against tables of value pairs. VariantEqualStrict and
 * VariantEqual each get the same pair and case-sensitivity setting, and VariantCompare's three-way
 * order is checked the same way. Further tests pin the validation messages for a bad
 * case-sensitivity value, error-code operands and multi-dimensional arrays, the pairs
 * VariantCompare refuses to order, and SameComObject's identity rules for interface pointers.
 * IntArray and Matrix build the one- and two-dimensional integer arrays the tables use.
 */
#include "vx/VariantCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vx/GenUtil.h"
#include "error_text.h"

namespace vx {
namespace {

using test::ErrorOf;

// Builds a one-dimensional varInteger array whose bounds run from low to low + size - 1. For
// example, three values with low 1 give bounds 1..3, while an empty vector gives low..low-1, an
// array with no items. Items are filled from index 0 whatever low is.
Variant IntArray(std::vector<int32_t> values, int32_t low = 0) {
  // The size is cast to int32_t before the subtraction, so an empty vector gives the upper bound
  // low - 1 rather than wrapping around as an unsigned value.
  VarArray a = VarArray::Create(varInteger, {{low, low + static_cast<int32_t>(values.size()) - 1}});
  for (size_t i = 0; i < values.size(); ++i) a.Items[i] = Variant(values[i]);
  return Variant(std::move(a));
}

// A 2×2 integer array, used only to reach the refusal of multi-dimensional arrays.
Variant Matrix() { return Variant(VarArray::Create(varInteger, {{0, 1}, {0, 1}})); }

// A minimal interfaced object, so two separate instances have distinct identities in interface
// comparisons.
struct Obj : TInterfacedObject {};

// One table row: a pair, the case-sensitivity setting, and the expected result of the strict and
// of the lenient equality.
struct EqualCase {
  Variant a, b;
  TCaseSensitivity cs;
  bool strict, lenient;
};

TEST(VariantEquality, Table) {
  // o1 is compared with itself, with a DispatchRef around itself and with o2. Only the first two
  // count as equal, so equality follows the object, not the wrapper type.
  Ref<IInterface> o1(new Obj), o2(new Obj);
  // Currency holds its value scaled by 10000, as Currency{10000} equals 1 and Currency{1000}
  // equals 0.1. The row with 9007199254740993 (2^53 + 1) is unequal because the double cannot hold
  // that integer. In lenient mode operand order matters: DateTime{0} against false is unequal, but
  // false against DateTime{0} is equal.
  const std::vector<EqualCase> cases = {
      // numbers of any kind by exact value
      {int32_t(5), int64_t(5), csCaseSensitive, true, true},
      {int16_t(1), 1.0, csCaseSensitive, true, true},
      {uint32_t(4000000000u), int64_t(4000000000), csCaseSensitive, true, true},
      {Currency{10000}, int8_t(1), csCaseSensitive, true, true},
      {Currency{1000}, 0.1, csCaseSensitive, true, true},
      {DateTime{2.5}, 2.5f, csCaseSensitive, true, true},
      {int64_t(9007199254740993), 9007199254740992.0, csCaseSensitive, false, false},
      {1.5, int32_t(1), csCaseSensitive, false, false},
      // numbers and their texts
      {int32_t(5), "5", csCaseSensitive, false, true},
      {int32_t(5), "5.0", csCaseSensitive, false, false},
      {5.0, "5", csCaseSensitive, false, true},
      {"5", int32_t(5), csCaseSensitive, false, true},
      {int32_t(16), "$10", csCaseSensitive, false, true},
      {int32_t(5), " 5", csCaseSensitive, false, false},
      {int32_t(1000), "1e3", csCaseSensitive, false, false},
      {1000.0, u"1e3", csCaseSensitive, false, true},
      {1.5f, "1.5", csCaseSensitive, false, true},
      {0.1f, "0.1", csCaseSensitive, false, false},  // the single's value is not the double 0.1
      {Currency{1000}, "0.1", csCaseSensitive, false, true},
      {DateTime{1.5}, "1899-12-31 12:00:00", csCaseSensitive, false, true},
      {"1900-01-01", DateTime{2}, csCaseSensitive, false, true},
      {DateTime{1}, "31.12.1899", csCaseSensitive, false, false},
      // Booleans
      {true, "true", csCaseSensitive, false, true},
      {false, "FALSE", csCaseSensitive, false, false},
      {false, "0", csCaseSensitive, false, true},
      {u"2.5", true, csCaseSensitive, false, true},
      {true, true, csCaseSensitive, true, true},
      {true, int32_t(-1), csCaseSensitive, false, true},
      {int32_t(2), true, csCaseSensitive, false, true},
      {0.0, false, csCaseSensitive, false, true},
      {DateTime{0}, false, csCaseSensitive, false, false},
      {false, DateTime{0}, csCaseSensitive, false, true},
      // texts
      {"abc", "ABC", csCaseInsensitive, true, true},
      {"abc", "ABC", csCaseSensitive, false, false},
      {"abc", u"abc", csCaseSensitive, true, true},
      {u"ABC", "abc", csCaseInsensitive, true, true},
      {"\xC9t\xE9", "\xE9T\xC9", csCaseInsensitive, false, true},  // 8-bit: ASCII when strict, Latin-1 when lenient
      {"\xC9", u"\u00E9", csCaseInsensitive, false, false},        // 8-bit against wide: ASCII only
      {"\xE9", u"\u00E9", csCaseSensitive, true, true},
      {u"\u0394\u00C9", u"\u03B4\u00E9", csCaseInsensitive, true, true},
      {"?", u"\u0100", csCaseSensitive, false, false},
      {"ab", u"abc", csCaseSensitive, false, false},
      // empty, null, interfaces
      {Variant(), Variant(), csCaseSensitive, true, true},
      {Variant::Null(), Variant::Null(), csCaseSensitive, true, true},
      {Variant(), Variant::Null(), csCaseSensitive, false, false},
      {Variant(), int32_t(0), csCaseSensitive, false, false},
      {Variant(), "", csCaseSensitive, false, false},
      {o1, o1, csCaseSensitive, true, true},
      {o1, DispatchRef{o1}, csCaseSensitive, true, true},
      {o1, o2, csCaseSensitive, false, false},
      {int32_t(1), ErrorCode{1}, csCaseSensitive, false, false},
      // arrays
      {IntArray({1, 2}), IntArray({1, 2}), csCaseSensitive, true, true},
      {IntArray({1, 2}), IntArray({1, 2}, 1), csCaseSensitive, false, false},
      {IntArray({1, 2}), IntArray({1, 3}), csCaseSensitive, false, false},
      {IntArray({}), IntArray({}), csCaseSensitive, true, true},
      {IntArray({1}), int32_t(1), csCaseSensitive, false, false},
  };
  // The row index is streamed into each failure, so a failing row can be found by its position in
  // the table.
  for (size_t i = 0; i < cases.size(); ++i) {
    const EqualCase& c = cases[i];
    // No row pairing a number with its text is strictly equal. The lenient form is what converts
    // between numbers, texts and Booleans.
    EXPECT_EQ(VariantEqualStrict(c.a, c.b, c.cs), c.strict) << "case " << i;
    EXPECT_EQ(VariantEqual(c.a, c.b, c.cs), c.lenient) << "case " << i;
  }
}

// Each validation message names the function that raised it. The two-argument VariantEqual call
// relies on a default case sensitivity, and TCaseSensitivity(0) and (3) are both refused.
TEST(VariantEquality, Errors) {
  EXPECT_EQ(ErrorOf<EvxValidation>([] { VariantEqualStrict(1, 1, TCaseSensitivity(3)); }),
            "vxGenUtil.VariantEqualStrict: parameter \"CaseSensitivity\" is invalid");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { VariantEqual(1, 1, TCaseSensitivity(0)); }),
            "vxGenUtil.VariantEqual: parameter \"CaseSensitivity\" is invalid");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { VariantEqualStrict(ErrorCode{1}, ErrorCode{1}, csCaseSensitive); }),
            "vxGenUtil.VariantEqualStrict: invalid variant type");
  // With the error code as first operand VariantEqual raises, yet the table row with the integer
  // first and the error code second yields false.
  EXPECT_EQ(ErrorOf<EvxValidation>([] { VariantEqual(ErrorCode{1}, 1); }), "vxGenUtil.VariantEqual: invalid variant type");
  // Arrays are compared by VariantArrayEqualStrict and VariantArrayEqual, whose names appear in
  // the messages.
  EXPECT_EQ(ErrorOf<EvxValidation>([] { VariantEqualStrict(Matrix(), Matrix(), csCaseSensitive); }),
            "vxGenUtil.VariantArrayEqualStrict: multi-dimensional arrays are not supported");
  // A matrix against a one-dimensional array still raises, so the dimension check runs before
  // bounds or items are compared.
  EXPECT_EQ(ErrorOf<EvxValidation>([] { VariantEqual(Matrix(), IntArray({1})); }),
            "vxGenUtil.VariantArrayEqual: multi-dimensional arrays are not supported");
}

// VariantCompare returns -1, 0 or 1. Null orders below every other value, and Empty orders above
// Null but below other values. A number against text is compared as text: 10 against "9" compares
// "10" with "9" and gives -1. A Boolean becomes "True", which is compared with case even under
// csCaseInsensitive, so against "true" the 'T' orders first and gives -1. INT64_MAX (about
// 9.22e18) orders below 9.3e18.
TEST(VariantOrder, Table) {
  struct Case {
    Variant a, b;
    TCaseSensitivity cs;
    int32_t order;
  } cases[] = {
      {Variant::Null(), int32_t(1), csCaseSensitive, -1},
      {int32_t(1), Variant::Null(), csCaseSensitive, 1},
      {Variant::Null(), Variant::Null(), csCaseSensitive, 0},
      {Variant(), Variant::Null(), csCaseSensitive, 1},
      {Variant(), int32_t(-5), csCaseSensitive, -1},
      {"x", Variant(), csCaseSensitive, 1},
      {Variant(), Variant(), csCaseSensitive, 0},
      {"a", "B", csCaseSensitive, 1},  // by code unit
      {"a", "B", csCaseInsensitive, -1},
      {"ab", "AB", csCaseInsensitive, 0},
      {"\xE4", "\xC4", csCaseInsensitive, 1},          // two 8-bit texts: ASCII letters only
      {u"\u00E4", "\xC4", csCaseInsensitive, 0},       // wide: the wide fold
      {u"\u0436", u"\u0416", csCaseSensitive, 1},
      {"abc", "abcd", csCaseSensitive, -1},
      {int32_t(10), "9", csCaseSensitive, -1},  // a number against text compares as text
      {int32_t(10), int32_t(9), csCaseSensitive, 1},
      {1.5, "1.5", csCaseSensitive, 0},
      {true, "True", csCaseSensitive, 0},
      {true, "true", csCaseInsensitive, -1},  // converted texts compare with case
      {true, false, csCaseSensitive, 1},
      {false, int32_t(1), csCaseSensitive, -1},
      {int32_t(1), 1.5, csCaseSensitive, -1},
      {Currency{10000}, int32_t(1), csCaseSensitive, 0},
      {DateTime{2}, int32_t(1), csCaseSensitive, 1},
      {std::numeric_limits<int64_t>::max(), 9.3e18, csCaseSensitive, -1},
      {int64_t(-3), -2.5, csCaseSensitive, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(VariantCompare(cases[i].a, cases[i].b, cases[i].cs), cases[i].order) << "case " << i;
}

// Interfaces, error codes, arrays, a NaN against a number, and text against an interface all raise
// the same message. Null against an interface still gives -1, so the Null rule applies before the
// types are checked.
TEST(VariantOrder, PairsWithoutOrderRaise) {
  Ref<IInterface> o(new Obj);
  const Variant unordered[][2] = {
      {o, o}, {ErrorCode{1}, ErrorCode{1}}, {IntArray({1}), IntArray({1})}, {std::nan(""), 1.0}, {"x", o}};
  for (const auto& p : unordered)
    EXPECT_EQ(ErrorOf<EvxValidation>([&] { VariantCompare(p[0], p[1], csCaseSensitive); }),
              "vxGenUtil.VariantCompare: unable to compare variants");
  EXPECT_EQ(VariantCompare(Variant::Null(), o, csCaseSensitive), -1);
}

// Two null pointers count as the same object, a null and a non-null pointer never do in either
// order, and two distinct objects are different.
TEST(SameComObject, Identity) {
  Ref<IInterface> a(new Obj), b(new Obj);
  IInterface* none = nullptr;
  EXPECT_TRUE(SameComObject(none, none));
  EXPECT_FALSE(SameComObject(a.get(), none));
  EXPECT_FALSE(SameComObject(none, a.get()));
  EXPECT_TRUE(SameComObject(a.get(), a.get()));
  EXPECT_FALSE(SameComObject(a.get(), b.get()));
}

}  // namespace
}  // namespace vx
