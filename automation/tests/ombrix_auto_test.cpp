// The capture automation object through late binding, as a script calls it.
#include <filesystem>
#include <fstream>

#include "OmbrixFixture.h"
#include "vxtest/TempDir.h"

namespace {

using namespace oatest;
namespace fs = std::filesystem;

TEST(SaveLogFormat, MapTable) {
  struct Case {
    int32_t automation;
    uint8_t view;
  } cases[] = {{6, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {7, 8}, {-1, 0}, {8, 9}, {255, 0}};
  // Codes 0 to 5 map one higher (0 to 1, 5 to 6); 6, -1 and 255 map to 0; 7 and 8 map to 8 and 9.
  for (const Case& c : cases) EXPECT_EQ(oa::MapAutomationLogFormat(c.automation), c.view) << c.automation;
}

TEST(DeleteUrlCacheKey, PrefixTable) {
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"example.test/a", "http://example.test/a"},
      {"HtTp://Up.test/x", "HtTp://Up.test/x"},
      {"https://s.test/", "https://s.test/"},
      {"abcd", "abcd"},
      {"abcde", "http://abcde"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(oa::UrlCacheDeleteKey(c.url), c.key) << c.url;
}

class OmbrixAuto : public OmbrixTest {
 protected:
  // Builds a cache entry with only its source URL and entry type set, for seeding the fixture's
  // cache.
  static plat::UrlCacheEntry Entry(const char* url, uint32_t type = 0) {
    plat::UrlCacheEntry e;
    e.SourceUrlName = url;
    e.EntryType = type;
    return e;
  }
};

TEST_F(OmbrixAuto, SaveLogWritesTheMappedFormatAndRefusesUnknownCodes) {
  vxtest::TempDir dir;
  Capture({.url = "http://example.test/page"});
  Flush();
  struct Case {
    int32_t format;
    const char* name;
    bool file;
  } cases[] = {{6, "native.oxlog", true}, {-1, "minus.oxlog", true}, {0, "full.xml", true}, {2, "urls.txt", true}};
  // 6 and -1 both write the native log, 0 and 2 other formats; each call must succeed and leave a
  // regular file at its path.
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    auto r = Do(Ombrix(), u"SaveLog", {vx::Variant(vx::Utf8ToWide(path)), vx::Variant(c.format)});
    EXPECT_TRUE(r.Ok()) << c.format << " " << vx::WideToUtf8(r.description);
    EXPECT_TRUE(fs::is_regular_file(path)) << c.format;
  }
  // The native log of 6 and -1 are the same format.
  std::ifstream a(dir.File("native.oxlog"), std::ios::binary), b(dir.File("minus.oxlog"), std::ios::binary);
  // Only the first 16 bytes are compared, so the two native logs must agree in their opening bytes
  // while later bytes may differ.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}).substr(0, 16),
            std::string(std::istreambuf_iterator<char>(b), {}).substr(0, 16));
  // 7: the bodies go into the named folder.
  const std::string folder = dir.File("bodies");
  // Format 7 takes a folder name and must leave a directory there.
  EXPECT_TRUE(Do(Ombrix(), u"SaveLog", {vx::Variant(vx::Utf8ToWide(folder)), vx::Variant(7)}).Ok());
  EXPECT_TRUE(fs::is_directory(folder));
  // 8 is no format of the view: a failure, nothing written.
  const std::string none = dir.File("none.out");
  auto r = Do(Ombrix(), u"SaveLog", {vx::Variant(vx::Utf8ToWide(none)), vx::Variant(8)});
  EXPECT_EQ(r.hr, plat::E_INVALIDARG);
  EXPECT_EQ(r.description, u"Format 8 is invalid");
  EXPECT_FALSE(fs::exists(none));
}

TEST_F(OmbrixAuto, BlankFileNamesFailWithThePathMessage) {
  for (const char16_t* method : {u"OpenLog", u"LoadFilter"})
    for (const char16_t* name : {u"", u"   "}) {
      auto r = Do(Ombrix(), method, {vx::Variant(std::u16string(name))});
      EXPECT_FALSE(r.Ok());
      EXPECT_EQ(r.description, u"QVStringUtil.PathIsRelative: the empty string is not a valid path");
    }
  auto r = Do(Ombrix(), u"SaveLog", {vx::Variant(std::u16string(u" ")), vx::Variant(6)});
  EXPECT_EQ(r.description, u"QVStringUtil.PathIsRelative: the empty string is not a valid path");
}

