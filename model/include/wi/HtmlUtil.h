// URL and HTML coding of 8-bit text.
//
// The richer URL decoding (with the %uXXXX form) and the form encoding with '+' are separate
// routines; these are the plain forms the web query and the encode/decode tool use.
#pragma once

#include <string>
#include <string_view>

namespace vx {
struct IStringList;
}

namespace wi {

// Copies ASCII letters, digits and ! ' ( ) * - . _ ~; every other byte becomes '%' and two
// upper-case hexadecimal digits ("a b" -> "a%20b", byte 0xE9 -> "%E9").
std::string HTTPEncode(std::string_view text);
// The same as HTTPEncode.
std::string URLEncode(std::string_view text);

// Left to right: "%%" gives '%', '%' and two hexadecimal characters (either case) give that byte,
// '+' gives a blank, anything else is copied. Raises vx::EvxValidation
// "vxHtmlUtil.HTTPDecode: incomplete URL-encoded character" when fewer than two characters follow a
// '%', and "vxHtmlUtil.HTTPDecode: incomplete URL-encoded character: '%XY'" (the '%' and the two
// characters) when they are not hexadecimal.
std::string HTTPDecode(std::string_view text);

// ---- Query lists: one name=value line per parameter ----------------------------------------------
//
// Null lists raise vx::EvxValidation ("vxHtmlUtil.QueryListToString: parameter "Query" is nil").

// Each line replaced by its HTTPDecode. A line that fails to decode raises, and then no line has
// changed.
void HTTPDecodeList(vx::IStringList* lines);
// Lines become the pieces of Text between '&' (two in a row, or one at the end, give an empty
// piece; an empty Text gives none), each decoded by HTTPDecode.
void QueryStringToList(std::string_view text, vx::IStringList* lines);
// The lines joined by '&'. A line with '=' is written as HTTPEncode of the text before its first
// '=', '=' and HTTPEncode of the rest ("q=a b" -> "q=a%20b"); a line without '=' is written as it is.
std::string QueryListToString(vx::IStringList* lines);

// Replaces each character of the entity table by its entity: '"' "&quot;", '&' "&amp;", '<' "&lt;",
// '>' "&gt;", '\'' "&apos;", and the bytes 0xA0 to 0xFF by their Latin-1 entity names ("&nbsp;" to
// "&yuml;"). Everything else is copied.
std::string HTMLEncode(std::string_view text);
// Replaces each entity of the table (case-sensitive) by its character, in one pass, so a decoded
// character never starts another entity ("&amp;lt;" gives "&lt;"). Other entities and numeric
// character references are copied unchanged.
std::string HTMLDecode(std::string_view text);

}  // namespace wi
