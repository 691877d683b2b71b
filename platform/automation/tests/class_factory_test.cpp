// Class factories: the process's class table, ProgIDs, and what fails how.
#include <gtest/gtest.h>

#include "TestObject.h"
#include "plat/automation/ClassFactory.h"
#include "plat/automation/Registry.h"

namespace {

using namespace plat;
using namespace automation_test;

// Factory makes a new TestObj for every request, refuses aggregation and reports E_NOINTERFACE
// when the object does not support the requested interface.
class Factory final : public vx::TInterfacedObject, public IClassFactory {
 public:
  explicit Factory(vx::Ref<ITypeInfo> info) : info_(std::move(info)) {}
  HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override {
    return SafeCall(
        IID,
        [&] {
          if (outer) throw EOleError("no aggregation", CLASS_E_NOAGGREGATION);
          auto obj = vx::MakeRef<TestObj>(info_);
          *object = QueryInterface(obj.get(), iid);
          if (!*object) throw EOleError("no such interface", E_NOINTERFACE);
        },
        object);
  }
  HResult LockServer(bool) override { return S_OK; }

 private:
  vx::Ref<ITypeInfo> info_;
};

class ClassFactoryTest : public AutomationTest {};

TEST_F(ClassFactoryTest, CreateObjectByProgIdOrClsid) {
  vx::RegisterInterface<ITestObj>("ITestObj");
  uint32_t cookie = 0;
  // Registering the class object puts it in the process's class table; the cookie is what revokes
  // it later.
  ASSERT_EQ(RegisterClassObject(kClsid, vx::MakeRef<Factory>(TestInfo()), &cookie), S_OK);
  // The registered program does not exist, so the creations below can succeed only through the
  // class object registered above.
  ASSERT_EQ(RegisterClass(kClsid, "Test.Object", "LocalServer32", "/nonexistent/program --automation"), S_OK);
  vx::Ref<vx::IInterface> obj;
  EXPECT_EQ(CreateObject("Test.Object", ITestObj::IID, &obj), S_OK);
  EXPECT_TRUE(vx::Supports<ITestObj>(obj));
  EXPECT_EQ(CreateObject(kClsid.ToString(), IDispatch::IID, &obj), S_OK);
  // A ProgID written in other letter case still finds the class: the error is E_NOINTERFACE,
  // meaning the object does not support IEnumVARIANT, not CO_E_CLASSSTRING.
  EXPECT_EQ(CreateObject("test.object", IEnumVARIANT::IID, &obj), E_NOINTERFACE);
  // This takes the error info that the failed creation left behind.
  GetErrorInfo();
  EXPECT_EQ(RevokeClassObject(cookie), S_OK);
  // A cookie that has already been revoked is rejected the second time with E_INVALIDARG.
  EXPECT_EQ(RevokeClassObject(cookie), E_INVALIDARG);
  vx::UnregisterInterfaceGuid(ITestObj::IID);
}

// A ProgID names one key: one with a path separator would reach other keys of the store, so it is
// refused both when a class is created and when one is registered, even where such a key exists.
TEST_F(ClassFactoryTest, AProgIdWithAPathSeparatorIsRefused) {
  uint32_t cookie = 0;
  ASSERT_EQ(RegisterClassObject(kClsid, vx::MakeRef<Factory>(TestInfo()), &cookie), S_OK);
  // A key is planted at the nested path, so the refusal below cannot come from the key being
  // missing.
  ASSERT_FALSE(CurrentAutomationRegistry()->WriteValue("HKCR\\Test\\Object\\CLSID", kClsid.ToString()));
  vx::Ref<vx::IInterface> obj;
  EXPECT_EQ(CreateObject("Test\\Object", IDispatch::IID, &obj), CO_E_CLASSSTRING);
  EXPECT_FALSE(obj);
  const ClassRegistrationInfo info{"Apartment", "1.0", kLibId};
  EXPECT_EQ(RegisterClass(kClsid, "Test\\Object", "LocalServer32", "/usr/bin/true", info), E_INVALIDARG);
  GetErrorInfo();
  // The refused class left no keys.
  auto store = CurrentAutomationRegistry();
  // None of the subkeys a registration would write under the class key may exist after the refused
  // call.
  const std::string classKey = "HKCR\\CLSID\\" + kClsid.ToString();
  EXPECT_FALSE(store->ReadValue(classKey + "\\LocalServer32"));
  EXPECT_FALSE(store->ReadNamedValue(classKey + "\\LocalServer32", "ThreadingModel"));
  EXPECT_FALSE(store->ReadValue(classKey + "\\Version"));
  EXPECT_FALSE(store->ReadValue(classKey + "\\TypeLib"));
  EXPECT_FALSE(store->ReadValue(classKey + "\\ProgID"));
  EXPECT_EQ(RevokeClassObject(cookie), S_OK);
}

TEST_F(ClassFactoryTest, FailuresByWhereTheClassIsLookedFor) {
  // This CLSID differs from kClsid only in its last digit and is not registered, so it gives
  // REGDB_E_CLASSNOTREG, while the unknown, empty and store-path ProgIDs above give
  // CO_E_CLASSSTRING.
  const vx::Guid other = vx::Guid::Parse("{2F7C9E14-0B3A-4D58-A6E1-8C4B2D7F0E94}");
  vx::Ref<vx::IInterface> obj;
  EXPECT_EQ(CreateObject("No.Such.Class", IDispatch::IID, &obj), CO_E_CLASSSTRING);
  EXPECT_EQ(CreateObject("", IDispatch::IID, &obj), CO_E_CLASSSTRING);
  EXPECT_EQ(CreateObject("HKCR\\TypeLib", IDispatch::IID, &obj), CO_E_CLASSSTRING);
  EXPECT_EQ(CreateObject(other.ToString(), IDispatch::IID, &obj), REGDB_E_CLASSNOTREG);
  // A library that cannot be loaded, a program without an activator.
  ASSERT_EQ(RegisterClass(other, "Other.Object", "InprocServer32", "/nonexistent/libother.so"), S_OK);
  // The library at the registered in-process path cannot be loaded, so creation fails with
  // CO_E_SERVER_EXEC_FAILURE.
  EXPECT_EQ(CreateObject("Other.Object", IDispatch::IID, &obj), CO_E_SERVER_EXEC_FAILURE);
  ASSERT_EQ(UnregisterClass(other, "Other.Object"), S_OK);
  EXPECT_EQ(CreateObject("Other.Object", IDispatch::IID, &obj), CO_E_CLASSSTRING);
  // An empty ProgID registers the class by its CLSID alone, and with no activator set its
  // LocalServer32 command cannot be started.
  ASSERT_EQ(RegisterClass(other, "", "LocalServer32", "/usr/bin/true"), S_OK);
  EXPECT_EQ(CreateObject(other.ToString(), IDispatch::IID, &obj), CO_E_SERVER_EXEC_FAILURE);
  // The out-of-process layer's activator is asked with the registered command line.
  std::string seen;
  // The activator is handed the registered command line and supplies a factory; the previous
  // activator is restored after one creation.
  auto previous = SetLocalServerActivator([&](const vx::Guid&, const std::string& command, vx::Ref<IClassFactory>* f) {
    seen = command;
    *f = vx::MakeRef<Factory>(TestInfo());
    return S_OK;
  });
  EXPECT_EQ(CreateObject(other.ToString(), IDispatch::IID, &obj), S_OK);
  EXPECT_EQ(seen, "/usr/bin/true");
  SetLocalServerActivator(previous);
  EXPECT_FALSE(obj == nullptr);
  GetErrorInfo();
}

}  // namespace

