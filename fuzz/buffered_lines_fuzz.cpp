// Buffered line reading of captured bytes: ReadLine and ReadUntil of the buffered stream scan their
// buffer directly; they must give exactly what the byte-by-byte routines give over the same bytes,
// for any buffer size and any way the source splits its reads.
// Input: byte 0 the buffer size, byte 1 the source's read size, byte 2 a delimiter, then the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vx/FilterStreams.h"
#include "vx/MemStreams.h"

namespace {

// Hands out at most `step` bytes per read.
class Chunked : public vx::TInterfacedObject, public virtual vx::IInputStream {
 public:
  Chunked(std::string data, int32_t step) : data_(std::move(data)), step_(step) {}
  int32_t ReadBytes(void* buffer, int32_t count, bool readAll) override {
    int32_t total = 0;
    do {
      size_t n = std::min({size_t(count - total), size_t(step_), data_.size() - pos_});
      if (n == 0) break;
      std::memcpy(static_cast<char*>(buffer) + total, data_.data() + pos_, n);
      pos_ += n;
      total += int32_t(n);
    } while (readAll && total < count);
    return total;
  }
  void ReadChecked(void* buffer, int32_t count) override {
    if (ReadBytes(buffer, count, true) != count) throw vx::EReadError("Stream read error");
  }
  int64_t Skip(int64_t count) override { return vx::StreamSkip(static_cast<vx::IInputStream*>(this), count); }
  std::string ReadString(int32_t) override { return {}; }
  bool IsClosed() override { return false; }
  void Close() override {}
  void CloseLayer() override {}
  bool DataAvailable() override { return false; }
  vx::IInputStreamArray GetWrappedInputStreams() override { return {}; }

 private:
  std::string data_;
  int32_t step_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int32_t bufSize = data[0] % 64 + 1;
  int32_t step = data[1] % 16 + 1;
  vx::ByteSet delims = vx::MakeByteSet(std::string(1, char(data[2])));
  std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);

  vx::Ref<vx::IBufInStream> lines = vx::NewBufInStream(vx::MakeRef<Chunked>(bytes, step), bufSize);
  vx::Ref<vx::IStrStream> ref = vx::NewStrStream(bytes);
  while (!ref->AsBufInStream()->Eof()) {
    if (lines->ReadLine() != vx::ReadLineRandom(ref.get())) std::abort();
  }
  if (!lines->Eof()) std::abort();

  vx::Ref<vx::IBufInStream> until = vx::NewBufInStream(vx::MakeRef<Chunked>(bytes, step), bufSize);
  vx::Ref<vx::IStrStream> ref2 = vx::NewStrStream(bytes);
  for (;;) {
    std::string a = until->ReadUntil(delims);
    if (a != vx::StreamReadUntil(ref2.get(), delims)) std::abort();
    if (a.empty()) break;
  }
  return 0;
}
