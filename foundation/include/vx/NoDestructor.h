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

}  // namespace vx
