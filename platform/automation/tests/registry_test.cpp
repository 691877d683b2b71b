// The registration store: in memory, and over the settings store.
#include <gtest/gtest.h>

#include "TestObject.h"
#include "plat/Settings.h"
#include "vxtest/TempDir.h"

namespace {

using namespace plat;

// The same contract for both stores.
void ExpectRegistryContract(IAutomationRegistry& r) {
  // WriteValue, WriteNamedValue and DeleteTree return an error code, so a false result means
  // success.
  EXPECT_FALSE(r.ReadValue("HKCR\\CLSID\\{X}\\InprocServer32"));
  ASSERT_FALSE(r.WriteValue("HKCR\\CLSID\\{X}\\InprocServer32", "/lib/a.so"));
  ASSERT_FALSE(r.WriteValue("HKCR\\CLSID\\{X}\\ProgID", "A.B"));
  // "{X}2" shares its prefix with "{X}", which lets DeleteTree show that it removes only whole
  // keys.
  ASSERT_FALSE(r.WriteValue("HKCR\\CLSID\\{X}2\\ProgID", "sibling"));
  ASSERT_FALSE(r.WriteNamedValue("HKCR\\CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment"));
  ASSERT_FALSE(r.WriteNamedValue("HKCR\\CLSID\\{X}2", "Note", "sibling"));
  // Key paths and value names are compared without regard to letter case.
  EXPECT_EQ(r.ReadNamedValue("hkcr\\clsid\\{x}\\InprocServer32", "threadingmodel"), "Apartment");
  EXPECT_EQ(r.ReadValue("HKCR\\CLSID\\{X}\\InprocServer32"), "/lib/a.so") << "a named value leaves the default";
  EXPECT_FALSE(r.ReadNamedValue("HKCR\\CLSID\\{X}\\InprocServer32", "Other"));
  // A named value with an empty name is refused with a nonzero error.
  EXPECT_TRUE(r.WriteNamedValue("HKCR\\CLSID\\{X}", "", "v")) << "a named value has a name";
  EXPECT_EQ(r.ReadValue("hkcr\\clsid\\{x}\\INPROCSERVER32"), "/lib/a.so") << "letter case is ignored";
  // Deleting a key also removes its subkeys and their named values.
  EXPECT_FALSE(r.DeleteTree("HKCR\\CLSID\\{X}"));
  EXPECT_FALSE(r.ReadValue("HKCR\\CLSID\\{X}\\ProgID")) << "removed with its key";
  EXPECT_EQ(r.ReadValue("HKCR\\CLSID\\{X}2\\ProgID"), "sibling") << "a sibling sharing the prefix stays";
  EXPECT_FALSE(r.ReadNamedValue("HKCR\\CLSID\\{X}\\InprocServer32", "ThreadingModel")) << "removed with its key";
  EXPECT_EQ(r.ReadNamedValue("HKCR\\CLSID\\{X}2", "Note"), "sibling");
  EXPECT_FALSE(r.DeleteTree("HKCR\\CLSID\\{Absent}")) << "removing an absent key succeeds";
}

TEST(AutomationRegistry, MemoryStore) {
  MemoryAutomationRegistry r;
  ExpectRegistryContract(r);
}

TEST(AutomationRegistry, SettingsStoreKeepsKeysInTheRootsFile) {
  vxtest::TempDir dir;
  SettingsAutomationRegistry r(dir.Path());
  ExpectRegistryContract(r);
  // HKCR keys land in the ClassesRoot settings file and HKEY_CURRENT_USER keys in the CurrentUser
  // one, each under its path below the root.
  ASSERT_FALSE(r.WriteValue("HKCR\\TypeLib\\{L}\\3.0\\0\\linux64", "/x/Ombrix.tlb"));
  SettingsStore classes(SettingsRoot::ClassesRoot, dir.Path());
  EXPECT_EQ(classes.ReadString("TypeLib\\{L}\\3.0\\0\\linux64", ""), "/x/Ombrix.tlb");
  ASSERT_FALSE(r.WriteValue("HKEY_CURRENT_USER\\Software\\A", "user"));
  EXPECT_EQ(SettingsStore(SettingsRoot::CurrentUser, dir.Path()).ReadString("Software\\A", ""), "user");
  // An unknown root, or a root with no subkey, gives invalid_argument; reading an unknown root
  // gives nothing.
  EXPECT_EQ(r.WriteValue("HKXX\\A", "v"), std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(r.WriteValue("HKCR", "v"), std::make_error_code(std::errc::invalid_argument));
  EXPECT_FALSE(r.ReadValue("HKXX\\A"));
}

TEST(AutomationRegistry, TypeLibraryRegisteredInTheSettingsStoreIsFoundThere) {
  vxtest::TempDir dir;
  // Swaps in a store over the temporary folder, which is put back at the end. Each failed load
  // leaves an error record on the thread, taken by the GetErrorInfo call after it.
  auto previous = SetAutomationRegistry(std::make_shared<SettingsAutomationRegistry>(dir.Path()));
  vx::Ref<ITypeLib> lib;
  EXPECT_EQ(LoadRegTypeLib(automation_test::kLibId, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  GetErrorInfo();
  EXPECT_EQ(RegisterTypeLib(automation_test::TestLibPath()), S_OK);
  EXPECT_EQ(LoadRegTypeLib(automation_test::kLibId, 1, 0, 0, &lib), S_OK);
  EXPECT_EQ(UnRegisterTypeLib(automation_test::kLibId, 1, 0, 0), S_OK);
  EXPECT_EQ(LoadRegTypeLib(automation_test::kLibId, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  GetErrorInfo();
  SetAutomationRegistry(previous);
}

TEST(AutomationRegistry, TheProcessStoreIsTheSettingsStore) {
  auto current = CurrentAutomationRegistry();
  // The process-wide store is a SettingsAutomationRegistry.
  EXPECT_NE(dynamic_cast<SettingsAutomationRegistry*>(current.get()), nullptr);
}

}  // namespace
