// The browser object (plat/browser/WebBrowser.h for its contract): navigation, the document, frames
// as child browsers, events, bands.
//
// Navigation of a page: BeforeNavigate2 → the document is fetched through the layer (the request is
// made on the UI thread; the layer's thread does the exchange) → on the UI thread the document is
// opened: NavigateComplete2, TitleChange (top level), its sub-resources go to the worker pool and
// each frame becomes a child browser that navigates on its own → as they finish: ProgressChange →
// when all are done: ProgressChange(-1), DownloadComplete, DocumentComplete (top level last).
// A newer navigation (or Quit) abandons the older one: its late results are ignored.
//
// Threads: the UI thread only (results of other threads come back through the environment's Post).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/automation/Binder.h"
#include "plat/automation/ConnectionPoint.h"
#include "plat/browser/BandSite.h"
#include "plat/browser/WebBrowser.h"
#include "wh/Document.h"
#include "wh/Environment.h"
#include "wh/HtmlScan.h"

namespace wh {

// What a top-level browser asks of the window around it.
class IBrowserUi {
 public:
  virtual ~IBrowserUi() = default;
  virtual void ShowDocument(const THtmlDocument& document) = 0;
  virtual void ShowProgress(int32_t progress, int32_t max) = 0;
  virtual bool IsShown() = 0;
  virtual void SetShown(bool shown) = 0;
  // The band area (the band site's window) and the band windows placed in it.
  virtual plat::browser::WindowHandle BandArea() = 0;
  virtual void PlaceBand(plat::browser::WindowHandle band, const plat::browser::DeskBandInfo& info) = 0;
  virtual void ShowBand(plat::browser::WindowHandle band, bool show) = 0;
  // Quit was called: the window closes once the running call has returned.
  virtual void RequestClose() = 0;
};

class TWebBrowser;

// Frames nest at most this deep (a page that frames itself must not load for ever); deeper frames
// are left empty.
inline constexpr int kMaxFrameDepth = 4;

// The band site of one band (see plat/browser/BandSite.h).
class TBandSite final : public vx::TInterfacedObject,
                        public plat::browser::IOleWindow,
                        public plat::browser::IInputObjectSite,
                        public plat::browser::IOleCommandTarget,
                        public plat::browser::IServiceProvider {
 public:
  TBandSite(TWebBrowser* browser, IBrowserUi* ui) : browser_(browser), ui_(ui) {}
  plat::HResult GetWindow(plat::browser::WindowHandle* window) override;
  plat::HResult ContextSensitiveHelp(bool) override { return plat::E_NOTIMPL; }
  plat::HResult OnFocusChangeIS(vx::IInterface* object, bool focus) override;
  plat::HResult QueryStatus(const vx::Guid* group, std::span<plat::browser::OleCmd> commands) override;
  plat::HResult Exec(const vx::Guid* group, uint32_t cmdId, uint32_t cmdExecOpt, const vx::Variant* in,
                     vx::Variant* out) override;
  plat::HResult QueryService(const vx::Guid& service, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override;

  bool BandHasFocus() const { return focus_; }
  // The browser is closing: the site answers nothing more.
  void Detach() {
    browser_ = nullptr;
    ui_ = nullptr;
  }

 private:
  TWebBrowser* browser_;
  IBrowserUi* ui_;
  bool focus_ = false;
};

// The bands of one top-level browser.
class TBandHost {
 public:
  struct Band {
    vx::Guid Clsid;
    vx::Ref<plat::browser::IDeskBand> Object;
    vx::Ref<TBandSite> Site;
    plat::browser::WindowHandle Window = 0;
    bool Shown = false;
  };

  TBandHost(TWebBrowser& browser, IBrowserUi* ui) : browser_(browser), ui_(ui) {}
  // Loads, creates and shows the band of the class (show), or hides it (!show).
  plat::HResult Show(const vx::Guid& clsid, bool show);
  // Closes every band (hidden, CloseDW, site cleared, released).
  void CloseAll();
  // Offers a key pressed in a band's window to that band; true when the band took it.
  bool TranslateKey(plat::browser::WindowHandle bandWindow, const plat::browser::Msg& msg);
  const std::vector<Band>& Bands() const { return bands_; }

 private:
  TWebBrowser& browser_;
  IBrowserUi* ui_;
  std::vector<Band> bands_;
  bool translating_ = false;
};

class TWebBrowser final : public vx::TInterfacedObject,
                          public plat::browser::IWebBrowser2,
                          public plat::IConnectionPointContainer,
                          public plat::ISupportErrorInfo {
 public:
  // A top-level browser shown in ui (ui may be nullptr for a browser without a window), or, with
  // top given, a frame of that browser.
  TWebBrowser(std::shared_ptr<BrowserEnvironment> env, IBrowserUi* ui, TWebBrowser* top = nullptr);
  ~TWebBrowser() override;

  // IDispatch
  plat::HResult GetTypeInfoCount(uint32_t* count) override { return dispatcher_.GetTypeInfoCount(count); }
  plat::HResult GetTypeInfo(uint32_t index, vx::Ref<plat::ITypeInfo>* info) override {
    return dispatcher_.GetTypeInfo(index, info);
  }
  plat::HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<plat::DispId> ids) override {
    return dispatcher_.GetIDsOfNames(names, ids);
  }
  plat::HResult Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& params, vx::Variant* result,
                       plat::ExcepInfo* excep, uint32_t* argErr) override {
    return dispatcher_.Invoke(this, id, flags, params, result, excep, argErr);
  }
  // IConnectionPointContainer
  plat::HResult EnumConnectionPoints(vx::Ref<plat::IEnumConnectionPoints>* points) override {
    return points_.EnumConnectionPoints(points);
  }
  plat::HResult FindConnectionPoint(const vx::Guid& iid, vx::Ref<plat::IConnectionPoint>* point) override {
    return points_.FindConnectionPoint(iid, point);
  }
  plat::HResult InterfaceSupportsErrorInfo(const vx::Guid& iid) override;

