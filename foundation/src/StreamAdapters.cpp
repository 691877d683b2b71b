#include "vx/StreamAdapters.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vx {

// ---- Platform stream adapters -------------------------------------------------------------------

namespace {

// The words of each adapter's messages: the class (its construction message may name it
// differently: the output adapter is TPlatformOutStream there and TPlatformOutputStream in its
// refusals) and the interface it presents.
template <class I>
struct AdapterWords;
template <>
struct AdapterWords<IInputStream> {
  static constexpr const char *Create = "TPlatformInStream", *Refuse = Create, *Intf = "IInputStream";
};
template <>
struct AdapterWords<IRandomInputStream> {
  static constexpr const char *Create = "TPlatformRandomInStream", *Refuse = Create, *Intf = "IRandomInputStream";
};
template <>
struct AdapterWords<IOutputStream> {
  static constexpr const char *Create = "TPlatformOutStream", *Refuse = "TPlatformOutputStream",
                              *Intf = "IOutputStream";
};
template <>
struct AdapterWords<IRandomStream> {
  static constexpr const char* Create = "TPlatformRandomStream";  // it refuses nothing
};

template <class I>
[[noreturn]] void Refuse(const char* op) {
  using W = AdapterWords<I>;
  throw EvxValidation(Format("vxStreams.%s.%s: %s does not support this operation", W::Refuse, op, W::Intf));
}

}  // namespace

template <class I>
TPlatformAdapter<I>::TPlatformAdapter(Ref<I> stream) : stream_(std::move(stream)) {
  ValidateNotNil(stream_, Format("vxStreams.%s.Create", AdapterWords<I>::Create), "Stream");
}

template <class I>
int32_t TPlatformAdapter<I>::Read(void* buffer, int32_t count) {
  if constexpr (std::is_base_of_v<IInputStream, I>)
    return stream_->ReadBytes(buffer, count, /*readAll=*/true);
  else
    Refuse<I>("Read");
}

template <class I>
int32_t TPlatformAdapter<I>::Write(const void* buffer, int32_t count) {
  if constexpr (std::is_base_of_v<IOutputStream, I>) {
    // Once WriteChecked returns, the whole count is reported as written.
    stream_->WriteChecked(buffer, count);
    return count;
  } else {
    Refuse<I>("Write");
  }
}

template <class I>
int64_t TPlatformAdapter<I>::Seek(int64_t offset, int origin) {
  if constexpr (std::is_base_of_v<IRandomInputStream, I>)
    return stream_->Seek(offset, origin);
  else
    Refuse<I>("Seek");
}

template <class I>
int64_t TPlatformAdapter<I>::GetSize() {
  if constexpr (std::is_base_of_v<IRandomInputStream, I>)
    return stream_->GetSize();
  else
    Refuse<I>("GetSize");
}

template <class I>
void TPlatformAdapter<I>::SetSize(int64_t newSize) {
  // Resizing needs IRandomStream, a stricter test than Seek and GetSize, which accept
  // IRandomInputStream.
  if constexpr (std::is_base_of_v<IRandomStream, I>)
    stream_->SetSize(newSize);
  else
    Refuse<I>("SetSize");
}

// These are the four interfaces that have AdapterWords entries for their messages.
template class TPlatformAdapter<IInputStream>;
template class TPlatformAdapter<IRandomInputStream>;
template class TPlatformAdapter<IOutputStream>;
template class TPlatformAdapter<IRandomStream>;

std::unique_ptr<TStream> NewPlatformInStream(Ref<IInputStream> stream) {
  // Tests run from the richest interface down, so a resizable stream gets seek and resize support
  // instead of a read-only adapter.
  if (auto r = Query<IRandomStream>(stream)) return std::make_unique<TPlatformRandomStream>(std::move(r));
  if (auto r = Query<IRandomInputStream>(stream)) return std::make_unique<TPlatformRandomInStream>(std::move(r));
  return std::make_unique<TPlatformInStream>(std::move(stream));
}

std::unique_ptr<TStream> NewPlatformOutStream(Ref<IOutputStream> stream) {
  if (auto r = Query<IRandomStream>(stream)) return std::make_unique<TPlatformRandomStream>(std::move(r));
  return std::make_unique<TPlatformOutStream>(std::move(stream));
}

std::unique_ptr<TStream> NewPlatformRandomStream(Ref<IRandomStream> stream) {
  return std::make_unique<TPlatformRandomStream>(std::move(stream));
}

// ---- Standard stream buffer ---------------------------------------------------------------------

namespace {
// This is the largest count one int32_t argument can carry, so direct transfers larger than this
// are split.
constexpr std::streamsize kMaxChunk = std::numeric_limits<int32_t>::max();
}

TStdStreamBuf::TStdStreamBuf(Ref<IInterface> stream, int32_t bufSize) {
  ValidateNotNil(stream, "vxStreams.TStdStreamBuf.Create", "Stream");
  if (bufSize <= 0) Validate(false, fault::IsNotPositive("vxStreams.TStdStreamBuf.Create", "BufSize"));
  in_ = Query<IInputStream>(stream);
  out_ = Query<IOutputStream>(stream);
  random_ = Query<IRandomInputStream>(stream);
  // A buffer is allocated only for a direction the stream supports; for example, a write-only
  // stream gets no get buffer.
  if (in_) getBuf_.resize(static_cast<size_t>(bufSize));
  if (out_) putBuf_.resize(static_cast<size_t>(bufSize));
  // A random stream that is read and written starts with no put area, so the first write passes
  // overflow, which gives read-ahead back first.
  if (out_ && !(in_ && random_)) setp(putBuf_.data(), putBuf_.data() + putBuf_.size());
}

