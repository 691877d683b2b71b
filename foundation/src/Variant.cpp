/*
 * Implements the tagged value: copying with value semantics for arrays, its type code and kind
 * tests, lazy access to byte arrays as element arrays, default values per type, and conversions
 * between the scalar kinds and text. Each VarTo function dispatches on Type() and either converts
 * or throws EConvertError naming the source and target type. The integer conversions go through
 * ToInt, which rounds floats and parses text; the narrower targets then range-check its 64-bit
 * result. Dates are days counted from 30 December 1899 and are split into calendar parts by
 * DecodeDateTime.
 */
#include "vx/Variant.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "CLocale.h"
#include "VarTypeTable.h"
#include "vx/Exceptions.h"
#include "vx/Format.h"
#include "vx/Trim.h"

namespace vx {

// The amount is a 64-bit count of ten-thousandths, so d is scaled and rounded to nearest (ties to
// even under the default rounding mode): 1.23456 becomes 12346. The negated range test also
// rejects NaN, since every comparison with it is false.
Currency Currency::FromDouble(double d) {
  double scaled = std::nearbyint(d * 10000.0);
  if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18))
    throw EConvertError(Format("Could not convert variant of type (%s) into type (%s)", "Double", "Currency"));
  return Currency{static_cast<int64_t>(scaled)};
}

// Every element starts as the default of elemType, so an Integer array holds Integer zeros rather
// than empty values.
VarArray VarArray::Create(uint16_t elemType, std::vector<VarBound> bounds) {
  VarArray a;
  a.ElemType = elemType;
  a.Bounds = std::move(bounds);
  int64_t n = a.ElementCount();
  a.Items.assign(static_cast<size_t>(n), VarDefault(elemType));
  return a;
}

// No bounds means no elements, and a dimension whose count is below zero counts as 0 and empties
// the whole array; dimensions of 3 and 4 elements give 12.
int64_t VarArray::ElementCount() const {
  if (Bounds.empty()) return 0;
  int64_t n = 1;
  for (const auto& b : Bounds) n *= std::max<int64_t>(0, b.Count());
  return n;
}

// The byte-array cell is held through a pointer to const and stays shared between copies.
Variant::Variant(const Variant& o) : v_(o.v_) {
  // Arrays are values: a copy owns its own items.
  if (auto* p = std::get_if<std::shared_ptr<VarArray>>(&v_)) *p = std::make_shared<VarArray>(**p);
}

// The copy is made into a temporary first, so the deep array copy happens before anything of *this
// is replaced.
Variant& Variant::operator=(const Variant& o) {
  if (this != &o) {
    Variant copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// An array's code is varArray combined with its element type masked of flags; bytes stored raw
// report varArray | varByte, the same as an element-wise byte array.
uint16_t Variant::Type() const {
  return std::visit(
      [](const auto& x) -> uint16_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::shared_ptr<VarArray>>)
          return static_cast<uint16_t>(varArray | (x->ElemType & varTypeMask));
        else if constexpr (std::is_same_v<T, std::shared_ptr<const detail::ByteArrayCell>>)
          return static_cast<uint16_t>(varArray | varByte);
        else
          return detail::VarCode<T>::value;
      },
      v_);
}

namespace {

// Codes missing from the table, including every array code since the varArray bit is set, become
// Marker, so IsOrdinal and IsFloat are false for arrays.
detail::VarKind KindOfCode(uint16_t code) {
  const detail::VarTypeInfo* t = detail::FindVarType(code);
  return t ? t->Kind : detail::VarKind::Marker;  // arrays too
}

}  // namespace

// Boolean counts as ordinal alongside every integer width.
bool Variant::IsOrdinal() const {
  const detail::VarKind k = KindOfCode(Type());
  return k == detail::VarKind::Integer || k == detail::VarKind::Boolean;
}

