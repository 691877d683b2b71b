// The compact forms a request keeps its header blocks and socket bytes in until a getter hands out
// the live list or stream: read back the same as the list the header reader fills, edited through the
// list once made, copied before the bytes they share change, and written to both logs the same.
#include <gtest/gtest.h>

#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "vx/TypedStreams.h"
#include "vxtest/Deflate.h"
#include "wi/CaptureRecord.h"
#include "wi/HttpStartLines.h"
#include "wi/Request.h"
#include "wi/RequestXML.h"

using namespace vx;
using namespace wi;

namespace {

IwiCaptureRecord& Record(const Ref<IwiRequest>& r) {
  auto* record = QueryPtr<IwiCaptureRecord>(r.get());
  EXPECT_NE(record, nullptr);
  return *record;
}

// A request whose sent or received bytes are these, read as the intake reads them.
Ref<IwiRequest> Captured(const std::string& bytes, bool response) {
  auto r = NewRequest(false);
  if (response)
    r->AppendSocketRecv(bytes);
  else
    r->AppendSocketSend(bytes);
  Record(r).ReadSocketHeaders(response);
  return r;
}

// The list the header reader fills from the same bytes, with the request's list settings.
Ref<IStringList> ReaderLines(const std::string& bytes, bool response) {
  auto stream = NewMemStream();
  stream->WriteString(bytes);
  auto lines = NewStringList();
  lines->SetNameValueSeparator(':');
  ReadHttpHeaderLines(stream.get(), lines.get(), response);
  return lines;
}

Ref<IStringList> LiveHeaders(const Ref<IwiRequest>& r, bool response) {
  return response ? r->GetResponseHeaders() : r->GetRequestHeaders();
}

struct BlockCase {
  const char* name;
  std::string bytes;
  bool response;
};

const std::vector<BlockCase>& Blocks() {
  static const std::vector<BlockCase> cases = {
      {"request, CR LF", "GET /a HTTP/1.1\r\nHost: h\r\nCookie: c=1\r\n\r\nbody", false},
      {"request, bare LF", "GET /a HTTP/1.1\nHost: h\nCookie: c=1\n\nbody", false},
      {"request, lone CR in a line", "GET /a HTTP/1.1\r\nX-A: 1\r2\r\nHost: h\r\n\r\n", false},
      {"request, no end of block", "GET /a HTTP/1.1\r\nHost: h\r\nAccept: *", false},
      {"request, value with colons and blanks", "GET / HTTP/1.1\r\nHost:  h:8080 \r\nX: a:b\r\n\r\n", false},
      {"response, CR LF", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: a=1\r\n\r\n<p>", true},
      {"response, interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
       true},
      {"response, simple", "<html>no status line</html>", true},
      {"response, NUL in a value", std::string("HTTP/1.1 200 OK\r\nX-Nul: a\0b\r\n\r\n", 31), true},
  };
  return cases;
}

// Every reading of a captured block gives what the reader's list gives, before and after the list is
// handed out.
TEST(RequestParts, CapturedBlocksReadAsTheReadersList) {
  for (const BlockCase& c : Blocks()) {
    SCOPED_TRACE(c.name);
    const auto expected = ReaderLines(c.bytes, c.response);
    auto r = Captured(c.bytes, c.response);
    IwiCaptureRecord& record = Record(r);
    for (bool made : {false, true}) {
      SCOPED_TRACE(made ? "list made" : "compact");
      ASSERT_EQ(record.HeaderCount(c.response), expected->GetCount());
      for (int32_t i = 0; i < expected->GetCount(); ++i) EXPECT_EQ(record.HeaderLine(c.response, i), expected->Get(i));
      EXPECT_EQ(record.HeaderTextLength(c.response), static_cast<int64_t>(expected->GetTextStr().size()));
      EXPECT_EQ(record.PeekHeaders(c.response)->GetTextStr(), expected->GetTextStr());
      for (const char* name : {"Host", "HOST", "cookie", "Content-Type", "content-type", "X", "Missing", "", "X-Nul"})
        EXPECT_EQ(record.HeaderValue(c.response, name), expected->GetValue(name)) << name;
      EXPECT_THROW(record.HeaderLine(c.response, expected->GetCount()), EStringListError);
      EXPECT_EQ(LiveHeaders(r, c.response)->GetTextStr(), expected->GetTextStr());
    }
    EXPECT_EQ(record.SocketBytes(c.response), c.bytes);
  }
}

// Edits through the live list reach every reader of the request, and the captured bytes stay.
TEST(RequestParts, ListEditedAfterBeingBuiltFromTheBlock) {
  const std::string bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n";
  struct EditCase {
    const char* name;
    void (*edit)(IStringList&);
    std::string text;  // the list's text afterwards
    std::string encoding, type;
  };
  const EditCase cases[] = {
      {"add", [](IStringList& l) { l.Add("X-New: 1"); },
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\nX-New: 1\r\n", " gzip", "text/html"},
      {"replace", [](IStringList& l) { l.Put(1, "Content-Type: image/png"); },
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Encoding: gzip\r\n", " gzip", "image/png"},
      {"replace by name, other case", [](IStringList& l) { l.SetValue("content-encoding", " br"); },
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\ncontent-encoding: br\r\n", " br", "text/html"},
      {"remove", [](IStringList& l) { l.Delete(2); }, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "",
       "text/html"},
      {"remove by an empty value", [](IStringList& l) { l.SetValue("CONTENT-TYPE", ""); },
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", " gzip", "(None)"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Captured(bytes, /*response=*/true);
    {
      RequestUpdate update(r.get());
      c.edit(*r->GetResponseHeaders());
    }
    EXPECT_EQ(r->GetResponseHeaders()->GetTextStr(), c.text);
    EXPECT_EQ(Record(r).PeekHeaders(true)->GetTextStr(), c.text);
    EXPECT_EQ(Record(r).HeaderValue(true, "content-encoding"), c.encoding);
    EXPECT_EQ(r->GetContentEncoding(), c.encoding);
    EXPECT_EQ(r->GetContentType(), c.type);
    EXPECT_EQ(r->GetStatusCode(), 200);
    EXPECT_EQ(Record(r).SocketBytes(true), bytes);
    // Bytes arriving later are read into the live list, as the intake does.
    r->AppendSocketRecv("body");
    Record(r).ReadSocketHeaders(true);
    EXPECT_EQ(r->GetResponseHeaders()->GetTextStr(), ReaderLines(bytes, true)->GetTextStr());
  }
}

// A block read in place keeps the text it had when the bytes it shares are emptied or handed out as
// a live stream and changed there.
TEST(RequestParts, BlockKeepsItsTextWhenItsBytesChange) {
  const std::string bytes = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\ngone";
  const std::string text = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
  {
    auto r = Captured(bytes, /*response=*/true);
    auto stream = r->GetSocket_RecvStream();
    EXPECT_EQ(stream->AsString(), bytes);
    EXPECT_EQ(stream->GetPosition(), 0);
    stream->WriteString("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");
    r->AppendSocketRecv("!");  // a live stream keeps its position
    EXPECT_EQ(stream->GetPosition(), 43);
    EXPECT_EQ(Record(r).PeekHeaders(true)->GetTextStr(), text);
    EXPECT_EQ(r->GetStatusCode(), 404);
    EXPECT_EQ(Record(r).SocketBytes(true).substr(0, 3), "XXX");
  }
  {
    auto r = Captured(bytes, /*response=*/true);
    Record(r).ClearSocketRecv();
    EXPECT_EQ(Record(r).SocketBytes(true), "");
    EXPECT_EQ(Record(r).HeaderTextLength(true), static_cast<int64_t>(text.size()));
    EXPECT_EQ(Record(r).HeaderValue(true, "content-type"), " text/plain");
    // Another response read into the emptied bytes replaces the block.
    r->AppendSocketRecv("HTTP/1.1 200 OK\r\n\r\n");
    Record(r).ReadSocketHeaders(true);
    EXPECT_EQ(r->GetResponseHeaders()->GetTextStr(), "HTTP/1.1 200 OK\r\n");
  }
  {
    // Growing and trimming the bytes moves them; the block reads from wherever they are.
    auto r = Captured(bytes, /*response=*/true);
    for (int i = 0; i < 200; ++i) r->AppendSocketRecv(std::string(100, 'b'));
    Record(r).TrimSocketBytes(true);
    EXPECT_EQ(Record(r).PeekHeaders(true)->GetTextStr(), text);
    EXPECT_EQ(Record(r).SocketBytes(true).size(), bytes.size() + 20000);
  }
}

// Lines given as text (a log, the add-on) are split as the list splits them; a trailing empty line
// is dropped by every reader, once, with a new revision.
TEST(RequestParts, TextSplitAsTheListSplitsIt) {
  auto r = NewRequest(false);
  r->SetResponseRawHeaders("HTTP/1.1 200 OK\rA: 1\nB: 2\r\n\r\n");
  const uint64_t before = r->GetRevision();
  EXPECT_EQ(Record(r).HeaderCount(true), 3);
  EXPECT_GT(r->GetRevision(), before);
  const uint64_t after = r->GetRevision();
  EXPECT_EQ(Record(r).HeaderCount(true), 3);
  EXPECT_EQ(r->GetRevision(), after);
  EXPECT_EQ(r->GetResponseHeaders()->GetTextStr(), "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n");
}

// Socket bytes appended in many pieces read back whole, also through the stream handed out later,
// and the limit of a memory stream holds.
TEST(RequestParts, SocketBytesGrowAndBecomeTheLiveStream) {
  auto r = NewRequest(false);
  std::string all;
  for (int i = 0; i < 300; ++i) {
    const std::string piece(static_cast<size_t>(i % 37 + 1), static_cast<char>('a' + i % 26));
    r->AppendSocketSend(piece);
    all += piece;
  }
  EXPECT_EQ(Record(r).SocketBytes(false), all);
  EXPECT_EQ(r->GetSentSize(), static_cast<int32_t>(all.size()));
  auto stream = r->GetSocket_SendStream();
  EXPECT_TRUE(SameIdentity(stream, r->GetSocket_SendStream()));
  EXPECT_EQ(stream->AsString(), all);
  r->AppendSocketSend("end");
  EXPECT_EQ(stream->AsString(), all + "end");
  EXPECT_EQ(Record(r).SocketBytes(false), all + "end");
}

std::string NativeRecord(IwiRequest* r) {
  auto mem = NewMemStream();
  NewTypedOutputStream(mem)->WriteObject(GetPersist(r).get());
  return mem->AsString();
}

std::string XmlEntry(IwiRequest* r) {
  pugi::xml_document doc;
  TRequestXMLWriter(r, doc.append_child("entry")).Write(/*compact=*/false);
  std::ostringstream out;
  doc.save(out);
  return out.str();
}

// Both logs write a captured request the same whether its parts are compact or handed out, and
// writing makes none of them.
TEST(RequestParts, LogsWriteCompactPartsAsTheLiveMembers) {
  const std::string sent = "POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\na=1";
  const std::string received = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  auto r = NewRequest(false);
  r->SetObjGUID("{6FA4E6CA-C8B3-4FA2-A8CE-774723B4F6B3}");
  r->SetURL("http://h/f");
  r->SetRequest_Stage(re_REQUEST_CLOSE);
  r->AppendSocketSend(sent);
  r->AppendSocketRecv(received);
  Record(r).ReadSocketHeaders(false);
  Record(r).ReadSocketHeaders(true);
  Record(r).LookupBeforeRequestCache("http://h/f");  // a miss: no cache holds it
  r->PrepareContent();  // the XML writer prepares the body; done first, so both writes see it
  const std::string native = NativeRecord(r.get()), xml = XmlEntry(r.get());
  EXPECT_EQ(NativeRecord(r.get()), native);

  (void)r->GetRequestHeaders();
  (void)r->GetResponseHeaders();
  (void)r->GetSocket_SendStream();
  (void)r->GetSocket_RecvStream();
  const auto before = r->GetBeforeRequestCacheInfo();
  EXPECT_EQ(before->GetSourceUrlName(), "http://h/f");
  EXPECT_FALSE(before->GetURLInCache());
  EXPECT_EQ(NativeRecord(r.get()), native);
  EXPECT_EQ(XmlEntry(r.get()), xml);

  // Read back, the record holds the same parts.
  auto typed = NewTypedInputStream(NewRawMemoryStream(const_cast<char*>(native.data()), int32_t(native.size())));
  constexpr std::string_view names[] = {kRequestPersistName};
  auto back = Query<IwiRequest>(typed->ReadObjectOf(names));
  ASSERT_TRUE(back);
  EXPECT_EQ(Record(back).SocketBytes(false), sent);
  EXPECT_EQ(Record(back).SocketBytes(true), received);
  EXPECT_EQ(Record(back).HeaderValue(false, "host"), " h");
  EXPECT_EQ(NativeRecord(back.get()), native);
}

// A kept cache miss names the URL it was looked up for, also after the URL changed.
TEST(RequestParts, CacheMissKeepsItsUrl) {
  auto r = NewRequest(false);
  r->SetURL("http://h/a");
  Record(r).LookupBeforeRequestCache("http://h/a");
  r->SetURL("http://h/b");
  EXPECT_EQ(r->GetBeforeRequestCacheInfo()->GetSourceUrlName(), "http://h/a");

  auto other = NewRequest(false);
  Record(other).LookupBeforeRequestCache("http://h/c");  // not the record's URL: taken at once
  other->SetURL("http://h/d");
  EXPECT_EQ(other->GetBeforeRequestCacheInfo()->GetSourceUrlName(), "http://h/c");
}

}  // namespace

// ---- Reading without making the members ---------------------------------------------------------

struct BodyCase {
  const char* name;
  std::string head;  // the response head
  std::string body;  // the bytes after it
};

std::string Chunked(std::string_view data) {
  std::ostringstream out;
  out << std::hex << data.size() << "\r\n" << data << "\r\n0\r\n\r\n";
  return out.str();
}

// The body as PeekContent reads it is the body PrepareContent reads out of the same bytes: decoded,
// raw, read length and compression ratio; and the request peeked at keeps no body and no revision.
TEST(RequestParts, PeekedContentIsThePreparedContent) {
  const std::string text = "<p>hello hello hello hello hello</p>";
  const BodyCase cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", Chunked("hel") + "2\r\nlo\r\n0\r\n\r\n"},
      {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding:  gzip \r\n\r\n", vxtest::Gzip(text)},
      {"deflate", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n", vxtest::Deflate(text, 15)},
      {"chunked gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       Chunked(vxtest::Gzip(text))},
      {"broken chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "zz\r\nnot a chunk"},
      {"broken gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", "not gzip at all"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"simple response", "", "<html>no status line</html>"},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool finished : {true, false}) {
      auto peeked = Captured(c.head + c.body, /*response=*/true);
      auto prepared = Captured(c.head + c.body, /*response=*/true);
      for (const auto& r : {peeked, prepared}) r->SetRequest_Stage(finished ? re_REQUEST_CLOSE : re_REQUEST_SENT);
      const uint64_t revision = peeked->GetRevision();
      TContentScratch scratch;
      bool raised = false;
      try {
        prepared->PrepareContent();
      } catch (const Exception&) {
        raised = true;  // a chunk size that is no number: the peek raises alike
      }
      if (raised) {
        EXPECT_THROW(Record(peeked).PeekContent(/*prepared=*/true, scratch), Exception);
        continue;
      }
      const TContentPeek peek = Record(peeked).PeekContent(/*prepared=*/true, scratch);
      EXPECT_EQ(peek.ReadLength, prepared->GetResponseContent_ReadLength());
      EXPECT_EQ(peek.Decoded, prepared->GetDecompressContent()->AsString());
      EXPECT_EQ(peek.Raw, prepared->GetResponseContent()->AsString());
      EXPECT_EQ(peek.RawPosition, prepared->GetResponseContent()->GetPosition());
      EXPECT_DOUBLE_EQ(peek.CompressionRatio, prepared->GetCompressionRatio());
      EXPECT_EQ(peeked->GetRevision(), revision);
      EXPECT_EQ(peeked->GetResponseContent_ReadLength(), 0);
      // As it stands: nothing read out yet.
      const TContentPeek now = Record(peeked).PeekContent(/*prepared=*/false, scratch);
      EXPECT_EQ(now.ReadLength, 0);
      EXPECT_TRUE(now.Decoded.empty() && now.Raw.empty());
    }
  }
}

// The post data, header texts and the after-response snapshot as their getters give them, without
// the members: a post data length that disagrees with the bytes is not recorded.
TEST(RequestParts, PeeksGiveWhatTheGettersGive) {
  const std::string sent = "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n\r\na=1&b=2";
  for (const uint32_t optional : {0u, 7u, 3u}) {
    SCOPED_TRACE(optional);
    auto peeked = Captured(sent, /*response=*/false), got = Captured(sent, /*response=*/false);
    for (const auto& r : {peeked, got}) r->SetSR_OptionalLength(optional);
    EXPECT_EQ(Record(peeked).PeekPostData(), got->GetPostData()->AsString());
    EXPECT_EQ(peeked->GetSR_OptionalLength(), optional);
  }
  auto r = Captured(sent, /*response=*/false);
  EXPECT_EQ(Record(r).HeaderText(/*response=*/false), r->GetRequestHeaders()->GetTextStr());
  EXPECT_EQ(Record(r).HeaderText(/*response=*/true), "");
  EXPECT_FALSE(Record(r).PeekAfterRequestCache()->GetURLInCache());
  r->GetAfterRequestCacheInfo()->SetHitRate(4);
  EXPECT_EQ(Record(r).PeekAfterRequestCache().get(), r->GetAfterRequestCacheInfo().get());
}
