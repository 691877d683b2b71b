// In-memory streams: the growable memory buffer (the platform memory stream), the memory stream over
// it, the string stream and the raw memory stream over a block the caller owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vx/Persist.h"
#include "vx/Streams.h"

namespace vx {

// ---- Interfaces ---------------------------------------------------------------------------------

struct IMemoryStream : virtual IRandomStream {
  VX_IID("{469B6D4B-6647-11D5-8640-005004E91334}");
  virtual Ref<IBufInStream> AsBufInStream() = 0;
  // The address of the data; it moves when the buffer grows.
  virtual void* GetMemory() = 0;
  virtual void* GetData() = 0;
  // The whole content from byte 0, whatever the position; the position is kept.
  virtual std::string AsString() = 0;
  virtual int64_t GetCapacity() = 0;
  virtual void SetCapacity(int64_t value) = 0;
  // One write of the whole content; the position is kept.
  virtual void SaveToStream(IOutputStream* stream) = 0;
  virtual void SaveToFile(const std::string& fileName) = 0;
  virtual void LoadFromStream(IInputStream* stream) = 0;
  virtual void LoadFromFile(const std::string& fileName) = 0;
  virtual bool Eof() = 0;
  virtual std::string ReadUntil(const ByteSet& delimiters) = 0;
  virtual std::string ReadLine() = 0;
};

struct IStrStream : virtual IRandomStream {
  VX_IID("{56CBD634-8273-4775-8265-3910583D4790}");
  // The whole backing string, whatever the position.
  virtual std::string GetDataString() = 0;
  virtual Ref<IBufInStream> AsBufInStream() = 0;
};

// ---- The memory buffer --------------------------------------------------------------------------

// A growable block with a 32-bit size and position. The position may lie below 0 or beyond the
// size: reads there return 0 bytes, a write at a negative position writes nothing, a write beyond
// the end extends the data (the gap reads as zeros). Offsets and sizes outside the signed 32-bit
// range raise ERangeError "Range check error".
//
// Capacity rule for a request of R bytes: above 128 the capacity never shrinks, and grows from at
// least 128 by ReallocPercent percent of itself until it holds R; 1..128 gives exactly 128; 0 frees
// the block. HeapType 0 (and 1, which has no separate heap here) use the ordinary allocator.
class TTinyMemoryStream : public TStream {
 public:
  explicit TTinyMemoryStream(uint8_t heapType = 0, int32_t reallocPercent = 50);
  ~TTinyMemoryStream() override;
  TTinyMemoryStream(const TTinyMemoryStream&) = delete;
  TTinyMemoryStream& operator=(const TTinyMemoryStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // 0: offset; 1: position + offset; 2: size + offset; not clamped. Other origins keep the position.
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return window_.Size; }
  // Drops bytes beyond the new size (a position beyond it moves to the end); new bytes are zeros.
  void SetSize(int64_t newSize) override;
  StreamKind Kind() const override { return StreamKind::Memory; }

  void* Memory() const { return window_.Data; }
  int32_t Size() const { return window_.Size; }
  int32_t Position() const { return window_.Position; }
  int32_t Capacity() const { return window_.Capacity; }
  // Never below the current size.
  void SetCapacity(int64_t value);
  // Releases all memory: capacity, size and position 0.
  void Clear();
  // Exchanges the data (block, size, position, capacity) with other, without copying; the heap type
  // and growth of each stay.
  void SwapData(TTinyMemoryStream& other) noexcept;
  uint8_t HeapType() const { return heapType_; }
  int32_t ReallocPercent() const { return reallocPercent_; }

 private:
  void Realloc(int64_t requested);
  // The block, size, position and capacity are the window's fields.
  uint8_t heapType_;
  int32_t reallocPercent_;
};

// A ReallocPercent of 0 or less raises EvxValidation.
std::unique_ptr<TTinyMemoryStream> NewTinyMemoryStream(uint8_t heapType, int32_t reallocPercent);

// ---- Memory stream ------------------------------------------------------------------------------

// The system's standard in-memory buffer: a random stream over a memory buffer it owns (heap type 0,
// growth 50 percent). Skip moves the position by the count, past the end too. Closing frees the
// buffer; after it every operation that needs the data raises the closed-stream error.
//
// It persists as "vx.MemStream": its record is the chunk-framed body of the whole content.
class TMemStream : public TRandomStream,
                   public virtual IMemoryStream,
                   public virtual IBufInStream,
                   public virtual IPersistObject {
 public:
  TMemStream();
  int64_t GetID() override { return id_; }
  void WriteObject(ITypedOutputStream& stream) override;
  // The content becomes the stored bytes; the position goes to 0.
  void ReadObject(ITypedInputStream& stream) override;
  std::string_view GetPersistName() override { return "vx.MemStream"; }

  Ref<IBufInStream> AsBufInStream() override { return Ref<IBufInStream>(this); }
  void* GetMemory() override { return Buffer().Memory(); }
  void* GetData() override { return Buffer().Memory(); }
  std::string AsString() override;
  int64_t GetCapacity() override { return Buffer().Capacity(); }
  void SetCapacity(int64_t value) override { Buffer().SetCapacity(value); }
  void SaveToStream(IOutputStream* stream) override;
  void SaveToFile(const std::string& fileName) override;
  // Copies what the source still delivers to the current position (overwriting, extending).
  void LoadFromStream(IInputStream* stream) override;
  // The content becomes the file's bytes; the position is kept unless beyond the new size.
  void LoadFromFile(const std::string& fileName) override;

  int64_t GetAvailable() override;
  bool Eof() override;
  bool Peek(uint8_t& ch) override;
  std::string ReadUntil(const ByteSet& delimiters) override;
  std::string ReadLine() override;

 protected:
  TTinyMemoryStream& Buffer() const { return static_cast<TTinyMemoryStream&>(Open()); }

 private:
  int64_t id_;
};

Ref<IMemoryStream> NewMemStream();

// ---- String stream ------------------------------------------------------------------------------

// A random stream over an 8-bit string it owns, with the rules of the platform string stream
// (TStringStream): writes cut the string after the written bytes, Seek from the end counts
// backwards, every seek clamps to the string.
class TStrStream : public TRandomStream, public virtual IStrStream, public virtual IBufInStream {
 public:
  explicit TStrStream(std::string data = {});
  std::string GetDataString() override { return std::string(Str().DataString()); }
  Ref<IBufInStream> AsBufInStream() override { return Ref<IBufInStream>(this); }
  int64_t GetAvailable() override;
  bool Eof() override;
  bool Peek(uint8_t& ch) override;
  std::string ReadUntil(const ByteSet& delimiters) override;
  std::string ReadLine() override;