// Currency and Date count as floats here.
bool Variant::IsFloat() const {
  const detail::VarKind k = KindOfCode(Type());
  return k == detail::VarKind::Float || k == detail::VarKind::Currency || k == detail::VarKind::Date;
}

// A dispatch reference yields the interface it wraps; any other value yields an empty reference.
Ref<IInterface> Variant::Intf() const {
  if (auto* p = std::get_if<Ref<IInterface>>(&v_)) return *p;
  if (auto* d = std::get_if<DispatchRef>(&v_)) return d->Intf;
  return {};
}

// A byte array keeps only its bytes; call_once builds the element view a single time even under
// concurrent readers, and later calls reuse it.
const VarArray& Variant::Array() const {
  if (auto* cell = std::get_if<std::shared_ptr<const detail::ByteArrayCell>>(&v_)) {
    const detail::ByteArrayCell& c = **cell;
    std::call_once(c.ItemsMade, [&c] {
      auto a = std::make_unique<VarArray>();
      a->ElemType = varByte;
      a->Bounds = {c.Bytes.Bound()};
      a->Items.assign(c.Bytes.Data.begin(), c.Bytes.Data.end());
      c.Items = std::move(a);
    });
    return *c.Items;
  }
  return *std::get<std::shared_ptr<VarArray>>(v_);
}

// Before a mutable reference is handed out, a byte array is replaced by its own VarArray, so
// writes never reach the bytes cell other copies share.
VarArray& Variant::Array() {
  if (IsByteArray()) v_ = std::make_shared<VarArray>(std::as_const(*this).Array());
  return *std::get<std::shared_ptr<VarArray>>(v_);
}

// Two raw byte arrays compare bytes; other array pairs compare element type, bounds and items.
// Scalars compare by stored alternative and value, so Integer 1 and Double 1.0 differ.
bool operator==(const Variant& a, const Variant& b) {
  if (a.IsByteArray() && b.IsByteArray()) return a.Bytes() == b.Bytes();
  if (a.IsArray() && b.IsArray()) {
    const VarArray& x = a.Array();
    const VarArray& y = b.Array();
    return x.ElemType == y.ElemType && x.Bounds == y.Bounds && x.Items == y.Items;
  }
  return a.v_ == b.v_;
}

// Flags are masked off, so an array or by-reference code yields its base type's default; Empty,
// Variant and unknown codes yield an empty value.
Variant VarDefault(uint16_t type) {
  switch (type & varTypeMask) {
    case varNull: return Variant::Null();
    case varSmallint: return Variant(int16_t(0));
    case varInteger: return Variant(int32_t(0));
    case varSingle: return Variant(0.0f);
    case varDouble: return Variant(0.0);
    case varCurrency: return Variant(Currency{});
    case varDate: return Variant(DateTime{});
    case varOleStr: return Variant(WideString());
    case varDispatch: return Variant(DispatchRef{});
    case varError: return Variant(ErrorCode{});
    case varBoolean: return Variant(false);
    case varUnknown: return Variant(Ref<IInterface>());
    case varShortInt: return Variant(int8_t(0));
    case varByte: return Variant(uint8_t(0));
    case varWord: return Variant(uint16_t(0));
    case varLongWord: return Variant(uint32_t(0));
    case varInt64: return Variant(int64_t(0));
    case varString: return Variant(AnsiString());
    default: return Variant();
  }
}

// Array codes read "Array " and the element name, e.g. "Array Integer"; an unlisted code prints as
// "$" and four hex digits of the whole code.
std::string VarTypeName(uint16_t type) {
  if (type & varArray) return "Array " + VarTypeName(type & varTypeMask);
  if (const detail::VarTypeInfo* t = detail::FindVarType(type & varTypeMask)) return std::string(t->Name);
  return Format("$%04X", type);
}

// ---- Conversions --------------------------------------------------------------------------------

