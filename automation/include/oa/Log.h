// The log: the captured requests of one capture view as a collection of log entries (record order
// and the grid's filtered order), the summary, the page and process groups, bulk cookie, cache and
// removal operations, and the model's events.
//
// Events (ILogEvents, dispatch-only): OnNewEntry(Entry, var DiscardIt) before a request becomes a grid
// row, fired sink by sink in connection order and stopped by the first sink that discards it (the
// request then never gets a row and leaves the store); OnUpdateEntry(Entry) for every refresh of a
// shown request, to every sink. A sink that fails (does not answer the event interface, or its
// Invoke fails) is traced and the firing of that event stops there; the failure never reaches the
// view's flush, so one broken client cannot stop the grid. Without sinks no entry is made.
#pragma once

#include "oa/AutoObjects.h"
#include "oa/OmbrixInterfaces.h"
#include "oa/VariantCollection.h"

namespace cv {
class GridEngine;
}
namespace wi {
struct IwiRequest;
}

namespace oa {

class TLog;
class TOmbrixAuto;

struct ILogHelper : virtual ILog {
  VX_IID("{8F69893E-DD61-4F49-BEF9-23310F72996F}");
  virtual TLog* GetObject() = 0;
  virtual TOmbrixAuto* GetOwner() = 0;
  virtual void SetOwner(TOmbrixAuto* owner) = 0;
};

class TLog final : public AutoSelf<TLog, THTTPAutoIntfEventObject>, public ILogHelper, public IVariantCollection {
 public:
  TLog(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid);
  ~TLog() override;
  static const plat::BindingTable& Table();

  // ---- ILog ----
  HResult GetCount(int32_t* count) override;
  HResult GetItem(int32_t index, vx::Ref<ILogEntry>* entry) override;
  HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) override;
  HResult GetFilteredCount(int32_t* count) override;
  HResult ClearPersistentCookies(int16_t* count) override;
  HResult ClearCacheEntries(int32_t* count) override;
  HResult GetFilteredItem(int32_t index, vx::Ref<ILogEntry>* entry) override;
  HResult GetSummary(vx::Ref<ISummary>* summary) override;
  HResult GetPageGroups(vx::Ref<ILogEntryGroups>* groups) override;
  HResult GetProcessGroups(vx::Ref<ILogEntryGroups>* groups) override;
  HResult DeleteEntry(ILogEntry* entry, bool* deleted) override;
  HResult DeleteCompleted() override;

  // ---- ILogHelper ----
  TLog* GetObject() override { return this; }
  TOmbrixAuto* GetOwner() override { return owner_; }
  void SetOwner(TOmbrixAuto* owner) override { owner_ = owner; }

  // ---- IVariantCollection (record order) ----
  vx::Ref<vx::IInterface> GetController() override;
  int32_t GetCount() override;
  vx::Variant GetItem(const vx::Variant& index) override;

  // ---- The view's request events ----
  void DoNewEntry(const vx::Ref<wi::IwiRequest>& request, bool& discard);
  void DoUpdateEntry(const vx::Ref<wi::IwiRequest>& request);

  // The entry of the grid record (record order); raises for a record without a known request.
  vx::Ref<ILogEntry> EntryAtRecord(int32_t record);
  // The record of the index-th row the grid shows (filter applied, current sort and grouping).
  int32_t FilteredRecord(int32_t index);

 private:
  TOmbrixAuto& Owner();
  const cv::GridEngine& Grid();

  TOmbrixAuto* owner_ = nullptr;  // not counted
  vx::Ref<ISummary> summary_;
};

}  // namespace oa
