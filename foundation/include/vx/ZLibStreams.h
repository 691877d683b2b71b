// Inflating compressed bodies: a read-only stream of the inflated bytes of a seekable source, and the
// routines that turn a "deflate" (zlib-wrapped or raw) or "gzip" body into its plain bytes.
//
// The input is outside data: the inflated size is capped (SetMaxInflatedSize), gzip headers are parsed
// with every length checked against the data, and a failed decode never changes the source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <zlib.h>

#include "vx/Exceptions.h"
#include "vx/Streams.h"

namespace vx {

VX_DECLARE_EXCEPTION(EZLibError, Exception);
VX_DECLARE_EXCEPTION(ECompressionError, EZLibError);
VX_DECLARE_EXCEPTION(EDecompressionError, EZLibError);

// Return code when it is 0 or more. A negative code raises ECompressionError
// "QVZLibStreams.CCheck Error <code>" (CCheck) or EDecompressionError "QVZLibStreams.DCheck Error <code>"
// (DCheck).
int CCheck(int code);
int DCheck(int code);

// The input buffer of the inflate streams.
inline constexpr int32_t kZLibBufferSize = 65536;

// The most bytes one inflate stream produces; one byte more raises ECompressionError. It is read
// when a stream is created. Default 256 MiB; a value of 0 or less raises EvxValidation.
inline constexpr int64_t kDefaultMaxInflatedSize = int64_t{256} << 20;
void SetMaxInflatedSize(int64_t bytes);
int64_t GetMaxInflatedSize();

// ---- Inflate streams ----------------------------------------------------------------------------

// The shared state of the inflate streams: the source (a seekable stream, not owned), the source
// position of the last read, the zlib record and the input buffer.
class TCustomZlibStream : public TStream {
 public:
  using ProgressEvent = std::function<void(TCustomZlibStream& sender)>;
  // Called after each block read from the source.
  void SetOnProgress(ProgressEvent e) { onProgress_ = std::move(e); }
  TStream* Source() const { return source_; }

 protected:
  explicit TCustomZlibStream(TStream* source);
  ~TCustomZlibStream() override;
  TCustomZlibStream(const TCustomZlibStream&) = delete;
  TCustomZlibStream& operator=(const TCustomZlibStream&) = delete;

  // Moves the source back to just after the compressed data consumed and ends the inflater. Runs
  // once; the destructor calls it, and a derived class that frees the source calls it first.
  void Finish() noexcept;

  TStream* source_;
  int64_t sourceStart_;  // where the compressed data begins
  int64_t sourcePos_;    // the source position after the last read
  z_stream zs_{};
  std::vector<uint8_t> buffer_;
  ProgressEvent onProgress_;
  bool inflaterOpen_ = false;
};

// A read-only stream of the inflated bytes of Source from its position at creation. Accepts
// zlib-wrapped deflate data and raw deflate data (no zlib header, as some servers send for the
// deflate coding): the data counts as raw when its first two bytes are no usable zlib header.
// The position is the count of bytes produced. Reading stops at the end of the compressed data
// (bytes after it are left in the source) or where the source ends (a partial result, no error).
// Corrupt data raises ECompressionError; producing more than GetMaxInflatedSize() bytes too.
//
// Seeking only goes forward: Seek(0, soBeginning) starts again from the beginning of the compressed
// data; a seek by 0 or more from the current position, or to an absolute position beyond it, reads
// and discards the bytes between. Other seeks (backwards, from the end, absolute to the current
// position other than 0) and every write raise EDecompressionError "Invalid stream operation".
class TDecompressionStream : public TCustomZlibStream {
 public:
  explicit TDecompressionStream(TStream* source);
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

 protected:
  enum class DataFormat { ZLibOrRaw, Raw };
  TDecompressionStream(TStream* source, DataFormat format);

 private:
  bool FillInput();
  void ChooseFormat();
  void Restart();
  int64_t Discard(int64_t count);

  DataFormat format_;
  bool formatChosen_ = false;
  bool ended_ = false;
  int64_t maxOutput_;
};

// An inflate stream that may own its source; destroying it then frees the source (an error there
// goes to the destructor-error hook). A nil Source raises EvxValidation
// "QVZLibStreams.TDecompressionStreamEx.Create: parameter "Source" is nil".
class TDecompressionStreamEx : public TDecompressionStream {
 public:
  TDecompressionStreamEx(TStream* source, bool ownsSource);
  ~TDecompressionStreamEx() override;
  bool OwnsSource() const { return ownsSource_; }

 private:
  bool ownsSource_;
};

// ---- Routines -----------------------------------------------------------------------------------

// Inflates Source from its position to the end of the compressed data and writes the result at
// Dest's position. Nil streams, or one stream for both, raise EvxValidation.
void DecompressStream(TStream* source, TStream* dest);
// In place: inflates the whole of Stream; on success Stream holds only the plain bytes and stands
// at position 0. On failure its content is unchanged.
void DecompressStream(TStream* stream);

// A gzip member at Source's position: the header is parsed and skipped (a header cut short raises
// EReadError "Stream read error"), the deflate data after it inflated to Dest's position. The source
// is only read, never changed.
void DecompressGZipStreamTo(TStream* source, TStream* dest);
// In place for a gzip body, from position 0; as the in-place DecompressStream.
void DecompressGZipStream(TStream* stream);

}  // namespace vx