TEST_F(OmbrixAuto, OpenLogReadsWhatSaveLogWrote) {
  vxtest::TempDir dir;
  Capture({.url = "http://example.test/1"});
  Capture({.url = "http://example.test/2"});
  Flush();
  const std::u16string file = vx::Utf8ToWide(dir.File("two.oxlog"));
  // Saving as 6, clearing, then opening the same file must bring back both captured requests.
  ASSERT_TRUE(Do(Ombrix(), u"SaveLog", {vx::Variant(file), vx::Variant(6)}).Ok());
  ASSERT_TRUE(Do(Ombrix(), u"Clear").Ok());
  EXPECT_EQ(Int(LogDispatch().get(), u"Count"), 0);
  ASSERT_TRUE(Do(Ombrix(), u"OpenLog", {vx::Variant(file)}).Ok());
  EXPECT_EQ(Int(LogDispatch().get(), u"Count"), 2);
  auto missing = Do(Ombrix(), u"OpenLog", {vx::Variant(vx::Utf8ToWide(dir.File("missing.oxlog")))});
  EXPECT_FALSE(missing.Ok());
}

TEST_F(OmbrixAuto, DeleteUrlCacheEntryAgainstACacheWithKnownEntries) {
  for (const char* url : {"http://example.test/a", "http://host.test/b/", "HtTp://Up.test/x", "abcd"})
    cache_->Put(Entry(url));
  struct Case {
    const char16_t* url;
    bool deleted;
  } cases[] = {
      {u"example.test/a", true},     // "http://" in front
      {u"host.test/b", true},        // then with "/" appended
      {u"HtTp://Up.test/x", true},   // a scheme in any letter case: no prefix
      {u"abcd", true},               // four characters: unchanged
      {u"example.test/a", false},    // gone now
      {u"nothing.test/", false},
  };
  for (const Case& c : cases) {
    auto r = Do(Ombrix(), u"DeleteUrlCacheEntry", {vx::Variant(std::u16string(c.url))});
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(vx::VarToBool(r.value), c.deleted) << vx::WideToUtf8(c.url);
  }
  EXPECT_EQ(cache_->Count(), 0u);
}

TEST_F(OmbrixAuto, ClearPersistentCookiesDeletesTheCookiesOfTheUrl) {
  for (const char* url : {"Cookie:user@example.test/", "Cookie:user@other.test/"})
    cache_->Put(Entry(url, plat::kCookieCacheEntry));
  auto r = Do(Ombrix(), u"ClearPersistentCookies", {vx::Variant(std::u16string(u"http://www.example.test/x"))});
  ASSERT_TRUE(r.Ok()) << vx::WideToUtf8(r.description);
  EXPECT_EQ(vx::VarToInt32(r.value), 1);
  EXPECT_EQ(cache_->Count(), 1u);
}

TEST_F(OmbrixAuto, ClearInMemoryCookiesEndsTheSessionOfTheCachesLayer) {
  ASSERT_TRUE(Do(Ombrix(), u"ClearInMemoryCookies").Ok());
  // ClearInMemoryCookies must end the cache layer's session exactly once.
  EXPECT_EQ(cache_->SessionsEnded(), 1u);
}

TEST_F(OmbrixAuto, StartOnAPausedViewReleasesThePauseAndCaptures) {
  ASSERT_TRUE(Do(Ombrix(), u"Pause").Ok());
  EXPECT_TRUE(Bool(Ombrix(), u"IsPaused"));
  // Start both lifts the pause and starts capturing, as the following checks show.
  ASSERT_TRUE(Do(Ombrix(), u"Start").Ok());
  EXPECT_TRUE(Bool(Ombrix(), u"IsLogging"));
  EXPECT_FALSE(Bool(Ombrix(), u"IsPaused"));
  EXPECT_TRUE(manager_.IsCapturing());
  ASSERT_TRUE(Do(Ombrix(), u"Stop").Ok());
  EXPECT_FALSE(manager_.IsCapturing());
  EXPECT_FALSE(Bool(Ombrix(), u"IsLogging"));
}

TEST_F(OmbrixAuto, PauseFlushesFirstThenIsLoggingIsFalseWhileStartStaysDown) {
  ASSERT_TRUE(Do(Ombrix(), u"Start").Ok());
  Capture();
  // Pause flushes the queued capture into the grid before pausing, so RequestCount is 1 here.
  ASSERT_TRUE(Do(Ombrix(), u"Pause").Ok());
  EXPECT_EQ(view_.Engine().RequestCount(), 1) << "what was queued reached the grid";
  EXPECT_FALSE(Bool(Ombrix(), u"IsLogging"));
  // The pause leaves the stop control up.
  EXPECT_FALSE(view_.StopDown());
  Capture();
  Flush();
  EXPECT_EQ(view_.Engine().RequestCount(), 1) << "a paused view takes nothing";
  ASSERT_TRUE(Do(Ombrix(), u"Resume").Ok());
  EXPECT_TRUE(Bool(Ombrix(), u"IsLogging"));
}

