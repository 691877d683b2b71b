// The hash map: key hashing, the chained table and its operations (its storage: HashMapStore.cpp).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "HashMapImpl.h"
#include "VarTypeTable.h"
#include "vx/CaseFold.h"
#include "vx/Checksums.h"
#include "vx/MathUtil.h"
#include "vx/TypedStreams.h"

namespace vx {

// ---- Key hashing --------------------------------------------------------------------------------

namespace {

constexpr int32_t kDefaultCapacity = 31;

// A 32-bit value hashes to itself in every integer kind: -1 as 64 bits is 0xFFFFFFFF'FFFFFFFF, whose
// low word is taken because the high word is all ones.
uint32_t IntegerHash(int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  const auto low = static_cast<uint32_t>(u);
  const auto high = static_cast<uint32_t>(u >> 32);
  return high == 0xFFFFFFFFu ? low : low ^ high;
}

// Floats hash through their value as an 80-bit extended float (exact for every double). Whole values
// of the 64-bit integer range hash as that integer, so 5.0 hashes like 5; every other value, NaN and
// the infinities too, hashes as the CRC-32 of the extended float's 10 bytes.
uint32_t FloatHash(double d) {
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d)
    return IntegerHash(static_cast<int64_t>(d));
  uint8_t extended[10];
  DoubleToExtended(d, extended);
  return CRC32().CalcBuffer(extended, sizeof extended);
}

// The count divided by 10000 in long double (whose significand holds any 64-bit count exactly), then
// rounded to double: whole amounts stay whole, so currency 5 hashes like 5.
uint32_t CurrencyHash(Currency c) {
  return FloatHash(static_cast<double>(static_cast<long double>(c.Scaled) / 10000.0L));
}

uint32_t AddressHash(IInterface* p) {
  const auto u = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(IdentityOf(p)));
  return static_cast<uint32_t>(u) ^ static_cast<uint32_t>(u >> 32);
}

uint32_t InterfaceHash(const Ref<IInterface>& p) {
  if (Ref<IHashable> h = Query<IHashable>(p)) return h->GetHashCode();
  return AddressHash(p.get());
}

// 8-bit text hashes like its wide form, through the checksum function itself (no object calls):
// text is the usual key of a map.
uint32_t AnsiTextHash(const AnsiString& s, TCaseSensitivity cs) {
  return cs == csCaseInsensitive ? CRC32WideLowerCaseText(s) : CRC32WideText(s);
}

void CheckCaseSensitivity(TCaseSensitivity cs) {
  Validate(cs == csCaseSensitive || cs == csCaseInsensitive, "vxMap.VariantToHash: invalid case sensitivity");
}

uint32_t ScalarHash(const Variant& key, TCaseSensitivity cs) {
  return std::visit(
      [cs](const auto& x) -> uint32_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, EmptyValue>) return 0;
        else if constexpr (std::is_same_v<T, NullValue>) return 1;
        else if constexpr (std::is_same_v<T, bool>) return x ? 0xFFFFFFFFu : 0;
        else if constexpr (std::is_same_v<T, ErrorCode>) return static_cast<uint32_t>(x.Code);
        else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>)
          return static_cast<uint32_t>(static_cast<int32_t>(x));
        else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t>)
          return static_cast<uint32_t>(x);
        else if constexpr (std::is_same_v<T, int64_t>) return IntegerHash(x);
        else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) return FloatHash(x);
        else if constexpr (std::is_same_v<T, DateTime>) return FloatHash(x.Days);
        else if constexpr (std::is_same_v<T, Currency>) return CurrencyHash(x);
        else if constexpr (std::is_same_v<T, WideString>)
          return cs == csCaseInsensitive ? CRC32().CalcWideString2(LowerCaseWide(x)) : CRC32().CalcWideString2(x);
        else if constexpr (std::is_same_v<T, AnsiString>)
          return AnsiTextHash(x, cs);
        else if constexpr (std::is_same_v<T, DispatchRef>) return AddressHash(x.Intf.get());
        else if constexpr (std::is_same_v<T, Ref<IInterface>>) return InterfaceHash(x);
        else if constexpr (std::is_same_v<T, std::shared_ptr<VarArray>> ||
                           std::is_same_v<T, std::shared_ptr<const detail::ByteArrayCell>>)
          return 0;  // handled by the caller
        else static_assert(sizeof(T) == 0, "every stored type has its hash");
      },
      key.storage());
}

}  // namespace

uint32_t VariantToHash(const Variant& key, TCaseSensitivity caseSensitivity) {
  CheckCaseSensitivity(caseSensitivity);
  if (key.IsArray()) return VariantArrayToHash(key, caseSensitivity);
  return ScalarHash(key, caseSensitivity);
}

