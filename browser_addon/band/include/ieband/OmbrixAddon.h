// The add-on's creatable automation object "IEOmbrix.OmbrixAddOn": a script drives a browser of our
// web host together with the capture band. It attaches to a browser (or has the host start one),
// shows the band, finds the band's capture object on the host-side window object of the page, and
// forwards every capture member to it; NavigateAndWait navigates and waits for the page; the band
// log's events reach the object's own clients (the first client that discards a request ends the
// event, and the band's log drops the request).
//
// Everything about the browser and the band object is late-bound (IDispatch), so the browser may
// live in this process or in the host's, reached through the automation transport.
//
// Apartment-threaded: made and called on one thread.
#pragma once

#include <memory>
#include <string>

#include "ieband/BrowserWait.h"
#include "ieband/EventSink.h"
#include "oa/AutoObjects.h"

namespace ieband {

inline constexpr vx::Guid LIBID_IEOmbrix = vx::Guid::Parse("{A845C3E9-9C88-4EDE-8994-E3648C4F462B}");
inline constexpr vx::Guid IID_IOmbrixAddOn = vx::Guid::Parse("{041589B7-F6FB-4C94-8341-0C202B20BB2F}");
inline constexpr vx::Guid CLSID_OmbrixAddOn = vx::Guid::Parse("{F144FA3C-150C-4960-85B1-B36553364E78}");
inline constexpr uint16_t kIEOmbrixLibMajor = 3;
inline constexpr uint16_t kIEOmbrixLibMinor = 0;
inline constexpr uint32_t kIEOmbrixLibLcid = 1033;
inline constexpr char kIEOmbrixProgId[] = "IEOmbrix.OmbrixAddOn";
inline constexpr char kBrowserProgId[] = "InternetExplorer.Application";  // verbatim
// The name under which the band publishes its capture object on the page's window object.
inline constexpr char kScriptObjectName[] = "VX_Ombrix_AddOn_Obj_2007";  // verbatim

// The band's class as text, set by the library's start-up ("" before and after).
const std::string& BandCLSIDText();
void SetBandCLSIDText(std::string text);

// The library's type description "IEOmbrix" (built in) and its registration.
std::string_view IEOmbrixTypeLibText();
vx::Ref<plat::ITypeLib> IEOmbrixTypeLib();
// "IEOmbrix.OmbrixAddOn.3".
std::string VersionedAddOnProgId();
// Writes the type description to typeLibPath (mode 0600) and registers it, the class (its
// library, or when surrogatePath is given its program too), the ProgID and the versioned ProgID
// keys ("<ProgID>\CurVer", "<ProgID>.3", "<ProgID>.3\Clsid"). Failures raise plat::EOleError.
void RegisterAddOnClass(const std::string& libraryPath, const std::string& typeLibPath,
                        const std::string& surrogatePath);
// Removes the versioned keys ("\CurVer", then "\Clsid", then the versioned ProgID), then the class,
// then the type library: its whole key below HKCR\TypeLib and the description file at typeLibPath.
void UnregisterAddOnClass(const std::string& typeLibPath);
// Where the type description is written: "<XDG_DATA_HOME or ~/.local/share>/ombrix/IEOmbrix.tlb".
std::string DefaultIEOmbrixTypeLibPath();

class TOmbrixAddon final : public oa::AutoSelf<TOmbrixAddon, oa::TAutoIntfObjectWithEvents> {
 public:
  // wait: the clock and message pump of NavigateAndWait (nullptr: real time, pumping the browser's
  // connection when it is remote).
  explicit TOmbrixAddon(std::shared_ptr<IWaitPlatform> wait = nullptr);
  ~TOmbrixAddon() override;
  static const plat::BindingTable& Table();

