// The log object and its events.
#include "oa/Log.h"

#include "cv/CompareTools.h"
#include "cv/ViewManager.h"
#include "oa/Collections.h"
#include "oa/LogEntry.h"
#include "oa/OmbrixAuto.h"
#include "oa/Summary.h"
#include "vx/Format.h"
#include "vx/Trace.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"
#include "wi/Summary.h"

namespace oa {

namespace {

constexpr const char* kNoOwner = "The log has no capture automation object";
// This is a format string whose %d receives the record number or the filtered index that failed.
constexpr const char* kNoRecord = "No log entry at index %d";
constexpr const char* kForeignEntry = "The entry is not a log entry of this program";

// The records the grid shows, in display order: groups in their order, each group's rows in order.
void CollectShown(const cv::GridGroup& group, std::vector<int32_t>& out) {
  if (group.leaf) {
    out.insert(out.end(), group.records.begin(), group.records.end());
    return;
  }
  for (const auto& child : group.groups) CollectShown(*child, out);
}

}  // namespace

TLog::TLog(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid)
    : AutoSelf(lib, dispIid, IID_ILogEvents, Table()) {}

TLog::~TLog() = default;

const plat::BindingTable& TLog::Table() {
  static const auto table = plat::DispatchTable<TLog>()
                                .propget("Count", plat::Overload<int32_t*>(&TLog::GetCount))
                                .propget("Item", plat::Overload<int32_t, vx::Ref<ILogEntry>*>(&TLog::GetItem))
                                .propget("_NewEnum", &TLog::Get_NewEnum)
                                .propget("FilteredCount", &TLog::GetFilteredCount)
                                .method("ClearPersistentCookies", &TLog::ClearPersistentCookies)
                                .method("ClearCacheEntries", &TLog::ClearCacheEntries)
                                .propget("FilteredItem", &TLog::GetFilteredItem)
                                .propget("Summary", &TLog::GetSummary)
                                .propget("PageGroups", &TLog::GetPageGroups)
                                .propget("ProcessGroups", &TLog::GetProcessGroups)
                                .method("DeleteEntry", &TLog::DeleteEntry)
                                .method("DeleteCompleted", &TLog::DeleteCompleted);
  return table;
}

// Every path that reaches the view goes through here; an unset owner raises E_UNEXPECTED.
TOmbrixAuto& TLog::Owner() {
  if (!owner_) throw plat::EOleError(kNoOwner, plat::E_UNEXPECTED);
  return *owner_;
}

// This checks both the owner and its view. Other methods call Grid() only for these checks before
// they use Owner().GetView() directly, so the call must come first.
const cv::GridEngine& TLog::Grid() {
  IOmbrixView* view = Owner().GetView();
  if (!view) throw plat::EOleError("The automation object is not bound to a capture view", plat::E_UNEXPECTED);
  return view->Core().Engine();
}

// record is a record number of the view's core, not a filtered position. A record without a
// request raises DISP_E_BADINDEX naming it, and otherwise the owner supplies the log entry.
vx::Ref<ILogEntry> TLog::EntryAtRecord(int32_t record) {
  Grid();
  auto request = Owner().GetView()->Core().GetRequestAtRecord(record);
  if (!request) throw plat::EOleError(vx::Format(kNoRecord, record), plat::DISP_E_BADINDEX);
  return Owner().GetLogEntry(request);
}

// A position among the shown rows is mapped to its record number. The index is checked against
// ShownCount and then against the collected list as well, since the walk may yield fewer records.
// With shown records 3, 7, 1, index 2 gives record 1.
int32_t TLog::FilteredRecord(int32_t index) {
  const cv::GridEngine& grid = Grid();
  if (index < 0 || index >= grid.ShownCount()) throw plat::EOleError(vx::Format(kNoRecord, index), plat::DISP_E_BADINDEX);
  std::vector<int32_t> shown;
  shown.reserve(static_cast<size_t>(grid.ShownCount()));
  CollectShown(grid.Root(), shown);
  if (static_cast<size_t>(index) >= shown.size())
    throw plat::EOleError(vx::Format(kNoRecord, index), plat::DISP_E_BADINDEX);
  return shown[static_cast<size_t>(index)];
}

// ---- ILog ----------------------------------------------------------------------------------------

HResult TLog::GetCount(int32_t* count) {
  // Count is the number of all records, taken from the IVariantCollection GetCount, not the
  // filtered count.
  return plat::SafeCall(ILog::IID, [&] { *count = GetCount(); }, count);
}

HResult TLog::GetItem(int32_t index, vx::Ref<ILogEntry>* entry) {
  return plat::SafeCall(ILog::IID, [&] { *entry = EntryAtRecord(index); }, entry);
}

// The enumerator walks this log through IVariantCollection and asks the record count anew at each
// step.
HResult TLog::Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) {
  return plat::SafeCall(ILog::IID, [&] { *enumerator = NewCollectionEnumerator(this); }, enumerator);
}

HResult TLog::GetFilteredCount(int32_t* count) {
  return plat::SafeCall(ILog::IID, [&] { *count = Grid().ShownCount(); }, count);
}

// The visible requests are passed with nullptr and onlyNewer set. The number cleared is stored as
// int16_t.
HResult TLog::ClearPersistentCookies(int16_t* count) {
  return plat::SafeCall(
      ILog::IID,
      [&] {
        Grid();
        const auto requests = Owner().GetView()->Core().GetVisibleRequests();
        *count = static_cast<int16_t>(cv::ClearPersistentCookies(requests, nullptr, /*onlyNewer=*/true));
      },
      count);
}