uint32_t VariantArrayToHash(const Variant& key, TCaseSensitivity caseSensitivity) {
  CheckCaseSensitivity(caseSensitivity);
  if (!key.IsArray()) return ScalarHash(key, caseSensitivity);
  const VarArray& a = key.Array();
  Validate(a.DimCount() == 1, "vxMap.VariantArrayToHash: multidimensional arrays not supported");
  uint32_t h = 0;
  int64_t i = a.Bounds[0].Low;
  for (const Variant& item : a.Items) {
    h = std::rotl(h ^ VariantToHash(item, caseSensitivity) ^ static_cast<uint32_t>(i), 8);
    ++i;
  }
  return h;
}

// ---- Construction and settings ------------------------------------------------------------------

namespace {

// Value kinds for the null-value test: values of different kinds are never equal.
enum : uint32_t {
  kKindEmpty = 1,
  kKindNull = 2,
  kKindNumber = 4,
  kKindText = 8,
  kKindIntf = 16,
  kKindBool = 32,
  kKindArray = 64,
  kKindOther = 128,
  kKindAll = 0xFFFFFFFFu,
};

uint32_t KindOf(const Variant& v) {
  using detail::VarKind;
  if (v.IsArray()) return kKindArray;
  const detail::VarTypeInfo* t = detail::FindVarType(v.Type());
  if (!t) return kKindNumber;
  switch (t->Kind) {
    case VarKind::Empty: return kKindEmpty;
    case VarKind::Null: return kKindNull;
    case VarKind::WideText:
    case VarKind::AnsiText: return kKindText;
    case VarKind::Interface: return kKindIntf;
    case VarKind::Boolean: return kKindBool;
    case VarKind::Error: return kKindOther;
    case VarKind::Integer:
    case VarKind::Float:
    case VarKind::Currency:
    case VarKind::Date:
    case VarKind::Marker: return kKindNumber;
  }
  throw std::logic_error("KindOf: unknown kind");
}

TVariantArray DefaultNullValues() {
  return {Variant(), Variant::Null(), Variant(AnsiString()), Variant(Ref<IInterface>()), Variant(DispatchRef{})};
}

}  // namespace

std::string ReplaceNameMarker(std::string_view msg, std::string_view name) {
  constexpr std::string_view kMarker = "[Name]";
  std::string out;
  size_t i = 0;
  while (i < msg.size()) {
    if (msg[i] == '[' && i + kMarker.size() <= msg.size() && SameTextAscii(msg.substr(i, kMarker.size()), kMarker)) {
      out += name;
      i += kMarker.size();
    } else {
      out += msg[i++];
    }
  }
  return out;
}

THashMap::THashMap(TDuplicates duplicates, TThreadSafety threadSafety, int32_t capacity,
                   TCaseSensitivity caseSensitivity)
    : caseSensitivity_(caseSensitivity), duplicates_(duplicates) {
  const auto buckets = static_cast<uint32_t>(NextPrime(capacity == 0 ? kDefaultCapacity : capacity));
  bucketCount_.store(buckets, std::memory_order_relaxed);
  initialCapacity_.store(buckets, std::memory_order_relaxed);
  if (threadSafety == tsThreadSafe) MakeThreadSafe();
  StoreNullValues(DefaultNullValues());
}

THashMap::~THashMap() {
  // Entries go before the lock; an error while releasing a value is reported, not raised.
  DestructorGuard([&] {
    TMapEntryStore old;
    std::swap(old, entries_);
  });
}

void THashMap::StoreNullValues(TVariantArray values) {
  uint32_t kinds = 0;
  for (const Variant& v : values) kinds |= KindOf(v);
  // A value of a kind that raises on comparison keeps every comparison, and so its error.
  if (kinds & kKindOther) kinds = kKindAll;
  nullValues_ = std::move(values);
  nullKinds_ = kinds;
}

bool THashMap::IsNullValue(const Variant& v) const {
  if (!(KindOf(v) & nullKinds_)) return false;
  const TCaseSensitivity cs = caseSensitivity_.load(std::memory_order_relaxed);
  return std::any_of(nullValues_.begin(), nullValues_.end(),
                     [&](const Variant& n) { return VariantEqualStrict(n, v, cs); });
}

TVariantArray THashMap::GetNullValues() {
  Guard g(*this);
  return nullValues_;
}

void THashMap::SetNullValues(const TVariantArray& values) {
  Guard g(*this);
  StoreNullValues(values);
}

void THashMap::SetNullValueList(std::span<const Variant> values) {
  Guard g(*this);
  StoreNullValues(TVariantArray(values.begin(), values.end()));
}

