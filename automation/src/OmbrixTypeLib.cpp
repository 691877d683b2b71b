// Loading and registering the shared type library.
#include "oa/OmbrixTypeLib.h"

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

}  // namespace oa
