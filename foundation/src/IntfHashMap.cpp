// The interface map: an adapter over an inner IMap whose values are interface references.
#include "HashMapImpl.h"

namespace vx {

// An empty variant gives the empty reference without conversion; any other value goes through
// VarAsType to the interface kind, and the interface it then holds is returned.
Ref<IInterface> VariantToIntf(const Variant& v) {
  if (v.IsEmpty()) return {};
  return VarAsType(v, varUnknown).Intf();
}

namespace {

// The inner map's callback for one of ours: the value goes to the caller as an interface and comes
// back as a tagged value of the interface kind.
TMapEnumProc Bridge(const TIntfMapEnumProc& proc) {
  // No callback for no procedure, so the inner map gets an empty callback rather than one that
  // calls an empty function.
  if (!proc) return {};
  // The lambda keeps proc by reference, so the result is usable only while the caller's procedure
  // lives; Enum, UpdateValues and UpdateValue each pass it straight into one inner call. Whatever
  // proc leaves in intf is written back, so a procedure that clears it stores the empty reference
  // in that entry.
  return [&proc](const Variant& key, const Variant& param, Variant& value) {
    Ref<IInterface> intf = VariantToIntf(value);
    proc(key, param, intf);
    value = Variant(intf);
  };
}

// Keys pass through to the inner map unchanged; values are wrapped with Variant on the way in and
// unwrapped with VariantToIntf on the way out, and every setting, lock and count belongs to the
// inner map.
class TIntfHashMap : public TIdentityObject, public virtual IPersistObject, public virtual IIntfMap {
 public:
  // Remove-nil-values starts on, so the inner map's null values are the empty interface reference
  // from the first call.
  explicit TIntfHashMap(Ref<IMap> inner) : inner_(std::move(inner)) { SetRemoveNilValues(true); }

  // IAssociation
  Variant Get(const Variant& key) override { return Variant(Lookup(key)); }
  // Goes through Add, not SetValue, so a key that is already present is handled by the inner map's
  // duplicates setting.
  void Put(const Variant& key, const Variant& value) override { Add(key, VariantToIntf(value)); }
  bool HasKey(const Variant& key) override { return inner_->HasKey(key); }
  void Clear() override { inner_->Clear(); }
  TVariantArray GetKeys() override { return inner_->GetKeys(); }

