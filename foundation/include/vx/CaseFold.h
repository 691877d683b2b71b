// The library's one case fold. It never consults the process locale: the library runs inside other
// programs, whose locale is theirs.
//
// Wide text folds each UTF-16 code unit by the simple (one-to-one) lower-case mapping of Unicode 14.0
// for the whole Basic Multilingual Plane: Latin with all its extensions, Greek, Cyrillic, Armenian,
// Georgian, Cherokee, Glagolitic, Coptic, full-width Latin, Roman numerals, circled letters and the
// rest. Surrogate code units and characters outside the plane are left as they are. Because the
// mapping is one-to-one, folding keeps the length, so positions in a folded copy are positions in the
// original.
//
// 8-bit text is ISO-8859-1 (byte b is code unit b), and its fold is the same mapping on bytes, which
// stays inside Latin-1: A-Z and the accented capitals 0xC0-0xDE (but 0xD7, the multiplication sign)
// go to their small letters. Where a rule asks for letter case by ASCII only (A-Z onto a-z), the
// ASCII functions below apply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

constexpr char FoldAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr char FoldLatin1(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7) ? static_cast<char>(b + 32) : c;
}

char16_t FoldWideSlow(char16_t c) noexcept;

inline char16_t FoldWide(char16_t c) noexcept {
  if (c < 0x100) return static_cast<char16_t>(static_cast<unsigned char>(FoldLatin1(static_cast<char>(c))));
  return FoldWideSlow(c);
}

// Equality ignoring letter case.
bool SameTextAscii(std::string_view a, std::string_view b) noexcept;
bool SameTextLatin1(std::string_view a, std::string_view b) noexcept;
bool SameTextWide(std::u16string_view a, std::u16string_view b) noexcept;

// Ordinal three-way comparison (negative, 0, positive) by code unit, optionally after folding.
int CompareAnsi(std::string_view a, std::string_view b, bool ignoreAsciiCase) noexcept;
int CompareWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) noexcept;

// Ordering of 8-bit text ignoring letter case (Latin-1 fold), for maps keyed by names.
struct CaseLessLatin1 {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      const auto x = static_cast<unsigned char>(FoldLatin1(a[i])), y = static_cast<unsigned char>(FoldLatin1(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// Folded copies.
std::string LowerCaseLatin1(std::string_view s);
std::u16string LowerCaseWide(std::u16string_view s);

}  // namespace vx
