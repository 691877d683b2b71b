/*
 * Provides the stand-alone program's scriptable automation object, whose script-visible members
 * come from a binding table. On first use it creates an automation core, binds it to the host's
 * capture view and hooks the view's request events, then hands most calls to that core. New and
 * updated requests are passed to each connected event sink, and a sink may ask for a new entry to
 * be discarded. The Attach methods only record a start choice in a lazily made start-option
 * object, and Start later acts on it. A class factory builds instances that share one parsed type
 * library.
 */
#include "sa/OmbrixStandAlone.h"

#include <sys/stat.h>

#include <algorithm>

#include "cv/AutoUpdate.h"
#include "oa/OmbrixTable.h"
#include "cv/CaptureTargets.h"
#include "cv/HttpView.h"
#include "vx/Trace.h"

namespace sa {

namespace {

// GetAuto traces this once the view's request events point at this object; the next text is traced
// only when a named running process is found usable.
constexpr char kTraceAttachSuccess[] = "Attach Success";               // verbatim
constexpr char kTraceProcessFileValid[] = "ProcessFileName is valid";  // verbatim

// The view's request events while they point at one stand-alone object.
struct NewEntryHandler {
  // Non-owning; DetachViewEvents compares it with its own object to tell whether the view's events
  // still belong to that object. Named structs rather than lambdas let std::function::target
  // identify them.
  TOmbrixStandAlone* self;
  void operator()(const vx::Ref<wi::IwiRequest>& r, bool& discard) const { self->DoNewEntry(r, discard); }
};
struct UpdateEntryHandler {
  TOmbrixStandAlone* self;
  void operator()(const vx::Ref<wi::IwiRequest>& r) const { self->DoUpdateEntry(r); }
};

// Only a path that stat succeeds on and that is a regular file counts. Directories, missing paths
// and paths stat cannot reach give false, and symbolic links are followed to their target.
bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The library text is parsed only on the first call and then shared. C++ static initialization
// runs the lambda once even with concurrent first calls. If the lambda throws, the static stays
// uninitialized and the next call tries again.
vx::Ref<plat::ITypeLib> OmbrixStdTypeLib() {
  static const vx::Ref<plat::ITypeLib> lib = [] {
    vx::Ref<plat::ITypeLib> l;
    plat::OleCheck(plat::LoadTypeLibFromText(OmbrixStdTypeLibText(), &l));
    return l;
  }();
  return lib;
}

// host_ is held as a reference, so the host must outlive every object the factory creates.
TOmbrixStandAlone::TOmbrixStandAlone(const vx::Ref<plat::ITypeLib>& lib, IStandAloneHost& host)
    : AutoSelf(lib, IID_IOmbrixStandAlone, oa::IID_ILogEvents, Table(), plat::SinkCheck::EventInterface), host_(host) {
  // A scripted program asks nobody about updates.
  cv::GetAutoUpdateDataModule().SwitchOffAutoCheck();
}

// The view's events are unhooked before the core lets go of the view, so the view has no handler
// left that points at this object.
TOmbrixStandAlone::~TOmbrixStandAlone() {
  DetachViewEvents();
  if (auto_) auto_->BindView(nullptr);
}

// Calling it again does nothing, because boundView_ is reset at the end.
void TOmbrixStandAlone::DetachViewEvents() {
  if (!boundView_) return;
  cv::THttpViewCore& core = boundView_->Core();
  // Another object may have taken the events over meanwhile: those stay.
  if (auto* h = core.OnNewRequest.target<NewEntryHandler>(); h && h->self == this) core.OnNewRequest = nullptr;
  if (auto* h = core.OnUpdateRequest.target<UpdateEntryHandler>(); h && h->self == this) core.OnUpdateRequest = nullptr;
  boundView_ = nullptr;
}

// The table is built once, on first call, and extends the shared member list with the Visible
// property and the five Attach methods.
const plat::BindingTable& TOmbrixStandAlone::Table() {
  using T = TOmbrixStandAlone;
  static const auto table = oa::OmbrixMembers<T>()
                                .propget("Visible", &T::GetVisible)
                                .propput("Visible", &T::SetVisible)
                                .method("AttachProcessByName", &T::AttachProcessByName)
                                .method("AttachProcessByID", &T::AttachProcessByID)
                                .method("AttachCurrentSession", &T::AttachCurrentSession)
                                .method("AttachAllSessions", &T::AttachAllSessions)
                                .method("AttachNewProcess", &T::AttachNewProcess);
  return table;
}

// The core is created at most once per object. auto_ is set before the events are hooked because
// both handlers return early while auto_ is empty. When the host has no view, no events are hooked
// and nothing is traced; Start then fails with the "no capture view" error.
oa::TOmbrixAuto& TOmbrixStandAlone::GetAuto() {
  if (!auto_) {
    auto made = oa::CreateOmbrixAuto();
    oa::IOmbrixView* view = host_.View();
    made->BindView(view);
    auto_ = made;
    if (view) {
      view->Core().OnNewRequest = NewEntryHandler{this};
      view->Core().OnUpdateRequest = UpdateEntryHandler{this};
      boundView_ = view;
      vx::Trace(kTraceAttachSuccess);
    }
    plat::OleCheck(auto_->ClearFilter());
  }
  return *auto_;
}

// One start option per object; the Attach methods write to it and Start reads it.
IStartOption& TOmbrixStandAlone::GetStartOption() {
  if (!startOption_) startOption_ = vx::MakeRef<TStartOptionImpl>();
  return *startOption_;
}

// Sinks are called in list order with a fresh log entry and a by-reference discard flag. The first
// sink that leaves the flag true stops the loop: the caller's discard becomes true and the row is
// removed. With sinks A and B, if A leaves the flag false and B sets it, B is the last one called.
// An exception from any sink ends the event without removing the row.
void TOmbrixStandAlone::DoNewEntry(const vx::Ref<wi::IwiRequest>& request, bool& discard) {
  const oa::SinkList sinks = GetEventSinks();
  if (sinks->empty() || !auto_) return;
  vx::Ref<TOmbrixStandAlone> keep(this);  // a sink may release the client's last reference
  for (const auto& sink : *sinks) {
    try {
      vx::Ref<oa::ILogEntry> entry = auto_->GetLogEntry(request);
      // The flag starts from the caller's value, so a discard that is already true and left
      // unchanged by the first sink also removes the row.
      vx::Variant discardIt(discard);
      plat::DispArg args[] = {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(entry.get())}),
                              plat::DispArg::ByRef(discardIt)};
      plat::FireEventOnSink(sink.get(), EventIid(), oa::kDispIdOnNewEntry, args);
      if (vx::VarToBool(discardIt)) {
        discard = true;
        auto_->RemoveLogEntry(request);
        return;
      }
    } catch (...) {
      // A broken or vanished client ends this event; the request keeps its row.
      vx::TraceException("TOmbrixStandAlone.DoNewEntry");
      return;
    }
  }
}

