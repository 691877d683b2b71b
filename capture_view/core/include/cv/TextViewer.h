// The text viewer's rules: which viewer a content type gets, file extensions and Save As choices,
// the search state every text viewer shares, go-to-line answers, the character sets of the Charset
// menu and the bytes the hex viewer gets from the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cv {

// 0 HTML, 1 JavaScript, 2 CSS, 3 plain text, 4 VBScript, 5 XML, 6 image, 7 other (shown rendered).
enum class ContentViewerKind : std::uint8_t { Html, JavaScript, Css, Text, VBScript, Xml, Image, Other };

// A content type without parameters; case and surrounding blanks do not matter.
ContentViewerKind ViewerKindForContentType(std::string_view contentType);
// ".html", ".js", ".css", ".txt" (plain text and VBScript), ".xml"; image and other: "".
std::string KindExtension(ContentViewerKind kind);

// Save As preset for the highlighter in use: the filter index (1-based) and the file name, which
// stays as it was (nullopt) unless the highlighter is HTML, JavaScript or CSS.
struct SaveAsPreset {
  int filterIndex = 1;
  std::optional<std::string> fileName;
};
SaveAsPreset SaveAsPresetFor(ContentViewerKind highlighter);
inline constexpr std::string_view kSaveAsFilter =
    "HTML files (*.html)|*.html|Javascript files (*.js)|*.js|VBScript files (*.vbs)|*.vbs|Cascading style sheets "
    "files (*.css)|*.css|Text files (*.txt)|*.txt|XML files(*.xml)|*.xml|Any files (*.*)|*.*";
// The entries of a "Caption|patterns|Caption|patterns" filter: each caption as given and its
// patterns separated by blanks ("*.*" becomes "*", which also takes files without an extension).
struct FileDialogFilterEntry {
  std::string caption;
  std::string patterns;
};
std::vector<FileDialogFilterEntry> FileDialogFilterEntries(std::string_view filter);
// "A (*.a)|*.a|B|*.b" as file dialog filters "A (*.a)", "B (*.b)": the patterns in parentheses
// after the caption (a caption's own parentheses give way to them).
std::vector<std::string> FileDialogFilters(std::string_view filter);

// The search of every text viewer: the last search is remembered across viewers.
struct TextSearchState {
  std::string text;  // UTF-8
  bool backwards = false;
  bool caseSensitive = false;
  bool fromCaret = false;
  bool selectedOnly = false;
  bool wholeWords = false;
  std::string history;  // up to 10 lines joined by CR LF
};
TextSearchState& SharedSearchState();
// The dialog's list after OK: a non-empty text moves (or is put) to the top; at most 10 are kept.
std::vector<std::string> PushSearchHistory(std::vector<std::string> items, const std::string& text);
std::string JoinHistory(const std::vector<std::string>& items);
std::vector<std::string> SplitHistory(std::string_view history);
// Where the selection collapses after a search found nothing: its start backwards, else its end.
inline std::int64_t CollapseAfterMiss(std::int64_t selStart, std::int64_t selEnd, bool backwards) {
  return backwards ? selStart : selEnd;
}

inline constexpr std::string_view kGotoLineCaption = "Go to Line Number";
inline constexpr std::string_view kGotoLinePrompt = "&Enter new line number";
// The line (1-based) or the error text to show before asking again.
std::variant<int, std::string> ValidateLineNumber(std::string_view answer, int lineCount);

// The Charset menu: caption and tag in order ("-" with tag -1000 is a separator).
struct CharsetItem {
  const char* caption;
  int tag;
};
const std::vector<CharsetItem>& CharsetItems();
inline constexpr int kCharsetUtf8 = -1;
inline constexpr int kCharsetDefault = 1;
// The character set the bytes are read in for a tag (iconv names); the 8-bit default is ISO-8859-1.
std::string CodecForCharsetTag(int tag);
// The bytes as UTF-8 text read in codec; nullopt when they are not valid in it (or the codec is
// unknown). Bytes of an 8-bit default keep one character a byte.
std::optional<std::string> DecodeBytes(std::string_view bytes, const std::string& codec);

// What Show Hex Viewer loads: the text with CR LF line breaks, less the final line break.
std::string HexViewBytes(const std::vector<std::string>& lines);

}  // namespace cv