  // IWebBrowser2
  plat::HResult Navigate2(const vx::Variant& url, const vx::Variant& flags, const vx::Variant& targetFrameName,
                          const vx::Variant& postData, const vx::Variant& headers) override;
  plat::HResult GetLocationURL(vx::WideString* url) override;
  plat::HResult GetBusy(bool* busy) override;
  plat::HResult GetReadyState(int32_t* state) override;
  plat::HResult GetDocument(vx::Ref<plat::IDispatch>* document) override;
  plat::HResult ShowBrowserBar(const vx::Variant& pvaClsid, const vx::Variant& pvarShow,
                               const vx::Variant& pvarSize) override;
  plat::HResult Quit() override;
  plat::HResult GetVisible(bool* visible) override;
  plat::HResult SetVisible(bool visible) override;

  // Host side.
  bool IsTopLevel() const { return top_ == this; }
  THtmlDocument* Document() const { return document_.get(); }
  const std::vector<vx::Ref<TWebBrowser>>& Frames() const { return frames_; }
  TBandHost* Bands() { return bands_.get(); }
  // Stops loading, closes the bands, drops frames and document (values on the window object are
  // released). Idempotent; Quit runs it.
  void Close();
  bool Closed() const { return closed_; }

  static const plat::DispatchTable<TWebBrowser>& Table();

 private:
  void StartNavigation(const std::string& url);
  void OnDocumentArrived(uint64_t gen);
  void OpenDocument(uint64_t gen, const std::string& location, const ScannedPage& page);
  void OnPartDone(uint64_t gen);
  void Complete(uint64_t gen);
  void StopLoading();
  void Detach();
  void Fire(plat::DispId id, std::span<plat::DispArg> args, bool toTop);
  vx::Variant Self();

  std::shared_ptr<BrowserEnvironment> env_;
  IBrowserUi* ui_;
  TWebBrowser* top_;     // this for a top-level browser; nullptr once a frame is detached
  TWebBrowser* parent_ = nullptr;
  uint64_t parentGen_ = 0;
  int depth_ = 0;  // 0 for the top level, 1 for its frames, ...
  plat::Dispatcher dispatcher_;
  plat::ConnectionPoints points_{this};
  std::unique_ptr<TBandHost> bands_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read on the UI thread only

  uint64_t gen_ = 0;
  std::string pendingUrl_;
  std::string location_;
  bool busy_ = false;
  int32_t readyState_ = plat::browser::READYSTATE_UNINITIALIZED;
  vx::Ref<THtmlDocument> document_;
  std::shared_ptr<HttpFetcher::Fetch> fetch_;
  std::vector<vx::Ref<TWebBrowser>> frames_;
  int32_t pending_ = 0, total_ = 0, done_ = 0;
  bool opening_ = false;
  bool closed_ = false;
};

}  // namespace wh
