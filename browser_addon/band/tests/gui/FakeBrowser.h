// A browser, its document, window object and band site as the band sees them, scripted in memory:
// events are fired by the test, the window object is a property bag.
#pragma once

#include <QWidget>
#include <map>
#include <string>

#include "plat/automation/ConnectionPoint.h"
#include "plat/browser/BandSite.h"
#include "plat/browser/QtWindow.h"
#include "plat/browser/WebBrowser.h"
#include "vx/Strings.h"

namespace bandtest {

using namespace plat::browser;

// IDispatch members the fakes do not serve late-bound.
#define BANDTEST_NO_DISPATCH                                                                            \
  plat::HResult GetTypeInfoCount(uint32_t* c) override {                                                \
    *c = 0;                                                                                             \
    return plat::S_OK;                                                                                  \
  }                                                                                                     \
  plat::HResult GetTypeInfo(uint32_t, vx::Ref<plat::ITypeInfo>*) override { return plat::E_NOTIMPL; } \
  plat::HResult GetIDsOfNames(std::span<const std::u16string_view>, std::span<plat::DispId>) override { \
    return plat::E_NOTIMPL;                                                                             \
  }                                                                                                     \
  plat::HResult Invoke(plat::DispId, uint16_t, const plat::DispParams&, vx::Variant*, plat::ExcepInfo*, \
                       uint32_t*) override {                                                            \
    return plat::E_NOTIMPL;                                                                             \
  }

// A window object that works as a property bag through late binding. GetIDsOfNames hands out an id
// for every name, and Invoke stores puts in Bag under that name and reads them back on a get.
// ExecScript only records the script text and succeeds.
class FakeWindow final : public vx::TInterfacedObject, public IHTMLWindow2 {
 public:
  // Values put by name; a property get reads them back.
  std::map<std::string, vx::Variant> Bag;
  // Counts property puts, so a test can tell how often a value was published on this window.
  int Puts = 0;
  // The text of each ExecScript call, in call order.
  std::vector<std::string> Scripts;

  plat::HResult ExecScript(const vx::WideString& code, const vx::WideString&, vx::Variant*) override {
    Scripts.push_back(vx::WideToUtf8(code));
    return plat::S_OK;
  }
  plat::HResult GetTypeInfoCount(uint32_t* c) override {
    *c = 0;
    return plat::S_OK;
  }
  plat::HResult GetTypeInfo(uint32_t, vx::Ref<plat::ITypeInfo>*) override { return plat::E_NOTIMPL; }
  // No name is refused: an unknown name is given an id, so a later put under any name works.
  plat::HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<plat::DispId> ids) override {
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string n = vx::WideToUtf8(names[i]);
      auto it = ids_.find(n);
      // Ids count up from 1000 in order of first use: the first new name gets 1000, the next 1001,
      // because the map's size before the insert is added. A name asked again keeps its id.
      if (it == ids_.end()) it = ids_.emplace(n, static_cast<plat::DispId>(ids_.size() + 1000)).first;
      ids[i] = it->second;
    }
    return plat::S_OK;
  }
  plat::HResult Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& p, vx::Variant* result, plat::ExcepInfo*,
                       uint32_t*) override {
    // The map is keyed by name, so the id is found by a linear scan. An id never handed out
    // matches nothing and falls through to DISP_E_MEMBERNOTFOUND.
    for (auto& [name, did] : ids_) {
      if (did != id) continue;
      if (flags & (plat::DISPATCH_PROPERTYPUT | plat::DISPATCH_PROPERTYPUTREF)) {
        // Any put or putref flag stores the last entry of Args, so a put must carry at least one
        // argument.
        Bag[name] = p.Args.back().Value();
        ++Puts;
        return plat::S_OK;
      }
      auto it = Bag.find(name);
      // A name that has an id but was never put answers DISP_E_MEMBERNOTFOUND, the same as an
      // unknown id.
      if (it == Bag.end()) return plat::DISP_E_MEMBERNOTFOUND;
      // A null result is allowed; the call then only reports whether the property exists.
      if (result) *result = it->second;
      return plat::S_OK;
    }
    return plat::DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::map<std::string, plat::DispId> ids_;
};

// A document with a fixed title and URL whose parent window is the FakeWindow held in Window.
// Replacing the document on the browser gives the next page a fresh window object with its own bag
// and counters.
class FakeDocument final : public vx::TInterfacedObject, public IHTMLDocument2 {
 public:
  vx::Ref<FakeWindow> Window = vx::MakeRef<FakeWindow>();
  plat::HResult GetTitle(vx::WideString* t) override {
    *t = u"Test page";
    return plat::S_OK;
  }
  plat::HResult GetURL(vx::WideString* u) override {
    *u = u"http://127.0.0.1/";
    return plat::S_OK;
  }
  plat::HResult GetParentWindow(vx::Ref<IHTMLWindow2>* w) override {
    *w = Window;
    return plat::S_OK;
  }
  BANDTEST_NO_DISPATCH
};

// A browser that records each Navigate2 URL and reports itself idle and complete. It offers one
// connection point for DWebBrowserEvents2, made on the first FindConnectionPoint, and Fire
// delivers events to the sinks advised there.
class FakeBrowser final : public vx::TInterfacedObject, public IWebBrowser2, public plat::IConnectionPointContainer {
 public:
  vx::Ref<FakeDocument> Document = vx::MakeRef<FakeDocument>();
  // Navigate2 replaces this only when the navigation succeeds.
  vx::WideString Location = u"http://127.0.0.1/page.html";
  std::vector<std::string> Navigations;
  // Set to a failure code to make every later navigation fail.
  plat::HResult NavigateResult = plat::S_OK;  // what Navigate2 answers (after recording the URL)

