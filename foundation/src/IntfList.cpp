/*
 * TIntfList is a list of interface references, optionally typed by an element GUID that each
 * non-empty element must answer, and TIntfListIterator walks one from the front. The list keeps
 * its own capacity number beside the vector, grows it in fixed steps, and releases elements from
 * the last to the first. A record holds the element GUID's bytes, the count and each element;
 * reading one offers the objects already at those positions to the reader so they are refreshed in
 * place. RegisterIntfList registers both interfaces and persist factories under the names below,
 * and UnregisterIntfList removes the factories.
 */
#include "vx/IntfList.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "vx/Persist.h"

namespace vx {

namespace {

constexpr std::string_view kListName = "vx.IntfList";
constexpr std::string_view kIteratorName = "vx.IntfListIterator";
constexpr const char* kClassName = "TIntfList";

// Raised for every bad position: reads, writes, moves and inserts past the end.
[[noreturn]] void IndexError(int32_t index) { throw EListError(Format("List index out of bounds (%d)", index)); }

// The GUID in its in-memory layout: three little-endian fields, then 8 bytes.
std::array<uint8_t, 16> GuidBytes(const Guid& g) {
  // Each integer field goes out lowest byte first: D1 = 0x11223344 gives bytes 44 33 22 11, then
  // D2 and D3 the same way, then D4 as it stands.
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(g.D1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(g.D2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(g.D3 >> (8 * i));
  std::copy(g.D4.begin(), g.D4.end(), b.begin() + 8);
  return b;
}

Guid GuidFromBytes(const std::array<uint8_t, 16>& b) {
  Guid g;
  // The reverse of GuidBytes, so ReadObject restores the GUID WriteObject wrote: starting from
  // b[3] and shifting left, bytes 44 33 22 11 give D1 = 0x11223344.
  for (int i = 3; i >= 0; --i) g.D1 = (g.D1 << 8) | b[i];
  g.D2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
  g.D3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
  std::copy(b.begin() + 8, b.end(), g.D4.begin());
  return g;
}

// Element comparison for sorting and searching, through the caller's object comparer.
Ref<IObjectCompare> CheckedCompare(const Ref<IObjectCompare>& compare) {
  // Sorting and searching refuse a null comparer before touching the elements.
  ValidateNotNil(compare, "vxList.TObjCompareHelper.Create", "Compare");
  return compare;
}

class TIntfList : public TIdentityObject, public virtual IIntfList, public virtual IPersistObject {
 public:
  explicit TIntfList(const Guid& elementGUID) : elementGUID_(elementGUID) {}
  ~TIntfList() override {
    // The elements go from the last to the first when the list itself goes.
    DestructorGuard([&] { ReleaseAll(); });
  }

  // ---- IVector ----
  int32_t GetCount() override { return Count(); }
  void Clear() override {
    ReleaseAll();
    items_.shrink_to_fit();
    // Capacity 0 after clearing, so the next add grows from 4 again.
    capacity_ = 0;
  }
  Variant GetItem(int32_t index) override { return Variant(GetIntf(index)); }
  void SetItem(int32_t index, const Variant& value) override { Put(index, VarAsType(value, varUnknown).Intf()); }

  // ---- IIntfList ----
  void Delete(int32_t index) override {
    CheckIndex(index);
    // The reference is moved out before the erase, so the element is released only after the
    // vector is back in shape, at the end of this scope.
    Ref<IInterface> gone = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
  }
  void Move(int32_t curIndex, int32_t newIndex) override {
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    auto first = items_.begin();
    // Rotating one step moves the element and shifts those between: with [a,b,c,d], Move(1,3)
    // gives [a,c,d,b] and Move(3,1) gives [a,d,b,c]. Equal indexes change nothing.
    if (curIndex < newIndex)
      std::rotate(first + curIndex, first + curIndex + 1, first + newIndex + 1);
    else if (curIndex > newIndex)
      std::rotate(first + newIndex, first + curIndex, first + curIndex + 1);
  }
  void Exchange(int32_t index1, int32_t index2) override {
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  }
  void Pack() override {
    // Empty references are dropped and order is kept; the capacity number stays as it was.
    items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
  }
  int32_t GetCapacity() override { return capacity_; }
  void SetCapacity(int32_t value) override {
    // The capacity may go down to the count; reserve never gives room back, so only the number
    // drops.
    if (value < Count()) throw EListError(Format("List capacity out of bounds (%d)", value));
    capacity_ = value;
    items_.reserve(static_cast<size_t>(value));
  }
  int32_t IndexOf(const Ref<IInterface>& item) override {
    // The references held are identity pointers, so equal pointers are the same object.
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
  }
  int32_t Remove(const Ref<IInterface>& item) override {
    const int32_t i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
  }
  Ref<IInterface> GetIntf(int32_t index) override {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)];
  }
  Ref<IInterface> First() override { return GetIntf(0); }
  Ref<IInterface> Last() override { return GetIntf(Count() - 1); }
  Guid GetElementGUID() override { return elementGUID_; }
  Ref<IIntfList> CloneEmpty() override { return CreateEmpty(); }
  Ref<IInterface> NewItem() override {
    // This class makes no new items: every call raises.
    throw EvxValidation(Format("vxList.TIntfList.NewItem: class %s must override this method", kClassName));
  }
  void Sort(const Ref<IObjectCompare>& compare) override {
    Ref<IObjectCompare> c = CheckedCompare(compare);
    // The comparer's result is passed through as the ordering, so the list ends up in the order
    // that comparer defines.
    QuickSort(std::span<Ref<IInterface>>(items_), [&](const Ref<IInterface>& a, const Ref<IInterface>& b) {
      return c->Compare(a.get(), b.get());
    });
  }
  Ref<IInterface> FindOne(const Ref<IObjectFilter>& filter) override {
    ValidateNotNil(filter, "vxList.TIntfList.Base_FindOne", "Filter");
    Ref<IInterface> found;
    bool any = false;
    // Every element is tested, so a second match raises even after one was found; with no match
    // the result is empty.
    for (int32_t i = 0; i < Count(); ++i) {
      Ref<IInterface> e = items_[static_cast<size_t>(i)];
      if (!filter->Accept(e.get())) continue;
      Validate(!any, "vxList.TIntfList.Base_FindOne: filter matches more than one object");
      any = true;
      found = std::move(e);
    }
    return found;
  }
  Ref<IIntfList> FindMany(const Ref<IObjectFilter>& filter) override {
    ValidateNotNil(filter, "vxList.TIntfList.Base_FindMany", "Filter");
    Ref<IIntfList> out = CreateEmpty();
    for (int32_t i = 0; i < Count(); ++i) {
      Ref<IInterface> e = items_[static_cast<size_t>(i)];
      if (filter->Accept(e.get())) out->Add(e);
    }
    return out;
  }
  SearchResult Find(const Ref<IInterface>& item, const Ref<IObjectCompare>& compare) override {
    Ref<IObjectCompare> c = CheckedCompare(compare);
    // A binary search, so the list must already be in the order of this comparer for the answer to
    // mean anything.
    return BinarySearch(item, std::span<const Ref<IInterface>>(items_),
                        [&](const Ref<IInterface>& element, const Ref<IInterface>& x) {
                          return c->Compare(element.get(), x.get());
                        });
  }
  int32_t Add(const Ref<IInterface>& item) override {
    CheckType(item);
    InsertAt(Count(), item);
    return Count() - 1;
  }
  int32_t AddSorted(const Ref<IInterface>& item, const Ref<IObjectCompare>& compare, bool allowDuplicates) override {
    CheckType(item);
    // The search result's index is where the item belongs; with duplicates allowed, an equal item
    // is inserted at that index too.
    const SearchResult r = Find(item, compare);
    if (r.Found && !allowDuplicates)
      throw EListError(Format("List does not allow duplicates ($0%x)", reinterpret_cast<uintptr_t>(item.get())));
    InsertAt(static_cast<int32_t>(r.Index), item);
    return static_cast<int32_t>(r.Index);
  }
  void Insert(int32_t index, const Ref<IInterface>& item) override {
    CheckType(item);
    // Count itself is a valid position here: inserting there appends.
    if (index < 0 || index > Count()) IndexError(index);
    InsertAt(index, item);
  }
  void Put(int32_t index, const Ref<IInterface>& item) override {
    CheckType(item);
    CheckIndex(index);
    // The old element is held until the slot already holds the new one, for the same reason as in
    // Delete.
    Ref<IInterface> old = std::exchange(items_[static_cast<size_t>(index)], item);
  }
  Ref<IIntfList> Clone() override {
    Ref<IIntfList> copy = CreateEmpty();
    copy->Assign(Ref<IIntfList>(this));
    return copy;
  }
  void Assign(const Ref<IIntfList>& value) override {
    ValidateNotNil(value, "vxList.TIntfList.Base_Assign", "Value");
    // Assigning the list to itself returns, since clearing first would lose the elements.
    if (SameIdentity(value.get(), static_cast<IIntfList*>(this))) return;
    Clear();
    const int32_t n = value->GetCount();
    // Room for the whole source is set at once, so the copy skips the growth steps; each element
    // still passes CheckType for this list's GUID.
    if (capacity_ < n) SetCapacity(n);
    for (int32_t i = 0; i < value->GetCount(); ++i) Add(value->GetIntf(i));
  }
  void AddItems(const Ref<IIntfList>& value) override {
    ValidateNotNil(value, "vxList.TIntfList.Base_AddItems", "Value");
    // Adding a list to itself does nothing.
    if (SameIdentity(value.get(), static_cast<IIntfList*>(this))) return;
    for (int32_t i = 0; i < value->GetCount(); ++i) Add(value->GetIntf(i));
  }
  void AddItems(const Ref<IIntfIterator>& iterator) override {
    ValidateNotNil(iterator, "vxList.TIntfList.Base_AddItems", "Iterator");
    // The iterator is left at its end.
    for (; !iterator->Eof(); iterator->Next()) Add(iterator->IntfValue());
  }

  // ---- IPersistObject ----
  void WriteObject(ITypedOutputStream& stream) override {
    // Layout: 16 GUID bytes, the count, then each element as written by WriteInterface.
    const auto guid = GuidBytes(elementGUID_);
    stream.WriteBuffer(guid.data(), static_cast<int32_t>(guid.size()));
    stream.WriteLongInt(Count());
    for (const Ref<IInterface>& e : items_) stream.WriteInterface(e.get());
  }
  void ReadObject(ITypedInputStream& stream) override {
    std::array<uint8_t, 16> guid{};
    stream.ReadBuffer(guid.data(), static_cast<int32_t>(guid.size()));
    const int32_t n = stream.ReadLongInt();
    // A negative count is refused before the list changes.
    if (n < 0) throw EvxTypedStream("vxList.TIntfList.ReadObject: count is negative");
    // Objects held at the same positions are offered to the reader, so they are refreshed in place.
    std::vector<Ref<IInterface>> kept(items_.begin(), items_.begin() + std::min(Count(), n));
    elementGUID_ = GuidFromBytes(guid);
    Clear();
    // The capacity is taken as a number only: room comes as the elements arrive, so a count the
    // input cannot back costs nothing.
    capacity_ = n;
    for (int32_t i = 0; i < n; ++i) {
      const Ref<IInterface> old = static_cast<size_t>(i) < kept.size() ? kept[static_cast<size_t>(i)] : nullptr;
      // The old element's persist object, or none past the kept ones, is the target the reader may
      // fill instead of making a new object.
      Ref<IPersistObject> target = GetPersist(old.get());
      Ref<IInterface> result(stream.ReadObjectInto(target.get()).get());
      // In a typed list the result is replaced by its reference for the element interface; an
      // object without it stops the read with an exception.
      if (result && !IsNullGUID(elementGUID_)) {
        result = QueryByGuid(result.get(), elementGUID_);
        if (!result)
          throw Exception(Format(
              "vxList.TIntfList.ReadObject: list element does not support required interface %s in list %s",
              elementGUID_.ToString(), kClassName));
      }
      // The same object comes back as the old reference, so callers holding that reference see the
      // refreshed object; Add checks the element type again.
      Add(SameIdentity(result, old) ? old : result);
    }
  }
  std::string_view GetPersistName() override { return kListName; }

 private:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) IndexError(index);
  }

