/*
 * Implements the band object a browser host drives, the base form it shows and the factory that
 * makes bands. SetSite stores the site's input site, parent window and browser. GetWindow then
 * makes the form once through the maker as a child of that parent, puts BandWindowProc in front of
 * the form's own window procedure and hands the form the browser. ShowDW, UIActivateIO and
 * TranslateAcceleratorIO act on that form and report focus to the input site, and CloseDW deletes
 * it. Most host calls that do work run inside Guard, and a process-wide atomic counts the live
 * bands.
 */
#include "ieband/DeskBand.h"

#include <QApplication>
#include <atomic>

#include "ieband/BandRules.h"
#include "plat/browser/QtWindow.h"
#include "vx/Trace.h"
#include "wi/ProcessFiles.h"

namespace ieband {

using namespace plat::browser;

namespace {
// Raised in the TDeskBand constructor and lowered in its destructor, so it equals the number of
// bands not yet destroyed.
std::atomic<size_t> g_liveBands{0};
}  // namespace

size_t LiveBandCount() { return g_liveBands.load(); }

// ---- TDeskBandForm -------------------------------------------------------------------------------

TDeskBandForm::TDeskBandForm(QWidget* parent) : QWidget(parent) {
  setObjectName("DeskBandForm");
  setWindowTitle("Desk Band");  // never shown: the form is a child window
  wi::CreateAppMutexes(GetDeskBandRegInfo().MutexName);
  handle_ = HandleOfWidget(this);
  // Every message of the form's window reaches FormWindowProc; once GetWindow installs
  // BandWindowProc, it forwards here through savedProc_.
  SetWindowProc(handle_, [this](WindowHandle, uint32_t message, uint64_t wParam, int64_t lParam) {
    return FormWindowProc(message, wParam, lParam);
  });
}

TDeskBandForm::~TDeskBandForm() = default;

void TDeskBandForm::SetBrowser(IWebBrowser2* browser) { browser_ = vx::Ref<IWebBrowser2>(browser); }

void TDeskBandForm::SetBandVisible(bool visible) {
  bandVisible_ = visible;
  // Sent through the window procedure chain, so the band's procedure sees it first and received_
  // counts it; wParam 0 (hidden) never activates the form.
  SendMessage(handle_, WM_ACTIVATE, visible ? 1 : 0, static_cast<int64_t>(handle_));
}

bool TDeskBandForm::ActiveControlFocused() const {
  QWidget* focused = QApplication::focusWidget();
  // The form itself does not count: only a descendant control that holds focus makes this true.
  return focused && focused != this && isAncestorOf(focused) && focused->hasFocus();
}

int TDeskBandForm::MessagesReceived(uint32_t message) const {
  auto it = received_.find(message);
  // A message never received answers 0 without adding an entry, unlike the operator[] in
  // FormWindowProc.
  return it == received_.end() ? 0 : it->second;
}

int64_t TDeskBandForm::FormWindowProc(uint32_t message, uint64_t wParam, int64_t) {
  ++received_[message];
  // Activation needs both wParam nonzero and a visible form; any other message is only counted.
  if (message == WM_ACTIVATE && wParam && isVisible()) activateWindow();
  return 0;
}

// ---- TDeskBand -----------------------------------------------------------------------------------

TDeskBand::TDeskBand(const TDeskBandRegInfo& info, BandFormMaker maker) : info_(info), maker_(std::move(maker)) {
  ++g_liveBands;
}

TDeskBand::~TDeskBand() {
  delete form_.data();  // a form the host did not close (its window procedure calls this object)
  --g_liveBands;
}

// Every exception type is caught and traced, and the result is S_OK in all cases, so callers that
// return Guard never report a failure.
template <class F>
plat::HResult TDeskBand::Guard(const char* method, F&& body) {
  try {
    body();
  } catch (const vx::Exception& e) {
    vx::Trace(std::string("TDeskBand.") + method + " Raised. " + e.ClassName() + ": " + e.what());
  } catch (const std::exception& e) {
    vx::Trace(std::string("TDeskBand.") + method + " Raised. std::exception: " + e.what());
  } catch (...) {
    vx::TraceException(std::string("TDeskBand.") + method);
  }
  return plat::S_OK;
}

plat::HResult TDeskBand::GetWindow(WindowHandle* window) {
  // Checked outside Guard so a null pointer answers E_POINTER instead of S_OK.
  if (!window) return plat::E_POINTER;
  *window = 0;
  return Guard("GetWindow", [&] {
    // The form is made lazily once; later calls reuse it until CloseDW or its parent deletes it,
    // and QPointer then reads null.
    if (!form_) {
      QWidget* parent = WidgetOfHandle(parentWindow_);
      TDeskBandForm* form = maker_(parent);
      form_ = form;
      // The band sees the form's messages first (WM_PARENTNOTIFY: a click inside the band).
      savedProc_ = SetWindowProc(form->Handle(), [this](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) {
        return BandWindowProc(w, m, wp, lp);
      });
    }
    *window = form_->Handle();
    // Passed on every call, so a browser from a later SetSite reaches an existing form.
    form_->SetBrowser(browser_.get());
  });
}

int64_t TDeskBand::BandWindowProc(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (message == WM_PARENTNOTIFY) {
    // A child's WM_PARENTNOTIFY marks a click inside the band: focus is claimed and reported
    // before the message goes on.
    hasFocus_ = true;
    FocusChange(true);
  }
  return CallWindowProc(savedProc_, window, message, wParam, lParam);
}

plat::HResult TDeskBand::ContextSensitiveHelp(bool) { return plat::E_NOTIMPL; }

plat::HResult TDeskBand::ShowDW(bool show) {
  return Guard("ShowDW", [&] {
    // Showing claims focus and hiding drops it; the site hears of it even when no form exists yet.
    hasFocus_ = show;
    if (form_) {
      form_->setVisible(show);
      form_->SetBandVisible(show);
    }
    FocusChange(show);
  });
}

plat::HResult TDeskBand::CloseDW(uint32_t) {
  // Deleting through QPointer clears form_, so a later GetWindow builds a fresh form.
  return Guard("CloseDW", [&] { delete form_.data(); });
}

plat::HResult TDeskBand::ResizeBorderDW(const BandPoint*, vx::IInterface*, bool) { return plat::E_NOTIMPL; }

plat::HResult TDeskBand::GetBandInfo(uint32_t bandId, uint32_t, DeskBandInfo* info) {
  if (!info) return plat::E_POINTER;
  return Guard("GetBandInfo", [&] {
    bandId_ = bandId;
    std::optional<BandPoint> size;
    // Without a form the optional stays empty and FillBandInfo gets no size.
    if (form_) size = BandPoint{form_->width(), form_->height()};
    FillBandInfo(*info, ScreenHeight(), size, info_.Name);
  });
}

plat::HResult TDeskBand::UIActivateIO(bool activate, const Msg*) {
  return Guard("UIActivateIO", [&] {
    hasFocus_ = activate;
    // hasFocus_ follows activate regardless; Qt focus is only given to a visible, enabled form.
    if (activate && form_ && form_->isVisible() && form_->isEnabled()) form_->setFocus(Qt::OtherFocusReason);
  });
}

plat::HResult TDeskBand::HasFocusIO() { return hasFocus_ ? plat::S_OK : plat::S_FALSE; }

plat::HResult TDeskBand::TranslateAcceleratorIO(const Msg* msg) {
  if (!msg) return plat::S_FALSE;
  plat::HResult answer = plat::S_FALSE;
  // Guard's S_OK is ignored: an exception leaves answer at S_FALSE, so the browser keeps the key.
  Guard("TranslateAcceleratorIO", [&] {
    const auto key = static_cast<uint32_t>(msg->wParam);
    const auto shortcut = static_cast<uint16_t>(ShortcutOf(*msg));
    const bool focused = form_ && form_->ActiveControlFocused();
    // The action is chosen from the key, its shortcut and whether a form exists, is visible and
    // has a focused control.
    switch (DecideAccelerator(key, shortcut, form_ != nullptr, form_ && form_->BandVisible(), focused)) {
      case AcceleratorAction::SendF12:
        SendMessage(form_->Handle(), kBandF12Message, msg->wParam, msg->lParam);
        answer = plat::S_OK;
        break;
      case AcceleratorAction::Dispatch:
        // Handled here, so S_OK tells the browser not to process the key again.
        TranslateMessage(*msg);
        DispatchMessage(*msg);
        answer = plat::S_OK;
        break;
      case AcceleratorAction::LeaveToBrowser:
        break;
    }
  });
  return answer;
}

plat::HResult TDeskBand::SetSite(vx::IInterface* site) {
  // Taking the site away changes nothing: what was taken from it stays until the band goes.
  if (!site) return plat::S_OK;
  return Guard("SetSite", [&] {
    // Stored before any check, so it stays even when a missing interface below throws and leaves
    // the other members as they were.
    site_ = vx::Ref<vx::IInterface>(site);
    auto input = vx::Query<IInputObjectSite>(plat::QueryInterface(site, IInputObjectSite::IID));
    if (!input) throw plat::EOleError("The site offers no IInputObjectSite", plat::E_NOINTERFACE);
    inputSite_ = input;
    // Optional: without IOleWindow parentWindow_ keeps its previous value, 0 on the first call.
    if (auto window = vx::Query<IOleWindow>(plat::QueryInterface(site, IOleWindow::IID))) {
      WindowHandle parent = 0;
      plat::OleCheck(window->GetWindow(&parent));
      parentWindow_ = parent;
    }
    commandTarget_ = vx::Query<IOleCommandTarget>(plat::QueryInterface(site, IOleCommandTarget::IID));
    // The service provider is asked of the command target when the site has one, otherwise of the
    // site.
    auto provider = vx::Query<IServiceProvider>(
        plat::QueryInterface(commandTarget_ ? static_cast<vx::IInterface*>(commandTarget_.get()) : site,
                             IServiceProvider::IID));
    if (!provider) throw plat::EOleError("The site offers no service provider", plat::E_NOINTERFACE);
    vx::Ref<vx::IInterface> browser;
    plat::OleCheck(provider->QueryService(SID_SWebBrowserApp, IWebBrowser2::IID, &browser));
    browser_ = vx::Query<IWebBrowser2>(browser);
  });
}

plat::HResult TDeskBand::GetSite(const vx::Guid& iid, vx::Ref<vx::IInterface>* site) {
  if (!site) return plat::E_POINTER;
  *site = nullptr;
  // No site has been set yet: E_FAIL, with *site already null.
  if (!site_) return plat::E_FAIL;
  *site = plat::QueryInterface(site_.get(), iid);
  return *site ? plat::S_OK : plat::E_NOINTERFACE;
}

plat::HResult TDeskBand::GetClassID(vx::Guid* clsid) {
  if (!clsid) return plat::E_POINTER;
  *clsid = info_.BandCLSID;
  return plat::S_OK;
}
// Nothing is persisted: never dirty, and Load and Save succeed without touching the stream.
plat::HResult TDeskBand::IsDirty() { return plat::S_FALSE; }
plat::HResult TDeskBand::Load(vx::IInterface*) { return plat::S_OK; }
plat::HResult TDeskBand::Save(vx::IInterface*, bool) { return plat::S_OK; }
plat::HResult TDeskBand::GetSizeMax(uint64_t*) { return plat::E_NOTIMPL; }
plat::HResult TDeskBand::InitNew() { return plat::E_NOTIMPL; }

// No menu items are added and commands do nothing, though each answers S_OK.
plat::HResult TDeskBand::QueryContextMenu(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t) { return plat::S_OK; }
plat::HResult TDeskBand::InvokeCommand(uint32_t) { return plat::S_OK; }
plat::HResult TDeskBand::GetCommandString(uint32_t, uint32_t, vx::WideString*) { return plat::S_OK; }

void TDeskBand::FocusChange(bool focused) {
  // Before SetSite obtained an input site this does nothing.
  if (inputSite_) inputSite_->OnFocusChangeIS(static_cast<IDeskBand*>(this), focused);
}

// ---- TDeskBandFactory ----------------------------------------------------------------------------

plat::HResult TDeskBandFactory::CreateInstance(vx::IInterface* outer, const vx::Guid& iid,
                                               vx::Ref<vx::IInterface>* object) {
  return plat::SafeCall(
      plat::IClassFactory::IID,
      [&] {
        // Aggregation is refused with CLASS_E_NOAGGREGATION.
        if (outer) throw plat::EOleError(plat::HResultMessage(plat::CLASS_E_NOAGGREGATION), plat::CLASS_E_NOAGGREGATION);
        auto band = vx::MakeRef<TDeskBand>(info_, maker_);
        *object = plat::QueryInterface(static_cast<IDeskBand*>(band.get()), iid);
        if (!*object) throw plat::EOleError(plat::HResultMessage(plat::E_NOINTERFACE), plat::E_NOINTERFACE);
      },
      object);
}

void TDeskBandFactory::UpdateRegistry(bool registering, std::string_view libraryPath, RegistryRoots& roots) const {
  UpdateBandRegistry(info_, libraryPath, registering, roots);
}

vx::Ref<TDeskBandFactory> CreateDeskBandFactory(BandFormMaker maker) {
  // Each factory copies the process's registration data and the given maker.
  return vx::MakeRef<TDeskBandFactory>(GetDeskBandRegInfo(), std::move(maker));
}

}  // namespace ieband
