// Buffered line reading of captured bytes: ReadLine and ReadUntil of the buffered stream scan their
// buffer directly; they must give exactly what the byte-by-byte routines give over the same bytes,
// for any buffer size and any way the source splits its reads. The block reader of seekable streams
// is held to the byte-by-byte one too.
// Input: byte 0 the buffer size, byte 1 the source's read size, byte 2 a delimiter, then the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vx/FilterStreams.h"
#include "vx/MemStreams.h"
#include "../foundation/tests/trickle_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int32_t bufSize = data[0] % 64 + 1;
  int32_t step = data[1] % 16 + 1;
  vx::ByteSet delims = vx::MakeByteSet(std::string(1, char(data[2])));
  std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);

  vx::Ref<vx::IBufInStream> lines = vx::NewBufInStream(vx::MakeRef<vxtest::Trickle>(bytes, step), bufSize);
  vx::Ref<vx::IStrStream> ref = vx::NewStrStream(bytes);
  while (!ref->AsBufInStream()->Eof()) {
    if (lines->ReadLine() != vx::ReadLineRandom(ref.get())) std::abort();
  }
  if (!lines->Eof()) std::abort();

  vx::Ref<vx::IBufInStream> until = vx::NewBufInStream(vx::MakeRef<vxtest::Trickle>(bytes, step), bufSize);
  vx::Ref<vx::IStrStream> ref2 = vx::NewStrStream(bytes);
  vx::Ref<vx::IStrStream> blocks = vx::NewStrStream(bytes);
  for (;;) {
    std::string a = until->ReadUntil(delims);
    if (a != vx::StreamReadUntil(ref2.get(), delims)) std::abort();
    if (a != vx::RandomReadUntil(blocks.get(), delims)) std::abort();
    if (a.empty()) break;
  }
  return 0;
}
