// The exported URL cache functions: entries written into the caller's buffer as a record followed by
// its texts, enumerations over the entries as they stood at the first call.
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Internal.h"
#include "UrlCacheStore.h"

namespace ombrix::wininet {
namespace {

// Splits a 64-bit time into the FILETIME halves, low 32 bits first; for example 0x0000000100000002
// becomes low 2, high 1. FromFileTime below joins them back the other way.
FILETIME AsFileTime(uint64_t t) { return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }
uint64_t FromFileTime(FILETIME t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// Copies the entry into the caller's buffer; too small (or none): ERROR_INSUFFICIENT_BUFFER and the
// size needed in *size.
BOOL PackEntry(const CacheRecord& e, const std::string& path, INTERNET_CACHE_ENTRY_INFOA* out, DWORD* size) {
  if (!size) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The caller's buffer holds the fixed record followed by four NUL-terminated texts: URL, local
  // path, header and extension. For example, URL "a" with the other three texts empty needs
  // sizeof(record) plus 2+1+1+1 bytes.
  const size_t needed = sizeof(INTERNET_CACHE_ENTRY_INFOA) + e.url.size() + 1 + path.size() + 1 + e.header.size() + 1 +
                        e.extension.size() + 1;
  // A null buffer takes the same path as a short one, so a first call with out == nullptr is how a
  // caller learns the size it needs.
  if (!out || *size < needed) {
    *size = static_cast<DWORD>(needed);
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The texts start right after the record, and the record's pointers point into this same buffer.
  char* text = reinterpret_cast<char*>(out + 1);
  // Each call copies one text with its terminator and returns where that text starts. The order of
  // the calls below must match the sum in needed.
  auto put = [&](const std::string& s) {
    char* at = text;
    std::memcpy(text, s.data(), s.size());
    text[s.size()] = '\0';
    text += s.size() + 1;
    return at;
  };
  INTERNET_CACHE_ENTRY_INFOA r{};
  r.dwStructSize = sizeof r;
  r.lpszSourceUrlName = put(e.url);
  // An empty path still has its terminator written, so the bytes used match needed, but the record
  // gets a null pointer rather than a pointer to "".
  r.lpszLocalFileName = path.empty() ? (put(path), nullptr) : put(path);
  r.CacheEntryType = e.type;
  r.dwUseCount = e.useCount;
  r.dwHitRate = e.hitRate;
  // The 64-bit entry size is split into the record's low and high DWORDs.
  r.dwSizeLow = static_cast<DWORD>(e.size);
  r.dwSizeHigh = static_cast<DWORD>(e.size >> 32);
  r.LastModifiedTime = AsFileTime(e.lastModified);
  r.ExpireTime = AsFileTime(e.expire);
  r.LastAccessTime = AsFileTime(e.lastAccess);
  r.LastSyncTime = AsFileTime(e.lastSync);
  r.lpHeaderInfo = put(e.header);
  r.dwHeaderInfoSize = static_cast<DWORD>(e.header.size());
  r.lpszFileExtension = put(e.extension);
  r.dwExemptDelta = e.exemptDelta;
  // The record is filled in a local and copied last, over the start of the buffer that the texts
  // follow.
  std::memcpy(out, &r, sizeof r);
  *size = static_cast<DWORD>(needed);
  return 1;
}

// A snapshot of the matching entries, taken by FindFirstUrlCacheEntryA; later commits or deletes
// are not seen by an enumeration already open. next is the index of the entry the next call
// delivers.
struct Enumeration {
  std::vector<std::pair<CacheRecord, std::string>> entries;
  size_t next = 0;
};
std::mutex enumMu;
std::unordered_map<uintptr_t, Enumeration>& Enumerations() {
  static auto* all = new std::unordered_map<uintptr_t, Enumeration>();  // outlives callers' threads
  return *all;
}
// Ids grow by 4 from 0x7000, so the first handle given out is 0x7004 and none is null.
uintptr_t nextEnumeration = 0x7000;  // under enumMu; never reused

// The next entry of an enumeration into the buffer; it moves on only when the entry was delivered.
BOOL NextEntry(uintptr_t id, INTERNET_CACHE_ENTRY_INFOA* out, DWORD* size) {
  std::lock_guard lock(enumMu);
  const auto it = Enumerations().find(id);
  if (it == Enumerations().end()) {
    SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Enumeration& e = it->second;
  if (e.next >= e.entries.size()) {
    SetError(ERROR_NO_MORE_ITEMS);
    return 0;
  }
  // A failed pack leaves next where it was, so the caller can call again with a larger buffer and
  // get the same entry.
  if (!PackEntry(e.entries[e.next].first, e.entries[e.next].second, out, size)) return 0;
  ++e.next;
  return 1;
}

}  // namespace
}  // namespace ombrix::wininet

namespace wn = ombrix::wininet;

extern "C" {

// Only url, entry and entrySize are used; the redirect buffer, reserved and flags are ignored.
BOOL GetUrlCacheEntryInfoExA(const char* url, INTERNET_CACHE_ENTRY_INFOA* entry, DWORD* entrySize, char* redirectUrl,
                             DWORD* redirectUrlSize, void* reserved, DWORD flags) {
  (void)redirectUrl;
  (void)redirectUrlSize;
  (void)reserved;
  (void)flags;
  if (!url) {
    wn::SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  // CacheGet fills path with the entry's local file name; PackEntry turns an empty one into a null
  // pointer.
  const auto e = wn::CacheGet(url, &path);
  if (!e) {
    wn::SetError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return wn::PackEntry(*e, path, entry, entrySize);
}

BOOL DeleteUrlCacheEntry(const char* url) {
  if (!url) {
    wn::SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!wn::CacheDelete(url)) {
    wn::SetError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return 1;
}

BOOL CommitUrlCacheEntryA(const char* url, const char* localFileName, FILETIME expireTime, FILETIME lastModifiedTime,
                          DWORD cacheEntryType, const char* headerInfo, DWORD headerInfoLength,
                          const char* fileExtension, const char* originalUrl) {
  (void)originalUrl;
  // An empty URL is rejected, as is a header length given without header text.
  if (!url || !*url || (!headerInfo && headerInfoLength)) {
    wn::SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  wn::CacheRecord r;
  r.url = url;
  // A type of 0 is stored as NORMAL_CACHE_ENTRY.
  r.type = cacheEntryType ? cacheEntryType : NORMAL_CACHE_ENTRY;
  r.expire = wn::FromFileTime(expireTime);
  r.lastModified = wn::FromFileTime(lastModifiedTime);
  // The header is copied by length rather than up to a NUL, so it may hold embedded zero bytes.
  r.header = headerInfo ? std::string(headerInfo, headerInfoLength) : std::string();
  r.extension = fileExtension ? fileExtension : "";
  // A failure inside CacheCommit is reported as ERROR_INVALID_PARAMETER.
  if (!wn::CacheCommit(std::move(r), localFileName ? localFileName : "")) {
    wn::SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

void* FindFirstUrlCacheEntryA(const char* searchPattern, INTERNET_CACHE_ENTRY_INFOA* entry, DWORD* entrySize) {
  const std::string pattern = searchPattern ? searchPattern : "";
  // A pattern that starts with "cookie:" or is exactly "cookies", in any case, lists cookie
  // entries only. A null or empty pattern lists every entry. substr(0, 7) also works on shorter
  // patterns.
  const bool cookiesOnly = wn::EqualsNoCase(pattern.substr(0, 7), "cookie:") || wn::EqualsNoCase(pattern, "cookies");
  if (!pattern.empty() && !cookiesOnly) {  // history and other containers: none here
    wn::SetError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  wn::Enumeration e;
  // The items of CacheList's result are moved into the snapshot; none of them is shared with the
  // store.
  for (auto& item : wn::CacheList())
    if (!cookiesOnly || (item.first.type & COOKIE_CACHE_ENTRY)) e.entries.push_back(std::move(item));
  if (e.entries.empty()) {
    wn::SetError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  uintptr_t id;
  {
    std::lock_guard lock(wn::enumMu);
    // The id is made and the map is filled under one lock, so two threads starting enumerations
    // never get the same id.
    id = wn::nextEnumeration += 4;
    wn::Enumerations().emplace(id, std::move(e));
  }
  if (!wn::NextEntry(id, entry, entrySize)) {
    // Too small a buffer: the size is told and no enumeration is left open (the caller starts anew).
    std::lock_guard lock(wn::enumMu);
    wn::Enumerations().erase(id);
    return nullptr;
  }
  return reinterpret_cast<void*>(id);
}

BOOL FindNextUrlCacheEntryA(void* enumeration, INTERNET_CACHE_ENTRY_INFOA* entry, DWORD* entrySize) {
  // The handle is the id cast back; an unknown or closed one gives ERROR_INVALID_HANDLE from
  // NextEntry.
  return wn::NextEntry(reinterpret_cast<uintptr_t>(enumeration), entry, entrySize);
}

BOOL FindCloseUrlCache(void* enumeration) {
  std::lock_guard lock(wn::enumMu);
  // erase returns 0 for an id that was never handed out or was already closed, so a second close
  // fails.
  if (!wn::Enumerations().erase(reinterpret_cast<uintptr_t>(enumeration))) {
    wn::SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

}  // extern "C"
