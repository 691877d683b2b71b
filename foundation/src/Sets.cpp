// Sets of tagged values and of interface references over an inner hash map whose values are true.
#include "vx/Sets.h"

#include <algorithm>

#include "HashMapImpl.h"
#include "vx/Persist.h"
#include "vx/StringUtil.h"

namespace vx {

namespace {

// SetOf and IntfSetOf make at most this many buckets; the map grows from there.
constexpr int32_t kSetOfMaxCapacity = 37;

// The capacity follows the count up to the cap: 5 values give 5, 100 give 37.
int32_t SetOfCapacity(size_t count) { return static_cast<int32_t>(std::min<size_t>(count, kSetOfMaxCapacity)); }

// Holds only for a bool of that value; an integer 1 does not count as true.
bool IsBoolean(const Variant& v, bool value) { return v.Is<bool>() && v.Get<bool>() == value; }

// What tells the two kinds of set apart: the interface, the member type, how a key of the inner map
// comes back as a member, and the class named in messages.
struct ValueMembers {
  using Interface = ISet;
  using Item = Variant;
  using Proc = TSetEnumProc;
  static constexpr const char* kClass = "vxSet.THashSet";
  static const Variant& FromKey(const Variant& key) { return key; }
  // Every key stands for a member of a value set.
  static bool IsMemberKey(const Variant&) { return true; }
};

struct IntfMembers {
  using Interface = IIntfSet;
  using Item = Ref<IInterface>;
  using Proc = TIntfSetEnumProc;
  static constexpr const char* kClass = "vxSet.TIntfSet";
  static Ref<IInterface> FromKey(const Variant& key) { return VariantToIntf(key); }
  // CheckRecord uses this to refuse a loaded record whose keys do not all hold interfaces.
  static bool IsMemberKey(const Variant& key) { return key.IsInterface(); }
};

// The operations both kinds of set share. A member is the key Variant(item) with the value true; the
// inner map's only null value is false, so storing false removes a member.
template <class M>
class TSetBase : public TIdentityObject, public virtual IPersistObject, public virtual M::Interface {
 public:
  using I = typename M::Interface;
  using Item = typename M::Item;

  // Putting false in as the only null value is what lets SetIncluded(item, false) and a cleared
  // keep flag drop a member.
  explicit TSetBase(Ref<IMap> inner) : inner_(std::move(inner)) { inner_->SetNullValues({Variant(false)}); }

  bool Contains(const Item& item) override { return inner_->HasKey(Variant(item)); }
  void SetIncluded(const Item& item, bool included) override { inner_->SetValue(Variant(item), Variant(included)); }
  int32_t GetCount() override { return inner_->GetCount(); }
  void Clear() override { inner_->Clear(); }
  void Add(const Item& item) override { inner_->Add(Variant(item), Variant(true)); }
  bool GetIncluded(const Item& item) override { return Contains(item); }
  // The value of a member is true, the null value false.
  bool Remove(const Item& item) override { return IsBoolean(inner_->Remove(Variant(item)), true); }

  // The proc gets each member, the param and a keep flag; leaving keep false stores false as the
  // value, which removes that member during the walk.
  void Enumerate(const typename M::Proc& proc, const Variant& param) override {
    if (!proc) throw inner_->CreateErrorFmt("[Name]: %s.Enumerate: parameter \"EnumProc\" is nil", M::kClass);
    inner_->Enum(
        [&proc](const Variant& key, const Variant& p, Variant& value) {
          bool keep = true;
          // keep starts true, so a proc that never touches the flag keeps every member.
          proc(M::FromKey(key), p, keep);
          if (!keep) value = Variant(false);
        },
        param);
  }

  bool IsThreadSafe() override { return inner_->IsThreadSafe(); }
  void MakeThreadSafe() override { inner_->MakeThreadSafe(); }
  void Lock() override { inner_->Lock(); }
  void Unlock() override { inner_->Unlock(); }

