/*
 * Converts between 8-bit and 16-bit strings as Latin-1, one unit per character; units of 256 or
 * more become '?', which WideFitsAnsi detects beforehand.
 */
#include "vx/Strings.h"

namespace vx {

WideString AnsiToWide(std::string_view s) {
  WideString w;
  w.resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) w[i] = static_cast<char16_t>(static_cast<unsigned char>(s[i]));
  return w;
}

AnsiString WideToAnsi(std::u16string_view s) {
  AnsiString a;
  a.resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) a[i] = s[i] < 256 ? static_cast<char>(s[i]) : '?';
  return a;
}

bool WideFitsAnsi(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 256) return false;
  return true;
}

}  // namespace vx
