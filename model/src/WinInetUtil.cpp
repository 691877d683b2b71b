// Small routines and process-wide values of the traffic model.
#include "wi/WinInetUtil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "LineImages.h"
#include "PercentDecode.h"
#include "plat/UnixSocket.h"
#include "vx/Format.h"
#include "vx/GenUtil.h"
#include "vx/LineEnd.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/StringUtil.h"
#include "vx/Strings.h"
#include "vx/SysUtil.h"
#include "vx/Utf8.h"

namespace wi {

namespace {

// The next piece of a start line, taken off the front of rest: the text up to the next blank, after
// the blanks before it (empty pieces are dropped); empty when only blanks are left. The pieces are
// looked at where they stand, without copies: start lines are read for every capture.
std::string_view NextPiece(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const std::string_view piece = rest.substr(0, rest.find(' '));
  rest.remove_prefix(piece.size());
  return piece;
}

std::string BlanksToZeros(std::string text) {
  std::ranges::replace(text, ' ', '0');
  return text;
}

}  // namespace

// ---- Process-wide values ------------------------------------------------------------------------

namespace {
std::atomic<bool> isIEAddon{false};
// Set once by InitWinInetUtil and only read afterwards; the map locks itself for its users.
std::string processNameWithPID;
vx::Ref<vx::IMap> winInetErrorNames;
}  // namespace

bool IsIEAddon() { return isIEAddon.load(std::memory_order_relaxed); }
void SetIsIEAddon(bool value) { isIEAddon.store(value, std::memory_order_relaxed); }

const std::string& ProcessNameWithPID() { return processNameWithPID; }

namespace {
// -1: the check; 0 or 1: the answer a test forced.
std::atomic<int8_t> socketCaptureOverride{-1};
}  // namespace

bool IsSocketCaptureAvailable() {
  const int8_t forced = socketCaptureOverride.load(std::memory_order_relaxed);
  if (forced >= 0) return forced != 0;
  return Win2000OrLater && !(IsIEAddon() && EntAPILoaded);
}

void SetSocketCaptureAvailableForTesting(std::optional<bool> value) {
  socketCaptureOverride.store(value ? static_cast<int8_t>(*value) : int8_t{-1}, std::memory_order_relaxed);
}
bool UseSocketStreams() { return IsSocketCaptureAvailable() || !IsIEAddon(); }

// ---- Program, folders, lock files, temporary files ----------------------------------------------

namespace {

// An environment value that is an absolute path, or "". Ignored in set-user-id programs.
std::string EnvPath(const char* name) {
  const char* value = secure_getenv(name);
  return value && value[0] == '/' ? std::string(value) : std::string();
}

// "$TMPDIR/ombrix-<uid>" ("/tmp" without TMPDIR), made when missing. Raises EOSError naming the
// folder and its owner when it fails the private-folder rule of plat/UnixSocket.h: a link, another
// user's folder, or a folder others may enter.
std::string PrivateTempFolder() {
  std::string base = EnvPath("TMPDIR");
  if (base.empty()) base = "/tmp";
  const std::string folder = vx::Format("%s/ombrix-%d", base, geteuid());
  if (const std::error_code e = plat::MakePrivateFolder(folder)) {
    const std::string problem =
        e == std::errc::permission_denied ? plat::PrivateFolderProblem(folder) : "cannot create " + folder;
    vx::RaiseLastOSError("wINetUtil.PrivateTempFolder: " + problem, e.value());
  }
  return folder;
}

// $XDG_RUNTIME_DIR when it passes the private-folder rule, else the private temporary folder.
std::string RuntimeFolder() {
  if (std::string runtime = EnvPath("XDG_RUNTIME_DIR"); !runtime.empty() && !plat::CheckPrivateFolder(runtime)) {
    return runtime;
  }
  return PrivateTempFolder();
}

// Text that may be part of a file name: no '/', no zero byte, at most room bytes.
bool IsFileNamePart(std::string_view part, size_t room) {
  return part.size() <= room && part.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::string GetExeFileName() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string GetDocumentsDataFolder() { return vx::GetPersonalFolder() + "/Kestrova/OmbrixV3"; }

namespace {
constexpr std::string_view kLockSuffix = ".lock";
constexpr size_t kLockRoom = NAME_MAX - kLockSuffix.size();
constexpr std::string_view kTempPattern = "CONXXXXXX";
constexpr size_t kExtRoom = NAME_MAX - kTempPattern.size();
}  // namespace

bool CreateAppMutexes(std::string_view name) {
  vx::Validate(!name.empty() && IsFileNamePart(name, kLockRoom),
               vx::fault::IsInvalid("wINetUtil.CreateAppMutexes", "Name"));
  std::string path;
  try {
    path = RuntimeFolder() + "/" + std::string(name) + std::string(kLockSuffix);
  } catch (const vx::EOSError&) {
    vx::TraceException("wINetUtil.CreateAppMutexes");
    return false;
  }
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A shared lock: every instance holds one, and an exclusive lock fails while any instance runs.
  if (fd < 0 || flock(fd, LOCK_SH | LOCK_NB) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    vx::TraceFmt("wINetUtil.CreateAppMutexes: cannot lock %s: %s", path, vx::SysErrorMessage(error));
    return false;
  }
  // The descriptor stays open, and the lock held, until the process ends.
  return true;
}

std::string GetContentTempFileName(std::string_view ext) {
  vx::Validate(IsFileNamePart(ext, kExtRoom), vx::fault::IsInvalid("wINetUtil.GetContentTempFileName", "Ext"));
  std::string path = PrivateTempFolder() + "/" + std::string(kTempPattern) + std::string(ext);
  const std::string pattern = path;
  // Created with O_EXCL and mode 0600; never follows a link.
  const int fd = mkostemps(path.data(), static_cast<int>(ext.size()), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    vx::RaiseLastOSError("wINetUtil.GetContentTempFileName: cannot create " + pattern, error);
  }
  close(fd);
  return path;
}

// ---- Texts --------------------------------------------------------------------------------------

std::string FormatSize(int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + ' ';
  const bool millions = bytes > 1000000;
  const double quotient = bytes / (millions ? 1000000.0 : 1000.0);
  const int precision = quotient == std::trunc(quotient) ? 0 : 2;
  // to_chars never consults the locale, so the separator is '.' everywhere.
  char digits[32];
  const auto end =
      std::to_chars(std::begin(digits), std::end(digits), quotient, std::chars_format::fixed, precision).ptr;
  return std::string(std::begin(digits), end) + (millions ? " M" : " K");
}

std::string FormatElapsedTime(uint32_t milliseconds, bool relative) {
  const uint32_t hours = milliseconds / 3600000;
  const uint32_t minutes = milliseconds % 3600000 / 60000;
  const uint32_t seconds = milliseconds % 60000 / 1000;
  const uint32_t millis = milliseconds % 1000;
  if (!relative) return BlanksToZeros(vx::Format("%2d:%2d:%2d.%3d", hours, minutes, seconds, millis));
  std::string text = "+";
  if (hours > 0) text += vx::Format("%2d:", hours);
  if (minutes > 0) text += vx::Format("%2d:", minutes);
  text += vx::Format("%d.%3d", seconds, millis);
  return BlanksToZeros(std::move(text)) + " s";
}

// ---- HTTP start lines ---------------------------------------------------------------------------

bool IsHTTPStartLine(std::string_view line, bool isResponse) {
  size_t count = 0;
  bool firstNamesProtocol = false, thirdNamesProtocol = false, secondIsCode = false;
  for (std::string_view rest = line, piece = NextPiece(rest); !piece.empty(); piece = NextPiece(rest), ++count) {
    if (count == 0) firstNamesProtocol = piece.starts_with("HTTP/");
    if (count == 1)
      secondIsCode = piece.size() == 3 && std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; });
    if (count == 2) thirdNamesProtocol = piece.starts_with("HTTP/");
  }
  // Some servers send a status line without a reason phrase ("HTTP/1.1 200").
  if (isResponse) return firstNamesProtocol && (count >= 3 || (count == 2 && secondIsCode));
  return count == 3 && thirdNamesProtocol;
}

StartLineParts SplitStartLine(std::string_view line) {
  StartLineParts parts;
  std::string* const slots[] = {&parts.Part1, &parts.Part2, &parts.Part3};
  std::string_view rest = line;
  for (int32_t index = 0; index < 3; ++index) {
    const std::string_view piece = NextPiece(rest);
    // A missing piece raises the string list's index error, naming the first missing index.
    if (piece.empty()) throw vx::EStringListError(vx::Format("List index out of bounds (%d)", index));
    slots[index]->assign(piece);
  }
  return parts;
}

// ---- HTTP header blocks in captured bytes ---------------------------------------------------------

namespace {

constexpr std::string_view kStartLineMark = "HTTP/";

// The whole content of a memory stream, whatever its position.
std::string_view StreamContent(vx::IMemoryStream& stream) {
  const int64_t size = stream.GetSize();
  if (size <= 0) return {};
  return {static_cast<const char*>(stream.GetMemory()), static_cast<size_t>(size)};
}

// The line that starts at offset pos, as a stream's ReadLine reads it there: the text before the
// first CR or LF (the rest of the data when there is none), and the offset after its line end, where
// CR LF counts as one. At the end of the data the line is empty.
struct DataLine {
  std::string_view Text;
  size_t Next;
};
DataLine LineAt(std::string_view data, size_t pos) {
  const std::string_view rest = data.substr(pos);
  // Captured data lies in memory streams, whose size fits in 32 bits.
  const auto n = static_cast<int32_t>(std::min<size_t>(rest.size(), INT32_MAX));
  const auto end = static_cast<size_t>(vx::detail::FindLineEnd(reinterpret_cast<const uint8_t*>(rest.data()), n));
  if (end == static_cast<size_t>(n)) return {rest, data.size()};
  const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
  return {rest.substr(0, end), pos + end + (crlf ? 2 : 1)};
}

// Adds the non-empty lines from pos up to the next empty one (the end of the data reads as one);
// the offset after that empty line.
size_t ReadHeaderBlock(std::string_view data, size_t pos, std::vector<std::string_view>& lines) {
  for (;;) {
    const DataLine line = LineAt(data, pos);
    pos = line.Next;
    if (line.Text.empty()) return pos;
    lines.push_back(line.Text);
  }
}

// Gives the list the lines; a list that holds them already is left alone, so a capture that only
// added body bytes costs no list work.
void AssignLines(vx::IStringList& list, std::span<const std::string_view> lines) {
  const auto& items = list.GetStrings().Items();
  const auto same = [](const vx::TStringList::Item& item, std::string_view line) {
    return item.Object == nullptr && item.Text == line;
  };
  if (std::equal(items.begin(), items.end(), lines.begin(), lines.end(), same)) return;
  list.Clear();
  list.SetCapacity(static_cast<int32_t>(lines.size()));
  for (std::string_view line : lines) list.Add(line);
}

}  // namespace

bool IsHTTPProtocolStream(vx::IMemoryStream* stream, bool isResponse) {
  try {
    vx::ValidateNotNil(stream, "wINetUtil.IsHTTPProtocolStream", "Stream");
    const std::string_view data = StreamContent(*stream);
    // A status line begins with "HTTP/" after its blanks, and "HTTP/" holds no line end: other bytes
    // are told apart without looking for the end of their first line, which a body may not have.
    if (isResponse && !data.substr(std::min(data.find_first_not_of(' '), data.size())).starts_with(kStartLineMark))
      return false;
    return IsHTTPStartLine(LineAt(data, 0).Text, isResponse);
  } catch (...) {
    if (vx::TraceEnabled()) vx::Trace("IsHTTPProtocolStream:" + vx::CurrentExceptionMessage());
    return false;
  }
}

size_t ReadHttpHeaderLines(std::string_view data, bool isResponse, std::vector<std::string_view>& lines) {
  lines.clear();
  size_t pos = 0;
  for (;;) {
    pos = ReadHeaderBlock(data, pos, lines);
    if (!isResponse) break;
    if (!data.substr(pos).starts_with(kStartLineMark)) break;
    // An interim response: the next block, from its start line on, replaces it.
    lines.clear();
  }
  static constexpr std::string_view kSimpleResponse = "HTTP/1.0 200 Simple Response";
  if (isResponse && (lines.empty() || lines[0].find(kStartLineMark) == std::string_view::npos))
    lines.assign(1, kSimpleResponse);
  return pos;
}

void ReadHttpHeaderLines(vx::IMemoryStream* stream, vx::IStringList* lines, bool isResponse, int32_t& bodyStart) {
  vx::ValidateNotNil(stream, "wINetUtil.ReadHttpHeaderLines", "Stream");
  vx::ValidateNotNil(lines, "wINetUtil.ReadHttpHeaderLines", "Lines");
  const std::string_view data = StreamContent(*stream);
  if (data.empty()) return;
  // The lines are read in place; the list changes only when they differ from what it holds.
  std::vector<std::string_view> found;
  found.reserve(32);  // room for a usual block in one allocation
  // Memory streams hold at most 2 GiB - 1 bytes.
  bodyStart = static_cast<int32_t>(std::min<size_t>(ReadHttpHeaderLines(data, isResponse, found), INT32_MAX));
  AssignLines(*lines, found);
}

void ReadHttpHeaderLines(vx::IMemoryStream* stream, vx::IStringList* lines, bool isResponse) {
  int32_t bodyStart = 0;
  ReadHttpHeaderLines(stream, lines, isResponse, bodyStart);
}

// ---- Query strings and URL coding ---------------------------------------------------------------

std::string ExtractQueryString(std::string_view url) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) {
    return url.find('=') == std::string_view::npos ? std::string() : std::string(url);
  }
  const std::string_view rest = url.substr(question + 1);
  return std::string(rest.substr(0, rest.find('#')));
}

