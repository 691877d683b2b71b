// Feeds arbitrary bytes to the query extraction, the URL decoder with its %uXXXX form and the form
// encoder, and checks what must hold for every input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "vx/Exceptions.h"
#include "wi/Model.h"
#include "wi/WinInetUtil.h"

using fuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wi::InitModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The query is a piece of the URL.
  const std::string query = wi::ExtractQueryString(input);
  Check(input.find(query) != std::string::npos);

  for (const std::string_view text : {std::string_view(input), std::string_view(query)}) {
    const std::string safe = wi::SafeURLDecode(text);
    try {
      const std::string decoded = wi::URLDecode(text);
      Check(decoded.size() <= text.size());
      Check(safe == decoded);
    } catch (const vx::EvxValidation&) {
      Check(safe == text);  // a broken escape leaves the text as it was
    }
  }

  // Form encoding keeps only its safe characters and reads back through the URL decoder up to the
  // first zero byte.
  const std::string form = wi::FormURLEncode(input);
  Check(form.find_first_of(" &=#?\r\n/") == std::string::npos);
  Check(wi::URLDecode(form) == input.substr(0, input.find('\0')));

  const auto [left, right] = wi::SplitAtChar('=', input);
  Check(left.size() + right.size() + (input.find('=') == std::string::npos ? 0 : 1) == input.size());
  return 0;
}