void THashMap::SetDuplicates(TDuplicates value) {
  Guard g(*this);
  duplicates_.store(value, std::memory_order_relaxed);
}

void THashMap::SetInitialCapacity(int32_t value) {
  if (value < 0) NextPrime(value);  // raises
  initialCapacity_.store(value <= 2 ? 2u : static_cast<uint32_t>(NextPrime(value)), std::memory_order_relaxed);
}

void THashMap::SetCaseSensitivity(TCaseSensitivity value) {
  Guard g(*this);
  if (value != caseSensitivity_.load(std::memory_order_relaxed) && count_.load(std::memory_order_relaxed) > 0)
    Raise("[Name]: vxMap.THashMap.SetCaseSensitivity: Cannot change CaseSensitivity unless the map is empty");
  caseSensitivity_.store(value, std::memory_order_relaxed);
}

std::string THashMap::GetName() {
  std::lock_guard g(nameMutex_);
  return name_;
}

void THashMap::SetName(std::string_view value) {
  std::lock_guard g(nameMutex_);
  name_ = value;
}

EvxValidation THashMap::CreateError(std::string_view msg) {
  const std::string name = GetName();
  return EvxValidation(ReplaceNameMarker(msg, name.empty() ? "Map" : name));
}

void THashMap::CheckNotAmbiguous(const char* operation) {
  if (duplicates_.load(std::memory_order_relaxed) == dupAccept)
    Raise(Format("Ambiguous call to %s on [Name] (duplicates are allowed)", operation));
}

// ---- Locking ------------------------------------------------------------------------------------

void THashMap::MakeThreadSafe() {
  if (lock_.load(std::memory_order_acquire)) return;
  auto lock = std::make_unique<TSpinLock>(1, 3000);
  TSpinLock* expected = nullptr;
  if (lock_.compare_exchange_strong(expected, lock.get(), std::memory_order_acq_rel)) ownedLock_ = std::move(lock);
}

void THashMap::Lock() {
  TSpinLock* lock = lock_.load(std::memory_order_acquire);
  if (!lock) Raise("vxMap.THashMap.Lock: [Name] is not threadsafe");
  lock->Acquire();
}

void THashMap::Unlock() {
  TSpinLock* lock = lock_.load(std::memory_order_acquire);
  if (!lock) Raise("vxMap.THashMap.Unlock: [Name] is not threadsafe");
  lock->Release();
}

int64_t LockOrderId(IInterface* obj) {
  if (Ref<IIdentity> id = Query<IIdentity>(obj)) return id->GetID();
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(IdentityOf(obj)));
}

// ---- Chains -------------------------------------------------------------------------------------

uint32_t THashMap::Hash(const Variant& key) const {
  const TCaseSensitivity cs = caseSensitivity_.load(std::memory_order_relaxed);
  // The usual key, 8-bit text, skips the dispatch over all kinds; VariantToHash checks the setting.
  if (const auto* text = std::get_if<AnsiString>(&key.storage());
      text && (cs == csCaseSensitive || cs == csCaseInsensitive))
    return AnsiTextHash(*text, cs);
  return VariantToHash(key, cs);
}

bool THashMap::KeysEqual(const Variant& key, const Variant& stored) const {
  const TCaseSensitivity cs = caseSensitivity_.load(std::memory_order_relaxed);
  // Shortcuts for the usual keys; they answer as VariantEqualStrict does.
  if (cs == csCaseSensitive && key.storage().index() == stored.storage().index()) {
    if (key.Is<AnsiString>()) return key.Get<AnsiString>() == stored.Get<AnsiString>();
    if (key.Is<WideString>()) return key.Get<WideString>() == stored.Get<WideString>();
    if (key.Is<int32_t>()) return key.Get<int32_t>() == stored.Get<int32_t>();
  }
  return VariantEqualStrict(key, stored, cs);
}

int64_t THashMap::FindItem(TMapBucket& bucket, const Variant& key, uint32_t hash) {
  for (uint32_t i = bucket.Size(); i-- > 0;) {
    const Item& item = bucket[i];
    if (item.Hash == hash && item.Entry != kDead && KeysEqual(key, entries_.SlotOf(item.Entry).Key)) return i;
  }
  return -1;
}

namespace {
// Keys whose comparison with any stored key neither raises nor calls out of the map: text, numbers,
// Booleans, Empty and Null. The index compares such a key with every entry of its hash; the chain
// walk stops at the first match.
bool ComparesPlainly(const Variant& key) { return key.IsString() || key.IsNumeric() || key.IsEmpty() || key.IsNull(); }
}  // namespace