TEST_F(OmbrixAuto, MaxEntriesLimitsEveryViewAndZeroLiftsIt) {
  // A second view core registered with the same manager shows that MaxEntries reaches every
  // registered view, not only the bound one.
  cv::test::FakeGrid otherGrid;
  cv::THttpViewCore other(otherGrid, manager_, store_.Setup());
  otherGrid.engine = &other.Engine();
  other.SetCaptureButtons(true);
  manager_.RegisterView(&other);
  ASSERT_TRUE(Put(Ombrix(), u"MaxEntries", vx::Variant(3)).Ok());
  EXPECT_EQ(Int(Ombrix(), u"MaxEntries"), 3);
  // Five requests go to every view through the manager; with the limit at 3 each view keeps 3
  // rows.
  for (int i = 0; i < 5; ++i) {
    auto r = store_.Add();
    auto n = wi::NewNotify();
    n->SetRequestGUID(r->GetObjGUID());
    manager_.NotifyAll_RECEIVED(n);
  }
  view_.OnFlushTimer();
  other.OnFlushTimer();
  EXPECT_EQ(view_.Engine().RequestCount(), 3);
  EXPECT_EQ(other.Engine().RequestCount(), 3);
  ASSERT_TRUE(Put(Ombrix(), u"MaxEntries", vx::Variant(0)).Ok());
  for (int i = 0; i < 5; ++i) Capture();
  view_.OnFlushTimer();
  // With 0 lifting the limit, five new captures add to the three kept rows: 3 + 5 = 8.
  EXPECT_EQ(view_.Engine().RequestCount(), 8);
  // other is a local, so it is unregistered before it goes out of scope.
  manager_.UnregisterView(&other);
}

TEST_F(OmbrixAuto, LoadFilterIsFilteredAndClearFilter) {
  vxtest::TempDir dir;
  Capture({.url = "http://example.test/keep"});
  Capture({.url = "http://example.test/drop"});
  Flush();
  cv::SaveFilterFile(dir.File("keep.flt"), UrlLikeFilter("%keep%"));
  EXPECT_FALSE(Bool(Ombrix(), u"IsFiltered"));
  ASSERT_TRUE(Do(Ombrix(), u"LoadFilter", {vx::Variant(vx::Utf8ToWide(dir.File("keep.flt")))}).Ok());
  EXPECT_TRUE(Bool(Ombrix(), u"IsFiltered"));
  auto log = LogDispatch();
  // Count still counts both requests; FilteredCount follows the loaded filter.
  EXPECT_EQ(Int(log.get(), u"Count"), 2);
  EXPECT_EQ(Int(log.get(), u"FilteredCount"), 1);
  ASSERT_TRUE(Do(Ombrix(), u"ClearFilter").Ok());
  EXPECT_FALSE(Bool(Ombrix(), u"IsFiltered"));
  EXPECT_EQ(Int(log.get(), u"FilteredCount"), 2);
  // Loading a filter file that does not exist fails.
  EXPECT_FALSE(Do(Ombrix(), u"LoadFilter", {vx::Variant(vx::Utf8ToWide(dir.File("none.flt")))}).Ok());
}

TEST_F(OmbrixAuto, LogIsMadeOnceAndTheSameRequestGivesTheSameEntry) {
  Capture();
  Flush();
  auto log1 = LogDispatch();
  auto log2 = LogDispatch();
  // LogDispatch returns one log object each time, and Item(0) twice returns one entry, so one
  // entry is cached.
  EXPECT_EQ(log1.get(), log2.get());
  auto e1 = Obj(log1.get(), u"Item", {vx::Variant(0)});
  auto e2 = Obj(log1.get(), u"Item", {vx::Variant(0)});
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1.get(), e2.get());
  EXPECT_EQ(ombrix_->CachedEntryCount(), 1u);
}

TEST_F(OmbrixAuto, AnUnboundObjectFailsItsViewMethods) {
  auto lone = oa::CreateOmbrixAuto();
  plat::IDispatch* d = static_cast<oa::IOmbrix*>(lone.get());
  // Without BindView each view method returns E_UNEXPECTED, while Log still works.
  for (const char16_t* m : {u"Stop", u"Clear", u"Start", u"Pause", u"Resume", u"ClearFilter"})
    EXPECT_EQ(Do(d, m).hr, plat::E_UNEXPECTED) << vx::WideToUtf8(m);
  EXPECT_EQ(Get(d, u"IsLogging").hr, plat::E_UNEXPECTED);
  EXPECT_TRUE(Obj(d, u"Log")) << "the log needs no view";
}

TEST_F(OmbrixAuto, ReleasingTheObjectTakesTheViewsEventsBackOnlyWhenTheyAreStillItsOwn) {
  EXPECT_TRUE(view_.OnNewRequest);
  auto second = oa::CreateOmbrixAuto();
  // Binding a second object to the same parts takes over the view's request handlers.
  second->BindView(&parts_);
  ombrix_ = nullptr;  // the first object goes: the second keeps the events
  EXPECT_TRUE(view_.OnNewRequest);
  EXPECT_TRUE(view_.OnUpdateRequest);
  // The second object owns the handlers, so releasing it clears them.
  second = nullptr;
  EXPECT_FALSE(view_.OnNewRequest);
  EXPECT_FALSE(view_.OnUpdateRequest);
}

}  // namespace