  // An empty reference always passes; a typed list takes only objects that answer its interface.
  void CheckType(const Ref<IInterface>& item) {
    // A list whose element GUID is null takes any object.
    if (item && !IsNullGUID(elementGUID_) && !SupportsGuid(item.get(), elementGUID_))
      throw EvxValidation(Format("vxList.TIntfList.CheckType: type mismatch in %s", kClassName));
  }

  Ref<IIntfList> CreateEmpty() { return MakeRef<TIntfList>(elementGUID_); }

  void InsertAt(int32_t index, const Ref<IInterface>& item) {
    // Growth happens only when the count has reached the capacity number, not when the vector runs
    // out of room.
    if (Count() == capacity_) Grow();
    items_.insert(items_.begin() + index, item);
  }

  // The array list's steps: 4 slots, then 16, then a quarter more.
  void Grow() {
    // From 0 the capacity goes 4, 8, 12, then 28, 44, 60, 76, then 95 (76 plus a quarter). At the
    // int32 limit next cannot rise, which raises out-of-memory.
    const int64_t delta = capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
    const int64_t next = std::min<int64_t>(capacity_ + delta, INT32_MAX);
    if (next <= capacity_) throw EOutOfMemory("Out of memory");
    capacity_ = static_cast<int32_t>(next);
    items_.reserve(static_cast<size_t>(capacity_));
  }

