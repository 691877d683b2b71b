/*
 * Tests the adapters between this library's stream interfaces and platform TStream objects, in
 * both directions. NewPlatformInStream and NewPlatformOutStream pick an adapter class by what the
 * wrapped stream offers: random read-write, random read-only, forward input or output only. Each
 * adapter raises a validation error naming itself, the operation and the interface for any call
 * the wrapped stream cannot serve. TStdStreamBuf goes the other way, so std::istream, std::ostream
 * and std::iostream can use these streams through its own buffer. Errors are compared as text
 * through ErrorOf.
 */
#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <string>

#include "stream_test_util.h"
#include "vx/FileStreams.h"
#include "vx/MemStreams.h"
#include "vx/PrintStream.h"
#include "vx/StreamAdapters.h"

using namespace vx;
using vxtest::ErrorOf;
using vxtest::Trickle;

namespace {

// Builds the refusal text an adapter raises: the adapter class, then the operation, then the
// interface it wraps.
std::string Refusal(const char* word, const char* op, const char* intf) {
  return Format("vxStreams.%s.%s: %s does not support this operation", word, op, intf);
}

// The expected adapters are: a memory stream gets the read-write adapter, a file opened for
// reading the random input one, a buffered source the forward one and a print stream the
// output-only one.
TEST(PlatformAdapters, FactoriesPickTheRichestAdapter) {
  vxtest::TempDir dir;
  NewFileOutputStream(dir.File("f"), fmCreate)->WriteString("file");

  std::unique_ptr<TStream> mem = NewPlatformInStream(NewMemStream());
  ASSERT_TRUE(dynamic_cast<TPlatformRandomStream*>(mem.get()));
  mem->WriteBuffer("hello", 5);
  EXPECT_EQ(mem->GetSize(), 5);
  EXPECT_EQ(mem->GetPosition(), 5);
  // Shrinking the stream to 2 bytes and then rewinding leaves only "he", so an 8-byte read returns
  // 2.
  mem->SetSize(2);
  mem->SetPosition(0);
  char buf[8];
  EXPECT_EQ(mem->Read(buf, 8), 2);

  std::unique_ptr<TStream> file = NewPlatformInStream(NewFileInputStream(dir.File("f"), fmOpenRead));
  ASSERT_TRUE(dynamic_cast<TPlatformRandomInStream*>(file.get()));
  EXPECT_EQ(file->GetSize(), 4);
  file->SetPosition(2);
  EXPECT_EQ(file->Read(buf, 8), 2);
  // The random input adapter supports size and position but refuses writes and resizing.
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { file->Write("x", 1); }),
            Refusal("TPlatformRandomInStream", "Write", "IRandomInputStream"));
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { file->SetSize(1); }),
            Refusal("TPlatformRandomInStream", "SetSize", "IRandomInputStream"));

  // The source holds 10 bytes. The first 8-byte read must be whole even though the source delivers
  // it in pieces, and the second read gets the remaining 2.
  std::unique_ptr<TStream> buffered = NewPlatformInStream(NewBufInStream(MakeRef<Trickle>("0123456789", 3), 4));
  ASSERT_TRUE(dynamic_cast<TPlatformInStream*>(buffered.get()));
  EXPECT_EQ(buffered->Read(buf, 8), 8);  // repeated short reads: a short count only at the end
  EXPECT_EQ(buffered->Read(buf, 8), 2);
  // The forward adapter refuses every call that needs a size, a position or writing. GetPosition
  // is reported as "Seek" in the message.
  const std::pair<std::function<void()>, std::string> inRefusals[] = {
      {[&] { buffered->GetSize(); }, "GetSize"},    {[&] { buffered->SetSize(0); }, "SetSize"},
      {[&] { buffered->GetPosition(); }, "Seek"},   {[&] { buffered->Write("x", 1); }, "Write"},
  };
  for (const auto& [op, name] : inRefusals)
    EXPECT_EQ(ErrorOf<EvxValidation>(op), Refusal("TPlatformInStream", name.c_str(), "IInputStream"));

  std::unique_ptr<TStream> print = NewPlatformOutStream(NewPrintStream(NewMemStream()));
  ASSERT_TRUE(dynamic_cast<TPlatformOutStream*>(print.get()));
  const std::pair<std::function<void()>, std::string> outRefusals[] = {
      {[&] { print->Read(buf, 1); }, "Read"},      {[&] { print->GetSize(); }, "GetSize"},
      {[&] { print->SetSize(0); }, "SetSize"},     {[&] { print->SetPosition(0); }, "Seek"},
  };
  for (const auto& [op, name] : outRefusals)
    EXPECT_EQ(ErrorOf<EvxValidation>(op), Refusal("TPlatformOutputStream", name.c_str(), "IOutputStream"));
  // A string stream can be read and positioned, so even the output factory gives it the read-write
  // adapter.
  EXPECT_TRUE(dynamic_cast<TPlatformRandomStream*>(NewPlatformOutStream(NewStrStream()).get()));
}

