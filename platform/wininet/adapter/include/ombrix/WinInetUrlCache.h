// The URL cache of the HTTP client layer seen through the model's URL-cache interface, so cache
// snapshots and the cache and cookie tools work on what the layer keeps. Installed with
// plat::SetUrlCache by the program that loads pages through the layer.
#pragma once

#include "plat/UrlCache.h"

namespace ombrix {

// Every operation goes to the layer's exported cache functions; thread-safe as they are.
class WinInetUrlCache final : public plat::IUrlCache {
 public:
  std::optional<plat::UrlCacheEntry> GetEntry(std::string_view url) override;
  std::error_code DeleteEntry(std::string_view url) override;
  void EnumerateEntries(const std::function<void(const plat::UrlCacheEntry&)>& visit) override;
  // Only files the layer's own entries name count: any other path is "not kept".
  bool LocalFileExists(std::string_view localFileName) override;
  // The layer's end of the browser session (INTERNET_OPTION_END_BROWSER_SESSION).
  std::error_code EndSession() override;
};

}  // namespace ombrix
