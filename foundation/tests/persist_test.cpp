/*
 * Exercises the persistence layer: a registry that maps persist names to factories and custom
 * variant streamers, and typed streams that write object elements and read them back, fresh or
 * into existing objects. The Persist fixture registers three test classes on the module-wide
 * registry in SetUp and removes them in TearDown, so every test starts from the same names. Inside
 * a BeginContext pair, writer and reader keep matching tables, so repeated objects and cycles
 * become references; outside one, each write is a full record. TNode keeps every instance in a
 * static list, so tests can break the cycles they build and count how many objects a read made.
 */
#include "vx/Persist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "typed_test_util.h"
#include "vx/TypedStreams.h"

using namespace vx;
using vxtest::Buffer;
using vxtest::H;
using vxtest::Hex;
using vxtest::Raised;

namespace {

// A node with a value and child objects; its record is the value, the child count and the children.
class TNode : public TIdentityObject, public virtual IPersistObject {
 public:
  // Every node, including those made by the registry factory while reading, adds a strong
  // reference to Created(). This lets UnlinkAll free cyclic graphs, and lets tests compare
  // Created().size() before and after a read to show that a refused name made no object.
  explicit TNode(int32_t value = 0) : Value(value) { Created().push_back(Ref<TNode>(this)); }
  // Record layout: value, child count, then each child as a nested object element. ReadObject
  // consumes the fields in exactly this order.
  void WriteObject(ITypedOutputStream& s) override {
    s.WriteLongInt(Value);
    s.WriteLongInt(static_cast<int32_t>(Children.size()));
    for (const auto& c : Children) s.WriteObject(c.get());
  }
  // Clearing Children before appending means reading in place into an existing node replaces its
  // child list instead of extending it. The loop runs for the count that was read, so a count of
  // zero or less reads no children.
  void ReadObject(ITypedInputStream& s) override {
    Value = s.ReadLongInt();
    const int32_t n = s.ReadLongInt();
    Children.clear();
    for (int32_t i = 0; i < n; ++i) Children.push_back(s.ReadObject());
  }
  // The name the registry matches in any letter case, as the 'TEST.LEAF' buffer in
  // ReadingIntoAnExistingObject shows for leaves.
  std::string_view GetPersistName() override { return "test.Node"; }

  int32_t Value;
  std::vector<Ref<IPersistObject>> Children;

