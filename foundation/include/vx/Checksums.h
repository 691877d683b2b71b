// Checksums: the standard CRC-32, two 32-bit variants for text that make an 8-bit string hash like
// its wide form (one of them ignoring letter case), and 64- and 128-bit checksums made of two and
// four interleaved CRC-32 lanes. Each is computed over a buffer, an input stream, a platform stream,
// an open file, an 8-bit or a wide string, as a value or as hexadecimal text, or fed piece by piece
// through a chunk checksum. One engine (ICRCUtil) does the work for all of them.
//
// The hash maps and sets hash their text keys through the three process-wide 32-bit objects
// CRC32(), CRC32Wide() and CRC32WideLowerCase(); their 8-bit text keys through the direct functions
// CRC32WideText() and CRC32WideLowerCaseText().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vx/Interface.h"
#include "vx/Streams.h"

namespace vx {

// Word i is lane i; in memory word 0 comes first, each word in the host's (little-endian) order.
using Cardinal64 = std::array<uint32_t, 2>;
using Cardinal128 = std::array<uint32_t, 4>;

// An open file descriptor, read with read(2) from its current offset; the caller keeps it open.
struct OpenFile {
  int Fd;
};

// ---- Chunk checksums: fed piece by piece --------------------------------------------------------

// Any division of a byte sequence into Update calls ends in the value of one calculation over the
// whole sequence. There is no reset: a new checksum starts with a new chunk object.
struct IChunkCheckSum : virtual IInterface {
  VX_IID("{CAC2ED8E-DE7D-405A-9D66-110FB1AA47C4}");
  virtual int32_t GetBitCount() = 0;
  // count <= 0 changes nothing.
  virtual void Update(const void* buffer, int32_t count) = 0;
  virtual std::string GetHex() = 0;
  virtual int64_t GetTotalBytes() = 0;
};

struct IChunkCheckSum32 : virtual IChunkCheckSum {
  VX_IID("{F2753FFF-A35A-4EBA-8665-9E285FC87995}");
  virtual uint32_t GetValue() = 0;
};

struct IChunkCheckSum64 : virtual IChunkCheckSum {
  VX_IID("{A16E485C-9498-4650-972C-F98311B36EAC}");
  virtual Cardinal64 GetValue() = 0;
};

struct IChunkCheckSum128 : virtual IChunkCheckSum {
  VX_IID("{1497F345-E345-4812-A51C-02761A3DFA91}");
  virtual Cardinal128 GetValue() = 0;
};

// ---- Checksum objects: one calculation per call -------------------------------------------------

struct ICheckSum : virtual IInterface {
  VX_IID("{4EF3624B-50DF-11D5-8640-005004E91334}");
  virtual int32_t GetBitCount() = 0;
  virtual std::string CalcBufferHex(const void* buffer, int32_t count) = 0;
  virtual std::string CalcStreamHex(IInputStream* s) = 0;
  virtual std::string CalcTStreamHex(TStream* s) = 0;
  virtual std::string CalcFileHex(OpenFile f) = 0;
  virtual std::string CalcStringHex(std::string_view s) = 0;
  virtual std::string CalcWideStringHex(std::u16string_view s) = 0;
  virtual std::string CalcWideStringHex2(std::u16string_view s) = 0;
  virtual Ref<IChunkCheckSum> NewChunk() = 0;
};

// The value-returning calculations shared by the 32-, 64- and 128-bit interfaces.
template <class V>
struct CheckSumCalcs {
  virtual V CalcBuffer(const void* buffer, int32_t count) = 0;
  // Stream sources are read to their end; a null stream raises EvxValidation.
  virtual V CalcStream(IInputStream* s) = 0;
  virtual V CalcTStream(TStream* s) = 0;
  virtual V CalcFile(OpenFile f) = 0;
  virtual V CalcString(std::string_view s) = 0;
  virtual V CalcWideString(std::u16string_view s) = 0;
  virtual V CalcWideString2(std::u16string_view s) = 0;

