/*
 * Builds texts of a captured request and response for an external compare program, writes two such
 * texts to temporary files, finds compare programs on PATH, and removes cache entries and cookies
 * tied to captured requests. CompareFileText gives a request part, a separator of three CR LF
 * pairs and a response part. CompareFiles owns the two files it writes and deletes them on the
 * next Write or on destruction. The cookie code matches each cookie cache key (a host with an
 * optional path) against each request URL through CookieKeyMatches and SplitUrl.
 */
#include "cv/CompareTools.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "LogStreams.h"
#include "plat/Settings.h"
#include "plat/UrlCache.h"
#include "vx/HashMap.h"
#include "vx/StringList.h"
#include "vx/Trace.h"
#include "wi/CacheInfo.h"
#include "wi/ProcessFiles.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"

namespace cv {

namespace {

// Each line is ended by CR LF; a null list adds nothing.
void AppendLines(std::string& out, vx::IStringList* lines) {
  if (!lines) return;
  for (const std::string& line : lines->GetStringEnumerator()) {
    out += line;
    out += "\r\n";
  }
}

// A null list counts as having no lines.
bool HasLines(vx::IStringList* lines) { return lines && lines->GetCount() > 0; }

// A null stream gives an empty string.
std::string StreamBytes(const Ref<vx::IMemoryStream>& stream) { return stream ? stream->AsString() : std::string(); }

struct UrlParts {
  std::string host;
  std::string path;
};

// Only ASCII letters are lowered; every other byte, including UTF-8 sequences, is copied
// unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The host (without user, port or brackets' content changed) and the path of a URL.
UrlParts SplitUrl(std::string_view url) {
  UrlParts p;
  // With no "://" the whole string is taken as starting at the authority.
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 literal keeps its brackets, so its colons are not taken for a port separator.
  if (!authority.empty() && authority[0] == '[') {
    authority = authority.substr(0, authority.find(']') + 1);
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  p.host = Lower(authority);
  std::string_view rest = end == std::string_view::npos ? std::string_view{} : url.substr(end);
  rest = rest.substr(0, rest.find_first_of("?#"));
  p.path = rest.empty() ? "/" : std::string(rest);
  return p;
}

}  // namespace

// ---- Compare ------------------------------------------------------------------------------------

std::string CompareFileText(wi::IwiRequest& request, bool noZip, bool onlyHeaders, bool isAddon) {
  std::string out;
  // The content pipeline splits the received bytes into header lines and body first.
  request.PrepareContent();
  // The lock is held until return, covering every read of the request below.
  wi::RequestLock lock(&request);
  // Request part: only headers, or for the add-on headers plus the posted body, otherwise the raw
  // bytes sent on the socket.
  if (onlyHeaders) {
    AppendLines(out, request.GetRequestHeaders().get());
  } else if (isAddon) {
    AppendLines(out, request.GetRequestHeaders().get());
    out += StreamBytes(request.GetPostData());
  } else {
    out += StreamBytes(request.GetSocket_SendStream());
  }
  // This separator always sits between the two parts, even when either part is empty.
  out += "\r\n\r\n\r\n";
  Ref<vx::IStringList> response = request.GetResponseHeaders();
  if (onlyHeaders) {
    AppendLines(out, response.get());
  } else if (noZip && HasLines(response.get())) {
    AppendLines(out, response.get());
    out += StreamBytes(request.GetDecompressContent());
  } else {
    out += StreamBytes(request.GetSocket_RecvStream());
  }
  return out;
}

// The edition's settings key with a COMMON subkey.
std::string CompareUtilityKey(Edition edition) { return GetSettingsKey(edition) + "\\COMMON"; }

std::string ReadCompareUtility(Edition edition) {
  // A missing value reads as an empty string.
  return plat::SettingsStore().ReadString(CompareUtilityKey(edition), kCompareUtilityValue).value_or(std::string());
}

bool WriteCompareUtility(Edition edition, const std::string& program) {
  // A write failure is traced and reported as false.
  const std::error_code ec = plat::SettingsStore().Write(CompareUtilityKey(edition), kCompareUtilityValue, program);
  if (ec) vx::Trace("WriteCompareUtility: " + ec.message());
  return !ec;
}

std::vector<std::string> CompareArgv(const std::string& program, const std::string& file1, const std::string& file2) {
  // Order matters: the program, then the first file, then the second.
  return {program, file1, file2};
}

// For each known name the PATH directories are searched in order and only the first executable hit
// is kept, so the result has at most one path per name, in the order of kKnown.
std::vector<std::string> InstalledComparePrograms() {
  static constexpr std::string_view kKnown[] = {"meld", "kompare", "kdiff3", "diffuse", "tkdiff", "xxdiff", "bcompare"};
  std::vector<std::string> found;
  const char* path = std::getenv("PATH");
  // An unset or empty PATH falls back to a fixed list of system directories.
  const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::string_view name : kKnown) {
    size_t start = 0;
    // Using <= lets the last entry be read; "/a::/b" gives "/a", "", "/b", and a trailing colon
    // gives a final empty entry, which is skipped.
    while (start <= dirs.size()) {
      // npos maps to the string's end, so the last entry runs to the end of PATH.
      const size_t colon = std::min(dirs.find(':', start), dirs.size());
      const std::string dir = dirs.substr(start, colon - start);
      start = colon + 1;
      if (dir.empty() || dir[0] != '/') continue;  // a relative PATH entry depends on where we run
      const std::string candidate = dir + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) {
        found.push_back(candidate);
        break;
      }
    }
  }
  return found;
}

