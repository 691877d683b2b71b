// Map records (the persisted form of both maps), pairs and map iterators.
#include "HashMapImpl.h"
#include "ModuleRegistration.h"

namespace vx {

// ---- Pairs --------------------------------------------------------------------------------------

Ref<IPair> NewPair(const Variant& key, const Variant& value) { return MakeRef<TPair>(key, value); }

Ref<IIntfPair> NewIntfPair(const Variant& key, const Ref<IInterface>& value) {
  return MakeRef<TIntfPair>(key, value);
}

// ---- Iterators ----------------------------------------------------------------------------------

void RaiseSilentAbort() { throw EAbort("Operation aborted"); }

namespace {

constexpr const char* kAtEof = "Already at EOF";

// One walk step over each kind of map, and the pair made from an entry.
struct MapSource {
  Ref<IMap> Map;
  bool Step(int32_t& bucket, int32_t& index, Variant& key, Variant& value) {
    return Map->GetNextEntry(bucket, index, key, value);
  }
  static Variant MakePair(const Variant& key, const Variant& value) { return Variant(NewPair(key, value)); }
};

struct IntfMapSource {
  Ref<IIntfMap> Map;
  bool Step(int32_t& bucket, int32_t& index, Variant& key, Variant& value) {
    Ref<IInterface> intf;
    const bool found = Map->GetNextEntry(bucket, index, key, intf);
    value = Variant(intf);
    return found;
  }
  static Variant MakePair(const Variant& key, const Variant& value) {
    return Variant(NewIntfPair(key, value.Intf()));
  }
};

// The position is a bucket and an index within its chain (bucket -1 once the walk has ended); the
// current item is a copy. The iterator holds the map.
template <class Source>
class TMapIteratorBaseT : public TInterfacedObject, public virtual IIterator {
 public:
  TMapIteratorBaseT(Source source, TMapIteratorMode mode) : source_(std::move(source)), mode_(mode) {
    TMapIteratorBaseT::Next();
  }

  bool Eof() override { return bucket_ < 0; }
  void Next() override {
    if (bucket_ < 0) throw EvxValidation(kAtEof);
    Variant key;
    Variant value;
    if (!source_.Step(bucket_, index_, key, value)) {
      bucket_ = -1;
      current_ = Variant();
      return;
    }
    switch (mode_) {
      case mimPairs: current_ = Source::MakePair(key, value); break;
      case mimKeys: current_ = std::move(key); break;
      default: current_ = std::move(value); break;
    }
  }
  Variant Value() override {
    if (bucket_ < 0) throw EvxValidation(kAtEof);
    return current_;
  }
  Ref<IIterator> GetIterator() override { RaiseSilentAbort(); }

