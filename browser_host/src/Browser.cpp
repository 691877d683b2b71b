// The browser object, its frames and its band site.
#include "wh/Browser.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "ombrix/wininet.h"
#include "plat/automation/ClassFactory.h"
#include "vx/Format.h"
#include "vx/Strings.h"

namespace wh {

namespace pb = plat::browser;

namespace {

inline constexpr char kAboutBlank[] = "about:blank";

// Compares ASCII letters case-insensitively against the lower-case constant, so "ABOUT:Blank"
// matches; sizeof counts the terminating null, hence the minus one.
bool IsAboutBlank(std::string_view url) {
  if (url.size() != sizeof kAboutBlank - 1) return false;
  for (size_t i = 0; i < url.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kAboutBlank[i]) return false;
  return true;
}

// A content type containing "html" in any case is HTML and any other non-empty type is not; only
// an absent type sniffs the body. For example, "text/plain" with body "<b>" is text, while "" with
// "<b>" is HTML.
bool IsHtml(const std::string& contentType, const std::string& body) {
  std::string lower;
  for (char c : contentType) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("html") != std::string::npos) return true;
  if (!lower.empty()) return false;
  return body.find('<') != std::string::npos;  // no type given: sniff
}

// The page shown when a document could not be loaded.
ScannedPage ErrorPage(const std::string& url, const FetchResult& r) {
  ScannedPage page;
  page.Title = "Cannot open the page";
  char text[256];
  // The result is used as the length of the message; zero falls back to the error's number.
  const DWORD n = InternetFormatErrorTextA(r.Error, text, sizeof text);
  std::string reason = n ? std::string(text, n) : vx::Format("error %u", r.Error);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  page.Text = "The page " + url + " could not be loaded: " + reason;
  return page;
}

}  // namespace

// ---- TBandSite ------------------------------------------------------------------------------------

plat::HResult TBandSite::GetWindow(pb::WindowHandle* window) {
  // Reports the UI's band area; fails when there is no UI or the area has no window.
  if (!window) return plat::E_POINTER;
  *window = ui_ ? ui_->BandArea() : 0;
  return *window ? plat::S_OK : plat::E_FAIL;
}

// Only records the focus state; the band object passed in is not used.
plat::HResult TBandSite::OnFocusChangeIS(vx::IInterface*, bool focus) {
  focus_ = focus;
  return plat::S_OK;
}

plat::HResult TBandSite::QueryStatus(const vx::Guid*, std::span<pb::OleCmd> commands) {
  // Every queried command is reported with no flags set, that is as unsupported.
  for (pb::OleCmd& c : commands) c.cmdf = 0;
  return plat::S_OK;
}

plat::HResult TBandSite::Exec(const vx::Guid*, uint32_t, uint32_t, const vx::Variant*, vx::Variant* out) {
  // Runs no command: any output is reset to an empty variant and success is returned.
  if (out) *out = vx::Variant();
  return plat::S_OK;
}

plat::HResult TBandSite::QueryService(const vx::Guid& service, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) {
  if (!object) return plat::E_POINTER;
  *object = nullptr;
  // Only the browser-app service is answered, by querying the browser for the requested interface;
  // every other service gets E_NOINTERFACE.
  if (service != pb::SID_SWebBrowserApp || !browser_) return plat::E_NOINTERFACE;
  *object = plat::QueryInterface(static_cast<pb::IWebBrowser2*>(browser_), iid);
  return *object ? plat::S_OK : plat::E_NOINTERFACE;
}

// ---- TBandHost ------------------------------------------------------------------------------------

