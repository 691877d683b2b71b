// The page scan: a single pass over the bytes, tags recognised by name, attributes read with or
// without quotes.
#include "wh/HtmlScan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace wh {

namespace {

// The cast through unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
// values, which the C library does not accept.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
// Only the five HTML blank characters count; vertical tab and the UTF-8 bytes of a no-break space
// are not blanks here.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != prefix[i]) return false;
  return true;
}

// Finds needle (lower case) in hay from pos, ignoring letter case; npos when absent.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t pos) {
  // An empty needle gives npos, not pos.
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  // A pos past the last possible start skips the loop and gives npos.
  for (size_t i = pos; i + needle.size() <= hay.size(); ++i)
    if (StartsWithNoCase(hay.substr(i), needle)) return i;
  return std::string_view::npos;
}

// A blank only counts once text has been written, and a space is only written before the next
// non-blank, so leading and trailing blanks vanish: "  a \t b  " gives "a b".
std::string CollapseBlanks(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (IsSpace(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Zero, surrogate halves and values above U+10FFFF become U+FFFD. Example: 0xE9 is below 0x800, so
// it gives 0xC0|3 = 0xC3 then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Tag {
  std::string Name;  // lower case; "/name" for an end tag
  std::vector<std::pair<std::string, std::string>> Attributes;  // names lower case, values raw
  size_t End = 0;    // the position after '>'
};

// Reads the tag that starts at html[pos] == '<'; nullopt when it is not a tag (the '<' is text).
std::optional<Tag> ReadTag(std::string_view html, size_t pos) {
  // The name is letters, digits and '-' only, so "< b" or "<=" is not a tag.
  size_t i = pos + 1;
  Tag tag;
  if (i < html.size() && html[i] == '/') {
    tag.Name = "/";
    ++i;
  }
  const size_t nameStart = i;
  while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) || html[i] == '-')) tag.Name += Lower(html[i++]);
  // This also covers "</" followed by a non-name character, which stays text.
  if (i == nameStart) return std::nullopt;
  for (;;) {
    while (i < html.size() && (IsSpace(html[i]) || html[i] == '/')) ++i;
    // A tag still open at the end of the input runs to the end, so the scan stops after it.
    if (i >= html.size()) {
      tag.End = html.size();
      return tag;
    }
    if (html[i] == '>') {
      tag.End = i + 1;
      return tag;
    }
    std::string name;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
      name += Lower(html[i++]);
    // Without this step a lone '=' or quote would never be consumed and the loop would not
    // advance; in "<a =x>" the '=' is skipped and "x" becomes a name.
    if (name.empty()) {  // a stray character such as '"'
      ++i;
      continue;
    }
    while (i < html.size() && IsSpace(html[i])) ++i;
    std::string value;
    // An attribute without '=' such as "disabled" is kept with an empty value.
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && IsSpace(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i++];
        // An unmatched quote takes the rest of the input as the value, and the next pass then ends
        // the tag at the end of the input.
        const size_t close = html.find(quote, i);
        const size_t end = close == std::string_view::npos ? html.size() : close;
        value = std::string(html.substr(i, end - i));
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !IsSpace(html[i]) && html[i] != '>') value += html[i++];
      }
    }
    // Duplicates are kept in source order; Attribute returns the first.
    tag.Attributes.emplace_back(std::move(name), std::move(value));
  }
}

// The name must be lower case. The pointer points into tag and is only valid while that tag lives.
const std::string* Attribute(const Tag& tag, std::string_view name) {
  for (const auto& [n, v] : tag.Attributes)
    if (n == name) return &v;
  return nullptr;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Removes "." and ".." segments of a path that starts with '/'.
std::string RemoveDotSegments(std::string_view path) {
  // Segments are walked from after the leading '/'. ".." drops the previous kept segment and never
  // climbs above the root. Example: "/a/b/../c/." keeps [a, c], and the final "." sets trailing,
  // giving "/a/c/".
  std::vector<std::string_view> out;
  size_t pos = 1;
  bool trailing = false;
  // The <= lets a path ending in '/' yield a last empty segment, which is kept, so "/a/" stays
  // "/a/" and "/" stays "/".
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view seg = path.substr(pos, slash - pos);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else {
      out.push_back(seg);
    }
    pos = slash + 1;
  }
  std::string result;
  for (size_t i = 0; i < out.size(); ++i) {
    result += '/';
    result += out[i];
  }
  // When everything is popped, as in "/..", the result is "/".
  if (result.empty() || (trailing && result.back() != '/')) result += '/';
  return result;
}

}  // namespace

