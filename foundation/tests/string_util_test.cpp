/*
 * Checks the string helpers against tables of inputs and exact outputs: quote removal,
 * case-insensitive comparison, path tests and joins, name/value splitting, CSV fields and their
 * error positions, Base64, joining arrays and iterators, splitting, and conversion of variants to
 * integers. Most failures go through BaseErrorOf, which turns a thrown Exception into its message
 * text, so the whole message, class prefix included, is compared as a string. Each table loop
 * streams the row's input into the failure message, so a failing row names itself.
 */
#include "vx/StringUtil.h"

#include "vx/StringList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vx {
namespace {

using Strings = std::vector<std::string>;

// The message of the base exception raised by f ("<no error>" when none; the class name in front
// when it is of another class).
std::string BaseErrorOf(const std::function<void()>& f) {
  // Class descriptors are compared by address, not by name, to decide whether a prefix is added. A
  // throw that is not an Exception is not caught here and fails the calling test.
  try {
    f();
  } catch (const Exception& e) {
    if (&e.Class() != &Exception::StaticClass()) return std::string(e.ClassName()) + ": " + e.what();
    return e.what();
  }
  return "<no error>";
}

TEST(UnquoteStr, Table) {
  // Only a string that starts and ends with the quote character loses its outer pair, and doubled
  // quotes inside collapse to one, so "''''" gives "'". A lone quote, a missing closing quote, a
  // quote in the middle or a different quote character leaves the input unchanged.
  struct Case {
    const char* in;
    char quote;
    const char* out;
  } cases[] = {
      {"'it''s'", '\'', "it's"}, {"'", '\'', "'"},       {"''", '\'', ""},        {"'a''", '\'', "a'"},
      {"abc", '\'', "abc"},      {"'abc", '\'', "'abc"}, {"x'y", '\'', "x'y"},    {"\"q\"", '"', "q"},
      {"'q'", '"', "'q'"},       {"''''", '\'', "'"},    {"", '\'', ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnquoteStr(c.in, c.quote), c.out) << c.in;
  // "'a'b'" is quoted at both ends but holds a single quote inside that is not doubled, and
  // UnquoteStr refuses it with the message below.
  EXPECT_EQ(BaseErrorOf([] { UnquoteStr("'a'b'", '\''); }),
            "QVStringUtil.UnquoteStr: parameter \"s\" contains a single quote character (')");
}

TEST(TextRoutines, CaseAndEnds) {
  EXPECT_TRUE(TextEqual("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(TextEqual("\xC9", "\xE9"));  // ASCII letters only
  EXPECT_FALSE(TextEqual("a", "ab"));
  // EndsWith is case-sensitive, an empty suffix matches, and a suffix longer than the text does
  // not.
  EXPECT_TRUE(EndsWith("abc", "bc"));
  EXPECT_FALSE(EndsWith("abc", "BC"));
  EXPECT_FALSE(EndsWith("c", "abc"));
  EXPECT_TRUE(EndsWith("abc", ""));
  EXPECT_TRUE(StartsWithText("Content-Type: x", "content-type"));
  // Unlike TextEqual, StartsWithText matches 0xC9 against 0xE9 here, so its case folding covers
  // these Latin-1 letters as well as ASCII.
  EXPECT_TRUE(StartsWithText("\xC9t\xE9", "\xE9T"));
  EXPECT_FALSE(StartsWithText("ab", "abc"));
  EXPECT_TRUE(StartsWithText("x", ""));
  // IsAnsiCompatible holds when every UTF-16 unit is at most 0xFF; U+0100 is the first value that
  // fails, and empty text passes.
  EXPECT_TRUE(IsAnsiCompatible(u"abc\u00FF"));
  EXPECT_FALSE(IsAnsiCompatible(u"a\u0100"));
  EXPECT_TRUE(IsAnsiCompatible(u""));
}

TEST(Paths, Table) {
  // PathIsRelative ignores surrounding blanks and then treats a leading '/', a leading '\\' or a
  // drive letter with a colon as absolute; anything else counts as relative.
  struct Relative {
    const char* path;
    bool relative;
  } relatives[] = {{"dir/file", true}, {"  rel  ", true},  {"/home/x", false},
                   {"  /abs", false},  {"\\share", false}, {"C:\\x", false}};
  for (const Relative& r : relatives) EXPECT_EQ(PathIsRelative(r.path), r.relative) << r.path;
  // Text that is empty after blanks and tabs are trimmed is refused rather than called relative.
  for (const char* blank : {"", "  \t"})
    EXPECT_EQ(BaseErrorOf([&] { PathIsRelative(blank); }),
              "QVStringUtil.PathIsRelative: the empty string is not a valid path");

  // As these rows show, the separator JoinPath inserts follows the parts: a backslash in the
  // second part gives '\\' ('a/b' + 'c\\d'), otherwise a '/' in the first part gives '/' ('a/b' +
  // 'c'), otherwise '\\' ('dir' + 'file'). A separator already at the join is not doubled, and an
  // empty part yields the other part unchanged.
  struct Join {
    const char *first, *second, *joined;
  } joins[] = {
      {"C:\\dir\\", "file", "C:\\dir\\file"}, {"a/b", "c", "a/b/c"},         {"", "x", "x"},
      {"dir", "\\x", "dir\\x"},               {"x", "", "x"},                {"a/", "b", "a/b"},
      {"/", "x", "/x"},                       {"/home/u", "/x", "/home/u/x"}, {"dir", "file", "dir\\file"},
      {"a/b", "c\\d", "a/b\\c\\d"},
  };
  for (const Join& j : joins) EXPECT_EQ(JoinPath(j.first, j.second), j.joined) << j.first << " + " << j.second;

  // The name is whatever follows the last '/', '\\' or drive colon. The base name drops only the
  // last extension ('b.tar.gz' gives 'b.tar') and ignores dots in directories. A leading dot
  // counts as an extension, so '.bashrc' has an empty base name.
  struct Name {
    const char *path, *name, *base;
  } names[] = {{"C:\\dir\\file.txt", "file.txt", "file"},
               {"/a/b.tar.gz", "b.tar.gz", "b.tar"},
               {"c:x", "x", "x"},
               {"/a.b/c", "c", "c"},
               {"name", "name", "name"},
               {"dir/", "", ""},
               {".bashrc", ".bashrc", ""}};
  for (const Name& n : names) {
    EXPECT_EQ(ExtractNameFromPath(n.path), n.name) << n.path;
    EXPECT_EQ(ExtractBaseName(n.path), n.base) << n.path;
  }
}

TEST(GetNameAndValue, Table) {
  // The split happens at the first separator, so later separators stay in the value ('a=b=c' gives
  // 'b=c'). A separator may be several characters long, and an empty value is allowed.
  struct Case {
    const char *s, *sep, *name, *value;
  } cases[] = {{"a=b", "=", "a", "b"}, {"a=b=c", "=", "a", "b=c"}, {"a: b", ": ", "a", "b"}, {"a=", "=", "a", ""}};
  for (const Case& c : cases) {
    NameAndValue nv = GetNameAndValue(c.s, c.sep);
    EXPECT_EQ(nv.Name, c.name);
    EXPECT_EQ(nv.Value, c.value);
  }
  // An empty name gets the same 'not found' message as a missing separator.
  EXPECT_EQ(BaseErrorOf([] { GetNameAndValue("=v", "="); }),
            "QVStringUtil.GetNameAndValue: separator '=' not found in name/value pair '=v'");
  EXPECT_EQ(BaseErrorOf([] { GetNameAndValue("av", "="); }),
            "QVStringUtil.GetNameAndValue: separator '=' not found in name/value pair 'av'");
  EXPECT_EQ(BaseErrorOf([] { GetNameAndValue("a=b", ""); }),
            "QVStringUtil.GetNameAndValue: parameter \"Separator\" is blank");
}

TEST(ParseCSV, Fields) {
  // A trailing delimiter adds an empty last field, while an empty line gives no fields. When space
  // characters are given, blanks around a field are dropped, and blanks between two fields also
  // separate them ('  a  b  '). A quote at the start of a field groups any delimiters inside it,
  // and a doubled quote stands for one. A quote later in a field keeps its quote characters but
  // still protects the delimiter. Each quote character is closed only by itself.
  struct Case {
    const char *delimiters, *spaces, *quotes, *line;
    Strings fields;
  } cases[] = {
      {"&", "", "", "a=1&b=2&", {"a=1", "b=2", ""}},
      {"&", "", "", "&x", {"", "x"}},
      {"&", "", "", "", {}},
      {",", "", "", "a,,b", {"a", "", "b"}},
      {",", " ", "\"", "a, b ,c", {"a", "b", "c"}},
      {",", " ", "\"", "  a  b  ", {"a", "b"}},
      {",", " ", "\"", "a, ,b", {"a", "", "b"}},
      {",", " ", "\"", "a ,", {"a", ""}},
      {",", " ", "", " ", {""}},
      {",", "", "\"", "\"x,y\",z", {"x,y", "z"}},
      {",", "", "\"", "\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {",", "", "\"", "ab\"c,d\",e", {"ab\"c,d\"", "e"}},
      {",", " ", "\"'", "'a\"b' \"c'd\"", {"a\"b", "c'd"}},
      {",", " ", "\"", "\"a\" ,b", {"a", "b"}},
      {",", "", "\"", "\"a\",,b", {"a", "", "b"}},
      {",", "", "\"", "\"a\",", {"a"}},  // a quoted field takes its delimiter with it
      {",", "", "\"", "\"\"", {""}},
      {";", "", "", "a;\"b;c\"", {"a", "\"b", "c\""}},  // no quote characters given
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseCSV(c.line, c.delimiters, c.spaces, c.quotes), c.fields) << "[" << c.line << "]";
}

TEST(ParseCSV, ErrorsCarryLineAndPosition) {
  // Positions are one-based. In 'a, "b"""c' the quoted field ends at character 8, and 'c' at 9 is
  // where a delimiter was expected. An unterminated value points one past the last character, so a
  // 4-character line gives 5. A character that belongs to two of the sets is refused before
  // parsing starts, with position 0.
  struct Case {
    const char *delimiters, *spaces, *quotes, *line, *message;
    int32_t position;
  } cases[] = {
      {",", "", "\"", "\"abc", "Unterminated quoted value", 5},
      {",", "", "\"", "\"a\",\"b", "Unterminated quoted value", 7},
      {",", "", "\"", "\"ab\"x,y", "Missing delimiter", 5},
      {",", " ", "\"", "a, \"b\"\"\"c", "Missing delimiter", 9},
      {",", ",", "", "a", "Ambiguous operator", 0},
      {",", "", ",", "a", "Ambiguous operator", 0},
      {"", " ", " ", "a", "Ambiguous operator", 0},
  };
  for (const Case& c : cases) {
    try {
      ParseCSV(c.line, c.delimiters, c.spaces, c.quotes);
      ADD_FAILURE() << "no error for [" << c.line << "]";
    } catch (const EParseCSV& e) {
      // The exception carries the message, the whole line being parsed and the position, so
      // callers can report where parsing stopped.
      EXPECT_EQ(e.Message(), c.message) << c.line;
      EXPECT_EQ(e.Line, c.line);
      EXPECT_EQ(e.Position, c.position) << c.line;
    }
  }
  // EParseCSV must be registered under its name and derive directly from the base Exception class.
  const ExceptionClass* cls = FindExceptionClass("EParseCSV");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->Parent, &Exception::StaticClass());
}

TEST(Base64, EncodeAndDecode) {
  // Standard Base64 with '=' padding. The 3-byte case of 0x00, 0xFF and 0xFE reaches the '/' and
  // '+' digits.
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"a", "YQ=="},
               {"ab", "YWI="},
               {"abc", "YWJj"},
               {std::string("\x00\xff\xfe", 3), "AP/+"},
               {"Hello, World!", "SGVsbG8sIFdvcmxkIQ=="}};
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
  std::string all;
  // Every one of the 256 byte values must survive a round trip.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  // "=" counts as 0 wherever it stands.
  EXPECT_EQ(Base64Decode("YW=j"), "a`#");
  // In 'YW=j', the characters Y, W, = and j count as 24, 22, 0 and 35, and their 24 bits are the
  // bytes 0x61, 0x60 and 0x23. Here each 'YQ==' group gives 'a' and two zero bytes, but only the
  // padding at the very end shortens the output, so 6 bytes become 4.
  EXPECT_EQ(Base64Decode("YQ==YQ=="), std::string("a\0\0a", 4));

  const std::string lengthError =
      "QVStringUtil.Base64Decode: parameter \"Value\" has an invalid length (not a multiple of 4)";
  const std::string invalid = "QVStringUtil.Base64Decode: parameter \"Value\" is invalid";
  // The length is checked on the raw text first, so a trailing newline makes 5 characters and a
  // length error. Characters outside the alphabet, including blanks and line breaks, give the
  // generic invalid message.
  for (const char* bad : {"YWI", "YWI=\n", "Y"}) EXPECT_EQ(BaseErrorOf([&] { Base64Decode(bad); }), lengthError) << bad;
  for (const char* bad : {"YW*=", "YW I", "YWJj\r\nYQ"})
    EXPECT_EQ(BaseErrorOf([&] { Base64Decode(bad); }), invalid) << bad;
}

// An iterator over a list of values, standing on its first one.
class ListIterator : public TInterfacedObject, public virtual IIterator {
 public:
  explicit ListIterator(std::vector<Variant> items) : items_(std::move(items)) {}
  // The position starts on the first item and only moves forward. Eof turns true once the position
  // passes the last item, and Value reads the item under the position.
  bool Eof() override { return pos_ >= items_.size(); }
  void Next() override { ++pos_; }
  Variant Value() override { return items_[pos_]; }
  // The object serves as its own iterator, so a join continues from wherever Next has left it.
  Ref<IIterator> GetIterator() override { return Ref<IIterator>(this); }

