// Summaries and entry groups.
#include "oa/Summary.h"

#include <algorithm>

#include "cv/HttpView.h"
#include "oa/Log.h"
#include "oa/OmbrixAuto.h"
#include "oa/OmbrixView.h"
#include "vx/HashMap.h"
#include "vx/SysUtil.h"
#include "wi/OmbrixType.h"
#include "wi/Request.h"
#include "wi/ValueTexts.h"

namespace oa {

// ---- TSummary ------------------------------------------------------------------------------------

TSummary::TSummary(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid) : AutoSelf(lib, dispIid, Table()) {}

// Built once, on the first call, as a function-local static, and then shared by every TSummary.
// The constructor passes it to AutoSelf, so the names here are the ones late-bound callers
// resolve. Only property reads are bound.
const plat::BindingTable& TSummary::Table() {
  static const auto table = plat::DispatchTable<TSummary>()
                                .propget("ElapsedTime", &TSummary::GetElapsedTime)
                                .propget("BytesReceived", &TSummary::GetBytesReceived)
                                .propget("BytesSent", &TSummary::GetBytesSent)
                                .propget("CompressionSaving", &TSummary::GetCompressionSaving)
                                .propget("RoundTrips", &TSummary::GetRoundTrips)
                                .propget("DNSLookups", &TSummary::GetDNSLookups)
                                .propget("TCPConnects", &TSummary::GetTCPConnects)
                                .propget("StatusCodes", &TSummary::GetStatusCodes)
                                .propget("Errors", &TSummary::GetErrors);
  return table;
}

// Every summary getter goes through Read. The lookup runs inside SafeCall under ISummary::IID, so
// the E_UNEXPECTED thrown below, or anything read throws, is reported through the returned HResult
// rather than escaping to the script host.
template <class V, class F>
HResult TSummary::Read(V* out, F&& read) {
  return plat::SafeCall(
      ISummary::IID,
      [&] {
        // info_ is supplied by SetSummaryInfo in NewSummary. If it was never given a summary (a
        // null Ref), every property read fails the same way.
        if (!info_) throw plat::EOleError("The summary is not set", plat::E_UNEXPECTED);
        *out = read(*info_);
      },
      out);
}

// The static_cast fits the value into the script's 32-bit property. A value outside int32_t's
// range does not survive the cast.
HResult TSummary::GetElapsedTime(int32_t* v) {
  return Read(v, [](wi::IwiSummaryInfo& s) { return static_cast<int32_t>(s.GetElapsed()); });
}
HResult TSummary::GetBytesReceived(int32_t* v) {
  return Read(v, [](wi::IwiSummaryInfo& s) { return static_cast<int32_t>(s.GetBytesReceived()); });
}
HResult TSummary::GetBytesSent(int32_t* v) {
  return Read(v, [](wi::IwiSummaryInfo& s) { return static_cast<int32_t>(s.GetBytesSent()); });
}
HResult TSummary::GetCompressionSaving(int32_t* v) {
  return Read(v, [](wi::IwiSummaryInfo& s) {
    // The saving is the decompressed size minus the length actually read. For example, 10000
    // decompressed bytes read as 2500 give 7500. The subtraction happens in the getters' own type,
    // before the cast.
    return static_cast<int32_t>(s.GetDecompressSize() - s.GetContentReadLength());
  });
}
// These three getters are returned as they are, with no cast.
HResult TSummary::GetRoundTrips(int32_t* v) { return Read(v, [](wi::IwiSummaryInfo& s) { return s.GetRoundTrips(); }); }
HResult TSummary::GetDNSLookups(int32_t* v) { return Read(v, [](wi::IwiSummaryInfo& s) { return s.GetDNSLookups(); }); }
HResult TSummary::GetTCPConnects(int32_t* v) {
  return Read(v, [](wi::IwiSummaryInfo& s) { return s.GetTCPConnects(); });
}

namespace {

// A null map still yields a collection object, empty rather than null, so callers can read it
// without a null check. The result is exposed through the Helper base, as every factory in this
// file does.
vx::Ref<ISummaryResults> ResultsOf(const vx::Ref<vx::IIntfMap>& map) {
  auto results = CreateAutoIntfObject<TSummaryResults>(ISummaryResults::IID);
  if (map) results->LoadFromMap(*map);
  return vx::Ref<ISummaryResults>(static_cast<ISummaryResultsHelper*>(results.get()));
}

}  // namespace

// Each read builds a new collection from the current map, so two reads of StatusCodes return two
// distinct objects.
HResult TSummary::GetStatusCodes(vx::Ref<ISummaryResults>* v) {
  return Read(v, [](wi::IwiSummaryInfo& s) { return ResultsOf(s.GetStatusCodes()); });
}
HResult TSummary::GetErrors(vx::Ref<ISummaryResults>* v) {
  return Read(v, [](wi::IwiSummaryInfo& s) { return ResultsOf(s.GetErrors()); });
}

// info may be null. The summary is still created, and its reads then fail with E_UNEXPECTED.
vx::Ref<ISummary> NewSummary(vx::Ref<wi::IwiSummaryInfo> info) {
  auto summary = CreateAutoIntfObject<TSummary>(ISummary::IID);
  summary->SetSummaryInfo(std::move(info));
  return vx::Ref<ISummary>(static_cast<ISummaryHelper*>(summary.get()));
}

// ---- Results -------------------------------------------------------------------------------------

TSummaryResult::TSummaryResult(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, vx::WideString code,
                               vx::WideString description, int32_t count)
    : AutoSelf(lib, dispIid, Table()), code_(std::move(code)), description_(std::move(description)), count_(count) {}

const plat::BindingTable& TSummaryResult::Table() {
  static const auto table = plat::DispatchTable<TSummaryResult>()
                                .propget("Code", &TSummaryResult::GetCode)
                                .propget("Description", &TSummaryResult::GetDescription)
                                .propget("Count", &TSummaryResult::GetCount);
  return table;
}

// These three getters copy values fixed at construction, so a result is a snapshot that later
// changes to the map do not reach.
HResult TSummaryResult::GetCode(vx::WideString* v) {
  return plat::SafeCall(ISummaryResult::IID, [&] { *v = code_; }, v);
}
HResult TSummaryResult::GetDescription(vx::WideString* v) {
  return plat::SafeCall(ISummaryResult::IID, [&] { *v = description_; }, v);
}
HResult TSummaryResult::GetCount(int32_t* v) {
  return plat::SafeCall(ISummaryResult::IID, [&] { *v = count_; }, v);
}

// Clearing first makes a second load replace the items rather than add to them. The keys are
// sorted as strings, so "1000" comes before "200". A value that does not query to IwiSummaryResult
// is skipped, so the item count can be lower than the key count.
void TSummaryResults::LoadFromMap(vx::IIntfMap& map) {
  items_.clear();
  std::vector<std::string> keys = map.GetStringKeys();
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    auto row = vx::Query<wi::IwiSummaryResult>(map.GetValue(vx::Variant(key)));
    if (!row) continue;
    Append(CreateAutoIntfObject<TSummaryResult>(ISummaryResult::IID, vx::W(row->GetKey()),
                                                vx::W(row->GetDescription()), row->GetCount()));
  }
}

