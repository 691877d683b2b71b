// The property bag: named values with case-insensitive names, the record form of the model's objects.
//
// Values may themselves be bags; a dotted name ("child.x") reaches into nested bags. The record is a
// count followed by (name, tagged value) pairs in the order the inner hash map enumerates them; readers
// look every name up and never depend on that order.
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vx/GenUtil.h"
#include "vx/NoDestructor.h"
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

// One record's pairs as they were read, without a bag: for readers that look a known set of plain
// names up once each. Lookups answer as a bag filled from the same record would: letter case is
// ignored (ASCII letters only, as the bag's text keys), the last pair of a name wins, and a pair
// whose value is empty leaves its name out. Dotted paths are not followed.
class PropertyRecord {
 public:
  // Reads one record (the count, then the pairs); a truncated record raises the stream's error.
  static PropertyRecord Read(ITypedInputStream& stream);

  // The value of the name, or nullptr when the record has none.
  [[nodiscard]] const Variant* Find(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The value; absent: the bag's EvxValidation "vxPropertyBag.TPropertyBag.GetValue: property not
  // found: '<name>'".
  const Variant& Get(std::string_view name) const;
  // The pairs in record order, repeats and empty values included.
  const std::vector<std::pair<std::string, Variant>>& Pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, Variant>> pairs_;
};

struct PropertyPair {
  std::string_view Name;
  Variant Value;
};

// A record written without a bag, for writers that set the same names in the same order every time.
// A bag writes its pairs in the order of its inner hash map, which depends only on the names; the
// layout asks a bag for that order on its first write and from then on writes the values straight
// in that order: byte for byte what a bag given the same pairs writes. Keep one per writer (a
// function-local static NoDestructor: records may be written during exit); it is safe to share
// between threads.
class PropertyRecordLayout {
 public:
  // Writes the pairs as a bag given them in this order would. An empty value leaves its name out, as
  // in a bag. Pairs whose names differ from the first write's go through a bag.
  void Write(ITypedOutputStream& stream, std::span<const PropertyPair> pairs) const;

 private:
  void Learn(std::span<const PropertyPair> pairs) const;

  mutable std::once_flag learnOnce_;
  mutable std::atomic<bool> learned_{false};  // set once learnOnce_ has run: call_once costs more
  mutable std::vector<std::string> names_;    // of the first write, in its order
  mutable std::vector<uint32_t> order_;       // pair indexes in the order the record holds them
};

// Follows a dotted name from bag to the bag that holds the remaining name. On success bag and name are
// replaced by that bag and the remaining name. An empty bag raises
// "vxPropertyBag.ResolveProperty: parameter \"Bag\" is nil".
bool ResolveProperty(Ref<IPropertyBag>& bag, std::string& name, bool checkWholeName);

}  // namespace vx
