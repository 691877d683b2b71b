/*
 * Implements the in-memory streams. TTinyMemoryStream is a growable heap buffer whose size,
 * capacity and position stay within 32-bit range. TMemStream is a random stream that owns one such
 * buffer and routes loading, saving, peeking and line reads through it, while TStrStream does the
 * same over a string-backed stream. TRawMemoryStream reads and writes a caller's fixed block in
 * place and refuses any resize. TMemStream persists as one chunk and is registered by name so it
 * can be recreated when read back.
 */
#include "vx/MemStreams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "vx/FileStreams.h"

namespace vx {

namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kMinCapacity = 128;
// verbatim: "invald" is the pinned spelling.
constexpr const char* kInvalidHeapType = "vxStreams.TTinyMemoryStream.Realloc: invald heap type";

// Sizes and positions of the tiny buffer are stored as int32, so values are checked in 64 bits
// first and anything outside that range throws ERangeError.
void CheckRange(int64_t value) {
  if (value < kInt32Min || value > kInt32Max) throw ERangeError("Range check error");
}

// The whole content of a random stream from byte 0; the position is restored even when reading fails.
std::string ReadWholeFromStart(IRandomStream& s, int64_t size) {
  int64_t pos = s.GetPosition();
  std::string data;
  try {
    s.SetPosition(0);
    data.resize(static_cast<size_t>(size));
    s.ReadChecked(data.data(), static_cast<int32_t>(size));
  } catch (...) {
    s.SetPosition(pos);
    throw;
  }
  s.SetPosition(pos);
  return data;
}

}  // namespace

// ---- The memory buffer --------------------------------------------------------------------------

TTinyMemoryStream::TTinyMemoryStream(uint8_t heapType, int32_t reallocPercent)
    : heapType_(heapType), reallocPercent_(reallocPercent) {
  // Realloc grows by this percentage on each step, so only a positive value lets its loop make
  // progress.
  if (reallocPercent <= 0)
    Validate(false, fault::MustBePositive("vxStreams.TTinyMemoryStream.Create", "ReallocPercent"));
}

TTinyMemoryStream::~TTinyMemoryStream() { std::free(window_.Data); }

// Any request up to 128 bytes maps to 128, or to 0 for none, which can also shrink a larger block;
// a larger request never shrinks, and growth adds reallocPercent_ percent per step from at least
// 128. With 50 percent, capacity 128 and request 300 go 128, 192, 288, 432.
void TTinyMemoryStream::Realloc(int64_t requested) {
  int64_t capacity = window_.Capacity;
  int64_t wanted;
  if (requested > kMinCapacity) {
    wanted = capacity;
    if (requested > capacity) {
      wanted = std::max(capacity, kMinCapacity);
      while (wanted < requested) wanted += wanted * reallocPercent_ / 100;
      wanted = std::min(wanted, kInt32Max);  // requested itself is within range
    }
  } else {
    wanted = requested > 0 ? kMinCapacity : 0;
  }
  // An unchanged capacity returns before anything else, so the heap type is checked only when
  // memory really moves.
  if (wanted == capacity) return;
  if (heapType_ > 1) Validate(false, kInvalidHeapType);
  if (wanted == 0) {
    std::free(std::exchange(window_.Data, nullptr));
  } else {
    void* p = std::realloc(window_.Data, static_cast<size_t>(wanted));
    // std::realloc keeps the old block when it fails, so Data and Capacity still agree when this
    // throws.
    if (!p) throw EStreamError("Out of memory while expanding memory stream");
    window_.Data = static_cast<char*>(p);
  }
  window_.Capacity = static_cast<int32_t>(wanted);
}

int32_t TTinyMemoryStream::Read(void* buffer, int32_t count) {
  // A negative position, or one past the end (both of which Seek allows), reads nothing.
  if (count <= 0 || window_.Position < 0 || window_.Position >= window_.Size) return 0;
  int32_t n = std::min(count, window_.Size - window_.Position);
  std::memcpy(buffer, window_.Data + window_.Position, static_cast<size_t>(n));
  window_.Position += n;
  return n;
}

int32_t TTinyMemoryStream::Write(const void* buffer, int32_t count) {
  if (window_.Position < 0 || count <= 0) return 0;
  int64_t end = int64_t{window_.Position} + count;
  // The end offset must fit in int32 before any growth; e.g. Size 10, Position 20 and count 5 grow
  // the block to 128 bytes, zero bytes 10..19 and set Size to 25.
  CheckRange(end);
  if (end > window_.Size) {
    if (end > window_.Capacity) Realloc(end);
    // Bytes skipped by a seek beyond the end read as zeros, never as old heap contents.
    if (window_.Position > window_.Size)
      std::memset(window_.Data + window_.Size, 0, static_cast<size_t>(window_.Position - window_.Size));
    window_.Size = static_cast<int32_t>(end);
  }
  std::memcpy(window_.Data + window_.Position, buffer, static_cast<size_t>(count));
  window_.Position = static_cast<int32_t>(end);
  return count;
}

