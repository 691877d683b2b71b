// Type descriptions: parsing, registration and look-up through the registry every time.
#include <gtest/gtest.h>

#include <fstream>

#include "TestObject.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"

namespace {

using namespace plat;
using namespace automation_test;

class TypeLibTest : public AutomationTest {};

TEST_F(TypeLibTest, NotRegisteredFailsWithTheRegistryLookupsError) {
  // Unregistering first makes sure the load below takes the not-registered path instead of finding
  // a registration made earlier.
  ASSERT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0), S_OK);
  vx::Ref<ITypeLib> lib;
  // A failed load leaves lib empty and leaves an error record whose description names the library
  // GUID and the version as "major.minor". Here that is "1.0", and the locale is not part of the
  // text.
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_FALSE(lib);
  std::optional<ErrorRecord> rec = GetErrorInfo();
  ASSERT_TRUE(rec);
  EXPECT_EQ(vx::WideToUtf8(rec->Description), "Library not registered: " + kLibId.ToString() + " 1.0");
  // Other version or locale: not registered either.
  ASSERT_EQ(RegisterTypeLib(TestLibPath()), S_OK);
  // With only version 1.0 and locale 0 registered, both a different major version and locale 9 are
  // not registered. Only the exact triple 1, 0, 0 loads.
  EXPECT_EQ(LoadRegTypeLib(kLibId, 2, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 9, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &lib), S_OK);
  // Takes the error record that the failed loads above left behind.
  GetErrorInfo();
}

TEST_F(TypeLibTest, RegistrationKeyAndDescription) {
  // The key layout is TypeLib, then the GUID, then "major.minor", then the locale, then "linux64".
  // The read below spells the path in other letter case and still finds the value written for 1.0,
  // locale 0.
  EXPECT_EQ(TypeLibKey(kLibId, 3, 0, 0), "HKCR\\TypeLib\\" + kLibId.ToString() + "\\3.0\\0\\linux64");
  EXPECT_EQ(CurrentAutomationRegistry()->ReadValue("hkcr\\typelib\\" + kLibId.ToString() + "\\1.0\\0\\LINUX64"),
            TestLibPath());
  vx::Ref<ITypeLib> lib;
  ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &lib), S_OK);
  const TypeLibDesc& d = lib->Desc();
  EXPECT_EQ(d.Name, "TestLib");
  // The test library has exactly two interfaces. In the events interface, the first member's
  // second parameter is passed by reference.
  ASSERT_EQ(d.Interfaces.size(), 2u);
  const InterfaceDesc* events = d.FindInterface(kEventsIid);
  ASSERT_NE(events, nullptr);
  EXPECT_TRUE(events->DispatchOnly);
  EXPECT_TRUE(events->Members[0].Params[1].IsByRef());
  // The coclass names its event source by interface name, not by IID.
  const CoClassDesc* c = d.FindCoClass(kClsid);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Source, "ITestEvents");
  vx::Ref<ITypeInfo> info;
  // GetTypeInfoOfGuid resolves interface IIDs but not the CLSID of the coclass. The miss gives
  // TYPE_E_ELEMENTNOTFOUND and leaves info empty.
  EXPECT_EQ(lib->GetTypeInfoOfGuid(kClsid, &info), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_FALSE(info);
  GetErrorInfo();
  EXPECT_EQ(lib->GetTypeInfoOfGuid(ITestObj::IID, &info), S_OK);
  // The type info refers back to the very library object it came from.
  EXPECT_EQ(info->GetContainingTypeLib(), lib);
}

