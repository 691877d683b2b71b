// Typed streams: the library's binary serialisation.
//
// A typed stream is a sequence of elements over a plain byte stream, each a one-byte tag (TValType)
// followed by a little-endian payload. Native log files and the messages of the hook library are
// typed streams, so the bytes are fixed exactly. Simple values (integers, characters, floats,
// currency, date-time, chunked bodies, object ends) carry their tag only while the stream is in tagged
// mode; every other element always carries it. Object records run untagged.
//
// Inside a context (BeginContext .. EndContext) repeated strings and objects become back-references:
// the writer numbers strings written in full and objects written in full, and the reader numbers them
// the same way as it meets them.
//
// The reader takes outside input: declared lengths never allocate more than the source holds (or grow
// while reading from a source of unknown size), array bounds are checked, and object and array nesting
// is capped at kMaxNestingDepth levels.
#pragma once

#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vx/GenUtil.h"
#include "vx/Interface.h"
#include "vx/Streams.h"
#include "vx/Variant.h"

namespace vx {

struct IPersistObject;

enum TValType : uint8_t {
  vtFalse = 0,
  vtTrue = 1,
  vtShort = 2,
  vtSmall = 3,
  vtLongInt = 4,
  vtInt64 = 5,
  vtByte = 6,
  vtWord = 7,
  vtLongWord = 8,
  vtChar = 9,
  vtWideChar = 10,
  vtAnsiStr = 11,
  vtAnsiStr255 = 12,
  vtSingle = 13,
  vtDouble = 14,
  vtExtended = 15,
  vtCurrency = 16,
  vtDateTime = 17,
  vtNil = 18,
  vtInterface = 19,
  vtObjectEnd = 20,
  vtNull = 21,
  vtEmpty = 22,
  vtStreamEnd = 23,
  vtObjRef8 = 24,
  vtObjRef16 = 25,
  vtObjRef32 = 26,
  vtAnsiStrRef8 = 27,
  vtAnsiStrRef16 = 28,
  vtAnsiStrRef32 = 29,
  vtVarArray = 30,
  vtVarError = 31,
  vtWideStr = 32,
  vtWideStr255 = 33,
  vtWideStrRef8 = 34,
  vtWideStrRef16 = 35,
  vtWideStrRef32 = 36,
  vtChunkedStream = 37,
  vtCustomVariant = 38,
};
// Tags from this value on are invalid.
inline constexpr int kValTypeCount = 39;

// The name of a tag in messages: "LongInt", "AnsiStr255", ...; an invalid one "[Invalid Tag #39]".
std::string ValTypeName(int tag);

// Budget of the writer's string cache within a context.
inline constexpr int64_t kStringCacheBudget = 1048576;
// How deep objects and arrays may nest inside each other on writing and on reading.
inline constexpr int kMaxNestingDepth = 128;

// The 80-bit x87 extended float, little-endian (8 bytes significand with explicit integer bit, then
// sign and 15-bit exponent), converted from and to double without relying on long double's layout.
// Reading rounds to the nearest double (ties to even); values beyond double's range become infinite
// or zero.
void DoubleToExtended(double value, uint8_t out[10]);
double ExtendedToDouble(const uint8_t in[10]);

// ---- String cache -------------------------------------------------------------------------------

// A least-recently-used map from string (8-bit or wide) to a value with a byte budget. An 8-bit and a
// wide key with the same characters are the same key. A constant key (literal text of the program,
// marked by the caller) is never charged to the budget and never evicted.
struct IStringCacheEx : virtual IInterface {
  VX_IID("{8A5FC508-7A48-4526-95EA-60CD2822E5C7}");
  virtual void Add(std::string_view s, int32_t value, bool isConstant = false) = 0;
  virtual void AddWide(std::u16string_view s, int32_t value) = 0;
  [[nodiscard]] virtual bool Find(std::string_view s, int32_t& value) = 0;
  virtual bool FindWide(std::u16string_view s, int32_t& value) = 0;
  virtual void Clear() = 0;
  virtual int64_t GetMaxBytes() = 0;
  virtual int64_t GetUsedBytes() = 0;
};

class TStringCacheEx : public TInterfacedObject, public virtual IStringCacheEx {
 public:
  explicit TStringCacheEx(int64_t maxBytes) : maxBytes_(maxBytes) {}
  ~TStringCacheEx() override;

