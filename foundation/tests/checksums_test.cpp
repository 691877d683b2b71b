/*
 * Tests the vx CRC checksums against a bitwise reference: the plain CRC-32, the two kinds that
 * hash 8-bit text as UTF-16LE (one after folding ASCII letters), and the 64- and 128-bit forms
 * that run one CRC-32 lane per byte position. It covers fixed check values, random data, seeds and
 * lane carry-over, chunked updates, streams and files as sources, buffer size rounding and the hex
 * text forms. ValidationError turns each expected refusal into its message text, so a test can
 * compare it with a string.
 */
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "vx/Checksums.h"
#include "vx/Strings.h"

using namespace vx;

namespace {

// ---- An independent reference: bit by bit, no table ---------------------------------------------

uint32_t RefCRC(std::string_view bytes) {
  // The register starts all ones, each byte is xored into its low end and shifted out a bit at a
  // time under 0xEDB88320, and the result is inverted; "123456789" gives CBF43926.
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320 : c >> 1;
  }
  return ~c;
}

// The UTF-16LE bytes of code units.
std::string Utf16Le(std::u16string_view s) {
  std::string out;
  for (char16_t u : s) {
    // Low byte first: u"ab" gives 61 00 62 00.
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// The bytes at positions i, i + n, i + 2n, ...
std::string Every(std::string_view s, size_t n, size_t i) {
  std::string out;
  // For s = "abcde", n = 4 and i = 0 this gives "ae", the bytes that lane 0 of a 4-lane sum sees.
  for (; i < s.size(); i += n) out += s[i];
  return out;
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  // Each generator value is cut to its low byte; the fixed seeds make every run see the same data.
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string ValidationError(const std::function<void()>& f) {
  // Only EvxValidation is caught, so any other exception still fails the test; a call that raises
  // nothing gives "<no error>", which no expected message equals.
  try {
    f();
  } catch (const EvxValidation& e) {
    return e.what();
  }
  return "<no error>";
}

Ref<ICheckSum32> Kind32(CRC32Kind kind) { return NewCRC32(NewCRCUtil(), kind); }

// ---- Check values -------------------------------------------------------------------------------

struct CheckValue {
  CRC32Kind kind;
  std::string_view text;
  std::string_view hex;
};

TEST(Checksums, CheckValues32) {
  // WideLowerCase on "ABC" must give the Wide value of "abc", and an empty input gives zero for
  // every kind.
  const CheckValue table[] = {
      {CRC32Kind::Plain, "", "00000000"},
      {CRC32Kind::Plain, "abc", "352441C2"},
      {CRC32Kind::Plain, "123456789", "CBF43926"},
      {CRC32Kind::Wide, "", "00000000"},
      {CRC32Kind::Wide, "abc", "AD957AB0"},
      {CRC32Kind::Wide, "123456789", "A290E877"},
      {CRC32Kind::WideLowerCase, "", "00000000"},
      {CRC32Kind::WideLowerCase, "ABC", "AD957AB0"},
      {CRC32Kind::WideLowerCase, "aBc", "AD957AB0"},
      {CRC32Kind::WideLowerCase, "Host", "AD576A68"},
      {CRC32Kind::WideLowerCase, "host", "AD576A68"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::string(c.text));
    auto sum = Kind32(c.kind);
    EXPECT_EQ(sum->GetBitCount(), 32);
    EXPECT_EQ(sum->CalcStringHex(c.text), c.hex);
    EXPECT_EQ(sum->CalcBufferHex(c.text.data(), static_cast<int32_t>(c.text.size())), c.hex);
    // The numeric result must be the hex text read back in base 16.
    EXPECT_EQ(sum->CalcString(c.text), std::strtoul(std::string(c.hex).c_str(), nullptr, 16));
  }
  // The same values from the bitwise reference.
  EXPECT_EQ(RefCRC("123456789"), 0xCBF43926u);
  EXPECT_EQ(RefCRC(Utf16Le(u"abc")), 0xAD957AB0u);
  EXPECT_EQ(RefCRC(Utf16Le(u"host")), 0xAD576A68u);
}

TEST(Checksums, CheckValuesLanes) {
  auto util = NewCRCUtil();
  auto c64 = NewCRC64(util);
  auto c128 = NewCRC128(util);
  EXPECT_EQ(c64->GetBitCount(), 64);
  EXPECT_EQ(c128->GetBitCount(), 128);

  // With two lanes, "abc" puts 'a' and 'c' in lane 0 and 'b' in lane 1; the 64-bit hex is the two
  // lanes in order, upper case, high digit first.
  EXPECT_EQ(c64->CalcString("abc"), (Cardinal64{0xE98478FB, 0x71BEEFF9}));
  EXPECT_EQ(c64->CalcStringHex("abc"), "E98478FB71BEEFF9");
  EXPECT_EQ(c64->CalcStringHex("123456789"), "555F3E23F91A8B91");
  EXPECT_EQ(c64->CalcStringHex(""), "0000000000000000");

  EXPECT_EQ(c128->CalcString("abc"), (Cardinal128{0xE8B7BE43, 0x71BEEFF9, 0x06B9DF6F, 0}));
  // The 128-bit hex writes each lane low byte first in lower case: lane 0 is 0xE8B7BE43, shown as
  // 43beb7e8, and lane 3, which sees no byte of "abc", stays 0.
  EXPECT_EQ(c128->CalcStringHex("abc"), "43beb7e8f9efbe716fdfb90600000000");
  EXPECT_EQ(c128->CalcStringHex("123456789"), "0b1cdc2717d31363c0d20f0d9659f1d2");

  // Lane i is the CRC-32 of the bytes at positions i modulo the lane count.
  EXPECT_EQ(RefCRC("ac"), 0xE98478FBu);
  EXPECT_EQ(RefCRC("b"), 0x71BEEFF9u);
  EXPECT_EQ(RefCRC("c"), 0x06B9DF6Fu);
}

// Every kind over random data of many lengths agrees with the bitwise reference.
TEST(Checksums, AgreeWithBitwiseReference) {
  std::mt19937 rng(7);
  auto util = NewCRCUtil();
  auto plain = Kind32(CRC32Kind::Plain);
  auto wide = Kind32(CRC32Kind::Wide);
  auto lowerCase = Kind32(CRC32Kind::WideLowerCase);
  auto c64 = NewCRC64(util);
  auto c128 = NewCRC128(util);
  // The letter-case boundaries, also with the high bit set, in every position of a 16-byte round.
  const std::string edges = "@AZ[`az{\xC0\xC1\xDA\xDB\xE0\xE1\xFA\xFB@AZ[`az{";
  // Lengths 0, 7, ..., 294 give many whole and partial 16-byte rounds; the length-0 slot runs the
  // 24-byte edges string instead of an empty one.
  for (size_t n = 0; n < 300; n += 7) {
    std::string s = n == 0 ? edges : RandomBytes(rng, n);
    SCOPED_TRACE(n);
    EXPECT_EQ(plain->CalcString(s), RefCRC(s));
    EXPECT_EQ(wide->CalcString(s), RefCRC(Utf16Le(AnsiToWide(s))));
    std::string folded = s;
    // Only ASCII A to Z are folded, the same rule AnsiAndWideHashAlike checks.
    for (char& ch : folded)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 0x20);
    EXPECT_EQ(lowerCase->CalcString(s), RefCRC(Utf16Le(AnsiToWide(folded))));
    // Each lane must equal the reference CRC of the bytes at its own positions.
    EXPECT_EQ(c64->CalcString(s), (Cardinal64{RefCRC(Every(s, 2, 0)), RefCRC(Every(s, 2, 1))}));
    Cardinal128 lanes;
    for (size_t i = 0; i < 4; ++i) lanes[i] = RefCRC(Every(s, 4, i));
    EXPECT_EQ(c128->CalcString(s), lanes);
  }
}

TEST(Checksums, InterfacesAnswerByGuid) {
  // CRC32() hands back an instance by reference; it must answer for the general and 32-bit
  // interfaces but not the 64-bit one.
  IInterface* crc = &CRC32();
  EXPECT_TRUE(SupportsGuid(crc, ICheckSum::IID));
  EXPECT_TRUE(SupportsGuid(crc, ICheckSum32::IID));
  EXPECT_FALSE(SupportsGuid(crc, ICheckSum64::IID));
  auto chunk = NewCRC128(NewCRCUtil())->NewChunk();
  EXPECT_TRUE(SupportsGuid(IdentityOf(chunk.get()), IChunkCheckSum128::IID));
  EXPECT_STREQ(InterfaceName(IChunkCheckSum64::IID), "IChunkCheckSum64");
}

// ---- Text keys: 8-bit and wide forms hash alike -------------------------------------------------

TEST(Checksums, AnsiAndWideHashAlike) {
  const std::string_view texts[] = {"", "abc", "Content-Type", "caf\xE9 \xFF\x80\x01"};
  for (std::string_view s : texts) {
    WideString w = AnsiToWide(s);
    // A Wide-kind hash of 8-bit text must equal the plain CRC of the widened text, whichever of
    // the two wide-string calls computes it, high bytes included.
    EXPECT_EQ(CRC32Wide().CalcString(s), CRC32().CalcWideString2(w));
    EXPECT_EQ(CRC32Wide().CalcString(s), CRC32().CalcWideString(w));
    EXPECT_EQ(CRC32().CalcWideString(w), RefCRC(Utf16Le(w)));
  }
  EXPECT_EQ(CRC32WideLowerCase().CalcString("ECOLE"), CRC32().CalcWideString2(u"ecole"));
  // Only ASCII letters fold: a non-ASCII capital keeps its own hash.
  EXPECT_NE(CRC32WideLowerCase().CalcString("\xC9" "cole"), CRC32WideLowerCase().CalcString("\xE9" "cole"));
}

// The text kinds take 8-bit input only; each wide-string entry point must raise a validation error
// naming the underlying function.
TEST(Checksums, WideStringsRefusedByTextKinds) {
  auto util = NewCRCUtil();
  struct Case {
    std::function<void()> call;
    std::string_view message;
  } cases[] = {
      {[&] { CRC32Wide().CalcWideString(u"a"); }, "vxCRC.TCRCUtil.CalcCRC32_Wide: not supported"},
      {[&] { CRC32Wide().CalcWideString2(u"a"); }, "vxCRC.TCRCUtil.CalcCRC32_Wide_W: not supported"},
      {[&] { CRC32WideLowerCase().CalcWideStringHex(u"a"); }, "vxCRC.TCRCUtil.CalcCRC32_WideLowerCase: not supported"},
      {[&] { CRC32WideLowerCase().CalcWideStringHex2(u"a"); },
       "vxCRC.TCRCUtil.CalcCRC32_WideLowerCase_W: not supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidationError(c.call), c.message);
}

// ---- Continuing and chunks ----------------------------------------------------------------------

TEST(Checksums, SeedContinues) {
  auto util = NewCRCUtil();
  const std::string a = "The quick brown ", b = "fox jumps over the lazy dog";
  const std::string ab = a + b;
  auto cont = [&](auto calc) {
    // The first call starts from seed 0 and its result seeds the second, so the split hash must
    // match the hash of the whole.
    return calc(b.data(), static_cast<int32_t>(b.size()), calc(a.data(), static_cast<int32_t>(a.size()), 0));
  };
  auto len = [](const std::string& s) { return static_cast<int32_t>(s.size()); };
  // For the plain kind the continued value equals the reference of the joined text, so the
  // finished value, not a raw register, is what serves as the seed.
  EXPECT_EQ(cont([&](const void* p, int32_t n, uint32_t s) { return util->CalcCRC32(p, n, s); }), RefCRC(ab));
  EXPECT_EQ(cont([&](const void* p, int32_t n, uint32_t s) { return util->CalcCRC32_Wide(p, n, s); }),
            util->CalcCRC32_Wide(ab.data(), len(ab), 0));
  EXPECT_EQ(cont([&](const void* p, int32_t n, uint32_t s) { return util->CalcCRC32_WideLowerCase(p, n, s); }),
            util->CalcCRC32_WideLowerCase(ab.data(), len(ab), 0));

  // The lane updates carry the lane on: "abc" then "de" ends like "abcde".
  int32_t lane = 0;
  // From lane 0, 'a' goes to lane 0, 'b' to 1 and 'c' to 0, leaving lane 1 next; then 'd' lands in
  // 1 and 'e' in 0, giving "ace" and "bd".
  Cardinal64 v64 = util->CalcCRC64("abc", 3, Cardinal64{}, lane);
  EXPECT_EQ(lane, 1);
  v64 = util->CalcCRC64("de", 2, v64, lane);
  EXPECT_EQ(v64, (Cardinal64{RefCRC("ace"), RefCRC("bd")}));
  lane = 3;
  // Starting at lane 3, 'a' and 'e' land in lane 3 and 'b', 'c', 'd' in lanes 0 to 2; after five
  // bytes the lane wraps to 0.
  Cardinal128 v128 = util->CalcCRC128("abcde", 5, Cardinal128{}, lane);
  EXPECT_EQ(lane, 0);
  EXPECT_EQ(v128, (Cardinal128{RefCRC("b"), RefCRC("c"), RefCRC("d"), RefCRC("ae")}));
}

// The lane must lie in 0..1 for 64 bits and in 0..3 for 128 bits; the message quotes the bad value
// and the range.
TEST(Checksums, LaneIndexOutOfRangeRefused) {
  auto util = NewCRCUtil();
  int32_t lane = 2;
  EXPECT_EQ(ValidationError([&] { util->CalcCRC64("a", 1, Cardinal64{}, lane); }),
            "vxCRC.TCRCUtil.CalcCRC64: parameter \"LaneIndex\" is out of bounds (2 is not in 0..1)");
  lane = -1;
  EXPECT_EQ(ValidationError([&] { util->CalcCRC128("a", 1, Cardinal128{}, lane); }),
            "vxCRC.TCRCUtil.CalcCRC128: parameter \"LaneIndex\" is out of bounds (-1 is not in 0..3)");
}

// Any division of the input into updates ends in the one-shot value, for every kind.
TEST(Checksums, ChunksEqualOneShot) {
  auto util = NewCRCUtil();
  std::vector<Ref<ICheckSum>> sums = {Kind32(CRC32Kind::Plain), Kind32(CRC32Kind::Wide),
                                      Kind32(CRC32Kind::WideLowerCase), NewCRC64(util), NewCRC128(util)};
  std::mt19937 rng(11);
  const std::string data = RandomBytes(rng, 1000);
  for (auto& sum : sums) {
    SCOPED_TRACE(sum->GetBitCount());
    const std::string whole = sum->CalcBufferHex(data.data(), static_cast<int32_t>(data.size()));
    for (int round = 0; round < 20; ++round) {
      auto chunk = sum->NewChunk();
      EXPECT_EQ(chunk->GetBitCount(), sum->GetBitCount());
      EXPECT_EQ(chunk->GetTotalBytes(), 0);
      size_t at = 0;
      while (at < data.size()) {
        // Pieces of 0 to 8 bytes, zero included, cut at random points in each of the 20 rounds.
        size_t n = std::min<size_t>(rng() % 9, data.size() - at);
        chunk->Update(data.data() + at, static_cast<int32_t>(n));
        at += n;
      }
      // A negative count must add nothing: neither the value nor the byte total moves off 1000.
      chunk->Update(data.data(), -1);
      EXPECT_EQ(chunk->GetHex(), whole);
      EXPECT_EQ(chunk->GetTotalBytes(), 1000);
    }
  }
}

TEST(Checksums, ChunkValues) {
  auto util = NewCRCUtil();
  auto c64 = NewCRC64(util)->NewChunk64();
  c64->Update("a", 1);
  c64->Update("bc", 2);
  // A zero count ignores its data, so the total stays 3.
  c64->Update("x", 0);
  EXPECT_EQ(c64->GetValue(), (Cardinal64{0xE98478FB, 0x71BEEFF9}));
  EXPECT_EQ(c64->GetTotalBytes(), 3);

  auto c32 = CRC32Wide().NewChunk32();
  // A fresh chunk must report the empty-input value, all zeros.
  EXPECT_EQ(c32->GetHex(), "00000000");
  c32->Update("ab", 2);
  c32->Update("c", 1);
  EXPECT_EQ(c32->GetValue(), 0xAD957AB0u);

  auto c128 = NewCRC128(util)->NewChunk128();
  c128->Update("abc", 3);
  EXPECT_EQ(c128->GetHex(), "43beb7e8f9efbe716fdfb90600000000");
}

// ---- Sources ------------------------------------------------------------------------------------

class ChecksumSources : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(3);
    // With the 4096-byte buffer set below, 20000 bytes are four full blocks and part of a fifth.
    data = RandomBytes(rng, 20000);
    util = NewCRCUtil();
    util->SetBufferSize(4096);  // several blocks
  }
  Ref<IInputStream> StreamOf(std::string s) { return MakeRef<TInputStream>(new TStringStream(std::move(s)), true); }

  std::string data;
  Ref<ICRCUtil> util;
};

TEST_F(ChecksumSources, StreamsAreReadToTheirEnd) {
  auto in = StreamOf(data);
  // The sum reads the stream through to its end, so the following read gets 0 bytes.
  EXPECT_EQ(util->CalcCRC32(in.get()), RefCRC(data));
  uint8_t byte;
  EXPECT_EQ(in->ReadBytes(&byte, 1), 0);  // consumed

  EXPECT_EQ(util->CalcCRC32_Wide(StreamOf(data).get()), util->CalcCRC32_Wide(data));
  EXPECT_EQ(util->CalcCRC32_WideLowerCase(StreamOf(data).get()), util->CalcCRC32_WideLowerCase(data));
  EXPECT_EQ(util->CalcCRC64(StreamOf(data).get()), util->CalcCRC64(data));
  EXPECT_EQ(util->CalcCRC128(StreamOf(data).get()), util->CalcCRC128(data));
  EXPECT_EQ(util->CalcCRC32(StreamOf("").get()), 0u);

  TStringStream platform(data);
  // A platform stream is hashed from its current position, here 5, and left at its end.
  platform.SetPosition(5);
  EXPECT_EQ(util->CalcCRC128(&platform), util->CalcCRC128(std::string_view(data).substr(5)));
  EXPECT_EQ(platform.GetPosition(), static_cast<int64_t>(data.size()));
}

TEST_F(ChecksumSources, FilesAreReadFromTheirOffset) {
  char path[] = "/tmp/checksums_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Unlinked at once, the file has no name left and goes when fd is closed; only the descriptor is
  // used after this.
  unlink(path);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // The sum must start at the descriptor's current offset, 3, not at the start of the file.
  lseek(fd, 3, SEEK_SET);
  EXPECT_EQ(util->CalcCRC32(OpenFile{fd}), RefCRC(data.substr(3)));
  lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(NewCRC64(util)->CalcFileHex(OpenFile{fd}), util->Cardinal64ToStr(util->CalcCRC64(data)));
  close(fd);
  // A closed descriptor must raise EOSError rather than a validation error.
  EXPECT_THROW(util->CalcCRC32(OpenFile{fd}), EOSError);
}

TEST_F(ChecksumSources, MissingStreamsRefused) {
  IInputStream* noStream = nullptr;
  TStream* noPlatform = nullptr;
  struct Case {
    std::function<void()> stream, platform;
    std::string_view where;
  } cases[] = {
      {[&] { util->CalcCRC32(noStream); }, [&] { util->CalcCRC32(noPlatform); }, "CalcCRC32"},
      {[&] { util->CalcCRC32_Wide(noStream); }, [&] { util->CalcCRC32_Wide(noPlatform); }, "CalcCRC32_Wide"},
      {[&] { CRC32WideLowerCase().CalcStream(noStream); }, [&] { CRC32WideLowerCase().CalcTStreamHex(noPlatform); },
       "CalcCRC32_WideLowerCase"},
      {[&] { util->CalcCRC64(noStream); }, [&] { util->CalcCRC64(noPlatform); }, "CalcCRC64"},
      {[&] { util->CalcCRC128(noStream); }, [&] { util->CalcCRC128(noPlatform); }, "CalcCRC128"},
  };
  for (const auto& c : cases) {
    // A null source, stream or platform stream alike, gives the same message naming the function
    // and the parameter "s".
    std::string expected = "vxCRC.TCRCUtil." + std::string(c.where) + ": parameter \"s\" is nil";
    EXPECT_EQ(ValidationError(c.stream), expected);
    EXPECT_EQ(ValidationError(c.platform), expected);
  }
}

TEST(Checksums, BufferSizeRounding) {
  auto util = NewCRCUtil();
  // The default is 32768; other sizes are rounded up to a multiple of 16 with 4096 as the floor:
  // 4097 becomes 4112, 5000 becomes 5008 (313 times 16), and zero or negatives become 4096.
  EXPECT_EQ(util->GetBufferSize(), 32768);
  const std::pair<int32_t, int32_t> table[] = {
      {1, 4096},           {4096, 4096},          {4097, 4112},          {5000, 5008},
      {0, 4096},           {-5, 4096},            {INT32_MIN, 4096},     {0x7FFFFFF0, 0x7FFFFFF0},
      {0x7FFFFFF1, 0x7FFFFFF0}, {INT32_MAX, 0x7FFFFFF0},
  };
  // The top is 0x7FFFFFF0, the largest multiple of 16 that fits in int32, so larger values must be
  // cut down to it.
  for (auto [in, out] : table) {
    util->SetBufferSize(in);
    EXPECT_EQ(util->GetBufferSize(), out) << in;
  }
}

// ---- Text forms ---------------------------------------------------------------------------------

TEST(Checksums, TextForms) {
  auto util = NewCRCUtil();
  const Cardinal64 v64{0x0123ABCD, 0xFEDC0089};
  // 64 bits print as the two lanes in order, each as eight upper-case digits, high digit first;
  // parsing accepts either case.
  EXPECT_EQ(util->Cardinal64ToStr(v64), "0123ABCDFEDC0089");
  EXPECT_EQ(util->StrToCardinal64("0123abcdFEDC0089"), v64);

  const Cardinal128 v128{0x0123ABCD, 0xFEDC0089, 0, 0xFFFFFFFF};
  // 128 bits print each lane low byte first in lower case, so 0x0123ABCD becomes cdab2301.
  EXPECT_EQ(util->Cardinal128ToStr(v128), "cdab23018900dcfe00000000ffffffff");
  EXPECT_EQ(util->StrToCardinal128("CDAB23018900dcfe00000000FFFFFFFF"), v128);

  // Strings of 15, 31 or 33 digits fail on their length; a string of the right length with a bad
  // digit fails on that digit, which the message quotes.
  const std::pair<std::function<void()>, std::string_view> errors[] = {
      {[&] { util->StrToCardinal64("0123ABCDFEDC008"); }, "vxCheckSum.StrToCardinal64: invalid 64-bit cardinal string"},
      {[&] { util->StrToCardinal64("0123ABCDFEDC008G"); }, "vxCheckSum.HexCharToByte: invalid hex digit: \"G\""},
      {[&] { util->StrToCardinal128(std::string(31, '0')); }, "invalid Cardinal128 string"},
      {[&] { util->StrToCardinal128(std::string(33, '0')); }, "invalid Cardinal128 string"},
      {[&] { util->StrToCardinal128(std::string(31, '0') + "x"); }, "vxCheckSum.HexCharToByte: invalid hex digit: \"x\""},
  };
  for (const auto& [call, message] : errors) EXPECT_EQ(ValidationError(call), message);
}

}  // namespace
