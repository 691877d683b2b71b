// The band's registration: the keys and values written, and removed again.
#include <gtest/gtest.h>

#include "ieband/BandRegInfo.h"
#include "vx/Exceptions.h"
#include "vxtest/TempDir.h"

namespace ieband {
namespace {

// The blank in the path shows that it is written unquoted and unchanged.
constexpr char kLib[] = "/opt/ombrix lib/libIEOmbrixV3.so";
// Key paths below the ClassesRoot and LocalMachine stores.
constexpr char kClass[] = "CLSID\\{38C13A04-1317-4C7F-ADC6-4C565D650A44}";
constexpr char kButton[] = "Software\\Microsoft\\Internet Explorer\\Extensions\\{3B28142E-6D05-47AB-A263-0556C785EBB4}";

// Answers "<missing>" for an absent value, so a failed check tells absence apart from any stored
// text.
std::string Str(const plat::SettingsStore& s, const std::string& key, const std::string& name) {
  return s.ReadString(key, name).value_or("<missing>");
}

TEST(BandRegistration, RegistrationDataOfTheAddOn) {
  // Fills the info that GetDeskBandRegInfo then answers.
  SetupBandRegInfo();
  const TDeskBandRegInfo& info = GetDeskBandRegInfo();
  EXPECT_EQ(info.Name, "IE Ombrix V3");
  EXPECT_EQ(info.Category, "{00021494-0000-0000-C000-000000000046}");
  EXPECT_EQ(info.BandCLSID.ToString(), "{38C13A04-1317-4C7F-ADC6-4C565D650A44}");
  EXPECT_EQ(info.ButtonGUID.ToString(), "{3B28142E-6D05-47AB-A263-0556C785EBB4}");
  EXPECT_EQ(info.FormClass, "TOmbrix_BandForm");
  EXPECT_EQ(info.HotIcon, 8901u);
  EXPECT_EQ(info.Icon, 8900u);
  EXPECT_EQ(info.MutexName, "Mutex_IEOmbrixV3");
  // The help text is the name between "Displays " and " Plug-In".
  EXPECT_EQ(BandHelpText(info), "Displays IE Ombrix V3 Plug-In");
}

TEST(BandRegistration, WritesTheClassTheCategoryAndTheButton) {
  vxtest::TempDir dir;
  // The stores live under the temporary directory, so registration writes files there.
  RegistryRoots roots(dir.Path());
  const std::string enumInfo = PostSetupEnumKey("{00021493-0000-0000-C000-000000000046}");
  const std::string enumComm = PostSetupEnumKey("{00021494-0000-0000-C000-000000000046}");
  // Seeds the cached enumeration keys of both categories, so the test can see registration delete
  // them.
  ASSERT_FALSE(roots.CurrentUser.Write(enumInfo, "x", std::string("cached")));
  ASSERT_FALSE(roots.CurrentUser.Write(enumComm, "x", std::string("cached")));

  // true registers; false, as at 561, unregisters.
  UpdateBandRegistry(OmbrixBandRegInfo(), kLib, true, roots);

  const plat::SettingsStore& cr = roots.ClassesRoot;
  EXPECT_EQ(Str(cr, kClass, ""), "IE Ombrix V3");
  EXPECT_EQ(Str(cr, kClass, "HelpText"), "Displays IE Ombrix V3 Plug-In");
  EXPECT_EQ(Str(cr, kClass, "MenuText"), "IE Ombrix V3");
  EXPECT_EQ(Str(cr, std::string(kClass) + "\\InProcServer32", ""), kLib) << "the path as it is, blank included";
  EXPECT_EQ(Str(cr, std::string(kClass) + "\\InProcServer32", "ThreadingModel"), "Apartment");
  EXPECT_TRUE(cr.KeyExists(std::string(kClass) + "\\Implemented Categories\\{00021494-0000-0000-C000-000000000046}"));
  EXPECT_FALSE(roots.CurrentUser.KeyExists(enumInfo)) << "the host's cached category lists go";
  EXPECT_FALSE(roots.CurrentUser.KeyExists(enumComm));

  const plat::SettingsStore& lm = roots.LocalMachine;
  // HotIcon and Icon are the library path, a comma and the icon number from the info.
  const std::pair<const char*, std::string> values[] = {
      {"BandCLSID", "{38C13A04-1317-4C7F-ADC6-4C565D650A44}"},
      {"ButtonText", "IE Ombrix V3"},
      {"CLSID", "{E0DD6CAB-2D10-11D2-8F1A-0000F87ABD16}"},
      {"Default Visible", "Yes"},
      {"HotIcon", std::string(kLib) + ",8901"},
      {"Icon", std::string(kLib) + ",8900"},
      {"MenuStatusBar", "Displays IE Ombrix V3 Plug-In"},
      {"MenuText", "IE Ombrix V3"},
      {"ToolTip", "Displays IE Ombrix V3 Plug-In"},
  };
  for (const auto& [name, value] : values) EXPECT_EQ(Str(lm, kButton, name), value) << name;
}

TEST(BandRegistration, RegisteringTwiceLeavesTheSameFiles) {
  vxtest::TempDir dir;
  RegistryRoots roots(dir.Path());
  UpdateBandRegistry(OmbrixBandRegInfo(), kLib, true, roots);
  auto cr = roots.ClassesRoot.Load();
  auto lm = roots.LocalMachine.Load();
  UpdateBandRegistry(OmbrixBandRegInfo(), kLib, true, roots);
  // Whole store contents are compared, so a second registration must change nothing at all.
  EXPECT_TRUE(cr == roots.ClassesRoot.Load());
  EXPECT_TRUE(lm == roots.LocalMachine.Load());
}

TEST(BandRegistration, UnregisteringRemovesTheButtonAndTheClassKeysWithoutPostSetupKeys) {
  vxtest::TempDir dir;
  RegistryRoots roots(dir.Path());
  // An unrelated class key, to show unregistration deletes only the band's own keys.
  ASSERT_FALSE(roots.ClassesRoot.Write("CLSID\\{00000000-0000-0000-0000-000000000001}", "", std::string("other")));
  UpdateBandRegistry(OmbrixBandRegInfo(), kLib, true, roots);
  UpdateBandRegistry(OmbrixBandRegInfo(), kLib, false, roots);
  EXPECT_FALSE(roots.ClassesRoot.KeyExists(kClass));
  EXPECT_FALSE(roots.ClassesRoot.KeyExists(std::string(kClass) + "\\InProcServer32"));
  EXPECT_FALSE(roots.LocalMachine.KeyExists(kButton));
  EXPECT_TRUE(roots.ClassesRoot.KeyExists("CLSID\\{00000000-0000-0000-0000-000000000001}")) << "others' classes stay";
  // Unregistering what is not registered is no failure.
  EXPECT_NO_THROW(UpdateBandRegistry(OmbrixBandRegInfo(), kLib, false, roots));
}

TEST(BandRegistration, PlainDeskBandKeepsCachesAndDropsItsCategoryList) {
  vxtest::TempDir dir;
  RegistryRoots roots(dir.Path());
  TDeskBandRegInfo info = OmbrixBandRegInfo();
  // With this category, registering leaves the other category's cache key alone, and unregistering
  // removes the seeded Component Categories Enum key.
  info.Category = kCatIdDeskBand;
  const std::string enumComm = PostSetupEnumKey(kCatIdCommBand);
  ASSERT_FALSE(roots.CurrentUser.Write(enumComm, "x", std::string("cached")));
  ASSERT_FALSE(roots.ClassesRoot.Write("Component Categories\\{00021492-0000-0000-C000-000000000046}\\Enum", "x",
                                       std::string("cached")));
  UpdateBandRegistry(info, kLib, true, roots);
  EXPECT_TRUE(roots.CurrentUser.KeyExists(enumComm));
  UpdateBandRegistry(info, kLib, false, roots);
  EXPECT_FALSE(roots.ClassesRoot.KeyExists("Component Categories\\{00021492-0000-0000-C000-000000000046}\\Enum"));
}

TEST(BandRegistration, AStoreThatCannotBeWrittenIsAnError) {
  vxtest::TempDir dir;
  const std::string file = dir.File("plain-file");
  { FILE* f = fopen(file.c_str(), "w"); ASSERT_TRUE(f); fclose(f); }
  // The stores' folder would sit below a regular file, so creating it fails and UpdateBandRegistry
  // throws vx::Exception.
  RegistryRoots roots(file + "/below");  // a folder below a file cannot be made
  EXPECT_THROW(UpdateBandRegistry(OmbrixBandRegInfo(), kLib, true, roots), vx::Exception);
}

}  // namespace
}  // namespace ieband