  void Add(std::string_view s, int32_t value, bool isConstant = false) override;
  void AddWide(std::u16string_view s, int32_t value) override;
  [[nodiscard]] bool Find(std::string_view s, int32_t& value) override;
  bool FindWide(std::u16string_view s, int32_t& value) override;
  void Clear() override;
  int64_t GetMaxBytes() override { return maxBytes_; }
  int64_t GetUsedBytes() override { return usedBytes_; }
  // Evicts the least recently used entries until at most maxBytes are used.
  void Purge(int64_t maxBytes);

  // A key as the cache stores it: 8-bit text, or the UTF-8 form of a wide text that does not fit in
  // 8 bits (a wide text that fits is stored by its 8-bit form, so both kinds meet).
  struct Key {
    std::string_view Bytes;
    bool Wide = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  // The same operations for a key already in stored form; size is the entry's charge.
  void AddKey(Key key, int32_t size, int32_t value, bool isConstant);
  bool FindKey(Key key, int32_t& value);

  static int32_t EntrySize(std::string_view s) { return static_cast<int32_t>(s.size()) + 9; }
  static int32_t WideEntrySize(size_t units) { return static_cast<int32_t>(2 * units) + 6; }

 private:
  struct Entry {
    std::string Bytes;
    bool Wide;
    int32_t Value;
    int32_t Size;
    bool Constant;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<std::string_view>()(k.Bytes) ^ static_cast<size_t>(k.Wide);
    }
  };
  using List = std::list<Entry>;

