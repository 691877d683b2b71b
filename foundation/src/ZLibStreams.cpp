#include "vx/ZLibStreams.h"

#include "vx/ExceptionStreams.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <typeinfo>

#include "vx/GenUtil.h"
#include "vx/MemStreams.h"

namespace vx {

VX_DEFINE_EXCEPTION(EZLibError, Exception)
VX_DEFINE_EXCEPTION(ECompressionError, EZLibError)
VX_DEFINE_EXCEPTION(EDecompressionError, EZLibError)

namespace {

std::atomic<int64_t> maxInflatedSize{kDefaultMaxInflatedSize};

constexpr int32_t kDiscardStep = 4096;

[[noreturn]] void RaiseInvalidOperation() { throw EDecompressionError("Invalid stream operation"); }

// Two bytes that zlib accepts as the header of deflate data without a preset dictionary.
bool IsUsableZLibHeader(uint8_t cmf, uint8_t flg) {
  constexpr uint8_t kPresetDictionary = 0x20;
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0 &&
         (flg & kPresetDictionary) == 0;
}

TStream* CheckedSource(TStream* source, const char* where) {
  ValidateNotNil(source, where, "Source");
  return source;
}

}  // namespace

int CCheck(int code) {
  if (code < 0) throw ECompressionError(Format("QVZLibStreams.CCheck Error %d", code));
  return code;
}

int DCheck(int code) {
  if (code < 0) throw EDecompressionError(Format("QVZLibStreams.DCheck Error %d", code));
  return code;
}

void SetMaxInflatedSize(int64_t bytes) {
  if (bytes <= 0) Validate(false, fault::MustBePositive("QVZLibStreams.SetMaxInflatedSize", "Bytes"));
  maxInflatedSize.store(bytes, std::memory_order_relaxed);
}

int64_t GetMaxInflatedSize() { return maxInflatedSize.load(std::memory_order_relaxed); }

// ---- Inflate streams ----------------------------------------------------------------------------

TCustomZlibStream::TCustomZlibStream(TStream* source)
    : source_(source), sourceStart_(source->GetPosition()), sourcePos_(sourceStart_), buffer_(kZLibBufferSize) {
  zs_.next_in = buffer_.data();
  zs_.avail_in = 0;
}

TCustomZlibStream::~TCustomZlibStream() { Finish(); }

void TCustomZlibStream::Finish() noexcept {
  if (!inflaterOpen_) return;
  inflaterOpen_ = false;
  if (zs_.avail_in > 0) DestructorGuard([&] { source_->Seek(sourcePos_ - zs_.avail_in, soBeginning); });
  inflateEnd(&zs_);
}

TDecompressionStream::TDecompressionStream(TStream* source)
    : TDecompressionStream(CheckedSource(source, "QVZLibStreams.TDecompressionStream.Create"), DataFormat::ZLibOrRaw) {}

TDecompressionStream::TDecompressionStream(TStream* source, DataFormat format)
    : TCustomZlibStream(source), format_(format), maxOutput_(GetMaxInflatedSize()) {
  DCheck(inflateInit2(&zs_, format == DataFormat::Raw ? -MAX_WBITS : MAX_WBITS));
  inflaterOpen_ = true;
  formatChosen_ = format == DataFormat::Raw;
}

// Refills the empty input buffer from the source; false when the source has no more.
bool TDecompressionStream::FillInput() {
  int32_t n = source_->Read(buffer_.data(), kZLibBufferSize);
  if (n <= 0) return false;
  sourcePos_ = source_->GetPosition();
  zs_.next_in = buffer_.data();
  zs_.avail_in = static_cast<uInt>(n);
  if (onProgress_) onProgress_(*this);
  return true;
}

// Decides on the first two bytes whether the data is zlib-wrapped or raw deflate. A header zlib
// would refuse at the very start (a wrong method or window, a failed check, a preset dictionary)
// means raw data; once inflating has begun, an error is an error.
void TDecompressionStream::ChooseFormat() {
  if (zs_.total_in > 0) {
    formatChosen_ = true;  // zlib has begun on a header that came byte by byte
    return;
  }
  if (zs_.avail_in < 2) {
    // A source that delivered a single byte: read on behind it.
    int32_t n = source_->Read(buffer_.data() + 1, kZLibBufferSize - 1);
    if (n > 0) {
      sourcePos_ = source_->GetPosition();
      zs_.avail_in += static_cast<uInt>(n);
    }
  }
  if (zs_.avail_in < 2) return;  // too short to tell: zlib waits for more, which never comes
  formatChosen_ = true;
  if (!IsUsableZLibHeader(zs_.next_in[0], zs_.next_in[1])) DCheck(inflateReset2(&zs_, -MAX_WBITS));
}

int32_t TDecompressionStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || ended_) return 0;
  if (source_->GetPosition() != sourcePos_) source_->Seek(sourcePos_, soBeginning);
  zs_.next_out = static_cast<Bytef*>(buffer);
  zs_.avail_out = static_cast<uInt>(count);
  while (zs_.avail_out > 0) {
    if (zs_.avail_in == 0 && !FillInput()) break;
    if (!formatChosen_) ChooseFormat();
    int rc = inflate(&zs_, Z_NO_FLUSH);
    // A dictionary request would make no progress: never loop on it.
    CCheck(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc);
    if (static_cast<int64_t>(zs_.total_out) > maxOutput_)
      throw ECompressionError(
          Format("QVZLibStreams.TDecompressionStream.Read: the inflated data exceeds %d bytes", maxOutput_));
    if (rc == Z_STREAM_END) {
      ended_ = true;
      break;
    }
  }
  return count - static_cast<int32_t>(zs_.avail_out);
}