// Works like DoNewEntry without a discard flag. The first exception from a sink stops the
// remaining sinks from being told.
void TOmbrixStandAlone::DoUpdateEntry(const vx::Ref<wi::IwiRequest>& request) {
  const oa::SinkList sinks = GetEventSinks();
  if (sinks->empty() || !auto_) return;
  vx::Ref<TOmbrixStandAlone> keep(this);
  for (const auto& sink : *sinks) {
    try {
      vx::Ref<oa::ILogEntry> entry = auto_->GetLogEntry(request);
      plat::DispArg args[] = {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(entry.get())})};
      plat::FireEventOnSink(sink.get(), EventIid(), oa::kDispIdOnUpdateEntry, args);
    } catch (...) {
      vx::TraceException("TOmbrixStandAlone.DoUpdateEntry");
      return;
    }
  }
}

// Only the creation of the core runs inside SafeCall, so a failure there is returned as an
// HResult. The forwarded call's own HResult is returned as it comes.
template <class F>
plat::HResult TOmbrixStandAlone::Forward(F&& call) {
  oa::TOmbrixAuto* target = nullptr;
  const plat::HResult hr = plat::SafeCall(IID_IOmbrixStandAlone, [&] { target = &GetAuto(); });
  if (plat::Failed(hr)) return hr;
  return call(*target);
}