  // IIntfMap
  // The inner map's null values are the empty reference or none (read as empty): both give an empty
  // reference where it has no entry.
  Ref<IInterface> GetValue(const Variant& key) override { return VariantToIntf(inner_->GetValue(key)); }
  void SetValue(const Variant& key, const Ref<IInterface>& value) override { inner_->SetValue(key, Variant(value)); }
  TDuplicates GetDuplicates() override { return inner_->GetDuplicates(); }
  void SetDuplicates(TDuplicates value) override { inner_->SetDuplicates(value); }
  int32_t GetCount() override { return inner_->GetCount(); }
  void Add(const Variant& key, const Ref<IInterface>& value) override { inner_->Add(key, Variant(value)); }
  Ref<IInterface> ReplaceOrAdd(const Variant& key, const Ref<IInterface>& value) override {
    return VariantToIntf(inner_->ReplaceOrAdd(key, Variant(value)));
  }
  Ref<IInterface> Lookup(const Variant& key) override { return VariantToIntf(inner_->Lookup(key)); }
  bool Find(const Variant& key, Ref<IInterface>& value) override {
    Variant v;
    // The value is set whether or not the key was found, to whatever the inner Find left in v.
    const bool found = inner_->Find(key, v);
    value = VariantToIntf(v);
    return found;
  }
  Ref<IInterface> Remove(const Variant& key) override { return VariantToIntf(inner_->Remove(key)); }
  bool RemovePair(const Variant& key, const Ref<IInterface>& value) override {
    return inner_->RemovePair(key, Variant(value));
  }
  void Enum(const TIntfMapEnumProc& proc, const Variant& param) override {
    // The inner map's lock is held for the whole walk, so the walk does not run alongside writers
    // that take the same lock.
    TMapLockScope hold(*inner_);
    inner_->Enum(Bridge(proc), param);
  }
  TVariantArray GetKeysAndValues(Ref<IIntfList>& values) override {
    auto [keys, inner] = inner_->GetKeysAndValues();
    // The caller's list is reused after clearing, or a new untyped one is made; values come in the
    // same order as the keys returned.
    if (values)
      values->Clear();
    else
      values = NewIntfList();
    for (const Variant& v : inner) values->Add(VariantToIntf(v));
    return std::move(keys);
  }
  Ref<IList> GetKeyList() override { return inner_->GetKeyList(); }
  Ref<IList> GetUniqueKeyList() override { return inner_->GetUniqueKeyList(); }
  Ref<IIntfList> GetValueList(const Ref<IIntfList>& list) override { return FillList(inner_->GetValues(), list); }
  Ref<IIntfList> GetKeyValueList(const Variant& key, const Ref<IIntfList>& list) override {
    return FillList(inner_->GetKeyValues(key), list);
  }
  void GetKeyValues(const Variant& key, Ref<IIntfList>& list) override { list = GetKeyValueList(key, list); }
  TIntegerArray GetIntegerKeys() override { return inner_->GetIntegerKeys(); }
  TStringArray GetStringKeys() override { return inner_->GetStringKeys(); }
  TVariantArray GetUniqueKeys() override { return inner_->GetUniqueKeys(); }
  TIntegerArray GetUniqueIntegerKeys() override { return inner_->GetUniqueIntegerKeys(); }
  TStringArray GetUniqueStringKeys() override { return inner_->GetUniqueStringKeys(); }
  int32_t CountValues(const Variant& key) override { return inner_->CountValues(key); }
  void UpdateValues(const Variant& key, const TIntfMapEnumProc& proc, const Variant& param) override {
    TMapLockScope hold(*inner_);
    inner_->UpdateValues(key, Bridge(proc), param);
  }
  Ref<IInterface> UpdateValue(const Variant& key, const TIntfMapEnumProc& proc, const Variant& param) override {
    TMapLockScope hold(*inner_);
    return VariantToIntf(inner_->UpdateValue(key, Bridge(proc), param));
  }
  bool IsThreadSafe() override { return inner_->IsThreadSafe(); }
  void MakeThreadSafe() override { inner_->MakeThreadSafe(); }
  void Lock() override { inner_->Lock(); }
  void Unlock() override { inner_->Unlock(); }
  void Merge(const Ref<IIntfMap>& value) override {
    if (!value) throw CreateError("[Name]: vxMap.TIntfHashMap.Merge: parameter \"Value\" is nil");
    // Merging a map into itself returns at once, so the map is never enumerated while entries are
    // added to it.
    if (SameIdentity(static_cast<IIntfMap*>(this), value.get())) return;
    // Both locks are taken in the order of their lock-order ids, so two threads merging two maps
    // in opposite directions take the locks in the same order.
    TOrderedMapLocks<IMap, IIntfMap> locks(inner_.get(), LockOrderId(inner_.get()), value.get(),
                                           IntfMapLockOrderId(value.get()));
    // Each pair goes through the inner Add, so the inner map's duplicates rule decides what
    // happens to keys already present.
    value->Enum([this](const Variant& key, const Variant&, Ref<IInterface>& v) { inner_->Add(key, Variant(v)); });
  }
  Ref<IIntfMap> Clone() override {
    // The empty copy comes from the inner map's CloneEmpty, so it takes over that map's settings
    // before Merge fills it.
    Ref<IIntfMap> copy = CloneEmpty();
    copy->Merge(Ref<IIntfMap>(this));
    return copy;
  }
  Ref<IIntfMap> CloneEmpty() override { return MakeRef<TIntfHashMap>(inner_->CloneEmpty()); }
  int32_t GetCapacity() override { return inner_->GetCapacity(); }
  void Resize(int32_t count) override { inner_->Resize(count); }
  bool GetAutoResize() override { return inner_->GetAutoResize(); }
  void SetAutoResize(bool value) override { inner_->SetAutoResize(value); }
  int32_t GetInitialCapacity() override { return inner_->GetInitialCapacity(); }
  void SetInitialCapacity(int32_t value) override { inner_->SetInitialCapacity(value); }
  // True when the inner map has any null value at all, not only the empty reference that
  // SetRemoveNilValues puts there.
  bool GetRemoveNilValues() override { return !inner_->GetNullValues().empty(); }
  void SetRemoveNilValues(bool value) override {
    inner_->SetNullValues(value ? TVariantArray{Variant(Ref<IInterface>())} : TVariantArray{});
  }
  TCaseSensitivity GetCaseSensitivity() override { return inner_->GetCaseSensitivity(); }
  void SetCaseSensitivity(TCaseSensitivity value) override { inner_->SetCaseSensitivity(value); }
  std::string GetName() override { return inner_->GetName(); }
  void SetName(std::string_view value) override { inner_->SetName(value); }
  EvxValidation CreateError(std::string_view msg) override { return inner_->CreateError(msg); }
  bool GetNextEntry(int32_t& bucket, int32_t& index, Variant& key, Ref<IInterface>& value) override {
    Variant v;
    // Bucket and index are the inner map's cursor and are advanced by the inner call; once no
    // entry is left, the value comes back empty.
    const bool found = inner_->GetNextEntry(bucket, index, key, v);
    value = found ? VariantToIntf(v) : Ref<IInterface>();
    return found;
  }
  Ref<IIntfPairIterator> GetPairIterator() override { return NewIntfMapPairIterator(Ref<IIntfMap>(this)); }
  Ref<IIterator> GetKeyIterator() override { return NewIntfMapIterator(Ref<IIntfMap>(this), mimKeys); }
  Ref<IIntfIterator> GetValueIterator() override {
    // The map iterator in value mode, queried for IIntfIterator; if it does not answer that
    // interface, the result is empty.
    return Query<IIntfIterator>(NewIntfMapIterator(Ref<IIntfMap>(this), mimValues));
  }
  TIntfPairIteratorEnumerator GetEnumerator() override { return TIntfPairIteratorEnumerator(GetPairIterator()); }

