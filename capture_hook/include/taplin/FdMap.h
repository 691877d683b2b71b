// A small thread-safe map from descriptor to a value, the shape both per-socket registries share.
//
// Critical sections are short (one lookup). The lock is a plain mutex: the hook wrappers never call
// into a map while the same thread already holds it (their `busy` flag keeps signal handlers that
// interrupt our code out of the registries).
//
// Descriptors below kDirect live in a table indexed by descriptor, mapped once at the first store
// (anonymous memory: a page is made when first touched, nothing is allocated), so storing, finding
// and removing an entry never calls the allocator: a host thread may do it from a signal handler
// that interrupted the allocator. Larger descriptors, other keys (the TLS links key by object
// address) and a table that could not be mapped use a hash map.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>

namespace taplin {

template <class T, class Key = int>
class TFdMap {
  // The table holds values that are copied as bytes and never destroyed.
  static constexpr bool kTable = std::is_same_v<Key, int> && std::is_trivially_copyable_v<T> &&
                                 std::is_trivially_destructible_v<T>;

 public:
  static constexpr int kDirect = 65536;

  TFdMap() = default;
  TFdMap(const TFdMap&) = delete;
  TFdMap& operator=(const TFdMap&) = delete;
  ~TFdMap() {
    if (slots_) munmap(slots_, kDirect * sizeof(Slot));
  }

  std::optional<T> Find(Key fd) const {
    std::lock_guard g(lock_);
    if (const Slot* s = At(fd)) return s->used ? std::optional<T>(s->value) : std::nullopt;
    auto it = items_.find(fd);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  bool Contains(Key fd) const {
    std::lock_guard g(lock_);
    if (const Slot* s = At(fd)) return s->used;
    return items_.count(fd) != 0;
  }
  // Stores value unless fd has an entry; answers whether it stored.
  [[nodiscard]] bool Insert(Key fd, const T& value) {
    std::lock_guard g(lock_);
    if (Slot* s = Place(fd)) {
      if (s->used) return false;
      Fill(*s, value);
      return true;
    }
    return items_.emplace(fd, value).second;
  }
  void Put(Key fd, const T& value) {
    std::lock_guard g(lock_);
    if (Slot* s = Place(fd)) {
      if (s->used)
        s->value = value;
      else
        Fill(*s, value);
      return;
    }
    items_.insert_or_assign(fd, value);
  }
  // Runs f on the entry of fd, if any, under the lock; answers whether there was one.
  template <class F>
  bool Update(Key fd, F&& f) {
    std::lock_guard g(lock_);
    if (Slot* s = At(fd)) {
      if (!s->used) return false;
      f(s->value);
      return true;
    }
    auto it = items_.find(fd);
    if (it == items_.end()) return false;
    f(it->second);
    return true;
  }
  // Runs f on the entry of fd, if any, under the lock, read-only; answers whether there was one.
  template <class F>
  bool Visit(Key fd, F&& f) const {
    std::lock_guard g(lock_);
    if (const Slot* s = At(fd)) {
      if (!s->used) return false;
      f(s->value);
      return true;
    }
    auto it = items_.find(fd);
    if (it == items_.end()) return false;
    f(it->second);
    return true;
  }
  // Runs f on the entry of fd under the lock, made from `initial` first when there is none.
  template <class F>
  void Upsert(Key fd, const T& initial, F&& f) {
    std::lock_guard g(lock_);
    if (Slot* s = Place(fd)) {
      if (!s->used) Fill(*s, initial);
      f(s->value);
      return;
    }
    f(items_.try_emplace(fd, initial).first->second);
  }
  // Removes every entry whose value satisfies pred.
  template <class P>
  void EraseIf(P&& pred) {
    std::lock_guard g(lock_);
    for (int fd = 0; fd < high_; ++fd)
      if (slots_[fd].used && pred(slots_[fd].value)) Drop(slots_[fd]);
    std::erase_if(items_, [&](const auto& p) { return pred(p.second); });
  }
  // Removes the entry of fd and hands it back.
  std::optional<T> Take(Key fd) {
    std::lock_guard g(lock_);
    if (Slot* s = At(fd)) {
      if (!s->used) return std::nullopt;
      std::optional<T> v(s->value);
      Drop(*s);
      return v;
    }
    auto it = items_.find(fd);
    if (it == items_.end()) return std::nullopt;
    std::optional<T> v(std::move(it->second));
    items_.erase(it);
    return v;
  }
  void Erase(Key fd) {
    std::lock_guard g(lock_);
    if (Slot* s = At(fd)) {
      if (s->used) Drop(*s);
      return;
    }
    if (!items_.empty()) items_.erase(fd);
  }
  // Removes every entry whose descriptor lies in [first, last].
  void EraseRange(unsigned first, unsigned last) {
    std::lock_guard g(lock_);
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(high_); ++fd)
      if (slots_[fd].used) Drop(slots_[fd]);
    if (items_.empty()) return;
    std::erase_if(items_, [&](const auto& p) {
      const auto fd = static_cast<unsigned>(p.first);
      return fd >= first && fd <= last;
    });
  }
  void Clear() {
    std::lock_guard g(lock_);
    ClearAll();
  }
  size_t Count() const {
    std::lock_guard g(lock_);
    return count_ + items_.size();
  }
  // fork: the parent holds the lock across the fork so the child gets a consistent map; the child
  // then starts empty (its descriptors' connections belong to the parent's requests).
  void LockForFork() { lock_.lock(); }
  void UnlockInParent() { lock_.unlock(); }
  void ResetInChild() {
    lock_.unlock();
    ClearAll();
  }

 private:
  struct Slot {
    bool used;
    T value;
  };

  // The table's slot of fd when fd belongs to the table and it is mapped (else the hash map).
  Slot* At(Key fd) const noexcept {
    if constexpr (kTable) {
      if (slots_ && fd >= 0 && fd < kDirect) return &slots_[fd];
    }
    return nullptr;
  }
  // The same, mapping the table at the first store.
  Slot* Place(Key fd) noexcept {
    if constexpr (kTable) {
      if (!slots_ && !unmapped_ && fd >= 0 && fd < kDirect) {
        const int saved = errno;
        void* map = mmap(nullptr, kDirect * sizeof(Slot), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        errno = saved;
        if (map == MAP_FAILED) {
          unmapped_ = true;  // from now on every descriptor goes to the hash map
        } else {
          slots_ = static_cast<Slot*>(map);
          // What a descriptor put in the hash map before stays findable: moved into the table.
          for (auto it = items_.begin(); it != items_.end();) {
            if (it->first >= 0 && it->first < kDirect) {
              Fill(slots_[it->first], it->second);
              it = items_.erase(it);
            } else {
              ++it;
            }
          }
        }
      }
    }
    return At(fd);
  }
  void Fill(Slot& s, const T& value) noexcept {
    new (&s.value) T(value);
    s.used = true;
    ++count_;
    high_ = std::max(high_, static_cast<int>(&s - slots_) + 1);
  }
  void Drop(Slot& s) noexcept {
    s.used = false;
    --count_;
  }
  void ClearAll() {
    for (int fd = 0; fd < high_; ++fd) slots_[fd].used = false;
    count_ = 0;
    high_ = 0;
    items_.clear();
  }

  mutable std::mutex lock_;
  Slot* slots_ = nullptr;  // kDirect slots, when mapped
  bool unmapped_ = false;  // the table could not be mapped
  size_t count_ = 0;       // used slots
  int high_ = 0;           // every used slot lies below
  std::unordered_map<Key, T> items_;
};

}  // namespace taplin
