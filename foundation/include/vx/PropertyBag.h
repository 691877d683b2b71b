// The property bag: named values with case-insensitive names, the record form of the model's objects.
//
// Values may themselves be bags; a dotted name ("child.x") reaches into nested bags. The record is a
// count followed by (name, tagged value) pairs in the order the inner hash map enumerates them; readers
// look every name up and never depend on that order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vx/GenUtil.h"
#include "vx/Persist.h"
#include "vx/Streams.h"
#include "vx/TypedStreams.h"

namespace vx {

struct IStringList;

struct IPropertyBag : virtual IAssociation {
  VX_IID("{7034519C-5122-4AED-9357-E4B05C126115}");
  // True when every name is present (an empty list gives true).
  virtual bool HasPropertyList(std::span<const std::string> names) = 0;
  virtual bool HasProperties(IStringList* names) = 0;
  // Appends every property name to the list.
  virtual void GetNames(IStringList* names) = 0;
  virtual std::vector<std::string> GetNameArray() = 0;
  // Stores the value under the name, replacing an existing one; the empty value removes the name.
  virtual void SetValue(std::string_view name, const Variant& value) = 0;
  // Present directly or through a dotted path.
  virtual bool HasProperty(std::string_view name) = 0;
  // The value, directly or through a dotted path; absent: EvxValidation
  // "vxPropertyBag.TPropertyBag.GetValue: property not found: '<name>'".
  virtual Variant GetValue(std::string_view name) = 0;
  virtual Variant GetItem(std::string_view name) = 0;
  virtual Variant GetValueDef(std::string_view name, const Variant& def) = 0;
  virtual void ClearAll() = 0;
  // Replaces the contents with a record read from the stream.
  virtual void ReadFrom(ITypedInputStream& stream) = 0;
  virtual void LoadFromStream(IInputStream* stream) = 0;
  // Writes the record.
  virtual void WriteTo(ITypedOutputStream& stream) = 0;
  virtual void SaveToStream(IOutputStream* stream) = 0;
};

Ref<IPropertyBag> NewPropertyBag();
// A new bag filled from a record.
Ref<IPropertyBag> ReadPropertyBag(ITypedInputStream& stream);

// Follows a dotted name from bag to the bag that holds the remaining name. On success bag and name are
// replaced by that bag and the remaining name. An empty bag raises
// "vxPropertyBag.ResolveProperty: parameter \"Bag\" is nil".
bool ResolveProperty(Ref<IPropertyBag>& bag, std::string& name, bool checkWholeName);

}  // namespace vx
