#include <gtest/gtest.h>

#include "GridFixture.h"
#include <optional>

#include "cv/BlockArray.h"
#include "cv/GridEngine.h"

namespace {

using namespace cv;
using C = GridColumn;
using cv::test::StoreScope;

// Records the insertions an append reports.
class InsertLog : public IGridAppendObserver {
 public:
  void BeforeInsert(const GridGroup& parent, int32_t first, int32_t last) override {
    log.push_back((parent.level < 0 ? std::string("root") : parent.key) + " " + std::to_string(first) + "-" +
                  std::to_string(last));
  }
  void AfterInsert() override { log.back() += " done"; }
  std::vector<std::string> log;
};

class GridEngineTest : public ::testing::Test {
 protected:
  int32_t Add(const std::string& process, const std::string& verb = "GET", const std::string& url = "u") {
    auto r = store_.Add({.process = process, .url = url});
    r->SetOR_Verb(verb);
    if (!wi::ProcessInfoMgr()->FindByName(process)) wi::ProcessInfoMgr()->AddByName(process);
    return engine_.AddRecord(r);
  }
  // The seq numbers of a group's records.
  std::vector<int32_t> SeqNos(const GridGroup& g) {
    std::vector<int32_t> out;
    for (int32_t r : g.records) out.push_back(engine_.RequestAt(r)->GetSeqNO());
    return out;
  }

  StoreScope store_;
  GridEngine engine_;
};

TEST_F(GridEngineTest, GroupsOnTwoLevelsInFirstSeenProcessOrderAndKeepsExpansion) {
  Add("zeta[2]");
  Add("alpha[1]", "POST");
  Add("ZETA[2]", "POST");  // the same group: grouping ignores letter case
  Add("alpha[1]");
  engine_.SetGrouping({C::Process, C::Verb});
  engine_.Rebuild();
  const GridGroup& root = engine_.Root();
  ASSERT_EQ(root.groups.size(), 2u);
  EXPECT_EQ(root.groups[0]->key, "ZETA[2]");  // seen first
  const GridGroup& zeta = *root.groups[0];
  ASSERT_EQ(zeta.groups.size(), 2u);
  EXPECT_EQ(zeta.groups[0]->key, "GET");
  EXPECT_EQ(SeqNos(*zeta.groups[1]), std::vector<int32_t>{3});
  EXPECT_EQ(engine_.FirstShownRecord(), 0);
  EXPECT_EQ(engine_.FiguresOf(zeta).count, 2);
  EXPECT_EQ(engine_.GroupText(*zeta.groups[0]), "Method : GET (Count=1, Sent=0 B, Received=0 B)");
  EXPECT_EQ(engine_.GroupText(zeta).substr(0, 22), "00:00:00.000  zeta[2] ");  // the first row's name

  engine_.SetExpanded(zeta.groups[1]->path, true);
  engine_.SetSort(C::SeqNO, /*ascending=*/false);
  engine_.Rebuild();
  const GridGroup* post = engine_.FindGroup(engine_.Root().groups[0]->groups[1]->path);
  ASSERT_TRUE(post);
  EXPECT_TRUE(engine_.IsExpanded(post->path));
  EXPECT_EQ(SeqNos(*engine_.Root().groups[1]->groups[0]), std::vector<int32_t>{4});
  auto pos = engine_.PositionOf(2);
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->group, post);
  EXPECT_EQ(pos->row, 0);
}

TEST_F(GridEngineTest, AppendsAtTheEndOfGroupsOrRefuses) {
  engine_.SetGrouping({C::Process});
  Add("a[1]");
  engine_.Rebuild();
  InsertLog log;
  const int32_t a2 = Add("a[1]"), b1 = Add("b[2]"), a3 = Add("a[1]");
  const int32_t batch[] = {a2, b1, a3};
  ASSERT_TRUE(engine_.Append(batch, &log));
  EXPECT_EQ(log.log, (std::vector<std::string>{"root 1-1 done", "A[1] 1-2 done", "B[2] 0-0 done"}));
  EXPECT_EQ(engine_.ShownCount(), 4);
  EXPECT_EQ(engine_.PositionOf(a3)->row, 2);

  // Sorted by URL, a row that sorts before the group's last row needs a rebuild.
  engine_.SetSort(C::URL);
  engine_.Rebuild();
  const int32_t early = Add("a[1]", "GET", "a-url");
  log.log.clear();
  const int32_t one[] = {early};
  EXPECT_FALSE(engine_.Append(one, &log));
  EXPECT_TRUE(log.log.empty());
  EXPECT_FALSE(engine_.IsShown(early));
  engine_.Rebuild();
  EXPECT_EQ(engine_.PositionOf(early)->row, 0);
}

