// Filter criteria: the LIKE matcher, evaluation over the grid engine, the JSON form and filter files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "GridFixture.h"
#include "cv/FilterCriteria.h"
#include "vxtest/TempDir.h"

namespace {

using namespace cv;
using cv::test::RequestFields;
using cv::test::StoreScope;

// '%' matches any run of characters, including none, and '_' exactly one; a backslash makes the
// next character literal, and the pattern must cover the whole subject.
TEST(LikeMatchTest, Table) {
  struct Row {
    const char* subject;
    const char* pattern;
    bool match;
    const char* why;
  };
  const Row rows[] = {
      {"http://a.test/x.js", "%.js", true, "suffix"},
      {"http://a.test/x.jsx", "%.js", false, "anchored at the end"},
      {"http://a.test/x.js", "http%", true, "prefix"},
      {"xhttp://a", "http%", false, "anchored at the start"},
      {"abc", "a_c", true, "one character"},
      {"abbc", "a_c", false, "exactly one"},
      {"ABC", "abc", true, "letter case ignored"},
      {"\xC9T\xC9", "\xE9t\xE9", true, "Latin-1 letters too"},
      {"100%", "100\\%", true, "escaped percent"},
      {"1000", "100\\%", false, "escaped percent is literal"},
      {"a_b", "a\\_b", true, "escaped underscore"},
      {"axb", "a\\_b", false, "escaped underscore is literal"},
      {"", "%", true, "empty subject"},
      {"", "", true, "both empty"},
      {"x", "", false, "empty pattern"},
      {"abcabd", "%ab%d", true, "leftmost middle segment is not final"},
      {"aXbXc", "a%b%c", true, "middle segments in order"},
      {"acb", "a%b%c", false, "middle segments out of order"},
      {"ab", "a%%b", true, "runs of percent"},
      {"aa", "a%a", true, "prefix and suffix may not overlap"},
      {"a", "a%a", false, "prefix and suffix overlap"},
  };
  // The reason is streamed so that a failing row names itself.
  for (const Row& r : rows) EXPECT_EQ(LikeMatch(r.subject, r.pattern), r.match) << r.why;
}

// Nine '%'-separated segments over 100 KB: trying every split would take far longer than taking
// each segment at its earliest fit.
TEST(LikeMatchTest, LongSubjectsStayLinear) {
  // Patterns that make a backtracking matcher explode, against 100 KB (a faulty matcher hangs here).
  const std::string subject(100 * 1024, 'a');
  // With no 'b' anywhere the result is false; appending one makes the same pattern match.
  EXPECT_FALSE(LikeMatch(subject, "%a%a%a%a%a%a%a%a%b"));
  EXPECT_TRUE(LikeMatch(subject + "b", "%a%a%a%a%a%a%a%a%b"));
  // The subject must start and end with 'a' with at least 50 characters between them, which
  // 102,400 characters satisfy.
  EXPECT_TRUE(LikeMatch(subject, "a%" + std::string(50, '_') + "%a"));
}

// Builds one leaf condition; values holds its operands: two for Between, any number for InList,
// none for IsNotNull.
FilterNode Cond(GridColumn column, FilterOperator op, std::vector<std::string> values) {
  FilterNode n;
  n.column = column;
  n.op = op;
  n.values = std::move(values);
  return n;
}

class FilterEvalTest : public ::testing::Test {
 protected:
  // Three records: rows 0 and 2 are on a.test and only row 2 ends in .css; the SeqNO checks below
  // show each row's number is its index plus one.
  FilterEvalTest() {
    for (const char* url : {"http://a.test/app.js", "http://b.test/index.html", "http://a.test/style.css"})
      engine_.AddRecord(store_.Add({.url = url}));
  }
  // Row indices that FilterAccepts lets through, in ascending order.
  std::vector<int32_t> Passing(const FilterCriteria& c) {
    std::vector<int32_t> out;
    for (int32_t r = 0; r < engine_.RecordCount(); ++r)
      if (FilterAccepts(c, engine_, r)) out.push_back(r);
    return out;
  }
  // store_ is declared first, so engine_ is destroyed before the records it was given.
  StoreScope store_;
  GridEngine engine_;
};

TEST_F(FilterEvalTest, ConditionsAndGroups) {
  FilterCriteria c;
  c.root.children.push_back(Cond(GridColumn::URL, FilterOperator::Like, {"%a.test%"}));
  EXPECT_EQ(Passing(c), (std::vector<int32_t>{0, 2}));
  // ".CSS" still matches "style.css", so letter case is ignored; in the default and-group only row
  // 2 passes both conditions.
  c.root.children.push_back(Cond(GridColumn::URL, FilterOperator::EndsWith, {".CSS"}));
  EXPECT_EQ(Passing(c), (std::vector<int32_t>{2}));
  // As an or-group, rows matching either condition pass: 0 and 2.
  c.root.orGroup = true;
  EXPECT_EQ(Passing(c), (std::vector<int32_t>{0, 2}));
  // negate inverts the group's result, leaving only row 1.
  c.root.negate = true;
  EXPECT_EQ(Passing(c), (std::vector<int32_t>{1}));
  // An inactive filter accepts every row regardless of its tree.
  c.active = false;
  EXPECT_EQ(Passing(c), (std::vector<int32_t>{0, 1, 2}));

  FilterCriteria numbers;
  numbers.root.children.push_back(Cond(GridColumn::SeqNO, FilterOperator::Between, {"2", "3"}));
  // Between includes both ends: SeqNO 2 and 3 are rows 1 and 2.
  EXPECT_EQ(Passing(numbers), (std::vector<int32_t>{1, 2}));
  numbers.root.children[0] = Cond(GridColumn::SeqNO, FilterOperator::InList, {"1", "3"});
  EXPECT_EQ(Passing(numbers), (std::vector<int32_t>{0, 2}));
  // The display text uses the column caption "NO." and quotes each value.
  EXPECT_EQ(FilterDisplayText(numbers), "[NO.] In ('1', '3')");
}

// A nested or-group and a Latin-1 value must survive FilterToJson followed by FilterFromJson
// unchanged.
TEST(FilterJsonTest, RoundTripAndText) {
  FilterCriteria c;
  c.root.children.push_back(Cond(GridColumn::URL, FilterOperator::Like, {"%caf\xE9%"}));
  FilterNode inner = FilterCriteria::Group(/*orGroup=*/true);
  inner.children.push_back(Cond(GridColumn::Verb, FilterOperator::Equal, {"POST"}));
  inner.children.push_back(Cond(GridColumn::Cookie, FilterOperator::IsNotNull, {}));
  c.root.children.push_back(inner);
  const std::string json = FilterToJson(c);
  // The document starts with the format and version keys, then active, then the root group's
  // "bool".
  EXPECT_TRUE(json.starts_with(R"({"format":"ombrix-grid-filter","version":1,"active":true,"root":{"bool":"and")"))
      << json;
  EXPECT_EQ(FilterFromJson(json), c);
  // Nested groups appear in parentheses, and the Verb column is shown as Method.
  EXPECT_EQ(FilterDisplayText(c), "[URL] Like '%caf\xE9%' And ([Method] = 'POST' Or [Cookie] Is Not Null)");
}

TEST(FilterJsonTest, MalformedDocumentsAreRefused) {
  // One hundred nested groups, which must be refused as too deep.
  std::string deep = R"({"format":"ombrix-grid-filter","version":1,"root":)";
  for (int i = 0; i < 100; ++i) deep += R"({"bool":"and","items":[)";
  for (int i = 0; i < 100; ++i) deep += "]}";
  deep += "}";
  const std::string head = R"({"format":"ombrix-grid-filter","version":1,"root":{"bool":"and","items":[)";
  // A root group holding n conditions: n + 1 nodes.
  const auto conditions = [&](size_t n) {
    std::string text = head;
    for (size_t i = 0; i < n; ++i)
      text += std::string(i ? "," : "") + R"({"column":"RequestURLColumn","op":"isNotNull","values":[]})";
    return text + "]}}";
  };
  // The root group counts as a node, so kMaxFilterNodes - 1 conditions is the largest document
  // accepted; one more is refused below.
  EXPECT_EQ(FilterFromJson(conditions(kMaxFilterNodes - 1)).root.children.size(), kMaxFilterNodes - 1)
      << "the cap itself is allowed";
  EXPECT_EQ(FilterFromJson(head + R"({"column":"RequestURLColumn","op":"equal","values":["\u00ff"]}]}})").root.children[0].values,
            std::vector<std::string>{"\xFF"})
      << "U+00FF is the last character a value may hold";
  // Each row must be refused for its own reason: a document refused early (say, for naming the
  // column by its caption instead of its key) never reaches the check the row is about.
  struct Row {
    std::string text;
    const char* reason;  // part of the message the refusal must carry
  };
  const Row rows[] = {
      {"{not json", "Invalid filter"},
      {deep, "nest too deeply"},
      {head + R"({"column":"Nope","op":"equal","values":["x"]}]}})", "unknown column \"Nope\""},
      {head + R"({"column":"RequestURLColumn","op":"matches","values":["x"]}]}})", "unknown operator \"matches\""},
      {head + R"({"column":"RequestURLColumn","op":"between","values":["x"]}]}})", "takes 2 value(s)"},
      {head + R"({"column":"RequestURLColumn","op":"equal","values":[1]}]}})", "a value is not a text"},
      {conditions(kMaxFilterNodes), "too many conditions"},
      {head + R"({"column":"RequestURLColumn","op":"equal","values":["\u0100"]}]}})", "outside ISO-8859-1"},
      {head + "{\"column\":\"RequestURLColumn\",\"op\":\"equal\",\"values\":[\"a\xC4\x80\"]}]}}", "outside ISO-8859-1"},
      {R"({"format":"other","version":1,"root":{"bool":"and","items":[]}})", "not a filter document"},
      {R"({"format":"ombrix-grid-filter","version":2,"root":{"bool":"and","items":[]}})", "unknown version"},
      {std::string(kMaxFilterFileSize + 1, ' '), "too large"},
  };
  for (const Row& r : rows) {
    // An EFilterFile whose message lacks the reason fails the row; an exception of any other type
    // escapes the test.
    try {
      (void)FilterFromJson(r.text);
      ADD_FAILURE() << "accepted; expected: " << r.reason;
    } catch (const EFilterFile& e) {
      EXPECT_NE(e.Message().find(r.reason), std::string::npos) << e.Message() << "\nexpected: " << r.reason;
    }
  }
}

TEST(FilterFilesTest, ListSaveLoadAndMissing) {
  vxtest::TempDir dir;
  // A missing directory lists as empty rather than throwing.
  EXPECT_TRUE(ListFilterFiles(dir.File("absent")).empty());
  FilterCriteria c;
  c.root.children.push_back(Cond(GridColumn::HttpResult, FilterOperator::GreaterEqual, {"400"}));
  SaveFilterFile(FilterFilePath(dir.Path(), "Errors"), c);
  SaveFilterFile(FilterFilePath(dir.Path(), "beta"), FilterCriteria{});
  std::ofstream(dir.File("  .flt")) << "{}";    // blank name: not listed
  std::ofstream(dir.File("notes.txt")) << "x";  // other extension
  // Names are listed without ".flt" and ordered ignoring case, so "beta" comes before "Errors".
  EXPECT_EQ(ListFilterFiles(dir.Path()), (std::vector<std::string>{"beta", "Errors"}));
  // Saved filter files are readable and writable by their owner only.
  EXPECT_EQ(std::filesystem::status(dir.File("Errors.flt")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(LoadFilterFile(FilterFilePath(dir.Path(), "Errors")), c);
  try {
    (void)LoadFilterFile(dir.File("gone.flt"));
    FAIL();
  } catch (const EFilterFile& e) {
    // The message quotes the full path as given.
    EXPECT_EQ(e.Message(), "Filter file \"" + dir.File("gone.flt") + "\" not found");
  }
}

}  // namespace
