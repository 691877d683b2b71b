#include "wi/RequestGroups.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "SummaryImpl.h"
#include "vx/CaseFold.h"
#include "wi/Request.h"

namespace wi {

using namespace vx;

namespace {

// A group: the summary over its own thread-safe map, plus the requests in the order they came.
// Lock order: a group never calls a request or a manager while it holds mu_, so a request (whose
// page title asks the page manager) and a manager (which asks its groups) may hold theirs while
// calling in.
template <class Iface>
class TwiRequestGroupIMPL : public TwiSummaryInfoIMPL, public virtual Iface {
 public:
  TwiRequestGroupIMPL() : TwiSummaryInfoIMPL(NewIntfHashMap(dupError, tsThreadSafe)) {}

  void Add(const Ref<IwiRequest>& request) override {
    TwiSummaryInfoIMPL::Add(request);
    std::lock_guard g(mu_);
    if (members_.insert(IdentityOf(request.get())).second) items_.push_back(request);
  }
  void Remove(const Ref<IwiRequest>& request) override {
    TwiSummaryInfoIMPL::Remove(request);
    std::lock_guard g(mu_);
    if (members_.erase(IdentityOf(request.get())) == 0) return;
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (SameIdentity(*it, request)) {
        items_.erase(it);
        break;
      }
  }
  void Clear() override {
    TwiSummaryInfoIMPL::Clear();
    std::lock_guard g(mu_);
    items_.clear();
    members_.clear();
  }
  int32_t GetCount() override {
    std::lock_guard g(mu_);
    return static_cast<int32_t>(items_.size());
  }
  Ref<IwiRequest> GetItem(int32_t index) override {
    std::lock_guard g(mu_);
    ValidateIndex(index, static_cast<int64_t>(items_.size()), "wiWebPageInfo.TwiRequestGroupIMPL.GetItem", "Index");
    return items_[static_cast<size_t>(index)];
  }
  std::string GetName() override {
    std::lock_guard g(mu_);
    return name_;
  }
  void SetName(const std::string& value) override {
    std::lock_guard g(mu_);
    name_ = value;
  }

 private:
  std::mutex mu_;
  std::vector<Ref<IwiRequest>> items_;
  std::unordered_set<IInterface*> members_;  // identities of items_, for the duplicate check
  std::string name_;
};

class TwiWebPageInfoIMPL : public TwiRequestGroupIMPL<IwiWebPageInfo> {
 public:
  int32_t GetPageID() override { return pageId_; }
  void SetPageID(int32_t value) override { pageId_ = value; }

 private:
  std::atomic<int32_t> pageId_{0};
};

// A process's group: the requests one captured process made.
class TwiProcessInfoIMPL final : public TwiRequestGroupIMPL<IwiRequestGroupInfo> {};

// Pages in creation order beside a map from page id to page (duplicates raise). The lock makes the
// manager safe to ask from any thread (a request's page title asks it while a log is written).
class TwiWebPageInfoMgrIMPL : public TInterfacedObject, public virtual IwiWebPageInfoMgr {
 public:
  void Clear() override {
    std::lock_guard g(mu_);
    pages_.clear();
    map_->Clear();
  }
  int32_t GetCount() override {
    std::lock_guard g(mu_);
    for (size_t i = pages_.size(); i-- > 0;)
      if (pages_[i]->GetCount() == 0) {
        map_->Remove(Variant(pages_[i]->GetPageID()));
        pages_.erase(pages_.begin() + static_cast<ptrdiff_t>(i));
      }
    return static_cast<int32_t>(pages_.size());
  }
  Ref<IwiRequestGroupInfo> Find(const Variant& pageId) override {
    std::lock_guard g(mu_);
    return Query<IwiRequestGroupInfo>(map_->Lookup(pageId));
  }
  bool Contains(const Variant& pageId) override {
    std::lock_guard g(mu_);
    return map_->Lookup(pageId) != nullptr;
  }
  Ref<IwiRequestGroupInfo> Add(const Variant& pageId) override { return AddPage(pageId); }
  Ref<IwiWebPageInfo> GetItem(int32_t index) override {
    std::lock_guard g(mu_);
    ValidateIndex(index, static_cast<int64_t>(pages_.size()), "wiWebPageInfo.TwiWebPageInfoMgrIMPL.GetItem", "Index");
    return pages_[static_cast<size_t>(index)];
  }
  Ref<IwiWebPageInfo> NewPage(const std::string& url) override {
    auto page = AddPage(Variant(static_cast<uint32_t>(NewWebPageID())));
    page->SetName(url);
    return page;
  }
  void SetPageTitle(int32_t pageId, const std::string& title) override {
    if (auto page = Find(Variant(pageId))) page->SetName(title);
  }

 private:
  Ref<IwiWebPageInfo> AddPage(const Variant& pageId) {
    auto page = MakeRef<TwiWebPageInfoIMPL>();
    page->SetPageID(static_cast<int32_t>(static_cast<uint32_t>(VarToInt64(pageId))));
    std::lock_guard g(mu_);
    map_->Add(pageId, page);  // raises for an id already present
    pages_.push_back(page);
    return page;
  }

