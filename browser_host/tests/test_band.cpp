// A tiny band library for the host's tests: one band class whose object writes every call the host
// makes into a log the test reads through WebHostTestBandLog(). Its window is a label and a line
// edit; F12 is taken by the band, every other key left to the browser.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

#include "plat/automation/ClassFactory.h"
#include "plat/browser/BandSite.h"
#include "plat/browser/QtWindow.h"
#include "plat/browser/WebBrowser.h"

namespace {

namespace pb = plat::browser;
using plat::HResult;

// This is the only class DllGetClassObject serves.
constexpr vx::Guid kTestBandClass = vx::Guid::Parse("{5D3E2A10-8C4B-4F7E-9A21-6B0C3D4E5F60}");

// Because the string is never destroyed, Note stays usable even when a band is released during
// program exit.
std::string& Log() {
  static auto* log = new std::string;  // read by the test; never destroyed
  return *log;
}
// Each note is one line ending in a newline, which is the format WebHostTestBandLog hands back.
void Note(const std::string& line) { Log() += line + "\n"; }

class TestBand final : public vx::TInterfacedObject,
                       public pb::IDeskBand,
                       public pb::IInputObject,
                       public pb::IObjectWithSite,
                       public pb::IPersistStreamInit,
                       public pb::IContextMenu {
 public:
  ~TestBand() override { Note("released"); }

  // The form is built once, on the first call, as a child of the widget behind parent_, which
  // SetSite fetched. Later calls return the same form until CloseDW deletes it.
  HResult GetWindow(pb::WindowHandle* window) override {
    if (!form_) {
      form_ = new QWidget(pb::WidgetOfHandle(parent_));
      form_->setObjectName("testBand");
      auto* layout = new QVBoxLayout(form_);
      layout->addWidget(new QLabel("Test band: requests of this page", form_));
      edit_ = new QLineEdit(form_);
      edit_->setObjectName("testBandEdit");
      layout->addWidget(edit_);
    }
    *window = pb::HandleOfWidget(form_);
    // The note records whether parent_ maps to a widget, so a test can see whether the site gave a
    // window before this call.
    Note("GetWindow parent=" + std::string(pb::WidgetOfHandle(parent_) ? "area" : "none"));
    return plat::S_OK;
  }
  HResult ContextSensitiveHelp(bool) override { return plat::E_NOTIMPL; }
  // Showing also sets focus_, so HasFocusIO answers S_OK while the band is shown.
  HResult ShowDW(bool show) override {
    Note(show ? "ShowDW(true)" : "ShowDW(false)");
    focus_ = show;
    if (form_) form_->setVisible(show);
    return plat::S_OK;
  }
  HResult CloseDW(uint32_t) override {
    Note("CloseDW");
    // form_ is a QPointer, so once the form is deleted it reads null and a later GetWindow builds
    // a new form.
    delete form_.data();
    return plat::S_OK;
  }
  HResult ResizeBorderDW(const pb::BandPoint*, vx::IInterface*, bool) override { return plat::E_NOTIMPL; }
  // Width -1 in the sizes, a height from 60 to 400 in steps of 1, and a variable height. The
  // background colour bit is cleared from the mask, and the title is filled only when the mask
  // asks for it.
  HResult GetBandInfo(uint32_t bandId, uint32_t, pb::DeskBandInfo* info) override {
    Note("GetBandInfo " + std::to_string(bandId));
    info->ptMinSize = {-1, 60};
    info->ptMaxSize = {-1, 400};
    info->ptIntegral = {1, 1};
    info->dwModeFlags = pb::DBIMF_VARIABLEHEIGHT;
    info->dwMask &= ~pb::DBIM_BKCOLOR;
    if (info->dwMask & pb::DBIM_TITLE) info->wszTitle = u"Test Band";
    return plat::S_OK;
  }
  HResult UIActivateIO(bool activate, const pb::Msg*) override {
    focus_ = activate;
    return plat::S_OK;
  }
  HResult HasFocusIO() override { return focus_ ? plat::S_OK : plat::S_FALSE; }
  // Every key is noted. Only F12 is taken: it returns S_OK and tells the site the band now has
  // focus, while any other key returns S_FALSE for the browser to handle.
  HResult TranslateAcceleratorIO(const pb::Msg* msg) override {
    Note("TranslateAcceleratorIO " + std::to_string(pb::ShortcutOf(*msg)));
    if (msg->wParam != pb::VK_F12) return plat::S_FALSE;
    if (site_) site_->OnFocusChangeIS(static_cast<pb::IDeskBand*>(this), true);
    return plat::S_OK;
  }
  // A null site drops the input site and the browser but keeps parent_. Otherwise the input site,
  // the parent window and the browser are each looked up on their own, and the note shows which
  // were found.
  HResult SetSite(vx::IInterface* site) override {
    if (!site) {
      Note("SetSite(nil)");
      site_ = nullptr;
      browser_ = nullptr;
      return plat::S_OK;
    }
    site_ = vx::Query<pb::IInputObjectSite>(site);
    if (auto window = vx::Query<pb::IOleWindow>(site)) window->GetWindow(&parent_);
    auto provider = vx::Query<pb::IServiceProvider>(site);
    vx::Ref<vx::IInterface> browser;
    if (provider) provider->QueryService(pb::SID_SWebBrowserApp, pb::IWebBrowser2::IID, &browser);
    browser_ = vx::Query<pb::IWebBrowser2>(browser);
    Note(std::string("SetSite input=") + (site_ ? "yes" : "no") + " browser=" + (browser_ ? "yes" : "no"));
    return plat::S_OK;
  }
  HResult GetSite(const vx::Guid& iid, vx::Ref<vx::IInterface>* site) override {
    // GetSite fails with E_FAIL while no input site is held, and with E_NOINTERFACE when the held
    // site lacks the interface.
    if (!site_) return plat::E_FAIL;
    *site = plat::QueryInterface(site_.get(), iid);
    return *site ? plat::S_OK : plat::E_NOINTERFACE;
  }
  HResult GetClassID(vx::Guid* clsid) override {
    *clsid = kTestBandClass;
    return plat::S_OK;
  }
  // The persistence members store nothing: loads and saves succeed and the band is never dirty.
  HResult IsDirty() override { return plat::S_FALSE; }
  HResult Load(vx::IInterface*) override { return plat::S_OK; }
  HResult Save(vx::IInterface*, bool) override { return plat::S_OK; }
  HResult GetSizeMax(uint64_t*) override { return plat::E_NOTIMPL; }
  HResult InitNew() override { return plat::E_NOTIMPL; }
  HResult QueryContextMenu(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return plat::S_OK; }
  HResult InvokeCommand(uint32_t) override { return plat::S_OK; }
  HResult GetCommandString(uint32_t, uint32_t, vx::WideString*) override { return plat::S_OK; }

 private:
  QPointer<QWidget> form_;
  QLineEdit* edit_ = nullptr;
  pb::WindowHandle parent_ = 0;
  vx::Ref<pb::IInputObjectSite> site_;
  vx::Ref<pb::IWebBrowser2> browser_;
  bool focus_ = false;
};

class Factory final : public vx::TInterfacedObject, public plat::IClassFactory {
 public:
  // Aggregation is refused. The factory hands out IDeskBand only; for any other interface it
  // returns E_NOINTERFACE, and the band, then unreferenced, is released, so the log reads
  // "created" then "released".
  HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override {
    if (outer) return plat::CLASS_E_NOAGGREGATION;
    auto band = vx::MakeRef<TestBand>();
    Note("created");
    *object = iid == pb::IDeskBand::IID ? vx::Ref<vx::IInterface>(static_cast<pb::IDeskBand*>(band.get())) : nullptr;
    return *object ? plat::S_OK : plat::E_NOINTERFACE;
  }
  HResult LockServer(bool) override { return plat::S_OK; }
};

}  // namespace

// out is cleared first, so every failure leaves it null. Only the test band class is served,
// through IClassFactory or the base interface, and detach passes the reference to the caller.
extern "C" __attribute__((visibility("default"))) plat::HResult DllGetClassObject(const vx::Guid* clsid,
                                                                                  const vx::Guid* iid,
                                                                                  vx::IInterface** out) {
  *out = nullptr;
  if (*clsid != kTestBandClass) return plat::CLASS_E_CLASSNOTAVAILABLE;
  if (*iid != plat::IClassFactory::IID && *iid != vx::IInterface::IID) return plat::E_NOINTERFACE;
  vx::Ref<plat::IClassFactory> factory = vx::MakeRef<Factory>();
  *out = static_cast<vx::IInterface*>(factory.detach());
  return plat::S_OK;
}

// The calls so far, one a line; taken (the log starts empty again).
extern "C" __attribute__((visibility("default"))) const char* WebHostTestBandLog() {
  // The taken text is kept in a static string, so the returned pointer stays valid until the next
  // call. clear() leaves the moved-from log empty, so each call returns only the lines noted since
  // the previous one.
  static std::string* taken = new std::string;
  *taken = std::move(Log());
  Log().clear();
  return taken->c_str();
}
