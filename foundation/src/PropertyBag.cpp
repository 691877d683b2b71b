#include "vx/PropertyBag.h"

#include "vx/HashMap.h"
#include "vx/StringList.h"

namespace vx {

namespace {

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
    return ResolveProperty(bag, rest, false);
  }
  Variant GetValue(std::string_view name) override {
    Variant v;
    if (TryGet(name, v)) return v;
    throw EvxValidation(Format("%s.GetValue: property not found: '%s'", kBag, std::string(name)));
  }
  Variant GetItem(std::string_view name) override { return GetValue(name); }
  Variant GetValueDef(std::string_view name, const Variant& def) override {
    Variant v;
    return TryGet(name, v) ? v : def;
  }
  void ClearAll() override { map_->Clear(); }

  void ReadFrom(ITypedInputStream& stream) override {
    ClearAll();
    const int32_t count = stream.ReadLongInt();
    // The count comes from the input: pairs are stored as they arrive, nothing is reserved for it.
    for (int32_t i = 0; i < count; ++i) {
      std::string name = stream.ReadString();
      Variant value = stream.ReadVariant();
      SetValue(name, value);
    }
  }
  void LoadFromStream(IInputStream* stream) override {
    ValidateNotNil(stream, std::string(kBag) + ".LoadFromStream", "Stream");
    ReadFrom(*NewTypedInputStream(Ref<IInputStream>(stream)));
  }
  void WriteTo(ITypedOutputStream& stream) override {
    auto [keys, values] = map_->GetKeysAndValues();
    stream.WriteLongInt(static_cast<int32_t>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
      stream.WriteAnsiString(VarToAnsi(keys[i]));
      stream.WriteVariant(values[i]);
    }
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
    if (!ResolveProperty(bag, rest, false)) return false;
    value = bag->GetValue(rest);
    return true;
  }

  Ref<IMap> map_;
};

}  // namespace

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
