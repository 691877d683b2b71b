// The null and in-memory URL caches, and the process's current cache.
#include "plat/UrlCache.h"

#include <algorithm>

namespace plat {

namespace {

// Shared by the null cache's delete and a memory cache's delete of an unknown URL.
std::error_code NotFound() { return std::make_error_code(std::errc::no_such_file_or_directory); }

// Guards `current`; both are constant-initialised, so no start-up code runs for them.
std::mutex currentMutex;
// Empty until set; readers then get the shared null cache instead.
std::shared_ptr<IUrlCache> current;

const std::shared_ptr<IUrlCache>& TheNullCache() {
  // One null cache is made on first use and handed out to every caller thereafter.
  static const std::shared_ptr<IUrlCache> cache = std::make_shared<NullUrlCache>();
  return cache;
}

}  // namespace

// ---- NullUrlCache ---------------------------------------------------------------------------------

std::optional<UrlCacheEntry> NullUrlCache::GetEntry(std::string_view) { return std::nullopt; }

std::error_code NullUrlCache::DeleteEntry(std::string_view) { return NotFound(); }

void NullUrlCache::EnumerateEntries(const std::function<void(const UrlCacheEntry&)>&) {}

bool NullUrlCache::LocalFileExists(std::string_view) { return false; }

std::error_code NullUrlCache::EndSession() { return std::make_error_code(std::errc::not_supported); }

// ---- MemoryUrlCache -------------------------------------------------------------------------------

void MemoryUrlCache::Put(UrlCacheEntry entry) {
  std::lock_guard lock(mu_);
  // Linear search by SourceUrlName: a URL already present is replaced in place, so URLs stay
  // unique and keep their order.
  const auto it = std::ranges::find(entries_, entry.SourceUrlName, &UrlCacheEntry::SourceUrlName);
  if (it != entries_.end()) {
    *it = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
}

size_t MemoryUrlCache::Count() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::optional<UrlCacheEntry> MemoryUrlCache::GetEntry(std::string_view url) {
  std::lock_guard lock(mu_);
  const auto it = std::ranges::find(entries_, url, &UrlCacheEntry::SourceUrlName);
  if (it == entries_.end()) return std::nullopt;
  // The entry comes back as a copy, so it remains valid after the lock is released.
  return *it;
}

std::error_code MemoryUrlCache::DeleteEntry(std::string_view url) {
  std::lock_guard lock(mu_);
  const auto it = std::ranges::find(entries_, url, &UrlCacheEntry::SourceUrlName);
  if (it == entries_.end()) return NotFound();
  entries_.erase(it);
  return {};
}

void MemoryUrlCache::EnumerateEntries(const std::function<void(const UrlCacheEntry&)>& visit) {
  // Visit a copy, outside the lock, so the visitor may look up or delete entries.
  std::vector<UrlCacheEntry> entries;
  {
    std::lock_guard lock(mu_);
    // The snapshot is taken under the lock; changes the visitor makes are not seen in this walk.
    entries = entries_;
  }
  for (const UrlCacheEntry& e : entries) visit(e);
}

bool MemoryUrlCache::LocalFileExists(std::string_view localFileName) {
  // An empty name never matches, so entries without a local file cannot answer yes.
  if (localFileName.empty()) return false;
  std::lock_guard lock(mu_);
  return std::ranges::find(entries_, localFileName, &UrlCacheEntry::LocalFileName) != entries_.end();
}

std::error_code MemoryUrlCache::EndSession() {
  std::lock_guard lock(mu_);
  // Only counts calls; entries are kept.
  ++sessionsEnded_;
  return {};
}

size_t MemoryUrlCache::SessionsEnded() const {
  std::lock_guard lock(mu_);
  return sessionsEnded_;
}

// ---- The process's cache --------------------------------------------------------------------------

std::shared_ptr<IUrlCache> CurrentUrlCache() {
  std::lock_guard lock(currentMutex);
  // Never returns null: with no cache set, the null cache answers.
  return current ? current : TheNullCache();
}

std::shared_ptr<IUrlCache> SetUrlCache(std::shared_ptr<IUrlCache> cache) {
  std::lock_guard lock(currentMutex);
  std::shared_ptr<IUrlCache> previous = current ? current : TheNullCache();
  // Setting nullptr goes back to the null cache; the previous cache is returned so a caller can
  // restore it.
  current = std::move(cache);
  return previous;
}

}  // namespace plat
