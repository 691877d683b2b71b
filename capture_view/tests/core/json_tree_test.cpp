/*
 * Checks three functions. BuildJsonTree flattens a JSON object or array into indexed nodes
 * carrying parent, children, row, depth, text and image. FindJsonNode searches node texts from the
 * selection onward and wraps around. FormatJson rewrites JSON compactly, or returns nullopt for
 * text it cannot parse.
 */
#include <gtest/gtest.h>

#include "cv/JsonTree.h"

namespace cv {
namespace {

std::vector<std::string> Outline(const JsonTree& t) {
  std::vector<std::string> lines;
  for (const auto& n : t.nodes)
    lines.push_back(std::string(2 * n.depth, ' ') + n.text + " #" + std::to_string(static_cast<int>(n.image)));
  return lines;
}

// Image 0 marks objects, 2 marks arrays and 1 marks scalars. Scalar nodes read "name : value",
// array elements are named by index, booleans print as True and False, and null prints as (null).
TEST(JsonTree, NodesTextsImagesAndOrder) {
  const JsonTree t = BuildJsonTree(R"({"z": {"a": [1, {"b": null}]}, "c": true, "s": "x\"y", "f": 1.5, "e": []})");
  EXPECT_EQ(Outline(t), (std::vector<std::string>{
                            "z #0", "  a #2", "    [0] : 1 #1", "    [1] #0", "      b : (null) #1", "c : True #1",
                            "s : \"x\"\"y\" #1",  // inner quote doubled
                            "f : 1.5 #1",
                            "e #2",  // fields keep document order, not sorted
                        }));
  // roots holds the indices of the top-level fields. Node 3, the "[1]" element, is row 1 under
  // node 1.
  EXPECT_EQ(t.roots, (std::vector<int>{0, 5, 6, 7, 8}));
  EXPECT_EQ(t.nodes[3].parent, 1);
  EXPECT_EQ(t.nodes[3].row, 1);
  EXPECT_EQ(t.nodes[1].children, (std::vector<int>{2, 3}));
  EXPECT_EQ(Outline(BuildJsonTree(R"([false, "a"])")), (std::vector<std::string>{"[0] : False #1", "[1] : \"a\" #1"}));
}

TEST(JsonTree, NotJsonOrAScalarGivesAnEmptyTree) {
  for (const char* text : {"", "{", "not json", "{\"a\":1,}", "42", "\"s\"", "{} {}"})
    EXPECT_TRUE(BuildJsonTree(text).nodes.empty()) << text;
}

// The outermost array supplies the roots rather than a node, so 100000 bracket pairs give 99999
// nodes, the deepest at depth 99998. FormatJson hands the same text back.
TEST(JsonTree, DeepNestingNeedsNoRecursion) {
  const int depth = 100000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  const JsonTree t = BuildJsonTree(text);
  ASSERT_EQ(t.nodes.size(), static_cast<std::size_t>(depth - 1));
  EXPECT_EQ(t.nodes.back().depth, depth - 2);
  EXPECT_EQ(FormatJson(text), text);
}

// Matching ignores case and finds the text anywhere in a node's text. It starts after the
// selection and comes back to the selection itself last.
TEST(JsonTree, FindNodeCyclesWrapsAndKeepsSelectionOnMiss) {
  const JsonTree t = BuildJsonTree(R"({"Name": 1, "x": {"name": 2}, "y": 3, "NAME2": 4})");
  // nodes: 0 Name : 1, 1 x, 2 name : 2, 3 y : 3, 4 NAME2 : 4
  EXPECT_EQ(FindJsonNode(t, std::nullopt, "name"), 0);  // no selection: from the first node on
  EXPECT_EQ(FindJsonNode(t, 0, "name"), 2);
  EXPECT_EQ(FindJsonNode(t, 2, "name"), 4);
  EXPECT_EQ(FindJsonNode(t, 4, "name"), 0);   // wraps
  EXPECT_EQ(FindJsonNode(t, 3, "y : 3"), 3);  // only the selection itself
  EXPECT_EQ(FindJsonNode(t, 1, "nothing"), std::nullopt);
  EXPECT_EQ(FindJsonNode(JsonTree{}, std::nullopt, "a"), std::nullopt);
}

TEST(JsonTree, FormatIsCompactAndKeepsUnparsableText) {
  EXPECT_EQ(FormatJson("{ \"b\" : [ 1 , 2.5 ] ,\n \"a\" : \"x\\u00e9\" }"), "{\"b\":[1,2.5],\"a\":\"x\xc3\xa9\"}");
  EXPECT_EQ(FormatJson("{\"a\": }"), std::nullopt);
  std::string sample;
  for (const auto& l : JsonSampleLines()) sample += l + "\n";
  const auto formatted = FormatJson(sample);
  ASSERT_TRUE(formatted);
  EXPECT_EQ(formatted->substr(0, 21), "{\"Image\":{\"Width\":800");
}

}  // namespace
}  // namespace cv
