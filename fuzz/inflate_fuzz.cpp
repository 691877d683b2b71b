// Inflating captured bodies with the "deflate" and "gzip" codings. Whatever the bytes, decoding ends
// with the plain bytes or an inflate or read error, never beyond the size cap, and a failed in-place
// decode leaves the body as it was. The result does not depend on how the source splits its reads,
// and where zlib itself decodes the data completely (zlib-wrapped, or a gzip member with valid
// checks) the result is the same.
// Input: byte 0 bit 0 chooses gzip, bits 1..7 the source's read size; then the body.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "vx/GenUtil.h"
#include "vx/MemStreams.h"
#include "vx/ZLibStreams.h"
#include "vxtest/ChunkyStream.h"

namespace {

constexpr int64_t kCap = 1 << 20;

struct Outcome {
  std::string plain;
  std::string error;  // class name; empty on success
};

// Decodes body in place through a source that gives `step` bytes per read.
Outcome DecodeInPlace(const std::string& body, bool gzip, int32_t step) {
  vxtest::ChunkyStream s(body, step);
  Outcome o;
  try {
    if (gzip)
      vx::DecompressGZipStream(&s);
    else
      vx::DecompressStream(&s);
    fuzz::Check(s.GetPosition() == 0);
  } catch (const vx::EZLibError& e) {
    o.error = e.ClassName();
  } catch (const vx::EReadError& e) {
    fuzz::Check(gzip);  // only a gzip header can be cut short
    o.error = e.ClassName();
  }
  o.plain.assign(static_cast<const char*>(s.Memory()), size_t(s.Size()));
  if (!o.error.empty()) fuzz::Check(o.plain == body);
  fuzz::Check(int64_t(o.plain.size()) <= kCap || (!o.error.empty() && o.plain == body));
  return o;
}

// zlib's own complete decoding (zlib-wrapped, or gzip with its checks), when it succeeds within the cap.
std::optional<std::string> ZLibDecodes(const std::string& body, bool gzip) {
  z_stream zs{};
  if (inflateInit2(&zs, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out(size_t(kCap) + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = uInt(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || int64_t(out.size()) > kCap) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool init = [] {
    vx::InitFoundation();
    vx::SetMaxInflatedSize(kCap);
    return true;
  }();
  (void)init;
  bool gzip = data[0] & 1;
  int32_t step = data[0] >> 1;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  Outcome whole = DecodeInPlace(body, gzip, vx::kZLibBufferSize);
  if (step > 0) {
    Outcome split = DecodeInPlace(body, gzip, step);
    fuzz::Check(split.error == whole.error && split.plain == whole.plain);
  }
  if (auto expected = ZLibDecodes(body, gzip)) fuzz::Check(whole.error.empty() && whole.plain == *expected);
  return 0;
}
