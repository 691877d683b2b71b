#include "vx/Checksums.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

#include "vx/GenUtil.h"

namespace vx {

// Wide strings are hashed as their UTF-16 little-endian bytes straight from memory.
static_assert(std::endian::native == std::endian::little, "checksums assume a little-endian host");

namespace {

// ---- The CRC-32 core ----------------------------------------------------------------------------

// The tables of the reflected CRC-32 polynomial 0xEDB88320: kCRCTable[0] is the byte table;
// kCRCTable[k][i] is the effect of byte i followed by k zero bytes, so k + 1 bytes go into the
// register with one independent lookup per byte instead of a chain. The wide text checksums use
// all 32 (see UpdateWide); everything else uses the first four.
constexpr size_t kCRCTables = 32;
using CRCTables = std::array<std::array<uint32_t, 256>, kCRCTables>;
constexpr CRCTables MakeCRCTables() {
  CRCTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
    t[0][i] = c;
  }
  for (size_t k = 1; k < kCRCTables; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr CRCTables kCRCTable = MakeCRCTables();

// One byte into a running (inverted) CRC register.
inline uint32_t Step(uint32_t c, uint8_t b) { return kCRCTable[0][(c ^ b) & 0xFF] ^ (c >> 8); }

// Four bytes d0 d1 d2 d3 (d0 first) into the register.
inline uint32_t Step4(uint32_t c, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3) {
  uint32_t x = c ^ (d0 | d1 << 8 | d2 << 16 | d3 << 24);
  return kCRCTable[3][x & 0xFF] ^ kCRCTable[2][(x >> 8) & 0xFF] ^ kCRCTable[1][(x >> 16) & 0xFF] ^
         kCRCTable[0][x >> 24];
}

// The lower-case fold of the case-insensitive text checksum: only 'A' to 'Z' become 'a' to 'z'. Wide
// keys of a case-insensitive map are lower-cased by the wide rules before hashing, so a non-ASCII 8-bit
// key and its equal wide key hash differently; the order of stored maps depends on exactly this.
constexpr uint8_t FoldCaseByte(uint8_t b) { return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + 0x20) : b; }

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
size_t Length(int32_t count) { return count > 0 ? static_cast<size_t>(count) : 0; }

// The standard CRC-32 continuing from a previous result; zlib's has the same parameters and seed rule.
uint32_t UpdatePlain(uint32_t seed, const uint8_t* p, size_t n) {
  return n ? static_cast<uint32_t>(crc32_z(seed, p, n)) : seed;
}

// FoldCaseByte on eight bytes at once: a byte gets 0x20 where its high bit is clear and its low
// seven bits lie in 'A'..'Z' (the additions stay within each byte, so no carry crosses bytes).
constexpr uint64_t FoldCase8(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = kOnes * 0x80;
  const uint64_t low7 = x & ~kHigh;
  const uint64_t atLeastA = low7 + kOnes * (0x80 - 'A');
  const uint64_t aboveZ = low7 + kOnes * (0x80 - 'Z' - 1);
  const uint64_t upper = atLeastA & ~aboveZ & ~x & kHigh;
  return x | (upper >> 2);
}

// Up to sixteen bytes (2 <= k <= 16), each followed by a 0 byte, into the register in one round of
// 2k wide bytes: the register meets only the first four wide bytes, and the other input bytes enter
// through their own tables off the register's dependency chain (the zero bytes between them
// contribute nothing). Wide byte i of the round goes through kCRCTable[2k - 1 - i].
[[gnu::always_inline]] inline uint32_t WideRound(uint32_t c, const uint8_t* b, size_t k) {
  const size_t first = 2 * k - 1;  // the table of wide byte 0
  uint32_t d = 0;
  for (size_t j = 2; j < k; ++j) d ^= kCRCTable[first - 2 * j][b[j]];
  const uint32_t x = c ^ (uint32_t{b[0]} | uint32_t{b[1]} << 16);
  return d ^ kCRCTable[first][x & 0xFF] ^ kCRCTable[first - 1][(x >> 8) & 0xFF] ^
         kCRCTable[first - 2][(x >> 16) & 0xFF] ^ kCRCTable[first - 3][x >> 24];
}

// The CRC-32 of the bytes each followed by a 0 byte (each byte as a UTF-16LE code unit), optionally
// folded to lower case first: sixteen bytes per round, then the rest (short text keys: all of it)
// in one shorter round; a single last byte goes in as two byte steps.
// The next k <= 16 bytes into b, folded when asked, zero-padded (zero folds to zero).
template <bool Fold>
[[gnu::always_inline]] inline void LoadWideRound(const uint8_t* p, size_t k, uint8_t (&b)[16]) {
  uint64_t words[2] = {0, 0};
  std::memcpy(words, p, k);
  if constexpr (Fold) {
    words[0] = FoldCase8(words[0]);
    words[1] = FoldCase8(words[1]);
  }
  std::memcpy(b, words, sizeof b);
}

template <bool Fold>
uint32_t UpdateWide(uint32_t seed, const uint8_t* p, size_t n) {
  uint32_t c = ~seed;
  uint8_t b[16];
  for (; n >= 16; n -= 16, p += 16) {
    LoadWideRound<Fold>(p, 16, b);
    c = WideRound(c, b, 16);
  }
  if (n >= 2) {
    LoadWideRound<Fold>(p, n, b);
    c = WideRound(c, b, n);
  } else if (n == 1) {
    c = Step(Step(c, Fold ? FoldCaseByte(*p) : *p), 0);
  }
  return ~c;
}

// N interleaved CRC-32 lanes: each byte goes to lane `lane`, then the lane moves on cyclically.
template <size_t N>
std::array<uint32_t, N> UpdateLanes(const std::array<uint32_t, N>& seed, int32_t& lane, const uint8_t* p, size_t n,
                                    std::string_view where) {
  if (lane < 0 || lane >= static_cast<int32_t>(N)) Validate(false, fault::OutOfBounds(where, "LaneIndex", lane, N - 1));
  std::array<uint32_t, N> s;
  for (size_t i = 0; i < N; ++i) s[i] = ~seed[i];
  size_t at = static_cast<size_t>(lane);
  for (; n > 0 && at != 0; --n, at = (at + 1) % N) s[at] = Step(s[at], *p++);
  // Whole rounds of four bytes per lane; the lanes' chains are independent, so they overlap.
  for (; n >= 4 * N; n -= 4 * N, p += 4 * N)
    for (size_t i = 0; i < N; ++i) s[i] = Step4(s[i], p[i], p[i + N], p[i + 2 * N], p[i + 3 * N]);
  for (; n > 0; --n, at = (at + 1) % N) s[at] = Step(s[at], *p++);
  lane = static_cast<int32_t>(at);
  for (auto& w : s) w = ~w;
  return s;
}

// ---- Sources ------------------------------------------------------------------------------------

// Accumulators: a running value fed block by block.
template <uint32_t (*Update)(uint32_t, const uint8_t*, size_t)>
struct Acc32 {
  uint32_t value = 0;
  void operator()(const uint8_t* p, size_t n) { value = Update(value, p, n); }
};
using AccPlain = Acc32<UpdatePlain>;
using AccWide = Acc32<UpdateWide<false>>;
using AccWideLowerCase = Acc32<UpdateWide<true>>;

template <size_t N>
struct AccLanes {
  std::string_view where;
  std::array<uint32_t, N> value{};
  int32_t lane = 0;
  void operator()(const uint8_t* p, size_t n) { value = UpdateLanes<N>(value, lane, p, n, where); }
};

// A block of blockSize bytes for one stream or file calculation, freed at its end (also on an error).
// Not zero-filled: a large block costs address space only as far as reads fill it.
std::unique_ptr<uint8_t[]> NewBlock(int32_t blockSize) {
  return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(blockSize));
}

// Reads the stream to its end in blocks; each block continues the value of the blocks before it.
template <class Acc>
auto OverStream(Acc acc, IInputStream* s, std::string_view where, int32_t blockSize) {
  ValidateNotNil(s, where, "s");
  auto block = NewBlock(blockSize);
  for (;;) {
    int32_t n = s->ReadBytes(block.get(), blockSize, /*readAll=*/false);
    if (n <= 0) break;
    acc(block.get(), static_cast<size_t>(std::min(n, blockSize)));
  }
  return acc.value;
}

// A platform stream is read through a base input stream that does not own it.
template <class Acc>
auto OverTStream(Acc acc, TStream* s, std::string_view where, int32_t blockSize) {
  ValidateNotNil(s, where, "s");
  Ref<IInputStream> in = MakeRef<TInputStream>(s, /*ownsStream=*/false);
  return OverStream(std::move(acc), in.get(), where, blockSize);
}

// Reads the file from its current offset to its end in blocks.
template <class Acc>
auto OverFile(Acc acc, OpenFile f, std::string_view where, int32_t blockSize) {
  auto block = NewBlock(blockSize);
  for (;;) {
    ssize_t n = ::read(f.Fd, block.get(), static_cast<size_t>(blockSize));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseLastOSError(where, errno);
    if (n == 0) break;
    acc(block.get(), static_cast<size_t>(n));
  }
  return acc.value;
}

template <class Acc>
auto OverBytes(Acc acc, const void* p, size_t n) {
  acc(Bytes(p), n);
  return acc.value;
}
template <class Acc>
auto OverString(Acc acc, std::string_view s) {
  return OverBytes(std::move(acc), s.data(), s.size());
}
template <class Acc>
auto OverWide(Acc acc, std::u16string_view s) {
  return OverBytes(std::move(acc), s.data(), s.size() * sizeof(char16_t));
}

[[noreturn]] void RaiseNotSupported(std::string_view where) {
  throw EvxValidation(std::string(where) + ": not supported");
}

// ---- Text forms ---------------------------------------------------------------------------------

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

void AppendWordUpper(std::string& out, uint32_t w) {
  for (int shift = 28; shift >= 0; shift -= 4) out += kUpperDigits[(w >> shift) & 0xF];
}

uint8_t HexCharToByte(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  throw EvxValidation(Format("vxCheckSum.HexCharToByte: invalid hex digit: \"%c\"", c));
}

std::string Hex32(uint32_t v) {
  std::string s;
  AppendWordUpper(s, v);
  return s;
}

constexpr std::string_view kWhere32 = "vxCRC.TCRCUtil.CalcCRC32";
constexpr std::string_view kWhereWide = "vxCRC.TCRCUtil.CalcCRC32_Wide";
constexpr std::string_view kWhereWideLowerCase = "vxCRC.TCRCUtil.CalcCRC32_WideLowerCase";
constexpr std::string_view kWhere64 = "vxCRC.TCRCUtil.CalcCRC64";
constexpr std::string_view kWhere128 = "vxCRC.TCRCUtil.CalcCRC128";

constexpr int32_t kDefaultBufferSize = 32768;
constexpr int32_t kMinBufferSize = 4096;
// The largest multiple of 16 that a signed 32-bit size holds.
constexpr int64_t kMaxBufferSize = 0x7FFFFFF0;

// ---- The engine ---------------------------------------------------------------------------------

class TCRCUtil final : public TInterfacedObject, public virtual ICRCUtil {
 public:
  uint32_t CalcCRC32(const void* b, int32_t n, uint32_t seed) override {
    return UpdatePlain(seed, Bytes(b), Length(n));
  }
  uint32_t CalcCRC32(IInputStream* s) override { return OverStream(AccPlain{}, s, kWhere32, GetBufferSize()); }
  uint32_t CalcCRC32(TStream* s) override { return OverTStream(AccPlain{}, s, kWhere32, GetBufferSize()); }
  uint32_t CalcCRC32(OpenFile f) override { return OverFile(AccPlain{}, f, kWhere32, GetBufferSize()); }
  uint32_t CalcCRC32(std::string_view s) override { return OverString(AccPlain{}, s); }
  uint32_t CalcCRC32(std::u16string_view s) override { return OverWide(AccPlain{}, s); }
  uint32_t CalcCRC32_W(std::u16string_view s) override { return OverWide(AccPlain{}, s); }