  // Every node made, so a test can break the cycles it built or read.
  static std::vector<Ref<TNode>>& Created() {
    static std::vector<Ref<TNode>> nodes;
    return nodes;
  }
  // Clearing every node's children first drops the references between nodes, including a node that
  // holds itself. Clearing the static list afterwards then releases the last owners.
  static void UnlinkAll() {
    for (auto& n : Created()) n->Children.clear();
    Created().clear();
  }
};

// Text with a switch for reading in place.
class TLeaf : public TIdentityObject, public virtual IPersistObject, public virtual IPersistInPlace {
 public:
  explicit TLeaf(std::string text = {}, bool inPlace = true) : Text(std::move(text)), InPlace(inPlace) {}
  void WriteObject(ITypedOutputStream& s) override { s.WriteString(Text); }
  void ReadObject(ITypedInputStream& s) override { Text = s.ReadString(); }
  std::string_view GetPersistName() override { return "test.Leaf"; }
  // With InPlace false, ReadObjectInto returns a new object and leaves this one untouched, as the
  // unwilling leaf shows.
  bool CanReadInPlace() override { return InPlace; }
  std::string Text;
  bool InPlace;
};

// Written under a name that is never registered: readable only into an existing object.
class TSnapshot : public TIdentityObject, public virtual IPersistObject {
 public:
  void WriteObject(ITypedOutputStream& s) override { s.WriteLongInt(Value); }
  void ReadObject(ITypedInputStream& s) override { Value = s.ReadLongInt(); }
  std::string_view GetPersistName() override { return "test.Snapshot"; }
  int32_t Value = 0;
};

// A record that leaves the stream tagged, so its element ends with an object-end tag.
class TTaggedRecord : public TIdentityObject, public virtual IPersistObject {
 public:
  // Switches the stream to tagged mode inside the record. The writer must then close the element
  // with an object-end tag, and the caller's untagged mode comes back afterwards.
  void WriteObject(ITypedOutputStream& s) override {
    s.SetTagged(true);
    s.WriteByte(Value);
  }
  void ReadObject(ITypedInputStream& s) override {
    s.SetTagged(true);
    Value = s.ReadByte();
  }
  std::string_view GetPersistName() override { return "test.Tagged"; }
  uint8_t Value = 0;
};

// Supports no IPersistObject, so GetPersist and WriteVariant refuse it.
class TPlain : public TInterfacedObject {};

// Converts 32-bit integers to decimal text and back.
class TDecimalStreamer : public TInterfacedObject, public virtual ICustomVariantStreamer {
 public:
  std::string GetName() override { return "test.Decimal"; }
  // Save turns the integer into decimal text and Load parses it back, so 42 round-trips through
  // "42".
  Variant SaveVariant(const Variant& v) override { return Variant(VarToAnsi(v)); }
  Variant LoadVariant(const Variant& converted) override { return Variant(VarToInt32(converted)); }
};

// Quoted so it can be spliced into the H(...) byte descriptions next to the hex byte groups.
constexpr const char* kNodeName = "'test.Node'";

class Persist : public ::testing::Test {
 protected:
  // Registers on the module registry that streams consult. Registering a name that is already
  // present raises, so these registrations depend on TearDown removing them.
  void SetUp() override {
    PersistManager()->RegisterObjectProc("test.Node", [] { return Ref<IPersistObject>(MakeRef<TNode>()); });
    PersistManager()->RegisterObjectProc("test.Leaf", [] { return Ref<IPersistObject>(MakeRef<TLeaf>()); });
    PersistManager()->RegisterObjectProc("test.Tagged", [] { return Ref<IPersistObject>(MakeRef<TTaggedRecord>()); });
  }
  // Unregisters all three names so the next SetUp can register them again. UnlinkAll then frees
  // nodes that cycles keep alive.
  void TearDown() override {
    for (const char* name : {"test.Tagged", "test.Leaf", "test.Node"}) PersistManager()->UnregisterObject(name);
    TNode::UnlinkAll();
  }
};

Ref<TNode> Node(int32_t value, std::vector<Ref<IPersistObject>> children = {}) {
  auto n = MakeRef<TNode>(value);
  n->Children = std::move(children);
  return n;
}

TNode& AsNode(const Ref<IPersistObject>& p) { return *dynamic_cast<TNode*>(p.get()); }

// ---- Object elements ----------------------------------------------------------------------------

TEST_F(Persist, ObjectElementOutsideAContext) {
  // Outside a context the writer keeps no table, so the same node written twice appears as two
  // full records, and the reader builds two distinct objects.
  Buffer b;
  auto w = b.Writer();
  auto n = Node(5);
  w->WriteObject(n.get());
  w->WriteObject(n.get());  // written in full again
  w->WriteObject(nullptr);
  EXPECT_TRUE(w->GetTagged());
  // One full record for a node with value 5 and no children. The expected data is two such
  // records, then the group that the nullptr write produced.
  const std::string one = std::string("13 0C 09 ") + kNodeName + " 05 00 00 00 00 00 00 00";
  EXPECT_EQ(Hex(b.Data()), Hex(H(one + one + " 12")));
  auto r = b.Reader();
  auto first = r->ReadObject(), second = r->ReadObject();
  EXPECT_FALSE(SameIdentity(first, second));
  EXPECT_EQ(AsNode(second).Value, 5);
  EXPECT_FALSE(r->ReadObject());
  EXPECT_TRUE(r->GetTagged());
}

// A reader of outside data names the classes it accepts; any other name is refused before an object
// of it is made.
TEST_F(Persist, ReadObjectOfAcceptsOnlyTheNamedClasses) {
  Buffer b;
  auto w = b.Writer();
  w->WriteObject(Node(7).get());
  w->WriteObject(MakeRef<TLeaf>("x").get());
  w->WriteObject(nullptr);
  auto r = b.Reader();
  // The allow-list entry is upper case yet admits "test.Node", because names compare without
  // regard to letter case.
  constexpr std::string_view nodeOnly[] = {"TEST.NODE"};
  EXPECT_EQ(AsNode(r->ReadObjectOf(nodeOnly)).Value, 7);
  // Taken before the refused read, so the unchanged count shows the leaf name was rejected before
  // any factory ran.
  const size_t made = TNode::Created().size();
  EXPECT_EQ(Raised([&] { r->ReadObjectOf(nodeOnly); }),
            "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadObject: unexpected object type: \"test.Leaf\"");
  EXPECT_EQ(TNode::Created().size(), made);
  auto r2 = b.Reader();
  r2->ReadObject();
  r2->ReadObject();
  // With the allow-list in place, the nil element still reads as an empty Ref.
  EXPECT_FALSE(r2->ReadObjectOf(nodeOnly));  // nil is always accepted
}

// Reading into an existing object with an allow-list: the same class reads in place, another
// allowed class is made new, any other name is refused before anything is made.
TEST_F(Persist, ReadObjectIntoOfKeepsTheExistingObjectAndTheAllowList) {
  Buffer b;
  auto w = b.Writer();
  w->WriteObject(Node(7).get());
  w->WriteObject(MakeRef<TLeaf>("x").get());
  w->WriteObject(Node(8).get());
  auto r = b.Reader();
  auto existing = Node(1);
  constexpr std::string_view nodeOnly[] = {"test.Node"};
  // The element holds a node, the target is a node and the name is allowed, so the fields are
  // overwritten in place and the existing object is returned.
  EXPECT_TRUE(SameIdentity(r->ReadObjectIntoOf(existing.get(), nodeOnly), existing));
  EXPECT_EQ(existing->Value, 7);
  const size_t made = TNode::Created().size();
  // The second element is a leaf, which nodeOnly does not list. The read raises, no node is made,
  // and existing keeps the value 7.
  EXPECT_THROW(r->ReadObjectIntoOf(existing.get(), nodeOnly), EvxTypedStream);
  EXPECT_EQ(TNode::Created().size(), made);
  EXPECT_EQ(existing->Value, 7);
  auto r2 = b.Reader();
  r2->ReadObject();
  r2->ReadObject();
  constexpr std::string_view both[] = {"test.Leaf", "test.Node"};
  auto leaf = MakeRef<TLeaf>("y");
  // The target is a leaf but the element holds a node, so an allowed new node is made and the leaf
  // is left as it was.
  auto other = r2->ReadObjectIntoOf(leaf.get(), both);  // a node is not read into a leaf
  EXPECT_FALSE(SameIdentity(other, leaf));
  EXPECT_EQ(AsNode(other).Value, 8);
}

TEST_F(Persist, SharedObjectsAndNamesBecomeReferencesInAContext) {
  auto leaf = MakeRef<TLeaf>("ab");
  auto root = Node(1, {leaf, leaf, nullptr, Node(2)});
  Buffer b;
  auto w = b.Writer();
  // Once a context is open, the second leaf child and the second write of root come out as short
  // references instead of full records. The nil child still appears as its own element.
  w->BeginContext();
  w->WriteObject(root.get());
  w->WriteObject(root.get());
  EXPECT_EQ(Hex(b.Data()),
            Hex(H(std::string("13 0C 09 ") + kNodeName + " 01 00 00 00 04 00 00 00 " +
                  "13 0C 09 'test.Leaf' 0C 02 'ab' 18 01 12 13 1B 00 02 00 00 00 00 00 00 00 " + "18 00")));
  auto r = b.Reader();
  // The reader needs its own context to resolve those references, with entries added in the same
  // order the writer added them.
  r->BeginContext();
  auto back = r->ReadObject();
  TNode& n = AsNode(back);
  ASSERT_EQ(n.Children.size(), 4u);
  EXPECT_TRUE(SameIdentity(n.Children[0], n.Children[1]));
  EXPECT_EQ(dynamic_cast<TLeaf*>(n.Children[0].get())->Text, "ab");
  EXPECT_FALSE(n.Children[2]);
  EXPECT_EQ(AsNode(n.Children[3]).Value, 2);
  // The second read resolves the reference to the object the first read returned.
  EXPECT_TRUE(SameIdentity(r->ReadObject(), back));
  EXPECT_TRUE(b.AtEnd());
}

TEST_F(Persist, ObjectReferenceWidths) {
  Buffer b;
  auto w = b.Writer();
  w->BeginContext();
  std::vector<Ref<TNode>> nodes;
  // 257 distinct nodes push the reference table past 256 entries.
  for (int i = 0; i < 257; ++i) {
    nodes.push_back(Node(i));
    w->WriteObject(nodes.back().get());
  }
  size_t before = b.Data().size();
  w->WriteObject(nodes[255].get());
  w->WriteObject(nodes[256].get());
  // The references to entries 255 and 256 differ in length, so the encoding widens at this
  // boundary.
  EXPECT_EQ(Hex(b.Data().substr(before)), "18 FF 19 00 01");
  auto r = b.Reader();
  r->BeginContext();
  for (int i = 0; i < 257; ++i) r->ReadObject();
  EXPECT_EQ(AsNode(r->ReadObject()).Value, 255);
  EXPECT_EQ(AsNode(r->ReadObject()).Value, 256);
}

TEST_F(Persist, SelfReferenceIsWrittenOnceAndReadAsOneObject) {
  auto n = Node(5);
  // A self-cycle. Inside a context the inner child is a reference back to the object being
  // written, so the record is written once.
  n->Children = {n};
  Buffer b;
  auto w = b.Writer();
  w->BeginContext();
  w->WriteObject(n.get());
  EXPECT_EQ(Hex(b.Data()), Hex(H(std::string("13 0C 09 ") + kNodeName + " 05 00 00 00 01 00 00 00 18 00")));
  auto r = b.Reader();
  r->BeginContext();
  auto back = r->ReadObject();
  EXPECT_TRUE(SameIdentity(AsNode(back).Children[0], back));
  // Outside a context the cycle would never end: the writer stops at the nesting limit.
  EXPECT_EQ(Raised([&] { Buffer().Writer()->WriteObject(n.get()); }),
            "EvxTypedStream: vxTypedStreams.TTypedOutputStream.WriteObject: nesting deeper than 128 levels");
}

TEST_F(Persist, ObjectEndFollowsARecordThatLeavesTheStreamTagged) {
  auto rec = MakeRef<TTaggedRecord>();
  rec->Value = 7;
  Buffer b;
  auto w = b.Writer();
  // The writer starts untagged, and the record turns tagging on for its own body.
  w->SetTagged(false);
  w->WriteObject(rec.get());
  // The writer is back in untagged mode after the element closes.
  EXPECT_FALSE(w->GetTagged());
  EXPECT_EQ(Hex(b.Data()), Hex(H("13 0C 0B 'test.Tagged' 06 07 14")));
  auto r = b.Reader();
  EXPECT_EQ(dynamic_cast<TTaggedRecord*>(r->ReadObject().get())->Value, 7);
  EXPECT_TRUE(r->GetTagged());
  // The same element with a different last group in place of the object-end tag. The reader raises
  // a TagError naming the element it found.
  Buffer missing(H("13 0C 0B 'test.Tagged' 06 07 17"));
  EXPECT_EQ(Raised([&] { missing.Reader()->ReadObject(); }),
            "EvxTypedStream: vxTypedStreams.TTypedInputStream.TagError: expected element of type ObjectEnd, but "
            "found one of type StreamEnd");
}

TEST_F(Persist, NestingDepthIsCappedOnReading) {
  // Repeats one level depth times and then appends the closing bytes. Each node level has a child
  // count of 1, so each copy becomes the child of the one before.
  auto nested = [](const std::string& level, int depth, const std::string& end) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += H(level);
    return s + H(end);
  };
  const std::string node = std::string("13 0C 09 ") + kNodeName + " 00 00 00 00 01 00 00 00";
  // Exactly 128 nested nodes are within the limit.
  Buffer ok(nested(node, 128, "12"));
  EXPECT_NO_THROW(ok.Reader()->ReadObject());
  struct Row {
    std::string bytes;
    const char* error;
  };
  // One node level more than the limit fails in ReadObject. The other two rows repeat other
  // element kinds 200 times, and the same limit stops them in ReadVariant.
  const Row rows[] = {
      {nested(node, 129, "12"), "vxTypedStreams.TTypedInputStream.ReadObject: nesting deeper than 128 levels"},
      {nested("1E 03 0C 00 06 01 04 00 00 00 00 04 00 00 00 00", 200, "16"),
       "vxTypedStreams.TTypedInputStream.ReadVariant: nesting deeper than 128 levels"},
      {nested("26 0C 01 78", 200, "16"),
       "vxTypedStreams.TTypedInputStream.ReadVariant: nesting deeper than 128 levels"},
  };
  // Each row is read through ReadVariant, which also reads object elements, as the first row's
  // ReadObject error shows.
  for (const Row& r : rows) {
    Buffer b(r.bytes);
    EXPECT_EQ(Raised([&] { b.Reader()->ReadVariant(); }), std::string("EvxTypedStream: ") + r.error);
  }
}

