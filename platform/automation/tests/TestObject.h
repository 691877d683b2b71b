// The test library's object: one class bound to ITestObj, and a fixture that registers the library
// in a fresh registration store (the previous store comes back after each test).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plat/automation/Binder.h"
#include "plat/automation/ConnectionPoint.h"
#include "plat/automation/Registry.h"
#include "plat/automation/TypeLib.h"

namespace automation_test {

inline constexpr vx::Guid kLibId = vx::Guid::Parse("{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F01}");
inline constexpr vx::Guid kEventsIid = vx::Guid::Parse("{9A4D2F10-3C5B-4E68-8B7A-6F1E0D2C3B45}");
inline constexpr vx::Guid kClsid = vx::Guid::Parse("{2F7C9E14-0B3A-4D58-A6E1-8C4B2D7F0E93}");

// The folder comes from the AUTOMATION_TEST_DATA macro; AutomationTest::SetUp registers the
// library read from this file and fails the test if that registration does not return S_OK.
inline std::string TestLibPath() { return std::string(AUTOMATION_TEST_DATA) + "/test.tlb.json"; }

// Late-bound callers reach these methods through TestObj::Invoke and its dispatch table, while
// early-bound callers call them directly.
struct ITestObj : virtual plat::IDispatch {
  VX_IID("{5E8A3C21-77B4-4D0E-A1F9-2B6C4D8E0A12}");
  virtual plat::HResult GetName(vx::WideString* value) = 0;
  virtual plat::HResult SetName(const vx::WideString& value) = 0;
  virtual plat::HResult Add(int32_t a, int32_t b, int32_t* sum) = 0;
  virtual plat::HResult Wait(const vx::WideString& url, int32_t timeOutSecs, bool* done) = 0;
  virtual plat::HResult Toggle(bool* flag) = 0;
  virtual plat::HResult Fail(int32_t code) = 0;
  virtual plat::HResult GetChild(vx::Ref<ITestObj>* child) = 0;
  virtual plat::HResult GetData(vx::Variant* data) = 0;
  virtual plat::HResult Echo(const vx::Variant& value, vx::Variant* out) = 0;
  virtual plat::HResult GetShort(int16_t* value) = 0;
  virtual plat::HResult SetShort(int16_t value) = 0;
};

class TestObj : public vx::TInterfacedObject, public ITestObj, public plat::ISupportErrorInfo {
 public:
  // The dispatcher pairs this object's type info with the one table that every TestObj shares, so
  // name lookups and invokes for each instance resolve the same way.
  explicit TestObj(vx::Ref<plat::ITypeInfo> info) : dispatcher_(std::move(info), Table()) {}

  static const plat::DispatchTable<TestObj>& Table() {
    // The table is a function-local static, so it is built once on the first call and every later
    // call returns that same instance.
    static const plat::DispatchTable<TestObj> table = plat::DispatchTable<TestObj>()
                                                          .propget("Name", &TestObj::GetName)
                                                          .propput("name", &TestObj::SetName)
                                                          .method("Add", &TestObj::Add)
                                                          .method("Wait", &TestObj::Wait)
                                                          .method("Toggle", &TestObj::Toggle)
                                                          .method("Fail", &TestObj::Fail)
                                                          .propget("Child", &TestObj::GetChild)
                                                          .propget("Data", &TestObj::GetData)
                                                          .method("Echo", &TestObj::Echo)
                                                          .propget("Short", &TestObj::GetShort)
                                                          .propput("Short", &TestObj::SetShort);
    return table;
  }

