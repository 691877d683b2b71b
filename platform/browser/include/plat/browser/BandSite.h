// Bands in our web host: the interfaces the host calls on a band object, and the band site the host
// gives it.
//
// How the host shows a band (IWebBrowser2::ShowBrowserBar): it reads the band class's library from
// "HKCR\CLSID\{band}\InprocServer32", loads it (never unloaded), asks its DllGetClassObject for the
// class factory, makes the band (as IDeskBand), then, in this order: SetSite (the site),
// GetWindow (the band's window: the host makes it a child of its band area and lays it out),
// ShowDW(true), GetBandInfo(band id, view mode 0, all mask bits). Hiding: ShowDW(false). Closing
// (the browser quits, or the band is replaced): ShowDW(false) when shown, CloseDW(0),
// SetSite(nullptr), release. Keys go to the band first: while the band's window holds the keyboard
// focus, the host offers each key press to TranslateAcceleratorIO; S_OK means the band took it.
//
// The site answers IOleWindow (GetWindow: the host's band area), IInputObjectSite (the band tells
// focus changes), IOleCommandTarget (commands are accepted and ignored) and IServiceProvider
// (QueryService(SID_SWebBrowserApp, IWebBrowser2::IID) gives the browser; other services
// E_NOINTERFACE).
//
// Results: methods return S_OK unless stated. Threads: the host's UI thread only.
#pragma once

#include <cstdint>
#include <span>

#include "plat/automation/Com.h"
#include "plat/browser/Window.h"

namespace plat::browser {

// A point or size in pixels; -1 in a size means "no limit" or "whatever fits".
struct BandPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const BandPoint&, const BandPoint&) = default;
};

// GetBandInfo's mask bits: which fields the host asks for (and, for DBIM_BKCOLOR, whether the band
// wants the colour in crBkgnd; a band that clears it keeps the host's background).
inline constexpr uint32_t DBIM_MINSIZE = 0x0001;
inline constexpr uint32_t DBIM_MAXSIZE = 0x0002;
inline constexpr uint32_t DBIM_INTEGRAL = 0x0004;
inline constexpr uint32_t DBIM_ACTUAL = 0x0008;
inline constexpr uint32_t DBIM_TITLE = 0x0010;
inline constexpr uint32_t DBIM_MODEFLAGS = 0x0020;
inline constexpr uint32_t DBIM_BKCOLOR = 0x0040;
inline constexpr uint32_t DBIM_ALL = 0x007F;
// Mode flags.
inline constexpr uint32_t DBIMF_NORMAL = 0x0000;
inline constexpr uint32_t DBIMF_VARIABLEHEIGHT = 0x0008;
// View modes.
inline constexpr uint32_t DBIF_VIEWMODE_NORMAL = 0x0000;

struct DeskBandInfo {
  uint32_t dwMask = 0;   // in: the fields wanted; out: what the band left of it
  BandPoint ptMinSize;
  BandPoint ptMaxSize;
  BandPoint ptIntegral;
  BandPoint ptActual;
  vx::WideString wszTitle;
  uint32_t dwModeFlags = 0;
  uint32_t crBkgnd = 0;  // 0x00BBGGRR
};

// ---- Interfaces of a band object ----------------------------------------------------------------------

struct IOleWindow : virtual vx::IInterface {
  VX_IID("{5633891A-C31A-4F64-AFE1-5C1532755497}");
  // The object's window (Window.h); the same handle while the window lives.
  virtual HResult GetWindow(WindowHandle* window) = 0;
  virtual HResult ContextSensitiveHelp(bool enterMode) = 0;
};

struct IDockingWindow : virtual IOleWindow {
  VX_IID("{391A9D59-266B-4F5E-8ED4-48495F884CDA}");
  virtual HResult ShowDW(bool show) = 0;
  // The band's window goes; the object itself lives until released.
  virtual HResult CloseDW(uint32_t reserved) = 0;
  // Not called by our host.
  virtual HResult ResizeBorderDW(const BandPoint* border, vx::IInterface* site, bool reserved) = 0;
};

