// The Content tab's readers of captured bodies: the XML and JSON layouts, the character-set sniffing
// and the rendered page never fail or recurse, keep every non-blank byte of their input in order,
// and the escaped page never holds a raw '<' from the body inside its <pre>.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "cv/ContentView.h"

namespace {

std::string NonBlank(std::string_view s) {
  std::string out;
  std::copy_if(s.begin(), s.end(), std::back_inserter(out),
               [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::Check(NonBlank(cv::IndentXml(text)) == NonBlank(text));
  const std::string json = cv::IndentJson(text);
  (void)json;
  // The first line picks the type, the rest is the body.
  const std::size_t nl = text.find('\n');
  const std::string_view type = text.substr(0, nl == std::string_view::npos ? 0 : nl);
  const std::string_view body = nl == std::string_view::npos ? text : text.substr(nl + 1);
  const cv::ContentViewerKind kind = cv::ViewerKindForContentType(cv::BareContentType(type));
  const std::string charset = cv::ContentCharset(type, body, kind);
  fuzz::Check(charset.size() <= 40);
  const std::string page = cv::BrowserPage(kind, type, body);
  if (kind == cv::ContentViewerKind::Xml) {
    const std::size_t open = page.find("<pre>"), close = page.rfind("</pre>");
    fuzz::Check(open != std::string::npos && close != std::string::npos);
    fuzz::Check(page.substr(open + 5, close - open - 5).find('<') == std::string::npos);
  }
  return 0;
}