namespace {

// Every conversion failure raises this one message, naming both types through VarTypeName.
[[noreturn]] void CannotConvert(const Variant& v, uint16_t to) {
  throw EConvertError(
      Format("Could not convert variant of type (%s) into type (%s)", VarTypeName(v.Type()), VarTypeName(to)));
}

// Accepts surrounding blanks, one sign, then decimal digits or "$" or "0x" and hexadecimal digits.
// The magnitude accumulates unsigned, so a single overflow test covers both signs.
bool ParseInt(std::string_view s, int64_t& out) {
  s = TrimBlanks(s);
  if (s.empty()) return false;
  bool neg = false;
  if (s.front() == '-' || s.front() == '+') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Tested before multiplying: in base 10, (2^64 - 1 - 5) / 10 is 1844674407370955161, so v =
    // 1844674407370955162 followed by digit 5 is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // "$FFFFFFFFFFFFFFFF" is therefore -1, while the same value written in decimal is out of range.
  if (base == 16 && !neg) {
    out = static_cast<int64_t>(v);  // hexadecimal may fill all 64 bits
    return true;
  }
  if (neg) {
    // Only a negative magnitude may reach 2^63, so "-9223372036854775808" is accepted; 0 - v in
    // unsigned arithmetic gives the two's-complement value.
    if (v > uint64_t(1) << 63) return false;
    out = static_cast<int64_t>(0 - v);
  } else {
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(v);
  }
  return true;
}

bool ParseFloat(std::string_view s, double& out) {
  s = TrimBlanks(s);
  if (s.empty()) return false;
  int64_t i;
  // Integer forms, hexadecimal included, are tried first and keep the integer path's exact
  // parsing.
  if (ParseInt(s, i)) {
    out = static_cast<double>(i);
    return true;
  }
  // Digits, one '.', an exponent: locale-independent.
  std::string t(s);
  // The character filter refuses anything strtod_l could read as a hexadecimal float, an infinity
  // or NaN, and any other letter.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  char* end = nullptr;
  errno = 0;
  // Parsed under the "C" locale: '.' is the decimal separator whatever the host program set.
  double d = strtod_l(t.c_str(), &end, detail::CLocale());
  // The whole text must be consumed, and ERANGE, as set on overflow or underflow, refuses the
  // text.
  if (end != t.c_str() + t.size() || errno == ERANGE) return false;
  out = d;
  return true;
}

// Callers trim first; case is ignored, so "true" and "True" both match.
bool IsTrueText(std::string_view s) { return s.size() == 4 && strncasecmp(s.data(), "TRUE", 4) == 0; }
bool IsFalseText(std::string_view s) { return s.size() == 5 && strncasecmp(s.data(), "FALSE", 5) == 0; }

// nearbyint follows the current rounding mode; under the default one, ties go to even, 2.5 to 2
// and 3.5 to 4.
double RoundHalfEven(double d) { return std::nearbyint(d); }

// The rounded value must lie in [-2^63, 2^63) to fit int64_t; NaN fails the test too and raises
// the error for the target type.
int64_t FloatToInt(const Variant& v, double d, uint16_t to) {
  double r = RoundHalfEven(d);
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) CannotConvert(v, to);
  return static_cast<int64_t>(r);
}

std::string FloatText(double d) {
  if (std::isnan(d)) return "NAN";
  if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
  // %.15g gives up to 15 significant digits: 0.1 prints as "0.1", 1e20 as "1e+20".
  return Format("%.15g", d);
}

// Works on the unsigned magnitude, so the most negative amount does not overflow. Trailing
// fraction zeros are dropped: 15000 gives "1.5" and -50 gives "-0.005".
std::string CurrencyText(int64_t scaled) {
  bool neg = scaled < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string s = std::to_string(u / 10000);
  uint64_t frac = u % 10000;
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04llu", static_cast<unsigned long long>(frac));
    std::string f = buf;
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return neg ? "-" + s : s;
}