  // Releases the elements from the last to the first.
  void ReleaseAll() {
    while (!items_.empty()) {
      // Each element is moved out and popped before it is released, so a release that reaches back
      // into the list finds it without that element.
      Ref<IInterface> last = std::move(items_.back());
      items_.pop_back();
    }
  }

  // Holds exactly the elements; the vector's own capacity may be larger than capacity_.
  std::vector<Ref<IInterface>> items_;
  int32_t capacity_ = 0;
  // The interface each non-empty element must answer; a null GUID means any.
  Guid elementGUID_;
};

// ---- The list's iterator -------------------------------------------------------------------------

// verbatim: "paramter" is the pinned spelling.
constexpr const char* kNilList = "vxList.TIntfListIterator.Create: paramter \"List\" is nil";
// verbatim: the unit is named vxGenUtil here, although the class lives with the lists.
constexpr const char* kIteratorWhere = "vxGenUtil.TIntfListIterator";

class TIntfListIterator : public TIdentityObject, public virtual IIntfIterator, public virtual IPersistObject {
 public:
  explicit TIntfListIterator(const Ref<IIntfList>& list) {
    // A null list is refused; an empty one is not kept, so the iterator starts at its end.
    if (!list) throw EvxValidation(kNilList);
    if (list->GetCount() > 0) list_ = list;
  }

