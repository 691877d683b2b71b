// The JSON viewer's tree over captured JSON: building never fails or recurses, and the compact text
// of a document builds a tree of the same shape and is its own compact text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "cv/JsonTree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const cv::JsonTree tree = cv::BuildJsonTree(text);
  if (!tree.nodes.empty()) (void)cv::FindJsonNode(tree, 0, "a");
  if (const auto compact = cv::FormatJson(text)) {
    const cv::JsonTree again = cv::BuildJsonTree(*compact);
    fuzz::Check(again.nodes.size() == tree.nodes.size());
    fuzz::Check(cv::FormatJson(*compact) == compact);
  }
  return 0;
}
