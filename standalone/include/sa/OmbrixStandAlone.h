// The stand-alone program's automation object "OmbrixStd.OmbrixStandAlone" and its class factory.
//
// TOmbrixStandAlone forwards the capture members of IOmbrix to a capture automation object
// (oa::TOmbrixAuto, made on first use and bound to the main window's capture view) and adds what
// only the program has: Start by the chosen target, the main window's visibility, and the choice of
// what to capture (AttachProcessByName/ByID, AttachCurrentSession, AttachAllSessions,
// AttachNewProcess; they only record the choice, Start uses it). It fires ILogEvents for the view's
// new and updated requests; the first sink that discards a request ends the event and keeps the
// request out of the view.
//
// Failures, also the process that cannot be found and the undefined target, reach the client as
// automation errors with the text as description; nothing here opens a dialog, so a hidden window
// never waits for a click nobody can give. Releasing the object takes the view's request events back
// when they still point at it.
//
// Display-free: the program hands in its window through IStandAloneHost. GUI thread only.
#pragma once

#include <memory>

#include "oa/AutoObjects.h"
#include "oa/OmbrixAuto.h"
#include "oa/OmbrixInterfaces.h"
#include "oa/OmbrixView.h"
#include "sa/OmbrixStdServer.h"

namespace sa {

// What the object reaches of the program's main window.
class IStandAloneHost {
 public:
  virtual ~IStandAloneHost() = default;
  // The main window's capture view (made on first call); null when the program has none.
  virtual oa::IOmbrixView* View() = 0;
  virtual bool MainWindowVisible() = 0;
  virtual void SetMainWindowVisible(bool visible) = 0;
};

struct IOmbrixStandAlone : virtual oa::IOmbrix {
  static constexpr vx::Guid IID = IID_IOmbrixStandAlone;
  virtual plat::HResult GetVisible(bool* value) = 0;
  virtual plat::HResult SetVisible(bool value) = 0;
  virtual plat::HResult AttachProcessByName(const vx::WideString& processName) = 0;
  virtual plat::HResult AttachProcessByID(int32_t processId) = 0;
  virtual plat::HResult AttachCurrentSession() = 0;
  virtual plat::HResult AttachAllSessions() = 0;
  virtual plat::HResult AttachNewProcess(const vx::WideString& processName) = 0;
};

// The program's type library "OmbrixStd" (built in), loaded once.
vx::Ref<plat::ITypeLib> OmbrixStdTypeLib();

class TOmbrixStandAlone final : public oa::AutoSelf<TOmbrixStandAlone, oa::TAutoIntfObjectWithEvents>,
                                public IOmbrixStandAlone {
 public:
  // Initialize: the automatic update check is switched off for the rest of the run.
  TOmbrixStandAlone(const vx::Ref<plat::ITypeLib>& lib, IStandAloneHost& host);
  ~TOmbrixStandAlone() override;
  static const plat::BindingTable& Table();

  // ---- IOmbrix (forwarded, except Start) ----
  plat::HResult Stop() override;
  plat::HResult Clear() override;
  plat::HResult GetLog(vx::Ref<oa::ILog>* log) override;
  plat::HResult GetIsLogging(bool* value) override;
  plat::HResult Start() override;
  plat::HResult OpenLog(const vx::WideString& fileName) override;
  plat::HResult SaveLog(const vx::WideString& fileName, int32_t format) override;
  plat::HResult LoadFilter(const vx::WideString& fileName) override;
  plat::HResult GetIsFiltered(bool* value) override;
  plat::HResult ClearFilter() override;
  plat::HResult DeleteUrlCacheEntry(const vx::WideString& url, bool* deleted) override;
  plat::HResult ClearInMemoryCookies() override;
  plat::HResult ClearPersistentCookies(const vx::WideString& url, int16_t* count) override;
  plat::HResult Pause() override;
  plat::HResult Resume() override;
  plat::HResult GetIsPaused(bool* value) override;
  plat::HResult GetMaxEntries(int32_t* value) override;
  plat::HResult SetMaxEntries(int32_t value) override;

  // ---- IOmbrixStandAlone ----
  plat::HResult GetVisible(bool* value) override;
  plat::HResult SetVisible(bool value) override;
  plat::HResult AttachProcessByName(const vx::WideString& processName) override;
  plat::HResult AttachProcessByID(int32_t processId) override;
  plat::HResult AttachCurrentSession() override;
  plat::HResult AttachAllSessions() override;
  plat::HResult AttachNewProcess(const vx::WideString& processName) override;

  // ---- In process ----
  // The capture automation object, made and bound on first call (raises plat::EOleError when the
  // shared library is not registered).
  oa::TOmbrixAuto& GetAuto();
  IStartOption& GetStartOption();
  // The view's request events while they point at this object.
  void DoNewEntry(const vx::Ref<wi::IwiRequest>& request, bool& discard);
  void DoUpdateEntry(const vx::Ref<wi::IwiRequest>& request);

 private:
  template <class F>
  plat::HResult Forward(F&& call);
  void DetachViewEvents();

  IStandAloneHost& host_;
  vx::Ref<oa::TOmbrixAuto> auto_;
  oa::IOmbrixView* boundView_ = nullptr;
  vx::Ref<TStartOptionImpl> startOption_;
};

// Starting on a running process: by id, or by executable name (the newest of several). False when
// there is no such process or it may not be captured.
bool AttachRunningProcessByID(oa::IOmbrixView& view, int32_t processId);
bool AttachRunningProcessByName(oa::IOmbrixView& view, std::string_view processName);

// The class factory of TOmbrixStandAlone: several objects per program, all on the GUI thread, all
// over the one host.
class THttpAutoObjectFactory final : public vx::TInterfacedObject, public plat::IClassFactory {
 public:
  explicit THttpAutoObjectFactory(IStandAloneHost& host) : host_(host) {}
  plat::HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override;
  plat::HResult LockServer(bool) override { return plat::S_OK; }

 private:
  IStandAloneHost& host_;
};

// The IIDs of this program's automation interfaces, for queries by GUID (with the model's).
void RegisterOmbrixStdInterfaces();

}  // namespace sa