  // The new set is of the same kind as this one, over the inner map's CloneEmpty.
  Ref<I> CloneEmpty() override { return NewSet(inner_->CloneEmpty()); }
  Ref<I> Clone() override {
    // The inner lock is held while keys are read and re-added, so the copy is taken from one state
    // of the map.
    TMapLockScope hold(*inner_);
    Ref<I> copy = CloneEmpty();
    for (const Variant& key : inner_->GetKeys()) copy->Add(M::FromKey(key));
    return copy;
  }

  // A set is a subset of itself without taking any lock. Otherwise each member is looked up in
  // other; once one is missing, the result stays false for the keys that remain.
  bool IsSubsetOf(const Ref<I>& other) override {
    CheckOther(other, "IsSubsetOf");
    if (IsSelf(other)) return true;
    // Both sets' locks, taken in the order their LockOrderIdOf values give.
    TOrderedMapLocks<I, I> locks(this, LockOrderIdOf(this), other.get(), LockOrderIdOf(other.get()));
    bool result = true;
    inner_->Enum([&](const Variant& key, const Variant&, Variant&) {
      if (result && !other->Contains(M::FromKey(key))) result = false;
    });
    return result;
  }

  Ref<I> Intersect(const Ref<I>& other) override {
    CheckOther(other, "Intersect");
    // Changes this set in place and returns it; intersecting with itself leaves it as it is.
    if (!IsSelf(other)) DropWhere(other, /*contained=*/false);
    return Ref<I>(this);
  }

  Ref<I> Union(const Ref<I>& other) override {
    CheckOther(other, "Union");
    // Union, like Intersect and Subtract, changes this set and returns it, not a new set.
    if (IsSelf(other)) return Ref<I>(this);
    TOrderedMapLocks<I, I> locks(this, LockOrderIdOf(this), other.get(), LockOrderIdOf(other.get()));
    // The proc never clears keep, so other's members all stay.
    other->Enumerate([this](const Item& item, const Variant&, bool&) { inner_->Add(Variant(item), Variant(true)); });
    return Ref<I>(this);
  }

  Ref<I> Subtract(const Ref<I>& other) override {
    CheckOther(other, "Subtract");
    // Subtracting the set from itself empties it.
    if (IsSelf(other))
      Clear();
    else
      DropWhere(other, /*contained=*/true);
    return Ref<I>(this);
  }

  int32_t GetCapacity() override { return inner_->GetCapacity(); }
  void Resize(int32_t count) override { inner_->Resize(count); }
  bool GetAutoResize() override { return inner_->GetAutoResize(); }
  void SetAutoResize(bool value) override { inner_->SetAutoResize(value); }
  int32_t GetInitialCapacity() override { return inner_->GetInitialCapacity(); }
  void SetInitialCapacity(int32_t value) override { inner_->SetInitialCapacity(value); }
  TCaseSensitivity GetCaseSensitivity() override { return inner_->GetCaseSensitivity(); }
  void SetCaseSensitivity(TCaseSensitivity value) override { inner_->SetCaseSensitivity(value); }
  std::string GetName() override { return inner_->GetName(); }
  void SetName(std::string_view value) override { inner_->SetName(value); }
  // The name marker in msg is replaced by the set's name, or by "Set" when it has none.
  EvxValidation CreateError(std::string_view msg) override {
    const std::string name = GetName();
    return EvxValidation(ReplaceNameMarker(msg, name.empty() ? "Set" : name));
  }

  // The record is the inner map's. A record that is not a set's is refused, and then the set is
  // left empty with its own settings.
  void WriteObject(ITypedOutputStream& stream) override { GetPersist(inner_.get())->WriteObject(stream); }
  // The record is loaded and checked under the inner lock. Any failure clears the map, puts back
  // dupIgnore and the single false null value, and then throws on.
  void ReadObject(ITypedInputStream& stream) override {
    TMapLockScope hold(*inner_);
    try {
      GetPersist(inner_.get())->ReadObject(stream);
      CheckRecord();
    } catch (...) {
      inner_->Clear();
      inner_->SetDuplicates(dupIgnore);
      inner_->SetNullValues({Variant(false)});
      throw;
    }
  }