plat::HResult TBandHost::Show(const vx::Guid& clsid, bool show) {
  // Bands are found by class: each class is created at most once and is afterwards only shown or
  // hidden.
  auto it = std::find_if(bands_.begin(), bands_.end(), [&](const Band& b) { return b.Clsid == clsid; });
  if (!show) {
    if (it == bands_.end() || !it->Shown) return plat::S_OK;
    it->Shown = false;
    // The reference and the window are copied before calling out, since a call into the band may
    // change bands_ and invalidate the iterator.
    vx::Ref<pb::IDeskBand> band = it->Object;
    const pb::WindowHandle window = it->Window;
    // On hiding, the band is told first and its window hidden after; on showing, the window is
    // shown first and the band told after.
    band->ShowDW(false);
    if (ui_ && window) ui_->ShowBand(window, false);
    return plat::S_OK;
  }
  if (it != bands_.end()) {
    if (it->Shown) return plat::S_OK;
    it->Shown = true;
    vx::Ref<pb::IDeskBand> band = it->Object;
    const pb::WindowHandle window = it->Window;
    if (ui_ && window) ui_->ShowBand(window, true);
    band->ShowDW(true);
    return plat::S_OK;
  }
  // A new band: its library from the registration store (loaded once, never unloaded).
  vx::Ref<plat::IClassFactory> factory;
  // The band is made through its class factory; any failing HRESULT on the way is returned
  // unchanged.
  plat::HResult hr = plat::GetClassObject(clsid, &factory);
  if (plat::Failed(hr)) return hr;
  vx::Ref<vx::IInterface> made;
  hr = factory->CreateInstance(nullptr, pb::IDeskBand::IID, &made);
  if (plat::Failed(hr)) return hr;
  auto band = vx::Query<pb::IDeskBand>(made);
  if (!band) return plat::E_NOINTERFACE;
  Band entry;
  entry.Clsid = clsid;
  entry.Object = band;
  // Each band gets its own site, which gives it the band area and the browser service.
  entry.Site = vx::MakeRef<TBandSite>(&browser_, ui_);
  // The site is set only when the band accepts one.
  if (auto withSite = vx::Query<pb::IObjectWithSite>(band)) withSite->SetSite(static_cast<pb::IOleWindow*>(entry.Site.get()));
  pb::WindowHandle window = 0;
  // A band without a window is still kept but is never placed or shown by the UI.
  if (plat::Succeeded(band->GetWindow(&window)) && window) entry.Window = window;
  pb::DeskBandInfo info;
  info.dwMask = pb::DBIM_ALL;
  // The band id given to GetBandInfo is its index in bands_, 0 for the first band.
  const uint32_t bandId = static_cast<uint32_t>(bands_.size());
  entry.Shown = true;
  // The entry is stored before the band is shown, so a re-entrant Show for the same class finds it
  // instead of creating a second one.
  bands_.push_back(entry);
  band->ShowDW(true);
  // The result of GetBandInfo is not checked; info is placed as filled, with all parts requested
  // by the mask.
  band->GetBandInfo(bandId, pb::DBIF_VIEWMODE_NORMAL, &info);
  if (ui_ && entry.Window) {
    ui_->PlaceBand(entry.Window, info);
    ui_->ShowBand(entry.Window, true);
  }
  return plat::S_OK;
}

// The list is swapped out first so calls the bands make while closing see an empty host; each band
// is hidden if shown, closed, unsited, and its site detached.
void TBandHost::CloseAll() {
  std::vector<Band> bands;
  bands.swap(bands_);
  for (Band& b : bands) {
    if (b.Shown) b.Object->ShowDW(false);
    b.Object->CloseDW(0);
    if (auto withSite = vx::Query<pb::IObjectWithSite>(b.Object)) withSite->SetSite(nullptr);
    b.Site->Detach();
    b.Object = nullptr;
  }
}

bool TBandHost::TranslateKey(pb::WindowHandle bandWindow, const pb::Msg& msg) {
  // While a band is translating a key, keys it dispatches back here are not handed to it again.
  if (translating_) return false;  // a key the band dispatched itself
  for (const Band& b : bands_) {
    if (b.Window != bandWindow || !b.Shown) continue;
    auto input = vx::Query<pb::IInputObject>(b.Object);
    if (!input) return false;
    translating_ = true;
    const plat::HResult hr = input->TranslateAcceleratorIO(&msg);
    translating_ = false;
    // The key counts as handled only for S_OK exactly; S_FALSE or a failure leaves it to the
    // caller.
    return hr == plat::S_OK;
  }
  return false;
}

// ---- TWebBrowser ----------------------------------------------------------------------------------

const plat::DispatchTable<TWebBrowser>& TWebBrowser::Table() {
  // Built once on first use; maps the automation names to members, with "Visible" as both a getter
  // and a setter.
  static const plat::DispatchTable<TWebBrowser> table = plat::DispatchTable<TWebBrowser>()
                                                            .method("Navigate2", &TWebBrowser::Navigate2)
                                                            .propget("LocationURL", &TWebBrowser::GetLocationURL)
                                                            .propget("Busy", &TWebBrowser::GetBusy)
                                                            .propget("ReadyState", &TWebBrowser::GetReadyState)
                                                            .propget("Document", &TWebBrowser::GetDocument)
                                                            .method("ShowBrowserBar", &TWebBrowser::ShowBrowserBar)
                                                            .method("Quit", &TWebBrowser::Quit)
                                                            .propget("Visible", &TWebBrowser::GetVisible)
                                                            .propput("Visible", &TWebBrowser::SetVisible);
  return table;
}

