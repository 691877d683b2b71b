#include "vx/FilterStreams.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "vx/LineEnd.h"

namespace vx {

// ---- Input filter -------------------------------------------------------------------------------

TFilterInStream::TFilterInStream(Ref<IInputStream> wrappedStream) : wrapped_(std::move(wrappedStream)) {
  ValidateNotNil(wrapped_, "vxStreams.TFilterInStream.Create", "WrappedStream");
}

void TFilterInStream::BeforeDestruction() {
  if (!closed_) CloseLayer();
}

int32_t TFilterInStream::ReadBytes(void* buffer, int32_t count, bool readAll) {
  if (closed_) return 0;
  return wrapped_->ReadBytes(buffer, count, readAll);
}

void TFilterInStream::ReadChecked(void* buffer, int32_t count) {
  if (count > 0 && ReadBytes(buffer, count, true) < count) throw EReadError("Stream read error");
}

int64_t TFilterInStream::Skip(int64_t count) { return StreamSkip(static_cast<IInputStream*>(this), count); }

std::string TFilterInStream::ReadString(int32_t count) {
  std::string s(static_cast<size_t>(std::max(count, 0)), '\0');
  ReadChecked(s.data(), static_cast<int32_t>(s.size()));
  return s;
}

void TFilterInStream::Close() {
  CloseLayer();
  wrapped_->Close();
}

bool TFilterInStream::DataAvailable() { return closed_ || wrapped_->DataAvailable(); }

// ---- Output filter ------------------------------------------------------------------------------

TFilterOutStream::TFilterOutStream(Ref<IOutputStream> wrappedStream) : wrapped_(std::move(wrappedStream)) {
  ValidateNotNil(wrapped_, "vxStreams.TFilterOutStream.Create", "WrappedStream");
}

void TFilterOutStream::BeforeDestruction() {
  if (!closed_) CloseLayer();
}

void TFilterOutStream::WriteChecked(const void* buffer, int32_t count) {
  if (closed_) throw Exception("Attempt to write to a closed stream");
  wrapped_->WriteChecked(buffer, count);
}

void TFilterOutStream::Flush() {
  if (closed_) return;
  FlushLayer();
  wrapped_->Flush();
}

int64_t TFilterOutStream::CopyFrom(IInputStream* source, int64_t count) {
  return CopyStream(source, static_cast<IOutputStream*>(this), count);
}

void TFilterOutStream::WriteString(std::string_view s) {
  if (!s.empty()) WriteChecked(s.data(), static_cast<int32_t>(s.size()));
}

void TFilterOutStream::Close() {
  CloseLayer();
  wrapped_->Close();
}

// ---- Buffered input -----------------------------------------------------------------------------

TInStreamBuf::TInStreamBuf(int32_t bufSize) : bufSize_(bufSize) {
  if (bufSize <= 0) Validate(false, fault::IsNotPositive("vxStreams.TInStreamBuf.Create", "BufSize"));
  buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bufSize));
}

void TInStreamBuf::Take(void* dest, int32_t n) {
  std::memcpy(dest, buffer_.get() + offset_, static_cast<size_t>(n));
  Consume(n);
}

TBufInStream::TBufInStream(Ref<IInputStream> stream, int32_t bufSize)
    : TFilterInStream(std::move(stream)), buf_(bufSize) {}

int32_t TBufInStream::ReadBytes(void* buffer, int32_t count, bool readAll) {
  if (count <= 0) return 0;
  if (count <= buf_.Count()) {
    buf_.Take(buffer, count);
    return count;
  }
  auto* dest = static_cast<uint8_t*>(buffer);
  int32_t held = buf_.Count();
  if (held > 0) {
    buf_.Take(dest, held);
    if (!readAll) return held;  // a short read of what was buffered
  }
  int32_t rest = count - held;
  if (rest >= buf_.BufSize()) return held + Wrapped().ReadBytes(dest + held, rest, readAll);
  if (!readAll) {
    buf_.SetHeld(std::max(0, Wrapped().ReadBytes(buf_.Data(), buf_.BufSize(), /*readAll=*/false)));
  } else {
    int32_t have = 0;
    while (have < rest) {
      int32_t n = Wrapped().ReadBytes(buf_.Data() + have, buf_.BufSize() - have, false);
      if (n <= 0) break;
      have += n;
    }
    buf_.SetHeld(have);
  }
  int32_t n = std::min(rest, buf_.Count());
  buf_.Take(dest + held, n);
  return held + n;
}

int64_t TBufInStream::Skip(int64_t count) {
  if (count <= 0) return 0;
  int32_t held = buf_.Count();
  if (count > held) {
    buf_.Drop();
    return held + Wrapped().Skip(count - held);
  }
  buf_.Consume(static_cast<int32_t>(count));
  return count;
}

void TBufInStream::CloseLayer() {
  buf_.Drop();
  TFilterInStream::CloseLayer();
}