 protected:
  // A new set of this kind over the map.
  virtual Ref<I> NewSet(Ref<IMap> inner) = 0;

  // Add or remove each element of a range under this set's lock; the set itself.
  template <class Range>
  Ref<I> AddAll(const Range& values) {
    // One hold of the lock covers the whole range rather than each element.
    TMapLockScope hold(*inner_);
    for (const auto& v : values) inner_->Add(Variant(v), Variant(true));
    return Ref<I>(this);
  }
  template <class Range>
  Ref<I> RemoveAll(const Range& values) {
    TMapLockScope hold(*inner_);
    for (const auto& v : values) inner_->Remove(Variant(v));
    return Ref<I>(this);
  }

  const Ref<IMap> inner_;

 private:
  // Compares identities, so two different references to one object count as the same set.
  bool IsSelf(const Ref<I>& other) { return SameIdentity(static_cast<I*>(this), other.get()); }

  void CheckOther(const Ref<I>& other, const char* operation) {
    if (!other) throw this->CreateErrorFmt("[Name]: %s.%s: parameter \"Other\" is nil", M::kClass, operation);
  }

  // Drops every member for which other's Contains answers contained, holding both sets' locks.
  void DropWhere(const Ref<I>& other, bool contained) {
    // Intersect passes false, dropping the members other lacks; Subtract passes true, dropping
    // those other has. Dropping stores false, the null value.
    TOrderedMapLocks<I, I> locks(this, LockOrderIdOf(this), other.get(), LockOrderIdOf(other.get()));
    inner_->Enum([&](const Variant& key, const Variant&, Variant& value) {
      if (other->Contains(M::FromKey(key)) == contained) value = Variant(false);
    });
  }

  // A set's lock is its inner map's: sets are ordered by that map, as the maps order themselves.
  static int64_t LockOrderIdOf(I* set) {
    // A set built on TSetBase takes its place in the order from its inner map; any other
    // implementation is ordered by itself.
    if (auto* ours = dynamic_cast<TSetBase*>(set)) return LockOrderId(ours->inner_.get());
    return LockOrderId(set);
  }

  // A record passes when duplicates are dupIgnore, the null values are exactly one false, every
  // value is true, and every key is a member key for this kind of set.
  void CheckRecord() {
    const std::string where = std::string("[Name]: ") + M::kClass + ".ReadObject: ";
    if (const TDuplicates d = inner_->GetDuplicates(); d != dupIgnore)
      throw this->CreateErrorFmt("%sinvalid duplicates value: %d", where, static_cast<int>(d));
    const TVariantArray nulls = inner_->GetNullValues();
    // For example, null values of {false, empty} fail the size test, and {true} fails the value
    // test.
    if (nulls.size() != 1 || !IsBoolean(nulls[0], false)) throw CreateError(where + "invalid null values");
    const auto [keys, values] = inner_->GetKeysAndValues();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!IsBoolean(values[i], true)) throw CreateError(where + "invalid member value");
      // A value set accepts every key, so only an interface set can fail here.
      if (!M::IsMemberKey(keys[i])) throw CreateError(where + "member is not an interface");
    }
  }
};

class THashSet : public TSetBase<ValueMembers> {
 public:
  using TSetBase::Intersect;
  using TSetBase::Subtract;
  using TSetBase::TSetBase;
  using TSetBase::Union;

  TVariantArray GetKeys() override { return inner_->GetKeys(); }
  TIntegerArray GetIntegers() override { return inner_->GetIntegerKeys(); }
  TStringArray GetStrings() override { return inner_->GetStringKeys(); }

