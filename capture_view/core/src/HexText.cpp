/*
 * Converts hex-digit text to bytes and back, tells whether text reads as hex, and parses and
 * renders offsets and go-to answers. Every number parse goes through ParseDigits, which uses
 * DigitValue's mapping and rejects empty or overflowing digits. A digit counts only when it is
 * below the radix in use.
 */
#include "cv/HexText.h"

#include <algorithm>
#include <limits>

#include "vx/Trim.h"

namespace cv {
namespace {

// Letters continue past 15 (g gives 16, z gives 35) and every other character gives 99, so each
// caller compares the result against its own radix.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

std::string_view Trim(std::string_view s) { return vx::TrimChars(s, " \t\r\n"); }

std::optional<std::uint64_t> ParseDigits(std::string_view s, int radix) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = DigitValue(c);
    if (d >= radix) return std::nullopt;
    // Divides rather than multiplies, so the check itself cannot wrap; any value past 2^64-1
    // yields nothing.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / radix) return std::nullopt;
    v = v * radix + d;
  }
  return v;
}

}  // namespace

bool IsHexText(std::string_view text) {
  if (Trim(text).empty()) return false;
  // Only the emptiness test uses the trimmed text; every original character must be a space or a
  // hex digit, so a tab makes this false.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || DigitValue(c) < 16; });
}

bool ResolveIsText(TriState state, std::string_view text) {
  if (state == TriState::Undetermined) return !IsHexText(text);
  return state == TriState::Checked;
}

// Non-hex characters are skipped and the digits are paired: "a1 2" gives 0xa1 then 0x02, since a
// lone last digit becomes a byte of its own. swapNibbles makes the second digit the high nibble,
// so "12" gives 0x21.
std::string HexTextToBytes(std::string_view text, bool swapNibbles) {
  std::string out;
  out.reserve(text.size() / 2 + 1);
  int pending = -1;
  for (char c : text) {
    const int d = DigitValue(c);
    if (d >= 16) continue;
    if (pending < 0) {
      pending = d;
    } else {
      out.push_back(static_cast<char>(swapNibbles ? (d << 4 | pending) : (pending << 4 | d)));
      pending = -1;
    }
  }
  if (pending >= 0) out.push_back(static_cast<char>(pending));
  return out;
}

std::string BytesToHexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string DataFromText(std::string_view text, bool isText, bool swapNibbles) {
  return isText ? std::string(text) : HexTextToBytes(text, swapNibbles);
}

// Reads "width!radix:prefix|suffix" with width and radix both in hex digits, so "10!a:0x|h" gives
// width 16 and radix 10. The bar is sought from the colon on. Radix defaults to 10, and an empty
// or "-" width keeps the struct's default.
std::optional<OffsetFormat> ParseOffsetFormat(std::string_view format) {
  const auto colon = format.find(':');
  const auto bar = format.find('|', colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || bar == std::string_view::npos) return std::nullopt;
  OffsetFormat f;
  f.radix = 10;
  std::string_view head = format.substr(0, colon);
  const auto bang = head.find('!');
  if (bang != std::string_view::npos) {
    const auto radix = ParseDigits(head.substr(bang + 1), 16);
    if (!radix || *radix < 2 || *radix > 16) return std::nullopt;
    f.radix = static_cast<int>(*radix);
    head = head.substr(0, bang);
  }
  if (!head.empty() && head != "-") {
    const auto width = ParseDigits(head, 16);
    if (!width || *width > 64) return std::nullopt;
    f.width = static_cast<int>(*width);
  }
  f.prefix = std::string(format.substr(colon + 1, bar - colon - 1));
  f.suffix = std::string(format.substr(bar + 1));
  return f;
}

std::string FormatOffset(const OffsetFormat& format, std::uint64_t offset, std::uint64_t maxOffset) {
  static constexpr char kDigits[] = "0123456789abcdef";
  auto digits = [&](std::uint64_t v) {
    std::string s;
    do {
      s.push_back(kDigits[v % format.radix]);
      v /= format.radix;
    } while (v != 0);
    std::reverse(s.begin(), s.end());
    return s;
  };
  std::string body = digits(offset);
  // Without a width, the offset pads to the digit count of maxOffset: radix 16, max 0x1234 and
  // offset 0x1f give "001f".
  const std::size_t width = format.width > 0 ? static_cast<std::size_t>(format.width) : digits(maxOffset).size();
  if (body.size() < width) body.insert(0, width - body.size(), '0');
  return format.prefix + body + format.suffix;
}

std::optional<std::uint64_t> ParseRadixNumber(std::string_view text) {
  text = Trim(text);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseDigits(text.substr(2), 16);
  if (text.size() > 1 && text[0] == '$') return ParseDigits(text.substr(1), 16);
  if (text.size() > 1 && (text[0] == 'o' || text[0] == 'O')) return ParseDigits(text.substr(1), 8);
  return ParseDigits(text, 10);
}

// '!' counts back from size, '+' and '-' move from caret, and anything else is absolute. Each
// result is clamped to size-1, or to 0 when size is 0. With size 100 and caret 80, "!10" gives 90
// and "+50" gives 99.
std::optional<std::uint64_t> ParseGotoAnswer(std::string_view answer, std::uint64_t caret, std::uint64_t size) {
  answer = Trim(answer);
  if (answer.empty()) return std::nullopt;
  const char origin = answer.front();
  if (origin == '!' || origin == '+' || origin == '-') answer.remove_prefix(1);
  const auto amount = ParseRadixNumber(answer);
  if (!amount) return std::nullopt;
  const std::uint64_t last = size == 0 ? 0 : size - 1;
  std::uint64_t target;
  switch (origin) {
    case '!':
      target = *amount >= size ? 0 : size - *amount;
      break;
    case '+':
      target = *amount > last - std::min(caret, last) ? last : caret + *amount;
      break;
    case '-':
      target = *amount >= caret ? 0 : caret - *amount;
      break;
    default:
      target = *amount;
  }
  return std::min(target, last);
}

}  // namespace cv