 private:
  Source source_;
  TMapIteratorMode mode_;
  int32_t bucket_ = 0;
  int32_t index_ = -1;
  Variant current_;
};

template <class Base>
class TIntfLayer : public Base, public virtual IIntfIterator {
 public:
  using Base::Base;
  Ref<IInterface> IntfValue() override { return VariantToIntf(this->Value()); }
  Ref<IIntfIterator> GetIntfIterator() override { RaiseSilentAbort(); }
};

template <class Base>
class TPairLayer : public Base, public virtual IPairIterator {
 public:
  using Base::Base;
  Ref<IPair> GetPair() override { return Query<IPair>(VariantToIntf(this->Value())); }
  Ref<IPairIterator> GetPairIterator() override { RaiseSilentAbort(); }
  Variant Key() override { return GetPair()->GetKey(); }
  Variant PairValue() override { return GetPair()->GetValue(); }
  TPairIteratorEnumerator GetPairEnumerator() override { return TPairIteratorEnumerator(Ref<IPairIterator>(this)); }
};

template <class Base>
class TIntfPairLayer : public Base, public virtual IIntfPairIterator {
 public:
  using Base::Base;
  Ref<IIntfPair> GetIntfPair() override { return Query<IIntfPair>(VariantToIntf(this->Value())); }
  Ref<IIntfPairIterator> GetIntfPairIterator() override { RaiseSilentAbort(); }
  Ref<IInterface> IntfPairValue() override { return GetIntfPair()->GetIntfValue(); }
  TIntfPairIteratorEnumerator GetIntfPairEnumerator() override {
    return TIntfPairIteratorEnumerator(Ref<IIntfPairIterator>(this));
  }
};

using TMapIterator_Base = TMapIteratorBaseT<MapSource>;
using TMapIterator_Intf = TIntfLayer<TMapIterator_Base>;
using TMapIterator = TPairLayer<TMapIterator_Intf>;
using TIntfMapIterator_Base = TMapIteratorBaseT<IntfMapSource>;
using TIntfMapIterator_Intf = TIntfLayer<TIntfMapIterator_Base>;
using TIntfMapIterator_Pair = TPairLayer<TIntfMapIterator_Intf>;
using TIntfMapIterator = TIntfPairLayer<TIntfMapIterator_Pair>;

}  // namespace

Ref<IPairIterator> NewMapPairIterator(const Ref<IMap>& map) {
  return MakeRef<TMapIterator>(MapSource{map}, mimPairs);
}

Ref<IIterator> NewMapIterator(const Ref<IMap>& map, TMapIteratorMode mode) {
  return MakeRef<TMapIterator_Base>(MapSource{map}, mode);
}

Ref<IIntfPairIterator> NewIntfMapPairIterator(const Ref<IIntfMap>& map) {
  return MakeRef<TIntfMapIterator>(IntfMapSource{map}, mimPairs);
}

Ref<IIterator> NewIntfMapIterator(const Ref<IIntfMap>& map, TMapIteratorMode mode) {
  if (mode == mimKeys) return MakeRef<TIntfMapIterator_Base>(IntfMapSource{map}, mode);
  return MakeRef<TIntfMapIterator_Intf>(IntfMapSource{map}, mode);
}

Ref<IPairIterator> THashMap::GetPairIterator() { return NewMapPairIterator(Ref<IMap>(this)); }
Ref<IIterator> THashMap::GetKeyIterator() { return NewMapIterator(Ref<IMap>(this), mimKeys); }
Ref<IIterator> THashMap::GetValueIterator() { return NewMapIterator(Ref<IMap>(this), mimValues); }
TPairIteratorEnumerator THashMap::GetEnumerator() { return TPairIteratorEnumerator(GetPairIterator()); }

// ---- The map record -----------------------------------------------------------------------------

namespace {

constexpr int8_t kRecordVersion = 5;
// The largest bucket count and initial capacity a record may name.
constexpr uint32_t kMaxRecordBuckets = 1u << 24;
// A record with entries may name more buckets than this only when it holds at least one entry per
// 16 buckets (as every map the system writes does); the bucket array is then made once that many
// entries have been read, so what reading allocates follows what the input holds.
constexpr uint32_t kFreeRecordBuckets = 128;

}  // namespace

void THashMap::WriteObject(ITypedOutputStream& stream) {
  Guard g(*this);
  // Writing a value may run an object's own writer, which may call this map: as in a walk, an entry
  // removed meanwhile stays readable until the record is written.
  Walk([&] {
    stream.WriteShortInt(kRecordVersion);
    stream.WriteShortInt(static_cast<int8_t>(duplicates_.load(std::memory_order_relaxed)));
    stream.WriteShortInt(static_cast<int8_t>(caseSensitivity_.load(std::memory_order_relaxed)));
    stream.WriteBool(autoResize_.load(std::memory_order_relaxed));
    stream.WriteLongWord(initialCapacity_.load(std::memory_order_relaxed));
    stream.WriteAnsiString(GetName());
    const TVariantArray nulls = nullValues_;
    stream.WriteLongInt(static_cast<int32_t>(nulls.size()));
    for (const Variant& v : nulls) stream.WriteVariant(v);
    stream.WriteLongInt(static_cast<int32_t>(bucketCount_.load(std::memory_order_relaxed)));
    std::vector<uint32_t> order;
    order.reserve(count_.load(std::memory_order_relaxed));
    ForEachItem([&](const Item& item) { order.push_back(item.Entry); });
    stream.WriteLongInt(static_cast<int32_t>(order.size()));
    for (uint32_t e : order) {
      stream.WriteVariant(entries_.SlotOf(e).Key);
      stream.WriteVariant(entries_.SlotOf(e).Value);
    }
  });
}

void THashMap::ReadObject(ITypedInputStream& stream) {
  Guard g(*this);
  ClearEntries();
  ReadRecord(stream);
}

void THashMap::ReadRecord(ITypedInputStream& stream) {
  const int8_t first = stream.ReadShortInt();
  if (first < 0 || first > kRecordVersion)
    Raise(Format("[Name]: vxMap.THashMap.ReadObject: unknown stream version: %d", int{first}));
  if (first <= 2) {
    // Records before versions were numbered start with the Duplicates value.
    duplicates_.store(static_cast<TDuplicates>(first), std::memory_order_relaxed);
    caseSensitivity_.store(csCaseSensitive, std::memory_order_relaxed);
  } else {
    const int8_t duplicates = stream.ReadShortInt();
    if (duplicates < dupIgnore || duplicates > dupError)
      Raise(Format("[Name]: vxMap.THashMap.ReadObject: invalid duplicates value: %d", int{duplicates}));
    duplicates_.store(static_cast<TDuplicates>(duplicates), std::memory_order_relaxed);
    const int8_t cs = stream.ReadShortInt();
    if (cs != csCaseSensitive && cs != csCaseInsensitive)
      Raise(Format("[Name]: vxMap.THashMap.ReadObject: invalid case sensitivity: %d", int{cs}));
    caseSensitivity_.store(static_cast<TCaseSensitivity>(cs), std::memory_order_relaxed);
    if (first >= 4) {
      autoResize_.store(stream.ReadBool(), std::memory_order_relaxed);
      const uint32_t initial = stream.ReadLongWord();
      if (initial == 0 || initial > kMaxRecordBuckets)
        Raise(Format("[Name]: vxMap.THashMap.ReadObject: invalid initial capacity: %u", initial));
      initialCapacity_.store(initial, std::memory_order_relaxed);
    }
    if (first >= 5) SetName(stream.ReadString());
  }
  const int32_t nullCount = stream.ReadLongInt();
  if (nullCount < 0) Raise(Format("[Name]: vxMap.THashMap.ReadObject: invalid null value count: %d", nullCount));
  TVariantArray nulls;
  for (int32_t i = 0; i < nullCount; ++i) nulls.push_back(stream.ReadVariant());
  StoreNullValues(std::move(nulls));
  const int32_t buckets = stream.ReadLongInt();
  if (buckets <= 0 || static_cast<uint32_t>(buckets) > kMaxRecordBuckets)
    Raise(Format("[Name]: vxMap.THashMap.ReadObject: invalid bucket count: %d", buckets));
  const int32_t entryCount = stream.ReadLongInt();
  if (entryCount < 0) Raise(Format("[Name]: vxMap.THashMap.ReadObject: invalid entry count: %d", entryCount));
  if (entryCount > 0 && static_cast<uint32_t>(buckets) > kFreeRecordBuckets &&
      static_cast<uint64_t>(buckets) > uint64_t{kMapEntriesPerBucket} * static_cast<uint64_t>(entryCount))
    Raise(Format("[Name]: vxMap.THashMap.ReadObject: invalid bucket count: %d", buckets));
  // Kept as written, prime or not: it fixes the order of the entries.
  bucketCount_.store(static_cast<uint32_t>(buckets), std::memory_order_relaxed);
  ReadEntries(stream, entryCount);
}

// Entries are added as they arrive (the grow rule applies), except that with a large bucket count
// they are held back until enough have arrived to justify the bucket array. Entries held back when
// the input breaks off are dropped.
void THashMap::ReadEntries(ITypedInputStream& stream, int32_t entryCount) {
  const uint32_t buckets = bucketCount_.load(std::memory_order_relaxed);
  bool direct = buckets <= kFreeRecordBuckets || !buckets_.empty();
  std::vector<std::pair<Variant, Variant>> held;
  for (int32_t i = 0; i < entryCount; ++i) {
    Variant key = stream.ReadVariant();
    Variant value = stream.ReadVariant();
    if (direct) {
      Insert(key, value, InsertMode::ByDuplicates);
      continue;
    }
    held.emplace_back(std::move(key), std::move(value));
    if (uint64_t{kMapEntriesPerBucket} * held.size() >= buckets) {
      for (const auto& [k, v] : held) Insert(k, v, InsertMode::ByDuplicates);
      held.clear();
      direct = true;
    }
  }
}

// ---- Module start-up ----------------------------------------------------------------------------

void RegisterMapRecords() {
  RegisterInterface<IMap>("IMap");
  RegisterInterface<IIntfMap>("IIntfMap");
  RegisterInterface<IPair>("IPair");
  RegisterInterface<IIntfPair>("IIntfPair");
  RegisterInterface<IPairIterator>("IPairIterator");
  RegisterInterface<IIntfPairIterator>("IIntfPairIterator");
  // Maps read from a stream start as the record reader expects: dupError, no lock, case-sensitive;
  // the record then sets them.
  PersistManager()->RegisterObjectProc(
      "vx.HashMap", [] { return GetPersist(NewHashMap(dupError, tsNotThreadSafe, csCaseSensitive).get()); });
  PersistManager()->RegisterObjectProc(
      "vx.IntfHashMap", [] { return GetPersist(NewIntfHashMap(dupError, tsNotThreadSafe, csCaseSensitive).get()); });
}

void UnregisterMapRecords() {
  if (Ref<IPersistManager> m = PersistManager()) {
    m->UnregisterObject("vx.IntfHashMap");
    m->UnregisterObject("vx.HashMap");
  }
}

}  // namespace vx