TMapEntryStore::Slot* THashMap::FindEntry(const Variant& key, uint32_t hash) {
  // When exactly one entry holds the key, it is also the one the chain walk finds first.
  if (Indexed() && ComparesPlainly(key)) {
    const uint32_t e = index_.FindOnly(hash, [&](uint32_t e) { return KeysEqual(key, entries_.SlotOf(e).Key); });
    if (e == TMapKeyIndex::kNone) return nullptr;
    if (e != TMapKeyIndex::kMany) return &entries_.SlotOf(e);
  }
  TMapBucket& bucket = BucketOf(hash);
  const int64_t i = FindItem(bucket, key, hash);
  return i < 0 ? nullptr : &entries_.SlotOf(bucket[static_cast<uint32_t>(i)].Entry);
}

TMapEntryStore::Slot* THashMap::FindSlot(const Variant& key) {
  if (buckets_.empty()) return nullptr;
  const uint32_t hash = Hash(key);
  if (!Indexed()) BuildIndex();
  return FindEntry(key, hash);
}

// Built by the first lookup that finds the chains holding more than one entry on average, then kept
// by every insertion and removal: a map that is only filled (or stays small) never pays for it. A
// map that may hold a key many times gets none: the entries of one key would make one long run of
// the table. Several threads may read a map that is not thread-safe at once, so one of them builds
// the index and the others walk the chains meanwhile.
void THashMap::BuildIndex() {
  const uint32_t count = count_.load(std::memory_order_relaxed);
  if (count <= bucketCount_.load(std::memory_order_relaxed) || duplicates_.load(std::memory_order_relaxed) == dupAccept)
    return;
  std::unique_lock build(indexBuild_, std::try_to_lock);
  if (!build.owns_lock() || Indexed()) return;
  try {
    TMapKeyIndex index;
    index.Start(count);
    if (!index.Active()) return;
    ForEachItem([&](const Item& item) { index.Add(item); });
    index_ = std::move(index);
    indexed_.store(true, std::memory_order_release);
  } catch (const std::bad_alloc&) {
    // Without the index the chains still find every entry.
  }
}

void THashMap::DropIndex() {
  indexed_.store(false, std::memory_order_relaxed);
  index_.Reset();
}

void THashMap::AllocateBuckets() {
  if (buckets_.empty()) buckets_.resize(bucketCount_.load(std::memory_order_relaxed));
}