// ---- Groups --------------------------------------------------------------------------------------

TLogEntryGroup::TLogEntryGroup(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, TLog* log)
    : AutoSelf(lib, dispIid, Table()), log_(log) {}

// Overload picks the HResult-returning GetCount and GetItem, because the class also has the
// IVariantCollection overloads used by the enumerator.
const plat::BindingTable& TLogEntryGroup::Table() {
  static const auto table =
      plat::DispatchTable<TLogEntryGroup>()
          .propget("Count", plat::Overload<int32_t*>(&TLogEntryGroup::GetCount))
          .propget("Item", plat::Overload<int32_t, vx::Ref<ILogEntry>*>(&TLogEntryGroup::GetItem))
          .propget("_NewEnum", &TLogEntryGroup::Get_NewEnum)
          .propget("Summary", &TLogEntryGroup::GetSummary)
          .propget("Name", &TLogEntryGroup::GetName)
          .propget("StartOffsetText", &TLogEntryGroup::GetStartOffsetText)
          .propget("StartOffset", &TLogEntryGroup::GetStartOffset)
          .propget("StartTime", &TLogEntryGroup::GetStartTime);
  return table;
}

// group_ is set by SetGroupInfo in TLogEntryGroups::GroupAt. Throwing here works because each
// caller runs inside SafeCall.
wi::IwiRequestGroupInfo& TLogEntryGroup::Group() {
  if (!group_) throw plat::EOleError("The group is not set", plat::E_UNEXPECTED);
  return *group_;
}