  // The values go into a temporary set made by SetOf, and this set is then intersected in place.
  Ref<ISet> Intersect(std::span<const Variant> values) override { return Intersect(SetOf(values)); }
  Ref<ISet> Intersect(std::span<const int32_t> values) override { return Intersect(SetOf(values)); }
  Ref<ISet> Intersect(std::span<const AnsiString> values) override { return Intersect(SetOf(values)); }
  // Each value is added through AddAll under one lock; the set itself comes back.
  Ref<ISet> Union(std::span<const Variant> values) override { return AddAll(values); }
  Ref<ISet> Union(std::span<const int32_t> values) override { return AddAll(values); }
  Ref<ISet> Union(std::span<const AnsiString> values) override { return AddAll(values); }
  Ref<ISet> Subtract(std::span<const Variant> values) override { return RemoveAll(values); }
  Ref<ISet> Subtract(std::span<const int32_t> values) override { return RemoveAll(values); }
  Ref<ISet> Subtract(std::span<const AnsiString> values) override { return RemoveAll(values); }

  AnsiString Join(std::string_view separator, bool skipEmpty, std::string_view openQuote, std::string_view closeQuote,
                  std::string_view escapedCloseQuote) override {
    // Joins the members, walking an iterator over the inner map's key list.
    return JoinIterator(NewVectorIterator(GetList()).get(), separator, skipEmpty, openQuote, closeQuote,
                        escapedCloseQuote);
  }
  Ref<IList> GetList() override { return inner_->GetKeyList(); }

  Ref<IIterator> GetIterator() override { return inner_->GetKeyIterator(); }
  IteratorRange GetEnumerator() override { return Items(GetIterator()); }

  // Matches the name the start-up registers, so a stored set reads back as a THashSet.
  std::string_view GetPersistName() override { return "vx.HashSet"; }

 protected:
  Ref<ISet> NewSet(Ref<IMap> inner) override { return MakeRef<THashSet>(std::move(inner)); }
};

// An iterator over tagged values that hold interfaces, handing them out as interfaces too.
class TVarToIntfIterator : public TInterfacedObject, public virtual IIntfIterator {
 public:
  explicit TVarToIntfIterator(Ref<IIterator> iterator) : iterator_(std::move(iterator)) {}
  bool Eof() override { return iterator_->Eof(); }
  void Next() override { iterator_->Next(); }
  Variant Value() override { return iterator_->Value(); }
  // Raises through RaiseSilentAbort instead of returning an iterator, as GetIntfIterator does too.
  Ref<IIterator> GetIterator() override { RaiseSilentAbort(); }
  // Turns the current key back into the interface it holds.
  Ref<IInterface> IntfValue() override { return VariantToIntf(Value()); }
  Ref<IIntfIterator> GetIntfIterator() override { RaiseSilentAbort(); }

 private:
  const Ref<IIterator> iterator_;
};

class TIntfSet : public TSetBase<IntfMembers> {
 public:
  using TSetBase::Intersect;
  using TSetBase::Subtract;
  using TSetBase::TSetBase;
  using TSetBase::Union;

  // Fills the given list, or a new one when it is null. Old items are cleared first, so a list
  // that held 3 items ends with 2 for a set of 2 members.
  Ref<IIntfList> ToList(const Ref<IIntfList>& list) override {
    Ref<IIntfList> result = list ? list : NewIntfList();
    result->Clear();
    const TVariantArray keys = inner_->GetKeys();
    result->SetCapacity(static_cast<int32_t>(keys.size()));
    for (const Variant& key : keys) result->Add(VariantToIntf(key));
    return result;
  }

