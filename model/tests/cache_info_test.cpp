#include <gtest/gtest.h>
#include <time.h>

#include <memory>

#include "vx/HashMap.h"
#include "vx/MemStreams.h"
#include "vx/PropertyBag.h"
#include "vxtest/ScopedEnv.h"
#include "wi/CacheInfo.h"

using namespace vx;
using namespace wi;

namespace {

// Swaps an in-memory URL cache in for one test.
class CacheInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = plat::SetUrlCache(cache_); }
  void TearDown() override { plat::SetUrlCache(previous_); }
  std::shared_ptr<plat::MemoryUrlCache> cache_ = std::make_shared<plat::MemoryUrlCache>();
  std::shared_ptr<plat::IUrlCache> previous_;
};

plat::UrlCacheEntry SampleEntry() {
  plat::UrlCacheEntry e;
  e.SourceUrlName = "http://example.test/a.css";
  e.LocalFileName = "cache/a[1].css";
  e.EntryType = 0x41;
  e.UseCount = 2;
  e.HitRate = 3;
  e.Size = 0x100000005ull;                     // only the low 32 bits are kept
  e.LastModifiedTime = 116444736000000000ull;  // 1970-01-01 00:00:00 UTC
  e.HeaderInfo = std::string("HTTP/1.1 200 OK\r\n\r\n\0junk", 25);
  e.FileExtension = "css";
  e.ExemptDelta = 9;
  return e;
}

TEST_F(CacheInfoTest, HitCopiesEveryFieldAndMissKeepsTheUrl) {
  cache_->Put(SampleEntry());
  auto s = NewCacheInfo();
  s->SetDeleted(true);
  ASSERT_TRUE(LookupCacheEntry("http://example.test/a.css", s.get()));
  EXPECT_TRUE(s->GetURLInCache());
  EXPECT_FALSE(s->GetDeleted());
  EXPECT_EQ(s->GetLocalFileName(), "cache/a[1].css");
  EXPECT_EQ(s->GetEntryType(), 0x41u);
  EXPECT_EQ(s->GetUseCount(), 2u);
  EXPECT_EQ(s->GetHitRate(), 3u);
  EXPECT_EQ(s->GetFileSize(), 5u);
  EXPECT_EQ(s->GetHeaderInfo(), "HTTP/1.1 200 OK\r\n\r\n");  // up to the first zero byte
  EXPECT_EQ(s->GetFileExtension(), "css");
  EXPECT_EQ(s->GetExemptDelta(), 9u);
  EXPECT_NE(s->GetLastModifiedTime().Days, 0.0);

  EXPECT_FALSE(LookupCacheEntry("http://example.test/missing", s.get()));
  EXPECT_FALSE(s->GetURLInCache());
  EXPECT_EQ(s->GetSourceUrlName(), "http://example.test/missing");
  EXPECT_EQ(s->GetLocalFileName(), "");
  EXPECT_EQ(s->GetEntryType(), 0u);
  // Refresh looks the same URL up again: now it is there.
  auto e = SampleEntry();
  e.SourceUrlName = "http://example.test/missing";
  cache_->Put(e);
  s->Refresh();
  EXPECT_TRUE(s->GetURLInCache());
}

TEST_F(CacheInfoTest, DeleteAssignAndClear) {
  cache_->Put(SampleEntry());
  auto s = NewCacheInfoFromEntry(SampleEntry());
  EXPECT_FALSE(s->GetURLInCache());  // not touched by the copy
  EXPECT_TRUE(s->DeleteEntry());
  EXPECT_TRUE(s->GetDeleted());
  EXPECT_FALSE(s->DeleteEntry());  // already gone
  auto copy = NewCacheInfo();
  copy->Assign(s.get());
  EXPECT_EQ(copy->GetSourceUrlName(), s->GetSourceUrlName());
  EXPECT_FALSE(copy->GetDeleted());  // Deleted is not copied
  s->Clear();
  EXPECT_FALSE(s->GetDeleted());
  EXPECT_EQ(s->GetSourceUrlName(), "");
  s->SetSourceUrlName("http://nowhere.test/");
  EXPECT_NO_THROW(s->RemoveFromCache());  // a failure is only traced
}

