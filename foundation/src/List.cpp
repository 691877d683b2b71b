/*
 * TVariantList is a list of tagged values with its own capacity number, a growth percent, a
 * duplicates rule, a sorted flag, a case sensitivity and a set of null values that are exempt from
 * the duplicates rule. Insertions go through InsertAt and Grow and removals through Shrink; both
 * set the capacity only through Reallocate. A sorted list keeps its order by inserting at the
 * binary-search position under the standard comparer of its case sensitivity, and refuses
 * positional edits. TVectorIterator walks any IVector, and RegisterList and UnregisterList add and
 * remove both persist factories.
 */
#include "vx/List.h"

#include <algorithm>
#include <utility>

#include "vx/Persist.h"
#include "vx/StringUtil.h"

namespace vx {

namespace {

constexpr std::string_view kListName = "vx.List";
constexpr std::string_view kIteratorName = "vx.VectorIterator";

// The smallest capacity a growing list takes.
constexpr int64_t kMinGrowCapacity = 16;

[[noreturn]] void Fail(const std::string& message) { throw EvxValidation(message); }
// Every record error carries the name of the reading method in front of its message.
[[noreturn]] void RecordError(const std::string& message) {
  throw EvxTypedStream("vxList.TVariantList.ReadObject: " + message);
}

std::vector<Variant> DefaultNullValues() {
  // The defaults are the empty value, null, the empty interface and dispatch references and the
  // empty string; a value equal to any of them skips the duplicates checks and is removed by Pack.
  return {Variant(), Variant::Null(), Variant(Ref<IInterface>()), Variant(DispatchRef{}), Variant(AnsiString())};
}

}  // namespace

// Items holds exactly Count values; the capacity is the list's own number, so it follows the growth
// and shrink rules whatever the vector does underneath (and a capacity read from a record costs
// nothing until items arrive).
class TVariantList : public TIdentityObject,
                     public virtual IList,
                     public virtual IVariantListObject,
                     public virtual IPersistObject {
 public:
  TVariantList(TCaseSensitivity caseSensitivity, int32_t growPercent)
      : nullValues_(DefaultNullValues()), caseSensitivity_(caseSensitivity) {
    // The grow percent goes through its setter, so a value of 0 or less fails at construction.
    SetGrowPercent(growPercent);
  }

  // ---- IVector ----
  int32_t GetCount() override { return Count(); }
  void Clear() override {
    // Swapping with an empty vector gives back its storage, which clear() alone would keep.
    std::vector<Variant>().swap(items_);
    capacity_ = 0;
  }
  Variant GetItem(int32_t index) override {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)];
  }
  void SetItem(int32_t index, const Variant& value) override {
    if (sorted_) Fail("vxList.TVariantList.SetItem: operation not allowed on a sorted list");
    // Under an ignore rule there is no defined outcome for a refused replacement, so the call
    // fails instead.
    if (IgnoresDuplicates()) Fail("vxList.TVariantList.SetItem: operation not allowed on a list with dupIgnore");
    CheckIndex(index);
    Variant& slot = items_[static_cast<size_t>(index)];
    // Only dupError gets here. A non-null value fails if it differs from the slot's current value
    // and is found elsewhere, so writing an equal value back into its own slot passes.
    if (duplicates_ != dupAccept && !IsNullValue(value)) {
      const Ref<IVariantCompare> c = StdCompare();
      if (c->Compare(slot, value) != 0 && IndexOf(value, c) >= 0)
        Fail("vxList.TVariantList.Insert: duplicates items are not allowed");
    }
    slot = value;
  }

  // ---- IList ----
  void Delete(int32_t index) override {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
    // Every removal ends with Shrink, so the capacity can come down.
    Shrink();
  }
  void Move(int32_t curIndex, int32_t newIndex) override {
    if (sorted_) Fail("vxList.TVariantList.Move: operation not allowed on a sorted list");
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    if (curIndex == newIndex) return;
    // Deleted and inserted again, so the capacity takes the same steps; the item is not checked
    // against the duplicates rule a second time, so it cannot get lost on the way.
    Variant item = std::move(items_[static_cast<size_t>(curIndex)]);
    items_.erase(items_.begin() + curIndex);
    Shrink();
    InsertAt(newIndex, std::move(item));
  }
  void Exchange(int32_t index1, int32_t index2) override {
    if (sorted_) Fail("vxList.TVariantList.Exchange: operation not allowed on a sorted list");
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  }
  void Pack() override {
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const Variant& v) { return IsNullValue(v); }),
                 items_.end());
    Shrink();
  }
  int32_t GetCapacity() override { return capacity_; }
  // Clear-free lowering is allowed down to the count; Reallocate then moves the items into a
  // smaller vector.
  void SetCapacity(int32_t value) override {
    if (value < Count())
      Fail(Format("vxList.TVariantList.SetCapacity: capacity (%d) cannot be less than count (%d)", value, Count()));
    Reallocate(value);
  }
  int32_t IndexOf(const Variant& value, const Ref<IVariantCompare>& compare) override {
    const Ref<IVariantCompare> c = compare ? compare : StdCompare();
    // For a sorted list of more than four items the search is binary and then walks back to the
    // first equal item: in [1,2,2,2,3] a hit on index 3 walks back to 1.
    if (sorted_ && Count() > 4) {
      const SearchResult r = Search(value, c);
      if (!r.Found) return -1;
      auto i = static_cast<size_t>(r.Index);
      while (i > 0 && c->Compare(items_[i - 1], value) == 0) --i;
      return static_cast<int32_t>(i);
    }
    // A linear scan from the front, so the first equal item is found.
    for (size_t i = 0; i < items_.size(); ++i)
      if (c->Compare(items_[i], value) == 0) return static_cast<int32_t>(i);
    return -1;
  }
  int32_t Remove(const Variant& value) override {
    const int32_t i = IndexOf(value, nullptr);
    if (i >= 0) Delete(i);
    return i;
  }
  // An empty list answers with its first null value, or the empty value when it has none.
  Variant First() override { return items_.empty() ? FirstNullValue() : items_.front(); }
  Variant Last() override { return items_.empty() ? FirstNullValue() : items_.back(); }
  void Sort() override { SortWith(StdCompare()); }
  void Sort(const Ref<IVariantCompare>& compare) override {
    ValidateNotNil(compare, "vxList.TVariantList.Sort", "Compare");
    SortWith(compare);
  }
  SearchResult Find(const Variant& value, const Ref<IVariantCompare>& compare) override {
    return Search(value, compare ? compare : StdCompare());
  }
  int32_t Add(const Variant& value) override {
    // A sorted list ignores the end position and puts the value in order.
    if (sorted_) return AddSorted(value, StdCompare());
    int32_t present = -1;
    // present is set only when IndexOf runs, that is for a non-null value under a rule other than
    // dupAccept; absent values are appended.
    if (duplicates_ == dupAccept || IsNullValue(value) || (present = IndexOf(value, nullptr)) < 0) {
      InsertAt(Count(), value);
      return Count() - 1;
    }
    if (duplicates_ == dupError) Fail("vxList.TVariantList.Add: duplicates items are not allowed");
    // Under the ignore rule nothing is added and the index of the present item is returned.
    return present;
  }
  int32_t AddSorted(const Variant& value, const Ref<IVariantCompare>& compare) override {
    const SearchResult r = Find(value, compare);
    const auto at = static_cast<int32_t>(r.Index);
    // Found and Index come from a binary search, so the list must be in the comparer's order; a
    // null comparer means the standard one.
    if (duplicates_ == dupAccept || !r.Found || IsNullValue(value)) {
      InsertAt(at, value);
      return at;
    }
    if (duplicates_ == dupError) Fail("vxList.TVariantList.AddSorted: duplicates items are not allowed");
    // Under ignore the found position is returned and nothing is inserted.
    return at;
  }
  void Insert(int32_t index, const Variant& value) override {
    if (sorted_) Fail("vxList.TVariantList.Insert: operation not allowed on a sorted list");
    // Count is a valid position: inserting there appends.
    if (index < 0 || index > Count()) IndexError(index);
    if (duplicates_ == dupAccept || IsNullValue(value) || IndexOf(value, nullptr) < 0) {
      InsertAt(index, value);
      return;
    }
    // Under ignore a present value is skipped without a word.
    if (duplicates_ == dupError) Fail("vxList.TVariantList.Insert: duplicates items are not allowed");
  }
  Ref<IList> Clone() override {
    // The copy starts with this list's case sensitivity and grow percent, then takes everything
    // else from Assign.
    Ref<IList> copy = NewVariantList(caseSensitivity_, growPercent_);
    copy->Assign(Ref<IList>(this));
    return copy;
  }
  void Assign(const Ref<IList>& value) override {
    ValidateNotNil(value, "vxList.TVariantList.Assign", "Value");
    if (Ref<IVariantListObject> other = Query<IVariantListObject>(value)) {
      // From another list of this class every field is copied directly, with no re-sorting and no
      // duplicate checks.
      const TVariantList& o = *other->GetObject();
      if (&o == this) return;
      duplicates_ = o.duplicates_;
      sorted_ = o.sorted_;
      caseSensitivity_ = o.caseSensitivity_;
      capacity_ = o.capacity_;
      growPercent_ = o.growPercent_;
      items_ = o.items_;
      nullValues_ = o.nullValues_;
      return;
    }
    // The count is 0 after Clear, so any non-negative source capacity is accepted by SetCapacity.
    Clear();
    sorted_ = false;
    SetCapacity(value->GetCapacity());
    caseSensitivity_ = value->GetCaseSensitivity();
    // Duplicates are accepted and sorting is off while adding, so every source item arrives in the
    // source's order; the source's rule and sorted flag are set afterwards without re-checking.
    duplicates_ = dupAccept;
    SetNullValues(value->GetNullValues());
    AddItems(value);
    duplicates_ = value->GetDuplicates();
    sorted_ = value->GetSorted();
    growPercent_ = value->GetGrowPercent();
  }
  void AssignValues(std::span<const Variant> values) override { ClearThenAdd(values); }
  void AssignValues(std::span<const int32_t> values) override { ClearThenAdd(values); }
  void AssignValues(std::span<const AnsiString> values) override { ClearThenAdd(values); }
  void AddItems(const Ref<IList>& value) override {
    ValidateNotNil(value, "vxList.TVariantList.AddItems", "Value");
    // Adding a list to itself fails, since the count would change while it is walked.
    if (SameIdentity(value.get(), static_cast<IList*>(this)))
      Fail(fault::SameAsOther("vxList.TVariantList.AddItems", "Value", "Self"));
    const int32_t n = value->GetCount();
    // Room for every incoming item is set at once; Add may still keep fewer under the duplicates
    // rule.
    SetCapacity(CapacityFor(n));
    for (int32_t i = 0; i < n; ++i) Add(value->GetItem(i));
  }
  void AddValues(std::span<const Variant> values) override { AddAll(values); }
  void AddValues(std::span<const int32_t> values) override { AddAll(values); }
  void AddValues(std::span<const AnsiString> values) override { AddAll(values); }
  void AddItems(const Ref<IIterator>& iterator) override {
    ValidateNotNil(iterator, "vxList.TVariantList.AddItems", "Iterator");
    for (; !iterator->Eof(); iterator->Next()) Add(iterator->Value());
  }
  AnsiString Join(std::string_view separator, bool skipEmpty, std::string_view openQuote,
                  std::string_view closeQuote, std::string_view escapedCloseQuote) override {
    const Ref<IIterator> it = NewVectorIterator(Ref<IVector>(this));
    return JoinIterator(it.get(), separator, skipEmpty, openQuote, closeQuote, escapedCloseQuote);
  }
  bool GetSorted() override { return sorted_; }
  void SetSorted(bool value) override {
    // Turning sorting on sorts first; turning it off only clears the flag and leaves the order as
    // it is.
    if (value && !sorted_) Sort();
    sorted_ = value;
  }
  TCaseSensitivity GetCaseSensitivity() override { return caseSensitivity_; }
  void SetCaseSensitivity(TCaseSensitivity value) override {
    if (value == caseSensitivity_) return;
    // A sorted list is re-sorted with the new comparer before the sensitivity changes, so its
    // order always matches the comparer Add uses.
    if (sorted_) SortWith(GetStdVariantCompare(value));
    caseSensitivity_ = value;
  }
  std::vector<Variant> GetNullValues() override { return nullValues_; }
  void SetNullValues(std::span<const Variant> value) override {
    // The public setter refuses an empty set; SetNullValueList below takes any set, including an
    // empty one.
    if (value.empty()) Fail(fault::IsEmptyArray("vxList.TVariantList.SetNullValues", "Value"));
    SetNullValueList(value);
  }
  void SetNullValueList(std::span<const Variant> values) override { nullValues_.assign(values.begin(), values.end()); }
  int32_t GetGrowPercent() override { return growPercent_; }
  void SetGrowPercent(int32_t value) override {
    if (value <= 0) Fail(fault::MustBePositive("vxList.TVariantList.SetGrowPercent", "Value"));
    growPercent_ = value;
  }
  bool IsNullValue(const Variant& value) override {
    // A strict comparison under the list's case sensitivity, so a null value must match in kind as
    // well.
    return std::any_of(nullValues_.begin(), nullValues_.end(),
                       [&](const Variant& n) { return VariantEqualStrict(value, n, caseSensitivity_); });
  }
  std::vector<Variant> GetValues() override { return items_; }
  // Each array setter goes through Replace, so duplicates are checked unless the rule is
  // dupAccept.
  void SetValues(std::span<const Variant> values) override { Replace(values); }
  std::vector<int32_t> GetIntegers() override { return Converted<int32_t>(&VarToInt32); }
  void SetIntegers(std::span<const int32_t> values) override { Replace(values); }
  std::vector<AnsiString> GetStrings() override { return Converted<AnsiString>(&VarToAnsi); }
  void SetStrings(std::span<const AnsiString> values) override { Replace(values); }
  TDuplicates GetDuplicates() override { return duplicates_; }
  void SetDuplicates(TDuplicates value) override { duplicates_ = value; }

  // ---- IVariantListObject ----
  TVariantList* GetObject() override { return this; }

  // ---- IPersistObject ----
  void WriteObject(ITypedOutputStream& stream) override {
    // Layout: version 0, duplicates, case sensitivity, sorted flag, the null values with their
    // count, capacity, grow percent, then the items with their count.
    stream.WriteShortInt(0);  // version
    stream.WriteShortInt(static_cast<int8_t>(duplicates_));
    stream.WriteShortInt(static_cast<int8_t>(caseSensitivity_));
    stream.WriteBool(sorted_);
    stream.WriteLongInt(static_cast<int32_t>(nullValues_.size()));
    for (const Variant& v : nullValues_) stream.WriteVariant(v);
    stream.WriteLongInt(capacity_);
    stream.WriteLongInt(growPercent_);
    stream.WriteLongInt(Count());
    for (const Variant& v : items_) stream.WriteVariant(v);
  }
  // The record is read whole before the list changes, so a refused record leaves the list as it was.
  // Declared counts and the capacity set aside nothing: room comes as the values arrive, so the
  // input pays for every value it declares.
  void ReadObject(ITypedInputStream& stream) override {
    const int8_t version = stream.ReadShortInt();
    if (version != 0) RecordError(Format("unknown IList stream version: %d", version));
    const auto duplicates = static_cast<TDuplicates>(stream.ReadShortInt());
    const auto caseSensitivity = static_cast<TCaseSensitivity>(stream.ReadShortInt());
    const bool sorted = stream.ReadBool();
    const int32_t nullCount = stream.ReadLongInt();
    if (nullCount < 0) RecordError("null-value count is negative");
    std::vector<Variant> nullValues;
    for (int32_t i = 0; i < nullCount; ++i) nullValues.push_back(stream.ReadVariant());
    const int32_t capacity = stream.ReadLongInt();
    const int32_t growPercent = stream.ReadLongInt();
    const int32_t count = stream.ReadLongInt();
    if (capacity < 0) RecordError("capacity is negative");
    if (growPercent < 0) RecordError("GrowPercent is negative");
    if (count < 0) RecordError("count is negative");
    // A count above the capacity is refused, so the capacity read is never below the number of
    // items.
    if (count > capacity) RecordError(Format("count (%d) is above the capacity (%d)", count, capacity));
    std::vector<Variant> items;
    for (int32_t i = 0; i < count; ++i) items.push_back(stream.ReadVariant());

    // Only now, with the whole record read and checked, does the list change.
    duplicates_ = duplicates;
    caseSensitivity_ = caseSensitivity;
    sorted_ = sorted;
    nullValues_ = std::move(nullValues);
    capacity_ = capacity;
    growPercent_ = growPercent;
    items_ = std::move(items);
  }
  std::string_view GetPersistName() override { return kListName; }

 private:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  [[noreturn]] static void IndexError(int32_t index) { Fail(Format("vxList: index out of bounds (%d)", index)); }
  void CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) IndexError(index);
  }
  // dupIgnore, and any value a record may carry that is neither of the other two.
  bool IgnoresDuplicates() const { return duplicates_ != dupAccept && duplicates_ != dupError; }

  // The shared comparer of the list's case sensitivity (another value than 1 or 2 raises here).
  Ref<IVariantCompare> StdCompare() const { return GetStdVariantCompare(caseSensitivity_); }

  // The value First and Last give for an empty list.
  Variant FirstNullValue() const { return nullValues_.empty() ? Variant() : nullValues_.front(); }

  // The binary search Find and IndexOf use; its index is where a missing value would go.
  SearchResult Search(const Variant& value, const Ref<IVariantCompare>& c) const {
    return BinarySearch(value, std::span<const Variant>(items_),
                        [&](const Variant& item, const Variant& v) { return c->Compare(item, v); });
  }
  void SortWith(const Ref<IVariantCompare>& c) {
    QuickSort(std::span<Variant>(items_), [&](const Variant& a, const Variant& b) { return c->Compare(a, b); });
  }

  // Stores value at index (0 .. Count), growing a full list first.
  void InsertAt(int32_t index, Variant value) {
    // Growth happens when the count reaches the capacity number, whatever room the vector has.
    if (Count() == capacity_) Grow();
    items_.insert(items_.begin() + index, std::move(value));
  }

  // Grows by GrowPercent, to at least 16 slots and at least one more.
  void Grow() {
    // At 50 percent the capacity goes 0 to 16, 16 to 24, 24 to 36. At 1 percent and capacity 50
    // the step rounds to 0, so the next check raises it to 51.
    int64_t next = capacity_ + static_cast<int64_t>(capacity_) * growPercent_ / 100;
    if (next < kMinGrowCapacity) next = kMinGrowCapacity;
    if (next <= capacity_) next = static_cast<int64_t>(capacity_) + 1;
    // Capacity cannot go past the int32 limit: past it the list reports out of memory.
    if (next > INT32_MAX) throw EOutOfMemory("Out of memory");
    Reallocate(static_cast<int32_t>(next));
  }

  // After a removal: an empty list lets its items go; otherwise the capacity comes down to one
  // growth step above the count when that still leaves one more step of slack below it.
  void Shrink() {
    // An empty list gives back all its storage, as Clear does.
    if (items_.empty()) {
      Clear();
      return;
    }
    // At 50 percent, with capacity 100 and count 20, t = 30: it is at least 16, above 20 and below
    // 100, and 45 < 100, so the capacity becomes 30. With count 5, t = 7 is below 16 and nothing
    // changes.
    const int64_t t = Count() + static_cast<int64_t>(Count()) * growPercent_ / 100;
    if (t >= kMinGrowCapacity && t > Count() && t < capacity_ && t + t * growPercent_ / 100 < capacity_)
      Reallocate(static_cast<int32_t>(t));
  }

  // The capacity becomes exactly value (at least Count) and the vector holds that much room.
  void Reallocate(int32_t value) {
    capacity_ = value;
    const auto room = static_cast<size_t>(value);
    // Growing reserves more room in place.
    if (room > items_.capacity()) {
      items_.reserve(room);
    } else if (room < items_.capacity()) {
      // reserve never shrinks a vector, so the items are moved into a new one reserved at the
      // smaller size.
      std::vector<Variant> moved;
      moved.reserve(room);
      std::move(items_.begin(), items_.end(), std::back_inserter(moved));
      items_.swap(moved);
    }
  }

  int32_t CapacityFor(size_t more) const {
    // Count plus the incoming number, computed in 64 bits so a sum past the int32 limit raises
    // instead of wrapping.
    const int64_t n = static_cast<int64_t>(Count()) + static_cast<int64_t>(more);
    if (n > INT32_MAX) throw EOutOfMemory("Out of memory");
    return static_cast<int32_t>(n);
  }

  template <class T>
  void AddAll(std::span<const T> values) {
    // Each value goes through Add, so the duplicates and sorted rules apply to every one.
    SetCapacity(CapacityFor(values.size()));
    for (const T& v : values) Add(Variant(v));
  }
  template <class T>
  void ClearThenAdd(std::span<const T> values) {
    Clear();
    AddAll(values);
  }
  // Under dupAccept the items become exactly the values; otherwise each is added.
  template <class T>
  void Replace(std::span<const T> values) {
    // Under a rule other than dupAccept the values are added one by one, so duplicates are
    // checked.
    if (duplicates_ != dupAccept) {
      ClearThenAdd(values);
      return;
    }
    // Under dupAccept the values replace the items as given, and the capacity becomes exactly
    // their count.
    std::vector<Variant> items(values.begin(), values.end());
    const int32_t n = CapacityFor(items.size());
    items_ = std::move(items);
    capacity_ = n;
  }
  template <class T, class Convert>
  std::vector<T> Converted(Convert convert) const {
    std::vector<T> out;
    out.reserve(items_.size());
    for (const Variant& v : items_) out.push_back(convert(v));
    return out;
  }

  // Holds exactly Count values; capacity_ is the list's own number.
  std::vector<Variant> items_;
  // Values that skip the duplicates checks and are removed by Pack.
  std::vector<Variant> nullValues_;
  int32_t capacity_ = 0;
  int32_t growPercent_ = 50;
  TDuplicates duplicates_ = dupAccept;
  TCaseSensitivity caseSensitivity_;
  // Set only through SetSorted, Assign or a record; while true, Insert, Move, Exchange and SetItem
  // fail.
  bool sorted_ = false;
};

