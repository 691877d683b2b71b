/*
 * Checks the typed binary streams byte for byte. Most values are written as a one-byte tag, which
 * untagged mode leaves out, followed by little-endian data, and are read back by a reader set to
 * the same mode. Written and the vxtest Buffer helpers build a writer or reader over an in-memory
 * buffer, H turns hex text into bytes, and Hex turns bytes back into hex text. Inside a context,
 * repeated strings become numbered references, so tests that use references call BeginContext on
 * both the writer and the reader. Later sections cover the 80-bit float conversion, variants and
 * variant arrays, error messages, keeping the inner stream in step, chunked bodies and the
 * byte-budgeted string cache.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "VarTypeTable.h"
#include "typed_test_util.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"
#include "vx/TypedStreams.h"
#include "vxtest/TrickleSource.h"

using namespace vx;
using vxtest::Buffer;
using vxtest::H;
using vxtest::Hex;
using vxtest::Raised;

namespace {

using WriteFn = std::function<void(ITypedOutputStream&)>;

// Each call gets its own buffer and writer. The tagged mode and an open context are set before f
// runs, and the result is the hex text of every byte written.
std::string Written(const WriteFn& f, bool tagged = true, bool inContext = false) {
  Buffer b;
  auto w = b.Writer();
  w->SetTagged(tagged);
  if (inContext) w->BeginContext();
  f(*w);
  return Hex(b.Data());
}

// ---- Simple values ------------------------------------------------------------------------------

TEST(TypedWriter, SimpleValuesInTaggedAndUntaggedMode) {
  // In tagged mode each value gets one leading tag byte, which untagged mode drops. Multi-byte
  // values are little-endian, as 0x1234 written as '34 12' shows.
  struct Row {
    const char* name;
    WriteFn write;
    const char* tagged;
    const char* untagged;
  };
  // WriteInt64N keeps only the low bytes of its value, so 0x1FF in one byte is written as FF.
  const Row rows[] = {
      {"ShortInt", [](auto& w) { w.WriteShortInt(-1); }, "02 FF", "FF"},
      {"SmallInt", [](auto& w) { w.WriteSmallInt(0x1234); }, "03 34 12", "34 12"},
      {"LongInt", [](auto& w) { w.WriteLongInt(5); }, "04 05 00 00 00", "05 00 00 00"},
      {"Int64", [](auto& w) { w.WriteInt64(-2); }, "05 FE FF FF FF FF FF FF FF", "FE FF FF FF FF FF FF FF"},
      {"Byte", [](auto& w) { w.WriteByte(0xAB); }, "06 AB", "AB"},
      {"Word", [](auto& w) { w.WriteWord(0xBEEF); }, "07 EF BE", "EF BE"},
      {"LongWord", [](auto& w) { w.WriteLongWord(0xDEADBEEF); }, "08 EF BE AD DE", "EF BE AD DE"},
      {"Char", [](auto& w) { w.WriteChar('A'); }, "09 41", "41"},
      {"WideChar", [](auto& w) { w.WriteWideChar(u'\u20AC'); }, "0A AC 20", "AC 20"},
      {"Single", [](auto& w) { w.WriteSingle(1.0f); }, "0D 00 00 80 3F", "00 00 80 3F"},
      {"Double", [](auto& w) { w.WriteDouble(1.0); }, "0E 00 00 00 00 00 00 F0 3F", "00 00 00 00 00 00 F0 3F"},
      {"Extended", [](auto& w) { w.WriteExtended(1.0); }, "0F 00 00 00 00 00 00 00 80 FF 3F",
       "00 00 00 00 00 00 00 80 FF 3F"},
      {"Currency", [](auto& w) { w.WriteCurrency(Currency{12345}); }, "10 39 30 00 00 00 00 00 00",
       "39 30 00 00 00 00 00 00"},
      {"DateTime", [](auto& w) { w.WriteDateTime(DateTime{2.5}); }, "11 00 00 00 00 00 00 04 40",
       "00 00 00 00 00 00 04 40"},
      // Always tagged.
      {"Bool true", [](auto& w) { w.WriteBool(true); }, "01", "01"},
      {"Bool false", [](auto& w) { w.WriteBool(false); }, "00", "00"},
      {"Nil", [](auto& w) { w.WriteNil(); }, "12", "12"},
      {"StreamEnd", [](auto& w) { w.WriteStreamEnd(); }, "17", "17"},
      {"String", [](auto& w) { w.WriteString("ab"); }, "0C 02 61 62", "0C 02 61 62"},
      {"AnsiString", [](auto& w) { w.WriteAnsiString("ab"); }, "0C 02 61 62", "0C 02 61 62"},
      {"empty String", [](auto& w) { w.WriteString(""); }, "0C 00", "0C 00"},
      {"PChar", [](auto& w) { w.WritePChar("ab"); }, "0C 02 61 62", "0C 02 61 62"},
      {"PChar nil", [](auto& w) { w.WritePChar(nullptr); }, "0C 00", "0C 00"},
      {"Chars", [](auto& w) { w.WriteChars("abc", 2); }, "0C 02 61 62", "0C 02 61 62"},
      {"Buffer", [](auto& w) { w.WriteBuffer("\x01\x02", 2); }, "0C 02 01 02", "0C 02 01 02"},
      {"VarError", [](auto& w) { w.WriteVarError(Variant(ErrorCode{5})); }, "1F 0C 04 05 00 00 00",
       "1F 0C 04 05 00 00 00"},
      // Raw forms never carry a tag.
      {"IntN",
       [](auto& w) {
         // WriteIntN copies the two bytes of v in memory order.
         uint16_t v = 0x1234;
         w.WriteIntN(&v, 2);
       },
       "34 12", "34 12"},
      {"Int64N", [](auto& w) { w.WriteInt64N(4, -2); }, "FE FF FF FF", "FE FF FF FF"},
      {"Int64N 1", [](auto& w) { w.WriteInt64N(1, 0x1FF); }, "FF", "FF"},
      {"Raw", [](auto& w) { w.WriteRaw("xyz", 3); }, "78 79 7A", "78 79 7A"},
  };
  // Each row is written twice, tagged and untagged, into separate buffers.
  for (const Row& r : rows) {
    EXPECT_EQ(Written(r.write, true), r.tagged) << r.name;
    EXPECT_EQ(Written(r.write, false), r.untagged) << r.name;
  }
}

TEST(TypedReader, SimpleValuesInTaggedAndUntaggedMode) {
  // One buffer holds the sequence with tags and one without, and the same reads must work on both
  // when the reader's mode matches. The booleans and the stream end keep their tag bytes even in
  // the untagged buffer.
  Buffer tagged(
      H("02 FF 03 34 12 04 05 00 00 00 05 FE FF FF FF FF FF FF FF 06 AB 07 EF BE 08 EF BE AD DE "
        "09 41 0A AC 20 0D 00 00 80 3F 0E 00 00 00 00 00 00 F0 3F 0F 00 00 00 00 00 00 00 80 FF 3F "
        "10 39 30 00 00 00 00 00 00 11 00 00 00 00 00 00 04 40 01 00 17"));
  Buffer untagged(
      H("FF 34 12 05 00 00 00 FE FF FF FF FF FF FF FF AB EF BE EF BE AD DE 41 AC 20 00 00 80 3F "
        "00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 80 FF 3F 39 30 00 00 00 00 00 00 "
        "00 00 00 00 00 00 04 40 01 00 17"));
  for (Buffer* b : {&tagged, &untagged}) {
    auto r = b->Reader();
    r->SetTagged(b == &tagged);
    EXPECT_EQ(r->ReadShortInt(), -1);
    EXPECT_EQ(r->ReadSmallInt(), 0x1234);
    EXPECT_EQ(r->ReadLongInt(), 5);
    EXPECT_EQ(r->ReadInt64(), -2);
    EXPECT_EQ(r->ReadByte(), 0xAB);
    EXPECT_EQ(r->ReadWord(), 0xBEEF);
    EXPECT_EQ(r->ReadLongWord(), 0xDEADBEEFu);
    EXPECT_EQ(r->ReadChar(), 'A');
    EXPECT_EQ(r->ReadWideChar(), u'\u20AC');
    EXPECT_EQ(r->ReadSingle(), 1.0f);
    EXPECT_EQ(r->ReadDouble(), 1.0);
    EXPECT_EQ(r->ReadExtended(), 1.0);
    EXPECT_EQ(r->ReadCurrency(), Currency{12345});
    EXPECT_EQ(r->ReadDateTime(), DateTime{2.5});
    EXPECT_TRUE(r->ReadBool());
    EXPECT_FALSE(r->ReadBool());
    // ReadStreamEnd consumes the end marker, after which the buffer must be fully used.
    r->ReadStreamEnd();
    EXPECT_TRUE(b->AtEnd());
  }
}

TEST(TypedReader, RawIntegers) {
  // Sizes 1, 1, 2, 2, 4 and 4 consume the first 14 bytes. Every one of those bytes is FF, so
  // signed reads give -1 and unsigned reads give the largest value of their size.
  Buffer b(H("FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 80"));
  auto r = b.Reader();
  EXPECT_EQ(r->ReadInt64N(1, true), -1);
  EXPECT_EQ(r->ReadInt64N(1, false), 255);
  EXPECT_EQ(r->ReadInt64N(2, true), -1);
  EXPECT_EQ(r->ReadInt64N(2, false), 65535);
  EXPECT_EQ(r->ReadInt64N(4, false), 4294967295LL);
  EXPECT_EQ(r->ReadInt64N(4, true), -1);
  // Rewinding the buffer and making a new reader starts again at byte 0.
  b.Stream()->SetPosition(0);
  r = b.Reader();
  EXPECT_EQ(r->ReadInt64N(8, true), -1);
  uint8_t n[8];
  // ReadIntN copies the next 8 bytes unchanged, ending with the 0x80 byte.
  r->ReadIntN(n, 8);
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<char*>(n), 8)), "FF FF FF FF FF FF FF 80");
  // An unsigned 8-byte value can exceed the int64 result, so that pairing is refused. Sizes 1, 2,
  // 4 and 8 succeed here, while 3, 0 and 16 are refused.
  EXPECT_EQ(Raised([&] { r->ReadInt64N(8, false); }),
            "EvxValidation: vxTypedStreams.TTypedInputStream.ReadInt64N: parameters \"Size\" and \"Signed\" are "
            "incompatible");
  EXPECT_EQ(Raised([&] { r->ReadInt64N(3, true); }),
            "EvxValidation: vxTypedStreams.TTypedInputStream.ReadInt64N: parameter \"Size\" is invalid");
  EXPECT_EQ(Raised([&] { r->ReadIntN(n, 3); }),
            "EvxValidation: vxTypedStreams.TTypedInputStream.ReadIntN: parameter \"Size\" is invalid");
  auto w = Buffer().Writer();
  EXPECT_EQ(Raised([&] { w->WriteIntN(n, 0); }),
            "EvxValidation: vxTypedStreams.TTypedOutputStream.WriteIntN: parameter \"Size\" is invalid");
  EXPECT_EQ(Raised([&] { w->WriteInt64N(16, 0); }),
            "EvxValidation: vxTypedStreams.TTypedOutputStream.WriteInt64N: parameter \"Size\" is invalid");
}

// ---- Extended float ----------------------------------------------------------------------------

TEST(ExtendedFloat, ExactConversionsBothWays) {
  // The 10 bytes follow the x87 extended format, little-endian: a 64-bit significand with an
  // explicit integer bit, then a 15-bit exponent biased by 16383 with the sign bit on top. 1.0 has
  // significand 0x8000000000000000 and exponent 0x3FFF. The smallest subnormal double, 2^-1074,
  // becomes a normal extended value with exponent 16383 - 1074 = 0x3BCD.
  struct Row {
    double value;
    const char* bytes;
  };
  const Row rows[] = {
      {1.0, "00 00 00 00 00 00 00 80 FF 3F"},
      {-2.0, "00 00 00 00 00 00 00 80 00 C0"},
      {0.5, "00 00 00 00 00 00 00 80 FE 3F"},
      {0.0, "00 00 00 00 00 00 00 00 00 00"},
      {-0.0, "00 00 00 00 00 00 00 00 00 80"},
      {1.0 / 3.0, "00 A8 AA AA AA AA AA AA FD 3F"},
      {std::numeric_limits<double>::infinity(), "00 00 00 00 00 00 00 80 FF 7F"},
      {std::numeric_limits<double>::denorm_min(), "00 00 00 00 00 00 00 80 CD 3B"},
      {std::numeric_limits<double>::max(), "00 F8 FF FF FF FF FF FF FE 43"},
  };
  for (const Row& r : rows) {
    uint8_t x[10];
    DoubleToExtended(r.value, x);
    EXPECT_EQ(Hex(std::string_view(reinterpret_cast<char*>(x), 10)), r.bytes) << r.value;
    const std::string in = H(r.bytes);
    const double back = ExtendedToDouble(reinterpret_cast<const uint8_t*>(in.data()));
    // Both directions must be exact. signbit tells -0.0 from 0.0, which compare equal.
    EXPECT_EQ(back, r.value);
    EXPECT_EQ(std::signbit(back), std::signbit(r.value));
  }
}

TEST(ExtendedFloat, ReadingRoundsToNearestEven) {
  const double one = 1.0;
  struct Row {
    const char* bytes;
    double expected;
  };
  // A double keeps the top 53 of the 64 significand bits, so the low 11 bits (mask 0x7FF) are
  // rounded off, and 0x400 there is exactly half a unit. With 0x0C00 the last kept bit is 1, so
  // the tie rounds up to one plus 2^-51. Exponent 0x3BCC is half of 2^-1074 and ties down to zero,
  // while significand 1.5 at 0x3BCD ties up to two units.
  const Row rows[] = {
      {"00 04 00 00 00 00 00 80 FF 3F", one},                                      // 1 + 2^-53: tie, to even
      {"01 04 00 00 00 00 00 80 FF 3F", std::nextafter(one, 2.0)},                 // just above the tie
      {"00 0C 00 00 00 00 00 80 FF 3F", one + 4 * std::ldexp(1.0, -53)},           // tie, odd: up
      {"FF FF FF FF FF FF FF FF FE 43", std::numeric_limits<double>::infinity()},  // rounds past max
      {"00 00 00 00 00 00 00 80 FE 7F", std::numeric_limits<double>::infinity()},  // beyond double
      {"00 00 00 00 00 00 00 80 01 00", 0.0},                                      // far below
      {"00 00 00 00 00 00 00 80 CC 3B", 0.0},                                      // half the smallest: tie, to even
      {"01 00 00 00 00 00 00 80 CC 3B", std::numeric_limits<double>::denorm_min()},
      {"00 00 00 00 00 00 00 C0 CD 3B", 2 * std::numeric_limits<double>::denorm_min()},  // 1.5: tie, to even
      {"FF FF FF FF FF FF FF FF 00 3C", std::numeric_limits<double>::min()},  // subnormal rounds up to normal
  };
  for (const Row& r : rows) {
    const std::string in = H(r.bytes);
    EXPECT_EQ(ExtendedToDouble(reinterpret_cast<const uint8_t*>(in.data())), r.expected) << r.bytes;
  }
  // The quiet-NaN pattern reads as NaN, and a NaN written and read back stays NaN. NaN never
  // equals itself, so isnan does the check.
  const std::string nan = H("00 00 00 00 00 00 00 C0 FF 7F");
  EXPECT_TRUE(std::isnan(ExtendedToDouble(reinterpret_cast<const uint8_t*>(nan.data()))));
  uint8_t x[10];
  DoubleToExtended(std::nan(""), x);
  EXPECT_TRUE(std::isnan(ExtendedToDouble(x)));
}

// ---- Strings ------------------------------------------------------------------------------------

TEST(TypedWriter, StringLengthForms) {
  // Up to 255 bytes use the short string tag with a one-byte length. At 256 bytes the writer
  // switches to the long tag with a four-byte little-endian length.
  const std::string s255(255, 'x'), s256(256, 'y');
  EXPECT_EQ(Written([&](auto& w) { w.WriteString(s255); }), Hex(H("0C FF") + s255));
  EXPECT_EQ(Written([&](auto& w) { w.WriteString(s256); }), Hex(H("0B 00 01 00 00") + s256));
  // Wide text that fits 8 bits is written as 8-bit text; other text as UTF-8 with the wide tags.
  EXPECT_EQ(Written([](auto& w) { w.WriteWideString(u"h\u00E9"); }), "0C 02 68 E9");
  EXPECT_EQ(Written([](auto& w) { w.WriteWideString(u""); }), "0C 00");
  EXPECT_EQ(Written([](auto& w) { w.WriteWideString(u"\u20AC"); }), "21 03 E2 82 AC");
  // Each euro sign is 3 UTF-8 bytes, and 85 of them fill the one-byte length. One more needs the
  // long wide tag, with length 258, written as '02 01 00 00'.
  const std::u16string euros(85, u'\u20AC');  // 255 UTF-8 bytes
  std::string utf8;
  for (int i = 0; i < 85; ++i) utf8 += H("E2 82 AC");
  EXPECT_EQ(Written([&](auto& w) { w.WriteWideString(euros); }), Hex(H("21 FF") + utf8));
  EXPECT_EQ(Written([&](auto& w) { w.WriteWideString(euros + u"\u20AC"); }),
            Hex(H("20 02 01 00 00") + utf8 + H("E2 82 AC")));
}

TEST(TypedWriter, StringReferencesInAContext) {
  // The same string twice: full, then a reference to index 0; empty strings take no index.
  EXPECT_EQ(Written(
                [](auto& w) {
                  w.WriteString("");
                  w.WriteString("ab");
                  w.WriteString("");
                  w.WriteString("ab");
                },
                true, true),
            "0C 00 0C 02 61 62 0C 00 1B 00");
  // 8-bit and wide strings share the numbering; fitting wide text meets its 8-bit twin.
  EXPECT_EQ(Written(
                [](auto& w) {
                  // 'ab' gets index 0 and the euro sign index 1. Wide 'ab' fits 8 bits and becomes
                  // the 8-bit reference to 0, the second euro sign becomes the wide reference '22
                  // 01', and the buffer 'ab' also reuses index 0.
                  w.WriteString("ab");
                  w.WriteWideString(u"\u20AC");
                  w.WriteWideString(u"ab");
                  w.WriteWideString(u"\u20AC");
                  w.WriteBuffer("ab", 2);
                },
                true, true),
            "0C 02 61 62 21 03 E2 82 AC 1B 00 22 01 1B 00");
  // Strings written while references are blocked are counted but not cached.
  EXPECT_EQ(Written(
                [](auto& w) {
                  // The two blocked writes still take indexes 0 and 1 without entering the cache.
                  // So the first write after enabling goes out in full as index 2, which the next
                  // write refers to as '1B 02'.
                  w.DisableStringRefs();
                  w.WriteString("ab");
                  w.WriteString("ab");
                  w.EnableStringRefs();
                  w.WriteString("ab");
                  w.WriteString("ab");
                },
                true, true),
            "0C 02 61 62 0C 02 61 62 0C 02 61 62 1B 02");
  // A nested context shares the numbering; the outermost end forgets it.
  EXPECT_EQ(Written(
                [](auto& w) {
                  w.WriteString("ab");
                  // Written has already opened one context, so this one is nested. After the first
                  // EndContext the stream is still in a context and the reference still works;
                  // after the second, 'ab' is written in full.
                  w.BeginContext();
                  w.WriteString("ab");
                  w.EndContext();
                  EXPECT_TRUE(w.InContext());
                  w.WriteString("ab");
                  w.EndContext();
                  EXPECT_FALSE(w.InContext());
                  w.WriteString("ab");
                },
                true, true),
            "0C 02 61 62 1B 00 1B 00 0C 02 61 62");
  // Outside a context nothing is referenced.
  EXPECT_EQ(Written([](auto& w) {
              w.WriteString("ab");
              w.WriteString("ab");
            }),
            "0C 02 61 62 0C 02 61 62");
}

TEST(TypedWriter, ReferenceWidthThresholds) {
  Buffer b;
  auto w = b.Writer();
  w->BeginContext();
  // 65537 distinct five-digit names take indexes 0 to 65536, each index equal to the name's
  // number, so the index of any repeated name is known.
  auto name = [](int i) { return Format("%05d", i); };
  for (int i = 0; i <= 65536; ++i) w->WriteString(name(i));
  auto tail = [&](const std::function<void()>& f) {
    const size_t before = b.Data().size();
    f();
    return Hex(b.Data().substr(before));
  };
  // The index width follows its value: one byte up to 255, two bytes up to 65535, and four bytes
  // above that, each little-endian, so 256 is '00 01'.
  EXPECT_EQ(tail([&] { w->WriteString(name(0)); }), "1B 00");
  EXPECT_EQ(tail([&] { w->WriteString(name(255)); }), "1B FF");
  EXPECT_EQ(tail([&] { w->WriteString(name(256)); }), "1C 00 01");
  EXPECT_EQ(tail([&] { w->WriteString(name(65535)); }), "1C FF FF");
  EXPECT_EQ(tail([&] { w->WriteString(name(65536)); }), "1D 00 00 01 00");

  // The reader follows every width.
  auto r = b.Reader();
  // The reader rebuilds the same numbering from the full strings, so the references written above
  // resolve to the same names.
  r->BeginContext();
  for (int i = 0; i <= 65536; ++i) ASSERT_EQ(r->ReadString(), name(i));
  for (int i : {0, 255, 256, 65535, 65536}) EXPECT_EQ(r->ReadString(), name(i));
  EXPECT_TRUE(b.AtEnd());
}

TEST(TypedReader, StringForms) {
  const std::string s256(256, 'y');
  // Inside the context, 'ab' gets index 0 and the euro sign index 1, which '1B 00' and '1B 01'
  // refer to. The identical 'h\xE9' bytes are read once as wide text and once as 8-bit text.
  Buffer b(H("0C 00 0C 02 61 62 21 03 E2 82 AC 1B 00 1B 01 0C 02 68 E9 0C 02 68 E9 0B 00 01 00 00") + s256);
  auto r = b.Reader();
  r->BeginContext();
  EXPECT_EQ(r->ReadAnsiString(), "");
  EXPECT_EQ(r->ReadString(), "ab");
  EXPECT_EQ(r->ReadWideString(), u"\u20AC");
  EXPECT_EQ(r->ReadWideString(), u"ab");       // 8-bit reference, widened
  EXPECT_EQ(r->ReadAnsiString(), "?");         // wide text met by an 8-bit reference, narrowed
  EXPECT_EQ(r->ReadWideString(), u"h\u00E9");  // ISO-8859-1
  EXPECT_EQ(r->ReadString(), "h\xE9");
  EXPECT_EQ(r->ReadString(), s256);
  EXPECT_TRUE(b.AtEnd());
}

TEST(TypedStreams, StreamAsString) {
  Buffer src(std::string("abc"));
  // With count 0 the rest of the stream from its current position is written, so position 1 of
  // 'abc' gives 'bc'.
  src.Stream()->SetPosition(1);
  EXPECT_EQ(Written([&](auto& w) { w.WriteStreamAsString(src.Stream().get(), 0); }), "0C 02 62 63");
  // A TInputStream over a string stream serves as a source other than the random-access buffer.
  // Count 0 still reads it to its end, and count 2 takes its first two bytes.
  auto sequential = [](std::string data) {
    return Ref<IInputStream>(new TInputStream(new TStringStream(std::move(data)), true));
  };
  EXPECT_EQ(Written([&](auto& w) { w.WriteStreamAsString(sequential("xyz").get(), 0); }), "0C 03 78 79 7A");
  EXPECT_EQ(Written([&](auto& w) { w.WriteStreamAsString(sequential("xyz").get(), 2); }), "0C 02 78 79");
  // In a context, bytes taken from a stream join the string numbering, so they match the earlier
  // 'xy' and become '1B 00'.
  EXPECT_EQ(Written(
                [&](auto& w) {
                  w.WriteString("xy");
                  w.WriteStreamAsString(sequential("xyz").get(), 2);
                },
                true, true),
            "0C 02 78 79 1B 00");
  auto w = Buffer().Writer();
  // Asking for more bytes than the source holds raises the stream's read error. A null stream and
  // a negative count are refused by parameter name.
  EXPECT_EQ(Raised([&] { w->WriteStreamAsString(sequential("x").get(), 2); }), "EReadError: Stream read error");
  EXPECT_EQ(Raised([&] { w->WriteStreamAsString(nullptr, 0); }),
            "EvxTypedStream: vxTypedStreams.TTypedOutputStream.WriteStreamAsString: parameter \"Stream\" is nil");
  EXPECT_EQ(Raised([&] { w->WriteStreamAsString(src.Stream().get(), -1); }),
            "EvxTypedStream: vxTypedStreams.TTypedOutputStream.WriteStreamAsString: parameter \"Count\" is "
            "negative");
}

// ---- Variants -----------------------------------------------------------------------------------

TEST(TypedVariants, WrittenByTypeAndReadBack) {
  // The mode is switched off to show that it is still off afterwards. Some values change type on
  // the way back: Single reads as Double, wide text that fits 8 bits reads as String, an error
  // code reads as its LongInt, and nil interface and nil dispatch both read as a nil IInterface.
  struct Row {
    Variant value;
    const char* bytes;
    Variant readBack;
  };
  const Row rows[] = {
      {Variant(), "16", Variant()},
      {Variant::Null(), "15", Variant::Null()},
      {Variant(int16_t(-2)), "03 FE FF", Variant(int16_t(-2))},
      {Variant(int32_t(5)), "04 05 00 00 00", Variant(int32_t(5))},
      {Variant(1.0f), "0D 00 00 80 3F", Variant(1.0)},
      {Variant(1.0), "0E 00 00 00 00 00 00 F0 3F", Variant(1.0)},
      {Variant(Currency{12345}), "10 39 30 00 00 00 00 00 00", Variant(Currency{12345})},
      {Variant(DateTime{2.5}), "11 00 00 00 00 00 00 04 40", Variant(DateTime{2.5})},
      {Variant(u"ab"), "0C 02 61 62", Variant("ab")},
      {Variant(u"\u20AC"), "21 03 E2 82 AC", Variant(u"\u20AC")},
      {Variant(ErrorCode{5}), "04 05 00 00 00", Variant(int32_t(5))},
      {Variant(true), "01", Variant(true)},
      {Variant(false), "00", Variant(false)},
      {Variant(Ref<IInterface>()), "12", Variant(Ref<IInterface>())},
      {Variant(DispatchRef{}), "12", Variant(Ref<IInterface>())},
      {Variant(int8_t(-1)), "02 FF", Variant(int8_t(-1))},
      {Variant(uint8_t(200)), "06 C8", Variant(uint8_t(200))},
      {Variant(uint16_t(0xBEEF)), "07 EF BE", Variant(uint16_t(0xBEEF))},
      {Variant(uint32_t(0xDEADBEEF)), "08 EF BE AD DE", Variant(uint32_t(0xDEADBEEF))},
      {Variant(int64_t(-2)), "05 FE FF FF FF FF FF FF FF", Variant(int64_t(-2))},
      {Variant("x"), "0C 01 78", Variant("x")},
  };
  for (const Row& r : rows) {
    Buffer b;
    auto w = b.Writer();
    w->SetTagged(false);  // variants are tagged whatever the mode
    w->WriteVariant(r.value);
    EXPECT_FALSE(w->GetTagged());
    EXPECT_EQ(Hex(b.Data()), r.bytes) << VarTypeName(r.value.Type());
    auto rd = b.Reader();
    rd->SetTagged(false);
    EXPECT_EQ(rd->ReadVariant(), r.readBack) << r.bytes;
    EXPECT_FALSE(rd->GetTagged());
    EXPECT_TRUE(b.AtEnd());
  }
}

TEST(TypedVariants, ReadOnlyForms) {
  // These forms are never produced for a variant by the writer, but the reader accepts them. A
  // Char reads as a one-character String, a WideChar as a Word and an Extended as a Double, and
  // the long string tags read as String and WideString.
  struct Row {
    const char* bytes;
    Variant value;
  };
  const Row rows[] = {
      {"09 41", Variant("A")},
      {"0A AC 20", Variant(uint16_t(0x20AC))},
      {"0F 00 00 00 00 00 00 00 80 FF 3F", Variant(1.0)},
      {"1F 0C 04 05 00 00 00", Variant(ErrorCode{5})},
      {"0B 02 00 00 00 61 62", Variant("ab")},
      {"20 02 00 00 00 61 62", Variant(u"ab")},
  };
  for (const Row& r : rows) {
    Buffer b(H(r.bytes));
    EXPECT_EQ(b.Reader()->ReadVariant(), r.value) << r.bytes;
    EXPECT_TRUE(b.AtEnd());
  }
  Buffer end(H("17"));
  Variant v(int32_t(1));
  // At the stream end, TryReadVariant returns false instead of raising, and empties the variant it
  // was given.
  EXPECT_FALSE(end.Reader()->TryReadVariant(v));
  EXPECT_TRUE(v.IsEmpty());
  Buffer err(H("1F 0C 04 07 00 00 00"));
  EXPECT_EQ(err.Reader()->ReadVarError(), Variant(ErrorCode{7}));
}

TEST(TypedVariants, FixedSizeArraysAsOneBlock) {
  struct Row {
    Variant value;
    const char* bytes;
  };
  // Booleans are stored as two bytes each, FF FF for true and 00 00 for false. An array whose high
  // bound is one below its low bound is empty and has an empty block. ByteArray{1, {7, 8}} goes
  // out as a Byte array with bounds 1 to 2.
  VarArray ints = VarArray::Create(varInteger, {{0, 1}});
  ints.Items = {int32_t(7), int32_t(-1)};
  VarArray bools = VarArray::Create(varBoolean, {{1, 2}});
  bools.Items = {true, false};
  VarArray bytes = VarArray::Create(varByte, {{0, 1}, {0, 2}});  // first index fastest
  bytes.Items = {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4), uint8_t(5), uint8_t(6)};
  VarArray empty = VarArray::Create(varDouble, {{0, -1}});
  const Row rows[] = {
      {ints, "1E 03 03 00 06 01 04 00 00 00 00 04 01 00 00 00 0C 08 07 00 00 00 FF FF FF FF"},
      {bools, "1E 03 0B 00 06 01 04 01 00 00 00 04 02 00 00 00 0C 04 FF FF 00 00"},
      {bytes,
       "1E 03 11 00 06 02 04 00 00 00 00 04 01 00 00 00 04 00 00 00 00 04 02 00 00 00 "
       "0C 06 01 02 03 04 05 06"},
      {empty, "1E 03 05 00 06 01 04 00 00 00 00 04 FF FF FF FF 0C 00"},
      {Variant(ByteArray{1, {7, 8}}), "1E 03 11 00 06 01 04 01 00 00 00 04 02 00 00 00 0C 02 07 08"},
  };
  for (const Row& r : rows) {
    Buffer b;
    // Each value must also read back equal to what was written, bounds included.
    b.Writer()->WriteVariant(r.value);
    EXPECT_EQ(Hex(b.Data()), r.bytes);
    EXPECT_EQ(b.Reader()->ReadVariant(), r.value) << r.bytes;
  }
}

// A byte array kept as bytes is written from its bytes, as the same bytes as its item form (empty,
// short and long blocks, and inside a context, where a repeated block becomes a reference), without
// making the item form.
TEST(TypedVariants, ByteArrayWrittenAsItsItemForm) {
  std::vector<uint8_t> longBlock(300);
  // There are three sizes: empty, a single byte with low bound -3, and 300 bytes, more than the
  // 255 that fit the short length form.
  for (size_t k = 0; k < longBlock.size(); ++k) longBlock[k] = static_cast<uint8_t>(k);
  for (const ByteArray& bytes : {ByteArray{0, {}}, ByteArray{-3, {9}}, ByteArray{1, longBlock}})
    for (const bool inContext : {false, true}) {
      const Variant kept(bytes);
      // The item form is a Byte array with the same bounds, holding one Variant per byte.
      VarArray items = VarArray::Create(varByte, {bytes.Bound()});
      items.Items.assign(bytes.Data.begin(), bytes.Data.end());
      const Variant itemForm(items);
      const auto twice = [](const Variant& v) {
        return [v](ITypedOutputStream& w) {
          w.WriteVariant(v);
          w.WriteVariant(v);
        };
      };
      // Each value is written twice so that, inside a context, the second write shows the
      // reference that both forms must produce.
      EXPECT_EQ(Written(twice(kept), true, inContext), Written(twice(itemForm), true, inContext))
          << bytes.Data.size() << " " << inContext;
      EXPECT_FALSE(std::get<std::shared_ptr<const detail::ByteArrayCell>>(kept.storage())->Items);
    }
}

TEST(TypedVariants, OtherArraysElementByElement) {
  // Variant, wide string and interface elements have no block form, so each element follows as its
  // own tagged value: 'x' as a short string, the euro sign in UTF-8, and a nil interface as '12'.
  VarArray vars = VarArray::Create(varVariant, {{0, 1}});
  vars.Items = {int32_t(1), "x"};
  VarArray wide = VarArray::Create(varOleStr, {{0, 0}});
  wide.Items = {u"\u20AC"};
  VarArray intfs = VarArray::Create(varUnknown, {{0, 0}});
  for (auto& [value, bytes] : std::vector<std::pair<Variant, const char*>>{
           {vars, "1E 03 0C 00 06 01 04 00 00 00 00 04 01 00 00 00 04 01 00 00 00 0C 01 78"},
           {wide, "1E 03 08 00 06 01 04 00 00 00 00 04 00 00 00 00 21 03 E2 82 AC"},
           {intfs, "1E 03 0D 00 06 01 04 00 00 00 00 04 00 00 00 00 12"},
       }) {
    Buffer b;
    b.Writer()->WriteVariant(value);
    EXPECT_EQ(Hex(b.Data()), bytes);
    EXPECT_EQ(b.Reader()->ReadVariant(), value) << bytes;
  }
}

TEST(TypedVariants, ArrayElementTypesWithoutAForm) {
  for (auto [type, writeError] : std::vector<std::pair<uint16_t, const char*>>{
           {varString,
            "EvxTypedStream: vxTypedStreams.TTypedOutputStream.WriteVarArray: unable to stream variant "
            "(VarType=256)"},
           {varNull,
            "EvxTypedStream: vxTypedStreams.TTypedOutputStream.WriteVarArray: unable to stream variant "
            "(VarType=1)"},
           {varInt64,
            "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadVariant: unable to stream variant "
            "(VarType=20)"},
       }) {
    Buffer b;
    EXPECT_EQ(Raised([&, type = type] { b.Writer()->WriteVariant(VarArray::Create(type, {{0, 0}})); }), writeError);
    EXPECT_EQ(b.Data(), "");  // nothing is written for a refused element
  }
  // The reader refuses hand-built headers that name element type 256 or 18, and puts the element
  // type in the message.
  Buffer str(H("1E 03 00 01 06 01 04 00 00 00 00 04 00 00 00 00"));
  EXPECT_EQ(Raised([&] { str.Reader()->ReadVariant(); }),
            "EvxTypedStream: vxTypedStreamsTTypedOutputStream.WriteVarArray: unable to stream variant (VarType=256)");
  Buffer word(H("1E 03 12 00 06 01 04 00 00 00 00 04 00 00 00 00"));
  EXPECT_EQ(Raised([&] { word.Reader()->ReadVariant(); }),
            "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadVariant: unable to stream variant (VarType=18)");
}

// Every type of the type table streams an array in the form the table gives it: a block of the
// listed element size, element by element, or not at all. Catches a table entry that the
// writer's or reader's per-type conversion misses.
TEST(TypedVariants, EveryTableTypeHasItsArrayForm) {
  // kVarTypes lists the variant types. For each type, BlockSize and ElementWise choose the array
  // form, and a type with neither must make the writer throw EvxTypedStream.
  for (const detail::VarTypeInfo& t : detail::kVarTypes) {
    SCOPED_TRACE(t.Name);
    const VarArray one = VarArray::Create(t.Code, {{0, 0}});
    Buffer b;
    if (t.BlockSize == 0 && !t.ElementWise) {
      EXPECT_THROW(b.Writer()->WriteVariant(one), EvxTypedStream);
      continue;
    }
    b.Writer()->WriteVariant(one);
    // For one Integer element, block size 4, the total is 22 bytes. The Integer row of
    // FixedSizeArraysAsOneBlock, with two elements and 8 block bytes, has 26.
    if (t.BlockSize) {
      // tag, element type, dimension count, bounds, then the block as one counted string
      EXPECT_EQ(b.Data().size(), 1u + 3 + 2 + 10 + 2 + t.BlockSize);
    }
    // Whatever the form, the single-element array must read back equal.
    EXPECT_EQ(b.Reader()->ReadVariant(), Variant(one));
  }
}

TEST(TypedReader, ArrayBoundsAndCountsAreChecked) {
  struct Row {
    const char* bytes;
    const char* error;
  };
  // The fourth row announces 2^31 - 1 LongInt elements, that is 2147483647 × 4 = 8589934588 bytes,
  // against a declared block of 0xFFFFFFFF. The last row announces 2 elements, 8 bytes, but
  // carries 4. The third row fails as a plain read error once the data runs out.
  const Row rows[] = {
      // high below low - 1
      {"1E 03 0C 00 06 01 04 05 00 00 00 04 02 00 00 00",
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadVariant: invalid array bounds"},
      // 2^31 - 1 squared elements
      {"1E 03 0C 00 06 02 04 00 00 00 00 04 FE FF FF 7F 04 00 00 00 00 04 FE FF FF 7F",
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadVariant: invalid array bounds"},
      // 2^31 - 1 variants announced, none present
      {"1E 03 0C 00 06 01 04 00 00 00 00 04 FE FF FF 7F", "EReadError: Stream read error"},
      // a block whose declared size does not match the bounds
      {"1E 03 03 00 06 01 04 00 00 00 00 04 FE FF FF 7F 0B FF FF FF FF",
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadBuffer: expected element of size 8589934588, but "
       "found one of size 4294967295"},
      {"1E 03 03 00 06 01 04 00 00 00 00 04 01 00 00 00 0C 04 01 00 00 00",
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadBuffer: expected element of size 8, but found one of "
       "size 4"},
  };
  for (const Row& r : rows) {
    Buffer b(H(r.bytes));
    EXPECT_EQ(Raised([&] { b.Reader()->ReadVariant(); }), r.error) << r.bytes;
  }
}

// ---- Errors -------------------------------------------------------------------------------------

TEST(TypedReader, TagErrors) {
  using ReadFn = std::function<void(ITypedInputStream&)>;
  struct Row {
    const char* bytes;
    ReadFn read;
    const char* error;
  };
  // The reader names both tags in its message. Codes with no name show as '[Invalid Tag #n]' with
  // the decimal value, so 0x27 is #39 and 0xFF is #255.
  const std::string tagError = "EvxTypedStream: vxTypedStreams.TTypedInputStream.TagError: ";
  const Row rows[] = {
      {"03 05 00", [](auto& r) { r.ReadLongInt(); }, "expected element of type LongInt, but found one of type Small"},
      {"04 00 00 00 00", [](auto& r) { r.ReadAnsiString(); },
       "expected element of type AnsiStr, but found one of type LongInt"},
      {"26", [](auto& r) { r.ReadWideString(); },
       "expected element of type AnsiStr, but found one of type CustomVariant"},
      {"16", [](auto& r) { r.ReadStreamEnd(); }, "expected element of type StreamEnd, but found one of type Empty"},
      {"0C 00", [](auto& r) { r.ReadVarError(); },
       "expected element of type VarError, but found one of type AnsiStr255"},
      {"27", [](auto& r) { r.ReadVariant(); }, "expected a variant, but found a tag of type [Invalid Tag #39]"},
      {"FF", [](auto& r) { r.ReadVariant(); }, "expected a variant, but found a tag of type [Invalid Tag #255]"},
      {"14", [](auto& r) { r.ReadVariant(); }, "expected a variant, but found a tag of type ObjectEnd"},
      {"25", [](auto& r) { r.ReadVariant(); }, "expected a variant, but found a tag of type ChunkedStream"},
      {"17", [](auto& r) { r.ReadVariant(); }, "expected a variant, but found a tag of type StreamEnd"},
      {"04", [](auto& r) { r.ReadObject(); }, "expected Interface (or nil), but found a tag of type LongInt"},
      {"17", [](auto& r) { r.ReadObject(); }, "expected Interface (or nil), but found a tag of type StreamEnd"},
      {"17", [](auto& r) { r.ReadObjectInto(nullptr); },
       "expected Interface (or nil), but found a tag of type StreamEnd"},
  };
  for (const Row& r : rows) {
    Buffer b(H(r.bytes));
    EXPECT_EQ(Raised([&] { r.read(*b.Reader()); }), tagError + r.error) << r.bytes;
  }
  Buffer end(H("17"));
  Ref<IPersistObject> obj;
  // At the stream end, TryReadObject returns false rather than raising, even with no target.
  EXPECT_FALSE(end.Reader()->TryReadObject(nullptr, obj));
  EXPECT_EQ(ValTypeName(vtAnsiStr255), "AnsiStr255");
}

// A memory stream's bytes are taken inline from its window when it holds the whole element, else
// read through the stream. Every element, whole and cut off at each byte, reads the same both ways:
// the same value and bytes consumed, or the same error.
TEST(TypedReader, InlineAndStreamReadsAgree) {
  using ReadFn = std::function<std::string(ITypedInputStream&)>;
  // Reads one variant and returns its type name and text, so rows check the type as well as the
  // value.
  const auto variant = [](ITypedInputStream& r) {
    const Variant v = r.ReadVariant();
    return VarTypeName(v.Type()) + " " + VarToAnsi(v);
  };
  struct Row {
    const char* bytes;
    bool tagged;
    bool inContext;
    ReadFn read;
    const char* value;
  };
  // The rows cover values taken inline, a tag mismatch, a long string whose declared length
  // exceeds its data, and references inside a context. Each row's value is what the whole input
  // must give.
  const Row rows[] = {
      {"04 05 00 00 00", true, false, [](auto& r) { return std::to_string(r.ReadLongInt()); }, "5"},
      {"05 00 00 00", false, false, [](auto& r) { return std::to_string(r.ReadLongInt()); }, "5"},
      {"0E 00 00 00 00 00 00 E0 3F", true, false, [](auto& r) { return std::to_string(r.ReadDouble()); }, "0.500000"},
      {"04 05 00 00 00", true, false, [](auto& r) { return std::to_string(r.ReadDouble()); },
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.TagError: expected element of type Double, but found one "
       "of type LongInt"},
      {"01 00", true, false,
       [](auto& r) {
         std::string s = std::to_string(r.ReadBool());
         return s + std::to_string(r.ReadBool());
       },
       "10"},
      {"02", true, false, [](auto& r) { return std::to_string(r.ReadBool()); },
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.TagError: expected element of type True, but found one of "
       "type Short"},
      {"0C 02 61 62", true, false, [](auto& r) { return r.ReadString(); }, "ab"},
      {"0B 02 00 00 00 61 62", true, false, [](auto& r) { return r.ReadAnsiString(); }, "ab"},
      {"0B 03 00 00 00 61 62", true, false, [](auto& r) { return r.ReadString(); }, "EReadError: Stream read error"},
      {"0C 00", true, false, [](auto& r) { return "[" + r.ReadString() + "]"; }, "[]"},
      {"21 01 61", true, false, [](auto& r) { return r.ReadString(); },
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadString: expected AnsiString, but found WideString"},
      // Strings taken inline are listed in a context like the others.
      {"0C 02 61 62 0B 01 00 00 00 63 1B 00 1B 01", true, true,
       [](auto& r) {
         std::string s;
         for (int i = 0; i < 3; ++i) s += r.ReadString();
         return s + r.ReadAnsiString();
       },
       "abcabc"},
      {"0C 02 61 62 1B 00", true, true,
       [&](auto& r) {
         std::string s = variant(r);
         return s + "|" + r.ReadString();
       },
       "String ab|ab"},
      {"05 FE FF FF FF FF FF FF FF", true, false, variant, "Int64 -2"},
      {"02 FF", true, false, variant, "ShortInt -1"},
      {"08 EF BE AD DE", true, false, variant, "LongWord 3735928559"},
      {"0D 00 00 80 3F", true, false, variant, "Double 1"},
      {"0F 00 00 00 00 00 00 00 80 FF 3F", true, false, variant, "Double 1"},
      {"10 39 30 00 00 00 00 00 00", true, false, variant, "Currency 1.2345"},
      {"09 41", true, false, variant, "String A"},
      {"01", true, false, variant, "Boolean True"},
      {"15", true, false, variant, "Null "},
      {"0B 02 00 00 00 61 62", false, false, variant, "String ab"},
      {"17", true, false, variant,
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.TagError: expected a variant, but found a tag of type "
       "StreamEnd"},
  };
  for (const Row& row : rows) {
    const std::string bytes = H(row.bytes);
    // Every prefix of the bytes, from empty to whole, is read twice. The first read uses a Buffer,
    // whose memory window allows inline reads, and the second a Trickle that hands over one byte
    // per read. Each outcome joins the value with the final position, or is the error text, so
    // both paths must also agree on how many bytes they consumed.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      const std::string part = bytes.substr(0, cut);
      const auto run = [&](const Ref<IInputStream>& in, const std::function<int64_t()>& position) {
        auto r = NewTypedInputStream(in);
        r->SetTagged(row.tagged);
        if (row.inContext) r->BeginContext();
        std::string value;
        const std::string error = Raised([&] { value = row.read(*r); });
        // Raised reports '<no error>' on success, and only then is the position added.
        return error == "<no error>" ? value + " @" + std::to_string(position()) : error;
      };
      Buffer window(part);
      const std::string inline_ = run(window.Stream(), [&] { return window.Stream()->GetPosition(); });
      Ref<vxtest::Trickle> trickle(new vxtest::Trickle(part, 1));
      const std::string streamed = run(trickle, [&] { return static_cast<int64_t>(trickle->Position()); });
      EXPECT_EQ(inline_, streamed) << row.bytes << " cut at " << cut;
      if (cut == bytes.size()) {
        // Expected texts that begin with 'E' are error messages, which carry no position.
        const std::string whole = row.value + std::string(row.value[0] == 'E' ? "" : " @" + std::to_string(cut));
        EXPECT_EQ(inline_, whole) << row.bytes;
      }
    }
  }
}

TEST(TypedReader, OtherReadErrors) {
  using ReadFn = std::function<void(ITypedInputStream&)>;
  struct Row {
    const char* bytes;
    bool inContext;
    ReadFn read;
    const char* error;
  };
  const char* needContext =
      "EvxTypedStream: vxTypedStreams.TTypedStreamBase.NeedContext: the typed stream does not have an active "
      "context";
  const char* ansiOut =
      "EvxTypedStream: vxTypedStreamsTTypedInputStream.ReadAnsiStrRef: string reference out of bounds";
  const char* wideOut =
      "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadWideStrRef: wide string reference out of bounds";
  const char* objOut = "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadObject: object reference out of bounds";
  // Without a context, any reference tag is refused by NeedContext. Within one, an index beyond
  // the strings seen so far is out of bounds, as with '1B 01' after a single string or the
  // four-byte index 0xFFFFFFFF.
  const Row rows[] = {
      {"1B 00", false, [](auto& r) { r.ReadString(); }, needContext},
      {"22 00", false, [](auto& r) { r.ReadWideString(); }, needContext},
      {"18 00", false, [](auto& r) { r.ReadObject(); }, needContext},
      {"1B 00", true, [](auto& r) { r.ReadString(); }, ansiOut},
      {"0C 01 61 1B 01", true,
       [](auto& r) {
         r.ReadString();
         r.ReadString();
       },
       ansiOut},
      {"0C 01 61 1D FF FF FF FF", true,
       [](auto& r) {
         r.ReadString();
         r.ReadString();
       },
       ansiOut},
      {"0C 01 61 23 00 01", true,
       [](auto& r) {
         r.ReadString();
         r.ReadWideString();
       },
       wideOut},
      {"19 00 00", true, [](auto& r) { r.ReadObject(); }, objOut},
      {"21 01 61", false, [](auto& r) { r.ReadString(); },
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadString: expected AnsiString, but found WideString"},
      {"0C 03 61 62 63", false,
       [](auto& r) {
         char b[4];
         r.ReadBuffer(b, 4);
       },
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadBuffer: expected element of size 4, but found one of "
       "size 3"},
      {"0B F0 FF FF FF 61", false, [](auto& r) { r.ReadString(); }, "EReadError: Stream read error"},
      {"", false, [](auto& r) { r.ReadBool(); }, "EReadError: Stream read error"},
  };
  for (const Row& r : rows) {
    Buffer b(H(r.bytes));
    auto rd = b.Reader();
    if (r.inContext) rd->BeginContext();
    EXPECT_EQ(Raised([&] { r.read(*rd); }), r.error) << r.bytes;
  }
  // A huge declared length from a source of unknown size fails without a matching allocation.
  Ref<ITypedInputStream> seq =
      NewTypedInputStream(Ref<IInputStream>(new TInputStream(new TStringStream(H("0B F0 FF FF FF 61")), true)));
  // These bytes match the earlier buffer row, and read through a plain input stream they must fail
  // with the same read error.
  EXPECT_EQ(Raised([&] { seq->ReadString(); }), "EReadError: Stream read error");
}

TEST(TypedStreams, ArgumentAndStateErrors) {
  Buffer b;
  auto w = b.Writer();
  auto r = b.Reader();
  // Each call is refused before anything is written, which the empty buffer confirms at the end.
  const std::vector<std::pair<std::function<void()>, const char*>> rows = {
      {[] { NewTypedOutputStream(nullptr); },
       "EvxTypedStream: vxTypedStreams.TTypedOutputStream.Create: parameter \"Stream\" is nil"},
      {[] { NewTypedInputStream(nullptr); },
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.Create: parameter \"Stream\" is nil"},
      {[&] { w->SetOutputStream(nullptr); },
       "EvxTypedStream: vxTypedStreams.TTypedOutputStream.SetOutputStream: parameter \"Value\" is nil"},
      {[&] { r->SetInputStream(nullptr); },
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.SetInputStream: parameter \"Value\" is nil"},
      {[&] { w->NeedContext(); },
       "EvxTypedStream: vxTypedStreams.TTypedStreamBase.NeedContext: the typed stream does not have an active "
       "context"},
      {[&] { w->WriteVarError(Variant(int32_t(5))); },
       "EvxTypedStream: vxTypedStreams.TTypedOutputStream.WriteVarError: parameter \"Value\" is not an error code"},
      {[&] { w->WriteChunkedStream(nullptr); },
       "EvxTypedStream: vxTypedStreams.TTypedOutputStream.WriteChunkedStream: parameter \"Stream\" is nil"},
      {[&] { r->ReadChunkedStream(nullptr); },
       "EvxTypedStream: vxTypedStreams.TTypedInputStream.ReadChunkedStream: parameter \"Stream\" is nil"},
      {[&] { w->WriteBuffer("", -1); },
       "EvxTypedStream: vxTypedStreams.TTypedOutputStream.WriteBuffer: parameter \"Count\" is negative"},
  };
  for (const auto& [f, error] : rows) EXPECT_EQ(Raised(f), error);
  EXPECT_EQ(b.Data(), "");
}

TEST(TypedStreams, ReplacingTheInnerStreamKeepsModeAndNumbering) {
  Buffer first, second;
  auto w = first.Writer();
  // The mode and context belong to the writer, not the inner stream, so they survive the switch.
  // The second stream gets the reference '1B 00' to the string written into the first, followed by
  // an untagged LongInt.
  w->SetTagged(false);
  w->BeginContext();
  w->WriteString("ab");
  w->SetOutputStream(second.Stream());
  EXPECT_EQ(w->GetOutputStream(), Ref<IOutputStream>(second.Stream()));
  w->WriteString("ab");
  w->WriteLongInt(1);
  EXPECT_EQ(Hex(first.Data()), "0C 02 61 62");
  EXPECT_EQ(Hex(second.Data()), "1B 00 01 00 00 00");
}

// The reader and writer move values inline through the memory streams' windows; the inner stream
// must see every such byte, and a caller that uses it between values must be seen by them.
TEST(TypedStreams, TheInnerStreamStaysInStepBetweenValues) {
  struct Row {
    const char* name;
    std::function<Ref<IRandomStream>()> make;
  };
  const Row rows[] = {
      {"string stream", [] { return Ref<IRandomStream>(new TRandomStream(new TStringStream(), true)); }},
      {"memory stream", [] { return Ref<IRandomStream>(NewMemStream()); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Ref<IRandomStream> s = row.make();
    auto w = NewTypedOutputStream(s);
    w->WriteLongInt(1);
    // The tagged LongInt is 5 bytes. With the '-' byte, the 4-byte string and the 9-byte Double,
    // the stream ends at 19.
    EXPECT_EQ(s->GetPosition(), 5);
    s->WriteString("-");  // a byte straight to the inner stream between two values
    w->WriteString("ab");
    s->SetPosition(1);  // a read inside the data, then back to the end
    // The byte at position 1 is the LongInt's low byte, 0x01, which shows the value reached the
    // inner stream.
    EXPECT_EQ(s->ReadString(1), "\x01");
    s->Seek(0, soEnd);
    w->WriteDouble(0.5);
    EXPECT_EQ(s->GetSize(), 19);
    s->SetPosition(0);
    EXPECT_EQ(Hex(s->ReadString(19)), "04 01 00 00 00 2D 0C 02 61 62 0E 00 00 00 00 00 00 E0 3F");

    s->SetPosition(0);
    auto r = NewTypedInputStream(s);
    EXPECT_EQ(r->ReadLongInt(), 1);
    EXPECT_EQ(s->GetPosition(), 5);
    EXPECT_EQ(s->ReadString(1), "-");
    EXPECT_EQ(r->ReadString(), "ab");
    // The string ended at 10, so seeking back 3 lands on byte 7, the string's length byte 02. The
    // reader takes it as the Short tag and refuses it for a Double.
    s->Seek(-3, soCurrent);  // the reader follows a seek back
    EXPECT_EQ(Raised([&] { r->ReadDouble(); }),
              "EvxTypedStream: vxTypedStreams.TTypedInputStream.TagError: expected element of type Double, but "
              "found one of type Short");
    // At 10 the Double's tag is next. After the Double the stream is at its end, so ReadBool
    // fails.
    s->SetPosition(10);
    EXPECT_EQ(r->ReadDouble(), 0.5);
    EXPECT_EQ(Raised([&] { r->ReadBool(); }), "EReadError: Stream read error");

    // A closed inner stream raises its own error on the next value, through the window or not.
    s->SetPosition(0);
    // The reader and writer still hold the closed inner stream, and their next value raises its
    // closed error.
    s->Close();
    EXPECT_EQ(Raised([&] { r->ReadLongInt(); }), "EvxValidation: vxStreams: operation not allowed on a closed stream");
    EXPECT_EQ(Raised([&] { w->WriteLongInt(1); }),
              "EvxValidation: vxStreams: operation not allowed on a closed stream");
  }

  // A raw memory stream over the caller's block: read through its window, closed like the others.
  std::string block = H("04 07 00 00 00 0C 01 78");
  // A raw memory stream reads and writes the caller's block in place.
  Ref<IMemoryStream> raw = NewRawMemoryStream(block.data(), static_cast<int32_t>(block.size()));
  auto r = NewTypedInputStream(raw);
  EXPECT_EQ(r->ReadLongInt(), 7);
  EXPECT_EQ(raw->GetPosition(), 5);
  raw->Close();
  // After closing, the raw stream's read gives the plain read error rather than the closed-stream
  // error seen above.
  EXPECT_EQ(Raised([&] { r->ReadString(); }), "EReadError: Stream read error");
  // Writes past a raw block are refused as before; inside it they overwrite.
  Ref<IMemoryStream> raw2 = NewRawMemoryStream(block.data(), static_cast<int32_t>(block.size()));
  raw2->SetPosition(3);
  auto w = NewTypedOutputStream(raw2);
  // Position 3 of the 8-byte block leaves 5 bytes, too few for a tagged Double's 9. The refused
  // write leaves the position at 3, where the one-byte true then overwrites the 00 at index 3.
  EXPECT_EQ(Raised([&] { w->WriteDouble(1); }), "EWriteError: Stream write error");
  w->WriteBool(true);
  EXPECT_EQ(Hex(block), "04 07 00 01 00 0C 01 78");
}

// The platform string stream keeps room after its data for appends: that room never shows.
TEST(TypedStreams, StringStreamRoomNeverShows) {
  TStringStream s;
  const std::string big(100, 'x');
  s.Write(big.data(), 100);
  s.Seek(10, soBeginning);
  s.Write("ab", 2);  // cuts the data after the written bytes
  EXPECT_EQ(s.GetSize(), 12);
  EXPECT_EQ(s.DataString(), std::string(10, 'x') + "ab");
  s.SetSize(20);  // the bytes cut off earlier come back as zeros
  EXPECT_EQ(s.DataString(), std::string(10, 'x') + "ab" + std::string(8, '\0'));
  // Seeking to the end returns the new size 20, and a read there yields 0 bytes.
  EXPECT_EQ(s.Seek(0, soEnd), 20);
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);
  s.SetSize(0);
  EXPECT_EQ(s.DataString(), "");
  // After SetSize(0), a seek to 5 returns 0, so the position stays within the data.
  EXPECT_EQ(s.Seek(5, soBeginning), 0);
}

// ---- Chunked bodies -----------------------------------------------------------------------------

// A source that delivers its bytes in steps and then fails.
class BrokenSource : public vxtest::Trickle {
 public:
  using Trickle::Trickle;
  // Trickle's read returns 0 once its data is used up. This override turns that end into a thrown
  // EConvertError, so the failure comes after the source has delivered every byte.
  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override {
    const int32_t n = Trickle::ReadBytes(buffer, count, readAll);
    if (n == 0) throw EConvertError("source broke");
    return n;
  }
};

TEST(TypedStreams, ChunkedBodiesWritten) {
  Ref<IMemoryStream> mem = NewMemStream();
  mem->WriteString("abc");
  // The memory stream goes out whole as one chunk, although WriteString left its position at the
  // end. An empty stream gives only the 00 terminator, and the Trickle gives one chunk per 2-byte
  // read, ending with a 1-byte chunk.
  const std::vector<std::pair<WriteFn, const char*>> rows = {
      {[&](auto& w) { w.WriteChunkedStream(mem.get()); }, "25 03 61 62 63 00"},
      {[&](auto& w) { w.WriteChunkedStream(NewMemStream().get()); }, "25 00"},
      // Any other source chunk by chunk, as its reads deliver.
      {[](auto& w) { w.WriteChunkedStream(MakeRef<vxtest::Trickle>("abcde", 2).get()); },
       "25 02 61 62 02 63 64 01 65 00"},
  };
  for (const auto& [write, bytes] : rows) {
    EXPECT_EQ(Written(write, true), bytes);
    // substr(3) strips the two hex digits and the space of the leading 25 tag, which untagged mode
    // leaves out.
    EXPECT_EQ(Written(write, false), std::string(bytes).substr(3));
  }
}

TEST(TypedStreams, ChunkedBodiesRead) {
  // The quoted parts stand for their characters. The body is 'ab' and 'c' in two chunks ended by
  // 00, followed by a LongInt.
  Buffer b(H("25 02 'ab' 01 'c' 00 04 07 00 00 00"));
  auto r = b.Reader();
  Ref<IMemoryStream> target = NewMemStream();
  r->ReadChunkedStream(target.get());
  EXPECT_EQ(target->AsString(), "abc");
  EXPECT_EQ(r->ReadLongInt(), 7);

  // An opened body released before its end leaves the reader at the next element.
  r = b.Reader();
  // Reading one byte and then releasing the body must still skip the remaining chunks.
  Ref<IInputStream> body = r->OpenChunkedStream();
  char c;
  EXPECT_EQ(body->ReadBytes(&c, 1, true), 1);
  body = nullptr;
  EXPECT_EQ(r->ReadLongInt(), 7);

  // Into a memory stream's position, overwriting and extending; a chunk longer than 64 KB arrives whole,
  // and one that breaks off leaves the target as it was.
  Ref<IMemoryStream> big = NewMemStream();
  big->WriteString(std::string(70000, 'z'));
  Buffer framed;
  framed.Writer()->WriteChunkedStream(big.get());
  for (const bool whole : {true, false}) {
    Buffer d(whole ? framed.Data() : framed.Data().substr(0, 50000));
    Ref<IMemoryStream> into = NewMemStream();
    into->WriteString("0123456789");
    into->SetPosition(5);
    r = d.Reader();
    if (whole) {
      r->ReadChunkedStream(into.get());
      EXPECT_EQ(into->AsString(), "01234" + std::string(70000, 'z'));
      EXPECT_EQ(into->GetPosition(), 70005);
    } else {
      EXPECT_EQ(Raised([&] { r->ReadChunkedStream(into.get()); }), "EReadError: Stream read error");
      EXPECT_EQ(into->AsString().substr(0, 5), "01234");
    }
  }

  // Untagged, the tag byte 25 is taken as the header of a 37-byte chunk.
  r = b.Reader();
  r->SetTagged(false);
  // The 37 bytes that the length announces are not there, so the read fails.
  EXPECT_EQ(Raised([&] { r->ReadChunkedStream(target.get()); }), "EReadError: Stream read error");
  r = b.Reader();
  // Tagged again, the buffer starts with the chunk tag, which a LongInt read refuses.
  EXPECT_EQ(Raised([&] { r->ReadLongInt(); }),
            "EvxTypedStream: vxTypedStreams.TTypedInputStream.TagError: expected element of type LongInt, but "
            "found one of type ChunkedStream");
}

TEST(TypedStreams, ASourceErrorTravelsInTheFraming) {
  Buffer b;
  auto w = b.Writer();
  // The writer sends 'ab' and 'c' as chunks before the source throws. The error reaches the caller
  // and is also recorded in the stream after those chunks.
  EXPECT_EQ(Raised([&] { w->WriteChunkedStream(MakeRef<BrokenSource>("abc", 2).get()); }),
            "EConvertError: source broke");
  // The writer stays usable, and the LongInt follows the recorded error.
  w->WriteLongInt(7);
  EXPECT_EQ(Hex(b.Data().substr(0, 8)), "25 02 61 62 01 63 FD 10");
  auto r = b.Reader();
  Ref<IMemoryStream> target = NewMemStream();
  // The reader delivers the chunks received before the error, then raises the same class and
  // message, and is left at the next element.
  EXPECT_EQ(Raised([&] { r->ReadChunkedStream(target.get()); }), "EConvertError: source broke");
  EXPECT_EQ(target->AsString(), "abc");
  EXPECT_EQ(r->ReadLongInt(), 7);
}

// ---- String cache -------------------------------------------------------------------------------

TEST(StringCache, LeastRecentlyUsedWithinTheBudget) {
  // Find moves an entry to the most recent place, so the purge below removes b and c, the two
  // least recently used.
  auto cache = MakeRef<TStringCacheEx>(40);  // every one-letter entry costs 10 bytes
  TStringCacheEx& c = *cache;
  c.Add("a", 0);
  c.Add("b", 1);
  c.Add("c", 2);
  int32_t v = -1;
  EXPECT_TRUE(c.Find("a", v));  // a becomes the most recent
  EXPECT_EQ(v, 0);
  c.Add("d", 3);
  EXPECT_EQ(c.GetUsedBytes(), 40);
  c.Add("e", 4);  // over budget: purged down to 40 - max(10, 20) = 20 first (b, then c)
  // After purging to 20, a and d remain, and e's 10 bytes bring the total to 30.
  EXPECT_EQ(c.GetUsedBytes(), 30);
  EXPECT_FALSE(c.Find("b", v));
  EXPECT_FALSE(c.Find("c", v));
  for (auto [s, value] : std::vector<std::pair<const char*, int>>{{"a", 0}, {"d", 3}, {"e", 4}}) {
    EXPECT_TRUE(c.Find(s, v)) << s;
    EXPECT_EQ(v, value);
  }
  // Add never replaces the value of a key that is already cached.
  c.Add("a", 9);  // already cached: keeps its value
  EXPECT_TRUE(c.Find("a", v));
  EXPECT_EQ(v, 0);
  // Empty keys are not stored.
  c.Add("", 5);
  EXPECT_FALSE(c.Find("", v));
  EXPECT_EQ(c.GetMaxBytes(), 40);
  c.Clear();
  EXPECT_EQ(c.GetUsedBytes(), 0);
  EXPECT_FALSE(c.Find("a", v));
}

TEST(StringCache, ConstantsWideKeysAndOversizedEntries) {
  Ref<IStringCacheEx> c = NewStringCacheEx(12);
  int32_t v = -1;
  // An 8-bit entry costs 9 bytes plus its length: 'xyz' costs 12 and 'long' 13.
  c->Add("xyz", 1);  // 12 bytes: fits exactly
  EXPECT_EQ(c->GetUsedBytes(), 12);
  c->Add("long", 2);  // 13 bytes: more than the whole budget, not kept
  EXPECT_FALSE(c->Find("long", v));
  // A constant entry is not charged, so the used bytes stay at 12, and the Purge(0) below leaves
  // it in place.
  c->Add("vx.Constant.Name", 3, true);  // never charged, never evicted
  EXPECT_EQ(c->GetUsedBytes(), 12);
  c->AddWide(u"\u20AC", 4);  // 2 * 1 + 6 = 8 bytes: evicts xyz
  EXPECT_EQ(c->GetUsedBytes(), 8);
  EXPECT_FALSE(c->Find("xyz", v));
  EXPECT_TRUE(c->FindWide(u"\u20AC", v));
  EXPECT_EQ(v, 4);
  EXPECT_TRUE(c->FindWide(u"vx.Constant.Name", v));  // 8-bit and wide keys with the same characters meet
  EXPECT_EQ(v, 3);
  // A wide key made of 8-bit characters is found by the 8-bit lookup too.
  c->AddWide(u"q", 5);
  EXPECT_TRUE(c->Find("q", v));
  EXPECT_EQ(v, 5);
  // Purge belongs to the implementation class, which is reached through a cast.
  auto* impl = dynamic_cast<TStringCacheEx*>(c.get());
  impl->Purge(0);
  EXPECT_EQ(c->GetUsedBytes(), 0);
  EXPECT_TRUE(c->Find("vx.Constant.Name", v));
  EXPECT_EQ(Raised([&] { impl->Purge(-1); }),
            "EvxTypedStream: vxTypedStreams.TStringCacheEx.Purge: parameter \"MaxBytes\" cannot be negative");
}

}  // namespace