// ---- Reading in place ---------------------------------------------------------------------------

TEST_F(Persist, ReadingIntoAnExistingObject) {
  Buffer node(H(std::string("13 0C 09 ") + kNodeName + " 07 00 00 00 00 00 00 00"));
  Buffer leaf(H("13 0C 09 'TEST.LEAF' 0C 02 'xy'"));  // names match in any letter case
  auto existingNode = Node(1);
  // Same class and no refusal to read in place, so the existing node is filled and returned.
  EXPECT_TRUE(SameIdentity(node.Reader()->ReadObjectInto(existingNode.get()), existingNode));
  EXPECT_EQ(existingNode->Value, 7);

  auto other = MakeRef<TLeaf>("keep");  // another class: a new object, the existing one untouched
  // The node element cannot be read into a leaf, so a new node is made and other keeps "keep".
  auto fresh = node.Reader()->ReadObjectInto(other.get());
  EXPECT_FALSE(SameIdentity(fresh, other));
  EXPECT_EQ(AsNode(fresh).Value, 7);
  EXPECT_EQ(other->Text, "keep");

  auto willing = MakeRef<TLeaf>("old", true), unwilling = MakeRef<TLeaf>("old", false);
  EXPECT_TRUE(SameIdentity(leaf.Reader()->ReadObjectInto(willing.get()), willing));
  EXPECT_EQ(willing->Text, "xy");
  // The unwilling leaf refuses to be read in place, so a new leaf is returned and the old text
  // stays.
  EXPECT_FALSE(SameIdentity(leaf.Reader()->ReadObjectInto(unwilling.get()), unwilling));
  EXPECT_EQ(unwilling->Text, "old");
  // A plain ReadObject never reuses the object an earlier ReadObjectInto filled.
  EXPECT_FALSE(SameIdentity(leaf.Reader()->ReadObject(), willing));

  // A name that is written but never registered reads only into an existing object.
  Buffer snap(H("13 0C 0D 'test.Snapshot' 07 00 00 00"));
  auto existingSnap = MakeRef<TSnapshot>();
  EXPECT_TRUE(SameIdentity(snap.Reader()->ReadObjectInto(existingSnap.get()), existingSnap));
  EXPECT_EQ(existingSnap->Value, 7);
  EXPECT_EQ(Raised([&] { snap.Reader()->ReadObject(); }),
            "EvxTypedStream: vxTypedStreams.TPersistManager.NewObject: unknown object type: \"test.Snapshot\"");
  Ref<IPersistObject> obj;
  // TryReadObject reports success with true and returns the filled object through the out
  // parameter.
  EXPECT_TRUE(snap.Reader()->TryReadObject(existingSnap.get(), obj));
  EXPECT_TRUE(SameIdentity(obj, existingSnap));
}

