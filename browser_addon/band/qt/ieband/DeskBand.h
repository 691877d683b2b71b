// The band object the browser host talks to (TDeskBand), the base of the form it shows
// (TDeskBandForm) and its class factory (TDeskBandFactory).
//
// The host makes a band per browser window that shows the bar: SetSite, GetWindow (the form is made
// as a child of the site's window), ShowDW, GetBandInfo; focus and key calls while it lives;
// ShowDW(false) when hidden; CloseDW frees the form; then the band is released. Every method that
// can fail traces "<class>.<method> Raised. <exception class>: <message>" and still answers S_OK
// (TranslateAcceleratorIO then answers S_FALSE): a failing band never breaks the browser.
//
// Threads: the browser window's thread only (the thread of the host's QApplication).
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "ieband/BandRegInfo.h"
#include "plat/automation/ClassFactory.h"
#include "plat/browser/BandSite.h"
#include "plat/browser/WebBrowser.h"

namespace ieband {

// The borderless form a band shows. Made with the browser's band area as parent; its window gets a
// window procedure of its own (FormWindowProc), which the band object puts its own in front of.
class TDeskBandForm : public QWidget {
  Q_OBJECT

 public:
  // Creates the add-on's mutexes (MutexName and "Global\" + MutexName) for the life of the process.
  explicit TDeskBandForm(QWidget* parent);
  ~TDeskBandForm() override;

  virtual void SetBrowser(plat::browser::IWebBrowser2* browser);
  // Stores the state and sends WM_ACTIVATE (1 shown, 0 hidden) to the form's window.
  virtual void SetBandVisible(bool visible);

  plat::browser::IWebBrowser2* Browser() const noexcept { return browser_.get(); }
  bool BandVisible() const noexcept { return bandVisible_; }
  plat::browser::WindowHandle Handle() const noexcept { return handle_; }
  // Whether a control of the form holds the keyboard focus.
  bool ActiveControlFocused() const;
  // Messages the form's own window procedure received, by message (tests, diagnostics).
  int MessagesReceived(uint32_t message) const;

 protected:
  // The form's own window procedure: counts what arrives; WM_ACTIVATE activates the form.
  virtual int64_t FormWindowProc(uint32_t message, uint64_t wParam, int64_t lParam);

 private:
  vx::Ref<plat::browser::IWebBrowser2> browser_;
  bool bandVisible_ = false;
  plat::browser::WindowHandle handle_ = 0;
  std::map<uint32_t, int> received_;
};

// Makes the registration's form class as a child of parent.
using BandFormMaker = std::function<TDeskBandForm*(QWidget* parent)>;

class TDeskBand final : public vx::TInterfacedObject,
                        public plat::browser::IDeskBand,
                        public plat::browser::IInputObject,
                        public plat::browser::IObjectWithSite,
                        public plat::browser::IPersistStreamInit,
                        public plat::browser::IContextMenu {
 public:
  TDeskBand(const TDeskBandRegInfo& info, BandFormMaker maker);
  ~TDeskBand() override;

  // ---- IOleWindow / IDockingWindow / IDeskBand ----
  plat::HResult GetWindow(plat::browser::WindowHandle* window) override;
  plat::HResult ContextSensitiveHelp(bool enterMode) override;
  plat::HResult ShowDW(bool show) override;
  plat::HResult CloseDW(uint32_t reserved) override;
  plat::HResult ResizeBorderDW(const plat::browser::BandPoint* border, vx::IInterface* site, bool reserved) override;
  plat::HResult GetBandInfo(uint32_t bandId, uint32_t viewMode, plat::browser::DeskBandInfo* info) override;
  // ---- IInputObject ----
  plat::HResult UIActivateIO(bool activate, const plat::browser::Msg* msg) override;
  plat::HResult HasFocusIO() override;
  plat::HResult TranslateAcceleratorIO(const plat::browser::Msg* msg) override;
  // ---- IObjectWithSite ----
  plat::HResult SetSite(vx::IInterface* site) override;
  plat::HResult GetSite(const vx::Guid& iid, vx::Ref<vx::IInterface>* site) override;
  // ---- IPersist / IPersistStreamInit ----
  plat::HResult GetClassID(vx::Guid* clsid) override;
  plat::HResult IsDirty() override;
  plat::HResult Load(vx::IInterface* stream) override;
  plat::HResult Save(vx::IInterface* stream, bool clearDirty) override;
  plat::HResult GetSizeMax(uint64_t* size) override;
  plat::HResult InitNew() override;
  // ---- IContextMenu ----
  plat::HResult QueryContextMenu(uint64_t menu, uint32_t indexMenu, uint32_t idCmdFirst, uint32_t idCmdLast,
                                 uint32_t flags) override;
  plat::HResult InvokeCommand(uint32_t command) override;
  plat::HResult GetCommandString(uint32_t command, uint32_t type, vx::WideString* text) override;

  // ---- In process ----
  TDeskBandForm* Form() const noexcept { return form_.data(); }
  uint32_t BandId() const noexcept { return bandId_; }
  plat::browser::WindowHandle ParentWindow() const noexcept { return parentWindow_; }
  plat::browser::IWebBrowser2* Browser() const noexcept { return browser_.get(); }
  bool HasSite() const noexcept { return inputSite_ != nullptr; }
  // Sends a focus change to the site when one is known.
  void FocusChange(bool focused);
  int64_t BandWindowProc(plat::browser::WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);

 private:
  // Runs body; a failure is traced as "<TDeskBand>.<method> Raised. ..." and answers S_OK.
  template <class F>
  plat::HResult Guard(const char* method, F&& body);

  TDeskBandRegInfo info_;
  BandFormMaker maker_;
  bool hasFocus_ = false;
  uint32_t bandId_ = 0;
  plat::browser::WindowProc savedProc_;
  plat::browser::WindowHandle parentWindow_ = 0;
  vx::Ref<vx::IInterface> site_;
  vx::Ref<plat::browser::IInputObjectSite> inputSite_;
  vx::Ref<plat::browser::IOleCommandTarget> commandTarget_;
  QPointer<TDeskBandForm> form_;
  vx::Ref<plat::browser::IWebBrowser2> browser_;
};

class TDeskBandFactory final : public vx::TInterfacedObject, public plat::IClassFactory {
 public:
  TDeskBandFactory(TDeskBandRegInfo info, BandFormMaker maker) : info_(std::move(info)), maker_(std::move(maker)) {}
  plat::HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override;
  plat::HResult LockServer(bool) override { return plat::S_OK; }
  // The band's registration keys, written or removed (UpdateBandRegistry). Failures raise.
  void UpdateRegistry(bool registering, std::string_view libraryPath, RegistryRoots& roots) const;
  const TDeskBandRegInfo& Info() const noexcept { return info_; }

 private:
  TDeskBandRegInfo info_;
  BandFormMaker maker_;
};

// The band factory for the process's registration data (GetDeskBandRegInfo) and form maker.
vx::Ref<TDeskBandFactory> CreateDeskBandFactory(BandFormMaker maker);

// Band objects alive now (the library's DllCanUnloadNow).
size_t LiveBandCount();

}  // namespace ieband