void THashMap::Link(TMapBucket& bucket, uint32_t hash, const Variant& key, const Variant& value) {
  if (Indexed() && !index_.MakeRoom()) DropIndex();  // before any change: the Add below cannot fail
  const uint32_t e = entries_.Allocate(key, value);
  try {
    bucket.Push({hash, e});
  } catch (...) {
    entries_.Free(e);
    throw;
  }
  if (Indexed()) index_.Add({hash, e});
  count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// During a walk a removed entry keeps its key and value until the walk ends, and its item stays in
// place as a dead mark, so a walker standing on it can still read it and the positions it counts on
// do not move.
void THashMap::Unlink(TMapBucket& bucket, uint32_t i) {
  const uint32_t e = bucket[i].Entry;
  count_.store(count_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  if (Indexed()) index_.Remove(bucket[i]);
  if (Walking()) {
    bucket[i].Entry = kDead;
    entries_.SlotOf(e).Live = false;
    deferred_.push_back(e);
    deadItems_ = true;
    changedInWalk_ = true;
  } else {
    bucket.Erase(i);
    entries_.Free(e);
  }
}

void THashMap::ClearEntries() {
  if (Walking()) {
    for (TMapBucket& bucket : buckets_)
      for (uint32_t i = 0; i < bucket.Size(); ++i)
        if (bucket[i].Entry != kDead) Unlink(bucket, i);
    releaseAfterWalk_ = true;
    return;
  }
  // The old entries are released when the map is already empty: releasing an object may call back.
  TMapEntryStore old;
  std::swap(old, entries_);
  std::vector<TMapBucket>().swap(buckets_);
  DropIndex();
  count_.store(0, std::memory_order_relaxed);
}

void THashMap::Rehash(uint32_t target) {
  std::vector<Item> order;
  order.reserve(count_.load(std::memory_order_relaxed));
  ForEachItem([&](const Item& item) { order.push_back(item); });
  std::vector<TMapBucket> buckets(target);
  // Oldest first within each new bucket: the items in reverse iteration order.
  for (auto it = order.rbegin(); it != order.rend(); ++it) buckets[it->Hash % target].Push(*it);
  buckets_ = std::move(buckets);
}

void THashMap::Resize(int32_t count) {
  Guard g(*this);
  const uint32_t initial = initialCapacity_.load(std::memory_order_relaxed);
  const auto target = int64_t{count} < int64_t{initial} ? initial : static_cast<uint32_t>(NextPrime(count));
  if (target == bucketCount_.load(std::memory_order_relaxed)) return;
  // A shrinking map frees its index; a later lookup builds one of the size it then needs.
  if (target < bucketCount_.load(std::memory_order_relaxed)) DropIndex();
  bucketCount_.store(target, std::memory_order_relaxed);
  if (Walking())
    changedInWalk_ = true;  // rehashed when the walk ends
  else if (!buckets_.empty())
    Rehash(target);
}

void THashMap::GrowRule() {
  if (!autoResize_.load(std::memory_order_relaxed)) return;
  const uint32_t count = count_.load(std::memory_order_relaxed);
  if (uint64_t{count} <= uint64_t{kMapEntriesPerBucket} * bucketCount_.load(std::memory_order_relaxed)) return;
  if (Walking())
    changedInWalk_ = true;
  else
    Resize(static_cast<int32_t>(count));
}

void THashMap::ShrinkRule() {
  if (!autoResize_.load(std::memory_order_relaxed)) return;
  const uint32_t count = count_.load(std::memory_order_relaxed);
  if (uint64_t{kMapEntriesPerBucket} * count >= bucketCount_.load(std::memory_order_relaxed)) return;
  if (Walking())
    changedInWalk_ = true;
  else
    Resize(static_cast<int32_t>(count));
}

void THashMap::EndWalk() {
  if (--walkDepth_ > 0 || !changedInWalk_) return;
  changedInWalk_ = false;
  if (deadItems_) {
    deadItems_ = false;
    for (TMapBucket& bucket : buckets_) bucket.Compact();
  }
  if (releaseAfterWalk_) {
    releaseAfterWalk_ = false;
    if (count_.load(std::memory_order_relaxed) == 0) {
      std::vector<TMapBucket>().swap(buckets_);
      DropIndex();
    }
  }
  const uint32_t buckets = bucketCount_.load(std::memory_order_relaxed);
  if (!buckets_.empty() && buckets_.size() != buckets) Rehash(buckets);
  // Freed last, with the map whole again: releasing an object may call back into the map.
  std::vector<uint32_t> dead;
  dead.swap(deferred_);
  for (uint32_t e : dead) entries_.Free(e);
  GrowRule();
  ShrinkRule();
}

// ---- Operations ---------------------------------------------------------------------------------

Variant THashMap::Insert(const Variant& key, const Variant& value, InsertMode mode) {
  const uint32_t hash = Hash(key);
  AllocateBuckets();
  TMapBucket& bucket = BucketOf(hash);
  const TDuplicates duplicates = duplicates_.load(std::memory_order_relaxed);
  if (duplicates == dupIgnore || duplicates == dupError) {
    if (TMapEntryStore::Slot* slot = FindEntry(key, hash)) {
      if (mode == InsertMode::Replace || duplicates == dupIgnore) return std::exchange(slot->Value, value);
      Raise("[Name] does not allow duplicates");
    }
  }
  if (duplicates == dupAccept) DropIndex();  // see BuildIndex
  Link(bucket, hash, key, value);
  GrowRule();
  return FirstNullValue();
}

void THashMap::Add(const Variant& key, const Variant& value) {
  Guard g(*this);
  Insert(key, value, InsertMode::ByDuplicates);
}

Variant THashMap::ReplaceOrAdd(const Variant& key, const Variant& value) {
  Guard g(*this);
  CheckNotAmbiguous("ReplaceOrAdd");
  return Insert(key, value, InsertMode::Replace);
}

Variant THashMap::Lookup(const Variant& key) {
  Guard g(*this);
  const TMapEntryStore::Slot* slot = FindSlot(key);
  return slot ? slot->Value : FirstNullValue();
}

bool THashMap::Find(const Variant& key, Variant& value) {
  Guard g(*this);
  const TMapEntryStore::Slot* slot = FindSlot(key);
  value = slot ? slot->Value : FirstNullValue();
  return slot != nullptr;
}

bool THashMap::HasKey(const Variant& key) {
  Guard g(*this);
  return FindSlot(key) != nullptr;
}

Variant THashMap::GetValue(const Variant& key) {
  Guard g(*this);
  CheckNotAmbiguous("GetValue");
  return Lookup(key);
}

void THashMap::SetValue(const Variant& key, const Variant& value) {
  Guard g(*this);
  CheckNotAmbiguous("SetValue");
  if (IsNullValue(value))
    Remove(key);
  else
    Insert(key, value, InsertMode::ByDuplicates);
}

Variant THashMap::Remove(const Variant& key) {
  Guard g(*this);
  if (buckets_.empty()) return FirstNullValue();
  const uint32_t hash = Hash(key);
  TMapBucket& bucket = BucketOf(hash);
  const int64_t i = FindItem(bucket, key, hash);
  if (i < 0) return FirstNullValue();
  Variant& stored = entries_.SlotOf(bucket[static_cast<uint32_t>(i)].Entry).Value;
  // A walker may still hold the stored value; it stays until the walk ends.
  Variant result = Walking() ? stored : std::exchange(stored, Variant());
  Unlink(bucket, static_cast<uint32_t>(i));
  ShrinkRule();
  return result;
}

bool THashMap::RemovePair(const Variant& key, const Variant& value) {
  Guard g(*this);
  if (buckets_.empty()) return false;
  const uint32_t hash = Hash(key);
  const TCaseSensitivity cs = caseSensitivity_.load(std::memory_order_relaxed);
  TMapBucket& bucket = BucketOf(hash);
  for (uint32_t i = bucket.Size(); i-- > 0;) {
    const Item item = bucket[i];
    if (item.Hash != hash || item.Entry == kDead) continue;
    const TMapEntryStore::Slot& slot = entries_.SlotOf(item.Entry);
    if (KeysEqual(key, slot.Key) && VariantEqualStrict(value, slot.Value, cs)) {
      Unlink(bucket, i);
      ShrinkRule();
      return true;
    }
  }
  return false;
}

void THashMap::Clear() {
  Guard g(*this);
  ClearEntries();
}

TVariantArray THashMap::GetKeys() {
  return ConvertedKeys<Variant>([](const Variant& v) { return v; });
}

TVariantArray THashMap::GetValues() {
  Guard g(*this);
  TVariantArray values;
  values.reserve(count_.load(std::memory_order_relaxed));
  ForEachItem([&](const Item& item) { values.push_back(entries_.SlotOf(item.Entry).Value); });
  return values;
}

std::pair<TVariantArray, TVariantArray> THashMap::GetKeysAndValues() {
  Guard g(*this);
  std::pair<TVariantArray, TVariantArray> result;
  result.first.reserve(count_.load(std::memory_order_relaxed));
  result.second.reserve(count_.load(std::memory_order_relaxed));
  ForEachItem([&](const Item& item) {
    const TMapEntryStore::Slot& slot = entries_.SlotOf(item.Entry);
    result.first.push_back(slot.Key);
    result.second.push_back(slot.Value);
  });
  return result;
}

void THashMap::CopyTo(const Ref<IList>& keyList, const Ref<IList>& valueList) {
  // A snapshot under this map's lock, then the lists' Add with the lock released: a list's own lock
  // (or a callback behind it) then never nests inside this map's.
  const auto [keys, values] = GetKeysAndValues();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keyList) keyList->Add(keys[i]);
    if (valueList) valueList->Add(values[i]);
  }
}

