/*
 * Turns JSON text into a flat tree of display nodes, searches those nodes, and rewrites JSON
 * compactly. Both walks use an explicit stack of frames instead of recursion. Parsing never
 * throws: malformed text gives an empty tree or no text. Nodes are stored in pre-order, and each
 * records its parent index, depth, row among its siblings, label and image.
 */
#include "cv/JsonTree.h"

#include <nlohmann/json.hpp>

#include "vx/CaseFold.h"
#include "vx/Strings.h"

namespace cv {
namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> Parse(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// null shows as "(null)", booleans as True or False, and strings quoted with inner quotes doubled
// (a"b gives "a""b"). Numbers appear in the library's form.
std::string ValueText(const Json& v) {
  if (v.is_null()) return "(null)";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) {
    std::string out = "\"";
    for (char c : v.get_ref<const std::string&>()) {
      out.push_back(c);
      if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
  }
  return v.dump();
}

}  // namespace

// A scalar document yields an empty tree, and the document's members become roots. For {"a":[1]},
// node 0 is "a" (Array, depth 0, parent -1) and node 1 is "[0] : 1" (depth 1, parent 0).
JsonTree BuildJsonTree(std::string_view jsonText) {
  JsonTree tree;
  const auto doc = Parse(jsonText);
  if (!doc || !doc->is_structured()) return tree;
  // One frame a container being walked: where it is in its members and the node it shows under.
  struct Frame {
    const Json* value;
    Json::const_iterator it;
    int node;
    int index;
  };
  std::vector<Frame> stack;
  stack.push_back({&*doc, doc->cbegin(), -1, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.value->cend()) {
      stack.pop_back();
      continue;
    }
    const Json& member = f.it.value();
    std::string label = f.value->is_object() ? f.it.key() : "[" + std::to_string(f.index) + "]";
    ++f.it;
    ++f.index;
    JsonNode n;
    n.parent = f.node;
    n.depth = static_cast<int>(stack.size()) - 1;
    if (member.is_object() || member.is_array()) {
      n.text = std::move(label);
      n.image = member.is_object() ? JsonNodeImage::Object : JsonNodeImage::Array;
    } else {
      n.text = label + " : " + ValueText(member);
      n.image = JsonNodeImage::Value;
    }
    const int index = static_cast<int>(tree.nodes.size());
    // siblings may point into tree.nodes, so the index is appended to it before nodes grows and
    // could move it.
    auto& siblings = n.parent < 0 ? tree.roots : tree.nodes[static_cast<std::size_t>(n.parent)].children;
    n.row = static_cast<int>(siblings.size());
    siblings.push_back(index);
    tree.nodes.push_back(std::move(n));
    // f may dangle after this push.
    if (member.is_structured() && !member.empty()) stack.push_back({&member, member.cbegin(), index, 0});
  }
  return tree;
}

// A case-insensitive substring search on the lower-cased UTF-16 labels, starting after selected
// and wrapping around. With five nodes and node 3 selected, it tries 4, 0, 1, 2 and then 3.
std::optional<int> FindJsonNode(const JsonTree& tree, std::optional<int> selected, std::string_view subText) {
  const int count = static_cast<int>(tree.nodes.size());
  if (count == 0) return std::nullopt;
  const std::u16string needle = vx::LowerCaseWide(vx::Utf8ToWide(subText));
  auto matches = [&](int i) {
    return vx::LowerCaseWide(vx::Utf8ToWide(tree.nodes[static_cast<std::size_t>(i)].text)).find(needle) !=
           std::u16string::npos;
  };
  if (!selected || *selected < 0 || *selected >= count) {
    // Nothing selected: the whole tree from its first node on.
    for (int i = 0; i < count; ++i)
      if (matches(i)) return i;
    return std::nullopt;
  }
  for (int i = *selected + 1; i < count; ++i)
    if (matches(i)) return i;
  for (int i = 0; i < *selected; ++i)
    if (matches(i)) return i;
  if (matches(*selected)) return selected;
  return std::nullopt;
}

std::optional<std::string> FormatJson(std::string_view jsonText) {
  const auto doc = Parse(jsonText);
  if (!doc) return std::nullopt;
  // Compact text written without recursion (the library's writer recurses once a level).
  std::string out;
  struct Frame {
    const Json* value;
    Json::const_iterator it;
    bool first;
  };
  std::vector<Frame> stack;
  auto open = [&](const Json& v) {
    if (!v.is_structured()) {
      out += v.dump();
      return;
    }
    out.push_back(v.is_object() ? '{' : '[');
    stack.push_back({&v, v.cbegin(), true});
  };
  open(*doc);
  // An empty container prints as {} or [], because its frame closes on the next pass.
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.value->cend()) {
      out.push_back(f.value->is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (!f.first) out.push_back(',');
    f.first = false;
    if (f.value->is_object()) {
      // Keys are escaped by dumping them as JSON strings.
      out += Json(f.it.key()).dump();
      out.push_back(':');
    }
    const Json& member = f.it.value();
    ++f.it;
    open(member);  // may push: f is not used after this
  }
  return out;
}

// Fixed lines of a sample JSON document, returned as written.
std::vector<std::string> JsonSampleLines() {
  return {
      "{",
      "  \"Image\": {",
      "    \"Width\":  800,",
      "    \"Height\": 600,",
      "    \"Title\":  \"View from 15th Floor\",",
      "    \"Thumbnail\": {",
      "      \"Url\":    \"http://www.example.com/image/481989943\",",
      "      \"Height\": 125,",
      "      \"Width\":  100",
      "    },",
      "    \"IDs\": [116, 943, 234, 38793]",
      "  }",
      "}",
  };
}

}  // namespace cv