  Ref<IIntfSet> Intersect(const Ref<IIntfList>& values) override { return Intersect(IntfSetOf(values)); }
  Ref<IIntfSet> Intersect(std::span<const Ref<IInterface>> values) override { return Intersect(IntfSetOf(values)); }
  Ref<IIntfSet> Merge(const Ref<IIntfList>& keys) override {
    // A null list is refused before anything is added.
    if (!keys) throw CreateError("[Name]: vxSet.TIntfSet.Merge: parameter \"Keys\" is nil");
    return AddAll(IntfItems(keys));
  }
  Ref<IIntfSet> Union(std::span<const Ref<IInterface>> values) override { return AddAll(values); }
  Ref<IIntfSet> Subtract(const Ref<IIntfList>& values) override {
    if (!values) throw CreateError("[Name]: vxSet.TIntfSet.Subtract: parameter \"Values\" is nil");
    return RemoveAll(IntfItems(values));
  }
  Ref<IIntfSet> Subtract(std::span<const Ref<IInterface>> values) override { return RemoveAll(values); }

  // Wraps the key iterator so every key comes out as an interface.
  Ref<IIntfIterator> GetIterator() override { return MakeRef<TVarToIntfIterator>(inner_->GetKeyIterator()); }
  IntfIteratorRange GetEnumerator() override { return IntfItems(GetIterator()); }

  std::string_view GetPersistName() override { return "vx.IntfHashSet"; }

 protected:
  Ref<IIntfSet> NewSet(Ref<IMap> inner) override { return MakeRef<TIntfSet>(std::move(inner)); }
};

template <class T>
Ref<ISet> MakeSetOf(std::span<const T> values) {
  // A new dupIgnore map that is not thread-safe, with SetOfCapacity buckets: 3 values give 3, 50
  // give 37.
  Ref<ISet> set = MakeRef<THashSet>(NewHashMap(dupIgnore, tsNotThreadSafe, SetOfCapacity(values.size())));
  set->Union(values);
  return set;
}

}  // namespace

Ref<ISet> NewHashSet(TThreadSafety threadSafety) {
  // Value sets made here compare text keys case-sensitively and ignore repeated adds.
  return MakeRef<THashSet>(NewHashMap(dupIgnore, threadSafety, csCaseSensitive));
}

Ref<IIntfSet> NewIntfSet(TThreadSafety threadSafety, int32_t capacity) {
  return MakeRef<TIntfSet>(NewHashMap(dupIgnore, threadSafety, capacity, csCaseSensitive));
}

Ref<ISet> SetOf(std::span<const Variant> values) { return MakeSetOf(values); }
Ref<ISet> SetOf(std::span<const int32_t> values) { return MakeSetOf(values); }
Ref<ISet> SetOf(std::span<const AnsiString> values) { return MakeSetOf(values); }

Ref<IIntfSet> IntfSetOf(std::span<const Ref<IInterface>> values) {
  // The capacity comes from the span's size, then every element goes in through Union.
  Ref<IIntfSet> set = NewIntfSet(tsNotThreadSafe, SetOfCapacity(values.size()));
  set->Union(values);
  return set;
}

Ref<IIntfSet> IntfSetOf(const Ref<IIntfList>& values) {
  // A null list is refused before any set is made.
  ValidateNotNil(values, "vxSet.IntfSetOf", "Values");
  Ref<IIntfSet> set = NewIntfSet(tsNotThreadSafe, SetOfCapacity(static_cast<size_t>(values->GetCount())));
  set->Merge(values);
  return set;
}

// ---- Module start-up ----------------------------------------------------------------------------

void RegisterSets() {
  RegisterInterface<ISet>("ISet");
  RegisterInterface<IIntfSet>("IIntfSet");
  // Each factory makes an empty, not thread-safe set and hands out its IPersistObject, into which
  // a reader loads the stored record.
  PersistManager()->RegisterObjectProc("vx.HashSet", [] { return GetPersist(NewHashSet(tsNotThreadSafe).get()); });
  PersistManager()->RegisterObjectProc("vx.IntfHashSet", [] { return GetPersist(NewIntfSet(tsNotThreadSafe).get()); });
}

void UnregisterSets() {
  if (Ref<IPersistManager> m = PersistManager()) {
    // Removes the two names in the reverse of their registration order.
    m->UnregisterObject("vx.IntfHashSet");
    m->UnregisterObject("vx.HashSet");
  }
}

}  // namespace vx
