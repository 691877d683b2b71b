/*
 * Tests the Variant value type: the numeric type code each constructor gives, how arrays and
 * byte-packed arrays behave when copied and changed, and the conversions to integers, Booleans,
 * doubles, Currency and text. It also covers decoding dates far out of range, Latin-1, wide and
 * UTF-8 string conversions, the strict UTF-8 check, and Format's printf-style output, including
 * that it ignores the thread's numeric locale. The tests build their own values and share no
 * state; only the locale test changes and restores per-thread state.
 */
#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <limits>

#include "vx/GenUtil.h"
#include "vx/Utf8.h"
#include "vx/Variant.h"

using namespace vx;

namespace {

// Each constructor must give the exact numeric code listed. An array's code adds the element code
// to an array flag, as the integer array gives 0x2003 where an integer alone gives 3. The
// two-dimensional row shows that the number of dimensions does not enter the code.
TEST(Variant, TypeCodesArePinned) {
  struct Row {
    Variant v;
    uint16_t code;
  };
  const Row rows[] = {
      {Variant(), 0},
      {Variant::Null(), 1},
      {Variant(int16_t(1)), 2},
      {Variant(int32_t(1)), 3},
      {Variant(1.5f), 4},
      {Variant(1.5), 5},
      {Variant(Currency{15000}), 6},
      {Variant(DateTime{1.0}), 7},
      {Variant(WideString(u"x")), 8},
      {Variant(DispatchRef{}), 9},
      {Variant(ErrorCode{5}), 10},
      {Variant(true), 11},
      {Variant(Ref<IInterface>()), 13},
      {Variant(int8_t(-1)), 16},
      {Variant(uint8_t(1)), 17},
      {Variant(uint16_t(1)), 18},
      {Variant(uint32_t(1)), 19},
      {Variant(int64_t(1)), 20},
      {Variant(AnsiString("x")), 0x100},
      {Variant(VarArray::Create(varInteger, {{0, 2}})), 0x2003},
      {Variant(VarArray::Create(varVariant, {{1, 2}, {0, 0}})), 0x200C},
  };
  // VarTypeName(r.code) is streamed so a failing row is named by its type.
  for (const auto& r : rows) EXPECT_EQ(r.v.Type(), r.code) << VarTypeName(r.code);
  EXPECT_EQ(VarTypeName(varOleStr), "OleStr");
  EXPECT_EQ(VarTypeName(varArray | varByte), "Array Byte");
}

// Assigning a variant copies its array, so writing 7 into b's first item leaves a's item at the 0
// a new integer array starts with. ElementCount multiplies the dimension lengths: the 2 by 3 byte
// array gives 6.
TEST(Variant, ArraysAreCopiedByValue) {
  Variant a(VarArray::Create(varInteger, {{0, 1}}));
  EXPECT_EQ(a.Array().Items.size(), 2u);
  Variant b = a;
  b.Array().Items[0] = Variant(int32_t(7));
  EXPECT_EQ(a.Array().Items[0], Variant(int32_t(0)));
  EXPECT_FALSE(a == b);
  EXPECT_EQ(Variant(VarArray::Create(varByte, {{0, 1}, {0, 2}})).Array().ElementCount(), 6);
}

// An array kept as bytes is the same value as the array of byte items: its type, its items, equality
// both ways; copies share the bytes, and changing a copy's items changes only that copy.
TEST(Variant, ByteArraysKeptAsBytesReadItemByItem) {
  // ByteArray takes a lower bound and the bytes, so {1, {7, 0, 255}} has bounds 1..3, like the
  // item array built next.
  const Variant packed(ByteArray{1, {7, 0, 255}});
  VarArray items = VarArray::Create(varByte, {{1, 3}});
  items.Items = {uint8_t(7), uint8_t(0), uint8_t(255)};
  EXPECT_EQ(packed.Type(), varArray | varByte);
  EXPECT_TRUE(packed.IsArray());
  EXPECT_EQ(packed.Array().Bounds, (std::vector<VarBound>{{1, 3}}));
  EXPECT_EQ(packed.Array().Items, items.Items);
  EXPECT_EQ(packed, Variant(items));
  EXPECT_EQ(Variant(items), packed);
  // Equality also compares bounds, so the same bytes with lower bound 0 differ.
  EXPECT_FALSE(packed == Variant(ByteArray{0, {7, 0, 255}})) << "another lower bound";
  EXPECT_FALSE(packed == Variant(ByteArray{1, {7, 0}}));
  // A default ByteArray has no elements.
  EXPECT_EQ(Variant(ByteArray{}).Array().ElementCount(), 0);

  Variant copy = packed;
  EXPECT_EQ(&copy.Bytes(), &packed.Bytes()) << "a copy shares the bytes";
  // Writing an item through Array() on the copy turns the copy into an item array, so it stops
  // being a byte array. The shared bytes, and so the original, keep their values.
  copy.Array().Items[0] = uint8_t(8);
  EXPECT_FALSE(copy.IsByteArray());
  EXPECT_EQ(packed.Bytes().Data, (std::vector<uint8_t>{7, 0, 255}));
  EXPECT_FALSE(copy == packed);
}

// Conversion rules pinned here: true converts to -1, text is trimmed of spaces, and a leading '$'
// marks hex, so "$1F" gives 1×16 + 15 = 31. Empty converts to 0 but Null raises. Values outside
// the target range, such as 2^40 for a 32-bit integer, raise EConvertError.
TEST(Variant, Conversions) {
  EXPECT_EQ(VarToInt32(Variant(true)), -1);
  EXPECT_EQ(VarToInt32(Variant(AnsiString(" 42 "))), 42);
  EXPECT_EQ(VarToInt32(Variant(AnsiString("$1F"))), 31);
  EXPECT_EQ(VarToInt32(Variant(2.5)), 2);  // half to even
  EXPECT_EQ(VarToInt32(Variant(3.5)), 4);
  EXPECT_EQ(VarToInt64(Variant(AnsiString("-9223372036854775808"))), INT64_MIN);
  EXPECT_EQ(VarToInt32(Variant()), 0);
  EXPECT_THROW(VarToInt32(Variant(int64_t(1) << 40)), EConvertError);
  EXPECT_THROW(VarToInt32(Variant(AnsiString("12x"))), EConvertError);
  EXPECT_THROW(VarToInt32(Variant::Null()), EConvertError);
  EXPECT_THROW(VarToInt64(Variant(std::nan(""))), EConvertError);

  EXPECT_TRUE(VarToBool(Variant(AnsiString("true"))));
  EXPECT_FALSE(VarToBool(Variant(AnsiString("FALSE"))));
  // Numeric text converts to a Boolean by being nonzero: "2" is true and "0.0" is false. Text that
  // is neither a number nor true/false, such as "yes", raises.
  EXPECT_TRUE(VarToBool(Variant(AnsiString("2"))));
  EXPECT_FALSE(VarToBool(Variant(AnsiString("0.0"))));
  EXPECT_THROW(VarToBool(Variant(AnsiString("yes"))), EConvertError);

  EXPECT_DOUBLE_EQ(VarToDouble(Variant(AnsiString("1.25e2"))), 125.0);
  EXPECT_DOUBLE_EQ(VarToDouble(Variant(Currency{12345})), 1.2345);
  // 1.23456 × 10000 = 12345.6, which rounds to the scaled value 12346.
  EXPECT_EQ(VarToCurrency(Variant(1.23456)).Scaled, 12346);
  EXPECT_EQ(VarToCurrency(Variant(int32_t(3))).Scaled, 30000);

  EXPECT_EQ(VarToAnsi(Variant(true)), "True");
  EXPECT_EQ(VarToAnsi(Variant(int8_t(-5))), "-5");
  EXPECT_EQ(VarToAnsi(Variant(uint32_t(4000000000u))), "4000000000");
  EXPECT_EQ(VarToAnsi(Variant(0.1)), "0.1");
  EXPECT_EQ(VarToAnsi(Variant(Currency{-12500})), "-1.25");
  // Whole days print as a date only, and a fraction adds the time of day. Day 2 prints as
  // 1900-01-01.
  EXPECT_EQ(VarToAnsi(Variant(DateTime{2.0})), "1900-01-01");
  EXPECT_EQ(VarToAnsi(Variant(DateTime{45000.5})), "2023-03-15 12:00:00");
  EXPECT_EQ(VarToAnsi(Variant::Null()), "");
  EXPECT_THROW(VarToAnsi(Variant(Ref<IInterface>())), EConvertError);
  EXPECT_EQ(VarToWide(Variant(AnsiString("\xE9"))), u"\u00E9");

  EXPECT_EQ(VarAsType(Variant(AnsiString("200")), varByte), Variant(uint8_t(200)));
  EXPECT_THROW(VarAsType(Variant(AnsiString("300")), varByte), EConvertError);
  // The message names both the source and the target type.
  try {
    VarToInt32(Variant(AnsiString("abc")));
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Integer)");
  }
}

