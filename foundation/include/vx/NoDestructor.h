// A function-local static that is never destroyed, for objects that code may still use during exit,
// after static destructors have run: the capture library's sender thread writes its last
// notifications while the host process exits, and a destructor registered by the first use on that
// thread could otherwise run in the middle of that use.
#pragma once

#include <new>
#include <utility>

namespace vx {

template <class T>
class NoDestructor {
 public:
  template <class... A>
  explicit NoDestructor(A&&... a) {
    new (storage_) T(std::forward<A>(a)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() const { return *Get(); }
  T* operator->() const { return Get(); }

 private:
  T* Get() const { return std::launder(reinterpret_cast<T*>(storage_)); }
  alignas(T) mutable unsigned char storage_[sizeof(T)];
};

// The same made later: empty until Make builds the object in place (once), never destroyed. For
// objects that may only be built after start-up (the hook library builds its registries when
// capture first turns on) and must outlive the static destructors.
template <class T>
class DeferredNoDestructor {
 public:
  DeferredNoDestructor() = default;
  DeferredNoDestructor(const DeferredNoDestructor&) = delete;
  DeferredNoDestructor& operator=(const DeferredNoDestructor&) = delete;

  // Builds the object; call it once. Whatever T's constructor raises reaches the caller.
  template <class... A>
  T* Make(A&&... a) {
    return new (storage_) T(std::forward<A>(a)...);
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace vx
