// Object identity: process-wide object ids, the identity base of persistable objects, and
// equality of objects (the same object, or IHashable says so).
#pragma once

#include <cstdint>

#include "vx/Interface.h"

namespace vx {

// ---- Object ids ---------------------------------------------------------------------------------

// The next id of the process-wide counter of this module. A program's own counter starts at 0, so its
// first id is 1; all library modules of a process share one counter that starts at
// 0x8000000000000000 (see foundation/README.md: the identity rendezvous).
int64_t NextObjectID();

struct IIdentity : virtual IInterface {
  VX_IID("{3551CDF1-867B-48C8-9BAD-A4EA16E4B96E}");
  virtual int64_t GetID() = 0;
};

// Base of every persistable object: its id is drawn once at construction.
class TIdentityObject : public TInterfacedObject, public virtual IIdentity {
 public:
  TIdentityObject() : id_(NextObjectID()) {}
  TIdentityObject(const TIdentityObject&) : TInterfacedObject(), id_(NextObjectID()) {}
  TIdentityObject& operator=(const TIdentityObject&) { return *this; }
  int64_t GetID() override { return id_; }

 private:
  int64_t id_;
};

// ---- Equality ---------------------------------------------------------------------------------------

struct IHashable : virtual IInterface {
  VX_IID("{124653B6-9B65-46AA-938B-805BD617397E}");
  virtual uint32_t GetHashCode() = 0;
  virtual bool Equals(IInterface* other) = 0;
};

// True when both are the same object, or both support IHashable and a accepts b.
bool ObjectsEqual(IInterface* a, IInterface* b);
template <class A, class B>
bool ObjectsEqual(const Ref<A>& a, const Ref<B>& b) {
  return ObjectsEqual(IdentityOf(a.get()), IdentityOf(b.get()));
}

}  // namespace vx