// A frame is created with a top browser: it gets no UI and no band host, and top_ points at that
// top, while a top-level browser is its own top.
TWebBrowser::TWebBrowser(std::shared_ptr<BrowserEnvironment> env, IBrowserUi* ui, TWebBrowser* top)
    : env_(std::move(env)),
      ui_(top ? nullptr : ui),
      top_(top ? top : this),
      dispatcher_(env_->InfoOf(pb::IWebBrowser2::IID), Table()) {
  // The single connection point carries the DWebBrowserEvents2 events that Fire sends.
  points_.Add(pb::DIID_DWebBrowserEvents2, plat::SinkCheck::None, nullptr);
  if (!top) bands_ = std::make_unique<TBandHost>(*this, ui_);
}

TWebBrowser::~TWebBrowser() {
  *alive_ = false;
  Close();
}

plat::HResult TWebBrowser::InterfaceSupportsErrorInfo(const vx::Guid& iid) {
  return iid == pb::IWebBrowser2::IID ? plat::S_OK : plat::S_FALSE;
}

vx::Variant TWebBrowser::Self() {
  return vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(static_cast<pb::IWebBrowser2*>(this))});
}

void TWebBrowser::Fire(plat::DispId id, std::span<plat::DispArg> args, bool toTop) {
  // The sinks are collected before firing; a frame firing with toTop also reaches the top
  // browser's sinks.
  std::vector<vx::Ref<vx::IInterface>> sinks = plat::ConnectedSinks(*this, pb::DIID_DWebBrowserEvents2);
  if (toTop && top_ && top_ != this) {
    auto more = plat::ConnectedSinks(*top_, pb::DIID_DWebBrowserEvents2);
    sinks.insert(sinks.end(), more.begin(), more.end());
  }
  vx::Ref<TWebBrowser> keep(this);  // a sink may release the last reference of its client
  for (const auto& sink : sinks) {
    try {
      plat::FireEventOnSink(sink.get(), pb::DIID_DWebBrowserEvents2, id, args);
    } catch (...) {
      // A sink that fails (or whose client went) does not stop the browser or the other sinks.
    }
  }
}

// Trims surrounding whitespace, then accepts about:blank in any case or any address SplitUrl
// accepts; the errors thrown become the returned HRESULT through SafeCall.
plat::HResult TWebBrowser::Navigate2(const vx::Variant& url, const vx::Variant&, const vx::Variant&, const vx::Variant&,
                                     const vx::Variant&) {
  return plat::SafeCall(pb::IWebBrowser2::IID, [&] {
    if (closed_) throw plat::EOleError("The browser is closed", plat::E_UNEXPECTED);
    std::string target;
    try {
      target = vx::WideToUtf8(vx::VarToWide(url));
    } catch (...) {
      throw plat::EOleError("The address must be a text", plat::E_INVALIDARG);
    }
    while (!target.empty() && std::isspace(static_cast<unsigned char>(target.back()))) target.pop_back();
    while (!target.empty() && std::isspace(static_cast<unsigned char>(target.front()))) target.erase(target.begin());
    if (!IsAboutBlank(target) && !SplitUrl(target))
      throw plat::EOleError("Only http, https and about:blank addresses can be opened", plat::E_INVALIDARG);
    // about:blank in any case is passed on as the lower-case constant, so later comparisons with
    // kAboutBlank match.
    StartNavigation(IsAboutBlank(target) ? std::string(kAboutBlank) : target);
  });
}

