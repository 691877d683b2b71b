/*
 * Unit tests for the URL-cache model: the null cache answers nothing and refuses deletes, and the
 * memory cache keeps entries in insertion order keyed by exact URL. The memory cache also lets a
 * visitor delete during enumeration and counts a local file only while some entry names it. The
 * process-wide cache is a null cache until one is installed with SetUrlCache. Tests build entries
 * with Entry and read enumeration order through Urls.
 */
#include "plat/UrlCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using plat::UrlCacheEntry;

// The error every DeleteEntry of a URL without an entry is expected to answer, for the null and
// the memory cache alike.
const std::error_code kNotFound = std::make_error_code(std::errc::no_such_file_or_directory);

// Builds an entry from only the fields most tests compare; every other field keeps its default.
UrlCacheEntry Entry(std::string url, std::string localFile = {}, uint32_t type = 0) {
  UrlCacheEntry e;
  e.SourceUrlName = std::move(url);
  e.LocalFileName = std::move(localFile);
  e.EntryType = type;
  return e;
}

// Collects the source URLs in the order EnumerateEntries visits them, so tests can compare order
// as well as content.
std::vector<std::string> Urls(plat::IUrlCache& cache) {
  std::vector<std::string> urls;
  cache.EnumerateEntries([&](const UrlCacheEntry& e) { urls.push_back(e.SourceUrlName); });
  return urls;
}

TEST(UrlCache, NullCacheIsEmptyAndDeletesNothing) {
  plat::NullUrlCache cache;
  EXPECT_FALSE(cache.GetEntry("http://example.com/"));
  EXPECT_EQ(cache.DeleteEntry("http://example.com/"), kNotFound);
  EXPECT_TRUE(Urls(cache).empty());
  EXPECT_FALSE(cache.LocalFileExists("/tmp"));
}

TEST(UrlCache, MemoryCacheReturnsEveryFieldOfAnEntry) {
  UrlCacheEntry e = Entry("http://example.com/a.gif", "cache/A1B2/a[1].gif", 0x1);
  e.UseCount = 2;
  e.HitRate = 3;
  // Above 32 bits, so a size kept in one 32-bit word would lose the high part and fail the
  // comparison below.
  e.Size = 0x1'0000'0005;
  e.LastModifiedTime = 11;
  e.ExpireTime = 12;
  e.LastAccessTime = 13;
  e.LastSyncTime = 14;
  // The explicit length 23 keeps the embedded NUL and the bytes after it; a header stored as a C
  // string would lose the tail and fail the comparison.
  e.HeaderInfo = std::string("HTTP/1.1 200 OK\r\n\0tail", 23);
  e.FileExtension = "gif";
  e.ExemptDelta = 7;
  plat::MemoryUrlCache cache;
  cache.Put(e);
  EXPECT_EQ(cache.GetEntry("http://example.com/a.gif"), e);
  EXPECT_FALSE(cache.GetEntry("http://example.com/A.GIF"));  // URLs match exactly
}

TEST(UrlCache, MemoryCacheKeepsOrderAndReplacesByUrl) {
  plat::MemoryUrlCache cache;
  cache.Put(Entry("u1"));
  cache.Put(Entry("u2"));
  cache.Put(Entry("u3"));
  // Replacing u2 must keep its place between u1 and u3 rather than move it to the end.
  cache.Put(Entry("u2", "", plat::kCookieCacheEntry));
  EXPECT_EQ(Urls(cache), (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(cache.GetEntry("u2")->EntryType, plat::kCookieCacheEntry);

  EXPECT_EQ(cache.DeleteEntry("u2"), std::error_code());
  EXPECT_EQ(cache.DeleteEntry("u2"), kNotFound);
  EXPECT_FALSE(cache.GetEntry("u2"));
  EXPECT_EQ(cache.Count(), 2u);
}

TEST(UrlCache, VisitorMayDeleteWhileEnumerating) {
  plat::MemoryUrlCache cache;
  for (const char* u : {"u1", "u2", "u3"}) cache.Put(Entry(u));
  std::vector<std::string> seen;
  cache.EnumerateEntries([&](const UrlCacheEntry& e) {
    seen.push_back(e.SourceUrlName);
    // A zero std::error_code converts to false, so EXPECT_FALSE checks that each delete succeeds
    // while the enumeration is still running.
    EXPECT_FALSE(cache.DeleteEntry(e.SourceUrlName));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(cache.Count(), 0u);
}

TEST(UrlCache, LocalFileExistsWhileAnEntryNamesIt) {
  plat::MemoryUrlCache cache;
  cache.Put(Entry("u1", "shared.bin"));
  cache.Put(Entry("u2", "shared.bin"));
  cache.Put(Entry("u3"));
  EXPECT_FALSE(cache.LocalFileExists(""));
  EXPECT_TRUE(cache.LocalFileExists("shared.bin"));
  ASSERT_FALSE(cache.DeleteEntry("u1"));
  EXPECT_TRUE(cache.LocalFileExists("shared.bin"));  // still named by u2
  ASSERT_FALSE(cache.DeleteEntry("u2"));
  EXPECT_FALSE(cache.LocalFileExists("shared.bin"));
}

TEST(UrlCache, DeletingNeverTouchesAFileAnEntryNames) {
  namespace fs = std::filesystem;
  // The process id keeps the file name distinct between test processes running at once.
  const fs::path file = fs::temp_directory_path() / ("urlcache_test_" + std::to_string(::getpid()));
  std::ofstream(file) << "keep";
  plat::MemoryUrlCache cache;
  cache.Put(Entry("http://example.com/", file.string()));
  ASSERT_FALSE(cache.DeleteEntry("http://example.com/"));
  EXPECT_FALSE(cache.LocalFileExists(file.string()));
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);
}

TEST(UrlCache, ProcessCacheIsNullUntilSet) {
  const auto memory = std::make_shared<plat::MemoryUrlCache>();
  memory->Put(Entry("u1"));
  EXPECT_FALSE(plat::CurrentUrlCache()->GetEntry("u1"));

  const auto before = plat::SetUrlCache(memory);
  EXPECT_EQ(plat::CurrentUrlCache(), memory);
  EXPECT_TRUE(plat::CurrentUrlCache()->GetEntry("u1"));

  // Installing nullptr answers the cache it replaces and leaves a null cache in place, never a
  // null pointer, as the checks below show.
  EXPECT_EQ(plat::SetUrlCache(nullptr), memory);
  const auto null = plat::CurrentUrlCache();
  ASSERT_NE(null, nullptr);
  EXPECT_FALSE(null->GetEntry("u1"));
  EXPECT_EQ(null->DeleteEntry("u1"), kNotFound);
  EXPECT_TRUE(Urls(*null).empty());
  EXPECT_EQ(null->EndSession(), std::make_error_code(std::errc::not_supported)) << "no layer behind it";
  // The memory cache answers success and counts the call, unlike the null cache above.
  EXPECT_FALSE(memory->EndSession());
  EXPECT_EQ(memory->SessionsEnded(), 1u);
  EXPECT_TRUE(memory->GetEntry("u1")) << "entries outlive the session";

  // Restores whatever cache was installed before the test, so later tests see the process state
  // unchanged.
  plat::SetUrlCache(before);
}

}  // namespace