namespace {

TEST_F(ClassFactoryTest, InProcessLibraryIsLoadedByItsRegisteredPath) {
  const vx::Guid serverClass = vx::Guid::Parse("{3E9B1C55-7D20-4A6F-9C18-5B2E8D4F6A01}");
  // The AUTOMATION_TEST_SERVER macro gives the path of the test library that serves this class.
  ASSERT_EQ(RegisterClass(serverClass, "Test.InprocServer", "InprocServer32", AUTOMATION_TEST_SERVER), S_OK);
  for (int round = 0; round < 2; ++round) {  // loaded once, then found loaded
    vx::Ref<vx::IInterface> obj;
    ASSERT_EQ(CreateObject("Test.InprocServer", IDispatch::IID, &obj), S_OK);
    vx::Ref<IDispatch> disp = vx::Query<IDispatch>(obj);
    ASSERT_TRUE(disp);
    std::u16string_view names[] = {u"ANSWER"};
    DispId id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(names, std::span(&id, 1)), S_OK);
    vx::Variant answer;
    EXPECT_EQ(disp->Invoke(id, DISPATCH_PROPERTYGET, DispParams{}, &answer, nullptr, nullptr), S_OK);
    // The library's object answers its ANSWER property with the 32-bit integer 42.
    EXPECT_EQ(answer, vx::Variant(int32_t(42)));
  }
  // The library does not serve another class.
  const vx::Guid other = vx::Guid::Parse("{3E9B1C55-7D20-4A6F-9C18-5B2E8D4F6A09}");
  ASSERT_EQ(RegisterClass(other, "", "InprocServer32", AUTOMATION_TEST_SERVER), S_OK);
  vx::Ref<vx::IInterface> obj;
  // The same library registered for a second class is found, but its factory does not make that
  // class, so creation fails with CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(CreateObject(other.ToString(), IDispatch::IID, &obj), CLASS_E_CLASSNOTAVAILABLE);
  GetErrorInfo();
}

}  // namespace
