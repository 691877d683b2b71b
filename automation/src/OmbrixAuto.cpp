// The capture automation object.
#include "oa/OmbrixAuto.h"

#include "cv/CompareTools.h"
#include "cv/GridExport.h"
#include "oa/AutomationPath.h"
#include "oa/Log.h"
#include "oa/OmbrixTable.h"
#include "oa/LogEntry.h"
#include "plat/UrlCache.h"
#include "vx/Format.h"
#include "vx/IntfList.h"
#include "vx/CaseFold.h"
#include "vx/StringUtil.h"
#include "vx/Trace.h"
#include "wi/Request.h"

namespace oa {

namespace {

// verbatim: a save in a format the view does not know
constexpr const char* kFormatInvalid = "Format %d is invalid";
// Used whenever a call needs a view and none is bound.
constexpr const char* kNoViewBound = "The automation object is not bound to a capture view";

// The view's two request events as this model binds them: functors, so an object can tell whether
// the view's events still point at its own log.
struct NewEntryHandler {
  // The log whose handler this is; BindView compares it to decide whether the view's event still
  // belongs to this object.
  TLog* log;
  void operator()(const vx::Ref<wi::IwiRequest>& r, bool& discard) const { log->DoNewEntry(r, discard); }
};
struct UpdateEntryHandler {
  TLog* log;
  void operator()(const vx::Ref<wi::IwiRequest>& r) const { log->DoUpdateEntry(r); }
};

}  // namespace

// Maps automation format numbers to the view's codes: 6 is the native log, and any other n becomes
// n+1, so 0 maps to 1 and 2 to 3.
uint8_t MapAutomationLogFormat(int32_t format) {
  if (format == 6) return cv::lfNativeLog;
  return static_cast<uint8_t>(static_cast<uint32_t>(format) + 1u);
}

std::string UrlCacheDeleteKey(std::string_view url) {
  std::string key(url);
  if (key.size() > 4 && !vx::SameTextLatin1(key.substr(0, 4), "HTTP")) key.insert(0, "http://");
  return key;
}

// ---- TCoreLogViewHost / TOmbrixViewParts ---------------------------------------------------------

void TCoreLogViewHost::ShowInfoTip(const std::string& text, int, int) { vx::Trace(text); }

// Groups the grid rows by web page ID only, replacing any earlier grouping.
void TCoreLogViewHost::GroupByWebPage() { core_.SetGrouping({cv::GridColumn::WebPageID}); }

// Exports the grid with its default columns; the spreadsheet and HTML codes choose those formats,
// and every other code writes text.
void TCoreLogViewHost::ExportGrid(uint8_t format, const std::string& fileName) {
  const auto columns = cv::DefaultExportColumns(core_.Engine());
  cv::GridEngineExportSource source(core_.Engine(), columns);
  const cv::GridExportFormat kind = format == cv::lfSpreadsheet ? cv::GridExportFormat::Spreadsheet
                                    : format == cv::lfHTML     ? cv::GridExportFormat::Html
                                                               : cv::GridExportFormat::Text;
  cv::ExportGrid(source, kind, fileName);
}

TOmbrixViewParts::TOmbrixViewParts(cv::THttpViewCore& core, cv::THttpViewManager& manager,
                                   cv::TCaptureControls& controls, cv::ILogViewHost* logHost)
    : core_(core), manager_(manager), controls_(controls), logHost_(logHost) {}

// A filter provider, when one is set, takes the place of the locally kept filter.
const cv::FilterCriteria& TOmbrixViewParts::Filter() { return currentFilter ? currentFilter() : filter_; }

// When a handler is installed it does the applying, and filter_ and the core stay untouched.
void TOmbrixViewParts::ApplyFilter(cv::FilterCriteria criteria) {
  if (applyFilter) {
    applyFilter(std::move(criteria));
    return;
  }
  filter_ = std::move(criteria);
  core_.SetFilter(cv::MakeRowFilter(filter_));
}

// ---- TOmbrixAuto ---------------------------------------------------------------------------------

TOmbrixAuto::TOmbrixAuto(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid)
    : AutoSelf(lib, dispIid, Table()) {}

// Unbinding first takes back the view events that point at the log; the log is then told its owner
// is gone.
TOmbrixAuto::~TOmbrixAuto() {
  BindView(nullptr);
  if (logObject_) logObject_->SetOwner(nullptr);
}

const plat::BindingTable& TOmbrixAuto::Table() {
  static const auto table = OmbrixMembers<TOmbrixAuto>();
  return table;
}

// Every view-based call goes through this, so using the object without a bound view fails with
// E_UNEXPECTED.
IOmbrixView& TOmbrixAuto::View() {
  if (!view_) throw plat::EOleError(kNoViewBound, plat::E_UNEXPECTED);
  return *view_;
}

// Relative names resolve against the automation base folder.
std::string TOmbrixAuto::ResolveFileName(const vx::WideString& fileName) {
  return ResolveAutomationPath(vx::WideToUtf8(fileName), AutomationBaseFolder());
}

// Moves the request events from the old view to the new one, creating the log if needed; passing
// null only unbinds.
void TOmbrixAuto::BindView(IOmbrixView* view) {
  if (view_ && view_ != view && logObject_) {
    // Events of the old view that still point at this log are taken back (another object may have
    // taken them over meanwhile: those stay).
    cv::THttpViewCore& old = view_->Core();
    if (auto* h = old.OnNewRequest.target<NewEntryHandler>(); h && h->log == logObject_) old.OnNewRequest = nullptr;
    if (auto* h = old.OnUpdateRequest.target<UpdateEntryHandler>(); h && h->log == logObject_)
      old.OnUpdateRequest = nullptr;
  }
  view_ = view;
  if (!view) return;
  TLog& log = LogObject();
  // Replaces whatever handlers the new view had, so the last bound object receives its requests.
  view->Core().OnNewRequest = NewEntryHandler{&log};
  view->Core().OnUpdateRequest = UpdateEntryHandler{&log};
}

// Creates the log on first use; logObject_ keeps the concrete pointer that handlers and BindView
// compare against.
vx::Ref<ILog> TOmbrixAuto::Log() {
  if (!log_) {
    auto log = CreateAutoIntfObject<TLog>(ILog::IID);
    log->SetOwner(this);
    logObject_ = log.get();
    log_ = log;
  }
  return log_;
}

TLog& TOmbrixAuto::LogObject() {
  Log();
  return *logObject_;
}

// Entries are keyed by the request's object GUID, so the same request always gives the same entry
// object until it is removed.
vx::Ref<ILogEntry> TOmbrixAuto::GetLogEntry(const vx::Ref<wi::IwiRequest>& request) {
  if (!request) throw plat::EOleError("No request", plat::E_INVALIDARG);
  const std::string key = request->GetObjGUID();
  if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  auto entry = CreateAutoIntfObject<TLogEntry>(ILogEntry::IID);
  entry->SetWiRequest(request);
  vx::Ref<ILogEntry> result(static_cast<ILogEntryHelper*>(entry.get()));
  entries_.emplace(key, result);
  return result;
}

// A null request is ignored; an unknown GUID erases nothing.
void TOmbrixAuto::RemoveLogEntry(const vx::Ref<wi::IwiRequest>& request) {
  if (request) entries_.erase(request->GetObjGUID());
}

// ---- IOmbrix -------------------------------------------------------------------------------------

HResult TOmbrixAuto::Stop() {
  return plat::SafeCall(IOmbrix::IID, [&] { View().Controls().Stop(); });
}

HResult TOmbrixAuto::Clear() {
  return plat::SafeCall(IOmbrix::IID, [&] { View().Controls().Clear(); });
}

HResult TOmbrixAuto::GetLog(vx::Ref<ILog>* log) {
  return plat::SafeCall(IOmbrix::IID, [&] { *log = Log(); }, log);
}

HResult TOmbrixAuto::GetIsLogging(bool* value) {
  // Reports the controls' logging state; it fails when no view is bound.
  return plat::SafeCall(IOmbrix::IID, [&] { *value = View().Controls().GetIsLogging(); }, value);
}

HResult TOmbrixAuto::Start() {
  return plat::SafeCall(IOmbrix::IID, [&] {
    IOmbrixView& view = View();
    // Unpausing first means a start after Pause also begins taking requests again.
    view.Controls().Pause(false);  // a paused view takes requests again
    view.Controls().StartCapture();
  });
}

HResult TOmbrixAuto::OpenLog(const vx::WideString& fileName) {
  return plat::SafeCall(IOmbrix::IID, [&] {
    const std::string file = ResolveFileName(fileName);
    IOmbrixView& view = View();
    // The log host receives the view's messages during loading.
    cv::LoadLogFile(view.Core(), view.Manager(), file, view.LogHost());
  });
}

HResult TOmbrixAuto::SaveLog(const vx::WideString& fileName, int32_t format) {
  return plat::SafeCall(IOmbrix::IID, [&] {
    const std::string file = ResolveAutomationSavePath(vx::WideToUtf8(fileName));
    const uint8_t code = MapAutomationLogFormat(format);
    // A code the view does not know would write nothing; the client hears of it.
    if (code > cv::kLastLogFormat) throw plat::EOleError(vx::Format(kFormatInvalid, format), plat::E_INVALIDARG);
    IOmbrixView& view = View();
    cv::SaveLogAs(view.Core(), view.Manager(), code, file, view.LogHost());
  });
}

HResult TOmbrixAuto::LoadFilter(const vx::WideString& fileName) {
  return plat::SafeCall(IOmbrix::IID, [&] {
    const std::string file = ResolveFileName(fileName);
    IOmbrixView& view = View();
    // The loaded criteria go through the view, so an installed filter handler takes part.
    view.ApplyFilter(cv::LoadFilterFile(file));
  });
}

HResult TOmbrixAuto::GetIsFiltered(bool* value) {
  return plat::SafeCall(
      IOmbrix::IID,
      [&] {
        const cv::FilterCriteria& f = View().Filter();
        *value = f.active && !f.Empty();
      },
      value);
}

HResult TOmbrixAuto::ClearFilter() {
  return plat::SafeCall(IOmbrix::IID, [&] {
    IOmbrixView& view = View();
    // A copy of the current filter with its root conditions emptied; other settings carry over.
    cv::FilterCriteria cleared = view.Filter();
    cleared.root.children.clear();
    view.ApplyFilter(std::move(cleared));
  });
}

HResult TOmbrixAuto::DeleteUrlCacheEntry(const vx::WideString& url, bool* deleted) {
  return plat::SafeCall(
      IOmbrix::IID,
      [&] {
        // The URL is converted to ANSI before the key is made.
        const std::string key = UrlCacheDeleteKey(vx::WideToAnsi(url));
        auto cache = plat::CurrentUrlCache();
        *deleted = !cache->DeleteEntry(key) || !cache->DeleteEntry(key + "/");
      },
      deleted);
}

HResult TOmbrixAuto::ClearInMemoryCookies() {
  return plat::SafeCall(IOmbrix::IID, [&] {
    // Called only for its check: these calls fail unless a view is bound.
    View();
    cv::ClearInMemoryCookies();
  });
}

HResult TOmbrixAuto::ClearPersistentCookies(const vx::WideString& url, int16_t* count) {
  return plat::SafeCall(
      IOmbrix::IID,
      [&] {
        View();
        // A throwaway request carries only the URL, to select which cookies are cleared.
        auto request = wi::NewRequest(false);
        request->SetURL(vx::WideToAnsi(url));
        // The count is narrowed to int16_t for the automation property.
        const int32_t n = cv::ClearPersistentCookies({request}, nullptr, /*onlyNewer=*/false);
        *count = static_cast<int16_t>(n);
      },
      count);
}

HResult TOmbrixAuto::Pause() {
  return plat::SafeCall(IOmbrix::IID, [&] {
    IOmbrixView& view = View();
    // Queued requests are handed on before pausing.
    view.Core().FlushTodoRequests();  // nothing queued is lost
    view.Controls().Pause(true);
  });
}

HResult TOmbrixAuto::Resume() {
  return plat::SafeCall(IOmbrix::IID, [&] { View().Controls().Pause(false); });
}

HResult TOmbrixAuto::GetIsPaused(bool* value) {
  // Reads the pause state from the core, not the controls.
  return plat::SafeCall(IOmbrix::IID, [&] { *value = View().Core().PauseDown(); }, value);
}

HResult TOmbrixAuto::GetMaxEntries(int32_t* value) {
  return plat::SafeCall(IOmbrix::IID, [&] { *value = View().Manager().GetMaxEntries(); }, value);
}

HResult TOmbrixAuto::SetMaxEntries(int32_t value) {
  // The limit is passed to the view manager unchanged.
  return plat::SafeCall(IOmbrix::IID, [&] { View().Manager().SetMaxEntries(value); });
}

// Creates an object that no view is bound to yet; view-based calls fail until BindView runs.
vx::Ref<TOmbrixAuto> CreateOmbrixAuto() { return CreateAutoIntfObject<TOmbrixAuto>(IOmbrix::IID); }

}  // namespace oa
