// Identity objects, error conventions and the base collection interfaces.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vx/Exceptions.h"
#include "vx/Format.h"
#include "vx/Interface.h"
#include "vx/Variant.h"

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

// ---- Base collection interfaces -----------------------------------------------------------------

struct IIterator;
struct IIntfIterator;

struct IVector : virtual IInterface {
  VX_IID("{73EB65BC-8331-4466-A17F-08E5C9C78F61}");
  virtual int32_t GetCount() = 0;
  virtual void Clear() = 0;
  virtual Variant GetItem(int32_t index) = 0;
  virtual void SetItem(int32_t index, const Variant& value) = 0;
};

struct IAssociation : virtual IInterface {
  VX_IID("{17B4E09C-BED9-47BF-AC56-FB56CE8FA8A3}");
  virtual Variant Get(const Variant& key) = 0;
  virtual void Put(const Variant& key, const Variant& value) = 0;
  virtual bool HasKey(const Variant& key) = 0;
  virtual void Clear() = 0;
  virtual std::vector<Variant> GetKeys() = 0;
};

// Stands on its first item after creation; Next and Value at the end raise EvxValidation
// "<where>: iterator is already at EOF".
struct IIterator : virtual IInterface {
  VX_IID("{FCEBDC75-8C96-4025-A0BA-3CB7BFCAD3A4}");
  virtual bool Eof() = 0;
  virtual void Next() = 0;
  virtual Variant Value() = 0;
  virtual Ref<IIterator> GetIterator() = 0;
};

struct IIntfIterator : virtual IIterator {
  VX_IID("{F1426FC0-A4E9-4D90-89D8-09B29CF7DD60}");
  virtual Ref<IInterface> IntfValue() = 0;
  virtual Ref<IIntfIterator> GetIntfIterator() = 0;
};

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

// For-each adapters: `for (const Variant& v : Items(vector))`, `for (auto& v : Items(iterator))`,
// `for (const Ref<IInterface>& i : IntfItems(intfIterator))`. Each holds a counted reference.
// Walks a vector by index, reading its count at every step; Get yields the element at an index.
template <class Vec, class Value, Value (Vec::*Get)(int32_t)>
class VectorRangeT {
 public:
  explicit VectorRangeT(Ref<Vec> v) : v_(std::move(v)) {}
  class iterator {
   public:
    iterator(Vec* v, int32_t i) : v_(v), i_(i) { Load(); }
    const Value& operator*() const { return cur_; }
    iterator& operator++() {
      ++i_;
      Load();
      return *this;
    }
    bool operator==(const iterator& o) const { return AtEnd() == o.AtEnd(); }

   private:
    bool AtEnd() const { return !v_ || i_ >= v_->GetCount(); }
    void Load() {
      if (!AtEnd()) cur_ = (v_->*Get)(i_);
    }
    Vec* v_;
    int32_t i_;
    Value cur_;
  };
  iterator begin() const { return iterator(v_.get(), 0); }
  iterator end() const { return iterator(nullptr, 0); }

 private:
  Ref<Vec> v_;
};
using VectorRange = VectorRangeT<IVector, Variant, &IVector::GetItem>;
inline VectorRange Items(Ref<IVector> v) { return VectorRange(std::move(v)); }

template <class It, class Value, Value (It::*Get)()>
class IteratorRangeT {
 public:
  explicit IteratorRangeT(Ref<It> it) : it_(std::move(it)) {}
  class iterator {
   public:
    explicit iterator(It* it) : it_(it) { Load(); }
    const Value& operator*() const { return cur_; }
    iterator& operator++() {
      it_->Next();
      Load();
      return *this;
    }
    bool operator==(const iterator& o) const { return AtEnd() == o.AtEnd(); }

   private:
    bool AtEnd() const { return !it_ || it_->Eof(); }
    void Load() {
      if (!AtEnd()) cur_ = (it_->*Get)();
    }
    It* it_;
    Value cur_;
  };
  iterator begin() const { return iterator(it_.get()); }
  iterator end() const { return iterator(nullptr); }

 private:
  Ref<It> it_;
};
using IteratorRange = IteratorRangeT<IIterator, Variant, &IIterator::Value>;
using IntfIteratorRange = IteratorRangeT<IIntfIterator, Ref<IInterface>, &IIntfIterator::IntfValue>;
inline IteratorRange Items(Ref<IIterator> it) { return IteratorRange(std::move(it)); }
inline IntfIteratorRange IntfItems(Ref<IIntfIterator> it) { return IntfIteratorRange(std::move(it)); }

// ---- Validation ---------------------------------------------------------------------------------

// Raises EvxValidation with msg when the condition is false.
void Validate(bool condition, std::string_view msg);
template <class... Args>
void ValidateFmt(bool condition, std::string_view fmt, const Args&... args) {
  if (!condition) Validate(false, Format(fmt, args...));
}

// The fault messages. `where` is "Module.Class.Method" (or "Module.Routine"); the result is
// `where: parameter "Param" ...`.
namespace fault {
std::string IsNil(std::string_view where, std::string_view param);
std::string IsBlank(std::string_view where, std::string_view param);
std::string IsNegative(std::string_view where, std::string_view param);
std::string CannotBeNegative(std::string_view where, std::string_view param);
std::string MustBePositive(std::string_view where, std::string_view param);
std::string IsNotPositive(std::string_view where, std::string_view param);
std::string IsInvalid(std::string_view where, std::string_view param);
std::string OutOfBounds(std::string_view where, std::string_view param, int64_t index, int64_t high);
std::string IsExhausted(std::string_view where, std::string_view param);
std::string SameObject(std::string_view where, std::string_view param1, std::string_view param2);
std::string SameAsOther(std::string_view where, std::string_view param, std::string_view other);
std::string IsEmptyArray(std::string_view where, std::string_view param);
std::string UnsupportedType(std::string_view where, std::string_view param, int typeCode);
std::string IteratorAtEof(std::string_view where);
}  // namespace fault