// An unknown origin keeps the position. The result may be negative, where Read and Write return 0,
// or past the end, where Write fills the gap with zeros.
int64_t TTinyMemoryStream::Seek(int64_t offset, int origin) {
  CheckRange(offset);
  int64_t p = window_.Position;
  switch (origin) {
    case soBeginning: p = offset; break;
    case soCurrent: p = window_.Position + offset; break;
    case soEnd: p = window_.Size + offset; break;
    default: break;
  }
  CheckRange(p);
  window_.Position = static_cast<int32_t>(p);
  return p;
}

// Bytes gained are zeroed and the position is pulled back to the new size; shrinking to more than
// 128 bytes keeps the larger block.
void TTinyMemoryStream::SetSize(int64_t newSize) {
  CheckRange(newSize);
  if (newSize < 0) throw ERangeError("Range check error");
  int32_t old = window_.Size;
  Realloc(newSize);
  if (newSize > old) std::memset(window_.Data + old, 0, static_cast<size_t>(newSize - old));
  window_.Size = static_cast<int32_t>(newSize);
  if (window_.Position > window_.Size) window_.Position = window_.Size;
}

void TTinyMemoryStream::SetCapacity(int64_t value) {
  CheckRange(value);
  // Capacity never drops below Size, and under Realloc's rules only a value of at most 128 can
  // actually reduce it.
  Realloc(std::max<int64_t>(value, window_.Size));
}

void TTinyMemoryStream::Clear() {
  // Realloc(0) frees the block, so a cleared buffer holds no memory.
  Realloc(0);
  window_.Size = 0;
  window_.Position = 0;
}

// Exchanges the whole window (memory, size, capacity and position), so each destructor frees the
// block it ends up with.
void TTinyMemoryStream::SwapData(TTinyMemoryStream& other) noexcept { std::swap(window_, other.window_); }

std::unique_ptr<TTinyMemoryStream> NewTinyMemoryStream(uint8_t heapType, int32_t reallocPercent) {
  return std::make_unique<TTinyMemoryStream>(heapType, reallocPercent);
}

// ---- Memory stream ------------------------------------------------------------------------------

TMemStream::TMemStream() : TRandomStream(new TTinyMemoryStream(0, 50), /*ownsStream=*/true), id_(NextObjectID()) {}

// Reads the content from byte 0 whatever the current position, which ReadWholeFromStart restores
// afterwards.
std::string TMemStream::AsString() { return ReadWholeFromStart(*this, Buffer().Size()); }

void TMemStream::SaveToStream(IOutputStream* stream) {
  ValidateNotNil(stream, "vxStreams.TMemStream.SaveToStream", "Stream");
  TTinyMemoryStream& m = Buffer();
  // An empty buffer writes nothing to the target.
  if (m.Size() > 0) stream->WriteChecked(m.Memory(), m.Size());
}

void TMemStream::SaveToFile(const std::string& fileName) {
  TTinyMemoryStream& m = Buffer();
  TFileStream f(fileName, fmCreate);
  f.WriteBuffer(m.Memory(), m.Size());
}

void TMemStream::LoadFromStream(IInputStream* stream) {
  ValidateNotNil(stream, "vxStreams.TMemStream.LoadFromStream", "Stream");
  CopyStream(stream, &Buffer());
}

void TMemStream::LoadFromFile(const std::string& fileName) {
  TTinyMemoryStream& m = Buffer();
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  int64_t size = f.GetSize();
  // Sizing first makes SetSize reject a file beyond int32 range before the cast below, and lets
  // the file be read straight into the buffer's memory.
  m.SetSize(size);
  f.ReadBuffer(m.Memory(), static_cast<int32_t>(size));
}

int64_t TMemStream::GetAvailable() {
  TTinyMemoryStream& m = Buffer();
  // Negative when a seek has left the position past the end.
  return int64_t{m.Size()} - m.Position();
}

bool TMemStream::Eof() {
  TTinyMemoryStream& m = Buffer();
  return m.Position() == m.Size();
}

bool TMemStream::Peek(uint8_t& ch) {
  TTinyMemoryStream& m = Buffer();
  // Looks at the byte under the position without moving it.
  if (m.Position() < 0 || m.Position() >= m.Size()) return false;
  ch = static_cast<const uint8_t*>(m.Memory())[m.Position()];
  return true;
}

std::string TMemStream::ReadUntil(const ByteSet& delimiters) {
  Buffer();
  return RandomReadUntil(this, delimiters);
}

