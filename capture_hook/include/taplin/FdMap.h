// A small thread-safe map from descriptor to a value, the shape both per-socket registries share.
//
// Critical sections are short (one hash operation). The lock is a plain mutex: the hook wrappers
// never call into a map while the same thread already holds it (their `busy` flag keeps signal
// handlers that interrupt our code out of the registries).
#pragma once

#include <mutex>
#include <optional>
#include <unordered_map>

namespace taplin {

// Keyed by descriptor; Key may be another small value type (the TLS links key by object address).
template <class T, class Key = int>
class TFdMap {
 public:
  std::optional<T> Find(Key fd) const {
    std::lock_guard g(lock_);
    auto it = items_.find(fd);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  bool Contains(Key fd) const {
    std::lock_guard g(lock_);
    return items_.count(fd) != 0;
  }
  // Stores value unless fd has an entry; answers whether it stored.
  [[nodiscard]] bool Insert(Key fd, const T& value) {
    std::lock_guard g(lock_);
    return items_.emplace(fd, value).second;
  }
  void Put(Key fd, const T& value) {
    std::lock_guard g(lock_);
    items_.insert_or_assign(fd, value);
  }
  // Runs f on the entry of fd, if any, under the lock; answers whether there was one.
  template <class F>
  bool Update(Key fd, F&& f) {
    std::lock_guard g(lock_);
    auto it = items_.find(fd);
    if (it == items_.end()) return false;
    f(it->second);
    return true;
  }
  // Runs f on the entry of fd, if any, under the lock, read-only; answers whether there was one.
  template <class F>
  bool Visit(Key fd, F&& f) const {
    std::lock_guard g(lock_);
    auto it = items_.find(fd);
    if (it == items_.end()) return false;
    f(it->second);
    return true;
  }
  // Runs f on the entry of fd under the lock, made from `initial` first when there is none.
  template <class F>
  void Upsert(Key fd, const T& initial, F&& f) {
    std::lock_guard g(lock_);
    f(items_.try_emplace(fd, initial).first->second);
  }
  // Removes every entry whose value satisfies pred.
  template <class P>
  void EraseIf(P&& pred) {
    std::lock_guard g(lock_);
    std::erase_if(items_, [&](const auto& p) { return pred(p.second); });
  }
  // Removes the entry of fd and hands it back.
  std::optional<T> Take(Key fd) {
    std::lock_guard g(lock_);
    auto it = items_.find(fd);
    if (it == items_.end()) return std::nullopt;
    std::optional<T> v(std::move(it->second));
    items_.erase(it);
    return v;
  }
  void Erase(Key fd) {
    std::lock_guard g(lock_);
    items_.erase(fd);
  }
  // Removes every entry whose descriptor lies in [first, last].
  void EraseRange(unsigned first, unsigned last) {
    std::lock_guard g(lock_);
    std::erase_if(items_, [&](const auto& p) {
      const auto fd = static_cast<unsigned>(p.first);
      return fd >= first && fd <= last;
    });
  }
  void Clear() {
    std::lock_guard g(lock_);
    items_.clear();
  }
  size_t Count() const {
    std::lock_guard g(lock_);
    return items_.size();
  }

  // fork: the parent holds the lock across the fork so the child gets a consistent map; the child
  // then starts empty (its descriptors' connections belong to the parent's requests).
  void LockForFork() { lock_.lock(); }
  void UnlockInParent() { lock_.unlock(); }
  void ResetInChild() {
    lock_.unlock();
    items_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<Key, T> items_;
};

}  // namespace taplin
