// Summaries and entry groups: the figures of a set of requests (all of them, one page, one process)
// with their status and error breakdowns, and the groups of requests by web page and by process.
// The figures come from the traffic model at every call; breakdowns and groups are new objects per
// call.
#pragma once

#include <functional>

#include "oa/Collections.h"
#include "oa/Log.h"
#include "oa/OmbrixInterfaces.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"

namespace vx {
struct IIntfMap;
}

namespace oa {

class TLog;
class TSummary;
class TSummaryResult;
class TSummaryResults;
class TLogEntryGroup;
class TLogEntryGroups;

struct ISummaryHelper : virtual ISummary {
  VX_IID("{9B1EE48C-DD8F-4CA8-98EC-6BF6EF30E679}");
  virtual TSummary* GetObject() = 0;
  virtual vx::Ref<wi::IwiSummaryInfo> GetSummaryInfo() = 0;
  virtual void SetSummaryInfo(vx::Ref<wi::IwiSummaryInfo> info) = 0;
};
struct ISummaryResultHelper : virtual ISummaryResult {
  VX_IID("{7C89F6AE-29ED-405B-BA7F-EB9F73E8E569}");
  virtual TSummaryResult* GetObject() = 0;
};
struct ISummaryResultsHelper : virtual ISummaryResults {
  VX_IID("{458A8408-49FA-447D-86B2-3E5D471E7F4B}");
  virtual TSummaryResults* GetObject() = 0;
  virtual void LoadFromMap(vx::IIntfMap& map) = 0;
};
struct ILogEntryGroupHelper : virtual ILogEntryGroup {
  VX_IID("{C80C0005-6F07-426D-B0C6-085479A756BC}");
  virtual TLogEntryGroup* GetObject() = 0;
  virtual vx::Ref<wi::IwiRequestGroupInfo> GetGroupInfo() = 0;
  virtual void SetGroupInfo(vx::Ref<wi::IwiRequestGroupInfo> group) = 0;
};

// The groups a collection walks: the web-page manager or the process manager.
struct GroupSource {
  std::function<int32_t()> count;
  std::function<vx::Ref<wi::IwiRequestGroupInfo>(int32_t index)> item;
};

struct ILogEntryGroupsHelper : virtual ILogEntryGroups {
  VX_IID("{05722598-3310-4B09-9496-450410046FA3}");
  virtual TLogEntryGroups* GetObject() = 0;
  virtual void SetGroupManager(GroupSource manager) = 0;
};

class TSummary final : public AutoSelf<TSummary, THTTPAutoIntfObject>, public ISummaryHelper {
 public:
  TSummary(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid);
  static const plat::BindingTable& Table();
  HResult GetElapsedTime(int32_t* value) override;
  HResult GetBytesReceived(int32_t* value) override;
  HResult GetBytesSent(int32_t* value) override;
  HResult GetCompressionSaving(int32_t* value) override;
  HResult GetRoundTrips(int32_t* value) override;
  HResult GetDNSLookups(int32_t* value) override;
  HResult GetTCPConnects(int32_t* value) override;
  HResult GetStatusCodes(vx::Ref<ISummaryResults>* value) override;
  HResult GetErrors(vx::Ref<ISummaryResults>* value) override;
  TSummary* GetObject() override { return this; }
  vx::Ref<wi::IwiSummaryInfo> GetSummaryInfo() override { return info_; }
  void SetSummaryInfo(vx::Ref<wi::IwiSummaryInfo> info) override { info_ = std::move(info); }

 private:
  template <class V, class F>
  HResult Read(V* out, F&& read);
  vx::Ref<wi::IwiSummaryInfo> info_;
};

class TSummaryResult final : public AutoSelf<TSummaryResult, THTTPAutoIntfObject>, public ISummaryResultHelper {
 public:
  TSummaryResult(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, vx::WideString code,
                 vx::WideString description, int32_t count);
  static const plat::BindingTable& Table();
  HResult GetCode(vx::WideString* value) override;
  HResult GetDescription(vx::WideString* value) override;
  HResult GetCount(int32_t* value) override;
  TSummaryResult* GetObject() override { return this; }

