// Buffered line reading of captured bytes: ReadLine, TryReadLine and ReadUntil of the buffered stream
// scan their buffer directly; they must give exactly what the byte-by-byte routines give over the
// same bytes, for any buffer size and any way the source splits its reads. The block readers of
// seekable streams are held to the byte-by-byte ones too, and end at the same position.
// Input: byte 0 the buffer size, byte 1 the source's read size, byte 2 a delimiter, then the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vx/FilterStreams.h"
#include "vx/MemStreams.h"
#include "vxtest/TrickleSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int32_t bufSize = data[0] % 64 + 1;
  int32_t step = data[1] % 16 + 1;
  vx::ByteSet delims = vx::MakeByteSet(std::string(1, char(data[2])));
  std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);

  // The reference: the generic line reader over ReadUntil and Peek, which scans by a byte set.
  vx::Ref<vx::IStrStream> ref = vx::NewStrStream(bytes);
  vx::Ref<vx::IBufInStream> lines = vx::NewBufInStream(vx::MakeRef<vxtest::Trickle>(bytes, step), bufSize);
  auto tries = vx::MakeRef<vx::TBufInStream>(vx::MakeRef<vxtest::Trickle>(bytes, step), bufSize);
  vx::Ref<vx::IStrStream> random = vx::NewStrStream(bytes);
  std::string tried;
  while (!ref->AsBufInStream()->Eof()) {
    const std::string want = vx::ReadLineBuf(ref->AsBufInStream().get());
    if (lines->ReadLine() != want) std::abort();
    if (!tries->TryReadLine(tried) || tried != want) std::abort();
    if (vx::ReadLineRandom(random.get()) != want) std::abort();
    if (random->GetPosition() != ref->GetPosition()) std::abort();
  }
  if (!lines->Eof() || tries->TryReadLine(tried) || !tried.empty() || !random->AsBufInStream()->Eof()) std::abort();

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
