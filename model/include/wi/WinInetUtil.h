// Small routines and process-wide values of the traffic model: HTTP start lines, query strings,
// URL and form coding, size and elapsed-time texts, the names of the WinINet error codes, and the
// process, folder, lock-file and temporary-file routines of the running program.
//
// Coding routines, and which callers use which:
//   - URLDecode (here) knows '+', "%XX" and "%uXXXX"; it is what the query strings of captured
//     requests are decoded with. It is not the inverse of URLEncode (HtmlUtil.h).
//   - FormURLEncode (here) writes lower-case "%xx" and '+' for a blank; the request builder uses it
//     for form bodies. HTTPEncode/URLEncode (HtmlUtil.h) write upper-case "%XX" and never '+'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vx/Exceptions.h"
#include "vx/HashMap.h"

namespace vx {
struct IStringList;
struct IMemoryStream;
}  // namespace vx

namespace wi {

// ---- Process-wide values ------------------------------------------------------------------------

// True while the code runs as the browser add-on (the initial value). The stand-alone program's
// start-up sets it false; nothing sets it back.
bool IsIEAddon();
void SetIsIEAddon(bool value);

// Whether the module "EntAPI.dll" is loaded in this process: never on Linux.
inline constexpr bool EntAPILoaded = false;
// Whether the platform is new enough for socket-level capture: always on Linux.
inline constexpr bool Win2000OrLater = true;

// The file name of the running program without its folder, then "[", the process id in decimal
// and "]" ("ombrix[4242]"). Built by wi::InitModel; empty before it ran.
const std::string& ProcessNameWithPID();

// Requests carry socket-level streams and sizes: Win2000OrLater and not (IsIEAddon and
// EntAPILoaded), which is always true on Linux.
bool IsSocketCaptureAvailable();

// ---- Program, folders, lock files, temporary files ----------------------------------------------

// The full path of the running program's file (from /proc/self/exe); empty when it cannot be read.
std::string GetExeFileName();

// The user's documents folder (vx::GetPersonalFolder: the XDG_DOCUMENTS_DIR entry of the user's
// user-dirs.dirs, else the home folder) followed by "/Kestrova/OmbrixV3". The folder is not created.
std::string GetDocumentsDataFolder();

// Marks this process as a running instance: opens <runtime folder>/<Name>.lock (mode 0600) and holds
// a shared flock on it until the process ends, so another program can tell that an instance runs by
// failing to take an exclusive lock. The runtime folder is $XDG_RUNTIME_DIR when it is a folder of
// this user that nobody else may write to, else the user's private temporary folder (below). Returns
// false when the lock file cannot be opened or locked. A Name that is empty, holds '/' or a zero
// byte, or is longer than 250 bytes raises vx::EvxValidation.
bool CreateAppMutexes(std::string_view name);

// Creates a new empty file, exclusively and with mode 0600, named "CON", six random characters and
// Ext (".html"), in the user's private temporary folder, and returns its path. That folder is
// "$TMPDIR/ombrix-<uid>" ("/tmp" without TMPDIR), created with mode 0700; when it exists but is not
// a folder of this user closed to everyone else, vx::EOSError is raised, as when the file cannot be
// created. An Ext holding '/' or a zero byte, or longer than 246 bytes, raises vx::EvxValidation.
std::string GetContentTempFileName(std::string_view ext);

// ---- Texts --------------------------------------------------------------------------------------

// Below 1000: the number and a blank ("999 "). Up to 1000000: the thousands with " K", else the
// millions with " M"; two decimals when the quotient has a fraction, none when it is whole ("1 K",
// "1.50 K", "1000 K", "1.00 M", "2 M"). The decimal separator is always '.', whatever the locale.
std::string FormatSize(int32_t bytes);

// Hours, minutes, seconds and milliseconds. Absolute: "01:02:03.004". Relative: '+', the hours with
// ':' only when above 0, the minutes with ':' only when above 0, the seconds, '.', the milliseconds
// in three digits, and " s" ("+01:02:3.004 s", "+0.005 s"). Numbers are padded with '0'.
std::string FormatElapsedTime(uint32_t milliseconds, bool relative);

// ---- HTTP start lines ---------------------------------------------------------------------------

// Line split at blanks (empty pieces dropped). A response line has at least three pieces and the
// first begins with "HTTP/"; a request line has exactly three and the third begins with "HTTP/".
bool IsHTTPStartLine(std::string_view line, bool isResponse);

struct StartLineParts {
  std::string Part1;
  std::string Part2;
  std::string Part3;
};
// The first three pieces of Line split at blanks (empty pieces dropped); later pieces are dropped,
// so a reason phrase keeps only its first word. Fewer than three pieces raise the string list's
// index error, vx::EStringListError "List index out of bounds (2)", naming the first missing index.
StartLineParts SplitStartLine(std::string_view line);

// ---- HTTP header blocks in captured bytes ---------------------------------------------------------

// Whether the first line of the stream (read from byte 0) is an HTTP start line (IsHTTPStartLine).
// The stream's position is kept. Any error (a null or closed stream) is traced and gives false.
bool IsHTTPProtocolStream(vx::IMemoryStream* stream, bool isResponse);

// Splits captured bytes into their header lines and the offset of the body, reading from byte 0
// and keeping the stream's position (also on error). Lines become the non-empty lines up to the
// first empty line (or the end of the stream); BodyStart the offset after that empty line. For a
// response, a block followed by another "HTTP/" start line (an interim response such as
// "100 Continue") is replaced by the next block, and so on; a final block that is empty or whose first
// line holds no "HTTP/" becomes the single line "HTTP/1.0 200 Simple Response". An empty stream
// changes neither Lines nor BodyStart. Null arguments raise vx::EvxValidation.
void ReadHttpHeaderLines(vx::IMemoryStream* stream, vx::IStringList* lines, bool isResponse, int32_t& bodyStart);
void ReadHttpHeaderLines(vx::IMemoryStream* stream, vx::IStringList* lines, bool isResponse);

// ---- Query strings and URL coding ---------------------------------------------------------------

// The text after the first '?' up to the first '#' after it; without '?', the whole text when it
// contains '=', else "".
std::string ExtractQueryString(std::string_view url);

// Lines become the pieces of Query between '&' (as QueryStringToList splits them), without an empty
// first piece, each then decoded by DecodeQueryItems ("&a=1&b=%41" -> "a=1", "b=A"). A null list
// raises vx::EvxValidation.
void ParseQueryString(std::string_view query, vx::IStringList* lines);
// ParseQueryString of ExtractQueryString(URL).
void ParseURLQuery(std::string_view url, vx::IStringList* lines);
// Each line is decoded by SafeURLDecode; when the result is well-formed UTF-8 it is then narrowed to
// 8 bits (characters above 0xFF become '?'), else it is kept as bytes ("n=%C3%A9" and "n=%E9" both
// give "n=" and the byte 0xE9). A null list raises vx::EvxValidation.
void DecodeQueryItems(vx::IStringList* lines);

// As HTTPDecode, plus '%', 'u' (lower case only) and four hexadecimal characters, which give the
// UTF-16 code unit they spell in 8 bits (ISO-8859-1; a unit above 0xFF gives '?'). Fewer than four
// characters after "%u", or one that is not hexadecimal, raise vx::EvxValidation
// "vxHtmlUtil.HTTPDecode: incomplete URL-encoded character".
std::string URLDecode(std::string_view text);
// URLDecode, or Text unchanged when that raises.
std::string SafeURLDecode(std::string_view text);

// Copies ASCII letters, digits and ! $ ' ( ) * - . @ _; a blank becomes '+'; every other byte becomes
// '%' and two lower-case hexadecimal digits ("a b/c@d" -> "a+b%2fc@d"). The text ends at its first
// zero byte.
std::string FormURLEncode(std::string_view text);

// Text contains both '&' and '='.
bool LooksLikeFormData(std::string_view text);

// Text split at the first Ch (which belongs to neither side); without Ch, Text and "".
std::pair<std::string, std::string> SplitAtChar(char ch, std::string_view text);

// ---- WinINet error names ------------------------------------------------------------------------

// The 84 WinINet error codes (integer keys) with the names of their constants (8-bit text values):
// 12002 "ERROR_INTERNET_TIMEOUT", 12150 "ERROR_HTTP_HEADER_NOT_FOUND". A thread-safe map that raises
// on a duplicate key, made and filled by wi::InitModel; empty before it ran.
const vx::Ref<vx::IMap>& WinInetErrorNames();

}  // namespace wi
