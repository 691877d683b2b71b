// URL and HTML coding of 8-bit text.
#include "wi/HtmlUtil.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "LineImages.h"
#include "PercentDecode.h"
#include "vx/Exceptions.h"
#include "vx/GenUtil.h"
#include "vx/StringList.h"
#include "vx/StringUtil.h"
#include "vx/Strings.h"

namespace wi {

namespace {

// ---- URL coding -----------------------------------------------------------------------------------

constexpr char kUpperHex[] = "0123456789ABCDEF";

constexpr bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!'()*-._~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The value of a hexadecimal digit, or -1. Written out so no locale is consulted.
constexpr int HexValue(char c) {
  // Used by PercentDecode for both "%XX" and "%uXXXX" digits; -1 makes the caller throw.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The message prefix of every decoding error thrown here.
constexpr std::string_view kIncomplete = "vxHtmlUtil.HTTPDecode: incomplete URL-encoded character";

// ---- HTML entities --------------------------------------------------------------------------------

struct Entity {
  std::string_view Name;  // with its '&' and ';'
  unsigned char Char;
};

// The five markup characters, then the Latin-1 bytes 0xA0 to 0xFF in order.
constexpr std::array<std::string_view, 5> kMarkupNames{"&quot;", "&amp;", "&lt;", "&gt;", "&apos;"};
// Parallel to kMarkupNames: the entry at index i names the character at index i.
constexpr std::array<unsigned char, 5> kMarkupChars{'"', '&', '<', '>', '\''};
// Index i names byte 0xA0 + i, e.g. "&copy;" at index 9 stands for 0xA9.
constexpr std::array<std::string_view, 96> kLatin1Names{
    "&nbsp;",   "&iexcl;",  "&cent;",   "&pound;",  "&curren;", "&yen;",    "&brvbar;", "&sect;",   "&uml;",
    "&copy;",   "&ordf;",   "&laquo;",  "&not;",    "&shy;",    "&reg;",    "&macr;",   "&deg;",    "&plusmn;",
    "&sup2;",   "&sup3;",   "&acute;",  "&micro;",  "&para;",   "&middot;", "&cedil;",  "&sup1;",   "&ordm;",
    "&raquo;",  "&frac14;", "&frac12;", "&frac34;", "&iquest;", "&Agrave;", "&Aacute;", "&Acirc;",  "&Atilde;",
    "&Auml;",   "&Aring;",  "&AElig;",  "&Ccedil;", "&Egrave;", "&Eacute;", "&Ecirc;",  "&Euml;",   "&Igrave;",
    "&Iacute;", "&Icirc;",  "&Iuml;",   "&ETH;",    "&Ntilde;", "&Ograve;", "&Oacute;", "&Ocirc;",  "&Otilde;",
    "&Ouml;",   "&times;",  "&Oslash;", "&Ugrave;", "&Uacute;", "&Ucirc;",  "&Uuml;",   "&Yacute;", "&THORN;",
    "&szlig;",  "&agrave;", "&aacute;", "&acirc;",  "&atilde;", "&auml;",   "&aring;",  "&aelig;",  "&ccedil;",
    "&egrave;", "&eacute;", "&ecirc;",  "&euml;",   "&igrave;", "&iacute;", "&icirc;",  "&iuml;",   "&eth;",
    "&ntilde;", "&ograve;", "&oacute;", "&ocirc;",  "&otilde;", "&ouml;",   "&divide;", "&oslash;", "&ugrave;",
    "&uacute;", "&ucirc;",  "&uuml;",   "&yacute;", "&thorn;",  "&yuml;"};
constexpr unsigned char kFirstLatin1 = 0xA0;

// The entity of each byte (empty for bytes that are copied).
constexpr std::array<std::string_view, 256> kEntityOf = [] {
  std::array<std::string_view, 256> t{};
  // Bytes below 0xA0, other than the five markup characters, keep an empty entry and are copied as
  // they are.
  for (size_t i = 0; i < kMarkupNames.size(); ++i) t[kMarkupChars[i]] = kMarkupNames[i];
  for (size_t i = 0; i < kLatin1Names.size(); ++i) t[kFirstLatin1 + i] = kLatin1Names[i];
  return t;
}();

// All entities sorted by name, for the decoder's look-up.
constexpr std::array<Entity, kMarkupNames.size() + kLatin1Names.size()> kByName = [] {
  std::array<Entity, kMarkupNames.size() + kLatin1Names.size()> t{};
  size_t n = 0;
  for (size_t i = 0; i < kMarkupNames.size(); ++i) t[n++] = {kMarkupNames[i], kMarkupChars[i]};
  for (size_t i = 0; i < kLatin1Names.size(); ++i) {
    t[n++] = {kLatin1Names[i], static_cast<unsigned char>(kFirstLatin1 + i)};
  }
  // Sorting by name lets HTMLDecode use lower_bound; the order compares bytes, so "&Agrave;" comes
  // before "&agrave;".
  std::ranges::sort(t, {}, &Entity::Name);
  return t;
}();
// 5 markup plus 96 Latin-1 entities; the check fails if either table changes on its own.
static_assert(kByName.size() == 101);

// Eight characters, e.g. "&plusmn;", which caps how far HTMLDecode looks for the closing ';'.
constexpr size_t kLongestEntity =
    std::ranges::max(kByName, {}, [](const Entity& e) { return e.Name.size(); }).Name.size();

}  // namespace

std::string HTTPEncode(std::string_view text) {
  std::string out;
  // Each escaped byte adds two characters, so the output can grow up to three times the input
  // length.
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      // High nibble first, so 0xE9 becomes "%E9" and a space becomes "%20".
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0x0F];
    }
  }
  return out;
}