namespace {

// The URL-decoded line, narrowed from UTF-8 when it is well-formed UTF-8.
std::string DecodeQueryItem(const std::string& line) {
  std::string decoded = SafeURLDecode(line);
  if (vx::IsWellFormedUtf8(decoded)) return vx::WideToAnsi(vx::Utf8ToWide(decoded));
  return decoded;
}

}  // namespace

void ParseQueryString(std::string_view query, vx::IStringList* lines) {
  vx::ValidateNotNil(lines, "wINetUtil.ParseQueryString", "Lines");
  lines->Clear();
  vx::ParseCSV(query, lines, "&");
  if (lines->GetCount() > 0 && lines->Get(0).empty()) lines->Delete(0);
  DecodeQueryItems(lines);
}

void ParseURLQuery(std::string_view url, vx::IStringList* lines) { ParseQueryString(ExtractQueryString(url), lines); }

void DecodeQueryItems(vx::IStringList* lines) {
  vx::ValidateNotNil(lines, "wINetUtil.DecodeQueryItems", "Lines");
  detail::ReplaceLines(*lines, DecodeQueryItem);
}

std::string URLDecode(std::string_view text) { return detail::PercentDecode(text, /*unicodeEscapes=*/true); }

std::string SafeURLDecode(std::string_view text) {
  try {
    return URLDecode(text);
  } catch (const vx::Exception&) {
    return std::string(text);
  }
}

