// XML logs come from anywhere (shared by people, written by other programs). The bytes are loaded as
// a log, every entry that fails answered with Yes, and whatever loaded is saved, loaded and saved
// again: a log of ours must read back into requests that save to the same document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "vx/IntfList.h"
#include "wi/Model.h"
#include "wi/WinInetUtil.h"
#include "wi/XMLLog.h"

namespace {

const wi::XMLLogCallbacks& Headless() {
  static const wi::XMLLogCallbacks callbacks = [] {
    wi::XMLLogCallbacks c;
    c.Ask = [](const std::string&) { return true; };
    c.ShowError = [](const std::string&) {};
    return c;
  }();
  return callbacks;
}

// The requests of the document (nothing when it is no log), saved again.
std::string Resave(std::string_view doc, int32_t& count) {
  auto requests = vx::NewIntfList();
  wi::LoadRequestsFromXMLBuffer(requests.get(), doc, "fuzz.xml", Headless());
  count = requests->GetCount();
  (void)wi::SaveRequestsToXMLString(requests.get(), /*compact=*/true, Headless());
  return *wi::SaveRequestsToXMLString(requests.get(), /*compact=*/false, Headless());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wi::InitModel();
  wi::RegisterXMLLog();
  // The stand-alone program's edition, which loads and saves these logs.
  wi::SetIsIEAddon(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  int32_t first = 0, second = 0, third = 0;
  // The first save may hold what was written of entries that failed; from then on every entry
  // writes completely and reads back.
  const std::string a = Resave(input, first);
  const std::string b = Resave(a, second);
  const std::string c = Resave(b, third);
  fuzz::Check(second == first && third == second);
  fuzz::Check(b == c);
  return 0;
}