  uint32_t CalcCRC32_Wide(const void* b, int32_t n, uint32_t seed) override {
    return UpdateWide<false>(seed, Bytes(b), Length(n));
  }
  uint32_t CalcCRC32_Wide(IInputStream* s) override { return OverStream(AccWide{}, s, kWhereWide, GetBufferSize()); }
  uint32_t CalcCRC32_Wide(TStream* s) override { return OverTStream(AccWide{}, s, kWhereWide, GetBufferSize()); }
  uint32_t CalcCRC32_Wide(OpenFile f) override { return OverFile(AccWide{}, f, kWhereWide, GetBufferSize()); }
  uint32_t CalcCRC32_Wide(std::string_view s) override { return OverString(AccWide{}, s); }
  uint32_t CalcCRC32_Wide(std::u16string_view) override { RaiseNotSupported(kWhereWide); }
  uint32_t CalcCRC32_Wide_W(std::u16string_view) override { RaiseNotSupported("vxCRC.TCRCUtil.CalcCRC32_Wide_W"); }

  uint32_t CalcCRC32_WideLowerCase(const void* b, int32_t n, uint32_t seed) override {
    return UpdateWide<true>(seed, Bytes(b), Length(n));
  }
  uint32_t CalcCRC32_WideLowerCase(IInputStream* s) override {
    return OverStream(AccWideLowerCase{}, s, kWhereWideLowerCase, GetBufferSize());
  }
  uint32_t CalcCRC32_WideLowerCase(TStream* s) override {
    return OverTStream(AccWideLowerCase{}, s, kWhereWideLowerCase, GetBufferSize());
  }
  uint32_t CalcCRC32_WideLowerCase(OpenFile f) override {
    return OverFile(AccWideLowerCase{}, f, kWhereWideLowerCase, GetBufferSize());
  }
  uint32_t CalcCRC32_WideLowerCase(std::string_view s) override { return OverString(AccWideLowerCase{}, s); }
  uint32_t CalcCRC32_WideLowerCase(std::u16string_view) override { RaiseNotSupported(kWhereWideLowerCase); }
  uint32_t CalcCRC32_WideLowerCase_W(std::u16string_view) override {
    RaiseNotSupported("vxCRC.TCRCUtil.CalcCRC32_WideLowerCase_W");
  }

