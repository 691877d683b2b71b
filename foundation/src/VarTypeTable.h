// Every tagged-value type in one table: its code, its names, its kind and, for the types an array
// streams as one block, the byte size of an element. The switches that used to repeat this
// (type names, ordinal and float tests, comparison groups, the map's null-value kinds, the
// typed-stream array forms) look it up here, and switch over VarKind where they branch: the
// foundation compiles with -Werror=switch, so a kind added here fails to compile until every such
// switch handles it. Variant::Type() maps each stored C++ type through VarCodeOf, which has no
// general definition, so a type added to Variant::Storage fails to compile until it has a code here.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <variant>

#include "vx/Variant.h"

namespace vx::detail {

enum class VarKind : uint8_t {
  Empty,
  Null,
  Integer,   // whole numbers of every width
  Boolean,   // ordinal too, but compares and converts apart
  Float,     // binary floating point
  Currency,  // fixed point, compares with the floats
  Date,      // a float of days, compares apart
  WideText,
  AnsiText,
  Interface,  // plain and dispatch interfaces
  Error,
  Marker,  // a code that names no stored value (any-type array elements, argument markers)
};

struct VarTypeInfo {
  uint16_t Code;
  std::string_view Name;       // in conversion errors: "Could not convert variant of type (Smallint) ..."
  std::string_view DebugName;  // in debug texts: "TDateTime", "IDispatch"
  VarKind Kind;
  uint8_t BlockSize;  // byte size of an array element streamed as one block, or 0
  bool ElementWise;   // an array of this type is streamed element by element
};

// clang-format off
inline constexpr VarTypeInfo kVarTypes[] = {
    // code         name        debug name       kind                 block  element-wise
    {varEmpty,      "Empty",    "Unassigned",    VarKind::Empty,      0,     false},
    {varNull,       "Null",     "Null",          VarKind::Null,       0,     false},
    {varSmallint,   "Smallint", "Smallint",      VarKind::Integer,    2,     false},
    {varInteger,    "Integer",  "Integer",       VarKind::Integer,    4,     false},
    {varSingle,     "Single",   "Single",        VarKind::Float,      4,     false},
    {varDouble,     "Double",   "Double",        VarKind::Float,      8,     false},
    {varCurrency,   "Currency", "Currency",      VarKind::Currency,   8,     false},
    {varDate,       "Date",     "TDateTime",     VarKind::Date,       8,     false},
    {varOleStr,     "OleStr",   "WideString",    VarKind::WideText,   0,     true},
    {varDispatch,   "Dispatch", "IDispatch",     VarKind::Interface,  0,     true},
    {varError,      "Error",    "Error",         VarKind::Error,      4,     false},
    {varBoolean,    "Boolean",  "Boolean",       VarKind::Boolean,    2,     false},
    {varVariant,    "Variant",  "Variant",       VarKind::Marker,     0,     true},
    {varUnknown,    "Unknown",  "IInterface",    VarKind::Interface,  0,     true},
    {varShortInt,   "ShortInt", "ShortInt",      VarKind::Integer,    0,     false},
    {varByte,       "Byte",     "Byte",          VarKind::Integer,    1,     false},
    {varWord,       "Word",     "Word",          VarKind::Integer,    0,     false},
    {varLongWord,   "LongWord", "LongWord",      VarKind::Integer,    0,     false},
    {varInt64,      "Int64",    "Int64",         VarKind::Integer,    0,     false},
    {varStrArg,     "StrArg",   "StrArg(CLSID)", VarKind::Marker,     0,     false},
    {varString,     "String",   "String",        VarKind::AnsiText,   0,     false},
    {varAny,        "Any",      "Any(CORBA)",    VarKind::Marker,     0,     false},
};
// clang-format on

// The entry of a type code (without array or by-reference flags), or null for an unknown code.
constexpr const VarTypeInfo* FindVarType(uint16_t code) {
  for (const VarTypeInfo& t : kVarTypes)
    if (t.Code == code) return &t;
  return nullptr;
}

// Whether the table lists a code. Compares codes, not pointers: the sanitizer builds do not take a
// pointer comparison as a constant expression.
constexpr bool IsListedVarType(uint16_t code) {
  for (const VarTypeInfo& t : kVarTypes)
    if (t.Code == code) return true;
  return false;
}

// The code of each stored C++ type (arrays aside); a stored type without one fails to compile.
template <class T>
struct VarCode;
template <uint16_t C>
struct CodeIs {
  static constexpr uint16_t value = C;
};
template <>
struct VarCode<EmptyValue> : CodeIs<varEmpty> {};
template <>
struct VarCode<NullValue> : CodeIs<varNull> {};
template <>
struct VarCode<int16_t> : CodeIs<varSmallint> {};
template <>
struct VarCode<int32_t> : CodeIs<varInteger> {};
template <>
struct VarCode<float> : CodeIs<varSingle> {};
template <>
struct VarCode<double> : CodeIs<varDouble> {};
template <>
struct VarCode<Currency> : CodeIs<varCurrency> {};
template <>
struct VarCode<DateTime> : CodeIs<varDate> {};
template <>
struct VarCode<WideString> : CodeIs<varOleStr> {};
template <>
struct VarCode<DispatchRef> : CodeIs<varDispatch> {};
template <>
struct VarCode<ErrorCode> : CodeIs<varError> {};
template <>
struct VarCode<bool> : CodeIs<varBoolean> {};
template <>
struct VarCode<Ref<IInterface>> : CodeIs<varUnknown> {};
template <>
struct VarCode<int8_t> : CodeIs<varShortInt> {};
template <>
struct VarCode<uint8_t> : CodeIs<varByte> {};
template <>
struct VarCode<uint16_t> : CodeIs<varWord> {};
template <>
struct VarCode<uint32_t> : CodeIs<varLongWord> {};
template <>
struct VarCode<int64_t> : CodeIs<varInt64> {};
template <>
struct VarCode<AnsiString> : CodeIs<varString> {};

// Every stored type but the array has a code, and every such code is in the table.
template <class T>
constexpr bool StoredTypeListed() {
  if constexpr (std::is_same_v<T, std::shared_ptr<VarArray>> || std::is_same_v<T, std::shared_ptr<const ByteArrayCell>>)
    return true;
  else
    return IsListedVarType(VarCode<T>::value);
}
template <class... T>
constexpr bool EveryStoredTypeListed(const std::variant<T...>*) {
  return (... && StoredTypeListed<T>());
}
static_assert(EveryStoredTypeListed(static_cast<const Variant::Storage*>(nullptr)));

}  // namespace vx::detail
