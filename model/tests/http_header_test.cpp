#include <gtest/gtest.h>

#include <string>

#include "TestCases.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "wi/HttpHeader.h"

using namespace vx;
using namespace wi;

namespace {

using test::Lines;

Ref<IMemoryStream> MemOf(std::string_view text) {
  auto m = NewMemStream();
  m->WriteString(text);
  m->SetPosition(0);
  return m;
}

TEST(HttpHeader, ReadingBlocks) {
  const test::ListCase rows[] = {
      {"Host: a\r\nAccept: x\r\naccept: y\r\n\r\n", {"Host=a", "accept=x, y"}},  // merged, last spelling
      {"X-A:\r\n\r\n", {}},                                                      // a first empty value leaves no item
      {"X-A: 1\r\nX-A:\r\n\r\n", {"X-A=1, "}},                                   // a later one leaves "old, "
      {"Cookie: a=b\r\n\r\n", {"Cookie=a=b"}},                                   // '=' inside a value stays
      {"  Name  :  v w  \r\n\r\n", {"Name=v w"}},                                // both parts trimmed
      {"A: 1\nB: 2\n\nC: 3\n", {"A=1", "B=2"}},  // bare LF; the block ends at the empty line
      {" folded: x\r\n\r\n", {"folded=x"}},      // no continuation lines
  };
  for (const auto& row : rows) {
    auto h = NewHttpHeader();
    h->Read(MemOf(row.input)->AsBufInStream().get());
    EXPECT_EQ(h->GetValues()->ToArray(), row.lines) << row.input;
  }
}

TEST(HttpHeader, TextBothWays) {
  auto h = NewHttpHeader();
  h->SetHeaderText("Host: a\r\nAccept: x\r\naccept: y\r\n\r\n");
  EXPECT_EQ(h->GetHeaderText(), "Host: a\r\naccept: x, y\r\n\r\n");
  h->SetHeaderText("A: 1");  // no line break at all
  EXPECT_EQ(h->GetValues()->ToArray(), (Lines{"A=1"}));
  h->SetHeaderText("Cookie: a=b\r\n");
  EXPECT_EQ(h->GetText(), "Cookie: a=b\r\n\r\n");
  h->SetHeaderText("");
  EXPECT_EQ(h->GetHeaderText(), "\r\n");
  auto out = NewMemStream();
  h->SetText("K: v");
  h->Write(out.get());
  EXPECT_EQ(out->AsString(), "K: v\r\n\r\n");

  for (const auto& [in, expected] : std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                                                     {"\r\n", "\r\n"},
                                                                                     {"A: 1", "A: 1\r\n\r\n"},
                                                                                     {"A: 1\r\n", "A: 1\r\n\r\n"},
                                                                                     {"A: 1\r\n\r\n", "A: 1\r\n\r\n"},
                                                                                     {"A: 1\n", "A: 1\n\r\n\r\n"}})
    EXPECT_EQ(EnsureHeaderTerminator(in), expected) << in;
}

TEST(HttpHeader, Errors) {
  auto h = NewHttpHeader();
  test::ExpectMessages<EvxValidation>(
      {{"Good: 1\r\ngarbage\r\n\r\n",
        "vxWebUtil.TBaseHttpHeader.ReadHeaderValues: Invalid HTTP header line [garbage]"}},
      [&](const std::string& text) { h->Read(MemOf(text)->AsBufInStream().get()); });
  EXPECT_EQ(h->GetValues()->ToArray(), (Lines{"Good=1"}));  // what was read before stays
  test::ExpectMessages<EvxValidation>({{"", "vxWebUtil.THttpHeader.Read: parameter \"Stream\" is exhausted"}},
                                      [&](const std::string& text) { h->Read(MemOf(text)->AsBufInStream().get()); });
  test::ExpectMessages<EvxValidation>({{"", "vxWebUtil.THttpHeader.Read: parameter \"Stream\" is nil"}},
                                      [&](const std::string&) { h->Read(nullptr); });
  test::ExpectMessages<EvxValidation>({{"", "vxWebUtil.THttpHeader.Write: parameter \"Stream\" is nil"}},
                                      [&](const std::string&) { h->Write(nullptr); });
  test::ExpectMessages<EvxValidation>({{"", "vxWebUtil.TBaseHttpHeader.SetValues: parameter \"Value\" is nil"}},
                                      [&](const std::string&) { h->SetValues(nullptr); });
  EXPECT_FALSE(ReadHttpHeader(MemOf("")->AsBufInStream().get()));
  EXPECT_FALSE(ReadHttpHeader(MemOf("\r\nA: 1\r\n")->AsBufInStream().get()));
  EXPECT_TRUE(ReadHttpHeader(MemOf("A: 1\r\n")->AsBufInStream().get()));
}

// Many repeated or distinct names stay linear (a quadratic merge would take minutes here).
TEST(HttpHeader, LargeBlocks) {
  std::string repeated, distinct;
  for (int i = 0; i < 100000; ++i) {
    repeated += "X: v\r\n";
    distinct += "N" + std::to_string(i) + ": v\r\n";
  }
  auto h = NewHttpHeader();
  h->SetHeaderText(repeated);
  ASSERT_EQ(h->GetValues()->GetCount(), 1);
  EXPECT_EQ(h->GetValues()->Get(0).size(), 2 + 100000 * 3 - 2);
  h->SetHeaderText(distinct);
  EXPECT_EQ(h->GetValues()->GetCount(), 100000);
}

