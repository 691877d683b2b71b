// Collections of the automation objects and their variant enumerator.
//
// Every collection (INameValues, IPostParams, ISetCookies, ISummaryResults, ILogEntryGroup,
// ILogEntryGroups, the log) implements IVariantCollection beside its library interface; its _NewEnum
// returns a new TEnumVariantCollection over it. The enumerator asks the count anew at every step, so
// items added or removed while it runs are seen.
#pragma once

#include <cstdint>

#include "plat/automation/Dispatch.h"

namespace oa {

// In-process only (no IID, never reached through IDispatch); methods may throw.
struct IVariantCollection : virtual vx::IInterface {
  // The collection object's own identity.
  virtual vx::Ref<vx::IInterface> GetController() = 0;
  virtual int32_t GetCount() = 0;
  // The item at the zero-based index (converted to an integer) as a dispatch value; an index
  // outside 0 .. count-1 raises the list's index error.
  virtual vx::Variant GetItem(const vx::Variant& index) = 0;
};

class TEnumVariantCollection final : public vx::TInterfacedObject, public plat::IEnumVARIANT {
 public:
  // Holds the collection and its controller until released (a nil collection enumerates nothing).
  explicit TEnumVariantCollection(vx::Ref<IVariantCollection> collection, int32_t cursor = 0);

  // Copies items from the cursor while fewer than rgVar.size() were copied and the cursor is below the
  // current count; fetched (may be nullptr) receives how many. S_OK when rgVar was filled, else
  // S_FALSE. A failing item stops with its code (the items before it stay copied and counted).
  plat::HResult Next(std::span<vx::Variant> rgVar, uint32_t* fetched) override;
  // S_OK and the cursor moved when count >= cursor + count; else the cursor goes to the count, S_FALSE.
  plat::HResult Skip(uint32_t count) override;
  plat::HResult Reset() override;
  // A new enumerator over the same collection at the same cursor.
  plat::HResult Clone(vx::Ref<plat::IEnumVARIANT>* clone) override;

  int32_t Cursor() const { return cursor_; }

 private:
  int32_t Count();
  vx::Ref<IVariantCollection> collection_;
  vx::Ref<vx::IInterface> controller_;
  int32_t cursor_;
};

}  // namespace oa
