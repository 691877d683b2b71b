// Chunk framing: a byte body of unknown length cut into length-prefixed chunks and closed by an end
// marker, so that a reader takes exactly the body out of a longer stream. In place of the rest of the
// body the framing can carry an abort marker, an error message or a whole exception.
//
// Header codes (one byte, lengths little-endian):
//   0          end of the body
//   1..239     a chunk of that many bytes
//   240        one byte b follows: a chunk of b + 240 bytes (240..495)
//   250        16-bit length follows (up to 65535 bytes)
//   251        32-bit length follows
//   253        an exception block; the body ends after it
//   254        32-bit length and an error message text; the body ends
//   255        the sender aborted; the body ends
// Every other code is invalid.
//
// The writer picks the shortest form, and each write of a positive count becomes exactly one chunk.
// An exception block is a nested framed body carried in ordinary chunks of the outer body: an untagged
// typed stream, inside one context, holding the streamer name and the streamer's data (or an empty
// name, the class name and the message), then the stream-end element; then the nested end code.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "vx/Exceptions.h"
#include "vx/FilterStreams.h"
#include "vx/Streams.h"

namespace vx {

struct IChunkedOutputStream : virtual IOutputStream {
  VX_IID("{0698A87B-E5C2-4EA8-B302-268D6C7A48D2}");
  // Ends the body with the abort marker.
  virtual void SendAbort() = 0;
  // Ends the body with the end code (once; later calls do nothing).
  virtual void Finalize() = 0;
  // Ends the body with an error message.
  virtual void SendErrorMessage(std::string_view msg) = 0;
  // End the body with an exception block holding e. When e cannot be streamed, the block carries the
  // failure instead: SendException sends it as an exception, SendExceptionOrMessage as an error
  // message.
  virtual void SendException(const Exception* e) = 0;
  virtual void SendExceptionOrMessage(const Exception* e) = 0;
};

struct IChunkedInputStream : virtual IInputStream {
  VX_IID("{BAD96E8F-5677-47CD-B011-A37DFB03C815}");
  // Reads and discards the rest of the body. With raiseErrors false, error messages and exception
  // blocks met on the way are consumed without raising.
  virtual void SkipToEnd(bool raiseErrors) = 0;
  // An error message or exception came from the sender.
  virtual bool GetErrorReceived() = 0;
  // Whether the sender's errors are raised as shown errors (true at creation) or silently.
  virtual bool GetShowErrors() = 0;
  virtual void SetShowErrors(bool value) = 0;
};

// How deeply exception blocks may nest inside each other on reading (the writer nests at most two
// levels: a block that failed to stream carries the failure in a block of its own).
inline constexpr int kMaxExceptionBlockNesting = 8;

// The writer. Closing its layer, or releasing it unclosed, finalizes the body first.
class TChunkedOutputStream : public TFilterOutStream, public virtual IChunkedOutputStream {
 public:
  explicit TChunkedOutputStream(Ref<IOutputStream> stream);

  // One chunk of count bytes (nothing for 0). After the body has ended raises EvxValidation
  // "vxChunkedStreams.TChunkedOutputStream.WriteChecked: chunked output stream has already been
  // finalized".
  void WriteChecked(const void* buffer, int32_t count) override;
  void CloseLayer() override;

  void SendAbort() override;
  void Finalize() override;
  void SendErrorMessage(std::string_view msg) override;
  void SendException(const Exception* e) override;
  void SendExceptionOrMessage(const Exception* e) override;

  bool Finalized() const { return finalized_; }

 private:
  void CheckOpen(const char* method) const;
  void SendBlock(const Exception* e, bool failureAsMessage);

  bool finalized_ = false;
  std::string scratch_;  // header and small chunk, sent in one write
};

// The reader. ReadBytes delivers body bytes across chunk boundaries (without readAll it returns after
// the first chunk piece) and 0 at the end of the body. Markers: the end code ends the body; an error
// message raises the base exception with its text; an exception block raises the rebuilt exception
// (both silently unless ShowErrors); the abort marker raises EAbort "Operation aborted". Releasing
// a reader before the end of the body skips to the end (an error there goes to the destructor-error
// hook). Declared lengths never allocate more than the data holds.
class TChunkedInputStream : public TFilterInStream, public virtual IChunkedInputStream {
 public:
  explicit TChunkedInputStream(Ref<IInputStream> stream);

  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override;
  // True while bytes of the current chunk remain.
  bool DataAvailable() override { return bytesLeft_ > 0; }
  // Ends the body without reading further.
  void CloseLayer() override;

  void SkipToEnd(bool raiseErrors) override;
  bool GetErrorReceived() override { return errorReceived_; }
  bool GetShowErrors() override { return showErrors_; }
  void SetShowErrors(bool value) override { showErrors_ = value; }

  bool AtEnd() const { return atEnd_; }
  // Reads chunk headers until body bytes are at hand; returns how many the current chunk still holds
  // (0 at the end of the body). Markers act as they do in ReadBytes.
  uint64_t NextChunkBytes();

 protected:
  void BeforeDestruction() override;

 private:
  // Nothing more of the body is read: a marker ended it, or the layer was closed.
  void EndBody();
  void ReadHeader();
  void ReceiveErrorMessage();
  void ReceiveException();
  std::exception_ptr ReadExceptionBlock(IInputStream& nested);
  [[noreturn]] void RaiseReceived(std::exception_ptr e);

  uint64_t bytesLeft_ = 0;
  bool atEnd_ = false;
  bool quiet_ = false;
  bool errorReceived_ = false;
  bool showErrors_ = true;
  int blockDepth_ = 0;  // exception blocks this body is nested in
};

Ref<IChunkedOutputStream> NewChunkedOutputStream(Ref<IOutputStream> stream);
Ref<IChunkedInputStream> NewChunkedInputStream(Ref<IInputStream> stream);

}  // namespace vx
