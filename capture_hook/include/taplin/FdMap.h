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

template <class T>
class TFdMap {
 public:
  std::optional<T> Find(int fd) const {
    std::lock_guard g(lock_);
    auto it = items_.find(fd);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  bool Contains(int fd) const {
    std::lock_guard g(lock_);
    return items_.count(fd) != 0;
  }
  // Stores value unless fd has an entry; answers whether it stored.
  [[nodiscard]] bool Insert(int fd, const T& value) {
    std::lock_guard g(lock_);
    return items_.emplace(fd, value).second;
  }
  void Put(int fd, const T& value) {
    std::lock_guard g(lock_);
    items_.insert_or_assign(fd, value);
  }
  // Runs f on the entry of fd, if any, under the lock; answers whether there was one.
  template <class F>
  bool Update(int fd, F&& f) {
    std::lock_guard g(lock_);
    auto it = items_.find(fd);
    if (it == items_.end()) return false;
    f(it->second);
    return true;
  }
  // Runs f on the entry of fd, if any, under the lock, read-only; answers whether there was one.
  template <class F>
  bool Visit(int fd, F&& f) const {
    std::lock_guard g(lock_);
    auto it = items_.find(fd);
    if (it == items_.end()) return false;
    f(it->second);
    return true;
  }
  // Removes the entry of fd and hands it back.
  std::optional<T> Take(int fd) {
    std::lock_guard g(lock_);
    auto it = items_.find(fd);
    if (it == items_.end()) return std::nullopt;
    std::optional<T> v(std::move(it->second));
    items_.erase(it);
    return v;
  }
  void Erase(int fd) {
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
  std::unordered_map<int, T> items_;
};

}  // namespace taplin
