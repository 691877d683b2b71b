/*
 * Sorts and binary-searches raw arrays of fixed-size elements, and provides the comparer objects
 * these routines use. QuickSort and BinarySearch each accept either an IQSCompare pointer or a
 * TQSCompareMethod callable. Both forms go through SortBlock or SearchBlock, which turn element
 * indices into byte addresses for detail::QuickSortRange and BinarySearchPositions. The comparer
 * wrappers reject an empty callable or a null comparer when they are built.
 */
#include "vx/SortUtil.h"

#include <cstring>

#include "vx/GenUtil.h"

namespace vx {

void RegisterSortUtil() {
  RegisterInterface<IQSCompare>("IQSCompare");
  RegisterInterface<IVariantCompare>("IVariantCompare");
  RegisterInterface<IObjectCompare>("IObjectCompare");
}

TQSMethCompare::TQSMethCompare(TQSCompareMethod meth) : meth_(std::move(meth)) {
  Validate(static_cast<bool>(meth_), "vxSortUtil.TQSMethCompare.Create: parameter \"Meth\" is nil");
}

TVariantCompare::TVariantCompare(Ref<IVariantCompare> compare) : compare_(std::move(compare)) {
  Validate(compare_ != nullptr, "vxSortUtil.TVariantCompare.Create: parameter \"Compare\" is nil");
}

// Both shared comparers are built on the first call and returned to every later caller. Any value
// other than the two known sensitivities fails validation instead of falling back to one of them.
Ref<IVariantCompare> GetStdVariantCompare(TCaseSensitivity caseSensitivity) {
  static const Ref<IVariantCompare> exact = MakeRef<TStdVariantCompare>(csCaseSensitive);
  static const Ref<IVariantCompare> ignoringCase = MakeRef<TStdVariantCompare>(csCaseInsensitive);
  if (caseSensitivity == csCaseSensitive) return exact;
  Validate(caseSensitivity == csCaseInsensitive, fault::IsInvalid("vxSortUtil.GetStdVariantCompare", "CaseSensitivity"));
  return ignoringCase;
}

Ref<IQSCompare> NewMethCompare(TQSCompareMethod meth) { return MakeRef<TQSMethCompare>(std::move(meth)); }

Ref<IQSCompare> NewVariantQSCompare(Ref<IVariantCompare> compare) {
  return MakeRef<TVariantCompare>(std::move(compare));
}

// Compares instead of subtracting, so a = INT64_MIN with b = 1 yields -1 rather than a difference
// that cannot fit the result.
int32_t CompareInteger(int64_t a, int64_t b) noexcept { return a < b ? -1 : (a > b ? 1 : 0); }

namespace {

// Swaps any element size without heap allocation by moving at most 64 bytes at a time; for
// example, n = 150 moves 64, 64, then 22 bytes.
void SwapBytes(unsigned char* a, unsigned char* b, std::size_t n) {
  unsigned char tmp[64];
  while (n > 0) {
    const std::size_t k = n < sizeof tmp ? n : sizeof tmp;
    std::memcpy(tmp, a, k);
    std::memcpy(a, b, k);
    std::memcpy(b, tmp, k);
    a += k;
    b += k;
    n -= k;
  }
}

template <class Compare>
void SortBlock(void* base, std::size_t count, std::size_t elementSize, Compare&& compare) {
  // Zero or one element is already sorted, and this check keeps count - 1 from reaching -1 below.
  if (count < 2) return;
  auto* bytes = static_cast<unsigned char*>(base);
  // Index i starts at byte i * elementSize; for example, with elementSize 12, index 3 starts at
  // byte 36.
  auto at = [&](std::ptrdiff_t i) { return bytes + static_cast<std::size_t>(i) * elementSize; };
  auto cmp = [&](std::ptrdiff_t i, std::ptrdiff_t p) { return compare(at(i), at(p)); };
  auto swap = [&](std::ptrdiff_t i, std::ptrdiff_t j) { SwapBytes(at(i), at(j), elementSize); };
  // The range is inclusive, 0 to count - 1, and the sort reaches the data only through cmp and
  // swap.
  detail::QuickSortRange(0, static_cast<std::ptrdiff_t>(count) - 1, cmp, swap);
}

template <class Compare>
SearchResult SearchBlock(const void* item, const void* base, std::size_t count, std::size_t elementSize,
                         Compare&& compare) {
  const auto* bytes = static_cast<const unsigned char*>(base);
  // Each probe passes the element at mid first and the searched item second, so the comparer's
  // sign reads as element relative to item.
  return BinarySearchPositions(static_cast<std::ptrdiff_t>(count), [&](std::ptrdiff_t mid) {
    return compare(bytes + static_cast<std::size_t>(mid) * elementSize, item);
  });
}

}  // namespace

void QuickSort(void* base, std::size_t count, std::size_t elementSize, IQSCompare* compare) {
  // compare must be non-null, because it is dereferenced on every comparison.
  SortBlock(base, count, elementSize, [compare](const void* a, const void* b) { return compare->Compare(a, b); });
}

void QuickSort(void* base, std::size_t count, std::size_t elementSize, const TQSCompareMethod& compare) {
  SortBlock(base, count, elementSize, compare);
}

SearchResult BinarySearch(const void* item, const void* base, std::size_t count, IQSCompare* compare,
                          std::size_t elementSize) {
  return SearchBlock(item, base, count, elementSize,
                     [compare](const void* a, const void* b) { return compare->Compare(a, b); });
}

SearchResult BinarySearch(const void* item, const void* base, std::size_t count,
                          const TQSCompareMethod& compare, std::size_t elementSize) {
  return SearchBlock(item, base, count, elementSize, compare);
}

}  // namespace vx
