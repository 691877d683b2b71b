// The JSON viewer's tree: a JSON text as a flat list of nodes in tree order, the node texts, finding
// a node by part of its text, and the compact "Format" text. Built without recursion, so captured JSON
// nested to any depth neither overflows the stack here nor in the view that shows the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

enum class JsonNodeImage { Object = 0, Value = 1, Array = 2 };

struct JsonNode {
  std::string text;  // UTF-8
  JsonNodeImage image = JsonNodeImage::Value;
  int parent = -1;            // index of the parent node, -1 for the top level
  int depth = 0;              // 0 for the top level
  int row = 0;                // position among the parent's children
  std::vector<int> children;  // indexes, in order
};

struct JsonTree {
  std::vector<JsonNode> nodes;  // depth first, in document order (fields keep their order)
  std::vector<int> roots;       // the top-level nodes
};

// The tree of a JSON text: an object's fields and an array's elements become nodes. Text that does
// not parse, and a document that is neither object nor array, give an empty tree.
JsonTree BuildJsonTree(std::string_view jsonText);

// Node texts: a field "N" (object or array) or "N : " + value text, an element "[I]" or "[I] : " +
// value text. Value texts: null "(null)", strings in double quotes with inner double quotes doubled,
// "True"/"False", numbers as the JSON library writes them.

// The next node whose text contains subText (ignoring case) after selected in tree order, else from
// the first node up to it, else selected itself when it matches; nullopt when none matches.
// No selection starts at the first node.
std::optional<int> FindJsonNode(const JsonTree& tree, std::optional<int> selected, std::string_view subText);

// The compact text of a JSON document; nullopt when it does not parse (the text is then kept).
std::optional<std::string> FormatJson(std::string_view jsonText);

// The sample document of "Insert test data", one line each.
std::vector<std::string> JsonSampleLines();

}  // namespace cv