// Same coding as HTTPEncode, so '+' is written as "%2B" and space as "%20".
std::string URLEncode(std::string_view text) { return HTTPEncode(text); }

namespace detail {

std::string PercentDecode(std::string_view text, bool unicodeEscapes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Because '+' decodes to a space, a literal plus has to arrive as "%2B".
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (unicodeEscapes && i + 1 < text.size() && text[i + 1] == 'u') {
      // "%uXXXX": one UTF-16 code unit.
      char16_t unit = 0;
      // Exactly four hex digits must follow "%u", e.g. "%u00E9" builds unit 0xE9, which WideToAnsi
      // turns into one or more bytes; missing or bad digits throw.
      for (size_t k = i + 2; k < i + 6; ++k) {
        const int digit = k < text.size() ? HexValue(text[k]) : -1;
        if (digit < 0) throw vx::EvxValidation(std::string(kIncomplete));
        unit = static_cast<char16_t>(unit * 16 + digit);
      }
      out += vx::WideToAnsi(std::u16string_view(&unit, 1));
      // Together with the loop's ++i this moves past all six characters of "%uXXXX".
      i += 5;
    } else if (i + 2 >= text.size()) {
      // Fewer than two characters follow the '%', e.g. a trailing "%4".
      throw vx::EvxValidation(std::string(kIncomplete));
    } else {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) {
        throw vx::EvxValidation(std::string(kIncomplete) + ": '" + std::string(text.substr(i, 3)) + "'");
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

}  // namespace detail

// Without %u escapes, "%u0041" reaches the two-digit branch and throws on 'u'.
std::string HTTPDecode(std::string_view text) { return detail::PercentDecode(text, /*unicodeEscapes=*/false); }

// ---- Query lists ----------------------------------------------------------------------------------

void HTTPDecodeList(vx::IStringList* lines) {
  vx::ValidateNotNil(lines, "vxHtmlUtil.HTTPDecodeList", "Lines");
  // Each line is replaced by its decoded text, keeping the list's order and count.
  detail::ReplaceLines(*lines, [](const std::string& line) { return HTTPDecode(line); });
}

void QueryStringToList(std::string_view text, vx::IStringList* lines) {
  vx::ValidateNotNil(lines, "vxHtmlUtil.QueryStringToList", "Lines");
  lines->Clear();
  // The text is split at '&' before decoding, so "%26" inside a value stays part of that value.
  vx::ParseCSV(text, lines, "&");
  HTTPDecodeList(lines);
}

std::string QueryListToString(vx::IStringList* lines) {
  vx::ValidateNotNil(lines, "vxHtmlUtil.QueryListToString", "Query");
  std::string out;
  for (int32_t i = 0; i < lines->GetCount(); ++i) {
    if (i > 0) out += '&';
    // A line without '=' is copied unencoded; otherwise only the first '=' separates name and
    // value, so "a b=c=d" becomes "a%20b=c%3Dd".
    const std::string line = lines->Get(i);
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      out += line;
    } else {
      const std::string_view view(line);
      out += HTTPEncode(view.substr(0, equals));
      out += '=';
      out += HTTPEncode(view.substr(equals + 1));
    }
  }
  return out;
}

std::string HTMLEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // One table lookup per byte; bytes with no entity pass through unchanged.
    const std::string_view entity = kEntityOf[static_cast<unsigned char>(c)];
    if (entity.empty()) {
      out += c;
    } else {
      out += entity;
    }
  }
  return out;
}

std::string HTMLDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      // Entity names hold neither '&' nor ';', so the candidate runs to the first ';'.
      const size_t semi = text.substr(i, kLongestEntity).find(';');
      if (semi != std::string_view::npos) {
        const std::string_view candidate = text.substr(i, semi + 1);
        const auto it = std::ranges::lower_bound(kByName, candidate, {}, &Entity::Name);
        // Unknown names such as "&foo;" fail this test, so only the '&' is copied and the scan
        // resumes at the next character.
        if (it != kByName.end() && it->Name == candidate) {
          out += static_cast<char>(it->Char);
          i += candidate.size();
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace wi
