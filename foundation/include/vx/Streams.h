// Byte streams: the platform stream, the library's stream interfaces, the base streams that present
// a platform stream through the interfaces, and the shared copy, skip and line-reading routines.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vx/GenUtil.h"
#include "vx/Interface.h"

namespace vx {

// ---- The platform stream ------------------------------------------------------------------------

enum class StreamKind { Other, Memory, Handle, String };
enum SeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// The bytes of an in-memory stream, which readers and writers of many small values (the typed
// streams) move inline instead of through a chain of virtual calls per value. The fields are the
// stream's own state, so every other operation of the stream sees what was moved through the
// window, and the window sees what the stream did. A stream that keeps no bytes in memory has an
// empty window (no bytes, no room), which takes nothing.
struct TStreamWindow {
  char* Data = nullptr;
  int32_t Position = 0;  // may lie below 0 or beyond Size on streams that allow it: nothing is taken there
  int32_t Size = 0;      // never below 0
  int32_t Capacity = 0;  // bytes allocated at Data; appends up to here need no growth

  // Whether the next count bytes are there (a position below 0 reads as one far past the end).
  bool Holds(size_t count) const {
    const uint64_t size = static_cast<uint32_t>(Size);
    return count <= size && static_cast<uint32_t>(Position) <= size - count;
  }
  // The next bytes, when Holds says they are there; Skip moves the position past them.
  const char* Next() const { return Data + Position; }
  void Skip(size_t count) { Position += static_cast<int32_t>(count); }
  // The next count bytes, taken (the position moves past them), or null when fewer are there.
  const char* TryTake(size_t count) {
    if (!Holds(count)) return nullptr;
    const char* p = Next();
    Skip(count);
    return p;
  }
  // The next count bytes copied into buffer and taken, or false when fewer are there.
  bool TryRead(void* buffer, size_t count) {
    if (count == 0) return Holds(0);  // nothing to copy (and TryTake gives null for it when Data is null)
    const char* p = TryTake(count);
    if (p) std::memcpy(buffer, p, count);
    return p != nullptr;
  }
  // Room for count bytes appended at the end (the size and position move past them), or null when
  // the position is not at the end or the room is short. A write anywhere else follows the stream's
  // own rules (which differ between streams), through its Write.
  char* TryAppendRoom(size_t count) {
    if (Position != Size || static_cast<size_t>(Capacity - Size) < count) return nullptr;
    char* p = Data + Size;
    Size += static_cast<int32_t>(count);
    Position = Size;
    return p;
  }
};

// The byte-stream object that the base streams wrap and the adapters present. Read returns the bytes
// read (0 at the end), Write the bytes written. ReadBuffer and WriteBuffer must move exactly Count
// bytes or raise EReadError "Stream read error" / EWriteError "Stream write error".
class TStream {
 public:
  virtual ~TStream() = default;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  // Default size: seeks to the end and back.
  virtual int64_t GetSize();
  // Default: raises EStreamError.
  virtual void SetSize(int64_t newSize);
  virtual StreamKind Kind() const { return StreamKind::Other; }

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);

  // Empty unless the stream keeps its bytes in memory; such a stream keeps its state in the window
  // and moves every byte of Read and Write through it.
  TStreamWindow& Window() { return window_; }

 protected:
  TStreamWindow window_;
};

// The platform string stream: an 8-bit string with a position. Reads stop at the end of the string.
// A write cuts the string to position + count bytes and puts the bytes at the position, so writing
// inside the data drops everything after the written bytes. Seek from the end counts backwards
// (length minus offset) and every seek clamps to 0..length. Offsets and sizes outside the signed
// 32-bit range raise ERangeError "Range check error".
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string_view data = {});
  ~TStringStream() override;
  TStringStream(const TStringStream&) = delete;
  TStringStream& operator=(const TStringStream&) = delete;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return window_.Size; }
  void SetSize(int64_t newSize) override;
  StreamKind Kind() const override { return StreamKind::String; }
  // The data, valid until the stream next changes.
  std::string_view DataString() const { return {window_.Data, static_cast<size_t>(window_.Size)}; }

 private:
  // Makes the block hold at least size bytes. The block keeps room after the data, so appends need
  // neither a reallocation per write nor a fill of the new bytes; bytes beyond the data are undefined.
  void Reserve(int64_t size);
};

// ---- Interfaces ---------------------------------------------------------------------------------

struct IInputStream;
struct IOutputStream;
using IInputStreamArray = std::vector<Ref<IInputStream>>;
using IOutputStreamArray = std::vector<Ref<IOutputStream>>;

// A set of byte values (bit n for byte n).
using ByteSet = std::bitset<256>;
ByteSet MakeByteSet(std::string_view bytes);

// Where a stream keeps the window of its in-memory bytes; what it points to is null while the
// stream is closed (the stream's own operations then raise its closed-stream errors).
using StreamWindowSlot = TStreamWindow* const*;

