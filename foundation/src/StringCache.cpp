// The writer's string cache: a least-recently-used map with a byte budget.
#include <algorithm>

#include "TypedStreamsFormat.h"

namespace vx {

using typed::Fail;

TStringCacheEx::~TStringCacheEx() {
  DestructorGuard([&] { Clear(); });
}

// Empty keys are ignored, and a non-constant entry larger than the whole budget is never cached. A
// key already present keeps its first value; only its recency is refreshed.
void TStringCacheEx::AddKey(Key key, int32_t size, int32_t value, bool isConstant) {
  if (key.Bytes.empty()) return;
  if (!isConstant && size > maxBytes_) return;
  auto it = map_.find(key);
  if (it != map_.end()) {
    if (!it->second->Constant) recent_.splice(recent_.begin(), recent_, it->second);
    return;
  }
  List& list = isConstant ? constants_ : recent_;
  // Eviction frees more than needed: with maxBytes_ 1000 and size 100 the target is 1000 -
  // max(100, 500) = 500, so half the budget is freed at once.
  if (!isConstant && usedBytes_ + size > maxBytes_) Purge(maxBytes_ - std::max<int64_t>(size, maxBytes_ / 2));
  list.push_front(Entry{std::string(key.Bytes), key.Wide, value, size, isConstant});
  // The map key views the entry's own copy of the bytes, not the caller's buffer, and spliced list
  // nodes do not move, so the view lasts as long as the entry.
  map_.emplace(Key{list.front().Bytes, key.Wide}, list.begin());
  if (!isConstant) usedBytes_ += size;
}

bool TStringCacheEx::FindKey(Key key, int32_t& value) {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  if (!it->second->Constant) recent_.splice(recent_.begin(), recent_, it->second);
  value = it->second->Value;
  return true;
}

void TStringCacheEx::Add(std::string_view s, int32_t value, bool isConstant) {
  AddKey(Key{s, false}, EntrySize(s), value, isConstant);
}

// A wide string that fits ANSI is keyed like the equal 8-bit string, so both share one entry;
// otherwise its UTF-8 form is keyed with Wide set.
void TStringCacheEx::AddWide(std::u16string_view s, int32_t value) {
  if (WideFitsAnsi(s)) {
    std::string a = WideToAnsi(s);
    AddKey(Key{a, false}, WideEntrySize(s.size()), value, /*isConstant=*/false);
  } else {
    std::string u = WideToUtf8(s);
    AddKey(Key{u, true}, WideEntrySize(s.size()), value, /*isConstant=*/false);
  }
}

bool TStringCacheEx::Find(std::string_view s, int32_t& value) { return FindKey(Key{s, false}, value); }

bool TStringCacheEx::FindWide(std::u16string_view s, int32_t& value) {
  if (WideFitsAnsi(s)) return FindKey(Key{WideToAnsi(s), false}, value);
  return FindKey(Key{WideToUtf8(s), true}, value);
}

void TStringCacheEx::Clear() {
  map_.clear();
  recent_.clear();
  constants_.clear();
  usedBytes_ = 0;
}

// Constants are neither counted in usedBytes_ nor evicted; recent_ entries go least recently used
// first.
void TStringCacheEx::Purge(int64_t maxBytes) {
  if (maxBytes < 0) Fail(fault::CannotBeNegative("vxTypedStreams.TStringCacheEx.Purge", "MaxBytes"));
  while (usedBytes_ > maxBytes && !recent_.empty()) {
    Entry& e = recent_.back();
    // The map entry goes first because its key views the bytes that pop_back frees.
    map_.erase(Key{e.Bytes, e.Wide});
    usedBytes_ -= e.Size;
    recent_.pop_back();
  }
}

Ref<IStringCacheEx> NewStringCacheEx(int64_t maxBytes) { return MakeRef<TStringCacheEx>(maxBytes); }

}  // namespace vx