  int64_t maxBytes_;
  int64_t usedBytes_ = 0;
  List recent_;     // most recent first
  List constants_;  // never evicted, never on the recency list
  std::unordered_map<Key, List::iterator, KeyHash> map_;
};

Ref<IStringCacheEx> NewStringCacheEx(int64_t maxBytes);

// ---- Typed streams ------------------------------------------------------------------------------

struct ITypedOutputStream : virtual IInterface {
  VX_IID("{469B6D46-6647-11D5-8640-005004E91334}");
  virtual Ref<IOutputStream> GetOutputStream() = 0;
  virtual void SetOutputStream(const Ref<IOutputStream>& value) = 0;
  virtual bool GetTagged() = 0;
  virtual void SetTagged(bool value) = 0;
  virtual void BeginContext() = 0;
  virtual void EndContext() = 0;
  virtual bool InContext() = 0;
  virtual void NeedContext() = 0;
  virtual void DisableStringRefs() = 0;
  virtual void EnableStringRefs() = 0;
  virtual void WriteStreamEnd() = 0;
  virtual void WriteShortInt(int8_t value) = 0;
  virtual void WriteSmallInt(int16_t value) = 0;
  virtual void WriteLongInt(int32_t value) = 0;
  virtual void WriteInt64(int64_t value) = 0;
  // Raw integers without a tag: size 1, 2, 4 or 8.
  virtual void WriteIntN(const void* buffer, int32_t size) = 0;
  virtual void WriteInt64N(int32_t size, int64_t value) = 0;
  virtual void WriteByte(uint8_t value) = 0;
  virtual void WriteWord(uint16_t value) = 0;
  virtual void WriteLongWord(uint32_t value) = 0;
  virtual void WriteChar(char value) = 0;
  virtual void WriteWideChar(char16_t value) = 0;
  virtual void WriteString(std::string_view s) = 0;
  virtual void WriteWideString(std::u16string_view s) = 0;
  // Zero-terminated text (nullptr writes the empty string).
  virtual void WritePChar(const char* text) = 0;
  virtual void WriteChars(const char* text, int32_t length) = 0;
  virtual void WriteBuffer(const void* buffer, int32_t count) = 0;
  // count bytes of the stream (0: all that remains) as one 8-bit string element.
  virtual void WriteStreamAsString(IInputStream* stream, int64_t count) = 0;
  virtual void WriteRaw(const void* buffer, int32_t count) = 0;
  virtual void WriteAnsiString(std::string_view s) = 0;
  virtual void WriteChunkedStream(IInputStream* stream) = 0;
  virtual void WriteSingle(float value) = 0;
  virtual void WriteDouble(double value) = 0;
  virtual void WriteExtended(double value) = 0;
  virtual void WriteCurrency(Currency value) = 0;
  virtual void WriteDateTime(DateTime value) = 0;
  virtual void WriteBool(bool value) = 0;
  virtual void WriteVariant(const Variant& value) = 0;
  virtual void WriteNil() = 0;
  virtual void WriteVarError(const Variant& value) = 0;
  virtual void WriteObject(IPersistObject* obj) = 0;
  // Any interface: the object must support IPersistObject (see GetPersist).
  virtual void WriteInterface(IInterface* obj) = 0;
};

struct ITypedInputStream : virtual IInterface {
  VX_IID("{469B6D45-6647-11D5-8640-005004E91334}");
  virtual Ref<IInputStream> GetInputStream() = 0;
  virtual void SetInputStream(const Ref<IInputStream>& value) = 0;
  virtual bool GetTagged() = 0;
  virtual void SetTagged(bool value) = 0;
  virtual void BeginContext() = 0;
  virtual void EndContext() = 0;
  virtual bool InContext() = 0;
  virtual void NeedContext() = 0;
  virtual void ReadStreamEnd() = 0;
  virtual int8_t ReadShortInt() = 0;
  virtual int16_t ReadSmallInt() = 0;
  virtual int32_t ReadLongInt() = 0;
  virtual int64_t ReadInt64() = 0;
  virtual void ReadIntN(void* buffer, int32_t size) = 0;
  // size 1, 2 or 4 extended with the sign (isSigned) or zeros; 8 only signed.
  virtual int64_t ReadInt64N(int32_t size, bool isSigned) = 0;
  virtual uint8_t ReadByte() = 0;
  virtual uint16_t ReadWord() = 0;
  virtual uint32_t ReadLongWord() = 0;
  virtual char ReadChar() = 0;
  virtual char16_t ReadWideChar() = 0;
  virtual AnsiString ReadAnsiString() = 0;
  // Every string form; 8-bit forms are widened.
  virtual WideString ReadWideString() = 0;
  // One 8-bit string element of exactly count bytes.
  virtual void ReadBuffer(void* buffer, int32_t count) = 0;
  virtual void ReadRaw(void* buffer, int32_t count) = 0;
  // The 8-bit string forms only.
  virtual AnsiString ReadString() = 0;
  virtual void ReadChunkedStream(IOutputStream* target) = 0;
  virtual Ref<IInputStream> OpenChunkedStream() = 0;
  virtual float ReadSingle() = 0;
  virtual double ReadDouble() = 0;
  virtual double ReadExtended() = 0;
  virtual Currency ReadCurrency() = 0;
  virtual DateTime ReadDateTime() = 0;
  virtual bool ReadBool() = 0;
  virtual Variant ReadVariant() = 0;
  // False (and an empty value) at a stream-end element.
  [[nodiscard]] virtual bool TryReadVariant(Variant& value) = 0;
  // The error code as a variant of type varError.
  virtual Variant ReadVarError() = 0;
  // Always a new object (or empty for a nil element).
  virtual Ref<IPersistObject> ReadObject() = 0;
  // Reads into existing when it is of the stored class and accepts reading in place.
  virtual Ref<IPersistObject> ReadObjectInto(IPersistObject* existing) = 0;
  // False (and an empty object) at a stream-end element.
  [[nodiscard]] virtual bool TryReadObject(IPersistObject* existing, Ref<IPersistObject>& obj) = 0;
  // A new object (or empty for a nil element) whose persist name must be one of allowedNames; any other
  // name raises EvxTypedStream before an object is made. For readers of data from other processes or
  // files, so a crafted input cannot make them build arbitrary objects.
  virtual Ref<IPersistObject> ReadObjectOf(std::span<const std::string_view> allowedNames) = 0;
  // ReadObjectInto with the allow-list of ReadObjectOf: reads into existing when it is of the stored
  // class, makes a new object of another allowed class, and refuses any other name before anything
  // is made. A back-reference yields the object it names, whatever its class.
  virtual Ref<IPersistObject> ReadObjectIntoOf(IPersistObject* existing,
                                               std::span<const std::string_view> allowedNames) = 0;
};

Ref<ITypedOutputStream> NewTypedOutputStream(const Ref<IOutputStream>& stream);
Ref<ITypedInputStream> NewTypedInputStream(const Ref<IInputStream>& stream);

// Ends a context of a typed stream when it leaves scope (also on error).
template <class S>
class ContextScope {
 public:
  explicit ContextScope(S* stream) : s_(stream) { s_->BeginContext(); }
  ~ContextScope() {
    DestructorGuard([&] { s_->EndContext(); });
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  S* s_;
};

}  // namespace vx
