// UTF-8 and UTF-16: the lenient codec of wide strings, and the strict well-formedness test.
//
// The two differ on purpose. Utf8ToWide never fails: it is how stored and captured bytes become
// wide strings, so it takes what WideToUtf8 writes (lone surrogates as three-byte sequences, as
// WTF-8 does, so every wide string survives the round trip) and turns each malformed byte into
// U+FFFD. IsWellFormedUtf8 is the standard's strict test (no overlong forms, no encoded surrogates,
// nothing above U+10FFFF), for deciding whether outside bytes are UTF-8 text at all.
// vx/Strings.h declares the codec too, so string code needs no further include.
#pragma once

#include <string>
#include <string_view>

namespace vx {

std::string WideToUtf8(std::u16string_view s);
// Malformed bytes decode to U+FFFD.
std::u16string Utf8ToWide(std::string_view s);
bool IsWellFormedUtf8(std::string_view s);

}  // namespace vx
