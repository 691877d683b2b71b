// The chunked body reader over arbitrary bytes: it must end (on the data's end, a truncation or a
// framing error, each raised as its own error class), never read beyond the data, and Finish must
// end too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "vx/GenUtil.h"
#include "vx/MemStreams.h"
#include "wi/HttpHeader.h"
#include "wi/Model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (wi::InitModel(), true);
  (void)init;
  auto src = vx::NewMemStream();
  src->WriteString(std::string_view(reinterpret_cast<const char*>(data), size));
  src->SetPosition(0);
  auto reader = wi::NewHttpChunkedInStream(src->AsBufInStream());
  int64_t total = 0;
  try {
    (void)reader->GetAvailable();
    char buf[7];
    for (int32_t n; (n = reader->ReadBytes(buf, sizeof buf, size % 2 == 0)) > 0;) total += n;
    if (auto trailer = reader->GetTrailer()) (void)trailer->GetHeaderText();
  } catch (const vx::Exception&) {
  }
  fuzz::Check(total <= static_cast<int64_t>(size));
  try {
    reader->Finish();
  } catch (const vx::Exception&) {
  }
  return 0;
}
