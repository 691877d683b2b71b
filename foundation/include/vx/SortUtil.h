// The generic quicksort and binary search with pluggable comparers.
//
// The quicksort is not stable, and where equal elements end up is part of what callers see (every
// sorted list of the system shows it), so it is this exact algorithm and never std::sort: the pivot
// is the middle element, tracked by position and never copied; the comparer always gets the
// element first and the pivot second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "vx/Interface.h"
#include "vx/Variant.h"
#include "vx/VariantCompare.h"

namespace vx {

// ---- Comparers ----------------------------------------------------------------------------------

// Compares two elements given by address: negative, 0 or positive.
struct IQSCompare : virtual IInterface {
  VX_IID("{E0FB2080-B3E3-11D5-8640-005004E91334}");
  virtual int32_t Compare(const void* item1, const void* item2) = 0;
};

struct IVariantCompare : virtual IInterface {
  VX_IID("{4C82BFBF-E29F-415E-A0F0-FFF06DBDBD3D}");
  virtual int32_t Compare(const Variant& v1, const Variant& v2) = 0;
};

// Implemented outside the library (by the traffic model's request comparer).
struct IObjectCompare : virtual IInterface {
  VX_IID("{08566680-B385-11D5-8640-005004E91334}");
  virtual int32_t Compare(IInterface* obj1, IInterface* obj2) = 0;
};

using TQSCompareMethod = std::function<int32_t(const void* item1, const void* item2)>;

// An IQSCompare over a callable (an empty one raises EvxValidation).
class TQSMethCompare : public TInterfacedObject, public virtual IQSCompare {
 public:
  explicit TQSMethCompare(TQSCompareMethod meth);
  int32_t Compare(const void* item1, const void* item2) override { return meth_(item1, item2); }

 private:
  TQSCompareMethod meth_;
};

// An IQSCompare over elements that are tagged values, delegating to an IVariantCompare.
class TVariantCompare : public TInterfacedObject, public virtual IQSCompare {
 public:
  explicit TVariantCompare(Ref<IVariantCompare> compare);
  int32_t Compare(const void* item1, const void* item2) override {
    return compare_->Compare(*static_cast<const Variant*>(item1), *static_cast<const Variant*>(item2));
  }

 private:
  Ref<IVariantCompare> compare_;
};

// VariantCompare with a fixed case sensitivity.
class TStdVariantCompare : public TInterfacedObject, public virtual IVariantCompare {
 public:
  explicit TStdVariantCompare(TCaseSensitivity caseSensitivity) : caseSensitivity_(caseSensitivity) {}
  int32_t Compare(const Variant& v1, const Variant& v2) override {
    return VariantCompare(v1, v2, caseSensitivity_);
  }

 private:
  TCaseSensitivity caseSensitivity_;
};

// The shared standard comparer of that case sensitivity (1 or 2; another value raises EvxValidation).
Ref<IVariantCompare> GetStdVariantCompare(TCaseSensitivity caseSensitivity);
Ref<IQSCompare> NewMethCompare(TQSCompareMethod meth);
Ref<IQSCompare> NewVariantQSCompare(Ref<IVariantCompare> compare);

int32_t CompareInteger(int64_t a, int64_t b) noexcept;

// ---- The algorithms over positions --------------------------------------------------------------

namespace detail {

// Sorts positions l..r. compare(i, p) compares the element at i with the pivot at p; swap(i, j)
// exchanges two elements.
template <class Compare, class Swap>
void QuickSortRange(std::ptrdiff_t l, std::ptrdiff_t r, Compare& compare, Swap& swap) {
  while (l < r) {
    std::ptrdiff_t i = l;
    std::ptrdiff_t j = r;
    std::ptrdiff_t p = l + (r - l) / 2;
    do {
      while (i != p && compare(i, p) < 0) ++i;
      while (j != p && compare(j, p) > 0) --j;
      if (i <= j) {
        if (i != j) {
          swap(i, j);
          if (p == i)
            p = j;
          else if (p == j)
            p = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    // l..j and i..r are sorted independently of each other; recursing into the shorter one keeps
    // the stack shallow on any input and leaves the result as it is.
    if (j - l < r - i) {
      if (l < j) QuickSortRange(l, j, compare, swap);
      l = i;
    } else {
      if (i < r) QuickSortRange(i, r, compare, swap);
      r = j;
    }
  }
}

}  // namespace detail

struct SearchResult {
  bool Found;
  // The position of an equal element, or where the item would be inserted.
  std::ptrdiff_t Index;
};

// Binary search over count positions; compareAt(mid) compares the element at mid with the item.
template <class CompareAt>
SearchResult BinarySearchPositions(std::ptrdiff_t count, CompareAt&& compareAt) {
  std::ptrdiff_t lo = 0;
  std::ptrdiff_t hi = count - 1;
  while (lo <= hi) {
    const std::ptrdiff_t mid = lo + (hi - lo) / 2;
    const auto c = compareAt(mid);
    if (c < 0)
      lo = mid + 1;
    else if (c == 0)
      return {true, mid};
    else
      hi = mid - 1;
  }
  return {false, lo};
}

// ---- Memory blocks of fixed-size elements -------------------------------------------------------

// Sorts count elements of elementSize bytes at base, exchanging their bytes: for trivially
// copyable elements only (use the typed forms below for anything else).
void QuickSort(void* base, std::size_t count, std::size_t elementSize, IQSCompare* compare);
void QuickSort(void* base, std::size_t count, std::size_t elementSize, const TQSCompareMethod& compare);
SearchResult BinarySearch(const void* item, const void* base, std::size_t count, IQSCompare* compare,
                          std::size_t elementSize);
SearchResult BinarySearch(const void* item, const void* base, std::size_t count,
                          const TQSCompareMethod& compare, std::size_t elementSize);

// ---- Typed forms --------------------------------------------------------------------------------

// The same algorithm over typed elements (moved with swap); compare(element, pivot) -> int.
template <class T, class Compare>
void QuickSort(std::span<T> items, Compare&& compare) {
  if (items.size() < 2) return;
  auto at = [&](std::ptrdiff_t i, std::ptrdiff_t p) {
    return compare(std::as_const(items[static_cast<std::size_t>(i)]), std::as_const(items[static_cast<std::size_t>(p)]));
  };
  auto swap = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
    using std::swap;
    swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
  };
  detail::QuickSortRange(0, static_cast<std::ptrdiff_t>(items.size()) - 1, at, swap);
}

// compare(element, item) -> int.
template <class T, class Item, class Compare>
SearchResult BinarySearch(const Item& item, std::span<const T> items, Compare&& compare) {
  return BinarySearchPositions(static_cast<std::ptrdiff_t>(items.size()), [&](std::ptrdiff_t mid) {
    return compare(items[static_cast<std::size_t>(mid)], item);
  });
}

}  // namespace vx
