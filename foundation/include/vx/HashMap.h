// Hash maps from tagged-value keys to tagged values (IMap) and to interface references (IIntfMap),
// their key/value pairs and iterators.
//
// A map is a chained hash table whose iteration order is fixed: buckets from 0 upwards, each chain
// from its head, and a new entry always goes to the head of its chain. The bucket count is a prime
// (NextPrime); the map grows to NextPrime(count) when it holds more than 16 entries per bucket and
// shrinks when it holds fewer than one entry per 16 buckets, never below its InitialCapacity. Because
// stored maps and every property record are written in this order, the order is part of the bytes.
//
// Four settings, given at creation: how duplicate keys are treated (TDuplicates), whether text keys
// ignore letter case (TCaseSensitivity 2) or not (1), whether the map guards itself with a spin lock
// (TThreadSafety 2), and the initial bucket count. A map also has null values (storing one through
// SetValue deletes the key; a missing key reads as the first of them) and a Name that replaces
// "[Name]" in its error messages ("Map" when empty).
//
// Callbacks of Enum, UpdateValues and UpdateValue may call the same map: entries removed and resizes
// asked for while such a walk runs take effect for memory only when the outermost walk ends, so a
// callback never meets a freed entry. A NaN key is never equal to itself: it can be added but not
// found again.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vx/Containers.h"
#include "vx/Exceptions.h"
#include "vx/Format.h"
#include "vx/GenUtil.h"
#include "vx/Interface.h"
#include "vx/IntfList.h"
#include "vx/List.h"
#include "vx/Variant.h"
#include "vx/VariantCompare.h"

namespace vx {

using TVariantArray = std::vector<Variant>;
using TIntegerArray = std::vector<int32_t>;
using TStringArray = std::vector<AnsiString>;

// The hash of a key: equal keys (VariantEqualStrict under the same case sensitivity) hash alike.
// Integers of every kind hash to their value; floats, date-time and currency through their value as
// an 80-bit extended float (whole values in the 64-bit range as that integer, others, NaN and the
// infinities included, as the CRC-32 of the 10 bytes); 8-bit text as the CRC-32 of its bytes each
// followed by a zero byte, wide text as the CRC-32 of its UTF-16LE units (so ASCII text hashes alike
// in both forms); under case sensitivity 2, 8-bit text folds A-Z only and wide text by the wide fold;
// interfaces by IHashable or by identity; one-dimensional arrays by their elements.
uint32_t VariantToHash(const Variant& key, TCaseSensitivity caseSensitivity);
uint32_t VariantArrayToHash(const Variant& key, TCaseSensitivity caseSensitivity);

// ---- Pairs --------------------------------------------------------------------------------------

struct IPair : virtual IInterface {
  VX_IID("{70818617-E5CA-4AE1-9318-ADD6FDFEDC5B}");
  virtual Variant GetKey() = 0;
  virtual Variant GetValue() = 0;
};

struct IIntfPair : virtual IPair {
  VX_IID("{385949BF-ADDC-48D0-876D-D323A1FFFFE7}");
  virtual Ref<IInterface> GetIntfValue() = 0;
};

class TPair : public TInterfacedObject, public virtual IPair {
 public:
  TPair(Variant key, Variant value) : key_(std::move(key)), value_(std::move(value)) {}
  Variant GetKey() override { return key_; }
  Variant GetValue() override { return value_; }

