/*
 * Implements the automation add-on object that drives a browser and its capture band, along with
 * its class factory and the registration of the class and its type library. An object gets its
 * browser from AttachIE, or by creating one on Start or the IE property. FindBandAutomation then
 * finds the band's script object in the page's window and connects the sink to its log. Most
 * methods forward by name to that band object. Log events return through the sink to DoNewEntry
 * and DoUpdateEntry, which fire them to the object's own clients. Every object sits in a
 * process-wide list that PumpLiveAddons walks.
 */
#include "ieband/OmbrixAddon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include "cv/AutoUpdate.h"
#include "oa/OmbrixTable.h"
#include "plat/automation/Registry.h"
#include "plat/automation/TypeLib.h"
#include "plat/automation/Remote.h"
#include "vx/NoDestructor.h"
#include "vx/Strings.h"
#include "vx/Trace.h"

// The add-on's type description, built in by CMake from data/IEOmbrix.tlb.json.
extern "C" const char kIEOmbrixTypeLib[];

namespace ieband {

namespace {

// Holds the band CLSID text that ShowBand passes to ShowBrowserBar. It is set through
// SetBandCLSIDText and is empty until then.
vx::NoDestructor<std::string> g_bandClsidText;

// The live objects of this process, in creation order (GUI thread; the lock only guards the list).
struct LiveList {
  std::mutex Mu;
  // These are raw pointers without references. Each object adds itself in its constructor and
  // removes itself in its destructor. An entry may therefore be one whose count has already
  // reached zero but whose destructor has not yet removed it.
  std::vector<TOmbrixAddon*> Objects;
};
LiveList& Live() {
  static vx::NoDestructor<LiveList> list;
  return *list;
}

// Looks up one name's dispatch id. An unknown name throws through OleCheck instead of returning
// DISPID_UNKNOWN.
plat::DispId DispIdOf(plat::IDispatch& object, std::u16string_view name) {
  plat::DispId id = plat::DISPID_UNKNOWN;
  const std::u16string_view names[] = {name};
  plat::OleCheck(object.GetIDsOfNames(names, std::span<plat::DispId>(&id, 1)));
  return id;
}

vx::Variant InvokeByName(plat::IDispatch& object, std::u16string_view name, uint16_t flags,
                         std::span<plat::DispArg> args) {
  return plat::InvokeOrRaise(object, DispIdOf(object, name), flags, args);
}

}  // namespace

const std::string& BandCLSIDText() { return *g_bandClsidText; }
void SetBandCLSIDText(std::string text) { *g_bandClsidText = std::move(text); }

vx::Variant GetProperty(plat::IDispatch& object, std::u16string_view name) {
  return InvokeByName(object, name, plat::DISPATCH_PROPERTYGET, {});
}

// A property put passes its value as the one argument named DISPID_PROPERTYPUT. A DISP_E_EXCEPTION
// result becomes an EOleError with the exception's description, or the message of its code when
// the description is empty. The error takes the exception's code when that code is a failure,
// otherwise DISP_E_EXCEPTION.
void PutProperty(plat::IDispatch& object, std::u16string_view name, const vx::Variant& value) {
  const plat::DispId id = DispIdOf(object, name);
  plat::DispArg args[] = {value};
  const plat::DispId named[] = {plat::DISPID_PROPERTYPUT};
  plat::ExcepInfo excep;
  const plat::HResult hr = object.Invoke(id, plat::DISPATCH_PROPERTYPUT, plat::DispParams{args, named}, nullptr, &excep, nullptr);
  if (hr == plat::DISP_E_EXCEPTION)
    throw plat::EOleError(excep.Description.empty() ? plat::HResultMessage(excep.Code) : vx::WideToUtf8(excep.Description),
                          plat::Failed(excep.Code) ? excep.Code : hr);
  plat::OleCheck(hr);
}

vx::Variant CallMethod(plat::IDispatch& object, std::u16string_view name, std::span<plat::DispArg> args) {
  return InvokeByName(object, name, plat::DISPATCH_METHOD, args);
}

// A value without an interface, or whose interface has no IDispatch, gives a null reference.
vx::Ref<plat::IDispatch> DispatchOf(const vx::Variant& value) {
  if (!value.IsInterface()) return {};
  return vx::Query<plat::IDispatch>(plat::QueryInterface(value.Intf().get(), plat::IDispatch::IID));
}

std::string_view IEOmbrixTypeLibText() { return kIEOmbrixTypeLib; }

vx::Ref<plat::ITypeLib> IEOmbrixTypeLib() {
  // Parsed once from the built-in text. If parsing throws, the static stays uninitialized and the
  // next call tries again.
  static const vx::NoDestructor<vx::Ref<plat::ITypeLib>> lib([] {
    vx::Ref<plat::ITypeLib> l;
    plat::OleCheck(plat::LoadTypeLibFromText(IEOmbrixTypeLibText(), &l));
    return l;
  }());
  return *lib;
}

// A library major version of 2 would give the ProgId followed by ".2".
std::string VersionedAddOnProgId() { return std::string(kIEOmbrixProgId) + "." + std::to_string(kIEOmbrixLibMajor); }

std::string DefaultIEOmbrixTypeLibPath() { return plat::UserTypeLibPath("IEOmbrix.tlb"); }

void RegisterAddOnClass(const std::string& libraryPath, const std::string& typeLibPath,
                        const std::string& surrogatePath) {
  // The built-in description goes to a private file of its own, replaced whole.
  if (auto slash = typeLibPath.rfind('/'); slash != std::string::npos && slash > 0) {
    // Creates each parent folder in turn, so "/a/b/x.tlb" makes "/a" and then "/a/b". mkdir
    // failures, such as a folder that already exists, are ignored.
    for (size_t pos = 1; pos <= slash; ++pos)
      if (pos == slash || typeLibPath[pos] == '/') ::mkdir(typeLibPath.substr(0, pos).c_str(), 0700);
  }
  // Writing to a side file and renaming it over the target means readers see either the old file
  // or the complete new one.
  const std::string temp = typeLibPath + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << IEOmbrixTypeLibText();
    if (!out.flush()) throw plat::EOleError("Cannot write " + temp, plat::E_ACCESSDENIED);
  }
  ::chmod(temp.c_str(), 0600);
  if (::rename(temp.c_str(), typeLibPath.c_str()) != 0)
    throw plat::EOleError("Cannot write " + typeLibPath, plat::E_ACCESSDENIED);
  // Each registration step throws on failure, so a failed step leaves the later ones undone.
  plat::OleCheck(plat::RegisterTypeLib(typeLibPath));
  // The in-process class runs on its host's GUI thread (the browser's apartment).
  const plat::ClassRegistrationInfo info{"Apartment", "3.0", LIBID_IEOmbrix};
  plat::OleCheck(plat::RegisterClass(CLSID_OmbrixAddOn, kIEOmbrixProgId, "InprocServer32", libraryPath, info));
  // Scripts in other processes (our Python client) reach the in-process class through the
  // add-on's surrogate program.
  if (!surrogatePath.empty())
    plat::OleCheck(plat::RegisterClass(CLSID_OmbrixAddOn, kIEOmbrixProgId, "LocalServer32", surrogatePath));
  // Links the plain ProgId to the versioned one, and the versioned one to the class id.
  auto store = plat::CurrentAutomationRegistry();
  auto check = [](std::error_code ec) {
    if (ec) throw plat::EOleError("Cannot register the class: " + ec.message(), plat::E_ACCESSDENIED);
  };
  const std::string progId(kIEOmbrixProgId);
  const std::string versioned = VersionedAddOnProgId();
  check(store->WriteValue("HKCR\\" + progId + "\\CurVer", versioned));
  check(store->WriteValue("HKCR\\" + versioned, ""));
  check(store->WriteValue("HKCR\\" + versioned + "\\Clsid", CLSID_OmbrixAddOn.ToString()));
}

