/*
 * Checks how hash maps turn into persist records and back. RecordOf, RoundTrip, ReadRecordInto and
 * Load are four ways in: the bare record, a full write and read through the registry, a record
 * read into a live map, and a record given the element header that WriteObject puts first. The
 * record tests compare exact bytes, read every stream version, and refuse bad settings and counts.
 * They also check which bucket counts are allowed and what stays after input breaks off. The pair
 * and iterator tests check walk order, EOF errors, and walks over a map that changes between
 * steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_test_util.h"
#include "typed_test_util.h"
#include "vx/HashMap.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"

using namespace vx;
using vxtest::Buffer;
using vxtest::H;
using vxtest::Hex;
using vxtest::I;
using vxtest::Ints;
using vxtest::Raised;
using vxtest::S;

namespace {

// The map's record alone, as its WriteObject puts it after the persist name.
std::string RecordOf(IInterface* map) {
  Buffer b;
  auto w = b.Writer();
  // Turned off so the writer adds nothing around the record. The golden bytes can then be matched
  // against the record alone.
  w->SetTagged(false);
  GetPersist(map)->WriteObject(*w);
  return b.Data();
}

// Writes an object and reads it back through the registry.
Ref<IPersistObject> RoundTrip(IInterface* obj) {
  Buffer b;
  // The registry form puts the persist name before the record. The reader needs that name to pick
  // the class to create.
  WriteObject(obj, b.Stream().get());
  b.Stream()->SetPosition(0);
  return ReadObject(b.Stream().get());
}

// Reads a record into an existing map.
void ReadRecordInto(IInterface* map, std::string_view hex) {
  Buffer b(H(hex));
  auto r = b.Reader();
  // Matches RecordOf. The hex given holds only the record, so the reader must expect no more than
  // that.
  r->SetTagged(false);
  GetPersist(map)->ReadObject(*r);
}

// The record of a map read back through the registry.
Ref<IMap> Load(std::string_view recordHex) {
  // Prepends the same header that EmptyDefaultMapGolden shows WriteObject writing for vx.HashMap.
  // The reader then creates the map itself.
  Buffer b(H(std::string("13 0C 0A 'vx.HashMap' ") + std::string(recordHex)));
  return Query<IMap>(ReadObject(b.Stream().get()));
}

// Null values as the default record holds them: Unassigned, Null, '', two empty references.
constexpr const char* kDefaultNulls = "05000000 16 15 0C00 12 12";

// A persistable object for interface maps.
class TItem : public TIdentityObject, public virtual IPersistObject {
 public:
  // The default of 0 lets the registry's factory create an item with no argument. ReadObject then
  // fills N.
  explicit TItem(int32_t n = 0) : N(n) {}
  void WriteObject(ITypedOutputStream& s) override { s.WriteLongInt(N); }
  void ReadObject(ITypedInputStream& s) override { N = s.ReadLongInt(); }
  std::string_view GetPersistName() override { return "test.MapItem"; }
  int32_t N;
};

// dynamic_cast on a reference throws std::bad_cast when the looked-up value is not a TItem.
int32_t ItemOf(const Ref<IInterface>& i) { return dynamic_cast<TItem&>(*i).N; }

// ---- Record bytes -------------------------------------------------------------------------------

TEST(MapRecord, EmptyDefaultMapGolden) {
  // The initial capacity is 0, yet the record holds 1F000000 twice. With a 0 argument the map
  // keeps its own defaults.
  auto m = NewHashMap(dupError, tsNotThreadSafe, 0);
  EXPECT_EQ(Hex(RecordOf(m.get())),
            Hex(H(std::string("05 02 01 01 1F000000 0C00 ") + kDefaultNulls + " 1F000000 00000000")));
  // The same record follows the element header when it is written through the registry.
  Buffer b;
  WriteObject(m.get(), b.Stream().get());
  EXPECT_EQ(Hex(b.Data()), Hex(H(std::string("13 0C 0A 'vx.HashMap' 05 02 01 01 1F000000 0C00 ") + kDefaultNulls +
                                 " 1F000000 00000000")));
}

// 32 and 1 share bucket 1; 1 came last, so it is written first.
TEST(MapRecord, EntriesGolden) {
  // With dupIgnore, the second 1 would be dropped, but here the keys differ. Auto resize is off,
  // so the 31 buckets stay as the record shows.
  auto m = NewHashMap(dupIgnore, tsNotThreadSafe, 0, csCaseInsensitive);
  m->SetName("Jar");
  m->SetAutoResize(false);
  m->SetNullValues({Variant::Null()});
  m->Add(I(32), S("x"));
  m->Add(I(1), S("y"));
  EXPECT_EQ(Hex(RecordOf(m.get())), Hex(H("05 00 02 00 1F000000 0C03'Jar' 01000000 15 1F000000 02000000"
                                          " 04 01000000 0C01'y' 04 20000000 0C01'x'")));
}

// ---- Reading ------------------------------------------------------------------------------------

TEST(MapRecord, ReadsEveryVersion) {
  // Each row holds one record and the settings the map must report after Load. The entry (1 maps
  // to 2) is the same in every version.
  struct Case {
    const char* name;
    const char* record;
    TDuplicates duplicates;
    TCaseSensitivity cs;
    bool autoResize;
    int32_t initialCapacity;
    const char* mapName;
  } cases[] = {
      {"unversioned dupIgnore", "00 00000000 1F000000 01000000 04 01000000 04 02000000", dupIgnore, csCaseSensitive,
       true, 31, ""},
      {"unversioned dupAccept", "01 00000000 1F000000 01000000 04 01000000 04 02000000", dupAccept, csCaseSensitive,
       true, 31, ""},
      {"unversioned dupError", "02 00000000 1F000000 01000000 04 01000000 04 02000000", dupError, csCaseSensitive, true,
       31, ""},
      {"version 3", "03 01 02 00000000 1F000000 01000000 04 01000000 04 02000000", dupAccept, csCaseInsensitive, true,
       31, ""},
      {"version 4", "04 00 02 00 25000000 00000000 1F000000 01000000 04 01000000 04 02000000", dupIgnore,
       csCaseInsensitive, false, 37, ""},
      {"version 5", "05 02 01 00 25000000 0C02'Jo' 00000000 1F000000 01000000 04 01000000 04 02000000", dupError,
       csCaseSensitive, false, 37, "Jo"},
  };
  // The null values list comes back empty and thread safety comes back off for every version.
  // Neither is taken from these records.
  for (const Case& c : cases) {
    auto m = Load(c.record);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->GetDuplicates(), c.duplicates) << c.name;
    EXPECT_EQ(m->GetCaseSensitivity(), c.cs) << c.name;
    EXPECT_EQ(m->GetAutoResize(), c.autoResize) << c.name;
    EXPECT_EQ(m->GetInitialCapacity(), c.initialCapacity) << c.name;
    EXPECT_EQ(m->GetName(), c.mapName) << c.name;
    EXPECT_TRUE(m->GetNullValues().empty()) << c.name;
    EXPECT_EQ(Ints(m->GetKeys()), std::vector<int32_t>{1}) << c.name;
    EXPECT_EQ(VarToInt32(m->Lookup(I(1))), 2) << c.name;
    EXPECT_FALSE(m->IsThreadSafe()) << c.name;
  }
}

// Outside input: versions, settings and counts that no writer makes are refused, and no count read
// decides an allocation by itself.
TEST(MapRecord, RefusesBadRecords) {
  // Everything up to and including a null value count of zero. The cases after it can then reach
  // the bucket and entry counts.
  const std::string head = "05 02 01 01 1F000000 0C00 00000000 ";
  struct Case {
    std::string record;
    const char* error;
  } cases[] = {
      {"07", "unknown stream version: 7"},
      {"06", "unknown stream version: 6"},
      {"FF", "unknown stream version: -1"},
      {"03 FF 01", "invalid duplicates value: -1"},
      {"03 03 01", "invalid duplicates value: 3"},
      {"03 00 00", "invalid case sensitivity: 0"},
      {"03 00 03", "invalid case sensitivity: 3"},
      {"04 00 01 01 00000000", "invalid initial capacity: 0"},
      {"04 00 01 01 01000001", "invalid initial capacity: 16777217"},
      {"02 FFFFFFFF", "invalid null value count: -1"},
      {head + "00000000", "invalid bucket count: 0"},
      {head + "FBFFFFFF", "invalid bucket count: -5"},
      {head + "01000001 00000000", "invalid bucket count: 16777217"},
      {head + "1F000000 FFFFFFFF", "invalid entry count: -1"},
      // More than 128 buckets need an entry per 16 buckets.
      {head + "D0070000 01000000 04 01000000 04 02000000", "invalid bucket count: 2000"},
      {head + "D0070000 7C000000", "invalid bucket count: 2000"},
      {head + "81000000 01000000 04 01000000 04 02000000", "invalid bucket count: 129"},
  };
  // Each map starts holding "old". This shows that the map is cleared before the record is
  // checked, not only when it reads well.
  for (const Case& c : cases) {
    auto m = NewHashMap(dupIgnore, tsNotThreadSafe);
    m->Add(S("old"), I(1));
    EXPECT_EQ(Raised([&] { ReadRecordInto(m.get(), c.record); }),
              std::string("EvxValidation: Map: vxMap.THashMap.ReadObject: ") + c.error)
        << c.record;
    EXPECT_FALSE(m->HasKey(S("old"))) << "cleared first: " << c.record;
  }
  auto named = NewHashMap(dupIgnore, tsNotThreadSafe);
  named->SetName("Bag");
  EXPECT_EQ(Raised([&] { ReadRecordInto(named.get(), "09"); }),
            "EvxValidation: Bag: vxMap.THashMap.ReadObject: unknown stream version: 9");
}

// Reads records with odd bucket counts and checks the capacity that results, including growth
// triggered while entries are read.
TEST(MapRecord, BucketCounts) {
  // Kept as written, prime or not.
  auto m = Load(
      "05 00 01 01 1F000000 0C00 00000000 65000000 03000000 04 01000000 04 01000000"
      " 04 66000000 04 02000000 04 02000000 04 03000000");
  // Both 1 and 102 leave remainder 1 when divided by 101. The later one, 102, sits at the head of
  // that bucket and is listed first.
  EXPECT_EQ(m->GetCapacity(), 101);
  EXPECT_EQ(Ints(m->GetKeys()), (std::vector<int32_t>{102, 1, 2})) << "1 and 102 share bucket 1";

  // 10 buckets grow to NextPrime(161) = 163 when the 161st entry arrives, and no further by 200.
  auto entries = [](int32_t n) {
    std::string hex;
    // Each entry is a 04 tag, the key's four bytes as they lie in memory, and 16 as its value. 16
    // is the Unassigned byte seen in kDefaultNulls.
    for (int32_t k = 0; k < n; ++k) hex += " 04 " + Hex(std::string(reinterpret_cast<const char*>(&k), 4)) + " 16";
    return hex;
  };
  const std::string head = "05 00 01 01 1F000000 0C00 00000000 0A000000 ";
  // 160 entries in 10 buckets is exactly 16 per bucket, so no growth happens yet. The 161st entry
  // goes past that and brings 163.
  EXPECT_EQ(Load(head + "A0000000" + entries(160))->GetCapacity(), 10);
  EXPECT_EQ(Load(head + "A1000000" + entries(161))->GetCapacity(), 163);
  EXPECT_EQ(Load(head + "C8000000" + entries(200))->GetCapacity(), 163);

  // A large bucket count with enough entries; and without entries, any count up to the limit.
  auto large = Load("05 00 01 01 1F000000 0C00 00000000 D0070000 7D000000" + entries(125));
  EXPECT_EQ(large->GetCapacity(), 2000);
  EXPECT_EQ(large->GetCount(), 125);
  // 00000001 is 16777216, which is the largest accepted count. One more, 01000001, is refused
  // above.
  EXPECT_EQ(Load("05 00 01 01 1F000000 0C00 00000000 00000001 00000000")->GetCapacity(), 16777216);
}

TEST(MapRecord, BrokenInputKeepsWhatWasRead) {
  // The record has duplicates set to ignore, auto resize off and the name Jo. It claims three
  // entries but holds one and a half.
  auto m = NewHashMap(dupIgnore, tsNotThreadSafe);
  EXPECT_NE(Raised([&] {
              ReadRecordInto(m.get(),
                             "05 00 01 00 25000000 0C02'Jo' 00000000 1F000000 03000000 04 01000000 16"
                             " 04 02000000");
            }),
            "<no error>");
  // The settings read before the break stay in the map. So does the one whole entry.
  EXPECT_EQ(m->GetName(), "Jo");
  EXPECT_FALSE(m->GetAutoResize());
  EXPECT_EQ(Ints(m->GetKeys()), std::vector<int32_t>{1});

  // Entries held back for a large bucket count are dropped when the input breaks off.
  EXPECT_NE(Raised([&] { ReadRecordInto(m.get(), "02 00000000 D0070000 7D000000 04 01000000 16"); }), "<no error>");
  EXPECT_EQ(m->GetCount(), 0);

  // Leading byte 02 is the unversioned dupError form. The second key 1 is then refused even though
  // the map was created with dupIgnore.
  auto strict = NewHashMap(dupIgnore, tsNotThreadSafe);
  EXPECT_EQ(
      Raised([&] { ReadRecordInto(strict.get(), "02 00000000 1F000000 02000000 04 01000000 16 04 01000000 16"); }),
      "EvxValidation: Map does not allow duplicates");
  // The first entry stays after the failure, and the invariant check confirms the map is still
  // consistent.
  EXPECT_EQ(strict->GetCount(), 1);
  EXPECT_MAP_WHOLE(strict);
}

TEST(MapRecord, RoundTrip) {
  // Thread safety and the capacity argument of 50 go in. Only the bucket count comes back, because
  // the reader keeps counts as written.
  auto m = NewHashMap(dupAccept, tsThreadSafe, 50, csCaseInsensitive);
  m->SetName("Trip");
  m->SetAutoResize(false);
  m->SetInitialCapacity(7);
  m->SetNullValues({S("none"), Variant::Null()});
  m->Add(I(3), I(1));
  m->Add(I(3), I(2));
  m->Add(S("Text"), Variant(u"wide \u20AC"));
  m->Add(Variant(2.5), Variant(Currency{12345}));
  auto r = Query<IMap>(RoundTrip(m.get()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetDuplicates(), dupAccept);
  EXPECT_EQ(r->GetCaseSensitivity(), csCaseInsensitive);
  EXPECT_EQ(r->GetName(), "Trip");
  EXPECT_FALSE(r->GetAutoResize());
  EXPECT_EQ(r->GetInitialCapacity(), 7);
  // The original map, created with 50, holds 53 buckets. That count was written and kept.
  EXPECT_EQ(r->GetCapacity(), 53);
  EXPECT_EQ(r->GetNullValues(), (TVariantArray{S("none"), Variant::Null()}));
  // Thread safety is not part of the record, so the loaded map is not thread safe.
  EXPECT_FALSE(r->IsThreadSafe());
  EXPECT_EQ(r->Lookup(S("TEXT")), Variant(u"wide \u20AC"));
  EXPECT_EQ(r->Lookup(Variant(2.5)), Variant(Currency{12345}));
  // Each entry read is added at the head of its bucket. The two values under key 3 therefore come
  // back in the opposite order.
  EXPECT_EQ(Ints(r->GetKeyValues(I(3))), (std::vector<int32_t>{1, 2})) << "re-added at the heads: reversed";
  EXPECT_MAP_WHOLE(r);
}

// Registers the test item class for one test; TearDown removes it even when an assertion failed.
class MapRecordOfItems : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory returns a fresh TItem, and the reader fills it through its ReadObject.
    PersistManager()->RegisterObjectProc("test.MapItem", [] { return Ref<IPersistObject>(MakeRef<TItem>()); });
  }
  // Unregistering keeps the registration from leaking into later tests, even when an assertion in
  // the test stopped it early.
  void TearDown() override { PersistManager()->UnregisterObject("test.MapItem"); }
};

TEST_F(MapRecordOfItems, IntfMapRoundTrip) {
  auto m = NewIntfHashMap(dupIgnore, tsNotThreadSafe);
  auto item = MakeRef<TItem>(7);
  m->Add(S("a"), item);
  m->Add(S("b"), item);
  Buffer b;
  WriteObject(m.get(), b.Stream().get());
  // The first 19 bytes are 3 header bytes, the 14 characters of vx.IntfHashMap, and the first 2
  // bytes of the record.
  EXPECT_EQ(b.Data().substr(0, 19), H("13 0C 0E 'vx.IntfHashMap' 05 00"));
  b.Stream()->SetPosition(0);
  auto r = Query<IIntfMap>(ReadObject(b.Stream().get()));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->GetRemoveNilValues());
  ASSERT_EQ(r->GetCount(), 2);
  EXPECT_EQ(ItemOf(r->Lookup(S("a"))), 7);
  EXPECT_NE(r->Lookup(S("a")), Ref<IInterface>(item)) << "a new instance";
  // Both keys held the same item. It was written once and read back as a single new instance.
  EXPECT_EQ(r->Lookup(S("a")), r->Lookup(S("b"))) << "shared within the stream";

  m->SetRemoveNilValues(false);
  // The remove-nil-values setting goes into the record. The default of true survived above, and
  // false survives here.
  EXPECT_FALSE(Query<IIntfMap>(RoundTrip(m.get()))->GetRemoveNilValues());
}

// ---- Pairs and iterators ------------------------------------------------------------------------

TEST(MapPairs, HoldTheirValues) {
  auto p = NewPair(S("k"), I(5));
  EXPECT_EQ(p->GetKey(), S("k"));
  EXPECT_EQ(p->GetValue(), I(5));
  auto item = MakeRef<TItem>(3);
  auto ip = NewIntfPair(I(1), item);
  EXPECT_EQ(ip->GetIntfValue(), Ref<IInterface>(item));
  EXPECT_EQ(ip->GetValue().Intf(), Ref<IInterface>(item));
  EXPECT_TRUE(Query<IPair>(ip));
}

Ref<IMap> ThreeEntries() {
  auto m = NewHashMap(dupIgnore, tsThreadSafe);
  // Key 33 leaves remainder 2 when divided by the default 31 buckets, so it lands in key 2's
  // bucket and ahead of it. Key 1 sits alone in bucket 1, in the way 32 and 1 share a bucket in
  // EntriesGolden.
  for (int32_t k : {2, 33, 1}) m->Add(I(k), I(k * 10));  // order: 1, 33, 2
  return m;
}

TEST(MapIterators, KeysValuesAndPairs) {
  auto keys = ThreeEntries()->GetKeyIterator();  // the iterator keeps the map
  std::vector<int32_t> seen;
  for (; !keys->Eof(); keys->Next()) seen.push_back(VarToInt32(keys->Value()));
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 33, 2}));
  // At EOF, both stepping and reading raise the same validation error instead of wrapping around.
  EXPECT_EQ(Raised([&] { keys->Next(); }), "EvxValidation: Already at EOF");
  EXPECT_EQ(Raised([&] { keys->Value(); }), "EvxValidation: Already at EOF");
  EXPECT_FALSE(Query<IIntfIterator>(keys)) << "a key iterator is a plain iterator";

  auto m = ThreeEntries();
  seen.clear();
  // Values come in the same order as the keys, 1, 33 and 2, so this is each key times 10.
  for (const Variant& v : Items(m->GetValueIterator())) seen.push_back(VarToInt32(v));
  EXPECT_EQ(seen, (std::vector<int32_t>{10, 330, 20}));

  auto pairs = m->GetPairIterator();
  EXPECT_EQ(pairs->Key(), I(1));
  EXPECT_EQ(pairs->PairValue(), I(10));
  EXPECT_EQ(pairs->GetPair()->GetValue(), I(10));
  std::vector<std::pair<int32_t, int32_t>> got;
  for (const Ref<IPair>& p : m->GetEnumerator()) got.emplace_back(VarToInt32(p->GetKey()), VarToInt32(p->GetValue()));
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{1, 10}, {33, 330}, {2, 20}}));
  got.clear();
  // The enumerator takes over the pair iterator's own position. After it the iterator is at EOF
  // and GetPair raises.
  for (const Ref<IPair>& p : pairs->GetPairEnumerator()) got.emplace_back(VarToInt32(p->GetKey()), 0);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_TRUE(pairs->Eof());
  EXPECT_EQ(Raised([&] { pairs->GetPair(); }), "EvxValidation: Already at EOF");

  // A pair iterator refuses to hand out another iterator of any of these three kinds. It raises
  // EAbort.
  for (auto* form : {+[](IPairIterator& i) { i.GetIterator(); }, +[](IPairIterator& i) { i.GetIntfIterator(); },
                     +[](IPairIterator& i) { i.GetPairIterator(); }})
    EXPECT_EQ(Raised([&] { form(*m->GetPairIterator()); }), "EAbort: Operation aborted");
  EXPECT_TRUE(NewHashMap(dupIgnore, tsNotThreadSafe)->GetKeyIterator()->Eof());
}

// The map may change between steps: the current item is a copy, and the walk goes on.
TEST(MapIterators, MapChangesBetweenSteps) {
  auto m = NewHashMap(dupIgnore, tsNotThreadSafe);
  // Starting from 100 keys, each step removes the current key and the one after it. So at most 100
  // steps happen and the count falls.
  for (int32_t k = 0; k < 100; ++k) m->Add(I(k), S("value"));
  auto it = m->GetPairIterator();
  int32_t steps = 0;
  while (!it->Eof()) {
    // The pair is a copy, so its value can still be read after its key has been removed from the
    // map.
    Ref<IPair> p = it->GetPair();
    m->Remove(p->GetKey());
    m->Remove(I(VarToInt32(p->GetKey()) + 1));
    EXPECT_EQ(p->GetValue(), S("value"));
    it->Next();
    ++steps;
  }
  EXPECT_LE(steps, 100);
  EXPECT_LT(m->GetCount(), 100);
}

TEST(MapIterators, InterfaceMaps) {
  auto m = NewIntfHashMap(dupIgnore, tsNotThreadSafe);
  auto a = MakeRef<TItem>(1);
  auto b = MakeRef<TItem>(2);
  m->Add(I(1), a);
  m->Add(I(2), b);
  auto pairs = m->GetPairIterator();
  EXPECT_EQ(pairs->IntfPairValue(), Ref<IInterface>(a));
  EXPECT_EQ(pairs->GetIntfPair()->GetKey(), I(1));
  EXPECT_EQ(pairs->PairValue().Intf(), Ref<IInterface>(a));
  // An interface pair iterator refuses to hand out an iterator, as plain pair iterators do.
  EXPECT_EQ(Raised([&] { pairs->GetIntfPairIterator(); }), "EAbort: Operation aborted");
  std::vector<int32_t> items;
  for (const Ref<IIntfPair>& p : m->GetEnumerator()) items.push_back(ItemOf(p->GetIntfValue()));
  EXPECT_EQ(items, (std::vector<int32_t>{1, 2}));
  items.clear();
  for (const Ref<IInterface>& i : IntfItems(m->GetValueIterator())) items.push_back(ItemOf(i));
  EXPECT_EQ(items, (std::vector<int32_t>{1, 2}));
  auto keys = m->GetKeyIterator();
  EXPECT_EQ(keys->Value(), I(1));
  // The key iterator of an interface map gives plain variants, not interfaces.
  EXPECT_FALSE(Query<IIntfIterator>(keys));
}

}  // namespace
