// Compare files, the compare program's arguments, and the cookie and cache tools.
#include "cv/CompareTools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/Settings.h"
#include "plat/UrlCache.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"
#include "ScopedEdition.h"
#include "vx/HashMap.h"
#include "vx/StringList.h"
#include "wi/CacheInfo.h"
#include "wi/Request.h"

namespace {

using namespace cv;

// Builds one finished exchange with both raw socket texts and their sizes. The request headers are
// set inside a RequestUpdate scope, which ends before the stage is set to closed.
Ref<wi::IwiRequest> Exchange() {
  auto r = wi::NewRequest(true);
  r->SetURL("http://a.test/x");
  const std::string sent = "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n";
  const std::string received = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
  r->AppendSocketSend(sent);
  r->AppendSocketRecv(received);
  r->SetSocket_SendSize(static_cast<uint32_t>(sent.size()));
  r->SetSocket_RecvSize(static_cast<uint32_t>(received.size()));
  {
    wi::RequestUpdate update(r.get());
    r->GetRequestHeaders()->SetTextStr("GET /x HTTP/1.1\r\nHost: a.test\r\n");
  }
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  return r;
}

TEST(CompareTest, FileTexts) {
  auto r = Exchange();
  // The three flags change which parts appear and which separators go between them. The expected
  // strings show the exact layout for headers only, for the whole exchange, and with noZip.
  EXPECT_EQ(CompareFileText(*r, false, /*onlyHeaders=*/true, false),
            "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n");
  EXPECT_EQ(CompareFileText(*r, false, false, /*isAddon=*/false),
            "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n\r\n\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_EQ(CompareFileText(*r, /*noZip=*/true, false, false),
            "GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n\r\n\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\nhi");
}

// Compare files are created with mode 0600 and a .txt suffix. Each new Write deletes the previous
// pair, and destroying CompareFiles deletes the last pair.
TEST(CompareTest, PrivateFilesRemovedAtTheNextCompareAndAtTheEnd) {
  std::vector<std::string> first;
  {
    CompareFiles files;
    const auto [a, b] = files.Write("one", "two");
    first = {a, b};
    for (const std::string& f : first) {
      struct stat st {};
      ASSERT_EQ(::stat(f.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_TRUE(f.ends_with(".txt"));
    }
    std::ifstream in(a);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "one");
    // After this second Write only c and d should exist; first then tracks them for the check
    // after the scope ends.
    const auto [c, d] = files.Write("three", "four");
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_FALSE(std::filesystem::exists(b));
    first = {c, d};
  }
  EXPECT_FALSE(std::filesystem::exists(first[0]));
  EXPECT_FALSE(std::filesystem::exists(first[1]));
}

TEST(CompareTest, ProgramGetsThreeArgumentsEvenWithBlanks) {
  // The paths with blanks stay whole: the argv is the program plus exactly two file arguments,
  // with no splitting on spaces.
  const auto argv = CompareArgv("/opt/My Tools/meld", "/tmp/a b/1.txt", "/tmp/a b/2 .txt");
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[1], "/tmp/a b/1.txt");
  EXPECT_EQ(argv[2], "/tmp/a b/2 .txt");
}

TEST(CookieTest, KeysMatchHostSuffixOnALabelBoundaryAndPathPrefix) {
  struct Row {
    const char* key;
    const char* url;
    bool match;
    const char* why;
  };
  // A key matches when the URL's host equals the key's host or ends with it after a dot. Its path
  // must begin with the key's path at a segment boundary. Case, user info, port and the query do
  // not affect the result.
  const Row rows[] = {
      {"a.com", "http://a.com/x", true, "host alone"},
      {"a.com", "https://www.a.com/x", true, "sub-domain"},
      {"a.com", "http://evil-a.com/", false, "not a label boundary"},
      {"a.com", "http://x.com/?r=a.com/", false, "host in the query"},
      {"a.com/app", "http://a.com/app/page", true, "path prefix"},
      {"a.com/app", "http://a.com/apple", false, "path segment boundary"},
      {"a.com/app", "http://a.com/other", false, "other path"},
      {"A.COM", "http://user@a.com:8080/", true, "case, user and port"},
  };
  for (const Row& r : rows) EXPECT_EQ(CookieKeyMatches(r.key, r.url), r.match) << r.why;
}

TEST(CookieTest, EachEntryRemovedOnceAndOnlyNewerKeepsOldOnes) {
  auto cache = std::make_shared<plat::MemoryUrlCache>();
  auto previous = plat::SetUrlCache(cache);
  auto entries = vx::NewIntfHashMap(vx::dupIgnore, vx::tsNotThreadSafe);
  // Only the order of the times matters: b.com's cookie was last used one unit before the requests
  // start.
  const double day = 40000;
  for (const auto& [key, lastAccess] : {std::pair{"a.com/", day}, std::pair{"b.com/", day - 1}}) {
    plat::UrlCacheEntry e;
    e.SourceUrlName = std::string("Cookie:user@") + key;
    e.EntryType = plat::kCookieCacheEntry;
    cache->Put(e);
    auto snapshot = wi::NewCacheInfo();
    snapshot->SetSourceUrlName(e.SourceUrlName);
    snapshot->SetLastAccessTime(vx::DateTime{lastAccess});
    // Snapshots are keyed by CookieCacheKey of the source name, the key ClearPersistentCookies
    // looks up.
    entries->Add(vx::Variant(wi::CookieCacheKey(e.SourceUrlName)), snapshot);
  }
  std::vector<Ref<wi::IwiRequest>> requests;
  for (const char* url : {"http://a.com/1", "http://www.a.com/2", "http://b.com/3"}) {
    auto r = wi::NewRequest(true);
    r->SetURL(url);
    r->SetTimeStart(vx::DateTime{day});
    requests.push_back(r);
  }
  // b.com's cookie was last used a day before the request: kept.
  EXPECT_EQ(ClearPersistentCookies(requests, entries.get(), /*onlyNewer=*/true), 1);
  EXPECT_EQ(cache->Count(), 1u);
  // Without onlyNewer the call reports 2 and the cache ends empty.
  EXPECT_EQ(ClearPersistentCookies(requests, entries.get(), /*onlyNewer=*/false), 2);
  EXPECT_EQ(cache->Count(), 0u);
  plat::SetUrlCache(previous);
}

TEST(CacheTest, DeleteUsesTheRequestURLWhenTheSnapshotHasNone) {
  auto cache = std::make_shared<plat::MemoryUrlCache>();
  auto previous = plat::SetUrlCache(cache);
  plat::UrlCacheEntry e;
  e.SourceUrlName = "http://a.test/x";
  cache->Put(e);
  // Both requests carry the same URL, so the single cache entry is deleted and counted once.
  EXPECT_EQ(DeleteCacheEntries({Exchange(), Exchange()}), 1);
  EXPECT_EQ(cache->Count(), 0u);
  plat::SetUrlCache(previous);
}

}  // namespace

namespace {

TEST(CompareTest, ProgramIsKeptInTheCommonSection) {
  vxtest::TempDir dir;
  // The settings folder variable points at the temporary directory, so the test writes no real
  // user settings.
  vxtest::ScopedEnv env(plat::kSettingsFolderVariable, dir.Path().c_str());
  EXPECT_EQ(ReadCompareUtility(Edition::StandAlone), "");
  ASSERT_TRUE(WriteCompareUtility(Edition::StandAlone, "/usr/bin/meld"));
  EXPECT_EQ(ReadCompareUtility(Edition::StandAlone), "/usr/bin/meld");
  // Each edition reads its own section, so the add-on edition sees nothing of the stand-alone
  // value.
  EXPECT_EQ(ReadCompareUtility(Edition::AddOn), "") << "each edition keeps its own";
  // Reading the raw store at the COMMON section path shows where the value is actually written.
  EXPECT_EQ(plat::SettingsStore().ReadString("Software\\KestrovaSoft\\OmbrixStd\\3.x\\Properties\\COMMON",
                                             "COMPARE_UTILITY"),
            "/usr/bin/meld");
}

}  // namespace
