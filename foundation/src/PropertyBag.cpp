#include "vx/PropertyBag.h"

#include <algorithm>

#include "vx/CaseFold.h"
#include "vx/HashMap.h"
#include "vx/StringList.h"

namespace vx {

namespace {

// The record: the pair count, then each name and its tagged value. Every writer of a record comes
// through here; forEachPair(write) calls write(name, value) for each of the count pairs in order.
template <class ForEachPair>
void WriteRecord(ITypedOutputStream& stream, size_t count, ForEachPair forEachPair) {
  stream.WriteLongInt(static_cast<int32_t>(count));
  forEachPair([&](std::string_view name, const Variant& value) {
    stream.WriteAnsiString(name);
    stream.WriteVariant(value);
  });
}

[[noreturn]] void RaiseNotFound(std::string_view name);

constexpr const char* kBag = "vxPropertyBag.TPropertyBag";
constexpr std::string_view kBagPersistName = "vx.SimplePropertyBag";

class TPropertyBag : public TIdentityObject, public virtual IPersistObject, public virtual IPropertyBag {
 public:
  TPropertyBag() : map_(NewHashMap(dupIgnore, tsNotThreadSafe, csCaseInsensitive)) {
    // Only the empty value means "no value": null, empty text and empty interfaces are kept.
    const Variant empty[] = {Variant()};
    map_->SetNullValueList(empty);
  }

  // IPersistObject
  std::string_view GetPersistName() override { return kBagPersistName; }
  void WriteObject(ITypedOutputStream& stream) override { WriteTo(stream); }
  void ReadObject(ITypedInputStream& stream) override { ReadFrom(stream); }

  // IAssociation: names given as tagged values, converted to text.
  Variant Get(const Variant& key) override { return GetValue(VarToAnsi(key)); }
  void Put(const Variant& key, const Variant& value) override { SetValue(VarToAnsi(key), value); }
  bool HasKey(const Variant& key) override { return HasProperty(VarToAnsi(key)); }
  void Clear() override { ClearAll(); }
  std::vector<Variant> GetKeys() override { return map_->GetKeys(); }

  // IPropertyBag
  bool HasPropertyList(std::span<const std::string> names) override {
    for (const auto& n : names)
      if (!HasProperty(n)) return false;
    return true;
  }
  bool HasProperties(IStringList* names) override {
    ValidateNotNil(names, std::string(kBag) + ".HasProperties", "Names");
    for (int32_t i = 0; i < names->GetCount(); ++i)
      if (!HasProperty(names->Get(i))) return false;
    return true;
  }
  void GetNames(IStringList* names) override {
    ValidateNotNil(names, std::string(kBag) + ".GetNames", "Names");
    for (const Variant& k : map_->GetKeys()) names->Add(VarToAnsi(k));
  }
  std::vector<std::string> GetNameArray() override {
    std::vector<std::string> out;
    for (const Variant& k : map_->GetKeys()) out.push_back(VarToAnsi(k));
    return out;
  }
  void SetValue(std::string_view name, const Variant& value) override {
    map_->SetValue(Variant(std::string(name)), value);
  }
  bool HasProperty(std::string_view name) override {
    Variant v;
    if (map_->Find(Variant(std::string(name)), v)) return true;
    Ref<IPropertyBag> bag(this);
    std::string rest(name);
    return ResolveProperty(bag, rest, /*checkWholeName=*/false);
  }
  Variant GetValue(std::string_view name) override {
    Variant v;
    if (TryGet(name, v)) return v;
    RaiseNotFound(name);
  }
  Variant GetItem(std::string_view name) override { return GetValue(name); }
  Variant GetValueDef(std::string_view name, const Variant& def) override {
    Variant v;
    return TryGet(name, v) ? v : def;
  }
  void ClearAll() override { map_->Clear(); }

  void ReadFrom(ITypedInputStream& stream) override {
    ClearAll();
    // Each pair goes in as it is read: a stream error part-way leaves the pairs read so far.
    const int32_t count = stream.ReadLongInt();
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = stream.ReadString();
      SetValue(name, stream.ReadVariant());
    }
  }
  void LoadFromStream(IInputStream* stream) override {
    ValidateNotNil(stream, std::string(kBag) + ".LoadFromStream", "Stream");
    ReadFrom(*NewTypedInputStream(Ref<IInputStream>(stream)));
  }
  void WriteTo(ITypedOutputStream& stream) override {
    // Named, not a structured binding: clang 14 (the fuzz build) cannot capture one in a lambda.
    const auto entries = map_->GetKeysAndValues();
    const TVariantArray& keys = entries.first;
    const TVariantArray& values = entries.second;
    WriteRecord(stream, keys.size(), [&](auto write) {
      for (size_t i = 0; i < keys.size(); ++i) write(VarToAnsi(keys[i]), values[i]);
    });
  }
  void SaveToStream(IOutputStream* stream) override {
    ValidateNotNil(stream, std::string(kBag) + ".SaveToStream", "Stream");
    WriteTo(*NewTypedOutputStream(Ref<IOutputStream>(stream)));
  }

 private:
  // The value under the whole name first (a name may itself hold dots), else through nested bags.
  bool TryGet(std::string_view name, Variant& value) {
    if (map_->Find(Variant(std::string(name)), value)) return true;
    Ref<IPropertyBag> bag(this);
    std::string rest(name);
    if (!ResolveProperty(bag, rest, /*checkWholeName=*/false)) return false;
    value = bag->GetValue(rest);
    return true;
  }

