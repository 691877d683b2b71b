// The URL cache: entries of cached responses and cookies, looked up by URL, deleted and enumerated.
//
// The model takes snapshots of cache entries through this layer. There is no system-wide URL cache
// on this platform and browsers keep private caches in formats of their own, so the production
// cache is the null cache: look-ups miss, deletions answer "not found", enumeration is empty. The
// in-memory cache serves tests. A cache only ever acts on its own entries and files: it never reads
// or deletes a path because an entry or a snapshot names it (snapshots come from log files).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace plat {

// A point in time as the cache records it: 100-ns intervals since 1601-01-01 UTC (the form of the
// file times in cache entries; the model converts them to local date-times).
using CacheFileTime = uint64_t;

// The bit of UrlCacheEntry::EntryType that marks a cookie entry.
inline constexpr uint32_t kCookieCacheEntry = 0x100000;

struct UrlCacheEntry {
  std::string SourceUrlName;  // the URL (for cookie entries "Cookie:user@host/path/")
  std::string LocalFileName;  // path of the cached file, as the cache names it
  uint32_t EntryType = 0;
  uint32_t UseCount = 0;
  uint32_t HitRate = 0;
  uint64_t Size = 0;
  CacheFileTime LastModifiedTime = 0;
  CacheFileTime ExpireTime = 0;
  CacheFileTime LastAccessTime = 0;
  CacheFileTime LastSyncTime = 0;
  std::string HeaderInfo;  // the stored header bytes, as stored (zero bytes included)
  std::string FileExtension;
  uint32_t ExemptDelta = 0;

  friend bool operator==(const UrlCacheEntry&, const UrlCacheEntry&) = default;
};

// A URL cache. Every operation is safe to call from any thread; failures are answers, not errors.
class IUrlCache {
 public:
  virtual ~IUrlCache() = default;
  // The entry of that URL, or nothing when the cache lacks it.
  virtual std::optional<UrlCacheEntry> GetEntry(std::string_view url) = 0;
  // Deletes the entry of that URL (and the cache's own file of it). An empty code on success;
  // std::errc::no_such_file_or_directory when there is no such entry.
  virtual std::error_code DeleteEntry(std::string_view url) = 0;
  // Calls visit with each entry of the cache as it stands at the call; visit may change the cache.
  virtual void EnumerateEntries(const std::function<void(const UrlCacheEntry&)>& visit) = 0;
  // Whether the cache still keeps a file of its own under that name.
  virtual bool LocalFileExists(std::string_view localFileName) = 0;
  // Ends the in-memory cookie session of the HTTP layer that owns the cache: its session cookies are
  // forgotten, persistent cookie entries stay. std::errc::not_supported when no layer stands behind
  // the cache.
  virtual std::error_code EndSession() = 0;
};

// The production cache: empty, and nothing can be deleted.
class NullUrlCache final : public IUrlCache {
 public:
  std::optional<UrlCacheEntry> GetEntry(std::string_view url) override;
  std::error_code DeleteEntry(std::string_view url) override;
  void EnumerateEntries(const std::function<void(const UrlCacheEntry&)>& visit) override;
  bool LocalFileExists(std::string_view localFileName) override;
  std::error_code EndSession() override;
};

// A cache held in memory, for tests. Entries keep the order they were first put in. Its "files" are
// the local names of its entries: a name exists while an entry names it. It never touches the file
// system.
class MemoryUrlCache final : public IUrlCache {
 public:
  // Adds the entry, or replaces the entry of the same URL in its place.
  void Put(UrlCacheEntry entry);
  size_t Count() const;

  std::optional<UrlCacheEntry> GetEntry(std::string_view url) override;
  std::error_code DeleteEntry(std::string_view url) override;
  void EnumerateEntries(const std::function<void(const UrlCacheEntry&)>& visit) override;
  bool LocalFileExists(std::string_view localFileName) override;
  // Counts the sessions ended (its entries stay).
  std::error_code EndSession() override;
  size_t SessionsEnded() const;

 private:
  mutable std::mutex mu_;
  size_t sessionsEnded_ = 0;
  std::vector<UrlCacheEntry> entries_;
};

// The process's cache: the null cache unless the start-up sets another.
std::shared_ptr<IUrlCache> CurrentUrlCache();
// Sets the process's cache (nullptr: the null cache) and returns the one it replaces. Called once
// at start-up; tests swap in a MemoryUrlCache and put the previous one back.
std::shared_ptr<IUrlCache> SetUrlCache(std::shared_ptr<IUrlCache> cache);

}  // namespace plat