struct IDeskBand : virtual IDockingWindow {
  VX_IID("{EB0FE172-1A3A-11D0-89B3-00A0C90A90AC}");
  virtual HResult GetBandInfo(uint32_t bandId, uint32_t viewMode, DeskBandInfo* info) = 0;
};

struct IInputObject : virtual vx::IInterface {
  VX_IID("{68284FAA-6A48-11D0-8C78-00C04FD918B4}");
  // msg may be nullptr.
  virtual HResult UIActivateIO(bool activate, const Msg* msg) = 0;
  // S_OK when the band holds the focus, else S_FALSE.
  virtual HResult HasFocusIO() = 0;
  // S_OK: the band handled the key; S_FALSE: the browser handles it.
  virtual HResult TranslateAcceleratorIO(const Msg* msg) = 0;
};

struct IObjectWithSite : virtual vx::IInterface {
  VX_IID("{FC4801A3-2BA9-11CF-A229-00AA003D7352}");
  // nullptr: the host takes its site away (the band drops what it holds of it when it chooses).
  virtual HResult SetSite(vx::IInterface* site) = 0;
  // E_FAIL when no site is known.
  virtual HResult GetSite(const vx::Guid& iid, vx::Ref<vx::IInterface>* site) = 0;
};

struct IPersist : virtual vx::IInterface {
  VX_IID("{0000010C-0000-0000-C000-000000000046}");
  virtual HResult GetClassID(vx::Guid* clsid) = 0;
};

// Streams are not used by our host: stream arguments are passed as nullptr.
struct IPersistStreamInit : virtual IPersist {
  VX_IID("{7FD52380-4E07-101B-AE2D-08002B2EC713}");
  virtual HResult IsDirty() = 0;
  virtual HResult Load(vx::IInterface* stream) = 0;
  virtual HResult Save(vx::IInterface* stream, bool clearDirty) = 0;
  virtual HResult GetSizeMax(uint64_t* size) = 0;
  virtual HResult InitNew() = 0;
};

// Our host shows no band context menu; the interface exists for bands that offer one.
struct IContextMenu : virtual vx::IInterface {
  VX_IID("{000214E4-0000-0000-C000-000000000046}");
  virtual HResult QueryContextMenu(uint64_t menu, uint32_t indexMenu, uint32_t idCmdFirst, uint32_t idCmdLast,
                                   uint32_t flags) = 0;
  virtual HResult InvokeCommand(uint32_t command) = 0;
  virtual HResult GetCommandString(uint32_t command, uint32_t type, vx::WideString* text) = 0;
};

// ---- Interfaces of the band site ----------------------------------------------------------------------

struct IInputObjectSite : virtual vx::IInterface {
  VX_IID("{82EC2459-3AAA-4A1B-9F62-E02359EE7CF0}");
  // object: the band (any of its interfaces); focus: whether it now holds the keyboard focus.
  virtual HResult OnFocusChangeIS(vx::IInterface* object, bool focus) = 0;
};

struct OleCmd {
  uint32_t cmdID = 0;
  uint32_t cmdf = 0;  // out: state flags (our host reports 0: not supported)
};

struct IOleCommandTarget : virtual vx::IInterface {
  VX_IID("{5110DC31-0FFF-44EE-B3B2-2A67BFABCF75}");
  // group may be nullptr (the standard group).
  virtual HResult QueryStatus(const vx::Guid* group, std::span<OleCmd> commands) = 0;
  virtual HResult Exec(const vx::Guid* group, uint32_t cmdId, uint32_t cmdExecOpt, const vx::Variant* in,
                       vx::Variant* out) = 0;
};

struct IServiceProvider : virtual vx::IInterface {
  VX_IID("{FD403DD6-A24F-4A90-A2B4-19EB6F9DC693}");
  // The service's object as iid; E_NOINTERFACE for unknown services or interfaces.
  virtual HResult QueryService(const vx::Guid& service, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) = 0;
};

}  // namespace plat::browser