 private:
  vx::WideString code_, description_;
  int32_t count_;
};

class TSummaryResults final : public TItemCollection<TSummaryResults, ISummaryResults, ISummaryResult>,
                              public ISummaryResultsHelper {
 public:
  using TItemCollection::TItemCollection;
  TSummaryResults* GetObject() override { return this; }
  // One result per row of the map (IwiSummaryResult values), keys in ascending order.
  void LoadFromMap(vx::IIntfMap& map) override;
};

class TLogEntryGroup final : public AutoSelf<TLogEntryGroup, THTTPAutoIntfObject>,
                             public ILogEntryGroupHelper,
                             public IVariantCollection {
 public:
  TLogEntryGroup(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, TLog* log);
  static const plat::BindingTable& Table();
  HResult GetCount(int32_t* count) override;
  HResult GetItem(int32_t index, vx::Ref<ILogEntry>* entry) override;
  HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) override;
  HResult GetSummary(vx::Ref<ISummary>* summary) override;
  HResult GetName(vx::WideString* value) override;
  HResult GetStartOffsetText(vx::WideString* value) override;
  HResult GetStartOffset(double* value) override;
  HResult GetStartTime(vx::DateTime* value) override;
  TLogEntryGroup* GetObject() override { return this; }
  vx::Ref<wi::IwiRequestGroupInfo> GetGroupInfo() override { return group_; }
  void SetGroupInfo(vx::Ref<wi::IwiRequestGroupInfo> group) override { group_ = std::move(group); }

  vx::Ref<vx::IInterface> GetController() override;
  int32_t GetCount() override;
  vx::Variant GetItem(const vx::Variant& index) override;

 private:
  wi::IwiRequestGroupInfo& Group();
  vx::Ref<ILogEntry> EntryAt(int32_t index);
  // Milliseconds from the capture's start tick to the group's start, in unsigned 32-bit arithmetic.
  uint32_t StartOffsetMs();

  vx::Ref<ISummary> summary_;
  vx::Ref<wi::IwiRequestGroupInfo> group_;
  vx::Ref<ILogHelper> log_;  // counted: a collection kept by a client outlives nothing it needs
};

class TLogEntryGroups final : public AutoSelf<TLogEntryGroups, THTTPAutoIntfObject>,
                              public ILogEntryGroupsHelper,
                              public IVariantCollection {
 public:
  TLogEntryGroups(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, TLog* log);
  static const plat::BindingTable& Table();
  HResult GetCount(int32_t* count) override;
  HResult GetItem(int32_t index, vx::Ref<ILogEntryGroup>* group) override;
  HResult Get_NewEnum(vx::Ref<vx::IInterface>* enumerator) override;
  TLogEntryGroups* GetObject() override { return this; }
  void SetGroupManager(GroupSource manager) override { manager_ = std::move(manager); }

  vx::Ref<vx::IInterface> GetController() override;
  int32_t GetCount() override;
  vx::Variant GetItem(const vx::Variant& index) override;

 private:
  vx::Ref<ILogEntryGroup> GroupAt(int32_t index);
  GroupSource manager_;
  vx::Ref<ILogHelper> log_;  // counted: a collection kept by a client outlives nothing it needs
};

// A summary wrapper over info.
vx::Ref<ISummary> NewSummary(vx::Ref<wi::IwiSummaryInfo> info);
// A new group collection of the log over the page or the process manager (an absent manager has no
// groups).
vx::Ref<ILogEntryGroups> NewLogEntryGroups(TLog* log, vx::Ref<wi::IwiWebPageInfoMgr> pages);
vx::Ref<ILogEntryGroups> NewLogEntryGroups(TLog* log, vx::Ref<wi::IwiProcessInfoMgr> processes);

}  // namespace oa