  // ---- IOmbrix, forwarded to the band's capture object ----
  plat::HResult Stop();
  plat::HResult Clear();
  plat::HResult GetLog(vx::Ref<plat::IDispatch>* log);
  plat::HResult GetIsLogging(bool* value);
  plat::HResult Start();
  plat::HResult OpenLog(const vx::WideString& fileName);
  plat::HResult SaveLog(const vx::WideString& fileName, int32_t format);
  plat::HResult LoadFilter(const vx::WideString& fileName);
  plat::HResult GetIsFiltered(bool* value);
  plat::HResult ClearFilter();
  plat::HResult DeleteUrlCacheEntry(const vx::WideString& url, bool* deleted);
  plat::HResult ClearInMemoryCookies();
  plat::HResult ClearPersistentCookies(const vx::WideString& url, int16_t* count);
  plat::HResult Pause();
  plat::HResult Resume();
  plat::HResult GetIsPaused(bool* value);
  plat::HResult GetMaxEntries(int32_t* value);
  plat::HResult SetMaxEntries(int32_t value);

  // ---- IOmbrixAddOn ----
  plat::HResult AttachIE(plat::IDispatch* ie);
  plat::HResult GetIE(vx::Ref<plat::IDispatch>* ie);
  plat::HResult NavigateAndWait(const vx::WideString& url, int32_t timeOutSecs, bool* value);

  // ---- In process ----
  void ShowBand(plat::IDispatch& browser, bool show);
  void CreateBrowser();
  vx::Ref<plat::IDispatch> FindBandAutomation(plat::IDispatch& browser);
  void DoNewEntry(TOmbrixILogEvents& sender, const vx::Ref<vx::IInterface>& entry, vx::Variant& discard);
  void DoUpdateEntry(TOmbrixILogEvents& sender, const vx::Ref<vx::IInterface>& entry);

  const vx::Ref<plat::IDispatch>& Browser() const noexcept { return ie_; }
  const vx::Ref<plat::IDispatch>& BandAutomation() const noexcept { return band_; }
  bool CreatedIE() const noexcept { return createdIE_; }
  TOmbrixILogEvents& Sink() noexcept { return *sink_; }
  // Serves what the browser's connection holds now (events) when the browser is remote.
  void PumpBrowserEvents(int timeoutMs);

 private:
  // The band's object; EOleError when none is known.
  plat::IDispatch& Band();
  vx::Variant CallBand(std::u16string_view name, uint16_t flags, std::span<plat::DispArg> args = {});
  template <class F, class... Outs>
  plat::HResult Run(F&& body, Outs*... outs);

  vx::Ref<TOmbrixILogEvents> sink_;
  vx::Ref<plat::IDispatch> ie_;
  vx::Ref<plat::IDispatch> band_;
  bool createdIE_ = false;
  std::shared_ptr<IWaitPlatform> wait_;
};

// Late-bound helpers over any IDispatch (local object or remote proxy): a member by name. Failures
// raise plat::EOleError with the member's own code and description.
vx::Variant GetProperty(plat::IDispatch& object, std::u16string_view name);
void PutProperty(plat::IDispatch& object, std::u16string_view name, const vx::Variant& value);
vx::Variant CallMethod(plat::IDispatch& object, std::u16string_view name, std::span<plat::DispArg> args = {});
// The dispatch interface of a value holding an object; nil for anything else.
vx::Ref<plat::IDispatch> DispatchOf(const vx::Variant& value);

// The class factory of TOmbrixAddon ("THttpAutoObjectFactory" of the add-on): several objects,
// made on the calling thread.
class THttpAutoObjectFactory final : public vx::TInterfacedObject, public plat::IClassFactory {
 public:
  explicit THttpAutoObjectFactory(std::shared_ptr<IWaitPlatform> wait = nullptr) : wait_(std::move(wait)) {}
  plat::HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override;
  plat::HResult LockServer(bool) override { return plat::S_OK; }

 private:
  std::shared_ptr<IWaitPlatform> wait_;
};

// Objects of this process alive now (the library's DllCanUnloadNow, the surrogate's idle pump).
size_t LiveAddonCount();
// Pumps the browser connections of every live object once (a surrogate's idle loop).
void PumpLiveAddons();

}  // namespace ieband
