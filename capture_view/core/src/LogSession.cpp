#include "cv/LogSession.h"

#include "cv/HttpView.h"
#include "cv/ViewManager.h"
#include "vx/Format.h"
#include "vx/IntfList.h"
#include "vx/Validation.h"
#include "vx/Variant.h"
#include "wi/OmbrixType.h"
#include "wi/ProcessFiles.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"
#include "wi/WinInetUtil.h"

namespace cv {

using vx::Format;

namespace {

// Runs the function when the scope ends, also on failure.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

void JoinPage(wi::IwiRequest& request) {
  auto pages = wi::WebPageInfoMgr();
  const uint32_t id = request.GetIE_PageID();
  Ref<wi::IwiRequestGroupInfo> page = pages->Find(vx::Variant(id));
  if (!page) {
    page = pages->Add(vx::Variant(id));
    page->SetName(request.GetPageTitle());
  }
  page->Add(Ref<wi::IwiRequest>(&request));
}

// The groups are rebuilt from the loaded requests: the process groups go (each is made again by its
// first loaded request), the page groups lose the requests of the session replaced. Otherwise a
// request kept by its group would be counted beside the loaded one in the summary panels (logs of
// the same capture in two formats hold the same request under two ids).
void ForgetReplacedSession() {
  if (auto processes = wi::ProcessInfoMgr()) processes->Clear();
  if (auto pages = wi::WebPageInfoMgr())
    for (int32_t i = 0, n = pages->GetCount(); i < n; ++i) pages->GetItem(i)->Clear();
}

}  // namespace

// ---- Loading ------------------------------------------------------------------------------------

void AdoptLoadedLog(THttpViewCore& view, THttpViewManager& manager, vx::IIntfList* requests, const LogFileInfo& info,
                    const std::string& fileName, ILogViewHost& host) {
  vx::ValidateNotNil(requests, "cv.AdoptLoadedLog", "Requests");
  manager.StopCapture();
  manager.ClearAll();
  ForgetReplacedSession();
  // The view's own store and edition: the requests join the store the view shows.
  Ref<wi::IwiRequestMgr> store = view.Setup().store;
  const bool standalone = view.Setup().edition == Edition::StandAlone;
  {
    view.BeginGridUpdate();
    ScopeExit endUpdate([&] { view.EndGridUpdate(); });
    for (const Ref<vx::IInterface>& item : vx::IntfItems(Ref<vx::IIntfList>(requests))) {
      Ref<wi::IwiRequest> request = vx::Query<wi::IwiRequest>(item.get());
      if (!request) continue;
      if (info.IsAddonLog) {
        request->SetIE_PageID(request->GetIE_PageID() + kAddonLogPageIdShift);
        JoinPage(*request);
      }
      // The process group is joined by DoReceivedRequest below (made when missing).
      if (store) store->Add(request);
      view.DoReceivedRequest(request);
      if (standalone && store) {
        const uint32_t tick = request->GetTimingInfos()->GetStartTick();
        if (store->GetStartTick() == 0 || tick < store->GetStartTick()) {
          store->SetStartTick(tick);
          store->SetStartTime(request->GetTimeStart());
        }
      }
    }
    view.FlushTodoRequests();
  }
  const std::string name = LogDisplayName(fileName);
  if (info.Version == kNativeLogVersion)
    host.ShowInfoTip(Format(kLoadedTip, name), 2, kLogTipMilliseconds);
  else
    host.ShowInfoTip(Format(kLoadedVersionTip, info.Version, name), 0, kLogTipMilliseconds);
  if (info.Version < kNativeLogVersion) host.ShowVersion2View();
  if (info.IsAddonLog && standalone) host.GroupByWebPage();
  host.Repaint();
}

bool LoadLogFile(THttpViewCore& view, THttpViewManager& manager, const std::string& fileName, ILogViewHost& host,
                 const LogCallbacks& callbacks) {
  auto requests = vx::NewIntfList(wi::IwiRequest::IID);
  const std::optional<LogFileInfo> info = ReadLogFile(requests.get(), fileName, callbacks);
  if (!info) return false;
  AdoptLoadedLog(view, manager, requests.get(), *info, fileName, host);
  return true;
}

// ---- Saving -------------------------------------------------------------------------------------

Ref<vx::IIntfList> RequestsToSave(const THttpViewCore& view) {
  auto list = vx::NewIntfList(wi::IwiRequest::IID);
  const auto requests = view.GetVisibleRequests();
  list->SetCapacity(static_cast<int32_t>(requests.size()));
  for (const auto& r : requests) list->Add(r);
  return list;
}

bool SaveLogAs(THttpViewCore& view, THttpViewManager& manager, uint8_t format, const std::string& fileName,
               ILogViewHost& host, const LogCallbacks& callbacks) {
  Ref<vx::IIntfList> requests = RequestsToSave(view);
  if (requests->GetCount() == 0) return false;
  manager.StopGridTimers();
  ScopeExit restart([&] { manager.StartGridTimers(); });
  switch (format) {
    case lfSpreadsheet:
    case lfHTML:
    case lfText:
      host.ExportGrid(format, fileName);
      return true;
    default:
      return ExportRequests(requests.get(), format, fileName, callbacks);
  }
}

// ---- The Save menu ------------------------------------------------------------------------------

std::string_view SaveDialogFilter(uint8_t format) {
  // verbatim
  switch (format) {
    case lfNativeLog: return "Ombrix Native Log File(*.oxlog)|*.oxlog|*.*|*.*";
    case lfFullXMLLog: return "Full Log with Content Stream(*.xml)|*.xml|*.*|*.*";
    case lfCompactXMLLog: return "Compact Log without Response body(*.xml)|*.xml|*.*|*.*";
    case lfURLList: return "Export URL List(*.txt)|*.txt|*.*|*.*";
    // The spreadsheet is written as xlsx content; a name typed with ".xls" is kept as given.
    case lfSpreadsheet: return "Excel File(*.xlsx)|*.xlsx|*.*|*.*";
    case lfHTML: return "HTML File(*.html)|*.html|*.*|*.*";
    case lfText: return "Text File(*.txt)|*.txt|*.*|*.*";
    default: return {};
  }
}

std::string DefaultLogFolder() { return wi::GetDocumentsDataFolder() + "/Log"; }

std::string ContentExportTarget(const std::string& chosenFolder, const std::tm& localTime) {
  std::string target = chosenFolder;
  if (target.empty() || target.back() != '/') target += '/';
  return target + ContentFolderStamp(localTime);
}

bool OpensAfterSave(uint8_t format) {
  switch (format) {
    case lfURLList:
    case lfSpreadsheet:
    case lfHTML:
    case lfText:
    case lfContentToDir:
      return true;
    default:
      return false;
  }
}

std::string SaveDialogBaseName(std::string_view lastFileName) {
  std::string name = LogDisplayName(lastFileName);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace cv
