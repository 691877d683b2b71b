// Loading a log into the capture view and saving what the view shows: the rules of the Load and
// Save commands without a display, shared by the view's menus, console mode and automation.
//
// Loading is two steps so a GUI can read on a worker thread: ReadLogFile (cv/LogFiles.h, any
// thread) and AdoptLoadedLog (GUI thread), which replaces the session in one go. Nothing of the
// current session is touched before the file was read completely. LoadLogFile does both at once.
//
// Saving takes the requests that pass the grid's filter, by sequence number (GetVisibleRequests);
// the grid exports (spreadsheet, HTML, text) go through the host, which owns the grid's exporters.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "cv/LogFiles.h"
#include "vx/GenUtil.h"

namespace vx {
struct IIntfList;
}

namespace cv {

class THttpViewCore;
class THttpViewManager;

// What loading and saving ask of the view's window.
class ILogViewHost {
 public:
  virtual ~ILogViewHost() = default;
  // The status tip (kind 1 red for errors, 0 and 2 maroon).
  virtual void ShowInfoTip(const std::string& text, int kind, int milliseconds) = 0;
  // The "Version 2.x View" layout, for logs older than version 3.
  virtual void ShowVersion2View() = 0;
  // The grid grouped by WebPage with the group-by box shown (an add-on log in the stand-alone program).
  virtual void GroupByWebPage() = 0;
  virtual void Repaint() {}
  // Writes what the grid shows, groups expanded and all rows, as a spreadsheet (lfSpreadsheet, file
  // name kept as given), an HTML table (lfHTML) or a text table (lfText).
  virtual void ExportGrid(uint8_t format, const std::string& fileName) = 0;
};

// Page ids of logs recorded by the browser add-on move up by this much, so they never meet the ids
// of pages of the running session.
inline constexpr uint32_t kAddonLogPageIdShift = 1000000;

// Tips and texts (verbatim).
inline constexpr std::string_view kLoadedTip = "stop logging and load file \"%s\" successfully";
inline constexpr std::string_view kLoadedVersionTip = "Load version %d log file \"%s\" successfully";
inline constexpr std::string_view kNoLogRecordTip = "Error: No log record existing.";
inline constexpr int kLogTipMilliseconds = 5000;

// ---- Loading ------------------------------------------------------------------------------------

// Replaces the session by the requests read from fileName (GUI thread): capture stops, every view,
// the store, the summary and the process groups are cleared and the page groups emptied; then each
// request in file order (an add-on log's page ids moved up by kAddonLogPageIdShift, pages made and
// named by the requests' page titles) joins its page and process groups, the view's store (which
// numbers it 1..n) and the view; the view flushes once. In
// the stand-alone edition the store's start tick becomes the lowest request start tick (unsigned). Then
// the tip, the version-2 layout for versions below 3 and, for an add-on log in the stand-alone
// program, grouping by WebPage.
void AdoptLoadedLog(THttpViewCore& view, THttpViewManager& manager, vx::IIntfList* requests, const LogFileInfo& info,
                    const std::string& fileName, ILogViewHost& host);

// ReadLogFile, then AdoptLoadedLog. A file that cannot be read raises and leaves the session as it
// was; false (the session untouched) when the progress callback stopped the read.
bool LoadLogFile(THttpViewCore& view, THttpViewManager& manager, const std::string& fileName, ILogViewHost& host,
                 const LogCallbacks& callbacks = {});

// ---- Saving -------------------------------------------------------------------------------------

// The requests the view would save: those that pass the grid's filter, by sequence number, as a
// list typed by IwiRequest (empty when there are none).
Ref<vx::IIntfList> RequestsToSave(const THttpViewCore& view);

// Saves or exports what the view shows in the format (cv::LogFormat); nothing when no request passes
// the filter. Every view's grid timer is stopped meanwhile (started again also on failure). Codes 4,
// 5 and 6 go to the host's grid exports, the others to ExportRequests. False when the progress
// callback stopped the work or there was nothing to save.
bool SaveLogAs(THttpViewCore& view, THttpViewManager& manager, uint8_t format, const std::string& fileName,
               ILogViewHost& host, const LogCallbacks& callbacks = {});

// ---- The Save menu and its dialogs --------------------------------------------------------------

// The save dialog's filter for a format, in the "Name(*.ext)|*.ext|..." form (verbatim); empty for
// codes without a file dialog (7, 8).
std::string_view SaveDialogFilter(uint8_t format);
// The open dialog's filter for logs.
inline constexpr std::string_view kOpenLogDialogFilter = "Ombrix Log File(*.oxlog;*.xml)|*.oxlog;*.xml";  // verbatim
// The folder the save and folder dialogs start in: the documents data folder + "/Log".
std::string DefaultLogFolder();
// The folder an export of bodies (code 8) writes into: the chosen folder + a stamp of the local time.
std::string ContentExportTarget(const std::string& chosenFolder, const std::tm& localTime);
// The formats whose result is opened with the desktop's opener after saving (3, 4, 5, 6 and 8).
bool OpensAfterSave(uint8_t format);
// The bare name (no folder, no extension) the save dialog proposes after a save to lastFileName.
std::string SaveDialogBaseName(std::string_view lastFileName);

}  // namespace cv
