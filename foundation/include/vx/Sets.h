// Sets of tagged values (ISet) and of interface references (IIntfSet), with the set algebra.
//
// A set keeps its members as the keys of an inner hash map (vx/HashMap.h) whose values are all true
// and whose only null value is false: storing false for a member removes it. From that map the set
// takes its hashing, its case sensitivity, its lock, its Name, its iteration order and its record;
// members of an IIntfSet are hashed and compared as interface keys are (IHashable, else identity).
//
// Operations between two sets take both sets' locks, the one whose map has the lower object id
// first, so two threads working on the same two sets in opposite directions cannot deadlock; the
// forms that take an array or a list lock only this set. Enumerate callbacks run while the set's lock
// is held and may drop the member they are given by clearing Keep.
//
// Both sets persist as the record of their inner map ("vx.HashSet", "vx.IntfHashSet"). Reading
// refuses a record that is not a set's: Duplicates other than dupIgnore, null values other than
// [false], a value other than true, or (IIntfSet) a member that is not an interface reference.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "vx/Containers.h"
#include "vx/Exceptions.h"
#include "vx/Format.h"
#include "vx/GenUtil.h"
#include "vx/HashMap.h"
#include "vx/Interface.h"
#include "vx/IntfList.h"
#include "vx/List.h"
#include "vx/Variant.h"