// A whole day prints as a date only, a time whose day part truncates to 0 as a time only, anything
// else as both: 0.5 gives "12:00:00", 1.0 gives "1899-12-31". Milliseconds are not printed.
std::string DateText(double days) {
  DateTimeParts p = DecodeDateTime(DateTime{days});
  char buf[128];
  bool hasTime = p.Hour || p.Minute || p.Second || p.Millisecond;
  bool timeOnly = std::trunc(days) == 0 && hasTime;
  if (timeOnly)
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", (long long)p.Hour, (long long)p.Minute, (long long)p.Second);
  else if (!hasTime)
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", (long long)p.Year, (long long)p.Month, (long long)p.Day);
  else
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)p.Year, (long long)p.Month,
                  (long long)p.Day, (long long)p.Hour, (long long)p.Minute, (long long)p.Second);
  return buf;
}

// Integer value of an ordinal or string; floats are rounded.
int64_t ToInt(const Variant& v, uint16_t to) {
  const auto& s = v.storage();
  // Boolean true maps to -1. Text goes through integer parsing, then float parsing with rounding,
  // then the TRUE/FALSE words, so " 2.5 " gives 2 and "true" gives -1.
  switch (v.Type()) {
    case varEmpty: return 0;
    case varSmallint: return std::get<int16_t>(s);
    case varInteger: return std::get<int32_t>(s);
    case varSingle: return FloatToInt(v, std::get<float>(s), to);
    case varDouble: return FloatToInt(v, std::get<double>(s), to);
    case varCurrency: return FloatToInt(v, std::get<Currency>(s).ToDouble(), to);
    case varDate: return FloatToInt(v, std::get<DateTime>(s).Days, to);
    case varBoolean: return std::get<bool>(s) ? -1 : 0;
    case varShortInt: return std::get<int8_t>(s);
    case varByte: return std::get<uint8_t>(s);
    case varWord: return std::get<uint16_t>(s);
    case varLongWord: return std::get<uint32_t>(s);
    case varInt64: return std::get<int64_t>(s);
    case varError: return std::get<ErrorCode>(s).Code;
    case varString:
    case varOleStr: {
      std::string t = v.Is<AnsiString>() ? v.Get<AnsiString>() : WideToAnsi(v.Get<WideString>());
      int64_t i;
      if (ParseInt(t, i)) return i;
      double d;
      if (ParseFloat(t, d)) return FloatToInt(v, d, to);
      if (IsTrueText(TrimBlanks(t))) return -1;
      if (IsFalseText(TrimBlanks(t))) return 0;
      CannotConvert(v, to);
    }
    // Null, interfaces, markers and arrays have no integer value.
    default: CannotConvert(v, to);
  }
}

}  // namespace

int64_t VarToInt64(const Variant& v) { return ToInt(v, varInt64); }

// LongWord values wrap into the signed range instead of failing, 4294967295 becoming -1; every
// other source must fit int32_t.
int32_t VarToInt32(const Variant& v) {
  int64_t i = ToInt(v, varInteger);
  if (v.Type() == varLongWord) return static_cast<int32_t>(static_cast<uint32_t>(i));
  if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) CannotConvert(v, varInteger);
  return static_cast<int32_t>(i);
}

// The lower limit is INT32_MIN, not 0, so negative values down to -2147483648 wrap: -1 becomes
// 4294967295.
uint32_t VarToUInt32(const Variant& v) {
  int64_t i = ToInt(v, varLongWord);
  if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<uint32_t>::max())
    CannotConvert(v, varLongWord);
  return static_cast<uint32_t>(i);
}