  Cardinal64 CalcCRC64(const void* b, int32_t n, const Cardinal64& seed, int32_t& lane) override {
    return UpdateLanes<2>(seed, lane, Bytes(b), Length(n), kWhere64);
  }
  Cardinal64 CalcCRC64(const void* b, int32_t n) override { return OverBytes(Acc64(), b, Length(n)); }
  Cardinal64 CalcCRC64(IInputStream* s) override { return OverStream(Acc64(), s, kWhere64, GetBufferSize()); }
  Cardinal64 CalcCRC64(TStream* s) override { return OverTStream(Acc64(), s, kWhere64, GetBufferSize()); }
  Cardinal64 CalcCRC64(OpenFile f) override { return OverFile(Acc64(), f, kWhere64, GetBufferSize()); }
  Cardinal64 CalcCRC64(std::string_view s) override { return OverString(Acc64(), s); }
  Cardinal64 CalcCRC64(std::u16string_view s) override { return OverWide(Acc64(), s); }
  Cardinal64 CalcCRC64_W(std::u16string_view s) override { return OverWide(Acc64(), s); }

  std::string Cardinal64ToStr(const Cardinal64& v) override {
    std::string s;
    for (uint32_t w : v) AppendWordUpper(s, w);
    return s;
  }
  Cardinal64 StrToCardinal64(std::string_view s) override {
    Validate(s.size() == 16, "vxCheckSum.StrToCardinal64: invalid 64-bit cardinal string");
    Cardinal64 v{};
    for (size_t i = 0; i < 16; ++i) v[i / 8] = (v[i / 8] << 4) | HexCharToByte(s[i]);
    return v;
  }