// Loads go by the file path stored in the registry, so a rewritten file is parsed again on the
// next LoadRegTypeLib.
TEST_F(TypeLibTest, FileIsReadAgainWhenItChanges) {
  vxtest::TempDir dir;
  std::string path = dir.File("lib.json");
  auto write = [&](const char* name) {
    std::ofstream(path) << R"({"name": ")" << name
                        << R"(", "libid": "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F01}", "version": "1.0"})";
  };
  write("First");
  ASSERT_EQ(RegisterTypeLib(path), S_OK);
  vx::Ref<ITypeLib> lib;
  ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &lib), S_OK);
  EXPECT_EQ(lib->Desc().Name, "First");
  write("SecondName");  // another size
  ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &lib), S_OK);
  EXPECT_EQ(lib->Desc().Name, "SecondName");
  std::remove(path.c_str());
  // The registration stays after the file is removed, so the failure is TYPE_E_CANTLOADLIBRARY
  // rather than TYPE_E_LIBNOTREGISTERED.
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, &lib), TYPE_E_CANTLOADLIBRARY);
  GetErrorInfo();
}

TEST(TypeLibParse, RejectsMalformedDescriptions) {
  // Each row holds a label used in failure output, the input text, and the expected message. A
  // null message checks only the error code.
  struct Row {
    const char* why;
    const char* json;
    const char* message;
  };
  const Row rows[] = {
      {"not JSON", "{", "Type library: not a JSON object"},
      {"bad GUID", R"({"libid": "{nope}"})", "Type library: malformed GUID {nope}"},
      {"bad version", R"({"libid": "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F01}", "version": "x"})",
       "Type library: malformed version \"x\""},
      {"unknown kind",
       R"({"libid": "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F01}", "interfaces": [{"name": "I", "iid": "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F02}", "members": [{"name": "M", "dispid": 1, "kind": "event"}]}]})",
       "Type library: unknown member kind \"event\""},
      {"unknown type",
       R"({"libid": "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F01}", "interfaces": [{"name": "I", "iid": "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F02}", "members": [{"name": "M", "dispid": 1, "ret": "IMissing"}]}]})",
       "Type library: I.M: unknown type \"IMissing\""},
      {"same dispid twice",
       R"({"libid": "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F01}", "interfaces": [{"name": "I", "iid": "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F02}", "members": [{"name": "M", "dispid": 1}, {"name": "N", "dispid": 1}]}]})",
       "Type library: I.N declared twice"},
      {"default of the wrong type",
       R"({"libid": "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F01}", "interfaces": [{"name": "I", "iid": "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F02}", "members": [{"name": "M", "dispid": 1, "params": [{"name": "P", "type": "int", "default": "abc"}]}]}]})",
       nullptr},
  };
  // Every row must throw EOleError with TYPE_E_CANTLOADLIBRARY. A parse that returns normally is
  // reported under the row's label.
  for (const Row& row : rows) {
    try {
      ParseTypeLib(row.json);
      ADD_FAILURE() << row.why;
    } catch (const EOleError& e) {
      EXPECT_EQ(e.ErrorCode, TYPE_E_CANTLOADLIBRARY) << row.why;
      if (row.message) {
        EXPECT_EQ(e.Message(), row.message) << row.why;
      }
    }
  }
}

// A program's built-in description goes to the user's data folder; a relative XDG_DATA_HOME is ignored.
TEST(TypeLibFiles, UserTypeLibPathFollowsTheDataFolder) {
  vxtest::ScopedEnv home("HOME", "/home/ann");
  struct Case {
    const char* dataHome;
    const char* path;
  } const cases[] = {
      {"/data/ann", "/data/ann/ombrix/OmbrixStd.tlb"},
      {"relative/data", "/home/ann/.local/share/ombrix/OmbrixStd.tlb"},
      {nullptr, "/home/ann/.local/share/ombrix/OmbrixStd.tlb"},
  };
  // An absolute XDG_DATA_HOME gets the "ombrix" folder added to it. A relative or unset one falls
  // back to HOME plus ".local/share", here "/home/ann/.local/share/ombrix/OmbrixStd.tlb".
  for (const Case& c : cases) {
    vxtest::ScopedEnv data("XDG_DATA_HOME", c.dataHome);
    EXPECT_EQ(UserTypeLibPath("OmbrixStd.tlb"), c.path) << (c.dataHome ? c.dataHome : "(unset)");
  }
}

}  // namespace
