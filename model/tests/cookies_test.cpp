#include "wi/Cookies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestCases.h"
#include "vx/IntfList.h"
#include "vx/StringList.h"

using namespace vx;
using namespace wi;

namespace {

using test::Lines;

// Each cookie as "name=value|path|domain|expires".
Lines CookiesOf(std::string_view text) {
  Lines out;
  auto list = ParseSetCookieHeaders(text);
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    auto c = Query<IwiSetCookie>(list->GetIntf(i));
    out.push_back(c->GetName() + "=" + c->GetValue() + "|" + c->GetPath() + "|" + c->GetDomain() + "|" +
                  c->GetExpires());
  }
  return out;
}

TEST(Cookies, CookieHeader) {
  test::ExpectLists(
      {
          {"a=1; b=2;;c=%41", {"a=1", " b=2", "c=A"}},  // the blank after ';' stays
          {"", {}},
          {";;", {}},
          {"s=%u0041%zz", {"s=%u0041%zz"}},  // a text that does not decode is taken as it is
          {"n=%u0041", {"n=A"}},
      },
      [](const std::string& in, IStringList* list) { list->Assign(ParseCookieHeader(in)->GetStrings()); });
  EXPECT_EQ(ParseCookieHeader("a=1")->GetNameValueSeparator(), '=');
  EXPECT_EQ(ParseCookieHeader("a=1; b=2")->GetValue(" b"), "2");
}

TEST(Cookies, SetCookieHeaders) {
  const test::ListCase rows[] = {
      {"id=7; path=/; HttpOnly\r\nx=y; Domain=.example; expires=Wed, 01 Jan 2031 00:00:00 GMT",
       {"id=7|/||", "x=y||.example|Wed, 01 Jan 2031 00:00:00 GMT"}},
      {"a=1; Path=/first; PATH=/second; path", {"a=1|/first||"}},  // the first of an attribute wins
      {"HttpOnly; Path=/", {"=ttpOnly|/||"}},                      // no '=': an empty name, the value loses a character
      // Pieces are trimmed, not their names: "Domain " is not the domain.
      {" sp = v ; Domain = d ", {"sp = v|||"}},
      {"v=a%3Bb; Path=%2F", {"v=a|/||"}},  // decoded first, then split
      // Lines that set nothing are skipped; the cookies around them stay.
      {"a=1\n\n;\n ; ;\nb=2", {"a=1|||", "b=2|||"}},
      {"; Path=/", {"Path=/|/||"}},  // the empty piece goes: the attribute is the first piece
      {"a=1%0A%0Ab=2", {"a=1|||", "b=2|||"}},
      {"", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(CookiesOf(row.input), row.lines) << row.input;

  auto list = ParseSetCookieHeaders("a=1");
  EXPECT_THROW(list->Add(NewStringList()), Exception);  // the list takes cookies only
}

TEST(Cookies, SetCookieFields) {
  auto c = NewSetCookie();
  EXPECT_EQ(c->GetName() + c->GetValue() + c->GetPath() + c->GetDomain() + c->GetExpires(), "");
  c = CreateSetCookie("n", "v", "/p", ".d", "never");
  EXPECT_EQ((Lines{c->GetName(), c->GetValue(), c->GetPath(), c->GetDomain(), c->GetExpires()}),
            (Lines{"n", "v", "/p", ".d", "never"}));
  c->SetName("N");
  c->SetValue("V");
  c->SetPath("/");
  c->SetDomain("D");
  c->SetExpires("E");
  EXPECT_EQ((Lines{c->GetName(), c->GetValue(), c->GetPath(), c->GetDomain(), c->GetExpires()}),
            (Lines{"N", "V", "/", "D", "E"}));
}

}  // namespace