void UnregisterAddOnClass(const std::string& typeLibPath) {
  auto store = plat::CurrentAutomationRegistry();
  const std::string progId(kIEOmbrixProgId);
  const std::string versioned = VersionedAddOnProgId();
  auto check = [](std::error_code ec) {
    if (ec) throw plat::EOleError("Cannot unregister the class: " + ec.message(), plat::E_ACCESSDENIED);
  };
  // The keys go in order, so the first failing delete throws and leaves the class, the type
  // library and the file in place.
  check(store->DeleteTree("HKCR\\" + progId + "\\CurVer"));
  check(store->DeleteTree("HKCR\\" + versioned + "\\Clsid"));
  check(store->DeleteTree("HKCR\\" + versioned));
  plat::OleCheck(plat::UnregisterClass(CLSID_OmbrixAddOn, kIEOmbrixProgId));
  plat::OleCheck(plat::UnRegisterTypeLib(LIBID_IEOmbrix, kIEOmbrixLibMajor, kIEOmbrixLibMinor, kIEOmbrixLibLcid));
  // The library's id is the add-on's alone: its key goes whole (the version and locale keys above
  // the file's), and the private description file the registration wrote goes with it.
  check(store->DeleteTree("HKCR\\TypeLib\\" + LIBID_IEOmbrix.ToString()));
  // An empty path skips the file, and an unlink failure is ignored.
  if (!typeLibPath.empty()) ::unlink(typeLibPath.c_str());
}