// The bounds check comes first. With a group of 3, index 3 or -1 raises the list index error. Only
// then is the log's owner asked to turn the group's item into an entry object.
vx::Ref<ILogEntry> TLogEntryGroup::EntryAt(int32_t index) {
  wi::IwiRequestGroupInfo& group = Group();
  if (index < 0 || index >= group.GetCount()) RaiseListIndexError(index);
  if (!log_ || !log_->GetOwner()) throw plat::EOleError("The group's log is gone", plat::E_UNEXPECTED);
  return log_->GetOwner()->GetLogEntry(group.GetItem(index));
}

// Measures the group's start relative to the capture's start, in milliseconds.
uint32_t TLogEntryGroup::StartOffsetMs() {
  // The capture's start is that of the store the log's view shows (0 once the view is gone).
  TOmbrixAuto* owner = log_ ? log_->GetOwner() : nullptr;
  IOmbrixView* view = owner ? owner->GetView() : nullptr;
  wi::IwiRequestMgr* store = view ? view->Core().Setup().store.get() : nullptr;
  const uint32_t captureStart = store ? store->GetStartTick() : 0;
  // For example, a capture starting at tick 4294967000 and a group at tick 296, after the counter
  // wrapped, give 592. With no store, captureStart is 0 and the result is the group's raw tick.
  return Group().GetTimeStart() - captureStart;  // unsigned: a wrapped tick counter is absorbed
}

HResult TLogEntryGroup::GetCount(int32_t* count) {
  return plat::SafeCall(ILogEntryGroup::IID, [&] { *count = GetCount(); }, count);
}
HResult TLogEntryGroup::GetItem(int32_t index, vx::Ref<ILogEntry>* entry) {
  return plat::SafeCall(ILogEntryGroup::IID, [&] { *entry = EntryAt(index); }, entry);
}
HResult TLogEntryGroup::Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) {
  return plat::SafeCall(ILogEntryGroup::IID, [&] { *enumerator = NewCollectionEnumerator(this); }, enumerator);
}
HResult TLogEntryGroup::GetSummary(vx::Ref<ISummary>* summary) {
  return plat::SafeCall(
      ILogEntryGroup::IID,
      [&] {
        // The summary is created on the first read and cached, so later reads return the same
        // object. It wraps the group itself as its summary info. If the group is unset, Group()
        // throws before anything is cached.
        if (!summary_) summary_ = NewSummary(vx::Ref<wi::IwiSummaryInfo>(&Group()));
        *summary = summary_;
      },
      summary);
}
HResult TLogEntryGroup::GetName(vx::WideString* v) {
  return plat::SafeCall(ILogEntryGroup::IID, [&] { *v = vx::W(Group().GetName()); }, v);
}
HResult TLogEntryGroup::GetStartOffsetText(vx::WideString* v) {
  return plat::SafeCall(
      ILogEntryGroup::IID, [&] { *v = vx::W(wi::FormatElapsedTime(StartOffsetMs(), /*relative=*/false)); }, v);
}
// Milliseconds become seconds, so 1500 becomes 1.5.
HResult TLogEntryGroup::GetStartOffset(double* v) {
  return plat::SafeCall(ILogEntryGroup::IID, [&] { *v = StartOffsetMs() / 1000.0; }, v);
}
HResult TLogEntryGroup::GetStartTime(vx::DateTime* v) {
  // The raw tick is converted here, not the offset, so this value does not depend on the capture's
  // start.
  return plat::SafeCall(ILogEntryGroup::IID, [&] { *v = vx::TickCountToDateTime(Group().GetTimeStart()); }, v);
}

