/*
 * Tests decompression built on zlib. DecompressStream handles zlib-wrapped and raw deflate data,
 * and DecompressGZipStream and DecompressGZipStreamTo handle gzip members assembled field by
 * field. The single-stream forms replace the body with its plain bytes and rewind it, but leave it
 * unchanged when they raise. The forms with a destination write from the destination's position
 * and leave the source just after the data they used. Other tests cover the global cap on inflated
 * size, which a stream reads when it is created, and TDecompressionStream's forward-only seeking,
 * progress callback and source ownership. The last tests cover CCheck and DCheck, exception
 * classes found by name, and argument validation.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "stream_test_util.h"
#include "vx/GenUtil.h"
#include "vx/MemStreams.h"
#include "vx/ZLibStreams.h"
#include "vxtest/ChunkyStream.h"
#include "vxtest/Deflate.h"

using namespace vx;
using vxtest::ChunkyStream;
using vxtest::ErrorOf;

namespace {

using vxtest::Deflate;

// ---- Fixtures -----------------------------------------------------------------------------------

// HTTP-like text that compresses well but not to nothing: several 64 KB input blocks when deflated.
std::string Text(size_t size, unsigned seed = 1) {
  // Pieces of HTTP headers and HTML chosen so the text compresses well but still spans several
  // input blocks.
  static const char* const words[] = {"GET ",
                                      "/index.html",
                                      " HTTP/1.1\r\n",
                                      "Host: example.test\r\n",
                                      "Content-Type: text/html\r\n",
                                      "<div class=\"row\">",
                                      "</div>\n",
                                      "Set-Cookie: id=",
                                      "; path=/\r\n",
                                      "<a href=\"/p?q="};
  // A fixed seed makes the same text on every run, so sizes and positions in the tests are
  // reproducible.
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    // Each step adds a word and a number below 100000, which keeps the data from compressing to
    // almost nothing.
    s += words[rng() % std::size(words)];
    s += std::to_string(rng() % 100000);
  }
  // Cuts the last piece off so the text has exactly the requested size.
  s.resize(size);
  return s;
}

// Appends v little-endian, lowest byte first: v = 0x1234 with two bytes gives 0x34 then 0x12.
void PutLE(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The bits of the gzip header's flag byte.
enum : uint8_t { FTEXT = 0x01, FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10 };

// A gzip member: the header written field by field, zlib's raw deflate data, the CRC-32 and size.
std::string Gzip(const std::string& plain, uint8_t flags, const std::string& extra = "x-field",
                 const std::string& name = "body.html", const std::string& comment = "a comment") {
  // The ten fixed header bytes: the two ID bytes, the method byte, the flags, four
  // modification-time bytes, the extra flags and the operating-system byte.
  std::string g = {'\x1F', '\x8B', '\x08', static_cast<char>(flags), '\x10', '\x20', '\x30', '\x40', '\x00', '\x03'};
  // The extra field is a two-byte length followed by that many bytes, so a length of 0 writes only
  // the length.
  if (flags & FEXTRA) {
    PutLE(g, static_cast<uint32_t>(extra.size()), 2);
    g += extra;
  }
  // Name and comment are each followed by a zero byte that ends them.
  if (flags & FNAME) g += name + '\0';
  if (flags & FCOMMENT) g += comment + '\0';
  // The header check is the low 16 bits of the CRC-32 of every header byte written so far, so it
  // has to follow the optional fields.
  if (flags & FHCRC) PutLE(g, crc32(0, reinterpret_cast<const Bytef*>(g.data()), uInt(g.size())) & 0xFFFF, 2);
  // Negative window bits give raw deflate data without a zlib header, as gzip requires.
  g += Deflate(plain, -MAX_WBITS);
  // The trailer holds the CRC-32 of the plain bytes and their size, both little-endian.
  PutLE(g, crc32(0, reinterpret_cast<const Bytef*>(plain.data()), uInt(plain.size())), 4);
  PutLE(g, static_cast<uint32_t>(plain.size()), 4);
  return g;
}

// Returns a memory stream holding data, positioned at 0. Empty data skips the write.
std::unique_ptr<TTinyMemoryStream> Mem(const std::string& data) {
  auto m = NewTinyMemoryStream(0, 50);
  if (!data.empty()) m->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  m->SetPosition(0);
  return m;
}

// Returns the whole buffer, whatever the stream's position is.
std::string Content(const TTinyMemoryStream& m) {
  return std::string(static_cast<const char*>(m.Memory()), size_t(m.Size()));
}

// Reads blocks of step bytes until Read returns 0, so it ends only when the stream reports no more
// data.
std::string InflateAll(TStream& s, int32_t step = 5000) {
  std::string out, block(size_t(step), '\0');
  while (int32_t n = s.Read(block.data(), step)) out.append(block.data(), size_t(n));
  return out;
}

// Sets the inflated-size cap for one test.
class CapScope {
 public:
  // Saves the current cap and restores it in the destructor, so a failing test does not leave a
  // lowered cap for later tests. Copying is deleted so the restore runs exactly once.
  explicit CapScope(int64_t bytes) : old_(GetMaxInflatedSize()) { SetMaxInflatedSize(bytes); }
  ~CapScope() { SetMaxInflatedSize(old_); }
  CapScope(const CapScope&) = delete;
  CapScope& operator=(const CapScope&) = delete;

 private:
  int64_t old_;
};

// The messages the tests expect for a refused stream operation and for corrupt deflate data.
const char* const kInvalid = "Invalid stream operation";
const char* const kDataError = "QVZLibStreams.CCheck Error -3";

// ---- Deflate coding -----------------------------------------------------------------------------

TEST(Inflate, ZLibWrappedAndRawDeflateGiveTheSameBytes) {
  const std::string plain = Text(600000);
  // Both window-bit signs are checked: positive gives the zlib wrapper, negative gives raw
  // deflate.
  for (int bits : {MAX_WBITS, -MAX_WBITS}) {
    std::string packed = Deflate(plain, bits);
    ASSERT_GT(packed.size(), size_t{2 * kZLibBufferSize}) << "several input blocks";
    auto body = Mem(packed);
    // Position 123 does not stop the whole body from decoding, and the result is left at position
    // 0.
    body->SetPosition(123);
    DecompressStream(body.get());
    EXPECT_TRUE(Content(*body) == plain) << bits;
    EXPECT_EQ(body->GetPosition(), 0);

    TStringStream other(packed);  // a stream that is no plain memory buffer gets the bytes written
    DecompressStream(&other);
    EXPECT_TRUE(other.DataString() == plain) << bits;
    EXPECT_EQ(other.GetPosition(), 0);
  }
}

TEST(Inflate, HeaderArrivingByteByByteIsStillRecognised) {
  const std::string plain = Text(3000);
  for (int bits : {MAX_WBITS, -MAX_WBITS}) {
    // With a piece size of 1 the two header bytes cannot arrive in one read, so recognising the
    // header has to wait for further input.
    ChunkyStream source(Deflate(plain, bits), 1);
    TDecompressionStream in(&source);
    EXPECT_TRUE(InflateAll(in) == plain) << bits;
  }
}

TEST(Inflate, EmptyAndTinyBodies) {
  struct Row {
    std::string body, plain;
  };
  // An empty body and half a zlib header both give empty output without an error.
  const Row rows[] = {
      {"", ""},
      {"\x78", ""},  // half a zlib header: nothing yet, no error
      {Deflate("", MAX_WBITS), ""},
      {Deflate("", -MAX_WBITS), ""},
      {Deflate("a", -MAX_WBITS), "a"},
  };
  for (const auto& r : rows) {
    auto body = Mem(r.body);
    DecompressStream(body.get());
    EXPECT_EQ(Content(*body), r.plain);
  }
}

TEST(Inflate, StopsAtTheEndOfTheCompressedData) {
  const std::string plain = Text(20000);
  for (int bits : {MAX_WBITS, -MAX_WBITS}) {
    std::string packed = Deflate(plain, bits);
    // Three bytes come before the data and text follows it. Starting at 3, the decoder must read
    // only the compressed data and leave the trailing text unread.
    auto source = Mem("pre" + packed + "trailing bytes, not inflated");
    source->SetPosition(3);
    auto dest = Mem("");
    DecompressStream(source.get(), dest.get());
    EXPECT_TRUE(Content(*dest) == plain);
    EXPECT_EQ(source->GetPosition(), int64_t(3 + packed.size())) << "the source stands just after the data";
  }
}

// Data cut short, whether mid-stream or just before the zlib check value or the gzip trailer,
// gives a prefix of the plain bytes without raising. Each case must still yield more than a
// quarter of the plain bytes.
TEST(Inflate, TruncatedSourceGivesAPartialResultWithoutError) {
  const std::string plain = Text(300000);
  const std::string zlib = Deflate(plain, MAX_WBITS);
  const std::string gzip = Gzip(plain, FNAME);
  struct Row {
    const char* what;
    std::string body;
    void (*decode)(TStream*);
  };
  const Row rows[] = {
      {"zlib", zlib.substr(0, zlib.size() / 2), [](TStream* s) { DecompressStream(s); }},
      {"zlib without its check value", zlib.substr(0, zlib.size() - 4), [](TStream* s) { DecompressStream(s); }},
      {"gzip", gzip.substr(0, gzip.size() / 2), [](TStream* s) { DecompressGZipStream(s); }},
      {"gzip without its trailer", gzip.substr(0, gzip.size() - 8), [](TStream* s) { DecompressGZipStream(s); }},
  };
  for (const auto& r : rows) {
    auto body = Mem(r.body);
    r.decode(body.get());
    std::string got = Content(*body);
    EXPECT_GT(got.size(), plain.size() / 4) << r.what;
    EXPECT_TRUE(plain.compare(0, got.size(), got) == 0) << r.what << ": a prefix of the plain bytes";
  }
}

TEST(Inflate, CorruptDataRaisesAndLeavesTheBodyUnchanged) {
  const std::string plain = Text(300000);
  std::string badHeader = Deflate(plain, MAX_WBITS);
  // Flipping a bit of the second byte makes the header fail its check.
  badHeader[1] ^= 0x01;  // no zlib header, and no raw deflate data either
  std::string badCheck = Deflate(plain, MAX_WBITS);
  badCheck.back() ^= 0x01;  // discovered only after many input blocks: no retry as raw data
  std::string badBlock = Deflate(plain, MAX_WBITS);
  badBlock[2] = '\x07';  // a reserved block type right after a valid header
  // All three raise the data error. The body keeps its compressed bytes, so the in-place form
  // replaces the body only after decoding succeeds.
  for (const std::string& bad : {badHeader, badCheck, badBlock}) {
    auto body = Mem(bad);
    EXPECT_EQ(ErrorOf<ECompressionError>([&] { DecompressStream(body.get()); }), kDataError);
    EXPECT_TRUE(Content(*body) == bad);
  }
}

TEST(Inflate, HeaderAskingForAPresetDictionaryIsNotAcceptedAsZLibData) {
  // Builds a zlib stream whose header asks for a preset dictionary, using zlib directly. The
  // decoder rejects it with the data error.
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>("dictionary"), 10), Z_OK);
  std::string out(256, '\0'), plain = "dictionary dictionary";
  zs.next_in = reinterpret_cast<Bytef*>(plain.data());
  zs.avail_in = uInt(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);

  auto body = Mem(out);
  EXPECT_EQ(ErrorOf<ECompressionError>([&] { DecompressStream(body.get()); }), kDataError);
}

// Raw deflate data that opens with two bytes a zlib header could have (here one asking for a
// preset dictionary) is still raw data: a stored block of 60 bytes (08 = not last, stored; length 3C
// 00 and its complement C3 FF), then an empty last stored block.
TEST(Inflate, RawDataThatLooksLikeAZLibHeaderWithADictionaryStillInflates) {
  const std::string plain = Text(60);
  ASSERT_EQ(plain.size(), 60u);
  const std::string raw = std::string("\x08\x3C\x00\xC3\xFF", 5) + plain + std::string("\x01\x00\x00\xFF\xFF", 5);
  // 0x08 × 256 + 0x3C = 2108 = 68 × 31, so the first two bytes pass the zlib header check even
  // though the data is raw.
  ASSERT_EQ((0x08 * 256 + 0x3C) % 31, 0) << "a valid zlib header check";
  auto body = Mem(raw);
  DecompressStream(body.get());
  EXPECT_TRUE(Content(*body) == plain);
}

// ---- gzip ---------------------------------------------------------------------------------------

TEST(GZip, EveryHeaderFlag) {
  const std::string plain = Text(150000);
  struct Row {
    const char* what;
    std::string body;
    std::string plain;
  };
  // The longest row exceeds a single read: the extra field is 65535 bytes, the largest its
  // two-byte length allows, and the name is 70000 bytes.
  const Row rows[] = {
      {"no flags", Gzip(plain, 0), plain},
      {"FTEXT", Gzip(plain, FTEXT), plain},
      {"FNAME", Gzip(plain, FNAME), plain},
      {"FEXTRA", Gzip(plain, FEXTRA), plain},
      {"FEXTRA of length 0", Gzip(plain, FEXTRA, ""), plain},
      {"FCOMMENT", Gzip(plain, FCOMMENT), plain},
      {"FHCRC", Gzip(plain, FHCRC), plain},
      {"all", Gzip(plain, FEXTRA | FNAME | FCOMMENT | FHCRC | FTEXT), plain},
      {"empty name and comment", Gzip(plain, FNAME | FCOMMENT, "", "", ""), plain},
      {"fields longer than a read",
       Gzip(plain, FEXTRA | FNAME | FCOMMENT, std::string(65535, 'e'), std::string(70000, 'n'), std::string(9000, 'c')),
       plain},
      {"empty body", Gzip("", FNAME), ""},
  };
  for (const auto& r : rows) {
    auto body = Mem(r.body);
    DecompressGZipStream(body.get());
    EXPECT_TRUE(Content(*body) == r.plain) << r.what;
    // After decoding in place the body is rewound to 0 for every header form.
    EXPECT_EQ(body->GetPosition(), 0) << r.what;
  }
}

TEST(GZip, DecodingToAnotherStreamOnlyReadsTheSource) {
  const std::string plain = Text(100000);
  const std::string member = Gzip(plain, FNAME | FHCRC);
  const std::string stored = "xyz" + member;
  auto source = Mem(stored);
  source->SetPosition(3);
  auto dest = Mem("kept:");
  dest->SetPosition(5);
  // The output is written from the destination's position 5, so "kept:" stays in front. The source
  // bytes are left unchanged.
  DecompressGZipStreamTo(source.get(), dest.get());
  EXPECT_TRUE(Content(*dest) == "kept:" + plain);
  EXPECT_TRUE(Content(*source) == stored);
  // The source stops before the 8-byte trailer, so the CRC and size are never read.
  EXPECT_EQ(source->GetPosition(), int64_t(stored.size() - 8)) << "stands at the trailer";
}

TEST(GZip, CorruptOrShortBodyRaisesAndLeavesTheBodyUnchanged) {
  const std::string plain = Text(100000);
  std::string badData = Gzip(plain, FNAME);
  // Offset 20 is the 10 header bytes plus the 10 bytes of "body.html" and its zero.
  badData[10 + 10] = '\x07';  // a reserved block type as the first deflate block
  std::string longExtra = Gzip(plain, FEXTRA, "abc");
  longExtra[10] = '\xFF';  // extra field longer than the body
  longExtra[11] = '\xFF';
  struct Row {
    const char* what;
    std::string body;
    std::string readError, dataError;
  };
  // Each row expects one kind of error. The inner ErrorOf takes the compression error and the
  // outer one the read error, and a row gives "<no error>" for the kind it does not expect.
  const Row rows[] = {
      {"corrupt deflate data", badData, "<no error>", kDataError},
      {"extra field beyond the end", longExtra, "Stream read error", "<no error>"},
      {"name without its zero", std::string("\x1F\x8B\x08\x08\0\0\0\0\0\x03unterminated", 22), "Stream read error",
       "<no error>"},
      {"comment without its zero", std::string("\x1F\x8B\x08\x10\0\0\0\0\0\x03", 10) + std::string(5000, 'c'),
       "Stream read error", "<no error>"},
      {"header cut short", std::string("\x1F\x8B\x08\x00\0\0", 6), "Stream read error", "<no error>"},
      {"header check cut short", std::string("\x1F\x8B\x08\x02\0\0\0\0\0\x03\x01", 11), "Stream read error",
       "<no error>"},
  };
  for (const auto& r : rows) {
    auto body = Mem(r.body);
    EXPECT_EQ(ErrorOf<EReadError>([&] {
                EXPECT_EQ(ErrorOf<ECompressionError>([&] { DecompressGZipStream(body.get()); }), r.dataError);
              }),
              r.readError)
        << r.what;
    EXPECT_TRUE(Content(*body) == r.body) << r.what;
  }
}

// ---- The size cap -------------------------------------------------------------------------------

TEST(InflateCap, ProducingMoreThanTheCapRaises) {
  // With a cap of 1000, exactly 1000 inflated bytes pass and 1001 raise. Ten megabytes of zeros
  // compress to very little, yet still exceed the cap once inflated.
  CapScope cap(1000);
  const std::string exact(1000, 'a'), over(1001, 'a');
  auto ok = Mem(Deflate(exact, MAX_WBITS));
  DecompressStream(ok.get());
  EXPECT_EQ(Content(*ok), exact);

  struct Row {
    const char* what;
    std::string body;
    void (*decode)(TStream*);
  };
  const Row rows[] = {
      {"deflate, one byte over", Deflate(over, MAX_WBITS), [](TStream* s) { DecompressStream(s); }},
      {"gzip, one byte over", Gzip(over, FNAME), [](TStream* s) { DecompressGZipStream(s); }},
      {"10 MB of zeros", Gzip(std::string(10 << 20, '\0'), 0), [](TStream* s) { DecompressGZipStream(s); }},
  };
  for (const auto& r : rows) {
    auto body = Mem(r.body);
    EXPECT_EQ(ErrorOf<ECompressionError>([&] { r.decode(body.get()); }),
              "QVZLibStreams.TDecompressionStream.Read: the inflated data exceeds 1000 bytes")
        << r.what;
    // A decode that exceeds the cap leaves the body's compressed bytes in place.
    EXPECT_TRUE(Content(*body) == r.body) << r.what;
  }
}

TEST(InflateCap, TheSettingIsCheckedAndReadWhenAStreamIsCreated) {
  EXPECT_EQ(GetMaxInflatedSize(), kDefaultMaxInflatedSize);
  EXPECT_EQ(kDefaultMaxInflatedSize, 256 * 1024 * 1024);
  // A cap of 0 is refused.
  EXPECT_EQ(ErrorOf<EvxValidation>([] { SetMaxInflatedSize(0); }),
            "QVZLibStreams.SetMaxInflatedSize: parameter \"Bytes\" must be positive");
  auto source = Mem(Deflate(std::string(5000, 'z'), MAX_WBITS));
  // The stream is created before the cap drops to 10 and still inflates all 5000 bytes, so it
  // keeps the cap in force when it was made.
  TDecompressionStream in(source.get());
  CapScope cap(10);
  EXPECT_EQ(InflateAll(in).size(), 5000u);
}

// ---- The inflate stream -------------------------------------------------------------------------

TEST(InflateStream, SeeksOnlyForward) {
  const std::string plain = Text(200000);
  auto source = Mem("head" + Deflate(plain, MAX_WBITS));
  source->SetPosition(4);
  TDecompressionStream in(source.get());
  std::string buf(100, '\0');
  // Seeking forward inflates and discards bytes: 100 read plus 1000 skipped gives position 1100,
  // and an absolute seek to 50000 is still forward.
  EXPECT_EQ(in.Read(buf.data(), 100), 100);
  EXPECT_EQ(in.Seek(1000, soCurrent), 1100);
  EXPECT_EQ(in.Seek(50000, soBeginning), 50000);
  EXPECT_EQ(in.GetPosition(), 50000);
  in.ReadBuffer(buf.data(), 100);
  EXPECT_EQ(buf, plain.substr(50000, 100));

  struct Row {
    const char* what;
    int64_t offset;
    int origin;
  };
  // Refused: any move backwards, a seek to the current position by an absolute offset (50100 after
  // reading 100), and any seek from the end.
  const Row refused[] = {{"backwards", -1, soCurrent},
                         {"absolute backwards", 10, soBeginning},
                         {"absolute to the current position", 50100, soBeginning},
                         {"from the end", 0, soEnd}};
  for (const auto& r : refused)
    EXPECT_EQ(ErrorOf<EDecompressionError>([&] { in.Seek(r.offset, r.origin); }), kInvalid) << r.what;
  EXPECT_EQ(ErrorOf<EDecompressionError>([&] { in.Write("x", 1); }), kInvalid);
  EXPECT_EQ(ErrorOf<EDecompressionError>([&] { in.GetSize(); }), kInvalid);

  // Seeking to 0 from the beginning starts again at the compressed data, which begins at source
  // position 4 where the stream was created.
  EXPECT_EQ(in.Seek(0, soBeginning), 0) << "starts again at the compressed data";
  EXPECT_TRUE(InflateAll(in) == plain);
  // Once the data is used up, a forward seek stops at the plain size.
  EXPECT_EQ(in.Seek(10, soCurrent), int64_t(plain.size())) << "nothing left to skip";
}

TEST(InflateStream, ReadsOnWhereItStoppedWhenOthersMoveTheSource) {
  const std::string plain = Text(300000);
  auto source = Mem(Deflate(plain, MAX_WBITS));
  TDecompressionStream in(source.get());
  std::string got(1000, '\0');
  in.ReadBuffer(got.data(), 1000);
  // Moving the source to position 7 does not change what the stream reads next; the plain bytes
  // continue where the stream stopped.
  source->SetPosition(7);
  got += InflateAll(in);
  EXPECT_TRUE(got == plain);
}

TEST(InflateStream, ReportsProgressAfterEachBlock) {
  const std::string packed = Deflate(Text(600000), MAX_WBITS);
  auto source = Mem(packed);
  TDecompressionStream in(source.get());
  std::vector<int64_t> positions;
  in.SetOnProgress([&](TCustomZlibStream& s) { positions.push_back(s.Source()->GetPosition()); });
  InflateAll(in);
  // The callback runs once per input block, so the call count is the packed size divided by
  // kZLibBufferSize, rounded up: 2.5 blocks of data give 3 calls. The first call comes after one
  // full block and the last at the end of the data.
  ASSERT_EQ(positions.size(), (packed.size() + kZLibBufferSize - 1) / kZLibBufferSize);
  EXPECT_EQ(positions[0], kZLibBufferSize);
  EXPECT_EQ(positions.back(), int64_t(packed.size()));
}

// Increments the caller's counter when destroyed, so a test can see whether a stream freed its
// source.
class CountedSource : public TStringStream {
 public:
  CountedSource(std::string data, int& freed) : TStringStream(std::move(data)), freed_(freed) {}
  ~CountedSource() override { ++freed_; }

 private:
  int& freed_;
};

TEST(InflateStream, TheOwningFormFreesItsSource) {
  int freed = 0;
  const std::string packed = Deflate("owned", MAX_WBITS) + "after";
  {
    // The owning form frees its source when it goes out of scope, raising freed to 1.
    TDecompressionStreamEx in(new CountedSource(packed, freed), true);
    EXPECT_EQ(InflateAll(in), "owned");
  }
  EXPECT_EQ(freed, 1);
  CountedSource kept(packed, freed);
  {
    // The non-owning form leaves kept alive. It stops just after the compressed data, before the 5
    // bytes of "after".
    TDecompressionStreamEx in(&kept, false);
    EXPECT_FALSE(in.OwnsSource());
    EXPECT_EQ(InflateAll(in), "owned");
  }
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(kept.GetPosition(), int64_t(packed.size() - 5));
}

// ---- Checks and argument errors -----------------------------------------------------------------

TEST(ZLibChecks, NegativeCodesRaise) {
  // Zero and positive codes, including Z_STREAM_END and Z_NEED_DICT, are returned unchanged.
  // Negative codes raise with the code in the message: -5 from CCheck and -2 from DCheck.
  EXPECT_EQ(CCheck(0), 0);
  EXPECT_EQ(CCheck(Z_STREAM_END), Z_STREAM_END);
  EXPECT_EQ(DCheck(Z_NEED_DICT), Z_NEED_DICT);
  EXPECT_EQ(ErrorOf<ECompressionError>([] { CCheck(Z_BUF_ERROR); }), "QVZLibStreams.CCheck Error -5");
  EXPECT_EQ(ErrorOf<EDecompressionError>([] { DCheck(Z_STREAM_ERROR); }), "QVZLibStreams.DCheck Error -2");
}

TEST(ZLibChecks, ErrorClassesAreRebuiltByName) {
  // Each name resolves to a class that inherits from EZLibError. The parent names confirm the
  // chain up to Exception.
  for (const char* name : {"EZLibError", "ECompressionError", "EDecompressionError"}) {
    const ExceptionClass* c = FindExceptionClass(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_TRUE(c->InheritsFrom(EZLibError::StaticClass())) << name;
  }
  EXPECT_STREQ(ECompressionError::StaticClass().Parent->Name, "EZLibError");
  EXPECT_STREQ(EZLibError::StaticClass().Parent->Name, "Exception");
}

TEST(ZLibChecks, ArgumentErrors) {
  auto a = Mem("a"), b = Mem("b");
  struct Row {
    std::function<void()> call;
    const char* message;
  };
  // Null streams, the same stream given as both source and destination, and a null source for
  // TDecompressionStreamEx each raise a validation error naming the parameter. The last row builds
  // a temporary only for its constructor's check.
  const Row rows[] = {
      {[&] { DecompressStream(nullptr, b.get()); }, "QVZLibStreams.DecompressStream: parameter \"Source\" is nil"},
      {[&] { DecompressStream(a.get(), nullptr); }, "QVZLibStreams.DecompressStream: parameter \"Dest\" is nil"},
      {[&] { DecompressStream(a.get(), a.get()); },
       "QVZLibStreams.DecompressStream: parameters \"Source\" and \"Dest\" are the same object"},
      {[&] { DecompressStream(nullptr); }, "QVZLibStreams.DecompressStream: parameter \"Stream\" is nil"},
      {[&] { DecompressGZipStream(nullptr); }, "QVZLibStreams.DecompressGZipStream: parameter \"Stream\" is nil"},
      {[&] { TDecompressionStreamEx(nullptr, true); },
       "QVZLibStreams.TDecompressionStreamEx.Create: parameter \"Source\" is nil"},
  };
  for (const auto& r : rows) EXPECT_EQ(ErrorOf<EvxValidation>(r.call), r.message);
}

}  // namespace