Ref<IList> THashMap::GetKeyList() {
  Ref<IList> list = NewVariantList(GetCaseSensitivity());
  CopyTo(list, nullptr);
  return list;
}

Ref<IList> THashMap::GetUniqueKeyList() {
  Ref<IList> list = NewVariantList(GetCaseSensitivity());
  list->AddValues(GetUniqueKeys());
  return list;
}

Ref<IList> THashMap::GetValueList() {
  Ref<IList> list = NewVariantList(GetCaseSensitivity());
  CopyTo(nullptr, list);
  return list;
}

template <class T, class Conv>
std::vector<T> THashMap::ConvertedKeys(Conv conv) {
  Guard g(*this);
  std::vector<T> keys;
  keys.reserve(count_.load(std::memory_order_relaxed));
  ForEachItem([&](const Item& item) { keys.push_back(conv(entries_.SlotOf(item.Entry).Key)); });
  return keys;
}

TIntegerArray THashMap::GetIntegerKeys() { return ConvertedKeys<int32_t>(VarToInt32); }
TStringArray THashMap::GetStringKeys() { return ConvertedKeys<AnsiString>(VarToAnsi); }

// Under dupAccept the keys go through a temporary case-sensitive map that keeps each key once.
template <class T, class Conv>
std::vector<T> THashMap::UniqueKeys(Conv conv) {
  Guard g(*this);
  if (duplicates_.load(std::memory_order_relaxed) != dupAccept) return ConvertedKeys<T>(conv);
  auto unique = MakeRef<THashMap>(dupIgnore, tsNotThreadSafe, GetCapacity(), csCaseSensitive);
  ForEachItem([&](const Item& item) { unique->Add(entries_.SlotOf(item.Entry).Key, Variant(true)); });
  return unique->ConvertedKeys<T>(conv);
}

