/*
 * Adapts the HTTP client layer's URL cache to plat::IUrlCache by calling its exported cache
 * functions and converting each INTERNET_CACHE_ENTRY_INFOA record into a UrlCacheEntry with
 * FromRecord. Records vary in size, so GetEntry and EnumerateEntries learn the needed size from an
 * ERROR_INSUFFICIENT_BUFFER failure and retry with a Buffer of that size. EnumerateEntries copies
 * every entry before calling the visitor, and LocalFileExists builds on it.
 */
#include "ombrix/WinInetUrlCache.h"

#include <sys/stat.h>

#include <vector>

#include "ombrix/wininet.h"

namespace ombrix {
namespace {

// Joins the two 32-bit halves into one 64-bit count, high word first: high 1 and low 5 give
// 0x1'0000'0005.
uint64_t Time(FILETIME t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// Null text pointers become empty strings, and the header is copied by its byte count so embedded
// NULs are kept.
plat::UrlCacheEntry FromRecord(const INTERNET_CACHE_ENTRY_INFOA& r) {
  plat::UrlCacheEntry e;
  e.SourceUrlName = r.lpszSourceUrlName ? r.lpszSourceUrlName : "";
  e.LocalFileName = r.lpszLocalFileName ? r.lpszLocalFileName : "";
  e.EntryType = r.CacheEntryType;
  e.UseCount = r.dwUseCount;
  e.HitRate = r.dwHitRate;
  e.Size = (uint64_t{r.dwSizeHigh} << 32) | r.dwSizeLow;
  e.LastModifiedTime = Time(r.LastModifiedTime);
  e.ExpireTime = Time(r.ExpireTime);
  e.LastAccessTime = Time(r.LastAccessTime);
  e.LastSyncTime = Time(r.LastSyncTime);
  e.HeaderInfo = r.lpHeaderInfo ? std::string(r.lpHeaderInfo, r.dwHeaderInfoSize) : std::string();
  e.FileExtension = r.lpszFileExtension ? r.lpszFileExtension : "";
  e.ExemptDelta = r.dwExemptDelta;
  return e;
}

// A buffer aligned for the record, of at least size bytes.
std::vector<INTERNET_CACHE_ENTRY_INFOA> Buffer(DWORD size) {
  // size / sizeof + 1 records give at least size bytes, with one spare record when size is an
  // exact multiple; a vector of records keeps the record's alignment for the texts the layer
  // writes after it.
  return std::vector<INTERNET_CACHE_ENTRY_INFOA>(size / sizeof(INTERNET_CACHE_ENTRY_INFOA) + 1);
}

}  // namespace

std::optional<plat::UrlCacheEntry> WinInetUrlCache::GetEntry(std::string_view url) {
  const std::string u(url);
  // The first call, with no buffer, answers the needed size; a missing entry or any other error
  // ends with nullopt.
  for (int attempt = 0; attempt < 4; ++attempt) {  // the entry may grow between the two calls
    DWORD size = 0;
    if (GetUrlCacheEntryInfoExA(u.c_str(), nullptr, &size, nullptr, nullptr, nullptr, 0) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      return std::nullopt;
    auto buffer = Buffer(size);
    size = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
    // buffer[0] is the record and its text pointers point into the rest of the same buffer, so
    // FromRecord copies them before the buffer goes away.
    if (GetUrlCacheEntryInfoExA(u.c_str(), buffer.data(), &size, nullptr, nullptr, nullptr, 0)) return FromRecord(buffer[0]);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  }
  return std::nullopt;
}

std::error_code WinInetUrlCache::DeleteEntry(std::string_view url) {
  // Every failure of the layer, whatever its last error, is reported as no such entry.
  if (DeleteUrlCacheEntry(std::string(url).c_str())) return {};
  return std::make_error_code(std::errc::no_such_file_or_directory);
}

void WinInetUrlCache::EnumerateEntries(const std::function<void(const plat::UrlCacheEntry&)>& visit) {
  // Gather first: the visitor may change the cache.
  std::vector<plat::UrlCacheEntry> all;
  auto buffer = Buffer(4096);
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
  void* e = FindFirstUrlCacheEntryA(nullptr, buffer.data(), &size);
  // Each ERROR_INSUFFICIENT_BUFFER sets size to the size needed, so the buffer is regrown and the
  // first call repeated; any other failure, an empty cache included, visits nothing.
  while (!e && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer = Buffer(size);
    size = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
    e = FindFirstUrlCacheEntryA(nullptr, buffer.data(), &size);
  }
  if (!e) return;
  all.push_back(FromRecord(buffer[0]));
  // After a regrow the same entry is asked for again; the loop ends on ERROR_NO_MORE_ITEMS or any
  // other error.
  for (;;) {
    // Reset to the buffer's full capacity before each call, since a failed call overwrites size
    // with the size needed.
    size = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
    if (FindNextUrlCacheEntryA(e, buffer.data(), &size)) {
      all.push_back(FromRecord(buffer[0]));
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer = Buffer(size);
    } else {
      break;
    }
  }
  // The enumeration handle is closed before any visitor runs, so a visitor that deletes entries
  // never works against an open enumeration.
  FindCloseUrlCache(e);
  for (const auto& entry : all) visit(entry);
}

bool WinInetUrlCache::LocalFileExists(std::string_view localFileName) {
  if (localFileName.empty()) return false;
  bool named = false;
  // Every entry is visited even after a match; the path must also be a regular file, and lstat
  // does not follow a symbolic link, so a link named by an entry answers false.
  EnumerateEntries([&](const plat::UrlCacheEntry& e) { named = named || e.LocalFileName == localFileName; });
  struct stat st {};
  return named && lstat(std::string(localFileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace ombrix

namespace ombrix {

std::error_code WinInetUrlCache::EndSession() {
  // With the layer's InternetSetOptionA, this option answers TRUE before any handle lookup, so the
  // null handle is accepted.
  if (InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0)) return {};
  return std::make_error_code(std::errc::operation_not_permitted);
}

}  // namespace ombrix
