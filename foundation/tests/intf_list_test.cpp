/*
 * Exercises the interface list: an optional element GUID that every non-empty element must answer,
 * positions compared by object identity, reordering and bounds errors, sorting and searching
 * through a compare object, filters, copies, the persisted record and reading back into an
 * existing list, and the list iterator. Elements are TItem objects carrying a number, and helpers
 * turn a list into its numbers with -1 for an empty element. The fixture registers the two
 * interfaces once for the suite and the TItem persist factory around each test, so records can be
 * read back into new TItems.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "typed_test_util.h"
#include "vx/IntfList.h"
#include "vx/Persist.h"

using namespace vx;
using vxtest::Buffer;
using vxtest::H;
using vxtest::Hex;
using vxtest::Raised;

namespace {

struct INumbered : virtual IInterface {
  VX_IID("{6A4B1D0E-2C3F-4E5A-9B8C-7D6E5F4A3B2C}");
  virtual int32_t Number() = 0;
};
struct IOther : virtual IInterface {
  VX_IID("{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}");
};

// A persistable numbered element.
class TItem : public TIdentityObject, public virtual INumbered, public virtual IOther, public virtual IPersistObject {
 public:
  explicit TItem(int32_t n = 0) : N(n) {}
  int32_t Number() override { return N; }
  // The number is persisted as a single long integer under the persist name "test.ListItem".
  void WriteObject(ITypedOutputStream& s) override { s.WriteLongInt(N); }
  void ReadObject(ITypedInputStream& s) override { N = s.ReadLongInt(); }
  std::string_view GetPersistName() override { return "test.ListItem"; }
  int32_t N;
};

// Answers IOther only, and cannot be persisted.
class TPlain : public TInterfacedObject, public virtual IOther {};

class TByNumber : public TInterfacedObject, public virtual IObjectCompare {
 public:
  int32_t Compare(IInterface* a, IInterface* b) override {
    // Both elements must answer INumbered; the sign of the result orders them by number.
    return CompareInteger(Query<INumbered>(a)->Number(), Query<INumbered>(b)->Number());
  }
};

class TFilter : public TInterfacedObject, public virtual IObjectFilter {
 public:
  explicit TFilter(std::function<bool(IInterface*)> f) : f_(std::move(f)) {}
  bool Accept(IInterface* e) override { return f_(e); }

 private:
  std::function<bool(IInterface*)> f_;
};

// The item is wrapped through INumbered first, then handed back as a plain interface reference.
Ref<IInterface> Item(int32_t n) { return Ref<INumbered>(MakeRef<TItem>(n)); }
int32_t NumberOf(const Ref<IInterface>& e) { return e ? Query<INumbered>(e)->Number() : -1; }

// The elements' numbers; -1 for an empty element.
std::vector<int32_t> Numbers(const Ref<IIntfList>& list) {
  std::vector<int32_t> out;
  for (const Ref<IInterface>& e : IntfItems(list)) out.push_back(NumberOf(e));
  return out;
}

Ref<IIntfList> ListOf(std::initializer_list<int32_t> numbers, const Guid& guid = Guid{}) {
  Ref<IIntfList> l = NewIntfList(guid);
  // A negative number adds an empty reference instead of an item.
  for (int32_t n : numbers) l->Add(n < 0 ? Ref<IInterface>() : Item(n));
  return l;
}

Ref<IObjectFilter> Filter(std::function<bool(IInterface*)> f) { return MakeRef<TFilter>(std::move(f)); }

class IntfList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registering the GUIDs lets typed lists and SupportsGuid recognise these interfaces.
    RegisterInterface<INumbered>("INumbered");
    RegisterInterface<IOther>("IOther");
  }
  void SetUp() override {
    // The factory is what lets a reader rebuild a TItem from its persist name; TearDown removes it
    // again.
    PersistManager()->RegisterObjectProc("test.ListItem", [] { return Ref<IPersistObject>(MakeRef<TItem>()); });
  }
  void TearDown() override { PersistManager()->UnregisterObject("test.ListItem"); }
};

constexpr const char* kMismatch = "EvxValidation: vxList.TIntfList.CheckType: type mismatch in TIntfList";

// ---- Type check ---------------------------------------------------------------------------------

TEST_F(IntfList, ATypedListTakesEmptyReferencesAndObjectsOfItsInterfaceOnly) {
  Ref<IIntfList> l = NewIntfList(INumbered::IID);
  EXPECT_EQ(l->GetElementGUID(), INumbered::IID);
  // An empty reference is accepted even by a typed list.
  l->Add(nullptr);
  l->Add(Item(1));
  const Ref<IInterface> plain = Ref<IOther>(MakeRef<TPlain>());
  // Every way of storing an element checks its type: add, insert, put, set by variant and sorted
  // add.
  const std::vector<std::function<void()>> entries = {
      [&] { l->Add(plain); },
      [&] { l->Insert(0, plain); },
      [&] { l->Put(0, plain); },
      [&] { l->SetItem(0, Variant(plain)); },
      [&] { l->AddSorted(plain, MakeRef<TByNumber>(), true); },
  };
  for (const auto& enter : entries) {
    EXPECT_EQ(Raised(enter), kMismatch);
    // A refused element must not have been stored before the check raised.
    EXPECT_EQ(l->IndexOf(plain), -1);
  }
  // Untyped lists take anything.
  EXPECT_EQ(NewIntfList()->Add(plain), 0);
}

TEST_F(IntfList, SetItemTakesInterfaceValuesOnly) {
  Ref<IIntfList> l = ListOf({1});
  l->SetItem(0, Variant(Item(2)));
  EXPECT_EQ(NumberOf(l->GetIntf(0)), 2);
  // Reading an element as a variant always gives an interface-typed value.
  EXPECT_EQ(l->GetItem(0).Type(), varUnknown);
  EXPECT_EQ(Raised([&] { l->SetItem(0, Variant(int32_t{5})); }),
            "EConvertError: Could not convert variant of type (Integer) into type (Unknown)");
}

// ---- Positions ----------------------------------------------------------------------------------

TEST_F(IntfList, IndexOfComparesObjectsWhateverInterfaceTheyCameThrough) {
  auto obj = MakeRef<TItem>(7);
  Ref<IIntfList> l = ListOf({1, -1});
  l->Add(Ref<INumbered>(obj));
  // The object is found through a different interface than the one it was added through, because
  // positions compare identity.
  EXPECT_EQ(l->IndexOf(Ref<IOther>(obj)), 2);
  EXPECT_EQ(l->IndexOf(nullptr), 1);
  // A distinct object with the same number is not found: IndexOf does not compare numbers.
  EXPECT_EQ(l->IndexOf(Item(7)), -1);
  // Remove returns the index it removed from, and -1 once the object is gone.
  EXPECT_EQ(l->Remove(Ref<IPersistObject>(obj)), 2);
  EXPECT_EQ(l->Remove(Ref<IPersistObject>(obj)), -1);
  EXPECT_EQ(Numbers(l), (std::vector<int32_t>{1, -1}));
}

TEST_F(IntfList, ReorderingOperations) {
  struct Row {
    const char* name;
    std::function<void(IIntfList&)> op;
    std::vector<int32_t> expected;
  };
  // Each row runs on a fresh list 0,1,2,3; Move takes the element out and reinserts it at the
  // target, so Move(0, 2) gives 1,2,0,3.
  const Row rows[] = {
      {"move forward", [](auto& l) { l.Move(0, 2); }, {1, 2, 0, 3}},
      {"move back", [](auto& l) { l.Move(3, 1); }, {0, 3, 1, 2}},
      {"exchange", [](auto& l) { l.Exchange(0, 3); }, {3, 1, 2, 0}},
      {"delete", [](auto& l) { l.Delete(1); }, {0, 2, 3}},
      {"insert at end", [](auto& l) { l.Insert(4, Item(9)); }, {0, 1, 2, 3, 9}},
      {"put", [](auto& l) { l.Put(2, nullptr); }, {0, 1, -1, 3}},
  };
  for (const Row& r : rows) {
    Ref<IIntfList> l = ListOf({0, 1, 2, 3});
    r.op(*l);
    EXPECT_EQ(Numbers(l), r.expected) << r.name;
  }
  Ref<IIntfList> holes = ListOf({1, -1, 2, -1});
  // Pack drops the empty elements and keeps the order of the rest.
  holes->Pack();
  EXPECT_EQ(Numbers(holes), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(NumberOf(holes->First()), 1);
  EXPECT_EQ(NumberOf(holes->Last()), 2);
}

TEST_F(IntfList, IndexAndCapacityErrors) {
  Ref<IIntfList> l = ListOf({0, 1});
  Ref<IIntfList> empty = NewIntfList();
  // Indexes run from 0 to count-1, and Insert also accepts count; on an empty list First reports
  // index 0 and Last reports -1, that is count-1.
  const std::vector<std::pair<std::function<void()>, std::string>> rows = {
      {[&] { l->GetIntf(2); }, "List index out of bounds (2)"},
      {[&] { l->GetItem(-1); }, "List index out of bounds (-1)"},
      {[&] { l->Delete(2); }, "List index out of bounds (2)"},
      {[&] { l->Move(0, 2); }, "List index out of bounds (2)"},
      {[&] { l->Exchange(-1, 0); }, "List index out of bounds (-1)"},
      {[&] { l->Insert(3, nullptr); }, "List index out of bounds (3)"},
      {[&] { l->Put(2, nullptr); }, "List index out of bounds (2)"},
      {[&] { empty->First(); }, "List index out of bounds (0)"},
      {[&] { empty->Last(); }, "List index out of bounds (-1)"},
      {[&] { l->SetCapacity(1); }, "List capacity out of bounds (1)"},
  };
  for (const auto& [op, message] : rows) EXPECT_EQ(Raised(op), "EListError: " + message);
  // None of the refused calls changed the list.
  EXPECT_EQ(Numbers(l), (std::vector<int32_t>{0, 1}));
}

TEST_F(IntfList, CapacityIsTheListsOwn) {
  Ref<IIntfList> l = NewIntfList();
  EXPECT_EQ(l->GetCapacity(), 0);
  l->SetCapacity(100);
  EXPECT_EQ(l->GetCapacity(), 100);
  for (int i = 0; i < 101; ++i) l->Add(nullptr);
  // Adding past the set capacity grows it, and Clear sets it back to zero.
  EXPECT_GT(l->GetCapacity(), 100);
  l->Clear();
  EXPECT_EQ(l->GetCount(), 0);
  EXPECT_EQ(l->GetCapacity(), 0);
}

// ---- Sorting, searching, filtering --------------------------------------------------------------

TEST_F(IntfList, SortFindAndAddSorted) {
  const Ref<IObjectCompare> byNumber = MakeRef<TByNumber>();
  Ref<IIntfList> l = ListOf({5, 1, 4, 2});
  l->Sort(byNumber);
  EXPECT_EQ(Numbers(l), (std::vector<int32_t>{1, 2, 4, 5}));
  struct Row {
    int32_t n;
    bool found;
    std::ptrdiff_t index;
  };
  // Find searches the sorted list: a found element gives its position, otherwise the insertion
  // point, so 3 gives 2, 0 gives 0 and 9 gives 4.
  for (const Row& r : {Row{4, true, 2}, Row{3, false, 2}, Row{0, false, 0}, Row{9, false, 4}}) {
    const SearchResult s = l->Find(Item(r.n), byNumber);
    EXPECT_EQ(s.Found, r.found) << r.n;
    EXPECT_EQ(s.Index, r.index) << r.n;
  }
  // With duplicates forbidden, a new 3 goes in at its insertion point; allowed, a second 3 lands
  // at index 2 as well.
  EXPECT_EQ(l->AddSorted(Item(3), byNumber, false), 2);
  EXPECT_EQ(l->AddSorted(Item(3), byNumber, true), 2);
  const Ref<IInterface> dup = Item(5);
  const std::string raised = Raised([&] { l->AddSorted(dup, byNumber, false); });
  // Only the start of the message is fixed, so the test checks just its prefix; the refused 5 is
  // not added.
  EXPECT_EQ(raised.rfind("EListError: List does not allow duplicates ($0", 0), 0u) << raised;
  EXPECT_EQ(Numbers(l), (std::vector<int32_t>{1, 2, 3, 3, 4, 5}));

  // Sort, Find and AddSorted all refuse an empty compare object with the same message.
  const std::string noCompare = "EvxValidation: vxList.TObjCompareHelper.Create: parameter \"Compare\" is nil";
  EXPECT_EQ(Raised([&] { l->Sort(nullptr); }), noCompare);
  EXPECT_EQ(Raised([&] { l->Find(Item(1), nullptr); }), noCompare);
  EXPECT_EQ(Raised([&] { l->AddSorted(Item(1), nullptr, true); }), noCompare);
}

TEST_F(IntfList, FindOneAndFindMany) {
  Ref<IIntfList> l = ListOf({1, 2, 3, 4}, INumbered::IID);
  // The filter accepts non-empty elements whose number is above k.
  auto above = [](int32_t k) { return Filter([k](IInterface* e) { return e && Query<INumbered>(e)->Number() > k; }); };
  EXPECT_EQ(NumberOf(l->FindOne(above(3))), 4);
  EXPECT_FALSE(l->FindOne(above(4)));
  // FindOne wants at most one match: none gives an empty reference, more than one raises.
  EXPECT_EQ(Raised([&] { l->FindOne(above(2)); }),
            "EvxValidation: vxList.TIntfList.Base_FindOne: filter matches more than one object");
  Ref<IIntfList> many = l->FindMany(above(1));
  EXPECT_EQ(Numbers(many), (std::vector<int32_t>{2, 3, 4}));
  // The list FindMany returns keeps the source list's element GUID.
  EXPECT_EQ(many->GetElementGUID(), INumbered::IID);
  EXPECT_EQ(Raised([&] { l->FindMany(nullptr); }),
            "EvxValidation: vxList.TIntfList.Base_FindMany: parameter \"Filter\" is nil");
  EXPECT_EQ(Raised([&] { l->FindOne(nullptr); }),
            "EvxValidation: vxList.TIntfList.Base_FindOne: parameter \"Filter\" is nil");
}

// ---- Copies -------------------------------------------------------------------------------------

TEST_F(IntfList, CloneAssignAndAddItems) {
  Ref<IIntfList> typed = ListOf({1, 2}, INumbered::IID);
  Ref<IIntfList> clone = typed->Clone();
  EXPECT_EQ(Numbers(clone), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(clone->GetElementGUID(), INumbered::IID);
  // A clone holds the same objects, not copies of them.
  EXPECT_TRUE(SameIdentity(clone->GetIntf(0), typed->GetIntf(0)));
  EXPECT_EQ(typed->CloneEmpty()->GetCount(), 0);
  EXPECT_EQ(typed->CloneEmpty()->GetElementGUID(), INumbered::IID);

  // Assigning from or adding a list's own items leaves it unchanged instead of doubling or
  // emptying it.
  typed->Assign(typed);
  typed->AddItems(typed);
  EXPECT_EQ(Numbers(typed), (std::vector<int32_t>{1, 2}));
  typed->AddItems(ListOf({3}));
  typed->AddItems(NewIntfListIterator(ListOf({4, 5})));
  EXPECT_EQ(Numbers(typed), (std::vector<int32_t>{1, 2, 3, 4, 5}));

  // An element the typed list refuses stops the copy; what came before it stays.
  Ref<IIntfList> mixed = ListOf({7});
  mixed->Add(Ref<IOther>(MakeRef<TPlain>()));
  mixed->Add(Item(8));
  // Assign clears the list, copies 7, then stops at the TPlain, so 8 is never copied.
  EXPECT_EQ(Raised([&] { typed->Assign(mixed); }), kMismatch);
  EXPECT_EQ(Numbers(typed), (std::vector<int32_t>{7}));

  const std::vector<std::pair<std::function<void()>, const char*>> nils = {
      {[&] { typed->Assign(nullptr); }, "vxList.TIntfList.Base_Assign: parameter \"Value\" is nil"},
      {[&] { typed->AddItems(Ref<IIntfList>()); }, "vxList.TIntfList.Base_AddItems: parameter \"Value\" is nil"},
      {[&] { typed->AddItems(Ref<IIntfIterator>()); },
       "vxList.TIntfList.Base_AddItems: parameter \"Iterator\" is nil"},
      {[&] { typed->NewItem(); }, "vxList.TIntfList.NewItem: class TIntfList must override this method"},
  };
  for (const auto& [op, message] : nils) EXPECT_EQ(Raised(op), std::string("EvxValidation: ") + message);
}

// ---- Persistence --------------------------------------------------------------------------------

// 'vx.IntfList', the GUID as a 16-byte string element, the count, the elements.
const std::string kNullGuid = "0C 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

TEST_F(IntfList, RecordBytes) {
  Buffer untyped;
  untyped.Writer()->WriteInterface(ListOf({-1}).get());
  // One empty element is written as a record of its own after the count.
  EXPECT_EQ(Hex(untyped.Data()), Hex(H("13 0C 0B 'vx.IntfList' " + kNullGuid + " 01 00 00 00 12")));

  // A list typed by the interface-list GUID holding one empty untyped list.
  Ref<IIntfList> typed = NewIntfList(IIntfList::IID);
  // The typed list's one element is itself a list, so its record nests a whole untyped list
  // record.
  typed->Add(NewIntfList());
  Buffer b;
  b.Writer()->WriteInterface(typed.get());
  const std::string golden = "13 0C 0B 'vx.IntfList' 0C 10 81 20 FB E0 E3 B3 D5 11 86 40 00 50 04 E9 13 34 "
                             "01 00 00 00 13 0C 0B 'vx.IntfList' " + kNullGuid + " 00 00 00 00";
  EXPECT_EQ(Hex(b.Data()), Hex(H(golden)));

  Ref<IIntfList> back = Query<IIntfList>(b.Reader()->ReadObject());
  ASSERT_TRUE(back);
  // Reading back restores each list's own element GUID, the inner list's being null.
  EXPECT_EQ(back->GetElementGUID(), IIntfList::IID);
  ASSERT_EQ(back->GetCount(), 1);
  Ref<IIntfList> inner = Query<IIntfList>(back->GetIntf(0));
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->GetCount(), 0);
  EXPECT_TRUE(inner->GetElementGUID().IsNull());
}

TEST_F(IntfList, ReadingBackIntoTheSameListRefreshesItsObjectsInPlace) {
  Ref<IIntfList> l = ListOf({1, -1, 2}, INumbered::IID);
  const Ref<IInterface> first = l->GetIntf(0), third = l->GetIntf(2);
  Buffer b;
  {
    auto w = b.Writer();
    // The writer and the reader each run inside a context scope for the whole object.
    ContextScope scope(w.get());
    w->WriteObject(Query<IPersistObject>(l).get());
  }
  // After writing, the first object and the list's shape are changed so reading must restore both.
  dynamic_cast<TItem*>(first.get())->N = 10;
  l->Delete(1);  // the third element now stands at the second position
  l->Add(Item(4));
  auto r = b.Reader();
  ContextScope scope(r.get());
  // Reading into an existing list returns that same list instead of a new one.
  EXPECT_TRUE(SameIdentity(r->ReadObjectInto(Query<IPersistObject>(l).get()), l));
  EXPECT_EQ(Numbers(l), (std::vector<int32_t>{1, -1, 2}));
  // An element at a position that still holds an object is refreshed in place: the first object is
  // kept and its number goes back from 10 to 1.
  EXPECT_TRUE(SameIdentity(l->GetIntf(0), first));
  // Position 2 held the Item(4) added after writing, so whatever stands there now is not the
  // original third element, though its number reads 2.
  EXPECT_FALSE(SameIdentity(l->GetIntf(2), third));  // position 2 held another object
}

TEST_F(IntfList, RefusedRecords) {
  const std::string head = "13 0C 0B 'vx.IntfList' ";
  struct Row {
    std::string bytes;
    std::string error;
  };
  const Row rows[] = {
      {head + kNullGuid + " FF FF FF FF", "EvxTypedStream: vxList.TIntfList.ReadObject: count is negative"},
      // A typed list whose element does not answer its interface.
      {head + "0C 10 0E 1D 4B 6A 3F 2C 5A 4E 9B 8C 7D 6E 5F 4A 3B 2C 01 00 00 00 " + head + kNullGuid +
           " 00 00 00 00",
       "Exception: vxList.TIntfList.ReadObject: list element does not support required interface "
       "{6A4B1D0E-2C3F-4E5A-9B8C-7D6E5F4A3B2C} in list TIntfList"},
  };
  for (const Row& r : rows) {
    Buffer b(H(r.bytes));
    // Each record must be refused with exactly the listed message.
    EXPECT_EQ(Raised([&] { b.Reader()->ReadObject(); }), r.error);
  }
  // A count far beyond the input runs out of input, without setting aside room for it first.
  Buffer huge(H(head + kNullGuid + " FF FF FF 7F 12 12"));
  const std::string raised = Raised([&] { huge.Reader()->ReadObject(); });
  // Only the class prefix is checked, since the rest of the read error's text is not fixed here.
  EXPECT_EQ(raised.rfind("EReadError: ", 0), 0u) << raised;
}

// ---- Iterator -----------------------------------------------------------------------------------

TEST_F(IntfList, IteratorWritesTheRestAndIsThenAtItsEnd) {
  Ref<IIntfIterator> it = NewIntfListIterator(ListOf({1, 2, 3, 4, 5}));
  // Two steps leave the iterator on the element numbered 3.
  it->Next();
  it->Next();
  EXPECT_EQ(NumberOf(it->IntfValue()), 3);
  Buffer b;
  b.Writer()->WriteInterface(it.get());
  const std::string item = "13 0C 0D 'test.ListItem' ";
  EXPECT_EQ(Hex(b.Data()), Hex(H("13 0C 13 'vx.IntfListIterator' " + item + "03 00 00 00 " + item +
                                 "04 00 00 00 " + item + "05 00 00 00 17")));
  // Writing the iterator writes only the elements not yet passed and consumes them, so it is at
  // its end afterwards.
  EXPECT_TRUE(it->Eof());

  Ref<IIntfIterator> back = Query<IIntfIterator>(b.Reader()->ReadObject());
  ASSERT_TRUE(back);
  std::vector<int32_t> seen;
  for (const Ref<IInterface>& e : IntfItems(back)) seen.push_back(NumberOf(e));
  // The iterator read back yields exactly the remaining elements in order.
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 4, 5}));

  Buffer none(H("13 0C 13 'vx.IntfListIterator' 17"));
  // A record with no elements reads back as an iterator already at its end.
  EXPECT_TRUE(Query<IIntfIterator>(none.Reader()->ReadObject())->Eof());
}

TEST_F(IntfList, IteratorEndsAndFollowsTheListAsItChanges) {
  Ref<IIntfIterator> empty = NewIntfListIterator(NewIntfList());
  EXPECT_TRUE(empty->Eof());
  // An iterator over an empty list starts at its end, so both Next and Value raise.
  EXPECT_EQ(Raised([&] { empty->Next(); }),
            "EvxValidation: vxGenUtil.TIntfListIterator.Next: iterator is already at EOF");
  EXPECT_EQ(Raised([&] { empty->Value(); }),
            "EvxValidation: vxGenUtil.TIntfListIterator.Value: iterator is already at EOF");
  // An empty list reference is refused when the iterator is built.
  EXPECT_EQ(Raised([&] { NewIntfListIterator(nullptr); }),
            "EvxValidation: vxList.TIntfListIterator.Create: paramter \"List\" is nil");

  Ref<IIntfList> l = ListOf({1, 2});
  Ref<IIntfIterator> it = NewIntfListIterator(l);
  // The iterator answers as its own iterator through both the plain and the interface form.
  EXPECT_TRUE(SameIdentity(it->GetIterator(), it));
  EXPECT_TRUE(SameIdentity(it->GetIntfIterator(), it));
  // The iterator starts on the first element before any Next.
  EXPECT_EQ(NumberOf(it->Value().Intf()), 1);
  // The element added after the iterator was made is still visited, because the iterator reads the
  // live list.
  l->Add(Item(3));
  std::vector<int32_t> seen;
  for (const Variant& v : Items(Ref<IIterator>(it))) seen.push_back(NumberOf(v.Intf()));
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(IntfList, ForEachOverTheList) {
  Ref<IIntfList> l = ListOf({4, -1, 6});
  std::vector<uint16_t> types;
  // Every value walked from the list is interface-typed, even for the empty element.
  for (const Variant& v : Items(l)) types.push_back(v.Type());
  EXPECT_EQ(types, (std::vector<uint16_t>{varUnknown, varUnknown, varUnknown}));
  // Walking the list does not change it.
  EXPECT_EQ(Numbers(l), (std::vector<int32_t>{4, -1, 6}));
}

}  // namespace
