// The program's automation class: its type library, the start option, the newest process of a
// name, and what --regserver and --unregserver write and remove.
#include <gtest/gtest.h>

#include <filesystem>

#include "plat/automation/ClassFactory.h"
#include "plat/automation/Registry.h"
#include "sa/OmbrixStdServer.h"
#include "vxtest/TempDir.h"

namespace {

using namespace sa;

TEST(OmbrixStdServer, TheBuiltInLibraryDescribesTheClassAndItsDispatchIds) {
  auto lib = plat::ParseTypeLib(OmbrixStdTypeLibText());
  EXPECT_EQ(lib->Name, "OmbrixStd");
  EXPECT_EQ(lib->LibId, LIBID_OmbrixStd);
  EXPECT_EQ(lib->Major, 3);
  const auto* coclass = lib->FindCoClass(CLSID_OmbrixStandAlone);
  ASSERT_TRUE(coclass);
  EXPECT_EQ(std::string(kOmbrixStdProgId), lib->Name + "." + coclass->Name);
  EXPECT_EQ(coclass->Source, "ILogEvents");
  const auto* intf = lib->FindInterface(IID_IOmbrixStandAlone);
  ASSERT_TRUE(intf);
  struct Row {
    const char* name;
    plat::DispId id;
  } rows[] = {{"Stop", 1},  {"MaxEntries", 17}, {"Visible", 0x12D}, {"AttachProcessByName", 0x12F},
              {"AttachProcessByID", 0x130}, {"AttachCurrentSession", 0x131}, {"AttachAllSessions", 0x132},
              {"AttachNewProcess", 0x133}};
  for (const Row& r : rows) EXPECT_EQ(intf->IdOfName(r.name), r.id) << r.name;
  // The members of IOmbrix come first, in their slots; Visible's get and put are slots 25 and 26.
  ASSERT_EQ(intf->Members.size(), 25u);
  EXPECT_EQ(intf->Members[18].Name, "Visible");
  EXPECT_EQ(intf->Members[18].Kind, plat::MemberKind::PropGet);
}

TEST(OmbrixStdServer, TheStartOptionsSettersClearTheOtherTarget) {
  TStartOptionImpl option;
  EXPECT_EQ(option.GetStartKind(), 0) << "a new option captures the current session";
  option.SetProcessID(42);
  option.SetProcessName(u"app");
  EXPECT_EQ(option.GetProcessID(), -1);
  EXPECT_EQ(option.GetProcessName(), u"app");
  option.SetProcessID(7);
  EXPECT_EQ(option.GetProcessName(), u"");
  EXPECT_EQ(option.GetProcessID(), 7);
  option.SetStartKind(3);
  EXPECT_EQ(option.GetStartKind(), 3);
}

TEST(OmbrixStdServer, FindNewestProcess) {
  const std::vector<RunningProcess> ps = {
      {10, "app", 500, true}, {11, "app", 900, true}, {12, "app", 950, false},  // newest but gone
      {13, "app", 900, true},                                                   // same time: first found wins
      {20, "solo", 1, false},                                                   // the only one: taken as is
  };
  struct Row {
    const char* name;
    std::optional<pid_t> pid;
    const char* why;
  } rows[] = {
      {"app", 11, "several: the valid one started last, the first of equal times"},
      {"solo", 20, "exactly one: that one"},
      {"none", std::nullopt, "none of that name"},
      {"ap", std::nullopt, "names compare whole"},
  };
  for (const Row& r : rows) {
    auto found = FindNewestProcess(r.name, ps);
    EXPECT_EQ(found ? std::optional<pid_t>(found->Pid) : std::nullopt, r.pid) << r.why;
  }
  const std::vector<RunningProcess> gone = {{1, "x", 5, false}, {2, "x", 6, false}};
  EXPECT_FALSE(FindNewestProcess("x", gone)) << "several, none valid";
}

TEST(OmbrixStdServer, ListRunningProcessesFindsThisOne) {
  auto all = ListRunningProcesses();
  auto self = std::find_if(all.begin(), all.end(), [](const auto& p) { return p.Pid == ::getpid(); });
  ASSERT_NE(self, all.end());
  EXPECT_TRUE(self->Valid);
  EXPECT_EQ(self->ExeName, "standalone_tests");
  EXPECT_GT(self->StartTime, 0u);
}

TEST(OmbrixStdServer, TheFailureTextsAreTheUsersOwn) {
  EXPECT_EQ(CantFindProcessByIdText(77), "Can't find the running process \"77\"\".");
  EXPECT_EQ(CantFindProcessByNameText("app"), "Can't find the running process \"app\".");
}

TEST(OmbrixStdServer, RegisteringWritesTheVersionedProgIdAndUnregisteringRemovesIt) {
  auto store = std::make_shared<plat::MemoryAutomationRegistry>();
  auto previous = plat::SetAutomationRegistry(store);
  vxtest::TempDir temp;
  const std::string library = temp.File("data/ombrix/OmbrixStd.tlb");
  ASSERT_EQ(RegisterOmbrixStdServer("/opt/ombrix/OmbrixStdV3", library), plat::S_OK);
  const std::string clsid = CLSID_OmbrixStandAlone.ToString();
  struct Row {
    std::string key;
    std::optional<std::string> value;
  } rows[] = {
      {"HKCR\\OmbrixStd.OmbrixStandAlone\\CurVer", "OmbrixStd.OmbrixStandAlone.3"},
      {"HKCR\\OmbrixStd.OmbrixStandAlone.3", ""},
      {"HKCR\\OmbrixStd.OmbrixStandAlone.3\\Clsid", clsid},
      {"HKCR\\OmbrixStd.OmbrixStandAlone\\CLSID", clsid},
      {"HKCR\\CLSID\\" + clsid + "\\LocalServer32", "/opt/ombrix/OmbrixStdV3"},
      {plat::TypeLibKey(LIBID_OmbrixStd, 3, 0, 0), library},
  };
  for (const Row& r : rows) EXPECT_EQ(store->ReadValue(r.key), r.value) << r.key;
  vx::Guid found;
  EXPECT_EQ(plat::CLSIDFromProgID(kOmbrixStdProgId, &found), plat::S_OK);
  EXPECT_EQ(found, CLSID_OmbrixStandAlone);

  ASSERT_EQ(UnregisterOmbrixStdServer(library), plat::S_OK);
  for (const Row& r : rows) EXPECT_EQ(store->ReadValue(r.key), std::nullopt) << r.key;
  EXPECT_FALSE(std::filesystem::exists(library)) << "the file registering wrote stays";
  plat::SetAutomationRegistry(previous);
}

}  // namespace
