// The URL cache of this layer: a private folder of files and an index file in the user's cache
// folder ($OMBRIX_WININET_CACHE_DIR, else $XDG_CACHE_HOME/ombrix/wininet, else
// ~/.cache/ombrix/wininet). Fresh answers to GET are kept and served from it; persistent cookies
// are kept as cookie entries "Cookie:user@host/path".
//
// Every operation reads the index, changes it and writes it back (a temporary file, then rename)
// under a lock file, so processes sharing the cache see each other's entries. Files of entries are
// named by the cache and live in its folder; the cache never opens a path only because an index
// line names it (lines naming other files are dropped when read).
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "Internal.h"
#include "UrlCacheStore.h"

namespace ombrix::wininet {
namespace {

constexpr size_t kMaxCachedBody = 16 * 1024 * 1024;
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100-ns since 1601

std::mutex processMu;  // one operation of this process at a time; the lock file orders processes

uint64_t NowFileTime() { return kUnixEpochAsFileTime + static_cast<uint64_t>(std::time(nullptr)) * 10000000ull; }
uint64_t FileTimeOfUnix(int64_t seconds) {
  return seconds <= 0 ? 0 : kUnixEpochAsFileTime + static_cast<uint64_t>(seconds) * 10000000ull;
}

std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r' || c == '\0') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned v = 0;
    if (s[i] == '%' && i + 2 < s.size() &&
        std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16).ptr == s.data() + i + 3) {
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string UserName() {
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  return std::to_string(geteuid());
}

// A cache-owned file name: letters, digits and one dot, no folder part.
bool OwnFileName(std::string_view name) {
  return !name.empty() && name.size() < 64 && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.'; });
}

}  // namespace

std::string CacheFolder() {
  if (const char* dir = secure_getenv("OMBRIX_WININET_CACHE_DIR"); dir && *dir == '/') return dir;
  if (const char* xdg = secure_getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/ombrix/wininet";
  if (const char* home = secure_getenv("HOME"); home && *home == '/') return std::string(home) + "/.cache/ombrix/wininet";
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.cache/ombrix/wininet";
  return {};
}

// The cache opened for one operation: the folder made (private) when missing, the lock held.
class CacheSession {
 public:
  // create: make the folder when it is missing (only operations that store do).
  explicit CacheSession(bool create = false) : lock_(processMu) {
    folder_ = CacheFolder();
    if (folder_.empty()) return;
    struct stat existing {};
    if (!create && lstat(folder_.c_str(), &existing) != 0) {
      folder_.clear();
      return;
    }
    // Make the folder and its parents; the last one private to the user.
    for (size_t at = 1; at != std::string::npos; at = folder_.find('/', at + 1))
      mkdir(folder_.substr(0, at).c_str(), 0700);
    mkdir(folder_.c_str(), 0700);
    struct stat st {};
    if (lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      folder_.clear();  // not ours: no cache at all rather than someone else's
      return;
    }
    lockFd_ = open((folder_ + "/index.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ >= 0) flock(lockFd_, LOCK_EX);
    Load();
  }
  ~CacheSession() {
    if (lockFd_ >= 0) close(lockFd_);  // releases the lock
  }
  CacheSession(const CacheSession&) = delete;
  CacheSession& operator=(const CacheSession&) = delete;

  bool Usable() const { return !folder_.empty(); }
  std::vector<CacheRecord>& Entries() { return entries_; }
  CacheRecord* Find(std::string_view url) {
    for (CacheRecord& e : entries_)
      if (e.url == url) return &e;
    return nullptr;
  }
  std::string PathOf(const CacheRecord& e) const { return e.file.empty() ? std::string() : folder_ + "/" + e.file; }

  // Stores bytes in a new file of the cache; its name, or empty on failure.
  std::string WriteFile(std::string_view bytes, std::string_view extension) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      static unsigned counter = 0;  // under processMu
      char name[48];
      std::snprintf(name, sizeof name, "e%x%x%x", static_cast<unsigned>(getpid()), static_cast<unsigned>(std::time(nullptr)),
                    ++counter);
      std::string file = std::string(name) + (extension.empty() ? "" : "." + std::string(extension));
      const int fd = open((folder_ + "/" + file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) continue;
      const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      close(fd);
      if (ok) return file;
      unlink((folder_ + "/" + file).c_str());
      return {};
    }
    return {};
  }
  bool ReadFile(const CacheRecord& e, std::string* bytes) const {
    if (e.file.empty()) return false;
    const int fd = open(PathOf(e).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes->append(buffer, static_cast<size_t>(n));
    close(fd);
    return true;
  }
  void Remove(std::string_view url) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const CacheRecord& e) { return e.url == url; });
    if (it == entries_.end()) return;
    if (!it->file.empty()) unlink(PathOf(*it).c_str());
    entries_.erase(it);
    dirty_ = true;
  }
  void Put(CacheRecord record) {
    Remove(record.url);
    entries_.push_back(std::move(record));
    dirty_ = true;
  }
  void Touch() { dirty_ = true; }

  // Writes the index back when it changed.
  void Save() {
    if (!dirty_ || folder_.empty()) return;
    std::string text;
    for (const CacheRecord& e : entries_) {
      text += Escape(e.url) + '\t' + Escape(e.file) + '\t' + std::to_string(e.type) + '\t' + std::to_string(e.useCount) +
              '\t' + std::to_string(e.hitRate) + '\t' + std::to_string(e.size) + '\t' + std::to_string(e.lastModified) +
              '\t' + std::to_string(e.expire) + '\t' + std::to_string(e.lastAccess) + '\t' + std::to_string(e.lastSync) +
              '\t' + Escape(e.header) + '\t' + Escape(e.extension) + '\t' + std::to_string(e.exemptDelta) + '\n';
    }
    const std::string temp = folder_ + "/index.tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (ok) rename(temp.c_str(), (folder_ + "/index").c_str());
    else unlink(temp.c_str());
    dirty_ = false;
  }

 private:
  void Load() {
    std::ifstream in(folder_ + "/index", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string_view> f;
      std::string_view rest = line;
      for (size_t tab; (tab = rest.find('\t')) != std::string_view::npos; rest.remove_prefix(tab + 1))
        f.push_back(rest.substr(0, tab));
      f.push_back(rest);
      if (f.size() != 13) continue;
      auto num = [](std::string_view s) {
        uint64_t v = 0;
        std::from_chars(s.data(), s.data() + s.size(), v);
        return v;
      };
      CacheRecord e;
      e.url = Unescape(f[0]);
      e.file = Unescape(f[1]);
      if (!e.file.empty() && !OwnFileName(e.file)) continue;  // not one of our files: the line is dropped
      e.type = static_cast<DWORD>(num(f[2]));
      e.useCount = static_cast<DWORD>(num(f[3]));
      e.hitRate = static_cast<DWORD>(num(f[4]));
      e.size = num(f[5]);
      e.lastModified = num(f[6]);
      e.expire = num(f[7]);
      e.lastAccess = num(f[8]);
      e.lastSync = num(f[9]);
      e.header = Unescape(f[10]);
      e.extension = Unescape(f[11]);
      e.exemptDelta = static_cast<DWORD>(num(f[12]));
      entries_.push_back(std::move(e));
    }
  }

  std::lock_guard<std::mutex> lock_;
  std::string folder_;
  int lockFd_ = -1;
  std::vector<CacheRecord> entries_;
  bool dirty_ = false;
};

namespace {

// Seconds the answer stays fresh; 0 when it must not be kept.
int64_t FreshSeconds(const Response& r) {
  if (const std::string* cc = FindHeader(r.headers, "Cache-Control")) {
    std::string lower = *cc;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lower.find("no-store") != std::string::npos || lower.find("no-cache") != std::string::npos) return 0;
    if (const size_t at = lower.find("max-age="); at != std::string::npos) {
      int64_t v = 0;
      std::from_chars(lower.data() + at + 8, lower.data() + lower.size(), v);
      return std::max<int64_t>(v, 0);
    }
  }
  if (const std::string* expires = FindHeader(r.headers, "Expires")) {
    tm t{};
    if (strptime(expires->c_str(), "%a, %d %b %Y %H:%M:%S", &t)) return std::max<int64_t>(timegm(&t) - std::time(nullptr), 0);
  }
  return 0;
}

std::string ExtensionOf(std::string_view path) {
  path = path.substr(0, path.find('?'));
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  if (ext.size() > 8 || !OwnFileName(ext)) return {};
  return ext;
}

}  // namespace

