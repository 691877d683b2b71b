// The ordered list of interface references (IIntfList) and its persistable iterator.
//
// A list may be typed by an element GUID: then only objects that answer that interface (asked at run
// time through QueryByGuid) enter it; an empty reference always may. The list is persistable
// ("vx.IntfList"), and so is its iterator ("vx.IntfListIterator"), which writes the elements from its
// current one to the end. Walk a list with `for (const Variant& v : Items(list))` or
// `for (const Ref<IInterface>& e : IntfItems(list))`.
#pragma once

#include <cstdint>
#include <utility>

#include "vx/Containers.h"
#include "vx/GenUtil.h"
#include "vx/Guid.h"
#include "vx/Interface.h"
#include "vx/SortUtil.h"
#include "vx/Variant.h"

namespace vx {

// Chooses elements for FindOne and FindMany.
struct IObjectFilter : virtual IInterface {
  VX_IID("{E5EA529D-71C1-446E-BC5D-05F2F984913C}");
  virtual bool Accept(IInterface* element) = 0;
};

// Indexes are 0-based; an index outside the allowed range raises EListError
// "List index out of bounds (%d)". Of IVector: GetCount; Clear (releases the elements from the last
// to the first); GetItem (the element as an interface value); SetItem (the value must hold an
// interface; type check; replaces).
struct IIntfList : virtual IVector {
  VX_IID("{E0FB2081-B3E3-11D5-8640-005004E91334}");
  virtual void Delete(int32_t index) = 0;
  // The element moves to newIndex, the others close up.
  virtual void Move(int32_t curIndex, int32_t newIndex) = 0;
  virtual void Exchange(int32_t index1, int32_t index2) = 0;
  // Removes the empty references, keeping the order of the rest.
  virtual void Pack() = 0;
  virtual int32_t GetCapacity() = 0;
  // Below the count raises EListError "List capacity out of bounds (%d)".
  virtual void SetCapacity(int32_t value) = 0;
  // The first position holding the same object (by identity), or -1; for an empty item the first
  // empty element.
  virtual int32_t IndexOf(const Ref<IInterface>& item) = 0;
  // IndexOf, then that element removed; the index or -1.
  virtual int32_t Remove(const Ref<IInterface>& item) = 0;
  virtual Ref<IInterface> GetIntf(int32_t index) = 0;
  virtual Ref<IInterface> First() = 0;
  virtual Ref<IInterface> Last() = 0;
  // The null GUID for an untyped list.
  virtual Guid GetElementGUID() = 0;
  // A new empty list of the same kind and element GUID.
  virtual Ref<IIntfList> CloneEmpty() = 0;
  // Lists do not make elements themselves: raises EvxValidation.
  virtual Ref<IInterface> NewItem() = 0;
  // The library's quicksort (not stable) with the comparer.
  virtual void Sort(const Ref<IObjectCompare>& compare) = 0;
  // The single element the filter accepts, or empty; more than one raises.
  virtual Ref<IInterface> FindOne(const Ref<IObjectFilter>& filter) = 0;
  // A new list (CloneEmpty) of every accepted element, in order.
  virtual Ref<IIntfList> FindMany(const Ref<IObjectFilter>& filter) = 0;
  // Binary search in a list sorted by compare: found and the position of an equal element, or not
  // found and the position where item would be inserted.
  virtual SearchResult Find(const Ref<IInterface>& item, const Ref<IObjectCompare>& compare) = 0;
  // Type check, append; the new index.
  virtual int32_t Add(const Ref<IInterface>& item) = 0;
  // Type check; inserts at the position Find gives. An equal element present and allowDuplicates
  // false raises EListError "List does not allow duplicates ($0%x)".
  virtual int32_t AddSorted(const Ref<IInterface>& item, const Ref<IObjectCompare>& compare,
                            bool allowDuplicates) = 0;
  // Type check; inserts before index (0 .. count).
  virtual void Insert(int32_t index, const Ref<IInterface>& item) = 0;
  // Type check; replaces the element at index.
  virtual void Put(int32_t index, const Ref<IInterface>& item) = 0;
  virtual Ref<IIntfList> Clone() = 0;
  // Clear, then Add every element of value (the same list: nothing happens).
  virtual void Assign(const Ref<IIntfList>& value) = 0;
  virtual void AddItems(const Ref<IIntfList>& value) = 0;
  // Adds each remaining element of the iterator.
  virtual void AddItems(const Ref<IIntfIterator>& iterator) = 0;
};

// A new empty list typed by elementGUID (the null GUID: any interface).
Ref<IIntfList> NewIntfList(const Guid& elementGUID = Guid{});

// A persistable iterator over the list, standing on its first element (at its end at once, holding
// nothing, when the list is empty). It reads the list's count at every step.
Ref<IIntfIterator> NewIntfListIterator(const Ref<IIntfList>& list);

// For-each over the elements of a list as interface references, in index order.
using IntfListRange = VectorRangeT<IIntfList, Ref<IInterface>, &IIntfList::GetIntf>;
inline IntfListRange IntfItems(Ref<IIntfList> list) { return IntfListRange(std::move(list)); }

}  // namespace vx
