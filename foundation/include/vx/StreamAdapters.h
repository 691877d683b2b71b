// Adapters that present library streams to code that takes a platform stream (TStream) or a
// standard stream (std::istream / std::ostream through TStdStreamBuf).
#pragma once

#include <memory>
#include <streambuf>
#include <vector>

#include "vx/Streams.h"

namespace vx {

// ---- Platform stream adapters -------------------------------------------------------------------
//
// Each holds one counted reference to the library stream it presents. Read is ReadBytes with
// readAll, so a short count means the end of the data; Write is WriteChecked and returns the full
// count or raises. Operations the presented interface lacks raise EvxValidation
// "vxStreams.<class>.<operation>: <interface> does not support this operation".

// The platform stream over a library stream of interface I; the four adapters below fix I.
template <class I>
class TPlatformAdapter : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;

 protected:
  explicit TPlatformAdapter(Ref<I> stream);

 private:
  Ref<I> stream_;
};

class TPlatformInStream : public TPlatformAdapter<IInputStream> {
 public:
  explicit TPlatformInStream(Ref<IInputStream> stream) : TPlatformAdapter(std::move(stream)) {}
};

class TPlatformRandomInStream : public TPlatformAdapter<IRandomInputStream> {
 public:
  explicit TPlatformRandomInStream(Ref<IRandomInputStream> stream) : TPlatformAdapter(std::move(stream)) {}
};

class TPlatformOutStream : public TPlatformAdapter<IOutputStream> {
 public:
  explicit TPlatformOutStream(Ref<IOutputStream> stream) : TPlatformAdapter(std::move(stream)) {}
};

class TPlatformRandomStream : public TPlatformAdapter<IRandomStream> {
 public:
  explicit TPlatformRandomStream(Ref<IRandomStream> stream) : TPlatformAdapter(std::move(stream)) {}
};

extern template class TPlatformAdapter<IInputStream>;
extern template class TPlatformAdapter<IRandomInputStream>;
extern template class TPlatformAdapter<IOutputStream>;
extern template class TPlatformAdapter<IRandomStream>;

// The richest adapter the stream allows: a random-stream adapter when it answers IRandomStream,
// else a random-input adapter when it answers IRandomInputStream, else an input adapter.
std::unique_ptr<TStream> NewPlatformInStream(Ref<IInputStream> stream);
// A random-stream adapter when the stream answers IRandomStream, else an output adapter.
std::unique_ptr<TStream> NewPlatformOutStream(Ref<IOutputStream> stream);
std::unique_ptr<TStream> NewPlatformRandomStream(Ref<IRandomStream> stream);

// ---- Standard stream buffer ---------------------------------------------------------------------

// A std::streambuf over a library stream, so std::istream / std::ostream users read and write it:
//   TStdStreamBuf buf(memStream);  std::istream in(&buf);
// It reads when the stream answers IInputStream and writes when it answers IOutputStream; with
// IRandomInputStream it also seeks (a random stream shares one position between reading and
// writing). Written bytes are buffered until sync (std::flush), a seek, a read or destruction.
// Read-ahead goes back to a random stream at sync and destruction; from a forward-only stream the
// bytes read ahead are consumed.
// Errors of the library stream propagate as exceptions, which the standard streams turn into
// badbit (or rethrow, when their exceptions mask asks for it).
class TStdStreamBuf : public std::streambuf {
 public:
  explicit TStdStreamBuf(Ref<IInterface> stream, int32_t bufSize = 8192);
  ~TStdStreamBuf() override;
  TStdStreamBuf(const TStdStreamBuf&) = delete;
  TStdStreamBuf& operator=(const TStdStreamBuf&) = delete;

 protected:
  int_type underflow() override;
  int_type overflow(int_type ch) override;
  int sync() override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  void FlushPut();
  // Gives read-ahead bytes back to a random stream before it is written or positioned.
  void DropGet();
  Ref<IInputStream> in_;
  Ref<IOutputStream> out_;
  Ref<IRandomInputStream> random_;
  std::vector<char> getBuf_;
  std::vector<char> putBuf_;
};

}  // namespace vx