bool TBufInStream::DataAvailable() { return IsClosed() || buf_.Count() > 0 || TFilterInStream::DataAvailable(); }

int32_t TBufInStream::Refill() {
  buf_.SetHeld(std::max(0, Wrapped().ReadBytes(buf_.Data(), buf_.BufSize(), /*readAll=*/false)));
  return buf_.Count();
}

int64_t TBufInStream::GetAvailable() { return Fill(); }

bool TBufInStream::Peek(uint8_t& ch) {
  if (GetAvailable() == 0) return false;
  ch = *buf_.Held();
  return true;
}

namespace {

// Moves held bytes into a string up to and including the first byte that `find` reports (an index,
// or n when none of the n bytes matches), refilling the buffer whenever it runs empty. The source
// sees the same reads as one-byte ReadBytes calls would cause: one refill of a whole buffer each time
// the buffer is empty.
template <class Refill, class Find>
std::string Collect(TInStreamBuf& buf, Refill refill, Find find) {
  std::string s;
  for (;;) {
    if (buf.Count() == 0 && refill() == 0) break;
    const uint8_t* p = buf.Held();
    int32_t k = buf.Count();
    int32_t i = find(p, k);
    bool found = i < k;
    int32_t take = found ? i + 1 : k;
    s.append(reinterpret_cast<const char*>(p), static_cast<size_t>(take));
    buf.Consume(take);
    if (found) break;
  }
  return s;
}

}  // namespace

std::string TBufInStream::ReadUntil(const ByteSet& delimiters) {
  // A single delimiter (a CR through a multipart body, say) is found by memchr; a set by testing
  // each byte.
  if (delimiters.count() == 1) {
    int ch = 0;
    while (!delimiters[static_cast<size_t>(ch)]) ++ch;
    return Collect(
        buf_, [this] { return Fill(); },
        [ch](const uint8_t* p, int32_t n) {
          const void* at = std::memchr(p, ch, static_cast<size_t>(n));
          return at ? static_cast<int32_t>(static_cast<const uint8_t*>(at) - p) : n;
        });
  }
  return Collect(
      buf_, [this] { return Fill(); },
      [&](const uint8_t* p, int32_t n) {
        int32_t i = 0;
        while (i < n && !delimiters[p[i]]) ++i;
        return i;
      });
}

namespace {

// Most lines end inside the buffer with the byte after their end held too, so a CR LF is seen
// whole: such a line is consumed with its end and set in `line`, a view of the buffer that stays
// valid until the next refill. Any other line answers false and nothing is consumed.
bool TakeHeldLine(TInStreamBuf& buf, std::string_view& line) {
  const uint8_t* p = buf.Held();
  const int32_t n = buf.Count();
  const int32_t i = detail::FindLineEnd(p, n);
  if (i + 1 >= n) return false;
  buf.Consume(p[i] == '\r' && p[i + 1] == '\n' ? i + 2 : i + 1);
  line = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(i));
  return true;
}

}  // namespace

std::string TBufInStream::ReadLine() {
  // The usual line is made at its length in one step.
  std::string_view held;
  if (Fill() > 0 && TakeHeldLine(buf_, held)) return std::string(held);
  std::string s;
  (void)TryReadLine(s);  // at the end of data the line is empty, as ReadLine answers there
  return s;
}

// The line rules of ReadLineBuf (LF, CR or CR LF ends a line; after a CR the next byte is peeked),
// with the line end found by a direct scan of the buffer; the source sees the same reads as
// one-byte reads would cause (a refill of the whole buffer each time it is empty).
bool TBufInStream::TryReadLine(std::string& line) {
  line.clear();
  if (Fill() == 0) return false;
  if (std::string_view held; TakeHeldLine(buf_, held)) {
    line.assign(held);
    return true;
  }
  // A line whose end, or the byte after it, is not held yet: the buffer is refilled as it runs empty.
  for (;;) {
    const uint8_t* p = buf_.Held();
    const int32_t n = buf_.Count();
    const int32_t i = detail::FindLineEnd(p, n);
    // The end byte is read from the buffer, not appended and popped again.
    line.append(reinterpret_cast<const char*>(p), static_cast<size_t>(i));
    if (i < n) {
      const bool cr = p[i] == '\r';
      buf_.Consume(i + 1);
      if (cr && Fill() > 0 && *buf_.Held() == '\n') buf_.Consume(1);
      return true;
    }
    buf_.Consume(n);
    if (Fill() == 0) return true;  // the last line, without an end
  }
}

Ref<IBufInStream> NewBufInStream(Ref<IInputStream> stream, int32_t bufSize) {
  return MakeRef<TBufInStream>(std::move(stream), bufSize);
}

Ref<IBufInStream> GetBufInStream(Ref<IInputStream> stream, int32_t bufSize) {
  if (auto b = Query<IBufInStream>(stream)) return b;
  return NewBufInStream(std::move(stream), bufSize);
}

}  // namespace vx