// ---- Registry -----------------------------------------------------------------------------------

TEST(PersistRegistry, RegistrationErrors) {
  // A private manager, so these registrations never touch the module registry the other tests use.
  auto m = NewPersistManager();
  PersistProc make = [] { return Ref<IPersistObject>(MakeRef<TSnapshot>()); };
  // Only the name matters here. The factory makes TSnapshot objects for any name.
  m->RegisterObjectProc("vx.HashMap", make);
  // Each row pairs an action with the message it must raise. Together they cover duplicate names
  // in either letter case, a blank name, nil factories and procs, unknown names, nil streamers,
  // and streamers missing for a var type or a name.
  const std::vector<std::pair<std::function<void()>, const char*>> rows = {
      {[&] { m->RegisterObjectProc("vx.HashMap", make); },
       "vxTypedStreams.TPersistManager.RegisterObject: object type already registered: \"vx.HashMap\""},
      {[&] { m->RegisterObjectProc("VX.HASHMAP", make); },
       "vxTypedStreams.TPersistManager.RegisterObject: object type already registered: \"VX.HASHMAP\""},
      {[&] { m->RegisterObject("", NewSimplePersistFactory(make)); },
       "vxTypedStreams.TPersistManager.RegisterObject: parameter \"ObjectName\" is blank"},
      {[&] { m->RegisterObject("x", nullptr); },
       "vxTypedStreams.TPersistManager.RegisterObject: parameter \"Factory\" is nil"},
      {[&] { m->RegisterObjectProc("x", nullptr); },
       "vxTypedStreams.TSimplePersistFactory.Create: parameter \"Proc\" is nil"},
      {[&] { m->RegisterObjectNamed("x", nullptr); },
       "vxTypedStreams.TPersistNamedFactory.Create: parameter \"Proc\" is nil"},
      {[&] { m->UnregisterObject("nope"); },
       "vxTypedStreams.TPersistManager.UnregisterObject: object type not registered: \"nope\""},
      {[&] { m->NewObject("Nope"); }, "vxTypedStreams.TPersistManager.NewObject: unknown object type: \"Nope\""},
      {[&] { m->RegisterCustomVariant(nullptr, 0); },
       "vxTypedStreams.TPersistManager.RegisterCustomVariant: parameter \"Value\" is nil"},
      {[&] { m->UnregisterCustomVariant(nullptr, 0); },
       "vxTypedStreams.TPersistManager.UnregisterCustomVariant: parameter \"Value\" is nil"},
      {[&] {
         Variant c;
         std::string name;
         m->SaveCustomVariant(Variant(int32_t(1)), c, name);
       },
       "vxTypedStreams.TPersistManager.SaveCustomVariant: custom variant streamer not registered for VarType 3"},
      {[&] { m->LoadCustomVariant("test.Decimal", Variant("1")); },
       "vxTypedStreams.TPersistManager.LoadCustomVariant: custom variant streamer not registered for test.Decimal"},
  };
  for (const auto& [f, error] : rows) EXPECT_EQ(Raised(f), std::string("EvxTypedStream: ") + error);
  // Lookup ignores letter case, so the lower-case name finds the factory and a mixed-case name
  // unregisters it.
  EXPECT_TRUE(m->NewObject("vx.hashmap"));
  m->UnregisterObject("VX.hashMAP");
  EXPECT_EQ(Raised([&] { m->NewObject("vx.HashMap"); }),
            "EvxTypedStream: vxTypedStreams.TPersistManager.NewObject: unknown object type: \"vx.HashMap\"");
}

