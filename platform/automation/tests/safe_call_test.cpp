// Safe calls: every failure becomes a result code with an error record; out-values never go stale.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "plat/automation/Com.h"
#include "plat/automation/Dispatch.h"

namespace {

using namespace plat;
// The interface guid passed to each SafeCall here; the error record must carry it back unchanged.
constexpr vx::Guid kIid = vx::Guid::Parse("{11111111-2222-3333-4444-555555555555}");

TEST(SafeCall, PlainExceptionBecomesUnexpectedWithDescriptionAndInterfaceGuid) {
  vx::WideString out = u"stale";
  // A plain exception becomes E_UNEXPECTED, and its message becomes the record's Description.
  HResult hr = SafeCall(kIid, [&] { throw std::runtime_error("disk on fire"); }, &out);
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_EQ(static_cast<uint32_t>(hr), 0x8000FFFFu);
  EXPECT_TRUE(out.empty());
  std::optional<ErrorRecord> rec = GetErrorInfo();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Guid, kIid);
  EXPECT_EQ(rec->Description, u"disk on fire");
  EXPECT_TRUE(rec->Source.empty());
  // GetErrorInfo takes the record out, so a second call on the same thread finds nothing.
  EXPECT_FALSE(GetErrorInfo()) << "a record is reported once";
}

TEST(SafeCall, AutomationErrorKeepsItsCode) {
  HResult hr = SafeCall(kIid, [] { throw EOleError("not registered", TYPE_E_LIBNOTREGISTERED); });
  EXPECT_EQ(hr, TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(GetErrorInfo()->Description, u"not registered");
}

TEST(SafeCall, AutomationErrorWithASuccessCodeStillFails) {
  // S_FALSE is a success code, so passing it on would hide the throw; the call must report
  // E_UNEXPECTED instead.
  EXPECT_EQ(SafeCall(kIid, [] { throw EOleError("odd", S_FALSE); }), E_UNEXPECTED);
  // Takes the record out so it cannot carry over into later tests on this thread.
  GetErrorInfo();
}

TEST(SafeCall, OutValuesAreClearedBeforeTheBodyAndAfterAFailure) {
  vx::Variant var = int32_t(7);
  int32_t n = 42;
  bool seenCleared = false;
  HResult hr = SafeCall(
      kIid,
      [&] {
        // The out-values must already be empty and zero when the body starts.
        seenCleared = var.IsEmpty() && n == 0;
        var = int32_t(9);  // half made, then the body fails
        n = 5;
        throw std::runtime_error("late failure");
      },
      &var, &n);
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_TRUE(seenCleared);
  // The values the body wrote before failing are cleared again.
  EXPECT_TRUE(var.IsEmpty());
  EXPECT_EQ(n, 0);
  GetErrorInfo();
}

TEST(SafeCall, NilOutPointerFailsBeforeTheBody) {
  bool ran = false;
  vx::WideString* none = nullptr;
  // A null out-pointer is rejected with E_POINTER before the body can run.
  EXPECT_EQ(SafeCall(kIid, [&] { ran = true; }, none), E_POINTER);
  EXPECT_FALSE(ran);
}

TEST(SafeCall, BodyResultIsPassedOn) {
  EXPECT_EQ(SafeCall(kIid, [] { return S_FALSE; }), S_FALSE);
  // A body that returns nothing counts as S_OK.
  EXPECT_EQ(SafeCall(kIid, [] {}), S_OK);
}

TEST(OleCheck, RaisesWithTheRecordsDescriptionOrTheCodesText) {
  // OleCheck takes its message from this pending record rather than from the code's own text.
  SetErrorInfo(ErrorRecord{kIid, {}, u"from the record"});
  try {
    OleCheck(DISP_E_BADINDEX);
    FAIL();
  } catch (const EOleError& e) {
    EXPECT_EQ(e.ErrorCode, DISP_E_BADINDEX);
    EXPECT_EQ(e.Message(), "from the record");
  }
  try {
    OleCheck(REGDB_E_CLASSNOTREG);
    FAIL();
  } catch (const EOleError& e) {
    // Here the message comes from the code's own text, not from the record set above.
    EXPECT_EQ(e.Message(), "Class not registered");
  }
  EXPECT_NO_THROW(OleCheck(S_FALSE));
}

TEST(OleError, IsRebuiltByClassName) {
  const vx::ExceptionClass* c = vx::FindExceptionClass("EOleError");
  ASSERT_NE(c, nullptr);
  try {
    // Rebuilt from its class name with only a message, the error carries E_FAIL as its code.
    c->RaiseNew("again");
  } catch (const EOleError& e) {
    EXPECT_EQ(e.Message(), "again");
    EXPECT_EQ(e.ErrorCode, E_FAIL);
  }
}

TEST(ErrorRecord, IsPerThread) {
  SetErrorInfo(ErrorRecord{kIid, {}, u"main"});
  // A new thread sees no record set by the main thread, and the main thread's record remains
  // afterwards.
  std::thread([] { EXPECT_FALSE(GetErrorInfo()); }).join();
  EXPECT_TRUE(GetErrorInfo());
}

}  // namespace