void TWebBrowser::StartNavigation(const std::string& url) {
  // Each navigation takes a new generation; any step or callback carrying an older one is ignored.
  // The previous load and its frames are stopped before BeforeNavigate2 is fired.
  const uint64_t gen = ++gen_;
  StopLoading();
  std::array<plat::DispArg, 7> args;
  vx::Variant cancel(false);
  args[0] = Self();
  args[1] = vx::Variant(vx::Utf8ToWide(url));
  args[2] = vx::Variant(int32_t{0});
  args[3] = vx::Variant(vx::WideString());
  args[4] = vx::Variant();
  args[5] = vx::Variant(vx::WideString());
  // Cancel is passed by reference so a sink can set it to stop the navigation.
  args[6] = plat::DispArg::ByRef(cancel);
  Fire(pb::DISPID_BEFORENAVIGATE2, args, true);
  if (gen != gen_ || closed_) return;  // a sink navigated elsewhere or closed the browser
  bool cancelled = false;
  // A cancel value that cannot convert to a Boolean counts as not cancelled.
  try {
    cancelled = vx::VarToBool(cancel);
  } catch (...) {
  }
  if (cancelled) {
    if (parent_) parent_->OnPartDone(parentGen_);  // a frame that stays empty counts as done
    return;
  }
  pendingUrl_ = url;
  busy_ = true;
  readyState_ = pb::READYSTATE_LOADING;
  // about:blank opens an empty page at once, with no fetch.
  if (url == kAboutBlank) {
    OpenDocument(gen, url, ScannedPage{});
    return;
  }
  // The callback holds only a weak pointer to the alive flag, the raw environment and the
  // generation, so a reply for a superseded navigation is dropped in OnDocumentArrived.
  std::weak_ptr<bool> alive = alive_;
  BrowserEnvironment* env = env_.get();
  fetch_ = env_->Fetcher().Start(url, [env, alive, self = this, gen] {
    // The layer's thread: only post. The browser is checked on the UI thread.
    env->Post([alive, self, gen] {
      auto a = alive.lock();
      if (a && *a) self->OnDocumentArrived(gen);
    });
  });
}

void TWebBrowser::OnDocumentArrived(uint64_t gen) {
  // Ignores replies for an older generation and replies whose fetch StopLoading already aborted
  // and cleared.
  if (gen != gen_ || !fetch_) return;
  std::shared_ptr<HttpFetcher::Fetch> fetch = std::move(fetch_);
  const FetchResult r = env_->Fetcher().Finish(*fetch);
  // On success the URL the request reports becomes the location; otherwise the requested URL is
  // kept.
  const std::string location = r.Ok && !r.Url.empty() ? r.Url : pendingUrl_;
  ScannedPage page;
  if (!r.Ok) {
    page = ErrorPage(pendingUrl_, r);
  } else if (IsHtml(r.ContentType, r.Body)) {
    page = ScanHtml(r.Body, location);
  } else {
    // A body that is not HTML is shown as plain text with no title.
    page.Text = r.Body;
  }
  OpenDocument(gen, location, page);
}