  // IDispatch through the binder.
  plat::HResult GetTypeInfoCount(uint32_t* count) override { return dispatcher_.GetTypeInfoCount(count); }
  plat::HResult GetTypeInfo(uint32_t index, vx::Ref<plat::ITypeInfo>* info) override {
    return dispatcher_.GetTypeInfo(index, info);
  }
  plat::HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<plat::DispId> ids) override {
    return dispatcher_.GetIDsOfNames(names, ids);
  }
  plat::HResult Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& params, vx::Variant* result,
                       plat::ExcepInfo* excep, uint32_t* argErr) override {
    // Passing this lets the binder call the member functions named in Table on this very object.
    return dispatcher_.Invoke(this, id, flags, params, result, excep, argErr);
  }
  plat::HResult InterfaceSupportsErrorInfo(const vx::Guid& iid) override {
    // Error info is reported only for ITestObj; any other interface gets S_FALSE.
    return iid == ITestObj::IID ? plat::S_OK : plat::S_FALSE;
  }

  plat::HResult GetName(vx::WideString* value) override {
    // Each method runs its body inside SafeCall for ITestObj::IID, so a throw inside a body comes
    // back as an HResult instead of leaving the interface.
    return plat::SafeCall(ITestObj::IID, [&] { *value = name_; }, value);
  }
  plat::HResult SetName(const vx::WideString& value) override {
    return plat::SafeCall(ITestObj::IID, [&] {
      name_ = value;
      // puts_ counts every put of Name, so a test can see that a put happened even when the value
      // did not change.
      ++puts_;
    });
  }
  plat::HResult Add(int32_t a, int32_t b, int32_t* sum) override {
    return plat::SafeCall(ITestObj::IID, [&] { *sum = a + b; }, sum);
  }
  plat::HResult Wait(const vx::WideString& url, int32_t timeOutSecs, bool* done) override {
    return plat::SafeCall(
        ITestObj::IID,
        [&] {
          // Wait does not wait; it records its arguments for the test to check and reports done as
          // true.
          lastUrl_ = url;
          lastTimeOut_ = timeOutSecs;
          *done = true;
        },
        done);
  }
  plat::HResult Toggle(bool* flag) override {
    // The flag is in/out: the value passed in is negated in place, so a by-reference true comes
    // back false.
    return plat::SafeCall(ITestObj::IID, [&] { *flag = !*flag; });
  }
  plat::HResult Fail(int32_t code) override {
    return plat::SafeCall(ITestObj::IID, [&] {
      // Code 0 throws a plain standard exception and any other code throws EOleError carrying that
      // code, so both kinds of failure can go through SafeCall.
      if (code == 0) throw std::runtime_error("plain failure");
      throw plat::EOleError("automation failure", code);
    });
  }
  plat::HResult GetChild(vx::Ref<ITestObj>* child) override {
    return plat::SafeCall(
        ITestObj::IID,
        [&] {
          // The child is made on the first get and kept, so repeated gets of Child return the same
          // object with the parent's type info.
          if (!child_) child_ = vx::MakeRef<TestObj>(dispatcher_.TypeInfo());
          *child = child_;
        },
        child);
  }
  plat::HResult GetData(vx::Variant* data) override {
    // Data always returns a fresh byte array holding 1, 2 and 3.
    return plat::SafeCall(
        ITestObj::IID, [&] { *data = plat::MakeByteArray(std::vector<uint8_t>{1, 2, 3}); }, data);
  }
  plat::HResult Echo(const vx::Variant& value, vx::Variant* out) override {
    return plat::SafeCall(
        ITestObj::IID,
        [&] {
          // The hook runs before the value is copied out; EventTestObj sets it to fire OnItem to
          // its sinks, so those events reach the caller before Echo's answer does.
          if (onEcho) onEcho();
          *out = value;
        },
        out);
  }
  plat::HResult GetShort(int16_t* value) override {
    return plat::SafeCall(ITestObj::IID, [&] { *value = short_; }, value);
  }
  plat::HResult SetShort(int16_t value) override {
    return plat::SafeCall(ITestObj::IID, [&] { short_ = value; });
  }

  // These fields are public so tests can read the effects of calls directly.
  vx::WideString name_;
  int puts_ = 0;
  vx::WideString lastUrl_;
  int32_t lastTimeOut_ = 0;
  int16_t short_ = 0;
  std::function<void()> onEcho;

 private:
  plat::Dispatcher dispatcher_;
  // The parent holds the child, so the child lives at least as long as the parent does.
  vx::Ref<ITestObj> child_;
};

// A fresh registration store with the test library registered.
class AutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh in-memory store replaces the current one for each test, and the old store is kept so
    // that TearDown can put it back.
    previous_ = plat::SetAutomationRegistry(std::make_shared<plat::MemoryAutomationRegistry>());
    ASSERT_EQ(plat::RegisterTypeLib(TestLibPath()), plat::S_OK);
  }
  void TearDown() override { plat::SetAutomationRegistry(previous_); }

  // TestInfo loads the library registered in SetUp by kLibId at version 1.0 and takes the ITestObj
  // type info from it; on failure it records a nonfatal failure and returns an empty Ref.
  vx::Ref<plat::ITypeInfo> TestInfo() {
    vx::Ref<plat::ITypeLib> lib;
    EXPECT_EQ(plat::LoadRegTypeLib(kLibId, 1, 0, 0, &lib), plat::S_OK);
    vx::Ref<plat::ITypeInfo> info;
    if (lib) {
      EXPECT_EQ(lib->GetTypeInfoOfGuid(ITestObj::IID, &info), plat::S_OK);
    }
    return info;
  }
  vx::Ref<TestObj> MakeObj() { return vx::MakeRef<TestObj>(TestInfo()); }

 private:
  std::shared_ptr<plat::IAutomationRegistry> previous_;
};

}  // namespace automation_test