plat::HResult TOmbrixStandAlone::Stop() {
  return Forward([](oa::TOmbrixAuto& a) { return a.Stop(); });
}
plat::HResult TOmbrixStandAlone::Clear() {
  return Forward([](oa::TOmbrixAuto& a) { return a.Clear(); });
}
plat::HResult TOmbrixStandAlone::GetLog(vx::Ref<oa::ILog>* log) {
  // Out parameters are cleared first, so a core that cannot be created leaves them empty, false or
  // zero.
  if (log) *log = nullptr;
  return Forward([&](oa::TOmbrixAuto& a) { return a.GetLog(log); });
}
plat::HResult TOmbrixStandAlone::GetIsLogging(bool* value) {
  if (value) *value = false;
  return Forward([&](oa::TOmbrixAuto& a) { return a.GetIsLogging(value); });
}
plat::HResult TOmbrixStandAlone::OpenLog(const vx::WideString& fileName) {
  return Forward([&](oa::TOmbrixAuto& a) { return a.OpenLog(fileName); });
}
plat::HResult TOmbrixStandAlone::SaveLog(const vx::WideString& fileName, int32_t format) {
  return Forward([&](oa::TOmbrixAuto& a) { return a.SaveLog(fileName, format); });
}
plat::HResult TOmbrixStandAlone::LoadFilter(const vx::WideString& fileName) {
  return Forward([&](oa::TOmbrixAuto& a) { return a.LoadFilter(fileName); });
}
plat::HResult TOmbrixStandAlone::GetIsFiltered(bool* value) {
  if (value) *value = false;
  return Forward([&](oa::TOmbrixAuto& a) { return a.GetIsFiltered(value); });
}
plat::HResult TOmbrixStandAlone::ClearFilter() {
  return Forward([](oa::TOmbrixAuto& a) { return a.ClearFilter(); });
}
plat::HResult TOmbrixStandAlone::DeleteUrlCacheEntry(const vx::WideString& url, bool* deleted) {
  if (deleted) *deleted = false;
  return Forward([&](oa::TOmbrixAuto& a) { return a.DeleteUrlCacheEntry(url, deleted); });
}
plat::HResult TOmbrixStandAlone::ClearInMemoryCookies() {
  return Forward([](oa::TOmbrixAuto& a) { return a.ClearInMemoryCookies(); });
}
plat::HResult TOmbrixStandAlone::ClearPersistentCookies(const vx::WideString& url, int16_t* count) {
  if (count) *count = 0;
  return Forward([&](oa::TOmbrixAuto& a) { return a.ClearPersistentCookies(url, count); });
}
plat::HResult TOmbrixStandAlone::Pause() {
  return Forward([](oa::TOmbrixAuto& a) { return a.Pause(); });
}
plat::HResult TOmbrixStandAlone::Resume() {
  return Forward([](oa::TOmbrixAuto& a) { return a.Resume(); });
}
plat::HResult TOmbrixStandAlone::GetIsPaused(bool* value) {
  if (value) *value = false;
  return Forward([&](oa::TOmbrixAuto& a) { return a.GetIsPaused(value); });
}
plat::HResult TOmbrixStandAlone::GetMaxEntries(int32_t* value) {
  if (value) *value = 0;
  return Forward([&](oa::TOmbrixAuto& a) { return a.GetMaxEntries(value); });
}
plat::HResult TOmbrixStandAlone::SetMaxEntries(int32_t value) {
  return Forward([&](oa::TOmbrixAuto& a) { return a.SetMaxEntries(value); });
}

// The core is resumed before the start choice is read. A kind that matches no case does nothing
// more after the resume. For a running process, an id other than -1 wins over any name. With id -1
// and the name "app", the process is looked up by name. With id -1 and an empty name, the call
// fails with the undefined-attach text.
plat::HResult TOmbrixStandAlone::Start() {
  return plat::SafeCall(IID_IOmbrixStandAlone, [&] {
    oa::TOmbrixAuto& a = GetAuto();
    plat::OleCheck(a.Resume());
    oa::IOmbrixView* view = a.GetView();
    if (!view) throw plat::EOleError("The program has no capture view", plat::E_UNEXPECTED);
    cv::TCaptureControls& controls = view->Controls();
    IStartOption& option = GetStartOption();
    switch (static_cast<StartKind>(option.GetStartKind())) {
      case StartKind::CurrentSession:
        controls.SelectCurrentSession();
        break;
      case StartKind::AllSessions:
        controls.SelectAllSessions();
        break;
      case StartKind::NewProcess: {
        const std::string path = vx::WideToUtf8(option.GetProcessName());
        // The menu items show a failure in an error box; a client learns it as an error instead.
        if (!IsExistingFile(path)) throw plat::EOleError(vx::Format(cv::kCantFindFileText, path), plat::E_FAIL);
        if (cv::AttachOutcome outcome = controls.AttachNewProcess(cv::TargetItem::None, path); !outcome.started)
          throw plat::EOleError(outcome.error, plat::E_FAIL);
        break;
      }
      case StartKind::RunningProcess: {
        const int32_t id = option.GetProcessID();
        const std::string name = vx::WideToUtf8(option.GetProcessName());
        if (id != -1) {
          if (!AttachRunningProcessByID(*view, id)) throw plat::EOleError(CantFindProcessByIdText(id), plat::E_FAIL);
        } else if (name.empty()) {
          throw plat::EOleError(std::string(kAttachUndefinedText), plat::E_FAIL);
        } else if (!AttachRunningProcessByName(*view, name)) {
          throw plat::EOleError(CantFindProcessByNameText(name), plat::E_FAIL);
        }
        break;
      }
      default:
        break;
    }
  });
}