// Replaces the document, then fires NavigateComplete2 (to the top as well), TitleChange and first
// progress for a top-level browser, then starts sub-resources and frames. Any event's sink may
// navigate or close, so the generation and closed_ are checked again after each.
void TWebBrowser::OpenDocument(uint64_t gen, const std::string& location, const ScannedPage& page) {
  vx::Ref<THtmlDocument> previous = std::move(document_);
  document_ = vx::MakeRef<THtmlDocument>(env_->TypeLib(), vx::Utf8ToWide(location), vx::Utf8ToWide(page.Title), page.Text);
  // The previous window's properties are cleared only after the new document exists.
  if (previous) previous->Window().Clear();
  location_ = location;
  readyState_ = pb::READYSTATE_INTERACTIVE;
  if (ui_) ui_->ShowDocument(*document_);
  {
    std::array<plat::DispArg, 2> args{Self(), vx::Variant(vx::Utf8ToWide(location))};
    Fire(pb::DISPID_NAVIGATECOMPLETE2, args, true);
  }
  if (gen != gen_ || closed_) return;
  if (IsTopLevel()) {
    // The title event falls back to the location when the page has no title.
    std::array<plat::DispArg, 1> args{vx::Variant(vx::Utf8ToWide(page.Title.empty() ? location : page.Title))};
    Fire(pb::DISPID_TITLECHANGE, args, false);
    if (gen != gen_ || closed_) return;
  }
  std::vector<PageResource> resources;
  // Frames at kMaxFrameDepth or deeper are dropped and not counted; every other resource counts
  // toward progress.
  for (const PageResource& res : page.Resources)
    if (res.Kind != ResourceKind::Frame || depth_ < kMaxFrameDepth) resources.push_back(res);
  // Both pending_ and total_ start at the number of kept resources; for 3 resources, progress goes
  // 0/3, 1/3, 2/3, 3/3.
  pending_ = total_ = static_cast<int32_t>(resources.size());
  done_ = 0;
  if (ui_) ui_->ShowProgress(0, total_);
  if (IsTopLevel() && total_ > 0) {
    std::array<plat::DispArg, 2> args{vx::Variant(int32_t{0}), vx::Variant(total_)};
    Fire(pb::DISPID_PROGRESSCHANGE, args, false);
    if (gen != gen_ || closed_) return;
  }
  // Sub-resources on the workers; frames as child browsers. Completion is checked once all started,
  // as a frame of about:blank completes while it starts.
  opening_ = true;
  std::vector<std::pair<vx::Ref<TWebBrowser>, std::string>> frames;
  for (const PageResource& res : resources) {
    if (res.Kind == ResourceKind::Frame) {
      // A frame has no UI, shares the top browser, and remembers this browser and this generation
      // so its completion lowers this pending_ unless the page changed.
      auto frame = vx::MakeRef<TWebBrowser>(env_, nullptr, top_ ? top_ : this);
      frame->parent_ = this;
      frame->parentGen_ = gen;
      frame->depth_ = depth_ + 1;
      frames_.push_back(frame);
      frames.emplace_back(frame, res.Url);
      continue;
    }
    std::weak_ptr<bool> alive = alive_;
    BrowserEnvironment* env = env_.get();
    // The fetch result is ignored: a sub-resource only counts toward progress, whether it loaded,
    // failed or timed out.
    env_->Pool().Submit(res.Url, [env, alive, self = this, gen](FetchResult) {
      env->Post([alive, self, gen] {
        auto a = alive.lock();
        if (a && *a) self->OnPartDone(gen);
      });
    });
  }
  for (auto& [frame, url] : frames) {
    // A frame's navigation fires events whose sinks may navigate this browser elsewhere; the
    // remaining frames are then not started.
    if (gen != gen_ || closed_) break;
    frame->StartNavigation(url);
  }
  opening_ = false;
  // Completes at once when nothing is pending, such as a page with no resources or frames that all
  // finished while they started.
  if (gen == gen_ && !closed_ && pending_ <= 0) Complete(gen);
}

void TWebBrowser::OnPartDone(uint64_t gen) {
  // Ignores stale or closed calls and any beyond the count, so pending_ never drops below zero.
  if (gen != gen_ || closed_ || pending_ <= 0) return;
  --pending_;
  ++done_;
  if (ui_) ui_->ShowProgress(done_, total_);
  if (IsTopLevel()) {
    std::array<plat::DispArg, 2> args{vx::Variant(done_), vx::Variant(total_)};
    Fire(pb::DISPID_PROGRESSCHANGE, args, false);
    if (gen != gen_ || closed_) return;
  }
  // While opening_ is set, completion is left to OpenDocument's own check after all parts have
  // started.
  if (pending_ == 0 && !opening_) Complete(gen);
}

// A top-level browser fires progress -1 and DownloadComplete; then DocumentComplete goes to this
// browser and the top, and a frame finally reports itself as one finished part of its parent.
void TWebBrowser::Complete(uint64_t gen) {
  readyState_ = pb::READYSTATE_COMPLETE;
  busy_ = false;
  if (ui_) ui_->ShowProgress(-1, total_);
  if (IsTopLevel()) {
    std::array<plat::DispArg, 2> progress{vx::Variant(int32_t{-1}), vx::Variant(total_)};
    Fire(pb::DISPID_PROGRESSCHANGE, progress, false);
    if (gen != gen_ || closed_) return;
    Fire(pb::DISPID_DOWNLOADCOMPLETE, {}, false);
    if (gen != gen_ || closed_) return;
  }
  std::array<plat::DispArg, 2> args{Self(), vx::Variant(vx::Utf8ToWide(location_))};
  Fire(pb::DISPID_DOCUMENTCOMPLETE, args, true);
  if (gen != gen_ || closed_) return;
  if (parent_) parent_->OnPartDone(parentGen_);
}

void TWebBrowser::StopLoading() {
  // Callers raise gen_ before this, so replies already posted for the old page are ignored;
  // submitted sub-resource fetches are left to run.
  if (fetch_) env_->Fetcher().Abort(*std::exchange(fetch_, nullptr));
  std::vector<vx::Ref<TWebBrowser>> frames;
  // Frames are swapped out before detaching, and each detaches its own frames in turn.
  frames.swap(frames_);
  for (auto& f : frames) f->Detach();
  pending_ = total_ = done_ = 0;
}

