// The tagged value: a value that carries its own type code.
//
// The type codes are the numbers that stored data and messages use (an array's element type is
// written to files as code & 0xFFF). Types that look alike stay distinct: currency, date-time and
// error code are wrappers; a dispatch interface is distinct from a plain interface; 8-bit and wide
// strings are distinct.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "vx/Interface.h"
#include "vx/Strings.h"

namespace vx {

enum VarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varStrArg = 0x0048,
  varString = 0x0100,
  varAny = 0x0101,
  varTypeMask = 0x0FFF,
  varArray = 0x2000,
  varByRef = 0x4000,
};

// Fixed point with four decimals: Scaled = amount * 10000.
struct Currency {
  int64_t Scaled = 0;
  static Currency FromDouble(double d);
  double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
  friend bool operator==(const Currency&, const Currency&) = default;
};
// Days since 30 December 1899; the fraction is the time of day.
struct DateTime {
  double Days = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};
// A date-time taken apart: the civil date of the whole days and the time of day of the fraction
// (its absolute value, rounded to the millisecond). Weekday 0 is Sunday.
struct DateTimeParts {
  int64_t Year, Month, Day, Weekday;
  int64_t Hour, Minute, Second, Millisecond;
};
DateTimeParts DecodeDateTime(DateTime value);
// A 32-bit error code (an HRESULT-like status).
struct ErrorCode {
  int32_t Code = 0;
  friend bool operator==(const ErrorCode&, const ErrorCode&) = default;
};
// An interface held as a dispatch (automation) interface.
struct DispatchRef {
  Ref<IInterface> Intf;
  friend bool operator==(const DispatchRef& a, const DispatchRef& b) { return a.Intf == b.Intf; }
};
struct NullValue {
  friend bool operator==(const NullValue&, const NullValue&) = default;
};
struct EmptyValue {
  friend bool operator==(const EmptyValue&, const EmptyValue&) = default;
};

class Variant;

struct VarBound {
  int32_t Low = 0;
  int32_t High = -1;
  int64_t Count() const { return static_cast<int64_t>(High) - Low + 1; }
  friend bool operator==(const VarBound&, const VarBound&) = default;
};

// A multi-dimensional array of tagged values of one element type, stored first index fastest.
// Each item holds a value of ElemType (any type when ElemType is varVariant).
struct VarArray {
  uint16_t ElemType = varVariant;
  std::vector<VarBound> Bounds;
  std::vector<Variant> Items;

  // Creates an array with every item empty-initialised for its element type.
  static VarArray Create(uint16_t elemType, std::vector<VarBound> bounds);
  int64_t ElementCount() const;
  int32_t DimCount() const { return static_cast<int32_t>(Bounds.size()); }
};

// A one-dimensional array of bytes kept as bytes (type code varArray | varByte): large binary data
// (message bodies, files) costs its size, not one tagged value per byte. It is read-only once in a
// value, so copies of the value share it. Readers that walk items see it through Variant::Array().
struct ByteArray {
  int32_t Low = 0;
  std::vector<uint8_t> Data;
  // The bounds of its one dimension.
  VarBound Bound() const { return {Low, static_cast<int32_t>(Low + static_cast<int64_t>(Data.size()) - 1)}; }
  friend bool operator==(const ByteArray&, const ByteArray&) = default;
};

namespace detail {
// How a value holds a ByteArray: the bytes, and the item form made once for readers that walk items.
struct ByteArrayCell {
  // Spelled out: make_shared cannot aggregate-initialise with parentheses on every compiler we build with.
  explicit ByteArrayCell(ByteArray bytes) : Bytes(std::move(bytes)) {}
  ByteArray Bytes;
  mutable std::once_flag ItemsMade;
  mutable std::unique_ptr<VarArray> Items;
};
}  // namespace detail

class Variant {
 public:
  using Storage =
      std::variant<EmptyValue, NullValue, int16_t, int32_t, float, double, Currency, DateTime, WideString, DispatchRef,
                   ErrorCode, bool, Ref<IInterface>, int8_t, uint8_t, uint16_t, uint32_t, int64_t, AnsiString,
                   std::shared_ptr<VarArray>, std::shared_ptr<const detail::ByteArrayCell>>;