// Floats, currency and dates pass through unrounded and Int64 converts directly; other types go
// through ToInt, so true gives -1.0 and Empty 0.0.
double VarToDouble(const Variant& v) {
  const auto& s = v.storage();
  switch (v.Type()) {
    case varSingle: return std::get<float>(s);
    case varDouble: return std::get<double>(s);
    case varCurrency: return std::get<Currency>(s).ToDouble();
    case varDate: return std::get<DateTime>(s).Days;
    case varString:
    case varOleStr: {
      std::string t = v.Is<AnsiString>() ? v.Get<AnsiString>() : WideToAnsi(v.Get<WideString>());
      double d;
      if (ParseFloat(t, d)) return d;
      if (IsTrueText(TrimBlanks(t))) return -1;
      if (IsFalseText(TrimBlanks(t))) return 0;
      CannotConvert(v, varDouble);
    }
    case varInt64: return static_cast<double>(std::get<int64_t>(s));
    default: return static_cast<double>(ToInt(v, varDouble));
  }
}

// Text is matched against TRUE/FALSE first, then read as a number, so "0" is false and " 2 " is
// true.
bool VarToBool(const Variant& v) {
  switch (v.Type()) {
    case varBoolean: return v.Get<bool>();
    case varString:
    case varOleStr: {
      std::string t = v.Is<AnsiString>() ? v.Get<AnsiString>() : WideToAnsi(v.Get<WideString>());
      std::string_view tt = TrimBlanks(t);
      if (IsTrueText(tt)) return true;
      if (IsFalseText(tt)) return false;
      double d;
      if (ParseFloat(t, d)) return d != 0;
      CannotConvert(v, varBoolean);
    }
    default:
      // Float kinds are tested unrounded, so 0.4 is true here, though ToInt would round it to 0.
      if (v.IsFloat()) return VarToDouble(v) != 0;
      return ToInt(v, varBoolean) != 0;
  }
}

// Ordinals and Empty are scaled exactly in integers, 3 becoming 30000; the bound check keeps i *
// 10000 inside int64_t. Everything else goes through a double and FromDouble's rounding.
Currency VarToCurrency(const Variant& v) {
  if (v.Is<Currency>()) return v.Get<Currency>();
  if (v.IsOrdinal() || v.IsEmpty()) {
    int64_t i = ToInt(v, varCurrency);
    if (i > std::numeric_limits<int64_t>::max() / 10000 || i < std::numeric_limits<int64_t>::min() / 10000)
      CannotConvert(v, varCurrency);
    return Currency{i * 10000};
  }
  return Currency::FromDouble(VarToDouble(v));
}

DateTime VarToDateTime(const Variant& v) {
  if (v.Is<DateTime>()) return v.Get<DateTime>();
  // Text is refused even when it holds a number; any numeric value is taken as a count of days.
  if (v.IsString()) CannotConvert(v, varDate);
  return DateTime{VarToDouble(v)};
}

// Empty and Null become empty text; LongWord and error codes print their unsigned value directly,
// and other ordinals print their integer.
AnsiString VarToAnsi(const Variant& v) {
  const auto& s = v.storage();
  switch (v.Type()) {
    case varEmpty:
    case varNull: return {};
    case varString: return std::get<AnsiString>(s);
    case varOleStr: return WideToAnsi(std::get<WideString>(s));
    case varBoolean: return std::get<bool>(s) ? "True" : "False";
    case varSingle: return FloatText(std::get<float>(s));
    case varDouble: return FloatText(std::get<double>(s));
    case varCurrency: return CurrencyText(std::get<Currency>(s).Scaled);
    case varDate: return DateText(std::get<DateTime>(s).Days);
    case varLongWord: return std::to_string(std::get<uint32_t>(s));
    case varError: return std::to_string(std::get<ErrorCode>(s).Code);
    default:
      if (v.IsOrdinal()) return std::to_string(ToInt(v, varString));
      CannotConvert(v, varString);
  }
}

// Wide text is returned as it is; anything else goes through the 8-bit text and is widened.
WideString VarToWide(const Variant& v) {
  if (v.Is<WideString>()) return v.Get<WideString>();
  return AnsiToWide(VarToAnsi(v));
}