struct IInputStream : virtual IInterface {
  VX_IID("{469B6D40-6647-11D5-8640-005004E91334}");
  // The slot of the window through which the stream's next bytes can be read, or null when the
  // stream has none. Bytes taken through the window are read from the stream.
  virtual StreamWindowSlot ReadWindow() { return nullptr; }
  // One read of the source (fewer bytes may come while more follow), or with readAll repeated reads
  // until count bytes came or a read returned 0. 0: end of data, closed stream or count 0.
  virtual int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) = 0;
  // Exactly count bytes or EReadError "Stream read error".
  virtual void ReadChecked(void* buffer, int32_t count) = 0;
  virtual int64_t Skip(int64_t count) = 0;
  virtual std::string ReadString(int32_t count) = 0;
  virtual bool IsClosed() = 0;
  virtual void Close() = 0;
  virtual void CloseLayer() = 0;
  virtual bool DataAvailable() = 0;
  virtual IInputStreamArray GetWrappedInputStreams() = 0;
};

struct IOutputStream : virtual IInterface {
  VX_IID("{469B6D41-6647-11D5-8640-005004E91334}");
  // The slot of the window through which bytes can be appended to the stream, or null when the
  // stream has none. Bytes appended through the window are written to the stream.
  virtual StreamWindowSlot WriteWindow() { return nullptr; }
  virtual void WriteChecked(const void* buffer, int32_t count) = 0;
  virtual void Flush() = 0;
  virtual void FlushLayer() = 0;
  virtual int64_t CopyFrom(IInputStream* source, int64_t count) = 0;
  virtual void WriteString(std::string_view s) = 0;
  virtual bool IsClosed() = 0;
  virtual void Close() = 0;
  virtual void CloseLayer() = 0;
  virtual IOutputStreamArray GetWrappedOutputStreams() = 0;
};

struct IFixedInputStream : virtual IInputStream {
  VX_IID("{8B8647B0-C3EF-4380-8732-16DCBC39FD8D}");
  virtual int64_t GetSize() = 0;
  virtual int64_t GetPosition() = 0;
};

struct IRandomInputStream : virtual IFixedInputStream {
  VX_IID("{469B6D42-6647-11D5-8640-005004E91334}");
  virtual void SetPosition(int64_t value) = 0;
  virtual int64_t Seek(int64_t offset, int origin) = 0;
};

// Input and output over one random-access store. The operations that both sides have (IsClosed,
// Close, CloseLayer) are one operation of the object.
struct IRandomStream : virtual IRandomInputStream, virtual IOutputStream {
  VX_IID("{469B6D43-6647-11D5-8640-005004E91334}");
  virtual Ref<IRandomInputStream> AsRandomInputStream() = 0;
  virtual Ref<IOutputStream> AsOutputStream() = 0;
  bool IsClosed() override = 0;
  void Close() override = 0;
  void CloseLayer() override = 0;
  virtual void SetSize(int64_t value) = 0;
  virtual void Clear() = 0;
};

struct IBufInStream : virtual IInputStream {
  VX_IID("{090EC0E1-6897-11D5-ABA5-00A0CCE1F096}");
  virtual int64_t GetAvailable() = 0;
  virtual bool Eof() = 0;
  // The next byte without consuming it; false at the end of data.
  virtual bool Peek(uint8_t& ch) = 0;
  // Reads up to and including the first delimiter byte (or to the end of data).
  virtual std::string ReadUntil(const ByteSet& delimiters) = 0;
  // One line without its end (LF, CR or CR LF); empty at the end of data.
  virtual std::string ReadLine() = 0;
};

// ---- Base streams -------------------------------------------------------------------------------

// Shared state of the base streams: the platform stream (null once closed) and its ownership.
class TPlatformStreamHolder {
 protected:
  TPlatformStreamHolder(TStream* stream, bool ownsStream)
      : stream_(stream), window_(stream ? &stream->Window() : nullptr), ownsStream_(ownsStream) {}
  ~TPlatformStreamHolder();
  TPlatformStreamHolder(const TPlatformStreamHolder&) = delete;
  TPlatformStreamHolder& operator=(const TPlatformStreamHolder&) = delete;

  // The open platform stream, or the closed-stream error.
  TStream& Open() const;
  int32_t DoReadBytes(void* buffer, int32_t count, bool readAll);
  void DoReadChecked(void* buffer, int32_t count);
  int64_t DoSkip(int64_t count);
  std::string DoReadString(int32_t count, const char* where);
  void DoCloseLayer();
  bool DoDataAvailable() const;
  void DoWriteChecked(const void* buffer, int32_t count, const char* where);
  int64_t DoCopyFrom(IInputStream* source, int64_t count);

 public:
  TStream* PlatformStream() const { return stream_; }
  bool OwnsStream() const { return ownsStream_; }

 protected:
  TStream* stream_;
  TStreamWindow* window_;  // the platform stream's window; null once closed
  bool ownsStream_;
};

