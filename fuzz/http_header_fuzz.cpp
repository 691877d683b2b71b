// Header blocks from captured bytes: reading must raise the invalid-line error or give a block, and
// the written text must reach a fixed point after one more round (names holding '=' and values
// ending in blanks settle in the first round), reading back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "vx/GenUtil.h"
#include "wi/HttpHeader.h"
#include "wi/Model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (wi::InitModel(), true);
  (void)init;
  auto h = wi::NewHttpHeader();
  try {
    h->SetHeaderText(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vx::EvxValidation&) {
  }
  // What was read before an error stays: that block must write and read back as well.
  auto once = wi::NewHttpHeader();
  once->SetHeaderText(h->GetHeaderText());
  const std::string settled = once->GetHeaderText();
  auto twice = wi::NewHttpHeader();
  twice->SetHeaderText(settled);
  fuzz::Check(twice->GetHeaderText() == settled);
  return 0;
}
