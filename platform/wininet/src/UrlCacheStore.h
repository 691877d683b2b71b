// The URL cache's records and operations, for the exported cache functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Internal.h"

namespace ombrix::wininet {

struct CacheRecord {
  std::string url;
  std::string file;  // the name in the cache's folder, or empty
  DWORD type = 0, useCount = 0, hitRate = 0, exemptDelta = 0;
  uint64_t size = 0;
  uint64_t lastModified = 0, expire = 0, lastAccess = 0, lastSync = 0;  // 100-ns since 1601 UTC
  std::string header;
  std::string extension;
};

std::string CacheFolder();
// The entry of url and (path) its file's full path.
std::optional<CacheRecord> CacheGet(std::string_view url, std::string* path);
bool CacheDelete(std::string_view url);
// Every entry with its file's full path, as the cache stands now.
std::vector<std::pair<CacheRecord, std::string>> CacheList();
bool CacheCommit(CacheRecord record, const std::string& localFile);
void CacheStoreCookies(const Url& url, const Response& response);

}  // namespace ombrix::wininet
