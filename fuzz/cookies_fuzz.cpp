// Cookie and Set-Cookie header values: parsing never fails, every cookie line is a non-empty piece
// between ';', and no Set-Cookie line gives more than one cookie.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "vx/IntfList.h"
#include "vx/StringList.h"
#include "wi/Cookies.h"
#include "wi/Model.h"
#include "wi/WinInetUtil.h"

using fuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wi::InitModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sent = wi::ParseCookieHeader(text);
  for (int32_t i = 0; i < sent->GetCount(); ++i) {
    const std::string line = sent->Get(i);
    Check(!line.empty() && line.find(';') == std::string::npos);
  }

  auto received = wi::ParseSetCookieHeaders(text);
  auto lines = vx::NewStringList();
  lines->SetTextStr(wi::SafeURLDecode(text));
  Check(received->GetCount() <= lines->GetCount());
  for (int32_t i = 0; i < received->GetCount(); ++i)
    Check(vx::Query<wi::IwiSetCookie>(received->GetIntf(i)) != nullptr);
  return 0;
}
