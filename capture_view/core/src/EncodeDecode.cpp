#include "cv/EncodeDecode.h"

#include <algorithm>
#include <vector>

#include "vx/Format.h"
#include "vx/StringUtil.h"
#include "vx/Utf8.h"
#include "wi/HtmlUtil.h"
#include "wi/QueryStrings.h"

namespace cv {

VX_DEFINE_EXCEPTION(EEncodeDecode, vx::Exception);

namespace {

// Base64 and hexadecimal input may be wrapped or spaced: these four characters are dropped first.
std::string WithoutBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::ranges::copy_if(text, std::back_inserter(out),
                       [](char c) { return c != '\t' && c != '\n' && c != '\r' && c != ' '; });
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

std::string DecodeBase64(std::string_view text) {
  const std::string s = WithoutBlanks(text);
  if (s.size() % 4 != 0) throw EEncodeDecode(std::string(kMsgStreamLength));
  if (!std::ranges::all_of(s, IsBase64Character)) throw EEncodeDecode(std::string(kMsgInvalidBase64));
  return vx::Base64Decode(s);
}

// The query parameters of a URL, each URL-decoded as bytes. The model's ParseURLQuery narrows each
// parameter from UTF-8 to Latin-1 for the request view; here the bytes stay as sent, so a UTF-8
// parameter shows as its characters and a Latin-1 one fails the UTF-8 check like every other coding.
std::vector<std::string> QueryParameters(std::string_view url) {
  std::vector<std::string> items = vx::ParseCSV(wi::ExtractQueryString(url), "&");
  if (!items.empty() && items.front().empty()) items.erase(items.begin());
  for (auto& item : items) item = wi::SafeURLDecode(item);
  return items;
}

// A text as the lines of a list: each line (split at CR LF, CR or LF) ended by CR LF.
std::string AsListText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t end = text.find_first_of("\r\n", i);
    out.append(text.substr(i, end - i));
    out += "\r\n";
    if (end == std::string_view::npos) break;
    i = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return out;
}

std::string DecodeUrlList(std::string_view text) {
  const std::vector<std::string> parameters = QueryParameters(text);
  if (parameters.empty()) return AsListText(wi::URLDecode(text));
  std::string out;
  if (const size_t mark = text.find('?'); mark != std::string_view::npos) {
    out.append(text.substr(0, mark + 1));
    out += "\r\n\r\n";
  }
  for (const auto& p : parameters) out += p + "\r\n";
  return out;
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string HexDecode(std::string_view text) {
  const std::string s = WithoutBlanks(text);
  if (s.size() % 2 != 0) throw EEncodeDecode(std::string(kMsgStreamLength));
  std::string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    const int high = HexValue(s[i]), low = HexValue(s[i + 1]);
    if (high < 0 || low < 0) throw EEncodeDecode(std::string(kMsgInvalidHex));
    out += static_cast<char>(high << 4 | low);
  }
  return out;
}

std::string EncodeDecodeText(std::string_view text, int kind) {
  if (text.empty()) return {};
  std::string result;
  switch (static_cast<CodingKind>(kind)) {
    case CodingKind::URLDecodeList: result = DecodeUrlList(text); break;
    case CodingKind::URLDecodeString: result = wi::URLDecode(text); break;
    case CodingKind::URLEncode: result = wi::URLEncode(text); break;
    case CodingKind::Base64Decode: result = DecodeBase64(text); break;
    case CodingKind::Base64Encode: result = vx::Base64Encode(text); break;
    case CodingKind::BinHexDecode: result = HexDecode(text); break;
    case CodingKind::BinHexEncode: result = HexEncode(text); break;
    case CodingKind::HTMLDecode: result = wi::HTMLDecode(text); break;
    case CodingKind::HTMLEncode: result = wi::HTMLEncode(text); break;
    default: throw EEncodeDecode(vx::Format("Unknown coding: %d", kind));
  }
  // The window shows text: bytes that are not well-formed UTF-8 would show as broken characters.
  if (!vx::IsWellFormedUtf8(result)) result.clear();
  return result;
}

std::string EncodeDecodeOutput(std::string_view text, int kind) {
  try {
    return EncodeDecodeText(text, kind);
  } catch (const vx::Exception& e) {
    return std::string(kEncodeDecodeErrorPrefix) + e.Message();
  }
}

}  // namespace cv