TEST_F(GridEngineTest, FiltersSortsAndClosesHoles) {
  const int32_t r0 = Add("p[1]", "GET", "http://b/");
  Add("p[1]", "GET", "http://A/");
  Add("p[1]", "GET", "http://c/");
  const int32_t r3 = Add("p[1]", "GET", "http://skip/");
  engine_.SetFilter(
      [](const GridEngine& e, int32_t record) { return e.Value(record, C::URL).text.find("skip") == std::string::npos; });
  engine_.SetSort(C::URL, /*ascending=*/false);
  engine_.Rebuild();
  EXPECT_EQ(SeqNos(engine_.Root()), (std::vector<int32_t>{3, 1, 2}));
  EXPECT_FALSE(engine_.IsShown(r3));
  EXPECT_TRUE(engine_.RemoveRecord(engine_.RequestAt(r0).get()));
  EXPECT_EQ(engine_.RequestCount(), 3);
  EXPECT_EQ(engine_.RecordCount(), 4);  // a hole until the rebuild
  engine_.Rebuild();
  EXPECT_EQ(engine_.RecordCount(), 3);
  EXPECT_EQ(engine_.RequestAt(engine_.RecordCount()), nullptr);  // one past the end
  EXPECT_EQ(engine_.RequestAt(-1), nullptr);
  EXPECT_EQ(SeqNos(engine_.Root()), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(engine_.Value(0, C::SeqNO).number, 2);  // cached keys moved with their records
  EXPECT_EQ(engine_.ShownRecords(), (std::vector<int32_t>{0, 1}));
}

TEST_F(GridEngineTest, TextsSortUpperCasedWithTiesInRecordOrder) {
  for (const char* url : {"x://a_", "x://ab", "x://AB", "x://a", "x://\xe9", "x://ABC"}) Add("p[1]", "GET", url);
  engine_.SetSort(C::URL);
  engine_.Rebuild();
  // "A" < "AB" = "ab" (record order) < "ABC" < "A_" ('_' sorts after the letters) < "\xC9"
  EXPECT_EQ(SeqNos(engine_.Root()), (std::vector<int32_t>{4, 2, 3, 6, 1, 5}));
  engine_.SetSort(C::URL, /*ascending=*/false);
  engine_.Rebuild();
  EXPECT_EQ(SeqNos(engine_.Root()), (std::vector<int32_t>{5, 1, 6, 2, 3, 4}));
}

TEST_F(GridEngineTest, DurationSortsByItsValue) {
  std::vector<int32_t> recs;
  for (double seconds : {0.4, 0.2, 1.1}) {
    const int32_t rec = Add("p[1]");
    auto r = engine_.RequestAt(rec);
    r->SetTimeStart(vx::DateTime{45000});
    r->SetTimeEnd(vx::DateTime{45000 + seconds / 86400});
    recs.push_back(rec);
  }
  Add("p[1]");  // no end: sorts first
  engine_.SetSort(C::Duration);
  engine_.Rebuild();
  EXPECT_EQ(SeqNos(engine_.Root()), (std::vector<int32_t>{4, 2, 1, 3}));
}

TEST_F(GridEngineTest, ProcessGroupsKeepFirstSeenOrderPastTenThousand) {
  // Names registered in an order their text does not sort in.
  for (int i = 0; i < 10002; ++i) wi::ProcessInfoMgr()->AddByName("p" + std::to_string(10002 - i));
  Add("p1");      // seen last (index 10001)
  Add("p10002");  // seen first (index 0)
  Add("p2");      // index 10000
  engine_.SetGrouping({C::Process});
  engine_.Rebuild();
  ASSERT_EQ(engine_.Root().groups.size(), 3u);
  EXPECT_EQ(engine_.Root().groups[0]->key, "P10002");
  EXPECT_EQ(engine_.Root().groups[1]->key, "P2");
  EXPECT_EQ(engine_.Root().groups[2]->key, "P1");
}

}  // namespace

