// Size and elapsed-time texts as the views show them.
#pragma once

#include <cstdint>
#include <string>

namespace wi {

// ---- Texts --------------------------------------------------------------------------------------

// Below 1000: the number and a blank ("999 "). Up to 1000000: the thousands with " K", else the
// millions with " M"; two decimals when the quotient has a fraction, none when it is whole ("1 K",
// "1.50 K", "1000 K", "1.00 M", "2 M"). The decimal separator is always '.', whatever the locale. The count is 64-bit so
// that totals past 2 GiB (summed byte counts) are not shown negative; every 32-bit value keeps its text.
std::string FormatSize(int64_t bytes);

// Hours, minutes, seconds and milliseconds. Absolute: "01:02:03.004". Relative: '+', the hours with
// ':' only when above 0, the minutes with ':' only when above 0, the seconds, '.', the milliseconds
// in three digits, and " s" ("+01:02:3.004 s", "+0.005 s"). Numbers are padded with '0'.
std::string FormatElapsedTime(uint32_t milliseconds, bool relative);

}  // namespace wi
