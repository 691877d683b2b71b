// Loading and registering the shared type library.
#include "oa/OmbrixTypeLib.h"

#include <algorithm>
#include <filesystem>

#include "plat/automation/Registry.h"

namespace oa {

vx::Ref<plat::ITypeLib> LoadOmbrixTypeLib() {
  vx::Ref<plat::ITypeLib> lib;
  plat::OleCheck(plat::LoadRegTypeLib(kOmbrixLibId, kOmbrixLibMajor, kOmbrixLibMinor, kOmbrixLibLcid, &lib));
  return lib;
}

plat::HResult RegisterOmbrixTypeLib(const std::string& path) {
  vx::Ref<plat::ITypeLib> lib;
  plat::HResult hr = plat::LoadTypeLib(path, &lib);
  if (plat::Failed(hr)) return hr;
  const plat::TypeLibDesc& d = lib->Desc();
  // Only the shared library may be registered as the shared library.
  if (d.LibId != kOmbrixLibId || d.Major != kOmbrixLibMajor || d.Minor != kOmbrixLibMinor || d.Lcid != kOmbrixLibLcid) {
    plat::SetErrorInfo(plat::ErrorRecord{plat::ITypeLib::IID, {}, u"Not the shared type library: " +
                                                                   vx::Utf8ToWide(path)});
    return plat::TYPE_E_CANTLOADLIBRARY;
  }
  return plat::RegisterTypeLib(path);
}

plat::HResult UnregisterOmbrixTypeLib() {
  return plat::UnRegisterTypeLib(kOmbrixLibId, kOmbrixLibMajor, kOmbrixLibMinor, kOmbrixLibLcid);
}

namespace {

// Two names of one file: the same file on disk, or (when it is gone) the same path once "." and ".."
// are resolved. Installed, the program and the add-on reach the shared file by different paths.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

}  // namespace

plat::HResult UnregisterOmbrixTypeLibUnlessUsed(const std::vector<std::string>& ours,
                                                const std::vector<std::string>& otherUsers) {
  auto store = plat::CurrentAutomationRegistry();
  const auto registered =
      store->ReadValue(plat::TypeLibKey(kOmbrixLibId, kOmbrixLibMajor, kOmbrixLibMinor, kOmbrixLibLcid));
  if (!registered ||
      std::none_of(ours.begin(), ours.end(), [&](const std::string& f) { return SameFile(*registered, f); }))
    return plat::S_OK;
  for (const std::string& progId : otherUsers)
    if (store->ReadValue("HKCR\\" + progId + "\\CLSID")) return plat::S_OK;
  const plat::HResult hr = UnregisterOmbrixTypeLib();
  if (plat::Failed(hr)) return hr;
  // Its version and locale keys too (only this version of it is ever registered).
  (void)store->DeleteTree("HKCR\\TypeLib\\" + kOmbrixLibId.ToString());
  return plat::S_OK;
}

}  // namespace oa