// ---- The vector iterator ------------------------------------------------------------------------

namespace {

// verbatim: "paramter", as the other iterators' messages spell it.
constexpr const char* kNilVector = "vxList.TVectorIterator.Create: paramter \"Vector\" is nil";

class TVectorIterator : public TIdentityObject, public virtual IIterator, public virtual IPersistObject {
 public:
  explicit TVectorIterator(const Ref<IVector>& vector) {
    // A null vector is refused; an empty one is not kept, so the iterator starts at its end.
    if (!vector) Fail(kNilVector);
    if (vector->GetCount() > 0) vector_ = vector;
  }

  bool Eof() override { return !vector_; }
  void Next() override {
    if (!vector_) Fail(fault::IteratorAtEof("vxList.TVectorIterator.Next"));
    // Passing the last item drops the vector reference: Eof is just vector_ being empty.
    if (++index_ >= vector_->GetCount()) vector_ = nullptr;
  }
  Variant Value() override {
    if (!vector_) Fail(fault::IteratorAtEof("vxList.TVectorIterator.Value"));
    // The vector is read at each call, so changes made after the iterator was created show
    // through.
    return vector_->GetItem(index_);
  }
  Ref<IIterator> GetIterator() override { return Ref<IIterator>(this); }

  // The items from the current one to the end; writing leaves the iterator at its end.
  void WriteObject(ITypedOutputStream& stream) override {
    // Writing consumes the iterator.
    for (; !Eof(); Next()) stream.WriteVariant(Value());
    stream.WriteStreamEnd();
  }
  void ReadObject(ITypedInputStream& stream) override {
    // A new case-insensitive list under dupAccept, so every value read is kept in order.
    Ref<IList> list = NewVariantList(csCaseInsensitive);
    vector_ = nullptr;
    index_ = 0;
    Variant v;
    while (stream.TryReadVariant(v)) list->Add(v);
    // An empty record leaves the iterator at its end.
    if (list->GetCount() > 0) vector_ = list;
  }
  std::string_view GetPersistName() override { return kIteratorName; }

