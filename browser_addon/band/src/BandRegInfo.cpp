/*
 * Builds the desk-band registration record and writes or removes its registry keys through
 * settings stores. OmbrixBandRegInfo fills a TDeskBandRegInfo from the band's constants, and
 * SetupBandRegInfo copies it into the one shared record. UpdateBandRegistry derives every key name
 * from such a record. It writes or deletes the class keys under the classes root, the cached
 * category lists under the current user, and the toolbar button under the local machine. Every
 * write goes through Check, so the first failure throws a vx::Exception and the steps after it are
 * not done.
 */
#include "ieband/BandRegInfo.h"

#include "vx/Exceptions.h"
#include "vx/FormatImpl.h"
#include "vx/NoDestructor.h"

namespace ieband {

namespace {

constexpr char kPostSetupKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Discardable\\PostSetup\\Component Categories";

// A failed write: the store's own account of why.
void Check(std::error_code ec, const plat::SettingsStore& store, std::string_view what) {
  // Success returns at once. On failure the message prefers the store's LastProblem text and falls
  // back to the error code's own message when that text is empty.
  if (!ec) return;
  std::string problem = store.LastProblem();
  throw vx::Exception(vx::Format("Cannot %s in %s: %s", std::string(what), store.FilePath(),
                                 problem.empty() ? ec.message() : problem));
}

// Deleting a key that is not there is no failure.
void DeleteKey(plat::SettingsStore& store, const std::string& key) {
  std::error_code ec = store.DeleteKey(key);
  // Only the missing-key result is forgiven; any other error throws through Check.
  if (ec == std::errc::no_such_file_or_directory) return;
  Check(ec, store, "delete " + key);
}

void WriteText(plat::SettingsStore& store, const std::string& key, std::string_view name, std::string value) {
  Check(store.Write(key, name, std::move(value)), store, "write " + key);
}

}  // namespace

TDeskBandRegInfo& GetDeskBandRegInfo() {
  // There is one record for the process, built on first use and never destroyed. SetupBandRegInfo
  // overwrites it whole.
  static vx::NoDestructor<TDeskBandRegInfo> info;
  return *info;
}

TDeskBandRegInfo OmbrixBandRegInfo() {
  TDeskBandRegInfo info;
  info.Name = kBandName;
  info.Category = kCatIdCommBand;
  info.BandCLSID = CLSID_OmbrixBand;
  info.ButtonGUID = GUID_OmbrixBandButton;
  info.FormClass = kBandFormClass;
  info.HotIcon = kBandHotIcon;
  info.Icon = kBandIcon;
  info.MutexName = kBandMutexName;
  return info;
}

void SetupBandRegInfo() { GetDeskBandRegInfo() = OmbrixBandRegInfo(); }

std::string BandHelpText(const TDeskBandRegInfo& info) { return vx::Format(kHelpTextFormat, info.Name); }

// An empty folder gives each store its default location; any other folder is passed to all three
// stores.
RegistryRoots::RegistryRoots(const std::string& folder)
    : ClassesRoot(folder.empty() ? plat::SettingsStore(plat::SettingsRoot::ClassesRoot)
                                 : plat::SettingsStore(plat::SettingsRoot::ClassesRoot, folder)),
      CurrentUser(folder.empty() ? plat::SettingsStore(plat::SettingsRoot::CurrentUser)
                                 : plat::SettingsStore(plat::SettingsRoot::CurrentUser, folder)),
      LocalMachine(folder.empty() ? plat::SettingsStore(plat::SettingsRoot::LocalMachine)
                                  : plat::SettingsStore(plat::SettingsRoot::LocalMachine, folder)) {}

std::string BandClassKey(const TDeskBandRegInfo& info) { return "CLSID\\" + info.BandCLSID.ToString(); }

std::string BandButtonKey(const TDeskBandRegInfo& info) {
  return std::string(plat::browser::kBrowserExtensionsKey) + "\\" + info.ButtonGUID.ToString();
}

// With a category id "C" the result is kPostSetupKey followed by "\C\Enum".
std::string PostSetupEnumKey(std::string_view catId) {
  return std::string(kPostSetupKey) + "\\" + std::string(catId) + "\\Enum";
}

void UpdateBandRegistry(const TDeskBandRegInfo& info, std::string_view libraryPath, bool registering,
                        RegistryRoots& roots) {
  plat::SettingsStore& cr = roots.ClassesRoot;
  const std::string classKey = BandClassKey(info);
  const std::string serverKey = classKey + "\\InprocServer32";
  const std::string categoryKey = classKey + "\\Implemented Categories\\" + info.Category;
  const std::string help = BandHelpText(info);
  if (registering) {
    // The class itself: its description and library (paths are written as they are here).
    WriteText(cr, classKey, "", info.Name);
    WriteText(cr, serverKey, "", std::string(libraryPath));
    // RegisterBandKeys: a bar of another category than the plain desk band shows only once the
    // host's cached category lists are gone.
    if (info.Category != kCatIdDeskBand) {
      // DeleteKey skips cache keys that are already missing, so registering twice does not fail
      // here.
      DeleteKey(roots.CurrentUser, PostSetupEnumKey(kCatIdInfoBand));
      DeleteKey(roots.CurrentUser, PostSetupEnumKey(kCatIdCommBand));
    }
    WriteText(cr, classKey, "", info.Name);
    WriteText(cr, classKey, "HelpText", help);
    WriteText(cr, classKey, "MenuText", info.Name);
    WriteText(cr, serverKey, "ThreadingModel", "Apartment");
    // Creates the key only, with no values, inside one edit of the classes store.
    Check(cr.Edit([&](plat::SettingsTree& t) { t.CreateKey(categoryKey); }), cr, "create " + categoryKey);
    // RegisterButton.
    plat::SettingsStore& lm = roots.LocalMachine;
    const std::string button = BandButtonKey(info);
    const std::string path(libraryPath);
    // All button values are set in one Edit. Icons are the library path plus "," and the index, so
    // "/opt/lib.so" with HotIcon 2 gives "/opt/lib.so,2".
    Check(lm.Edit([&](plat::SettingsTree& t) {
            t.Set(button, "BandCLSID", info.BandCLSID.ToString());
            t.Set(button, "ButtonText", info.Name);
            t.Set(button, "CLSID", std::string(kButtonShowsBarClsid));
            t.Set(button, "Default Visible", std::string("Yes"));
            t.Set(button, "HotIcon", path + "," + std::to_string(info.HotIcon));
            t.Set(button, "Icon", path + "," + std::to_string(info.Icon));
            t.Set(button, "MenuStatusBar", help);
            t.Set(button, "MenuText", info.Name);
            t.Set(button, "ToolTip", help);
          }),
          lm, "write " + button);
    return;
  }
  // The class's own keys, then UnregisterBandKeys and UnregisterButton.
  DeleteKey(cr, serverKey);
  if (info.Category == kCatIdDeskBand)
    DeleteKey(cr, std::string("Component Categories\\") + kCatIdDeskBand + "\\Enum");
  DeleteKey(cr, categoryKey);
  DeleteKey(cr, serverKey);
  DeleteKey(cr, classKey);
  DeleteKey(roots.LocalMachine, BandButtonKey(info));
}

}  // namespace ieband
