// Prime sizes for hash tables.
#pragma once

#include <cstdint>

namespace vx {

// The smallest prime not below n (n >= 0; a negative n raises EvxValidation).
int32_t NextPrime(int32_t n);

}  // namespace vx