// Any double, including infinities and NaN, must decode to a month within 1..12 and print as
// non-empty text.
TEST(Variant, DatesFarOutOfRangeStillDecode) {
  // Dates from files and scripts may be any double; none may overflow the calendar arithmetic.
  for (double days : {1e300, -1e300, std::numeric_limits<double>::infinity(), std::nan(""), 9.2e18}) {
    DateTimeParts p = DecodeDateTime(DateTime{days});
    EXPECT_GE(p.Month, 1) << days;
    EXPECT_LE(p.Month, 12) << days;
    EXPECT_FALSE(VarToAnsi(Variant(DateTime{days})).empty()) << days;
  }
  // NaN decodes to the year 1899.
  EXPECT_EQ(DecodeDateTime(DateTime{std::nan("")}).Year, 1899);
}

TEST(Strings, Latin1AndUtf8RoundTrips) {
  // All 256 byte values round-trip through wide text, and a character outside Latin-1 turns into
  // '?'.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  WideString w = AnsiToWide(all);
  EXPECT_TRUE(WideFitsAnsi(w));
  EXPECT_EQ(WideToAnsi(w), all);
  EXPECT_FALSE(WideFitsAnsi(u"\u20AC"));
  EXPECT_EQ(WideToAnsi(u"a\u20ACb"), "a?b");

  // The samples include unpaired surrogates, which WideToUtf8 writes and Utf8ToWide reads back
  // unchanged.
  const WideString samples[] = {u"", u"plain", u"\u00E9\u20AC", u"\U0001F600", WideString(1, char16_t(0xD800)),
                                WideString{char16_t(0xDC00), u'x', char16_t(0xD83D)}};
  for (const auto& s : samples) EXPECT_EQ(Utf8ToWide(WideToUtf8(s)), s);
  EXPECT_EQ(WideToUtf8(u"\u20AC"), "\xE2\x82\xAC");
  EXPECT_EQ(Utf8ToWide("\xC3"), u"\uFFFD");         // truncated sequence
  EXPECT_EQ(Utf8ToWide("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong form
}

// Where the lenient decoder and the strict test part: the decoder takes every sequence WideToUtf8
// writes, the strict test only what the standard allows.
TEST(Strings, StrictUtf8Test) {
  struct Row {
    const char* bytes;
    bool wellFormed;
  } rows[] = {
      {"", true},
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},   // U+FFFF, U+10FFFF: the edges
      {"\xED\xA0\x80", false},                    // an encoded surrogate, which Utf8ToWide keeps
      {"\xC0\x80", false},                         // overlong
      {"\xE0\x9F\xBF", false},                    // overlong three-byte form
      {"\xF4\x90\x80\x80", false},                // above U+10FFFF
      {"\xE2\x82", false},                         // truncated
      {"\x80", false},                             // a lone continuation byte
  };
  // The bytes are streamed into a failure message to show the row.
  for (const Row& r : rows) EXPECT_EQ(IsWellFormedUtf8(r.bytes), r.wellFormed) << r.bytes;
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), WideString(1, char16_t(0xD800)));
}

