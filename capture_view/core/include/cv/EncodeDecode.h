// The text encode/decode tool's codings: URL decoding (as a list of query parameters or as one
// string), URL encoding, Base64, hexadecimal and HTML entities, by the index of the tool's choice.
//
// Texts are bytes. What the tool shows must be well-formed UTF-8: a result that is not (a Latin-1
// byte from "%E9" or "&eacute;") becomes empty, so the window never shows broken characters.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "vx/Exceptions.h"

namespace cv {

// A coding that cannot work on its input (bad length, a character outside the coding's alphabet).
VX_DECLARE_EXCEPTION(EEncodeDecode, vx::Exception);

inline constexpr std::string_view kMsgStreamLength = "Error while calculating streamlength";  // verbatim
inline constexpr std::string_view kMsgInvalidBase64 = "Invalid Base64 character";
inline constexpr std::string_view kMsgInvalidHex = "Invalid hexadecimal character";
// What the output shows in front of a failure's message.
inline constexpr std::string_view kEncodeDecodeErrorPrefix = "Error:";  // verbatim

enum class CodingKind : int {
  URLDecodeList = 0,
  URLDecodeString = 1,
  URLEncode = 2,
  Base64Decode = 3,
  Base64Encode = 4,
  BinHexDecode = 5,
  BinHexEncode = 6,
  HTMLDecode = 7,
  HTMLEncode = 8,
};
inline constexpr int kCodingKindCount = 9;

// The captions of the tool's choices, by index.
inline constexpr std::array<std::string_view, kCodingKindCount> kCodingCaptions = {
    "URLDecode (List)", "URLDecode (string)", "URLEncode",     "Base64Decode", "Base64Encode",
    "BinHexDecode",     "BinHexEncode",       "HTMLDecode",    "HTMLEncode"};  // verbatim

// The coding of Text by Kind (0-8); empty for an empty text and for a result that is not well-formed
// UTF-8. Kind 0 gives the URL's part up to and including its first "?", an empty line, then the
// decoded query parameters, each line ended by CR LF; without parameters, the whole text
// URL-decoded. Raises EEncodeDecode (lengths, alphabets), vx::EvxValidation (a malformed "%"
// sequence) and EEncodeDecode for an unknown kind.
std::string EncodeDecodeText(std::string_view text, int kind);

// What the tool's output shows: EncodeDecodeText, or "Error:" followed by the failure's message.
std::string EncodeDecodeOutput(std::string_view text, int kind);

// Hexadecimal: two upper-case digits a byte; decoding ignores tab, CR, LF and space and takes
// either case.
std::string HexEncode(std::string_view bytes);
std::string HexDecode(std::string_view text);

}  // namespace cv
