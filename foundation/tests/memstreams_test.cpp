/*
 * Tests the memory streams. TTinyMemoryStream is a growable buffer with exact capacity rules,
 * range checks and swapping. TMemStream adds string, file, line-reading and closed-stream rules on
 * top of it. TStrStream reads from a string it holds. TRawMemoryStream works over a fixed block
 * the caller owns, so it cannot resize and loads only the block's exact length. The persistence
 * tests check the chunk-framed vx.MemStream record that both memory stream kinds write, and
 * reading into a live stream.
 */
#include "vx/MemStreams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include "stream_test_util.h"
#include "typed_test_util.h"
#include "vx/FileStreams.h"
#include "vx/Persist.h"

using namespace vx;
using vxtest::ErrorOf;

namespace {

// Every operation refused on a closed TMemStream or TStrStream gives this same message.
const char* const kClosed = "vxStreams: operation not allowed on a closed stream";

std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(MemoryBuffer, CapacityGrowsByHalfFromAFloorOf128) {
  TTinyMemoryStream m;
  std::vector<int32_t> seen;
  // The capacity sequence goes 128, then ×1.5 with the fraction dropped: 2187 × 1.5 = 3280.5
  // becomes 3280. The 4921st byte goes past 4920 and gives 7380.
  for (int i = 0; i < 4921; ++i) {
    m.Write("x", 1);
    if (seen.empty() || seen.back() != m.Capacity()) seen.push_back(m.Capacity());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{128, 192, 288, 432, 648, 972, 1458, 2187, 3280, 4920, 7380}));
}

TEST(MemoryBuffer, CapacityRule) {
  struct Row {
    const char* what;
    int64_t start;  // SetSize first
    std::function<void(TTinyMemoryStream&)> act;
    int32_t capacity;
  };
  const std::string k(1000, 'k');
  // Each row sets the size, acts, and checks the capacity. A request is rounded up to the next
  // step of the 128 × 1.5 sequence. For example, 1000 rounds up to 1458, and 1459 rounds up to
  // 2187.
  const Row rows[] = {
      {"new", 0, [](TTinyMemoryStream&) {}, 0},
      {"1000 bytes at once", 0, [&](TTinyMemoryStream& m) { m.Write(k.data(), 1000); }, 1458},
      {"smaller size above 128 keeps it", 1000, [](TTinyMemoryStream& m) { m.SetSize(200); }, 1458},
      {"size up to 128 gives exactly 128", 1000, [](TTinyMemoryStream& m) { m.SetSize(10); }, 128},
      {"size 0 frees", 1000, [](TTinyMemoryStream& m) { m.SetSize(0); }, 0},
      {"clear frees", 1000, [](TTinyMemoryStream& m) { m.Clear(); }, 0},
      {"capacity below the size keeps the size", 1000, [](TTinyMemoryStream& m) { m.SetCapacity(5); }, 1458},
      {"capacity above", 1000, [](TTinyMemoryStream& m) { m.SetCapacity(1459); }, 2187},
      {"capacity of an empty buffer", 0, [](TTinyMemoryStream& m) { m.SetCapacity(100); }, 128},
  };
  for (const auto& r : rows) {
    TTinyMemoryStream m;
    m.SetSize(r.start);
    r.act(m);
    EXPECT_EQ(m.Capacity(), r.capacity) << r.what;
  }
}

TEST(MemoryBuffer, RangeAndValidation) {
  constexpr int64_t big = int64_t{1} << 32;
  TTinyMemoryStream m;
  // 2^32 does not fit the buffer's 32-bit range, so it is refused rather than truncated.
  EXPECT_EQ(ErrorOf<ERangeError>([&] { m.Seek(big, soBeginning); }), "Range check error");
  EXPECT_EQ(ErrorOf<ERangeError>([&] { m.SetSize(big); }), "Range check error");
  // The whole 64-bit value counts: 2^32 + 1 is refused, not taken as 1.
  EXPECT_EQ(ErrorOf<ERangeError>([&] { m.SetCapacity(big + 1); }), "Range check error");
  EXPECT_EQ(m.Capacity(), 0);
  // Maximum int32 is allowed as a position. One more byte, by seeking or by writing, overflows and
  // is refused, and the size stays 0.
  m.Seek(std::numeric_limits<int32_t>::max(), soBeginning);
  EXPECT_EQ(ErrorOf<ERangeError>([&] { m.Seek(1, soCurrent); }), "Range check error");
  EXPECT_EQ(ErrorOf<ERangeError>([&] { m.Write("ab", 2); }), "Range check error");
  EXPECT_EQ(m.GetSize(), 0);

  EXPECT_EQ(ErrorOf<EvxValidation>([] { NewTinyMemoryStream(0, 0); }),
            "vxStreams.TTinyMemoryStream.Create: parameter \"ReallocPercent\" must be positive");
  // Heap type 2 passes construction and fails only at the first allocation, when Write needs
  // memory. Type 1 works.
  auto odd = NewTinyMemoryStream(2, 50);
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { odd->Write("a", 1); }),
            "vxStreams.TTinyMemoryStream.Realloc: invald heap type");
  EXPECT_NO_THROW(NewTinyMemoryStream(1, 50)->Write("a", 1));
}