std::string TMemStream::ReadLine() {
  Buffer();
  return ReadLineRandom(this);
}

Ref<IMemoryStream> NewMemStream() { return MakeRef<TMemStream>(); }

// ---- String stream ------------------------------------------------------------------------------

TStrStream::TStrStream(std::string data) : TRandomStream(new TStringStream(std::move(data)), /*ownsStream=*/true) {}

int64_t TStrStream::GetAvailable() {
  TStringStream& s = Str();
  return s.GetSize() - s.GetPosition();
}

bool TStrStream::Eof() {
  TStringStream& s = Str();
  return s.GetPosition() == s.GetSize();
}

bool TStrStream::Peek(uint8_t& ch) {
  TStringStream& s = Str();
  int64_t pos = s.GetPosition();
  if (pos >= s.GetSize()) return false;
  ch = static_cast<uint8_t>(s.Window().Data[pos]);
  return true;
}

std::string TStrStream::ReadUntil(const ByteSet& delimiters) {
  Str();
  return RandomReadUntil(this, delimiters);
}

std::string TStrStream::ReadLine() {
  Str();
  return ReadLineRandom(this);
}

Ref<IStrStream> NewStrStream(std::string data) { return MakeRef<TStrStream>(std::move(data)); }

// ---- Raw memory stream --------------------------------------------------------------------------

namespace {
constexpr const char* kRaw = "vxStreams.TRawMemoryStream";
std::string RawWhere(const char* op) { return std::string(kRaw) + "." + op; }
}  // namespace

// Wraps the caller's block at position 0 with a size that never changes; a null block is accepted
// only for size 0.
TRawMemoryStream::TRawMemoryStream(void* memory, int32_t size)
    : id_(NextObjectID()), state_{static_cast<char*>(memory), 0, size, size} {
  if (size < 0) Validate(false, fault::IsNegative(RawWhere("Create"), "Size"));
  if (size > 0 && !memory) Validate(false, fault::IsNil(RawWhere("Create"), "Memory"));
}

int32_t TRawMemoryStream::ReadBytes(void* buffer, int32_t count, bool) {
  // Reads return 0 when window_ is unset, when the count is not positive, or when the position is
  // at the end.
  if (!window_ || count <= 0 || state_.Position >= state_.Size) return 0;
  int32_t n = std::min(count, state_.Size - state_.Position);
  std::memcpy(buffer, state_.Data + state_.Position, static_cast<size_t>(n));
  state_.Position += n;
  return n;
}

void TRawMemoryStream::ReadChecked(void* buffer, int32_t count) {
  // A zero count always succeeds; a short read throws EReadError after the position has already
  // advanced past the bytes copied.
  if (count != 0 && ReadBytes(buffer, count, /*readAll=*/true) != count) throw EReadError("Stream read error");
}

// Returns the distance actually moved, which is shorter when Seek clamps at the end: with Size 10
// and position 8, Skip(5) returns 2.
int64_t TRawMemoryStream::Skip(int64_t count) {
  if (count < 0) Validate(false, fault::IsNegative("vxStreams.StreamSkip", "Count"));
  int64_t old = state_.Position;
  return Seek(count, soCurrent) - old;
}

std::string TRawMemoryStream::ReadString(int32_t count) {
  if (count < 0) Validate(false, fault::IsNegative(RawWhere("ReadString"), "Count"));
  std::string s(static_cast<size_t>(count), '\0');
  ReadChecked(s.data(), count);
  return s;
}

// Never grows the block: a write that would pass Size throws before copying anything, so it is all
// or nothing.
void TRawMemoryStream::WriteChecked(const void* buffer, int32_t count) {
  if (count <= 0) return;
  if (!window_ || int64_t{state_.Position} + count > state_.Size) throw EWriteError("Stream write error");
  std::memcpy(state_.Data + state_.Position, buffer, static_cast<size_t>(count));
  state_.Position += count;
}

void TRawMemoryStream::WriteString(std::string_view s) {
  if (!s.empty()) WriteChecked(s.data(), static_cast<int32_t>(s.size()));
}

int64_t TRawMemoryStream::CopyFrom(IInputStream* source, int64_t count) {
  return CopyStream(source, static_cast<IOutputStream*>(this), count);
}

