// The variant enumerator over a collection.
#include "oa/VariantCollection.h"

namespace oa {

// The controller is taken from the collection at construction and kept with it. A null collection
// leaves both empty, and Count then reports 0.
TEnumVariantCollection::TEnumVariantCollection(vx::Ref<IVariantCollection> collection, int32_t cursor)
    : collection_(std::move(collection)), cursor_(cursor) {
  if (collection_) controller_ = collection_->GetController();
}

plat::HResult TEnumVariantCollection::Next(std::span<vx::Variant> rgVar, uint32_t* fetched) {
  uint32_t copied = 0;
  plat::HResult hr = plat::SafeCall(plat::IEnumVARIANT::IID, [&] {
    for (size_t i = 0; i < rgVar.size(); ++i) {
      // Because the count is asked at every step, a collection that shrinks while being enumerated
      // ends the enumeration early.
      if (cursor_ >= Count()) break;  // the count is asked at every step
      rgVar[i] = collection_->GetItem(vx::Variant(cursor_));
      ++cursor_;
      ++copied;
    }
  });
  if (fetched) *fetched = copied;
  if (plat::Failed(hr)) return hr;
  // For example, 3 items, a cursor at 1 and room for 4 give 2 copied and S_FALSE. Fetched is set
  // even when an item read failed partway through.
  return copied == rgVar.size() ? plat::S_OK : plat::S_FALSE;
}

plat::HResult TEnumVariantCollection::Skip(uint32_t count) {
  return plat::SafeCall(plat::IEnumVARIANT::IID, [&] {
    int64_t total = Count();
    // The 64-bit sum cannot overflow, even for a cursor of 10 and a count of 4294967295. Skipping
    // past the end parks the cursor at the total.
    if (total >= int64_t(cursor_) + count) {
      cursor_ += static_cast<int32_t>(count);
      return plat::S_OK;
    }
    cursor_ = static_cast<int32_t>(total);
    return plat::S_FALSE;
  });
}

int32_t TEnumVariantCollection::Count() { return collection_ ? collection_->GetCount() : 0; }

plat::HResult TEnumVariantCollection::Reset() {
  cursor_ = 0;
  return plat::S_OK;
}

// The clone shares the collection and starts at the current cursor, but moves on independently
// afterwards.
plat::HResult TEnumVariantCollection::Clone(vx::Ref<plat::IEnumVARIANT>* clone) {
  return plat::SafeCall(
      plat::IEnumVARIANT::IID, [&] { *clone = vx::MakeRef<TEnumVariantCollection>(collection_, cursor_); }, clone);
}

}  // namespace oa