// Raise EvxValidation with the fault message when the check fails.
inline void ValidateNotNil(const void* p, std::string_view where, std::string_view param) {
  if (!p) Validate(false, fault::IsNil(where, param));
}
template <class T>
void ValidateNotNil(const Ref<T>& p, std::string_view where, std::string_view param) {
  ValidateNotNil(static_cast<const void*>(p.get()), where, param);
}
inline void ValidateIndex(int64_t index, int64_t count, std::string_view where, std::string_view param) {
  if (index < 0 || index >= count) Validate(false, fault::OutOfBounds(where, param, index, count - 1));
}

// ---- OS errors ----------------------------------------------------------------------------------

// When the condition is false, raises EOSError for errno: "<text>: <system message>" with the code.
void CheckOSResult(bool condition, std::string_view text);
// The system message of an errno value.
std::string SysErrorMessage(int code);
[[noreturn]] void RaiseLastOSError(std::string_view text, int code);

// ---- Re-raising ---------------------------------------------------------------------------------

// Inside a catch block: replaces every "[e.message]" in text (any letter case) by the current
// message of the exception being handled, stores the result as its message and rethrows the same
// exception object. An exception that is not a vx::Exception is rethrown as a vx::Exception carrying
// its what(). Outside a handler raises EvxValidation
// "vxGenUtil.ReRaiseWithMessage: this routine must be called from within an exception handler".
[[noreturn]] void ReRaiseWithMessage(std::string_view text);
template <class... Args>
[[noreturn]] void ReRaiseWithMessageFmt(std::string_view fmt, const Args&... args) {
  ReRaiseWithMessage(Format(fmt, args...));
}
// Replaces every occurrence of the marker (any letter case) in text by message.
std::string ReplaceMessageMarker(std::string_view text, std::string_view message);

inline constexpr std::string_view kDestructorErrorPrefix = "*WARNING* An error occurred in a destructor: ";

// Inside a catch block of an explicit release path (Close, Finalize): re-raises the error with the
// destructor prefix, added once however many nested releases it passes.
[[noreturn]] void HandleDestructorError();

// Destructors never throw. An error raised while a destructor frees owned parts is caught and
// handed to this hook (with the prefixed message). The default hook writes a debug trace.
using DestructorErrorHook = void (*)(const std::string& message);
DestructorErrorHook SetDestructorErrorHook(DestructorErrorHook hook);
// Call from a catch(...) block inside a destructor.
void ReportDestructorError() noexcept;

// Runs f; an error it raises goes to the destructor-error hook. For use inside destructors.
template <class F>
void DestructorGuard(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    ReportDestructorError();
  }
}

// The message of the exception being handled (vx::Exception, std::exception or "unknown error").
std::string CurrentExceptionMessage();
std::string CurrentExceptionClassName();

// ---- Debug trace --------------------------------------------------------------------------------

// Where debug traces go: nowhere by default; to stderr when OMBRIX_TRACE is "stderr" or "1", or
// appended to the file OMBRIX_TRACE names. SetTraceSink replaces the destination (nullptr: off).
using TraceSink = void (*)(std::string_view line);
TraceSink SetTraceSink(TraceSink sink);
bool TraceEnabled();
void Trace(std::string_view line);
template <class... Args>
void TraceFmt(std::string_view fmt, const Args&... args) {
  if (TraceEnabled()) Trace(Format(fmt, args...));
}
// For event, timer, callback and hook boundaries: traces "<routine> Raised. <class>: <message>"
// for the exception being handled. Never throws.
void TraceException(std::string_view routine) noexcept;

// ---- Exception wrapper --------------------------------------------------------------------------

struct IExceptionWrapper : virtual IInterface {
  VX_IID("{E2431FC9-C561-45A0-A328-1F558828D95E}");
  virtual std::exception_ptr GetException() = 0;
  virtual void SetException(std::exception_ptr e) = 0;
  virtual bool GetOwnsException() = 0;
  virtual void SetOwnsException(bool value) = 0;
  virtual bool GetSilent() = 0;
  virtual void SetSilent(bool value) = 0;
  virtual bool HasException() = 0;
  // Nothing when empty; else detaches the exception and raises it (marked silent when Silent is set).
  virtual void RaiseException() = 0;
};

class TExceptionWrapper : public TInterfacedObject, public virtual IExceptionWrapper {
 public:
  explicit TExceptionWrapper(std::exception_ptr e = nullptr, bool ownsException = true)
      : e_(std::move(e)), owns_(ownsException) {}
  std::exception_ptr GetException() override { return e_; }
  void SetException(std::exception_ptr e) override { e_ = std::move(e); }
  bool GetOwnsException() override { return owns_; }
  void SetOwnsException(bool value) override { owns_ = value; }
  bool GetSilent() override { return silent_; }
  void SetSilent(bool value) override { silent_ = value; }
  bool HasException() override { return e_ != nullptr; }
  void RaiseException() override;

 private:
  std::exception_ptr e_;
  bool owns_;
  bool silent_ = false;
};

// True while an error is being re-raised silently on this thread (for error reporters).
bool RaisingSilently();

// ---- Module start-up ----------------------------------------------------------------------------

// Registers the foundation's exception classes and interfaces and notes the start tick. Each
// deliverable calls it once from its module initialisation (main, or the library constructor);
// it is idempotent.
void InitFoundation();
void DoneFoundation();

}  // namespace vx