TEST(HttpHeader, SplitContentType) {
  const std::tuple<const char*, const char*, const char*> rows[] = {
      {"text/html; charset=utf-8", "text/html", "charset=utf-8"},
      {" text/html ,x", "text/html", "x"},  // ',' only when there is no ';'
      {"a,b;c", "a,b", "c"},
      {" text/plain ", " text/plain ", ""},  // without a separator the value is unchanged
      {"", "", ""}};
  for (const auto& [in, type, params] : rows) {
    const auto [t, p] = SplitContentType(in);
    EXPECT_EQ(t, type) << in;
    EXPECT_EQ(p, params) << in;
  }
}

// ---- Chunked bodies -----------------------------------------------------------------------------

struct ChunkRow {
  const char* why;
  std::string data;
  std::string body;   // what reads out before the end or the error
  std::string error;  // "" (none), "header" (EvxReadChunkHeader), "format" (EvxValidation), "convert"
};

std::string ReadAllOf(IHttpChunkedInStream* r, std::string& error) {
  std::string out;
  char buf[3];  // small reads cross chunk boundaries
  try {
    for (int32_t n; (n = r->ReadBytes(buf, sizeof buf, false)) > 0;) out.append(buf, n);
  } catch (const EvxReadChunkHeader&) {
    error = "header";
  } catch (const EvxValidation&) {
    error = "format";
  } catch (const EConvertError&) {
    error = "convert";
  }
  return out;
}

TEST(HttpChunkedInStream, Table) {
  const ChunkRow rows[] = {
      {"extensions ignored", "4;ext=1\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n", "abcdefghi", ""},
      {"hex size either case", "A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n\r\n", "0123456789abcdefghij", ""},
      {"bare LF", "3\nabc\n0\n\n", "abc", ""},
      {"cut after the data", "4\r\nabcd\r\n", "abcd", "header"},
      {"empty line for a size", "\r\n", "", "header"},
      {"no data", "", "", "header"},
      {"xx after the data", "4\r\nabcdxx\r\n0\r\n\r\n", "abc", "format"},  // the read that ends the chunk raises
      {"not hexadecimal", "1g\r\nx\r\n", "", "convert"},
      {"negative", "-1\r\nx\r\n", "", "convert"},
      {"beyond 63 bits", "FFFFFFFFFFFFFFFFFF\r\nx\r\n", "", "convert"},
      {"8000000000000000", "8000000000000000\r\nx\r\n", "", "convert"},
      {"size beyond the data", "7FFFFFFF\r\nabc", "abc", ""},  // ends at the end of the data
      {"ends inside a chunk", "10\r\nabc", "abc", ""},
  };
  for (const auto& row : rows) {
    auto src = MemOf(row.data);
    auto r = NewHttpChunkedInStream(src->AsBufInStream());
    std::string error;
    EXPECT_EQ(ReadAllOf(r.get(), error), row.body) << row.why;
    EXPECT_EQ(error, row.error) << row.why;
  }
}

TEST(HttpChunkedInStream, TrailerAvailableAndFinish) {
  auto src = MemOf("4\r\nabcd\r\n0\r\nX-T: 1\r\n\r\nafter");
  auto r = NewHttpChunkedInStream(src->AsBufInStream());
  EXPECT_FALSE(r->GetTrailer());
  EXPECT_EQ(r->GetAvailable(), 4);  // reads the first size line before any data
  EXPECT_EQ(src->GetPosition(), 3);
  uint8_t ch = 0;
  ASSERT_TRUE(r->Peek(ch));
  EXPECT_EQ(ch, 'a');
  EXPECT_EQ(r->ReadLine(), "abcd");
  EXPECT_TRUE(r->Eof());
  ASSERT_TRUE(r->GetTrailer());
  EXPECT_EQ(r->GetTrailer()->GetValues()->ToArray(), (Lines{"X-T=1"}));
  EXPECT_EQ(src->ReadString(5), "after");  // the source stops right after the trailer
  r->Close();
  EXPECT_FALSE(src->IsClosed());

  // Finish skips the rest, size line and trailer included; it raises what reading raises.
  auto src2 = MemOf("2\r\nab\r\n2\r\ncd\r\n0\r\n\r\ntail");
  auto r2 = NewHttpChunkedInStream(src2->AsBufInStream());
  r2->Finish();
  EXPECT_EQ(src2->ReadString(4), "tail");
  auto r3 = NewHttpChunkedInStream(MemOf("2\r\nab\r\n")->AsBufInStream());
  EXPECT_THROW(r3->Finish(), EvxReadChunkHeader);
  // Released unfinished, a reader skips the rest and only traces an error.
  { auto r4 = NewHttpChunkedInStream(MemOf("2\r\nab")->AsBufInStream()); }
}

}  // namespace
