// What the web host needs of a page: its title and the resources it loads, found by a simple scan
// (no HTML parser, no script): the src of <img>, <script> and <iframe>/<frame>, the href of
// <link>. Comments are skipped, and so is the text of <script> and <style> elements.
//
// The page is outside input: the scan is linear in its size, keeps at most kMaxResources
// resources, and never fails. Threads: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wh {

enum class ResourceKind { Image, Script, StyleSheet, Frame };

struct PageResource {
  ResourceKind Kind = ResourceKind::Image;
  std::string Url;  // absolute http or https
  friend bool operator==(const PageResource&, const PageResource&) = default;
};

struct ScannedPage {
  std::string Title;  // entities decoded, blanks collapsed and trimmed (UTF-8 as the page wrote it)
  std::vector<PageResource> Resources;  // in page order, each URL once per kind
  std::string Text;   // the visible text, for a plain rendering
};

inline constexpr size_t kMaxResources = 256;

// Scans html (bytes) loaded from baseUrl. References that do not resolve to http or https URLs
// (data:, javascript:, mailto:, empty) are left out.
ScannedPage ScanHtml(std::string_view html, std::string_view baseUrl);

// ref resolved against base (an absolute http or https URL): absolute, scheme-relative ("//host"),
// root-relative ("/a"), relative ("a/b", "../c", "?q"); the fragment is dropped, "." and ".."
// segments are removed. nullopt when the result is not an http or https URL.
std::optional<std::string> ResolveUrl(std::string_view base, std::string_view ref);

// The parts of an http or https URL; nullopt for other schemes, a missing host or a bad port.
struct UrlParts {
  bool Secure = false;
  std::string Host;      // without brackets for IPv6 literals
  uint16_t Port = 0;     // the scheme's default when absent
  std::string PathQuery; // "/" at least
};
std::optional<UrlParts> SplitUrl(std::string_view url);

// Decodes the character references of a text (named ones: amp, lt, gt, quot, apos, nbsp; numeric
// ones to UTF-8); unknown references stay as they are.
std::string DecodeEntities(std::string_view text);

}  // namespace wh