namespace {

// Values read for a screenful are kept by record; once a pass reads a column for many records it
// moves to one slot per record. Either way a value follows its record when holes close, a changed
// request is read again, and a value handed out before the switch stays readable until the next
// rebuild.
TEST_F(GridEngineTest, CachedValuesFollowTheirRecordsAcrossTheSwitchToSlots) {
  constexpr int kCount = 5000;  // past the number of values a column keeps by record
  for (int i = 0; i < kCount; ++i) Add("p[1]", "GET", "http://h/" + std::to_string(i));
  const CellView first = engine_.Value(0, C::URL);
  for (int32_t r = 0; r < kCount; ++r) EXPECT_EQ(engine_.Value(r, C::URL).text, "http://h/" + std::to_string(r));
  EXPECT_EQ(first.text, "http://h/0");

  engine_.RequestAt(1)->SetURL("http://changed/");
  EXPECT_EQ(engine_.Value(1, C::URL).text, "http://changed/");

  const std::string guid(engine_.Value(4000, C::GUID).text);  // a column read for one record only
  EXPECT_EQ(guid, engine_.RequestAt(4000)->GetObjGUID());
  EXPECT_TRUE(engine_.RemoveRecord(engine_.RequestAt(2).get()));
  engine_.Rebuild();
  EXPECT_EQ(engine_.Value(2, C::URL).text, "http://h/3");
  EXPECT_EQ(engine_.Value(3999, C::GUID).text, guid);
  EXPECT_EQ(engine_.Value(kCount - 2, C::URL).text, "http://h/" + std::to_string(kCount - 1));
}

}  // namespace

namespace {

// An ungrouped grid appends on its flat path: the rows it shows, their order and the filter's choice
// match a rebuild of the same records, and a batch it takes is one insertion at the end of the root.
TEST_F(GridEngineTest, FlatAppendShowsWhatARebuildShows) {
  struct Case {
    const char* name;
    std::optional<C> sort;
    bool ascending;
    bool filtered;                   // filter: URLs other than "b"
    std::vector<std::string> urls;   // the first three shown by a rebuild, the rest appended
    bool appended;                   // the append took the batch (else the caller rebuilds)
  };
  const std::vector<Case> cases = {
      {"row order", std::nullopt, true, false, {"u", "u", "u", "u", "u"}, true},
      {"by NO.", C::SeqNO, true, false, {"u", "u", "u", "u", "u"}, true},
      {"by NO. filtered", C::SeqNO, true, true, {"u", "b", "u", "b", "u", "u"}, true},
      {"by NO. descending", C::SeqNO, false, false, {"u", "u", "u", "u"}, false},
      {"by URL, new rows last", C::URL, true, false, {"a", "b", "c", "d", "D", "e"}, true},
      {"by URL, a new row earlier", C::URL, true, false, {"a", "c", "e", "f", "b"}, false},
      {"by URL, filtered out early row", C::URL, true, true, {"a", "c", "e", "f", "b"}, true},
      {"by URL descending", C::URL, false, false, {"c", "b", "a", "a", "A"}, true},
  };
  const RowFilter notB = [](const GridEngine& e, int32_t r) { return e.Value(r, C::URL).text != "b"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreScope store;
    GridEngine flat, reference;
    for (GridEngine* e : {&flat, &reference}) {
      e->SetGrouping({});
      e->SetSort(c.sort, c.ascending);
      if (c.filtered) e->SetFilter(notB);
    }
    std::vector<int32_t> batch;
    for (size_t i = 0; i < c.urls.size(); ++i) {
      if (i == 3) flat.Rebuild();
      auto r = store.Add({.process = "p[1]", .url = c.urls[i]});
      const int32_t record = flat.AddRecord(r);
      reference.AddRecord(r);
      if (i >= 3) batch.push_back(record);
    }
    InsertLog log;
    const bool took = flat.Append(batch, &log);
    EXPECT_EQ(took, c.appended);
    if (!took) {
      EXPECT_TRUE(log.log.empty());
      flat.Rebuild();
    } else if (!log.log.empty()) {
      EXPECT_EQ(log.log.size(), 1u);
      EXPECT_EQ(log.log[0].substr(0, 5), "root ");
    }
    reference.Rebuild();
    EXPECT_EQ(flat.Root().records, reference.Root().records);
    EXPECT_EQ(flat.ShownCount(), reference.ShownCount());
    EXPECT_EQ(flat.ShownRecords(), reference.ShownRecords());
    for (int32_t r = 0; r < flat.RecordCount(); ++r) {
      const auto a = flat.PositionOf(r), b = reference.PositionOf(r);
      ASSERT_EQ(a.has_value(), b.has_value());
      if (a) {
        EXPECT_EQ(a->row, b->row);
      }
    }
  }
}

// Cached keys are checked against the request's revision counter, which follows the record when holes
// close up; a request without a counter is asked for its revision.
TEST_F(GridEngineTest, CachedKeysFollowTheRevisionTableAcrossHoles) {
  for (int i = 0; i < 4; ++i) Add("p[1]", "GET", "http://h/" + std::to_string(i));
  for (int32_t r = 0; r < 4; ++r) engine_.Value(r, C::URL);
  ASSERT_NE(engine_.RequestAt(0)->RevisionCounter(), nullptr);
  EXPECT_TRUE(engine_.RemoveRecord(engine_.RequestAt(1).get()));
  engine_.Rebuild();
  engine_.RequestAt(2)->SetURL("http://changed/");  // was record 3
  EXPECT_EQ(engine_.Value(2, C::URL).text, "http://changed/");
  EXPECT_EQ(engine_.Value(1, C::URL).text, "http://h/2");
  engine_.RequestAt(1)->MarkChanged();
  EXPECT_EQ(engine_.Value(1, C::URL).text, "http://h/2");
}

}  // namespace

