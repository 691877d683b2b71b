// The list collections of the model (name/value pairs, post parameters, set-cookies, summary
// results): Count, Item and _NewEnum over a list of items fixed once the owner has filled it, and
// IVariantCollection for the enumerator. Each is made with its own collection interface as its
// dispatch interface, so late-bound Count, Item and _NewEnum resolve on it.
#pragma once

#include <string>
#include <vector>

#include "oa/AutoObjects.h"
#include "oa/VariantCollection.h"
#include "vx/Exceptions.h"

namespace oa {

// The list's index error: "List index out of bounds (%d)".
[[noreturn]] void RaiseListIndexError(int32_t index);

// A new variant enumerator over a collection object (the _NewEnum of every collection).
vx::Ref<vx::IInterface> NewCollectionEnumerator(IVariantCollection* collection);

// T: the final class; Coll: its library collection interface; Item: the item's library interface.
template <class T, class Coll, class Item>
class TItemCollection : public AutoSelf<T, THTTPAutoIntfObject>, public virtual Coll, public IVariantCollection {
 public:
  TItemCollection(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid)
      : AutoSelf<T, THTTPAutoIntfObject>(lib, dispIid, Table()) {}

  static const plat::BindingTable& Table() {
    static const auto table =
        plat::DispatchTable<T>()
            .propget("Count", plat::Overload<int32_t*>(&TItemCollection::GetCount))
            .propget("Item", plat::Overload<int32_t, vx::Ref<Item>*>(&TItemCollection::GetItem))
            .propget("_NewEnum", &TItemCollection::Get_NewEnum);
    return table;
  }

  // ---- In process ----
  void Append(vx::Ref<Item> item) { items_.push_back(std::move(item)); }
  const std::vector<vx::Ref<Item>>& Items() const noexcept { return items_; }
  // The item at index, or the list's index error.
  const vx::Ref<Item>& At(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) RaiseListIndexError(index);
    return items_[static_cast<size_t>(index)];
  }

  // ---- The library interface ----
  plat::HResult GetCount(int32_t* count) override {
    return plat::SafeCall(Coll::IID, [&] { *count = GetCount(); }, count);
  }
  plat::HResult GetItem(int32_t index, vx::Ref<Item>* item) override {
    return plat::SafeCall(Coll::IID, [&] { *item = At(index); }, item);
  }
  plat::HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) override {
    return plat::SafeCall(Coll::IID, [&] { *enumerator = NewCollectionEnumerator(this); }, enumerator);
  }

  // ---- IVariantCollection ----
  vx::Ref<vx::IInterface> GetController() override { return vx::Ref<vx::IInterface>(static_cast<Coll*>(this)); }
  int32_t GetCount() override { return static_cast<int32_t>(items_.size()); }
  vx::Variant GetItem(const vx::Variant& index) override {
    return vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(At(vx::VarToInt32(index)).get())});
  }

 protected:
  std::vector<vx::Ref<Item>> items_;
};

}  // namespace oa