// The enumerator stores this controller when it is built. It is the ILogEntryGroup face of the
// same object.
vx::Ref<vx::IInterface> TLogEntryGroup::GetController() {
  return vx::Ref<vx::IInterface>(static_cast<ILogEntryGroup*>(this));
}
int32_t TLogEntryGroup::GetCount() { return Group().GetCount(); }
// The enumerator's path: the variant index is converted to int32_t and checked by EntryAt, and the
// entry comes back wrapped as a dispatch value.
vx::Variant TLogEntryGroup::GetItem(const vx::Variant& index) {
  return vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(EntryAt(vx::VarToInt32(index)).get())});
}

TLogEntryGroups::TLogEntryGroups(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, TLog* log)
    : AutoSelf(lib, dispIid, Table()), log_(log) {}

const plat::BindingTable& TLogEntryGroups::Table() {
  static const auto table =
      plat::DispatchTable<TLogEntryGroups>()
          .propget("Count", plat::Overload<int32_t*>(&TLogEntryGroups::GetCount))
          .propget("Item", plat::Overload<int32_t, vx::Ref<ILogEntryGroup>*>(&TLogEntryGroups::GetItem))
          .propget("_NewEnum", &TLogEntryGroups::Get_NewEnum);
  return table;
}

// Each call makes a new group wrapper. Two reads of Item(0) therefore do not share an object or
// its cached Summary.
vx::Ref<ILogEntryGroup> TLogEntryGroups::GroupAt(int32_t index) {
  if (index < 0 || index >= GetCount()) RaiseListIndexError(index);
  auto group = CreateAutoIntfObject<TLogEntryGroup>(ILogEntryGroup::IID, log_ ? log_->GetObject() : nullptr);
  group->SetGroupInfo(manager_.item(index));
  return vx::Ref<ILogEntryGroup>(static_cast<ILogEntryGroupHelper*>(group.get()));
}

HResult TLogEntryGroups::GetCount(int32_t* count) {
  return plat::SafeCall(ILogEntryGroups::IID, [&] { *count = GetCount(); }, count);
}
HResult TLogEntryGroups::GetItem(int32_t index, vx::Ref<ILogEntryGroup>* group) {
  return plat::SafeCall(ILogEntryGroups::IID, [&] { *group = GroupAt(index); }, group);
}
HResult TLogEntryGroups::Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) {
  return plat::SafeCall(ILogEntryGroups::IID, [&] { *enumerator = NewCollectionEnumerator(this); }, enumerator);
}

vx::Ref<vx::IInterface> TLogEntryGroups::GetController() {
  return vx::Ref<vx::IInterface>(static_cast<ILogEntryGroups*>(this));
}
// A source with no count function, which is what a null manager produces, reports 0. Every index
// then fails the bounds check and item is never called.
int32_t TLogEntryGroups::GetCount() { return manager_.count ? manager_.count() : 0; }
vx::Variant TLogEntryGroups::GetItem(const vx::Variant& index) {
  return vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(GroupAt(vx::VarToInt32(index)).get())});
}

namespace {

vx::Ref<ILogEntryGroups> MakeGroups(TLog* log, GroupSource source) {
  auto groups = CreateAutoIntfObject<TLogEntryGroups>(ILogEntryGroups::IID, log);
  groups->SetGroupManager(std::move(source));
  return vx::Ref<ILogEntryGroups>(static_cast<ILogEntryGroupsHelper*>(groups.get()));
}

}  // namespace

// The lambdas capture pages by value, so the collection holds its own reference to the manager.
// When pages is null, both functions stay empty.
vx::Ref<ILogEntryGroups> NewLogEntryGroups(TLog* log, vx::Ref<wi::IwiWebPageInfoMgr> pages) {
  GroupSource source;
  if (pages) {
    source.count = [pages] { return pages->GetCount(); };
    // A page item is handed on as group info through its raw pointer, wrapped in a new Ref.
    source.item = [pages](int32_t i) { return vx::Ref<wi::IwiRequestGroupInfo>(pages->GetItem(i).get()); };
  }
  return MakeGroups(log, std::move(source));
}

vx::Ref<ILogEntryGroups> NewLogEntryGroups(TLog* log, vx::Ref<wi::IwiProcessInfoMgr> processes) {
  GroupSource source;
  if (processes) {
    source.count = [processes] { return processes->GetCount(); };
    // Process items are already group info and are returned unchanged.
    source.item = [processes](int32_t i) { return processes->GetItem(i); };
  }
  return MakeGroups(log, std::move(source));
}

}  // namespace oa
