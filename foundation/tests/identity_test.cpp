/*
 * Checks the foundation library's shared services: the 64-bit object ID sequence in the program
 * and across loaded modules, fault and validation messages, re-raising with message markers, the
 * destructor error path, interface queries and identity, reference counting, exception wrappers
 * and class descriptors, and the for-each adapters over vectors and iterators. Most tests build
 * small local interface types and compare the library's answers with expected strings or with
 * dynamic_cast. Several tests change process-wide state (the ID counter, the interface registry,
 * the destructor hook) and set it back before they end.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "ObjectIdCounter.h"
#include "vx/GenUtil.h"

using namespace vx;

namespace {

TEST(ObjectId, ProgramSequenceStartsAtOneAndCarries) {
  // Setting the counter to N makes the next ID N+1: 0 gives 1 and 2, and the object built next
  // takes 3.
  SetObjectIDCounterForTest(0);
  EXPECT_EQ(NextObjectID(), 1);
  EXPECT_EQ(NextObjectID(), 2);
  auto obj = MakeRef<TIdentityObject>();
  EXPECT_EQ(obj->GetID(), 3);
  // The counter is 64-bit: from 0xFFFFFFFF the next ID carries into bit 32 instead of wrapping to
  // 0.
  SetObjectIDCounterForTest(0xFFFFFFFFull);
  EXPECT_EQ(NextObjectID(), 0x100000000ll);
  // Leaves the counter at a small value rather than past 2^32 for the tests that follow.
  SetObjectIDCounterForTest(1000);
}

using IdFn = int64_t (*)();

// Loads one test module from VXID_TEST_MODULE_DIR and looks up its exported ID function; there is
// no destructor, so a module stays loaded until Close is called.
struct Module {
  void* handle = nullptr;
  IdFn next = nullptr;
  explicit Module(const char* name) {
    std::string path = std::string(VXID_TEST_MODULE_DIR) + "/" + name;
    // RTLD_LOCAL keeps each module's symbols private to it, so one module's function cannot stand
    // in for another's.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // next stays nullptr when either dlopen or dlsym fails; the test checks it and prints
    // dlerror().
    if (handle) next = reinterpret_cast<IdFn>(dlsym(handle, "test_next_object_id"));
  }
  void Close() {
    if (handle) dlclose(handle);
    // Clearing the handle makes a second Close do nothing.
    handle = nullptr;
  }
};

TEST(ObjectId, LibraryModulesShareOneSequence) {
  Module a("vxid_test_module_a.so"), b("vxid_test_module_b.so");
  // Both modules must have loaded and exported the function before any ID is drawn.
  ASSERT_TRUE(a.next && b.next) << dlerror();
  int64_t first = a.next();
  EXPECT_EQ(static_cast<uint64_t>(first), 0x8000000000000001ull);
  int64_t prev = first;
  for (int i = 0; i < 10; ++i) {
    // Even i draws from b and odd i from a, so the two modules alternate and each ID must still
    // follow the last.
    int64_t id = (i % 2 ? a.next : b.next)();
    EXPECT_EQ(id, prev + 1);
    prev = id;
  }
  // The program's own counter is apart from the libraries' one.
  EXPECT_GT(NextObjectID(), 0);
  EXPECT_LT(NextObjectID(), 0x100000000000ll);
  // Unloads a while b stays loaded; a module loaded afterwards must continue the same sequence,
  // not restart it.
  a.Close();
  Module c("vxid_test_module_c.so");
  ASSERT_TRUE(c.next) << dlerror();
  EXPECT_EQ(c.next(), prev + 1);
  EXPECT_EQ(b.next(), prev + 2);
  b.Close();
  c.Close();
}

TEST(Validation, FaultMessages) {
  struct Row {
    std::string got, want;
  };
  const Row rows[] = {
      {fault::IsNil("vxTypedStreams.TTypedOutputStream.SetOutputStream", "Value"),
       "vxTypedStreams.TTypedOutputStream.SetOutputStream: parameter \"Value\" is nil"},
      {fault::IsBlank("QVStringUtil.GetNameAndValue", "Separator"),
       "QVStringUtil.GetNameAndValue: parameter \"Separator\" is blank"},
      {fault::IsNegative("vxStreams.StreamSkip", "Count"), "vxStreams.StreamSkip: parameter \"Count\" is negative"},
      {fault::CannotBeNegative("vxTypedStreams.TStringCacheEx.Purge", "MaxBytes"),
       "vxTypedStreams.TStringCacheEx.Purge: parameter \"MaxBytes\" cannot be negative"},
      {fault::MustBePositive("vxList.TVariantList.SetGrowPercent", "Value"),
       "vxList.TVariantList.SetGrowPercent: parameter \"Value\" must be positive"},
      {fault::IsNotPositive("vxStreams.TInStreamBuf.Create", "BufSize"),
       "vxStreams.TInStreamBuf.Create: parameter \"BufSize\" is not positive"},
      {fault::IsInvalid("vxGenUtil.VariantEqual", "CaseSensitivity"),
       "vxGenUtil.VariantEqual: parameter \"CaseSensitivity\" is invalid"},
      {fault::OutOfBounds("vxWebServer.TWebQuery.GetItem", "Index", 7, 4),
       "vxWebServer.TWebQuery.GetItem: parameter \"Index\" is out of bounds (7 is not in 0..4)"},
      {fault::IsExhausted("vxWebUtil.THttpHeader.Read", "Stream"),
       "vxWebUtil.THttpHeader.Read: parameter \"Stream\" is exhausted"},
      {fault::SameObject("QVZLibStreams.DecompressStream", "Source", "Dest"),
       "QVZLibStreams.DecompressStream: parameters \"Source\" and \"Dest\" are the same object"},
      {fault::SameAsOther("vxList.TVariantList.AddItems", "Value", "Self"),
       "vxList.TVariantList.AddItems: parameter \"Value\" is the same object as \"Self\""},
      {fault::IsEmptyArray("vxList.TVariantList.SetNullValues", "Value"),
       "vxList.TVariantList.SetNullValues: parameter \"Value\" is an empty array"},
      {fault::UnsupportedType("vxMap.VariantToHash", "Key", 9),
       "vxMap.VariantToHash: parameter \"Key\" is of an unsupported type (type code 9)"},
      {fault::IteratorAtEof("vxStringList.TStringNameIterator.Next"),
       "vxStringList.TStringNameIterator.Next: iterator is already at EOF"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);

  try {
    // With a false condition the printf-style format and its arguments become the text of the
    // thrown EvxValidation.
    ValidateFmt(false, "x.y: %d of %s", 3, std::string("z"));
    // Reached only if ValidateFmt did not throw.
    FAIL();
  } catch (const EvxValidation& e) {
    EXPECT_STREQ(e.what(), "x.y: 3 of z");
  }
  EXPECT_NO_THROW(Validate(true, "never"));
}

TEST(ReRaise, ReplacesEveryMarkerInAnyCaseOnTheSameObject) {
  const Exception* original = nullptr;
  try {
    try {
      throw EConvertError("bad digit");
    } catch (const Exception& e) {
      // The address is kept so the outer handler can prove the same exception object was rethrown,
      // not a copy.
      original = &e;
      // Markers are matched regardless of case, and every occurrence is replaced by the current
      // message.
      ReRaiseWithMessage("A [E.MESSAGE] / [e.Message] B");
    }
  } catch (const EConvertError& e) {
    EXPECT_EQ(&e, original);
    EXPECT_STREQ(e.what(), "A bad digit / bad digit B");
  }
  try {
    // Called outside any handler, so it throws a validation error instead of rethrowing.
    ReRaiseWithMessage("x");
    FAIL();
  } catch (const EvxValidation& e) {
    EXPECT_STREQ(e.what(),
                 "vxGenUtil.ReRaiseWithMessage: this routine must be called from within an exception handler");
  }
  // A foreign exception comes back as the base class with its text.
  try {
    try {
      throw std::runtime_error("boom");
    } catch (...) {
      // The format arguments are applied and the marker replaced: "%d: [e.message]" with 7 and
      // "boom" gives "7: boom".
      ReRaiseWithMessageFmt("%d: [e.message]", 7);
    }
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "7: boom");
  }
}

TEST(DestructorErrors, PrefixAddedOnceThroughNestedReleases) {
  // Imitates a release that catches whatever the inner release threw and passes it to
  // HandleDestructorError.
  auto release = [](auto inner) {
    try {
      inner();
    } catch (...) {
      HandleDestructorError();
    }
  };
  try {
    // The error passes through two nested releases, yet the warning prefix must appear only once
    // in the rethrown EWriteError.
    release([&] { release([] { throw EWriteError("Stream write error"); }); });
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "*WARNING* An error occurred in a destructor: Stream write error");
  }

  // Destructors hand the error to the hook instead of throwing.
  static std::string seen;
  // The previous hook is returned so it can be put back at the end of the test.
  auto old = SetDestructorErrorHook([](const std::string& m) { seen = m; });
  struct Owner {
    ~Owner() {
      // The guard hands the exception to the hook with the prefix added, so nothing escapes the
      // destructor.
      DestructorGuard([] { throw EvxValidation("inner"); });
    }
  };
  { Owner o; }
  EXPECT_EQ(seen, "*WARNING* An error occurred in a destructor: inner");
  SetDestructorErrorHook(old);
}

struct IFoo : virtual IInterface {
  VX_IID("{11111111-2222-3333-4444-555555555555}");
  virtual int Foo() = 0;
};
struct IBar : virtual IInterface {
  VX_IID("{11111111-2222-3333-4444-666666666666}");
};
// Equality compares the key through IFoo, so two distinct objects with the same key are equal; the
// hash is the key itself.
class FooBar : public TIdentityObject, public virtual IFoo, public virtual IBar, public virtual IHashable {
 public:
  explicit FooBar(int key) : key_(key) {}
  int Foo() override { return key_; }
  uint32_t GetHashCode() override { return static_cast<uint32_t>(key_); }
  bool Equals(IInterface* other) override {
    auto f = Query<IFoo>(other);
    // An object that does not answer IFoo is never equal to this one.
    return f && f->Foo() == key_;
  }

 private:
  int key_;
};
// Answers IFoo but derives from TInterfacedObject rather than TIdentityObject.
class Plain : public TInterfacedObject, public virtual IFoo {
  int Foo() override { return 1; }
};

TEST(Identity, QueriesAndEquality) {
  Ref<IFoo> a = MakeRef<FooBar>(5);
  Ref<IBar> a2 = Query<IBar>(a);
  ASSERT_TRUE(a2);
  // Two interface references obtained from one object share an identity.
  EXPECT_TRUE(SameIdentity(a, a2));
  EXPECT_TRUE(Query<IIdentity>(a));
  Ref<IFoo> p = MakeRef<Plain>();
  EXPECT_FALSE(Query<IBar>(p));

  // Only registered GUIDs are answered by SupportsGuid; IBar is unregistered again below so later
  // tests see the registry as before.
  RegisterInterface<IBar>("IBar");
  EXPECT_TRUE(SupportsGuid(a.get(), IBar::IID));
  EXPECT_FALSE(SupportsGuid(p.get(), IBar::IID));
  EXPECT_FALSE(SupportsGuid(a.get(), IFoo::IID));  // not registered
  // IInterface's own GUID is supported by every object, registered or not.
  EXPECT_TRUE(SupportsGuid(p.get(), IInterface::IID));
  EXPECT_STREQ(InterfaceName(IBar::IID), "IBar");
  UnregisterInterfaceGuid(IBar::IID);

  Ref<IFoo> same = MakeRef<FooBar>(5), other = MakeRef<FooBar>(6);
  Ref<IFoo> none;
  struct Row {
    Ref<IFoo> x, y;
    bool equal;
  };
  // Empty against empty is equal and empty against an object is not; FooBars compare by key, and p
  // is equal here only to itself.
  const Row rows[] = {{none, none, true}, {none, a, false},  {a, none, false}, {a, a, true},
                      {a, same, true},    {a, other, false}, {p, p, true},     {p, a, false}};
  for (const auto& r : rows) EXPECT_EQ(ObjectsEqual(r.x, r.y), r.equal);
  EXPECT_TRUE(IsNullGUID(Guid{}));
  EXPECT_FALSE(IsNullGUID(IFoo::IID));
  EXPECT_EQ(IIdentity::IID.ToString(), "{3551CDF1-867B-48C8-9BAD-A4EA16E4B96E}");
  // The last group is one digit short, so parsing fails.
  EXPECT_FALSE(Guid::TryParse("{3551CDF1-867B-48C8-9BAD-A4EA16E4B96}"));
}

// Types whose interfaces sit at different distances from the identity, and a base that queries the
// object while it is being built: the answers must be dynamic_cast's, first and again from memory.
struct IBaz : virtual IInterface {
  VX_IID("{11111111-2222-3333-4444-777777777777}");
};
// The constructor queries the object while it is still a Building, before any derived part exists,
// so IBar cannot be found even when a BuiltBar is being built.
class Building : public TInterfacedObject, public virtual IFoo {
 public:
  Building() {
    IInterface* self = static_cast<IFoo*>(this);
    BarWhileBuilt = QueryPtr<IBar>(self) != nullptr;
    FooWhileBuilt = QueryPtr<IFoo>(self) == static_cast<IFoo*>(this);
  }
  int Foo() override { return 2; }
  // The defaults are the opposite of the expected results, so a constructor that did not set them
  // is caught.
  bool BarWhileBuilt = true, FooWhileBuilt = false;
};
class BuiltBar : public Building, public virtual IBar {
 public:
  int64_t Padding[3] = {};  // moves the virtual bases away from where a lone Building has them
};
class WideFooBar : public FooBar, public virtual IBaz {
 public:
  WideFooBar() : FooBar(7) {}
};

template <class C>
void ExpectQueriesLikeDynamicCast(IInterface* p) {
  // The first round computes the answer and the second must give the same answer again; typeid
  // names the type on failure.
  for (int round = 0; round < 2; ++round) EXPECT_EQ(QueryPtr<C>(p), dynamic_cast<C*>(p)) << typeid(C).name();
}

void ExpectAllQueries(IInterface* p) {
  ExpectQueriesLikeDynamicCast<IFoo>(p);
  ExpectQueriesLikeDynamicCast<IBar>(p);
  ExpectQueriesLikeDynamicCast<IBaz>(p);
  ExpectQueriesLikeDynamicCast<IHashable>(p);
  ExpectQueriesLikeDynamicCast<IIdentity>(p);
  ExpectQueriesLikeDynamicCast<FooBar>(p);
  ExpectQueriesLikeDynamicCast<Building>(p);
}

TEST(Identity, RememberedQueriesAnswerAsDynamicCast) {
  std::vector<Ref<IInterface>> objects;
  for (int i = 0; i < 2; ++i) {
    // Every object is stored through its IFoo subobject converted to IInterface, and each type
    // appears twice so a remembered answer is reused on a second instance.
    objects.emplace_back(static_cast<IFoo*>(MakeRef<FooBar>(i).get()));
    objects.emplace_back(static_cast<IFoo*>(MakeRef<WideFooBar>().get()));
    objects.emplace_back(static_cast<IFoo*>(MakeRef<Plain>().get()));
    objects.emplace_back(static_cast<IFoo*>(MakeRef<Building>().get()));
    objects.emplace_back(static_cast<IFoo*>(MakeRef<BuiltBar>().get()));
  }
  for (const auto& o : objects) ExpectAllQueries(o.get());
  // Built again after the finished objects were queried: the answers while building still differ.
  Ref<BuiltBar> late = MakeRef<BuiltBar>();
  EXPECT_FALSE(late->BarWhileBuilt);
  EXPECT_TRUE(late->FooWhileBuilt);
  EXPECT_TRUE(Query<IBar>(late));
  // Supports follows the real type, unlike SupportsGuid, which needs a registered GUID.
  EXPECT_TRUE(Supports<IFoo>(late));
  EXPECT_FALSE(Supports<IBaz>(late));
  EXPECT_FALSE(SupportsGuid(static_cast<IFoo*>(late.get()), IBaz::IID));  // IBaz is not registered

  // Threads that ask at once get the same answers.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (const auto& o : objects) ExpectAllQueries(o.get());
    });
  for (auto& t : threads) t.join();
}

TEST(Identity, ReferenceCountingFreesOnLastRelease) {
  // Static so the local struct can count construction and destruction without a capture.
  static int alive = 0;
  struct Counted : TInterfacedObject, virtual IFoo {
    Counted() { ++alive; }
    ~Counted() override { --alive; }
    int Foo() override { return 0; }
  };
  {
    Ref<IFoo> r = MakeRef<Counted>();
    Ref<IInterface> r2 = Query<IInterface>(r);
    EXPECT_EQ(alive, 1);
    r = nullptr;
    // r2 still holds a reference, so dropping r alone must not free the object.
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(ExceptionWrapper, RaisesOnceAndDetaches) {
  auto w = MakeRef<TExceptionWrapper>();
  EXPECT_FALSE(w->HasException());
  // Raising with no exception stored does nothing.
  EXPECT_NO_THROW(w->RaiseException());
  w->SetException(std::make_exception_ptr(EAbort("Operation aborted")));
  // Being silent does not stop RaiseException from throwing the stored exception.
  w->SetSilent(true);
  EXPECT_TRUE(w->HasException());
  bool silent = false;
  try {
    w->RaiseException();
  } catch (const EAbort& e) {
    EXPECT_STREQ(e.what(), "Operation aborted");
    silent = true;
  }
  EXPECT_TRUE(silent);
  // Raising detaches the stored exception, so the wrapper no longer holds one.
  EXPECT_FALSE(w->HasException());
}

TEST(Exceptions, ClassDescriptorsRebuildByName) {
  // Is follows the class hierarchy in one direction only: EvxTypedStream is an EvxValidation, not
  // the reverse.
  EXPECT_TRUE(EvxTypedStream("x").Is<EvxValidation>());
  EXPECT_FALSE(EvxValidation("x").Is<EvxTypedStream>());
  // The lookup ignores case; the descriptor records its parent and can raise a new instance of its
  // concrete class.
  const ExceptionClass* c = FindExceptionClass("ereaderror");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->Parent->Name, "EFilerError");
  try {
    c->RaiseNew("Stream read error");
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
    EXPECT_STREQ(e.ClassName(), "EReadError");
  }
  EXPECT_EQ(FindExceptionClass("ENoSuchError"), nullptr);
  try {
    // CheckOSResult with a false result reads errno and appends the system message for it to the
    // given text.
    errno = ENOENT;
    CheckOSResult(false, "Unable to open");
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT);
    EXPECT_EQ(std::string(e.what()), "Unable to open: " + SysErrorMessage(ENOENT));
  }
}

// A small vector and iterator to check the for-each adapters and the iterator convention.
class Vec : public TInterfacedObject, public virtual IVector {
 public:
  // A fixed three-element vector whose item i is i*10, so a walk yields 0, 10 and 20.
  int32_t GetCount() override { return 3; }
  void Clear() override {}
  Variant GetItem(int32_t i) override { return Variant(int32_t(i * 10)); }
  void SetItem(int32_t, const Variant&) override {}
};
class It : public TInterfacedObject, public virtual IIterator {
 public:
  // Two values: "a" at position 0 and "b" at position 1, then end of input.
  bool Eof() override { return i_ >= 2; }
  void Next() override {
    // Advancing past the end raises the standard iterator fault instead of moving on.
    if (Eof()) Validate(false, fault::IteratorAtEof("test.It.Next"));
    ++i_;
  }
  Variant Value() override { return Variant(AnsiString(1, char('a' + i_))); }
  // The iterator is its own iterator, so Items can walk it directly.
  Ref<IIterator> GetIterator() override { return Ref<IIterator>(this); }

 private:
  int i_ = 0;
};

TEST(Enumerators, WalkVectorsAndIterators) {
  std::vector<int32_t> got;
  for (const Variant& v : Items(Ref<IVector>(MakeRef<Vec>()))) got.push_back(v.Get<int32_t>());
  EXPECT_EQ(got, (std::vector<int32_t>{0, 10, 20}));
  std::string s;
  Ref<IIterator> it = MakeRef<It>();
  for (const Variant& v : Items(it)) s += v.Get<AnsiString>();
  EXPECT_EQ(s, "ab");
  // The walk leaves the iterator at its end, so a further Next throws.
  EXPECT_THROW(it->Next(), EvxValidation);
}

}  // namespace