TEST(MemoryBuffer, SwapDataExchangesTheBlocksAndKeepsEachGrowth) {
  TTinyMemoryStream a(0, 50), b(0, 10);
  a.Write("first", 5);
  b.Write("second one", 10);
  b.SetPosition(3);
  const void* blockOfB = b.Memory();
  // The swap exchanges the block, the size and the position. Each object keeps its own growth
  // percent, as the last two checks show.
  a.SwapData(b);
  EXPECT_EQ(std::string(static_cast<const char*>(a.Memory()), size_t(a.Size())), "second one");
  EXPECT_EQ(a.Memory(), blockOfB);
  EXPECT_EQ(a.Position(), 3);
  EXPECT_EQ(std::string(static_cast<const char*>(b.Memory()), size_t(b.Size())), "first");
  EXPECT_EQ(b.Position(), 5);
  EXPECT_EQ(a.ReallocPercent(), 50);
  EXPECT_EQ(b.ReallocPercent(), 10);
}

TEST(MemoryBuffer, GapAfterASeekBeyondTheEndReadsAsZeros) {
  TTinyMemoryStream m;
  m.Write("garbage!", 8);
  // Shrinking to 2 and then writing at 6 must not bring back the old bytes. Bytes 2 to 5 come out
  // zero, and so do the bytes added by SetSize(9).
  m.SetSize(2);
  m.Seek(6, soBeginning);
  m.Write("z", 1);
  EXPECT_EQ(std::string(static_cast<char*>(m.Memory()), 7), std::string("ga\0\0\0\0z", 7));
  m.SetSize(9);
  EXPECT_EQ(std::string(static_cast<char*>(m.Memory()), 9), std::string("ga\0\0\0\0z\0\0", 9));
}

TEST(MemStream, LoadFromStreamOverwritesAtThePosition) {
  Ref<IMemoryStream> m = NewMemStream();
  m->WriteString("0123456789");
  m->SetPosition(3);
  Ref<IMemoryStream> src = NewMemStream();
  src->WriteString("ab");
  src->SetPosition(0);
  // The source is copied from its position over bytes 3 and 4. The size stays 10, and the position
  // moves past the copied data to 5.
  m->LoadFromStream(src.get());
  EXPECT_EQ(m->AsString(), "012ab56789");
  EXPECT_EQ(m->GetSize(), 10);
  EXPECT_EQ(m->GetPosition(), 5);
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { m->LoadFromStream(nullptr); }),
            "vxStreams.TMemStream.LoadFromStream: parameter \"Stream\" is nil");
}

TEST(MemStream, AsStringSaveAndBufferedReads) {
  Ref<IMemoryStream> m = NewMemStream();
  EXPECT_EQ(m->AsString(), "");
  m->WriteString("line1\r\nline2");
  m->SetPosition(4);
  // AsString returns all the content whatever the position, and it leaves the position at 4.
  EXPECT_EQ(m->AsString(), "line1\r\nline2");
  EXPECT_EQ(m->GetPosition(), 4);
  EXPECT_EQ(m->GetMemory(), m->GetData());

  Ref<IMemoryStream> copy = NewMemStream();
  m->SaveToStream(copy.get());
  EXPECT_EQ(copy->AsString(), "line1\r\nline2");
  EXPECT_EQ(m->GetPosition(), 4);

  m->SetPosition(0);
  // The buffered view is the same object, so reads through m and b share one position.
  Ref<IBufInStream> b = m->AsBufInStream();
  EXPECT_TRUE(SameIdentity(b, m));
  uint8_t ch = 0;
  EXPECT_TRUE(b->Peek(ch));
  EXPECT_EQ(ch, 'l');
  EXPECT_EQ(b->GetAvailable(), 12);
  EXPECT_EQ(m->ReadLine(), "line1");
  EXPECT_EQ(b->ReadLine(), "line2");
  EXPECT_TRUE(m->Eof());
  EXPECT_FALSE(b->Peek(ch));
  m->Seek(100, soBeginning);
  // Available is size minus position: 12 − 100 = −88. It goes negative rather than being clamped.
  EXPECT_EQ(b->GetAvailable(), -88);
  m->Seek(-1, soBeginning);
  EXPECT_FALSE(b->Peek(ch));
}

