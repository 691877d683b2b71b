// Small routines and process-wide values of the traffic model.
#include "wi/WinInetUtil.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "PercentDecode.h"
#include "vx/Format.h"
#include "vx/GenUtil.h"

namespace wi {

VX_DEFINE_EXCEPTION(EListIndexError, vx::Exception)

namespace {

// The pieces of text between blanks, empty pieces dropped.
// Switch to the library's SplitString (with SkipEmpty) once it lands.
std::vector<std::string_view> SplitAtBlanks(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// The string list's index error for index.
[[noreturn]] void RaiseListIndexError(size_t index) {
  throw EListIndexError(vx::Format("List index out of bounds (%d)", index));
}

std::string BlanksToZeros(std::string text) {
  std::ranges::replace(text, ' ', '0');
  return text;
}

}  // namespace

// ---- Texts --------------------------------------------------------------------------------------

std::string FormatSize(int32_t bytes) {
  if (bytes < 1000) return vx::Format("%d ", bytes);
  const bool millions = bytes > 1000000;
  const double quotient = bytes / (millions ? 1000000.0 : 1000.0);
  const int precision = quotient == std::trunc(quotient) ? 0 : 2;
  // to_chars never consults the locale, so the separator is '.' everywhere.
  char digits[32];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), quotient, std::chars_format::fixed, precision).ptr;
  return std::string(std::begin(digits), end) + (millions ? " M" : " K");
}

std::string FormatElapsedTime(uint32_t milliseconds, bool relative) {
  const uint32_t hours = milliseconds / 3600000;
  const uint32_t minutes = milliseconds % 3600000 / 60000;
  const uint32_t seconds = milliseconds % 60000 / 1000;
  const uint32_t millis = milliseconds % 1000;
  if (!relative) return BlanksToZeros(vx::Format("%2d:%2d:%2d.%3d", hours, minutes, seconds, millis));
  std::string text = "+";
  if (hours > 0) text += vx::Format("%2d:", hours);
  if (minutes > 0) text += vx::Format("%2d:", minutes);
  text += vx::Format("%d.%3d", seconds, millis);
  return BlanksToZeros(std::move(text)) + " s";
}

// ---- HTTP start lines ---------------------------------------------------------------------------

bool IsHTTPStartLine(std::string_view line, bool isResponse) {
  const auto pieces = SplitAtBlanks(line);
  if (isResponse) return pieces.size() >= 3 && pieces[0].starts_with("HTTP/");
  return pieces.size() == 3 && pieces[2].starts_with("HTTP/");
}

StartLineParts SplitStartLine(std::string_view line) {
  const auto pieces = SplitAtBlanks(line);
  if (pieces.size() < 3) RaiseListIndexError(pieces.size());
  return {std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[2])};
}

// ---- Query strings and URL coding ---------------------------------------------------------------

std::string ExtractQueryString(std::string_view url) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) {
    return url.find('=') == std::string_view::npos ? std::string() : std::string(url);
  }
  const std::string_view rest = url.substr(question + 1);
  return std::string(rest.substr(0, rest.find('#')));
}

std::string URLDecode(std::string_view text) { return detail::PercentDecode(text, true); }

std::string SafeURLDecode(std::string_view text) {
  try {
    return URLDecode(text);
  } catch (const vx::Exception&) {
    return std::string(text);
  }
}

std::string FormURLEncode(std::string_view text) {
  constexpr char kLowerHex[] = "0123456789abcdef";
  constexpr std::string_view kKept = "!$'()*-.@_";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text.substr(0, text.find('\0'))) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kLowerHex[c >> 4];
      out += kLowerHex[c & 0x0F];
    }
  }
  return out;
}

bool LooksLikeFormData(std::string_view text) {
  return text.find('&') != std::string_view::npos && text.find('=') != std::string_view::npos;
}

std::pair<std::string, std::string> SplitAtChar(char ch, std::string_view text) {
  const size_t at = text.find(ch);
  if (at == std::string_view::npos) return {std::string(text), std::string()};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

}  // namespace wi