int32_t TDecompressionStream::Write(const void*, int32_t) { RaiseInvalidOperation(); }

void TDecompressionStream::Restart() {
  DCheck(inflateReset2(&zs_, format_ == DataFormat::Raw ? -MAX_WBITS : MAX_WBITS));
  formatChosen_ = format_ == DataFormat::Raw;
  ended_ = false;
  zs_.next_in = buffer_.data();
  zs_.avail_in = 0;
  source_->Seek(sourceStart_, soBeginning);
  sourcePos_ = sourceStart_;
}

int64_t TDecompressionStream::Discard(int64_t count) {
  std::array<char, kDiscardStep> scratch;
  while (count > 0) {
    int32_t n = Read(scratch.data(), static_cast<int32_t>(std::min<int64_t>(kDiscardStep, count)));
    if (n <= 0) break;
    count -= n;
  }
  return static_cast<int64_t>(zs_.total_out);
}

int64_t TDecompressionStream::Seek(int64_t offset, int origin) {
  auto position = static_cast<int64_t>(zs_.total_out);
  if (origin == soBeginning && offset == 0) {
    Restart();
    return 0;
  }
  if (origin == soCurrent && offset >= 0) return Discard(offset);
  if (origin == soBeginning && offset > position) return Discard(offset - position);
  RaiseInvalidOperation();
}

TDecompressionStreamEx::TDecompressionStreamEx(TStream* source, bool ownsSource)
    : TDecompressionStream(CheckedSource(source, "QVZLibStreams.TDecompressionStreamEx.Create"), DataFormat::ZLibOrRaw),
      ownsSource_(ownsSource) {}

TDecompressionStreamEx::~TDecompressionStreamEx() {
  Finish();
  if (ownsSource_) DestructorGuard([&] { delete std::exchange(source_, nullptr); });
}

// ---- Routines -----------------------------------------------------------------------------------

namespace {

// The inflate stream over the deflate data of a gzip member.
class TRawInflateStream : public TDecompressionStream {
 public:
  explicit TRawInflateStream(TStream* source) : TDecompressionStream(source, DataFormat::Raw) {}
};

void CopyInflated(TDecompressionStream& from, TStream& dest) {
  std::vector<uint8_t> block(kZLibBufferSize);
  for (;;) {
    int32_t n = from.Read(block.data(), kZLibBufferSize);
    if (n <= 0) break;
    dest.WriteBuffer(block.data(), n);
  }
}

void CheckSourceAndDest(TStream* source, TStream* dest, const char* where) {
  ValidateNotNil(source, where, "Source");
  ValidateNotNil(dest, where, "Dest");
  if (source == dest) Validate(false, fault::SameObject(where, "Source", "Dest"));
}

// Replaces the content of stream with what decode writes from it (read from position 0); the
// stream then stands at position 0. Nothing changes when decode fails.
template <class Decode>
void DecodeInPlace(TStream* stream, const char* where, Decode decode) {
  ValidateNotNil(stream, where, "Stream");
  auto plain = NewTinyMemoryStream(0, 50);
  stream->SetPosition(0);
  decode(stream, plain.get());
  if (typeid(*stream) == typeid(TTinyMemoryStream)) {
    // A plain memory buffer takes over the result's block: no second copy of a large body.
    static_cast<TTinyMemoryStream*>(stream)->SwapData(*plain);
  } else {
    stream->SetSize(0);
    if (plain->Size() > 0) stream->WriteBuffer(plain->Memory(), plain->Size());
  }
  stream->SetPosition(0);
}

// Reads the gzip member header byte by byte through a small buffer and leaves the source just after
// it. Every field is bounded by the data: a header cut short raises EReadError.
class GZipHeaderReader {
 public:
  explicit GZipHeaderReader(TStream& source) : source_(source) {}