  bool Eof() override { return !list_; }
  void Next() override {
    if (!list_) throw EvxValidation(fault::IteratorAtEof(std::string(kIteratorWhere) + ".Next"));
    // Passing the last element drops the list reference: Eof is just list_ being empty.
    if (++index_ >= list_->GetCount()) list_ = nullptr;
  }
  Ref<IInterface> IntfValue() override {
    if (!list_) throw EvxValidation(fault::IteratorAtEof(std::string(kIteratorWhere) + ".Value"));
    // The list is read at each call, so changes to the list after the iterator was made show
    // through; a list shrunk below index_ raises from GetIntf.
    return list_->GetIntf(index_);
  }
  Variant Value() override { return Variant(IntfValue()); }
  Ref<IIterator> GetIterator() override { return Ref<IIterator>(this); }
  Ref<IIntfIterator> GetIntfIterator() override { return Ref<IIntfIterator>(this); }

  // The elements from the current one to the end; writing leaves the iterator at its end.
  void WriteObject(ITypedOutputStream& stream) override {
    // Writing consumes the iterator.
    for (; !Eof(); Next()) stream.WriteInterface(IntfValue().get());
    stream.WriteStreamEnd();
  }
  void ReadObject(ITypedInputStream& stream) override {
    Ref<IIntfList> list = NewIntfList();
    // A new untyped list replaces the old one; objects are read until TryReadObject reports none
    // more.
    list_ = list;
    index_ = 0;
    Ref<IPersistObject> obj;
    while (stream.TryReadObject(nullptr, obj)) list->Add(Ref<IInterface>(obj.get()));
    // An empty record leaves the iterator at its end, as the constructor does for an empty list.
    if (list->GetCount() == 0) list_ = nullptr;
  }
  std::string_view GetPersistName() override { return kIteratorName; }

 private:
  Ref<IIntfList> list_;
  int32_t index_ = 0;
};

}  // namespace

Ref<IIntfList> NewIntfList(const Guid& elementGUID) { return MakeRef<TIntfList>(elementGUID); }

Ref<IIntfIterator> NewIntfListIterator(const Ref<IIntfList>& list) { return MakeRef<TIntfListIterator>(list); }

// ---- Module start-up ----------------------------------------------------------------------------

void RegisterIntfList() {
  RegisterInterface<IObjectFilter>("IObjectFilter");
  RegisterInterface<IIntfList>("IIntfList");
  // Each factory makes an empty object for the reader to fill: an untyped list, or an iterator
  // over an empty list, which starts at its end.
  PersistManager()->RegisterObjectProc(kListName, [] { return Query<IPersistObject>(NewIntfList()); });
  PersistManager()->RegisterObjectProc(kIteratorName,
                                       [] { return Query<IPersistObject>(NewIntfListIterator(NewIntfList())); });
}

void UnregisterIntfList() {
  // Unregistering runs in the reverse order of RegisterIntfList.
  PersistManager()->UnregisterObject(kIteratorName);
  PersistManager()->UnregisterObject(kListName);
}

}  // namespace vx
