// Globally unique identifiers of interfaces and the text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

struct Guid {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
  friend constexpr auto operator<=>(const Guid&, const Guid&) = default;

  constexpr bool IsNull() const {
    if (D1 || D2 || D3) return false;
    for (auto b : D4)
      if (b) return false;
    return true;
  }

  // Parses the braced text form; nullopt when the text is malformed.
  static constexpr std::optional<Guid> TryParse(std::string_view s) {
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return std::nullopt;
    constexpr int dashes[] = {9, 14, 19, 24};
    for (int d : dashes)
      if (s[d] != '-') return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    auto field = [&](int from, int digits, uint64_t& out) {
      out = 0;
      for (int i = 0; i < digits; ++i) {
        int h = hex(s[from + i]);
        if (h < 0) return false;
        out = out * 16 + static_cast<uint64_t>(h);
      }
      return true;
    };
    Guid g;
    uint64_t v = 0;
    if (!field(1, 8, v)) return std::nullopt;
    g.D1 = static_cast<uint32_t>(v);
    if (!field(10, 4, v)) return std::nullopt;
    g.D2 = static_cast<uint16_t>(v);
    if (!field(15, 4, v)) return std::nullopt;
    g.D3 = static_cast<uint16_t>(v);
    constexpr int pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
      if (!field(pos[i], 2, v)) return std::nullopt;
      g.D4[i] = static_cast<uint8_t>(v);
    }
    return g;
  }

  // For literals: a malformed text fails to compile when used in a constant expression.
  static constexpr Guid Parse(std::string_view s) {
    auto g = TryParse(s);
    if (!g) throw "malformed GUID literal";
    return *g;
  }

  // Upper-case braced text form.
  std::string ToString() const;
};

// True for the all-zero GUID (an unset element type of a typed interface list).
constexpr bool IsNullGUID(const Guid& g) { return g.IsNull(); }

}  // namespace vx