 protected:
  ~CheckSumCalcs() = default;
};

struct ICheckSum32 : virtual ICheckSum, CheckSumCalcs<uint32_t> {
  VX_IID("{4EF3624C-50DF-11D5-8640-005004E91334}");
  virtual Ref<IChunkCheckSum32> NewChunk32() = 0;
};

struct ICheckSum64 : virtual ICheckSum, CheckSumCalcs<Cardinal64> {
  VX_IID("{4EF3624D-50DF-11D5-8640-005004E91334}");
  virtual Ref<IChunkCheckSum64> NewChunk64() = 0;
};

struct ICheckSum128 : virtual ICheckSum, CheckSumCalcs<Cardinal128> {
  VX_IID("{4EF3624E-50DF-11D5-8640-005004E91334}");
  virtual Ref<IChunkCheckSum128> NewChunk128() = 0;
};

// ---- The engine ---------------------------------------------------------------------------------

// All operations are safe to call from many threads at once, except SetBufferSize.
// CRC-32 (Plain): reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF.
// A seed is a previous result: the CRC of A then B is CalcCRC32(B, CalcCRC32(A, 0)).
// _Wide: the same over the sequence in which every byte is followed by a 0 byte, so an 8-bit string
// hashes like its wide form (byte b read as code unit b). _WideLowerCase: as _Wide after folding
// 'A' to 'Z' to 'a' to 'z' (every other byte stays, so a non-ASCII 8-bit key of a case-insensitive
// map hashes apart from its equal wide key, as stored maps expect). The wide-string forms of the two text variants raise "not supported".
// The second wide-string entry of each kind (suffix _W) computes the same as the first.
struct ICRCUtil : virtual IInterface {
  static constexpr Guid IID{};

  virtual uint32_t CalcCRC32(const void* buffer, int32_t count, uint32_t seed) = 0;
  virtual uint32_t CalcCRC32(IInputStream* s) = 0;
  virtual uint32_t CalcCRC32(TStream* s) = 0;
  virtual uint32_t CalcCRC32(OpenFile f) = 0;
  virtual uint32_t CalcCRC32(std::string_view s) = 0;
  virtual uint32_t CalcCRC32(std::u16string_view s) = 0;
  virtual uint32_t CalcCRC32_W(std::u16string_view s) = 0;

  virtual uint32_t CalcCRC32_Wide(const void* buffer, int32_t count, uint32_t seed) = 0;
  virtual uint32_t CalcCRC32_Wide(IInputStream* s) = 0;
  virtual uint32_t CalcCRC32_Wide(TStream* s) = 0;
  virtual uint32_t CalcCRC32_Wide(OpenFile f) = 0;
  virtual uint32_t CalcCRC32_Wide(std::string_view s) = 0;
  virtual uint32_t CalcCRC32_Wide(std::u16string_view s) = 0;
  virtual uint32_t CalcCRC32_Wide_W(std::u16string_view s) = 0;

  virtual uint32_t CalcCRC32_WideLowerCase(const void* buffer, int32_t count, uint32_t seed) = 0;
  virtual uint32_t CalcCRC32_WideLowerCase(IInputStream* s) = 0;
  virtual uint32_t CalcCRC32_WideLowerCase(TStream* s) = 0;
  virtual uint32_t CalcCRC32_WideLowerCase(OpenFile f) = 0;
  virtual uint32_t CalcCRC32_WideLowerCase(std::string_view s) = 0;
  virtual uint32_t CalcCRC32_WideLowerCase(std::u16string_view s) = 0;
  virtual uint32_t CalcCRC32_WideLowerCase_W(std::u16string_view s) = 0;