  uint8_t Byte() {
    if (pos_ == len_) {
      int32_t n = source_.Read(buf_.data(), static_cast<int32_t>(buf_.size()));
      if (n <= 0) throw EReadError("Stream read error");
      pos_ = 0;
      len_ = n;
    }
    return buf_[pos_++];
  }
  void Skip(int32_t n) {
    while (n-- > 0) Byte();
  }
  void SkipZeroTerminated() {
    while (Byte() != 0) {
    }
  }
  // Gives back what was read beyond the header.
  void Finish() {
    if (pos_ < len_) source_.Seek(pos_ - len_, soCurrent);
  }

 private:
  TStream& source_;
  std::array<uint8_t, 4096> buf_;
  int32_t pos_ = 0;
  int32_t len_ = 0;
};

// Skips the header of the gzip member at the source's position. The magic bytes and the method are
// not checked: a body that is no gzip member fails in the inflater.
void SkipGZipHeader(TStream& source) {
  enum : uint8_t { kFHCRC = 0x02, kFEXTRA = 0x04, kFNAME = 0x08, kFCOMMENT = 0x10 };
  GZipHeaderReader r(source);
  r.Skip(3);  // ID1, ID2, CM
  uint8_t flags = r.Byte();
  r.Skip(6);  // MTIME, XFL, OS
  if (flags & kFEXTRA) {
    int32_t xlen = r.Byte();
    xlen |= r.Byte() << 8;
    r.Skip(xlen);
  }
  if (flags & kFNAME) r.SkipZeroTerminated();
  if (flags & kFCOMMENT) r.SkipZeroTerminated();
  if (flags & kFHCRC) r.Skip(2);
  r.Finish();
}

}  // namespace

void DecompressStream(TStream* source, TStream* dest) {
  CheckSourceAndDest(source, dest, "QVZLibStreams.DecompressStream");
  TDecompressionStream inflater(source);
  CopyInflated(inflater, *dest);
}

void DecompressStream(TStream* stream) {
  DecodeInPlace(stream, "QVZLibStreams.DecompressStream",
                [](TStream* s, TStream* d) { DecompressStream(s, d); });
}

void DecompressGZipStreamTo(TStream* source, TStream* dest) {
  CheckSourceAndDest(source, dest, "QVZLibStreams.DecompressGZipStreamTo");
  SkipGZipHeader(*source);
  TRawInflateStream inflater(source);
  CopyInflated(inflater, *dest);
}

void DecompressGZipStream(TStream* stream) {
  DecodeInPlace(stream, "QVZLibStreams.DecompressGZipStream",
                [](TStream* s, TStream* d) { DecompressGZipStreamTo(s, d); });
}

namespace {
const ExceptionClass* const kZLibErrors[] = {&EZLibError::StaticClass(), &ECompressionError::StaticClass(),
                                             &EDecompressionError::StaticClass()};
}

// The inflate errors can be rebuilt by name and travel through exception streams as themselves.
void RegisterZLibStreams() {
  for (const ExceptionClass* c : kZLibErrors) {
    RegisterExceptionClass(*c);
    ExceptionStreamMgr()->RegisterExceptionClass(c);
  }
}

void UnregisterZLibStreams() {
  for (auto it = std::rbegin(kZLibErrors); it != std::rend(kZLibErrors); ++it) {
    ExceptionStreamMgr()->UnregisterExceptionClass(*it);
    UnregisterExceptionClass(**it);
  }
}

}  // namespace vx