  plat::HResult Navigate2(const vx::Variant& url, const vx::Variant&, const vx::Variant&, const vx::Variant&,
                          const vx::Variant&) override {
    // The URL is recorded before the result is checked, so a failed navigation still shows in
    // Navigations while Location stays as it was.
    Navigations.push_back(vx::WideToUtf8(vx::VarToWide(url)));
    if (plat::Failed(NavigateResult)) return NavigateResult;
    Location = vx::VarToWide(url);
    return plat::S_OK;
  }
  plat::HResult GetLocationURL(vx::WideString* url) override {
    *url = Location;
    return plat::S_OK;
  }
  plat::HResult GetBusy(bool* busy) override {
    *busy = false;
    return plat::S_OK;
  }
  plat::HResult GetReadyState(int32_t* s) override {
    *s = READYSTATE_COMPLETE;
    return plat::S_OK;
  }
  plat::HResult GetDocument(vx::Ref<plat::IDispatch>* d) override {
    *d = vx::Ref<plat::IDispatch>(static_cast<IHTMLDocument2*>(Document.get()));
    return plat::S_OK;
  }
  plat::HResult ShowBrowserBar(const vx::Variant&, const vx::Variant&, const vx::Variant&) override { return plat::S_OK; }
  plat::HResult Quit() override { return plat::S_OK; }
  plat::HResult GetVisible(bool* v) override {
    *v = false;
    return plat::S_OK;
  }
  plat::HResult SetVisible(bool) override { return plat::S_OK; }
  BANDTEST_NO_DISPATCH

  plat::HResult EnumConnectionPoints(vx::Ref<plat::IEnumConnectionPoints>* p) override {
    return points_.EnumConnectionPoints(p);
  }
  plat::HResult FindConnectionPoint(const vx::Guid& iid, vx::Ref<plat::IConnectionPoint>* p) override {
    // Until the first lookup no point exists, so SinkCount answers 0 and Fire does nothing.
    if (!point_) point_ = points_.Add(DIID_DWebBrowserEvents2, plat::SinkCheck::None, nullptr);
    // Every iid is looked up in points_, which holds only the DWebBrowserEvents2 point.
    return points_.FindConnectionPoint(iid, p);
  }
  size_t SinkCount() const { return point_ ? point_->Connections().size() : 0; }

  // Fires an event on every sink with the arguments first to last.
  void Fire(plat::DispId id, std::vector<plat::DispArg> args) {
    if (!point_) return;
    // Each connection's sink gets the event as a DWebBrowserEvents2 call with the arguments in the
    // given order.
    for (auto& c : point_->Connections()) plat::FireEventOnSink(c.Sink.get(), DIID_DWebBrowserEvents2, id, args);
  }
  void FireDocumentComplete(vx::IInterface* pDisp, const char16_t* url) {
    // The first argument is the browser or frame whose document completed, and the second is its
    // URL as a string.
    Fire(DISPID_DOCUMENTCOMPLETE, {vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(pDisp)}), vx::Variant(vx::WideString(url))});
  }

 private:
  plat::ConnectionPoints points_{this};
  vx::Ref<plat::ConnectionPoint> point_;
};

// A frame inside a page: a browser object of its own.
using FakeFrame = FakeBrowser;

// A band site over a Qt widget area. GetWindow gives that area's handle, focus changes are
// recorded in order, command-target calls succeed without doing anything, and QueryService hands
// out the browser only for SID_SWebBrowserApp.
class FakeSite final : public vx::TInterfacedObject,
                       public IInputObjectSite,
                       public IOleWindow,
                       public IOleCommandTarget,
                       public IServiceProvider {
 public:
  FakeSite(QWidget& area, vx::Ref<FakeBrowser> browser) : area_(area), browser_(std::move(browser)) {}
  // Each OnFocusChangeIS call appends its flag, so tests compare the whole sequence of changes.
  std::vector<bool> FocusChanges;

  plat::HResult OnFocusChangeIS(vx::IInterface*, bool focus) override {
    FocusChanges.push_back(focus);
    return plat::S_OK;
  }
  plat::HResult GetWindow(WindowHandle* w) override {
    *w = HandleOfWidget(&area_);
    return plat::S_OK;
  }
  plat::HResult ContextSensitiveHelp(bool) override { return plat::E_NOTIMPL; }
  plat::HResult QueryStatus(const vx::Guid*, std::span<OleCmd>) override { return plat::S_OK; }
  plat::HResult Exec(const vx::Guid*, uint32_t, uint32_t, const vx::Variant*, vx::Variant*) override { return plat::S_OK; }
  plat::HResult QueryService(const vx::Guid& service, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override {
    *object = nullptr;
    // Any other service is refused, and the out pointer was cleared first, so every failing path
    // leaves it null.
    if (service != SID_SWebBrowserApp) return plat::E_NOINTERFACE;
    *object = plat::QueryInterface(static_cast<IWebBrowser2*>(browser_.get()), iid);
    // An interface that the browser does not offer also answers E_NOINTERFACE, with a null object.
    return *object ? plat::S_OK : plat::E_NOINTERFACE;
  }

 private:
  // Held by reference, so the widget must outlive the site.
  QWidget& area_;
  vx::Ref<FakeBrowser> browser_;
};

// A site that offers nothing but a window.
class WindowOnlySite final : public vx::TInterfacedObject, public IOleWindow {
 public:
  // Answers a zero handle with success; it is the only window this site has to give.
  plat::HResult GetWindow(WindowHandle* w) override {
    *w = 0;
    return plat::S_OK;
  }
  plat::HResult ContextSensitiveHelp(bool) override { return plat::E_NOTIMPL; }
};

}  // namespace bandtest