 private:
  const Variant key_;
  const Variant value_;
};

// A pair whose value holds an interface reference.
class TIntfPair : public TPair, public virtual IIntfPair {
 public:
  TIntfPair(Variant key, const Ref<IInterface>& value) : TPair(std::move(key), Variant(value)) {}
  Ref<IInterface> GetIntfValue() override { return GetValue().Intf(); }
};

Ref<IPair> NewPair(const Variant& key, const Variant& value);
Ref<IIntfPair> NewIntfPair(const Variant& key, const Ref<IInterface>& value);

// ---- Map iterators ------------------------------------------------------------------------------

// Iterators over a map stand on their first item once made (at their end at once for an empty map).
// Each step takes the map's lock for that step only: the map may change between steps, and entries
// can then be skipped or met twice, but the current item is a copy and stays valid. Next and Value
// (and the operations built on Value) at the end raise EvxValidation "Already at EOF". None can hand
// itself out in another form: GetIterator, GetIntfIterator, GetPairIterator and GetIntfPairIterator
// raise the silent EAbort.
class TPairIteratorEnumerator;
class TIntfPairIteratorEnumerator;

struct IPairIterator : virtual IIntfIterator {
  VX_IID("{0654880E-14DD-4DF7-BDD1-7012B2BA1CF8}");
  virtual Ref<IPair> GetPair() = 0;
  virtual Ref<IPairIterator> GetPairIterator() = 0;
  virtual Variant Key() = 0;
  virtual Variant PairValue() = 0;
  virtual TPairIteratorEnumerator GetPairEnumerator() = 0;
};

struct IIntfPairIterator : virtual IPairIterator {
  VX_IID("{B69218F9-4D59-4A2E-BFA7-1B1A9C8DE70B}");
  virtual Ref<IIntfPair> GetIntfPair() = 0;
  virtual Ref<IIntfPairIterator> GetIntfPairIterator() = 0;
  virtual Ref<IInterface> IntfPairValue() = 0;
  virtual TIntfPairIteratorEnumerator GetIntfPairEnumerator() = 0;
};

// For-each adapters: `for (const Ref<IPair>& p : map->GetEnumerator())`.
class TPairIteratorEnumerator : public IteratorRangeT<IPairIterator, Ref<IPair>, &IPairIterator::GetPair> {
 public:
  using IteratorRangeT::IteratorRangeT;
};
class TIntfPairIteratorEnumerator
    : public IteratorRangeT<IIntfPairIterator, Ref<IIntfPair>, &IIntfPairIterator::GetIntfPair> {
 public:
  using IteratorRangeT::IteratorRangeT;
};

// What a map iterator yields.
enum TMapIteratorMode : uint8_t { mimPairs = 0, mimKeys = 1, mimValues = 2 };

// ---- IMap ---------------------------------------------------------------------------------------

// Callbacks of Enum, UpdateValues and UpdateValue: the stored key, the caller's parameter (empty
// when none is given) and the value, which the callback may change. After Enum or UpdateValues an
// entry whose value became a null value is removed.
using TMapEnumProc = std::function<void(const Variant& key, const Variant& param, Variant& value)>;

struct IMap : virtual IAssociation {
  VX_IID("{D48F7246-23B0-4410-9D92-BD40F48A422B}");
  // Get (no ambiguity check) and Lookup: the first entry's value, else the first null value
  // (empty when the list is empty). Put is Add.
  virtual Variant GetValue(const Variant& key) = 0;
  // A null value removes the key; else Add. Both raise the ambiguity error under dupAccept.
  virtual void SetValue(const Variant& key, const Variant& value) = 0;
  virtual TVariantArray GetNullValues() = 0;
  virtual void SetNullValues(const TVariantArray& values) = 0;
  virtual TDuplicates GetDuplicates() = 0;
  virtual void SetDuplicates(TDuplicates value) = 0;
  virtual int32_t GetCount() = 0;
  // Under dupIgnore replaces the value of an existing key (the stored key stays); under dupError
  // raises "[Name] does not allow duplicates"; under dupAccept adds another entry. Null values are
  // stored like any other.
  virtual void Add(const Variant& key, const Variant& value) = 0;
  // Replaces the value of an existing key whatever the Duplicates (raises under dupAccept) and
  // returns the old value, or adds and returns the first null value.
  virtual Variant ReplaceOrAdd(const Variant& key, const Variant& value) = 0;
  virtual Variant Lookup(const Variant& key) = 0;
  // True and the value when found; false and the first null value when not.
  [[nodiscard]] virtual bool Find(const Variant& key, Variant& value) = 0;
  // Removes the first entry of the key (the most recent one) and returns its value; the first null
  // value when absent.
  virtual Variant Remove(const Variant& key) = 0;
  // Removes the first entry of the key whose value equals value.
  virtual bool RemovePair(const Variant& key, const Variant& value) = 0;
  // Calls proc for every entry in iteration order. An empty proc raises
  // "[Name]: vxMap.THashMap.Enum: EnumProc and EnumMethod are mutually exclusive".
  virtual void Enum(const TMapEnumProc& proc, const Variant& param = Variant()) = 0;
  // Keys and the values belonging to them, in iteration order.
  virtual std::pair<TVariantArray, TVariantArray> GetKeysAndValues() = 0;
  // Appends every key to keyList and every value to valueList (either may be absent) with the
  // list's Add, in iteration order.
  virtual void CopyTo(const Ref<IList>& keyList, const Ref<IList>& valueList) = 0;
  // New lists (NewVariantList with the map's case sensitivity) of the keys, the distinct keys
  // (GetUniqueKeys) and the values.
  virtual Ref<IList> GetKeyList() = 0;
  virtual Ref<IList> GetUniqueKeyList() = 0;
  virtual Ref<IList> GetValueList() = 0;
  // Keys converted by the variant conversion (VarToInt32, VarToAnsi); its errors pass on.
  virtual TIntegerArray GetIntegerKeys() = 0;
  virtual TStringArray GetStringKeys() = 0;
  // Under dupAccept each distinct key once, found through a case-sensitive map whatever this map's
  // setting; else as GetKeys and its companions.
  virtual TVariantArray GetUniqueKeys() = 0;
  virtual TIntegerArray GetUniqueIntegerKeys() = 0;
  virtual TStringArray GetUniqueStringKeys() = 0;
  virtual TVariantArray GetValues() = 0;
  virtual int32_t CountValues(const Variant& key) = 0;
  // Calls proc for every entry of the key.
  virtual void UpdateValues(const Variant& key, const TMapEnumProc& proc, const Variant& param = Variant()) = 0;
  // The values of the key's entries, the most recently added first.
  virtual TVariantArray GetKeyValues(const Variant& key) = 0;
  // Calls proc with the stored value of the key (or, for an absent key, with the first null value,
  // then stores the result under the key) and returns the result; no null-value check. Raises the
  // ambiguity error under dupAccept.
  virtual Variant UpdateValue(const Variant& key, const TMapEnumProc& proc, const Variant& param = Variant()) = 0;
  virtual void SetNullValueList(std::span<const Variant> values) = 0;
  virtual bool IsThreadSafe() = 0;
  // Gives the map its lock (call before the map is shared); a lock is never removed.
  virtual void MakeThreadSafe() = 0;
  // Take and release the map's lock around several operations (reentrant).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Adds every pair of value under this map's Duplicates rule. Both maps' locks are taken, the one
  // of the lower object id first.
  virtual void Merge(const Ref<IMap>& value) = 0;
  virtual Ref<IMap> Clone() = 0;
  // A new map with the same settings and null values (not the Name), thread-safe when this one is.
  virtual Ref<IMap> CloneEmpty() = 0;
  virtual int32_t GetCapacity() = 0;
  // Rehashes to InitialCapacity when count is below it, else to NextPrime(count).
  virtual void Resize(int32_t count) = 0;
  virtual bool GetAutoResize() = 0;
  virtual void SetAutoResize(bool value) = 0;
  virtual int32_t GetInitialCapacity() = 0;
  // Stores 2 for values up to 2, else NextPrime(value); no rehash.
  virtual void SetInitialCapacity(int32_t value) = 0;
  virtual TCaseSensitivity GetCaseSensitivity() = 0;
  // Only an empty map may change it.
  virtual void SetCaseSensitivity(TCaseSensitivity value) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(std::string_view value) = 0;
  // An error (not raised) whose message is msg with every "[Name]" (any letter case) replaced by
  // the Name, or by "Map" when the Name is empty.
  [[nodiscard]] virtual EvxValidation CreateError(std::string_view msg) = 0;
  template <class... Args>
  [[nodiscard]] EvxValidation CreateErrorFmt(std::string_view fmt, const Args&... args) {
    return CreateError(Format(fmt, args...));
  }
  // One step of a walk: a fresh walk starts at bucket 0, index -1; each step re-walks the chain
  // from its head, and returns copies of the next entry's key and value (false at the end).
  virtual bool GetNextEntry(int32_t& bucket, int32_t& index, Variant& key, Variant& value) = 0;
  virtual Ref<IPairIterator> GetPairIterator() = 0;
  virtual Ref<IIterator> GetKeyIterator() = 0;
  virtual Ref<IIterator> GetValueIterator() = 0;
  virtual TPairIteratorEnumerator GetEnumerator() = 0;
};

// Capacity 0 means 31; a negative capacity raises NextPrime's error.
Ref<IMap> NewHashMap(TDuplicates duplicates, TThreadSafety threadSafety, int32_t capacity = 31,
                     TCaseSensitivity caseSensitivity = csCaseSensitive);
Ref<IMap> NewHashMap(TDuplicates duplicates, TThreadSafety threadSafety, TCaseSensitivity caseSensitivity);

// ---- IIntfMap -----------------------------------------------------------------------------------

// Callbacks of the interface map: the value is the interface; storing an empty one removes the
// entry while RemoveNilValues is on.
using TIntfMapEnumProc = std::function<void(const Variant& key, const Variant& param, Ref<IInterface>& value)>;

// A map whose values are interface references, kept in an inner IMap whose only null value is the
// empty reference: storing an empty reference through SetValue removes the key, and a missing key
// reads as an empty reference. The operations forward to the inner map (see IMap).
struct IIntfMap : virtual IAssociation {
  VX_IID("{1A3BDDCD-11A3-41E8-A47A-F864796EC65C}");
  virtual Ref<IInterface> GetValue(const Variant& key) = 0;
  virtual void SetValue(const Variant& key, const Ref<IInterface>& value) = 0;
  virtual TDuplicates GetDuplicates() = 0;
  virtual void SetDuplicates(TDuplicates value) = 0;
  virtual int32_t GetCount() = 0;
  virtual void Add(const Variant& key, const Ref<IInterface>& value) = 0;
  virtual Ref<IInterface> ReplaceOrAdd(const Variant& key, const Ref<IInterface>& value) = 0;
  virtual Ref<IInterface> Lookup(const Variant& key) = 0;
  [[nodiscard]] virtual bool Find(const Variant& key, Ref<IInterface>& value) = 0;
  virtual Ref<IInterface> Remove(const Variant& key) = 0;
  virtual bool RemovePair(const Variant& key, const Ref<IInterface>& value) = 0;
  // An empty proc raises the inner map's Enum error.
  virtual void Enum(const TIntfMapEnumProc& proc, const Variant& param = Variant()) = 0;
  // The keys; the values go to values, cleared first, or to a new untyped list when it is empty.
  virtual TVariantArray GetKeysAndValues(Ref<IIntfList>& values) = 0;
  virtual TIntegerArray GetIntegerKeys() = 0;
  virtual TStringArray GetStringKeys() = 0;
  virtual TVariantArray GetUniqueKeys() = 0;
  virtual TIntegerArray GetUniqueIntegerKeys() = 0;
  virtual TStringArray GetUniqueStringKeys() = 0;
  virtual Ref<IList> GetKeyList() = 0;
  virtual Ref<IList> GetUniqueKeyList() = 0;
  // The values in the given list (cleared first) or in a new untyped one, whose capacity is set to
  // their number; a typed list raises its type error for a value it does not accept.
  virtual Ref<IIntfList> GetValueList(const Ref<IIntfList>& list = nullptr) = 0;
  // The same for the values of the key (the most recently added first).
  virtual Ref<IIntfList> GetKeyValueList(const Variant& key, const Ref<IIntfList>& list = nullptr) = 0;
  // As GetKeyValueList; an empty list is made and handed back.
  virtual void GetKeyValues(const Variant& key, Ref<IIntfList>& list) = 0;
  virtual int32_t CountValues(const Variant& key) = 0;
  virtual void UpdateValues(const Variant& key, const TIntfMapEnumProc& proc, const Variant& param = Variant()) = 0;
  virtual Ref<IInterface> UpdateValue(const Variant& key, const TIntfMapEnumProc& proc,
                                      const Variant& param = Variant()) = 0;
  virtual bool IsThreadSafe() = 0;
  virtual void MakeThreadSafe() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void Merge(const Ref<IIntfMap>& value) = 0;
  virtual Ref<IIntfMap> Clone() = 0;
  virtual Ref<IIntfMap> CloneEmpty() = 0;
  virtual int32_t GetCapacity() = 0;
  virtual void Resize(int32_t count) = 0;
  virtual bool GetAutoResize() = 0;
  virtual void SetAutoResize(bool value) = 0;
  virtual int32_t GetInitialCapacity() = 0;
  virtual void SetInitialCapacity(int32_t value) = 0;
  // True when the inner map has a null value; off, an empty reference is stored like any value.
  virtual bool GetRemoveNilValues() = 0;
  virtual void SetRemoveNilValues(bool value) = 0;
  virtual TCaseSensitivity GetCaseSensitivity() = 0;
  virtual void SetCaseSensitivity(TCaseSensitivity value) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(std::string_view value) = 0;
  [[nodiscard]] virtual EvxValidation CreateError(std::string_view msg) = 0;
  template <class... Args>
  [[nodiscard]] EvxValidation CreateErrorFmt(std::string_view fmt, const Args&... args) {
    return CreateError(Format(fmt, args...));
  }
  virtual bool GetNextEntry(int32_t& bucket, int32_t& index, Variant& key, Ref<IInterface>& value) = 0;
  virtual Ref<IIntfPairIterator> GetPairIterator() = 0;
  virtual Ref<IIterator> GetKeyIterator() = 0;
  virtual Ref<IIntfIterator> GetValueIterator() = 0;
  virtual TIntfPairIteratorEnumerator GetEnumerator() = 0;
};

Ref<IIntfMap> NewIntfHashMap(TDuplicates duplicates, TThreadSafety threadSafety,
                             TCaseSensitivity caseSensitivity = csCaseSensitive);

}  // namespace vx
