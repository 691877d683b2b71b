// Data compressed by zlib itself, so that tests and benchmarks compare our inflating streams with
// an encoder other than the code under test.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vxtest {

// windowBits as zlib takes them: 15 zlib-wrapped, -15 raw deflate, 31 (16 + 15) gzip.
inline std::string Deflate(std::string_view plain, int windowBits, int level = 6) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // The bound does not count a gzip header's optional fields; ours has none, the slack covers it.
  std::string out(deflateBound(&zs, plain.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

inline std::string Gzip(std::string_view plain, int level = 6) { return Deflate(plain, 16 + MAX_WBITS, level); }

}  // namespace vxtest