// value is also handed to SafeCall along with the getter.
plat::HResult TOmbrixStandAlone::GetVisible(bool* value) {
  return plat::SafeCall(IID_IOmbrixStandAlone, [&] { *value = host_.MainWindowVisible(); }, value);
}
plat::HResult TOmbrixStandAlone::SetVisible(bool value) {
  return plat::SafeCall(IID_IOmbrixStandAlone, [&] { host_.SetMainWindowVisible(value); });
}
// The Attach methods only record the choice; no capture changes until Start reads it.
plat::HResult TOmbrixStandAlone::AttachProcessByName(const vx::WideString& processName) {
  return plat::SafeCall(IID_IOmbrixStandAlone, [&] {
    IStartOption& o = GetStartOption();
    o.SetStartKind(static_cast<uint8_t>(StartKind::RunningProcess));
    o.SetProcessName(processName);  // the id becomes -1
  });
}
plat::HResult TOmbrixStandAlone::AttachProcessByID(int32_t processId) {
  return plat::SafeCall(IID_IOmbrixStandAlone, [&] {
    IStartOption& o = GetStartOption();
    o.SetStartKind(static_cast<uint8_t>(StartKind::RunningProcess));
    o.SetProcessID(processId);  // the name becomes empty
  });
}
plat::HResult TOmbrixStandAlone::AttachCurrentSession() {
  return plat::SafeCall(IID_IOmbrixStandAlone,
                        [&] { GetStartOption().SetStartKind(static_cast<uint8_t>(StartKind::CurrentSession)); });
}
plat::HResult TOmbrixStandAlone::AttachAllSessions() {
  return plat::SafeCall(IID_IOmbrixStandAlone,
                        [&] { GetStartOption().SetStartKind(static_cast<uint8_t>(StartKind::AllSessions)); });
}
plat::HResult TOmbrixStandAlone::AttachNewProcess(const vx::WideString& processName) {
  return plat::SafeCall(IID_IOmbrixStandAlone, [&] {
    IStartOption& o = GetStartOption();
    o.SetStartKind(static_cast<uint8_t>(StartKind::NewProcess));
    o.SetProcessName(processName);
  });
}

// The id must be in the current process list and marked Valid. A listed process that is not Valid
// fails the same way as a missing one.
bool AttachRunningProcessByID(oa::IOmbrixView& view, int32_t processId) {
  const auto processes = ListRunningProcesses();
  const auto it = std::find_if(processes.begin(), processes.end(),
                               [&](const RunningProcess& p) { return p.Pid == processId; });
  if (it == processes.end() || !it->Valid) return false;
  view.Controls().SetCaptureTarget(processId, cv::TargetItem::SelectRunningProcess, false);
  return true;
}

// Among processes with this executable name, FindNewestProcess picks one. The trace and the
// capture target are set only when that process is Valid.
bool AttachRunningProcessByName(oa::IOmbrixView& view, std::string_view processName) {
  const auto processes = ListRunningProcesses();
  const auto found = FindNewestProcess(processName, processes);
  if (!found || !found->Valid) return false;
  vx::Trace(kTraceProcessFileValid);
  view.Controls().SetCaptureTarget(found->Pid, cv::TargetItem::SelectRunningProcess, false);
  return true;
}

// Each call makes a new object that shares the type library and the host. The requested interface
// is looked up starting from the object's IDispatch side.
plat::HResult THttpAutoObjectFactory::CreateInstance(vx::IInterface* outer, const vx::Guid& iid,
                                                     vx::Ref<vx::IInterface>* object) {
  return plat::SafeCall(
      plat::IClassFactory::IID,
      [&] {
        // Aggregation is refused before any object is built.
        if (outer) throw plat::EOleError(plat::HResultMessage(plat::CLASS_E_NOAGGREGATION), plat::CLASS_E_NOAGGREGATION);
        auto obj = vx::MakeRef<TOmbrixStandAlone>(OmbrixStdTypeLib(), host_);
        *object = plat::QueryInterface(static_cast<plat::IDispatch*>(static_cast<IOmbrixStandAlone*>(obj.get())), iid);
        if (!*object) throw plat::EOleError(plat::HResultMessage(plat::E_NOINTERFACE), plat::E_NOINTERFACE);
      },
      object);
}

// Registers the common automation objects first, then this program's two interfaces by name.
void RegisterOmbrixStdInterfaces() {
  oa::RegisterAutomationObjects();
  vx::RegisterInterface<IOmbrixStandAlone>("IOmbrixStandAlone");
  vx::RegisterInterface<IStartOption>("IStartOption");
}

}  // namespace sa
