// The shipped shared library: every interface with its fixed identity, shape and dispids.
#include <gtest/gtest.h>

#include <map>

#include "DemoObjects.h"
#include "oa/Log.h"
#include "oa/LogEntry.h"
#include "oa/OmbrixAuto.h"
#include "oa/Summary.h"

namespace {

using namespace plat;

// Adds nothing to demo::AutomationObjectsTest, so every test here gets that fixture's setup and
// teardown.
class SharedLibrary : public demo::AutomationObjectsTest {};

// Checks the library's header (name and version 3.0) and, for each of the 21 rows, the interface's
// name, member count, dispatch flags and dispid uniqueness.
TEST_F(SharedLibrary, DeclaresTheTwentyOneInterfacesWithTheirIdsAndMethodCounts) {
  vx::Ref<ITypeLib> lib = oa::LoadOmbrixTypeLib();
  const TypeLibDesc& d = lib->Desc();
  EXPECT_EQ(d.Name, "Ombrix");
  EXPECT_EQ(d.Major, 3);
  EXPECT_EQ(d.Minor, 0);
  // The lookup below goes by IID, so a renamed interface shows up as a name mismatch rather than
  // as a missing one.
  struct Row {
    const char* name;
    vx::Guid iid;
    size_t methods;
  };
  const Row rows[] = {
      {"IOmbrix", oa::IID_IOmbrix, 18},         {"ILog", oa::IID_ILog, 12},
      {"ILogEvents", oa::IID_ILogEvents, 2},    {"ILogEntry", oa::IID_ILogEntry, 29},
      {"IRequest", oa::IID_IRequest, 9},        {"IResponse", oa::IID_IResponse, 4},
      {"IResponseContent", oa::IID_IResponseContent, 10}, {"ICacheInfo", oa::IID_ICacheInfo, 14},
      {"INameValue", oa::IID_INameValue, 2},    {"INameValues", oa::IID_INameValues, 3},
      {"IPostParam", oa::IID_IPostParam, 4},    {"IPostParams", oa::IID_IPostParams, 3},
      {"ISetCookie", oa::IID_ISetCookie, 5},    {"ISetCookies", oa::IID_ISetCookies, 3},
      {"ITimingInfo", oa::IID_ITimingInfo, 3},  {"ITimingInfos", oa::IID_ITimingInfos, 9},
      {"ISummary", oa::IID_ISummary, 9},        {"ISummaryResult", oa::IID_ISummaryResult, 3},
      {"ISummaryResults", oa::IID_ISummaryResults, 3}, {"ILogEntryGroup", oa::IID_ILogEntryGroup, 8},
      {"ILogEntryGroups", oa::IID_ILogEntryGroups, 3},
  };
  // The loop only catches interfaces that are missing, so this size check is what catches an extra
  // interface that no row names.
  EXPECT_EQ(d.Interfaces.size(), std::size(rows));
  for (const Row& row : rows) {
    const InterfaceDesc* i = d.FindInterface(row.iid);
    // ASSERT ends this test at the first missing interface, because the lines below dereference i.
    ASSERT_NE(i, nullptr) << row.name;
    EXPECT_EQ(i->Name, row.name);
    EXPECT_EQ(i->Members.size(), row.methods) << row.name;
    // ILogEvents is the one dispatch-only interface and every other row must be dual; both flags
    // are checked, so an interface marked both or neither fails.
    bool events = row.iid == oa::IID_ILogEvents;
    EXPECT_EQ(i->DispatchOnly, events) << row.name;
    EXPECT_EQ(i->Dual, !events) << row.name;
    // Every member is reachable by name, and a dispid serves one member per kind.
    std::map<std::pair<DispId, MemberKind>, int> seen;
    for (const MemberDesc& m : i->Members) {
      // IdOfName must give back the member's own dispid; members of different kinds that share a
      // name must therefore carry the same dispid.
      EXPECT_EQ(i->IdOfName(m.Name), m.Id) << row.name << "." << m.Name;
      EXPECT_EQ(++seen[std::pair(m.Id, m.Kind)], 1) << row.name << "." << m.Name;
    }
  }
}

// Every collection-style interface listed, ILog and ILogEntryGroup included, must start with Count
// (dispid 1), Item (DISPID_VALUE, one int parameter) and _NewEnum (DISPID_NEWENUM, returning
// unknown), in that order.
TEST_F(SharedLibrary, CollectionsPutCountItemAndNewEnumFirst) {
  vx::Ref<ITypeLib> lib = oa::LoadOmbrixTypeLib();
  for (const vx::Guid& iid : {oa::IID_INameValues, oa::IID_IPostParams, oa::IID_ISetCookies, oa::IID_ISummaryResults,
                              oa::IID_ILogEntryGroup, oa::IID_ILogEntryGroups, oa::IID_ILog}) {
    const InterfaceDesc* i = lib->Desc().FindInterface(iid);
    ASSERT_NE(i, nullptr);
    // Guards the indexing of the first three members below.
    ASSERT_GE(i->Members.size(), 3u);
    EXPECT_EQ(i->Members[0].Name, "Count");
    EXPECT_EQ(i->Members[0].Id, 1);
    EXPECT_EQ(i->Members[1].Name, "Item");
    EXPECT_EQ(i->Members[1].Id, DISPID_VALUE);
    // Guards the Params[0] access on the next line.
    ASSERT_EQ(i->Members[1].Params.size(), 1u);
    EXPECT_EQ(i->Members[1].Params[0].Type, "int");
    EXPECT_EQ(i->Members[2].Name, "_NewEnum");
    EXPECT_EQ(i->Members[2].Id, DISPID_NEWENUM);
    EXPECT_EQ(i->Members[2].Result, "unknown");
  }
}

TEST_F(SharedLibrary, LogEventsHaveTheirFixedDispidsAndAByReferenceDiscard) {
  const InterfaceDesc* e = oa::LoadOmbrixTypeLib()->Desc().FindInterface(oa::IID_ILogEvents);
  ASSERT_NE(e, nullptr);
  // Looked up by dispid and kind rather than by name, so the code's constants and the library's
  // dispids must agree.
  const MemberDesc* onNew = e->Find(oa::kDispIdOnNewEntry, MemberKind::Method);
  const MemberDesc* onUpdate = e->Find(oa::kDispIdOnUpdateEntry, MemberKind::Method);
  // Both lookups must succeed before either is dereferenced.
  ASSERT_TRUE(onNew && onUpdate);
  EXPECT_EQ(onNew->Name, "OnNewEntry");
  ASSERT_EQ(onNew->Params.size(), 2u);
  EXPECT_EQ(onNew->Params[0].Type, "ILogEntry");
  EXPECT_EQ(onNew->Params[1].Name, "DiscardIt");
  EXPECT_TRUE(onNew->Params[1].IsByRef());
  // OR-ing varByRef on both sides makes this hold whether or not VarTypeOfTypeName includes the
  // by-ref flag, so what is really checked is that the base type is boolean.
  EXPECT_EQ(VarTypeOfTypeName(onNew->Params[1].Type) | vx::varByRef, vx::varBoolean | vx::varByRef);
  EXPECT_EQ(onUpdate->Name, "OnUpdateEntry");
}

// Registration accepts only the shared library: both a different library file from the test data
// and a path that does not exist give TYPE_E_CANTLOADLIBRARY.
TEST_F(SharedLibrary, OnlyTheSharedLibraryRegistersAsIt) {
  EXPECT_EQ(oa::RegisterOmbrixTypeLib(std::string(AUTOMATION_TEST_DATA) + "/server.tlb.json"),
            TYPE_E_CANTLOADLIBRARY);
  GetErrorInfo();
  EXPECT_EQ(oa::RegisterOmbrixTypeLib("/nonexistent/Ombrix.tlb"), TYPE_E_CANTLOADLIBRARY);
  GetErrorInfo();
}

// The consistency test of the library against the code: each implemented interface's binding table
// must agree with the description member by member. Every wrapper class adds its row here.
TEST_F(SharedLibrary, EveryImplementedInterfaceAgreesWithItsBinding) {
  vx::Ref<ITypeLib> lib = oa::LoadOmbrixTypeLib();
  struct Row {
    vx::Guid iid;
    const BindingTable& table;
  };
  // NameValue and NameValues each appear twice, once for the demo classes and once for the oa
  // wrappers, and both bindings must match the same description.
  const Row rows[] = {
      {oa::IID_INameValue, demo::NameValue::Table()},
      {oa::IID_INameValues, demo::NameValues::Table()},
      {oa::IID_IOmbrix, oa::TOmbrixAuto::Table()},
      {oa::IID_ILog, oa::TLog::Table()},
      {oa::IID_ILogEntry, oa::TLogEntry::Table()},
      {oa::IID_IRequest, oa::TRequest::Table()},
      {oa::IID_IResponse, oa::TResponse::Table()},
      {oa::IID_IResponseContent, oa::TResponseContent::Table()},
      {oa::IID_ICacheInfo, oa::TCacheInfo::Table()},
      {oa::IID_INameValue, oa::TNameValue::Table()},
      {oa::IID_INameValues, oa::TNameValues::Table()},
      {oa::IID_IPostParam, oa::TPostParam::Table()},
      {oa::IID_IPostParams, oa::TPostParams::Table()},
      {oa::IID_ISetCookie, oa::TSetCookie::Table()},
      {oa::IID_ISetCookies, oa::TSetCookies::Table()},
      {oa::IID_ITimingInfo, oa::TTimingInfo::Table()},
      {oa::IID_ITimingInfos, oa::TTimingInfos::Table()},
      {oa::IID_ISummary, oa::TSummary::Table()},
      {oa::IID_ISummaryResult, oa::TSummaryResult::Table()},
      {oa::IID_ISummaryResults, oa::TSummaryResults::Table()},
      {oa::IID_ILogEntryGroup, oa::TLogEntryGroup::Table()},
      {oa::IID_ILogEntryGroups, oa::TLogEntryGroups::Table()},
  };
  for (const Row& row : rows) {
    const InterfaceDesc* i = lib->Desc().FindInterface(row.iid);
    // ASSERT because i is dereferenced on the next line.
    ASSERT_NE(i, nullptr);
    // CheckBindings returns one message per disagreement; comparing against an empty vector makes
    // gtest print every message on failure, not just a count.
    EXPECT_EQ(CheckBindings(*i, row.table), std::vector<std::string>{}) << i->Name;
  }
}

}  // namespace
