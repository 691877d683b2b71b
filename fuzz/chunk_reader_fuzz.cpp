// Reads outside bytes as a chunk-framed body: delivered in pieces of varying size, skipped quietly,
// and through a typed stream as a chunked element. Exception blocks are rebuilt by the module's
// registered streamers, error and abort markers raise; none may crash or deliver more bytes than came
// in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "vx/ChunkedStreams.h"
#include "vx/ExceptionStreams.h"
#include "vx/MemStreams.h"
#include "vx/TypedStreams.h"

namespace {

vx::Ref<vx::IRandomStream> Bytes(const uint8_t* data, size_t size) {
  return vx::Ref<vx::IRandomStream>(
      new vx::TRandomStream(new vx::TStringStream(std::string(reinterpret_cast<const char*>(data), size)), true));
}

// The same bytes from a source that does not know its size.
vx::Ref<vx::IInputStream> Sequential(const uint8_t* data, size_t size) {
  return vx::Ref<vx::IInputStream>(
      new vx::TInputStream(new vx::TStringStream(std::string(reinterpret_cast<const char*>(data), size)), true));
}

void ReadInPieces(const vx::Ref<vx::IInputStream>& source, size_t size, int32_t step) {
  int64_t total = 0;
  try {
    auto r = vx::NewChunkedInputStream(source);
    char buf[4096];
    bool readAll = false;
    while (int32_t n = r->ReadBytes(buf, step, readAll)) {
      fuzz::Check(n > 0 && n <= step);
      total += n;
      readAll = !readAll;
    }
  } catch (const vx::Exception&) {
  }
  fuzz::Check(total <= static_cast<int64_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::InitFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t step = size > 0 ? 1 + data[0] % 64 * 64 : 1;
  ReadInPieces(Bytes(data, size), size, step);
  ReadInPieces(Sequential(data, size), size, 4096);
  try {
    auto r = vx::NewChunkedInputStream(Sequential(data, size));
    r->SetShowErrors(false);
    r->SkipToEnd(false);
  } catch (const vx::Exception&) {
  }
  try {
    auto r = vx::NewTypedInputStream(Bytes(data, size));
    vx::Ref<vx::IMemoryStream> target = vx::NewMemStream();
    r->ReadChunkedStream(target.get());
    fuzz::Check(target->GetSize() <= static_cast<int64_t>(size));
  } catch (const vx::Exception&) {
  }
  try {
    auto r = vx::NewTypedInputStream(Bytes(data, size));
    r->SetTagged(false);
    vx::ContextScope<vx::ITypedInputStream> context(r.get());
    vx::ReadStreamedException(*r);
  } catch (const vx::Exception&) {
  }
  return 0;
}
