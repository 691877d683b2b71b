// Query strings, URL and form coding.
//
// Coding routines, and which callers use which:
//   - URLDecode (here) knows '+', "%XX" and "%uXXXX"; it is what the query strings of captured
//     requests are decoded with. It is not the inverse of URLEncode (HtmlUtil.h).
//   - FormURLEncode (here) writes lower-case "%xx" and '+' for a blank; the request builder uses it
//     for form bodies. HTTPEncode/URLEncode (HtmlUtil.h) write upper-case "%XX" and never '+'.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vx {
struct IStringList;
}  // namespace vx

namespace wi {

// ---- Query strings and URL coding ---------------------------------------------------------------

// The text after the first '?' up to the first '#' after it; without '?', the whole text when it
// contains '=', else "".
std::string ExtractQueryString(std::string_view url);

// Lines become the pieces of Query between '&' (as QueryStringToList splits them), without an empty
// first piece, each then decoded by DecodeQueryItems ("&a=1&b=%41" -> "a=1", "b=A"). A null list
// raises vx::EvxValidation.
void ParseQueryString(std::string_view query, vx::IStringList* lines);
// ParseQueryString of ExtractQueryString(URL).
void ParseURLQuery(std::string_view url, vx::IStringList* lines);
// Each line is decoded by SafeURLDecode; when the result is well-formed UTF-8 it is then narrowed to
// 8 bits (characters above 0xFF become '?'), else it is kept as bytes ("n=%C3%A9" and "n=%E9" both
// give "n=" and the byte 0xE9). A null list raises vx::EvxValidation.
void DecodeQueryItems(vx::IStringList* lines);

// As HTTPDecode, plus '%', 'u' (lower case only) and four hexadecimal characters, which give the
// UTF-16 code unit they spell in 8 bits (ISO-8859-1; a unit above 0xFF gives '?'). Fewer than four
// characters after "%u", or one that is not hexadecimal, raise vx::EvxValidation
// "vxHtmlUtil.HTTPDecode: incomplete URL-encoded character".
std::string URLDecode(std::string_view text);
// URLDecode, or Text unchanged when that raises.
std::string SafeURLDecode(std::string_view text);

// Copies ASCII letters, digits and ! $ ' ( ) * - . @ _; a blank becomes '+'; every other byte becomes
// '%' and two lower-case hexadecimal digits ("a b/c@d" -> "a+b%2fc@d"). The text ends at its first
// zero byte.
std::string FormURLEncode(std::string_view text);

// Text contains both '&' and '='.
bool LooksLikeFormData(std::string_view text);

// Text split at the first Ch (which belongs to neither side); without Ch, Text and "".
std::pair<std::string, std::string> SplitAtChar(char ch, std::string_view text);

}  // namespace wi
