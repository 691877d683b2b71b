/*
 * Supplies the text viewer's choices and conversions. It picks a viewer kind from a content type
 * and derives the file extension and save preset from that kind. It turns a '|'-separated filter
 * string into file-dialog entries and keeps a search history stored as one CRLF-joined string. It
 * checks a typed line number and decodes bytes from a chosen character set to UTF-8 through iconv,
 * using the tags from CharsetItems, which CodecForCharsetTag maps to iconv names. One shared
 * search state is handed to every caller.
 */
#include "cv/TextViewer.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "vx/CaseFold.h"
#include "vx/Format.h"
#include "vx/Trim.h"

namespace cv {
namespace {

std::string_view Trim(std::string_view s) { return vx::TrimChars(s, " \t"); }

bool Is(std::string_view a, std::string_view b) { return vx::SameTextAscii(a, b); }

}  // namespace

// Matching ignores ASCII case and any spaces or tabs around the type and subtype, but it compares
// the whole subtype, so "text/html; charset=utf-8" yields Text rather than Html.
ContentViewerKind ViewerKindForContentType(std::string_view contentType) {
  using K = ContentViewerKind;
  const std::string_view t = Trim(contentType);
  if (Is(t, "application/octet-stream") || Is(t, "application/x-www-form-urlencoded")) return K::Text;
  const auto slash = t.find('/');
  // A type with no slash falls back to plain text rather than Other.
  if (slash == std::string_view::npos) return K::Text;
  const std::string_view type = Trim(t.substr(0, slash)), sub = Trim(t.substr(slash + 1));
  if (Is(type, "text")) {
    if (Is(sub, "html")) return K::Html;
    if (Is(sub, "css")) return K::Css;
    if (Is(sub, "xml")) return K::Xml;
    if (Is(sub, "javascript")) return K::JavaScript;
    if (Is(sub, "vbscript")) return K::VBScript;
    return K::Text;
  }
  if (Is(type, "image")) return K::Image;
  if (Is(type, "application")) {
    if (Is(sub, "x-javascript")) return K::JavaScript;
    if (Is(sub, "soap+xml")) return K::Xml;
  }
  // Any other application subtype, and every other top-level type, is Other.
  return K::Other;
}

std::string KindExtension(ContentViewerKind kind) {
  switch (kind) {
    case ContentViewerKind::Html:
      return ".html";
    case ContentViewerKind::JavaScript:
      return ".js";
    case ContentViewerKind::Css:
      return ".css";
    case ContentViewerKind::Text:
    case ContentViewerKind::VBScript:
      return ".txt";
    case ContentViewerKind::Xml:
      return ".xml";
    // Image and Other have no extension.
    default:
      return "";
  }
}

SaveAsPreset SaveAsPresetFor(ContentViewerKind highlighter) {
  switch (highlighter) {
    case ContentViewerKind::Html:
      return {1, "*.html"};
    case ContentViewerKind::JavaScript:
      return {2, "*.js"};
    case ContentViewerKind::Css:
      return {4, "*.css"};
    // Every other kind, Xml included, gets 1 and no default pattern.
    default:
      return {1, std::nullopt};
  }
}

std::vector<FileDialogFilterEntry> FileDialogFilterEntries(std::string_view filter) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  // Splits on every '|' and keeps empty parts, so a trailing '|' adds an empty part and an empty
  // filter gives one empty part.
  while (from <= filter.size()) {
    const auto bar = filter.find('|', from);
    parts.emplace_back(filter.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  std::vector<FileDialogFilterEntry> out;
  // Parts pair up as caption, then patterns, and an unpaired last part is dropped. Example:
  // "Scripts (*.js;*.vbs)|*.js;*.vbs|All (*.*)|*.*" gives {"Scripts (*.js;*.vbs)", "*.js *.vbs"}
  // and {"All (*.*)", "*"}.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns = parts[i + 1];
    std::replace(patterns.begin(), patterns.end(), ';', ' ');
    if (patterns == "*.*") patterns = "*";  // every file, with or without an extension
    out.push_back({parts[i], patterns});
  }
  return out;
}

std::vector<std::string> FileDialogFilters(std::string_view filter) {
  std::vector<std::string> out;
  for (const FileDialogFilterEntry& e : FileDialogFilterEntries(filter)) {
    // The file dialog reads the patterns from the caption's last parentheses: put ours there.
    std::string_view caption = e.caption;
    // Only a caption ending in ')' loses its last parenthesised part, so "All (*.*)" with patterns
    // "*" becomes "All (*)".
    if (const auto open = caption.rfind('('); open != std::string_view::npos && caption.back() == ')')
      caption = Trim(caption.substr(0, open));
    out.push_back(std::string(caption) + " (" + e.patterns + ")");
  }
  return out;
}

TextSearchState& SharedSearchState() {
  // A function-local static: it is created on the first call and is the same object for every
  // caller afterwards.
  static TextSearchState state;
  return state;
}

std::vector<std::string> PushSearchHistory(std::vector<std::string> items, const std::string& text) {
  if (!text.empty()) {
    // The exact text moves to the front and any earlier copies are removed. An empty text leaves
    // the order as it is, and only the cap applies.
    items.erase(std::remove(items.begin(), items.end(), text), items.end());
    items.insert(items.begin(), text);
  }
  // At most 10 entries are kept, and the oldest are dropped first.
  if (items.size() > 10) items.resize(10);
  return items;
}

std::string JoinHistory(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += items[i];
  }
  return out;
}