 private:
  std::vector<Variant> items_;
  size_t pos_ = 0;
};

TEST(Join, StringArraysAndIterators) {
  // The boolean skips empty items. The quoting arguments are a prefix, a suffix and a replacement
  // for each suffix character inside an item: 'x"y' becomes '"x""y"', and each ']' in 'a]]b'
  // becomes '\\]'.
  const Strings items = {"a", "", "b"};
  EXPECT_EQ(JoinStringArray(items, ",", false), "a,,b");
  EXPECT_EQ(JoinStringArray(items, ",", true), "a,b");
  EXPECT_EQ(JoinStringArray(Strings{"", "a"}, ",", false), ",a");
  // With every item empty and skipping on, the result is empty rather than a lone delimiter.
  EXPECT_EQ(JoinStringArray(Strings{"", ""}, ",", true), "");
  EXPECT_EQ(JoinStringArray(Strings{}, ",", false), "");
  EXPECT_EQ(JoinStringArray(Strings{"x\"y", "z"}, ", ", false, "\"", "\"", "\"\""), "\"x\"\"y\", \"z\"");
  EXPECT_EQ(JoinStringArray(Strings{"x'y"}, ",", false, "'", "'", "'"), "'x'y'");
  EXPECT_EQ(JoinStringArray(Strings{"a]]b"}, ",", false, "[", "]", "\\]"), "[a\\]\\]b]");

  // A fresh iterator is made for each call because JoinIterator consumes the one it is given, as
  // the Eof check below shows.
  auto list = [] { return Ref<IIterator>(new ListIterator({int32_t(1), "a", "", 2.5})); };
  EXPECT_EQ(JoinIterator(list().get(), ";", false), "1;a;;2.5");
  // Skipping drops the empty string item, and the prefix and suffix wrap each item that is kept.
  EXPECT_EQ(JoinIterator(list().get(), ";", true, "<", ">"), "<1>;<a>;<2.5>");
  Ref<IIterator> advanced = list();
  advanced->Next();
  EXPECT_EQ(JoinIterator(advanced.get(), ";", false), "a;;2.5");  // the remaining items only
  EXPECT_TRUE(advanced->Eof());
  // The filter sees the original value, while the empty check sees the transformed one. In the
  // last call the empty item becomes '!' and is kept although skipping is on. A null filter keeps
  // every item.
  auto numbersOnly = [](const Variant& v) { return !v.IsString(); };
  auto shout = [](const Variant& v) { return Variant(VarToAnsi(v) + "!"); };
  EXPECT_EQ(JoinIterator(list().get(), numbersOnly, shout, ",", false), "1!,2.5!");
  EXPECT_EQ(JoinIterator(list().get(), nullptr, shout, ",", true), "1!,a!,!,2.5!");
  EXPECT_EQ(BaseErrorOf([] { JoinIterator(nullptr, ",", false); }),
            "QVStringUtil.JoinIterator: parameter \"Iterator\" is nil");
}

TEST(SplitString, Table) {
  // Empty text gives one empty piece, or none when skipping. An empty delimiter leaves the text
  // whole, and a delimiter of several characters must match in full ('; ' does not split at
  // 'b;c'). Ignoring case folds 'AND' with 'and', and 0xC9 with 0xE9.
  struct Case {
    const char *delimiter, *text;
    bool skipEmpty, ignoreCase;
    Strings pieces;
  } cases[] = {
      {";", ";a;;b;", false, false, {"a", "b", ""}},
      {";", ";a;;b;", true, false, {"a", "b"}},
      {";", "a", true, false, {"a"}},
      {";", "", false, false, {""}},
      {";", "", true, false, {}},
      {"", "abc", false, false, {"abc"}},
      {"; ", "a; b;c", false, false, {"a", "b;c"}},
      {"AND", "xandyAndz", false, true, {"x", "y", "z"}},
      {"AND", "xandyAndz", false, false, {"xandyAndz"}},
      {"\xC9", "a\xE9" "b", false, true, {"a", "b"}},
      {" ", "GET  /x HTTP/1.1", true, false, {"GET", "/x", "HTTP/1.1"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitString(c.delimiter, c.text, c.skipEmpty, c.ignoreCase), c.pieces) << "[" << c.text << "]";
}

TEST(StringListForms, ParseCSVAppendsAndSplitStringReplaces) {
  // ParseCSV into a list appends after the existing items and reports the whole line as one
  // change. SplitString into a list replaces the contents.
  Ref<IStringList> l = NewStringList();
  l->Add("kept");
  int changes = 0;
  l->SetOnChange([&](TStringList&) { ++changes; });
  ParseCSV("a=1&b=2&", l.get(), "&");
  EXPECT_EQ(l->ToArray(), (Strings{"kept", "a=1", "b=2", ""}));
  EXPECT_EQ(changes, 1);  // one batch
  EXPECT_THROW(ParseCSV("\"open", l.get(), ",", "", "\""), EParseCSV);
  EXPECT_EQ(l->GetCount(), 4);  // nothing added from a line that fails
  EXPECT_EQ(BaseErrorOf([] { ParseCSV("x", nullptr, ","); }), "QVStringUtil.ParseCSV: parameter \"ls\" is nil");

  SplitString(";", ";a;;B;", l.get(), false, false);
  EXPECT_EQ(l->ToArray(), (Strings{"a", "B", ""}));
  // Skipping and case folding work as in the vector form, so 'x' and 'X' both split.
  SplitString("X", "1x2X3", l.get(), true, true);
  EXPECT_EQ(l->ToArray(), (Strings{"1", "2", "3"}));
  EXPECT_EQ(BaseErrorOf([] { SplitString(";", "a", nullptr, true, false); }),
            "QVStringUtil.SplitString: parameter \"List\" is nil");
}

TEST(JoinStrings, TrimsOnlyTheFirst) {
  // The first item is trimmed in both modes. With the flag set, later blank items are dropped and
  // the other items keep their blanks. A blank first item still leaves an empty slot before the
  // delimiter (',x').
  const Strings parts = {"  a  ", " b ", "   ", "c"};
  EXPECT_EQ(JoinStrings(",", parts, false), "a, b ,   ,c");
  EXPECT_EQ(JoinStrings(",", parts, true), "a, b ,c");
  EXPECT_EQ(JoinStrings(",", Strings{"   ", "x"}, true), ",x");
  EXPECT_EQ(JoinStrings(",", Strings{}, true), "");
}

TEST(VariantToInt, Table) {
  // Unassigned, Null and empty strings of either width convert to 0, and true converts to -1. A
  // value outside the 32-bit range, such as 5000000000, or text that is not a number raises
  // EConvertError.
  EXPECT_EQ(VariantToInt(Variant()), 0);
  EXPECT_EQ(VariantToInt(Variant::Null()), 0);
  EXPECT_EQ(VariantToInt(""), 0);
  EXPECT_EQ(VariantToInt(u""), 0);
  EXPECT_EQ(VariantToInt("42"), 42);
  EXPECT_EQ(VariantToInt(int64_t(-7)), -7);
  EXPECT_EQ(VariantToInt(true), -1);
  EXPECT_THROW(VariantToInt("x"), EConvertError);
  EXPECT_THROW(VariantToInt(int64_t(5000000000)), EConvertError);
}

}  // namespace
}  // namespace vx
