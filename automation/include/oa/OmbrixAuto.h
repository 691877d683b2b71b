// The capture automation object: the root of the model, one object over one capture view. Through
// IOmbrix a client starts, stops, pauses and clears capture, loads and saves logs, loads and clears
// the grid's filter, deletes browser-cache entries and cookies, and reaches the log. The object also
// keeps the one log entry of every request a client has reached (the entry cache).
//
// The hosts make it (CreateOmbrixAuto), bind it to their view right away (BindView) and keep it as
// long as the view lives. GUI thread only.
#pragma once

#include <string>
#include <unordered_map>

#include "oa/AutoObjects.h"
#include "oa/OmbrixInterfaces.h"
#include "oa/OmbrixView.h"

namespace wi {
struct IwiRequest;
}

namespace oa {

class TOmbrixAuto;
class TLog;

struct IOmbrixHelper : virtual IOmbrix {
  VX_IID("{484F8202-15C2-4E27-BA0D-951CE71ACD54}");
  virtual TOmbrixAuto* GetObject() = 0;
};

// Maps the automation's log format to the view's format code: 6 gives 0 (the native log), any
// other value v gives (v + 1) modulo 256.
uint8_t MapAutomationLogFormat(int32_t format);

// The browser-cache key DeleteUrlCacheEntry deletes first: texts longer than 4 characters whose
// first four are not "HTTP" in any letter case get "http://" in front.
std::string UrlCacheDeleteKey(std::string_view url);

class TOmbrixAuto final : public AutoSelf<TOmbrixAuto, THTTPAutoIntfObject>, public IOmbrixHelper {
 public:
  TOmbrixAuto(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid);
  ~TOmbrixAuto() override;
  static const plat::BindingTable& Table();

  // ---- IOmbrix ----
  HResult Stop() override;
  HResult Clear() override;
  HResult GetLog(vx::Ref<ILog>* log) override;
  HResult GetIsLogging(bool* value) override;
  HResult Start() override;
  HResult OpenLog(const vx::WideString& fileName) override;
  HResult SaveLog(const vx::WideString& fileName, int32_t format) override;
  HResult LoadFilter(const vx::WideString& fileName) override;
  HResult GetIsFiltered(bool* value) override;
  HResult ClearFilter() override;
  HResult DeleteUrlCacheEntry(const vx::WideString& url, bool* deleted) override;
  HResult ClearInMemoryCookies() override;
  HResult ClearPersistentCookies(const vx::WideString& url, int16_t* count) override;
  HResult Pause() override;
  HResult Resume() override;
  HResult GetIsPaused(bool* value) override;
  HResult GetMaxEntries(int32_t* value) override;
  HResult SetMaxEntries(int32_t value) override;

  // ---- In process ----
  TOmbrixAuto* GetObject() override { return this; }
  // Binds the object to a view (borrowed) and points the view's request events at the log; nil
  // forgets the view (and takes the events back from it when they still point at this object's
  // log). A host whose view goes while clients may still hold the object binds nil first; the
  // object's methods then fail cleanly instead of reaching a view that is gone.
  void BindView(IOmbrixView* view);
  IOmbrixView* GetView() const noexcept { return view_; }
  // The log, made on first call.
  vx::Ref<ILog> Log();
  TLog& LogObject();
  // The one entry of the request (made and cached on first call).
  vx::Ref<ILogEntry> GetLogEntry(const vx::Ref<wi::IwiRequest>& request);
  // Forgets the request's entry.
  void RemoveLogEntry(const vx::Ref<wi::IwiRequest>& request);
  // Entries cached now.
  size_t CachedEntryCount() const noexcept { return entries_.size(); }

 private:
  IOmbrixView& View();
  // The file name of a method resolved against the documents data folder.
  static std::string ResolveFileName(const vx::WideString& fileName);

  std::unordered_map<std::string, vx::Ref<ILogEntry>> entries_;
  vx::Ref<ILog> log_;
  TLog* logObject_ = nullptr;
  IOmbrixView* view_ = nullptr;
};

// A new capture automation object (raises plat::EOleError when the shared library is not
// registered).
vx::Ref<TOmbrixAuto> CreateOmbrixAuto();

}  // namespace oa