// ---- TOmbrixAddon ------------------------------------------------------------------------------------

TOmbrixAddon::TOmbrixAddon(std::shared_ptr<IWaitPlatform> wait)
    : AutoSelf(IEOmbrixTypeLib(), IID_IOmbrixAddOn, oa::IID_ILogEvents, Table(), plat::SinkCheck::EventInterface),
      wait_(std::move(wait)) {
  // The handlers capture this raw. The destructor clears them and detaches the sink before the
  // object goes, so no late log event reaches a destroyed object.
  sink_ = vx::MakeRef<TOmbrixILogEvents>();
  sink_->OnNewEntry = [this](TOmbrixILogEvents& s, const vx::Ref<vx::IInterface>& e, vx::Variant& d) {
    DoNewEntry(s, e, d);
  };
  sink_->OnUpdateEntry = [this](TOmbrixILogEvents& s, const vx::Ref<vx::IInterface>& e) { DoUpdateEntry(s, e); };
  // Without a given wait platform, the object makes its own and hands it a callback that serves
  // this object's browser events.
  if (!wait_) wait_ = std::make_shared<TRealWaitPlatform>([this] { PumpBrowserEvents(1); });
  // A scripted browser asks nobody about updates.
  cv::GetAutoUpdateDataModule().SwitchOffAutoCheck();
  // The object is listed last, so one whose construction threw before this point is never in the
  // list.
  std::lock_guard lock(Live().Mu);
  Live().Objects.push_back(this);
}