TEST_F(CacheInfoTest, CookieEntriesByTheirTypeBitLaterDuplicatesWin) {
  auto cookie = [](const char* url, uint32_t hits) {
    plat::UrlCacheEntry e;
    e.SourceUrlName = url;
    e.EntryType = plat::kCookieCacheEntry | 1;
    e.HitRate = hits;
    return e;
  };
  cache_->Put(cookie("Cookie:ann@a.test/", 1));
  cache_->Put(SampleEntry());  // not a cookie entry
  cache_->Put(cookie("Cookie:bob@b.test/x/", 2));
  cache_->Put(cookie("Cookie:carl@a.test/", 3));  // same key as the first
  auto entries = GetCookieCacheEntries();
  EXPECT_EQ(entries->GetCount(), 2);
  auto a = Query<IwiCacheInfo>(entries->Lookup(Variant("a.test")));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetHitRate(), 3u);
  EXPECT_TRUE(entries->Lookup(Variant("b.test/x")));
  plat::SetUrlCache(nullptr);  // the null cache has no entries
  EXPECT_EQ(GetCookieCacheEntries()->GetCount(), 0);
  plat::SetUrlCache(cache_);
}

TEST(CacheInfo, CookieKeysAndFileTimes) {
  struct Row {
    const char* url;
    const char* key;
  };
  const Row rows[] = {
      {"Cookie:user@www.example.test/path/", "www.example.test/path"},
      {"no-at-sign/", "no-at-sign"},
      {"a@b@c//", "b@c/"},
      {"", ""},
      {"x@/", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(CookieCacheKey(r.url), r.key) << r.url;
  EXPECT_EQ(CookieCacheKey("@" + std::string(300, 'h')).size(), 260u);
  EXPECT_EQ(CacheFileTimeToDateTime(0x8000000000000000ull).Days, 0.0);
}

// File times are UTC and convert to local time: east of Greenwich is later in the day.
TEST(CacheInfo, FileTimesConvertToLocalTime) {
  double days = 0;
  {
    const vxtest::ScopedEnv tz("TZ", "UTC-3");  // POSIX sign: three hours east of UTC
    tzset();
    days = CacheFileTimeToDateTime(116444736000000000ull + 5000000).Days;  // 1970-01-01 00:00:00.5 UTC
  }
  tzset();
  EXPECT_NEAR(days, 25569.0 + (3 * 3600 + 0.5) / 86400.0, 1e-9);
}

TEST(CacheInfo, RecordRoundTripAndReadInPlaceOnly) {
  auto s = NewCacheInfoFromEntry(SampleEntry());
  s->SetURLInCache(true);
  s->SetDeleted(true);
  s->SetExpireTime(DateTime{45000.25});
  auto mem = NewMemStream();
  auto w = NewTypedOutputStream(mem);
  w->WriteObject(GetPersist(s.get()).get());
  mem->SetPosition(0);
  auto r = NewTypedInputStream(mem);
  auto back = NewCacheInfo();
  back->SetDeleted(true);  // reading resets it
  auto read = r->ReadObjectInto(GetPersist(back.get()).get());
  EXPECT_EQ(read.get(), GetPersist(back.get()).get());  // read into the existing snapshot
  EXPECT_EQ(back->GetSourceUrlName(), s->GetSourceUrlName());
  EXPECT_EQ(back->GetHeaderInfo(), s->GetHeaderInfo());
  EXPECT_EQ(back->GetFileSize(), 5u);
  EXPECT_EQ(back->GetExpireTime().Days, 45000.25);
  EXPECT_EQ(back->GetLastModifiedTime().Days, s->GetLastModifiedTime().Days);
  EXPECT_TRUE(back->GetURLInCache());
  EXPECT_FALSE(back->GetDeleted());
  // No factory: a snapshot cannot be made from a stream on its own.
  mem->SetPosition(0);
  EXPECT_THROW(NewTypedInputStream(mem)->ReadObject(), EvxTypedStream);
}

}  // namespace
