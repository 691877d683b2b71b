/*
 * The band's window: a single HTTP view frame, and the add-on automation object that scripts on
 * the page reach through it. Construction builds the view (with its saved settings) before the
 * automation object, because that object is bound to parts of the view. Destruction unbinds the
 * object before it saves the settings and deletes the view. SetBrowser connects to the browser's
 * events, and SetBandVisible activates the view. Each time a document completes in the band's own
 * browser, and when the band becomes visible, the automation object is published on the page's
 * window under kScriptObjectName. Key presses inside the form fire the shortcuts of its action
 * lists, and resizing keeps the request grid within the band.
 */
#include "ieband/BandForm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "cv/AutoUpdate.h"
#include "cv/ViewManager.h"
#include "cv/ViewSettings.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/ViewLogTools.h"
#include "cvqt/forms/ViewTools.h"
#include "cvqt/menus/GridMenus.h"
#include "ieband/BandRules.h"
#include "ieband/OmbrixAddon.h"
#include "oa/OmbrixAuto.h"
#include "oa/OmbrixView.h"
#include "plat/Settings.h"
#include "plat/browser/Wait.h"
#include "vx/Exceptions.h"
#include "vx/Strings.h"
#include "vx/Trace.h"
#include "wi/OmbrixType.h"
#include "wi/ProcessFiles.h"