namespace {

TEST(BlockArray, KeepsSlotsAndAddressesAcrossBlocks) {
  constexpr size_t kBlock = BlockArray<int32_t>::kBlockSlots;
  for (const size_t n : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5}) {
    SCOPED_TRACE(n);
    BlockArray<int32_t> a;
    a.assign(n, 7);
    ASSERT_EQ(a.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], 7);
    a.push_back(9);
    const int32_t* last = &a[n];
    a.resize(n + 2 * kBlock, -1);
    EXPECT_EQ(&a[n], last);  // growing moves nothing
    EXPECT_EQ(a[n], 9);
    EXPECT_EQ(a[n + 1], -1);
    a.resize(n / 2);
    a.resize(n + 1);
    for (size_t i = n / 2; i <= n; ++i) ASSERT_EQ(a[i], 0);  // cut-off slots come back empty
    if (n / 2 > 0) {
      EXPECT_EQ(a[n / 2 - 1], 7);
    }
  }
}

}  // namespace

namespace {

// A kept text column reads its texts as rows come in; a filter then shows the same rows on its first
// pass as on the passes after it, and as over a column read only by the pass, through changed texts,
// removed rows and the packing of a buffer mostly of dropped bytes.
TEST_F(GridEngineTest, KeptTextsFilterAsTextsReadByThePass) {
  constexpr int kCount = 6000;
  std::vector<int32_t> added;
  for (int i = 0; i < kCount; ++i)
    added.push_back(Add(i % 3 == 0 ? "p[1]" : "q[2]", i % 7 == 0 ? "POST" : "GET", "http://h" + std::to_string(i % 50) + "/x"));
  const C kept[] = {C::URL};
  engine_.SetKeptColumns(kept);
  EXPECT_TRUE(engine_.IsKept(C::URL));
  EXPECT_FALSE(engine_.IsKept(C::Verb));
  engine_.ReadKeptColumns(added);
  engine_.SetGrouping({});
  const auto shown = [&](C column, std::string_view needle) {
    engine_.SetFilter([column, needle](const GridEngine& e, int32_t r) {
      return e.Value(r, column).text.find(needle) != std::string_view::npos;
    });
    engine_.Rebuild();
    return engine_.ShownRecords();
  };
  const auto expected = [&](auto&& pass) {
    std::vector<int32_t> out;
    for (int32_t r = 0; r < engine_.RecordCount(); ++r)
      if (auto request = engine_.RequestAt(r); request && pass(*request)) out.push_back(r);
    return out;
  };
  const auto urlHas = [](std::string needle) {
    return [needle](wi::IwiRequest& r) { return r.GetURL().find(needle) != std::string::npos; };
  };

  const auto first = shown(C::URL, "h7/");
  EXPECT_EQ(first, expected(urlHas("h7/")));
  EXPECT_EQ(first.size(), size_t{120});
  EXPECT_EQ(shown(C::URL, "h7/"), first);                                // a later pass
  const auto posts = shown(C::Verb, "POST");
  EXPECT_EQ(posts, expected([](wi::IwiRequest& r) { return r.GetOR_Verb() == "POST"; }));

  // Texts that change many times leave dropped bytes; the buffer is packed on a rebuild.
  for (int round = 0; round < 3; ++round)
    for (int32_t r = 0; r < kCount; r += 2) {
      engine_.RequestAt(r)->SetURL("http://changed" + std::to_string(round) + std::string(400, 'z') + "/" + std::to_string(r));
      engine_.ReadKeptColumns(std::span<const int32_t>(&r, 1));
    }
  EXPECT_TRUE(engine_.RemoveRecord(engine_.RequestAt(3).get()));
  const auto changed = shown(C::URL, "changed2");  // the hole closes here
  EXPECT_EQ(changed, expected(urlHas("changed2")));
  const auto again = shown(C::URL, "h7/");
  EXPECT_EQ(again, expected(urlHas("h7/")));
  for (int32_t r = 0; r < engine_.RecordCount(); ++r)
    ASSERT_EQ(engine_.Value(r, C::URL).text, engine_.RequestAt(r)->GetURL()) << r;
  // A text changed without a refresh is read again on the next pass.
  engine_.RequestAt(5)->SetURL("http://late/");
  EXPECT_EQ(shown(C::URL, "late"), std::vector<int32_t>{5});
  EXPECT_LT(engine_.MemoryPerRecord(), size_t{1000});
}

// Numbers kept in slots per record sort as before the switch, nulls first.
TEST_F(GridEngineTest, SortsNumbersAndTextsFromTheirSlots) {
  for (int i = 0; i < 5000; ++i) Add("p[1]", "GET", "http://h/" + std::to_string((i * 7919) % 5000));
  engine_.SetGrouping({});
  engine_.SetSort(C::URL, /*ascending=*/false);
  engine_.Rebuild();
  const auto& rows = engine_.Root().records;
  ASSERT_EQ(rows.size(), size_t{5000});
  for (size_t i = 1; i < rows.size(); ++i)
    ASSERT_GE(CompareUpper(engine_.Value(rows[i - 1], C::URL).text, engine_.Value(rows[i], C::URL).text), 0);
  engine_.SetSort(C::Duration, /*ascending=*/true);  // no request ended: every value null, record order
  engine_.Rebuild();
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(engine_.Root().records[i], static_cast<int32_t>(i));
  engine_.SetSort(C::SeqNO, /*ascending=*/false);
  engine_.Rebuild();
  EXPECT_EQ(engine_.Root().records.front(), 4999);
}

}  // namespace