TEST(MemStream, FilesRoundTripAndErrors) {
  vxtest::TempDir dir;
  std::string name = dir.File("body.bin");
  Ref<IMemoryStream> m = NewMemStream();
  m->WriteString(std::string("a\0b", 3));
  m->SaveToFile(name);
  EXPECT_EQ(ReadFile(name), std::string("a\0b", 3));
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // The saved file is created readable and writable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Ref<IMemoryStream> back = NewMemStream();
  back->WriteString("0123456789");  // position 10: beyond the new size, moves to the end
  back->LoadFromFile(name);
  EXPECT_EQ(back->AsString(), std::string("a\0b", 3));
  EXPECT_EQ(back->GetPosition(), 3);

  std::string missing = dir.File("sub/../missing.bin");
  // The error message shows the path with sub/.. resolved.
  EXPECT_EQ(ErrorOf<EFOpenError>([&] { back->LoadFromFile(missing); }),
            "Cannot open file \"" + dir.File("missing.bin") + "\". No such file or directory");
  EXPECT_EQ(ErrorOf<EFCreateError>([&] { back->SaveToFile(dir.File("no/such/dir/x")); }),
            "Cannot create file \"" + dir.File("no/such/dir/x") + "\". No such file or directory");
}

TEST(MemStream, ClosedStreamRefusesTheData) {
  Ref<IMemoryStream> m = NewMemStream();
  m->WriteString("abc");
  m->Close();
  Ref<IBufInStream> b = Query<IBufInStream>(m);
  uint8_t ch;
  const std::function<void()> ops[] = {
      [&] { m->GetMemory(); },
      [&] { m->AsString(); },
      [&] { m->GetCapacity(); },
      [&] { m->SetCapacity(10); },
      [&] { m->SaveToStream(m.get()); },
      [&] { m->Eof(); },
      [&] { m->ReadLine(); },
      [&] { b->GetAvailable(); },
      [&] { b->Peek(ch); },
      [&] { b->ReadUntil({}); },
  };
  // Each listed call checks whether the stream is closed before touching the data.
  for (const auto& op : ops) EXPECT_EQ(ErrorOf<EvxValidation>(op), kClosed);
}

TEST(MemStream, IdentityIds) {
  Ref<IIdentity> a = Query<IIdentity>(NewMemStream());
  Ref<IIdentity> b = Query<IIdentity>(NewMemStream());
  ASSERT_TRUE(a && b);
  // IDs grow in creation order, so the later stream has the larger ID.
  EXPECT_GT(b->GetID(), a->GetID());
}

TEST(StrStream, DataStringAndBufferedReads) {
  Ref<IStrStream> s = NewStrStream("hello\nworld");
  EXPECT_EQ(s->GetPosition(), 0);
  Ref<IBufInStream> b = s->AsBufInStream();
  EXPECT_EQ(b->ReadLine(), "hello");
  // "hello\n" uses 6 of the 11 bytes, which leaves 5.
  EXPECT_EQ(b->GetAvailable(), 5);
  uint8_t ch;
  EXPECT_TRUE(b->Peek(ch));
  EXPECT_EQ(ch, 'w');
  EXPECT_EQ(s->GetDataString(), "hello\nworld");
  EXPECT_EQ(NewStrStream()->GetSize(), 0);
  s->Close();
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { s->GetDataString(); }), kClosed);
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { b->Eof(); }), kClosed);
  EXPECT_EQ(ErrorOf<ERangeError>([] { NewStrStream("x")->Seek(int64_t{1} << 31, soBeginning); }), "Range check error");
}