// Only amp, lt, gt, quot, apos, nbsp and numeric references are decoded. Any other '&' is copied,
// and scanning resumes at the next character.
std::string DecodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t semi = text.find(';', i);
    // The ';' must be within 10 characters of the '&'; otherwise the '&' is literal.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += '&';
      continue;
    }
    const std::string_view ref = text.substr(i + 1, semi - i - 1);
    bool known = true;
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref == "nbsp") out += "\xC2\xA0";
    else if (ref.size() > 1 && ref[0] == '#') {
      // "&#65;" and "&#x41;" both give "A". "&#;" fails the size check and "&#x;" has no digits,
      // so both stay literal text.
      const bool hex = ref[1] == 'x' || ref[1] == 'X';
      const std::string digits(ref.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // The clamp to 0x110000 sends huge values to AppendUtf8's U+FFFD case instead of letting
      // them wrap when cast to 32 bits.
      if (digits.empty() || *end != '\0') known = false;
      else AppendUtf8(out, static_cast<uint32_t>(std::min<unsigned long>(cp, 0x110000)));
    } else {
      known = false;
    }
    if (!known) {
      out += '&';
      continue;
    }
    // Jumping to the ';' means output is never decoded twice: "&amp;lt;" gives "&lt;".
    i = semi;
  }
  return out;
}

std::optional<UrlParts> SplitUrl(std::string_view url) {
  UrlParts parts;
  if (StartsWithNoCase(url, "http://")) {
    url.remove_prefix(7);
    parts.Port = 80;
  } else if (StartsWithNoCase(url, "https://")) {
    url.remove_prefix(8);
    parts.Secure = true;
    parts.Port = 443;
  } else {
    return std::nullopt;
  }
  const size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const int p = std::atoi(std::string(port).c_str());
    if (p <= 0 || p > 65535) return std::nullopt;
    parts.Port = static_cast<uint16_t>(p);
  }
  parts.Host = std::string(host);
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  parts.PathQuery = rest.empty() || rest[0] != '/' ? "/" + std::string(rest) : std::string(rest);
  return parts;
}

// The fragment is dropped before resolving. The result must pass SplitUrl, so references such as
// "javascript:x" or "data:..." give nullopt.
std::optional<std::string> ResolveUrl(std::string_view base, std::string_view refIn) {
  std::string ref = Trim(refIn);
  if (const size_t hash = ref.find('#'); hash != std::string::npos) ref.resize(hash);
  const size_t schemeEnd = base.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = base.substr(0, schemeEnd);
  std::string resolved;
  // A scheme of the reference itself ("http:", "data:", "javascript:").
  const size_t colon = ref.find(':');
  const size_t firstSep = ref.find_first_of("/?");
  // A colon counts as a scheme only before the first '/' or '?' and after a leading letter, so
  // "a/b:c" and "?x:y" stay relative.
  if (colon != std::string::npos && (firstSep == std::string::npos || colon < firstSep) && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(ref[0]))) {
    resolved = ref;
  } else if (ref.starts_with("//")) {
    resolved = std::string(scheme) + ":" + ref;
  } else {
    const size_t authEnd = base.find_first_of("/?#", schemeEnd + 3);
    const std::string origin(base.substr(0, authEnd));
    std::string basePath = authEnd == std::string_view::npos ? "/" : std::string(base.substr(authEnd));
    if (const size_t cut = basePath.find_first_of("?#"); cut != std::string::npos) basePath.resize(cut);
    if (basePath.empty()) basePath = "/";
    std::string baseQuery;
    if (authEnd != std::string_view::npos) {
      std::string_view tail = base.substr(authEnd);
      if (const size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
      if (const size_t q = tail.find('?'); q != std::string_view::npos) baseQuery = std::string(tail.substr(q));
    }
    // An empty reference, or one that was only a fragment, gives the base without its fragment.
    if (ref.empty()) {
      resolved = origin + basePath + baseQuery;
    } else if (ref[0] == '?') {
      resolved = origin + basePath + ref;
    } else {
      std::string path, query;
      const size_t q = ref.find('?');
      const std::string refPath = ref.substr(0, q);
      if (q != std::string::npos) query = ref.substr(q);
      if (!refPath.empty() && refPath[0] == '/') path = refPath;
      else path = basePath.substr(0, basePath.rfind('/') + 1) + refPath;
      resolved = origin + RemoveDotSegments(path) + query;
    }
  }
  if (!SplitUrl(resolved)) return std::nullopt;
  // One spelling for every way of writing the same URL: a path ("/" at least) without dot segments.
  const size_t authEnd = resolved.find_first_of("/?", resolved.find("://") + 3);
  if (authEnd == std::string::npos) return resolved + "/";
  const size_t q = resolved.find('?', authEnd);
  std::string path = resolved.substr(authEnd, q == std::string::npos ? std::string::npos : q - authEnd);
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  return resolved.substr(0, authEnd) + RemoveDotSegments(path) + (q == std::string::npos ? "" : resolved.substr(q));
}

