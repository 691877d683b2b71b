/*
 * Tests the chunked stream pair. The writer frames each non-empty write as one chunk behind the
 * shortest header for its size and ends the body with an end, abort or error-message code; the
 * reader takes the frames apart again. Source puts a reader over a buffer so a test can see
 * exactly how far the reader consumed, and a trailing 'Z' or 'x' after the framed bytes shows that
 * it stops right after the body's end. Failures are compared as the exception text that Raised
 * reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typed_test_util.h"
#include "vx/ChunkedStreams.h"
#include "vx/GenUtil.h"

using namespace vx;
using vxtest::Buffer;
using vxtest::H;
using vxtest::Hex;
using vxtest::Raised;

namespace {

std::string Body(size_t n) {
  std::string s(n, '\0');
  // Bytes run 0 to 250 and repeat every 251, so a dropped, doubled or shifted byte changes the
  // body.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// The bytes a chunk writer puts out for the writes, then its end code.
std::string Framed(const std::vector<std::string>& writes) {
  Buffer out;
  auto w = NewChunkedOutputStream(out.Stream());
  for (const std::string& s : writes) w->WriteChecked(s.data(), static_cast<int32_t>(s.size()));
  w->Finalize();
  return out.Data();
}

// The whole body as the reader delivers it.
std::string ReadAll(IInputStream& r) {
  // With readAll true each read crosses chunks, and the loop ends on the first read that returns
  // 0.
  std::string body;
  char buf[1000];
  while (int32_t n = r.ReadBytes(buf, sizeof buf, true)) body.append(buf, static_cast<size_t>(n));
  return body;
}

// A reader over bytes; the inner stream tells where the reader stopped.
struct Source {
  // inner is declared before reader, so it is built first and its stream exists when the reader is
  // made; it is also destroyed after the reader, whose release can still read from it.
  explicit Source(const std::string& bytes) : inner(bytes), reader(NewChunkedInputStream(inner.Stream())) {}
  int64_t Position() const { return inner.Stream()->GetPosition(); }
  Buffer inner;
  Ref<IChunkedInputStream> reader;
};

// ---- Writer -------------------------------------------------------------------------------------

TEST(ChunkedWriter, ShortestHeaderForEachBodySize) {
  // Up to 239 bytes the header is the size itself; 240 to 495 take F0 and the size minus 240; up
  // to 65535 take FA and a 16-bit little-endian size (496 = 0x01F0 gives F0 01); above that, FB
  // and 32 bits, so 100000 = 0x186A0 gives A0 86 01 00. An empty body writes no chunk, only the
  // end code.
  const std::pair<size_t, const char*> rows[] = {
      {0, ""},
      {1, "01"},
      {239, "EF"},
      {240, "F0 00"},
      {495, "F0 FF"},
      {496, "FA F0 01"},
      {65535, "FA FF FF"},
      {65536, "FB 00 00 01 00"},
      {100000, "FB A0 86 01 00"},
  };
  for (const auto& [size, header] : rows) {
    const std::string body = Body(size);
    const std::string framed = Framed({body});
    EXPECT_TRUE(framed == H(header) + body + H("00")) << size << ": " << Hex(framed.substr(0, 8));
    // The extra byte after the end code must stay unread.
    Source src(framed + "x");
    EXPECT_EQ(ReadAll(*src.reader), body) << size;
    EXPECT_EQ(src.Position(), static_cast<int64_t>(framed.size())) << size;
  }
}

TEST(ChunkedWriter, OneChunkPerPositiveWrite) {
  const std::string ten = Body(10), twenty = Body(20);
  // An empty write adds no chunk, so 10 and 20 bytes give exactly two headers.
  EXPECT_EQ(Hex(Framed({ten, "", twenty})), Hex(H("0A") + ten + H("14") + twenty + H("00")));
}

TEST(ChunkedWriter, EndMarkers) {
  // Finalize twice writes one end code; CloseLayer and release without closing both finalize;
  // after an abort nothing more is written; an error message is FE, a 4-byte little-endian length
  // and the text.
  const std::vector<std::pair<std::function<void(IChunkedOutputStream&)>, const char*>> rows = {
      {[](auto& w) { w.Finalize(); }, "00"},
      {[](auto& w) { w.Finalize(); w.Finalize(); }, "00"},
      {[](auto& w) { w.SendAbort(); }, "FF"},
      {[](auto& w) { w.SendErrorMessage("boom"); }, "FE 04 00 00 00 'boom'"},
      {[](auto& w) { w.SendErrorMessage(""); }, "FE 00 00 00 00"},
      {[](auto& w) { w.CloseLayer(); }, "00"},
      {[](auto& w) { w.SendAbort(); w.CloseLayer(); w.Finalize(); }, "FF"},
      {[](auto&) {}, "00"},  // released unclosed
  };
  for (const auto& [f, bytes] : rows) {
    Buffer out;
    {
      auto w = NewChunkedOutputStream(out.Stream());
      f(*w);
    }
    EXPECT_EQ(Hex(out.Data()), Hex(H(bytes))) << bytes;
    // None of these ends closes the inner stream.
    EXPECT_FALSE(out.Stream()->IsClosed()) << bytes;
  }
}

// An output that keeps its bytes after it is closed.
class Sink : public TInterfacedObject, public virtual IOutputStream {
 public:
  void WriteChecked(const void* buffer, int32_t count) override { data.append(static_cast<const char*>(buffer), count); }
  void Flush() override {}
  void FlushLayer() override {}
  int64_t CopyFrom(IInputStream*, int64_t) override { return 0; }
  void WriteString(std::string_view s) override { data.append(s); }
  bool IsClosed() override { return closed; }
  // Close only marks the sink closed; its data stays readable so the test can see the bytes
  // written before it.
  void Close() override { closed = true; }
  void CloseLayer() override { closed = true; }
  IOutputStreamArray GetWrappedOutputStreams() override { return {}; }
  std::string data;
  bool closed = false;
};

TEST(ChunkedWriter, CloseFinalizesAndClosesTheStack) {
  auto out = MakeRef<Sink>();
  auto w = NewChunkedOutputStream(out);
  w->WriteString("ab");
  // Close writes the end code before closing the stack: "ab" becomes 02 61 62 00.
  w->Close();
  EXPECT_EQ(Hex(out->data), "02 61 62 00");
  EXPECT_TRUE(out->closed);
}

TEST(ChunkedWriter, NothingFollowsTheEndOfTheBody) {
  const std::vector<std::pair<std::function<void(IChunkedOutputStream&)>, const char*>> ends = {
      {[](auto& w) { w.Finalize(); }, "00"},
      {[](auto& w) { w.SendAbort(); }, "FF"},
      {[](auto& w) { w.SendErrorMessage("x"); }, "FE 01 00 00 00 'x'"},
  };
  for (const auto& [end, bytes] : ends) {
    Buffer out;
    auto w = NewChunkedOutputStream(out.Stream());
    end(*w);
    // Once the body has ended by any of the three means, each further write or end call raises and
    // adds no bytes.
    EXPECT_EQ(Raised([&] { w->WriteChecked("a", 1); }),
              "EvxValidation: vxChunkedStreams.TChunkedOutputStream.WriteChecked: chunked output stream has already "
              "been finalized");
    EXPECT_EQ(Raised([&] { w->SendAbort(); }),
              "EvxValidation: vxChunkedStreams.TChunkedOutputStream.SendAbort: chunked output stream has already "
              "been finalized");
    EXPECT_EQ(Raised([&] { w->SendErrorMessage("y"); }),
              "EvxValidation: vxChunkedStreams.TChunkedOutputStream.SendErrorMessage: chunked output stream has "
              "already been finalized");
    EXPECT_EQ(Hex(out.Data()), Hex(H(bytes)));
  }
}

// ---- Reader -------------------------------------------------------------------------------------

TEST(ChunkedReader, EveryHeaderCode) {
  const std::string body241 = Body(241);
  struct Row {
    std::string bytes;
    std::string body;
    const char* error = "<no error>";
  };
  // In an error row the body stays empty because ReadAll throws before got is assigned, even where
  // a chunk came first.
  const Row rows[] = {
      {H("00"), ""},
      {H("03 'abc' 00"), "abc"},
      {H("01 'a' 02 'bc' 00"), "abc"},
      {H("F0 01") + body241 + H("00"), body241},
      {H("FA 00 00 02 'hi' 00"), "hi"},  // an empty chunk is passed over
      {H("FA 03 00 'abc' 00"), "abc"},
      {H("FB 02 00 00 00 'ab' 00"), "ab"},
      {H("02 'ab' FE 03 00 00 00 'bad'"), "", "Exception: bad"},
      {H("FF"), "", "EAbort: Operation aborted"},
      {H("01 'a' F5"), "",
       "EvxValidation: vxChunkedStreams.TChunkedInputStream.ReadPacketHeader: invalid header code"},
  };
  for (const Row& r : rows) {
    Source src(r.bytes + "Z");
    std::string got;
    EXPECT_EQ(Raised([&] { got = ReadAll(*src.reader); }), r.error) << Hex(r.bytes);
    EXPECT_EQ(got, r.body) << Hex(r.bytes);
    // The reader stops right after the end code, the error text or the abort code, and never reads
    // the 'Z'.
    EXPECT_EQ(src.Position(), static_cast<int64_t>(r.bytes.size())) << Hex(r.bytes);
  }
  // Codes 241 to 249 and 252 must be refused as headers from the very first byte.
  for (int code : {241, 242, 243, 244, 245, 246, 247, 248, 249, 252}) {
    Source src(std::string(1, static_cast<char>(code)));
    EXPECT_EQ(Raised([&] { ReadAll(*src.reader); }),
              "EvxValidation: vxChunkedStreams.TChunkedInputStream.ReadPacketHeader: invalid header code")
        << code;
  }
}

TEST(ChunkedReader, ReadBytesAcrossChunks) {
  const std::string body = Body(60);
  const std::string framed = Framed({body.substr(0, 20), body.substr(20, 20), body.substr(40)});
  Source all(framed);
  std::string buf(100, '\0');
  // Reading all of it crosses the three 20-byte chunks in one call and returns 60.
  EXPECT_EQ(all.reader->ReadBytes(buf.data(), 100, true), 60);
  EXPECT_EQ(buf.substr(0, 60), body);
  EXPECT_EQ(all.reader->ReadBytes(buf.data(), 100, true), 0);

  Source pieces(framed);
  // DataAvailable is true only while the current chunk has bytes left: false before the first
  // header is read, and false again once a chunk is drained.
  EXPECT_FALSE(pieces.reader->DataAvailable());
  EXPECT_EQ(pieces.reader->ReadBytes(buf.data(), 100, false), 20);  // one chunk piece
  // Without readAll a read stops at the end of the current chunk: 20 from the first chunk, then 5
  // and 15 from the second, then 20.
  EXPECT_EQ(pieces.reader->ReadBytes(buf.data(), 5, false), 5);
  EXPECT_TRUE(pieces.reader->DataAvailable());
  EXPECT_EQ(pieces.reader->ReadBytes(buf.data(), 100, false), 15);
  EXPECT_FALSE(pieces.reader->DataAvailable());
  EXPECT_EQ(pieces.reader->ReadBytes(buf.data(), 100, false), 20);
  EXPECT_EQ(pieces.reader->ReadBytes(buf.data(), 100, false), 0);
}

TEST(ChunkedReader, DeclaredLengthsBeyondTheDataRaiseTheReadError) {
  const char* rows[] = {"05 'ab'", "FB FF FF FF FF 'ab'", "FE FF FF FF FF 'abc'", "FE 10 00 00", "FA 01", "F0"};
  for (const char* bytes : rows) {
    // A source that does not know its size, so nothing can be checked before reading.
    Ref<IInputStream> seq(new TInputStream(new TStringStream(H(bytes)), true));
    auto r = NewChunkedInputStream(seq);
    // Each declared length, whether of a chunk or of an error text, outruns the data and must
    // surface as the stream's read error.
    EXPECT_EQ(Raised([&] { ReadAll(*r); }), "EReadError: Stream read error") << bytes;
  }
}

TEST(ChunkedReader, ErrorMessageRaisedOrSkippedQuietly) {
  const std::string bytes = H("02 'ab' FE 09 00 00 00 'it failed' 'Z'");
  Source loud(bytes);
  // Errors are shown by default, and none is recorded yet.
  EXPECT_TRUE(loud.reader->GetShowErrors());
  EXPECT_FALSE(loud.reader->GetErrorReceived());
  EXPECT_EQ(Raised([&] { ReadAll(*loud.reader); }), "Exception: it failed");
  EXPECT_TRUE(loud.reader->GetErrorReceived());
  // After the error the body counts as ended, so a further read gets 0 without touching the
  // buffer.
  EXPECT_EQ(loud.reader->ReadBytes(nullptr, 1, true), 0);  // the body has ended

  Source quiet(bytes);
  quiet.reader->SetShowErrors(false);
  EXPECT_FALSE(quiet.reader->GetShowErrors());
  // With errors hidden, skipping passes over the message silently, does not record it, and stops
  // before the 'Z'.
  quiet.reader->SkipToEnd(false);
  EXPECT_FALSE(quiet.reader->GetErrorReceived());
  EXPECT_EQ(quiet.Position(), static_cast<int64_t>(bytes.size()) - 1);

  Source raising(bytes);
  // Passing true to SkipToEnd raises the message while skipping.
  EXPECT_EQ(Raised([&] { raising.reader->SkipToEnd(true); }), "Exception: it failed");
}

TEST(ChunkedReader, AbortEndsTheBodyEvenWhenSkipping) {
  Source src(H("01 'a' FF 'Z'"));
  // An abort raises even when SkipToEnd is told not to; position 3 is just past 01, 'a' and FF.
  EXPECT_EQ(Raised([&] { src.reader->SkipToEnd(false); }), "EAbort: Operation aborted");
  EXPECT_EQ(src.Position(), 3);
  EXPECT_EQ(src.reader->ReadBytes(nullptr, 1, true), 0);
}

TEST(ChunkedReader, ReleaseSkipsToTheEndAndCloseDoesNot) {
  const std::string bytes = Framed({Body(10), Body(300)}) + "Z";
  {
    Source src(bytes);
    char c;
    EXPECT_EQ(src.reader->ReadBytes(&c, 1, true), 1);
    // Releasing the reader skips the rest of the body, stopping before the 'Z'.
    src.reader = nullptr;
    EXPECT_EQ(src.Position(), static_cast<int64_t>(bytes.size()) - 1);
  }
  {
    Source src(bytes);
    char c;
    src.reader->ReadBytes(&c, 1, true);
    // CloseLayer stops where the reader is, one byte into the first chunk (position 2: header 0A
    // and one byte), and leaves the inner stream open; releasing afterwards skips nothing.
    src.reader->CloseLayer();
    EXPECT_TRUE(src.reader->IsClosed());
    EXPECT_EQ(src.reader->ReadBytes(&c, 1, true), 0);
    src.reader = nullptr;
    EXPECT_EQ(src.Position(), 2);
    EXPECT_FALSE(src.inner.Stream()->IsClosed());
  }
  {
    Source src(bytes);
    // Close also closes the inner stream.
    src.reader->Close();
    EXPECT_TRUE(src.inner.Stream()->IsClosed());
  }
}

TEST(ChunkedStreams, InterfacesAnswerByGuid) {
  Buffer b;
  auto w = NewChunkedOutputStream(b.Stream());
  auto r = NewChunkedInputStream(b.Stream());
  EXPECT_TRUE(SupportsGuid(IdentityOf(w.get()), IChunkedOutputStream::IID));
  EXPECT_TRUE(SupportsGuid(IdentityOf(r.get()), IChunkedInputStream::IID));
  EXPECT_STREQ(InterfaceName(IChunkedInputStream::IID), "IChunkedInputStream");
  w->Finalize();
}

}  // namespace