// Format takes mixed argument types. A conversion with no argument prints nothing, so "[%d]" gives
// "[]". A format longer than 300 characters is not cut short: 300 x's plus "y" is 301 characters.
// 1.005 prints as 1.00 because the nearest double lies just below 1.005.
TEST(Format, PrintfConversions) {
  EXPECT_EQ(Format("%d is not in 0..%d", int64_t(-3), 4u), "-3 is not in 0..4");
  EXPECT_EQ(Format("%s/%s", std::string("a"), "b"), "a/b");
  // A view prints its own characters only, also where it is not followed by a NUL.
  EXPECT_EQ(Format("[%s|%3s|%-3s]", std::string_view("abc").substr(0, 2), std::string_view("x"), std::string_view()),
            "[ab|  x|   ]");
  EXPECT_EQ(Format("%x %04X %%", 255, uint16_t(10)), "ff 000A %");
  EXPECT_EQ(Format("%.2f", 1.005), "1.00");
  EXPECT_EQ(Format("%u", uint64_t(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(Format("[%d]"), "[]");
  EXPECT_EQ(Format(std::string(300, 'x') + "%s", "y").size(), 301u);
}

}  // namespace

namespace {
// Number texts never follow the host program's locale.
TEST(Format, IndependentOfTheHostLocale) {
  // Tries a German and then a French locale, both of which use a decimal comma, and skips the test
  // if neither is installed.
  locale_t de = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t(0));
  if (!de) de = newlocale(LC_NUMERIC_MASK, "fr_FR.UTF-8", locale_t(0));
  if (!de) GTEST_SKIP() << "no locale with a decimal comma installed";
  // uselocale changes only the calling thread's locale. The checks use EXPECT, not ASSERT, so a
  // failure still reaches the restore and the freelocale call below.
  locale_t old = uselocale(de);
  EXPECT_EQ(Format("%.2f", 1.5), "1.50");
  EXPECT_EQ(VarToAnsi(Variant(0.25)), "0.25");
  EXPECT_DOUBLE_EQ(VarToDouble(Variant(AnsiString("2.5"))), 2.5);
  uselocale(old);
  freelocale(de);
}
}  // namespace