namespace {

// The request index finds every key while its entries move to a larger table a few at a time.
TEST(RecordIndex, FindsEveryKeyAcrossGrowth) {
  RecordIndex index;
  std::vector<int> keys(50000);
  for (int i = 0; i < 50000; ++i) {
    ASSERT_TRUE(index.Insert(&keys[static_cast<size_t>(i)], i));
    ASSERT_FALSE(index.Insert(&keys[static_cast<size_t>(i)], -5));
    if (i % 997 == 0) {
      for (int j = 0; j <= i; j += 101) ASSERT_EQ(index.Find(&keys[static_cast<size_t>(j)]), j);
    }
  }
  EXPECT_EQ(index.Size(), size_t{50000});
  for (int i = 0; i < 50000; i += 2) EXPECT_TRUE(index.Erase(&keys[static_cast<size_t>(i)]));
  EXPECT_FALSE(index.Erase(&keys[0]));
  for (int i = 1; i < 50000; i += 2) index.Assign(&keys[static_cast<size_t>(i)], i / 2);
  for (int i = 0; i < 50000; ++i) ASSERT_EQ(index.Find(&keys[static_cast<size_t>(i)]), i % 2 ? i / 2 : -1);
  EXPECT_EQ(index.Size(), size_t{25000});
  index.Clear();
  EXPECT_EQ(index.Find(&keys[1]), -1);
}

}  // namespace