HResult TLog::ClearCacheEntries(int32_t* count) {
  return plat::SafeCall(
      ILog::IID,
      [&] {
        Grid();
        *count = cv::DeleteCacheEntries(Owner().GetView()->Core().GetVisibleRequests());
      },
      count);
}

HResult TLog::GetFilteredItem(int32_t index, vx::Ref<ILogEntry>* entry) {
  return plat::SafeCall(ILog::IID, [&] { *entry = EntryAtRecord(FilteredRecord(index)); }, entry);
}

// The summary is built on the first call and kept in summary_, so later calls return the same
// object. A missing view or request summary raises E_UNEXPECTED.
HResult TLog::GetSummary(vx::Ref<ISummary>* summary) {
  return plat::SafeCall(
      ILog::IID,
      [&] {
        if (!summary_) {
          IOmbrixView* view = Owner().GetView();
          vx::Ref<wi::IwiSummaryInfo> all = view ? view->Manager().GetAllRequestsSummary() : nullptr;
          if (!all) throw plat::EOleError("The capture view has no request store", plat::E_UNEXPECTED);
          summary_ = NewSummary(all);
        }
        *summary = summary_;
      },
      summary);
}

// Each call returns a new groups object over this log, built from the page manager here and from
// the process manager below.
HResult TLog::GetPageGroups(vx::Ref<ILogEntryGroups>* groups) {
  return plat::SafeCall(ILog::IID, [&] { *groups = NewLogEntryGroups(this, wi::WebPageInfoMgr()); }, groups);
}

HResult TLog::GetProcessGroups(vx::Ref<ILogEntryGroups>* groups) {
  return plat::SafeCall(ILog::IID, [&] { *groups = NewLogEntryGroups(this, wi::ProcessInfoMgr()); }, groups);
}

// The entry must expose ILogEntryHelper and carry a request, or E_INVALIDARG is raised. deleted
// receives the manager's result of removing that request.
HResult TLog::DeleteEntry(ILogEntry* entry, bool* deleted) {
  return plat::SafeCall(
      ILog::IID,
      [&] {
        auto helper = vx::Query<ILogEntryHelper>(entry);
        if (!helper) throw plat::EOleError(kForeignEntry, plat::E_INVALIDARG);
        auto request = helper->GetWiRequest();
        if (!request) throw plat::EOleError(kForeignEntry, plat::E_INVALIDARG);
        Grid();
        *deleted = Owner().GetView()->Manager().RemoveRequestAndRefresh(request);
      },
      deleted);
}

// Completed requests are removed through the view's manager; nothing is returned besides the
// HResult.
HResult TLog::DeleteCompleted() {
  return plat::SafeCall(ILog::IID, [&] {
    Grid();
    Owner().GetView()->Manager().RemoveCompletedRequests();
  });
}

// ---- IVariantCollection --------------------------------------------------------------------------

vx::Ref<vx::IInterface> TLog::GetController() { return vx::Ref<vx::IInterface>(static_cast<ILog*>(this)); }

int32_t TLog::GetCount() { return Grid().RecordCount(); }

// The index variant is converted to int32 and used as a record number, and the entry is returned
// wrapped as a dispatch value.
vx::Variant TLog::GetItem(const vx::Variant& index) {
  return vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(EntryAtRecord(vx::VarToInt32(index)).get())});
}

// ---- Events --------------------------------------------------------------------------------------

void TLog::DoNewEntry(const vx::Ref<wi::IwiRequest>& request, bool& discard) {
  // The snapshot is taken once, so sinks that connect or leave during the loop do not change this
  // delivery.
  const SinkList sinks = GetEventSinks();
  if (sinks->empty() || !owner_) return;  // no client: no entry is made
  for (const auto& sink : *sinks) {
    if (!owner_) return;  // the automation object went while a sink ran
    try {
      // The entry is fetched anew for each sink, because a sink may have removed the owner or the
      // entry.
      vx::Ref<ILogEntry> entry = owner_->GetLogEntry(request);
      // discard is passed by reference, starting with the caller's current value.
      vx::Variant discardIt(discard);
      plat::DispArg args[] = {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(entry.get())}),
                              plat::DispArg::ByRef(discardIt)};
      plat::FireEventOnSink(sink.get(), EventIid(), kDispIdOnNewEntry, args);
      // The first sink that sets the argument true marks the request discarded and has its log
      // entry removed, and later sinks are not called.
      if (vx::VarToBool(discardIt)) {
        discard = true;
        if (owner_) owner_->RemoveLogEntry(request);
        return;  // the discarding sink's decision is final
      }
    } catch (...) {
      // A broken or vanished client ends this event; the request keeps its row and the flush goes on.
      vx::TraceException("TLog.DoNewEntry");
      return;
    }
  }
}

// This delivers the event as DoNewEntry does, with the entry as the only argument and no discard.
// An exception from any sink is traced and stops delivery to the sinks after it.
void TLog::DoUpdateEntry(const vx::Ref<wi::IwiRequest>& request) {
  const SinkList sinks = GetEventSinks();
  if (sinks->empty() || !owner_) return;
  for (const auto& sink : *sinks) {
    if (!owner_) return;  // the automation object went while a sink ran
    try {
      vx::Ref<ILogEntry> entry = owner_->GetLogEntry(request);
      plat::DispArg args[] = {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(entry.get())})};
      plat::FireEventOnSink(sink.get(), EventIid(), kDispIdOnUpdateEntry, args);
    } catch (...) {
      vx::TraceException("TLog.DoUpdateEntry");
      return;
    }
  }
}

}  // namespace oa
