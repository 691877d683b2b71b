// Feeds arbitrary bytes to the web host's page scan as a page and as a reference to resolve, and
// checks what must hold for every input: resources are absolute http(s) URLs that split, at most
// the cap, each once per kind; resolving a resolved URL against itself keeps it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "wh/HtmlScan.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const wh::ScannedPage page = wh::ScanHtml(input, "http://h.example/dir/page?q=1");
  Check(page.Resources.size() <= wh::kMaxResources);
  for (size_t i = 0; i < page.Resources.size(); ++i) {
    const wh::PageResource& r = page.Resources[i];
    Check(wh::SplitUrl(r.Url).has_value());
    Check(r.Url.find('#') == std::string::npos);
    Check(std::count(page.Resources.begin(), page.Resources.end(), r) == 1);
  }
  if (auto url = wh::ResolveUrl("https://h.example/a/b", input)) {
    Check(wh::SplitUrl(*url).has_value());
    Check(wh::ResolveUrl(*url, "") == url);
  }
  (void)wh::DecodeEntities(input);
  return 0;
}