  Ref<IMap> map_;
};

void RaiseNotFound(std::string_view name) {
  throw EvxValidation(Format("%s.GetValue: property not found: '%s'", kBag, std::string(name)));
}

}  // namespace

// ---- Records without a bag ----------------------------------------------------------------------

PropertyRecord PropertyRecord::Read(ITypedInputStream& stream) {
  PropertyRecord record;
  const int32_t count = stream.ReadLongInt();
  // The count comes from the input: only a small reserve is trusted, the rest grows as pairs arrive.
  record.pairs_.reserve(static_cast<size_t>(std::clamp(count, 0, 32)));
  for (int32_t i = 0; i < count; ++i) {
    std::string name = stream.ReadString();
    record.pairs_.emplace_back(std::move(name), stream.ReadVariant());
  }
  return record;
}

namespace {

// Whether two record names are the same, ignoring ASCII letter case. Letters that fold together
// differ in bit 0x20 alone, so the length and the two end bytes settle most unequal names without a
// call; names are nearly always spelt as the reader spells them, so equal bytes are tried before the
// case-blind compare.
bool SameName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  if (((a.front() ^ b.front()) | (a.back() ^ b.back())) & ~0x20) return false;
  return a == b || SameTextAscii(a, b);
}

}  // namespace

const Variant* PropertyRecord::Find(std::string_view name) const {
  // The last pair of the name decides, as the bag's replacing insert does.
  for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it)
    if (SameName(it->first, name)) return it->second.IsEmpty() ? nullptr : &it->second;
  return nullptr;
}

const Variant& PropertyRecord::Get(std::string_view name) const {
  if (const Variant* v = Find(name)) return *v;
  RaiseNotFound(name);
}

void PropertyRecordLayout::Learn(std::span<const PropertyPair> pairs) const {
  // Any value that is not empty stands in: the order depends on the names alone.
  auto bag = NewPropertyBag();
  for (const PropertyPair& p : pairs) {
    names_.emplace_back(p.Name);
    bag->SetValue(p.Name, Variant(int32_t{0}));
  }
  const std::vector<std::string> written = bag->GetNameArray();
  if (written.size() != names_.size()) {
    names_.clear();  // a name repeats: every write goes through a bag
    return;
  }
  for (const std::string& name : written)
    order_.push_back(static_cast<uint32_t>(std::find(names_.begin(), names_.end(), name) - names_.begin()));
}

void PropertyRecordLayout::Write(ITypedOutputStream& stream, std::span<const PropertyPair> pairs) const {
  if (!learned_.load(std::memory_order_acquire)) {
    std::call_once(learnOnce_, [&] { Learn(pairs); });
    learned_.store(true, std::memory_order_release);
  }
  const bool same = pairs.size() == names_.size() &&
                    std::equal(pairs.begin(), pairs.end(), names_.begin(),
                               [](const PropertyPair& p, const std::string& name) { return p.Name == name; });
  if (!same) {
    auto bag = NewPropertyBag();
    for (const PropertyPair& p : pairs) bag->SetValue(p.Name, p.Value);
    bag->WriteTo(stream);
    return;
  }
  // An empty value leaves its name out without moving the others: the bag's map keeps each bucket's
  // names in the order they were set, and a record's few names never make it grow.
  const auto present = [&](uint32_t k) { return !pairs[k].Value.IsEmpty(); };
  WriteRecord(stream, static_cast<size_t>(std::count_if(order_.begin(), order_.end(), present)), [&](auto write) {
    for (uint32_t k : order_)
      if (present(k)) write(pairs[k].Name, pairs[k].Value);
  });
}

Ref<IPropertyBag> NewPropertyBag() { return MakeRef<TPropertyBag>(); }

Ref<IPropertyBag> ReadPropertyBag(ITypedInputStream& stream) {
  auto bag = NewPropertyBag();
  bag->ReadFrom(stream);
  return bag;
}

bool ResolveProperty(Ref<IPropertyBag>& bag, std::string& name, bool checkWholeName) {
  ValidateNotNil(bag, "vxPropertyBag.ResolveProperty", "Bag");
  Ref<IPropertyBag> current = bag;
  std::string rest = name;
  bool firstRound = true;
  for (;;) {
    if (!(firstRound && !checkWholeName) && current->HasProperty(rest)) {
      bag = current;
      name = rest;
      return true;
    }
    const size_t dot = rest.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == rest.size()) return false;
    const std::string head = rest.substr(0, dot);
    if (!current->HasProperty(head)) return false;
    Variant v = current->GetValue(head);
    // Only a plain interface (not a dispatch interface) that is a bag leads on.
    if (!v.Is<Ref<IInterface>>()) return false;
    Ref<IPropertyBag> next = Query<IPropertyBag>(v.Get<Ref<IInterface>>());
    if (!next) return false;
    current = next;
    rest = rest.substr(dot + 1);
    firstRound = false;
  }
}

void RegisterPropertyBag() {
  RegisterInterface<IPropertyBag>("IPropertyBag");
  PersistManager()->RegisterObjectProc(kBagPersistName, [] { return Ref<IPersistObject>(MakeRef<TPropertyBag>()); });
}

void UnregisterPropertyBag() { PersistManager()->UnregisterObject(kBagPersistName); }

}  // namespace vx