TVariantArray THashMap::GetUniqueKeys() {
  return UniqueKeys<Variant>([](const Variant& v) { return v; });
}
TIntegerArray THashMap::GetUniqueIntegerKeys() { return UniqueKeys<int32_t>(VarToInt32); }
TStringArray THashMap::GetUniqueStringKeys() { return UniqueKeys<AnsiString>(VarToAnsi); }

int32_t THashMap::CountValues(const Variant& key) { return static_cast<int32_t>(GetKeyValues(key).size()); }

TVariantArray THashMap::GetKeyValues(const Variant& key) {
  Guard g(*this);
  TVariantArray values;
  if (buckets_.empty()) return values;
  const uint32_t hash = Hash(key);
  TMapBucket& bucket = BucketOf(hash);
  for (uint32_t i = bucket.Size(); i-- > 0;) {
    const Item item = bucket[i];
    if (item.Hash == hash && item.Entry != kDead && KeysEqual(key, entries_.SlotOf(item.Entry).Key))
      values.push_back(entries_.SlotOf(item.Entry).Value);
  }
  return values;
}

// ---- Walks with callbacks -----------------------------------------------------------------------

// Walks bucket b from its newest entry to its oldest, calling proc for every entry the filter takes;
// then, as in Enum, an entry whose value became a null value is removed. Items below the walker's
// position never move while a walk runs (new entries go above it, removed ones stay as dead marks),
// so the position stays valid whatever the callback does.
template <class Filter>
void THashMap::WalkBucket(size_t b, const TMapEnumProc& proc, const Variant& param, Filter take) {
  for (uint32_t i = buckets_[b].Size(); i-- > 0;) {
    const Item item = buckets_[b][i];
    if (item.Entry == kDead || !take(item)) continue;
    TMapEntryStore::Slot& slot = entries_.SlotOf(item.Entry);
    Variant value = slot.Value;
    proc(slot.Key, param, value);
    if (!slot.Live) continue;  // the callback removed it
    if (IsNullValue(value))
      Unlink(buckets_[b], i);
    else
      slot.Value = std::move(value);
  }
}

void THashMap::Enum(const TMapEnumProc& proc, const Variant& param) {
  if (!proc) Raise("[Name]: vxMap.THashMap.Enum: EnumProc and EnumMethod are mutually exclusive");
  Guard g(*this);
  if (count_.load(std::memory_order_relaxed) == 0) return;
  Walk([&] {
    for (size_t b = 0; b < buckets_.size(); ++b) WalkBucket(b, proc, param, [](const Item&) { return true; });
  });
  if (!Walking()) ShrinkRule();
}

void THashMap::UpdateValues(const Variant& key, const TMapEnumProc& proc, const Variant& param) {
  if (!proc) Raise("[Name]: vxMap.THashMap.UpdateValues: UpdateProc and UpdateMethod are mutually exclusive");
  Guard g(*this);
  if (count_.load(std::memory_order_relaxed) == 0 || buckets_.empty()) return;
  const uint32_t hash = Hash(key);
  const size_t b = BucketIndex(hash);
  if (buckets_[b].Size() == 0) return;
  // Only entries of the key: another key of the same hash keeps its value, null or not.
  Walk([&] {
    WalkBucket(b, proc, param,
               [&](const Item& item) { return item.Hash == hash && KeysEqual(key, entries_.SlotOf(item.Entry).Key); });
  });
  if (!Walking()) ShrinkRule();
}

Variant THashMap::UpdateValue(const Variant& key, const TMapEnumProc& proc, const Variant& param) {
  if (!proc) Raise("[Name]: vxMap.THashMap.UpdateValue: UpdateProc and UpdateMethod are mutually exclusive");
  Guard g(*this);
  CheckNotAmbiguous("UpdateValue");
  const uint32_t hash = Hash(key);
  AllocateBuckets();
  const size_t b = BucketIndex(hash);
  const int64_t i = FindItem(buckets_[b], key, hash);
  Variant result;
  Walk([&] {
    if (i >= 0) {
      Variant& stored = entries_.SlotOf(buckets_[b][static_cast<uint32_t>(i)].Entry).Value;
      proc(key, param, stored);
      result = stored;
      return;
    }
    Variant value = FirstNullValue();
    proc(key, param, value);
    Link(buckets_[b], hash, key, value);  // neither the null-value test nor the grow rule applies here
    result = std::move(value);
  });
  return result;
}