  // IPersistObject: the inner map's record.
  void WriteObject(ITypedOutputStream& stream) override { InnerPersist()->WriteObject(stream); }
  void ReadObject(ITypedInputStream& stream) override { InnerPersist()->ReadObject(stream); }
  // Only the persist name is this class's own; the record is the inner map's, so a reader uses
  // this name to make an interface map and fills its inner map.
  std::string_view GetPersistName() override { return "vx.IntfHashMap"; }

  IMap* Inner() const { return inner_.get(); }

 private:
  // Locks of interface maps are ordered by the map that owns the lock: the inner one of ours.
  static int64_t IntfMapLockOrderId(IIntfMap* m) {
    // For a map of this class the id is its inner map's, the one whose lock Lock takes; this
    // matches the LockOrderId(inner_) that Merge uses for this map. Other maps give their own id.
    if (auto* ours = dynamic_cast<TIntfHashMap*>(m)) return LockOrderId(ours->Inner());
    return LockOrderId(m);
  }

  Ref<IPersistObject> InnerPersist() { return GetPersist(inner_.get()); }

  // The given list cleared, or a new untyped one, holding the values.
  static Ref<IIntfList> FillList(const TVariantArray& values, Ref<IIntfList> list) {
    if (list)
      list->Clear();
    else
      list = NewIntfList();
    // Room for every value is set before any is added, so the list grows once instead of in steps.
    list->SetCapacity(static_cast<int32_t>(values.size()));
    for (const Variant& v : values) list->Add(VariantToIntf(v));
    return list;
  }

  Ref<IMap> inner_;
};

}  // namespace

// Only maps of this class give their inner map; any other object, and a null pointer, give the
// empty reference.
Ref<IMap> InnerMapOf(IInterface* intfMap) {
  auto* m = dynamic_cast<TIntfHashMap*>(intfMap);
  return m ? Ref<IMap>(m->Inner()) : nullptr;
}

Ref<IIntfMap> NewIntfHashMap(TDuplicates duplicates, TThreadSafety threadSafety, TCaseSensitivity caseSensitivity) {
  // The inner hash map takes the duplicates, thread-safety and case settings; the constructor then
  // sets its null values.
  return MakeRef<TIntfHashMap>(NewHashMap(duplicates, threadSafety, caseSensitivity));
}

}  // namespace vx