TEST(PlatformAdapters, WritesAreWholeOrRaise) {
  Ref<IMemoryStream> mem = NewMemStream();
  std::unique_ptr<TStream> out = std::make_unique<TPlatformOutStream>(mem);
  // The output adapter returns the full count, and all ten bytes reach the memory stream.
  EXPECT_EQ(out->Write("0123456789", 10), 10);
  EXPECT_EQ(mem->AsString(), "0123456789");

  char block[4];
  // The raw block holds only 4 bytes. A 10-byte write raises EWriteError instead of returning a
  // short count, and the position is left at 0.
  std::unique_ptr<TStream> raw = NewPlatformRandomStream(NewRawMemoryStream(block, 4));
  EXPECT_EQ(ErrorOf<EWriteError>([&] { raw->Write("0123456789", 10); }), "Stream write error");
  EXPECT_EQ(raw->GetPosition(), 0);
}

TEST(PlatformAdapters, MissingStream) {
  // Each adapter's constructor rejects a null stream, and the message names that adapter.
  EXPECT_EQ(ErrorOf<EvxValidation>([] { TPlatformInStream s(nullptr); }),
            "vxStreams.TPlatformInStream.Create: parameter \"Stream\" is nil");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { TPlatformRandomInStream s(nullptr); }),
            "vxStreams.TPlatformRandomInStream.Create: parameter \"Stream\" is nil");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { TPlatformOutStream s(nullptr); }),
            "vxStreams.TPlatformOutStream.Create: parameter \"Stream\" is nil");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { TPlatformRandomStream s(nullptr); }),
            "vxStreams.TPlatformRandomStream.Create: parameter \"Stream\" is nil");
}

TEST(StdStreamBuf, ReadsLinesAndSeeks) {
  Ref<IStrStream> s = NewStrStream("first\nsecond\nthird");
  {
    // The buffer is 4 bytes, so lines are gathered across several refills. The source has 18
    // bytes, and tellg gives 6 after "first\n" (5 letters plus the newline).
    TStdStreamBuf buf(s, 4);
    std::istream in(&buf);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "first");
    EXPECT_EQ(in.tellg(), 6);
    // Seeking to 5 bytes before the end lands on offset 13, the start of "third".
    in.seekg(-5, std::ios::end);
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "third");
    EXPECT_FALSE(std::getline(in, line));
    // The failed getline at the end leaves failbit set, and the seek that follows would not take
    // effect until clear() resets it.
    in.clear();
    in.seekg(6);
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "second");
  }
  // 13 is 6 plus the 7 bytes of "second\n", the logical position, even though the buffer had read
  // further ahead.
  EXPECT_EQ(s->GetPosition(), 13);  // read-ahead is given back when the buffer goes
}

TEST(StdStreamBuf, WritesAndMixesOnARandomStream) {
  Ref<IMemoryStream> mem = NewMemStream();
  {
    TStdStreamBuf buf(mem, 8);
    std::ostream out(&buf);
    out << "n=" << 42 << ';' << std::string(20, 'x') << "!";
    // 25 is the 5 buffered bytes "n=42;" plus the 20 'x'. The "!" is still in the 8-byte buffer
    // until the flush below.
    EXPECT_EQ(mem->GetSize(), 25);  // the large piece went straight through, after what was buffered
    out << "tail" << std::flush;
    EXPECT_EQ(mem->AsString(), "n=42;" + std::string(20, 'x') + "!tail");
  }
  // The same memory stream is reused for a read-then-write session on one iostream.
  mem->Clear();
  mem->WriteString("0123456789");
  mem->SetPosition(0);
  TStdStreamBuf buf(mem, 64);
  std::iostream io(&buf);
  char c3[3];
  // Reading 3 bytes lets the 64-byte buffer pull in the whole stream, so the write that follows
  // must be placed at logical position 3.
  io.read(c3, 3);
  io << "ab";  // lands after what was read, not after the read-ahead
  io.flush();
  EXPECT_EQ(mem->AsString(), "012ab56789");
  // Reading resumes after the two written bytes, at the original '5'.
  EXPECT_EQ(io.get(), '5');
  // Seeking the put position to the end and writing appends "Z" after all ten bytes.
  io.seekp(0, std::ios::end);
  io << "Z" << std::flush;
  EXPECT_EQ(mem->AsString(), "012ab56789Z");
}

TEST(StdStreamBuf, ForwardOnlyStreamsAndErrors) {
  // A forward-only source of 20000 bytes under a buffered reader; TStdStreamBuf is given no buffer
  // size here.
  Ref<IBufInStream> src = NewBufInStream(MakeRef<Trickle>(std::string(20000, 'q'), 1000), 4096);
  TStdStreamBuf buf(src);
  std::istream in(&buf);
  std::string big(15000, '\0');
  in.read(big.data(), 15000);
  EXPECT_EQ(in.gcount(), 15000);
  // The source has no positions, so tellg fails and returns -1 even after a successful read.
  EXPECT_EQ(in.tellg(), std::streampos(-1));  // no positions without IRandomInputStream
  // The iterator drains what is left: 20000 minus the 15000 already read.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).size(), 5000u);

  char block[4];
  // A 16-byte buffer over a 4-byte raw block: the flush meets the block's write error, and the
  // ostream shows it as badbit.
  TStdStreamBuf rawBuf(NewRawMemoryStream(block, 4), 16);
  std::ostream out(&rawBuf);
  out << "0123456789" << std::flush;
  EXPECT_TRUE(out.bad());  // "Stream write error" from the full block
}

}  // namespace