  std::mutex mu_;
  std::vector<Ref<IwiWebPageInfo>> pages_;
  const Ref<IIntfMap> map_ = NewIntfHashMap(dupError, tsNotThreadSafe);
};

// Groups in creation order beside a map from name to group (duplicates raise, letter case counts)
// and an index of the first position of each name without letter case, for IndexOfName.
class TwiProcessInfoMgrIMPL : public TInterfacedObject, public virtual IwiProcessInfoMgr {
 public:
  void Clear() override {
    std::lock_guard g(mu_);
    groups_.clear();
    firstIndex_.clear();
    map_->Clear();
  }
  int32_t GetCount() override {
    std::lock_guard g(mu_);
    return map_->GetCount();
  }
  Ref<IwiRequestGroupInfo> Find(const Variant& key) override {
    std::lock_guard g(mu_);
    return Query<IwiRequestGroupInfo>(map_->Lookup(key));
  }
  bool Contains(const Variant& key) override {
    std::lock_guard g(mu_);
    return map_->Lookup(key) != nullptr;
  }
  Ref<IwiRequestGroupInfo> Add(const Variant& key) override {
    const std::string name = VarToAnsi(key);
    auto group = MakeRef<TwiProcessInfoIMPL>();
    group->SetName(name);
    std::lock_guard g(mu_);
    map_->Add(Variant(name), group);  // raises for a name already present
    firstIndex_.emplace(Fold(name), groups_.size());
    groups_.push_back(group);
    return group;
  }
  Ref<IwiRequestGroupInfo> GetItem(int32_t index) override {
    std::lock_guard g(mu_);
    ValidateIndex(index, static_cast<int64_t>(groups_.size()), "wiWebPageInfo.TwiProcessInfoMgrIMPL.GetItem", "Index");
    return groups_[static_cast<size_t>(index)];
  }
  Ref<IwiRequestGroupInfo> FindByName(const std::string& name) override { return Find(Variant(name)); }
  Ref<IwiRequestGroupInfo> AddByName(const std::string& name) override { return Add(Variant(name)); }
  int32_t IndexOfName(const std::string& name) override {
    std::lock_guard g(mu_);
    auto it = firstIndex_.find(Fold(name));
    if (it != firstIndex_.end() && SameTextAscii(groups_[it->second]->GetName(), name))
      return static_cast<int32_t>(it->second);
    // A group renamed after it was added is found the slow way.
    for (size_t i = 0; i < groups_.size(); ++i)
      if (SameTextAscii(groups_[i]->GetName(), name)) return static_cast<int32_t>(i);
    return -1;
  }

 private:
  static std::string Fold(std::string s) {
    for (char& c : s) c = FoldAscii(c);
    return s;
  }

  std::mutex mu_;
  std::vector<Ref<IwiRequestGroupInfo>> groups_;
  std::unordered_map<std::string, size_t> firstIndex_;
  const Ref<IIntfMap> map_ = NewIntfHashMap(dupError, tsNotThreadSafe);
};

std::mutex managersMutex;
Ref<IwiWebPageInfoMgr> webPages;
Ref<IwiProcessInfoMgr> processes;

std::atomic<uint32_t> pageIdCounter{0};
std::atomic<int32_t> lastPageId{0};
thread_local WebPageState pageState;

}  // namespace

Ref<IwiWebPageInfoMgr> WebPageInfoMgr() {
  std::lock_guard g(managersMutex);
  return webPages;
}

Ref<IwiProcessInfoMgr> ProcessInfoMgr() {
  std::lock_guard g(managersMutex);
  return processes;
}

int32_t NewWebPageID() { return static_cast<int32_t>(pageIdCounter.fetch_add(1, std::memory_order_relaxed) + 1); }

void BeginWebPage(const std::string& url) {
  auto page = WebPageInfoMgr()->NewPage(url);
  pageState.Navigating = true;
  pageState.NavigateDone = pageState.DocumentDone = pageState.ProgressStarted = false;
  pageState.CurrentPageID = page->GetPageID();
}

int32_t GetCurrentWebPageID() {
  lastPageId.store(pageState.CurrentPageID, std::memory_order_relaxed);
  return pageState.CurrentPageID;
}

void SetCurrentWebPageID(int32_t pageId) { pageState.CurrentPageID = pageId; }

int32_t GetLastWebPageID() { return lastPageId.load(std::memory_order_relaxed); }

void WebPageNavigateComplete() {
  pageState.NavigateDone = true;
  pageState.DocumentDone = false;
}

void WebPageDocumentComplete() {
  pageState.DocumentDone = true;
  pageState.NavigateDone = true;
  pageState.Navigating = false;
}

void ResetWebPages() {
  pageState.Navigating = pageState.NavigateDone = pageState.DocumentDone = pageState.ProgressStarted = false;
  WebPageInfoMgr()->Clear();
}

WebPageState CurrentWebPageState() { return pageState; }

void RegisterRequestGroups() {
  RegisterInterface<IwiRequestGroupInfo>("IwiRequestGroupInfo");
  RegisterInterface<IwiWebPageInfo>("IwiWebPageInfo");
  RegisterInterface<IwiWebPageInfoMgr>("IwiWebPageInfoMgr");
  RegisterInterface<IwiProcessInfoMgr>("IwiProcessInfoMgr");
  std::lock_guard g(managersMutex);
  webPages = MakeRef<TwiWebPageInfoMgrIMPL>();
  processes = MakeRef<TwiProcessInfoMgrIMPL>();
}

void ReleaseRequestGroups() noexcept {
  Ref<IwiWebPageInfoMgr> oldPages;
  Ref<IwiProcessInfoMgr> oldProcesses;
  std::lock_guard g(managersMutex);
  oldPages.swap(webPages);
  oldProcesses.swap(processes);
}

}  // namespace wi
