// The hash map's storage: the entry store, the buckets and the key index.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

#include "HashMapImpl.h"

namespace vx {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

void* AllocateMapBlock(size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
  // Only advice: without huge pages the block works the same.
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void FreeMapBlock(void* p, size_t bytes) noexcept {
  if (bytes < kHugePage)
    ::operator delete(p);
  else
    std::free(p);
}

uint32_t TMapEntryStore::Allocate(const Variant& key, const Variant& value) {
  uint32_t e;
  if (!free_.empty()) {
    e = free_.back();
    free_.pop_back();
  } else {
    Validate(used_ < INT32_MAX, "vxMap.THashMap: too many entries");
    if (PlaceOf(used_).Chunk == chunks_.size())
      chunks_.emplace_back(used_ < (1u << kFirstBits) ? (1u << kFirstBits) : used_);
    e = used_++;
  }
  Slot& s = SlotOf(e);
  try {
    s.Key = key;
    s.Value = value;
  } catch (...) {
    Free(e);
    throw;
  }
  s.Live = true;
  return e;
}

void TMapEntryStore::Free(uint32_t e) {
  Slot& s = SlotOf(e);
  // The key and value go last, when the entry is already free: releasing an object may call back
  // into the map.
  Variant key = std::exchange(s.Key, Variant());
  Variant value = std::exchange(s.Value, Variant());
  s.Live = false;
  free_.push_back(e);
}

uint32_t TMapEntryStore::LiveCount() const {
  uint32_t live = 0;
  for (uint32_t e = 0; e < used_; ++e) {
    const Place p = PlaceOf(e);
    live += chunks_[p.Chunk][p.Offset].Live ? 1 : 0;
  }
  return live;
}

void TMapBucket::Push(Item item) {
  if (size_ == capacity_) {
    const uint32_t capacity = capacity_ * 2;
    auto grown = std::make_unique<Item[]>(capacity);
    std::copy_n(Data(), size_, grown.get());
    heap_ = std::move(grown);
    capacity_ = capacity;
  }
  Data()[size_++] = item;
}

void TMapBucket::Erase(uint32_t i) {
  Item* d = Data();
  std::copy(d + i + 1, d + size_, d + i);
  --size_;
}

void TMapBucket::Compact() {
  Item* d = Data();
  size_ = static_cast<uint32_t>(std::remove_if(d, d + size_, [](const Item& it) { return it.Entry == kDead; }) - d);
}

namespace {
// The largest table; a map that would need a larger one finds its entries through the buckets.
constexpr uint32_t kMaxIndexSlots = 1u << 31;
}  // namespace

void TMapKeyIndex::Start(uint32_t n) {
  Reset();
  if (n < kMaxIndexSlots / 2) Rehash(std::max(uint32_t{16}, std::bit_ceil(n) * 2));
}

void TMapKeyIndex::Reset() {
  decltype(slots_)().swap(slots_);
  size_ = 0;
  mask_ = 0;
  shift_ = 32;
}

bool TMapKeyIndex::MakeRoom() {
  if (uint64_t{size_ + 1} * 2 <= slots_.size()) return true;
  if (slots_.size() >= kMaxIndexSlots) return false;
  Rehash(static_cast<uint32_t>(slots_.size() * 2));
  return true;
}

void TMapKeyIndex::Rehash(uint32_t capacity) {
  decltype(slots_) old(capacity, Item{0, kFree});
  old.swap(slots_);
  mask_ = capacity - 1;
  shift_ = 32 - static_cast<uint32_t>(std::countr_zero(capacity));
  for (const Item& item : old)
    if (item.Entry != kFree) Place(item);
}

void TMapKeyIndex::Place(Item item) {
  uint32_t s = Home(item.Hash);
  while (slots_[s].Entry != kFree) s = Next(s);
  slots_[s] = item;
}

void TMapKeyIndex::Add(Item item) {
  Place(item);
  ++size_;
}

void TMapKeyIndex::Remove(Item item) {
  uint32_t hole = Home(item.Hash);
  while (slots_[hole].Entry != item.Entry) hole = Next(hole);
  // Each later item of the run moves into the hole when the hole lies between its home and its
  // slot, so that every item stays reachable from its home without a gap.
  for (uint32_t s = Next(hole); slots_[s].Entry != kFree; s = Next(s)) {
    const uint32_t fromHome = (s - Home(slots_[s].Hash)) & mask_;
    if (fromHome >= ((s - hole) & mask_)) {
      slots_[hole] = slots_[s];
      hole = s;
    }
  }
  slots_[hole].Entry = kFree;
  --size_;
}

bool TMapKeyIndex::Holds(Item item) const {
  for (uint32_t s = Home(item.Hash); slots_[s].Entry != kFree; s = Next(s))
    if (slots_[s].Entry == item.Entry) return slots_[s].Hash == item.Hash;
  return false;
}

}  // namespace vx
