/*
 * Implements the platform stream base TStream and an in-memory TStringStream. It also provides
 * wrappers that present a TStream through the input, output and random interfaces, plus copy, skip
 * and line-reading helpers. TPlatformStreamHolder holds the TStream pointer and an ownership flag,
 * and supplies the Do* methods that TInputStream, TOutputStream and TRandomStream forward to. A
 * closed holder has a null pointer, and Open raises for operations that need a stream. The line
 * readers return text up to a CR, LF or CR LF, and seek back over bytes read past the line when
 * the stream allows it.
 */
#include "vx/Streams.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "vx/LineEnd.h"

namespace vx {

// ---- Platform stream ----------------------------------------------------------------------------

int64_t TStream::GetSize() {
  // Finds the size by seeking to the end and then restoring the original position, so the stream
  // must support seeking.
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

// The base class refuses resizing; TStringStream overrides this below.
void TStream::SetSize(int64_t) { throw EStreamError("Stream does not support SetSize"); }

void TStream::ReadBuffer(void* buffer, int32_t count) {
  // A zero count never calls Read; unlike Read, any shorter result here is an error.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

namespace {
// Sizes, positions and offsets of the window are int32_t, so values outside that range are refused
// before any cast.
void CheckInt32Range(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw ERangeError("Range check error");
}
}  // namespace

TStringStream::TStringStream(std::string_view data) {
  CheckInt32Range(static_cast<int64_t>(data.size()));
  Reserve(static_cast<int64_t>(data.size()));
  if (!data.empty()) std::memcpy(window_.Data, data.data(), data.size());
  window_.Size = static_cast<int32_t>(data.size());
}

TStringStream::~TStringStream() { std::free(window_.Data); }

void TStringStream::Reserve(int64_t size) {
  // Reserve only grows; smaller requests keep the current block.
  if (size <= window_.Capacity) return;
  // Doubling keeps a long run of appends linear; realloc moves large blocks without copying.
  constexpr int64_t kMinRoom = 64;
  // The new capacity is the largest of the request, twice the old capacity and 64, capped at the
  // int32_t maximum. For example, capacity 100 with a request of 150 grows to 200.
  const int64_t room =
      std::min<int64_t>(std::max({size, int64_t{window_.Capacity} * 2, kMinRoom}), std::numeric_limits<int32_t>::max());
  void* p = std::realloc(window_.Data, static_cast<size_t>(room));
  // When realloc fails, the old block and the fields are left untouched.
  if (!p) throw std::bad_alloc();
  window_.Data = static_cast<char*>(p);
  window_.Capacity = static_cast<int32_t>(room);
}

int32_t TStringStream::Read(void* buffer, int32_t count) {
  // At or past the end, Read returns 0, which callers take as end of data.
  if (count <= 0 || window_.Position >= window_.Size) return 0;
  const int32_t n = std::min(count, window_.Size - window_.Position);
  window_.TryRead(buffer, static_cast<size_t>(n));
  return n;
}

int32_t TStringStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // The end is computed in 64 bits so that Position + count cannot overflow before the range
  // check.
  const int64_t end = int64_t{window_.Position} + count;
  CheckInt32Range(end);
  Reserve(end);
  std::memcpy(window_.Data + window_.Position, buffer, static_cast<size_t>(count));
  // Size becomes the end of this write, whatever it was before; for example, writing 3 bytes at
  // position 2 leaves size 5.
  window_.Position = window_.Size = static_cast<int32_t>(end);
  return count;
}

int64_t TStringStream::Seek(int64_t offset, int origin) {
  // For soEnd the offset counts backwards, so offset 3 with size 10 gives position 7. Results are
  // clamped to 0 through Size, and an unknown origin leaves the position unchanged.
  CheckInt32Range(offset);
  const int64_t len = window_.Size;
  int64_t p = window_.Position;
  switch (origin) {
    case soBeginning: p = offset; break;
    case soCurrent: p += offset; break;
    case soEnd: p = len - offset; break;
    default: break;
  }
  window_.Position = static_cast<int32_t>(std::clamp<int64_t>(p, 0, len));
  return window_.Position;
}

void TStringStream::SetSize(int64_t newSize) {
  CheckInt32Range(newSize);
  // A negative new size becomes 0.
  const int32_t size = static_cast<int32_t>(std::max<int64_t>(0, newSize));
  Reserve(size);
  // The room may hold bytes of data cut off earlier: new bytes read as zeros.
  if (size > window_.Size) std::memset(window_.Data + window_.Size, 0, static_cast<size_t>(size - window_.Size));
  window_.Size = size;
  // A position beyond the new end is pulled back to that end.
  window_.Position = std::min(window_.Position, size);
}

// ---- Helpers ------------------------------------------------------------------------------------

ByteSet MakeByteSet(std::string_view bytes) {
  ByteSet s;
  for (char c : bytes) s.set(static_cast<unsigned char>(c));
  return s;
}

void RaiseStreamClosed() { throw EvxValidation("vxStreams: operation not allowed on a closed stream"); }
void RaiseCannotClose() { throw EvxValidation("vxStreams: unable to close stream"); }

// ---- Base streams -------------------------------------------------------------------------------

TPlatformStreamHolder::~TPlatformStreamHolder() {
  // Only an owned stream is deleted; a borrowed one is left alone.
  if (ownsStream_) DestructorGuard([&] { delete std::exchange(stream_, nullptr); });
}

TStream& TPlatformStreamHolder::Open() const {
  if (!stream_) RaiseStreamClosed();
  return *stream_;
}

int32_t TPlatformStreamHolder::DoReadBytes(void* buffer, int32_t count, bool readAll) {
  // A closed holder, or a count of zero or less, reads 0 bytes without raising.
  if (count <= 0 || !stream_) return 0;
  // Without readAll this makes one Read call. With readAll it loops until count bytes arrive or a
  // Read returns 0 or less.
  if (!readAll) return stream_->Read(buffer, count);
  int32_t total = 0;
  auto* p = static_cast<char*>(buffer);
  while (total < count) {
    int32_t n = stream_->Read(p + total, count - total);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

void TPlatformStreamHolder::DoReadChecked(void* buffer, int32_t count) {
  if (count <= 0) return;
  // Open raises for a closed holder, and ReadBuffer raises on a short read.
  Open().ReadBuffer(buffer, count);
}

int64_t TPlatformStreamHolder::DoSkip(int64_t count) {
  // A negative count fails validation, and a closed holder skips nothing.
  if (count < 0) Validate(false, fault::IsNegative("vxStreams.StreamSkip", "Count"));
  if (!stream_) return 0;
  return StreamSkip(stream_, count);
}

std::string TPlatformStreamHolder::DoReadString(int32_t count, const char* where) {
  if (count < 0) Validate(false, fault::IsNegative(where, "Count"));
  std::string s(static_cast<size_t>(count), '\0');
  if (count > 0) DoReadChecked(s.data(), count);
  return s;
}

// Closing an already closed holder does nothing. Closing a borrowed stream raises and keeps the
// stream.
void TPlatformStreamHolder::DoCloseLayer() {
  if (!stream_) return;
  if (!ownsStream_) RaiseCannotClose();
  window_ = nullptr;
  delete std::exchange(stream_, nullptr);
}

// A closed holder reports true; an open one reports true only for the memory and string kinds.
bool TPlatformStreamHolder::DoDataAvailable() const {
  if (!stream_) return true;
  StreamKind k = stream_->Kind();
  return k == StreamKind::Memory || k == StreamKind::String;
}

void TPlatformStreamHolder::DoWriteChecked(const void* buffer, int32_t count, const char* where) {
  if (count < 0) Validate(false, fault::IsNegative(where, "Count"));
  if (count == 0) return;
  Open().WriteBuffer(buffer, count);
}

int64_t TPlatformStreamHolder::DoCopyFrom(IInputStream* source, int64_t count) {
  TStream& s = Open();
  return CopyStream(source, &s, count);
}

TInputStream::TInputStream(TStream* inStream, bool ownsStream) : TPlatformStreamHolder(inStream, ownsStream) {
  if (!inStream) Validate(false, fault::IsNil("vxStreams.TInputStream.Create", "InStream"));
}
int32_t TInputStream::ReadBytes(void* buffer, int32_t count, bool readAll) {
  return DoReadBytes(buffer, count, readAll);
}
void TInputStream::ReadChecked(void* buffer, int32_t count) {
  if (count <= 0) return;
  DoReadChecked(buffer, count);
}
int64_t TInputStream::Skip(int64_t count) { return DoSkip(count); }
std::string TInputStream::ReadString(int32_t count) { return DoReadString(count, "vxStreams.TInputStream.ReadString"); }

TOutputStream::TOutputStream(TStream* outStream, bool ownsStream) : TPlatformStreamHolder(outStream, ownsStream) {
  if (!outStream) Validate(false, fault::IsNil("vxStreams.TOutputStream.Create", "OutStream"));
}
void TOutputStream::WriteChecked(const void* buffer, int32_t count) {
  DoWriteChecked(buffer, count, "vxStreams.TOutputStream.WriteChecked");
}
int64_t TOutputStream::CopyFrom(IInputStream* source, int64_t count) { return DoCopyFrom(source, count); }
void TOutputStream::WriteString(std::string_view s) {
  if (!s.empty()) WriteChecked(s.data(), static_cast<int32_t>(s.size()));
}

TRandomStream::TRandomStream(TStream* stream, bool ownsStream) : TPlatformStreamHolder(stream, ownsStream) {
  if (!stream) Validate(false, fault::IsNil("vxStreams.TRandomStream.Create", "Stream"));
}
int32_t TRandomStream::ReadBytes(void* buffer, int32_t count, bool readAll) {
  return DoReadBytes(buffer, count, readAll);
}
void TRandomStream::ReadChecked(void* buffer, int32_t count) {
  if (count == 0) return;
  Open().ReadBuffer(buffer, count);
}
int64_t TRandomStream::Skip(int64_t count) { return DoSkip(count); }
std::string TRandomStream::ReadString(int32_t count) {
  return DoReadString(count, "vxStreams.TRandomStream.ReadString");
}
void TRandomStream::WriteChecked(const void* buffer, int32_t count) {
  DoWriteChecked(buffer, count, "vxStreams.TRandomStream.WriteChecked");
}
void TRandomStream::WriteString(std::string_view s) {
  if (!s.empty()) WriteChecked(s.data(), static_cast<int32_t>(s.size()));
}
int64_t TRandomStream::CopyFrom(IInputStream* source, int64_t count) { return DoCopyFrom(source, count); }
int64_t TRandomStream::GetPosition() { return Open().GetPosition(); }
int64_t TRandomStream::GetSize() { return Open().GetSize(); }
int64_t TRandomStream::Seek(int64_t offset, int origin) { return Open().Seek(offset, origin); }
void TRandomStream::SetSize(int64_t value) { Open().SetSize(value); }
void TRandomStream::Clear() {
  TStream& s = Open();
  // A memory platform stream releases its memory when set to size 0 and rewound.
  s.SetSize(0);
  if (s.Kind() == StreamKind::Memory) s.Seek(0, soBeginning);
}

Ref<IOutputStream> NewOutputStream(TStream* stream, bool ownsStream) {
  return Ref<IOutputStream>(new TOutputStream(stream, ownsStream));
}

// ---- Copy and skip ------------------------------------------------------------------------------

namespace {
void CheckCopyArgs(const void* source, const void* dest) {
  if (!source) Validate(false, fault::IsNil("vxStreams.CopyStream", "Source"));
  if (!dest) Validate(false, fault::IsNil("vxStreams.CopyStream", "Dest"));
}

template <class ReadExact, class ReadSome, class WriteAll>
int64_t CopyLoop(int64_t count, ReadExact readExact, ReadSome readSome, WriteAll writeAll) {
  // On the stack: copies are frequent and mostly short (a captured buffer into a memory stream), and
  // a zero-filled heap block per copy cost more than the copy.
  std::array<char, kCopyStepSize> buf;
  // Both the counted and the drain loop bring total to exactly the bytes written.
  int64_t total = 0;
  // A positive count copies exactly that many bytes in steps of kCopyStepSize, and readExact
  // raises on a short read. For example, with a step of S, a count of 2S + 5 moves S, S, then 5. A
  // count of zero or less copies until readSome returns 0 or less.
  if (count > 0) {
    while (total < count) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(kCopyStepSize, count - total));
      readExact(buf.data(), n);
      writeAll(buf.data(), n);
      total += n;
    }
  } else {
    for (;;) {
      int32_t n = readSome(buf.data(), kCopyStepSize);
      if (n <= 0) break;
      writeAll(buf.data(), n);
      total += n;
    }
  }
  return total;
}
}  // namespace

int64_t CopyStream(IInputStream* source, TStream* dest, int64_t count) {
  // Both null checks run before any byte moves.
  CheckCopyArgs(source, dest);
  return CopyLoop(
      count, [&](char* b, int32_t n) { source->ReadChecked(b, n); },
      [&](char* b, int32_t n) { return source->ReadBytes(b, n, /*readAll=*/false); },
      [&](const char* b, int32_t n) { dest->WriteBuffer(b, n); });
}

int64_t CopyStream(IInputStream* source, IOutputStream* dest, int64_t count) {
  CheckCopyArgs(source, dest);
  return CopyLoop(
      count, [&](char* b, int32_t n) { source->ReadChecked(b, n); },
      [&](char* b, int32_t n) { return source->ReadBytes(b, n, /*readAll=*/false); },
      [&](const char* b, int32_t n) { dest->WriteChecked(b, n); });
}

int64_t CopyStream(TStream* source, IOutputStream* dest, int64_t count) {
  CheckCopyArgs(source, dest);
  return CopyLoop(
      count, [&](char* b, int32_t n) { source->ReadBuffer(b, n); },
      [&](char* b, int32_t n) { return source->Read(b, n); },
      [&](const char* b, int32_t n) { dest->WriteChecked(b, n); });
}

int64_t StreamSkip(TStream* stream, int64_t count) {
  if (count < 0) Validate(false, fault::IsNegative("vxStreams.StreamSkip", "Count"));
  if (count == 0 || !stream) return 0;
  StreamKind k = stream->Kind();
  // These kinds are skipped by seeking; any other kind is read and discarded.
  if (k == StreamKind::Memory || k == StreamKind::Handle || k == StreamKind::String) {
    // The full 64-bit count: a skip of 2^31 bytes or more never moves backwards.
    int64_t p = stream->GetPosition();
    // Returns the distance actually moved, which can be less than count when the seek stops at the
    // end, as TStringStream's clamping does.
    return stream->Seek(count, soCurrent) - p;
  }
  std::vector<char> buf(kCopyStepSize);
  int64_t total = 0;
  while (total < count) {
    int32_t n = stream->Read(buf.data(), static_cast<int32_t>(std::min<int64_t>(kCopyStepSize, count - total)));
    if (n <= 0) break;
    total += n;
  }
  return total;
}

int64_t StreamSkip(IInputStream* stream, int64_t count) {
  if (count < 0) Validate(false, fault::IsNegative("vxStreams.StreamSkip", "Count"));
  if (count == 0 || !stream) return 0;
  // Any stream that answers the random input interface is skipped by seeking instead of reading.
  if (auto r = Query<IRandomInputStream>(stream)) {
    int64_t p = r->GetPosition();
    return r->Seek(count, soCurrent) - p;
  }
  std::vector<char> buf(kCopyStepSize);
  int64_t total = 0;
  while (total < count) {
    int32_t n = stream->ReadBytes(buf.data(), static_cast<int32_t>(std::min<int64_t>(kCopyStepSize, count - total)),
                                  /*readAll=*/true);
    if (n < 1) break;
    total += n;
  }
  return total;
}

// Reads exactly count bytes into a string, or raises through ReadChecked. Allocation follows the
// data actually read, so a huge count against a short stream raises before it is all allocated.
// For example, a count of 200000 reads 65536, then 65536, then 68928 bytes, each step at most the
// size read so far.
std::string StreamReadExactly(IInputStream& in, IFixedInputStream* fixed, uint64_t count) {
  constexpr uint64_t kStep = 65536;
  constexpr uint64_t kMaxStep = uint64_t{1} << 30;
  std::string s;
  if (count == 0) return s;
  // A small count, or one that fits the fixed stream's remaining size, is read with a single
  // allocation.
  if (count <= kStep ||
      (fixed && count <= static_cast<uint64_t>(std::max<int64_t>(0, fixed->GetSize() - fixed->GetPosition())))) {
    // Above 2^30 bytes, even a count known to fit falls through to the stepped loop.
    if (count <= kMaxStep) {
      s.resize(count);
      in.ReadChecked(s.data(), static_cast<int32_t>(count));
      return s;
    }
  }
  while (s.size() < count) {
    uint64_t step = std::min({count - s.size(), std::max<uint64_t>(kStep, s.size()), kMaxStep});
    size_t old = s.size();
    s.resize(old + step);
    in.ReadChecked(s.data() + old, static_cast<int32_t>(step));
  }
  return s;
}

// ---- Line reading -------------------------------------------------------------------------------

std::string StreamReadUntil(IInputStream* stream, const ByteSet& delimiters) {
  // Reads one byte at a time and keeps the delimiter, so it never consumes past the delimiter on
  // any input stream.
  std::string s;
  char c;
  while (stream->ReadBytes(&c, 1, /*readAll=*/false) == 1) {
    s.push_back(c);
    if (delimiters.test(static_cast<unsigned char>(c))) break;
  }
  return s;
}

namespace {
// The block size of the readers of seekable streams. Header lines are mostly shorter than a block:
// one read and one seek per line.
constexpr int32_t kBlock = 128;
}  // namespace

// Keeps the delimiter and seeks back over the rest of the block. For example, with a delimiter at
// index 9 of 128 bytes read, take is 10 and the seek is -118.
std::string RandomReadUntil(IRandomInputStream* stream, const ByteSet& delimiters) {
  char block[kBlock];
  std::string s;
  for (;;) {
    const int32_t n = stream->ReadBytes(block, kBlock, /*readAll=*/false);
    if (n <= 0) break;
    const char* end =
        std::find_if(block, block + n, [&](char c) { return delimiters.test(static_cast<unsigned char>(c)); });
    if (end != block + n) {
      const auto take = static_cast<int32_t>(end - block) + 1;
      s.append(block, static_cast<size_t>(take));
      if (take < n) stream->Seek(take - n, soCurrent);
      break;
    }
    s.append(block, static_cast<size_t>(n));
  }
  return s;
}

namespace {
const ByteSet kLineEnds = MakeByteSet("\r\n");
}

// ReadUntil keeps the delimiter, which is removed here. After a CR, a following LF is peeked and
// consumed so it does not start an empty next line.
std::string ReadLineBuf(IBufInStream* stream) {
  std::string s = stream->ReadUntil(kLineEnds);
  if (s.empty()) return s;
  if (s.back() == '\n') {
    s.pop_back();
  } else if (s.back() == '\r') {
    s.pop_back();
    uint8_t ch;
    if (stream->Peek(ch) && ch == '\n') stream->ReadChecked(&ch, 1);
  }
  return s;
}

// The blocks of RandomReadUntil, scanned for CR or LF; a CR LF inside the block is taken there, so a
// header line costs one read and one seek. A CR at the end of a block has the next byte read to
// decide, and put back when it is not an LF.
std::string ReadLineRandom(IRandomInputStream* stream) {
  char block[kBlock];
  std::string s;
  for (;;) {
    const int32_t n = stream->ReadBytes(block, kBlock, /*readAll=*/false);
    if (n <= 0) return s;
    // i == n is taken to mean the block holds no CR or LF, so the text is appended and reading
    // continues.
    const int32_t i = detail::FindLineEnd(reinterpret_cast<const uint8_t*>(block), n);
    s.append(block, static_cast<size_t>(i));
    if (i == n) continue;
    int32_t take = i + 1;
    if (block[i] == '\r') {
      if (take == n) {
        char ch;
        // At end of data nothing was read, so nothing is put back, and a lone CR still ends the
        // line.
        if (stream->ReadBytes(&ch, 1, /*readAll=*/false) == 1 && ch != '\n') stream->Seek(-1, soCurrent);
        return s;
      }
      // For example, the block "ab\r\ncd" with n = 6 gives i = 2 and take = 4, then seeks -2.
      if (block[take] == '\n') ++take;
    }
    if (take < n) stream->Seek(take - n, soCurrent);
    return s;
  }
}

void RegisterStreams() {
  RegisterInterface<IInputStream>("IInputStream");
  RegisterInterface<IOutputStream>("IOutputStream");
  RegisterInterface<IFixedInputStream>("IFixedInputStream");
  RegisterInterface<IRandomInputStream>("IRandomInputStream");
  RegisterInterface<IRandomStream>("IRandomStream");
  RegisterInterface<IBufInStream>("IBufInStream");
}

}  // namespace vx
