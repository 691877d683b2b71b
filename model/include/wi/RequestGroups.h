// Captured requests grouped by web page (the browser add-on knows the page of each request) and by
// process (the stand-alone program knows the sender), each group carrying the figures of a
// summary; the two process-wide managers of the groups; and the per-thread state of the page the
// browser is loading, which stamps each captured request with its page id.
#pragma once

#include <cstdint>
#include <string>

#include "vx/Variant.h"
#include "wi/Summary.h"

namespace wi {

struct IwiRequestGroupInfo : virtual IwiSummaryInfo {
  VX_IID("{49BF3DFD-1612-46F1-BFCB-95F16C47D824}");
  // The group's requests in the order they were first added.
  virtual int32_t GetCount() = 0;
  virtual Ref<IwiRequest> GetItem(int32_t index) = 0;
  // The name the group shows: a page's title (its URL until the title is known), a process's name.
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
};

struct IwiWebPageInfo : virtual IwiRequestGroupInfo {
  VX_IID("{54B746C1-3B60-4AEA-A810-476CDF0CFCD2}");
  virtual int32_t GetPageID() = 0;
  virtual void SetPageID(int32_t value) = 0;
};

// The operations both managers share (declared for completeness; nothing implements it).
struct IwiRequestGroupInfoMgr : virtual vx::IInterface {
  VX_IID("{F0AF64E6-6D18-4320-AC8A-497CDD4D2719}");
  virtual void Clear() = 0;
  virtual int32_t GetCount() = 0;
  virtual Ref<IwiRequestGroupInfo> Find(const vx::Variant& key) = 0;
  virtual bool Contains(const vx::Variant& key) = 0;
  virtual Ref<IwiRequestGroupInfo> Add(const vx::Variant& key) = 0;
  virtual Ref<IwiRequestGroupInfo> GetItem(int32_t index) = 0;
};

// Pages by page id, in creation order. Every operation is thread-safe.
struct IwiWebPageInfoMgr : virtual vx::IInterface {
  VX_IID("{6B226391-4B7A-485F-944A-A89FD6FBA8BF}");
  virtual void Clear() = 0;
  // Drops the pages that have no request (from the last to the first), then counts the rest.
  virtual int32_t GetCount() = 0;
  virtual Ref<IwiRequestGroupInfo> Find(const vx::Variant& pageId) = 0;
  virtual bool Contains(const vx::Variant& pageId) = 0;
  // A new page with that id (its low 32 bits); an id already present raises the map's duplicate
  // error.
  virtual Ref<IwiRequestGroupInfo> Add(const vx::Variant& pageId) = 0;
  virtual Ref<IwiWebPageInfo> GetItem(int32_t index) = 0;
  // A page with a new id, named with the URL.
  virtual Ref<IwiWebPageInfo> NewPage(const std::string& url) = 0;
  // Names the page of that id, when there is one.
  virtual void SetPageTitle(int32_t pageId, const std::string& title) = 0;
};

// Processes by name (letter case counts), in creation order. Every operation is thread-safe.
struct IwiProcessInfoMgr : virtual vx::IInterface {
  VX_IID("{E8C74F6A-0C15-4173-BAA2-C19D5B2AA776}");
  virtual void Clear() = 0;
  // The number of groups (nothing is dropped).
  virtual int32_t GetCount() = 0;
  virtual Ref<IwiRequestGroupInfo> Find(const vx::Variant& key) = 0;
  virtual bool Contains(const vx::Variant& key) = 0;
  // A new group named with the key as text; a name already present raises the duplicate error.
  virtual Ref<IwiRequestGroupInfo> Add(const vx::Variant& key) = 0;
  virtual Ref<IwiRequestGroupInfo> GetItem(int32_t index) = 0;
  virtual Ref<IwiRequestGroupInfo> FindByName(const std::string& name) = 0;
  virtual Ref<IwiRequestGroupInfo> AddByName(const std::string& name) = 0;
  // The position of the first group whose name equals the name without regard to (ASCII) letter
  // case; -1 when none. A hash lookup: the grid asks it for every cell while grouped by process.
  virtual int32_t IndexOfName(const std::string& name) = 0;
};

// The process-wide managers: made by InitModel, released by DoneModel (empty outside).
Ref<IwiWebPageInfoMgr> WebPageInfoMgr();
Ref<IwiProcessInfoMgr> ProcessInfoMgr();

// A new page id, unique in the process across threads; the first is 1.
int32_t NewWebPageID();

// ---- The page the browser is loading, per thread ----
// A new page for the URL becomes this thread's current page; navigation begins.
void BeginWebPage(const std::string& url);
// This thread's current page id (0 before any page); also kept as the process's last read id.
int32_t GetCurrentWebPageID();
// Makes the page of that id this thread's current page (the add-on's capture, when it had to make a
// page for a request that came before any navigation of the thread).
void SetCurrentWebPageID(int32_t pageId);
// The process-wide copy of the last id GetCurrentWebPageID answered on any thread.
int32_t GetLastWebPageID();
void WebPageNavigateComplete();
void WebPageDocumentComplete();
// This thread's flags cleared, then every page removed.
void ResetWebPages();

// This thread's page state (for tests and the capture view's diagnostics).
struct WebPageState {
  bool Navigating = false;
  bool NavigateDone = false;
  bool DocumentDone = false;
  bool ProgressStarted = false;
  int32_t CurrentPageID = 0;
};
WebPageState CurrentWebPageState();

}  // namespace wi