  Cardinal128 CalcCRC128(const void* b, int32_t n, const Cardinal128& seed, int32_t& lane) override {
    return UpdateLanes<4>(seed, lane, Bytes(b), Length(n), kWhere128);
  }
  Cardinal128 CalcCRC128(const void* b, int32_t n) override { return OverBytes(Acc128(), b, Length(n)); }
  Cardinal128 CalcCRC128(IInputStream* s) override { return OverStream(Acc128(), s, kWhere128, GetBufferSize()); }
  Cardinal128 CalcCRC128(TStream* s) override { return OverTStream(Acc128(), s, kWhere128, GetBufferSize()); }
  Cardinal128 CalcCRC128(OpenFile f) override { return OverFile(Acc128(), f, kWhere128, GetBufferSize()); }
  Cardinal128 CalcCRC128(std::string_view s) override { return OverString(Acc128(), s); }
  Cardinal128 CalcCRC128(std::u16string_view s) override { return OverWide(Acc128(), s); }
  Cardinal128 CalcCRC128_W(std::u16string_view s) override { return OverWide(Acc128(), s); }

  // Byte k of word i (from its low byte up) is byte 4i + k of the value in memory.
  std::string Cardinal128ToStr(const Cardinal128& v) override {
    std::string s;
    for (uint32_t w : v)
      for (int k = 0; k < 4; ++k) {
        uint8_t b = static_cast<uint8_t>(w >> (8 * k));
        s += kLowerDigits[b >> 4];
        s += kLowerDigits[b & 0xF];
      }
    return s;
  }
  Cardinal128 StrToCardinal128(std::string_view s) override {
    Validate(s.size() == 32, "invalid Cardinal128 string");
    Cardinal128 v{};
    for (size_t i = 0; i < 16; ++i) {
      uint32_t b = static_cast<uint32_t>(HexCharToByte(s[2 * i]) << 4 | HexCharToByte(s[2 * i + 1]));
      v[i / 4] |= b << (8 * (i % 4));
    }
    return v;
  }