std::string FormURLEncode(std::string_view text) {
  constexpr char kLowerHex[] = "0123456789abcdef";
  constexpr std::string_view kKept = "!$'()*-.@_";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text.substr(0, text.find('\0'))) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kLowerHex[c >> 4];
      out += kLowerHex[c & 0x0F];
    }
  }
  return out;
}

bool LooksLikeFormData(std::string_view text) {
  return text.find('&') != std::string_view::npos && text.find('=') != std::string_view::npos;
}

std::pair<std::string, std::string> SplitAtChar(char ch, std::string_view text) {
  const size_t at = text.find(ch);
  if (at == std::string_view::npos) return {std::string(text), std::string()};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

// ---- WinINet error names ------------------------------------------------------------------------

namespace {

struct WinInetError {
  int32_t Code;
  std::string_view Name;
};

// Written by hand from the public list of the WinINet error constants; ordered by code.
constexpr WinInetError kWinInetErrors[] = {
    {12001, "ERROR_INTERNET_OUT_OF_HANDLES"},
    {12002, "ERROR_INTERNET_TIMEOUT"},
    {12003, "ERROR_INTERNET_EXTENDED_ERROR"},
    {12004, "ERROR_INTERNET_INTERNAL_ERROR"},
    {12005, "ERROR_INTERNET_INVALID_URL"},
    {12006, "ERROR_INTERNET_UNRECOGNIZED_SCHEME"},
    {12007, "ERROR_INTERNET_NAME_NOT_RESOLVED"},
    {12008, "ERROR_INTERNET_PROTOCOL_NOT_FOUND"},
    {12009, "ERROR_INTERNET_INVALID_OPTION"},
    {12010, "ERROR_INTERNET_BAD_OPTION_LENGTH"},
    {12011, "ERROR_INTERNET_OPTION_NOT_SETTABLE"},
    {12012, "ERROR_INTERNET_SHUTDOWN"},
    {12013, "ERROR_INTERNET_INCORRECT_USER_NAME"},
    {12014, "ERROR_INTERNET_INCORRECT_PASSWORD"},
    {12015, "ERROR_INTERNET_LOGIN_FAILURE"},
    {12016, "ERROR_INTERNET_INVALID_OPERATION"},
    {12017, "ERROR_INTERNET_OPERATION_CANCELLED"},
    {12018, "ERROR_INTERNET_INCORRECT_HANDLE_TYPE"},
    {12019, "ERROR_INTERNET_INCORRECT_HANDLE_STATE"},
    {12020, "ERROR_INTERNET_NOT_PROXY_REQUEST"},
    {12021, "ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND"},
    {12022, "ERROR_INTERNET_BAD_REGISTRY_PARAMETER"},
    {12023, "ERROR_INTERNET_NO_DIRECT_ACCESS"},
    {12024, "ERROR_INTERNET_NO_CONTEXT"},
    {12025, "ERROR_INTERNET_NO_CALLBACK"},
    {12026, "ERROR_INTERNET_REQUEST_PENDING"},
    {12027, "ERROR_INTERNET_INCORRECT_FORMAT"},
    {12028, "ERROR_INTERNET_ITEM_NOT_FOUND"},
    {12029, "ERROR_INTERNET_CANNOT_CONNECT"},
    {12030, "ERROR_INTERNET_CONNECTION_ABORTED"},
    {12031, "ERROR_INTERNET_CONNECTION_RESET"},
    {12032, "ERROR_INTERNET_FORCE_RETRY"},
    {12033, "ERROR_INTERNET_INVALID_PROXY_REQUEST"},
    {12036, "ERROR_INTERNET_HANDLE_EXISTS"},
    {12037, "ERROR_INTERNET_SEC_CERT_DATE_INVALID"},
    {12038, "ERROR_INTERNET_SEC_CERT_CN_INVALID"},
    {12039, "ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR"},
    {12040, "ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR"},
    {12041, "ERROR_INTERNET_MIXED_SECURITY"},
    {12042, "ERROR_INTERNET_CHG_POST_IS_NON_SECURE"},
    {12043, "ERROR_INTERNET_POST_IS_NON_SECURE"},
    {12044, "ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED"},
    {12045, "ERROR_INTERNET_INVALID_CA"},
    {12046, "ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP"},
    {12047, "ERROR_INTERNET_ASYNC_THREAD_FAILED"},
    {12048, "ERROR_INTERNET_REDIRECT_SCHEME_CHANGE"},
    {12049, "ERROR_INTERNET_DIALOG_PENDING"},
    {12050, "ERROR_INTERNET_RETRY_DIALOG"},
    {12052, "ERROR_INTERNET_HTTPS_HTTP_SUBMIT_REDIR"},
    {12053, "ERROR_INTERNET_INSERT_CDROM"},
    {12110, "ERROR_FTP_TRANSFER_IN_PROGRESS"},
    {12111, "ERROR_FTP_DROPPED"},
    {12112, "ERROR_FTP_NO_PASSIVE_MODE"},
    {12130, "ERROR_GOPHER_PROTOCOL_ERROR"},
    {12131, "ERROR_GOPHER_NOT_FILE"},
    {12132, "ERROR_GOPHER_DATA_ERROR"},
    {12133, "ERROR_GOPHER_END_OF_DATA"},
    {12134, "ERROR_GOPHER_INVALID_LOCATOR"},
    {12135, "ERROR_GOPHER_INCORRECT_LOCATOR_TYPE"},
    {12136, "ERROR_GOPHER_NOT_GOPHER_PLUS"},
    {12137, "ERROR_GOPHER_ATTRIBUTE_NOT_FOUND"},
    {12138, "ERROR_GOPHER_UNKNOWN_LOCATOR"},
    {12150, "ERROR_HTTP_HEADER_NOT_FOUND"},
    {12151, "ERROR_HTTP_DOWNLEVEL_SERVER"},
    {12152, "ERROR_HTTP_INVALID_SERVER_RESPONSE"},
    {12153, "ERROR_HTTP_INVALID_HEADER"},
    {12154, "ERROR_HTTP_INVALID_QUERY_REQUEST"},
    {12155, "ERROR_HTTP_HEADER_ALREADY_EXISTS"},
    {12156, "ERROR_HTTP_REDIRECT_FAILED"},
    {12157, "ERROR_INTERNET_SECURITY_CHANNEL_ERROR"},
    {12158, "ERROR_INTERNET_UNABLE_TO_CACHE_FILE"},
    {12159, "ERROR_INTERNET_TCPIP_NOT_INSTALLED"},
    {12160, "ERROR_HTTP_NOT_REDIRECTED"},
    {12161, "ERROR_HTTP_COOKIE_NEEDS_CONFIRMATION"},
    {12162, "ERROR_HTTP_COOKIE_DECLINED"},
    {12163, "ERROR_INTERNET_DISCONNECTED"},
    {12164, "ERROR_INTERNET_SERVER_UNREACHABLE"},
    {12165, "ERROR_INTERNET_PROXY_SERVER_UNREACHABLE"},
    {12166, "ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT"},
    {12167, "ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT"},
    {12168, "ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION"},
    {12169, "ERROR_INTERNET_SEC_INVALID_CERT"},
    {12170, "ERROR_INTERNET_SEC_CERT_REVOKED"},
    {12171, "ERROR_INTERNET_FAILED_DUETOSECURITYCHECK"},
};

// A new map of the table's codes to their names; a duplicate code raises.
vx::Ref<vx::IMap> NewWinInetErrorNames() {
  auto names = vx::NewHashMap(vx::dupError, vx::tsThreadSafe, static_cast<int32_t>(std::size(kWinInetErrors)));
  for (const auto& e : kWinInetErrors) names->Add(e.Code, std::string(e.Name));
  return names;
}

}  // namespace

const vx::Ref<vx::IMap>& WinInetErrorNames() { return winInetErrorNames; }

// ---- Module start-up ----------------------------------------------------------------------------

// Called once by wi::InitModel.
void InitWinInetUtil() {
  winInetErrorNames = NewWinInetErrorNames();
  const std::string exe = GetExeFileName();
  processNameWithPID = exe.substr(exe.rfind('/') + 1) + vx::Format("[%d]", getpid());
}

}  // namespace wi
