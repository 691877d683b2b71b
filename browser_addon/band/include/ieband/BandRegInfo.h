// The band's registration data and the keys that make the browser host list the band and its
// toolbar button.
//
// The registration data is one record per process, filled by the library's start-up
// (SetupBandRegInfo) and read by the band object, its form and the registration. Registration
// writes the user's registration store (plat/Settings.h: "HKCR" is the ClassesRoot file, "HKCU"
// CurrentUser, "HKLM" LocalMachine; a key's default value is its text value named ""), where the
// host's ShowBrowserBar finds the band's library.
//
// Threads: the record is filled once at start-up before any reader; registration may run on any
// thread (the settings store takes its own file lock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plat/Settings.h"
#include "plat/browser/Extensions.h"
#include "vx/Guid.h"

namespace ieband {

// The band's class, its toolbar button and the categories the host knows.
inline constexpr vx::Guid CLSID_OmbrixBand = vx::Guid::Parse("{38C13A04-1317-4C7F-ADC6-4C565D650A44}");
inline constexpr vx::Guid GUID_OmbrixBandButton = vx::Guid::Parse("{3B28142E-6D05-47AB-A263-0556C785EBB4}");
inline constexpr char kCatIdDeskBand[] = "{00021492-0000-0000-C000-000000000046}";
inline constexpr char kCatIdInfoBand[] = "{00021493-0000-0000-C000-000000000046}";
inline constexpr char kCatIdCommBand[] = "{00021494-0000-0000-C000-000000000046}";
// The class of toolbar buttons that show an explorer bar.
using plat::browser::kButtonShowsBarClsid;

inline constexpr char kBandName[] = "IE Ombrix V3";          // verbatim
inline constexpr char kBandMutexName[] = "Mutex_IEOmbrixV3";  // verbatim
inline constexpr char kHelpTextFormat[] = "Displays %s Plug-In";  // verbatim
inline constexpr uint32_t kBandHotIcon = 8901;
inline constexpr uint32_t kBandIcon = 8900;

// The form class the band shows, by name (the band makes it through the library's form maker).
inline constexpr char kBandFormClass[] = "TOmbrix_BandForm";

struct TDeskBandRegInfo {
  std::string Name;
  std::string Category;  // a CATID in braces
  vx::Guid BandCLSID;
  vx::Guid ButtonGUID;
  std::string FormClass;
  uint32_t HotIcon = 0;
  uint32_t Icon = 0;
  std::string MutexName;
};

// The process's record, made (empty) on first use.
TDeskBandRegInfo& GetDeskBandRegInfo();
// Fills the process's record with the add-on's values.
void SetupBandRegInfo();
// The values SetupBandRegInfo puts in.
TDeskBandRegInfo OmbrixBandRegInfo();

// "Displays <Name> Plug-In".
std::string BandHelpText(const TDeskBandRegInfo& info);

// The three roots registration writes; each a store in the same folder (empty: the settings folder
// as it is at each call).
struct RegistryRoots {
  explicit RegistryRoots(const std::string& folder = {});
  plat::SettingsStore ClassesRoot;
  plat::SettingsStore CurrentUser;
  plat::SettingsStore LocalMachine;
};

// The band factory's registration. Registering writes the class (description, library path,
// threading model, implemented category), clears the host's cached category lists when the
// category is not the plain desk band one, and the toolbar button under
// HKLM "Software\Microsoft\Internet Explorer\Extensions\{ButtonGUID}". Unregistering removes them
// again; keys already gone are no failure. A store that cannot be written raises vx::Exception with
// the store's problem (the library's entry point reports it).
void UpdateBandRegistry(const TDeskBandRegInfo& info, std::string_view libraryPath, bool registering,
                        RegistryRoots& roots);

// The keys, as paths below their root, for tests and the host.
std::string BandClassKey(const TDeskBandRegInfo& info);   // "CLSID\{BandCLSID}"
std::string BandButtonKey(const TDeskBandRegInfo& info);  // "Software\Microsoft\Internet Explorer\Extensions\{ButtonGUID}"
std::string PostSetupEnumKey(std::string_view catId);     // HKCU "...\Component Categories\{catId}\Enum"

}  // namespace ieband
