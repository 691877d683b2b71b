// Hex text and number notation of the hex viewer: telling hex data from text, converting between
// hex digits and bytes, offset formats and the go-to answer. No display, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

// The trimmed text is not empty and every character is a blank, "0" to "9", "A" to "F" or "a" to "f".
bool IsHexText(std::string_view text);

// A three-state "Find text" box. Undetermined decides by the text itself: hex data unless it is not
// hex text.
enum class TriState { Unchecked, Checked, Undetermined };
bool ResolveIsText(TriState state, std::string_view text);

// The bytes that hex digits stand for. Blanks are skipped, other characters end nothing and are
// skipped too (the dialogs only pass hex text here). An odd count of digits makes the last one a whole
// byte (0x0N). With swapNibbles each byte's halves are written low first ("14" is 0x41).
std::string HexTextToBytes(std::string_view text, bool swapNibbles = false);
// Lower-case two-digit groups separated by one blank: "41 42 0a".
std::string BytesToHexText(std::string_view bytes);
// The bytes to search for or to put in: the text itself, or the bytes its hex digits stand for.
std::string DataFromText(std::string_view text, bool isText, bool swapNibbles = false);

// An offset format "[width|-][!radix]:prefix|suffix": width and radix are hex numbers, "-" (or a
// width of 0) means as many digits as the largest offset needs. The three the viewer offers:
inline constexpr std::string_view kOffsetFormatHex = "-!10:0x|";  // 0x + lower-case hex digits
inline constexpr std::string_view kOffsetFormatDec = "a:|";       // ten decimal digits
inline constexpr std::string_view kOffsetFormatOct = "0!8:o|";    // o + octal digits
struct OffsetFormat {
  int width = 0;  // 0: automatic
  int radix = 16;
  std::string prefix;
  std::string suffix;
};
// Unknown or damaged formats give nullopt.
std::optional<OffsetFormat> ParseOffsetFormat(std::string_view format);
// The offset as the format shows it; maxOffset sizes the automatic width.
std::string FormatOffset(const OffsetFormat& format, std::uint64_t offset, std::uint64_t maxOffset);

// A number in the viewer's radix notation: "0x" or "$" before hex digits, "o" before octal digits,
// plain decimal otherwise; blanks around it are ignored. Nothing else is a number.
std::optional<std::uint64_t> ParseRadixNumber(std::string_view text);

// The go-to answer "[-|+|!]<Amount>": "!" counts back from the end, "+" forward and "-" backward from
// the caret, no sign from the beginning. The result is clamped to the data (0 to size - 1, 0 for no
// data). Empty or unreadable answers give nullopt: the caret stays.
std::optional<std::uint64_t> ParseGotoAnswer(std::string_view answer, std::uint64_t caret, std::uint64_t size);

}  // namespace cv
