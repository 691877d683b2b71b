/*
 * Tests the base wrappers TInputStream, TOutputStream and TRandomStream over a platform TStream,
 * along with CopyStream, StreamSkip and the line and delimiter readers. TestMemStream is the
 * platform stream underneath: a string with a position that may pass its end, a count of Read
 * calls, an optional write limit that forces short writes and a kind that StreamSkip consults.
 * StrIn is a forward-only buffered input, which sends ReadLineBuf and StreamReadUntil down their
 * byte-wise path. TRandomStream over TStringStream drives ReadLineRandom and RandomReadUntil
 * instead. The line tests run both paths over the same data and require the same lines from each.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stream_test_util.h"
#include "vx/Streams.h"

using namespace vx;
using vxtest::ErrorOf;

namespace {

// A platform memory stream for the tests: a growable buffer whose position may pass the end.
class TestMemStream : public TStream {
 public:
  explicit TestMemStream(std::string d = {}) : data(std::move(d)) {}
  // Every call is counted, including empty ones, so a test can show a wrapper never reached the
  // stream. A position at or past the end gives 0.
  int32_t Read(void* b, int32_t n) override {
    ++reads;
    if (n <= 0 || pos >= static_cast<int64_t>(data.size())) return 0;
    // Copies at most the bytes left; with "abc" at position 1 and n=8 it copies 2.
    int64_t k = std::min<int64_t>(n, static_cast<int64_t>(data.size()) - pos);
    std::memcpy(b, data.data() + pos, static_cast<size_t>(k));
    pos += k;
    return static_cast<int32_t>(k);
  }
  int32_t Write(const void* b, int32_t n) override {
    // With a limit set, the write is cut to the room left. With 5 bytes stored and limit 7, only 2
    // bytes of a 5-byte write go in, and a count cut to 0 or below returns 0.
    if (limit >= 0 && static_cast<int64_t>(data.size()) + n > limit) n = static_cast<int32_t>(limit - data.size());
    if (n <= 0) return 0;
    // Writing past the end grows the string, and resize fills any gap before pos with NUL bytes.
    if (pos + n > static_cast<int64_t>(data.size())) data.resize(static_cast<size_t>(pos + n));
    std::memcpy(data.data() + pos, b, static_cast<size_t>(n));
    pos += n;
    return n;
  }
  int64_t Seek(int64_t off, int origin) override {
    // Origin 0 counts from the start, 1 from the current position and anything else from the end.
    // Nothing clamps the result, so the position may go negative or past the end.
    pos = (origin == 0 ? 0 : origin == 1 ? pos : static_cast<int64_t>(data.size())) + off;
    return pos;
  }
  void SetSize(int64_t n) override {
    data.resize(static_cast<size_t>(n));
    // Shrinking below the position pulls the position back to the new end.
    if (pos > n) pos = n;
  }
  // kind lets one class pose as a memory, handle or other stream for StreamSkip.
  StreamKind Kind() const override { return kind; }
  std::string data;
  int64_t pos = 0;
  int reads = 0;
  // -1 means no limit.
  int64_t limit = -1;
  StreamKind kind = StreamKind::Memory;
};

TEST(BaseStreams, ReadEdges) {
  auto* mem = new TestMemStream("abc");
  Ref<IInputStream> in(new TInputStream(mem, true));
  char buf[8];
  EXPECT_EQ(in->ReadBytes(buf, 0), 0);
  // A zero-byte read must not call the platform stream at all.
  EXPECT_EQ(mem->reads, 0);
  EXPECT_EQ(in->ReadString(0), "");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->ReadString(-1); }),
            "vxStreams.TInputStream.ReadString: parameter \"Count\" is negative");
  EXPECT_EQ(in->Skip(5), 5);  // a memory stream may skip past its end
  EXPECT_EQ(mem->pos, 5);
  EXPECT_EQ(in->ReadBytes(buf, 1), 0);
  EXPECT_EQ(ErrorOf<EReadError>([&] { in->ReadChecked(buf, 1); }), "Stream read error");
  // DataAvailable stays true past the end, and also after closing below.
  EXPECT_TRUE(in->DataAvailable());
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->Skip(-1); }), "vxStreams.StreamSkip: parameter \"Count\" is negative");
  // This wrapper owns mem, so CloseLayer closes it. Afterwards plain reads and skips give 0,
  // ReadChecked raises the closed-stream error instead of a read error, and a negative skip is
  // still rejected first.
  in->CloseLayer();
  EXPECT_TRUE(in->IsClosed());
  EXPECT_TRUE(in->DataAvailable());
  EXPECT_EQ(in->ReadBytes(buf, 1), 0);
  EXPECT_EQ(in->Skip(3), 0);
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->Skip(-1); }), "vxStreams.StreamSkip: parameter \"Count\" is negative");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->ReadChecked(buf, 1); }),
            "vxStreams: operation not allowed on a closed stream");
  EXPECT_NO_THROW(in->CloseLayer());
}

TEST(BaseStreams, ReadAllRepeatsShortReads) {
  struct Trickle : TestMemStream {
    using TestMemStream::TestMemStream;
    // Hands out at most 2 bytes per call.
    int32_t Read(void* b, int32_t n) override { return TestMemStream::Read(b, std::min(n, 2)); }
  };
  TInputStream in(new Trickle("abcdefg"), true);
  in.AddRef();
  char buf[8] = {};
  // Without the retry flag, one call gives only "ab". With it, the wrapper loops to 5 bytes,
  // "cdefg", and then gives 0 at the end.
  EXPECT_EQ(in.ReadBytes(buf, 5, false), 2);
  EXPECT_EQ(in.ReadBytes(buf, 5, true), 5);
  EXPECT_EQ(std::string(buf, 5), "cdefg");
  EXPECT_EQ(in.ReadBytes(buf, 5, true), 0);
}

TEST(BaseStreams, OwnershipAndClose) {
  TestMemStream mem("xyz");
  Ref<IInputStream> in(new TInputStream(&mem, false));
  // The wrapper does not own the stream, so CloseLayer refuses and the wrapper stays open and
  // readable.
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->CloseLayer(); }), "vxStreams: unable to close stream");
  EXPECT_FALSE(in->IsClosed());
  EXPECT_EQ(in->ReadString(3), "xyz");
  in = nullptr;  // does not free a stream it does not own
  EXPECT_EQ(mem.data, "xyz");

  // Each constructor rejects a null stream, and the message names the parameter.
  EXPECT_EQ(ErrorOf<EvxValidation>([] { TInputStream s(nullptr, true); }),
            "vxStreams.TInputStream.Create: parameter \"InStream\" is nil");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { TOutputStream s(nullptr, true); }),
            "vxStreams.TOutputStream.Create: parameter \"OutStream\" is nil");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { TRandomStream s(nullptr, true); }),
            "vxStreams.TRandomStream.Create: parameter \"Stream\" is nil");
}

TEST(BaseStreams, WriteEdges) {
  auto* mem = new TestMemStream();
  Ref<IOutputStream> out = NewOutputStream(mem, true);
  out->WriteString("hello");
  // A zero-byte checked write is a no-op; a negative count raises a validation error.
  out->WriteChecked("x", 0);
  EXPECT_EQ(mem->data, "hello");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { out->WriteChecked("x", -1); }),
            "vxStreams.TOutputStream.WriteChecked: parameter \"Count\" is negative");
  // Five bytes are already stored, so the limit of 7 lets only 2 bytes of "world" through, and the
  // wrapper turns the short count into EWriteError.
  mem->limit = 7;
  EXPECT_EQ(ErrorOf<EWriteError>([&] { out->WriteString("world"); }), "Stream write error");
  out->CloseLayer();
  // After closing, a zero-byte write is still accepted but a one-byte write is refused.
  EXPECT_NO_THROW(out->WriteChecked("x", 0));
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { out->WriteChecked("x", 1); }),
            "vxStreams: operation not allowed on a closed stream");
}

TEST(BaseStreams, RandomStreamAnswersEveryInterface) {
  auto* mem = new TestMemStream();
  Ref<IRandomStream> r(new TRandomStream(mem, true));
  r->WriteString("0123456789");
  EXPECT_EQ(r->GetSize(), 10);
  EXPECT_EQ(r->GetPosition(), 10);
  r->SetPosition(2);
  // Every queried interface shares one position: in reads "234" from offset 2, and fixed then
  // reports 5.
  Ref<IInputStream> in = Query<IInputStream>(r);
  Ref<IFixedInputStream> fixed = Query<IFixedInputStream>(r);
  ASSERT_TRUE(in && fixed && Query<IOutputStream>(r) && r->AsRandomInputStream());
  EXPECT_EQ(in->ReadString(3), "234");
  EXPECT_EQ(fixed->GetPosition(), 5);
  // Two bytes before the end of 10 is 8.
  EXPECT_EQ(r->Seek(-2, soEnd), 8);
  // Cutting the size to 4, below position 8, pulls the position down to 4.
  r->SetSize(4);
  EXPECT_EQ(r->GetPosition(), 4);
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { r->ReadString(-1); }),
            "vxStreams.TRandomStream.ReadString: parameter \"Count\" is negative");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { r->WriteChecked("", -1); }),
            "vxStreams.TRandomStream.WriteChecked: parameter \"Count\" is negative");
  r->Clear();
  EXPECT_EQ(r->GetSize(), 0);
  EXPECT_EQ(r->GetPosition(), 0);
  // Closing through the output interface closes the whole object, so size queries and Clear then
  // raise.
  Query<IOutputStream>(r)->Close();
  EXPECT_TRUE(r->IsClosed());
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { r->GetSize(); }), "vxStreams: operation not allowed on a closed stream");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { r->Clear(); }), "vxStreams: operation not allowed on a closed stream");
}

TEST(CopyStream, CountedAndToTheEnd) {
  std::string src(9000, 'q');
  Ref<IInputStream> in(new TInputStream(new TestMemStream(src), true));
  auto* dst = new TestMemStream();
  Ref<IOutputStream> out = NewOutputStream(dst, true);
  // The copy goes in steps: 8192 bytes are copied, then the next read comes up short of the 10000
  // asked for and raises EReadError.
  EXPECT_EQ(ErrorOf<EReadError>([&] { CopyStream(in, out, 10000); }), "Stream read error");
  EXPECT_EQ(dst->data.size(), 8192u);  // whole steps already written stay written

  Ref<IInputStream> empty(new TInputStream(new TestMemStream(), true));
  // With no count the copy runs to the end; an empty source copies 0 and leaves the target alone.
  EXPECT_EQ(CopyStream(empty, out), 0);
  EXPECT_EQ(dst->data.size(), 8192u);

  Ref<IInputStream> in2(new TInputStream(new TestMemStream(std::string(20000, 'z')), true));
  TestMemStream plain;
  // The overloads over plain TStream objects copy all 20000 bytes when no count is given.
  EXPECT_EQ(CopyStream(in2.get(), &plain), 20000);
  EXPECT_EQ(plain.data, std::string(20000, 'z'));
  plain.SetPosition(0);
  auto* dst2 = new TestMemStream();
  Ref<IOutputStream> out2 = NewOutputStream(dst2, true);
  // With a count of 100, exactly 100 bytes are copied.
  EXPECT_EQ(CopyStream(&plain, out2.get(), 100), 100);
  // in2 is already drained, so copying from it gives 0.
  EXPECT_EQ(out2->CopyFrom(in2.get(), 0), 0);

  // With both streams null, the Source check comes first; the Dest check follows.
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { CopyStream(static_cast<IInputStream*>(nullptr), static_cast<IOutputStream*>(nullptr)); }),
            "vxStreams.CopyStream: parameter \"Source\" is nil");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { CopyStream(in2.get(), static_cast<IOutputStream*>(nullptr)); }),
            "vxStreams.CopyStream: parameter \"Dest\" is nil");
}

TEST(StreamSkip, SeekingAndReadingStreams) {
  struct Row {
    StreamKind kind;
    std::string data;
    int64_t count, want;
  };
  // Memory and handle kinds skip by seeking, so they may pass the end. Other kinds skip by reading
  // and stop at the data, for example 3 of "abc". The last row asks for more than int32 can hold
  // and expects the full 64-bit count back.
  const Row rows[] = {
      {StreamKind::Memory, "abc", 5, 5},   // passes the end
      {StreamKind::Handle, "abc", 5, 5},
      {StreamKind::Other, "abc", 5, 3},    // skips by reading
      {StreamKind::Other, std::string(20000, 'x'), 17000, 17000},
      {StreamKind::Memory, "abc", 0, 0},
      {StreamKind::Memory, "", (int64_t(1) << 31) + 5, (int64_t(1) << 31) + 5},  // never backwards
  };
  for (const auto& r : rows) {
    TestMemStream s(r.data);
    s.kind = r.kind;
    EXPECT_EQ(StreamSkip(&s, r.count), r.want);
  }
  TStringStream str("abc");
  // TStringStream stops at its end even though it is a memory-like stream; a null stream skips 0.
  EXPECT_EQ(StreamSkip(&str, 5), 3);  // a string stream stops at its end
  EXPECT_EQ(StreamSkip(static_cast<TStream*>(nullptr), 4), 0);
}

// A non-random input stream over a string, for the line readers' byte-wise path.
class StrIn : public TInterfacedObject, public virtual IBufInStream {
 public:
  explicit StrIn(std::string s) : s_(std::move(s)) {}
  int32_t ReadBytes(void* b, int32_t n, bool) override {
    // Negative counts become 0 and the count is capped at the bytes left. The retry flag is
    // ignored, since all data is already held.
    int32_t k = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(n, 0)), s_.size() - p_));
    std::memcpy(b, s_.data() + p_, static_cast<size_t>(k));
    p_ += static_cast<size_t>(k);
    return k;
  }
  void ReadChecked(void* b, int32_t n) override {
    if (ReadBytes(b, n, true) != n) throw EReadError("Stream read error");
  }
  // Skips through the library helper, treating this object as a plain input stream.
  int64_t Skip(int64_t c) override { return StreamSkip(static_cast<IInputStream*>(this), c); }
  std::string ReadString(int32_t) override { return {}; }
  bool IsClosed() override { return false; }
  void Close() override {}
  void CloseLayer() override {}
  bool DataAvailable() override { return true; }
  IInputStreamArray GetWrappedInputStreams() override { return {}; }
  int64_t GetAvailable() override { return static_cast<int64_t>(s_.size() - p_); }
  bool Eof() override { return p_ == s_.size(); }
  // Returns the next byte without consuming it; at the end it returns false and leaves c
  // untouched.
  bool Peek(uint8_t& c) override {
    if (Eof()) return false;
    c = static_cast<uint8_t>(s_[p_]);
    return true;
  }
  // Both readers hand the work to the library's byte-wise helpers, which the line tests then
  // check.
  std::string ReadUntil(const ByteSet& d) override { return StreamReadUntil(this, d); }
  std::string ReadLine() override { return ReadLineBuf(this); }

 private:
  std::string s_;
  size_t p_ = 0;
};

TEST(LineReading, LineEndsAndEndOfData) {
  struct Row {
    std::string data;
    std::vector<std::string> lines;  // then the empty string at the end
  };
  // CR LF, a lone CR and a lone LF each end a line, and a final terminator does not start another
  // line. The rows assume 128-byte blocks: with 127 'x' the CR is byte 127, the last of the first
  // block.
  const Row rows[] = {
      {"a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}},
      {"x\n\r", {"x", ""}},
      {"", {}},
      {std::string(1500, 'L') + "\n", {std::string(1500, 'L')}},
      // A CR that ends a read block: its LF is in the next block.
      {std::string(127, 'x') + "\r\nz\r", {std::string(127, 'x'), "z"}},
      // A CR that ends a read block before another byte: the byte is put back.
      {std::string(127, 'x') + "\ry\n", {std::string(127, 'x'), "y"}},
      // A CR LF that ends a read block exactly.
      {std::string(126, 'x') + "\r\nq", {std::string(126, 'x'), "q"}},
      // Lone CRs inside a block, before and after 16 bytes of text.
      {"p\rq\r\r\n" + std::string(40, 'h') + "\r" + std::string(20, 'i') + "\r\n",
       {"p", "q", "", std::string(40, 'h'), std::string(20, 'i')}},
  };
  for (const auto& r : rows) {
    Ref<IBufInStream> buf = MakeRef<StrIn>(r.data);
    Ref<IRandomStream> rnd(new TRandomStream(new TStringStream(r.data), true));
    for (const auto& want : r.lines) {
      EXPECT_EQ(buf->ReadLine(), want);
      EXPECT_EQ(ReadLineRandom(rnd.get()), want);
    }
    // After the listed lines both readers give "", the buffered input is at its end and the random
    // stream sits at its size. For "" these checks are the only ones that run.
    EXPECT_EQ(buf->ReadLine(), "");
    EXPECT_TRUE(buf->Eof());
    EXPECT_EQ(ReadLineRandom(rnd.get()), "");
    EXPECT_EQ(rnd->GetPosition(), rnd->GetSize());
  }
  Ref<IBufInStream> s = MakeRef<StrIn>("abc");
  // The delimiter is kept in the result ("abc"). When it never comes, everything up to the end is
  // returned.
  EXPECT_EQ(StreamReadUntil(s.get(), MakeByteSet("c")), "abc");
  Ref<IBufInStream> s2 = MakeRef<StrIn>("ab");
  EXPECT_EQ(StreamReadUntil(s2.get(), MakeByteSet("c")), "ab");
  // The block reader stops where the byte reader stops, in and beyond one block.
  for (size_t at : {0u, 5u, 127u, 128u, 300u}) {
    // The offsets 0, 5, 127, 128 and 300 place the 'c' before, at and after a block boundary. The
    // block reader must return the text through 'c', stop at at+1, then give the 200 'b's and
    // finally "".
    const std::string data = std::string(at, 'a') + "c" + std::string(200, 'b');
    Ref<IRandomStream> r(new TRandomStream(new TStringStream(data), true));
    EXPECT_EQ(RandomReadUntil(r.get(), MakeByteSet("c")), data.substr(0, at + 1));
    EXPECT_EQ(r->GetPosition(), static_cast<int64_t>(at + 1));
    EXPECT_EQ(RandomReadUntil(r.get(), MakeByteSet("c")), std::string(200, 'b'));
    EXPECT_EQ(RandomReadUntil(r.get(), MakeByteSet("c")), "");
  }
}

}  // namespace