TEST(RawMemoryStream, FixedBlockRules) {
  char block[4] = {'a', 'b', 'c', 'd'};
  Ref<IMemoryStream> r = NewRawMemoryStream(block, 4);
  EXPECT_EQ(r->GetMemory(), block);
  EXPECT_EQ(r->GetCapacity(), 4);
  // A write that does not fit the 4-byte block fails as a whole. The block and the position stay
  // as they were.
  EXPECT_EQ(ErrorOf<EWriteError>([&] { r->WriteString("12345"); }), "Stream write error");
  EXPECT_EQ(std::string(block, 4), "abcd");
  EXPECT_EQ(r->GetPosition(), 0);
  // Sizing to the block's own length is allowed. Any other size or capacity is refused.
  EXPECT_NO_THROW(r->SetSize(4));
  EXPECT_NO_THROW(r->SetCapacity(4));
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { r->SetSize(5); }),
            "vxStreams.TRawMemoryStream.SetSize: cannot resize raw memory streams");
  // The whole 64-bit value counts: 2^32 + 4 is not the block's size.
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { r->SetCapacity((int64_t{1} << 32) + 4); }),
            "vxStreams.TRawMemoryStream.SetCapacity: raw memory streams cannot be resized");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { r->Clear(); }),
            "vxStreams.TRawMemoryStream.Clear: cannot clear a raw memory stream");
  // Seeking is clamped to the range 0 to 4 using the full 64-bit offset.
  EXPECT_EQ(r->Seek((int64_t{1} << 32) + 1, soBeginning), 4);  // clamped, not wrapped to 1
  EXPECT_EQ(r->Seek(-(int64_t{1} << 32), soCurrent), 0);
  EXPECT_EQ(r->Seek(1, 7), 0);  // unknown origin keeps the position

  r->SetPosition(2);
  EXPECT_EQ(r->AsString(), "abcd");
  EXPECT_EQ(r->GetPosition(), 2);
  // After Close, AsString fails but the block is still there. SaveToStream still copies all four
  // bytes.
  r->Close();
  EXPECT_EQ(ErrorOf<EReadError>([&] { r->AsString(); }), "Stream read error");
  EXPECT_EQ(r->GetPosition(), 2);
  EXPECT_EQ(r->GetMemory(), block);
  EXPECT_TRUE(r->DataAvailable());
  Ref<IMemoryStream> sink = NewMemStream();
  r->SaveToStream(sink.get());
  EXPECT_EQ(sink->AsString(), "abcd");

  Ref<IMemoryStream> empty = NewRawMemoryStream(nullptr, 0);
  EXPECT_EQ(empty->AsString(), "");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { NewRawMemoryStream(nullptr, -1); }),
            "vxStreams.TRawMemoryStream.Create: parameter \"Size\" is negative");
  EXPECT_EQ(ErrorOf<EvxValidation>([] { NewRawMemoryStream(nullptr, 1); }),
            "vxStreams.TRawMemoryStream.Create: parameter \"Memory\" is nil");
  // An empty raw stream reports that it cannot be read in place.
  EXPECT_FALSE(Query<IPersistInPlace>(empty)->CanReadInPlace());
}

TEST(RawMemoryStream, LoadFromStreamNeedsExactlyTheBlock) {
  struct Row {
    std::string source;
    std::string error;
    std::string block;
  };
  const Row rows[] = {
      {"wxyz", "", "wxyz"},
      {"uvwxyz", "vxStreams.TRawMemoryStream.LoadFromStream: source stream contains extra data", "uvwx"},
      {"xyz", "Stream read error", "xyz."},
  };
  for (const auto& row : rows) {
    // Position 1 is set to show that LoadFromStream fills from the start of the block and then
    // puts the position back.
    char block[4] = {'.', '.', '.', '.'};
    Ref<IMemoryStream> r = NewRawMemoryStream(block, 4);
    r->SetPosition(1);
    Ref<IStrStream> src = NewStrStream(row.source);
    std::string err = ErrorOf<Exception>([&] { r->LoadFromStream(src.get()); });
    EXPECT_EQ(err, row.error.empty() ? "<no error>" : row.error) << row.source;
    EXPECT_EQ(std::string(block, 4), row.block);
    EXPECT_EQ(r->GetPosition(), 1);
  }
  char block[2];
  Ref<IMemoryStream> r = NewRawMemoryStream(block, 2);
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { r->LoadFromStream(nullptr); }),
            "vxStreams.TRawMemoryStream.LoadFromStream: parameter \"Stream\" is nil");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { r->SaveToStream(nullptr); }),
            "vxStreams.TRawMemoryStream.SaveToStream: parameter \"Stream\" is nil");
}

