// 8-bit and wide strings.
//
// AnsiString holds bytes. The system's 8-bit code page is ISO-8859-1 everywhere (never the process
// locale): byte b is code unit b, so every byte string widens and narrows back unchanged.
// WideString holds UTF-16 code units. Its UTF-8 form encodes lone surrogates as three-byte sequences
// (as WTF-8 does), so every wide string survives a round trip through UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vx {

using AnsiString = std::string;
using WideString = std::u16string;

WideString AnsiToWide(std::string_view s);
// Code units above 255 become '?'.
AnsiString WideToAnsi(std::u16string_view s);
// Every code unit is below 256, so WideToAnsi loses nothing.
bool WideFitsAnsi(std::u16string_view s);

std::string WideToUtf8(std::u16string_view s);
// Malformed bytes decode to U+FFFD.
WideString Utf8ToWide(std::string_view s);

// Convenience for literals in code and tests.
inline WideString W(std::string_view latin1) { return AnsiToWide(latin1); }

}  // namespace vx
