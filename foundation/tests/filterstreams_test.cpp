/*
 * Tests the filter layers that wrap another stream and the buffered input stream built on them.
 * CountingOut records the writes and flushes that reach it from the layer above. Trickle sources
 * deliver data in small pieces, so buffer refills, direct reads and line scans are checked across
 * many buffer sizes and piece sizes. Other tests cover default input and output behavior, the
 * difference between Close (whole stack) and CloseLayer (one layer), and how a filter released
 * while still open finishes its layer and reports errors through the destructor hook.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stream_test_util.h"
#include "vx/FilterStreams.h"
#include "vx/MemStreams.h"

using namespace vx;
using vxtest::ErrorOf;
using vxtest::Trickle;

namespace {

// Counts what passes through it on the way down.
class CountingOut : public TFilterOutStream {
 public:
  using TFilterOutStream::TFilterOutStream;
  // Counts each call before passing the bytes to the wrapped stream.
  void WriteChecked(const void* b, int32_t n) override {
    ++writes;
    TFilterOutStream::WriteChecked(b, n);
  }
  // Counts flushes without passing them on, so only flushes that reach this layer are seen.
  void FlushLayer() override { ++flushes; }
  int writes = 0, flushes = 0;
};

TEST(FilterStreams, Construction) {
  EXPECT_EQ(ErrorOf<EvxValidation>([] { TFilterInStream s(nullptr); }),
            "vxStreams.TFilterInStream.Create: parameter \"WrappedStream\" is nil");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { TFilterOutStream s(nullptr); }),
            "vxStreams.TFilterOutStream.Create: parameter \"WrappedStream\" is nil");
  // A buffer size of 0 is rejected.
  EXPECT_EQ(ErrorOf<EvxValidation>([] { NewBufInStream(NewMemStream(), 0); }),
            "vxStreams.TInStreamBuf.Create: parameter \"BufSize\" is not positive");
  Ref<IMemoryStream> mem = NewMemStream();
  // A memory stream comes back from GetBufInStream as itself; the Trickle source, below, gets a
  // new buffered wrapper.
  EXPECT_TRUE(SameIdentity(GetBufInStream(mem, 4096), mem));
  Ref<IInputStream> t = MakeRef<Trickle>("abc", 3);
  Ref<IBufInStream> b = GetBufInStream(t, 4096);
  EXPECT_FALSE(SameIdentity(b, t));
  EXPECT_TRUE(SameIdentity(b->GetWrappedInputStreams().at(0), t));
}

TEST(FilterStreams, InputDefaults) {
  Ref<IMemoryStream> mem = NewMemStream();
  mem->WriteString("0123456789");
  mem->SetPosition(0);
  Ref<TFilterInStream> f = MakeRef<TFilterInStream>(mem);
  // A negative count reads nothing and returns an empty string.
  EXPECT_EQ(f->ReadString(-1), "");
  EXPECT_EQ(f->ReadString(2), "01");
  EXPECT_EQ(f->Skip(3), 3);  // by reading through the filter
  EXPECT_EQ(mem->GetPosition(), 5);
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { f->Skip(-1); }), "vxStreams.StreamSkip: parameter \"Count\" is negative");
  // Only 5 bytes remain after position 5, so the skip of 100 reports 5.
  EXPECT_EQ(f->Skip(100), 5);
  char c;
  EXPECT_EQ(ErrorOf<EReadError>([&] { f->ReadChecked(&c, 1); }), "Stream read error");
  EXPECT_TRUE(SameIdentity(f->GetWrappedStream(), mem));
  // CloseLayer closes the filter only. Reads then return 0, and the wrapped memory stream stays
  // open.
  f->CloseLayer();
  EXPECT_EQ(f->ReadBytes(&c, 1), 0);
  EXPECT_TRUE(f->DataAvailable());
  EXPECT_FALSE(mem->IsClosed());
}

TEST(FilterStreams, OutputDefaults) {
  Ref<IMemoryStream> mem = NewMemStream();
  Ref<CountingOut> counting = MakeRef<CountingOut>(mem);
  Ref<TFilterOutStream> top = MakeRef<TFilterOutStream>(counting);
  top->WriteString("");
  top->WriteString("ab");
  Ref<IStrStream> src = NewStrStream(std::string(9000, 'x'));
  EXPECT_EQ(top->CopyFrom(src.get(), 0), 9000);
  // "ab" is one write; the 9000 copied bytes come in two steps of 8192 and 808. The empty string
  // causes no write, so the total is 3.
  EXPECT_EQ(counting->writes, 3);  // one per 8192-byte step, through the filter's own writes
  top->Flush();
  EXPECT_EQ(counting->flushes, 1);
  top->CloseLayer();
  // After CloseLayer, a flush no longer reaches the layer below.
  top->Flush();
  EXPECT_EQ(counting->flushes, 1);
  std::string err;
  try {
    top->WriteChecked("x", 1);
  } catch (const Exception& e) {
    err = std::string(e.ClassName()) + ": " + e.what();
  }
  // A write after CloseLayer raises a plain Exception.
  EXPECT_EQ(err, "Exception: Attempt to write to a closed stream");
  EXPECT_FALSE(counting->IsClosed());
  // The 2 bytes of "ab" plus the 9000 copied bytes.
  EXPECT_EQ(mem->GetSize(), 9002);
}

TEST(FilterStreams, CloseWalksTheStackCloseLayerDoesNot) {
  // Builds a stack of three filters over memory for each mode, and compares which layers end up
  // closed.
  for (bool whole : {true, false}) {
    Ref<IMemoryStream> mem = NewMemStream();
    Ref<IOutputStream> a = MakeRef<TFilterOutStream>(mem);
    Ref<IOutputStream> b = MakeRef<TFilterOutStream>(a);
    Ref<IOutputStream> c = MakeRef<TFilterOutStream>(b);
    if (whole)
      c->Close();
    else
      c->CloseLayer();
    EXPECT_TRUE(c->IsClosed());
    EXPECT_EQ(b->IsClosed(), whole);
    EXPECT_EQ(a->IsClosed(), whole);
    EXPECT_EQ(mem->IsClosed(), whole);
  }
  Ref<IMemoryStream> mem = NewMemStream();
  Ref<IInputStream> in = NewBufInStream(MakeRef<TFilterInStream>(mem), 16);
  in->Close();
  EXPECT_TRUE(mem->IsClosed());
}

TEST(FilterStreams, ReleasingAnOpenFilterClosesItsLayerOnly) {
  struct Finishing : TFilterOutStream {
    // Its CloseLayer writes "END" only if still open, and can throw afterwards to test error
    // reporting.
    Finishing(Ref<IOutputStream> s, bool fail) : TFilterOutStream(std::move(s)), fail(fail) {}
    void CloseLayer() override {
      if (!IsClosed()) WriteString("END");
      TFilterOutStream::CloseLayer();
      if (fail) throw EWriteError("Stream write error");
    }
    bool fail;
  };
  // Static, so the capture-free lambda can record into it.
  static std::vector<std::string> reported;
  reported.clear();
  DestructorErrorHook old = SetDestructorErrorHook([](const std::string& m) { reported.push_back(m); });
  Ref<IMemoryStream> mem = NewMemStream();
  Ref<IOutputStream> f = MakeRef<Finishing>(mem, false);
  f->WriteString("body;");
  // Releasing the last reference to an open filter runs its CloseLayer: "END" is written, but the
  // stream below stays open.
  f = nullptr;
  EXPECT_EQ(mem->AsString(), "body;END");
  EXPECT_FALSE(mem->IsClosed());

  Ref<IOutputStream> closed = MakeRef<Finishing>(mem, false);
  closed->CloseLayer();
  closed = nullptr;  // already closed: not finished twice
  // Only the explicit CloseLayer added the second "END"; the release after it added nothing.
  EXPECT_EQ(mem->AsString(), "body;ENDEND");

  MakeRef<Finishing>(mem, true);  // the error goes to the hook, never out of a destructor
  // The old hook is restored before the assertion, so an early return cannot leave the test hook
  // installed.
  SetDestructorErrorHook(old);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], std::string(kDestructorErrorPrefix) + "Stream write error");
}

TEST(BufInStream, ReadBytesThroughTheBuffer) {
  const std::string data = "abcdefghijklmnopqrstuvwxyz";
  {
    Ref<Trickle> src = MakeRef<Trickle>(data, 3);
    Ref<IBufInStream> b = NewBufInStream(src, 16);
    char buf[32] = {};
    // With false, one source read of 3 bytes is enough.
    EXPECT_EQ(b->ReadBytes(buf, 10, false), 3);
    EXPECT_EQ(src->reads, 1);
  }
  {
    Ref<Trickle> src = MakeRef<Trickle>(data, 3);
    Ref<IBufInStream> b = NewBufInStream(src, 16);
    char buf[32] = {};
    // With true the buffer keeps reading: four 3-byte reads give 12 bytes, 10 go to the caller and
    // 2 stay buffered.
    EXPECT_EQ(b->ReadBytes(buf, 10, true), 10);
    EXPECT_EQ(std::string(buf, 10), "abcdefghij");
    EXPECT_EQ(src->reads, 4);
    EXPECT_EQ(b->GetAvailable(), 2);  // 12 came, 2 are held
    EXPECT_EQ(b->ReadBytes(buf, 5, false), 2);  // just the held bytes, no source read
    EXPECT_EQ(std::string(buf, 2), "kl");
    EXPECT_EQ(src->reads, 4);
  }
  {
    Ref<Trickle> src = MakeRef<Trickle>(data, 100);
    Ref<IBufInStream> b = NewBufInStream(src, 4);
    char buf[32] = {};
    // The 4-byte buffer is smaller than the request, so one source read fills the caller's 8 bytes
    // directly.
    EXPECT_EQ(b->ReadBytes(buf, 8, false), 8);  // a whole buffer or more: straight into the caller's memory
    EXPECT_EQ(src->reads, 1);
    EXPECT_EQ(src->Position(), 8u);
  }
}

TEST(BufInStream, PeekEofSkipAndClose) {
  Ref<Trickle> src = MakeRef<Trickle>("0123456789", 3);
  Ref<TBufInStream> b = MakeRef<TBufInStream>(src, 16);
  EXPECT_FALSE(b->DataAvailable());
  uint8_t ch = 0;
  char c = 0;
  // Peek fills the buffer and shows the next byte without consuming it.
  EXPECT_TRUE(b->Peek(ch));
  EXPECT_TRUE(b->DataAvailable());
  EXPECT_EQ(b->ReadBytes(&c, 1), 1);
  EXPECT_EQ(c, static_cast<char>(ch));
  // A negative skip returns 0.
  EXPECT_EQ(b->Skip(-5), 0);
  EXPECT_EQ(b->Skip(5), 5);  // 2 held, 3 skipped in the source
  EXPECT_EQ(b->ReadString(1), "6");
  EXPECT_EQ(b->Skip(1), 1);
  b->CloseLayer();
  // The held byte '8' is discarded, so the one byte left is the source's '9'.
  EXPECT_EQ(b->GetAvailable(), 1);  // buffer dropped; reads still reach the source
  EXPECT_EQ(b->ReadString(1), "9");
  EXPECT_FALSE(b->Peek(ch));
  EXPECT_TRUE(b->Eof());
  EXPECT_FALSE(src->IsClosed());
}

TEST(BufInStream, LinesAcrossBufferBoundaries) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  };
  // Each case gives input data and the lines expected from it. A line ends at CR, LF or CR LF. The
  // last line may have no terminator, and the lone CR at the end of the second case gives a final
  // empty line.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nx\ry\n\nlast", {"GET / HTTP/1.1", "Host: a", "", "x", "y", "", "last"}},
      // Lines longer than the 16-byte scan step, with a lone CR and a CR LF at various offsets.
      {std::string(33, 'a') + "\r" + std::string(17, 'b') + "\r\n" + std::string(16, 'c') + "\n\r",
       {std::string(33, 'a'), std::string(17, 'b'), std::string(16, 'c'), ""}},
  };
  for (const auto& [data, lines] : cases) {
    // Every buffer size is paired with every source step, so terminators and CR LF pairs fall
    // across refill boundaries.
    for (int32_t bufSize : {1, 2, 3, 5, 15, 16, 17, 64}) {
      for (int32_t step : {1, 2, 7, 100}) {
        Ref<IBufInStream> b = NewBufInStream(MakeRef<Trickle>(data, step), bufSize);
        std::vector<std::string> got;
        while (!b->Eof()) got.push_back(b->ReadLine());
        EXPECT_EQ(got, lines) << "buffer " << bufSize << ", step " << step;
        // After the end of data, ReadLine returns an empty string.
        EXPECT_EQ(b->ReadLine(), "");

        // The same lines through one reused string; the end of data answers false and an empty line.
        Ref<TBufInStream> t = MakeRef<TBufInStream>(MakeRef<Trickle>(data, step), bufSize);
        std::string line = "stale";
        got.clear();
        while (t->TryReadLine(line)) got.push_back(line);
        EXPECT_EQ(got, lines) << "buffer " << bufSize << ", step " << step;
        EXPECT_EQ(line, "");
        EXPECT_TRUE(t->Eof());
      }
    }
  }
  Ref<IBufInStream> b = NewBufInStream(MakeRef<Trickle>("a;b,c", 2), 3);
  // ReadUntil returns the text up to and including the first byte in the set; at the end it
  // returns the rest, then an empty string.
  EXPECT_EQ(b->ReadUntil(MakeByteSet(";,")), "a;");
  EXPECT_EQ(b->ReadUntil(MakeByteSet(";,")), "b,");
  EXPECT_EQ(b->ReadUntil(MakeByteSet(";,")), "c");
  EXPECT_EQ(b->ReadUntil(MakeByteSet(";,")), "");
  // One delimiter takes its own scan: the same answers.
  Ref<IBufInStream> one = NewBufInStream(MakeRef<Trickle>("a;;bc;d", 2), 3);
  for (const char* want : {"a;", ";", "bc;", "d", ""}) EXPECT_EQ(one->ReadUntil(MakeByteSet(";")), want);
}

}  // namespace