TOmbrixAddon::~TOmbrixAddon() {
  {
    // Leaving the list first keeps PumpLiveAddons from taking this object while it is torn down.
    std::lock_guard lock(Live().Mu);
    auto& v = Live().Objects;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  // The sink leaves the band's log; a late call of the log finds it detached.
  sink_->OnNewEntry = nullptr;
  sink_->OnUpdateEntry = nullptr;
  sink_->Detach();
  sink_ = nullptr;
  band_ = nullptr;
  // Only a browser this object created is hidden and quit; an attached browser is left running.
  // Failures are traced, since a destructor must not throw.
  if (createdIE_ && ie_) {
    try {
      ShowBand(*ie_, false);
      CallMethod(*ie_, u"Quit");
    } catch (...) {
      vx::TraceException("TOmbrixAddon.Destroy");
    }
  }
  ie_ = nullptr;
}

const plat::BindingTable& TOmbrixAddon::Table() {
  using T = TOmbrixAddon;
  // Built once on the first call and shared by every object; it adds the three browser members to
  // the common Ombrix members.
  static const auto table = oa::OmbrixMembers<T>()
                                .method("AttachIE", &T::AttachIE)
                                .propget("IE", &T::GetIE)
                                .method("NavigateAndWait", &T::NavigateAndWait);
  return table;
}

template <class F, class... Outs>
plat::HResult TOmbrixAddon::Run(F&& body, Outs*... outs) {
  vx::Ref<TOmbrixAddon> keep(this);  // events run during calls may drop the client's reference
  return plat::SafeCall(IID_IOmbrixAddOn, std::forward<F>(body), outs...);
}

plat::IDispatch& TOmbrixAddon::Band() {
  // Every band-forwarding call fails this way until AttachIE or CreateBrowser has found a capture
  // object.
  if (!band_) throw plat::EOleError("The add-on has no capture band attached", plat::E_UNEXPECTED);
  return *band_;
}

vx::Variant TOmbrixAddon::CallBand(std::u16string_view name, uint16_t flags, std::span<plat::DispArg> args) {
  return InvokeByName(Band(), name, flags, args);
}

plat::HResult TOmbrixAddon::Stop() {
  return Run([&] { CallBand(u"Stop", plat::DISPATCH_METHOD); });
}
plat::HResult TOmbrixAddon::Clear() {
  return Run([&] { CallBand(u"Clear", plat::DISPATCH_METHOD); });
}
plat::HResult TOmbrixAddon::GetLog(vx::Ref<plat::IDispatch>* log) {
  return Run([&] { *log = DispatchOf(CallBand(u"Log", plat::DISPATCH_PROPERTYGET)); }, log);
}
plat::HResult TOmbrixAddon::GetIsLogging(bool* value) {
  return Run([&] { *value = vx::VarToBool(CallBand(u"IsLogging", plat::DISPATCH_PROPERTYGET)); }, value);
}
plat::HResult TOmbrixAddon::Start() {
  return Run([&] {
    // Start creates a browser on first use, so a client can start capturing without attaching one.
    if (!ie_) CreateBrowser();
    CallBand(u"Start", plat::DISPATCH_METHOD);
  });
}
plat::HResult TOmbrixAddon::OpenLog(const vx::WideString& fileName) {
  return Run([&] {
    plat::DispArg a[] = {fileName};
    CallBand(u"OpenLog", plat::DISPATCH_METHOD, a);
  });
}
plat::HResult TOmbrixAddon::SaveLog(const vx::WideString& fileName, int32_t format) {
  return Run([&] {
    plat::DispArg a[] = {fileName, format};
    CallBand(u"SaveLog", plat::DISPATCH_METHOD, a);
  });
}
plat::HResult TOmbrixAddon::LoadFilter(const vx::WideString& fileName) {
  return Run([&] {
    plat::DispArg a[] = {fileName};
    CallBand(u"LoadFilter", plat::DISPATCH_METHOD, a);
  });
}
plat::HResult TOmbrixAddon::GetIsFiltered(bool* value) {
  return Run([&] { *value = vx::VarToBool(CallBand(u"IsFiltered", plat::DISPATCH_PROPERTYGET)); }, value);
}
plat::HResult TOmbrixAddon::ClearFilter() {
  return Run([&] { CallBand(u"ClearFilter", plat::DISPATCH_METHOD); });
}
plat::HResult TOmbrixAddon::DeleteUrlCacheEntry(const vx::WideString& url, bool* deleted) {
  return Run([&] {
    plat::DispArg a[] = {url};
    *deleted = vx::VarToBool(CallBand(u"DeleteUrlCacheEntry", plat::DISPATCH_METHOD, a));
  }, deleted);
}
plat::HResult TOmbrixAddon::ClearInMemoryCookies() {
  return Run([&] { CallBand(u"ClearInMemoryCookies", plat::DISPATCH_METHOD); });
}
plat::HResult TOmbrixAddon::ClearPersistentCookies(const vx::WideString& url, int16_t* count) {
  return Run([&] {
    plat::DispArg a[] = {url};
    // 16-bit results pass as they come.
    *count = static_cast<int16_t>(vx::VarToInt32(CallBand(u"ClearPersistentCookies", plat::DISPATCH_METHOD, a)));
  }, count);
}
plat::HResult TOmbrixAddon::Pause() {
  return Run([&] { CallBand(u"Pause", plat::DISPATCH_METHOD); });
}
plat::HResult TOmbrixAddon::Resume() {
  return Run([&] { CallBand(u"Resume", plat::DISPATCH_METHOD); });
}
plat::HResult TOmbrixAddon::GetIsPaused(bool* value) {
  return Run([&] { *value = vx::VarToBool(CallBand(u"IsPaused", plat::DISPATCH_PROPERTYGET)); }, value);
}
plat::HResult TOmbrixAddon::GetMaxEntries(int32_t* value) {
  return Run([&] { *value = vx::VarToInt32(CallBand(u"MaxEntries", plat::DISPATCH_PROPERTYGET)); }, value);
}
plat::HResult TOmbrixAddon::SetMaxEntries(int32_t value) {
  return Run([&] { PutProperty(Band(), u"MaxEntries", vx::Variant(value)); });
}

plat::HResult TOmbrixAddon::AttachIE(plat::IDispatch* ie) {
  return Run([&] {
    if (!ie) throw plat::EOleError(plat::HResultMessage(plat::E_POINTER), plat::E_POINTER);
    ie_ = vx::Ref<plat::IDispatch>(ie);
    // The old band is dropped before anything can fail, so a failed attach leaves no band of
    // another browser. A page without a capture object leaves band_ null.
    band_ = nullptr;
    ShowBand(*ie_, true);
    band_ = FindBandAutomation(*ie_);
    createdIE_ = false;
  });
}

plat::HResult TOmbrixAddon::GetIE(vx::Ref<plat::IDispatch>* ie) {
  return Run(
      [&] {
        // Reading IE creates a browser when none is held, so on success it never returns null.
        if (!ie_) CreateBrowser();
        *ie = ie_;
      },
      ie);
}

plat::HResult TOmbrixAddon::NavigateAndWait(const vx::WideString& url, int32_t timeOutSecs, bool* value) {
  return Run(
      [&] {
        bool done = false;
        {
          // Sleeps kWaitSettle only when the call leaves before the wait starts, for example with
          // no browser or a failing Navigate2. Once done is set, WaitUntilComplete does the
          // settling, so each call settles once.
          struct SettleOnFailure {
            IWaitPlatform& p;
            bool& waited;
            ~SettleOnFailure() {
              if (!waited) p.Sleep(kWaitSettle);
            }
          } settle{*wait_, done};
          if (!ie_) throw plat::EOleError("No browser is attached", plat::E_UNEXPECTED);
          plat::DispArg args[] = {vx::Variant(url), plat::MissingArg(), plat::MissingArg(), plat::MissingArg(),
                                  plat::MissingArg()};
          CallMethod(*ie_, u"Navigate2", args);
          // A local reference keeps this browser alive for the polls, even if events that run
          // during them replace ie_.
          vx::Ref<plat::IDispatch> browser = ie_;
          done = true;  // WaitUntilComplete settles on its own ways out
          *value = WaitUntilComplete(
              [&] {
                BrowserState s;
                s.Busy = vx::VarToBool(GetProperty(*browser, u"Busy"));
                s.ReadyState = vx::VarToInt32(GetProperty(*browser, u"ReadyState"));
                return s;
              },
              timeOutSecs, *wait_);
        }
      },
      value);
}

void TOmbrixAddon::ShowBand(plat::IDispatch& browser, bool show) {
  plat::DispArg args[] = {vx::Variant(vx::Utf8ToWide(BandCLSIDText())), vx::Variant(show), vx::Variant(int32_t{0})};
  CallMethod(browser, u"ShowBrowserBar", args);
}

void TOmbrixAddon::CreateBrowser() {
  vx::Ref<vx::IInterface> made;
  plat::OleCheck(plat::CreateObject(kBrowserProgId, plat::IDispatch::IID, &made));
  vx::Ref<plat::IDispatch> browser = vx::Query<plat::IDispatch>(made);
  if (!browser) throw plat::EOleError(plat::HResultMessage(plat::E_NOINTERFACE), plat::E_NOINTERFACE);
  ie_ = browser;
  band_ = nullptr;
  createdIE_ = true;  // set first: a failure below still quits the browser this object made
  ShowBand(*ie_, true);
  band_ = FindBandAutomation(*ie_);
}

vx::Ref<plat::IDispatch> TOmbrixAddon::FindBandAutomation(plat::IDispatch& browser) {
  // The band object is found through the page: the browser's Document, then its parentWindow, then
  // the window property named kScriptObjectName. A missing document or window throws
  // E_NOINTERFACE.
  vx::Ref<plat::IDispatch> doc = DispatchOf(GetProperty(browser, u"Document"));
  if (!doc) throw plat::EOleError(plat::HResultMessage(plat::E_NOINTERFACE), plat::E_NOINTERFACE);
  vx::Ref<plat::IDispatch> win = DispatchOf(GetProperty(*doc, u"parentWindow"));
  if (!win) throw plat::EOleError(plat::HResultMessage(plat::E_NOINTERFACE), plat::E_NOINTERFACE);
  const vx::Variant obj = GetProperty(*win, vx::Utf8ToWide(kScriptObjectName));
  // Only a capture object is taken.
  vx::Ref<plat::IDispatch> result;
  if (obj.IsInterface() && plat::QueryInterface(obj.Intf().get(), oa::IID_IOmbrix)) result = DispatchOf(obj);
  // A window property that is no capture object yields null, with nothing stopped or connected.
  if (!result) return {};
  // Attaching leaves the band's view stopped, empty and unfiltered before the client starts.
  InvokeByName(*result, u"Stop", plat::DISPATCH_METHOD, {});
  InvokeByName(*result, u"Clear", plat::DISPATCH_METHOD, {});
  InvokeByName(*result, u"ClearFilter", plat::DISPATCH_METHOD, {});
  const vx::Variant log = InvokeByName(*result, u"Log", plat::DISPATCH_PROPERTYGET, {});
  if (!log.IsInterface()) throw plat::EOleError("The band's capture object has no log", plat::E_UNEXPECTED);
  // Connect drops the sink's earlier log first, so after a reattach, events come only from the new
  // band's log.
  sink_->Connect(log.Intf().get());
  return result;
}

void TOmbrixAddon::DoNewEntry(TOmbrixILogEvents&, const vx::Ref<vx::IInterface>& entry, vx::Variant& discard) {
  const oa::SinkList sinks = GetEventSinks();
  // With no client sinks the event returns at once, before taking a reference.
  if (sinks->empty()) return;
  vx::Ref<TOmbrixAddon> keep(this);
  for (const auto& sink : *sinks) {
    // The same discard flag goes by reference to each sink in turn. The first client that sets it
    // true stops the rest, and its value flows back to the log through the sink.
    plat::DispArg args[] = {vx::Variant(vx::DispatchRef{entry}), plat::DispArg::ByRef(discard)};
    // A client that fails raises here; the sink drops it and the band's log goes on.
    plat::FireEventOnSink(sink.get(), EventIid(), oa::kDispIdOnNewEntry, args);
    if (vx::VarToBool(discard)) return;
  }
}

void TOmbrixAddon::DoUpdateEntry(TOmbrixILogEvents&, const vx::Ref<vx::IInterface>& entry) {
  const oa::SinkList sinks = GetEventSinks();
  if (sinks->empty()) return;
  vx::Ref<TOmbrixAddon> keep(this);
  for (const auto& sink : *sinks) {
    plat::DispArg args[] = {vx::Variant(vx::DispatchRef{entry})};
    // Updates go to every client sink, and none can stop the others.
    plat::FireEventOnSink(sink.get(), EventIid(), oa::kDispIdOnUpdateEntry, args);
  }
}

void TOmbrixAddon::PumpBrowserEvents(int timeoutMs) {
  if (!ie_) return;
  // The proxy itself (a query by GUID would travel to the browser's program).
  if (auto remote = vx::Query<plat::IRemoteObject>(ie_)) remote->PumpEvents(timeoutMs);
}

plat::HResult THttpAutoObjectFactory::CreateInstance(vx::IInterface* outer, const vx::Guid& iid,
                                                     vx::Ref<vx::IInterface>* object) {
  return plat::SafeCall(
      plat::IClassFactory::IID,
      [&] {
        // Aggregation is refused. Every object gets the factory's wait platform; when that is
        // null, each object makes its own.
        if (outer) throw plat::EOleError(plat::HResultMessage(plat::CLASS_E_NOAGGREGATION), plat::CLASS_E_NOAGGREGATION);
        auto obj = vx::MakeRef<TOmbrixAddon>(wait_);
        *object = plat::QueryInterface(static_cast<plat::IDispatch*>(obj.get()), iid);
        // On this failure obj is released on leaving, and its destructor takes it off the live
        // list.
        if (!*object) throw plat::EOleError(plat::HResultMessage(plat::E_NOINTERFACE), plat::E_NOINTERFACE);
      },
      object);
}

size_t LiveAddonCount() {
  std::lock_guard lock(Live().Mu);
  return Live().Objects.size();
}

void PumpLiveAddons() {
  // Takes references under the lock and pumps after releasing it, so a pump that creates or
  // destroys objects does not wait on the same mutex. Objects whose count is already zero are
  // being destroyed, so they are skipped rather than revived.
  std::vector<vx::Ref<TOmbrixAddon>> objects;
  {
    std::lock_guard lock(Live().Mu);
    for (TOmbrixAddon* o : Live().Objects)
      if (o->RefCount() > 0) objects.emplace_back(o);
  }
  // 0 ms: what the browsers' connections hold now is served; the server's poll does the waiting.
  for (auto& o : objects) o->PumpBrowserEvents(0);
}

}  // namespace ieband