TStdStreamBuf::~TStdStreamBuf() {
  DestructorGuard([&] {
    FlushPut();
    DropGet();
  });
}

void TStdStreamBuf::FlushPut() {
  // Returns early when there is no put area or when the put area is empty.
  if (!pbase() || pptr() == pbase()) return;
  char* start = pbase();
  auto n = static_cast<int32_t>(pptr() - start);
  setp(start, epptr());  // the bytes leave the buffer even when the write fails
  // n fits int32_t because the put area never exceeds bufSize.
  out_->WriteChecked(start, n);
}

void TStdStreamBuf::DropGet() {
  // Read-ahead has already been taken from the stream, so seeking back by the unread count
  // restores the caller's position. For example, 100 bytes read ahead with 30 used seeks -70.
  // Without a random stream, the unread bytes are simply discarded.
  if (gptr() != egptr() && random_) random_->Seek(-(egptr() - gptr()), soCurrent);
  setg(nullptr, nullptr, nullptr);
}

TStdStreamBuf::int_type TStdStreamBuf::underflow() {
  if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
  if (!in_) return traits_type::eof();
  // Before reading from a seekable read-write stream, pending writes go out and the put area is
  // removed, so the next write goes through overflow and gives back this read-ahead.
  if (out_ && random_) {
    FlushPut();
    setp(nullptr, nullptr);
  }
  // With readAll false, one call may return fewer bytes than the buffer holds; a result of zero or
  // less is treated as end of data.
  int32_t n = in_->ReadBytes(getBuf_.data(), static_cast<int32_t>(getBuf_.size()), /*readAll=*/false);
  if (n <= 0) {
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }
  setg(getBuf_.data(), getBuf_.data(), getBuf_.data() + n);
  return traits_type::to_int_type(*gptr());
}

std::streamsize TStdStreamBuf::xsgetn(char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    if (gptr() == egptr()) {
      std::streamsize rest = n - done;
      // Requests at least as large as the buffer skip it. For example, with a 4096-byte buffer, a
      // 10000-byte request reads straight into s.
      if (in_ && rest >= static_cast<std::streamsize>(getBuf_.size())) {
        // Large reads go straight into the caller's memory.
        if (out_ && random_) FlushPut();
        int32_t k = in_->ReadBytes(s + done, static_cast<int32_t>(std::min(rest, kMaxChunk)), /*readAll=*/true);
        // A direct read that returns nothing ends the loop with the short total.
        if (k <= 0) break;
        done += k;
        continue;
      }
      // Otherwise the get buffer is refilled; at end of data the loop stops with what was copied
      // so far.
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
    }
    std::streamsize k = std::min<std::streamsize>(egptr() - gptr(), n - done);
    std::memcpy(s + done, gptr(), static_cast<size_t>(k));
    gbump(static_cast<int>(k));
    done += k;
  }
  return done;
}

TStdStreamBuf::int_type TStdStreamBuf::overflow(int_type ch) {
  if (!out_) return traits_type::eof();
  // With no put area, read-ahead is given back first, then the whole put buffer is installed.
  if (!pbase()) {
    DropGet();
    setp(putBuf_.data(), putBuf_.data() + putBuf_.size());
  } else {
    FlushPut();
  }
  // overflow(eof) only flushes; any other character is stored in the freshly emptied put area.
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize TStdStreamBuf::xsputn(const char* s, std::streamsize n) {
  if (!out_) return 0;
  // Small writes use the standard copy into the put area, which calls overflow when the area
  // fills.
  if (n < static_cast<std::streamsize>(putBuf_.size())) return std::streambuf::xsputn(s, n);
  // Large writes go straight to the stream, after what is buffered.
  if (!pbase()) DropGet();
  FlushPut();
  for (std::streamsize done = 0; done < n;) {
    auto k = static_cast<int32_t>(std::min(n - done, kMaxChunk));
    out_->WriteChecked(s + done, k);
    done += k;
  }
  return n;
}

// Returns 0 on every path that returns; a failed write propagates as an exception from FlushPut.
int TStdStreamBuf::sync() {
  FlushPut();
  DropGet();
  return 0;
}

TStdStreamBuf::pos_type TStdStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
  // A stream that is not seekable reports failure as position -1.
  if (!random_) return pos_type(off_type(-1));
  FlushPut();
  if (dir == std::ios_base::cur && off == 0)  // tellg / tellp: nothing moves
    return pos_type(random_->GetPosition() - (egptr() - gptr()));
  int64_t target = off;
  if (dir == std::ios_base::cur) target += random_->GetPosition() - (egptr() - gptr());
  if (dir == std::ios_base::end) target += random_->GetSize();
  // Read-ahead is dropped without seeking back, because the absolute seek below sets the position
  // anyway.
  setg(nullptr, nullptr, nullptr);
  return pos_type(random_->Seek(target, soBeginning));
}

TStdStreamBuf::pos_type TStdStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace vx
