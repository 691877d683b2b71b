/*
 * Linux helpers. They turn tick counts into local date-times anchored at registration, split
 * milliseconds into parts, give error texts and the documents folder from the XDG user-dirs file,
 * and find a module's file path. They also raise the open-descriptor soft limit and restore it,
 * and render Variants as debug text. RegisterSysUtil sets the tick and date base used by
 * TickCountToDateTime; before it runs both stay 0. RestoreStartingDescriptorLimit does nothing
 * until a raise has succeeded.
 */
#include "vx/SysUtil.h"

#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "VarTypeTable.h"
#include "vx/GenUtil.h"

namespace vx {

// ---- Ticks --------------------------------------------------------------------------------------

namespace {

// The local date and time and the tick at module start.
std::atomic<double> startDays{0};
std::atomic<uint32_t> startTick{0};

// Local time counted in days from 1899-12-30: tm_gmtoff shifts UTC seconds to local. With offset
// 0, 86400 s after 1970-01-01 gives 1 + 25569 = 25570.0, and noon adds 0.5.
double LocalNowDays() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  tm local{};
  localtime_r(&t.tv_sec, &local);
  const double seconds = static_cast<double>(t.tv_sec + local.tm_gmtoff) + static_cast<double>(t.tv_nsec) / 1e9;
  return seconds / 86400.0 + 25569.0;  // 1970-01-01 is day 25569 after 1899-12-30
}

}  // namespace

void RegisterSysUtil() {
  // The tick is taken just before the date, so both describe almost the same instant.
  startTick.store(GetTickCount());
  startDays.store(LocalNowDays());
}

DateTime TickCountToDateTime(uint32_t tick) {
  // Milliseconds since the start tick, as days: 43,200,000 ms later adds 0.5 day.
  return DateTime{startDays.load() + TickDif(tick, startTick.load()) / 86400000.0};
}

DecodedMilliseconds DecodeMilliseconds(uint32_t ms) noexcept {
  // 3,723,004 ms gives 1 h, 2 min, 3 s, 4 ms; hours do not wrap at 24.
  return {ms / 3600000, ms % 3600000 / 60000, ms % 60000 / 1000, ms % 1000};
}

// ---- System facts -------------------------------------------------------------------------------