  int32_t GetBufferSize() override { return bufferSize_.load(std::memory_order_relaxed); }
  // Rounded in 64 bits: the multiple of 16 above a value near 2^31 does not fit 32 bits.
  void SetBufferSize(int32_t value) override {
    int64_t rounded = (int64_t{value} + 15) / 16 * 16;
    bufferSize_.store(static_cast<int32_t>(std::clamp<int64_t>(rounded, kMinBufferSize, kMaxBufferSize)),
                      std::memory_order_relaxed);
  }

  bool SameCRC32(uint32_t a, uint32_t b) override { return a == b; }
  bool SameCRC64(const Cardinal64& a, const Cardinal64& b) override { return a == b; }
  bool SameCRC128(const Cardinal128& a, const Cardinal128& b) override { return a == b; }

 private:
  static AccLanes<2> Acc64() { return {kWhere64}; }
  static AccLanes<4> Acc128() { return {kWhere128}; }

  std::atomic<int32_t> bufferSize_{kDefaultBufferSize};
};

// ---- Checksum and chunk objects -----------------------------------------------------------------

std::string ToText(ICRCUtil&, uint32_t v) { return Hex32(v); }
std::string ToText(ICRCUtil& u, const Cardinal64& v) { return u.Cardinal64ToStr(v); }
std::string ToText(ICRCUtil& u, const Cardinal128& v) { return u.Cardinal128ToStr(v); }

// What one kind of checksum calls on the engine. Update continues a value (and the lane, for the
// lane kinds) over more bytes.
template <CRC32Kind K>
struct Kind32 {
  using Value = uint32_t;
  using Intf = ICheckSum32;
  using ChunkIntf = IChunkCheckSum32;
  static constexpr int32_t kBits = 32;
  template <class... A>
  static Value Calc(ICRCUtil& u, A&&... a) {
    if constexpr (K == CRC32Kind::Plain)
      return u.CalcCRC32(std::forward<A>(a)...);
    else if constexpr (K == CRC32Kind::Wide)
      return u.CalcCRC32_Wide(std::forward<A>(a)...);
    else
      return u.CalcCRC32_WideLowerCase(std::forward<A>(a)...);
  }
  static Value CalcBuffer(ICRCUtil& u, const void* b, int32_t n) { return Calc(u, b, n, 0u); }
  static Value CalcW(ICRCUtil& u, std::u16string_view s) {
    if constexpr (K == CRC32Kind::Plain)
      return u.CalcCRC32_W(s);
    else if constexpr (K == CRC32Kind::Wide)
      return u.CalcCRC32_Wide_W(s);
    else
      return u.CalcCRC32_WideLowerCase_W(s);
  }
  static Value Update(ICRCUtil& u, const void* b, int32_t n, Value seed, int32_t&) { return Calc(u, b, n, seed); }
};

template <int N>
struct KindLanes {
  using Value = std::conditional_t<N == 2, Cardinal64, Cardinal128>;
  using Intf = std::conditional_t<N == 2, ICheckSum64, ICheckSum128>;
  using ChunkIntf = std::conditional_t<N == 2, IChunkCheckSum64, IChunkCheckSum128>;
  static constexpr int32_t kBits = 32 * N;
  template <class... A>
  static Value Calc(ICRCUtil& u, A&&... a) {
    if constexpr (N == 2)
      return u.CalcCRC64(std::forward<A>(a)...);
    else
      return u.CalcCRC128(std::forward<A>(a)...);
  }
  static Value CalcBuffer(ICRCUtil& u, const void* b, int32_t n) { return Calc(u, b, n); }
  static Value CalcW(ICRCUtil& u, std::u16string_view s) {
    if constexpr (N == 2)
      return u.CalcCRC64_W(s);
    else
      return u.CalcCRC128_W(s);
  }
  static Value Update(ICRCUtil& u, const void* b, int32_t n, const Value& seed, int32_t& lane) {
    return Calc(u, b, n, seed, lane);
  }
};

template <class K>
class TChunkCRC final : public TInterfacedObject, public virtual K::ChunkIntf {
 public:
  explicit TChunkCRC(Ref<ICRCUtil> util) : util_(std::move(util)) {}
  int32_t GetBitCount() override { return K::kBits; }
  void Update(const void* buffer, int32_t count) override {
    if (count <= 0) return;
    state_ = K::Update(*util_, buffer, count, state_, laneIndex_);
    totalBytes_ += count;
  }
  std::string GetHex() override { return ToText(*util_, state_); }
  int64_t GetTotalBytes() override { return totalBytes_; }
  typename K::Value GetValue() override { return state_; }

