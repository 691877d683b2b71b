// The scan that finds where a line ends in a block of bytes, shared by the buffered stream, the
// block reader of seekable streams and the readers of header lines held in memory.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vx::detail {

// The index of the first CR or LF among the n bytes at p, or n when there is none. One pass finds
// either byte, so a lone CR ends its line as soon as it comes (a search for the LF first would scan
// past it). Header lines are short: the scan compares 16 bytes per step where the processor offers
// it, which costs less per line than a library call for each of the two bytes.
inline int32_t FindLineEnd(const uint8_t* p, int32_t n) {
#if defined(__SSE2__)
  int32_t i = 0;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto hits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    if (hits != 0) return i + std::countr_zero(hits);
  }
  for (; i < n; ++i) {
    if (p[i] == '\n' || p[i] == '\r') return i;
  }
  return n;
#else
  // The LF by memchr, then a CR only before it.
  const void* lfAt = std::memchr(p, '\n', static_cast<size_t>(n));
  const int32_t end = lfAt ? static_cast<int32_t>(static_cast<const uint8_t*>(lfAt) - p) : n;
  const void* crAt = std::memchr(p, '\r', static_cast<size_t>(end));
  return crAt ? static_cast<int32_t>(static_cast<const uint8_t*>(crAt) - p) : end;
#endif
}

}  // namespace vx::detail