int64_t TRawMemoryStream::Seek(int64_t offset, int origin) {
  if (!window_) throw EWriteError("Stream write error");
  // The full 64-bit offset counts; bounding it first keeps the sums exact, as any offset beyond
  // +-2^33 lands on the same clamped position.
  int64_t off = std::clamp<int64_t>(offset, -(int64_t{1} << 33), int64_t{1} << 33);
  int64_t p = state_.Position;
  switch (origin) {
    case soBeginning: p = off; break;
    case soCurrent: p = state_.Position + off; break;
    // From the end, a positive offset counts backwards: Size 100 and offset 30 give 70.
    case soEnd: p = state_.Size - off; break;
    default: break;
  }
  // Every result is clamped to 0..Size, so a wide offset never fails; Seek(-5, soBeginning) lands
  // on 0.
  state_.Position = static_cast<int32_t>(std::clamp<int64_t>(p, 0, state_.Size));
  return state_.Position;
}

void TRawMemoryStream::SetSize(int64_t value) {
  // Setting the current size does nothing; any other value fails Validate.
  if (value != state_.Size) Validate(false, RawWhere("SetSize") + ": cannot resize raw memory streams");
}

void TRawMemoryStream::Clear() { Validate(false, RawWhere("Clear") + ": cannot clear a raw memory stream"); }

std::string TRawMemoryStream::AsString() {
  // Reads the whole block from 0 and restores the position even when the read throws.
  int32_t pos = state_.Position;
  state_.Position = 0;
  std::string data(static_cast<size_t>(state_.Size), '\0');
  try {
    ReadChecked(data.data(), state_.Size);
  } catch (...) {
    state_.Position = pos;
    throw;
  }
  state_.Position = pos;
  return data;
}

void TRawMemoryStream::SetCapacity(int64_t value) {
  if (value != state_.Size) Validate(false, RawWhere("SetCapacity") + ": raw memory streams cannot be resized");
}

void TRawMemoryStream::SaveToStream(IOutputStream* stream) {
  ValidateNotNil(stream, RawWhere("SaveToStream"), "Stream");
  // Writes the whole block regardless of the current position.
  stream->WriteChecked(state_.Data, state_.Size);
}

void TRawMemoryStream::SaveToFile(const std::string& fileName) {
  Ref<IOutputStream> out = NewFileOutputStream(fileName, fmCreate);
  SaveToStream(out.get());
  out->Close();
}

void TRawMemoryStream::LoadFromStream(IInputStream* stream) {
  ValidateNotNil(stream, RawWhere("LoadFromStream"), "Stream");
  // The source must fill the block exactly. One more byte is then probed, and if any is found
  // Validate fails, although the block already holds the new content.
  stream->ReadChecked(state_.Data, state_.Size);
  char extra;
  if (stream->ReadBytes(&extra, 1, /*readAll=*/false) == 1)
    Validate(false, RawWhere("LoadFromStream") + ": source stream contains extra data");
}

void TRawMemoryStream::LoadFromFile(const std::string& fileName) {
  Ref<IRandomInputStream> in = NewFileInputStream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(in.get());
}

bool TRawMemoryStream::Peek(uint8_t& ch) {
  if (state_.Position >= state_.Size) return false;
  ch = static_cast<uint8_t>(state_.Data[state_.Position]);
  return true;
}

std::string TRawMemoryStream::ReadUntil(const ByteSet& delimiters) { return RandomReadUntil(this, delimiters); }

std::string TRawMemoryStream::ReadLine() { return ReadLineRandom(this); }

Ref<IMemoryStream> NewRawMemoryStream(void* memory, int32_t size) { return MakeRef<TRawMemoryStream>(memory, size); }

// ---- Persistence --------------------------------------------------------------------------------

namespace {
constexpr const char* kMemStreamName = "vx.MemStream";
}

// The typed stream saves a memory stream whole, as one chunk.
void TMemStream::WriteObject(ITypedOutputStream& stream) { stream.WriteChunkedStream(this); }

void TMemStream::ReadObject(ITypedInputStream& stream) {
  // Clear drops the old content so the chunk replaces it, and rewinding lets the caller read the
  // loaded data from the start.
  Clear();
  stream.ReadChunkedStream(this);
  SetPosition(0);
}

void TRawMemoryStream::WriteObject(ITypedOutputStream& stream) { stream.WriteChunkedStream(this); }

void TRawMemoryStream::ReadObject(ITypedInputStream&) {
  // Raw streams can be written as a chunk but never rebuilt from one.
  Validate(false, RawWhere("ReadObject") + ": this method is not supported (should never be called)");
}

void RegisterMemStreams() {
  RegisterInterface<IMemoryStream>("IMemoryStream");
  RegisterInterface<IStrStream>("IStrStream");
  // Under kMemStreamName the factory creates an empty TMemStream for the persistence manager.
  PersistManager()->RegisterObjectProc(kMemStreamName, [] { return Ref<IPersistObject>(MakeRef<TMemStream>()); });
}

// Only the factory is removed; the two interface registrations stay.
void UnregisterMemStreams() { PersistManager()->UnregisterObject(kMemStreamName); }

}  // namespace vx
