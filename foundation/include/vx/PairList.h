// The pair list: a small associative list that keeps its keys in the order they were added and can be
// read by key or by position.
//
// It is a key list beside a hash map from key to value. The key list refuses a key that equals one it
// holds in any letter case; the map compares keys exactly, so a key is found by HasKey, GetValue and
// Lookup only in the letter case it was added with. Every key is in both, and position i holds the
// i-th key added and not removed. The list has no lock of its own.
#pragma once

#include <cstdint>

#include "vx/GenUtil.h"
#include "vx/Interface.h"
#include "vx/List.h"
#include "vx/Variant.h"

namespace vx {

struct IvxPairList : virtual IInterface {
  VX_IID("{DD4BE64D-747C-4156-B6B7-2C93AA241DBC}");
  // Appends the key and stores the pair; the new position. A key the key list already holds (in any
  // letter case) raises the list's duplicate error, and then neither structure changes.
  virtual int32_t Add(const Variant& key, const Variant& value) = 0;
  virtual int32_t GetCount() = 0;
  // The value, or the map's first null value when the key is absent.
  virtual Variant Lookup(const Variant& key) = 0;
  // The key list itself, shared, not a copy.
  virtual Ref<IList> GetKeys() = 0;
  virtual Variant GetValue(const Variant& key) = 0;
  virtual bool HasKey(const Variant& key) = 0;
  // Raises the list's index error outside 0 .. count - 1.
  virtual Variant GetKey(int32_t index) = 0;
  // Removes the pair and its key and returns the value; an absent key changes nothing and gives the
  // map's first null value.
  virtual Variant Remove(const Variant& key) = 0;
  // A present key keeps its position and gets the value, or, when the value is one of the map's null
  // values, is removed as by Remove; an absent key is added as by Add. Returns the value.
  virtual Variant Put(const Variant& key, const Variant& value) = 0;
  virtual void SetValue(const Variant& key, const Variant& value) = 0;
  // GetValue(GetKey(index)).
  virtual Variant GetValueFromIndex(int32_t index) = 0;
};

Ref<IvxPairList> NewPairList();

}  // namespace vx