bool THashMap::GetNextEntry(int32_t& bucket, int32_t& index, Variant& key, Variant& value) {
  Guard g(*this);
  key = Variant();
  value = Variant();
  if (buckets_.empty() || bucket < 0) return false;
  int64_t position = std::max(index, -1) + int64_t{1};
  for (int64_t b = bucket; b < static_cast<int64_t>(buckets_.size()); ++b, position = 0) {
    TMapBucket& items = buckets_[static_cast<size_t>(b)];
    // The entry at chain position `position` from the head (the newest entry).
    int64_t seen = 0;
    for (uint32_t i = items.Size(); i-- > 0;) {
      if (items[i].Entry == kDead) continue;
      if (seen++ < position) continue;
      bucket = static_cast<int32_t>(b);
      index = static_cast<int32_t>(position);
      key = entries_.SlotOf(items[i].Entry).Key;
      value = entries_.SlotOf(items[i].Entry).Value;
      return true;
    }
    index = -1;
  }
  return false;
}

// ---- Two maps -----------------------------------------------------------------------------------

void THashMap::Merge(const Ref<IMap>& value) {
  if (!value) Raise("[Name]: vxMap.THashMap.Merge: parameter \"Value\" is nil");
  if (SameIdentity(static_cast<IMap*>(this), value.get())) return;
  TOrderedMapLocks<IMap, IMap> locks(this, GetID(), value.get(), LockOrderId(value.get()));
  value->Enum([this](const Variant& key, const Variant&, Variant& v) { Add(key, v); });
}

Ref<IMap> THashMap::CloneEmpty() {
  auto copy = MakeRef<THashMap>(GetDuplicates(), tsNotThreadSafe, GetCapacity(), GetCaseSensitivity());
  {
    Guard g(*this);
    copy->StoreNullValues(nullValues_);
  }
  if (IsThreadSafe()) copy->MakeThreadSafe();
  copy->initialCapacity_.store(initialCapacity_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  copy->autoResize_.store(autoResize_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return copy;
}

Ref<IMap> THashMap::Clone() {
  Ref<IMap> copy = CloneEmpty();
  copy->Merge(Ref<IMap>(this));
  return copy;
}

// ---- Factories ----------------------------------------------------------------------------------

Ref<IMap> NewHashMap(TDuplicates duplicates, TThreadSafety threadSafety, int32_t capacity,
                     TCaseSensitivity caseSensitivity) {
  return MakeRef<THashMap>(duplicates, threadSafety, capacity, caseSensitivity);
}

Ref<IMap> NewHashMap(TDuplicates duplicates, TThreadSafety threadSafety, TCaseSensitivity caseSensitivity) {
  return MakeRef<THashMap>(duplicates, threadSafety, kDefaultCapacity, caseSensitivity);
}

// ---- Debug check ---------------------------------------------------------------------------------

std::string THashMap::CheckInvariants() {
  Guard g(*this);
  if (walkDepth_ != 0 || !deferred_.empty() || deadItems_) return "a walk has not finished";
  const uint32_t count = count_.load(std::memory_order_relaxed);
  if (entries_.LiveCount() != count) return Format("%d live entries for a count of %d", entries_.LiveCount(), count);
  if (buckets_.empty()) return count == 0 ? std::string() : "entries without buckets";
  if (buckets_.size() != bucketCount_.load(std::memory_order_relaxed)) return "bucket count out of step";
  std::vector<bool> seen;
  uint32_t linked = 0;
  for (size_t b = 0; b < buckets_.size(); ++b) {
    TMapBucket& bucket = buckets_[b];
    for (uint32_t i = 0; i < bucket.Size(); ++i) {
      const Item item = bucket[i];
      if (item.Entry == kDead) return Format("dead item in bucket %d", b);
      if (item.Entry >= seen.size()) seen.resize(item.Entry + 1);
      if (seen[item.Entry]) return Format("entry %d linked twice", item.Entry);
      seen[item.Entry] = true;
      const TMapEntryStore::Slot& slot = entries_.SlotOf(item.Entry);
      if (!slot.Live) return Format("free entry %d linked in bucket %d", item.Entry, b);
      if (item.Hash != Hash(slot.Key)) return Format("entry %d holds a stale hash", item.Entry);
      if (BucketIndex(item.Hash) != b) return Format("entry %d in bucket %d, not its own", item.Entry, b);
      ++linked;
    }
  }
  if (linked != count) return Format("%d linked entries for a count of %d", linked, count);
  if (Indexed()) {
    if (index_.Size() != count) return Format("%d indexed entries for a count of %d", index_.Size(), count);
    for (TMapBucket& bucket : buckets_)
      for (uint32_t i = 0; i < bucket.Size(); ++i)
        if (!index_.Holds(bucket[i])) return Format("entry %d missing from the index", bucket[i].Entry);
  }
  return {};
}

std::string CheckMapInvariants(IInterface* map) {
  if (auto* m = dynamic_cast<THashMap*>(map)) return m->CheckInvariants();
  if (Ref<IMap> inner = InnerMapOf(map)) return CheckMapInvariants(inner.get());
  return "not a hash map";
}

}  // namespace vx
