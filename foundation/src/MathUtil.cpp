/*
 * Finds the smallest prime not below a non-negative 32-bit integer. Inputs up to 46337 are looked
 * up by binary search in a table of every prime up to that value, sieved at compile time. Larger
 * inputs sieve a short window starting at the input with those same primes; the window's length
 * comes from a table of gap bounds, and the first unmarked number in it is the answer.
 */
#include "vx/MathUtil.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "vx/GenUtil.h"

namespace vx {

namespace {

constexpr int32_t kLargestTablePrime = 46337;  // the largest prime below the square root of 2^31
constexpr std::size_t kTablePrimes = 4792;

// The primes 2 .. 46337, sieved at compile time.
constexpr auto kPrimes = [] {
  std::array<bool, kLargestTablePrime + 1> composite{};
  std::array<uint16_t, kTablePrimes> primes{};
  std::size_t n = 0;
  for (int32_t i = 2; i <= kLargestTablePrime; ++i) {
    if (composite[static_cast<std::size_t>(i)]) continue;
    primes[n++] = static_cast<uint16_t>(i);
    // Crossing off starts at i*i because smaller multiples of i were already marked by smaller
    // primes, and the second condition stops the loop for any i whose square exceeds the table
    // limit.
    for (int32_t k = i * i; k <= kLargestTablePrime && i <= kLargestTablePrime / i; k += i)
      composite[static_cast<std::size_t>(k)] = true;
  }
  return primes;
}();
// Confirms kTablePrimes is exact, since a larger count would leave zero entries at the back.
static_assert(kPrimes.back() == kLargestTablePrime && kPrimes[kTablePrimes - 2] == 46327);

// An upper bound of the gap between consecutive primes below each limit.
struct GapBound {
  int64_t Below;
  int32_t Gap;
};
constexpr GapBound kGapBounds[] = {
    {155921, 72},      {360653, 86},      {370261, 96},      {492113, 112},     {1349533, 114},
    {1357201, 118},    {2010733, 132},    {4652353, 148},    {17051707, 154},   {20831323, 180},
    {47326693, 210},   {122164747, 220},  {189695659, 222},  {191912783, 234},  {387096133, 248},
    {436273009, 250},  {1294268491, 282}, {1453168141, 288},
};

// Floor of the square root: the two loops correct any rounding in the double result, so 2^31-1
// gives 46340.
int32_t IntSqrt(int32_t n) {
  auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return static_cast<int32_t>(r);
}

}  // namespace

int32_t NextPrime(int32_t n) {
  ValidateFmt(n >= 0, "vxMathUtil.NextPrime: Negative numbers not allowed (%d)", n);
  // Here n never exceeds the table's last entry, so lower_bound never returns end; for 10 it
  // yields 11.
  if (n <= kLargestTablePrime) return *std::lower_bound(kPrimes.begin(), kPrimes.end(), n);

  int32_t gap = 292;
  // The first bound whose limit exceeds n sets the window length, e.g. 200000 gets 86 and checks
  // 200000..200086, while 292 covers every n from 1453168141 up.
  for (const GapBound& b : kGapBounds)
    if (n < b.Below) {
      gap = b.Gap;
      break;
    }
  const int64_t last = std::min<int64_t>(int64_t(n) + gap, INT32_MAX);
  std::vector<bool> composite(static_cast<std::size_t>(last - n + 1));
  // Every composite up to n+292 has a prime factor no larger than IntSqrt(n)+1, and each table
  // prime is below n here, so no prime is ever marked as its own multiple.
  const int32_t limit = IntSqrt(n) + 1;
  for (uint16_t p : kPrimes) {
    if (p > limit) break;
    // Starts at the first multiple at or above n: for n = 50000 and p = 3 that is 50001.
    for (int64_t m = (int64_t(n) + p - 1) / p * p; m <= last; m += p) composite[static_cast<std::size_t>(m - n)] = true;
  }
  for (std::size_t i = 0; i < composite.size(); ++i)
    if (!composite[i]) return static_cast<int32_t>(n + static_cast<int64_t>(i));
  throw EvxValidation("NextPrime: Internal error");
}

}  // namespace vx