std::vector<std::string> SplitHistory(std::string_view history) {
  std::vector<std::string> out;
  // The inverse of JoinHistory: "a\r\n\r\nb" gives "a", "" and "b". An empty history gives no
  // items, and a trailing CRLF adds none.
  while (!history.empty()) {
    const auto end = history.find("\r\n");
    out.emplace_back(history.substr(0, end));
    if (end == std::string_view::npos) break;
    history.remove_prefix(end + 2);
  }
  return out;
}

std::variant<int, std::string> ValidateLineNumber(std::string_view answer, int lineCount) {
  answer = Trim(answer);
  int line = 0;
  // from_chars accepts no sign other than '-' and no leading spaces, and the whole trimmed text
  // must be consumed, so "12a" and "+3" are refused.
  const auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), line);
  // With a lineCount below 1, every answer is refused.
  if (ec != std::errc() || end != answer.data() + answer.size() || line < 1 || line > lineCount)
    return vx::Format("Line number must be between 1 and %d.", lineCount);
  return line;
}

const std::vector<CharsetItem>& CharsetItems() {
  static const std::vector<CharsetItem> items = {
      {"UTF-8 (UTF8ToAnsi)", -1},
      {"Default", 1},
      {"Ansi", 0},
      {"Symbol", 2},
      {"OEM", 255},
      {"Macintosh", 77},
      {"-", -1000},
      {"Arabic", 178},
      {"Baltic", 186},
      {"Chinese (GB2312)", 134},
      {"Chinese (Big5)", 136},
      {"Eastern European", 238},
      {"Greek", 161},
      {"Hebrew", 177},
      {"Japanese (ShiftJIS)", 128},
      {"Korean (Hangeul)", 129},
      {"Korean (Johab)", 130},
      {"Russian", 204},
      {"Turkish", 162},
      {"Thai", 222},
      {"Vietnamese", 163},
  };
  return items;
}

std::string CodecForCharsetTag(int tag) {
  // Maps a CharsetItems tag to an iconv encoding name. Any tag not listed here, including the
  // -1000 of the "-" item, falls to ISO-8859-1.
  switch (tag) {
    case -1:
      return "UTF-8";
    case 255:
      return "CP437";
    case 77:
      return "MACINTOSH";
    case 178:
      return "CP1256";
    case 186:
      return "CP1257";
    case 134:
      return "GBK";
    case 136:
      return "BIG5";
    case 238:
      return "CP1250";
    case 161:
      return "CP1253";
    case 177:
      return "CP1255";
    case 128:
      return "SHIFT_JIS";
    case 129:
      return "CP949";
    case 130:
      return "JOHAB";
    case 204:
      return "CP1251";
    case 162:
      return "CP1254";
    case 222:
      return "CP874";
    case 163:
      return "CP1258";
    default:  // Default, Ansi, Symbol: the system's 8-bit code page
      return "ISO-8859-1";
  }
}

std::optional<std::string> DecodeBytes(std::string_view bytes, const std::string& codec) {
  // iconv_open returns (iconv_t)-1 for a codec name it does not know, which gives nullopt.
  iconv_t cd = iconv_open("UTF-8", codec.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // Four output bytes per input byte plus slack covers most inputs in one call, and the E2BIG
  // branch below grows the buffer when it does not.
  out.resize(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* dst = out.data();
  std::size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        // The buffer may move when it is resized, so dst is rebuilt from the count already
        // written.
        const std::size_t used = static_cast<std::size_t>(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        outLeft = out.size() - used;
        continue;
      }
      ok = false;  // an invalid or cut-short sequence
      break;
    }
  }
  if (ok) {
    // The flush call with null input writes any closing sequence that a stateful encoding still
    // owes.
    const std::size_t flushed = iconv(cd, nullptr, nullptr, &dst, &outLeft);
    ok = flushed != static_cast<std::size_t>(-1);
  }
  // Trims the string to what iconv wrote. On failure the text is dropped only after the descriptor
  // is closed.
  out.resize(static_cast<std::size_t>(dst - out.data()));
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

std::string HexViewBytes(const std::vector<std::string>& lines) {
  std::string out;
  // Lines are joined with CRLF and the last separator is removed, so {"00 01", "02"} gives "00
  // 01\r\n02".
  for (const auto& l : lines) out += l + "\r\n";
  if (out.size() > 2) out.resize(out.size() - 2);
  return out;
}

}  // namespace cv