namespace ieband {

using namespace plat::browser;

TOmbrix_BandForm::TOmbrix_BandForm(QWidget* parent) : TDeskBandForm(parent) {
  setObjectName("Ombrix_BandForm");
  resize(600, 302);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The view exists whenever the window does.
  GetViewFrame();
  // FormCreate.
  try {
    auto_ = oa::CreateOmbrixAuto();
    cvqt::THttpViewFrame& frame = GetViewFrame();
    // parts_ and the two filter lambdas hold references into the view frame, so they stay valid
    // only while view_ lives; the destructor unbinds auto_ before it deletes view_.
    parts_ = std::make_unique<oa::TOmbrixViewParts>(frame.Core(), cv::GetViewManager(), frame.CaptureControls().Core());
    cvqt::TViewLogTools& tools = frame.LogTools();
    parts_->currentFilter = [&tools]() -> const cv::FilterCriteria& { return tools.CurrentFilter(); };
    parts_->applyFilter = [&tools](cv::FilterCriteria criteria) { tools.ApplyFilter(std::move(criteria)); };
    auto_->BindView(parts_.get());
  } catch (const std::exception& e) {
    // Without the shared library the band still captures; scripts cannot reach it.
    vx::Trace(std::string("TOmbrix_BandForm.FormCreate: ") + e.what());
  }
  // Registers the view as an action list, so that FormKeyDown searches the view's actions for
  // shortcuts.
  AddActionList(view_);
  // KeyPreview: the form sees the keys of its controls first.
  qApp->installEventFilter(this);
}

TOmbrix_BandForm::~TOmbrix_BandForm() {
  qApp->removeEventFilter(this);
  // Disconnected early, so no browser event reaches the form while it is being taken apart; the
  // sink's QPointer is cleared only after this destructor has run.
  DisconnectBrowserEvents();
  cv::THttpViewManager& manager = cv::GetViewManager();
  try {
    // This band's view is the last one: the request builder goes with it.
    if (manager.GetViewCount() == 1 && view_ && view_->ViewActive()) manager.CloseRequestBuilder();
  } catch (...) {
    vx::TraceException("TOmbrix_BandForm.FormDestroy");
  }
  while (!actionLists_.empty()) RemoveActionList(actionLists_.back());
  if (auto_) auto_->BindView(nullptr);
  if (view_) {
    try {
      // The layout, the auto-update flag and the properties are saved in that order. A failure is
      // only traced, and the view is still deactivated and deleted.
      plat::SettingsStore store;
      cv::ViewSettings settings(store, cv::Edition::AddOn);
      (void)view_->SaveSettings(settings);
      (void)cvqt::StoreAutoUpdateSetting(*view_, settings);
      (void)view_->StoreProperties(settings);
    } catch (...) {
      vx::TraceException("TOmbrix_BandForm.FormDestroy");
    }
    // Leaving the manager stops capture when this was the last view.
    view_->SetViewActive(false);
    delete view_;
    view_ = nullptr;
  }
}

// Created lazily, and first called from the constructor. The view shows the controller's request
// store only when wi::OmbrixType() returned a controller at that moment. A failure while restoring
// settings is traced, and the view keeps its defaults.
cvqt::THttpViewFrame& TOmbrix_BandForm::GetViewFrame() {
  if (!view_) {
    cv::ViewSetup setup;
    if (auto controller = wi::OmbrixType()) setup.store = controller->GetRequestMgr();
    setup.edition = cv::Edition::AddOn;
    view_ = new cvqt::THttpViewFrame(std::move(setup), this, &cv::GetViewManager());
    view_->GetDetailFrame();
    layout()->addWidget(view_);
    // The properties store first, then the layout and the process list, as the view was left.
    try {
      plat::SettingsStore store;
      const cv::ViewSettings settings(store, cv::Edition::AddOn);
      view_->RestoreProperties(settings);
      view_->LoadSettings(settings);
      // "Enable Automatic Update", then the automatic update check.
      cvqt::LoadAutoUpdateSetting(*view_, settings);
    } catch (...) {
      vx::TraceException("TOmbrix_BandForm.FormCreate");
    }
    // Restore Default View and Version 2.x View forget the stored grid layout.
    view_->Menus().DeleteStoredLayout = [] {
      plat::SettingsStore store;
      (void)cv::ViewSettings(store, cv::Edition::AddOn).DeleteGridLayoutKey();
    };
  }
  return *view_;
}

// A null browser drops the event connection and clears the view's browser. Otherwise the form
// connects to the browser's events first, so that the about:blank DocumentComplete is also seen.
void TOmbrix_BandForm::SetBrowser(IWebBrowser2* browser) {
  TDeskBandForm::SetBrowser(browser);
  if (!browser) {
    DisconnectBrowserEvents();
    GetViewFrame().SetIE(nullptr);
    return;
  }
  ConnectBrowserEvents(browser);
  vx::WideString location;
  // Navigation happens only when the location could be read and was empty; if GetLocationURL
  // fails, the browser is handed on unchanged.
  if (plat::Succeeded(browser->GetLocationURL(&location)) && location.empty()) {
    // An empty browser gets a document (and a window object) first; a stuck one is given up on.
    plat::OleCheck(browser->Navigate2(vx::Variant(vx::WideString(u"about:blank")), vx::Variant(), vx::Variant(),
                                      vx::Variant(), vx::Variant()));
    // A browser that stays busy is only traced; the view still gets the browser.
    if (!WaitWhileBusy(*browser)) vx::Trace("TOmbrix_BandForm.SetBrowser: the browser stayed busy");
  }
  GetViewFrame().SetIE(browser);
}

// The comparison runs before the base call, because BandVisible() must still report the old state.
// Nothing changes when the state is the same or no view exists.
void TOmbrix_BandForm::SetBandVisible(bool visible) {
  if (visible != BandVisible() && view_) {
    view_->SetViewActive(visible);
    if (visible)
      InitScriptOmbrixObj();
    else
      cv::GetAutoUpdateDataModule().SwitchOffAutoCheck();  // no update check from a hidden band
  }
  TDeskBandForm::SetBandVisible(visible);
}

// A new document brings a new window object, so this runs after each completed top-level document.
// Any failure, including a missing browser or automation object, is only traced.
void TOmbrix_BandForm::InitScriptOmbrixObj() {
  try {
    IWebBrowser2* browser = Browser();
    if (!browser || !auto_) throw plat::EOleError("no browser or automation object", plat::E_UNEXPECTED);
    vx::Ref<plat::IDispatch> doc;
    plat::OleCheck(browser->GetDocument(&doc));
    auto document = vx::Query<IHTMLDocument2>(plat::QueryInterface(doc.get(), IHTMLDocument2::IID));
    if (!document) throw plat::EOleError("no document", plat::E_NOINTERFACE);
    vx::Ref<IHTMLWindow2> win;
    plat::OleCheck(document->GetParentWindow(&win));
    if (!win) throw plat::EOleError("no window", plat::E_NOINTERFACE);
    vx::Variant ignored;
    // The script declares the name as a global variable first, so the property put below finds it
    // on the window.
    plat::OleCheck(win->ExecScript(vx::Utf8ToWide(std::string("var ") + kScriptObjectName), u"jscript", &ignored));
    // The cast goes through IOmbrixHelper to pick which IDispatch of the automation object the
    // page's scripts receive.
    plat::IDispatch* object = static_cast<oa::IOmbrixHelper*>(auto_.get());
    PutProperty(*win, vx::Utf8ToWide(kScriptObjectName),
                vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(object)}));
  } catch (...) {
    vx::Trace(kInitScriptFailedTrace);
  }
}

// DocumentComplete also fires for frames, with their own pDisp; only the event whose pDisp has the
// browser's identity republishes the object.
void TOmbrix_BandForm::WebBrowserEventsDocumentComplete(vx::IInterface* pDisp, const vx::WideString&) {
  IWebBrowser2* browser = Browser();
  if (browser && vx::SameIdentity(pDisp, static_cast<plat::IDispatch*>(browser))) InitScriptOmbrixObj();
}

