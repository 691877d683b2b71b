// Late binding through the binder: names, arguments (positional, named, optional, by reference),
// property put and put-by-reference, failures, and the check of a table against its description.
#include <gtest/gtest.h>

#include "TestObject.h"

namespace {

using namespace plat;
using namespace automation_test;

// Each test gets its own TestObj from MakeObj. `excep` and `argErr` are shared by every Call,
// which resets both first so a value left by an earlier call cannot satisfy a later check.
class Dispatch : public AutomationTest {
 protected:
  // Resolves one member name; a failed lookup records a test failure and returns DISPID_UNKNOWN.
  DispId Id(std::u16string_view name) {
    DispId id = DISPID_UNKNOWN;
    std::u16string_view names[] = {name};
    EXPECT_EQ(obj->GetIDsOfNames(names, std::span<DispId>(&id, 1)), S_OK);
    return id;
  }
  // `named` holds the positions of the leading entries of `args`, passed as one DispParams.
  HResult Call(std::u16string_view name, uint16_t flags, std::vector<DispArg> args, vx::Variant* result,
               std::vector<DispId> named = {}) {
    argErr = 0;
    excep = {};
    return obj->Invoke(Id(name), flags, DispParams{args, named}, result, &excep, &argErr);
  }

  void SetUp() override {
    AutomationTest::SetUp();
    obj = MakeObj();
  }
  vx::Ref<TestObj> obj;
  ExcepInfo excep;
  uint32_t argErr = 0;
};

TEST_F(Dispatch, TypeInfoCountIsOneAndOnlyIndexZeroExists) {
  uint32_t count = 0;
  EXPECT_EQ(obj->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  vx::Ref<ITypeInfo> info;
  EXPECT_EQ(obj->GetTypeInfo(0, &info), S_OK);
  EXPECT_EQ(info->Desc().Iid, ITestObj::IID);
  // The failing call also clears `info`, which still held the index-0 result.
  EXPECT_EQ(obj->GetTypeInfo(1, &info), DISP_E_BADINDEX);
  EXPECT_FALSE(info);
}

// The first name is the member and the rest are its parameters: for Wait (id 3) "timeoutsecs" is
// position 1 and "URL" position 0, matched regardless of letter case.
TEST_F(Dispatch, NamesInAnyLetterCaseWithParameterPositions) {
  std::u16string_view names[] = {u"wAIT", u"timeoutsecs", u"URL"};
  DispId ids[3];
  EXPECT_EQ(obj->GetIDsOfNames(names, ids), S_OK);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  std::u16string_view unknown[] = {u"Nope"};
  EXPECT_EQ(obj->GetIDsOfNames(unknown, std::span<DispId>(ids, 1)), DISP_E_UNKNOWNNAME);
  // An unknown name sets its id slot to DISPID_UNKNOWN.
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST_F(Dispatch, PositionalNamedAndDefaultArguments) {
  vx::Variant r;
  // 2 + 3 gives 5. With the default B of -1, Add(2) gives 2 + (-1) = 1 in both following calls.
  EXPECT_EQ(Call(u"Add", DISPATCH_METHOD, {int32_t(2), int32_t(3)}, &r), S_OK);
  EXPECT_EQ(r, vx::Variant(int32_t(5)));
  // The omitted optional argument takes the description's default (-1), given or marked missing.
  EXPECT_EQ(Call(u"Add", DISPATCH_METHOD, {int32_t(2)}, &r), S_OK);
  EXPECT_EQ(r, vx::Variant(int32_t(1)));
  EXPECT_EQ(Call(u"Add", DISPATCH_METHOD, {int32_t(2), MissingArg()}, &r), S_OK);
  EXPECT_EQ(r, vx::Variant(int32_t(1)));
  // Named: B given by position 1, A positional; text converts to the integer parameter.
  EXPECT_EQ(Call(u"Add", DISPATCH_METHOD, {vx::Variant(u"40"), int32_t(2)}, &r, {1}), S_OK);
  EXPECT_EQ(r, vx::Variant(int32_t(42)));
  // Only the URL is given, so the timeout takes its default of -1, which the member records in
  // lastTimeOut_; the call answers true.
  EXPECT_EQ(Call(u"Wait", DISPATCH_METHOD, {vx::Variant(u"http://a/")}, &r), S_OK);
  EXPECT_EQ(obj->lastTimeOut_, -1);
  EXPECT_EQ(r, vx::Variant(true));
}

TEST_F(Dispatch, ArgumentErrors) {
  // Each row names a failing call, the code it must give and the argErr the binder must report;
  // for example the text row has the bad "x" at index 1 of `args`.
  struct Row {
    const char* why;
    std::u16string_view member;
    std::vector<DispArg> args;
    std::vector<DispId> named;
    HResult expected;
    uint32_t argErr;
  };
  Row rows[] = {
      {"required argument missing", u"Add", {}, {}, DISP_E_PARAMNOTOPTIONAL, 0},
      {"one too many", u"Add", {int32_t(1), int32_t(2), int32_t(3)}, {}, DISP_E_BADPARAMCOUNT, 0},
      {"text that is no number", u"Add", {int32_t(1), vx::Variant(u"x")}, {}, DISP_E_TYPEMISMATCH, 1},
      {"named position out of range", u"Add", {int32_t(1), int32_t(2)}, {7}, DISP_E_PARAMNOTFOUND, 1},
      {"a parameter given twice", u"Add", {int32_t(1), int32_t(2)}, {0}, DISP_E_BADPARAMCOUNT, 0},
      {"null for a number", u"Add", {vx::Variant::Null(), int32_t(2)}, {}, DISP_E_TYPEMISMATCH, 0},
  };
  for (Row& row : rows) {
    // The result starts at 99, so each row also proves a failure empties it.
    vx::Variant r = int32_t(99);
    EXPECT_EQ(Call(row.member, DISPATCH_METHOD, row.args, &r, row.named), row.expected) << row.why;
    EXPECT_EQ(argErr, row.argErr) << row.why;
    EXPECT_TRUE(r.IsEmpty()) << row.why;
  }
  vx::Variant r;
  // An unknown dispid fails the same way with null exception and argErr pointers.
  EXPECT_EQ(obj->Invoke(12345, DISPATCH_METHOD, DispParams{}, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  // A method is no property to put.
  DispArg v(int32_t(1));
  // A put passes its value under the named DISPID_PROPERTYPUT. Add is a method, so the put finds
  // no member.
  DispId put = DISPID_PROPERTYPUT;
  EXPECT_EQ(obj->Invoke(Id(u"Add"), DISPATCH_PROPERTYPUT, DispParams{std::span(&v, 1), std::span(&put, 1)}, nullptr,
                        nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(Dispatch, PropertyGetAsMethodOrProperty) {
  obj->name_ = u"abc";
  // The getter answers a property get, a method call or both flags together.
  for (uint16_t flags : {DISPATCH_PROPERTYGET, DISPATCH_METHOD, uint16_t(DISPATCH_METHOD | DISPATCH_PROPERTYGET)}) {
    vx::Variant r;
    EXPECT_EQ(Call(u"Name", flags, {}, &r), S_OK) << flags;
    EXPECT_EQ(r, vx::Variant(u"abc"));
  }
}

TEST_F(Dispatch, PutAndPutByReferenceAreServedAlike) {
  // Both put flags reach the same setter, which counts each call in puts_, hence 2.
  for (uint16_t flags : {DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF}) {
    vx::Variant r;
    std::u16string value = flags == DISPATCH_PROPERTYPUT ? u"put" : u"putref";
    EXPECT_EQ(Call(u"Name", flags, {vx::Variant(value)}, &r, {DISPID_PROPERTYPUT}), S_OK) << flags;
    EXPECT_EQ(obj->name_, value);
  }
  EXPECT_EQ(obj->puts_, 2);
  // A 16-bit property: in range converts, out of range is an overflow of the argument.
  EXPECT_EQ(Call(u"Short", DISPATCH_PROPERTYPUT, {int32_t(-300)}, nullptr, {DISPID_PROPERTYPUT}), S_OK);
  EXPECT_EQ(obj->short_, -300);
  // -300 fits in 16 bits, while 70000 lies outside -32768 to 32767 and is refused as a type
  // mismatch.
  EXPECT_EQ(Call(u"Short", DISPATCH_PROPERTYPUT, {int32_t(70000)}, nullptr, {DISPID_PROPERTYPUT}),
            DISP_E_TYPEMISMATCH);
}

TEST_F(Dispatch, ByReferenceArgumentIsWrittenBackInItsType) {
  vx::Variant flag = false;
  // Toggle writes back through the reference: false becomes true.
  EXPECT_EQ(Call(u"Toggle", DISPATCH_METHOD, {DispArg::ByRef(flag)}, nullptr), S_OK);
  EXPECT_EQ(flag, vx::Variant(true));
  // A variable of another scalar type keeps its type.
  vx::Variant n = int32_t(0);
  EXPECT_EQ(Call(u"Toggle", DISPATCH_METHOD, {DispArg::ByRef(n)}, nullptr), S_OK);
  // 0 becomes -1 and is stored back as varInteger, not as a Boolean.
  EXPECT_EQ(n.Type(), vx::varInteger);
  EXPECT_EQ(n, vx::Variant(int32_t(-1)));
  // Passed by value: the member runs, nothing is written anywhere.
  EXPECT_EQ(Call(u"Toggle", DISPATCH_METHOD, {vx::Variant(false)}, nullptr), S_OK);
}

TEST_F(Dispatch, MemberFailureComesBackAsExceptionWithItsCodeAndText) {
  vx::Variant r = int32_t(1);
  // Fail(0) reports E_UNEXPECTED with "plain failure". Fail(code) reports that code with
  // "automation failure"; in both cases the result is emptied.
  EXPECT_EQ(Call(u"Fail", DISPATCH_METHOD, {int32_t(0)}, &r), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.Code, E_UNEXPECTED);
  EXPECT_EQ(excep.Description, u"plain failure");
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_EQ(Call(u"Fail", DISPATCH_METHOD, {int32_t(DISP_E_BADINDEX)}, &r), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.Code, DISP_E_BADINDEX);
  EXPECT_EQ(excep.Description, u"automation failure");
  // Without an exception record the thread's error record stays for the caller.
  DispArg a(int32_t(0));
  EXPECT_EQ(obj->Invoke(Id(u"Fail"), DISPATCH_METHOD, DispParams{std::span(&a, 1), {}}, nullptr, nullptr, nullptr),
            DISP_E_EXCEPTION);
  // The record's Guid is the interface the member ran under.
  std::optional<ErrorRecord> rec = GetErrorInfo();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Guid, ITestObj::IID);
}

TEST_F(Dispatch, ResultsOfEveryKind) {
  vx::Variant r;
  EXPECT_EQ(Call(u"Child", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  ASSERT_TRUE(r.Is<vx::DispatchRef>());
  vx::Variant again;
  EXPECT_EQ(Call(u"Child", DISPATCH_PROPERTYGET, {}, &again), S_OK);
  // Child gives the same object on each get, so the two variants compare equal.
  EXPECT_EQ(r, again) << "the same child object";
  EXPECT_EQ(Call(u"Data", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.Type(), vx::varArray | vx::varByte);
  EXPECT_EQ(ByteArrayData(r), (std::vector<uint8_t>{1, 2, 3}));
  // The byte array's lower bound is 0.
  EXPECT_EQ(r.Array().Bounds[0].Low, 0);
  // An omitted optional variant without a default arrives as the missing value.
  EXPECT_EQ(Call(u"Echo", DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_TRUE(IsMissingArg(r));
}

TEST_F(Dispatch, ReentrantCallFromInsideAMember) {
  vx::Variant inner;
  // The hook clears itself first so it runs only once. Its inner Call resets `excep` and `argErr`,
  // which the outer call shares.
  obj->onEcho = [&] {
    obj->onEcho = nullptr;
    vx::Variant sum;
    EXPECT_EQ(Call(u"Add", DISPATCH_METHOD, {int32_t(1), int32_t(1)}, &sum), S_OK);
    inner = sum;
  };
  vx::Variant r;
  EXPECT_EQ(Call(u"Echo", DISPATCH_METHOD, {vx::Variant(u"outer")}, &r), S_OK);
  EXPECT_EQ(r, vx::Variant(u"outer"));
  EXPECT_EQ(inner, vx::Variant(int32_t(2)));
}

TEST_F(Dispatch, TableAgreesWithItsDescription) {
  // CheckBindings lists each disagreement as text, so an empty list means the table matches.
  EXPECT_EQ(CheckBindings(TestInfo()->Desc(), TestObj::Table()), std::vector<std::string>{});
}

struct Drifted : TestObj {
  using TestObj::TestObj;
  // AddShort takes an int16 and has no third parameter, so it cannot match Add's (Integer,
  // Integer, Integer*).
  HResult AddShort(int16_t a, int32_t* sum) { return SafeCall(ITestObj::IID, [&] { *sum = a; }, sum); }
};

TEST_F(Dispatch, CheckFindsEveryDrift) {
  // Drifts made on purpose: Name has no put binding, Add binds the wrong signature, Extra is
  // undescribed and Short is bound twice.
  auto table = DispatchTable<Drifted>()
                   .propget("Name", &Drifted::GetName)
                   .method("Add", &Drifted::AddShort)
                   .method("Extra", &Drifted::Fail)
                   .propget("Short", &Drifted::GetShort)
                   .propget("Short", &Drifted::GetShort);
  std::vector<std::string> problems = CheckBindings(TestInfo()->Desc(), table);
  // Matches the whole problem text exactly.
  auto has = [&](const std::string& text) {
    return std::find(problems.begin(), problems.end(), text) != problems.end();
  };
  EXPECT_TRUE(has("ITestObj.Name (propput): no binding"));
  EXPECT_TRUE(has("ITestObj.Add (method): C++ parameters (Smallint, Integer*), the description needs "
                  "(Integer, Integer, Integer*)"));
  EXPECT_TRUE(has("ITestObj.Extra (method): bound but not described"));
  EXPECT_TRUE(has("ITestObj.Short (propget): bound more than once"));
}

}  // namespace
