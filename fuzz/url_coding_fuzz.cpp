// Feeds arbitrary bytes to the URL and HTML decoders and checks that encoding then decoding gives
// every input back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "vx/Exceptions.h"
#include "vx/GenUtil.h"
#include "wi/HtmlUtil.h"
#include "wi/Model.h"

using fuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wi::InitModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  try {
    const std::string decoded = wi::HTTPDecode(input);
    Check(decoded.size() <= input.size());
    Check(wi::HTTPDecode(wi::HTTPEncode(decoded)) == decoded);
  } catch (const vx::EvxValidation&) {
    // A broken escape is an answer, not a fault.
  }
  Check(wi::HTTPDecode(wi::HTTPEncode(input)) == input);

  const std::string html = wi::HTMLDecode(input);
  Check(html.size() <= input.size());
  Check(wi::HTMLDecode(wi::HTMLEncode(input)) == input);
  Check(wi::HTMLDecode(wi::HTMLEncode(html)) == html);
  return 0;
}
