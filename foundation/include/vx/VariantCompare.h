// Comparison of tagged values: a strict equality (the containers' key equality), a lenient
// cross-type equality, and a three-way order for sorting.
#pragma once

#include <cstdint>

#include "vx/Interface.h"
#include "vx/Variant.h"

namespace vx {

// How the containers and comparisons treat letter case in text: 1 exact, 2 ignoring letter case.
// Any other value is rejected where a routine checks it.
enum TCaseSensitivity : int32_t { csCaseSensitive = 1, csCaseInsensitive = 2 };

// Empty equals only empty, null only null. Integers, floats, currency and date-time compare by
// exact value among each other. Text equals text: two wide strings exactly or by the wide case fold;
// two 8-bit strings exactly or ignoring ASCII letter case; an 8-bit and a wide string when every
// wide code unit equals the byte at its place (ignoring case: every unit is below 256 and A-Z fold
// onto a-z). Interfaces by ObjectsEqual, Booleans by truth. One-dimensional arrays with equal bounds
// element by element. Every other pair is unequal; a first value of another type (error code) raises.
bool VariantEqualStrict(const Variant& v1, const Variant& v2, TCaseSensitivity caseSensitivity);

// The lenient equality: numbers and their texts, Booleans and numbers or texts compare across types
// (see VariantCompare.cpp for the table). Two 8-bit strings ignoring case use the Latin-1 fold.
bool VariantEqual(const Variant& v1, const Variant& v2, TCaseSensitivity caseSensitivity = csCaseSensitive);

// -1, 0 or 1. A number, date-time or Boolean against text compares as its text. Two texts compare by
// code unit (as wide text when either is wide, with the wide fold when caseSensitivity is 2; two
// 8-bit texts ignoring ASCII letter case when it is 2). Otherwise values compare by value: empty
// first, numbers and date-time by exact value, false before true and a Boolean against a number as
// 0 or 1, converted texts by code unit with case. Null is equal to null, below everything else;
// pairs that have no order (interfaces, error codes, arrays, NaN) raise EvxValidation.
int32_t VariantCompare(const Variant& v1, const Variant& v2, TCaseSensitivity caseSensitivity);

// True when both are empty or both are the same object (whichever interfaces they were reached by).
template <class A, class B>
bool SameComObject(const A* a, const B* b) noexcept {
  return SameIdentity(a, b);
}

}  // namespace vx