TEST(PersistRegistry, NamedFactoriesAndReentrantUse) {
  auto m = NewPersistManager();
  std::string asked;
  // The named factory receives the name in the letter case the caller used, not the case it was
  // registered under.
  m->RegisterObjectNamed("test.Named", [&](std::string_view name) {
    asked = name;
    // Called between BeginRead and EndRead, this nested lookup on the same manager has to return
    // rather than block.
    return m->NewObject("test.Plain");  // the registry is consulted again from inside a factory
  });
  m->RegisterObjectProc("test.Plain", [] { return Ref<IPersistObject>(MakeRef<TSnapshot>()); });
  m->BeginRead();
  EXPECT_TRUE(m->NewObject("TEST.named"));
  m->EndRead();
  EXPECT_EQ(asked, "TEST.named");
  // While one write hold is open, the same thread can unregister and then look up, and it sees its
  // own change.
  m->BeginWrite();
  m->UnregisterObject("test.Named");
  EXPECT_TRUE(m->NewObject("test.plain"));  // the writer sees the registry as it left it
  EXPECT_THROW(m->NewObject("test.Named"), EvxTypedStream);
  m->EndWrite();

  // A factory may register further names.
  m->RegisterObjectProc("test.Registering", [&] {
    m->RegisterObjectProc("test.Late", [] { return Ref<IPersistObject>(MakeRef<TSnapshot>()); });
    return Ref<IPersistObject>(MakeRef<TSnapshot>());
  });
  EXPECT_TRUE(m->NewObject("test.Registering"));
  EXPECT_TRUE(m->NewObject("TEST.late"));
}

