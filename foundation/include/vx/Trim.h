// Trimming of 8-bit text without allocation or exceptions, for code that may run anywhere (the hook
// library too): the view of the text without its leading and trailing blanks.
#pragma once

#include <string_view>

namespace vx {

// Blanks are spaces and control characters (every byte up to ' '), as the program's setting and
// text rules count them.
constexpr bool IsBlankOrControl(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }

constexpr std::string_view TrimBlanks(std::string_view s) noexcept {
  while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
  return s;
}

// s without the leading and trailing characters that are in set (" \t" for spaces and tabs only).
constexpr std::string_view TrimChars(std::string_view s, std::string_view set) noexcept {
  const size_t first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}

}  // namespace vx
