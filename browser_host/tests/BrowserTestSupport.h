// Helpers of the browser host's tests: an event recorder on a browser, late-bound calls (no GUI
// toolkit: the core's tests use them too).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plat/automation/ConnectionPoint.h"
#include "plat/browser/WebBrowser.h"
#include "vx/Strings.h"
#include "wh/Browser.h"

namespace wh::test {

namespace pb = plat::browser;

// One event as received; only the fields that belong to its Id are filled.
struct Event {
  plat::DispId Id = 0;
  vx::Ref<vx::IInterface> Browser;  // the pDisp argument, when the event has one
  std::string Text;                 // the URL or title
  int32_t A = 0, B = 0;             // progress values
};

// Readable event names for test messages; any other id gives "?".
inline const char* EventName(plat::DispId id) {
  switch (id) {
    case pb::DISPID_BEFORENAVIGATE2: return "BeforeNavigate2";
    case pb::DISPID_NAVIGATECOMPLETE2: return "NavigateComplete2";
    case pb::DISPID_DOCUMENTCOMPLETE: return "DocumentComplete";
    case pb::DISPID_TITLECHANGE: return "TitleChange";
    case pb::DISPID_PROGRESSCHANGE: return "ProgressChange";
    case pb::DISPID_DOWNLOADCOMPLETE: return "DownloadComplete";
    default: return "?";
  }
}

// Records every event of a browser; cancel makes BeforeNavigate2 set Cancel.
class EventRecorder {
 public:
  // The sink's callback captures this, so events land in this object's vector. If any step fails,
  // an EXPECT failure is recorded and the recorder stays unconnected.
  explicit EventRecorder(vx::IInterface* browser) {
    sink_ = vx::MakeRef<plat::DispatchSink>(
        pb::DIID_DWebBrowserEvents2,
        [this](plat::DispId id, uint16_t, const plat::DispParams& p, vx::Variant*) -> plat::HResult {
          Event e;
          e.Id = id;
          switch (id) {
            case pb::DISPID_BEFORENAVIGATE2:
            case pb::DISPID_NAVIGATECOMPLETE2:
            case pb::DISPID_DOCUMENTCOMPLETE:
              e.Browser = p.Args[0].Value().Intf();
              e.Text = vx::WideToUtf8(vx::VarToWide(p.Args[1].Value()));
              // Cancel is written only when the argument at index 6 is passed by reference, that
              // is, when Target() is non-null.
              if (id == pb::DISPID_BEFORENAVIGATE2 && cancel && p.Args[6].Target()) *p.Args[6].Target() = vx::Variant(true);
              break;
            case pb::DISPID_TITLECHANGE:
              e.Text = vx::WideToUtf8(vx::VarToWide(p.Args[0].Value()));
              break;
            case pb::DISPID_PROGRESSCHANGE:
              e.A = vx::VarToInt32(p.Args[0].Value());
              e.B = vx::VarToInt32(p.Args[1].Value());
              break;
            default:
              break;
          }
          // Every event is recorded, including ids not decoded above, which keep only their Id.
          events.push_back(std::move(e));
          return plat::S_OK;
        });
    auto container = vx::Query<plat::IConnectionPointContainer>(browser);
    EXPECT_TRUE(container);
    if (container) container->FindConnectionPoint(pb::DIID_DWebBrowserEvents2, &point_);
    EXPECT_TRUE(point_);
    if (point_) {
      EXPECT_EQ(point_->Advise(static_cast<plat::IDispatch*>(sink_.get()), &cookie_), plat::S_OK);
    }
  }
  ~EventRecorder() {
    // Unadvise only runs when a connection point was found, using the cookie Advise returned.
    if (point_) point_->Unadvise(cookie_);
  }
  std::vector<Event> events;
  // Read when each event arrives, so a test can change it between navigations.
  bool cancel = false;

 private:
  vx::Ref<plat::DispatchSink> sink_;
  vx::Ref<plat::IConnectionPoint> point_;
  uint32_t cookie_ = 0;
};

// Late-bound calls as a band or a client makes them.
inline plat::HResult Call(plat::IDispatch& target, std::u16string_view name, uint16_t flags,
                          std::vector<plat::DispArg> args, vx::Variant* result, plat::ExcepInfo* excep = nullptr) {
  // The name goes through GetIDsOfNames first, and a failure there is returned unchanged. A
  // property put names its argument DISPID_PROPERTYPUT; other calls pass no named arguments.
  std::u16string_view names[] = {name};
  plat::DispId ids[] = {plat::DISPID_UNKNOWN};
  plat::HResult hr = target.GetIDsOfNames(names, ids);
  if (plat::Failed(hr)) return hr;
  plat::DispId put[] = {plat::DISPID_PROPERTYPUT};
  plat::DispParams params{args, (flags & plat::DISPATCH_PROPERTYPUT) ? std::span<const plat::DispId>(put)
                                                                      : std::span<const plat::DispId>()};
  return target.Invoke(ids[0], flags, params, result, excep, nullptr);
}

// The calls the browser tests make on their browser.
class BrowserCalls {
 protected:
  plat::HResult Navigate(const std::string& url) {
    // Only the URL is given; the other four arguments are empty.
    return browser_->Navigate2(vx::Variant(vx::Utf8ToWide(url)), {}, {}, {}, {});
  }
  bool Busy() {
    // Starts as true so that a failed call reads as still busy. State likewise reads -1 on
    // failure.
    bool busy = true;
    EXPECT_EQ(browser_->GetBusy(&busy), plat::S_OK);
    return busy;
  }
  int32_t State() {
    int32_t state = -1;
    EXPECT_EQ(browser_->GetReadyState(&state), plat::S_OK);
    return state;
  }
  // The window is the document's parentWindow property, asked for its IDispatch.
  vx::Ref<plat::IDispatch> WindowObject() {
    vx::Ref<plat::IDispatch> doc;
    EXPECT_EQ(browser_->GetDocument(&doc), plat::S_OK);
    vx::Variant win;
    EXPECT_EQ(wh::test::Call(*doc, u"parentWindow", plat::DISPATCH_PROPERTYGET, {}, &win), plat::S_OK);
    return vx::Query<plat::IDispatch>(win.Intf());
  }

  vx::Ref<wh::TWebBrowser> browser_;
};

}  // namespace wh::test