 private:
  int32_t laneIndex_ = 0;
  typename K::Value state_{};
  Ref<ICRCUtil> util_;
  int64_t totalBytes_ = 0;
};

template <class K>
class TCheckSumOf : public TInterfacedObject, public virtual K::Intf {
 public:
  using Value = typename K::Value;
  explicit TCheckSumOf(Ref<ICRCUtil> util) : util_(std::move(util)) {}

  int32_t GetBitCount() override { return K::kBits; }
  Value CalcBuffer(const void* b, int32_t n) override { return K::CalcBuffer(*util_, b, n); }
  Value CalcStream(IInputStream* s) override { return K::Calc(*util_, s); }
  Value CalcTStream(TStream* s) override { return K::Calc(*util_, s); }
  Value CalcFile(OpenFile f) override { return K::Calc(*util_, f); }
  Value CalcString(std::string_view s) override { return K::Calc(*util_, s); }
  Value CalcWideString(std::u16string_view s) override { return K::Calc(*util_, s); }
  Value CalcWideString2(std::u16string_view s) override { return K::CalcW(*util_, s); }

  std::string CalcBufferHex(const void* b, int32_t n) override { return Text(CalcBuffer(b, n)); }
  std::string CalcStreamHex(IInputStream* s) override { return Text(CalcStream(s)); }
  std::string CalcTStreamHex(TStream* s) override { return Text(CalcTStream(s)); }
  std::string CalcFileHex(OpenFile f) override { return Text(CalcFile(f)); }
  std::string CalcStringHex(std::string_view s) override { return Text(CalcString(s)); }
  std::string CalcWideStringHex(std::u16string_view s) override { return Text(CalcWideString(s)); }
  std::string CalcWideStringHex2(std::u16string_view s) override { return Text(CalcWideString2(s)); }
  Ref<IChunkCheckSum> NewChunk() override { return NewChunkOfKind(); }