  // Lane update: byte k of the buffer goes to lane laneIndex (then the next lane, cycling); each lane
  // continues the CRC-32 of its seed word. laneIndex is carried on for the next call.
  virtual Cardinal64 CalcCRC64(const void* buffer, int32_t count, const Cardinal64& seed, int32_t& laneIndex) = 0;
  // Whole sources: word i is the CRC-32 of the bytes at positions i modulo 2 (0 for a lane without bytes).
  virtual Cardinal64 CalcCRC64(const void* buffer, int32_t count) = 0;
  virtual Cardinal64 CalcCRC64(IInputStream* s) = 0;
  virtual Cardinal64 CalcCRC64(TStream* s) = 0;
  virtual Cardinal64 CalcCRC64(OpenFile f) = 0;
  virtual Cardinal64 CalcCRC64(std::string_view s) = 0;
  virtual Cardinal64 CalcCRC64(std::u16string_view s) = 0;
  virtual Cardinal64 CalcCRC64_W(std::u16string_view s) = 0;
  // 16 upper-case hexadecimal digits: word 0, then word 1.
  virtual std::string Cardinal64ToStr(const Cardinal64& value) = 0;
  virtual Cardinal64 StrToCardinal64(std::string_view s) = 0;

  virtual Cardinal128 CalcCRC128(const void* buffer, int32_t count, const Cardinal128& seed,
                                 int32_t& laneIndex) = 0;
  virtual Cardinal128 CalcCRC128(const void* buffer, int32_t count) = 0;
  virtual Cardinal128 CalcCRC128(IInputStream* s) = 0;
  virtual Cardinal128 CalcCRC128(TStream* s) = 0;
  virtual Cardinal128 CalcCRC128(OpenFile f) = 0;
  virtual Cardinal128 CalcCRC128(std::string_view s) = 0;
  virtual Cardinal128 CalcCRC128(std::u16string_view s) = 0;
  virtual Cardinal128 CalcCRC128_W(std::u16string_view s) = 0;
  // The 16 bytes in memory order, 32 lower-case hexadecimal digits.
  virtual std::string Cardinal128ToStr(const Cardinal128& value) = 0;
  virtual Cardinal128 StrToCardinal128(std::string_view s) = 0;

  // The block size for streams and files (32768 at first).
  virtual int32_t GetBufferSize() = 0;
  // Rounds up to a multiple of 16, at least 4096.
  virtual void SetBufferSize(int32_t value) = 0;

  virtual bool SameCRC32(uint32_t a, uint32_t b) = 0;
  virtual bool SameCRC64(const Cardinal64& a, const Cardinal64& b) = 0;
  virtual bool SameCRC128(const Cardinal128& a, const Cardinal128& b) = 0;
};

Ref<ICRCUtil> NewCRCUtil();

// ---- Checksum classes ---------------------------------------------------------------------------

// The three kinds of 32-bit checksum.
enum class CRC32Kind : uint8_t { Plain, Wide, WideLowerCase };

// New checksum objects over an engine. They keep no state between calls. A chunk checksum they
// make starts empty: value 0, no bytes.
Ref<ICheckSum32> NewCRC32(Ref<ICRCUtil> util, CRC32Kind kind = CRC32Kind::Plain);
Ref<ICheckSum64> NewCRC64(Ref<ICRCUtil> util);
Ref<ICheckSum128> NewCRC128(Ref<ICRCUtil> util);

// ---- Process-wide checksums ---------------------------------------------------------------------

// The shared 32-bit checksum objects over one shared engine. They live until the process ends (so a
// thread still hashing while the process exits never meets a freed object) and serve every thread
// at once without a lock.
ICheckSum32& CRC32();
ICheckSum32& CRC32Wide();
ICheckSum32& CRC32WideLowerCase();

// CRC32Wide().CalcString(s) and CRC32WideLowerCase().CalcString(s), computed by the same function
// without the objects' calls: the hash maps hash every 8-bit text key through them.
uint32_t CRC32WideText(std::string_view s);
uint32_t CRC32WideLowerCaseText(std::string_view s);

}  // namespace vx