bool CacheLookupFresh(const std::string& url, CachedAnswer* answer) {
  CacheSession cache;
  if (!cache.Usable()) return false;
  CacheRecord* e = cache.Find(url);
  if (!e || (e->type & COOKIE_CACHE_ENTRY) || e->expire <= NowFileTime()) return false;
  std::string body;
  if (!cache.ReadFile(*e, &body)) return false;
  // The stored header block is the answer's, as received.
  const std::string& head = e->header;
  const size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos) return false;
  answer->response.version = line.substr(0, sp1);
  answer->response.status = static_cast<DWORD>(std::atoi(line.c_str() + sp1 + 1));
  const size_t sp2 = line.find(' ', sp1 + 1);
  answer->response.statusText = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
  answer->response.head = head;
  answer->response.headers = ParseHeaderLines(lineEnd == std::string::npos ? "" : head.substr(lineEnd + 2));
  answer->body = std::move(body);
  ++e->useCount;
  ++e->hitRate;
  e->lastAccess = NowFileTime();
  cache.Touch();
  cache.Save();
  return true;
}

void CacheStoreAnswer(const std::string& url, const Response& response, std::string_view body) {
  const int64_t fresh = FreshSeconds(response);
  if (fresh <= 0 || body.size() > kMaxCachedBody) return;
  CacheSession cache(/*create=*/true);
  if (!cache.Usable()) return;
  CacheRecord e;
  e.url = url;
  e.extension = ExtensionOf(url.substr(url.find('/', url.find("://") + 3)));
  e.file = cache.WriteFile(body, e.extension);
  if (e.file.empty()) return;
  e.type = NORMAL_CACHE_ENTRY;
  e.size = body.size();
  e.lastSync = e.lastAccess = NowFileTime();
  e.expire = e.lastSync + static_cast<uint64_t>(fresh) * 10000000ull;
  if (const std::string* lm = FindHeader(response.headers, "Last-Modified")) {
    tm t{};
    if (strptime(lm->c_str(), "%a, %d %b %Y %H:%M:%S", &t)) e.lastModified = FileTimeOfUnix(timegm(&t));
  }
  e.header = response.head;
  cache.Put(std::move(e));
  cache.Save();
}