 protected:
  // The engine is shared: the table never changes and chunks use no block buffer.
  Ref<typename K::ChunkIntf> NewChunkOfKind() { return MakeRef<TChunkCRC<K>>(util_); }

 private:
  std::string Text(const Value& v) { return ToText(*util_, v); }
  Ref<ICRCUtil> util_;
};

template <CRC32Kind Kind>
class TCRC32Of final : public TCheckSumOf<Kind32<Kind>> {
 public:
  using TCheckSumOf<Kind32<Kind>>::TCheckSumOf;
  Ref<IChunkCheckSum32> NewChunk32() override { return this->NewChunkOfKind(); }
};

class TCRC64 final : public TCheckSumOf<KindLanes<2>> {
 public:
  using TCheckSumOf::TCheckSumOf;
  Ref<IChunkCheckSum64> NewChunk64() override { return NewChunkOfKind(); }
};

class TCRC128 final : public TCheckSumOf<KindLanes<4>> {
 public:
  using TCheckSumOf::TCheckSumOf;
  Ref<IChunkCheckSum128> NewChunk128() override { return NewChunkOfKind(); }
};

// ---- Process-wide objects -----------------------------------------------------------------------

struct SharedCheckSums {
  Ref<ICRCUtil> util = NewCRCUtil();
  Ref<ICheckSum32> plain = NewCRC32(util, CRC32Kind::Plain);
  Ref<ICheckSum32> wide = NewCRC32(util, CRC32Kind::Wide);
  Ref<ICheckSum32> wideLowerCase = NewCRC32(util, CRC32Kind::WideLowerCase);
};

// Made on first use and never destroyed.
SharedCheckSums& Shared() {
  union Holder {
    Holder() : objects() {}
    ~Holder() {}
    SharedCheckSums objects;
  };
  static Holder holder;
  return holder.objects;
}

}  // namespace

Ref<ICRCUtil> NewCRCUtil() { return MakeRef<TCRCUtil>(); }

Ref<ICheckSum32> NewCRC32(Ref<ICRCUtil> util, CRC32Kind kind) {
  switch (kind) {
    case CRC32Kind::Wide: return MakeRef<TCRC32Of<CRC32Kind::Wide>>(std::move(util));
    case CRC32Kind::WideLowerCase: return MakeRef<TCRC32Of<CRC32Kind::WideLowerCase>>(std::move(util));
    case CRC32Kind::Plain: break;
  }
  return MakeRef<TCRC32Of<CRC32Kind::Plain>>(std::move(util));
}

Ref<ICheckSum64> NewCRC64(Ref<ICRCUtil> util) { return MakeRef<TCRC64>(std::move(util)); }
Ref<ICheckSum128> NewCRC128(Ref<ICRCUtil> util) { return MakeRef<TCRC128>(std::move(util)); }

ICheckSum32& CRC32() { return *Shared().plain; }
ICheckSum32& CRC32Wide() { return *Shared().wide; }
ICheckSum32& CRC32WideLowerCase() { return *Shared().wideLowerCase; }

uint32_t CRC32WideText(std::string_view s) { return OverString(AccWide{}, s); }
uint32_t CRC32WideLowerCaseText(std::string_view s) { return OverString(AccWideLowerCase{}, s); }

void RegisterChecksums() {
  RegisterInterface<ICheckSum>("ICheckSum");
  RegisterInterface<ICheckSum32>("ICheckSum32");
  RegisterInterface<ICheckSum64>("ICheckSum64");
  RegisterInterface<ICheckSum128>("ICheckSum128");
  RegisterInterface<IChunkCheckSum>("IChunkCheckSum");
  RegisterInterface<IChunkCheckSum32>("IChunkCheckSum32");
  RegisterInterface<IChunkCheckSum64>("IChunkCheckSum64");
  RegisterInterface<IChunkCheckSum128>("IChunkCheckSum128");
  Shared();
}

}  // namespace vx