TEST(RawMemoryStream, FilesRoundTrip) {
  vxtest::TempDir dir;
  char out[3] = {'x', 'y', 'z'};
  NewRawMemoryStream(out, 3)->SaveToFile(dir.File("raw"));
  char in[3] = {};
  NewRawMemoryStream(in, 3)->LoadFromFile(dir.File("raw"));
  EXPECT_EQ(std::string(in, 3), "xyz");
  char small[2];
  // The 3-byte file is too long for a 2-byte block, so it fails as an over-long stream does.
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { NewRawMemoryStream(small, 2)->LoadFromFile(dir.File("raw")); }),
            "vxStreams.TRawMemoryStream.LoadFromStream: source stream contains extra data");
}

// ---- Persistence --------------------------------------------------------------------------------

Ref<IMemoryStream> MemWith(const std::string& bytes) {
  // The position ends after the bytes written. Tests that read back set it again first.
  Ref<IMemoryStream> m = NewMemStream();
  m->WriteString(bytes);
  return m;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // The index times 7 wraps modulo 256 in a char, which gives a long pattern that does not repeat
  // every few bytes.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7);
  return s;
}

TEST(MemStreamPersistence, RecordIsTheWholeContentChunkFramed) {
  const std::string element = "13 0C 0C 'vx.MemStream'";
  const std::string big = Pattern(100000);
  const std::pair<std::string, std::string> rows[] = {
      {"", vxtest::H(element + " 00")},
      {"abc", vxtest::H(element + " 03 'abc' 00")},
      {big, vxtest::H(element + " FB A0 86 01 00") + big + vxtest::H("00")},
  };
  for (const auto& [content, bytes] : rows) {
    Ref<IMemoryStream> m = MemWith(content);
    // The position is set halfway to show that the record ignores it.
    m->SetPosition(static_cast<int64_t>(content.size() / 2));  // saved whole whatever the position
    vxtest::Buffer b;
    b.Writer()->WriteInterface(m.get());
    EXPECT_TRUE(b.Data() == bytes) << vxtest::Hex(b.Data().substr(0, 24));

    Ref<IPersistObject> back = b.Reader()->ReadObject();
    auto* mem = dynamic_cast<TMemStream*>(back.get());
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->AsString(), content);
    // A stream read back starts at position 0, and the reader has used the whole buffer.
    EXPECT_EQ(mem->GetPosition(), 0);
    EXPECT_TRUE(b.AtEnd());
  }
}

TEST(MemStreamPersistence, RawMemoryStreamComesBackAsANewMemStream) {
  char block[5] = {'h', 'e', 'l', 'l', 'o'};
  Ref<IMemoryStream> raw = NewRawMemoryStream(block, 5);
  vxtest::Buffer b;
  b.Writer()->WriteInterface(raw.get());
  // The raw stream writes the same record as a TMemStream, so the registry reads it back as a
  // TMemStream.
  EXPECT_EQ(vxtest::Hex(b.Data()), vxtest::Hex(vxtest::H("13 0C 0C 'vx.MemStream' 05 'hello' 00")));

  // A raw stream cannot take the record in place. The reader creates a new object instead.
  Ref<IPersistObject> back = b.Reader()->ReadObjectInto(Query<IPersistObject>(raw).get());
  EXPECT_FALSE(SameIdentity(back, raw));
  auto* mem = dynamic_cast<TMemStream*>(back.get());
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->AsString(), "hello");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { Query<IPersistObject>(raw)->ReadObject(*b.Reader()); }),
            "vxStreams.TRawMemoryStream.ReadObject: this method is not supported (should never be called)");
}

TEST(MemStreamPersistence, ReadingIntoAMemStreamReplacesItsContent) {
  vxtest::Buffer b;
  b.Writer()->WriteInterface(MemWith("new").get());
  Ref<IMemoryStream> existing = MemWith("old content");
  existing->SetPosition(4);
  // The existing TMemStream takes the record in place. Its content is replaced and its position
  // goes back to 0.
  Ref<IPersistObject> back = b.Reader()->ReadObjectInto(Query<IPersistObject>(existing).get());
  EXPECT_TRUE(SameIdentity(back, existing));
  EXPECT_EQ(existing->AsString(), "new");
  EXPECT_EQ(existing->GetPosition(), 0);
  // The registry finds the class with the name in a different case, and reports the name as
  // written.
  EXPECT_EQ(std::string(PersistManager()->NewObject("VX.MEMSTREAM")->GetPersistName()), "vx.MemStream");
}

}  // namespace
