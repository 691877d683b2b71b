/*
 * Tests the web query, an ordered list of name/value items filled from URL query strings, string
 * lists, form-urlencoded and multipart bodies, and a persisted record. Helpers build queries
 * (QueryOf, Parse, Multipart, Nested) and flatten them to "name=value" lines with ItemsOf for
 * comparison. ExpectValidation checks raised texts row by row. The tests cover name lookup that
 * ignores letter case, typed getters and setters with their defaults and error texts, and date
 * reading under the user date format, which ScopedDateFormat restores afterwards. They also cover
 * index bounds on item edits, copying between queries, required-field checks, and the multipart
 * format's rules and nesting limit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "TestCases.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vxtest/Bytes.h"
#include "vxtest/Errors.h"
#include "wi/HttpHeader.h"
#include "wi/UserDateFormat.h"
#include "wi/WebQuery.h"

using namespace vx;
using namespace wi;

namespace {

using test::Lines;

// name=value of every item, values as text ("<query>" for a nested one).
Lines ItemsOf(IWebQuery* q) {
  Lines out;
  for (int32_t i = 0; i < q->GetCount(); ++i) {
    const TWebQueryPair item = q->GetItem(i);
    // A value holding an interface is shown as "<query>" instead of being converted, since a
    // nested query has no text form.
    out.push_back(item.Name + "=" + (item.Value.IsInterface() ? std::string("<query>") : VarToAnsi(item.Value)));
  }
  return out;
}

// Goes through SetQueryString, so every row is decoded by the same rules the setter applies.
Ref<IWebQuery> QueryOf(std::string_view text) {
  auto q = NewWebQuery();
  q->SetQueryString(text);
  return q;
}

// Each row's input must make f raise EvxValidation with the row's message.
template <class F>
void ExpectValidation(std::span<const test::Case> rows, F f) {
  // The expected text is prefixed with the class name the way Raised reports it; the input is
  // streamed on failure so the bad row is named.
  for (const auto& row : rows)
    EXPECT_EQ(vxtest::Raised([&] { f(row.input); }), "EvxValidation: " + row.expected) << row.input;
}

// Reads a body of the content type into a new query.
Ref<IWebQuery> Parse(std::string body, std::string_view contentType) {
  auto q = NewWebQuery();
  q->ReadContentIntoQuery(NewStrStream(std::move(body)).get(), contentType);
  return q;
}

// A multipart body: each part is its header lines (disposition first) and its data.
struct Part {
  std::string headers;
  std::string data;
};
// Multipart("B", {{"H", "d"}}) gives "--B\r\nH\r\n\r\nd\r\n--B--\r\n": a blank line ends each
// part's headers, a CR LF precedes every delimiter, and the closing delimiter ends with its own CR
// LF, which the parser requires.
std::string Multipart(std::string_view boundary, const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) body += "--" + std::string(boundary) + "\r\n" + p.headers + "\r\n\r\n" + p.data + "\r\n";
  return body + "--" + std::string(boundary) + "--\r\n";
}

// Every test leaves the user's date format as it found it.
class ScopedDateFormat {
 public:
  // The current format is saved before the new one is set, and the destructor puts it back at
  // scope exit, exceptions included.
  explicit ScopedDateFormat(UserDateFormat f) : saved_(GetUserDateFormat()) { SetUserDateFormat(f); }
  ~ScopedDateFormat() { SetUserDateFormat(saved_); }

 private:
  UserDateFormat saved_;
};

constexpr double kJan2nd2008 = 39449;  // days from 1899-12-30

// ---- Query strings -------------------------------------------------------------------------------

TEST(WebQuery, QueryStringBothWays) {
  // Each row is a query string and the lines it yields: a piece without '=' gets an empty value
  // ("c" becomes "c="), and '+' decodes to a space.
  const test::ListCase rows[] = {
      {"a=1&b=x%20y&c", {"a=1", "b=x y", "c="}},
      {"", {}},
      {"a=1&", {"a=1", "="}},                 // a trailing '&' gives an item with an empty name
      {"&a&&b=", {"=", "a=", "=", "b="}},     // every '&' ends a piece, empty ones included
      {"x%3Dy=z&k=v%3D", {"x=y=z", "k=v="}},  // decoded before the split: the encoded '=' splits the name
      {"q=a+b%26c", {"q=a b&c"}},
      {"n=1&N=2", {"n=1", "N=2"}},
  };
  for (const auto& row : rows) EXPECT_EQ(ItemsOf(QueryOf(row.input).get()), row.lines) << row.input;

  // Writing back re-encodes: the value-less "c" gains its '=', and a space read from '+' is
  // written as %20 while '&' becomes %26.
  EXPECT_EQ(QueryOf("a=1&b=x%20y&c")->GetQueryString(), "a=1&b=x%20y&c=");
  EXPECT_EQ(QueryOf("q=a+b%26c")->GetQueryString(), "q=a%20b%26c");

  // A bad escape raises the decoder's error and leaves the query empty.
  auto q = QueryOf("a=1");
  EXPECT_EQ(vxtest::Raised([&] { q->SetQueryString("b=%G1"); }),
            "EvxValidation: vxHtmlUtil.HTTPDecode: incomplete URL-encoded character: '%G1'");
  // The earlier "a=1" is gone as well; the failed call does not keep the previous items.
  EXPECT_EQ(q->GetCount(), 0);

  // A nested query has no text form.
  q->Add("n", Variant(NewWebQuery()));
  EXPECT_THROW(q->GetQueryString(), EConvertError);
}

TEST(WebQuery, NamesInTwoLetterCases) {
  // Lookups ignore letter case, so "id" and "ID" are one name with two items, while GetNames lists
  // it once in the case first met.
  auto q = QueryOf("id=1&x=2&ID=3");
  EXPECT_EQ(q->CountOfName("Id"), 2);
  EXPECT_EQ(q->CountOfName(""), 0);
  EXPECT_EQ(q->GetNames(), (Lines{"id", "x"}));
  EXPECT_TRUE(q->HasName("iD"));
  // HasValue is false while the name has two items, and true once SetValue leaves one.
  EXPECT_FALSE(q->HasValue("id"));
  // FindName searches from the given index: "ID" from 1 finds index 2, a negative start counts
  // from 0, and a start past the last match gives -1.
  EXPECT_EQ(q->FindName("ID", 1), 2);
  EXPECT_EQ(q->FindName("id", -5), 0);
  EXPECT_EQ(q->FindName("id", 3), -1);
  const std::string multiple =
      "EvxValidation: vxWebServer.TWebQuery.IndexOfName: unable to return one value for \"id\" because there are "
      "multiple values for it in the query.";
  // Every single-value getter raises this same text when the name has more than one item.
  EXPECT_EQ(vxtest::Raised([&] { q->GetValue("id"); }), multiple);
  EXPECT_EQ(vxtest::Raised([&] { q->GetAsInteger("id"); }), multiple);
  EXPECT_EQ(vxtest::Raised([&] { q->GetFileName("id"); }), multiple);
  EXPECT_EQ(vxtest::Raised([&] { q->GetHeader("id"); }), multiple);
  EXPECT_EQ(q->GetValues("Id"), (std::vector<Variant>{"1", "3"}));

  q->SetValue("Id", "9");  // the first item takes it, the later one goes
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"id=9", "x=2"}));
  EXPECT_TRUE(q->HasValue("id"));
  // A name not yet present is appended after the existing items.
  q->SetValue("new", 5);
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"id=9", "x=2", "new=5"}));
  EXPECT_EQ(q->IndexOfName("missing"), -1);
  // A missing name has index -1 and reads as an empty text rather than raising.
  EXPECT_EQ(q->GetValue("missing"), Variant(""));
}

TEST(WebQuery, TypedAccess) {
  auto q = NewWebQuery();
  q->Add("n", "12");
  q->Add("x", "x");
  q->Add("f", "2.5");
  q->Add("b", "true");
  q->Add("e", "");
  q->Add("w", Variant(WideString()));
  EXPECT_EQ(q->GetAsInteger("n"), 12);
  EXPECT_EQ(q->GetAsFloat("f"), 2.5);
  // Currency is scaled by 10000, so 2.5 reads as 25000.
  EXPECT_EQ(q->GetAsCurrency("f").Scaled, 25000);
  EXPECT_TRUE(q->GetAsBoolean("b"));
  EXPECT_EQ(q->GetAsString("n"), "12");

  // Each row names the target type; note that Float reports "floating-point" and DateTime reports
  // "TDateTime".
  const test::Case errors[] = {
      {"Integer", "vxWebServer: unable to convert \"x\", in item named \"x\", to type Integer"},
      {"Boolean", "vxWebServer: unable to convert \"x\", in item named \"x\", to type Boolean"},
      {"Currency", "vxWebServer: unable to convert \"x\", in item named \"x\", to type Currency"},
      {"Float", "vxWebServer: unable to convert \"x\", in item named \"x\", to type floating-point"},
      {"DateTime", "vxWebServer: unable to convert \"x\", in item named \"x\", to type TDateTime"},
      {"Interface", "vxWebServer: unable to convert \"x\", in item named \"x\", to type Interface"},
      // A missing name reads as an empty text, which is no number.
      {"missing", "vxWebServer: unable to convert \"\", in item named \"none\", to type Integer"},
  };
  // The lambda dispatches on the row text; exactly one branch matches each row.
  ExpectValidation(errors, [&](const std::string& type) {
    if (type == "Integer") q->GetAsInteger("x");
    if (type == "Boolean") q->GetAsBoolean("x");
    if (type == "Currency") q->GetAsCurrency("x");
    if (type == "Float") q->GetAsFloat("x");
    if (type == "DateTime") q->GetAsDateTime("x");
    if (type == "Interface") q->GetAsInterface("x");
    if (type == "missing") q->GetAsInteger("none");
  });

  // Defaults: a missing name and an empty value give the default; an empty wide text is a value.
  EXPECT_EQ(q->GetAsIntegerDef("none", 7), 7);
  EXPECT_EQ(q->GetAsIntegerDef("e", 7), 7);
  EXPECT_EQ(q->GetAsIntegerDef("n", 7), 12);
  EXPECT_EQ(q->GetAsStringDef("e", "d"), "d");
  EXPECT_EQ(q->GetAsStringDef("w", "d"), "");
  EXPECT_FALSE(q->GetAsBooleanDef("none", false));
  EXPECT_EQ(q->GetAsFloatDef("none", 1.5), 1.5);
  EXPECT_EQ(q->GetAsCurrencyDef("none", Currency{3}).Scaled, 3);
  EXPECT_EQ(q->GetAsDateTimeDef("none", DateTime{4}).Days, 4);
  EXPECT_FALSE(q->GetAsInterfaceDef("none", nullptr));
  EXPECT_EQ(q->GetValueDef("none", 1), Variant(1));
  // A value that is present but not a number is not replaced by the default; the Def form still
  // raises.
  EXPECT_THROW(q->GetAsIntegerDef("x", 7), EvxValidation);
  EXPECT_FALSE(q->HasValue("e"));
  EXPECT_TRUE(q->HasValue("w"));

  // Setters store typed values; plural getters convert every value of the name.
  q->SetAsBoolean("b", false);
  // The setter stores a boolean variant, which reads back as the text "False".
  EXPECT_EQ(q->GetValue("b"), Variant(false));
  EXPECT_EQ(q->GetAsString("b"), "False");
  q->SetAsInteger("i", 3);
  // SetAsInteger and Add leave two items named "i"; the plural getters convert each in order, so
  // the text "4" comes back as the integer 4.
  q->Add("i", "4");
  EXPECT_EQ(q->GetAsIntegers("i"), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(q->GetAsStrings("i"), (Lines{"3", "4"}));
  EXPECT_EQ(q->GetAsFloats("i"), (std::vector<double>{3, 4}));
  q->SetAsFloat("d", 0.25);
  q->SetAsCurrency("c", Currency{12345});
  q->SetAsString("s", "t");
  EXPECT_EQ(q->GetValue("d"), Variant(0.25));
  EXPECT_EQ(q->GetAsCurrency("c").Scaled, 12345);
  EXPECT_EQ(q->GetAsBooleans("b"), (std::vector<bool>{false}));
  EXPECT_EQ(q->GetAsCurrencies("c").size(), 1u);
  auto nested = NewWebQuery();
  q->SetAsInterface("q", nested);
  // Compared through IdentityOf, since the query returns the interface by identity and not the
  // pointer that was passed in.
  EXPECT_EQ(q->GetAsInterface("q").get(), IdentityOf(nested.get()));
  EXPECT_EQ(q->GetAsInterfaces("q").size(), 1u);
  // An interface value has no text form, so reading it as a string raises.
  EXPECT_THROW(q->GetAsString("q"), EvxValidation);
}

TEST(WebQuery, DateTimesUnderTheUserDateFormat) {
  auto q = NewWebQuery();
  q->Add("d", "2008-01-02");
  q->Add("t", "2008-01-02 12:00");
  // The singular getter accepts '-' where the default format separates with '/'.
  EXPECT_EQ(q->GetAsDateTime("d").Days, kJan2nd2008);  // read as 2008/01/02
  // 12:00 adds half a day to the date's serial number.
  EXPECT_EQ(q->GetAsDateTime("t").Days, kJan2nd2008 + 0.5);
  // The plural and default forms read the text as it is: '-' is not the separator.
  EXPECT_THROW(q->GetAsDateTimes("d"), EvxValidation);
  q->Add("s", "2008/01/02");
  EXPECT_EQ(q->GetAsDateTimeDef("s", DateTime{}).Days, kJan2nd2008);
  EXPECT_EQ(q->GetAsDateTimes("s")[0].Days, kJan2nd2008);
  // A date-time value stays exact.
  q->SetAsDateTime("v", DateTime{kJan2nd2008 + 0.123456789});
  // A stored date-time is returned without going through text, so the fraction survives.
  EXPECT_EQ(q->GetAsDateTime("v").Days, kJan2nd2008 + 0.123456789);
  {
    // Under day-month-year order, "02-01-2008" is day 2 of month 1; the scope ends before the
    // check below, which sees the default restored.
    ScopedDateFormat dmy({DateOrder::DMY, '/'});
    q->Add("dmy", "02-01-2008");
    EXPECT_EQ(q->GetAsDateTime("dmy").Days, kJan2nd2008);
  }
  EXPECT_EQ(GetUserDateFormat(), UserDateFormat{});
}

TEST(UserDateFormat, Texts) {
  struct Row {
    std::string text;
    UserDateFormat format;
    double days;
  };
  const UserDateFormat ymd;
  // Spaces around the text and single-digit fields are accepted; "00:00:01.5" adds 1.5 / 86400 of
  // a day, and a time alone is counted from day zero.
  const Row rows[] = {
      {"2008/01/02", ymd, kJan2nd2008},
      {" 2008/1/2 ", ymd, kJan2nd2008},
      {"2008/01/02 06:00", ymd, kJan2nd2008 + 0.25},
      {"2008/01/02 00:00:01.5", ymd, kJan2nd2008 + 1.5 / 86400},
      {"12:00", ymd, 0.5},
      {"08/01/02", ymd, kJan2nd2008},  // two-digit years below 50 are 20xx
      {"02.01.2008", {DateOrder::DMY, '.'}, kJan2nd2008},
      {"01/02/2008", {DateOrder::MDY, '/'}, kJan2nd2008},
      {"2008/01/02", {DateOrder::MDY, '/'}, kJan2nd2008},  // a long first number is the year
      {"12/31/99", {DateOrder::MDY, '/'}, 36525},          // ... and 50 to 99 are 19xx
      {"1899/12/29 12:00", ymd, -1.5},                     // the time counts away from zero
  };
  for (const Row& row : rows) EXPECT_EQ(TextToDateTime(row.text, row.format).Days, row.days) << row.text;

  // Rejected: February 30, February 29 in 2007 (not a leap year), month 13, the wrong separator,
  // trailing text, a date and time without a space, 24:00, minute 60, a missing day, a five-digit
  // year and a three-digit month; all give one EConvertError text.
  for (const char* bad : {"", "2008/02/30", "2007/02/29", "2008/13/01", "2008-01-02", "2008/01/02x", "2008/01/0212:00",
                          "24:00", "12:60", "2008/01", "12345/01/02", "2008/001/02"})
    EXPECT_EQ(vxtest::Raised([&] { TextToDateTime(bad, ymd); }),
              std::string("EConvertError: '") + bad + "' is not a valid date and time");
  // A digit cannot be the separator; the refused call leaves the default format in place.
  EXPECT_THROW(SetUserDateFormat({DateOrder::YMD, '1'}), EvxValidation);
  EXPECT_EQ(GetUserDateFormat(), UserDateFormat{});
}

// ---- Item operations -----------------------------------------------------------------------------

TEST(WebQuery, ItemOperations) {
  auto q = NewWebQuery();
  const Lines lines{"a=1", "b", "c=x=y"};
  // A line without '=' becomes an empty value, and only the first '=' splits, so "c=x=y" keeps
  // "x=y" as its value.
  q->LoadFromStrings(lines);
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"a=1", "b=", "c=x=y"}));
  const Lines bad{"d=4", "=5", "e=6"};
  // Adding stops at the blank name in "=5", so the following "e=6" is never added.
  EXPECT_EQ(vxtest::Raised([&] { q->AddStrings(bad); }),
            "EvxValidation: vxWebServer.TWebQuery.Add: parameter \"Name\" is blank");
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"a=1", "b=", "c=x=y", "d=4"}));  // the lines before stay
  EXPECT_THROW(q->Add("", 1), EvxValidation);

  const std::vector<Variant> values{1, "two"};
  // A vector adds one item per element, all under the same name.
  q->Add("m", values);
  // Insert clamps its index: -3 puts the item first and 100 puts the items last.
  q->Insert(-3, "first", "0");
  q->Insert(100, "last", std::vector<std::string>{"8", "9"});
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"first=0", "a=1", "b=", "c=x=y", "d=4", "m=1", "m=two", "last=8", "last=9"}));

  q->DeleteName("M", 6);  // only from index 6 on
  q->Delete(0);
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"a=1", "b=", "c=x=y", "d=4", "m=1", "last=8", "last=9"}));
  // A start of -1 deletes every "last" item, leaving five.
  q->DeleteName("last", -1);
  EXPECT_EQ(q->GetCount(), 5);
  // The text gives the valid range 0..4 for five items; Delete reports the same text, naming
  // GetItem.
  const test::Case outOfBounds[] = {
      {"5", "vxWebServer.TWebQuery.GetItem: parameter \"Index\" is out of bounds (5 is not in 0..4)"},
      {"-1", "vxWebServer.TWebQuery.GetItem: parameter \"Index\" is out of bounds (-1 is not in 0..4)"},
  };
  ExpectValidation(outOfBounds, [&](const std::string& i) { q->GetItem(std::stoi(i)); });
  ExpectValidation(outOfBounds, [&](const std::string& i) { q->Delete(std::stoi(i)); });

  // File names and headers: of the one item of the name; the setters need the item.
  auto header = NewHttpHeader();
  header->SetHeaderText("Content-Type: text/plain");
  // This form stores the value together with a part header and a file name.
  q->Add("f", "data", header, "a.txt");
  EXPECT_EQ(q->GetFileName("F"), "a.txt");
  // The query hands back the same header object it was given.
  EXPECT_EQ(q->GetHeader("f").get(), header.get());
  EXPECT_EQ(q->GetFileName("none"), "");
  EXPECT_FALSE(q->GetHeader("none"));
  // Both setters need an existing item of the name; "a" is at index 0.
  q->SetFileName("a", "b.bin");
  q->SetHeader("a", header);
  EXPECT_EQ(q->GetItem(0).FileName, "b.bin");
  EXPECT_EQ(vxtest::Raised([&] { q->SetFileName("none", "x"); }),
            "EvxValidation: vxWebServer.TWebQuery.SetFileNameunable to set the filename for the item named 'none' "
            "because there is no such item");
  EXPECT_EQ(vxtest::Raised([&] { q->SetHeader("none", header); }),
            "EvxValidation: vxWebServer.TWebQuery.SetHeaderunable to set the header for the item named 'none' "
            "because there is no such item");

  // Assign and Append copy the items (headers shared), also from the query itself.
  auto copy = NewWebQuery();
  copy->Add("old", 1);
  // Assign replaces the existing items, so "old" does not survive.
  copy->Assign(q.get());
  EXPECT_EQ(ItemsOf(copy.get()), ItemsOf(q.get()));
  EXPECT_EQ(copy->GetHeader("f").get(), header.get());
  // Appending the query to itself doubles it, copying the items as they stood before the call.
  copy->Append(copy.get());
  EXPECT_EQ(copy->GetCount(), 2 * q->GetCount());
  // The copies are separate items: changing "a" in the copy leaves q's "a" as "1".
  copy->SetValue("a", 2);
  EXPECT_EQ(q->GetValue("a"), Variant("1"));
  EXPECT_EQ(vxtest::Raised([&] { copy->Assign(nullptr); }),
            "EvxValidation: vxWebServer.TWebQuery.Assign: parameter \"Query\" is nil");
  EXPECT_EQ(vxtest::Raised([&] { copy->Append(nullptr); }),
            "EvxValidation: vxWebServer.TWebQuery.Append: parameter \"Query\" is nil");
  copy->Clear();
  EXPECT_EQ(copy->GetCount(), 0);
}

TEST(WebQuery, CheckRequired) {
  auto q = NewWebQuery();
  q->Add("a", "");
  q->Add("c", "1");
  q->Add("c", "2");
  q->Add("d", "ok");
  // The field list is split on ';' with spaces trimmed, and all problems are reported together,
  // joined by CR LF: empty "a", missing "b", and "c" with its count of two.
  EXPECT_EQ(vxtest::Raised([&] { q->CheckRequired("a; b;c"); }),
            "EvxValidation: Empty value for required field: a\r\nMissing required field: b\r\nDuplicated field: c (2 "
            "values)");
  // Empty entries in the list are skipped, so only "d" is checked, and it passes.
  q->CheckRequired("d; ;");
  const Lines fields{" d ", ""};
  // List entries are trimmed and empty ones skipped, as with the text form.
  q->CheckRequiredFields(fields);
}

// The record is the query string as one string element; it is read only into an existing query.
TEST(WebQuery, RecordWithTheQueryString) {
  vxtest::Buffer b;
  auto q = QueryOf("a=1&b=x%20y&c");
  q->SetFileName("a", "lost.txt");
  b.Writer()->WriteObject(GetPersist(q.get()).get());
  // Only the query text is written, re-encoded as GetQueryString gives it, so the file name set on
  // "a" is not stored.
  EXPECT_EQ(vxtest::Hex(b.Data()), vxtest::Hex(vxtest::H("13 0C 11 'vxWebServer.Query' 0C 0E 'a=1&b=x%20y&c='")));
  auto back = NewWebQuery();
  back->Add("old", 1);
  // Reading into an existing query replaces its items; "old" goes.
  b.Reader()->ReadObjectInto(GetPersist(back.get()).get());
  EXPECT_EQ(ItemsOf(back.get()), (Lines{"a=1", "b=x y", "c="}));
  EXPECT_EQ(back->GetFileName("a"), "");  // file names are not kept
  EXPECT_THROW(b.Reader()->ReadObject(), EvxTypedStream);
}

// ---- Bodies --------------------------------------------------------------------------------------

TEST(WebQuery, ContentTypes) {
  // An empty content type is read as form-urlencoded.
  EXPECT_EQ(ItemsOf(Parse("a=1&b=2", "").get()), (Lines{"a=1", "b=2"}));
  // The type is matched without regard to letter case, and its parameters are ignored.
  EXPECT_EQ(ItemsOf(Parse("a=1", "Application/X-WWW-Form-Urlencoded; charset=UTF-8").get()), (Lines{"a=1"}));

  auto q = QueryOf("keep=1");
  // A type the query does not read leaves the query as it was and ignores the body.
  q->ReadContentIntoQuery(NewStrStream("a=1").get(), "text/plain");
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"keep=1"}));

  // A multipart type with no boundary parameter is refused, with the content type quoted in the
  // text.
  const test::Case invalid[] = {
      {"multipart/form-data",
       "vxWebServer.TWebRequest.ReadContentIntoQuery: Invalid content type: multipart/form-data"},
      {"multipart/mixed; charset=x",
       "vxWebServer.TWebRequest.ReadContentIntoQuery: Invalid content type: multipart/mixed; charset=x"},
  };
  ExpectValidation(invalid, [](const std::string& type) { Parse("", type); });

  // The boundary parameter is found among the others, in any letter case, quoted or not.
  const std::string body = Multipart("B b", {{"Content-Disposition: form-data; name=\"f\"", "v"}});
  // The last type shows that ',' also separates parameters, and an unquoted boundary may hold a
  // space.
  for (const char* type : {"multipart/form-data; boundary=\"B b\"", "multipart/form-data; charset=utf-8; BOUNDARY=B b",
                           "Multipart/Form-Data; boundary=\"B b\"; charset=utf-8", "multipart/form-data, boundary=B b"})
    EXPECT_EQ(ItemsOf(Parse(body, type).get()), (Lines{"f=v"})) << type;
}

TEST(WebQuery, MultipartParts) {
  const std::string body =
      "--B\r\n"
      "Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "hi\r\n"
      "--B\r\n"
      "content-disposition: form-data; NAME=g\r\n"
      "\r\n"
      "line 1\r\nline 2\r\r\n--B-\r\n"  // CR, LF and a near-boundary stay in the data
      "--B\r\n"
      "Content-Disposition: form-data; name=\"\"\r\n"
      "\r\n"
      "\r\n"  // an empty part, with an empty name
      "--B--\r\n"
      "epilogue";
  auto q = Parse(body, "multipart/form-data; boundary=B");
  // Part data ends before the CR LF that precedes the next delimiter, so bare CRs and a line that
  // only resembles "--B" stay in it; header names and the "NAME" key are read without regard to
  // case, and the text after the closing delimiter is ignored.
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"f=hi", "g=line 1\r\nline 2\r\r\n--B-", "="}));
  EXPECT_EQ(q->GetFileName("f"), "a.txt");
  ASSERT_TRUE(q->GetHeader("f"));
  // The part header keeps the lines other than Content-Disposition; "g" had no other lines, so it
  // gets no header.
  EXPECT_EQ(q->GetHeader("f")->GetValues()->ToArray(), (Lines{"Content-Type=text/plain"}));
  EXPECT_FALSE(q->GetHeader("g"));
  EXPECT_EQ(q->GetFileName("g"), "");

  // Loading clears the query first, through a stream that reads lines itself as well.
  auto mem = NewMemStream();
  mem->WriteString("--x\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--x--\r\n");
  mem->SetPosition(0);
  // The previous three items are replaced by the one part in the stream.
  q->LoadFromMultipartStream(mem.get(), "x");
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"a=1"}));
}

TEST(WebQuery, BrokenMultipartBodies) {
  const std::string prefix = "vxWebServer.TWebQuery.LoadFromMultipartStream: ";
  const std::string disposition = "Content-Disposition: form-data; name=\"f\"\r\n\r\n";
  // Rows: the closing delimiter must end with CR LF, the body must open with the given boundary,
  // and a CR after a delimiter must be followed by LF.
  const test::Case rows[] = {
      {"--B\r\n" + disposition + "hi\r\n--B--", prefix + "missing boundary at end"},  // no CR LF after the end
      {"--B\r\n" + disposition + "hi", prefix + "missing boundary at end"},
      {"--C\r\n" + disposition + "hi\r\n--B--\r\n", prefix + "Invalid stream format: missing boundary at start"},
      {"", prefix + "Invalid stream format: missing boundary at start"},
      {"--B\r\n" + disposition + "hi\r\n--B--\rX", prefix + "Invalid stream format: boundary not terminated by CR-LF"},
      {"--B\r\n" + disposition + "hi\r\n--B\r", prefix + "Invalid stream format: boundary not terminated by CR-LF"},
      {"--B\r\nContent-Disposition: form-data\r\n\r\n",
       prefix + "Invalid stream format: invalid \"Content-Disposition\""},
      // ';' splits inside quotes too.
      {"--B\r\nContent-Disposition: form-data; name=\"a;b\"; filename=x\r\n\r\n",
       prefix + "Invalid stream format: invalid \"Content-Disposition\""},
      {"--B\r\nContent-Disposition: attachment; name=f\r\n\r\n",
       prefix + "Invalid stream format: missing \"Content-Disposition: form-data\""},
      {"--B\r\nContent-Disposition: form-data; id=f\r\n\r\n",
       prefix + "Missing item named \"name\"; Found item named \"id\""},
      {"--B\r\nContent-Disposition: form-data; name=f; file=x\r\n\r\n",
       prefix + "Missing item named \"filename\"; Found item named \"file\""},
  };
  ExpectValidation(rows, [](const std::string& body) { Parse(body, "multipart/form-data; boundary=B"); });

  // The parts before a broken one stay.
  auto q = NewWebQuery();
  const std::string body = "--B\r\n" + disposition + "1\r\n--B\r\nContent-Disposition: form-data\r\n\r\n";
  EXPECT_THROW(q->ReadContentIntoQuery(NewStrStream(body).get(), "multipart/form-data; boundary=B"), EvxValidation);
  // The first part was read before the broken second one raised, and it stays in the query.
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"f=1"}));
}

// A multipart body whose one part holds a multipart body, and so on: level multipart levels in all,
// the innermost part holding "leaf".
std::string Nested(int level) {
  // Nested(2) is a "b2" body whose part "n2" has Content-Type multipart/mixed with boundary "b1"
  // and holds Nested(1), the "b1" body with n1=leaf; each level gets its own boundary, so inner
  // delimiters never end an outer part.
  const std::string name = "Content-Disposition: form-data; name=\"n" + std::to_string(level) + "\"";
  if (level == 1) return Multipart("b1", {{name, "leaf"}});
  const std::string inner = "b" + std::to_string(level - 1);
  return Multipart("b" + std::to_string(level),
                   {{name + "\r\nContent-Type: multipart/mixed; boundary=" + inner, Nested(level - 1)}});
}

TEST(WebQuery, NestedMultipart) {
  const std::string body = Multipart(
      "outer", {{"Content-Disposition: form-data; name=\"files\"\r\nContent-Type: multipart/mixed; boundary=inner",
                 Multipart("inner", {{"Content-Disposition: form-data; name=\"a\"; filename=\"a.txt\"", "A"},
                                     {"Content-Disposition: form-data; name=\"b\"", "B"}})},
                {"Content-Disposition: form-data; name=\"x\"", "X"}});
  // A part whose Content-Type is multipart becomes an item holding a nested query, shown as
  // "<query>".
  auto q = Parse(body, "multipart/form-data; boundary=outer");
  EXPECT_EQ(ItemsOf(q.get()), (Lines{"files=<query>", "x=X"}));
  auto inner = Query<IWebQuery>(q->GetAsInterface("files"));
  ASSERT_TRUE(inner);
  EXPECT_EQ(ItemsOf(inner.get()), (Lines{"a=A", "b=B"}));
  EXPECT_EQ(inner->GetFileName("a"), "a.txt");
  // The part header still carries the Content-Type that named the inner boundary.
  EXPECT_EQ(q->GetHeader("files")->GetValues()->GetValue("Content-Type"), "multipart/mixed; boundary=inner");

  // Parts nest at most kMaxMultipartDepth levels below the body.
  const std::string deepest = "b" + std::to_string(kMaxMultipartDepth);
  // Nested(kMaxMultipartDepth + 1) nests exactly kMaxMultipartDepth levels below the body, which
  // is accepted; the loop walks down the n<level> items to the innermost query.
  auto deep =
      Parse(Nested(kMaxMultipartDepth + 1), "multipart/form-data; boundary=b" + std::to_string(kMaxMultipartDepth + 1));
  for (int level = kMaxMultipartDepth + 1; level > 1; --level)
    deep = Query<IWebQuery>(deep->GetAsInterface("n" + std::to_string(level)));
  EXPECT_EQ(deep->GetAsString("n1"), "leaf");
  // One level more raises during parsing, so no query is returned.
  EXPECT_EQ(vxtest::Raised([] {
              Parse(Nested(kMaxMultipartDepth + 2),
                    "multipart/form-data; boundary=b" + std::to_string(kMaxMultipartDepth + 2));
            }),
            "EvxValidation: vxWebServer.TWebQuery.LoadFromMultipartStream: multipart parts nested more than 16 levels "
            "deep");
}

}  // namespace