// Each scalar target reuses the matching VarTo function or range-checks ToInt's result: 300 to
// Byte fails, 255 succeeds.
Variant VarAsType(const Variant& v, uint16_t type) {
  switch (type) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varSmallint: {
      int64_t i = ToInt(v, type);
      if (i < INT16_MIN || i > INT16_MAX) CannotConvert(v, type);
      return Variant(static_cast<int16_t>(i));
    }
    case varInteger: return Variant(VarToInt32(v));
    case varSingle: return Variant(static_cast<float>(VarToDouble(v)));
    case varDouble: return Variant(VarToDouble(v));
    case varCurrency: return Variant(VarToCurrency(v));
    case varDate: return Variant(VarToDateTime(v));
    case varOleStr: return Variant(VarToWide(v));
    case varBoolean: return Variant(VarToBool(v));
    case varShortInt: {
      int64_t i = ToInt(v, type);
      if (i < INT8_MIN || i > INT8_MAX) CannotConvert(v, type);
      return Variant(static_cast<int8_t>(i));
    }
    case varByte: {
      int64_t i = ToInt(v, type);
      if (i < 0 || i > UINT8_MAX) CannotConvert(v, type);
      return Variant(static_cast<uint8_t>(i));
    }
    case varWord: {
      int64_t i = ToInt(v, type);
      if (i < 0 || i > UINT16_MAX) CannotConvert(v, type);
      return Variant(static_cast<uint16_t>(i));
    }
    case varLongWord: return Variant(VarToUInt32(v));
    case varInt64: return Variant(VarToInt64(v));
    case varString: return Variant(VarToAnsi(v));
    // Both interface targets accept either interface kind: Intf unwraps a dispatch reference, and
    // a plain interface is wrapped for varDispatch.
    case varUnknown:
      if (v.IsInterface()) return Variant(v.Intf());
      CannotConvert(v, type);
    case varDispatch:
      if (v.IsInterface()) return Variant(DispatchRef{v.Intf()});
      CannotConvert(v, type);
    // Any other code, arrays included, converts only to itself, and the result is a copy of v.
    default:
      if (v.Type() == type) return v;
      CannotConvert(v, type);
  }
}

// The whole part counts days from 30 December 1899, and the fraction's magnitude is the time of
// day, so -1.25 decodes as 06:00 on 29 December 1899.
DateTimeParts DecodeDateTime(DateTime value) {
  DateTimeParts p{};
  // Stored and scripted dates are outside input: beyond about a trillion days (and for values that
  // are no number, taken as 0) the arithmetic below would overflow, so they are clamped and every
  // value decodes to some date.
  constexpr double kMaxDays = 1e12;
  const double days = std::isnan(value.Days) ? 0.0 : std::clamp(value.Days, -kMaxDays, kMaxDays);
  double whole = std::trunc(days);
  int64_t ms = static_cast<int64_t>(std::llround(std::fabs(days - whole) * 86400000.0));
  // Rounding to milliseconds can reach a full day (a fraction of 0.9999999999 rounds to 86400000);
  // it is held at 23:59:59.999 instead of spilling into the next day.
  if (ms >= 86400000) ms = 86399999;
  // Fliegel and Van Flandern's civil date of a Julian day; 30 December 1899 is Julian day 2415019.
  int64_t jdn = static_cast<int64_t>(whole) + 2415019;
  int64_t a = jdn + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  p.Day = e - (153 * m + 2) / 5 + 1;
  p.Month = m + 3 - 12 * (m / 10);
  p.Year = 100 * b + d - 4800 + m / 10;
  // Weekday 0 is Sunday: day 0 gives (2415019 + 1) % 7 = 6, a Saturday. The extra + 7 and % 7 keep
  // the result within 0..6 for negative Julian days.
  p.Weekday = ((jdn + 1) % 7 + 7) % 7;
  p.Hour = ms / 3600000;
  p.Minute = ms / 60000 % 60;
  p.Second = ms / 1000 % 60;
  p.Millisecond = ms % 1000;
  return p;
}

}  // namespace vx
