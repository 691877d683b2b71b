#include <gtest/gtest.h>

#include <algorithm>

#include "typed_test_util.h"
#include "vx/MemStreams.h"
#include "vx/PropertyBag.h"
#include "vx/StringList.h"

using namespace vx;
using vxtest::Buffer;
using vxtest::H;
using vxtest::Hex;
using vxtest::Raised;

namespace {

TEST(PropertyBag, NamesIgnoreLetterCaseAndEmptyRemoves) {
  auto bag = NewPropertyBag();
  bag->SetValue("Host", Variant("example.test"));
  EXPECT_EQ(bag->GetValue("HOST"), Variant("example.test"));
  EXPECT_EQ(bag->GetValue("host"), Variant("example.test"));
  bag->SetValue("n", Variant::Null());
  bag->SetValue("s", Variant(""));
  bag->SetValue("i", Variant(Ref<IInterface>()));
  EXPECT_EQ(bag->GetNameArray().size(), 4u);  // null, empty text and empty interfaces are values
  bag->SetValue("host", Variant());
  EXPECT_FALSE(bag->HasProperty("Host"));
  EXPECT_EQ(Raised([&] { bag->GetValue("Host"); }),
            "EvxValidation: vxPropertyBag.TPropertyBag.GetValue: property not found: 'Host'");
  EXPECT_EQ(bag->GetValueDef("Host", Variant(int32_t(7))), Variant(int32_t(7)));
  const std::string present[] = {"n", "S"}, absent[] = {"n", "x"};
  EXPECT_TRUE(bag->HasPropertyList(present));
  EXPECT_FALSE(bag->HasPropertyList(absent));
  EXPECT_TRUE(bag->HasPropertyList({}));
  auto names = NewStringList();
  bag->GetNames(names.get());
  EXPECT_EQ(names->GetCount(), 3);
  EXPECT_TRUE(bag->HasProperties(names.get()));
  EXPECT_EQ(Raised([&] { bag->GetNames(nullptr); }),
            "EvxValidation: vxPropertyBag.TPropertyBag.GetNames: parameter \"Names\" is nil");
  EXPECT_EQ(Raised([&] { bag->HasProperties(nullptr); }),
            "EvxValidation: vxPropertyBag.TPropertyBag.HasProperties: parameter \"Names\" is nil");
  bag->ClearAll();
  EXPECT_TRUE(bag->GetNameArray().empty());
}

TEST(PropertyBag, DottedNamesReachNestedBags) {
  auto a = NewPropertyBag(), b = NewPropertyBag(), c = NewPropertyBag();
  b->SetValue("x", Variant(int32_t(1)));
  c->SetValue("deep", Variant("yes"));
  b->SetValue("c", Variant(Ref<IInterface>(c.get())));
  a->SetValue("child", Variant(Ref<IInterface>(b.get())));
  EXPECT_EQ(a->GetValue("child.x"), Variant(int32_t(1)));
  EXPECT_EQ(a->GetValue("CHILD.c.Deep"), Variant("yes"));
  EXPECT_FALSE(a->HasProperty("child.y"));
  EXPECT_EQ(Raised([&] { a->GetValue("child.y"); }),
            "EvxValidation: vxPropertyBag.TPropertyBag.GetValue: property not found: 'child.y'");
  // A name that itself holds a dot is found as a whole first.
  a->SetValue("child.x", Variant(int32_t(2)));
  EXPECT_EQ(a->GetValue("child.x"), Variant(int32_t(2)));
  // Leading or trailing dots do not lead into nested bags.
  EXPECT_FALSE(a->HasProperty(".child"));
  EXPECT_FALSE(a->HasProperty("child."));
  // Only plain interfaces lead on, not dispatch interfaces or other values.
  a->SetValue("d", Variant(DispatchRef{Ref<IInterface>(b.get())}));
  a->SetValue("t", Variant("text"));
  EXPECT_FALSE(a->HasProperty("d.x"));
  EXPECT_FALSE(a->HasProperty("t.x"));

  // Resolving stops at the first bag that has the rest, even through its own nested bags.
  Ref<IPropertyBag> bag = a;
  std::string name = "child.c.deep";
  ASSERT_TRUE(ResolveProperty(bag, name, false));
  EXPECT_TRUE(SameIdentity(bag, b));
  EXPECT_EQ(name, "c.deep");
  Ref<IPropertyBag> none;
  EXPECT_EQ(Raised([&] { ResolveProperty(none, name, true); }),
            "EvxValidation: vxPropertyBag.ResolveProperty: parameter \"Bag\" is nil");
}

TEST(PropertyBag, RecordGoldenBytes) {
  Buffer empty;
  NewPropertyBag()->WriteTo(*empty.Writer());
  EXPECT_EQ(Hex(empty.Data()), "04 00 00 00 00");  // tagged count only

  auto one = NewPropertyBag();
  one->SetValue("Host", Variant("a"));
  Buffer tagged;
  one->WriteTo(*tagged.Writer());
  EXPECT_EQ(Hex(tagged.Data()), Hex(H("04 01 00 00 00 0C 04 'Host' 0C 01 'a'")));

  // Inside an object record (untagged) the count is four bare bytes; values keep their tags.
  Buffer object;
  object.Writer()->WriteObject(GetPersist(one.get()).get());
  EXPECT_EQ(Hex(object.Data()), Hex(H("13 0C 14 'vx.SimplePropertyBag' 01 00 00 00 0C 04 'Host' 0C 01 'a'")));

  auto mem = NewMemStream();
  one->SaveToStream(mem.get());
  EXPECT_EQ(Hex(mem->AsString()), Hex(tagged.Data()));
}

TEST(PropertyBag, RecordRoundTripAndDuplicateNames) {
  auto bag = NewPropertyBag();
  bag->SetValue("i", Variant(int32_t(-5)));
  bag->SetValue("w", Variant(uint32_t(4000000000u)));
  bag->SetValue("s", Variant(std::string(300, 'x')));
  bag->SetValue("d", Variant(DateTime{45000.5}));
  bag->SetValue("b", Variant(true));
  bag->SetValue("n", Variant::Null());
  auto inner = NewPropertyBag();
  inner->SetValue("x", Variant(int16_t(3)));
  bag->SetValue("inner", Variant(Ref<IInterface>(inner.get())));
  auto mem = NewMemStream();
  bag->SaveToStream(mem.get());
  mem->SetPosition(0);
  auto back = NewPropertyBag();
  back->SetValue("stale", Variant(int32_t(1)));  // reading empties the bag first
  back->LoadFromStream(mem.get());
  EXPECT_FALSE(back->HasProperty("stale"));
  for (const char* n : {"i", "w", "s", "d", "b", "n"}) EXPECT_EQ(back->GetValue(n), bag->GetValue(n)) << n;
  EXPECT_EQ(back->GetValue("inner.x"), Variant(int16_t(3)));

  // A later duplicate name replaces the earlier one; an empty value stores nothing.
  Buffer dup(H("04 03 00 00 00 0C 01 'a' 04 01 00 00 00 0C 01 'A' 04 02 00 00 00 0C 01 'e' 16"));
  auto r = ReadPropertyBag(*dup.Reader());
  EXPECT_EQ(r->GetValue("a"), Variant(int32_t(2)));
  EXPECT_FALSE(r->HasProperty("e"));
  EXPECT_EQ(r->GetNameArray().size(), 1u);
  // A count beyond the data raises a read error after the pairs that were there.
  Buffer shortRecord(H("04 FF FF FF 7F 0C 01 'a' 04 01 00 00 00"));
  EXPECT_THROW(ReadPropertyBag(*shortRecord.Reader()), Exception);
  // The bag that failed part-way holds the pairs read so far; the record reader raises the same.
  auto partial = NewPropertyBag();
  partial->SetValue("stale", Variant(int32_t(1)));
  EXPECT_THROW(partial->ReadFrom(*shortRecord.Reader()), Exception);
  EXPECT_EQ(partial->GetValue("a"), Variant(int32_t(1)));
  EXPECT_FALSE(partial->HasProperty("stale"));
  EXPECT_THROW(PropertyRecord::Read(*shortRecord.Reader()), Exception);
}

// A layout writes what a bag given the same pairs writes; an empty value is left out either way, and
// other names than the first write's go through a bag.
TEST(PropertyBag, LayoutWritesTheBagsBytes) {
  const std::string_view names[] = {"ProcessName", "ApiName", "TimeStamp",   "NotifyType",
                                    "RequestGUID", "URL",     "Socket_Size", "Lost"};
  const std::vector<Variant> rows[] = {
      {Variant("curl"), Variant(""), Variant(uint32_t(7)), Variant(uint8_t(2)), Variant("{G}"), Variant::Null(),
       Variant(DateTime{1.5}), Variant(int64_t(-1))},
      {Variant("curl"), Variant(""), Variant(uint32_t(7)), Variant(uint8_t(2)), Variant("{G}"), Variant("u"),
       Variant(true), Variant()},
      {Variant(), Variant(""), Variant(), Variant(uint8_t(2)), Variant(), Variant(), Variant(true), Variant()},
      {Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant()},
  };
  static const PropertyRecordLayout layout;
  for (const auto& values : rows) {
    auto bag = NewPropertyBag();
    std::vector<PropertyPair> pairs;
    for (size_t i = 0; i < values.size(); ++i) {
      bag->SetValue(names[i], values[i]);
      pairs.push_back({names[i], values[i]});
    }
    Buffer fromBag, fromLayout, otherNames;
    bag->WriteTo(*fromBag.Writer());
    layout.Write(*fromLayout.Writer(), pairs);
    EXPECT_EQ(Hex(fromLayout.Data()), Hex(fromBag.Data()));
    // The same names set in another order are another list (names sharing a bucket swap places).
    std::reverse(pairs.begin(), pairs.end());
    auto reversed = NewPropertyBag();
    for (const auto& p : pairs) reversed->SetValue(p.Name, p.Value);
    Buffer fromReversed;
    reversed->WriteTo(*fromReversed.Writer());
    layout.Write(*otherNames.Writer(), pairs);
    EXPECT_EQ(Hex(otherNames.Data()), Hex(fromReversed.Data()));
  }
  // A name set twice (in any letter case) keeps the last value, as in a bag.
  static const PropertyRecordLayout repeated;
  const PropertyPair twice[] = {{"a", Variant(int32_t(1))}, {"b", Variant(int32_t(2))}, {"A", Variant(int32_t(3))}};
  auto bag = NewPropertyBag();
  for (const auto& p : twice) bag->SetValue(p.Name, p.Value);
  Buffer fromBag, fromLayout;
  bag->WriteTo(*fromBag.Writer());
  repeated.Write(*fromLayout.Writer(), twice);
  EXPECT_EQ(Hex(fromLayout.Data()), Hex(fromBag.Data()));
}

// A record read without a bag answers lookups as the bag does.
TEST(PropertyBag, RecordLookupsAnswerAsTheBag) {
  // a=1, A=2 (replaces a), e=empty, z=3 then z=empty (removes z).
  Buffer data(
      H("04 05 00 00 00 0C 01 'a' 04 01 00 00 00 0C 01 'A' 04 02 00 00 00 0C 01 'e' 16"
        "0C 01 'z' 04 03 00 00 00 0C 01 'Z' 16"));
  const auto record = PropertyRecord::Read(*data.Reader());
  auto bag = ReadPropertyBag(*Buffer(data.Data()).Reader());
  for (const char* n : {"a", "A", "e", "z", "Z", "x", ""}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(record.Has(n), bag->HasProperty(n));
    if (record.Has(n)) {
      EXPECT_EQ(record.Get(n), bag->GetValue(n));
    }
  }
  EXPECT_EQ(record.Get("a"), Variant(int32_t(2)));
  EXPECT_EQ(record.Pairs().size(), 5u);
  EXPECT_EQ(Raised([&] { (void)record.Get("x"); }), Raised([&] { (void)bag->GetValue("x"); }));
  Buffer shortRecord(H("04 FF FF FF 7F 0C 01 'a' 04 01 00 00 00"));
  EXPECT_THROW(PropertyRecord::Read(*shortRecord.Reader()), Exception);
}

}  // namespace
