// The array list of tagged values (IList) and the persistable iterator over any IVector.
//
// A list keeps its items in one array whose capacity grows by GrowPercent (at least to 16 slots) and
// shrinks with one step of slack. It can keep its items sorted, refuse or ignore duplicate items, and
// compares text with or without letter case. Its null values (by default Unassigned, Null, an empty
// interface, an empty dispatch interface and the empty string) are exempt from the duplicates rule.
// The list is persistable ("vx.List"), and so is the vector iterator ("vx.VectorIterator"), which
// writes the items from its current one to the end. Walk a list with
// `for (const Variant& v : Items(list))`.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vx/Containers.h"
#include "vx/GenUtil.h"
#include "vx/Interface.h"
#include "vx/SortUtil.h"
#include "vx/Strings.h"
#include "vx/Variant.h"

namespace vx {

class TVariantList;

// Answered by the list class itself; Assign uses it to copy another list field by field.
struct IVariantListObject : virtual IInterface {
  VX_IID("{CAB2F060-5D5E-4D64-8985-F60285E1ADB3}");
  virtual TVariantList* GetObject() = 0;
};

// Indexes are 0-based; an index outside 0 .. count - 1 raises EvxValidation
// "vxList: index out of bounds (%d)". Items compare with VariantCompare under the list's case
// sensitivity unless a comparer is given (an absent comparer means the standard one). Of IVector:
// GetCount; Clear (count and capacity 0); GetItem; SetItem (refused on a sorted or dupIgnore list;
// under dupError the value must not occur elsewhere).
struct IList : virtual IVector {
  VX_IID("{9B1787AD-A9F9-4F0F-975F-4EF1F551AFC4}");
  virtual void Delete(int32_t index) = 0;
  // Refused on a sorted list; delete, then insert again at newIndex.
  virtual void Move(int32_t curIndex, int32_t newIndex) = 0;
  // Refused on a sorted list.
  virtual void Exchange(int32_t index1, int32_t index2) = 0;
  // Removes every null value, keeping the order of the rest.
  virtual void Pack() = 0;
  virtual int32_t GetCapacity() = 0;
  // Not below the count.
  virtual void SetCapacity(int32_t value) = 0;
  // The first index whose item compares equal to value, or -1.
  virtual int32_t IndexOf(const Variant& value, const Ref<IVariantCompare>& compare = nullptr) = 0;
  // IndexOf, then Delete of that index; the index or -1.
  virtual int32_t Remove(const Variant& value) = 0;
  // The first or last item; on an empty list the first null value.
  virtual Variant First() = 0;
  virtual Variant Last() = 0;
  // The library's quicksort (not stable); neither form sets Sorted.
  virtual void Sort() = 0;
  // An absent comparer raises.
  virtual void Sort(const Ref<IVariantCompare>& compare) = 0;
  // Binary search: found and the position of an equal item, or not found and the insertion
  // position (an empty list: not found, 0).
  virtual SearchResult Find(const Variant& value, const Ref<IVariantCompare>& compare = nullptr) = 0;
  // The index of the new item; a sorted list adds in order. An equal item present: dupAccept adds,
  // dupIgnore returns the present item's index, dupError raises.
  virtual int32_t Add(const Variant& value) = 0;
  // Inserts at the position Find gives (with the duplicates rule of Add); keeps a sorted list sorted.
  virtual int32_t AddSorted(const Variant& value, const Ref<IVariantCompare>& compare) = 0;
  // Refused on a sorted list; index in 0 .. count; the duplicates rule of Add.
  virtual void Insert(int32_t index, const Variant& value) = 0;
  virtual Ref<IList> Clone() = 0;
  virtual void Assign(const Ref<IList>& value) = 0;
  // Clear, then AddValues.
  virtual void AssignValues(std::span<const Variant> values) = 0;
  virtual void AssignValues(std::span<const int32_t> values) = 0;
  virtual void AssignValues(std::span<const AnsiString> values) = 0;
  // Adds every item of another list (not this one).
  virtual void AddItems(const Ref<IList>& value) = 0;
  // Adds each element (integers as Integer values, strings as 8-bit String values).
  virtual void AddValues(std::span<const Variant> values) = 0;
  virtual void AddValues(std::span<const int32_t> values) = 0;
  virtual void AddValues(std::span<const AnsiString> values) = 0;
  // Adds each remaining value of the iterator.
  virtual void AddItems(const Ref<IIterator>& iterator) = 0;
  // The items as text joined by separator (see JoinIterator).
  virtual AnsiString Join(std::string_view separator, bool skipEmpty, std::string_view openQuote = {},
                          std::string_view closeQuote = {}, std::string_view escapedCloseQuote = {}) = 0;
  virtual bool GetSorted() = 0;
  // True sorts an unsorted list; false only clears the flag.
  virtual void SetSorted(bool value) = 0;
  virtual TCaseSensitivity GetCaseSensitivity() = 0;
  // A sorted list is sorted again; items are not examined for duplicates.
  virtual void SetCaseSensitivity(TCaseSensitivity value) = 0;
  virtual std::vector<Variant> GetNullValues() = 0;
  // An empty array raises.
  virtual void SetNullValues(std::span<const Variant> value) = 0;
  // The null values become a copy of the given values (none allowed).
  virtual void SetNullValueList(std::span<const Variant> values) = 0;
  virtual int32_t GetGrowPercent() = 0;
  // 0 or below raises.
  virtual void SetGrowPercent(int32_t value) = 0;
  virtual bool IsNullValue(const Variant& value) = 0;
  virtual std::vector<Variant> GetValues() = 0;
  // Under dupAccept the items become exactly the given ones, unsorted even on a sorted list; under
  // the other modes each is added.
  virtual void SetValues(std::span<const Variant> values) = 0;
  // The items converted to 32-bit integers.
  virtual std::vector<int32_t> GetIntegers() = 0;
  virtual void SetIntegers(std::span<const int32_t> values) = 0;
  // The items converted to 8-bit text.
  virtual std::vector<AnsiString> GetStrings() = 0;
  virtual void SetStrings(std::span<const AnsiString> values) = 0;
  virtual TDuplicates GetDuplicates() = 0;
  // Takes effect at once; items are not examined.
  virtual void SetDuplicates(TDuplicates value) = 0;
};

// A new empty list: dupAccept, unsorted; growPercent 0 or below raises.
Ref<IList> NewVariantList(TCaseSensitivity caseSensitivity, int32_t growPercent = 50);

// A persistable iterator over the vector, standing on its first item (at its end at once, holding
// nothing, when the vector is empty). It reads the vector's count at every step.
Ref<IIterator> NewVectorIterator(const Ref<IVector>& vector);

}  // namespace vx
