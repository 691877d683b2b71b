// The content pipeline over received bytes. The first byte picks the codings the response header
// announces (bit 0 chunked, bit 1 gzip, bit 2 deflate, bit 3 the add-on edition, bit 4: the rest is
// the whole received stream, headers included); the rest is what the socket delivered. The pipeline
// runs twice (it must give the same both times) and every getter must work on the result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "RequestGetters.h"
#include "vx/GenUtil.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/ZLibStreams.h"
#include "wi/Model.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (wi::InitModel(), vx::SetMaxInflatedSize(8 << 20), true);
  (void)init;
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string received = rest;
  if (!(pick & 16)) {
    received = "HTTP/1.1 200 OK\r\n";
    if (pick & 1) received += "Transfer-Encoding: chunked\r\n";
    if (pick & 2) received += "Content-Encoding: gzip\r\n";
    if (pick & 4) received += "Content-Encoding: deflate\r\n";
    received += "\r\n" + rest;
  }
  wi::SetIsIEAddon((pick & 8) != 0);
  auto r = wi::NewRequest(true);
  r->AppendSocketRecv(received);
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  std::string first;
  bool failed = false;
  try {
    r->PrepareContent();
    first = r->GetDecompressContent()->AsString();
  } catch (const vx::Exception&) {
    failed = true;  // corrupt chunk framing raises, by contract
  }
  try {
    r->PrepareContent();
    if (!failed && !(pick & 8)) fuzz::Check(r->GetDecompressContent()->AsString() == first);
  } catch (const vx::Exception&) {
    fuzz::Check(failed || (pick & 8));
  }
  fuzz::TouchEveryGetter(r.get());
  (void)wi::GetRequestFileName(r.get());
  return 0;
}