namespace vx {

// Enumerate callbacks: the member, the caller's parameter (empty when none is given) and Keep, true
// on entry; a callback that leaves Keep false drops the member. An error raised by a callback ends
// the walk; members dropped before it stay dropped.
using TSetEnumProc = std::function<void(const Variant& member, const Variant& param, bool& keep)>;
using TIntfSetEnumProc = std::function<void(const Ref<IInterface>& member, const Variant& param, bool& keep)>;

struct ISet : virtual IInterface {
  VX_IID("{1028FDE3-65DC-409B-813A-A09E3BB61D4A}");
  virtual bool Contains(const Variant& key) = 0;
  // True adds the member, false removes it.
  virtual void SetIncluded(const Variant& key, bool included) = 0;
  virtual int32_t GetCount() = 0;
  virtual void Clear() = 0;
  // A member added again stays once.
  virtual void Add(const Variant& key) = 0;
  virtual bool GetIncluded(const Variant& key) = 0;
  // True when key was a member.
  virtual bool Remove(const Variant& key) = 0;
  // An empty proc raises "[Name]: vxSet.THashSet.Enumerate: parameter \"EnumProc\" is nil", named
  // as the inner map names itself ("Map" when the set has no Name).
  virtual void Enumerate(const TSetEnumProc& proc, const Variant& param = Variant()) = 0;
  // The members in iteration order, as they are and converted by the variant conversion.
  virtual TVariantArray GetKeys() = 0;
  virtual TIntegerArray GetIntegers() = 0;
  virtual TStringArray GetStrings() = 0;
  virtual bool IsThreadSafe() = 0;
  // Gives the set its lock (call before the set is shared); a lock is never removed.
  virtual void MakeThreadSafe() = 0;
  // Raise "vxMap.THashMap.Lock: [Name] is not threadsafe" (Unlock likewise) without a lock.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // A new set with this one's settings (thread-safe when this one is), without members or Name.
  virtual Ref<ISet> CloneEmpty() = 0;
  // CloneEmpty with every member added, under this set's lock.
  virtual Ref<ISet> Clone() = 0;
  // True when every member is a member of other (always for this set itself).
  virtual bool IsSubsetOf(const Ref<ISet>& other) = 0;
  // The operations change this set and return it. Intersect keeps the members other contains;
  // Union adds other's members; Subtract removes the members other contains (this set itself:
  // Intersect and Union change nothing, Subtract empties the set). An empty other raises
  // "[Name]: vxSet.THashSet.<operation>: parameter \"Other\" is nil".
  virtual Ref<ISet> Intersect(const Ref<ISet>& other) = 0;
  virtual Ref<ISet> Union(const Ref<ISet>& other) = 0;
  virtual Ref<ISet> Subtract(const Ref<ISet>& other) = 0;
  // The array forms: integers count as Integer values, strings as 8-bit String values. Intersect
  // goes through SetOf of the array, a case-sensitive set whatever this set's setting.
  virtual Ref<ISet> Intersect(std::span<const Variant> values) = 0;
  virtual Ref<ISet> Intersect(std::span<const int32_t> values) = 0;
  virtual Ref<ISet> Intersect(std::span<const AnsiString> values) = 0;
  virtual Ref<ISet> Union(std::span<const Variant> values) = 0;
  virtual Ref<ISet> Union(std::span<const int32_t> values) = 0;
  virtual Ref<ISet> Union(std::span<const AnsiString> values) = 0;
  virtual Ref<ISet> Subtract(std::span<const Variant> values) = 0;
  virtual Ref<ISet> Subtract(std::span<const int32_t> values) = 0;
  virtual Ref<ISet> Subtract(std::span<const AnsiString> values) = 0;
  // The members as text joined by separator (see JoinIterator), in iteration order.
  virtual AnsiString Join(std::string_view separator, bool skipEmpty, std::string_view openQuote = {},
                          std::string_view closeQuote = {}, std::string_view escapedCloseQuote = {}) = 0;
  // The members as a new list (NewVariantList with the set's case sensitivity).
  virtual Ref<IList> GetList() = 0;
  // The inner map's bucket settings and case sensitivity (only an empty set may change it).
  virtual int32_t GetCapacity() = 0;
  virtual void Resize(int32_t count) = 0;
  virtual bool GetAutoResize() = 0;
  virtual void SetAutoResize(bool value) = 0;
  virtual int32_t GetInitialCapacity() = 0;
  virtual void SetInitialCapacity(int32_t value) = 0;
  virtual TCaseSensitivity GetCaseSensitivity() = 0;
  virtual void SetCaseSensitivity(TCaseSensitivity value) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(std::string_view value) = 0;
  // An error (not raised) whose message is msg with every "[Name]" (any letter case) replaced by the
  // Name, or by "Set" when the Name is empty.
  [[nodiscard]] virtual EvxValidation CreateError(std::string_view msg) = 0;
  template <class... Args>
  [[nodiscard]] EvxValidation CreateErrorFmt(std::string_view fmt, const Args&... args) {
    return CreateError(Format(fmt, args...));
  }
  // The inner map's key iterator; `for (const Variant& m : set->GetEnumerator())`.
  virtual Ref<IIterator> GetIterator() = 0;
  virtual IteratorRange GetEnumerator() = 0;
};

// The operations of ISet over interface members, with these additions: ToList, and the forms that
// take an interface list (Intersect, Merge, Subtract). The messages name "vxSet.TIntfSet".
struct IIntfSet : virtual IInterface {
  VX_IID("{6366E55B-8A3E-4AC7-94C7-67A780DEE523}");
  virtual bool Contains(const Ref<IInterface>& item) = 0;
  virtual void SetIncluded(const Ref<IInterface>& item, bool included) = 0;
  virtual int32_t GetCount() = 0;
  virtual void Clear() = 0;
  virtual void Add(const Ref<IInterface>& item) = 0;
  virtual bool GetIncluded(const Ref<IInterface>& item) = 0;
  virtual bool Remove(const Ref<IInterface>& item) = 0;
  virtual void Enumerate(const TIntfSetEnumProc& proc, const Variant& param = Variant()) = 0;
  // The given list cleared, or a new untyped one, holding the members in iteration order; a typed
  // list raises its type error for a member it does not accept.
  virtual Ref<IIntfList> ToList(const Ref<IIntfList>& list = nullptr) = 0;
  virtual bool IsThreadSafe() = 0;
  virtual void MakeThreadSafe() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual Ref<IIntfSet> CloneEmpty() = 0;
  virtual Ref<IIntfSet> Clone() = 0;
  virtual bool IsSubsetOf(const Ref<IIntfSet>& other) = 0;
  virtual Ref<IIntfSet> Intersect(const Ref<IIntfSet>& other) = 0;
  // Intersect with IntfSetOf(values).
  virtual Ref<IIntfSet> Intersect(const Ref<IIntfList>& values) = 0;
  virtual Ref<IIntfSet> Intersect(std::span<const Ref<IInterface>> values) = 0;
  virtual Ref<IIntfSet> Union(const Ref<IIntfSet>& other) = 0;
  // Adds every element of keys under this set's lock; an empty keys raises
  // "[Name]: vxSet.TIntfSet.Merge: parameter \"Keys\" is nil".
  virtual Ref<IIntfSet> Merge(const Ref<IIntfList>& keys) = 0;
  virtual Ref<IIntfSet> Union(std::span<const Ref<IInterface>> values) = 0;
  virtual Ref<IIntfSet> Subtract(const Ref<IIntfSet>& other) = 0;
  // Removes every element under this set's lock; an empty values raises
  // "[Name]: vxSet.TIntfSet.Subtract: parameter \"Values\" is nil".
  virtual Ref<IIntfSet> Subtract(const Ref<IIntfList>& values) = 0;
  virtual Ref<IIntfSet> Subtract(std::span<const Ref<IInterface>> values) = 0;
  virtual int32_t GetCapacity() = 0;
  virtual void Resize(int32_t count) = 0;
  virtual bool GetAutoResize() = 0;
  virtual void SetAutoResize(bool value) = 0;
  virtual int32_t GetInitialCapacity() = 0;
  virtual void SetInitialCapacity(int32_t value) = 0;
  virtual TCaseSensitivity GetCaseSensitivity() = 0;
  virtual void SetCaseSensitivity(TCaseSensitivity value) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(std::string_view value) = 0;
  [[nodiscard]] virtual EvxValidation CreateError(std::string_view msg) = 0;
  template <class... Args>
  [[nodiscard]] EvxValidation CreateErrorFmt(std::string_view fmt, const Args&... args) {
    return CreateError(Format(fmt, args...));
  }
  // The members as interfaces; `for (const Ref<IInterface>& m : set->GetEnumerator())`.
  virtual Ref<IIntfIterator> GetIterator() = 0;
  virtual IntfIteratorRange GetEnumerator() = 0;
};

// Case-sensitive sets over NewHashMap(dupIgnore, threadSafety, capacity); tsThreadSafe gives the set
// its lock.
Ref<ISet> NewHashSet(TThreadSafety threadSafety);
Ref<IIntfSet> NewIntfSet(TThreadSafety threadSafety, int32_t capacity = 31);

// New sets without a lock, of min(number of elements, 37) buckets (31 for none), holding the
// elements. An empty values raises "vxSet.IntfSetOf: parameter \"Values\" is nil".
Ref<ISet> SetOf(std::span<const Variant> values);
Ref<ISet> SetOf(std::span<const int32_t> values);
Ref<ISet> SetOf(std::span<const AnsiString> values);
Ref<IIntfSet> IntfSetOf(std::span<const Ref<IInterface>> values);
Ref<IIntfSet> IntfSetOf(const Ref<IIntfList>& values);

}  // namespace vx
