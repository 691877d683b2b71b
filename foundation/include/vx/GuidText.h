// The braced upper-case text of a 16-byte identifier ("{6FA4E6CA-C8B3-4FA2-A8CE-774723B4F6B3}"), the
// form every request identity takes, written without allocation or exceptions (the hook library
// makes one per connection inside other programs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vx {

inline constexpr size_t kGuidTextLength = 38;

// Marks 16 random bytes as a random (version 4) identifier of the standard variant.
constexpr void MarkRandomGuid(std::span<uint8_t, 16> bytes) noexcept {
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
}

// Writes the text of the bytes in their order into out (kGuidTextLength characters and a
// terminating 0) and returns a view of it.
constexpr std::string_view FormatGuidText(std::span<const uint8_t, 16> bytes,
                                          std::span<char, kGuidTextLength + 1> out) noexcept {
  constexpr char kDigits[] = "0123456789ABCDEF";
  size_t at = 0;
  out[at++] = '{';
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = kDigits[bytes[i] >> 4];
    out[at++] = kDigits[bytes[i] & 0x0F];
  }
  out[at++] = '}';
  out[at] = '\0';
  return std::string_view(out.data(), kGuidTextLength);
}

}  // namespace vx
