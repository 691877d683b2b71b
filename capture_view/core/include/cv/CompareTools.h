// The compare of two requests in the user's compare program, and the cache and cookie tools of the
// capture view.
//
// Compare files hold captured traffic (cookies, credentials): each is a new 0600 file in the user's
// private 0700 temporary folder, removed when the next compare starts or when the owner goes. The
// program gets an argument list (program, file 1, file 2), never a command line through a shell.
//
// The URL cache and the cookie store belong to the browser add-on's own HTTP layer; the stand-alone
// program has no browser cache, so there the tools are shown with " (WinInet Only)" and disabled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cv/ViewSettings.h"
#include "vx/GenUtil.h"

namespace vx {
struct IIntfMap;
}
namespace wi {
struct IwiRequest;
}

namespace cv {

using vx::Ref;

// ---- Compare ------------------------------------------------------------------------------------

// The settings value that holds the compare program's path: kCompareUtilityValue (cv/ViewSettings.h).
inline constexpr std::string_view kCompareLaunchFailed =
    "Failed to launch comparison tool.\r\n\r\n\"Select...\" : Select a comparison tool.\r\n\"Download...\": Download "
    "windiff.exe from Microsoft.\r\n\"Cancel\": Cancel this operation.\r\n";  // verbatim
// Where "Download..." leads: a page about compare programs for this platform.
inline constexpr std::string_view kCompareToolDownloadPage = "https://meldmerge.org/";
inline constexpr std::string_view kChooseCompareProgramFilter = "Execute Files(*.exe)|*.exe";  // verbatim

// What a compare file holds: the request part (with onlyHeaders the request header lines; otherwise
// in the add-on its header lines and post data, in the stand-alone program the bytes sent on the
// socket), three times CR LF, then the response part (with onlyHeaders the response header lines;
// with noZip and response header lines, those lines and the decoded body; otherwise the bytes
// received). Header lines end with CR LF.
std::string CompareFileText(wi::IwiRequest& request, bool noZip, bool onlyHeaders, bool isAddon);

// The settings key that holds "COMPARE_UTILITY": the edition's properties key + "\COMMON".
std::string CompareUtilityKey(Edition edition);
// The edition's stored compare program ("" when none); stores a chosen one (false when the store
// refused).
std::string ReadCompareUtility(Edition edition);
bool WriteCompareUtility(Edition edition, const std::string& program);

// The argument list that starts the compare program on two files.
std::vector<std::string> CompareArgv(const std::string& program, const std::string& file1, const std::string& file2);

// Compare programs found on this system (meld, kompare, kdiff3, diffuse, ...), as full paths, for the
// choose dialog to suggest.
std::vector<std::string> InstalledComparePrograms();

// The two files of the last compare; removed by the next Write and when the object goes.
class CompareFiles {
 public:
  CompareFiles() = default;
  ~CompareFiles();
  CompareFiles(const CompareFiles&) = delete;
  CompareFiles& operator=(const CompareFiles&) = delete;

  // Removes the files of the last compare, then writes the two texts into new private ".txt" files;
  // their paths.
  std::pair<std::string, std::string> Write(std::string_view text1, std::string_view text2);
  // Removes the files of the last compare.
  void Remove() noexcept;
  const std::vector<std::string>& Files() const { return files_; }

 private:
  std::vector<std::string> files_;
};

// ---- Cache and cookies --------------------------------------------------------------------------

inline constexpr std::string_view kWinInetOnlySuffix = " (WinInet Only)";  // verbatim
inline constexpr std::string_view kCacheClearedTip = "%d cache files had been cleared.";  // verbatim
inline constexpr std::string_view kCookiesClearedTip = "%d persistent cookies had been cleared.";  // verbatim
inline constexpr std::string_view kRequestListEmptyTip = "  The request list is empty  ";  // verbatim
inline constexpr std::string_view kNoURLSelectedTip = " No URL is selected";  // verbatim
inline constexpr std::string_view kClearingTip = "  Clearing  ";  // verbatim

// The cache and cookie tools work in the edition (the add-on, over its own HTTP layer's cache).
bool CacheToolsAvailable(bool isAddon);

// For each request: its after-request cache snapshot (the request's URL when the snapshot has none)
// deleted from the cache; the number of entries deleted.
int32_t DeleteCacheEntries(const std::vector<Ref<wi::IwiRequest>>& requests);

// A cookie entry's key (host and path, as wi::CookieCacheKey gives it) applies to the URL: the URL's
// host is the key's host or ends with "." + it, and the URL's path starts with the key's path.
bool CookieKeyMatches(std::string_view key, std::string_view url);

// Removes the persistent cookies that apply to the requests' URLs from the cookie cache (the
// browser's, enumerated now, when cookieCache is null): each entry once. With onlyNewer an entry last
// used more than 0.01 day (14.4 minutes) before a request started is kept for that request. The
// number removed.
int32_t ClearPersistentCookies(const std::vector<Ref<wi::IwiRequest>>& requests, vx::IIntfMap* cookieCache,
                               bool onlyNewer);

// Ends the in-memory cookie session of the HTTP layer behind the process's URL cache (in the add-on,
// the layer its browser loads pages through). Nothing in the stand-alone program: no browser session
// of another process can be ended from outside, and code is never run inside another process.
void ClearInMemoryCookies();

}  // namespace cv
