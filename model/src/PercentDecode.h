// The percent decoder shared by HTTPDecode and URLDecode.
#pragma once

#include <string>
#include <string_view>

namespace wi::detail {

// Left to right: "%%" gives '%', '%' and two hexadecimal characters give that byte, '+' gives a
// blank, anything else is copied. With unicodeEscapes, '%', 'u' (lower case only) and four
// hexadecimal characters give the UTF-16 code unit they spell in 8 bits (ISO-8859-1; a unit above
// 0xFF becomes '?'). Broken escapes raise vx::EvxValidation with HTTPDecode's two messages.
std::string PercentDecode(std::string_view text, bool unicodeEscapes);

}  // namespace wi::detail