// Readers never see a name missing while a writer replaces its factory under one write hold, nor
// wait forever for writers that come and go.
TEST(PersistRegistry, ReplacementUnderOneWriteHoldIsSeenWhole) {
  // Two reader threads spin on NewObject, one per letter case, while the main thread swaps the
  // factory 2000 times inside BeginWrite/EndWrite and also registers and unregisters another name
  // outside a hold. Every empty result or raise counts as a failure.
  auto m = NewPersistManager();
  const PersistProc make = [] { return Ref<IPersistObject>(MakeRef<TSnapshot>()); };
  m->RegisterObjectProc("test.Swapped", make);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&, r] {
      while (!done.load()) {
        try {
          if (!m->NewObject(r == 0 ? "test.Swapped" : "TEST.swapped")) ++failures;
        } catch (const EvxTypedStream&) {
          ++failures;
        }
      }
    });
  for (int i = 0; i < 2000; ++i) {
    m->BeginWrite();
    m->UnregisterObject("test.Swapped");
    m->RegisterObjectProc("test.Swapped", make);
    m->EndWrite();
    m->RegisterObjectProc("test.Passing", make);  // writes outside a hold as well
    m->UnregisterObject("test.Passing");
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // This thread has already released every hold it took, so one more EndWrite raises.
  EXPECT_THROW(m->EndWrite(), Exception);  // a thread that holds nothing cannot release
  EXPECT_TRUE(m->NewObject("test.Swapped"));
}