void CacheStoreCookies(const Url& url, const Response& response) {
  std::vector<std::string> cookies;
  for (size_t i = 0; const std::string* c = FindHeader(response.headers, "Set-Cookie", i); ++i) cookies.push_back(*c);
  if (cookies.empty()) return;
  CacheSession cache(/*create=*/true);
  if (!cache.Usable()) return;
  const std::string user = UserName();
  for (const std::string& text : cookies) {
    // name=value; attributes. Only persistent cookies (Max-Age or Expires) are kept.
    std::vector<std::string> parts;
    std::stringstream ss(text);
    for (std::string p; std::getline(ss, p, ';');) {
      const size_t b = p.find_first_not_of(' '), e = p.find_last_not_of(' ');
      parts.push_back(b == std::string::npos ? "" : p.substr(b, e - b + 1));
    }
    if (parts.empty() || parts[0].find('=') == std::string::npos) continue;
    const std::string name = parts[0].substr(0, parts[0].find('='));
    std::string path = url.path.substr(0, url.path.find('?'));
    path = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
    int64_t expires = 0;
    bool persistent = false;
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string& a = parts[i];
      const std::string key = a.substr(0, a.find('='));
      const std::string value = a.find('=') == std::string::npos ? "" : a.substr(a.find('=') + 1);
      if (EqualsNoCase(key, "Max-Age")) {
        persistent = true;
        expires = std::time(nullptr) + std::atoll(value.c_str());
      } else if (EqualsNoCase(key, "Expires") && !persistent) {
        tm t{};
        if (strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S", &t)) {
          persistent = true;
          expires = timegm(&t);
        }
      } else if (EqualsNoCase(key, "Path") && value.starts_with('/')) {
        path = value;
      }
    }
    if (!persistent) continue;
    const std::string key = "Cookie:" + user + "@" + url.host + path;
    // The entry's file holds one cookie per line, "name=value", the last set of a name winning.
    std::string lines;
    if (CacheRecord* old = cache.Find(key)) cache.ReadFile(*old, &lines);
    std::string kept;
    std::stringstream ls(lines);
    for (std::string l; std::getline(ls, l);)
      if (l.substr(0, l.find('=')) != name) kept += l + "\n";
    const bool alive = expires > std::time(nullptr);
    if (alive) kept += parts[0] + "\n";
    cache.Remove(key);
    if (kept.empty()) continue;
    CacheRecord e;
    e.url = key;
    e.extension = "txt";
    e.file = cache.WriteFile(kept, e.extension);
    if (e.file.empty()) continue;
    e.type = COOKIE_CACHE_ENTRY;
    e.size = kept.size();
    e.lastSync = e.lastAccess = e.lastModified = NowFileTime();
    e.expire = FileTimeOfUnix(expires);
    cache.Put(std::move(e));
  }
  cache.Save();
}

std::optional<CacheRecord> CacheGet(std::string_view url, std::string* path) {
  CacheSession cache;
  const CacheRecord* e = cache.Usable() ? cache.Find(url) : nullptr;
  if (!e) return std::nullopt;
  if (path) *path = cache.PathOf(*e);
  return *e;
}

bool CacheDelete(std::string_view url) {
  CacheSession cache;
  if (!cache.Usable() || !cache.Find(url)) return false;
  cache.Remove(url);
  cache.Save();
  return true;
}

std::vector<std::pair<CacheRecord, std::string>> CacheList() {
  CacheSession cache;
  std::vector<std::pair<CacheRecord, std::string>> all;
  for (const CacheRecord& e : cache.Entries()) all.emplace_back(e, cache.PathOf(e));
  return all;
}

bool CacheCommit(CacheRecord record, const std::string& localFile) {
  CacheSession cache(/*create=*/true);
  if (!cache.Usable()) return false;
  if (!localFile.empty()) {
    // Only a file already in the cache's folder can become an entry's file.
    const std::string folder = CacheFolder() + "/";
    if (!localFile.starts_with(folder) || !OwnFileName(localFile.substr(folder.size()))) return false;
    record.file = localFile.substr(folder.size());
    struct stat st {};
    if (lstat(localFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    record.size = static_cast<uint64_t>(st.st_size);
  }
  record.lastSync = record.lastAccess = NowFileTime();
  // The old entry's file goes unless the new entry keeps it.
  if (CacheRecord* old = cache.Find(record.url); old && old->file == record.file) old->file.clear();
  cache.Put(std::move(record));
  cache.Save();
  return true;
}

}  // namespace ombrix::wininet
