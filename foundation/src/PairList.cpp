// The pair list: an insertion-ordered key list beside a hash map from key to value.
#include "vx/PairList.h"

#include <algorithm>

#include "vx/HashMap.h"
#include "vx/VariantCompare.h"

namespace vx {

namespace {

class TvxPairList : public TInterfacedObject, public virtual IvxPairList {
 public:
  TvxPairList()
      : keys_(NewVariantList(csCaseInsensitive)), pairs_(NewHashMap(dupError, tsNotThreadSafe, csCaseSensitive)) {
    keys_->SetDuplicates(dupError);
  }

  int32_t Add(const Variant& key, const Variant& value) override {
    const int32_t position = keys_->Add(key);
    try {
      pairs_->Add(key, value);
    } catch (...) {
      // The key list lets some keys through twice (its null values): the map refuses them, and the
      // key list must not keep what the map did not take.
      keys_->Delete(position);
      throw;
    }
    return position;
  }

  int32_t GetCount() override { return keys_->GetCount(); }
  Variant Lookup(const Variant& key) override { return pairs_->Lookup(key); }
  Ref<IList> GetKeys() override { return keys_; }
  Variant GetValue(const Variant& key) override { return pairs_->GetValue(key); }
  bool HasKey(const Variant& key) override { return pairs_->HasKey(key); }
  Variant GetKey(int32_t index) override { return keys_->GetItem(index); }

  // Only the key the map holds leaves the key list: a key that differs from it in letter case
  // removes nothing.
  Variant Remove(const Variant& key) override {
    Variant value;
    if (!pairs_->Find(key, value)) return value;
    const int32_t position = PositionOf(key);
    pairs_->Remove(key);
    if (position >= 0) keys_->Delete(position);
    return value;
  }

  Variant Put(const Variant& key, const Variant& value) override {
    if (!pairs_->HasKey(key))
      Add(key, value);
    else if (IsNullValue(value))
      Remove(key);
    else
      pairs_->ReplaceOrAdd(key, value);
    return value;
  }

  void SetValue(const Variant& key, const Variant& value) override { Put(key, value); }
  Variant GetValueFromIndex(int32_t index) override { return GetValue(GetKey(index)); }

 private:
  bool IsNullValue(const Variant& value) {
    const TVariantArray nulls = pairs_->GetNullValues();
    return std::any_of(nulls.begin(), nulls.end(),
                       [&](const Variant& n) { return VariantEqualStrict(n, value, csCaseSensitive); });
  }

  // The position of the key as the map compares keys (exactly), or -1.
  int32_t PositionOf(const Variant& key) {
    const int32_t count = keys_->GetCount();
    for (int32_t i = 0; i < count; ++i)
      if (VariantEqualStrict(keys_->GetItem(i), key, csCaseSensitive)) return i;
    return -1;
  }

  const Ref<IList> keys_;
  const Ref<IMap> pairs_;
};

}  // namespace

Ref<IvxPairList> NewPairList() { return MakeRef<TvxPairList>(); }

void RegisterPairList() { RegisterInterface<IvxPairList>("IvxPairList"); }

}  // namespace vx