class TInputStream : public TInterfacedObject, public virtual IInputStream, protected TPlatformStreamHolder {
 public:
  TInputStream(TStream* inStream, bool ownsStream);
  StreamWindowSlot ReadWindow() override { return &window_; }
  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override;
  void ReadChecked(void* buffer, int32_t count) override;
  int64_t Skip(int64_t count) override;
  std::string ReadString(int32_t count) override;
  bool IsClosed() override { return stream_ == nullptr; }
  void Close() override { CloseLayer(); }
  void CloseLayer() override { DoCloseLayer(); }
  bool DataAvailable() override { return DoDataAvailable(); }
  IInputStreamArray GetWrappedInputStreams() override { return {}; }
};

class TOutputStream : public TInterfacedObject, public virtual IOutputStream, protected TPlatformStreamHolder {
 public:
  TOutputStream(TStream* outStream, bool ownsStream);
  StreamWindowSlot WriteWindow() override { return &window_; }
  void WriteChecked(const void* buffer, int32_t count) override;
  void Flush() override {}
  void FlushLayer() override {}
  int64_t CopyFrom(IInputStream* source, int64_t count) override;
  void WriteString(std::string_view s) override;
  bool IsClosed() override { return stream_ == nullptr; }
  void Close() override { CloseLayer(); }
  void CloseLayer() override { DoCloseLayer(); }
  IOutputStreamArray GetWrappedOutputStreams() override { return {}; }
};

class TRandomStream : public TInterfacedObject, public virtual IRandomStream, protected TPlatformStreamHolder {
 public:
  TRandomStream(TStream* stream, bool ownsStream);
  Ref<IRandomInputStream> AsRandomInputStream() override { return Ref<IRandomInputStream>(this); }
  Ref<IOutputStream> AsOutputStream() override { return Ref<IOutputStream>(this); }
  StreamWindowSlot ReadWindow() override { return &window_; }
  StreamWindowSlot WriteWindow() override { return &window_; }
  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override;
  void ReadChecked(void* buffer, int32_t count) override;
  int64_t Skip(int64_t count) override;
  std::string ReadString(int32_t count) override;
  bool IsClosed() override { return stream_ == nullptr; }
  void Close() override { CloseLayer(); }
  void CloseLayer() override { DoCloseLayer(); }
  bool DataAvailable() override { return DoDataAvailable(); }
  IInputStreamArray GetWrappedInputStreams() override { return {}; }
  void WriteChecked(const void* buffer, int32_t count) override;
  void WriteString(std::string_view s) override;
  void Flush() override {}
  void FlushLayer() override {}
  int64_t CopyFrom(IInputStream* source, int64_t count) override;
  int64_t GetPosition() override;
  void SetPosition(int64_t value) override { Seek(value, soBeginning); }
  int64_t GetSize() override;
  int64_t Seek(int64_t offset, int origin) override;
  void SetSize(int64_t value) override;
  void Clear() override;
  IOutputStreamArray GetWrappedOutputStreams() override { return {}; }
};

// A new TOutputStream over the platform stream.
Ref<IOutputStream> NewOutputStream(TStream* stream, bool ownsStream);

// ---- Shared routines ----------------------------------------------------------------------------

inline constexpr int32_t kCopyStepSize = 8192;

// Copy in steps of 8192 bytes. With count > 0 exactly count bytes (a short source raises
// EReadError after whole steps); with count <= 0 until the source ends. Returns the bytes copied.
int64_t CopyStream(IInputStream* source, TStream* dest, int64_t count = 0);
int64_t CopyStream(IInputStream* source, IOutputStream* dest, int64_t count = 0);
int64_t CopyStream(TStream* source, IOutputStream* dest, int64_t count = 0);
template <class S, class D>
int64_t CopyStream(const Ref<S>& source, const Ref<D>& dest, int64_t count = 0) {
  return CopyStream(static_cast<IInputStream*>(source.get()), static_cast<IOutputStream*>(dest.get()), count);
}

// Skips count bytes: by seeking on memory, handle and string streams (memory and handle streams may
// pass the end and still report count), else by reading. Negative count: EvxValidation.
int64_t StreamSkip(TStream* stream, int64_t count);
int64_t StreamSkip(IInputStream* stream, int64_t count);

// Exactly count bytes of the source as a string, or EReadError "Stream read error". The bytes are
// read at once when the source is known to hold them (fixed: the source's IFixedInputStream, or
// null), else in growing steps, so a declared length larger than the data (outside input) raises the
// read error without a matching allocation.
std::string StreamReadExactly(IInputStream& in, IFixedInputStream* fixed, uint64_t count);

// Reads byte by byte up to and including the first delimiter (or to the end of data).
std::string StreamReadUntil(IInputStream* stream, const ByteSet& delimiters);
// The same on a stream that can seek: reads in blocks and seeks back over the bytes after the
// delimiter, so the stream ends where StreamReadUntil leaves it.
std::string RandomReadUntil(IRandomInputStream* stream, const ByteSet& delimiters);
// One line without its end; the empty string for an empty line and at the end of data.
std::string ReadLineBuf(IBufInStream* stream);
std::string ReadLineRandom(IRandomInputStream* stream);

[[noreturn]] void RaiseStreamClosed();
[[noreturn]] void RaiseCannotClose();

}  // namespace vx