// Replaces any earlier connection. If there is no connection point or Advise fails, this is traced
// and the form simply gets no events.
void TOmbrix_BandForm::ConnectBrowserEvents(IWebBrowser2* browser) {
  DisconnectBrowserEvents();
  try {
    auto container =
        vx::Query<plat::IConnectionPointContainer>(plat::QueryInterface(browser, plat::IConnectionPointContainer::IID));
    if (!container) throw plat::EOleError("the browser fires no events", plat::E_NOINTERFACE);
    vx::Ref<plat::IConnectionPoint> point;
    plat::OleCheck(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point));
    // The sink can outlive the form; if the browser calls after the form is gone, self is null and
    // the event is dropped.
    QPointer<TOmbrix_BandForm> self(this);
    auto sink = vx::MakeRef<plat::DispatchSink>(
        DIID_DWebBrowserEvents2, [self](plat::DispId id, uint16_t, const plat::DispParams& p, vx::Variant*) {
          // The handler needs at least two arguments, the first of them an interface, and it
          // answers S_OK to every dispid.
          if (id == DISPID_DOCUMENTCOMPLETE && self && p.Args.size() >= 2 && p.Args[0].Value().IsInterface())
            self->WebBrowserEventsDocumentComplete(p.Args[0].Value().Intf().get(), vx::VarToWide(p.Args[1].Value()));
          return plat::S_OK;
        });
    uint32_t cookie = 0;
    plat::OleCheck(point->Advise(static_cast<plat::IDispatch*>(sink.get()), &cookie));
    // The point and cookie are stored only after Advise succeeds, so DisconnectBrowserEvents
    // unadvises only a real connection.
    eventsPoint_ = point;
    eventsCookie_ = cookie;
  } catch (const std::exception& e) {
    vx::Trace(std::string("TOmbrix_BandForm.SetBrowser: ") + e.what());
  }
}

// Does nothing when not connected. The point is dropped even when Unadvise throws, so a second
// call does nothing.
void TOmbrix_BandForm::DisconnectBrowserEvents() noexcept {
  if (!eventsPoint_) return;
  try {
    eventsPoint_->Unadvise(eventsCookie_);
  } catch (...) {
    vx::TraceException("TOmbrix_BandForm.WebBrowserEvents");
  }
  eventsPoint_ = nullptr;
}

// Null and duplicate lists are ignored, so no list is searched twice for one key.
void TOmbrix_BandForm::AddActionList(QObject* list) {
  if (list && std::find(actionLists_.begin(), actionLists_.end(), list) == actionLists_.end())
    actionLists_.push_back(list);
}

void TOmbrix_BandForm::RemoveActionList(QObject* list) {
  actionLists_.erase(std::remove(actionLists_.begin(), actionLists_.end(), list), actionLists_.end());
}

// The lists are searched in the order they were added, then each list's actions; only the first
// enabled action with a matching shortcut is triggered.
bool TOmbrix_BandForm::FormKeyDown(QKeyEvent* event) {
  const QKeySequence pressed(event->keyCombination());
  for (QObject* list : actionLists_)
    for (QAction* action : list->findChildren<QAction*>())
      for (const QKeySequence& s : action->shortcuts())
        if (s == pressed && action->isEnabled()) {
          action->trigger();
          return true;
        }
  return false;
}

// Trace: in a form 302 high, a grid of 250 is cut to 202. In a form 120 high, a grid of 50 is cut
// to 20 and then raised to 30.
void TOmbrix_BandForm::FormResize() {
  // A view not shown yet has no grid height of its own: the band's show keeps it in bounds.
  if (!wi::IsIEAddon() || !view_ || !view_->isVisible()) return;
  const int grid = view_->RequestGridHeight();
  const int limited = LimitBandGridHeight(grid, height());
  // The height is written only when the limit changed it.
  if (limited != grid) view_->SetRequestGridHeight(limited);
}

void TOmbrix_BandForm::ApplicationEvents1Exception(const std::exception& e) {
  // The form's own exception types report their class name; any other exception is traced as
  // std::exception.
  const auto* own = dynamic_cast<const vx::Exception*>(&e);
  vx::Trace(std::string(own ? own->ClassName() : "std::exception") + ":" + e.what());
}

void TOmbrix_BandForm::resizeEvent(QResizeEvent* event) {
  TDeskBandForm::resizeEvent(event);
  FormResize();
}

void TOmbrix_BandForm::showEvent(QShowEvent* event) {
  TDeskBandForm::showEvent(event);
  // The view shows first, with the grid height it was given.
  FormResize();
}

// Keys typed in other windows are ignored, because the focus widget must be this form or lie
// inside it.
bool TOmbrix_BandForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Once per key: a press the focused control leaves travels on to its parents.
    if (widget && widget == QApplication::focusWidget() && (widget == this || isAncestorOf(widget)))
      FormKeyDown(static_cast<QKeyEvent*>(event));
  }
  // The event always goes on to the base filter, whether or not FormKeyDown handled it.
  return TDeskBandForm::eventFilter(watched, event);
}

}  // namespace ieband