 private:
  Ref<IVector> vector_;
  int32_t index_ = 0;
};

}  // namespace

Ref<IList> NewVariantList(TCaseSensitivity caseSensitivity, int32_t growPercent) {
  return MakeRef<TVariantList>(caseSensitivity, growPercent);
}

Ref<IIterator> NewVectorIterator(const Ref<IVector>& vector) { return MakeRef<TVectorIterator>(vector); }

// ---- Module start-up ----------------------------------------------------------------------------

void RegisterList() {
  RegisterInterface<IList>("IList");
  RegisterInterface<IVariantListObject>("IVariantListObject");
  // The factories make empty objects for the reader to fill; the iterator's factory makes one over
  // an empty list, which starts at its end.
  PersistManager()->RegisterObjectProc(kListName,
                                       [] { return Query<IPersistObject>(NewVariantList(csCaseInsensitive, 50)); });
  PersistManager()->RegisterObjectProc(
      kIteratorName, [] { return Query<IPersistObject>(NewVectorIterator(NewVariantList(csCaseInsensitive))); });
}

void UnregisterList() {
  // Unregistering runs in the reverse order of RegisterList.
  PersistManager()->UnregisterObject(kIteratorName);
  PersistManager()->UnregisterObject(kListName);
}

}  // namespace vx
