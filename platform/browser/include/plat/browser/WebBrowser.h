// The browser object of our web host, as bands and automation clients see it: the browser
// interface, its document and the document's window object, and the browser's events.
//
// Every interface here is also an IDispatch, so the same members are reachable by late binding,
// in process and across processes through the automation transport (member names are those of the
// C++ methods without their Get/Set prefix: "Navigate2", "LocationURL", "Busy", "ReadyState",
// "Document", "ShowBrowserBar", "Quit", "Visible"; on the document "title", "URL", "parentWindow";
// on the window "execScript" and any name put on it).
//
// Frames: each frame of a page is a browser object of its own (the frame's "child browser"). A
// frame's BeforeNavigate2, NavigateComplete2 and DocumentComplete reach the sinks of the frame and
// of the top-level browser, with the frame as the event's first argument; comparing that argument
// with the top-level browser (vx::SameIdentity) tells a frame's event from the page's. TitleChange,
// ProgressChange and DownloadComplete come from the top-level browser only.
//
// The window object is a property bag held by the host: a name put on it (property put) creates
// it; "execScript" understands only declarations "var NAME[, NAME...]" (each declares NAME with an
// empty value) and refuses everything else with E_NOTIMPL, as the host runs no page script. The
// window is replaced with every new document. Page content never reaches it; only code in the host
// process (bands) and the host's automation clients (local, same user) do.
//
// Threads: apartment-threaded; every call on the host's UI thread (remote calls arrive there).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "plat/automation/ConnectionPoint.h"
#include "plat/automation/Dispatch.h"