// Streamers a test adds to the module's registry leave it in TearDown, even when an assertion failed.
class PersistModuleStreamers : public ::testing::Test {
 protected:
  // Remembers each registration so TearDown can undo it even when an assertion ends the test
  // early.
  void AddToModule(const Ref<ICustomVariantStreamer>& streamer, uint16_t varType) {
    PersistManager()->RegisterCustomVariant(streamer, varType);
    added_.emplace_back(streamer, varType);
  }
  void TearDown() override {
    for (const auto& [streamer, varType] : added_) PersistManager()->UnregisterCustomVariant(streamer, varType);
  }

 private:
  std::vector<std::pair<Ref<ICustomVariantStreamer>, uint16_t>> added_;
};

TEST_F(PersistModuleStreamers, CustomVariantStreamers) {
  // Save and Load are tested on a private manager first. The stream part below goes through the
  // module registry instead.
  auto m = NewPersistManager();
  Ref<ICustomVariantStreamer> decimal = MakeRef<TDecimalStreamer>();
  m->RegisterCustomVariant(decimal, varInteger);
  Variant converted;
  std::string name;
  m->SaveCustomVariant(Variant(int32_t(42)), converted, name);
  EXPECT_EQ(converted, Variant("42"));
  EXPECT_EQ(name, "test.Decimal");
  // The streamer is found by name in any letter case.
  EXPECT_EQ(m->LoadCustomVariant("TEST.decimal", Variant("7")), Variant(int32_t(7)));
  m->UnregisterCustomVariant(decimal, varInteger);
  EXPECT_EQ(Raised([&] { m->LoadCustomVariant("test.Decimal", Variant("7")); }),
            "EvxTypedStream: vxTypedStreams.TPersistManager.LoadCustomVariant: custom variant streamer not "
            "registered for test.Decimal");
  EXPECT_EQ(Raised([&] { m->SaveCustomVariant(Variant(int32_t(1)), converted, name); }),
            "EvxTypedStream: vxTypedStreams.TPersistManager.SaveCustomVariant: custom variant streamer not "
            "registered for VarType 3");

  // In a typed stream: the type name, then the converted value, rebuilt by the module's registry.
  Buffer b(H("26 0C 0C 'test.Decimal' 0C 02 '42'"));
  // Stream decoding consults the module registry, not m, so it fails until the streamer is added
  // there.
  EXPECT_EQ(Raised([&] { b.Reader()->ReadVariant(); }),
            "EvxTypedStream: vxTypedStreams.TPersistManager.LoadCustomVariant: custom variant streamer not "
            "registered for test.Decimal");
  // LoadCustomVariant takes only a name, so the read below finds the streamer by the name in the
  // stream.
  AddToModule(decimal, 0);
  EXPECT_EQ(b.Reader()->ReadVariant(), Variant(int32_t(42)));
}

TEST(PersistRegistry, GetPersistAndTheModuleRegistry) {
  // A null object gives a null result, an object that supports IPersistObject is returned as
  // itself, and any other object raises. WriteVariant raises the same error for such an object.
  EXPECT_FALSE(GetPersist(nullptr));
  auto snap = MakeRef<TSnapshot>();
  EXPECT_TRUE(SameIdentity(GetPersist(snap.get()), snap));
  auto plain = MakeRef<TPlain>();
  const char* error = "EvxTypedStream: vxTypedStreams.GetPersist: object does not support IPersistObject";
  EXPECT_EQ(Raised([&] { GetPersist(plain.get()); }), error);
  Buffer b;
  EXPECT_EQ(Raised([&] { b.Writer()->WriteVariant(Variant(plain)); }), error);
  EXPECT_EQ(PersistManager(), PersistManager());
  // Persist names compare ignoring letter case. Some single-byte characters outside ASCII fold as
  // well, while the last pair shows that others do not.
  EXPECT_TRUE(SamePersistName("wINetTypes.TwiRequestImpl", "winettypes.twirequestimpl"));
  EXPECT_TRUE(SamePersistName("\xC0", "\xE0"));
  EXPECT_FALSE(SamePersistName("\xD7", "\xF7"));
}