 private:
  TStringStream& Str() const { return static_cast<TStringStream&>(Open()); }
};

Ref<IStrStream> NewStrStream(std::string data = {});

// ---- Raw memory stream --------------------------------------------------------------------------

// A fixed-size read/write view of a block the caller owns and keeps alive; it never allocates,
// frees or resizes the block. The position stays within 0..size. Writes past the block raise
// EWriteError "Stream write error" and write nothing. Closing only marks the stream closed: reads
// then return 0 and writes and seeks raise "Stream write error".
//
// It persists as a memory stream ("vx.MemStream"), so what was written comes back as a new TMemStream.
class TRawMemoryStream : public TInterfacedObject,
                         public virtual IMemoryStream,
                         public virtual IBufInStream,
                         public virtual IPersistObject,
                         public virtual IPersistInPlace {
 public:
  TRawMemoryStream(void* memory, int32_t size);
  int64_t GetID() override { return id_; }
  // Stored raw streams come back as new memory streams, never into a raw one.
  bool CanReadInPlace() override { return false; }
  void WriteObject(ITypedOutputStream& stream) override;
  // Raises EvxValidation: the typed-stream reader never reads into a raw memory stream.
  void ReadObject(ITypedInputStream& stream) override;
  std::string_view GetPersistName() override { return "vx.MemStream"; }

  Ref<IRandomInputStream> AsRandomInputStream() override { return Ref<IRandomInputStream>(this); }
  Ref<IOutputStream> AsOutputStream() override { return Ref<IOutputStream>(this); }
  Ref<IBufInStream> AsBufInStream() override { return Ref<IBufInStream>(this); }

  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override;
  void ReadChecked(void* buffer, int32_t count) override;
  int64_t Skip(int64_t count) override;
  std::string ReadString(int32_t count) override;
  bool IsClosed() override { return !window_; }
  void Close() override { window_ = nullptr; }
  void CloseLayer() override { window_ = nullptr; }
  bool DataAvailable() override { return true; }
  IInputStreamArray GetWrappedInputStreams() override { return {}; }
  StreamWindowSlot ReadWindow() override { return &window_; }
  StreamWindowSlot WriteWindow() override { return &window_; }
  void WriteChecked(const void* buffer, int32_t count) override;
  void WriteString(std::string_view s) override;
  void Flush() override {}
  void FlushLayer() override {}
  int64_t CopyFrom(IInputStream* source, int64_t count) override;
  IOutputStreamArray GetWrappedOutputStreams() override { return {}; }
  int64_t GetPosition() override { return state_.Position; }
  void SetPosition(int64_t value) override { Seek(value, soBeginning); }
  int64_t GetSize() override { return state_.Size; }
  // 0: offset; 1: position + offset; 2: size MINUS offset; other origins keep the position; then
  // clamped to 0..size.
  int64_t Seek(int64_t offset, int origin) override;
  void SetSize(int64_t value) override;
  void Clear() override;

  void* GetMemory() override { return state_.Data; }
  void* GetData() override { return state_.Data; }
  std::string AsString() override;
  int64_t GetCapacity() override { return state_.Size; }
  void SetCapacity(int64_t value) override;
  void SaveToStream(IOutputStream* stream) override;
  void SaveToFile(const std::string& fileName) override;
  // Fills the whole block from the source, which must hold exactly the block's size.
  void LoadFromStream(IInputStream* stream) override;
  void LoadFromFile(const std::string& fileName) override;

  int64_t GetAvailable() override { return state_.Size - state_.Position; }
  bool Eof() override { return state_.Position == state_.Size; }
  bool Peek(uint8_t& ch) override;
  std::string ReadUntil(const ByteSet& delimiters) override;
  std::string ReadLine() override;

 private:
  int64_t id_;
  // The block, its size (also the capacity: nothing is appended) and the position.
  TStreamWindow state_;
  TStreamWindow* window_ = &state_;  // null once closed
};

Ref<IMemoryStream> NewRawMemoryStream(void* memory, int32_t size);

}  // namespace vx