  Variant() = default;
  Variant(EmptyValue) {}
  Variant(NullValue v) : v_(v) {}
  Variant(int16_t v) : v_(v) {}
  Variant(int32_t v) : v_(v) {}
  Variant(float v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(Currency v) : v_(v) {}
  Variant(DateTime v) : v_(v) {}
  Variant(WideString v) : v_(std::move(v)) {}
  Variant(const char16_t* v) : v_(WideString(v)) {}
  Variant(DispatchRef v) : v_(std::move(v)) {}
  Variant(ErrorCode v) : v_(v) {}
  Variant(bool v) : v_(v) {}
  template <class T>
  Variant(const Ref<T>& v) : v_(Ref<IInterface>(v.get())) {}
  Variant(int8_t v) : v_(v) {}
  Variant(uint8_t v) : v_(v) {}
  Variant(uint16_t v) : v_(v) {}
  Variant(uint32_t v) : v_(v) {}
  Variant(int64_t v) : v_(v) {}
  Variant(long long v) : v_(static_cast<int64_t>(v)) {}
  Variant(AnsiString v) : v_(std::move(v)) {}
  Variant(const char* v) : v_(AnsiString(v)) {}
  Variant(VarArray a) : v_(std::make_shared<VarArray>(std::move(a))) {}
  Variant(ByteArray b) : v_(std::make_shared<const detail::ByteArrayCell>(std::move(b))) {}

  Variant(const Variant& o);
  Variant(Variant&&) noexcept = default;
  Variant& operator=(const Variant& o);
  Variant& operator=(Variant&&) noexcept = default;

  static Variant Null() { return Variant(NullValue{}); }

  // The type code (varArray | element type for arrays).
  uint16_t Type() const;
  bool IsEmpty() const { return std::holds_alternative<EmptyValue>(v_); }
  bool IsNull() const { return std::holds_alternative<NullValue>(v_); }
  bool IsArray() const { return std::holds_alternative<std::shared_ptr<VarArray>>(v_) || IsByteArray(); }
  // An array kept as bytes (see ByteArray); other arrays of bytes answer false.
  bool IsByteArray() const { return std::holds_alternative<std::shared_ptr<const detail::ByteArrayCell>>(v_); }
  bool IsString() const { return Is<AnsiString>() || Is<WideString>(); }
  bool IsInterface() const { return Is<Ref<IInterface>>() || Is<DispatchRef>(); }
  bool IsOrdinal() const;   // integers of every width and Boolean
  bool IsFloat() const;     // single, double, currency, date-time
  bool IsNumeric() const { return IsOrdinal() || IsFloat(); }

  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T& Get() const {
    return std::get<T>(v_);
  }
  template <class T>
  T& Get() {
    return std::get<T>(v_);
  }
  // The array item by item. For an array kept as bytes the item form (one tagged value per byte) is
  // made on first use; the non-const form turns the value into that form. Byte-aware code reads
  // Bytes() instead.
  const VarArray& Array() const;
  VarArray& Array();
  // The bytes of an array kept as bytes.
  const ByteArray& Bytes() const { return std::get<std::shared_ptr<const detail::ByteArrayCell>>(v_)->Bytes; }
  // The interface of a plain or dispatch interface value (empty for other types).
  Ref<IInterface> Intf() const;

  const Storage& storage() const { return v_; }

  // Same type and same value (arrays item by item, interfaces by identity).
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  Storage v_;
};

// An empty value of the type (0, "", false, ...); used to initialise array items.
Variant VarDefault(uint16_t type);

// The name of a type code: "Empty", "Null", "Smallint", "Integer", "Single", "Double", "Currency",
// "Date", "OleStr", "Dispatch", "Error", "Boolean", "Variant", "Unknown", "ShortInt", "Byte", "Word",
// "LongWord", "Int64", "String"; arrays "Array " followed by the element type's name.
std::string VarTypeName(uint16_t type);

// The conversions of tagged values, defined once for the whole system. Each raises EConvertError
// "Could not convert variant of type (%s) into type (%s)" when the value cannot be converted.
// Booleans convert to -1 (true) and 0; text converts to Boolean when it is "TRUE" or "FALSE" in any
// letter case, else it must parse as a number (non-zero is true). Text parses as a decimal number
// (leading and trailing blanks allowed; "$" or "0x" introduce hexadecimal integers); floats convert
// to integers by rounding half to even. Empty converts to 0, "" and false; Null raises.
int64_t VarToInt64(const Variant& v);
int32_t VarToInt32(const Variant& v);   // also raises when the value is outside the 32-bit range
uint32_t VarToUInt32(const Variant& v);
double VarToDouble(const Variant& v);
bool VarToBool(const Variant& v);
Currency VarToCurrency(const Variant& v);
DateTime VarToDateTime(const Variant& v);
// Text forms: integers in decimal, floats with up to 15 significant digits and '.', Booleans "True" and
// "False", dates "yyyy-mm-dd hh:nn:ss" (time part left out at midnight, date part left out for times
// only). Null converts to "" for these two.
AnsiString VarToAnsi(const Variant& v);
WideString VarToWide(const Variant& v);
// Converts to the type code (one of the scalar codes above).
Variant VarAsType(const Variant& v, uint16_t type);

}  // namespace vx