namespace plat::browser {

// The class our host serves for the ProgID below (its program is registered as LocalServer32).
inline constexpr vx::Guid CLSID_WebHostApplication = vx::Guid::Parse("{4E9C72C5-B617-467E-8F43-C6F568CDACC3}");
inline constexpr std::string_view kWebHostProgId = "InternetExplorer.Application";  // verbatim
// The type description of the browser's interfaces (compiled into the host).
inline constexpr vx::Guid LIBID_WebHost = vx::Guid::Parse("{71E8F8FE-4305-446A-AA31-80FDA6A3C6C7}");

// The service a band site answers with the browser (IServiceProvider::QueryService).
inline constexpr vx::Guid SID_SWebBrowserApp = vx::Guid::Parse("{0002DF05-0000-0000-C000-000000000046}");

// Ready states of a browser (GetReadyState).
enum ReadyState : int32_t {
  READYSTATE_UNINITIALIZED = 0,  // nothing navigated yet
  READYSTATE_LOADING = 1,        // the document is being fetched
  READYSTATE_LOADED = 2,
  READYSTATE_INTERACTIVE = 3,    // the document is open, sub-resources or frames still load
  READYSTATE_COMPLETE = 4,       // the document and everything it needs are done (or failed)
};

// ---- Browser events -------------------------------------------------------------------------------

// The event interface (dispatch only) and its members. Arguments, first to last:
inline constexpr vx::Guid DIID_DWebBrowserEvents2 = vx::Guid::Parse("{885FBCF0-C0FD-4518-8155-0D4463961E99}");
// (pDisp: the browser navigating, URL, Flags, TargetFrameName, PostData, Headers, Cancel: Boolean by
// reference). A sink that sets Cancel stops the navigation before anything is fetched.
inline constexpr DispId DISPID_BEFORENAVIGATE2 = 250;
// (pDisp, URL): the document arrived (or failed with an error page) and is being opened.
inline constexpr DispId DISPID_NAVIGATECOMPLETE2 = 252;
// (pDisp, URL): the document and all its sub-resources and frames are done. For the top-level
// browser it comes last, after the frames' and after DownloadComplete; the browser is then not Busy
// and its ReadyState is READYSTATE_COMPLETE.
inline constexpr DispId DISPID_DOCUMENTCOMPLETE = 259;
// (Text): the top-level document's title (its URL while it has none).
inline constexpr DispId DISPID_TITLECHANGE = 113;
// (Progress, ProgressMax): resources done and known so far; Progress -1 when the page is done.
inline constexpr DispId DISPID_PROGRESSCHANGE = 108;
// (): every fetch of the top-level page ended.
inline constexpr DispId DISPID_DOWNLOADCOMPLETE = 104;

// ---- Document and window ----------------------------------------------------------------------------

struct IHTMLWindow2;

// The document a browser shows (read only).
struct IHTMLDocument2 : virtual IDispatch {
  VX_IID("{4AEBD89F-AE0A-47F1-B006-78EB3F16E3CA}");
  // The <title> text (entities decoded, blanks collapsed); empty when the page has none.
  virtual HResult GetTitle(vx::WideString* title) = 0;
  virtual HResult GetURL(vx::WideString* url) = 0;
  // The document's window object (same object for the document's life).
  virtual HResult GetParentWindow(vx::Ref<IHTMLWindow2>* window) = 0;
};

// The host-side window object: a property bag (see the header comment).
struct IHTMLWindow2 : virtual IDispatch {
  VX_IID("{DC811D67-B2CE-4B69-AA0B-B5CA6A7381CF}");
  // Declarations "var NAME" only (several separated by "," or ";"); language must be empty,
  // "javascript" or "jscript" (any case). E_NOTIMPL for any other code, E_INVALIDARG for another
  // language. Declaring a name that exists keeps its value.
  virtual HResult ExecScript(const vx::WideString& code, const vx::WideString& language, vx::Variant* result) = 0;
  // Late-bound access to the bag, as IDispatch does it: GetIDsOfNames gives every name a dispid
  // (a new name gets one without existing), Invoke property-get of a name that does not exist fails
  // with DISP_E_MEMBERNOTFOUND, property put (or put-by-reference) creates or replaces it.
};

// ---- The browser ------------------------------------------------------------------------------------

struct IWebBrowser2 : virtual IDispatch {
  VX_IID("{D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}");
  // Starts a navigation to url (a string: http, https or "about:blank"); the other arguments may be
  // empty or MissingArg() (flags, target frame, post data and headers are accepted and ignored).
  // Returns at once: BeforeNavigate2 has run, the fetch goes on; an earlier navigation of this
  // browser is abandoned (its events stop). "about:blank" completes before Navigate2 returns.
  // E_INVALIDARG for an empty or unsupported URL.
  virtual HResult Navigate2(const vx::Variant& url, const vx::Variant& flags, const vx::Variant& targetFrameName,
                            const vx::Variant& postData, const vx::Variant& headers) = 0;
  // The URL shown (after redirects); empty before the first navigation.
  virtual HResult GetLocationURL(vx::WideString* url) = 0;
  // True from Navigate2 until the page's DocumentComplete.
  virtual HResult GetBusy(bool* busy) = 0;
  virtual HResult GetReadyState(int32_t* state) = 0;
  // The current document (IHTMLDocument2 as IDispatch); E_FAIL before a document exists.
  virtual HResult GetDocument(vx::Ref<IDispatch>* document) = 0;
  // Shows (show true) or hides the band of the class pvaClsid (its braced CLSID text) in the
  // browser's band area; pvarSize is accepted and ignored. Hiding a band never shown succeeds.
  // REGDB_E_CLASSNOTREG when the class has no library, E_NOINTERFACE when it is no band.
  // A frame answers E_NOTIMPL.
  virtual HResult ShowBrowserBar(const vx::Variant& pvaClsid, const vx::Variant& pvarShow,
                                 const vx::Variant& pvarSize) = 0;
  // Closes the browser window: its bands are closed, navigation stops, and the host program ends
  // once the current call has returned to its client.
  virtual HResult Quit() = 0;
  virtual HResult GetVisible(bool* visible) = 0;
  virtual HResult SetVisible(bool visible) = 0;
};

// The browser interface over any dispatch object that has the members above (a remote proxy of a
// host's browser, or a local one): typed calls become late-bound calls; a member's own failure comes
// back with its own code. Its IConnectionPointContainer is the object's (a proxy's advises sinks in
// the host). An object that already is an IWebBrowser2 is returned as it is; a nil object gives nil.
vx::Ref<IWebBrowser2> WebBrowserOf(vx::Ref<vx::IInterface> object);

// Registers the interfaces of this header and of BandSite.h for queries by GUID. Each deliverable
// calls it from its module start-up (every shared library holds its own table).
void RegisterBrowserInterfaces();

}  // namespace plat::browser
