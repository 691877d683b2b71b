// Session files: the native log (".oxlog"), reading a log of either kind, and the one-way exports of
// a list of requests (URL list, response bodies into a folder). The Save menu, console mode and the
// automation object share these operations through the output format codes below; the grid exports
// (codes 4 to 6) write what a grid shows and live with the grid (cv/LogSession.h).
//
// Log files are outside input (shared by people, handed over on the command line, opened by
// scripts): every length is checked against what the file holds, only request records are made, and
// a file that is neither a native nor an XML log is refused before anything else happens.
//
// None of this touches the GUI: progress and cancelling go through a callback, so a GUI runs these
// on a worker thread and console mode runs them directly. The requests handed in are read under
// their own locks; the list itself must not change while an operation runs.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vx/GenUtil.h"

namespace vx {
struct IIntfList;
struct IInputStream;
struct IOutputStream;
}  // namespace vx
namespace wi {
struct IwiRequest;
}

namespace cv {

using vx::Ref;

// Output formats: one byte shared by the Save menu, console mode and automation.
enum LogFormat : uint8_t {
  lfNativeLog = 0,       // WriteNativeLog
  lfFullXMLLog = 1,      // XML log with response bodies and socket bytes
  lfCompactXMLLog = 2,   // XML log without them
  lfURLList = 3,         // ExportURLList
  lfSpreadsheet = 4,     // grid export
  lfHTML = 5,            // grid export
  lfText = 6,            // grid export
  lfNothing = 7,         // writes nothing
  lfContentToDir = 8,    // ExportLogContentToDir (the target is a folder)
};
inline constexpr uint8_t kLastLogFormat = lfContentToDir;

// The native log's header values.
inline constexpr uint8_t kNativeLogVersion = 3;
inline constexpr std::string_view kNativeLogProduct = "Ombrix";  // verbatim
inline constexpr std::string_view kNativeLogExtension = ".oxlog";

// Called now and then with the requests done and their total; false asks the operation to stop.
// Empty: never asked.
using LogProgress = std::function<bool(int64_t done, int64_t total)>;

// What long log work asks of its caller. Both may be left empty.
struct LogCallbacks {
  LogProgress Progress;
  // An XML log entry failed to read or write ("Read Error:"/"Write Error:" + message + CR LF +
  // "Continue?"): true goes on. Empty: No.
  std::function<bool(const std::string& text)> Ask;
};

// ---- The native log -------------------------------------------------------------------------------

// Writes the requests (IwiRequest elements, in list order) as a native log: a tagged typed stream
// holding the header bag ("version" 3 as an unsigned 8-bit value, "homepage", "product") and then the
// list as one persisted "vx.IntfList" typed by IwiRequest. The file is written as "<fileName>.tmp"
// (mode 0600), flushed and renamed over fileName, so an existing log is never left half written.
// False when the progress callback asked to stop (nothing written, fileName untouched); failures raise.
bool WriteNativeLog(vx::IIntfList* requests, const std::string& fileName, const LogCallbacks& callbacks = {});
// The same bytes into a stream (tests, fuzzing, in-memory copies).
bool WriteNativeLogTo(vx::IIntfList* requests, const Ref<vx::IOutputStream>& stream,
                      const LogCallbacks& callbacks = {});

// Reads a native log into requests (which is cleared first) and gives the header's version. The
// header must hold "version", "homepage" and "product" (their values are not compared); the list
// must be one "vx.IntfList" whose elements are request records ("wINetTypes.TwiRequestImpl"): any
// other class is refused before an object of it is made. Malformed input raises (EvxTypedStream,
// EvxValidation, EReadError ...). Nothing when the progress callback asked to stop (requests then holds the
// requests read so far).
std::optional<int32_t> ReadNativeLog(vx::IIntfList* requests, const std::string& fileName,
                                     const LogCallbacks& callbacks = {});
std::optional<int32_t> ReadNativeLogFrom(vx::IIntfList* requests, const Ref<vx::IInputStream>& stream,
                                         const LogCallbacks& callbacks = {});

// ---- Any log ------------------------------------------------------------------------------------

enum class LogFileKind { Native, XML, Unknown };
// What the first bytes of a file say it is: a native log starts with the header bag's count (a
// tagged integer); an XML log with "<?xml" or "<" after an optional byte-order mark and blanks.
LogFileKind SniffLogFile(std::string_view head);

struct LogFileInfo {
  int32_t Version = 0;
  // The list is not empty and its first request has a page id other than 0: recorded by the
  // browser add-on.
  bool IsAddonLog = false;
};

// Reads a native or an XML log into requests, told apart by content (not by extension). A file
// that is neither raises EWiNetException "Unsupported log file \"<name>\"" before requests is
// touched; a malformed log raises. Nothing when the progress callback asked to stop.
std::optional<LogFileInfo> ReadLogFile(vx::IIntfList* requests, const std::string& fileName,
                                       const LogCallbacks& callbacks = {});

// ---- Exports ------------------------------------------------------------------------------------

// Writes the requests in the format: codes 0, 1, 2, 3 and 8 as in LogFormat (fileName is a folder for
// 8); every other code writes nothing. False when the progress callback asked to stop, or an XML
// log entry failed and Ask did not answer Yes (nothing is written then); other failures raise.
bool ExportRequests(vx::IIntfList* requests, uint8_t format, const std::string& fileName,
                    const LogCallbacks& callbacks = {});

// One line per request, its URL, in list order, each line ended by CR LF. Written as a new 0600 file.
bool ExportURLList(vx::IIntfList* requests, const std::string& fileName, const LogCallbacks& callbacks = {});

// Writes each request's response body into folder (made when missing, one level, mode 0700; an
// existing one must be a folder, not a link, of this user that no one else may write to; a failure
// or a refused folder raises the system's error) as "<N>_<name>", N counting from 1 in list order,
// each a new file (mode 0600) renamed over any file of that name, never written through:
// - a response served from the cache whose after-request snapshot names a file the current URL
//   cache still keeps as its own (plat::IUrlCache::LocalFileExists) and that is a regular file:
//   that file is copied, named after it; a name coming only from a log is never opened;
// - otherwise the decoded body (after PrepareContent), or the raw body when that is empty, under the
//   request's save-as name (GetRequestFileName), whose stem is cut to its first 31 characters when
//   it is longer than 35.
// Names keep no control characters. A request that fails is traced ("ExportLogContentToDir
// Raised." + class + ":" + message) and skipped. False when the progress callback asked to stop.
bool ExportLogContentToDir(vx::IIntfList* requests, const std::string& folder, const LogCallbacks& callbacks = {});

// The body file name of the N-th request (no folder): "<N>_" + the save-as name, shortened as above.
std::string ContentFileName(int32_t n, wi::IwiRequest* request);
// Shortens a save-as name: a stem longer than 35 characters keeps its first 31, then the extension.
std::string ShortenContentName(std::string_view name);
// The sub-folder name of an export of bodies at a local time: "%04d%02d%02d_%02d%02d%02d", so two
// exports of different minutes or days never share a folder.
std::string ContentFolderStamp(const std::tm& localTime);

// The bare file name (no folder) of a path.
std::string LogDisplayName(std::string_view fileName);

}  // namespace cv
