// The hash map classes, shared by the map's sources (operations, records, the interface adapter).
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vx/HashMap.h"
#include "vx/Lock.h"
#include "vx/Persist.h"

namespace vx {

// Invariants of THashMap (and TIntfHashMap over it):
// - Read without the lock: the atomics only (count_, bucketCount_, duplicates_, caseSensitivity_,
//   autoResize_, initialCapacity_, lock_). They are settings and sizes that a reader may see a step
//   late; everything else (buckets_, entries_, nullValues_, the walk state) is touched only under the
//   lock, or by the one thread that uses a map that is not thread-safe.
// - Entries never move: an entry number stays valid while its entry lives (TMapEntryStore grows by
//   chunks), so a walk can hold an entry number across a callback.
// - Walks defer: while walkDepth_ > 0 a removal leaves a dead item in its bucket and queues the entry
//   in deferred_, and a resize only records the new bucket count; the outermost walk's end compacts
//   the buckets, rehashes to that count and then frees the entries (last: freeing a value may call
//   back into the map). Callbacks may therefore call the same map, and the bucket being
//   walked never changes under it.
// - Between operations: no dead items and nothing deferred; count_ equals the live entries, and each
//   live entry sits in exactly one bucket, the one its hash chooses for the current bucket count.
// - The key index (TMapKeyIndex), while indexed_, holds every live entry with its hash, at all
//   times: Link adds to it and Unlink removes from it, during walks too. The buckets alone decide
//   the order of entries; the index only finds them. A lookup may build it (see BuildIndex), so
//   readers publish it through indexed_.
// THashMap::CheckInvariants tests the last point (CheckMapInvariants for either kind of map); the
// map tests and the map-record fuzz target call it.

// Memory for the large tables of a map (its entry chunks and key index): a block of at least 2 MB
// is aligned to 2 MB and marked for huge pages, so that lookups spread at random over a big map
// need far fewer address translations; smaller blocks come from operator new.
void* AllocateMapBlock(size_t bytes);
void FreeMapBlock(void* p, size_t bytes) noexcept;

template <class T>
struct TMapBlockAllocator {
  using value_type = T;
  TMapBlockAllocator() = default;
  template <class U>
  TMapBlockAllocator(const TMapBlockAllocator<U>&) {}
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  T* allocate(size_t n) { return static_cast<T*>(AllocateMapBlock(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { FreeMapBlock(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TMapBlockAllocator<U>&) const {
    return true;
  }
};

// A map grows when it holds more entries than this per bucket, and shrinks when it holds fewer than
// one entry per this many buckets.
inline constexpr uint32_t kMapEntriesPerBucket = 16;

// The keys and values of one map, in chunks that double in size (16, 16, 32, 64, ... entries), so an
// entry never moves while it lives and a small map stays small. Freed entries are reused.
class TMapEntryStore {
 public:
  struct Slot {
    Variant Key;
    Variant Value;
    bool Live = false;
  };

  // A free entry, marked live, with key and value set.
  uint32_t Allocate(const Variant& key, const Variant& value);
  // Clears the entry's key and value and keeps it for reuse.
  void Free(uint32_t e);

  // The entries handed out and not freed.
  uint32_t LiveCount() const;

  Slot& SlotOf(uint32_t e) {
    const Place p = PlaceOf(e);
    return chunks_[p.Chunk][p.Offset];
  }

 private:
  static constexpr uint32_t kFirstBits = 4;  // chunks 0 and 1 hold 16 entries each
  struct Place {
    uint32_t Chunk;
    uint32_t Offset;
  };
  // Chunk 0 holds entries 0..15; chunk k >= 1 holds 2^(k+3) .. 2^(k+4)-1.
  static Place PlaceOf(uint32_t e) {
    if (e < (1u << kFirstBits)) return {0, e};
    const auto width = static_cast<uint32_t>(std::bit_width(e));
    return {width - kFirstBits, e - (1u << (width - 1))};
  }

  // Each chunk is made at its full size and never resized, so its slots never move.
  std::vector<std::vector<Slot, TMapBlockAllocator<Slot>>> chunks_;
  std::vector<uint32_t> free_;
  uint32_t used_ = 0;  // entries handed out at least once
};

// One bucket: the hash and entry number of each of its entries, oldest first, so its chain (newest
// first) is the array read backwards. Walking a chain reads one small array; a bucket of one entry
// needs no allocation.
class TMapBucket {
 public:
  struct Item {
    uint32_t Hash;
    uint32_t Entry;  // kDead for an entry removed during a walk, until the walk ends
  };
  static constexpr uint32_t kDead = UINT32_MAX;

  uint32_t Size() const { return size_; }
  Item& operator[](uint32_t i) { return Data()[i]; }
  // Adds the newest entry.
  void Push(Item item);
  void Erase(uint32_t i);
  // Drops the items of entries removed during a walk.
  void Compact();

 private:
  Item* Data() { return heap_ ? heap_.get() : &inline_; }

  Item inline_{};
  std::unique_ptr<Item[]> heap_;
  uint32_t size_ = 0;
  uint32_t capacity_ = 1;
};

// Beside the buckets, which fix the iteration order, an open-addressing table of the live entries
// by hash: a lookup reaches its entry through one short run of this table instead of a bucket and
// its item array, a chain of 16 entries on average. Linear probing from a mixed hash, at most half
// full; removal shifts the rest of the run back, so no marks of removed entries build up. Entries
// never move in their store, so neither a rehash of the buckets nor a walk's compaction touches it.
class TMapKeyIndex {
 public:
  using Item = TMapBucket::Item;
  static constexpr uint32_t kNone = UINT32_MAX;      // FindOnly: no entry matches
  static constexpr uint32_t kMany = UINT32_MAX - 1;  // FindOnly: more than one entry matches

  bool Active() const { return !slots_.empty(); }
  uint32_t Size() const { return size_; }
  // Makes an active table of n entries' room (the items go in with Add).
  void Start(uint32_t n);
  // Frees the table; the map then finds entries through the buckets alone.
  void Reset();
  // Makes room for one more entry, so that the next Add cannot fail; false when the table is at
  // its largest (the map then drops it).
  bool MakeRoom();
  void Add(Item item);
  void Remove(Item item);
  bool Holds(Item item) const;

  // The one entry of this hash for which match(entry) holds, kNone when none does, kMany when
  // several do (a map that holds a key more than once).
  template <class Match>
  uint32_t FindOnly(uint32_t hash, Match match) const {
    uint32_t found = kNone;
    for (uint32_t s = Home(hash);; s = Next(s)) {
      const Item& item = slots_[s];
      if (item.Entry == kFree) return found;
      if (item.Hash == hash && match(item.Entry)) {
        if (found != kNone) return kMany;
        found = item.Entry;
      }
    }
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;
  // Integer keys hash to themselves; the multiplication spreads runs of them over the table.
  uint32_t Home(uint32_t hash) const { return static_cast<uint32_t>((hash * 0x9E3779B9u) >> shift_); }
  uint32_t Next(uint32_t s) const { return (s + 1) & mask_; }
  void Place(Item item);
  void Rehash(uint32_t capacity);

  std::vector<Item, TMapBlockAllocator<Item>> slots_;
  uint32_t size_ = 0;
  uint32_t mask_ = 0;
  uint32_t shift_ = 32;
};

class THashMap : public TIdentityObject, public virtual IPersistObject, public virtual IMap {
 public:
  THashMap(TDuplicates duplicates, TThreadSafety threadSafety, int32_t capacity, TCaseSensitivity caseSensitivity);
  ~THashMap() override;

  // IAssociation
  Variant Get(const Variant& key) override { return Lookup(key); }
  void Put(const Variant& key, const Variant& value) override { Add(key, value); }
  bool HasKey(const Variant& key) override;
  void Clear() override;
  TVariantArray GetKeys() override;

  // IMap
  Variant GetValue(const Variant& key) override;
  void SetValue(const Variant& key, const Variant& value) override;
  TVariantArray GetNullValues() override;
  void SetNullValues(const TVariantArray& values) override;
  TDuplicates GetDuplicates() override { return duplicates_.load(std::memory_order_relaxed); }
  void SetDuplicates(TDuplicates value) override;
  int32_t GetCount() override { return static_cast<int32_t>(count_.load(std::memory_order_relaxed)); }
  void Add(const Variant& key, const Variant& value) override;
  Variant ReplaceOrAdd(const Variant& key, const Variant& value) override;
  Variant Lookup(const Variant& key) override;
  bool Find(const Variant& key, Variant& value) override;
  Variant Remove(const Variant& key) override;
  bool RemovePair(const Variant& key, const Variant& value) override;
  void Enum(const TMapEnumProc& proc, const Variant& param) override;
  std::pair<TVariantArray, TVariantArray> GetKeysAndValues() override;
  void CopyTo(const Ref<IList>& keyList, const Ref<IList>& valueList) override;
  Ref<IList> GetKeyList() override;
  Ref<IList> GetUniqueKeyList() override;
  Ref<IList> GetValueList() override;
  TIntegerArray GetIntegerKeys() override;
  TStringArray GetStringKeys() override;
  TVariantArray GetUniqueKeys() override;
  TIntegerArray GetUniqueIntegerKeys() override;
  TStringArray GetUniqueStringKeys() override;
  TVariantArray GetValues() override;
  int32_t CountValues(const Variant& key) override;
  void UpdateValues(const Variant& key, const TMapEnumProc& proc, const Variant& param) override;
  TVariantArray GetKeyValues(const Variant& key) override;
  Variant UpdateValue(const Variant& key, const TMapEnumProc& proc, const Variant& param) override;
  void SetNullValueList(std::span<const Variant> values) override;
  bool IsThreadSafe() override { return lock_.load(std::memory_order_acquire) != nullptr; }
  void MakeThreadSafe() override;
  void Lock() override;
  void Unlock() override;
  void Merge(const Ref<IMap>& value) override;
  Ref<IMap> Clone() override;
  Ref<IMap> CloneEmpty() override;
  int32_t GetCapacity() override { return static_cast<int32_t>(bucketCount_.load(std::memory_order_relaxed)); }
  void Resize(int32_t count) override;
  bool GetAutoResize() override { return autoResize_.load(std::memory_order_relaxed); }
  void SetAutoResize(bool value) override { autoResize_.store(value, std::memory_order_relaxed); }
  int32_t GetInitialCapacity() override {
    return static_cast<int32_t>(initialCapacity_.load(std::memory_order_relaxed));
  }
  void SetInitialCapacity(int32_t value) override;
  TCaseSensitivity GetCaseSensitivity() override { return caseSensitivity_.load(std::memory_order_relaxed); }
  void SetCaseSensitivity(TCaseSensitivity value) override;
  std::string GetName() override;
  void SetName(std::string_view value) override;
  EvxValidation CreateError(std::string_view msg) override;
  bool GetNextEntry(int32_t& bucket, int32_t& index, Variant& key, Variant& value) override;
  Ref<IPairIterator> GetPairIterator() override;
  Ref<IIterator> GetKeyIterator() override;
  Ref<IIterator> GetValueIterator() override;
  TPairIteratorEnumerator GetEnumerator() override;

  // IPersistObject (the map record)
  void WriteObject(ITypedOutputStream& stream) override;
  void ReadObject(ITypedInputStream& stream) override;
  std::string_view GetPersistName() override { return "vx.HashMap"; }

  // The first invariant that does not hold between operations (see the block above), or an empty
  // text. Debug aid for tests and fuzz targets: it walks every entry and rehashes every key, so no
  // production path calls it; inside a walk it reports the walk as unfinished.
  std::string CheckInvariants();

 private:
  // Holds the map's lock, when it has one, for one operation.
  class Guard {
   public:
    explicit Guard(const THashMap& m) : lock_(m.lock_.load(std::memory_order_acquire)) {
      if (lock_) lock_->Acquire();
    }
    ~Guard() {
      if (lock_) lock_->Release();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    TSpinLock* lock_;
  };

  enum class InsertMode { ByDuplicates, Replace };

  uint32_t Hash(const Variant& key) const;
  bool KeysEqual(const Variant& key, const Variant& stored) const;
  bool IsNullValue(const Variant& v) const;
  Variant FirstNullValue() const { return nullValues_.empty() ? Variant() : nullValues_.front(); }
  void StoreNullValues(TVariantArray values);
  [[noreturn]] void Raise(std::string_view msg) { throw CreateError(msg); }
  void CheckNotAmbiguous(const char* operation);

  using Item = TMapBucket::Item;
  static constexpr uint32_t kDead = TMapBucket::kDead;

  // Bucket counts fit 32 bits: the narrower division is the faster.
  size_t BucketIndex(uint32_t hash) const { return hash % static_cast<uint32_t>(buckets_.size()); }
  TMapBucket& BucketOf(uint32_t hash) { return buckets_[BucketIndex(hash)]; }
  // The array index of the newest entry of the key in its bucket, or -1.
  int64_t FindItem(TMapBucket& bucket, const Variant& key, uint32_t hash);
  // The entry of the key (the newest, when several hold it), or nullptr; FindSlot also hashes the
  // key and answers on a map without buckets.
  TMapEntryStore::Slot* FindEntry(const Variant& key, uint32_t hash);
  TMapEntryStore::Slot* FindSlot(const Variant& key);
  Variant Insert(const Variant& key, const Variant& value, InsertMode mode);
  // Puts a new entry at the head of its bucket's chain.
  void Link(TMapBucket& bucket, uint32_t hash, const Variant& key, const Variant& value);
  // Takes an entry out of its bucket and frees it; during a walk its item stays as a dead mark and
  // the entry is freed when the walk ends.
  void Unlink(TMapBucket& bucket, uint32_t i);
  void ClearEntries();
  void AllocateBuckets();
  bool Indexed() const { return indexed_.load(std::memory_order_acquire); }
  void BuildIndex();
  void DropIndex();
  void GrowRule();
  void ShrinkRule();
  // Moves every entry into target new buckets, keeping the order within each bucket.
  void Rehash(uint32_t target);

  // Walks: a callback runs inside one, so that what it removes is freed, and what it resizes is
  // rehashed, only when the outermost walk ends.
  template <class F>
  void Walk(F&& body);
  void EndWalk();
  bool Walking() const { return walkDepth_ > 0; }

  template <class Filter>
  void WalkBucket(size_t b, const TMapEnumProc& proc, const Variant& param, Filter take);
  // Calls f(item) for every entry in iteration order.
  template <class F>
  void ForEachItem(F&& f);
  template <class T, class Conv>
  std::vector<T> ConvertedKeys(Conv conv);
  template <class T, class Conv>
  std::vector<T> UniqueKeys(Conv conv);
  void ReadRecord(ITypedInputStream& stream);
  void ReadEntries(ITypedInputStream& stream, int32_t entryCount);

  std::atomic<TCaseSensitivity> caseSensitivity_;
  std::atomic<TDuplicates> duplicates_;
  std::atomic<uint32_t> bucketCount_{0};
  std::atomic<uint32_t> count_{0};
  std::vector<TMapBucket> buckets_;  // empty until the first insertion after creation or Clear
  TMapEntryStore entries_;
  TMapKeyIndex index_;  // in use while indexed_ (see BuildIndex)
  std::atomic<bool> indexed_{false};
  std::mutex indexBuild_;
  TVariantArray nullValues_;
  uint32_t nullKinds_ = 0;  // the value kinds the null values cover (see IsNullValue)
  std::unique_ptr<TSpinLock> ownedLock_;
  std::atomic<TSpinLock*> lock_{nullptr};
  std::atomic<bool> autoResize_{true};
  std::atomic<uint32_t> initialCapacity_{0};
  std::mutex nameMutex_;
  std::string name_;

  int walkDepth_ = 0;
  std::vector<uint32_t> deferred_;  // entries removed during a walk
  bool changedInWalk_ = false;
  bool deadItems_ = false;
  bool releaseAfterWalk_ = false;
};

template <class F>
void THashMap::Walk(F&& body) {
  ++walkDepth_;
  try {
    body();
  } catch (...) {
    EndWalk();
    throw;
  }
  EndWalk();
}

template <class F>
void THashMap::ForEachItem(F&& f) {
  for (TMapBucket& bucket : buckets_)
    for (uint32_t i = bucket.Size(); i-- > 0;)
      if (bucket[i].Entry != kDead) f(bucket[i]);
}

// The lock of two maps taken in one order (the lower object id first), so that two threads working
// on the same two maps in opposite directions cannot deadlock.
template <class A, class B>
class TOrderedMapLocks {
 public:
  // A failure to take the second lock releases the first.
  TOrderedMapLocks(A* a, int64_t idA, B* b, int64_t idB) : a_(a), b_(b) {
    try {
      if (idA <= idB) {
        heldA_ = Take(a_);
        heldB_ = Take(b_);
      } else {
        heldB_ = Take(b_);
        heldA_ = Take(a_);
      }
    } catch (...) {
      Release();
      throw;
    }
  }
  ~TOrderedMapLocks() {
    DestructorGuard([&] { Release(); });
  }
  TOrderedMapLocks(const TOrderedMapLocks&) = delete;
  TOrderedMapLocks& operator=(const TOrderedMapLocks&) = delete;

 private:
  void Release() {
    if (std::exchange(heldB_, false)) b_->Unlock();
    if (std::exchange(heldA_, false)) a_->Unlock();
  }
  template <class M>
  static bool Take(M* m) {
    if (!m->IsThreadSafe()) return false;
    m->Lock();
    return true;
  }
  A* a_;
  B* b_;
  bool heldA_ = false;
  bool heldB_ = false;
};

// Holds a map's lock, when it has one, around several operations.
class TMapLockScope {
 public:
  explicit TMapLockScope(IMap& m) : m_(m.IsThreadSafe() ? &m : nullptr) {
    if (m_) m_->Lock();
  }
  ~TMapLockScope() {
    if (m_) DestructorGuard([&] { m_->Unlock(); });
  }
  TMapLockScope(const TMapLockScope&) = delete;
  TMapLockScope& operator=(const TMapLockScope&) = delete;

 private:
  IMap* m_;
};

// The id used to order locks: the object's id, or its address when it has none.
int64_t LockOrderId(IInterface* obj);

// THashMap::CheckInvariants of a hash map, or of the map inside an interface map; any other object
// gives "not a hash map".
std::string CheckMapInvariants(IInterface* map);
// The map an interface map stores its entries in, or null for another object.
Ref<IMap> InnerMapOf(IInterface* intfMap);

// Iterators over both kinds of map: a pair iterator, or a key or value iterator (mimKeys, mimValues).
Ref<IPairIterator> NewMapPairIterator(const Ref<IMap>& map);
Ref<IIterator> NewMapIterator(const Ref<IMap>& map, TMapIteratorMode mode);
Ref<IIntfPairIterator> NewIntfMapPairIterator(const Ref<IIntfMap>& map);
// The value iterator also answers IIntfIterator.
Ref<IIterator> NewIntfMapIterator(const Ref<IIntfMap>& map, TMapIteratorMode mode);

// msg with every "[Name]" (any letter case) replaced by name.
std::string ReplaceNameMarker(std::string_view msg, std::string_view name);

// Iterators that cannot hand themselves out in another form raise the silent EAbort.
[[noreturn]] void RaiseSilentAbort();

// The interface a tagged value holds: an empty value gives an empty reference; a value of another
// kind raises the variant conversion's EConvertError.
Ref<IInterface> VariantToIntf(const Variant& v);

}  // namespace vx