// ---- Module routines and truncated input ---------------------------------------------------------

TEST_F(Persist, ModuleRoutinesKeepSharingAndCycles) {
  // Root holds a twice and c once, a points back to root, and c points to a: shared children and
  // two cycles.
  auto a = Node(2), c = Node(3);
  auto root = Node(1, {a, c, a});
  a->Children = {root};
  c->Children = {a};
  Buffer b;
  // The module routines keep sharing and cycles without an explicit BeginContext by the caller.
  WriteObject(root.get(), b.Stream().get());
  // Rewinds so the read starts at the first written byte.
  b.Stream()->SetPosition(0);
  auto back = ReadObject(b.Stream().get());
  TNode& r = AsNode(back);
  ASSERT_EQ(r.Children.size(), 3u);
  EXPECT_EQ(r.Value, 1);
  EXPECT_TRUE(SameIdentity(r.Children[0], r.Children[2]));
  TNode& a2 = AsNode(r.Children[0]);
  EXPECT_EQ(a2.Value, 2);
  EXPECT_TRUE(SameIdentity(a2.Children[0], back));
  EXPECT_TRUE(SameIdentity(AsNode(r.Children[1]).Children[0], r.Children[0]));
  // Reading builds new objects, so identities are preserved within the read graph but not against
  // the originals.
  EXPECT_FALSE(SameIdentity(back, root));

  EXPECT_EQ(Raised([&] { WriteObject(root.get(), nullptr); }),
            "EvxTypedStream: vxTypedStreams.WriteObject: parameter \"OutStream\" is nil");
  EXPECT_EQ(Raised([&] { ReadObject(nullptr); }),
            "EvxTypedStream: vxTypedStreams.ReadObject: parameter \"InStream\" is nil");
}

// Every proper prefix of a rich stream must fail with EReadError or EvxTypedStream rather than any
// other outcome.
TEST_F(Persist, EveryProperPrefixRaisesATypedError) {
  auto leaf = MakeRef<TLeaf>("leaf");
  auto root = Node(1, {leaf, Node(2, {leaf}), leaf});
  VarArray block = VarArray::Create(varInteger, {{0, 2}});
  VarArray mixed = VarArray::Create(varVariant, {{1, 2}});
  // The mixed array holds root, so root is first written inside the array, and the later
  // WriteObject emits a reference to it.
  mixed.Items = {u"\u20AC", Variant(root)};
  Buffer b;
  auto w = b.Writer();
  w->BeginContext();
  w->WriteString("name");
  w->WriteWideString(u"\u20AC\u20AC");
  w->WriteString("name");
  w->WriteLongInt(-7);
  w->WriteExtended(2.5);
  w->WriteVariant(block);
  w->WriteVariant(mixed);
  w->WriteObject(root.get());
  w->WriteVarError(Variant(ErrorCode{9}));
  w->WriteBool(true);
  w->WriteStreamEnd();
  w->EndContext();

  auto readAll = [](ITypedInputStream& r) {
    r.BeginContext();
    EXPECT_EQ(r.ReadString(), "name");
    EXPECT_EQ(r.ReadWideString(), u"\u20AC\u20AC");
    EXPECT_EQ(r.ReadString(), "name");
    EXPECT_EQ(r.ReadLongInt(), -7);
    EXPECT_EQ(r.ReadExtended(), 2.5);
    r.ReadVariant();
    r.ReadVariant();
    EXPECT_EQ(AsNode(r.ReadObject()).Children.size(), 3u);  // the root already read inside the array
    r.ReadVarError();
    EXPECT_TRUE(r.ReadBool());
    r.ReadStreamEnd();
    r.EndContext();
  };
  readAll(*b.Reader());
  EXPECT_TRUE(b.AtEnd());
  ASSERT_GT(b.Data().size(), 100u);
  // n runs from 0 up to one less than the full size, so the empty prefix is included and the
  // complete stream is not.
  for (size_t n = 0; n < b.Data().size(); ++n) {
    Buffer prefix(b.Data().substr(0, n));
    bool typed = false;
    try {
      readAll(*prefix.Reader());
    } catch (const Exception& e) {
      // An Exception of any other type leaves typed false and fails the check for that prefix.
      typed = e.Is<EReadError>() || e.Is<EvxTypedStream>();
    }
    EXPECT_TRUE(typed) << "prefix of " << n << " bytes";
  }
}

}  // namespace