ScannedPage ScanHtml(std::string_view html, std::string_view baseUrl) {
  ScannedPage page;
  std::string text;
  // Resource references are entity-decoded, then resolved. References that cannot be resolved are
  // dropped, and so are repeats of the same kind and URL. Order of first appearance is kept, up to
  // kMaxResources.
  auto add = [&](ResourceKind kind, const std::string* ref) {
    if (!ref || page.Resources.size() >= kMaxResources) return;
    auto url = ResolveUrl(baseUrl, DecodeEntities(*ref));
    if (!url) return;
    PageResource r{kind, std::move(*url)};
    if (std::find(page.Resources.begin(), page.Resources.end(), r) == page.Resources.end())
      page.Resources.push_back(std::move(r));
  };
  bool inTitle = false, titleDone = false;
  std::string title;
  size_t i = 0;
  while (i < html.size()) {
    const size_t lt = html.find('<', i);
    const std::string_view chunk = html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i);
    if (inTitle) title += chunk;
    else text += chunk;
    if (lt == std::string_view::npos) break;
    // An unclosed comment swallows the rest of the input.
    if (html.substr(lt, 4) == "<!--") {
      const size_t close = html.find("-->", lt + 4);
      i = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    // Markup such as "<!DOCTYPE", "<![CDATA[" and "<?xml" is skipped up to its first '>'.
    if (lt + 1 < html.size() && (html[lt + 1] == '!' || html[lt + 1] == '?')) {
      const size_t close = html.find('>', lt);
      i = close == std::string_view::npos ? html.size() : close + 1;
      continue;
    }
    auto tag = ReadTag(html, lt);
    // A '<' that opens no tag stays as text, as in "a < b".
    if (!tag) {
      if (inTitle) title += '<';
      else text += '<';
      i = lt + 1;
      continue;
    }
    i = tag->End;
    const std::string& name = tag->Name;
    // Only the first title element is used. Tags inside it still go through the chain below, so a
    // br there adds a line break to the page text, not to the title.
    if (name == "title" && !titleDone) {
      inTitle = true;
    } else if (name == "/title" && inTitle) {
      inTitle = false;
      titleDone = true;
    } else if (name == "img") {
      add(ResourceKind::Image, Attribute(*tag, "src"));
    } else if (name == "iframe" || name == "frame") {
      add(ResourceKind::Frame, Attribute(*tag, "src"));
    } else if (name == "link") {
      add(ResourceKind::StyleSheet, Attribute(*tag, "href"));
    } else if (name == "br" || name == "p" || name == "/p" || name == "div" || name == "/div" || name == "li" ||
               (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') ||
               (name.size() == 3 && name[0] == '/' && name[1] == 'h' && name[2] >= '1' && name[2] <= '6')) {
      text += '\n';
    }
    // This check runs after the chain above, not as part of it.
    if (name == "script" || name == "style") {
      if (name == "script") add(ResourceKind::Script, Attribute(*tag, "src"));
      // The element's text is code, not page text: skip to its end tag.
      const size_t close = FindNoCase(html, name == "script" ? "</script" : "</style", i);
      // i stops at the end tag, so the next pass reads it as a normal tag. Without an end tag, the
      // rest of the input is skipped.
      i = close == std::string_view::npos ? html.size() : close;
    }
  }
  // Entities are decoded before collapsing, so "&nbsp;" survives as a no-break space.
  page.Title = CollapseBlanks(DecodeEntities(title));
  // Visible text: entities decoded, runs of blanks within a line collapsed, empty lines dropped.
  std::string decoded = DecodeEntities(text);
  size_t start = 0;
  // The <= makes a last line without '\n' count. Lines that hold only blanks collapse to empty and
  // are dropped, so "<p></p><p>" adds no blank lines.
  while (start <= decoded.size()) {
    size_t nl = decoded.find('\n', start);
    if (nl == std::string::npos) nl = decoded.size();
    std::string line = CollapseBlanks(std::string_view(decoded).substr(start, nl - start));
    if (!line.empty()) {
      if (!page.Text.empty()) page.Text += '\n';
      page.Text += line;
    }
    start = nl + 1;
  }
  return page;
}

}  // namespace wh
