// Filter (decorating) streams and the buffered input stream.
//
// A filter wraps one stream and changes what passes through it. Close closes the whole stack from
// the top (each layer's CloseLayer, then the layer beneath's Close); CloseLayer closes this layer
// only and leaves the streams beneath open. When the last reference to a filter whose layer is still
// open goes, its CloseLayer runs first (a subclass that finishes its data there finishes then too);
// the wrapped stream is released, not closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vx/Streams.h"

namespace vx {

class TFilterInStream : public TInterfacedObject, public virtual IInputStream {
 public:
  explicit TFilterInStream(Ref<IInputStream> wrappedStream);

  // Closed: 0; else the wrapped stream's ReadBytes.
  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override;
  // This filter's ReadBytes with readAll; too few bytes raise EReadError "Stream read error".
  void ReadChecked(void* buffer, int32_t count) override;
  // Reads and discards through this filter.
  int64_t Skip(int64_t count) override;
  // A negative count counts as 0.
  std::string ReadString(int32_t count) override;
  bool IsClosed() override { return closed_; }
  void Close() override;
  void CloseLayer() override { closed_ = true; }
  bool DataAvailable() override;
  IInputStreamArray GetWrappedInputStreams() override { return {wrapped_}; }
  virtual Ref<IInputStream> GetWrappedStream() { return wrapped_; }

 protected:
  void BeforeDestruction() override;
  IInputStream& Wrapped() const { return *wrapped_; }

 private:
  Ref<IInputStream> wrapped_;
  bool closed_ = false;
};

class TFilterOutStream : public TInterfacedObject, public virtual IOutputStream {
 public:
  explicit TFilterOutStream(Ref<IOutputStream> wrappedStream);

  // Closed: Exception "Attempt to write to a closed stream"; else the wrapped stream's WriteChecked.
  void WriteChecked(const void* buffer, int32_t count) override;
  // Closed: nothing; else this layer's FlushLayer, then the wrapped stream's Flush.
  void Flush() override;
  void FlushLayer() override {}
  // Copies through this filter's own WriteChecked.
  int64_t CopyFrom(IInputStream* source, int64_t count) override;
  void WriteString(std::string_view s) override;
  bool IsClosed() override { return closed_; }
  void Close() override;
  // Nothing is flushed and the wrapped stream is not touched.
  void CloseLayer() override { closed_ = true; }
  IOutputStreamArray GetWrappedOutputStreams() override { return {wrapped_}; }
  virtual Ref<IOutputStream> GetWrappedStream() { return wrapped_; }

 protected:
  void BeforeDestruction() override;
  IOutputStream& Wrapped() const { return *wrapped_; }

 private:
  Ref<IOutputStream> wrapped_;
  bool closed_ = false;
};

// The read-ahead buffer: Count bytes held from index Offset (Offset is 0 whenever nothing is held).
class TInStreamBuf {
 public:
  explicit TInStreamBuf(int32_t bufSize);
  int32_t BufSize() const { return bufSize_; }
  int32_t Count() const { return count_; }
  int32_t Offset() const { return offset_; }
  const uint8_t* Held() const { return buffer_.get() + offset_; }
  uint8_t* Data() { return buffer_.get(); }
  // Hands n held bytes out (n <= Count) and consumes them.
  void Take(void* dest, int32_t n);
  // Inline: the line reader calls it once or twice per line.
  void Consume(int32_t n) {
    offset_ += n;
    count_ -= n;
    if (count_ == 0) offset_ = 0;
  }
  void Drop() { count_ = offset_ = 0; }
  // After a refill into Data(): n bytes are held from index 0.
  void SetHeld(int32_t n) {
    offset_ = 0;
    count_ = n;
  }

 private:
  int32_t bufSize_;
  int32_t count_ = 0;
  int32_t offset_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
};

// Buffered input over any input stream: look-ahead (Peek, Eof, GetAvailable) and line reading. One
// source read fills the buffer; requests of the buffer size or more bypass it. Reads and skips go
// through the buffer and do not test Closed; once the layer is closed the buffer is empty and reads
// are served by the wrapped stream directly.
class TBufInStream : public TFilterInStream, public virtual IBufInStream {
 public:
  TBufInStream(Ref<IInputStream> stream, int32_t bufSize);

  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override;
  // A count of 0 or less skips nothing.
  int64_t Skip(int64_t count) override;
  void CloseLayer() override;
  bool DataAvailable() override;

  // Bytes held in the buffer, refilled once when none are.
  int64_t GetAvailable() override;
  bool Eof() override { return Fill() == 0; }
  bool Peek(uint8_t& ch) override;
  // Both scan the buffer rather than reading byte by byte; the source sees the same reads.
  std::string ReadUntil(const ByteSet& delimiters) override;
  // A line ends at LF, CR or CR LF (see ReadLineBuf).
  std::string ReadLine() override;
  // The same line into `line`, reusing its storage; false, with `line` empty, at the end of data
  // (where Eof would be true). A loop over this makes one call and no allocation per line, where
  // Eof + ReadLine make two virtual calls and a new string per line.
  [[nodiscard]] bool TryReadLine(std::string& line);

 private:
  // Bytes held in the buffer, refilled once when none are (GetAvailable without the virtual call;
  // inline because the line reader asks once or twice per line).
  int32_t Fill() { return buf_.Count() > 0 ? buf_.Count() : Refill(); }
  int32_t Refill();

  TInStreamBuf buf_;
};

// A new buffered stream. A buffer size of 0 or less raises EvxValidation.
Ref<IBufInStream> NewBufInStream(Ref<IInputStream> stream, int32_t bufSize);
// The stream itself when it already answers IBufInStream, else a new buffered stream.
Ref<IBufInStream> GetBufInStream(Ref<IInputStream> stream, int32_t bufSize);

}  // namespace vx
