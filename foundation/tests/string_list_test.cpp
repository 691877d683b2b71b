/*
 * Tests the string list against literal expectations: default settings, name and value access,
 * splitting and joining of plain and delimited text, sorted insertion under each duplicates mode,
 * error messages, change events, copies, iterators, streams and files, and the persisted record.
 * Each test builds its own lists through ListOf or NewStringList and reads them back through
 * Lines, so no state is shared between tests. Failures are checked by comparing the exact message
 * text that Raised returns. The record tests compare written bytes against hex built with H, and
 * feed hand-built buffers to the reader.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "StringListImpl.h"
#include "typed_test_util.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"
#include "vx/StringList.h"

namespace vx {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;
using vxtest::Buffer;
using vxtest::H;
using vxtest::Hex;
using vxtest::Raised;

// Builds a fresh list with default settings from literal lines, so every test starts from
// dupIgnore, unsorted and case-insensitive.
Ref<IStringList> ListOf(std::initializer_list<std::string_view> lines) {
  Ref<IStringList> l = NewStringList();
  l->AssignStrings(lines);
  return l;
}

// Snapshot of the lines as a vector, so one EXPECT_EQ checks both content and order.
Strings Lines(const Ref<IStringList>& l) { return l->ToArray(); }

// ---- Settings, names and values -----------------------------------------------------------------

TEST(StringList, Defaults) {
  // Later tests rely on these defaults, for example the '=' separator in NamesAndValues and the
  // ',' and '"' in the delimited text cases.
  auto l = NewStringList();
  EXPECT_EQ(l->GetDuplicates(), dupIgnore);
  EXPECT_FALSE(l->GetSorted());
  EXPECT_FALSE(l->GetCaseSensitive());
  EXPECT_EQ(l->GetNameValueSeparator(), '=');
  EXPECT_EQ(l->GetDelimiter(), ',');
  EXPECT_EQ(l->GetQuoteChar(), '"');
  EXPECT_EQ(l->GetCount(), 0);
}

TEST(StringList, NamesAndValues) {
  // Indices: 0 "a=1", 1 "b", 2 "=x", 3 "Host: example.com", 4 "c==2", 5 "A=dup". A name is the
  // text before the first separator, so "b" and "=x" both have an empty name.
  auto l = ListOf({"a=1", "b", "=x", "Host: example.com", "c==2", "A=dup"});
  EXPECT_EQ(l->GetName(0), "a");
  EXPECT_EQ(l->GetName(1), "");
  EXPECT_EQ(l->GetName(2), "");
  EXPECT_EQ(l->GetValueFromIndex(1), "");  // no separator: the line without its first character
  EXPECT_EQ(l->GetValueFromIndex(3), "ost: example.com");
  // "c==2" splits at the first '=', which leaves "=2" as the value.
  EXPECT_EQ(l->GetValueFromIndex(4), "=2");
  EXPECT_EQ(l->GetValue("A"), "1");  // letter case ignored, first line with the name
  EXPECT_EQ(l->GetValue("c"), "=2");
  EXPECT_EQ(l->GetValue(""), "x");  // only lines holding the separator have a name to find
  // "b" holds no separator and so has no name; the lookup fails and gives an empty value, and
  // IndexOfName gives -1.
  EXPECT_EQ(l->GetValue("b"), "");
  EXPECT_EQ(l->IndexOfName("b"), -1);

  // With case on, "A" no longer matches "a=1"; the first exact match is "A=dup" at index 5.
  // IndexOf follows the same setting for whole lines.
  l->SetCaseSensitive(true);
  EXPECT_EQ(l->GetValue("A"), "dup");
  EXPECT_EQ(l->IndexOf("HOST: example.com"), -1);
  l->SetCaseSensitive(false);
  EXPECT_EQ(l->IndexOf("HOST: example.com"), 3);

  // Header lists: separator ':', values untrimmed.
  l->SetNameValueSeparator(':');
  EXPECT_EQ(l->GetValue("host"), " example.com");

  l->SetValue("HOST", " other");  // replaces the line in place, with the name as given
  EXPECT_EQ(l->Get(3), "HOST: other");
  // An absent name appends a new "name:value" line at the end.
  l->SetValue("New", "v");
  EXPECT_EQ(l->Get(l->GetCount() - 1), "New:v");
  const int32_t count = l->GetCount();
  // An empty value deletes the named line, so the count drops by one.
  l->SetValue("host", "");
  EXPECT_EQ(l->GetCount(), count - 1);
  EXPECT_EQ(l->IndexOfName("host"), -1);
  // An empty value for a name that is absent changes nothing.
  l->SetValue("absent", "");
  EXPECT_EQ(l->GetCount(), count - 1);

  l->SetValueFromIndex(0, "9");  // a=1 has no ':': its name is empty
  EXPECT_EQ(l->Get(0), ":9");
  // A negative index raises a validation error that names the internal method.
  EXPECT_EQ(Raised([&] { l->SetValueFromIndex(-1, "x"); }),
            "EvxValidation: vxStringList.TvxStringList.Internal_SetValueFromIndex: Index is -1");
  // An empty value removes ":9" entirely, so "b" moves up to index 0.
  l->SetValueFromIndex(0, "");
  EXPECT_EQ(l->Get(0), "b");
}

TEST(StringList, AssociationAndVectorViews) {
  auto l = ListOf({"a=1", "b"});
  // The same object seen as an association: names act as keys and values come back as variants.
  auto assoc = Query<IAssociation>(l);
  ASSERT_TRUE(assoc);
  EXPECT_EQ(VarToAnsi(assoc->Get(Variant("A"))), "1");
  // A missing key still gives a variant holding an AnsiString, not a value of another type.
  EXPECT_TRUE(assoc->Get(Variant("zz")).Is<AnsiString>());
  // A wide-string key matches the same as a narrow one.
  EXPECT_TRUE(assoc->HasKey(Variant(u"a")));
  // "b" has no separator and therefore no key.
  EXPECT_FALSE(assoc->HasKey(Variant("b")));
  // Put appends "n=5", with the integer written as text.
  assoc->Put(Variant("n"), Variant(int32_t{5}));
  EXPECT_EQ(l->Get(2), "n=5");
  std::vector<std::string> keys;
  for (const Variant& k : assoc->GetKeys()) keys.push_back(VarToAnsi(k));
  // GetKeys gives one key per line, in order, including the empty name of "b".
  EXPECT_EQ(keys, (Strings{"a", "", "n"}));

  Ref<IVector> v = l;
  EXPECT_EQ(v->GetItem(1).Type(), 0x100);
  // SetItem replaces the whole line with the integer's text.
  v->SetItem(1, Variant(int32_t{7}));
  EXPECT_EQ(l->Get(1), "7");
  Strings seen;
  // The vector items and the string enumerator both walk the lines in order.
  for (const Variant& item : Items(v)) seen.push_back(VarToAnsi(item));
  EXPECT_EQ(seen, Lines(l));
  seen.clear();
  for (const std::string& s : l->GetStringEnumerator()) seen.push_back(s);
  EXPECT_EQ(seen, Lines(l));
  // Clear through the association empties the underlying list.
  assoc->Clear();
  EXPECT_EQ(l->GetCount(), 0);
}

// ---- Text and delimited text --------------------------------------------------------------------

TEST(StringList, TextSplitsAtEveryLineEndAndJoinsWithCrLf) {
  // Each of "\r\n", "\n" and "\r" ends a line, and a final line end adds no empty line. "\n\r"
  // counts as two ends, so it gives an empty line between. In "a\r\r\n" the '\r' ends "a" and the
  // "\r\n" ends an empty line.
  struct Case {
    std::string text;
    Strings lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"\r\n", {""}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\r\n", {"a", ""}},
      {"a\n\n", {"a", ""}},
      {"x\0y\r\n"s, {"x\0y"s}},  // NUL bytes are text
  };
  for (const Case& c : cases) {
    auto l = NewStringListFromText(c.text);
    // Hex prints the input so a failing case shows its control bytes.
    EXPECT_EQ(Lines(l), c.lines) << Hex(c.text);
  }
  // Every line gets a CRLF after it, including the last one; an empty list gives empty text.
  EXPECT_EQ(ListOf({"a", "", "b"})->GetTextStr(), "a\r\n\r\nb\r\n");
  EXPECT_EQ(NewStringList()->GetTextStr(), "");
}

TEST(StringList, DelimitedTextIsWrittenWithQuotesWhereNeeded) {
  // Each case is written and then parsed back. A single empty line is written as "\"\"" so it
  // reads back as one line, while two empty lines become "," and read back as two. Blanks, tabs,
  // the delimiter, quotes and NUL force quoting, and inner quotes are doubled. '=' and ';' need no
  // quotes.
  struct Case {
    Strings lines;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"", ""}, ","},
      {{"a", "b c", "d,e", "say \"hi\"", "tab\tx", ""}, "a,\"b c\",\"d,e\",\"say \"\"hi\"\"\",\"tab\tx\","},
      {{"x=1", "y;z"}, "x=1,y;z"},
      {{"n\0l"s}, "\"n\0l\""s},
  };
  for (const Case& c : cases) {
    auto l = NewStringList();
    l->AssignArray(c.lines);
    EXPECT_EQ(l->GetDelimitedText(), c.text);
    EXPECT_EQ(l->GetCommaText(), c.text);
    auto back = NewStringList();
    // Parsing the written text must give back the exact lines: a round trip.
    back->SetDelimitedText(c.text);
    EXPECT_EQ(Lines(back), c.lines) << c.text;
  }
  // Other settings: the comma text keeps ',' and '"'.
  auto l = ListOf({"a b", "c;d", "e'f"});
  l->SetDelimiter(';');
  l->SetQuoteChar('\'');
  // With ';' and '\'', the blank and ';' lines are quoted and the single quote is doubled.
  EXPECT_EQ(l->GetDelimitedText(), "'a b';'c;d';'e''f'");
  // The comma text quotes only "a b", since ';' and '\'' are ordinary characters there.
  EXPECT_EQ(l->GetCommaText(), "\"a b\",c;d,e'f");
}

TEST(StringList, DelimitedTextIsParsedAtDelimitersAndBlanks) {
  // Spaces and tabs separate items just as the delimiter does, and blanks around a delimiter are
  // absorbed. A delimiter with nothing on one side gives an empty item. Quotes may open mid-item,
  // and a quote that is never closed runs to the end.
  struct Case {
    const char* text;
    Strings lines;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a,b", {"a", "b"}},
      {"  a , b  ", {"a", "b"}},
      {"a b\tc", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a", ""}},
      {"a, ", {"a", ""}},
      {"a, ,b", {"a", "", "b"}},
      {"\"\"", {""}},
      {"\"a,b\" c", {"a,b", "c"}},
      {"\"it\"\"s\"", {"it\"s"}},
      {"x\"y z\"w,v", {"xy zw", "v"}},  // a quoted section inside an item
      {"\"open, to the end", {"open, to the end"}},
  };
  for (const Case& c : cases) {
    auto l = NewStringList();
    l->SetDelimitedText(c.text);
    EXPECT_EQ(Lines(l), c.lines) << c.text;
  }
  // Under these settings ',' is an ordinary character. SetCommaText ignores the settings and uses
  // ',' and '"', so the blank splits "'c d'".
  auto l = NewStringList();
  l->SetDelimiter(';');
  l->SetQuoteChar('\'');
  l->SetDelimitedText("a,b;'c;d' e");
  EXPECT_EQ(Lines(l), (Strings{"a,b", "c;d", "e"}));
  l->SetCommaText("a,b;'c d'");
  EXPECT_EQ(Lines(l), (Strings{"a", "b;'c", "d'"}));
}

// ---- Sorting and duplicates ---------------------------------------------------------------------

TEST(StringList, SortedInsertWithEachDuplicatesMode) {
  // Adding c, a and B to a sorted, case-insensitive list gives a, B, c; the "b" added after them
  // equals "B" under the fold. dupIgnore drops it and returns the existing index 1, dupAccept
  // inserts it after "B" at 2, and dupError raises and leaves the list unchanged.
  struct Case {
    TDuplicates mode;
    Strings lines;
    const char* error;
  } cases[] = {
      {dupIgnore, {"a", "B", "c"}, nullptr},
      {dupAccept, {"a", "B", "b", "c"}, nullptr},  // an equal line goes after the others
      {dupError, {"a", "B", "c"}, "EStringListError: String list does not allow duplicates"},
  };
  for (const Case& c : cases) {
    auto l = NewStringList();
    l->SetDuplicates(c.mode);
    l->SetSorted(true);
    // Sorted is on before the adds, so each line goes straight to its sorted place.
    for (const char* s : {"c", "a", "B"}) l->Add(s);
    if (c.error) {
      EXPECT_EQ(Raised([&] { l->Add("b"); }), c.error);
    } else {
      const int32_t at = l->Add("b");
      EXPECT_EQ(at, c.mode == dupIgnore ? 1 : 2);
    }
    EXPECT_EQ(Lines(l), c.lines);
  }
}

TEST(StringList, FindGivesTheFirstEqualLineOrTheInsertionPlace) {
  auto l = NewStringList();
  l->SetDuplicates(dupAccept);
  l->SetSorted(true);
  // With dupAccept each new "b" goes after the equal lines, so the earlier "B" stays first.
  for (const char* s : {"m", "B", "b", "z", "b", "a"}) l->Add(s);
  EXPECT_EQ(Lines(l), (Strings{"a", "B", "b", "b", "m", "z"}));
  struct Case {
    const char* s;
    bool found;
    std::ptrdiff_t index;
  } cases[] = {{"b", true, 1}, {"A", true, 0}, {"c", false, 4}, {"", false, 0}, {"zz", false, 6}};
  for (const Case& c : cases) {
    const SearchResult r = l->Find(c.s);
    EXPECT_EQ(r.Found, c.found) << c.s;
    EXPECT_EQ(r.Index, c.index) << c.s;
  }
  // IndexOf on a sorted list folds case too, but a miss gives -1 rather than an insertion place.
  EXPECT_EQ(l->IndexOf("M"), 4);
  EXPECT_EQ(l->IndexOf("q"), -1);
}

TEST(StringList, SortingUsesByteOrderAndTheAsciiFold) {
  // Bytes above 127 sort after ASCII and are not folded. Ignoring case folds letters to lower case,
  // so '_' (0x5F) sorts before them; with case it sorts between 'Z' and 'a'.
  auto l = ListOf({"\xE9t\xE9", "b", "_x", "\xC9T\xC9", "A", "a"});
  l->Sort();
  Strings lines = Lines(l);
  EXPECT_EQ(lines[0], "_x");
  // "A" and "a" are equal under the fold, so either order is accepted.
  EXPECT_TRUE(lines[1] + lines[2] == "Aa" || lines[1] + lines[2] == "aA");
  EXPECT_EQ((Strings{lines.begin() + 3, lines.end()}), (Strings{"b", "\xC9T\xC9", "\xE9t\xE9"}));
  l->SetCaseSensitive(true);
  l->Sort();
  // In both orders the non-ASCII lines keep their byte order, 0xC9 before 0xE9, because they are
  // never folded.
  EXPECT_EQ(Lines(l), (Strings{"A", "_x", "a", "b", "\xC9T\xC9", "\xE9t\xE9"}));
  // Turning Sorted on sorts; switching case sensitivity of a sorted list sorts again.
  auto s = ListOf({"b", "C", "a"});
  s->SetCaseSensitive(true);
  // Turning Sorted on with case on puts 'C' (0x43) before the lower-case letters.
  s->SetSorted(true);
  EXPECT_EQ(Lines(s), (Strings{"C", "a", "b"}));
  s->SetCaseSensitive(false);
  EXPECT_EQ(Lines(s), (Strings{"a", "b", "C"}));
}

TEST(StringList, CustomSortAndOperationsRefusedOnSortedLists) {
  struct ByLength : TInterfacedObject, IStringCompare {
    // Orders by length: negative, zero or positive, like a compare function.
    int32_t Compare(const std::string& a, const std::string& b) override {
      return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
    }
  };
  int tag = 0;
  auto l = ListOf({"ccc", "a", "bb"});
  // The object pointer on "ccc" shows that objects follow their lines through a sort.
  l->PutObject(0, &tag);
  auto byLength = MakeRef<ByLength>();
  l->CustomSort(byLength.get());
  EXPECT_EQ(Lines(l), (Strings{"a", "bb", "ccc"}));
  EXPECT_EQ(l->GetObject(2), &tag);  // objects travel with their lines
  // The lambda overload reverses the compare, which gives descending order.
  l->CustomSort([](const std::string& a, const std::string& b) { return b.compare(a); });
  EXPECT_EQ(Lines(l), (Strings{"ccc", "bb", "a"}));

  // Turning sorting on reorders the lines to "a", "bb", "ccc". After that, every operation that
  // places a line at a chosen position raises the same error.
  l->SetSorted(true);
  const Strings sorted = Lines(l);
  const char* refused = "EStringListError: Operation not allowed on sorted list";
  const std::vector<std::function<void()>> ops = {
      [&] { l->Insert(0, "x"); },
      [&] { l->Put(0, "x"); },
      [&] { l->Exchange(0, 2); },
      [&] { l->Move(0, 2); },
      [&] { l->CustomSort(byLength.get()); },
      [&] { l->SetValueFromIndex(0, "v"); },
  };
  for (const auto& op : ops) EXPECT_EQ(Raised(op), refused);
  // After all the refusals the lines are exactly as they were.
  EXPECT_EQ(Lines(l), sorted);
}

TEST(StringList, RefusedMoveOnASortedListKeepsEveryLine) {
  auto l = ListOf({"c", "a", "b"});
  l->SetSorted(true);
  // The refused Move must neither lose nor duplicate a line.
  EXPECT_EQ(Raised([&] { l->Move(2, 0); }), "EStringListError: Operation not allowed on sorted list");
  EXPECT_EQ(Lines(l), (Strings{"a", "b", "c"}));
  // A Move whose source and target are the same is allowed even on a sorted list.
  l->Move(1, 1);  // nothing to move
  // Index 3 is past the end of a three-line list; the message reports the bad index, and the lines
  // stay intact.
  EXPECT_EQ(Raised([&] { l->Move(0, 3); }), "EStringListError: List index out of bounds (3)");
  EXPECT_EQ(Lines(l), (Strings{"a", "b", "c"}));

  int tag = 0;
  auto u = ListOf({"a", "b", "c", "d"});
  u->PutObject(0, &tag);
  // Moving 0 to 2 takes "a" out and reinserts it so it ends at index 2, and its object comes with
  // it.
  u->Move(0, 2);
  EXPECT_EQ(Lines(u), (Strings{"b", "c", "a", "d"}));
  EXPECT_EQ(u->GetObject(2), &tag);
  u->Move(3, 0);
  EXPECT_EQ(Lines(u), (Strings{"d", "b", "c", "a"}));
}

TEST(StringList, SetValueOnASortedListKeepsTheOrder) {
  // Builds the sorted list "a=1", "b=2", "c=3" under the given duplicates mode.
  auto make = [](TDuplicates mode) {
    auto l = NewStringList();
    l->SetDuplicates(mode);
    l->SetSorted(true);
    for (const char* s : {"c=3", "a=1", "b=2"}) l->Add(s);
    return l;
  };
  auto l = make(dupIgnore);
  // The new value keeps "b=9" sorting between a and c.
  l->SetValue("b", "9");
  EXPECT_EQ(Lines(l), (Strings{"a=1", "b=9", "c=3"}));
  l->SetValue("A", "1");  // equal to the line under the fold: replaced where it is
  EXPECT_EQ(Lines(l), (Strings{"A=1", "b=9", "c=3"}));
  l->SetValue("a", "z");  // sorts elsewhere now
  EXPECT_EQ(Lines(l), (Strings{"a=z", "b=9", "c=3"}));
  // "d=0" goes to its sorted place at the end, and the empty value deletes the "b" line.
  l->SetValue("d", "0");
  l->SetValue("b", "");
  EXPECT_EQ(Lines(l), (Strings{"a=z", "c=3", "d=0"}));

  // Two lines of one name: the first takes the value of the second, which is already there.
  auto dup = [&](TDuplicates mode) {
    // Accepts duplicates briefly so a second "b=5" can sit after "b=2", then restores the mode
    // under test.
    auto d = make(mode);
    d->SetDuplicates(dupAccept);
    d->Add("b=5");
    d->SetDuplicates(mode);
    return d;
  };
  auto ignore = dup(dupIgnore);
  // The first b line becomes "b=5", equal to the existing one. dupIgnore keeps only one, dupAccept
  // keeps both, and dupError raises with "b=2" left untouched.
  ignore->SetValue("b", "5");
  EXPECT_EQ(Lines(ignore), (Strings{"a=1", "b=5", "c=3"}));
  auto accept = dup(dupAccept);
  accept->SetValue("b", "5");
  EXPECT_EQ(Lines(accept), (Strings{"a=1", "b=5", "b=5", "c=3"}));
  auto error = dup(dupError);
  EXPECT_EQ(Raised([&] { error->SetValue("b", "5"); }), "EStringListError: String list does not allow duplicates");
  EXPECT_EQ(Lines(error), (Strings{"a=1", "b=2", "b=5", "c=3"}));
}

// ---- Errors, events, copies ---------------------------------------------------------------------

TEST(StringList, ErrorMessages) {
  auto l = ListOf({"a", "b"});
  // A one-element array, smaller than the two-line list, to trigger the CopyTo size check.
  std::string shortArray[1];
  const std::vector<std::pair<std::function<void()>, const char*>> rows = {
      {[&] { l->Get(2); }, "EStringListError: List index out of bounds (2)"},
      {[&] { l->Delete(-1); }, "EStringListError: List index out of bounds (-1)"},
      {[&] { l->Insert(3, "x"); }, "EStringListError: List index out of bounds (3)"},
      {[&] { l->Exchange(0, 5); }, "EStringListError: List index out of bounds (5)"},
      {[&] { l->SetCapacity(1); }, "EStringListError: List capacity out of bounds (1)"},
      {[&] { l->Equals(nullptr); }, "EvxValidation: vxStringList.TvxStringList.Equals: parameter \"Strings\" is nil"},
      {[&] { l->CopyTo(static_cast<IStringList*>(nullptr)); },
       "EvxValidation: vxStringList.TvxStringList.CopyTo: parameter \"Value\" is nil"},
      {[&] { l->CopyTo(std::span<std::string>(shortArray)); },
       "EvxValidation: vxStringList.TvxStringList.CopyTo: string list has more elements than destination array"},
      {[&] { l->LoadFromStream(nullptr); },
       "EvxValidation: vxStringList.TvxStringList.LoadFromStream: parameter \"Stream\" is nil"},
      {[&] { l->SaveToStream(nullptr); },
       "EvxValidation: vxStringList.TvxStringList.SaveToStream: parameter \"Stream\" is nil"},
      {[&] { NewStringList(nullptr); }, "EvxValidation: vxStringList.NewStringList: parameter \"Value\" is nil"},
      {[&] { TStringNameIterator it(nullptr); },
       "EvxValidation: vxStringList.TStringNameIterator.Create: parameter \"List\" is nil"},
      {[&] { TvxStringList w(nullptr, false); },
       "EvxValidation: vxStringList.TvxStringList.Create: parameter \"Strings\" is nil"},
  };
  for (const auto& [f, message] : rows) EXPECT_EQ(Raised(f), message);
  // After every failed call the list still holds its two lines.
  EXPECT_EQ(Lines(l), (Strings{"a", "b"}));
}

TEST(StringList, EventsAroundChangesAndUpdates) {
  auto l = NewStringList();
  std::string log;
  // OnChanging logs "<" and the count before a change, and OnChange logs the count and ">" after
  // it.
  l->SetOnChanging([&](TStringList& sender) { log += "<" + std::to_string(sender.GetCount()); });
  l->SetOnChange([&](TStringList& sender) { log += std::to_string(sender.GetCount()) + ">"; });
  l->Add("a");
  // Replacing one line with three logs "<13".
  l->SetTextStr("x\r\ny\r\nz");
  // The Add and Delete inside the nested update produce a single pair, "<33>", closed at the
  // outermost EndUpdate.
  l->BeginUpdate();
  l->Add("b");
  l->Delete(0);
  l->BeginUpdate();
  l->EndUpdate();
  l->EndUpdate();
  l->EndUpdate();  // unmatched: nothing
  // Clearing three lines logs "<30>".
  l->Clear();
  l->Clear();  // already empty: no change
  EXPECT_EQ(log, "<01><13><33><30>");

  // A failed operation changes nothing and raises no event.
  log.clear();
  // Setup for the failure case: a sorted list that refuses duplicates and holds "k". The log is
  // cleared again so setup events do not count.
  l->SetSorted(true);
  l->SetDuplicates(dupError);
  l->Add("k");
  log.clear();
  // The third line repeats "a", so the whole replacement fails: "k" stays and no event fires.
  EXPECT_EQ(Raised([&] { l->SetTextStr("a\r\nb\r\na"); }), "EStringListError: String list does not allow duplicates");
  EXPECT_EQ(Lines(l), (Strings{"k"}));
  EXPECT_EQ(log, "");
}

TEST(StringList, CopiesAndAssignment) {
  int tag = 0;
  auto src = ListOf({"b=2", "a=1"});
  src->PutObject(1, &tag);
  src->SetNameValueSeparator(':');
  src->SetDelimiter(';');
  src->SetQuoteChar('\'');
  // Every setting is moved off its default so the test can show which ones each way of copying
  // carries.
  src->SetCaseSensitive(true);
  src->SetDuplicates(dupAccept);

  auto copy = NewStringList(src.get());  // lines, objects, separator, quote, delimiter
  EXPECT_EQ(Lines(copy), Lines(src));
  EXPECT_EQ(copy->GetObject(1), &tag);
  EXPECT_EQ(copy->GetNameValueSeparator(), ':');
  EXPECT_EQ(copy->GetDelimiter(), ';');
  EXPECT_EQ(copy->GetQuoteChar(), '\'');
  // Building from a list does not copy case sensitivity or the duplicates mode; both stay at their
  // defaults.
  EXPECT_FALSE(copy->GetCaseSensitive());
  EXPECT_EQ(copy->GetDuplicates(), dupIgnore);
  // Equals compares the lines.
  EXPECT_TRUE(copy->Equals(src.get()));

  auto clone = src->Clone();  // every setting
  EXPECT_TRUE(clone->GetCaseSensitive());
  EXPECT_EQ(clone->GetDuplicates(), dupAccept);
  EXPECT_EQ(clone->GetObject(1), &tag);

  auto sorted = NewStringList();
  sorted->SetSorted(true);
  src->CopyTo(sorted.get());  // added by the destination's own rules
  EXPECT_EQ(Lines(sorted), (Strings{"a=1", "b=2"}));
  // The separator is copied to the destination too.
  EXPECT_EQ(sorted->GetNameValueSeparator(), ':');
  // Assigning a list to itself keeps its lines, while assigning null empties it.
  sorted->AssignList(sorted.get());
  EXPECT_EQ(sorted->GetCount(), 2);
  sorted->AssignList(nullptr);
  EXPECT_EQ(sorted->GetCount(), 0);

  src->AddStrings(src->GetStrings());  // from itself
  // The source's lines are added once, not endlessly.
  EXPECT_EQ(Lines(src), (Strings{"b=2", "a=1", "b=2", "a=1"}));
  // src now has four lines against copy's two.
  EXPECT_FALSE(src->EqualsStrings(copy->GetStrings()));
  auto upper = ListOf({"B=2", "a=1"});
  EXPECT_FALSE(upper->Equals(copy.get()));  // exact comparison

  std::string two[2] = {"x", "y"};
  std::string three[3] = {"x", "y", "keep"};
  // CopyTo fills the array from the start, and slots past the count keep what they held.
  copy->CopyTo(std::span<std::string>(two));
  copy->CopyTo(std::span<std::string>(three));
  EXPECT_EQ(two[1], "a=1");
  EXPECT_EQ(three[2], "keep");

  // A wrapper over a list it does not own leaves it alive.
  TStringList outer;
  outer.Add("o");
  {
    Ref<IStringList> w = MakeRef<TvxStringList>(&outer, false);
    w->Add("p");
    // GetStrings returns the wrapped object itself.
    EXPECT_EQ(&w->GetStrings(), &outer);
  }
  EXPECT_EQ(outer.GetCount(), 2);
}

// ---- Names, values, joining, iterators ----------------------------------------------------------

TEST(StringList, KeepNamesAndValuesSplitAtTheEqualsSign) {
  auto l = ListOf({"a=1", "b", "c=2=3"});
  l->SetNameValueSeparator(':');
  // The split ignores the ':' separator. A line without '=' stays whole, "c=2=3" splits at its
  // first '=', and the source list is unchanged.
  EXPECT_EQ(Lines(l->GetValues()), (Strings{"1", "b", "2=3"}));
  EXPECT_EQ(Lines(l->GetNames()), (Strings{"a", "b", "c"}));
  EXPECT_EQ(Lines(l), (Strings{"a=1", "b", "c=2=3"}));

  auto s = ListOf({"x=1", "b=9", "a"});
  s->SetSorted(true);
  s->KeepValues();  // sorting is off meanwhile and sorts the result when it comes back
  EXPECT_TRUE(s->GetSorted());
  EXPECT_EQ(Lines(s), (Strings{"1", "9", "a"}));
}

TEST(StringList, JoinAndJoinQuoted) {
  // With skip set to true, empty lines are dropped; plain Join leaves inner quotes alone.
  auto l = ListOf({"a", "", "b\"c"});
  EXPECT_EQ(l->Join(",", true), "a,b\"c");
  EXPECT_EQ(l->Join(",", false), "a,,b\"c");
  EXPECT_EQ(ListOf({"", "a", ""})->Join(";", true), "a");
  // Here every line, including the empty one, is wrapped, and each inner '"' becomes \". In the
  // second call the empty third argument leaves the quote as it is, empty lines are skipped, and
  // the last two arguments are written after and before each line.
  EXPECT_EQ(l->JoinQuoted(",", false, "\\\"", "\"", "\""), "\"a\",\"\",\"b\\\"c\"");
  EXPECT_EQ(l->JoinQuoted(" ", true, "", "]", "["), "[a] [b\"c]");
}

TEST(StringList, NameAndValueIterators) {
  auto l = ListOf({"a=1", "b=2"});
  auto names = l->GetNameIterator();
  Strings seen;
  for (const Variant& v : Items(names)) seen.push_back(VarToAnsi(v));
  EXPECT_EQ(seen, (Strings{"a", "b"}));
  // Once the loop is done the iterator is at Eof, and both Next and Value raise.
  EXPECT_TRUE(names->Eof());
  EXPECT_EQ(Raised([&] { names->Next(); }),
            "EvxValidation: vxStringList.TStringNameIterator.Next: iterator is already at EOF");
  EXPECT_EQ(Raised([&] { names->Value(); }),
            "EvxValidation: vxStringList.TStringNameIterator.Value: iterator is already at EOF");

  auto values = l->GetValueIterator();
  // GetIterator on the value iterator returns the iterator itself.
  EXPECT_TRUE(SameIdentity(values->GetIterator(), values));
  EXPECT_EQ(VarToAnsi(values->Value()), "1");
  values->Next();
  EXPECT_EQ(VarToAnsi(values->Value()), "2");
  values->Next();
  EXPECT_EQ(Raised([&] { values->Value(); }),
            "EvxValidation: vxStringList.TStringValueIterator.Value: iterator is already at EOF");
  // An empty list's iterator starts at Eof.
  EXPECT_TRUE(NewStringList()->GetNameIterator()->Eof());

  // Stored as a vector iterator record: the remaining items, then the stream end.
  auto rest = l->GetValueIterator();
  // After one Next, the written record holds only the remaining item.
  rest->Next();
  Buffer b;
  b.Writer()->WriteObject(Query<IPersistObject>(rest).get());
  EXPECT_EQ(Hex(b.Data()), Hex(H("13 0C 11 'vx.VectorIterator' 0C 01 '2' 17")));
  // Created over an unrelated list; ReadObject replaces its items with the stored ones.
  auto back = MakeRef<TStringValueIterator>(ListOf({"unused"}));
  auto r = b.Reader();
  // The first byte and the class name are read by hand, so ReadObject sees only the record body.
  r->SetTagged(false);
  ASSERT_EQ(r->ReadByte(), 0x13);
  ASSERT_EQ(r->ReadString(), "vx.VectorIterator");
  back->ReadObject(*r);
  EXPECT_EQ(VarToAnsi(back->Value()), "2");  // the stored items as they are
  back->Next();
  EXPECT_TRUE(back->Eof());
}

// ---- Streams and files --------------------------------------------------------------------------

TEST(StringList, StreamsAndFilesCarryTheText) {
  // The text mixes CRLF, LF and a NUL, and has no line end after its last line.
  const std::string text = "a\r\nb\0c\nlast"s;
  auto in = NewMemStream();
  in->WriteString(text);
  in->SetPosition(0);
  auto l = NewStringList();
  l->LoadFromStream(in.get());
  // Loading splits the text the same way SetTextStr does.
  EXPECT_EQ(Lines(l), (Strings{"a", "b\0c"s, "last"}));

  auto out = NewMemStream();
  l->SaveToStream(out.get());
  // Saving writes a CRLF after every line, including the last.
  EXPECT_EQ(out->AsString(), "a\r\nb\0c\r\nlast\r\n"s);

  TStringStream platform;
  // The same round trip through a platform stream; the position is reset before reading.
  l->SaveToTStream(platform);
  platform.SetPosition(0);
  auto again = NewStringList();
  again->LoadFromTStream(platform);
  EXPECT_TRUE(again->Equals(l.get()));

  char name[] = "/tmp/string_list_test_XXXXXX";
  // mkstemp creates a unique file and fills in the XXXXXX; it is closed so SaveToFile can open it
  // by name.
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  l->SaveToFile(name);
  auto fromFile = NewStringList();
  fromFile->LoadFromFile(name);
  EXPECT_TRUE(fromFile->Equals(l.get()));
  std::remove(name);
  // Only the error class prefix is checked, since the rest of the message holds the path.
  EXPECT_EQ(Raised([&] { fromFile->LoadFromFile(name); }).rfind("EFOpenError: ", 0), 0u);
  // The failed load leaves the lines as they were.
  EXPECT_TRUE(fromFile->Equals(l.get()));
}

// ---- Record -------------------------------------------------------------------------------------

constexpr const char* kName = "13 0C 0D 'vx.StringList' ";

TEST(StringListRecord, GoldenBytes) {
  auto l = ListOf({"a", "b=c"});
  l->SetNameValueSeparator(':');
  l->SetCaseSensitive(true);
  Buffer b;
  // The bytes are compared as hex strings, so a mismatch shows readable bytes.
  b.Writer()->WriteObject(Query<IPersistObject>(l).get());
  // version 0 as a byte variant, count, the lines, flags 2 + 32, the separator
  EXPECT_EQ(Hex(b.Data()), Hex(H(std::string(kName) + "06 00 02 00 00 00 0C 01 'a' 0C 03 'b=c' 22 ':'")));
  // Reading back restores the lines and both changed settings.
  auto back = Query<IStringList>(b.Reader()->ReadObject());
  ASSERT_TRUE(back);
  EXPECT_EQ(Lines(back), (Strings{"a", "b=c"}));
  EXPECT_EQ(back->GetNameValueSeparator(), ':');
  EXPECT_TRUE(back->GetCaseSensitive());

  Buffer d;
  // An empty list with default settings writes only the fixed fields.
  d.Writer()->WriteObject(Query<IPersistObject>(NewStringList()).get());
  EXPECT_EQ(Hex(d.Data()), Hex(H(std::string(kName) + "06 00 00 00 00 00 00")));

  // Every setting away from its default; a repeated line becomes a reference inside the context.
  auto all = ListOf({"x", "x"});
  all->SetDuplicates(dupAccept);
  all->SetSorted(true);
  all->SetDelimiter(';');
  all->SetQuoteChar('\'');
  all->SetNameValueSeparator(':');
  all->SetCaseSensitive(true);
  auto out = NewMemStream();
  WriteObject(all.get(), out.get());
  EXPECT_EQ(Hex(out->AsString()), Hex(H(std::string(kName) + "06 00 02 00 00 00 0C 01 'x' 1B 01 3F 01 ';' 27 ':'")));
  out->SetPosition(0);
  // Reading back restores every non-default setting and both lines.
  auto allBack = Query<IStringList>(ReadObject(out.get()));
  EXPECT_EQ(Lines(allBack), (Strings{"x", "x"}));
  EXPECT_EQ(allBack->GetDuplicates(), dupAccept);
  EXPECT_TRUE(allBack->GetSorted());
  EXPECT_EQ(allBack->GetDelimiter(), ';');
  EXPECT_EQ(allBack->GetQuoteChar(), '\'');
}

TEST(StringListRecord, OlderFormsAndBadRecords) {
  // The older form carries the text directly, with no version, and is split into lines.
  Buffer older(H(std::string(kName) + "0C 01 'x'"));
  EXPECT_EQ(Lines(Query<IStringList>(older.Reader()->ReadObject())), (Strings{"x"}));
  Buffer wide(H(std::string(kName) + "21 02 'ab'"));  // the text as a wide string
  EXPECT_EQ(Lines(Query<IStringList>(wide.Reader()->ReadObject())), (Strings{"ab"}));
  Buffer version256(H(std::string(kName) + "04 00 01 00 00 00 00 00 00 00"));  // only the low byte counts
  EXPECT_EQ(Query<IStringList>(version256.Reader()->ReadObject())->GetCount(), 0);

  // Each bad body raises a validation error naming its problem: unknown version, negative count or
  // invalid duplicates value.
  struct Row {
    const char* body;
    const char* error;
  } rows[] = {
      {"06 05", "EvxValidation: vxStringList.TvxStringListList.ReadObject: unknown IStringList stream version: 5"},
      {"04 01 01 00 00",
       "EvxValidation: vxStringList.TvxStringListList.ReadObject: unknown IStringList stream version: 1"},
      {"06 00 FF FF FF FF 00", "EvxValidation: vxStringList.TvxStringList.ReadObject: parameter \"Count\" is negative"},
      {"06 00 00 00 00 00 01 03",
       "EvxValidation: vxStringList.TvxStringList.ReadObject: parameter \"Duplicates\" is invalid"},
  };
  for (const Row& r : rows) {
    Buffer b(H(std::string(kName) + r.body));
    EXPECT_EQ(Raised([&] { b.Reader()->ReadObject(); }), r.error) << r.body;
  }
  // A record that fails leaves the list it was read into as it was.
  auto existing = ListOf({"keep"});
  Buffer bad(H(std::string(kName) + "06 00 01 00 00 00 0C 01 'a' 01 03"));
  // The check only requires that something is raised.
  EXPECT_NE(Raised([&] { bad.Reader()->ReadObjectInto(Query<IPersistObject>(existing).get()); }), "<no error>");
  EXPECT_EQ(Lines(existing), (Strings{"keep"}));
  // A huge count reserves nothing: the record simply ends too early.
  Buffer huge(H(std::string(kName) + "06 00 FF FF FF 7F 0C 01 'a'"));
  // Only the error class prefix is checked.
  EXPECT_EQ(Raised([&] { huge.Reader()->ReadObject(); }).rfind("EReadError: ", 0), 0u);
}

TEST(StringListRecord, ReadingIntoASortedListKeepsEveryLine) {
  // An unsorted record with a repeated line, read into a sorted list that refuses duplicates.
  Buffer plain(H(std::string(kName) + "06 00 03 00 00 00 0C 01 'b' 0C 01 'a' 0C 01 'b' 00"));
  auto existing = NewStringList();
  existing->SetDuplicates(dupError);
  existing->SetSorted(true);
  existing->Add("old");
  // ReadObjectInto returns the same object it filled.
  auto obj = plain.Reader()->ReadObjectInto(Query<IPersistObject>(existing).get());
  EXPECT_TRUE(SameIdentity(obj, existing));
  // The record replaces "old", keeps its own order and the repeated "b", and its settings win:
  // unsorted and dupIgnore instead of dupError.
  EXPECT_EQ(Lines(existing), (Strings{"b", "a", "b"}));
  EXPECT_FALSE(existing->GetSorted());
  EXPECT_EQ(existing->GetDuplicates(), dupIgnore);

  // A sorted record keeps its repeated lines too: turning sorting on never drops any.
  Buffer sorted(H(std::string(kName) + "06 00 03 00 00 00 0C 01 'b' 0C 01 'a' 0C 01 'b' 04"));
  auto again = NewStringList();
  again->SetSorted(true);
  again->Add("zzz");
  // This record's settings turn sorting on, so the lines come out sorted with both "b" kept, and
  // "zzz" is gone.
  sorted.Reader()->ReadObjectInto(Query<IPersistObject>(again).get());
  EXPECT_EQ(Lines(again), (Strings{"a", "b", "b"}));
  EXPECT_TRUE(again->GetSorted());

  // The older form keeps the list's own settings, and its lines.
  Buffer older(H(std::string(kName) + "0C 07 'b\r\na\r\nb'"));
  older.Reader()->ReadObjectInto(Query<IPersistObject>(again).get());
  // The text "b", "a", "b" lands sorted in the still-sorted list, with both "b" lines kept.
  EXPECT_EQ(Lines(again), (Strings{"a", "b", "b"}));
  EXPECT_TRUE(again->GetSorted());
}

}  // namespace
}  // namespace vx