// Cuts a frame loose: the new generation voids its callbacks, and it no longer reports to a parent
// or a top.
void TWebBrowser::Detach() {
  ++gen_;
  StopLoading();
  parent_ = nullptr;
  top_ = nullptr;
  busy_ = false;
  if (document_) document_->Window().Clear();
}

void TWebBrowser::Close() {
  // Closing twice does nothing; bands are closed before loading stops, and the connection points
  // are cleared last.
  if (closed_) return;
  closed_ = true;
  ++gen_;
  if (bands_) bands_->CloseAll();
  StopLoading();
  busy_ = false;
  if (document_) document_->Window().Clear();
  points_.Clear();
}

plat::HResult TWebBrowser::GetLocationURL(vx::WideString* url) {
  return plat::SafeCall(pb::IWebBrowser2::IID, [&] { *url = vx::Utf8ToWide(location_); }, url);
}

plat::HResult TWebBrowser::GetBusy(bool* busy) {
  return plat::SafeCall(pb::IWebBrowser2::IID, [&] { *busy = busy_; }, busy);
}

plat::HResult TWebBrowser::GetReadyState(int32_t* state) {
  return plat::SafeCall(pb::IWebBrowser2::IID, [&] { *state = readyState_; }, state);
}

plat::HResult TWebBrowser::GetDocument(vx::Ref<plat::IDispatch>* document) {
  return plat::SafeCall(
      pb::IWebBrowser2::IID,
      [&] {
        // Fails until a first document has opened.
        if (!document_) throw plat::EOleError("No document is open", plat::E_FAIL);
        *document = document_;
      },
      document);
}

plat::HResult TWebBrowser::ShowBrowserBar(const vx::Variant& pvaClsid, const vx::Variant& pvarShow, const vx::Variant&) {
  return plat::SafeCall(pb::IWebBrowser2::IID, [&]() -> plat::HResult {
    // Only a top-level browser owns a band host, and a closed one shows nothing.
    if (!bands_ || closed_) throw plat::EOleError("Only a browser window shows bands", plat::E_NOTIMPL);
    std::optional<vx::Guid> clsid;
    try {
      clsid = vx::Guid::TryParse(vx::WideToUtf8(vx::VarToWide(pvaClsid)));
    } catch (...) {
    }
    if (!clsid) throw plat::EOleError("The band's class must be a braced GUID text", plat::E_INVALIDARG);
    // Show defaults to true when the argument is empty or missing.
    bool show = true;
    if (!pvarShow.IsEmpty() && !plat::IsMissingArg(pvarShow)) {
      try {
        show = vx::VarToBool(pvarShow);
      } catch (...) {
        throw plat::EOleError("Show must be a Boolean", plat::DISP_E_TYPEMISMATCH);
      }
    }
    const plat::HResult hr = bands_->Show(*clsid, show);
    if (plat::Failed(hr)) {
      auto record = plat::GetErrorInfo();
      // The band's own error record, when one was set, gives the message; otherwise it is composed
      // from the class and the HRESULT.
      throw plat::EOleError(record ? vx::WideToUtf8(record->Description)
                                   : vx::Format("The band %s cannot be shown: %s", clsid->ToString(),
                                                plat::HResultMessage(hr)),
                            hr);
    }
    return plat::S_OK;
  });
}

plat::HResult TWebBrowser::Quit() {
  return plat::SafeCall(pb::IWebBrowser2::IID, [&] {
    // Frames cannot quit; only the top-level browser owns the window.
    if (!IsTopLevel()) throw plat::EOleError("A frame cannot quit", plat::E_NOTIMPL);
    IBrowserUi* ui = ui_;
    Close();
    // The window is asked to close only after the browser has closed.
    if (ui) ui->RequestClose();
  });
}

plat::HResult TWebBrowser::GetVisible(bool* visible) {
  // A frame, having no UI, always reports not visible.
  return plat::SafeCall(pb::IWebBrowser2::IID, [&] { *visible = ui_ && ui_->IsShown(); }, visible);
}

plat::HResult TWebBrowser::SetVisible(bool visible) {
  return plat::SafeCall(pb::IWebBrowser2::IID, [&] {
    if (!ui_) throw plat::EOleError("This browser has no window", plat::E_NOTIMPL);
    ui_->SetShown(visible);
  });
}

}  // namespace wh
