// The 80-bit extended float of typed streams, converted from and to double bit by bit.
#include <bit>
#include <cstdint>
#include <cstring>

#include "vx/TypedStreams.h"

namespace vx {

void DoubleToExtended(double value, uint8_t out[10]) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 63) << 15);
  const int exp = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mant = 0;
  uint16_t e = 0;
  if (exp == 0x7FF) {  // infinity, or a quiet NaN keeping its payload
    e = 0x7FFF;
    mant = (uint64_t{1} << 63) | (frac ? (uint64_t{1} << 62) | (frac << 11) : 0);
  } else if (exp != 0) {
    e = static_cast<uint16_t>(exp - 1023 + 16383);
    mant = (uint64_t{1} << 63) | (frac << 11);
  } else if (frac != 0) {  // a subnormal double is a normal extended value
    const int shift = std::countl_zero(frac);
    mant = frac << shift;
    e = static_cast<uint16_t>(15372 - shift);
  }
  std::memcpy(out, &mant, 8);
  const uint16_t se = sign | e;
  std::memcpy(out + 8, &se, 2);
}

double ExtendedToDouble(const uint8_t in[10]) {
  uint64_t mant;
  uint16_t se;
  std::memcpy(&mant, in, 8);
  std::memcpy(&se, in + 8, 2);
  const uint64_t sign = static_cast<uint64_t>(se >> 15) << 63;
  const int e = se & 0x7FFF;
  constexpr uint64_t kFracMask = (uint64_t{1} << 52) - 1;
  if (e == 0x7FFF) {
    const uint64_t payload = (mant << 1) >> 12;  // fraction bits below the integer bit
    if ((mant << 1) == 0) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
    return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52) | (uint64_t{1} << 51) | (payload & kFracMask));
  }
  if (mant == 0) return std::bit_cast<double>(sign);
  // value = mant / 2^63 * 2^exp2 with mant normalised to bit 63.
  const int shift = std::countl_zero(mant);
  mant <<= shift;
  int exp2 = (e == 0 ? 1 : e) - 16383 - shift;
  if (exp2 > 1023) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
  // Keep 53 bits (fewer for a subnormal result) and round to nearest, ties to even.
  const int drop = 11 + (exp2 < -1022 ? -1022 - exp2 : 0);
  uint64_t q;
  bool up;
  if (drop > 64) {
    q = 0;
    up = false;
  } else if (drop == 64) {
    q = 0;
    up = mant > (uint64_t{1} << 63);
  } else {
    q = mant >> drop;
    const uint64_t rem = mant & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    up = rem > half || (rem == half && (q & 1));
  }
  if (up) ++q;
  if (exp2 < -1022) return std::bit_cast<double>(sign | q);  // q == 2^52 is the smallest normal
  if (q >> 53) {
    q >>= 1;
    if (++exp2 > 1023) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
  }
  return std::bit_cast<double>(sign | (static_cast<uint64_t>(exp2 + 1023) << 52) | (q & kFracMask));
}

}  // namespace vx