// The destructor deletes whatever files are still held.
CompareFiles::~CompareFiles() { Remove(); }

void CompareFiles::Remove() noexcept {
  // unlink errors are ignored; the list is cleared so a second call does nothing.
  for (const std::string& f : files_) ::unlink(f.c_str());
  files_.clear();
}

std::pair<std::string, std::string> CompareFiles::Write(std::string_view text1, std::string_view text2) {
  // Earlier files are removed first, so at most two exist at once.
  Remove();
  for (std::string_view text : {text1, text2}) {
    // A new 0600 file in the user's private temporary folder.
    files_.push_back(wi::GetContentTempFileName(".txt"));
    detail::WritePrivateFile(files_.back(), text);
  }
  // The names come back in the order text1, text2.
  return {files_[0], files_[1]};
}

// ---- Cache and cookies --------------------------------------------------------------------------

bool CacheToolsAvailable(bool isAddon) { return isAddon; }

// Counts only entries whose DeleteEntry reported success; requests with no after-request cache
// info are skipped.
int32_t DeleteCacheEntries(const std::vector<Ref<wi::IwiRequest>>& requests) {
  int32_t deleted = 0;
  for (const auto& request : requests) {
    Ref<wi::IwiCacheInfo> snapshot = request->GetAfterRequestCacheInfo();
    if (!snapshot) continue;
    // An empty source URL is filled from the request's URL before deleting.
    if (snapshot->GetSourceUrlName().empty()) snapshot->SetSourceUrlName(request->GetURL());
    if (snapshot->DeleteEntry()) ++deleted;
  }
  return deleted;
}

bool CookieKeyMatches(std::string_view key, std::string_view url) {
  const size_t slash = key.find('/');
  std::string host = Lower(key.substr(0, slash));
  while (!host.empty() && host[0] == '.') host.erase(0, 1);
  // A key of only dots, or one starting with '/', has no host and never matches.
  if (host.empty()) return false;
  std::string path = slash == std::string_view::npos ? "/" : std::string(key.substr(slash));
  const UrlParts u = SplitUrl(url);
  const bool hostMatches =
      u.host == host || (u.host.size() > host.size() && u.host.ends_with(host) && u.host[u.host.size() - host.size() - 1] == '.');
  if (!hostMatches) return false;
  // A key's path matches at a segment boundary: "/app" covers "/app" and "/app/x", not "/apple".
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return true;
  return u.path.starts_with(path) && (u.path.size() == path.size() || u.path[path.size()] == '/');
}

// Uses the given cookie cache or fetches one; keys and values are parallel lists, so value i
// belongs to key i.
int32_t ClearPersistentCookies(const std::vector<Ref<wi::IwiRequest>>& requests, vx::IIntfMap* cookieCache,
                               bool onlyNewer) {
  Ref<vx::IIntfMap> cache(cookieCache);
  if (!cache) cache = wi::GetCookieCacheEntries();
  if (!cache) return 0;
  Ref<vx::IIntfList> values;
  const vx::TVariantArray keys = cache->GetKeysAndValues(values);
  // Keys already removed are skipped, so a key matched by several requests is removed and counted
  // once.
  std::set<std::string> handled;
  int32_t removed = 0;
  for (const auto& request : requests) {
    const std::string url = request->GetURL();
    const double start = request->GetTimeStart().Days;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string key = vx::VarToAnsi(keys[i]);
      if (handled.count(key) || !CookieKeyMatches(key, url)) continue;
      // Values that are not cache info entries are skipped.
      Ref<wi::IwiCacheInfo> entry = vx::Query<wi::IwiCacheInfo>(values->GetIntf(static_cast<int32_t>(i)).get());
      if (!entry) continue;
      // Times are in days: 0.01 of a day is 14.4 minutes, so with onlyNewer an entry last used
      // more than that before the request started is kept; start 100.50 and access 100.48 gives
      // 100.49 > 100.48, skipped.
      if (onlyNewer && start - 0.01 > entry->GetLastAccessTime().Days) continue;
      handled.insert(key);
      entry->RemoveFromCache();
      ++removed;
    }
  }
  return removed;
}

void ClearInMemoryCookies() {
  // The cache installed at start-up is the HTTP layer the add-on's browser loads through; the
  // stand-alone program has none (its null cache cannot end anything).
  if (const std::error_code ec = plat::CurrentUrlCache()->EndSession(); ec && ec != std::errc::not_supported)
    vx::Trace("ClearInMemoryCookies: " + ec.message());
}

}  // namespace cv
