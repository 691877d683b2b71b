// Reference-counted interfaces.
//
// An interface is an abstract struct that inherits its parents virtually and names its GUID with VX_IID.
// A class implements interfaces by deriving from TInterfacedObject and from each interface; every
// interface of one object shares one IInterface subobject, so SameIdentity compares those.
// Ref<T> is the intrusive counted pointer; Query<I>(x) obtains another interface of the same object
// (empty when the object does not answer it); QueryByGuid answers by GUID at run time for the
// interfaces registered with RegisterInterface<I>().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "vx/Guid.h"

#define VX_IID(text) static constexpr ::vx::Guid IID = ::vx::Guid::Parse(text)

namespace vx {

struct IInterface {
  static constexpr Guid IID = Guid{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual int32_t AddRef() noexcept = 0;
  virtual int32_t Release() noexcept = 0;

 protected:
  IInterface() = default;
  IInterface(const IInterface&) = default;
  IInterface& operator=(const IInterface&) = default;
  virtual ~IInterface() = default;
  friend class TInterfacedObject;
};

template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  // Takes a new reference to p.
  Ref(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& o) noexcept : p_(static_cast<T*>(o.detach())) {}
  ~Ref() { reset(); }

  Ref& operator=(const Ref& o) noexcept {
    Ref(o).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref(std::move(o)).swap(*this);
    return *this;
  }
  Ref& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) static_cast<IInterface*>(p)->Release();
  }
  T* detach() noexcept { return std::exchange(p_, nullptr); }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// Base of every reference-counted object. Objects start with a count of 0; the first Ref takes it to 1
// and the last release deletes the object. Make objects with MakeRef<T>(...) or hand `this` to a Ref.
class TInterfacedObject : public virtual IInterface {
 public:
  int32_t AddRef() noexcept override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() noexcept override {
    int32_t n = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) Destroy();
    return n;
  }
  int32_t RefCount() const noexcept { return refCount_.load(std::memory_order_relaxed); }

 protected:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) : IInterface() {}
  TInterfacedObject& operator=(const TInterfacedObject&) { return *this; }
  ~TInterfacedObject() override = default;

  // Runs when the last reference goes, before the destructor, while the whole object (with its
  // overrides) still exists: an object finishes its work here (a stream closes its open layer).
  // References taken and released meanwhile do not free the object again; an error raised here goes
  // to the destructor-error hook.
  virtual void BeforeDestruction() {}

 private:
  void Destroy() noexcept;
  std::atomic<int32_t> refCount_{0};
};

template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// The identity subobject of any interface pointer.
template <class T>
inline IInterface* IdentityOf(T* p) noexcept {
  return p ? static_cast<IInterface*>(p) : nullptr;
}

namespace detail {
// dynamic_cast of an object's identity to C, as a plain function (it also names C in the cast cache).
template <class C>
void* DynamicCastTo(IInterface* p) noexcept {
  return dynamic_cast<C*>(p);
}
using DynamicCaster = void* (*)(IInterface*) noexcept;
// cast(p) for p not null, answered from a cache of earlier casts of objects of the same type (see
// Interface.cpp).
void* CachedCast(IInterface* p, DynamicCaster cast) noexcept;
}  // namespace detail

// The object as C (an interface or a class), borrowed, or nullptr when it is not one: the result of
// dynamic_cast<C*> from the object's identity. Where C is a base of T the conversion is made at
// compile time; otherwise the answer for the object's type is remembered, so a repeated query costs
// a table lookup instead of a walk of the class hierarchy.
template <class C, class T>
C* QueryPtr(T* p) noexcept {
  if (!p) return nullptr;
  if constexpr (std::is_convertible_v<T*, C*>) {
    return p;
  } else {
    return static_cast<C*>(detail::CachedCast(static_cast<IInterface*>(p), &detail::DynamicCastTo<C>));
  }
}

// Another interface of the same object, or empty.
template <class I, class T>
Ref<I> Query(T* p) noexcept {
  return Ref<I>(QueryPtr<I>(p));
}
template <class I, class T>
Ref<I> Query(const Ref<T>& p) noexcept {
  return Query<I>(p.get());
}
template <class I, class T>
bool Supports(const T* p) noexcept {
  return QueryPtr<I>(const_cast<T*>(p)) != nullptr;
}
template <class I, class T>
bool Supports(const Ref<T>& p) noexcept {
  return Supports<I>(p.get());
}

// Run-time queries by GUID. Each module registers the interfaces that stored data may name.
using InterfaceCaster = IInterface* (*)(IInterface*);
void RegisterInterfaceGuid(const Guid& iid, InterfaceCaster cast, const char* name);
void UnregisterInterfaceGuid(const Guid& iid);
// The registered interface name of a GUID, or nullptr.
const char* InterfaceName(const Guid& iid);
// The object as the interface of that GUID (its identity pointer), or empty when the object does not
// answer it. The base interface's GUID is answered by every object; an unregistered GUID by none.
Ref<IInterface> QueryByGuid(IInterface* p, const Guid& iid);
bool SupportsGuid(IInterface* p, const Guid& iid);

template <class I>
void RegisterInterface(const char* name) {
  RegisterInterfaceGuid(
      I::IID, [](IInterface* p) -> IInterface* { return QueryPtr<I>(p) ? p : nullptr; }, name);
}

// Both references denote the same object (two empty references are the same).
template <class A, class B>
bool SameIdentity(const A* a, const B* b) noexcept {
  return IdentityOf(const_cast<A*>(a)) == IdentityOf(const_cast<B*>(b));
}
template <class A, class B>
bool SameIdentity(const Ref<A>& a, const Ref<B>& b) noexcept {
  return SameIdentity(a.get(), b.get());
}

}  // namespace vx