std::string SystemErrorText(int code) {
  // strerrordesc_np gives null for an unknown code, which ValidateFmt reports. Trailing blanks and
  // control characters are then cut.
  const char* text = strerrordesc_np(code);
  ValidateFmt(text != nullptr, "vxGenUtil.SystemErrorText: unknown error %d", code);
  std::string s(text);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

std::string LastSystemErrorText() { return SystemErrorText(errno); }

namespace {

std::string HomeFolder() {
  // A set, non-empty HOME wins; next the password entry; else "/".
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "/";
}

// The value of `NAME="..."` in a user-dirs.dirs file: "$HOME/..." or an absolute path, with
// backslash escapes. Empty when absent or malformed.
std::string UserDir(const std::string& file, std::string_view name, const std::string& home) {
  // Mode "re" opens the file close-on-exec.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "re"), &std::fclose);
  if (!f) return {};
  std::string found;
  char* raw = nullptr;
  size_t cap = 0;
  for (ssize_t n; (n = getline(&raw, &cap, f.get())) >= 0;) {
    std::string_view line(raw, static_cast<size_t>(n));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The name must be followed directly by =", so a longer name sharing the prefix does not
    // match.
    if (!line.starts_with(name) || line.substr(name.size(), 2) != "=\"") continue;
    line.remove_prefix(name.size() + 2);
    std::string value;
    bool closed = false;
    // A backslash takes the next character literally; the first unescaped quote ends the value,
    // and the rest of the line is ignored.
    for (size_t i = 0; i < line.size() && !closed; ++i) {
      if (line[i] == '\\' && i + 1 < line.size())
        value += line[++i];
      else if (line[i] == '"')
        closed = true;
      else
        value += line[i];
    }
    if (!closed) continue;
    // "$HOME" alone or followed by '/' is replaced by home; "$HOMEX" and relative values are
    // ignored. A later matching line replaces an earlier one.
    if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/'))
      found = home + value.substr(5);
    else if (value.starts_with('/'))
      found = value;
  }
  std::free(raw);
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  return found;
}

}  // namespace

std::string GetPersonalFolder() {
  const std::string home = HomeFolder();
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it is absolute.
  const std::string config = configHome && configHome[0] == '/' ? configHome : home + "/.config";
  std::string documents = UserDir(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR", home);
  // Without an entry the desktop's default, as xdg-user-dirs makes it.
  return documents.empty() ? home + "/Documents" : documents;
}

namespace {
std::string ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminator, so its returned length sets the string; failure gives "".
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
}  // namespace

std::string GetModuleFileNameStr(const void* addressInModule) {
  if (!addressInModule) return ExecutablePath();
  Dl_info info{};
  link_map* map = nullptr;
  // RTLD_DL_LINKMAP makes dladdr1 return the module's link_map, whose l_name is the loaded file
  // name.
  if (!dladdr1(addressInModule, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return {};
  if (!map->l_name || !map->l_name[0]) return ExecutablePath();  // the executable has no name here
  char full[PATH_MAX];
  // Resolves links and relative parts; if that fails, the loaded name is returned as it is.
  return realpath(map->l_name, full) ? std::string(full) : std::string(map->l_name);
}

bool IsConsoleHandle(int fd) noexcept { return isatty(fd) == 1; }

// ---- Descriptor limit ---------------------------------------------------------------------------

namespace {

// The soft limit before the raise; published by startingRaised (a forked child reads both).
rlim_t startingSoftLimit = 0;
std::atomic<bool> startingRaised{false};

}  // namespace

// Raises the soft limit to the hard one and returns the soft limit in force: UINT64_MAX when
// unlimited, 0 if reading fails, and the unchanged value if setrlimit fails. Only the first
// successful raise records the starting value.
uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      if (!startingRaised.load(std::memory_order_acquire)) {
        startingSoftLimit = limit.rlim_cur;
        startingRaised.store(true, std::memory_order_release);
      }
      limit = raised;
    }
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

void RestoreStartingDescriptorLimit() noexcept {
  if (!startingRaised.load(std::memory_order_acquire)) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // The hard limit may have been lowered since: the soft one never goes above it.
  limit.rlim_cur = startingSoftLimit < limit.rlim_max ? startingSoftLimit : limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// ---- Debug text ---------------------------------------------------------------------------------

std::string VariantTypeDebugName(uint16_t type) {
  // The array flag is tested before by-reference: an array of integer reads "array of" plus the
  // element name.
  if (type & varArray) return "array of " + VariantTypeDebugName(type & varTypeMask);
  if (type & varByRef) return VariantTypeDebugName(type & varTypeMask) + " by reference";
  if (const detail::VarTypeInfo* t = detail::FindVarType(type)) return std::string(t->DebugName);
  return "<Unexpected>";
}

namespace {
// Currency with its four decimals, no locale: "-12.3400".
std::string CurrencyDebugText(int64_t scaled) {
  // Negating in unsigned arithmetic also handles the most negative value. -123400 gives
  // "-12.3400".
  const uint64_t u = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  return Format("%s%u.%04u", scaled < 0 ? "-" : "", u / 10000, u % 10000);
}
}  // namespace

// Integer, double and string values carry no type tag; every other listed type is tagged, and any
// type not listed prints just its type name.
std::string VariantToDebugText(const Variant& v) {
  switch (v.Type()) {
    case varSmallint: return Format("%d(Smallint)", v.Get<int16_t>());
    case varInteger: return Format("%d", v.Get<int32_t>());
    case varSingle: return Format("%g(Single)", v.Get<float>());
    case varDouble: return Format("%g", v.Get<double>());
    case varCurrency: return CurrencyDebugText(v.Get<Currency>().Scaled) + "(varCurrency)";
    case varDate: return VarToAnsi(v) + "(Date)";
    case varOleStr: return '"' + WideToAnsi(v.Get<WideString>()) + "\"(WideString)";
    case varError: return Format("%d(Error)", v.Get<ErrorCode>().Code);
    case varBoolean: return v.Get<bool>() ? "true" : "false";
    case varShortInt: return Format("%d(ShortInt)", v.Get<int8_t>());
    case varByte: return Format("%u(Byte)", v.Get<uint8_t>());
    case varWord: return Format("%u(Word)", v.Get<uint16_t>());
    case varLongWord: return Format("%u(LongWord)", v.Get<uint32_t>());
    case varInt64: return Format("%d(Int64)", v.Get<int64_t>());
    case varString: return '"' + v.Get<AnsiString>() + '"';
    default: return VariantTypeDebugName(v.Type());
  }
}

}  // namespace vx
