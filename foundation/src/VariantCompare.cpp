/*
 * Implements the strict and the lenient equality of tagged values and their three-way order. Each
 * value is first put into a comparison group by its table kind. Numbers of any group compare
 * exactly through Number, which keeps integers, currency and doubles in the form they are exact
 * in. Text compares with text and, in the lenient equality, with numbers and Booleans by parsing
 * it in fixed, locale-independent formats. One-dimensional arrays compare element by element
 * through the same equality, and types no group can compare raise EvxValidation.
 */
#include "vx/VariantCompare.h"

#include <charconv>
#include <cmath>
#include <compare>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "VarTypeTable.h"
#include "vx/CaseFold.h"
#include "vx/GenUtil.h"

namespace vx {

namespace {

enum class Group { Empty, Null, Int, Float, Date, Wide, Ansi, Bool, Intf, Other };

// Array codes carry the varArray bit and are not found, so they fall into Other with error codes
// and markers; the throw after the switch is reached only for a kind outside the enumeration.
Group GroupOf(const Variant& v) {
  using detail::VarKind;
  const detail::VarTypeInfo* t = detail::FindVarType(v.Type());
  if (!t) return Group::Other;  // arrays
  switch (t->Kind) {
    case VarKind::Empty: return Group::Empty;
    case VarKind::Null: return Group::Null;
    case VarKind::Integer: return Group::Int;
    case VarKind::Float:
    case VarKind::Currency: return Group::Float;
    case VarKind::Date: return Group::Date;
    case VarKind::WideText: return Group::Wide;
    case VarKind::AnsiText: return Group::Ansi;
    case VarKind::Boolean: return Group::Bool;
    case VarKind::Interface: return Group::Intf;
    case VarKind::Error:
    case VarKind::Marker: return Group::Other;
  }
  throw std::logic_error("GroupOf: unknown kind");
}

bool IsNumber(Group g) { return g == Group::Int || g == Group::Float || g == Group::Date; }
bool IsText(Group g) { return g == Group::Wide || g == Group::Ansi; }

// ---- Exact numeric comparison -------------------------------------------------------------------

// A number as the kind it is exact in: an integer, a double, or currency (amount * 10000).
struct Number {
  enum Kind { Integer, Real, Money } kind;
  int64_t i = 0;
  double d = 0;
};

// Booleans become 1 for true here, unlike the conversions' -1; currency keeps its scaled amount,
// and the other ordinals go through VarToInt64.
Number NumberOf(const Variant& v) {
  switch (v.Type()) {
    case varSingle: return {Number::Real, 0, v.Get<float>()};
    case varDouble: return {Number::Real, 0, v.Get<double>()};
    case varDate: return {Number::Real, 0, v.Get<DateTime>().Days};
    case varCurrency: return {Number::Money, v.Get<Currency>().Scaled};
    case varBoolean: return {Number::Integer, v.Get<bool>() ? 1 : 0};
    default: return {Number::Integer, VarToInt64(v)};
  }
}

// Avoids converting i to double, which can round: for i = 2^53 + 1 and d = 2^53 the integer parts
// differ and i is greater, where doubles would tie. Doubles at or above 2^63 exceed every int64_t,
// and those below -2^63 fall short of every one.
std::partial_ordering CompareIntReal(int64_t i, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  if (d >= 9223372036854775808.0) return std::partial_ordering::less;
  if (d < -9223372036854775808.0) return std::partial_ordering::greater;
  const double whole = std::trunc(d);
  const auto w = static_cast<int64_t>(whole);
  // For i = 3 and d = 3.5, whole is 3 and equals i, then 3 <=> 3.5 gives less.
  if (i != w) return i <=> w;
  return whole <=> d;  // i == whole: the fraction decides
}

// Mirrors the order for the swapped call; unordered stays unordered.
std::partial_ordering Invert(std::partial_ordering o) { return 0 <=> o; }

// Currency against currency compares scaled amounts. Currency against an integer scales the
// integer by 10000 in 128 bits, so no int64_t value overflows. Any pair with a real goes through
// doubles, and a NaN makes the result unordered.
std::partial_ordering CompareNumbers(const Number& a, const Number& b) {
  using K = Number::Kind;
  if (a.kind == K::Integer && b.kind == K::Integer) return a.i <=> b.i;
  if (a.kind == K::Money && b.kind == K::Money) return a.i <=> b.i;
  if (a.kind == K::Money && b.kind == K::Integer)
    return static_cast<__int128>(a.i) <=> static_cast<__int128>(b.i) * 10000;
  if (a.kind == K::Integer && b.kind == K::Money)
    return static_cast<__int128>(a.i) * 10000 <=> static_cast<__int128>(b.i);
  if (a.kind == K::Integer) return CompareIntReal(a.i, b.d);
  if (b.kind == K::Integer) return Invert(CompareIntReal(b.i, a.d));
  const double x = a.kind == K::Money ? Currency{a.i}.ToDouble() : a.d;
  const double y = b.kind == K::Money ? Currency{b.i}.ToDouble() : b.d;
  return x <=> y;
}

// Only an equivalent ordering counts, so NaN never equals anything, itself included.
bool SameNumber(const Variant& a, const Variant& b) { return CompareNumbers(NumberOf(a), NumberOf(b)) == 0; }

// ---- Text ---------------------------------------------------------------------------------------

// An 8-bit and a wide string are equal when each wide code unit is the byte at its place; ignoring
// case, every unit must be below 256 and the two compare after folding A-Z onto a-z.
bool AnsiWideEqual(std::string_view s, std::u16string_view w, bool ignoreCase) {
  // Each byte stands for one code unit, so the lengths must match.
  if (s.size() != w.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (ignoreCase) {
      // Case-insensitive matching folds only A-Z, and a wide unit of 256 or more never matches a
      // byte.
      if (w[i] >= 256 || FoldAscii(static_cast<char>(w[i])) != FoldAscii(static_cast<char>(b))) return false;
    } else if (w[i] != b) {
      return false;
    }
  }
  return true;
}

// Two text values: wide ones exactly or by the wide fold, 8-bit ones exactly or by sameAnsiText,
// an 8-bit one and a wide one as above.
bool TextsEqual(const Variant& a, const Variant& b, bool ignoreCase,
                bool (*sameAnsiText)(std::string_view, std::string_view) noexcept) {
  // The 8-bit case-insensitive test is passed in: the strict equality uses SameTextAscii, the
  // lenient one SameTextLatin1.
  const bool wideA = a.Is<WideString>();
  const bool wideB = b.Is<WideString>();
  if (wideA && wideB)
    return ignoreCase ? SameTextWide(a.Get<WideString>(), b.Get<WideString>())
                      : a.Get<WideString>() == b.Get<WideString>();
  if (!wideA && !wideB)
    return ignoreCase ? sameAnsiText(a.Get<AnsiString>(), b.Get<AnsiString>())
                      : a.Get<AnsiString>() == b.Get<AnsiString>();
  return wideB ? AnsiWideEqual(a.Get<AnsiString>(), b.Get<WideString>(), ignoreCase)
               : AnsiWideEqual(b.Get<AnsiString>(), a.Get<WideString>(), ignoreCase);
}

std::string TextOf(const Variant& v) {
  return v.Is<AnsiString>() ? v.Get<AnsiString>() : WideToAnsi(v.Get<WideString>());
}

// The whole text as a 64-bit integer: an optional sign, then decimal digits, or "$" or "0x" and
// hexadecimal digits. No blanks.
std::optional<int64_t> ParseWholeInt(std::string_view s) {
  // Unlike ParseInt, nothing is trimmed, so " 5" fails; "$FF" and "0x10" are hexadecimal.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // A second sign, as in "--5", is refused.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  uint64_t u = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (u > uint64_t(1) << 63) return std::nullopt;
    return static_cast<int64_t>(0 - u);
  }
  // Only decimal is limited to INT64_MAX; "$FFFFFFFFFFFFFFFF" reads as -1.
  if (base == 10 && u > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(u);  // hexadecimal may fill all 64 bits
}

// The whole text as a decimal floating-point number (digits, one point, an exponent; no blanks).
std::optional<double> ParseWholeFloat(std::string_view s) {
  // The character set stops hexadecimal floats, "inf" and "nan" before from_chars runs; a leading
  // '+' is dropped because from_chars does not accept it.
  if (s.empty() || s.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return d;
}

// A date-time text as the text conversion writes it ("yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss",
// "hh:nn:ss") or a number of days. Nothing else: the library does not use the locale's formats.
std::optional<double> ParseDateTime(std::string_view s) {
  // A plain number comes first and counts as days, so "36526" and "0.5" are read as day values.
  if (auto d = ParseWholeFloat(s)) return d;
  // Reads a fixed-width decimal field within [lo, hi]; a sign inside the field gives a value below
  // lo or a parse error, so it fails.
  auto number = [&](size_t pos, size_t len, int lo, int hi) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    auto [end, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, v);
    if (ec != std::errc() || end != s.data() + pos + len || v < lo || v > hi) return std::nullopt;
    return v;
  };
  auto timeAt = [&](size_t pos) -> std::optional<double> {
    // A time is exactly "hh:nn:ss" at the end of the text; 12:00:00 gives 43200 / 86400 = 0.5.
    if (s.size() != pos + 8 || s[pos + 2] != ':' || s[pos + 5] != ':') return std::nullopt;
    auto h = number(pos, 2, 0, 23), n = number(pos + 3, 2, 0, 59), sec = number(pos + 6, 2, 0, 59);
    if (!h || !n || !sec) return std::nullopt;
    return (*h * 3600 + *n * 60 + *sec) / 86400.0;
  };
  if (s.size() == 8) return timeAt(0);
  // A date needs "yyyy-mm-dd" in its first ten characters; anything after them must be a space and
  // a time.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = number(0, 4, 1, 9999), m = number(5, 2, 1, 12), d = number(8, 2, 1, 31);
  if (!y || !m || !d) return std::nullopt;
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  // The table allows 29 February and the leap test then refuses it in common years: "2023-02-29"
  // fails, "2024-02-29" passes.
  if (*d > kMonthDays[*m - 1] || (*m == 2 && *d == 29 && !leap)) return std::nullopt;
  // Days since 1970-01-01 of the civil date, then since 1899-12-30.
  const int yy = *y - (*m <= 2);
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (*m + (*m > 2 ? -3 : 9)) + 2) / 5 + *d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // January and February count as months 10 and 11 of the previous year, so a leap day falls at a
  // year's end. For 2000-01-01: yy 1999, era 4, yoe 399, doy 306, doe 146037, so days = 584388 +
  // 146037 - 719468 + 25569 = 36526.
  const double days = era * 146097.0 + doe - 719468 + 25569;
  double time = 0;
  if (s.size() > 10) {
    if (s[10] != ' ') return std::nullopt;
    auto t = timeAt(11);
    if (!t) return std::nullopt;
    time = *t;
  }
  return days < 0 ? days - time : days + time;  // before 1899-12-30 the time counts away from zero
}

// A Boolean equals a text when it is true and the text is "TRUE" in any letter case, or when the
// text is a number that is non-zero for true and zero for false.
bool BoolTextEqual(bool b, const Variant& text) {
  // Only the word TRUE is recognised, and only for true; otherwise the text must be a decimal
  // number, so false equals "0" and true equals "2.5".
  const std::string t = TextOf(text);
  if (b && SameTextAscii(t, "TRUE")) return true;
  auto d = ParseWholeFloat(t);
  return d && (*d != 0) == b;
}

// Other types go through NumberOf, so any non-zero number is true.
bool ToBool(const Variant& v) {
  if (v.Is<bool>()) return v.Get<bool>();
  const Number n = NumberOf(v);
  return n.kind == Number::Real ? n.d != 0 : n.i != 0;
}

// ---- Arrays -------------------------------------------------------------------------------------

using ElementEqual = bool (*)(const Variant&, const Variant&, bool);

bool ArraysEqual(const Variant& a, const Variant& b, bool ignoreCase, ElementEqual equal, const char* multiDimError) {
  // An array against a scalar is never equal.
  if (!a.IsArray() || !b.IsArray()) return false;
  const VarArray& x = a.Array();
  const VarArray& y = b.Array();
  // Validate throws with the caller's message unless both arrays have one dimension.
  Validate(x.DimCount() == 1 && y.DimCount() == 1, multiDimError);
  // Equal bounds mean equal item counts, so the loop reaches every pair.
  if (x.Bounds[0] != y.Bounds[0]) return false;
  for (size_t i = 0; i < x.Items.size() && i < y.Items.size(); ++i)
    if (!equal(x.Items[i], y.Items[i], ignoreCase)) return false;
  return true;
}

// ---- The two equalities -------------------------------------------------------------------------

bool StrictEqual(const Variant& a, const Variant& b, bool ignoreCase) {
  // Each element pair is passed back into this function, so elements that are arrays compare the
  // same way.
  if (a.IsArray() || b.IsArray())
    return ArraysEqual(a, b, ignoreCase, StrictEqual,
                       "vxGenUtil.VariantArrayEqualStrict: multi-dimensional arrays are not supported");
  const Group ga = GroupOf(a);
  const Group gb = GroupOf(b);
  // Numbers of any kind compare by value, so Integer 1 equals Double 1.0 and Currency 1. Text
  // never equals a number, Booleans equal only Booleans, and error and marker values throw.
  switch (ga) {
    case Group::Empty:
    case Group::Null: return gb == ga;
    case Group::Int:
    case Group::Float:
    case Group::Date: return IsNumber(gb) && SameNumber(a, b);
    case Group::Wide:
    case Group::Ansi: return IsText(gb) && TextsEqual(a, b, ignoreCase, SameTextAscii);
    case Group::Intf: return gb == Group::Intf && ObjectsEqual(a.Intf().get(), b.Intf().get());
    case Group::Bool: return gb == Group::Bool && a.Get<bool>() == b.Get<bool>();
    case Group::Other: break;
  }
  throw EvxValidation("vxGenUtil.VariantEqualStrict: invalid variant type");
}

// A number (first) against a text: integers need an integer text of the same value, floats a
// float text whose double equals them, date-time a date-time text of the same moment.
bool NumberTextEqual(const Variant& number, Group group, const Variant& text) {
  // Integer 10 equals "10" and "$A" but not "10.0"; Double 0.5 equals "5e-1"; a Date holding 1.0
  // equals "1899-12-31".
  const std::string t = TextOf(text);
  if (group == Group::Int) {
    auto i = ParseWholeInt(t);
    return i && CompareNumbers(NumberOf(number), Number{Number::Integer, *i}) == 0;
  }
  if (group == Group::Float) {
    auto d = ParseWholeFloat(t);
    // Currency is compared as its double here.
    return d && VarToDouble(number) == *d;
  }
  auto d = ParseDateTime(t);
  return d && number.Get<DateTime>().Days == *d;
}

bool LenientEqual(const Variant& a, const Variant& b, bool ignoreCase) {
  if (a.IsArray() || b.IsArray())
    return ArraysEqual(a, b, ignoreCase, LenientEqual,
                       "vxGenUtil.VariantArrayEqual: multi-dimensional arrays are not supported");
  const Group ga = GroupOf(a);
  const Group gb = GroupOf(b);
  // A number equals other numbers by value, text through NumberTextEqual and Booleans by truth
  // value, except that a date never equals a Boolean.
  switch (ga) {
    case Group::Empty:
    case Group::Null: return gb == ga;
    case Group::Int:
    case Group::Float:
    case Group::Date:
      if (IsNumber(gb)) return SameNumber(a, b);
      if (IsText(gb)) return NumberTextEqual(a, ga, b);
      return gb == Group::Bool && ga != Group::Date && ToBool(a) == b.Get<bool>();
    case Group::Wide:
    case Group::Ansi:
      if (IsNumber(gb)) return NumberTextEqual(b, gb, a);
      if (gb == Group::Bool) return BoolTextEqual(b.Get<bool>(), a);
      return IsText(gb) && TextsEqual(a, b, ignoreCase, SameTextLatin1);
    case Group::Bool:
      // A Boolean equals any number or Boolean with the same truth value, so true equals 5 and
      // 0.5.
      if (IsNumber(gb) || gb == Group::Bool) return ToBool(b) == a.Get<bool>();
      return IsText(gb) && BoolTextEqual(a.Get<bool>(), b);
    case Group::Intf: return gb == Group::Intf && ObjectsEqual(a.Intf().get(), b.Intf().get());
    case Group::Other: break;
  }
  throw EvxValidation("vxGenUtil.VariantEqual: invalid variant type");
}

bool IgnoresCase(TCaseSensitivity cs, const char* invalidMessage) {
  // Any other enum value is refused with the caller's message instead of being taken as
  // case-sensitive.
  Validate(cs == csCaseSensitive || cs == csCaseInsensitive, invalidMessage);
  return cs == csCaseInsensitive;
}

// ---- Order --------------------------------------------------------------------------------------

int32_t Sign(std::partial_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

int32_t CompareTexts(const Variant& a, const Variant& b, bool ignoreCase) {
  // Two 8-bit texts compare as 8-bit text; any mix is widened first.
  if (a.Is<AnsiString>() && b.Is<AnsiString>())
    return CompareAnsi(a.Get<AnsiString>(), b.Get<AnsiString>(), ignoreCase);
  return CompareWide(VarToWide(a), VarToWide(b), ignoreCase);
}

// The value order of two values, or nothing when they have none.
std::optional<int32_t> CompareValues(const Variant& a, const Variant& b) {
  const Group ga = GroupOf(a);
  const Group gb = GroupOf(b);
  // Null and arrays have no value order.
  if (ga == Group::Null || gb == Group::Null || a.IsArray() || b.IsArray()) return std::nullopt;
  // Empty sorts before every other value and equals Empty: for a Empty and b not, 0 - 1 gives -1.
  if (ga == Group::Empty || gb == Group::Empty) return (gb == Group::Empty) - (ga == Group::Empty);
  // Booleans join the numbers here with true as 1, so true sorts after 0 and before 2.
  auto numeric = [](Group g) { return IsNumber(g) || g == Group::Bool; };
  if (numeric(ga) && numeric(gb)) {
    auto o = CompareNumbers(NumberOf(a), NumberOf(b));
    // A NaN on either side leaves the pair without order.
    if (o == std::partial_ordering::unordered) return std::nullopt;
    return Sign(o);
  }
  // Texts reached here are ordered case-sensitively, whatever the caller asked for.
  if (IsText(ga) && IsText(gb)) return CompareTexts(a, b, /*ignoreCase=*/false);
  return std::nullopt;
}

}  // namespace

bool VariantEqualStrict(const Variant& v1, const Variant& v2, TCaseSensitivity caseSensitivity) {
  const bool ic =
      IgnoresCase(caseSensitivity, "vxGenUtil.VariantEqualStrict: parameter \"CaseSensitivity\" is invalid");
  return StrictEqual(v1, v2, ic);
}

bool VariantEqual(const Variant& v1, const Variant& v2, TCaseSensitivity caseSensitivity) {
  const bool ic = IgnoresCase(caseSensitivity, "vxGenUtil.VariantEqual: parameter \"CaseSensitivity\" is invalid");
  return LenientEqual(v1, v2, ic);
}

int32_t VariantCompare(const Variant& v1, const Variant& v2, TCaseSensitivity caseSensitivity) {
  // Only a pair of texts uses the case-sensitivity argument, and it is not validated: any value
  // but csCaseInsensitive compares case-sensitively.
  if (v1.IsString() && v2.IsString()) {
    const int c = CompareTexts(v1, v2, caseSensitivity == csCaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  auto toText = [](Group g) { return IsNumber(g) || g == Group::Bool; };
  std::optional<int32_t> order;
  // A number or Boolean against text is turned into its text first and then ordered as text, so 10
  // sorts before "9" and true becomes "True".
  if (v2.IsString() && toText(GroupOf(v1)))
    order = CompareValues(Variant(VarToAnsi(v1)), v2);
  else if (v1.IsString() && toText(GroupOf(v2)))
    order = CompareValues(v1, Variant(VarToAnsi(v2)));
  else
    order = CompareValues(v1, v2);
  if (order) return *order < 0 ? -1 : (*order > 0 ? 1 : 0);
  // Without a value order, Null sorts first and equals Null; every other unordered pair throws.
  if (v1.IsNull()) return v2.IsNull() ? 0 : -1;
  if (v2.IsNull()) return 1;
  throw EvxValidation("vxGenUtil.VariantCompare: unable to compare variants");
}

}  // namespace vx
